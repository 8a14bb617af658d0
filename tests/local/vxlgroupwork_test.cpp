// The writes grouping makes to its result table, counted: while the groups
// fit the session's work-table bound each group's row is written once, at
// the end; past the bound the groups move to the result table and every
// further input row updates its group there. The results, and the order of
// the groups, are the same either way.
#include <string>

#include "local/management/vxllocalsessionmgr.h"
#include "local/vxlquerytest.h"

namespace vxl::test {
namespace {

class GroupWork : public QueryTest {
 protected:
  void SetUp() override {
    // G: 60 rows, keys 0..14 four times each in a row; texts of two
    // spellings per key under a case-insensitive collation.
    G = &Table("G", {"IK", "SCI", "IV"});
    for (int32_t I = 0; I < 60; ++I) {
      const int32_t K = I / 4;
      InsertRow(*G, {{"IK", std::to_string(K)},
                     {"SCI", (I % 2 ? "k" : "K") + std::to_string(K)},
                     {"IV", I % 5 == 0 ? "<null>" : std::to_string(I)}});
    }
  }
  TVXLTableManager* G = nullptr;
};

TEST_F(GroupWork, GroupsAreWrittenOnceWhileTheyFitAndOncePerRowPastTheBound) {
  const char* Queries[] = {
      "SELECT IK, COUNT(*), COUNT(IV), SUM(IV), MIN(IV), MAX(IV) FROM G GROUP BY IK",
      "SELECT SCI, COUNT(*), SUM(IV) FROM G GROUP BY SCI HAVING COUNT(*) > 1",
      "SELECT IK MOD 4, COUNT(*) FROM G GROUP BY IK MOD 4",
  };
  struct TCase {
    int64_t Bound;
    int32_t MinWrites, MaxWrites;  // for 15 groups of 60 rows (4 for MOD 4)
  };
  for (const char* SQL : Queries) {
    SCOPED_TRACE(SQL);
    TRowTexts Expected;
    const bool FewGroups = std::string(SQL).find("MOD") != std::string::npos;
    const int32_t Groups = FewGroups ? 4 : 15;
    const TCase Cases[] = {
        // Every group in the result table from the first row: one write
        // per input row.
        {0, 60, 60},
        // In memory: one write per group.
        {int64_t{64} << 20, Groups, Groups},
        // Room for a few groups: they move to the table part way through
        // (the 4 groups of MOD 4 may all fit).
        {1200, FewGroups ? 4 : 16, 59},
    };
    for (const TCase& C : Cases) {
      SCOPED_TRACE(C.Bound);
      Db.Session.Settings().SetWorkTableMemory(C.Bound);
      TVXLQueryManager& M = Query(SQL);
      const TRowTexts Rows = Run(M);
      EXPECT_GE(M.GroupRowWrites(), C.MinWrites);
      EXPECT_LE(M.GroupRowWrites(), C.MaxWrites);
      // The same rows in the same order, whichever way they were added up.
      if (Expected.empty())
        Expected = Rows;
      else
        EXPECT_EQ(Rows, Expected);
    }
    EXPECT_FALSE(Expected.empty());
  }
}

TEST_F(GroupWork, ACaseInsensitiveGroupShowsTheTextOfItsLastRow) {
  // Keys K0 / k0 ... are one group each; the group shows the spelling of
  // its last row, in memory as in the table.
  for (int64_t Bound : {int64_t{64} << 20, int64_t{0}}) {
    SCOPED_TRACE(Bound);
    Db.Session.Settings().SetWorkTableMemory(Bound);
    const TRowTexts Rows = Run("SELECT SCI, COUNT(*) FROM G WHERE IK < 2 GROUP BY SCI");
    // Rows 0..3 and 4..7: K, k, K, k.
    EXPECT_EQ(Rows, (TRowTexts{"k0|4", "k1|4"}));
  }
}

}  // namespace
}  // namespace vxl::test
