// Navigators given back by freed readers and taken by the next ones: a
// taken navigator behaves as a new one whatever its last user left in it,
// the spares go when the index definitions change, and queries prepared
// anew for every execution stop making navigators once the first ones are
// back, with the same answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "local/execution/vxlquerymgr.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/storage/vxlindexmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxltablemgr.h"
#include "local/vxlindextest.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace sparenavigator_test {
namespace {

// ---- The index manager's spares ----

class SpareNavigators : public ::testing::Test {
 protected:
  // Declared before S, so that it is destroyed after the session built on it.
  TVXLMemoryFileManager FM;
  std::unique_ptr<TIndexSession> S;

  void SetUp() override {
    std::vector<TVXLIndexDesc> Indexes = {MakeIndex("PK", true, {IntColumn()}), MakeIndex("B", false, {IntColumn()})};
    S = std::make_unique<TIndexSession>(FM, 1024, std::move(Indexes));
    S->Manager.CreateFile();
    // Keys 1 .. 300 in both indexes: several leaves, so a walk leaves a path.
    for (int32_t IndexNo : {0, 1}) {
      // Made directly and freed at the end of the loop body, not given back, so the tests start
      // without spares.
      TVXLIndexNavigator Nav(S->Manager, IndexNo);
      TVXLContainedIndexKeyValues Key(Nav.GetIndex());
      for (int32_t K = 1; K <= 300; ++K) {
        // Key value and row number are the same, so a walk in key order must yield the rows 1, 2,
        // 3 and so on up to 300.
        SetKey(Key, {{false, K, ""}}, K);
        Nav.InsertKey(Key, K);
      }
    }
    S->Manager.Flush(false);
  }
  // Collects row numbers from the first key on, Max of them at most. The size is tested before
  // Next, so a walk cut short stays on the last row it collected. An index without keys gives an
  // empty list.
  static std::vector<int32_t> Rows(TVXLIndexNavigator& Nav, int32_t Max) {
    std::vector<int32_t> Out;
    bool Restart = false;
    if (!Nav.First(Restart)) return Out;
    do Out.push_back(Nav.GetRowNo());
    while (static_cast<int32_t>(Out.size()) < Max && Nav.Next(Restart));
    return Out;
  }
};

TEST_F(SpareNavigators, ATakenNavigatorStartsAsANewOneWhateverItsLastUserLeft) {
  TVXLIndexManager& M = S->Manager;
  // Returns a use that sets a range and enters it. From and To are captured by value because the
  // returned function outlives this call. The range 500 to 600 lies beyond the last key, 300, so
  // First finds nothing there.
  const auto RangeOf = [](int32_t From, int32_t To) {
    return [From, To](TVXLIndexNavigator& Nav) {
      TVXLContainedIndexKeyValues A(Nav.GetIndex()), B(Nav.GetIndex());
      SetKey(A, {{false, From, ""}});
      SetKey(B, {{false, To, ""}});
      Nav.SetRange(A, B);
      bool Restart = false;
      Nav.First(Restart);
    };
  };
  struct Case {
    const char* Name;
    std::function<void(TVXLIndexNavigator&)> Use;
  } Cases[] = {
      {"unused", [](TVXLIndexNavigator&) {}},
      {"in the middle of a walk",
       [](TVXLIndexNavigator& Nav) {
         bool Restart = false;
         Nav.First(Restart);
         // First and 150 steps end on key 151, about halfway through the 300 keys.
         for (int32_t I = 0; I < 150; ++I) Nav.Next(Restart);
       }},
      {"past the end",
       [](TVXLIndexNavigator& Nav) {
         bool Restart = false;
         Nav.Last(Restart);
         Nav.Next(Restart);
       }},
      {"with a range", RangeOf(100, 110)},
      {"with an empty range", RangeOf(500, 600)},
      {"after a seek",
       [](TVXLIndexNavigator& Nav) {
         TVXLContainedIndexKeyValues K(Nav.GetIndex());
         SetKey(K, {{false, 77, ""}});
         bool Restart = false;
         Nav.Find(IndexFindKey, &K, Restart);
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (int32_t IndexNo : {0, 1}) {
      std::unique_ptr<TVXLIndexNavigator> Nav = M.TakeNavigator(IndexNo);
      C.Use(*Nav);
      // Nav is null once it has been moved from, so the address is noted here. It is only compared
      // later, never followed.
      TVXLIndexNavigator* Given = Nav.get();
      M.GiveBackNavigator(std::move(Nav));
      // Read after the first take, which may itself have made a navigator. From here on the count
      // must stand still.
      const int64_t Made = M.NavigatorsMade;
      std::unique_ptr<TVXLIndexNavigator> Again = M.TakeNavigator(IndexNo);
      EXPECT_EQ(Again.get(), Given);
      EXPECT_EQ(M.NavigatorsMade, Made);
      EXPECT_EQ(Again->GetIndexNo(), IndexNo);
      // The state of a navigator that has not moved yet: no range, no current row, row number 0,
      // and both Bof and Eof true.
      EXPECT_FALSE(Again->GetRangeActive());
      EXPECT_FALSE(Again->HasCurrent());
      EXPECT_TRUE(Again->GetBof());
      EXPECT_TRUE(Again->GetEof());
      EXPECT_EQ(Again->GetRowNo(), 0);
      // A full walk shows leftovers that the getters might not: a range of 100 to 110 still in
      // force would give 11 rows instead of 300.
      const std::vector<int32_t> Got = Rows(*Again, 300);
      // Fatal, because front and back must not be called on an empty vector.
      ASSERT_EQ(Got.size(), 300u);
      EXPECT_EQ(Got.front(), 1);
      EXPECT_EQ(Got.back(), 300);
      // Nothing of the file stays pinned by a navigator given back.
      EXPECT_FALSE(M.AnyPinned());
      // Leaves a spare of this index for the next case to take.
      M.GiveBackNavigator(std::move(Again));
    }
  }
}

TEST_F(SpareNavigators, OnlyANavigatorOfTheSameIndexIsTakenAndChangedDefinitionsDropTheSpares) {
  TVXLIndexManager& M = S->Manager;
  M.GiveBackNavigator(M.TakeNavigator(1));
  // Another index's spare is no use.
  const int64_t Made = M.NavigatorsMade;
  // The only spare at this point belongs to index 1, so a navigator for index 0 has to be made.
  std::unique_ptr<TVXLIndexNavigator> Primary = M.TakeNavigator(0);
  EXPECT_EQ(M.NavigatorsMade, Made + 1);
  EXPECT_EQ(&Primary->GetIndex(), &M.GetIndex(0));
  M.GiveBackNavigator(std::move(Primary));

  // A navigator of another manager, and more than a few spares, are freed.
  TIndexSession Other(FM, 1024, {MakeIndex("PK", true, {IntColumn()})});
  // Index number 0 exists in both managers, so the number alone can't tell a foreign navigator
  // from one of M's own.
  M.GiveBackNavigator(std::make_unique<TVXLIndexNavigator>(Other.Manager, 0));
  std::vector<std::unique_ptr<TVXLIndexNavigator>> Many;
  // The ten are taken before the first is given back, so ten different objects exist at once.
  // Taking and giving back in turn would use the same one over and over.
  for (int32_t I = 0; I < 10; ++I) Many.push_back(M.TakeNavigator(1));
  for (auto& Nav : Many) M.GiveBackNavigator(std::move(Nav));
  int64_t Before = M.NavigatorsMade;
  for (int32_t I = 0; I < 10; ++I) Many[static_cast<size_t>(I)] = M.TakeNavigator(1);
  // Some of the ten were made anew, so not all were kept; fewer than ten were, so some spares were
  // used again. The exact limit is left open.
  EXPECT_GT(M.NavigatorsMade - Before, 0);
  EXPECT_LT(M.NavigatorsMade - Before, 10);
  // Fills the spares again, so that the change of definitions below has something to drop.
  for (auto& Nav : Many) M.GiveBackNavigator(std::move(Nav));

  // An index added in front moves the others up: the spares go, and the
  // navigator taken for the moved index walks that index.
  TVXLIndexDesc Front = MakeIndex("A", false, {IntColumn(true)});
  // PK moves from 0 to 1 and B from 1 to 2. A spare kept under number 1 would still walk B while
  // that number now means PK.
  M.AddIndex(0, Front);
  Before = M.NavigatorsMade;
  std::unique_ptr<TVXLIndexNavigator> Moved = M.TakeNavigator(2);
  EXPECT_EQ(M.NavigatorsMade, Before + 1);
  EXPECT_EQ(Moved->GetIndex().Name, "B");
  EXPECT_EQ(Rows(*Moved, 3), (std::vector<int32_t>{1, 2, 3}));
  M.GiveBackNavigator(std::move(Moved));
  // B moves back to number 1, and the spare just given back under number 2 has to go as well.
  M.DropIndex(0);
  Before = M.NavigatorsMade;
  std::unique_ptr<TVXLIndexNavigator> Back = M.TakeNavigator(1);
  EXPECT_EQ(M.NavigatorsMade, Before + 1);
  EXPECT_EQ(Back->GetIndex().Name, "B");
  EXPECT_EQ(Rows(*Back, 300).size(), 300u);
}

// ---- Statements prepared per execution ----

class LiteralQueries : public SessionTest {
 protected:
  std::unique_ptr<TVXLLocalSessionManager> S, Other;
  // Both database pointers are borrowed: the databases are opened through the sessions above and
  // are not freed here.
  TVXLLocalDatabaseManager* DB = nullptr;
  TVXLLocalDatabaseManager* OtherDB = nullptr;

  void SetUp() override {
    SessionTest::SetUp();
    S = AdminSession();
    AddDatabase(*S, "Db", Folder.Path + "/db");
    DB = dynamic_cast<TVXLLocalDatabaseManager*>(S->OpenDatabase("Db", ltShared));
    ASSERT_NE(DB, nullptr);
    // A second session on the same database, through which the tests commit changes that the first
    // one has to notice.
    Other = AdminSession("other");
    OtherDB = dynamic_cast<TVXLLocalDatabaseManager*>(Other->OpenDatabase("Db", ltShared));
    ASSERT_NE(OtherDB, nullptr);
    Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, C VARCHAR(20), N INTEGER)");
    {
      std::unique_ptr<TVXLStatementManager> Insert(DB->PrepareStatement("INSERT INTO T VALUES (?, ?, ?)"));
      for (int32_t I = 1; I <= 400; ++I) {
        Insert->Params().GetValue(0)->SetAsInteger(I);
        // Rows 50, 100 and so on up to 400 have no C. These eight rows match no pattern, and each
        // expected value below has to skip them.
        if (I % 50 == 0)
          Insert->Params().GetValue(1)->SetNull(true);
        else
          Insert->Params().GetValue(1)->SetAsString(C(I));
        Insert->Params().GetValue(2)->SetAsInteger(I % 7);
        std::unique_ptr<TVXLCursor> R(Insert->Execute());
      }
    }
    // Created after the rows are in, so the index is built from a filled table.
    Run(*DB, "CREATE INDEX TC ON T (C)");
  }
  // The remainder by 37 comes first, so rows that share a prefix lie spread over the table: rows
  // 2, 39 and 76 give k2-2, k2-39 and k2-76.
  static std::string C(int32_t I) { return "k" + std::to_string(I % 37) + "-" + std::to_string(I); }
  static void Run(TVXLLocalDatabaseManager& On, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(On.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> R(St->Execute());
  }
  // The first column of the only row of SQL, prepared, run and freed.
  int64_t Value(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(DB->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> R(St->Execute());
    EXPECT_NE(R, nullptr);
    // The check above doesn't end the function, so a missing cursor has to be caught before it is
    // used.
    if (!R) return -1;
    EXPECT_EQ(R->GetRowCount(), 1);
    std::unique_ptr<TVXLCursorRow> Row = R->CreateRow();
    R->GetCurrentRow(*Row, false);
    // Row values are addressed by the source column's index, which need not be the position of the
    // visible column.
    TVXLValue* V = Row->RowValues().GetValue(R->CursorColumns().GetColumn(0)->GetSourceColumn()->Index());
    // NULL is reported as -1. This is unambiguous only because the tests ask for values that are
    // never negative.
    return V->GetIsNull() ? -1 : V->GetAsLargeInt();
  }
  // Rows of T whose C starts with Prefix, counted here.
  static int64_t Expected(const std::string& Prefix) {
    int64_t N = 0;
    // Follows the same rules as SetUp. For "k2-" the candidates are 2, 39, 76 and so on up to 372,
    // eleven rows, of which 150 has a NULL C, so 10 are counted.
    for (int32_t I = 1; I <= 400; ++I)
      if (I % 50 != 0 && C(I).compare(0, Prefix.size(), Prefix) == 0) ++N;
    return N;
  }
  // T's index manager while its files are open; nil otherwise.
  TVXLIndexManager* IndexesOfT() {
    TVXLSchemaObjectManagers& Tables = DB->GetTableManagers();
    // The cast skips managers of other kinds of objects, and the name is compared only when it
    // succeeds.
    for (int32_t I = 0; I < Tables.Count(); ++I)
      if (auto* M = dynamic_cast<TVXLTableManager*>(Tables.Item(I)); M && M->BaseTable.Name() == "T")
        return M->GetIndexManager();
    return nullptr;
  }
};

TEST_F(LiteralQueries, QueriesPreparedForEachPatternStopMakingNavigatorsAndCountTheSame) {
  // The prefixes overlap on purpose: "k1" also matches k10 to k19, "k" matches each of the 392
  // rows with a C, and "zz" matches none.
  const std::vector<std::string> Prefixes = {"k1", "k12", "k3-", "k36-", "zz", "k", "k2"};
  auto Count = [&](const std::string& P) {
    return Value("SELECT COUNT(*) FROM T WHERE C LIKE '" + P + "%'");
  };
  // The first pass may make navigators and leaves them behind as spares; the counter is read only
  // after it.
  for (const std::string& P : Prefixes) EXPECT_EQ(Count(P), Expected(P)) << P;
  TVXLIndexManager* Indexes = IndexesOfT();
  ASSERT_NE(Indexes, nullptr) << "T's files stay open between statements";
  const int64_t Made = Indexes->NavigatorsMade;
  for (int32_t Round = 0; Round < 3; ++Round)
    for (const std::string& P : Prefixes) {
      SCOPED_TRACE(P);
      EXPECT_EQ(Count(P), Expected(P));
      // If T's files had been closed and opened again, the counter compared below would belong to
      // another manager.
      EXPECT_EQ(IndexesOfT(), Indexes);
    }
  // The 21 queries of the three rounds were served by spares alone.
  EXPECT_EQ(Indexes->NavigatorsMade, Made);

  // The other aggregates over the same index walk, and a walk left open
  // beside the next statement.
  int64_t MinID = -1, MaxN = -1, SumN = 0;
  for (int32_t I = 1; I <= 400; ++I) {
    // Picks the rows whose C starts with "k2-". The ten that remain give a least ID of 2, a
    // greatest N of 6 and a sum of 31.
    if (I % 50 == 0 || I % 37 != 2) continue;
    if (MinID < 0) MinID = I;
    MaxN = std::max<int64_t>(MaxN, I % 7);
    SumN += I % 7;
  }
  EXPECT_EQ(Value("SELECT MIN(ID) FROM T WHERE C LIKE 'k2-%'"), MinID);
  EXPECT_EQ(Value("SELECT MAX(N) FROM T WHERE C LIKE 'k2-%'"), MaxN);
  EXPECT_EQ(Value("SELECT SUM(N) FROM T WHERE C LIKE 'k2-%'"), SumN);
  EXPECT_EQ(Value("SELECT COUNT(C) FROM T WHERE C LIKE 'k2-%'"), Expected("k2-"));
  // MAX over no rows is NULL, which Value turns into -1.
  EXPECT_EQ(Value("SELECT MAX(N) FROM T WHERE C LIKE 'zz%'"), -1);
  // This statement and its cursor stay open while Count runs over the same index and pattern, so
  // neither may disturb the other's result.
  std::unique_ptr<TVXLStatementManager> Open(DB->PrepareStatement("SELECT ID FROM T WHERE C LIKE 'k5-%'"));
  std::unique_ptr<TVXLCursor> Rows(Open->Execute());
  ASSERT_NE(Rows, nullptr);
  EXPECT_EQ(Count("k5-"), Expected("k5-"));
  EXPECT_EQ(Rows->GetRowCount(), Expected("k5-"));
}

TEST_F(LiteralQueries, IndexesAddedOrDroppedBetweenQueriesGiveTheSameCounts) {
  // The cases build on one another and must run in this order: TN, added first, is dropped later
  // by the other session, and TC has to be dropped before it can be made again.
  struct Case {
    const char* Name;
    std::function<void()> Before;
  } Cases[] = {
      {"an index added here", [&] { Run(*DB, "CREATE INDEX TN ON T (N)"); }},
      {"the walked index dropped", [&] { Run(*DB, "DROP INDEX TC FROM T"); }},
      {"the walked index made again", [&] { Run(*DB, "CREATE INDEX TC ON T (C)"); }},
      {"an index dropped by another session", [&] { Run(*OtherDB, "DROP INDEX TN FROM T"); }},
      {"a row added by another session", [&] { Run(*OtherDB, "INSERT INTO T VALUES (1000, 'k1-extra', 1)"); }},
      {"the table made again by another session",
       [&] {
         Run(*OtherDB, "DROP TABLE T");
         Run(*OtherDB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, C VARCHAR(20), N INTEGER)");
         // The new table's only row, so a count of 1 can't come from the old table, where the
         // count would be 12 by now.
         Run(*OtherDB, "INSERT INTO T VALUES (1, 'k1-a', 1)");
         Run(*OtherDB, "CREATE INDEX TC ON T (C)");
       }},
  };
  // The count after each case.
  const int64_t Want[] = {Expected("k1-"), Expected("k1-"), Expected("k1-"), Expected("k1-"), Expected("k1-") + 1, 1};
  // Cases and Want are matched by position, so a case added to one needs its count at the same
  // place in the other.
  for (size_t I = 0; I < std::size(Cases); ++I) {
    SCOPED_TRACE(Cases[I].Name);
    Cases[I].Before();
    EXPECT_EQ(Value("SELECT COUNT(*) FROM T WHERE C LIKE 'k1-%'"), Want[I]);
    // Asked twice because the first query after a change may leave navigators behind, and the
    // second must count the same with them.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM T WHERE C LIKE 'k1-%'"), Want[I]);
  }
}

TEST_F(LiteralQueries, AnAggregateResultGivenBackIsHandedOutAgainWithEachExecutionsCounts) {
  // Prepared once and run with a new pattern each time, unlike the queries above, so the same
  // execution manager serves each run.
  std::unique_ptr<TVXLStatementManager> Like(DB->PrepareStatement("SELECT COUNT(*), SUM(N) FROM T WHERE C LIKE ?"));
  // The cast to a reference throws when the execution manager is of another type, so Query can be
  // used without a null check.
  auto& Query = *dynamic_cast<TVXLQueryManager*>(static_cast<TVXLLocalStatementManager&>(*Like).ExecutionManager());
  // COUNT(*) and SUM(N) of the result's only row.
  const auto Row = [](TVXLCursor& R) {
    EXPECT_EQ(R.GetRowCount(), 1);
    EXPECT_FALSE(R.GetEof());
    std::unique_ptr<TVXLCursorRow> Values = R.CreateRow();
    R.GetCurrentRow(*Values, false);
    TVXLValue* Count = Values->RowValues().GetValue(R.CursorColumns().GetColumn(0)->GetSourceColumn()->Index());
    TVXLValue* Sum = Values->RowValues().GetValue(R.CursorColumns().GetColumn(1)->GetSourceColumn()->Index());
    return std::make_pair(Count->GetAsLargeInt(), Sum->GetIsNull() ? int64_t{-1} : Sum->GetAsLargeInt());
  };
  // The extras account for changes made to T after SetUp, which the loop over the 400 original
  // rows can't know.
  const auto Want = [](const std::string& Prefix, int64_t ExtraCount = 0, int64_t ExtraSum = 0) {
    int64_t Count = 0, Sum = 0;
    for (int32_t I = 1; I <= 400; ++I)
      if (I % 50 != 0 && C(I).compare(0, Prefix.size(), Prefix) == 0) {
        ++Count;
        Sum += I % 7;
      }
    Count += ExtraCount;
    Sum += ExtraSum;
    // SUM over no rows is NULL, not 0, and Row reports that as -1.
    return std::make_pair(Count, Count == 0 ? int64_t{-1} : Sum);
  };
  // The order matters here too: row 1001 is added in one case and deleted in the next. In the last
  // case ID 3, whose C is k3-3, goes from N = 3 to 4, so the sum grows by 1 and the count stays.
  struct Case {
    const char* Name;
    std::function<void()> Before;
    std::string Prefix;
    std::pair<int64_t, int64_t> Expected;
  } Cases[] = {
      {"first", nullptr, "k1-", Want("k1-")},
      {"another pattern", nullptr, "k2", Want("k2")},
      {"no row passes", nullptr, "zz", Want("zz")},
      {"a row added by another session", [&] { Run(*OtherDB, "INSERT INTO T VALUES (1001, 'k2-new', 5)"); }, "k2",
       Want("k2", 1, 5)},
      {"that row gone again", [&] { Run(*OtherDB, "DELETE FROM T WHERE ID = 1001"); }, "k2", Want("k2")},
      {"a row changed here", [&] { Run(*DB, "UPDATE T SET N = N + 1 WHERE ID = 3"); }, "k3", Want("k3", 0, 1)},
  };
  TVXLCursor* Previous = nullptr;
  for (const Case& Cs : Cases) {
    SCOPED_TRACE(Cs.Name);
    if (Cs.Before) Cs.Before();
    Like->Params().GetValue(0)->SetAsString(Cs.Prefix + "%");
    // A plain pointer, because the cursor goes back through CloseResult; an owning pointer would
    // delete it instead.
    TVXLCursor* R = Like->Execute();
    ASSERT_NE(R, nullptr);
    // The cursor given back last time is handed out again.
    if (Previous) {
      // There is nothing to compare with in the first round.
      EXPECT_EQ(R, Previous);
    }
    EXPECT_EQ(Row(*R), Cs.Expected);
    EXPECT_EQ(Like->GetRowsAffected(), 1);
    // Read to its end and back, as a user would.
    R->Next();
    // The cursor has left its row here. One handed out again must stand on its row once more,
    // which the check of Eof in Row would show.
    EXPECT_TRUE(R->GetEof());
    R->First();
    EXPECT_EQ(Row(*R), Cs.Expected);
    Like->CloseResult(R);
    EXPECT_TRUE(Query.HoldsSpareCursor());
    Previous = R;
  }

  // A result still open when the statement runs again: the next execution
  // has a cursor of its own; a cursor its user changed is not kept.
  Like->Params().GetValue(0)->SetAsString("k4%");
  // Takes the spare left by the loop and holds on to it, so the next execution can't be given that
  // cursor.
  std::unique_ptr<TVXLCursor> Open(Like->Execute());
  Like->Params().GetValue(0)->SetAsString("k5%");
  TVXLCursor* Next = Like->Execute();
  ASSERT_NE(Next, Open.get());
  EXPECT_EQ(Row(*Next), Want("k5"));
  Like->CloseResult(Next);
  EXPECT_TRUE(Query.HoldsSpareCursor());
  // Ownership passes from the smart pointer to CloseResult, so the cursor is not freed a second
  // time at the end of the test.
  Like->CloseResult(Open.release());
  Like->Params().GetValue(0)->SetAsString("k6%");
  TVXLCursor* Changed = Like->Execute();
  EXPECT_EQ(Row(*Changed), Want("k6"));
  // The filter accepts each row and so leaves the result as it is; having been set is enough to
  // keep the cursor from being used again.
  Changed->OnFilterRow = [](bool& Accept) { Accept = true; };
  Like->CloseResult(Changed);
  // No spare is left from before either, so of the two cursors closed above at most one was kept.
  EXPECT_FALSE(Query.HoldsSpareCursor());
  Like->Params().GetValue(0)->SetAsString("k7%");
  // Freed by its owner instead of being given back, and before the statement, which was declared
  // earlier.
  std::unique_ptr<TVXLCursor> Last(Like->Execute());
  EXPECT_EQ(Row(*Last), Want("k7"));
}

}  // namespace
}  // namespace sparenavigator_test
}  // namespace vxl::test
