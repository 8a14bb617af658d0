/*
 * Checks the pass that prepares SQL text before execution: it replaces named parameters with "?",
 * reports their names through a callback, and can stop at a semicolon, unwrap brace escapes or
 * return the first word alone. A helper gathers text, names and final position into one result for
 * a table of cases. Further tests cover the stream form of the script variable data and the
 * parameter list and option defaults of a statement manager.
 */
#include "model/vxlstmtmgr.h"

#include <gtest/gtest.h>

#include <vector>

namespace vxl {
namespace stmtmgr_test {
namespace {

struct Preprocessed {
  std::string Text;
  std::vector<std::string> Params;
  // Counted from 1, both as the start of the scan and as the place where it ended.
  int32_t Position = 1;
};

Preprocessed Preprocess(const std::string& SQL, bool StopAtSemicolon = false, bool ProcessEscapes = false,
                 bool FirstWordOnly = false, int32_t Position = 1) {
  Preprocessed R;
  R.Position = Position;
  PreprocessSQLText(
      SQL, R.Position, nullptr,
      [&](const std::string& Name, int32_t ParamType, TVXLParamValues*) {
        // Checked inside the callback, so each parameter found in any of the cases is covered.
        EXPECT_EQ(ParamType, 1);
        R.Params.push_back(Name);
      },
      StopAtSemicolon, ProcessEscapes, FirstWordOnly, R.Text);
  return R;
}

TEST(PreprocessSQLText, Cases) {
  using Names = std::vector<std::string>;
  // Some results are easy to misread. A colon followed by a blank is no parameter and stays, while
  // a name between \x04 characters may contain blanks. An unclosed quote or comment reaches to the
  // end, so a marker inside it is left alone. Most escapes lose their keyword but keep the blank
  // after it, so "{d '2007-01-31'}" gives " '2007-01-31'"; call and interval keep the word, and
  // call drops its argument list.
  struct Case {
    const char* SQL;
    bool Stop, Escapes, FirstWord;
    const char* Text;
    Names Params;
  } Cases[] = {
      // Parameters outside quotes and comments only.
      {"SELECT * FROM T WHERE A = :A AND B = ':B' -- :C\r\n", false, false, false,
       "SELECT * FROM T WHERE A = ? AND B = ':B' -- :C\r\n", {"A"}},
      {"x /* :A */ \":B\" :C", false, false, false, "x /* :A */ \":B\" ?", {"C"}},
      {"a = :1abc", false, false, false, "a = ?", {"1abc"}},
      {"a = : b", false, false, false, "a = : b", {}},
      {"a = :\x04odd name\x04 + 1", false, false, false, "a = ? + 1", {"odd name"}},
      {"'it''s :no' :Yes", false, false, false, "'it''s :no' ?", {"Yes"}},
      {"'unclosed :A", false, false, false, "'unclosed :A", {}},
      {"/* unclosed :A", false, false, false, "/* unclosed :A", {}},
      {"'line\r\nend'", false, false, false, "'line\r\nend'", {}},
      {"A=1; B=2", false, false, false, "A=1; B=2", {}},
      {"UPDATE T SET A=1; DELETE FROM T", true, false, false, "UPDATE T SET A=1", {}},
      {"SET A=';'; X", true, false, false, "SET A=';'", {}},
      // The first word alone.
      {"  /* c */ select x", false, false, true, "select", {}},
      {"-- c\r\n\r\nINSERT INTO", false, false, true, "INSERT", {}},
      {"(:P) select", false, false, true, "?select", {"P"}},
      // Brace escapes.
      {"{d '2007-01-31'}", false, true, false, " '2007-01-31'", {}},
      {"{ts '2007-01-31 10:00:00'}", false, true, false, " '2007-01-31 10:00:00'", {}},
      {"{T '10:00'}", false, true, false, " '10:00'", {}},
      {"{fn UPPER(x)}", false, true, false, " UPPER(x)", {}},
      {"{oj A LEFT OUTER JOIN B ON A.x = B.x}", false, true, false, " A LEFT OUTER JOIN B ON A.x = B.x", {}},
      {"{call P(1, 2)}", false, true, false, "call P", {}},
      {"{call P}", false, true, false, "call P", {}},
      {"{escape '\\'}", false, true, false, " '\\'", {}},
      {"{interval '3' DAY}", false, true, false, "interval '3' DAY", {}},
      {"{d '2007-01-31'}", false, false, false, "{d '2007-01-31'}", {}},
  };
  for (const Case& C : Cases) {
    const Preprocessed R = Preprocess(C.SQL, C.Stop, C.Escapes, C.FirstWord);
    EXPECT_EQ(R.Text, C.Text) << C.SQL;
    EXPECT_EQ(R.Params, C.Params) << C.SQL;
  }
}

TEST(PreprocessSQLText, PositionIsLeftWhereTheScanStopped) {
  const std::string SQL = "UPDATE T SET A=1; DELETE FROM T";
  Preprocessed R = Preprocess(SQL, true);
  // The ";" is character 17; it is consumed but not copied to the text.
  EXPECT_EQ(R.Position, 18);  // just after the ";"
  // Passing the position back in yields the next statement, with its leading blank kept. The end
  // is reached when the position is one past the length, here 32 for 31 characters.
  R = Preprocess(SQL, true, false, false, R.Position);
  EXPECT_EQ(R.Text, " DELETE FROM T");
  EXPECT_EQ(R.Position, static_cast<int32_t>(SQL.size()) + 1);
  R = Preprocess("  select x", false, false, true);
  // Two blanks and six letters make 8 characters, so the scan stands at 9, although the blanks are
  // missing from the text.
  EXPECT_EQ(R.Position, 9);  // after "select"
}

TEST(PreprocessSQLText, WithoutACallbackParametersAreStillMarked) {
  int32_t Position = 1;
  std::string Text;
  PreprocessSQLText("a = :A", Position, nullptr, nullptr, false, false, false, Text);
  EXPECT_EQ(Text, "a = ?");
}

}  // namespace
}  // namespace stmtmgr_test
}  // namespace vxl

