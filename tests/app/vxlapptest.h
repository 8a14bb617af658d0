// Fixtures of the application tests: a grid source over rows in memory, a
// folder of the test's own and the rows of a SELECT.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/vxlappoptions.h"
#include "app/vxlgridsource.h"
#include "components/vxldatabasecomp.h"
#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"
#include "model/vxldbmgr.h"
#include "model/vxlstmtmgr.h"

namespace vxl::app::test {

using TCells = std::vector<std::optional<std::string>>;

// Rows in memory behind a window that follows the current row as a data
// link's does; Bof and Eof as a dataset sets them.
class TListGridSource : public TVXLGridSource {
 public:
  // The fields name the cells of a row by position, so a row needs a cell for each name that is
  // looked up; Cell does not check a row's length.
  TListGridSource(std::vector<std::string> Fields, std::vector<TCells> Rows, bool CanModify = false)
      : Fields_(std::move(Fields)), Rows_(std::move(Rows)), CanModify_(CanModify) {
    // Works out Bof and Eof from the rows: an empty list must start with Eof true, which the
    // member's default does not give.
    First();
  }

  TVXLGridState State() const override { return State_; }
  bool Bof() const override { return Bof_; }
  bool Eof() const override { return Eof_; }
  bool CanModify() const override { return CanModify_; }
  void SetWindowSize(int32_t Rows) override {
    // At least one row, because Follow would otherwise put the top one past the current row and
    // WindowCurrent would give -1.
    Size_ = std::max(Rows, 1);
    Follow();
  }
  // Smaller than the window only when the whole list is: 3 rows in a window of 5 give 3.
  int32_t WindowCount() const override { return std::min(Size_, Count() - Top_); }
  int32_t WindowCurrent() const override { return Current_ - Top_; }
  // Row counts from the top of the window. False with an empty Text stands for NULL, an unknown
  // field and a row outside the list alike.
  bool Cell(int32_t Row, const std::string& Field, std::string& Text) override {
    Text.clear();
    const auto It = std::find(Fields_.begin(), Fields_.end(), Field);
    const int32_t R = Top_ + Row;
    if (It == Fields_.end() || R < 0 || R >= Count()) return false;
    const auto& V = Rows_[static_cast<size_t>(R)][static_cast<size_t>(It - Fields_.begin())];
    if (!V) return false;
    Text = *V;
    return true;
  }
  void First() override {
    Current_ = 0;
    Bof_ = true;
    Eof_ = Count() == 0;
    Follow();
  }
  void Last() override {
    Current_ = std::max(Count() - 1, 0);
    Eof_ = true;
    // On an empty list Bof and Eof are both true, as after First.
    Bof_ = Count() == 0;
    Follow();
  }
  // Bof and Eof are set only by a move past an end, not by landing on the end row. With 3 rows and
  // the second current, MoveBy(1) reaches the last with Eof false; MoveBy(5) stops there too, but
  // with Eof true.
  void MoveBy(int32_t Distance) override {
    const int32_t Target = Current_ + Distance;
    Bof_ = Eof_ = false;
    if (Target < 0) Bof_ = true;
    if (Target >= Count()) Eof_ = true;
    Current_ = std::clamp(Target, 0, std::max(Count() - 1, 0));
    Follow();
  }
  // Changes the state alone; no row is added, and Post and Cancel merely return to browsing.
  void Insert() override { State_ = TVXLGridState::gsInsert; }
  void Delete() override { ++Deletes; }
  void Edit() override { State_ = TVXLGridState::gsEdit; }
  void Post() override { State_ = TVXLGridState::gsBrowse; }
  void Cancel() override { State_ = TVXLGridState::gsBrowse; }
  void Refresh() override { ++Refreshes; }

  // The rows and the position stay, so only State tells that the source is closed.
  void Close() { State_ = TVXLGridState::gsInactive; }
  int32_t Current() const { return Current_; }
  int32_t Deletes = 0;
  int32_t Refreshes = 0;

