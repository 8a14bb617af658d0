// Deep and long SQL text: nested text is answered up to the nesting limit
// and refused with a compile error one level past it, through a local
// session and through the server, whose threads live on and serve the next
// request; the answers read back through the server are the local ones
// (an item worked out from the row is compiled again by the client, from
// the text the server describes it by). Flat text (operator chains, IN
// lists) has no such limit: chains of 100,000 terms answer right, in work
// that grows with their length.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "local/storage/vxllocalcursor.h"
#include "remote/vxlloopbacktest.h"
#include "sql/vxlevalutil.h"
#include "sql/vxlparser.h"
#include "sql/vxltoken.h"

namespace vxl::loopback {
namespace nestinglimits_test {
namespace {

constexpr int32_t DefaultDepth = TVXLExprParser::DefaultMaxNestingDepth;
constexpr int32_t QueryLevels = TVXLExprParser::QueryNestingLevels;

std::string Repeat(const std::string& S, int32_t N) {
  std::string R;
  for (int32_t I = 0; I < N; ++I) R += S;
  return R;
}

// Terms joined by Separator: Term(0) Separator Term(1) ... Term(N-1).
std::string Join(int32_t N, const std::string& Separator, const std::function<std::string(int32_t)>& Term) {
  std::string R;
  for (int32_t I = 0; I < N; ++I) R += (I ? Separator : "") + Term(I);
  return R;
}

// A statement of N repetitions over the table N (one row, A = 1) and the
// levels it takes: Fixed + PerRepetition * N.
struct TShape {
  const char* Name;
  std::function<std::string(int32_t)> Text;
  int32_t Fixed;
  int32_t PerRepetition;
  // The first integer of the answer with N repetitions.
  std::function<int32_t(int32_t)> Answer;

  // The most repetitions a limit of Depth levels takes.
  int32_t MostUnder(int32_t Depth) const { return (Depth - Fixed) / PerRepetition; }
};

const std::vector<TShape>& Shapes() {
  auto One = [](int32_t) { return 1; };
  // The outer query's levels, and the innermost operand's.
  const int32_t Outer = QueryLevels + 1;
  static const std::vector<TShape> All = {
      {"parentheses", [](int32_t N) { return "SELECT " + Repeat("(", N) + "A" + Repeat(")", N) + " FROM N"; },
       Outer, 1, One},
      {"function calls", [](int32_t N) { return "SELECT " + Repeat("ABS(", N) + "A" + Repeat(")", N) + " FROM N"; },
       Outer, 1, One},
      {"CASE in CASE",
       [](int32_t N) { return "SELECT " + Repeat("CASE WHEN A = 1 THEN ", N) + "A" + Repeat(" END", N) + " FROM N"; },
       Outer, TVXLExprParser::CaseNestingLevels, One},
      // Each sub-query is a query and the operand that holds it. (Derived
      // tables nest no deeper than views do, six levels.)
      {"IN sub-queries",
       [](int32_t N) {
         return "SELECT A FROM N WHERE A IN (" + Repeat("SELECT A FROM N WHERE A IN (", N) + "SELECT A FROM N" +
                Repeat(")", N + 1);
       },
       QueryLevels + 1 + QueryLevels + 1, QueryLevels + 1, One},
  };
  return All;
}

// The work counted of a pass over a chain: the steps of the shared tree
// walks, the filter bitmaps combined, the characters concatenated.
struct TWork {
  int64_t Steps = 0;
  int64_t Combinations = 0;
  int64_t Characters = 0;

