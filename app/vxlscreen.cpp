/*
 * Draws a form as text cells and turns keys and clicks into moves of its dataset or presses of its
 * buttons. Draw computes the rectangles and row count first, and the input handlers then work with
 * those of the last Draw, so a click means what was on the screen. Focus_ decides what Enter and
 * Space press and where the highlight goes. Dataset moves and presses run through Guarded, which
 * turns a standard exception into a message box; while that box is open, HandleInput passes every
 * input to it alone.
 */
#include "app/vxlscreen.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "components/vxlframeworkerror.h"

namespace vxl::app {

// ---------------------------------------------------------------- canvas

TVXLMemoryCanvas::TVXLMemoryCanvas(int32_t Height, int32_t Width)
    : Width_(Width),
      Lines_(static_cast<size_t>(std::max(Height, 0)), std::string(static_cast<size_t>(std::max(Width, 0)), ' ')),
      Attrs_(Lines_.size(), std::vector<TVXLAttr>(static_cast<size_t>(std::max(Width, 0)), TVXLAttr::atNormal)) {}

void TVXLMemoryCanvas::Clear() {
  for (std::string& L : Lines_) std::fill(L.begin(), L.end(), ' ');
  for (auto& A : Attrs_) std::fill(A.begin(), A.end(), TVXLAttr::atNormal);
}

// The column is summed in 64 bits so that a large X cannot overflow. Cells left of column 0 are
// skipped rather than ending the loop, so a text that starts off the surface still shows its tail:
// "abcd" at X = -2 puts "cd" in columns 0 and 1.
void TVXLMemoryCanvas::Put(int32_t Y, int32_t X, const std::string& Text, TVXLAttr Attr) {
  if (Y < 0 || Y >= Height()) return;
  for (size_t I = 0; I < Text.size(); ++I) {
    const int64_t Col = static_cast<int64_t>(X) + static_cast<int64_t>(I);
    if (Col < 0) continue;
    if (Col >= Width_) break;
    Lines_[static_cast<size_t>(Y)][static_cast<size_t>(Col)] = Text[I];
    Attrs_[static_cast<size_t>(Y)][static_cast<size_t>(Col)] = Attr;
  }
}

std::string TVXLMemoryCanvas::Text() const {
  std::string S;
  for (const std::string& L : Lines_) S += L + "\n";
  return S;
}

// ---------------------------------------------------------------- helpers

namespace {

// Text cut or padded with blanks to exactly Width characters; control
// characters (a memo's line breaks) show as blanks.
std::string Fit(const std::string& Text, int32_t Width) {
  std::string S = Text.substr(0, static_cast<size_t>(std::max(Width, 0)));
  // Where char is signed, bytes from 128 up are negative; without the cast they would compare
  // below the blank and be wiped.
  for (char& C : S)
    if (static_cast<unsigned char>(C) < ' ' || C == 127) C = ' ';
  S.resize(static_cast<size_t>(std::max(Width, 0)), ' ');
  return S;
}

// Middle between Left and Right. Built by appending: "[ " + Temporary reads
// as an insert at the front, which GCC at -O3 wrongly reports as an
// overlapping copy.
std::string Framed(std::string_view Left, const std::string& Middle, std::string_view Right) {
  std::string S;
  S.reserve(Left.size() + Middle.size() + Right.size());
  S.append(Left).append(Middle).append(Right);
  return S;
}

// A line of Width characters of Fill between two Corner characters.
std::string Rule(int32_t Width, char Corner, char Fill) {
  // At least two characters, so that both corners have a place and front and back never meet an
  // empty string.
  std::string S(static_cast<size_t>(std::max(Width, 2)), Fill);
  S.front() = Corner;
  S.back() = Corner;
  return S;
}

// Text broken into lines of at most Width characters, at line breaks and
// between words where it can.
std::vector<std::string> Wrap(const std::string& Text, int32_t Width) {
  std::vector<std::string> Lines;
  const size_t W = static_cast<size_t>(std::max(Width, 1));
  size_t Start = 0;
  // The test includes Text.size() so that an empty text still gives one empty line, and a text
  // ending in a line break gives an empty last one.
  while (Start <= Text.size()) {
    size_t End = Text.find('\n', Start);
    std::string Para = Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (!Para.empty() && Para.back() == '\r') Para.pop_back();
    do {
      if (Para.size() <= W) {
        Lines.push_back(Para);
        Para.clear();
        break;
      }
      // The search starts at W, not W - 1, since a blank just past the limit lets a full line
      // stand: "hello world" at W = 5 gives "hello" and "world". With no blank, or only one at the
      // very front, the word is cut hard, so "abcdefgh" gives "abcde" and "fgh"; cutting at 0
      // would add an empty line.
      const size_t Cut = Para.rfind(' ', W);
      if (Cut == std::string::npos || Cut == 0) {
        Lines.push_back(Para.substr(0, W));
        Para.erase(0, W);
      } else {
        Lines.push_back(Para.substr(0, Cut));
        Para.erase(0, Cut + 1);
      }
    } while (!Para.empty());
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  return Lines;
}

constexpr int32_t IndicatorWidth = 2;

}  // namespace

// ---------------------------------------------------------------- screen

TVXLFormScreen::TVXLFormScreen(TVXLFormModel& Model) : Model_(Model) {}

// The button's value indexes the table, so the texts must keep the order of TVXLNavigateButton:
// nbPost is 7 and gives "ok". Layout measures these same texts, so a changed text also changes the
// widths.
const char* TVXLFormScreen::NavigateButtonText(TVXLNavigateButton Button) {
  static const char* Texts[NavigateButtonCount] = {"|<", "<", ">", ">|", "+", "-", "^", "ok", "x", "R"};
  return Texts[static_cast<int32_t>(Button)];
}

void TVXLFormScreen::Layout(int32_t Height, int32_t Width) {
  Height_ = Height;
  Width_ = Width;
  // The navigator, then the buttons after a gap; a second line when the
  // buttons do not fit beside the navigator.
  int32_t X = 1;
  for (int32_t I = 0; I < NavigateButtonCount; ++I) {
    const int32_t W = static_cast<int32_t>(std::string(NavigateButtonText(static_cast<TVXLNavigateButton>(I))).size()) + 2;
    NavRects_[I] = TRect{0, X, W};
    X += W;
  }
  // The ten texts take 33 cells with their brackets, so NavEnd is 34. Each button adds its
  // caption, 4 cells of frame and 1 of gap: captions of 5 and 7 characters need 10 + 12 = 22, and
  // stand beside the navigator from a width of 34 + 2 + 22 = 58.
  const int32_t NavEnd = X;
  int32_t ButtonsWidth = 0;
  for (int32_t I = 0; I < Model_.ButtonCount(); ++I)
    ButtonsWidth += static_cast<int32_t>(Model_.ButtonCaption(I).size()) + 4 + 1;
  // Beside the navigator when every button fits there; else below it, as
  // many to a line as fit whole, so that no caption is cut while the window
  // is as wide as the widest button (a narrower one cuts that caption).
  const bool Beside = NavEnd + 2 + ButtonsWidth <= Width;
  ButtonRects_.clear();
  int32_t Line = 0;
  X = Beside ? NavEnd + 2 : 1;
  for (int32_t I = 0; I < Model_.ButtonCount(); ++I) {
    int32_t W = static_cast<int32_t>(Model_.ButtonCaption(I).size()) + 4;
    if (!Beside) {
      // Never below 4, the width of the frame "[ " and " ]", because DrawPanel gives the caption
      // what is left after taking 4 off.
      W = std::min(W, std::max(Width - 1, 4));
      // The first button of a line stays there even if it is too wide; otherwise a narrow window
      // would leave an empty line before it.
      if (X > 1 && X + W > Width) {
        ++Line;
        X = 1;
      }
    }
    ButtonRects_.push_back(TRect{Line, X, W});
    X += W + 1;
  }
  const int32_t PanelLines = Beside || ButtonRects_.empty() ? 1 : 2 + Line;
  PanelTop_ = std::max(Height - PanelLines, 1);
  // The rectangles were built relative to the panel, as its top is known only once the button
  // lines are counted; here they become screen lines, which drawing and click tests share.
  for (TRect& R : NavRects_) R.Y = PanelTop_;
  for (TRect& R : ButtonRects_) R.Y += PanelTop_ + (Beside ? 0 : 1);
  GridTop_ = 1;
  GridRows_ = std::max(PanelTop_ - GridTop_ - 1, 0);
}

void TVXLFormScreen::Draw(TVXLCanvas& Canvas) {
  Layout(Canvas.Height(), Canvas.Width());
  Canvas.Clear();
  Canvas.Put(0, 0, Fit(Framed(" ", Model_.Caption(), ""), Canvas.Width()), TVXLAttr::atReverse);
  DrawGrid(Canvas);
  DrawPanel(Canvas);
  if (MessageOpen_) DrawMessage(Canvas);
}

// Adds up widths from the last column backwards, each with one cell for its bar. Three columns of
// width 10 on 30 cells: 2 + 11 = 13, then 24, then 35 is too much, so the result is 1. The final
// min keeps the last column in view when even that one does not fit, and gives 0 when there are no
// columns, so the callers' clamp has a valid range.
int32_t TVXLFormScreen::MaxLeftColumn(int32_t Width) const {
  const std::vector<TVXLGridColumn>& Columns = Model_.GridColumns();
  // The first column from which every column up to the last fits.
  int32_t Left = static_cast<int32_t>(Columns.size());
  int32_t Used = IndicatorWidth;
  while (Left > 0) {
    Used += std::max(Columns[static_cast<size_t>(Left - 1)].Width, 1) + 1;
    if (Used > Width) break;
    --Left;
  }
  return std::min(Left, std::max(static_cast<int32_t>(Columns.size()) - 1, 0));
}

void TVXLFormScreen::SelectEnabled(int32_t Step) {
  TVXLGridSource* Nav = Model_.NavigatorSource();
  // Starts beside the present selection and stops at either end without wrapping round.
  for (int32_t I = static_cast<int32_t>(NavSelection_) + Step; I >= 0 && I < NavigateButtonCount; I += Step)
    if (NavigateButtonEnabled(Nav, static_cast<TVXLNavigateButton>(I))) {
      NavSelection_ = static_cast<TVXLNavigateButton>(I);
      return;
    }
}

// SelectEnabled leaves the selection alone when it finds nothing, so an unchanged value means that
// the search to the right failed and the left is tried. If no button is enabled the selection
// stays on a disabled one.
void TVXLFormScreen::EnterNavigator() {
  if (NavigateButtonEnabled(Model_.NavigatorSource(), NavSelection_)) return;
  const TVXLNavigateButton Before = NavSelection_;
  SelectEnabled(1);
  if (NavSelection_ == Before) SelectEnabled(-1);
}

void TVXLFormScreen::DrawGrid(TVXLCanvas& Canvas) {
  const std::vector<TVXLGridColumn>& Columns = Model_.GridColumns();
  if (Columns.empty()) return;
  // A wider window may show columns scrolled away before: never more
  // scrolled than it takes to show the last column.
  LeftColumn_ = std::clamp(LeftColumn_, 0, MaxLeftColumn(Canvas.Width()));
  TVXLGridSource* Source = Model_.GridSource();
  const bool Active = Source && Source->Active();
  // Without an active source these values stay, so only the title line is drawn and Source is not
  // touched below.
  int32_t Count = 0, Current = -1;
  if (Active) {
    // The size is set before the count and the current place are read, as both depend on it. A
    // source must be asked for at least one record even when no grid row fits; Count is then cut
    // to 0, so that nothing is drawn over the panel.
    Source->SetWindowSize(std::max(GridRows_, 1));
    Count = std::min(Source->WindowCount(), GridRows_);
    Current = Source->WindowCurrent();
  }
  const bool Focused = Focus_ == FocusGrid;
  Canvas.Put(GridTop_, 0, Fit(LeftColumn_ > 0 ? "<" : "", IndicatorWidth), TVXLAttr::atBold);
  for (int32_t Row = 0; Row < Count; ++Row) {
    char Mark = ' ';
    if (Row == Current) {
      switch (Source->State()) {
        case TVXLGridState::gsEdit: Mark = 'I'; break;
        case TVXLGridState::gsInsert: Mark = '*'; break;
        default: Mark = '>'; break;
      }
    }
    Canvas.Put(GridTop_ + 1 + Row, 0, Fit(std::string(1, Mark), IndicatorWidth), TVXLAttr::atBold);
  }
  // Columns show whole: one that would be cut is left for Right to scroll
  // into view, unless it is the first (a window narrower than one column).
  int32_t X = IndicatorWidth;
  size_t C = static_cast<size_t>(LeftColumn_);
  for (; C < Columns.size(); ++C) {
    const TVXLGridColumn& Column = Columns[C];
    const int32_t W = std::max(Column.Width, 1);
    // The bar is not counted here, so a column whose text ends on the last cell is still drawn and
    // only its bar is cut off.
    if (X + W > Canvas.Width() && C > static_cast<size_t>(LeftColumn_)) break;
    Canvas.Put(GridTop_, X, Fit(Column.FieldName, W) + "|", TVXLAttr::atBold);
    for (int32_t Row = 0; Row < Count; ++Row) {
      std::string Text;
      // The result is not needed: for a NULL or an unknown field Text is empty, and Fit makes
      // blanks of it.
      Source->Cell(Row, Column.FieldName, Text);
      TVXLAttr Attr = TVXLAttr::atNormal;
      if (Row == Current) Attr = Focused ? TVXLAttr::atReverse : TVXLAttr::atBold;
      Canvas.Put(GridTop_ + 1 + Row, X, Fit(Text, W), Attr);
      Canvas.Put(GridTop_ + 1 + Row, X + W, "|", TVXLAttr::atNormal);
    }
    X += W + 1;
  }
  // X passes the width also when only the last bar was cut, which agrees with MaxLeftColumn: two
  // columns of width 10 show without the mark from 2 + 11 + 11 = 24 cells.
  if (C < Columns.size() || X > Canvas.Width()) Canvas.Put(GridTop_, Canvas.Width() - 1, ">", TVXLAttr::atBold);
}

void TVXLFormScreen::DrawPanel(TVXLCanvas& Canvas) {
  TVXLGridSource* Nav = Model_.NavigatorSource();
  for (int32_t I = 0; I < NavigateButtonCount; ++I) {
    const auto Button = static_cast<TVXLNavigateButton>(I);
    TVXLAttr Attr = NavigateButtonEnabled(Nav, Button) ? TVXLAttr::atNormal : TVXLAttr::atDim;
    // Comes after the enabled test and replaces its result, so a disabled button still shows that
    // it is selected.
    if (Focus_ == FocusNavigator && NavSelection_ == Button) Attr = TVXLAttr::atReverse;
    Canvas.Put(NavRects_[I].Y, NavRects_[I].X, std::string("[") + NavigateButtonText(Button) + "]", Attr);
  }
  for (int32_t I = 0; I < static_cast<int32_t>(ButtonRects_.size()); ++I) {
    const TRect& R = ButtonRects_[static_cast<size_t>(I)];
    const TVXLAttr Attr = Focus_ == FocusNavigator + 1 + I ? TVXLAttr::atReverse : TVXLAttr::atNormal;
    Canvas.Put(R.Y, R.X, Framed("[ ", Fit(Model_.ButtonCaption(I), R.W - 4), " ]"), Attr);
  }
}

void TVXLFormScreen::DrawMessage(TVXLCanvas& Canvas) {
  // The frame adds 4 cells to the text, so this leaves a margin of 2 on each side: 80 columns
  // allow 72 of text and a box of 76. The floor of 10 holds in narrow windows, where the canvas
  // cuts the box.
  const int32_t MaxText = std::max(Canvas.Width() - 8, 10);
  std::vector<std::string> Lines = Wrap(Message_, MaxText);
  int32_t TextWidth = 10;
  for (const std::string& L : Lines) TextWidth = std::max(TextWidth, static_cast<int32_t>(L.size()));
  const int32_t BoxW = TextWidth + 4;
  const int32_t BoxH = static_cast<int32_t>(Lines.size()) + 4;
  const int32_t Top = std::max((Canvas.Height() - BoxH) / 2, 0);
  const int32_t Left = std::max((Canvas.Width() - BoxW) / 2, 0);
  const std::string Border = Rule(BoxW, '+', '-');
  Canvas.Put(Top, Left, Border, TVXLAttr::atNormal);
  int32_t Y = Top + 1;
  for (const std::string& L : Lines) Canvas.Put(Y++, Left, Framed("| ", Fit(L, TextWidth), " |"), TVXLAttr::atNormal);
  Canvas.Put(Y, Left, Framed("| ", Fit("", TextWidth), " |"), TVXLAttr::atNormal);
  Canvas.Put(Y + 1, Left, Rule(BoxW, '|', ' '), TVXLAttr::atNormal);
  const std::string Ok = "[ OK ]";
  // Kept for HandleMessageInput, which tests clicks against the box as last drawn.
  MessageOk_ = TRect{Y + 1, Left + (BoxW - static_cast<int32_t>(Ok.size())) / 2, static_cast<int32_t>(Ok.size())};
  Canvas.Put(MessageOk_.Y, MessageOk_.X, Ok, TVXLAttr::atReverse);
  Canvas.Put(Y + 2, Left, Border, TVXLAttr::atNormal);
}

// Messages do not queue: a second one replaces the text of the first. The box appears at the next
// Draw.
void TVXLFormScreen::OpenMessage(const std::string& Text) {
  Message_ = Text;
  MessageOpen_ = true;
}

// Returns True for every input, so q and F10 do not quit while a box is open.
bool TVXLFormScreen::HandleMessageInput(const TVXLInput& Input) {
  switch (Input.Kind) {
    case TVXLInputKind::ikEnter:
    case TVXLInputKind::ikEscape:
      MessageOpen_ = false;
      break;
    case TVXLInputKind::ikChar:
      if (Input.Char == ' ') MessageOpen_ = false;
      break;
    case TVXLInputKind::ikClick:
      if (MessageOk_.Contains(Input.Y, Input.X)) MessageOpen_ = false;
      break;
    default:
      break;
  }
  return true;
}

// Handlers are tried in order, so the silent abort has to come before the general one. Exceptions
// of other types than these two pass on to the caller.
void TVXLFormScreen::Guarded(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EVXLSilentAbort&) {
    // The silent abort stops the operation and shows nothing.
  } catch (const std::exception& E) {
    OpenMessage(E.what());
  }
}

// Does not look at Focus_, so the movement keys work on the grid from the navigator and the
// buttons too.
void TVXLFormScreen::MoveGrid(const std::function<void(TVXLGridSource&)>& Move) {
  TVXLGridSource* Source = Model_.GridSource();
  if (!Source || !Source->Active()) return;
  Guarded([&] { Move(*Source); });
}

void TVXLFormScreen::PressFocused() {
  if (Focus_ == FocusNavigator) {
    TVXLGridSource* Nav = Model_.NavigatorSource();
    Guarded([&] { PressNavigateButton(Nav, NavSelection_); });
  } else if (Focus_ > FocusNavigator) {
    // Focus places 0 and 1 are the grid and the navigator, so focus 3 is button 1. With the grid
    // focused neither branch runs and nothing is pressed.
    const int32_t Index = Focus_ - FocusNavigator - 1;
    Guarded([&] { Model_.PressButton(Index); });
  }
}

void TVXLFormScreen::HandleClick(int32_t Y, int32_t X) {
  for (int32_t I = 0; I < NavigateButtonCount; ++I)
    if (NavRects_[I].Contains(Y, X)) {
      Focus_ = FocusNavigator;
      NavSelection_ = static_cast<TVXLNavigateButton>(I);
      PressFocused();
      return;
    }
  for (int32_t I = 0; I < static_cast<int32_t>(ButtonRects_.size()); ++I)
    if (ButtonRects_[static_cast<size_t>(I)].Contains(Y, X)) {
      Focus_ = FocusNavigator + 1 + I;
      PressFocused();
      return;
    }
  // The title line gives -1 and is ignored. A click below the last record still moves the focus to
  // the grid, but not the dataset; with the current record in row 3, a click on row 5 moves by 2.
  const int32_t Row = Y - GridTop_ - 1;
  if (Row >= 0 && Row < GridRows_) {
    Focus_ = FocusGrid;
    MoveGrid([&](TVXLGridSource& S) {
      if (Row < S.WindowCount()) S.MoveBy(Row - S.WindowCurrent());
    });
  }
}

bool TVXLFormScreen::HandleInput(const TVXLInput& Input) {
  if (MessageOpen_) return HandleMessageInput(Input);
  // At least 1, so that the page keys still move when no row fits or nothing has been drawn yet.
  const int32_t Page = std::max(GridRows_, 1);
  switch (Input.Kind) {
    case TVXLInputKind::ikF10:
      return false;
    case TVXLInputKind::ikChar:
      if (Input.Char == 'q' || Input.Char == 'Q') return false;
      if (Input.Char >= '1' && Input.Char <= '9') {
        // Key 1 is button 0. A digit beyond the last button does nothing and leaves the focus
        // where it was.
        const int32_t Index = Input.Char - '1';
        if (Index < Model_.ButtonCount()) {
          Focus_ = FocusNavigator + 1 + Index;
          PressFocused();
        }
      } else if (Input.Char == ' ') {
        PressFocused();
      }
      break;
    case TVXLInputKind::ikTab:
      Focus_ = (Focus_ + 1) % FocusCount();
      if (Focus_ == FocusNavigator) EnterNavigator();
      break;
    case TVXLInputKind::ikBackTab:
      // FocusCount is added first because the remainder of a negative number is negative in C++:
      // with three buttons, going back from 0 gives (0 + 5 - 1) % 5 = 4, the last button.
      Focus_ = (Focus_ + FocusCount() - 1) % FocusCount();
      if (Focus_ == FocusNavigator) EnterNavigator();
      break;
    case TVXLInputKind::ikEnter:
      PressFocused();
      break;
    case TVXLInputKind::ikUp:
      MoveGrid([](TVXLGridSource& S) { S.MoveBy(-1); });
      break;
    case TVXLInputKind::ikDown:
      MoveGrid([](TVXLGridSource& S) { S.MoveBy(1); });
      break;
    case TVXLInputKind::ikPageUp:
      MoveGrid([Page](TVXLGridSource& S) { S.MoveBy(-Page); });
      break;
    case TVXLInputKind::ikPageDown:
      MoveGrid([Page](TVXLGridSource& S) { S.MoveBy(Page); });
      break;
    case TVXLInputKind::ikHome:
      MoveGrid([](TVXLGridSource& S) { S.First(); });
      break;
    case TVXLInputKind::ikEnd:
      MoveGrid([](TVXLGridSource& S) { S.Last(); });
      break;
    case TVXLInputKind::ikLeft:
    case TVXLInputKind::ikRight: {
      const int32_t Step = Input.Kind == TVXLInputKind::ikLeft ? -1 : 1;
      // From the grid or a button, these keys scroll the columns, limited by the width of the last
      // Draw; DrawGrid limits again if the window has changed since.
      if (Focus_ == FocusNavigator)
        SelectEnabled(Step);
      else
        LeftColumn_ = std::clamp(LeftColumn_ + Step, 0, MaxLeftColumn(Width_));
      break;
    }
    case TVXLInputKind::ikClick:
      HandleClick(Input.Y, Input.X);
      break;
    // Escape and a resize change nothing here; a new size takes effect at the next Draw.
    default:
      break;
  }
  return true;
}

}  // namespace vxl::app
