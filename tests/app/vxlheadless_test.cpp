// The headless run over a form in memory: what it prints for buttons that
// show messages, for one that shows none, and a failure.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "app/vxlapptest.h"
#include "app/vxlheadless.h"

namespace vxl::app::test {
namespace headless_test {
namespace {

// Swaps the grid's source while a headless run presses its buttons, so that the output shows which
// source was read at each message. The first button shows a message over each of two lists, the
// second takes the source away and the third throws. Show must be set before the first button is
// pressed, as calling an empty std::function throws.
class TTwoSourceForm : public TVXLFormModel {
 public:
  std::string Caption() const override { return "Form1"; }
  const std::vector<TVXLGridColumn>& GridColumns() const override { return Columns; }
  TVXLGridSource* GridSource() override { return Grid; }
  TVXLGridSource* NavigatorSource() override { return Grid; }
  int32_t ButtonCount() const override { return 3; }
  std::string ButtonCaption(int32_t Index) const override { return "B" + std::to_string(Index + 1); }
  void PressButton(int32_t Index) override {
    switch (Index) {
      case 0:
        Grid = &First;
        Show("one");
        Grid = &Second;
        Show("two");
        break;
      case 1:
        // Without a source the run still prints the titles, but no rows.
        Grid = nullptr;
        break;
      default:
        throw std::runtime_error("broken");
    }
  }
  std::function<void(const std::string&)> Show;

  std::vector<TVXLGridColumn> Columns = {{"ID", 4}, {"Name", 8}};
  // The fields stand in the other order than Columns, so the expected "1|a" needs a lookup by
  // name; the NULL name prints as "2|".
  TListGridSource First{{"Name", "ID"}, {{"a", "1"}, {std::nullopt, "2"}}};
  // Has no Name field: Cell returns false for it and the row prints as "7|".
  TListGridSource Second{{"ID"}, {{"7"}}};
  TVXLGridSource* Grid = nullptr;
};

TEST(Headless, PrintsEachButtonsGridAtEachMessageAndStopsAtAFailure) {
  TTwoSourceForm Form;
  std::ostringstream Out;
  TVXLHeadlessRun Run(Form, Out);
  // The run takes the form in its constructor, so the form can be tied back to it only now.
  Form.Show = [&](const std::string& Text) { Run.ShowMessage(Text); };
  EXPECT_THROW(Run.Run(), std::runtime_error);
  EXPECT_EQ(Out.str(),
            "== B1\n"
            "ID|Name\n1|a\n2|\nMessage: one\n"
            "ID|Name\n7|\nMessage: two\n"
            "== B2\n"
            "ID|Name\n"
            "== B3\n");
}

}  // namespace
}  // namespace headless_test
}  // namespace vxl::app::test
