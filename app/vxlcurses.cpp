/*
 * Draws a form screen with curses and turns key presses and mouse clicks into the screen's own
 * input events. Run repeats one cycle: draw, wait for an input, hand it to the screen, and stop
 * when HandleInput answers false. ShowMessage runs the same cycle nested inside a handler until
 * the box is closed. The constructor must have succeeded before any of this, since drawing and
 * reading use the curses screen that it sets.
 */
#include "app/vxlcurses.h"

#include <curses.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vxl::app {

// Outside an anonymous namespace: the terminal's state, which has external
// linkage, holds one.
class TCursesCanvas : public TVXLCanvas {
 public:
  int32_t Height() const override { return LINES; }
  int32_t Width() const override { return COLS; }
  void Clear() override { erase(); }
  void Put(int32_t Y, int32_t X, const std::string& Text, TVXLAttr Attr) override {
    if (Y < 0 || Y >= LINES || X >= COLS) return;
    std::string S = Text;
    int32_t Col = X;
    if (Col < 0) {
      // Cuts off what lies left of the screen: "abcdef" at X = -3 becomes "def" at column 0. Text
      // wholly off the left edge becomes empty.
      S.erase(0, static_cast<size_t>(-Col));
      Col = 0;
    }
    // Cuts at the right edge: 8 characters at column 75 of 80 come to 83, so 5 are kept. The sum
    // is taken in 64 bits so that it cannot overflow.
    if (static_cast<int64_t>(Col) + static_cast<int64_t>(S.size()) > COLS) S.resize(static_cast<size_t>(COLS - Col));
    attr_t A = A_NORMAL;
    switch (Attr) {
      case TVXLAttr::atReverse: A = A_REVERSE; break;
      case TVXLAttr::atDim: A = A_DIM; break;
      case TVXLAttr::atBold: A = A_BOLD; break;
      default: break;
    }
    attrset(A);
    // The bottom-right cell cannot be written without scrolling: curses
    // reports an error there that changes nothing on the screen.
    mvaddnstr(Y, Col, S.c_str(), static_cast<int>(S.size()));
    attrset(A_NORMAL);
  }
};

struct TVXLCursesTerminal::TState {
  SCREEN* Screen = nullptr;
  TCursesCanvas Canvas;
};

bool TerminalAvailable() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  const char* Term = std::getenv("TERM");
  return Term && *Term && std::strcmp(Term, "dumb") != 0;
}

TVXLCursesTerminal::TVXLCursesTerminal() : State_(new TState) {
  State_->Screen = newterm(nullptr, stdout, stdin);
  if (!State_->Screen) {
    // The destructor does not run when a constructor throws, so the state is freed here.
    delete State_;
    throw std::runtime_error("the terminal cannot be used (TERM is not known to curses)");
  }
  set_term(State_->Screen);
  // Raw mode hands Ctrl-C over as byte 3 instead of raising a signal; ReadInput relies on that.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // Milliseconds to wait after an escape byte, to tell the Escape key from the start of a longer
  // key sequence.
  set_escdelay(25);
  curs_set(0);
  mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
  // With no interval curses does not wait to join press and release into a click, so ReadInput
  // accepts both kinds of event.
  mouseinterval(0);
}

TVXLCursesTerminal::~TVXLCursesTerminal() {
  // The terminal's modes are restored first, while the screen that delscreen frees still exists.
  endwin();
  delscreen(State_->Screen);
  delete State_;
}

void TVXLCursesTerminal::Redraw(TVXLFormScreen& Screen) {
  // Draw changes only curses' buffer; refresh sends the differences to the terminal.
  Screen.Draw(State_->Canvas);
  refresh();
}

TVXLInput TVXLCursesTerminal::ReadInput() {
  TVXLInput In;
  const int Key = getch();
  switch (Key) {
    case '\t': In.Kind = TVXLInputKind::ikTab; break;
    case KEY_BTAB: In.Kind = TVXLInputKind::ikBackTab; break;
    case '\r':
    case '\n':
    case KEY_ENTER: In.Kind = TVXLInputKind::ikEnter; break;
    case 27: In.Kind = TVXLInputKind::ikEscape; break;
    case KEY_UP: In.Kind = TVXLInputKind::ikUp; break;
    case KEY_DOWN: In.Kind = TVXLInputKind::ikDown; break;
    case KEY_LEFT: In.Kind = TVXLInputKind::ikLeft; break;
    case KEY_RIGHT: In.Kind = TVXLInputKind::ikRight; break;
    case KEY_PPAGE: In.Kind = TVXLInputKind::ikPageUp; break;
    case KEY_NPAGE: In.Kind = TVXLInputKind::ikPageDown; break;
    case KEY_HOME: In.Kind = TVXLInputKind::ikHome; break;
    case KEY_END: In.Kind = TVXLInputKind::ikEnd; break;
    case KEY_F(10): In.Kind = TVXLInputKind::ikF10; break;
    case KEY_RESIZE: In.Kind = TVXLInputKind::ikResize; break;
    case 3:  // Ctrl-C in raw mode: quit as q does
      In.Kind = TVXLInputKind::ikF10;
      break;
    case KEY_MOUSE: {
      MEVENT Event;
      if (getmouse(&Event) == OK && (Event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED))) {
        In.Kind = TVXLInputKind::ikClick;
        In.Y = Event.y;
        In.X = Event.x;
      }
      break;
    }
    default:
      if (Key >= 32 && Key < 127) {
        In.Kind = TVXLInputKind::ikChar;
        In.Char = static_cast<char>(Key);
      }
      break;
  }
  return In;
}

void TVXLCursesTerminal::Run(TVXLFormScreen& Screen) {
  for (;;) {
    Redraw(Screen);
    if (!Screen.HandleInput(ReadInput())) break;
  }
}

void TVXLCursesTerminal::ShowMessage(TVXLFormScreen& Screen, const std::string& Text) {
  Screen.OpenMessage(Text);
  while (Screen.MessageOpen()) {
    Redraw(Screen);
    // The answer is not used: a request to quit does not end this loop, only closing the box does.
    Screen.HandleInput(ReadInput());
  }
  // Takes the closed box off the screen before the calling handler goes on.
  Redraw(Screen);
}

}  // namespace vxl::app