  static TWork Now() {
    return {TreeWalkSteps(), TVXLLocalCursor::FilterBitmapCombinations(), evalutil::ConcatenatedCharacters()};
  }
  TWork operator-(const TWork& O) const {
    return {Steps - O.Steps, Combinations - O.Combinations, Characters - O.Characters};
  }
};

// A statement of N terms over the table N (one row, A = 1, S = 'ab'): an
// operator chain N - 1 operators long that every pass walks, whose first
// integer is Answer(N). Every term counts: a chain cut short or taken apart
// in another order gives another answer.
// What grows with each term beside the tree walks: a filter set up, a text
// copied.
enum class TPerTerm { Nothing, Filter, Text };
// A chain of values; of texts; of comparisons of the WHERE clause; of
// conditions of two tables' rows or of patterns. (Each group is a test of
// its own, locally and through the server.)
enum class TChainOf { Values, Texts, Comparisons, TablesOrPatterns };
struct TFlatShape {
  const char* Name;
  std::function<std::string(int32_t)> Text;
  std::function<int32_t(int32_t)> Answer;
  TPerTerm PerTerm = TPerTerm::Nothing;
  TChainOf Of = TChainOf::Values;
};

// Chains in the select list: through the server, each is an item of a
// live cursor that the client works out from the text it is described by.
const std::vector<TFlatShape>& ItemChains() {
  static const std::vector<TFlatShape> All = {
      {"sum of constants", [](int32_t N) { return "SELECT " + Join(N, "+", [](int32_t) { return "1"; }) + " FROM N"; },
       [](int32_t N) { return N; }},
      // A, then + 2 and - 1 by turns: left to right, 1 + 2 - 1 + 2 ...
      {"sums and differences of a column",
       [](int32_t N) {
         return "SELECT " + Join(N, " ", [](int32_t I) { return I == 0 ? "A" : I % 2 ? "+ 2" : "- 1"; }) + " FROM N";
       },
       [](int32_t N) { return 1 + N / 2 * 2 - (N - 1) / 2; }},
      {"concatenation",
       [](int32_t N) { return "SELECT CHAR_LENGTH(" + Join(N, " || ", [](int32_t) { return "'ab'"; }) + ") FROM N"; },
       [](int32_t N) { return 2 * N; }, TPerTerm::Text, TChainOf::Texts},
      // A column's value and a constant by turns.
      {"concatenation of a column",
       [](int32_t N) {
         return "SELECT CHAR_LENGTH(" + Join(N, " || ", [](int32_t I) { return I % 2 ? "'xyz'" : "S"; }) + ") FROM N";
       },
       [](int32_t N) { return 2 * ((N + 1) / 2) + 3 * (N / 2); }, TPerTerm::Text, TChainOf::Texts},
  };
  return All;
}

// Chains in a condition.
const std::vector<TFlatShape>& ConditionChains() {
  auto Where = [](const std::string& Condition) { return "SELECT COUNT(*) FROM N WHERE " + Condition; };
  auto Number = [](int32_t I) { return std::to_string(I); };
  static const std::vector<TFlatShape> All = {
      // Only the last term holds.
      {"OR chain",
       [Where, Number](int32_t N) {
         return Where(Join(N, " OR ", [N, Number](int32_t I) { return "A = " + Number(I + 1 == N ? 1 : -I); }));
       },
       [](int32_t) { return 1; }, TPerTerm::Nothing, TChainOf::Comparisons},
      {"AND chain",
       [Where, Number](int32_t N) { return Where(Join(N, " AND ", [Number](int32_t I) { return "A > " + Number(-I); })); },
       [](int32_t) { return 1; }, TPerTerm::Nothing, TChainOf::Comparisons},
      // Every term holds but the last.
      {"AND chain ending false",
       [Where, Number](int32_t N) {
         return Where(Join(N, " AND ", [N, Number](int32_t I) { return "A > " + Number(I + 1 == N ? 1 : -I); }));
       },
       [](int32_t) { return 0; }, TPerTerm::Nothing, TChainOf::Comparisons},
      // Pairs of comparisons joined by OR: only the last pair holds.
      {"comparisons joined by AND and OR",
       [Where, Number](int32_t N) {
         return Where(Join(N / 2, " OR ", [N, Number](int32_t I) {
           return I + 1 == N / 2 ? std::string("A = 1 AND A > 0") : "A = " + Number(I + 2) + " AND A > " + Number(I);
         }));
       },
       [](int32_t) { return 1; }, TPerTerm::Nothing, TChainOf::Comparisons},
      // Over two tables: the chain is taken apart into a filter of its table
      // for each term, each built over those of the filters before it.
      {"AND chain over two tables",
       [Number](int32_t N) {
         return "SELECT COUNT(*) FROM N x, N y WHERE " + Join(N, " AND ", [Number](int32_t I) {
                  return (I % 2 ? "x.A > " : "y.A > ") + Number(-I);
                });
       },
       [](int32_t) { return 1; }, TPerTerm::Filter, TChainOf::TablesOrPatterns},
      // LIKE '%' stands for IS NOT NULL where it filters rows, which each
      // term's validation asks of the chain above it.
      {"OR chain of LIKE '%'",
       [Where](int32_t N) { return Where(Join(N, " OR ", [](int32_t) { return "S LIKE '%'"; })); },
       [](int32_t) { return 1; }, TPerTerm::Nothing, TChainOf::TablesOrPatterns},
      {"AND chain of LIKE '%' and comparisons",
       [Where, Number](int32_t N) {
         return Where(Join(N, " AND ", [Number](int32_t I) { return I % 2 ? "A > " + Number(-I) : "S LIKE '%'"; }));
       },
       [](int32_t) { return 1; }, TPerTerm::Nothing, TChainOf::TablesOrPatterns},
      {"comparison of a long sum",
       [Where, Number](int32_t N) { return Where(Join(N, " + ", [](int32_t) { return "A"; }) + " = " + Number(N)); },
       [](int32_t) { return 1; }},
  };
  return All;
}

const std::vector<TFlatShape>& FlatShapes() {
  static const std::vector<TFlatShape> All = [] {
    std::vector<TFlatShape> Both = ItemChains();
    Both.insert(Both.end(), ConditionChains().begin(), ConditionChains().end());
    return Both;
  }();
  return All;
}

class NestingLimits : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    RunInDB1({"CREATE TABLE N (A INTEGER, S VARCHAR(10))", "INSERT INTO N VALUES (1, 'ab')"});
  }

