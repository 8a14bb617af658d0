// The terminal front end of a form, on ncurses.
//
// TVXLCursesTerminal takes the terminal over when made (raw keys, keypad,
// mouse clicks where the terminal reports them, no cursor) and gives it back
// as it found it when freed, also when an exception ends the program's use
// of it: make it on the stack and let failures pass through it. Only one
// exists at a time.
#pragma once

#include <string>

#include "app/vxlscreen.h"

namespace vxl::app {

// True when standard input and output are a terminal that curses can use.
bool TerminalAvailable();

class TVXLCursesTerminal {
 public:
  // std::runtime_error when the terminal cannot be used.
  TVXLCursesTerminal();
  ~TVXLCursesTerminal();
  TVXLCursesTerminal(const TVXLCursesTerminal&) = delete;
  TVXLCursesTerminal& operator=(const TVXLCursesTerminal&) = delete;

  // Draws Screen and handles input until it asks to quit.
  void Run(TVXLFormScreen& Screen);
  // Opens a message box on Screen and handles input until it is closed
  // (a modal message box, as ShowMessage is).
  void ShowMessage(TVXLFormScreen& Screen, const std::string& Text);

 private:
  void Redraw(TVXLFormScreen& Screen);
  TVXLInput ReadInput();

  struct TState;
  TState* State_;
};

}  // namespace vxl::app
