/*
 * Presses a form's buttons in index order and writes captions, messages and grid rows to a stream.
 * Run clears Shown_ before each press and ShowMessage sets it, so the rows follow a press only
 * when no message printed them.
 */
#include "app/vxlheadless.h"

namespace vxl::app {

void PrintGridRows(std::ostream& Out, const std::vector<TVXLGridColumn>& Columns, TVXLGridSource* Source) {
  for (size_t C = 0; C < Columns.size(); ++C) Out << (C ? "|" : "") << Columns[C].FieldName;
  Out << "\n";
  if (!Source || !Source->Active()) return;
  // One row is enough, as only the current record is read and WindowCurrent is asked again after
  // each move.
  Source->SetWindowSize(1);
  std::string Text;
  for (Source->First(); !Source->Eof(); Source->MoveBy(1)) {
    if (Source->WindowCount() == 0) break;
    const int32_t Row = Source->WindowCurrent();
    for (size_t C = 0; C < Columns.size(); ++C) {
      Source->Cell(Row, Columns[C].FieldName, Text);
      Out << (C ? "|" : "") << Text;
    }
    Out << "\n";
  }
}

void TVXLHeadlessRun::ShowMessage(const std::string& Text) {
  PrintGridRows(Out_, Form_.GridColumns(), Form_.GridSource());
  Out_ << "Message: " << Text << "\n";
  Shown_ = true;
}

void TVXLHeadlessRun::Run() {
  for (int32_t I = 0; I < Form_.ButtonCount(); ++I) {
    Out_ << "== " << Form_.ButtonCaption(I) << "\n";
    Shown_ = false;
    Form_.PressButton(I);
    if (!Shown_) PrintGridRows(Out_, Form_.GridColumns(), Form_.GridSource());
  }
  Out_.flush();
}

}  // namespace vxl::app
