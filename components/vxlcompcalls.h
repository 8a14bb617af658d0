// The engine call forms of the datasets (vxlcomperror.h) with one
// difference: the framework's own database errors raised inside the call
// (a missing field, no SQL text) pass unchanged instead of becoming an
// EVXLError of code 9999.
#pragma once

#include "components/vxlcomperror.h"

namespace vxl {

// Quiet-abort form: False when the engine aborted (the abort dropped).
template <typename F>
bool QuietComponentCall(F&& Action) {
  try {
    Action();
    return true;
  } catch (const EVXLAbortException&) {
    return false;
  } catch (const EVXLDatabaseError&) {
    throw;
  } catch (const EVXLSilentAbort&) {
    throw;
  } catch (const std::exception& E) {
    throw EVXLError(E);
  }
}

// Abort form: the engine's abort becomes the silent abort.
template <typename F>
void AbortComponentCall(F&& Action) {
  try {
    Action();
  } catch (const EVXLAbortException&) {
    SilentAbort();
  } catch (const EVXLDatabaseError&) {
    throw;
  } catch (const EVXLSilentAbort&) {
    throw;
  } catch (const std::exception& E) {
    throw EVXLError(E);
  }
}

}  // namespace vxl