#include "model/vxlprocmgr.h"
#include "model/vxlscriptmgr.h"

namespace vxl {
namespace stmtmgr_test {
namespace {

TEST(VariableData, StreamsInFieldOrder) {
  TVXLVariableData D;
  D.Name = "C1";
  D.Kind = vkCursor;
  D.Line = 3;
  D.Column = 9;
  D.DataType = "";
  D.Count = 12;
  D.Value = TVXLVariableData::CursorValueText(true, false, true);
  EXPECT_EQ(D.Value, "Sensitive=TRUE, BOF=FALSE, EOF=TRUE");
  TVXLMemoryStream S;
  D.SaveToStream(S);
  S.SetPosition(0);
  EXPECT_EQ(S.ReadInt32(), 2);  // the name's length prefix
  // Skips the 4-byte length and the two characters of "C1", so the next integer read is Kind.
  S.SetPosition(4 + 2);
  EXPECT_EQ(S.ReadInt32(), vkCursor);
  EXPECT_EQ(S.ReadInt32(), 3);
  EXPECT_EQ(S.ReadInt32(), 9);
  // Loading starts at the stream's current position, so it has to be rewound after the reads
  // above.
  S.SetPosition(0);
  TVXLVariableData R;
  R.LoadFromStream(S);
  EXPECT_EQ(R.Name, "C1");
  EXPECT_EQ(R.Kind, vkCursor);
  EXPECT_EQ(R.Line, 3);
  EXPECT_EQ(R.Column, 9);
  EXPECT_EQ(R.Count, 12);
  EXPECT_EQ(R.Value, D.Value);
  // Loading uses up exactly the bytes that saving wrote; a field handled on one side only would
  // leave the position off the end.
  EXPECT_EQ(S.GetPosition(), S.GetSize());
}

TEST(VariableData, StatementTextJoinsLines) {
  // Only the pair CR LF turns into a blank; a lone LF or CR stays in the text.
  EXPECT_EQ(TVXLVariableData::StatementValueText("SELECT *\r\nFROM T\nWHERE\r"), "SELECT * FROM T\nWHERE\r");
}

// The managers keep their parameter list and option flags; a manager of an
// engine passes its own kind of list.
class TTestStatement : public TVXLStatementManager {
 public:
  using TVXLStatementManager::TVXLStatementManager;
  bool IsSensitive() override { return false; }
  std::string GetPlan() override { return {}; }
  int32_t GetRowsAffected() override { return 0; }
  int32_t GetExecutionTime() override { return 0; }
  TVXLCursor* Execute() override { return nullptr; }
};

TEST(ExecutionManagers, ParamsAndOptionDefaults) {
  TTestStatement S;
  EXPECT_TRUE(IsValidSignedObject(static_cast<TVXLSignedObject*>(&S)));
  EXPECT_TRUE(S.RequestSensitive);
  EXPECT_FALSE(S.Constrained || S.RequestPlan || S.HasProgressHandler || S.HasStatusMessageHandler ||
               S.HasLogMessageHandler);
  EXPECT_EQ(S.Params().GetCount(), 0);
  // The list that the manager creates for itself owns its values.
  EXPECT_TRUE(S.Params().GetOwnsValues());
  auto Referenced = std::make_unique<TVXLReferencedParamValues>();
  // The raw pointer is taken before the move, which leaves Referenced empty. It then shows that
  // the manager uses the very list it was given, not a copy or a list of its own.
  TVXLParamValues* Given = Referenced.get();
  TTestStatement R(std::move(Referenced));
  EXPECT_EQ(&R.Params(), Given);
}

}  // namespace
}  // namespace stmtmgr_test
}  // namespace vxl
