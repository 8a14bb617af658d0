/*
 * Default moves built on a concrete navigator's own primitives: first and last become Find
 * requests, and a skip steps with Next and Prior, testing each row, until one is accepted or Bof
 * and Eof stop it.
 */
#include "model/vxlnavigate.h"

namespace vxl {

bool TVXLNavigator::IsRowAccepted(int32_t) { return true; }

int32_t TVXLNavigator::GetSkipCount(int32_t, int32_t) { return 1; }

bool TVXLNavigator::First(bool& Restart) { return Find(fmFirst, nullptr, 0, false, Restart) == 0; }

bool TVXLNavigator::Last(bool& Restart) { return Find(fmLast, nullptr, 0, false, Restart) == 0; }

void TVXLNavigator::SkipRejectedRows(int32_t Direction, bool& Restart) {
  if (GetRowCount() <= 0) {
    Reset();
    SetBof(true);
    SetEof(true);
    return;
  }
  if (Direction < 2) {
    // The moves below overwrite Bof, so its earlier value is kept to be put back.
    const bool B = Bof();
    while (!Eof()) {
      if (IsRowAccepted(GetRowNo())) {
        SetBof(B);
        return;
      }
      Next(Restart);
      if (Restart) return;
    }
    // With rows 1 to 3, only row 1 accepted and a start on row 2, Next ran to Eof and Prior now
    // returns to row 1.
    while (!Bof()) {
      if (IsRowAccepted(GetRowNo())) {
        SetBof(B);
        SetEof(true);
        return;
      }
      Prior(Restart);
      if (Restart) return;
    }
  } else {
    const bool E = Eof();
    while (!Bof()) {
      if (IsRowAccepted(GetRowNo())) {
        SetEof(E);
        return;
      }
      Prior(Restart);
      if (Restart) return;
    }
    // No accepted row lies at or before the start, so the one found here counts as the beginning.
    while (!Eof()) {
      if (IsRowAccepted(GetRowNo())) {
        SetBof(true);
        SetEof(E);
        return;
      }
      Next(Restart);
      if (Restart) return;
    }
  }
  Reset();
  SetBof(true);
  SetEof(true);
}

}  // namespace vxl
