/*
 * Holds the navigator's rules for any grid source: which buttons are usable in its present state,
 * and which command each one sends. Pressing asks the enabling rule first, so display and action
 * cannot disagree.
 */
#include "app/vxlgridsource.h"

namespace vxl::app {

bool NavigateButtonEnabled(const TVXLGridSource* Source, TVXLNavigateButton Button) {
  // A missing or inactive source disables all buttons, Refresh included.
  if (!Source || !Source->Active()) return false;
  const bool Editing = Source->State() == TVXLGridState::gsEdit || Source->State() == TVXLGridState::gsInsert;
  const bool CanModify = Source->CanModify();
  switch (Button) {
    case TVXLNavigateButton::nbFirst:
    case TVXLNavigateButton::nbPrior:
      return !Source->Bof();
    case TVXLNavigateButton::nbNext:
    case TVXLNavigateButton::nbLast:
      return !Source->Eof();
    case TVXLNavigateButton::nbInsert:
      return CanModify;
    case TVXLNavigateButton::nbDelete:
      // Being at both ends at once is taken as having no records, so there is nothing to delete.
      return CanModify && !(Source->Bof() && Source->Eof());
    case TVXLNavigateButton::nbEdit:
      return CanModify && !Editing;
    case TVXLNavigateButton::nbPost:
    case TVXLNavigateButton::nbCancel:
      return CanModify && Editing;
    case TVXLNavigateButton::nbRefresh:
      return true;
  }
  // Reached only by a value outside the cases above.
  return false;
}

void PressNavigateButton(TVXLGridSource* Source, TVXLNavigateButton Button) {
  // This also covers a null Source, so the calls below can use it unchecked.
  if (!NavigateButtonEnabled(Source, Button)) return;
  switch (Button) {
    case TVXLNavigateButton::nbFirst: Source->First(); break;
    case TVXLNavigateButton::nbPrior: Source->MoveBy(-1); break;
    case TVXLNavigateButton::nbNext: Source->MoveBy(1); break;
    case TVXLNavigateButton::nbLast: Source->Last(); break;
    case TVXLNavigateButton::nbInsert: Source->Insert(); break;
    case TVXLNavigateButton::nbDelete: Source->Delete(); break;
    case TVXLNavigateButton::nbEdit: Source->Edit(); break;
    case TVXLNavigateButton::nbPost: Source->Post(); break;
    case TVXLNavigateButton::nbCancel: Source->Cancel(); break;
    case TVXLNavigateButton::nbRefresh: Source->Refresh(); break;
  }
}

}  // namespace vxl::app
