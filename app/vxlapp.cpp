/*
 * Wires the data module, the form and one of two drivers together: curses or headless. The driver
 * runs until it ends, with messages routed to it, and any exception becomes text on Err and status
 * 1.
 */
#include "app/vxlapp.h"

#include <exception>
#include <memory>

#include "app/vxlform1.h"
#include "app/vxldmdata.h"
#include "app/vxlcurses.h"
#include "app/vxlheadless.h"

namespace vxl::app {

int RunTestApp(const TVXLAppOptions& Options, std::ostream& Out, std::ostream& Err) {
  if (!Options.Headless && !TerminalAvailable()) {
    Err << "vxltestapp: standard input and output are not a terminal; run it in a terminal or with --headless\n";
    return 1;
  }
  try {
    // The data module first, then the form; freed the other way round.
    auto Data = std::make_unique<TdmData>(nullptr, Options);
    auto Form = std::make_unique<TForm1>(*Data);
    if (Options.Headless) {
      TVXLHeadlessRun Run(*Form, Out);
      // The hook holds Run by reference, so it may be called only while this block is live.
      Form->OnShowMessage = [&](const std::string& Text) { Run.ShowMessage(Text); };
      Run.Run();
    } else {
      TVXLCursesTerminal Terminal;
      TVXLFormScreen Screen(*Form);
      Form->OnShowMessage = [&](const std::string& Text) { Terminal.ShowMessage(Screen, Text); };
      Terminal.Run(Screen);
    }
    Form.reset();
    Data.reset();
  } catch (const std::exception& E) {
    // Unwinding has already destroyed any terminal object, so the text below lands on the restored
    // screen.
    Out.flush();
    Err << E.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace vxl::app
