// The form as a terminal shows it, apart from the terminal itself: layout,
// drawing onto a canvas of character cells, focus and the handling of keys
// and mouse clicks. The curses front end (vxlcurses.h) gives it a canvas
// over the screen and its input; tests give it a canvas in memory.
//
// Layout on a screen of H lines and W columns:
//   line 0            the caption
//   lines 1 .. B-1    the grid: a title line, then one line per record
//   lines B .. H-1    the bottom panel: the navigator and the buttons, on
//                     one line; when they do not fit in W, the buttons on
//                     lines of their own below it, as many to a line as fit
// The grid shows its columns whole from the first scrolled to; those that
// do not fit are marked by ">" at the title line's right end.
// A message box, while one is open, is drawn over the middle of the form
// and takes every key until it is closed.
//
// Keys: Tab and Shift-Tab move the focus (grid, navigator, each button);
// Enter or Space presses the focused button (on the navigator: its selected
// button); 1 2 3 ... press the buttons left to right; Up, Down, PgUp, PgDn,
// Home and End move the grid's dataset; Left and Right scroll the grid's
// columns while some do not fit (on the navigator they select the next
// enabled button; focus arriving on the navigator moves a disabled
// selection on to the next enabled button, else back to the previous
// one); q and F10 quit. A
// click presses a button or a navigator button, or moves the grid to the
// record clicked.
//
// Exceptions of a button, a navigator button or a grid move are not
// passed on: their message opens a message box, as the application's
// default exception handler shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/vxlgridsource.h"

namespace vxl::app {

enum class TVXLAttr : uint8_t { atNormal, atReverse, atDim, atBold };

// A surface of character cells.
class TVXLCanvas {
 public:
  virtual ~TVXLCanvas() = default;
  virtual int32_t Height() const = 0;
  virtual int32_t Width() const = 0;
  virtual void Clear() = 0;
  // Text from (Y, X), cut at the right edge; nothing outside the surface.
  virtual void Put(int32_t Y, int32_t X, const std::string& Text, TVXLAttr Attr) = 0;
};

// A canvas in memory: its lines as text, and the attribute of each cell.
class TVXLMemoryCanvas : public TVXLCanvas {
 public:
  TVXLMemoryCanvas(int32_t Height, int32_t Width);
  int32_t Height() const override { return static_cast<int32_t>(Lines_.size()); }
  int32_t Width() const override { return Width_; }
  void Clear() override;
  void Put(int32_t Y, int32_t X, const std::string& Text, TVXLAttr Attr) override;
  const std::string& Line(int32_t Y) const { return Lines_.at(static_cast<size_t>(Y)); }
  TVXLAttr AttrAt(int32_t Y, int32_t X) const { return Attrs_.at(static_cast<size_t>(Y)).at(static_cast<size_t>(X)); }
  // Every line, each ended by a newline.
  std::string Text() const;

 private:
  int32_t Width_;
  std::vector<std::string> Lines_;
  std::vector<std::vector<TVXLAttr>> Attrs_;
};

// A column of the grid: the field it shows and its width in characters.
struct TVXLGridColumn {
  std::string FieldName;
  int32_t Width = 0;
};

// What the screen shows of a form and what it can do with it.
class TVXLFormModel {
 public:
  virtual ~TVXLFormModel() = default;
  virtual std::string Caption() const = 0;
  virtual const std::vector<TVXLGridColumn>& GridColumns() const = 0;
  // Nil while the grid or the navigator has no data source.
  virtual TVXLGridSource* GridSource() = 0;
  virtual TVXLGridSource* NavigatorSource() = 0;
  // The buttons, left to right.
  virtual int32_t ButtonCount() const = 0;
  virtual std::string ButtonCaption(int32_t Index) const = 0;
  virtual void PressButton(int32_t Index) = 0;
};

enum class TVXLInputKind : uint8_t {
  ikNone, ikChar, ikTab, ikBackTab, ikEnter, ikEscape, ikUp, ikDown, ikLeft, ikRight,
  ikPageUp, ikPageDown, ikHome, ikEnd, ikF10, ikResize, ikClick
};

struct TVXLInput {
  TVXLInputKind Kind = TVXLInputKind::ikNone;
  char Char = 0;      // ikChar
  int32_t Y = 0;      // ikClick
  int32_t X = 0;
};

class TVXLFormScreen {
 public:
  // Focus places: the grid, the navigator, then the buttons.
  static constexpr int32_t FocusGrid = 0;
  static constexpr int32_t FocusNavigator = 1;

  explicit TVXLFormScreen(TVXLFormModel& Model);

  // Draws everything (a message box last) onto Canvas, after laying the
  // form out for its size; the grid's source is told how many rows show.
  void Draw(TVXLCanvas& Canvas);
  // Handles one input; False when it asks to quit.
  bool HandleInput(const TVXLInput& Input);

  // A message box over the form until Enter, Escape, Space or a click
  // closes it.
  void OpenMessage(const std::string& Text);
  bool MessageOpen() const { return MessageOpen_; }
  const std::string& MessageText() const { return Message_; }

  int32_t Focus() const { return Focus_; }
  TVXLNavigateButton NavigatorSelection() const { return NavSelection_; }
  int32_t LeftColumn() const { return LeftColumn_; }
  // Rows of records the grid showed at the last Draw.
  int32_t GridRows() const { return GridRows_; }

  // The texts of the navigator's buttons, left to right.
  static const char* NavigateButtonText(TVXLNavigateButton Button);

 private:
  struct TRect {
    int32_t Y = 0, X = 0, W = 0;
    bool Contains(int32_t Py, int32_t Px) const { return Py == Y && Px >= X && Px < X + W; }
  };
  void Layout(int32_t Height, int32_t Width);
  void DrawGrid(TVXLCanvas& Canvas);
  void DrawPanel(TVXLCanvas& Canvas);
  void DrawMessage(TVXLCanvas& Canvas);
  bool HandleMessageInput(const TVXLInput& Input);
  void HandleClick(int32_t Y, int32_t X);
  void PressFocused();
  void MoveGrid(const std::function<void(TVXLGridSource&)>& Move);
  // The largest first column for a screen Width wide: 0 when every column
  // fits, else the first from which the columns up to the last fit.
  int32_t MaxLeftColumn(int32_t Width) const;
  // The navigator's selection to the next enabled button in direction Step
  // (1 or -1); unchanged when there is none.
  void SelectEnabled(int32_t Step);
  void EnterNavigator();
  // Runs Action; an exception's message opens a message box.
  void Guarded(const std::function<void()>& Action);
  int32_t FocusCount() const { return 2 + Model_.ButtonCount(); }

  TVXLFormModel& Model_;
  int32_t Focus_ = FocusGrid;
  TVXLNavigateButton NavSelection_ = TVXLNavigateButton::nbFirst;
  int32_t LeftColumn_ = 0;
  bool MessageOpen_ = false;
  std::string Message_;
  // The layout of the last Draw.
  int32_t Height_ = 0, Width_ = 0;
  int32_t GridTop_ = 1, GridRows_ = 0, PanelTop_ = 0;
  TRect NavRects_[NavigateButtonCount];
  std::vector<TRect> ButtonRects_;
  TRect MessageOk_;
};

}  // namespace vxl::app