  // St's first integer: the first column of its first row (-1 without
  // rows), the result closed again. A remote result stands before its
  // first row until it moves.
  static int32_t FirstAnswer(TVXLStatementManager& St) {
    std::unique_ptr<TVXLCursor> R(St.Execute());
    int32_t Value = -1;
    R->First();
    if (!R->GetEof()) {
      auto Row = R->CreateRow();
      R->GetCurrentRow(*Row, false);
      Value = Row->RowValues().GetValue(R->CursorColumns().GetColumn(0)->GetSourceColumn()->Index())->GetAsInteger();
    }
    St.CloseResult(R.release());
    return Value;
  }

  // Each shape at Depth levels gives its answer; one repetition more is
  // refused with the nesting error, and D goes on serving statements.
  void CheckShapes(TVXLDatabaseManager& D, int32_t Depth, const std::string& Where) {
    const std::string Refusal = "the maximum nesting depth of expressions (" + std::to_string(Depth) + ") exceeded";
    for (const TShape& S : Shapes()) {
      SCOPED_TRACE(std::string(S.Name) + " " + Where);
      const int32_t N = S.MostUnder(Depth);
      ASSERT_GT(N, 0);
      std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(S.Text(N)));
      EXPECT_EQ(FirstAnswer(*St), S.Answer(N));
      St.reset();
      const EVXLException E = SessionErrorOf([&] { D.PrepareStatement(S.Text(N + 1)); });
      EXPECT_EQ(E.ErrorCode(), 700);
      EXPECT_NE(std::string(E.what()).find(Refusal), std::string::npos) << E.what();
      // Far past the limit (20,000 levels by default) the parser stops at
      // the limit, whatever follows.
      EXPECT_EQ(SessionErrorOf([&] { D.PrepareStatement(S.Text(20 * Depth)); }).ErrorCode(), 700);
      std::unique_ptr<TVXLStatementManager> Next(D.PrepareStatement("SELECT COUNT(*) FROM N"));
      EXPECT_EQ(FirstAnswer(*Next), 1);
    }
    // An IN list is one level however long it is.
    std::unique_ptr<TVXLStatementManager> In(D.PrepareStatement(
        "SELECT A FROM N WHERE A IN (" + Join(100000, ",", [](int32_t I) { return std::to_string(I + 1); }) + ")"));
    EXPECT_EQ(FirstAnswer(*In), 1);
  }

  // Each flat shape of Of at 10,000 and 100,000 terms gives its answer,
  // and D goes on serving statements.
  void CheckFlatShapes(TVXLDatabaseManager& D, TChainOf Of, const std::string& Where) {
    for (const TFlatShape& S : FlatShapes()) {
      if (S.Of != Of) continue;
      for (const int32_t N : {10000, 100000}) {
        SCOPED_TRACE(std::string(S.Name) + " of " + std::to_string(N) + " terms " + Where);
        std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(S.Text(N)));
        EXPECT_EQ(FirstAnswer(*St), S.Answer(N));
      }
    }
    std::unique_ptr<TVXLStatementManager> Next(D.PrepareStatement("SELECT COUNT(*) FROM N"));
    EXPECT_EQ(FirstAnswer(*Next), 1);
  }

  // CheckFlatShapes of Of in a session of its own: a client of the server,
  // or a local one.
  void CheckFlatShapesIn(bool Server, TChainOf Of) {
    std::unique_ptr<TVXLSessionManager> Session;
    if (Server)
      Session = AdminClient();
    else
      Session = AdminSession("Local");
    TVXLDatabaseManager* D = Session->OpenDatabase("DB1", ltShared);
    ASSERT_NE(D, nullptr);
    CheckFlatShapes(*D, Of, Server ? "through the server" : "locally");
    Session->CloseDatabase(D);
  }
};

TEST_F(NestingLimits, ShapesThroughALocalSession) {
  auto Local = AdminSession("Local");
  TVXLDatabaseManager* D = Local->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  CheckShapes(*D, DefaultDepth, "locally");
  Local->CloseDatabase(D);
}

