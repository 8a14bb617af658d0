// The join walk of the cursor values against a nested-loop model: inner,
// left outer and comma joins over random small tables, with table sizes
// that make the optimizer re-order the joins (so a table can hold two joins
// whose later one reads the earlier one's rows).
#include <random>

#include "local/vxlquerytest.h"

namespace vxl::test {
namespace {

struct TRow {
  int K, V;
};
using TTable = std::vector<TRow>;

std::string Text(const TRow* R, bool K) { return R ? std::to_string(K ? R->K : R->V) : "NULL"; }

class JoinWalk : public QueryTest {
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
  const TTable A = Fill("A", 7, Random);
  const TTable B = Fill("B", 3, Random);
  const TTable C = Fill("C", 6, Random);

  // A JOIN B ON A.K = B.K JOIN C ON A.K = C.K AND B.V = C.V
  TRowTexts Inner;
  for (const TRow& a : A)
    for (const TRow& b : B)
      for (const TRow& c : C)
        if (a.K == b.K && a.K == c.K && b.V == c.V) Inner.push_back(Text(&a, true) + "|" + Text(&b, false) + "|" + Text(&c, false));
  EXPECT_EQ(Sorted(Run("SELECT A.IK, B.IV, C.IV FROM A INNER JOIN B ON A.IK = B.IK "
                       "INNER JOIN C ON A.IK = C.IK AND B.IV = C.IV")),
            Sorted(Inner));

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

}  // namespace
}  // namespace vxl::test
