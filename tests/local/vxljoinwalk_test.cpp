// The join walk of the cursor values against a nested-loop model: inner,
// left outer and comma joins over random small tables, with table sizes
// that make the optimizer re-order the joins (so a table can hold two joins
// whose later one reads the earlier one's rows).
#include <random>

#include "local/vxlquerytest.h"

namespace vxl::test {
namespace joinwalk_test {
namespace {

struct TRow {
  int K, V;
};
using TTable = std::vector<TRow>;

std::string Text(const TRow* R, bool K) { return R ? std::to_string(K ? R->K : R->V) : "NULL"; }

class JoinWalk : public QueryTest {
 public:
 protected:
  TTable Fill(const std::string& Name, int Count, std::mt19937& Random) {
    TVXLTableManager& M = Table(Name, {"IK", "IV"});
    TTable Rows;
    for (int I = 0; I < Count; ++I) {
      const TRow R{static_cast<int>(Random() % 4), static_cast<int>(Random() % 3)};
      Rows.push_back(R);
      InsertRow(M, {{"IK", std::to_string(R.K)}, {"IV", std::to_string(R.V)}});
    }
    return Rows;
  }
};

TEST_F(JoinWalk, MatchesTheNestedLoopModel) {
  std::mt19937 Random(20261214);
  const TTable A = Fill("A", 30, Random);
  const TTable B = Fill("B", 5, Random);
  const TTable C = Fill("C", 30, Random);

  // A JOIN B ON A.K = B.K JOIN C ON A.V = C.V AND B.K = C.K: once B (the
  // smallest) drives, C's filter reads A's row, which moves under it.
  TRowTexts Inner;
  for (const TRow& a : A)
    for (const TRow& b : B)
      for (const TRow& c : C)
        if (a.K == b.K && a.V == c.V && b.K == c.K)
          Inner.push_back(Text(&a, false) + "|" + Text(&b, true) + "|" + Text(&c, true));
  TVXLQueryManager& Q = Query("SELECT A.IV, B.IK, C.IK FROM A INNER JOIN B ON A.IK = B.IK "
                              "INNER JOIN C ON A.IV = C.IV AND B.IK = C.IK");
  Q.RequestPlan = true;
  EXPECT_EQ(Sorted(Run(Q)), Sorted(Inner));
  EXPECT_NE(Q.GetPlanText().find("The driver table was the B table"), std::string::npos) << Q.GetPlanText();

  // A LEFT OUTER JOIN B ON A.K = B.K LEFT OUTER JOIN C ON B.V = C.V
  TRowTexts Outer;
  for (const TRow& a : A) {
    bool AnyB = false;
    for (const TRow& b : B) {
      if (a.K != b.K) continue;
      AnyB = true;
      bool AnyC = false;
      for (const TRow& c : C)
        if (b.V == c.V) {
          AnyC = true;
          Outer.push_back(Text(&a, true) + "|" + Text(&b, true) + "|" + Text(&c, true));
        }
      if (!AnyC) Outer.push_back(Text(&a, true) + "|" + Text(&b, true) + "|NULL");
    }
    if (!AnyB) Outer.push_back(Text(&a, true) + "|NULL|NULL");
  }
  EXPECT_EQ(Sorted(Run("SELECT A.IK, B.IK, C.IK FROM A LEFT OUTER JOIN B ON A.IK = B.IK "
                       "LEFT OUTER JOIN C ON B.IV = C.IV")),
            Sorted(Outer));

  // Comma joins vary the last table fastest.
  TRowTexts Cross;
  for (const TRow& b : B)
    for (const TRow& c : C)
      if (b.V == 1) Cross.push_back(Text(&b, true) + "|" + Text(&c, true));
  EXPECT_EQ(Sorted(Run("SELECT B.IK, C.IK FROM B, C WHERE B.IV = 1")), Sorted(Cross));
}

TEST_F(JoinWalk, EmptyTablesAndOuterJoins) {
  Table("E", {"IK"});
  TVXLTableManager& F = Table("F", {"IK"});
  Rows(F, {{{"IK", "1"}}, {{"IK", "2"}}});
  EXPECT_TRUE(Run("SELECT E.IK, F.IK FROM E INNER JOIN F ON E.IK = F.IK").empty());
  EXPECT_TRUE(Run("SELECT E.IK FROM E, F").empty());
  EXPECT_EQ(Sorted(Run("SELECT F.IK, E.IK FROM F LEFT OUTER JOIN E ON F.IK = E.IK")), (TRowTexts{"1|NULL", "2|NULL"}));
}

TEST_F(JoinWalk, ALaterJoinReadingAnEarlierJoinedRowFollowsIt) {
  // B is the smallest table and becomes the driver with the joins [A, C];
  // C's ON condition reads A's row, which changes while B's stays.
  TVXLTableManager& A = Table("A", {"IK", "IV"});
  TVXLTableManager& B = Table("B", {"IK", "IV"});
  TVXLTableManager& C = Table("C", {"IK", "IV"});
  auto Fill = [](TVXLTableManager& M, std::vector<std::pair<int, int>> Rows) {
    for (auto [K, V] : Rows) InsertRow(M, {{"IK", std::to_string(K)}, {"IV", std::to_string(V)}});
  };
  Fill(A, {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {1, 2}, {2, 2}, {3, 0}, {3, 1}});
  Fill(B, {{1, 0}, {2, 0}});
  Fill(C, {{1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {3, 3}, {3, 0}});
  EXPECT_EQ(Sorted(Run("SELECT B.IK, A.IV, C.IK, C.IV FROM A INNER JOIN B ON A.IK = B.IK "
                       "INNER JOIN C ON A.IV = C.IV AND B.IK = C.IK")),
            (TRowTexts{"1|0|1|0", "1|1|1|1", "1|2|1|2", "2|1|2|1", "2|2|2|2"}));
}

// A chain of comma-joined tables linked by equalities in WHERE, indexed on
// the joined columns or not: the walk's order is chosen step by step (what
// serves each term on each table learnt once), and the rows are the
// nested-loop model's either way.
TEST_F(JoinWalk, AChainOfCommaJoinsFollowsItsEqualities) {
  constexpr int Tables = 6;
  for (const bool WithIndexes : {true, false}) {
    SCOPED_TRACE(WithIndexes);
    const std::string Prefix = WithIndexes ? "X" : "Y";
    std::vector<TTable> Data;
    std::string From, Where;
    for (int T = 1; T <= Tables; ++T) {
      const std::string Name = Prefix + std::to_string(T);
      TVXLTableManager& M = WithIndexes ? Table(Name, {"IK", "IV"}, {"IK"}) : Table(Name, {"IK", "IV"});
      TTable Rows;
      for (int K = 0; K < 5; ++K) {
        const TRow R{K, (K * 3 + T) % 5};
        Rows.push_back(R);
        InsertRow(M, {{"IK", std::to_string(R.K)}, {"IV", std::to_string(R.V)}});
      }
      Data.push_back(Rows);
      From += (T > 1 ? ", " : "") + Name;
      if (T > 1)
        Where += std::string(T > 2 ? " AND " : "") + Prefix + std::to_string(T - 1) + ".IV = " + Name + ".IK";
    }
    // Each row of the first table leads along one row of each next table.
    TRowTexts Model;
    for (const TRow& First : Data[0]) {
      const TRow* At = &First;
      for (int T = 1; T < Tables && At; ++T) {
        const TRow* Next = nullptr;
        for (const TRow& R : Data[static_cast<size_t>(T)])
          if (R.K == At->V) Next = &R;
        At = Next;
      }
      if (At) Model.push_back(Text(&First, true) + "|" + Text(At, true));
    }
    TVXLQueryManager& Q = Query("SELECT " + Prefix + "1.IK, " + Prefix + std::to_string(Tables) + ".IK FROM " + From +
                                " WHERE " + Where);
    Q.RequestPlan = true;
    EXPECT_EQ(Sorted(Run(Q)), Sorted(Model));
    // The chain is walked from its first table, each next one joined by its
    // own equality.
    EXPECT_NE(Q.GetPlanText().find("The driver table was the " + Prefix + "1 table"), std::string::npos)
        << Q.GetPlanText();
  }
}

}  // namespace
}  // namespace joinwalk_test
}  // namespace vxl::test
