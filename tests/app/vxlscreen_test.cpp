// The terminal form without a terminal: layout, drawing, focus, keys,
// clicks, the navigator's buttons and message boxes, on a canvas in memory.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/vxlscreen.h"
#include "app/vxlapptest.h"

namespace vxl::app::test {
namespace screen_test {
namespace {

class TTestForm : public TVXLFormModel {
 public:
  std::string Caption() const override { return "Form1"; }
  const std::vector<TVXLGridColumn>& GridColumns() const override { return Columns; }
  TVXLGridSource* GridSource() override { return Grid; }
  TVXLGridSource* NavigatorSource() override { return Grid; }
  int32_t ButtonCount() const override { return static_cast<int32_t>(Captions.size()); }
  std::string ButtonCaption(int32_t Index) const override { return Captions.at(static_cast<size_t>(Index)); }
  void PressButton(int32_t Index) override {
    Pressed.push_back(Index);
    if (FailWith) throw std::runtime_error(FailWith);
  }

  std::vector<TVXLGridColumn> Columns = {{"ID", 6}, {"Name", 14}, {"Value", 10}};
  std::vector<std::string> Captions = {"Query - Swap Datasource", "Derived Table Query", "No Derived Table Query"};
  TVXLGridSource* Grid = nullptr;
  std::vector<int32_t> Pressed;
  const char* FailWith = nullptr;
};

TListGridSource Rows(int32_t Count) {
  std::vector<TCells> R;
  for (int32_t I = 1; I <= Count; ++I)
    R.push_back({std::to_string(I), "name " + std::to_string(I), I % 3 == 0 ? std::nullopt : TCells::value_type("v")});
  return TListGridSource({"ID", "Name", "Value"}, std::move(R));
}

TVXLInput Key(TVXLInputKind Kind) { return TVXLInput{Kind, 0, 0, 0}; }
TVXLInput Char(char C) { return TVXLInput{TVXLInputKind::ikChar, C, 0, 0}; }
TVXLInput Click(int32_t Y, int32_t X) { return TVXLInput{TVXLInputKind::ikClick, 0, Y, X}; }

// The column where Text starts on line Y of Canvas, or -1.
int32_t Find(const TVXLMemoryCanvas& Canvas, int32_t Y, const std::string& Text) {
  const size_t P = Canvas.Line(Y).find(Text);
  return P == std::string::npos ? -1 : static_cast<int32_t>(P);
}

struct ScreenTest : ::testing::Test {
  TTestForm Form;
  TVXLFormScreen Screen{Form};
  TVXLMemoryCanvas Canvas{40, 120};
};

TEST_F(ScreenTest, AWideScreenShowsCaptionGridAndOnePanelLine) {
  TListGridSource Source = Rows(5);
  Form.Grid = &Source;
  Screen.Draw(Canvas);
  EXPECT_EQ(Canvas.Line(0).substr(0, 6), " Form1");
  EXPECT_EQ(Canvas.AttrAt(0, 1), TVXLAttr::atReverse);
  EXPECT_EQ(Canvas.Line(1).substr(0, 30), "  ID    |Name          |Value ");
  EXPECT_EQ(Canvas.Line(2).substr(0, 35), "> 1     |name 1        |v         |");
  // NULL shows as nothing.
  EXPECT_EQ(Canvas.Line(4).substr(0, 35), "  3     |name 3        |          |");
  EXPECT_EQ(Canvas.Line(7).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(Screen.GridRows(), 37);
  const std::string& Panel = Canvas.Line(39);
  EXPECT_EQ(Panel.substr(0, 35), " [|<][<][>][>|][+][-][^][ok][x][R] ");
  for (const std::string& C : Form.Captions) EXPECT_NE(Panel.find("[ " + C + " ]"), std::string::npos) << C;
}

TEST_F(ScreenTest, ANarrowScreenPutsTheButtonsBelowTheNavigatorAndScrollsColumns) {
  TListGridSource Source = Rows(5);
  Form.Grid = &Source;
  Form.Columns[2].Width = 30;  // Name and Value do not fit beside each other
  TVXLMemoryCanvas Narrow(12, 40);
  Screen.Draw(Narrow);
  EXPECT_EQ(Find(Narrow, 8, "[|<]"), 1);
  EXPECT_EQ(Find(Narrow, 9, "[ Query - Swap Datasource ]"), 1);
  EXPECT_EQ(Screen.GridRows(), 6);
  Screen.HandleInput(Key(TVXLInputKind::ikRight));
  Screen.Draw(Narrow);
  EXPECT_EQ(Narrow.Line(1).substr(0, 16), "< Name          ");
  EXPECT_EQ(Narrow.Line(2).substr(0, 16), "> name 1        ");
  Screen.HandleInput(Key(TVXLInputKind::ikRight));
  Screen.HandleInput(Key(TVXLInputKind::ikRight));
  EXPECT_EQ(Screen.LeftColumn(), 2);
  Screen.HandleInput(Key(TVXLInputKind::ikLeft));
  EXPECT_EQ(Screen.LeftColumn(), 1);
}

// Each button shows its whole caption on the line the table gives and a
// click there presses it; a window narrower than a button cuts its caption
// but keeps its brackets.
TEST_F(ScreenTest, ButtonsTakeAsManyLinesBelowTheNavigatorAsTheirWholeCaptionsNeed) {
  struct {
    int32_t Width, NavigatorLine;
    std::vector<int32_t> Lines;
    std::vector<std::string> Shown;
  } const Cases[] = {
      {120, 11, {11, 11, 11}, Form.Captions},
      {90, 10, {11, 11, 11}, Form.Captions},
      {70, 9, {10, 10, 11}, Form.Captions},
      {40, 8, {9, 10, 11}, Form.Captions},
      {20, 8, {9, 10, 11}, {"Query - Swap Da", "Derived Table Q", "No Derived Tabl"}},
  };
  for (const auto& Case : Cases) {
    TVXLMemoryCanvas C(12, Case.Width);
    Screen.Draw(C);
    EXPECT_EQ(Find(C, Case.NavigatorLine, "[|<]"), 1) << Case.Width;
    EXPECT_EQ(Screen.GridRows(), Case.NavigatorLine - 2) << Case.Width;
    for (int32_t I = 0; I < 3; ++I) {
      const int32_t Y = Case.Lines[static_cast<size_t>(I)];
      const int32_t X = Find(C, Y, "[ " + Case.Shown[static_cast<size_t>(I)] + " ]");
      ASSERT_GE(X, 0) << Case.Width << "\n" << C.Text();
      Screen.HandleInput(Click(Y, X + 2));
      EXPECT_EQ(Form.Pressed.back(), I) << Case.Width;
    }
  }
}

// A column that would be cut is not shown until Right scrolls it into view
// whole; ">" at the title line's end says that columns are left.
TEST_F(ScreenTest, AColumnThatDoesNotFitWholeWaitsToBeScrolledIntoView) {
  TListGridSource Source = Rows(5);
  Form.Grid = &Source;
  TVXLMemoryCanvas C(12, 30);  // ID and Name end at 24; Value needs 10 more
  Screen.Draw(C);
  EXPECT_EQ(C.Line(1), "  ID    |Name          |     >");
  EXPECT_EQ(C.Line(2), "> 1     |name 1        |      ");
  Screen.HandleInput(Key(TVXLInputKind::ikRight));
  Screen.Draw(C);
  EXPECT_EQ(C.Line(1), "< Name          |Value     |  ");
  EXPECT_EQ(C.Line(2), "> name 1        |v         |  ");
  // A window narrower than the first column shown shows what it can of it.
  TVXLMemoryCanvas Tiny(12, 8);
  Screen.Draw(Tiny);
  EXPECT_EQ(Tiny.Line(1), "< Name >");
}

TEST_F(ScreenTest, GridKeysMoveTheDatasetAndTheWindowFollows) {
  TListGridSource Source = Rows(100);
  Form.Grid = &Source;
  TVXLMemoryCanvas Small(10, 80);  // two panel lines: 6 rows of records
  Screen.Draw(Small);
  struct {
    TVXLInputKind Kind;
    int32_t Current;
  } const Steps[] = {
      {TVXLInputKind::ikDown, 1},     {TVXLInputKind::ikPageDown, 7}, {TVXLInputKind::ikPageDown, 13},
      {TVXLInputKind::ikUp, 12},      {TVXLInputKind::ikEnd, 99},     {TVXLInputKind::ikDown, 99},
      {TVXLInputKind::ikPageUp, 93},  {TVXLInputKind::ikHome, 0},     {TVXLInputKind::ikUp, 0},
  };
  for (const auto& S : Steps) {
    Screen.HandleInput(Key(S.Kind));
    Screen.Draw(Small);
    EXPECT_EQ(Source.Current(), S.Current) << static_cast<int>(S.Kind);
    const int32_t Y = 2 + Source.WindowCurrent();
    EXPECT_EQ(Small.Line(Y).substr(0, 2 + std::to_string(S.Current + 1).size()), "> " + std::to_string(S.Current + 1));
  }
}

TEST_F(ScreenTest, NavigatorButtonsFollowTheDatasetState) {
  TListGridSource Source = Rows(3);
  Form.Grid = &Source;
  const std::vector<int32_t> NavX = {1, 5, 8, 11, 15, 18, 21, 24, 28, 31};
  auto Enabled = [&] {
    Screen.Draw(Canvas);
    std::string S;
    for (int32_t X : NavX) S += Canvas.AttrAt(39, X) == TVXLAttr::atDim ? '-' : 'E';
    return S;
  };
  EXPECT_EQ(Enabled(), "--EE-----E");  // read-only, at the first record
  Screen.HandleInput(Key(TVXLInputKind::ikDown));
  EXPECT_EQ(Enabled(), "EEEE-----E");
  Screen.HandleInput(Key(TVXLInputKind::ikEnd));
  EXPECT_EQ(Enabled(), "EE-------E");
  Source.Close();
  EXPECT_EQ(Enabled(), "----------");
  Form.Grid = nullptr;
  EXPECT_EQ(Enabled(), "----------");

  TListGridSource Editable({"ID"}, {{"1"}, {"2"}}, true);
  Form.Grid = &Editable;
  EXPECT_EQ(Enabled(), "--EEEEE--E");
  Editable.Edit();
  EXPECT_EQ(Enabled(), "--EEEE-EEE");
  // The navigator is pressed through the keyboard: focus, select, Enter.
  // The selection passes over disabled buttons.
  Screen.HandleInput(Key(TVXLInputKind::ikTab));
  EXPECT_EQ(Screen.Focus(), TVXLFormScreen::FocusNavigator);
  EXPECT_EQ(Screen.NavigatorSelection(), TVXLNavigateButton::nbNext);
  for (int I = 0; I < 5; ++I) Screen.HandleInput(Key(TVXLInputKind::ikRight));
  EXPECT_EQ(Screen.NavigatorSelection(), TVXLNavigateButton::nbCancel);
  Screen.HandleInput(Key(TVXLInputKind::ikEnter));
  EXPECT_EQ(Editable.State(), TVXLGridState::gsBrowse);
  Screen.HandleInput(Key(TVXLInputKind::ikLeft));  // Edit
  Screen.HandleInput(Key(TVXLInputKind::ikLeft));  // Delete
  Screen.HandleInput(Key(TVXLInputKind::ikEnter));
  EXPECT_EQ(Editable.Deletes, 1);
  // A disabled button does nothing.
  Editable.Close();
  Screen.HandleInput(Key(TVXLInputKind::ikEnter));
  EXPECT_EQ(Editable.Deletes, 1);
}

TEST_F(ScreenTest, ColumnsScrollOnlyWhileSomeDoNotFitAndAWiderWindowScrollsBack) {
  TListGridSource Source = Rows(5);
  Form.Grid = &Source;
  // Every column fits: Right scrolls nothing away.
  Screen.Draw(Canvas);
  for (int I = 0; I < 3; ++I) Screen.HandleInput(Key(TVXLInputKind::ikRight));
  EXPECT_EQ(Screen.LeftColumn(), 0);
  Screen.Draw(Canvas);
  EXPECT_EQ(Canvas.Line(1).substr(0, 9), "  ID    |");
  // 51 columns wide in all. Scrolled no further than it takes to show the
  // last column; each wider window shows what it can of the left again.
  Form.Columns[1].Width = 30;
  TVXLMemoryCanvas Narrow(12, 40);
  Screen.Draw(Narrow);
  for (int I = 0; I < 3; ++I) Screen.HandleInput(Key(TVXLInputKind::ikRight));
  struct {
    int32_t Width, Left;
    std::string Header;
  } const Steps[] = {{40, 2, "< Value     |"}, {45, 1, "< Name  "}, {120, 0, "  ID    |"}};
  for (const auto& S : Steps) {
    TVXLMemoryCanvas C(12, S.Width);
    Screen.Draw(C);
    EXPECT_EQ(Screen.LeftColumn(), S.Left) << S.Width;
    EXPECT_EQ(C.Line(1).substr(0, S.Header.size()), S.Header) << S.Width;
  }
  Screen.HandleInput(Key(TVXLInputKind::ikRight));
  EXPECT_EQ(Screen.LeftColumn(), 0);
}

TEST_F(ScreenTest, TheNavigatorsSelectionSkipsDisabledButtons) {
  TListGridSource Source = Rows(3);  // read-only, at the first record
  Form.Grid = &Source;
  Screen.Draw(Canvas);
  // First and Prior are disabled: focus lands on Next.
  Screen.HandleInput(Key(TVXLInputKind::ikTab));
  ASSERT_EQ(Screen.Focus(), TVXLFormScreen::FocusNavigator);
  using B = TVXLNavigateButton;
  struct {
    TVXLInputKind Kind;
    B Selected;
  } const Steps[] = {{TVXLInputKind::ikRight, B::nbLast},  {TVXLInputKind::ikRight, B::nbRefresh},
                     {TVXLInputKind::ikRight, B::nbRefresh}, {TVXLInputKind::ikLeft, B::nbLast},
                     {TVXLInputKind::ikLeft, B::nbNext},   {TVXLInputKind::ikLeft, B::nbNext}};
  EXPECT_EQ(Screen.NavigatorSelection(), B::nbNext);
  for (const auto& S : Steps) {
    Screen.HandleInput(Key(S.Kind));
    EXPECT_EQ(Screen.NavigatorSelection(), S.Selected);
  }
  // At the last record Next and Last are disabled: coming back by
  // Shift-Tab, the selection moves on to the next enabled button.
  Screen.HandleInput(Key(TVXLInputKind::ikEnter));
  Screen.HandleInput(Key(TVXLInputKind::ikTab));
  Source.Last();
  Screen.Draw(Canvas);
  Screen.HandleInput(Key(TVXLInputKind::ikBackTab));
  ASSERT_EQ(Screen.Focus(), TVXLFormScreen::FocusNavigator);
  EXPECT_EQ(Screen.NavigatorSelection(), B::nbRefresh);
  Screen.HandleInput(Key(TVXLInputKind::ikLeft));
  EXPECT_EQ(Screen.NavigatorSelection(), B::nbPrior);
}

TEST_F(ScreenTest, FocusTabsRoundAndButtonsArePressedByEnterDigitAndClick) {
  Screen.Draw(Canvas);
  const int32_t Places = 2 + Form.ButtonCount();
  for (int32_t I = 1; I <= Places; ++I) {
    Screen.HandleInput(Key(TVXLInputKind::ikTab));
    EXPECT_EQ(Screen.Focus(), I % Places);
  }
  Screen.HandleInput(Key(TVXLInputKind::ikBackTab));
  EXPECT_EQ(Screen.Focus(), Places - 1);
  Screen.HandleInput(Key(TVXLInputKind::ikEnter));
  Screen.HandleInput(Char('1'));
  Screen.HandleInput(Char('9'));  // no ninth button
  Screen.Draw(Canvas);
  const int32_t X = Find(Canvas, 39, "[ Derived Table Query ]");
  ASSERT_GT(X, 0);
  EXPECT_EQ(Canvas.AttrAt(39, X), TVXLAttr::atNormal);
  Screen.HandleInput(Click(39, X + 3));
  EXPECT_EQ(Form.Pressed, (std::vector<int32_t>{2, 0, 1}));
  Screen.Draw(Canvas);
  EXPECT_EQ(Canvas.AttrAt(39, X), TVXLAttr::atReverse);
  EXPECT_TRUE(Screen.HandleInput(Key(TVXLInputKind::ikResize)));
  EXPECT_FALSE(Screen.HandleInput(Char('q')));
  EXPECT_FALSE(Screen.HandleInput(Key(TVXLInputKind::ikF10)));
}

TEST_F(ScreenTest, AClickOnAGridRowMovesThere) {
  TListGridSource Source = Rows(10);
  Form.Grid = &Source;
  Screen.Draw(Canvas);
  Screen.HandleInput(Click(2 + 6, 10));
  EXPECT_EQ(Source.Current(), 6);
  Screen.HandleInput(Click(2 + 20, 10));  // below the last row
  EXPECT_EQ(Source.Current(), 6);
}

TEST_F(ScreenTest, AFailingButtonShowsItsMessageUntilClosed) {
  Form.FailWith = "Vexalon Error #401 The database UDFTest does not exist";
  Screen.Draw(Canvas);
  Screen.HandleInput(Char('3'));
  ASSERT_TRUE(Screen.MessageOpen());
  Screen.Draw(Canvas);
  const std::string All = Canvas.Text();
  EXPECT_NE(All.find("| Vexalon Error #401 The database UDFTest does not exist |"), std::string::npos);
  EXPECT_NE(All.find("[ OK ]"), std::string::npos);
  // The box takes every key: q does not quit, digits press nothing.
  EXPECT_TRUE(Screen.HandleInput(Char('q')));
  Screen.HandleInput(Char('1'));
  EXPECT_EQ(Form.Pressed.size(), 1u);
  EXPECT_TRUE(Screen.MessageOpen());
  Screen.HandleInput(Key(TVXLInputKind::ikEnter));
  EXPECT_FALSE(Screen.MessageOpen());
  // A long message wraps inside the screen; a click on OK closes it.
  TVXLMemoryCanvas Narrow(20, 30);
  Screen.OpenMessage("Racking delivered in two stages.\nSecond stage needs the dock clear by 7 am.");
  Screen.Draw(Narrow);
  EXPECT_NE(Narrow.Text().find("| Racking delivered in   |"), std::string::npos) << Narrow.Text();
  const size_t Ok = Narrow.Text().find("[ OK ]");
  ASSERT_NE(Ok, std::string::npos);
  const int32_t Y = static_cast<int32_t>(Ok / 31), X = static_cast<int32_t>(Ok % 31);
  Screen.HandleInput(Click(Y, 0));
  EXPECT_TRUE(Screen.MessageOpen());
  Screen.HandleInput(Click(Y, X + 2));
  EXPECT_FALSE(Screen.MessageOpen());
}

}  // namespace
}  // namespace screen_test
}  // namespace vxl::app::test
