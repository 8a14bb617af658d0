// Deep and long SQL text: answered up to the nesting limit, refused with a
// compile error one level past it, through a local session and through the
// server, whose threads live on and serve the next request. Flat lists
// (IN lists) have no such limit.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote/vxlloopbacktest.h"
#include "sql/vxlparser.h"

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
      // A chain of N operators: a tree N levels deep.
      {"flat sum", [](int32_t N) { return "SELECT " + Join(N + 1, " + ", [](int32_t) { return "A"; }) + " FROM N"; },
       Outer, 1, [](int32_t N) { return N + 1; }},
      {"OR chain",
       [](int32_t N) {
         return "SELECT A FROM N WHERE " + Join(N + 1, " OR ", [](int32_t I) { return "A = " + std::to_string(I + 1); });
       },
       Outer, 1, One},
      {"AND chain",
       [](int32_t N) {
         return "SELECT A FROM N WHERE " + Join(N + 1, " AND ", [](int32_t I) { return "A > " + std::to_string(-I); });
       },
       Outer, 1, One},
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

class NestingLimits : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    RunInDB1({"CREATE TABLE N (A INTEGER)", "INSERT INTO N VALUES (1)"});
  }

  // Each shape at Depth levels runs (and, with Answers, gives its answer);
  // one repetition more is refused with the nesting error, and D goes on
  // serving statements.
  void CheckShapes(TVXLDatabaseManager& D, int32_t Depth, const std::string& Where, bool Answers) {
    auto FirstInteger = [Answers](TVXLStatementManager& St) {
      if (Answers) return test::SessionTest::FirstInteger(St);
      std::unique_ptr<TVXLCursor> R(St.Execute());
      St.CloseResult(R.release());
      return -1;
    };
    auto Expect = [Answers](int32_t Value) { return Answers ? Value : -1; };
    const std::string Refusal = "the maximum nesting depth of expressions (" + std::to_string(Depth) + ") exceeded";
    for (const TShape& S : Shapes()) {
      SCOPED_TRACE(std::string(S.Name) + " " + Where);
      const int32_t N = S.MostUnder(Depth);
      ASSERT_GT(N, 0);
      std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(S.Text(N)));
      EXPECT_EQ(FirstInteger(*St), Expect(S.Answer(N)));
      St.reset();
      const EVXLException E = SessionErrorOf([&] { D.PrepareStatement(S.Text(N + 1)); });
      EXPECT_EQ(E.ErrorCode(), 700);
      EXPECT_NE(std::string(E.what()).find(Refusal), std::string::npos) << E.what();
      // Far past the limit (20,000 levels by default) the parser stops at
      // the limit, whatever follows.
      EXPECT_EQ(SessionErrorOf([&] { D.PrepareStatement(S.Text(20 * Depth)); }).ErrorCode(), 700);
      std::unique_ptr<TVXLStatementManager> Next(D.PrepareStatement("SELECT COUNT(*) FROM N"));
      EXPECT_EQ(FirstInteger(*Next), Expect(1));
    }
    // An IN list is one level however long it is.
    std::unique_ptr<TVXLStatementManager> In(D.PrepareStatement(
        "SELECT A FROM N WHERE A IN (" + Join(100000, ",", [](int32_t I) { return std::to_string(I + 1); }) + ")"));
    EXPECT_EQ(FirstInteger(*In), Expect(1));
  }
};

TEST_F(NestingLimits, ShapesThroughALocalSession) {
  auto Local = AdminSession("Local");
  TVXLDatabaseManager* D = Local->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  CheckShapes(*D, DefaultDepth, "locally", true);
  Local->CloseDatabase(D);
}

TEST_F(NestingLimits, ShapesThroughTheServer) {
  auto Client = AdminClient();
  TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  CheckShapes(*D, DefaultDepth, "through the server", false);
  Client->CloseDatabase(D);
}

TEST_F(NestingLimits, TheServersSettingIsTheLimit) {
  Restart([](TVXLServerEngineManager& S) { S.Settings().SetMaxNestingDepth(60); });
  auto Client = AdminClient();
  TVXLDatabaseManager* D = Client->OpenDatabase("DB1", ltShared);
  ASSERT_NE(D, nullptr);
  CheckShapes(*D, 60, "under a setting of 60", false);
  Client->CloseDatabase(D);
}

}  // namespace
}  // namespace nestinglimits_test
}  // namespace vxl::loopback
