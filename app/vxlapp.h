// The test application's program: the data module, then the form, run on
// the terminal or headless.
#pragma once

#include <ostream>

#include "app/vxlappoptions.h"

namespace vxl::app {

// Runs the application with Options; the components' globals must exist
// (TVXLComponentsGuard). Without --headless and without a terminal it says
// so on Err and answers 1 before anything starts. A failure while the data
// module loads (the engine's message) goes to Err, with the terminal not
// yet taken over, and answers 1; so does a failure of a headless run. The
// form's own failures show in its message boxes. 0 when the form was
// closed or the headless run ended.
int RunTestApp(const TVXLAppOptions& Options, std::ostream& Out, std::ostream& Err);

}  // namespace vxl::app
