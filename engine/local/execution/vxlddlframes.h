// The two frames of the definition statement handlers.
//
// Logged: every failure of the handler's body is written to the session's
// log under the handler's request code and passed on as it was raised (a
// stop through the progress callback is no failure and passes unlogged).
// FilledOrCancelled: the fill of a Begin step's object and the End step;
// when either fails the Cancel step runs with the same arguments and the
// first error passes on (a failing Cancel does not replace it).
// NameOf: the name held by a statement node's argument Slot, empty when the
// slot is empty.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "foundation/vxlerror.h"
#include "local/management/vxllocalsessionmgr.h"
#include "sql/vxltoken.h"

namespace vxl::ddlframe {

template <typename F>
void Logged(TVXLLocalSessionManager& Session, int32_t Code, F&& Body) {
  try {
    Body();
  } catch (const EVXLAbortException&) {
    throw;
  } catch (const std::exception& E) {
    Session.LogException(E, Code);
    throw;
  }
}

template <typename F, typename C>
void FilledOrCancelled(F&& FillAndEnd, C&& Cancel) {
  try {
    FillAndEnd();
  } catch (...) {
    try {
      Cancel();
    } catch (...) {
      // The error that made the statement fail is the one to report.
    }
    throw;
  }
}

inline std::string NameOf(const TVXLExprToken* Node, int32_t Slot) {
  const TVXLExprToken* Arg = Node->Arg(Slot);
  return Arg ? Arg->Name : std::string();
}

}  // namespace vxl::ddlframe