TEST_F(NestingLimits, FlatValueChainsThroughALocalSession) { CheckFlatShapesIn(false, TChainOf::Values); }
// Through the server, the chains of items are worked out twice (by the
// server, and by the client from the text), which makes the pass longer
// than the local one.
TEST_F(NestingLimits, FlatValueChainsThroughTheServer) { CheckFlatShapesIn(true, TChainOf::Values); }
TEST_F(NestingLimits, FlatTextChainsThroughALocalSession) { CheckFlatShapesIn(false, TChainOf::Texts); }
TEST_F(NestingLimits, FlatTextChainsThroughTheServer) { CheckFlatShapesIn(true, TChainOf::Texts); }
TEST_F(NestingLimits, FlatComparisonChainsThroughALocalSession) { CheckFlatShapesIn(false, TChainOf::Comparisons); }
TEST_F(NestingLimits, FlatComparisonChainsThroughTheServer) { CheckFlatShapesIn(true, TChainOf::Comparisons); }
TEST_F(NestingLimits, FlatTableAndPatternChainsThroughALocalSession) {
  CheckFlatShapesIn(false, TChainOf::TablesOrPatterns);
}
TEST_F(NestingLimits, FlatTableAndPatternChainsThroughTheServer) {
  CheckFlatShapesIn(true, TChainOf::TablesOrPatterns);
}

// The work of the passes over a chain (compile, plan, run, run again, free)
// grows with its length: ten times the terms take about ten times the steps
// of the shared tree walks, the filter bitmaps combined and the characters
// concatenated, where going over the rest of the chain (or the filters, or
// the text) at each link would take a hundred times.
TEST_F(NestingLimits, ChainWorkGrowsWithItsLength) {
  auto Local = AdminSession("Local");
  TVXLDatabaseManager* D = Local->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  for (const TFlatShape& S : FlatShapes()) {
    SCOPED_TRACE(S.Name);
    auto Work = [&](int32_t N) {
      const TWork Before = TWork::Now();
      std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement(S.Text(N)));
      // A second run drops the first run's filters and sets them up again.
      EXPECT_EQ(FirstAnswer(*St), S.Answer(N));
      EXPECT_EQ(FirstAnswer(*St), S.Answer(N));
      St.reset();
      return TWork::Now() - Before;
    };
    const TWork Short = Work(2000);
    const TWork Long = Work(20000);
    EXPECT_GT(Short.Steps, 2000);
    EXPECT_LT(Long.Steps, 15 * Short.Steps) << Short.Steps << " steps for 2,000 terms";
    if (S.PerTerm == TPerTerm::Filter) {
      EXPECT_GT(Short.Combinations, 2000);
    }
    EXPECT_LT(Long.Combinations, 15 * Short.Combinations + 100)
        << Short.Combinations << " bitmaps combined for 2,000 terms";
    if (S.PerTerm == TPerTerm::Text) {
      EXPECT_GT(Short.Characters, 2000);
    }
    EXPECT_LT(Long.Characters, 15 * Short.Characters + 100)
        << Short.Characters << " characters concatenated for 2,000 terms";
  }
  Local->CloseDatabase(D);
}

TEST_F(NestingLimits, ShapesThroughTheServer) {
  auto Client = AdminClient();
  TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  CheckShapes(*D, DefaultDepth, "through the server");
  Client->CloseDatabase(D);
}

TEST_F(NestingLimits, TheServersSettingIsTheLimit) {
  Restart([](TVXLServerEngineManager& S) { S.Settings().SetMaxNestingDepth(60); });
  auto Client = AdminClient();
  TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  CheckShapes(*D, 60, "under a setting of 60");
  Client->CloseDatabase(D);
}

// A client compiles a live cursor's items under its own limit: an item
// nested deeper than the client takes is refused with the reason, never
// shown as NULL, and the session goes on.
TEST_F(NestingLimits, AClientRefusesAnItemDeeperThanItsOwnLimit) {
  Engine.Settings().SetMaxNestingDepth(60);
  auto Client = AdminClient();
  TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  const std::string Deep = "SELECT A, " + Repeat("ABS(", 100) + "A" + Repeat(")", 100) + " FROM N";
  std::unique_ptr<TVXLStatementManager> St(D->PrepareStatement(Deep));
  const EVXLException E = SessionErrorOf([&] { std::unique_ptr<TVXLCursor> R(St->Execute()); });
  EXPECT_EQ(E.ErrorCode(), VXLErrorConnectionLost);
  EXPECT_NE(E.ErrorMessage().find("the maximum nesting depth of expressions (60) exceeded"), std::string::npos)
      << E.ErrorMessage();
  EXPECT_EQ(D->Cursors().Count(), 0);
  // Within the client's limit the same item is answered.
  std::unique_ptr<TVXLStatementManager> Shallow(
      D->PrepareStatement("SELECT " + Repeat("ABS(", 40) + "A" + Repeat(")", 40) + " FROM N"));
  EXPECT_EQ(FirstAnswer(*Shallow), 1);
  St.reset();
  Shallow.reset();
  Client->CloseDatabase(D);
}

}  // namespace
}  // namespace nestinglimits_test
}  // namespace vxl::loopback
