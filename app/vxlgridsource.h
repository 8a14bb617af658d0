// What the terminal form reads of the dataset behind a grid or a navigator,
// and what it asks of it.
//
// A grid shows a window of records around the dataset's current record, as
// a data link sees them: the form says how many rows it can show, the
// source keeps that many records (fewer near the ends) with the current one
// among them, and answers each visible cell. Moves, edits and refreshes go
// to the dataset; every change of the dataset (state, scroll, data) makes
// the source call its OnChange, on which the form draws again.
//
// A source that is not active (no dataset, or a closed one) has an empty
// window; every move is then ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vxl::app {

// The dataset states that the navigator tells apart.
enum class TVXLGridState : uint8_t { gsInactive, gsBrowse, gsEdit, gsInsert };

class TVXLGridSource {
 public:
  virtual ~TVXLGridSource() = default;

  virtual TVXLGridState State() const = 0;
  bool Active() const { return State() != TVXLGridState::gsInactive; }
  virtual bool Bof() const = 0;
  virtual bool Eof() const = 0;
  virtual bool CanModify() const = 0;

  // The window: Rows (at least 1) records wanted; WindowCount records held,
  // WindowCurrent the place of the current one (0-based; 0 when empty).
  virtual void SetWindowSize(int32_t Rows) = 0;
  virtual int32_t WindowCount() const = 0;
  virtual int32_t WindowCurrent() const = 0;
  // The display text of field Field in window row Row; False (Text empty)
  // when the value is NULL or the dataset has no such field.
  virtual bool Cell(int32_t Row, const std::string& Field, std::string& Text) = 0;

  virtual void First() = 0;
  virtual void Last() = 0;
  // Moves by Distance records, stopping at either end.
  virtual void MoveBy(int32_t Distance) = 0;
  virtual void Insert() = 0;
  virtual void Delete() = 0;
  virtual void Edit() = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  virtual void Refresh() = 0;

  // Called after every change of the dataset that the form should show.
  std::function<void()> OnChange;

 protected:
  void Changed() {
    if (OnChange) OnChange();
  }
};

// The navigator's buttons, left to right.
enum class TVXLNavigateButton : uint8_t {
  nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh
};
inline constexpr int32_t NavigateButtonCount = 10;

// Whether Button can be pressed on Source (nil: none can): moves when the
// dataset is browsed and not at that end, edits by state and CanModify.
bool NavigateButtonEnabled(const TVXLGridSource* Source, TVXLNavigateButton Button);
// Presses Button on Source when it is enabled.
void PressNavigateButton(TVXLGridSource* Source, TVXLNavigateButton Button);

}  // namespace vxl::app