 private:
  int32_t Count() const { return static_cast<int32_t>(Rows_.size()); }
  // Scrolls no further than it must to keep the current row in the window: with a size of 4 and
  // the top at 0, moving to row 5 puts the top at 2.
  void Follow() {
    if (Current_ < Top_) Top_ = Current_;
    if (Current_ >= Top_ + Size_) Top_ = Current_ - Size_ + 1;
    // A window that grows near the end is filled from above: 10 rows with the top at 8 and a new
    // size of 5 give a top of 5.
    Top_ = std::clamp(Top_, 0, std::max(Count() - Size_, 0));
    Changed();
  }

  std::vector<std::string> Fields_;
  std::vector<TCells> Rows_;
  bool CanModify_;
  TVXLGridState State_ = TVXLGridState::gsBrowse;
  int32_t Current_ = 0, Top_ = 0, Size_ = 1;
  bool Bof_ = true, Eof_ = false;
};


// A folder of the test's own under VXL_TEST_TMP (or the system's temporary
// folder), removed afterwards, with options that point the engine at its
// "databases" folder.
class TAppFolder {
 public:
  TAppFolder() {
    const char* Base = std::getenv("VXL_TEST_TMP");
    const std::string Root =
        Base && *Base ? Base : std::filesystem::temp_directory_path().string();
    // mkdtemp creates only the last folder of its path, so the root must exist first.
    std::filesystem::create_directories(Root);
    std::string Template = Root + "/vxlapp-XXXXXX";
    // mkdtemp writes the unique name over the X's in place, which is why it gets the string's own
    // buffer.
    if (::mkdtemp(Template.data())) Path = Template;
    Options = ParseAppOptions({"--config-path", Path + "/databases", "--temp-path", Path + "/temp"});
    std::filesystem::create_directories(Options.ConfigPath);
    std::filesystem::create_directories(Options.TempPath);
  }
  ~TAppFolder() {
    // With an error code remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code Ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, Ignored);
  }
  // A copy would remove the same folder a second time, or while the other still uses it.
  TAppFolder(const TAppFolder&) = delete;
  TAppFolder& operator=(const TAppFolder&) = delete;

  std::string Path;
  TVXLAppOptions Options;
};

// The rows a SELECT gives on an open database component, each value as
// text (NULL: none).
inline std::vector<TCells> SelectRows(TVXLDatabase& Database, const std::string& SQL) {
  // The locals are destroyed in reverse order: the row first, then the cursor, then the statement
  // it came from.
  std::unique_ptr<TVXLStatementManager> Statement(Database.DatabaseManager()->PrepareStatement(SQL));
  std::unique_ptr<TVXLCursor> Cursor(Statement->Execute());
  std::vector<TCells> Rows;
  // No cursor gives the same empty result as a SELECT that finds no rows.
  if (!Cursor) return Rows;
  std::vector<int32_t> Columns;
  TVXLCursorColumns& Visible = Cursor->CursorColumns();
  // Values are read by the index of the source column, not by the place in the SELECT list; a
  // column without a source column is left out and makes the rows shorter.
  for (int32_t I = 0; I < Visible.Count(); ++I)
    if (TVXLColumn* C = Visible.GetColumn(I)->GetSourceColumn()) Columns.push_back(C->Index());
  std::unique_ptr<TVXLCursorRow> Row = Cursor->CreateRow();
  for (Cursor->First(); !Cursor->GetEof(); Cursor->Next()) {
    Cursor->GetCurrentRow(*Row, false);
    TCells Cells;
    for (int32_t C : Columns) {
      TVXLValue& V = *Row->RowValues().GetValue(C);
      Cells.push_back(V.GetIsNull() ? std::nullopt : TCells::value_type(V.GetAsString()));
    }
    Rows.push_back(std::move(Cells));
  }
  return Rows;
}

}  // namespace vxl::app::test
