// The form without a terminal: presses its buttons left to right and
// prints what a user would have seen.
//
// Output, for each button:
//   == <caption>
//   then for each message the button shows: the grid's column names and
//   every record of the grid's dataset (one line a record, its fields in
//   the grid's columns, separated by "|", NULL as nothing), then
//   "Message: <text>"
// A button that shows no message prints the grid once after it ran.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "app/vxlscreen.h"

namespace vxl::app {

// Prints the header and every record of Source (nothing more when Source
// is nil or closed). Moves Source through its records and leaves it on the
// last.
void PrintGridRows(std::ostream& Out, const std::vector<TVXLGridColumn>& Columns, TVXLGridSource* Source);

// Presses every button of Form; ShowMessage is where the form's messages go
// (the caller hands each to Form's message hook). The first exception stops
// the run and passes on.
class TVXLHeadlessRun {
 public:
  TVXLHeadlessRun(TVXLFormModel& Form, std::ostream& Out) : Form_(Form), Out_(Out) {}
  void Run();
  void ShowMessage(const std::string& Text);

 private:
  TVXLFormModel& Form_;
  std::ostream& Out_;
  bool Shown_ = false;
};

}  // namespace vxl::app
