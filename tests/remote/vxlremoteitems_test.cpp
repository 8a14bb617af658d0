// Select items through the server: the same statement over the same data
// through a local session and through a remote one gives the same values,
// walking forwards and backwards and after a row is changed through the
// cursor, whether the item is worked out from a live cursor's row (on the
// client, from the expression the server describes) or by the server (a
// routine, the session's state, a sub-query, a collation), and the server
// says which. (A select item cannot be a parameter.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/vxlstmtmgr.h"
#include "remote/vxlloopbacktest.h"
#include "remote/vxlremotecursor.h"

namespace vxl::loopback {
namespace remoteitems_test {
namespace {

using TRow = std::vector<std::string>;

// Every visible column of the row the cursor stands on, as text ("NULL"
// for a NULL value).
TRow ReadRow(TVXLCursor& C) {
  auto Row = C.CreateRow();
  C.GetCurrentRow(*Row, false);
  TRow Values;
  for (int32_t I = 0; I < C.CursorColumns().Count(); ++I) {
    TVXLValue* V = Row->RowValues().GetValue(C.CursorColumns().GetColumn(I)->GetSourceColumn()->Index());
    Values.push_back(V->GetIsNull() ? "NULL" : V->GetAsString());
  }
  return Values;
}

// The rows from the first to the last, then from the last to the first.
std::vector<TRow> Walk(TVXLCursor& C) {
  std::vector<TRow> Rows;
  for (C.First(); !C.GetEof(); C.Next()) Rows.push_back(ReadRow(C));
  for (C.Last(); !C.GetBof(); C.Prior()) Rows.push_back(ReadRow(C));
  return Rows;
}

class RemoteSelectItems : public Loopback {
 protected:
  void SetUp() override {
    Loopback::SetUp();
    AddDatabaseDB1();
    RunInDB1({"CREATE TABLE N (ID INTEGER NOT NULL, A INTEGER, S VARCHAR(20), D DATE, PRIMARY KEY (ID))",
              "INSERT INTO N VALUES (1, 1, 'alpha', DATE '2024-02-28')",
              "INSERT INTO N VALUES (2, 5, 'Beta ', DATE '2023-12-31')",
              "INSERT INTO N VALUES (3, NULL, NULL, NULL)",
              "INSERT INTO N VALUES (4, -7, 'it''s', DATE '2000-01-01')",
              "CREATE FUNCTION Twice (X INTEGER) RETURNS INTEGER BEGIN RETURN X * 2; END"});
    Client = AdminClient();
    Remote = Client->OpenDatabase("DB1", ltShared);
    Local = AdminSession("L");
    LocalDB = Local->OpenDatabase("DB1", ltShared);
  }
  void TearDown() override {
    Client->CloseDatabase(Remote);
    Client->Logout();
    Client.reset();
    Local->CloseDatabase(LocalDB);
    Local.reset();
    Loopback::TearDown();
  }

  std::unique_ptr<TVXLRemoteSessionManager> Client;
  TVXLDatabaseManager* Remote = nullptr;
  std::unique_ptr<TVXLLocalSessionManager> Local;
  TVXLDatabaseManager* LocalDB = nullptr;
};

struct TItemCase {
  const char* Item;
  // Worked out from the row of a live cursor; otherwise the server works
  // it out into a result table.
  bool Live;
};

TEST_F(RemoteSelectItems, AgreeWithALocalSession) {
  const std::vector<TItemCase> Cases = {
      {"40 + 2", true},
      {"'x' || 'y'", true},
      {"A * 3 - ID", true},
      {"S || '-' || CAST(A AS VARCHAR(10))", true},
      {"UPPER(S)", true},
      {"SUBSTRING(S FROM 2 FOR 3)", true},
      {"CASE WHEN A > 2 THEN 'big' WHEN A IS NULL THEN 'none' ELSE 'small' END", true},
      {"DATE '2024-02-29'", true},
      {"EXTRACT(YEAR FROM D)", true},
      {"COALESCE(A, -1) * 10", true},
      {"TRIM(BOTH ' ' FROM S)", true},
      {"A BETWEEN 1 AND 5", true},
      {"S LIKE '%a%'", true},
      {"S COLLATE ANSI_CI LIKE '%A%'", false},
      {"CASE WHEN S COLLATE ANSI_CI = 'BETA ' THEN 1 ELSE 0 END", false},
      {"CAST(NULL AS INTEGER)", true},
      {"Twice(A)", false},
      {"CURRENT_USER", false},
      {"(SELECT COUNT(*) FROM N) + A", false},
  };
  for (const TItemCase& Case : Cases) {
    const std::string SQL = std::string("SELECT ID, A, ") + Case.Item + " AS Item, S FROM N";
    SCOPED_TRACE(SQL);
    std::unique_ptr<TVXLStatementManager> LS(LocalDB->PrepareStatement(SQL));
    std::unique_ptr<TVXLStatementManager> RS(Remote->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> L(LS->Execute());
    std::unique_ptr<TVXLCursor> R(RS->Execute());
    ASSERT_NE(L, nullptr);
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(LS->IsSensitive(), Case.Live);
    EXPECT_EQ(RS->IsSensitive(), Case.Live);
    R->SetRowsPerFetch(2);
    const std::vector<TRow> Expected = Walk(*L);
    ASSERT_EQ(Expected.size(), 8u);
    EXPECT_EQ(Walk(*R), Expected);
  }
}

// Select lists whose computed items meet the names and the order of the
// table's columns: an alias that a column already has, an item named as
// the engine names unnamed ones, items over items of a view, and the
// computed columns of the table itself, read through Open Table too.
TEST_F(RemoteSelectItems, NamesOfItemsColumnsAndViews) {
  RunInDB1({"CREATE TABLE C (ID INTEGER NOT NULL, A INTEGER, Twice INTEGER COMPUTED ALWAYS AS (A * 2), "
            "Label VARCHAR(20) COMPUTED ALWAYS AS ('c' || CAST(ID AS VARCHAR(5))), S VARCHAR(10), "
            "Same BOOLEAN COMPUTED ALWAYS AS (S COLLATE ANSI_CI = 'ABC'), PRIMARY KEY (ID))",
            "INSERT INTO C (ID, A, S) VALUES (1, 10, 'abc')", "INSERT INTO C (ID, A, S) VALUES (2, NULL, 'ABC')",
            "INSERT INTO C (ID, A, S) VALUES (3, -4, 'abd')", "CREATE VIEW V AS SELECT ID, A * 10 AS Ten, S FROM N"});
  const std::vector<std::string> Statements = {
      "SELECT A + 1 AS A, ID FROM N",
      "SELECT A + 1 AS __Item4, A * 2, ID, A - 1, 'x' AS __Item5 FROM N",
      "SELECT \"A\" * 2 AS \"a b\", N.ID + 1 AS \"x-y\" FROM N",
      "SELECT X.A + X.ID, X.S FROM N X",
      "SELECT ID, Ten + 1, UPPER(S) AS U, Ten FROM V",
      "SELECT ID, Twice + 1, Label || '!', Twice, Label FROM C",
      "SELECT * FROM C",
  };
  for (const std::string& SQL : Statements) {
    SCOPED_TRACE(SQL);
    std::unique_ptr<TVXLStatementManager> LS(LocalDB->PrepareStatement(SQL));
    std::unique_ptr<TVXLStatementManager> RS(Remote->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> L(LS->Execute());
    std::unique_ptr<TVXLCursor> R(RS->Execute());
    EXPECT_TRUE(LS->IsSensitive());
    EXPECT_TRUE(RS->IsSensitive());
    const std::vector<TRow> Expected = Walk(*L);
    ASSERT_FALSE(Expected.empty());
    EXPECT_EQ(Walk(*R), Expected);
    // Each item names a column of its own.
    for (int32_t I = 0; I < R->CursorColumns().Count(); ++I)
      for (int32_t J = 0; J < I; ++J)
        EXPECT_NE(R->CursorColumns().GetColumn(I)->GetSourceColumn(), R->CursorColumns().GetColumn(J)->GetSourceColumn());
  }
  std::unique_ptr<TVXLCursor> L(LocalDB->OpenTable("", "C", true, false));
  std::unique_ptr<TVXLCursor> R(Remote->OpenTable("", "C", true, false));
  const std::vector<TRow> Expected = Walk(*L);
  ASSERT_EQ(Expected.size(), 6u);
  EXPECT_EQ(Expected[0], (TRow{"1", "10", "20", "c1", "abc", "TRUE"}));
  EXPECT_EQ(Walk(*R), Expected);
}

// A live cursor with computed items is updated through: the row given back
// and every row read afterwards carry the items of the new values.
TEST_F(RemoteSelectItems, ItemsFollowARowChangedThroughTheCursor) {
  const std::string SQL = "SELECT ID, A, A * 2 AS D, UPPER(S) AS U, S FROM N";
  std::unique_ptr<TVXLStatementManager> RS(Remote->PrepareStatement(SQL));
  std::unique_ptr<TVXLCursor> R(RS->Execute());
  ASSERT_TRUE(RS->IsSensitive());
  ASSERT_FALSE(R->ReadOnly());
  R->SetRowsPerFetch(3);
  auto Value = [&R](TVXLCursorRow& Row, const std::string& Name) {
    return Row.RowValues().GetValue(R->Columns().FindByName(Name, true)->Index());
  };
  auto Row = R->CreateRow();
  // Update the second row: A and S change, and with them D and U.
  R->First();
  R->Next();
  R->GetCurrentRow(*Row, true);
  Value(*Row, "A")->SetAsInteger(21);
  Value(*Row, "S")->SetAsString("gamma");
  R->UpdateRow(*Row);
  EXPECT_EQ(ReadRow(*R), (TRow{"2", "21", "42", "GAMMA", "gamma"}));
  // Insert a row.
  R->InitializeRow(*Row);
  Value(*Row, "ID")->SetAsInteger(9);
  Value(*Row, "A")->SetAsInteger(4);
  Value(*Row, "S")->SetAsString("delta");
  R->InsertRow(*Row);
  EXPECT_EQ(ReadRow(*R), (TRow{"9", "4", "8", "DELTA", "delta"}));
  // A fresh local execution reads what the remote cursor shows, both ways.
  std::unique_ptr<TVXLStatementManager> LS(LocalDB->PrepareStatement(SQL));
  std::unique_ptr<TVXLCursor> L(LS->Execute());
  const std::vector<TRow> Expected = Walk(*L);
  ASSERT_EQ(Expected.size(), 10u);
  EXPECT_EQ(Walk(*R), Expected);
  // Delete the changed row through the remote cursor.
  R->First();
  R->Next();
  R->GetCurrentRow(*Row, true);
  R->DeleteRow(*Row);
  L.reset();
  L.reset(LS->Execute());
  EXPECT_EQ(Walk(*R), Walk(*L));
}

// How many times the computed columns of a remote cursor compiled their
// text.
int32_t ItemCompiles(TVXLCursor& C) {
  int32_t N = 0;
  for (int32_t I = 0; I < C.Columns().Count(); ++I)
    if (C.Columns().GetItem(I)->Computed()) N += C.Columns().GetItem(I)->ComputedExpr().ParseCount();
  return N;
}

// The text of the first computed column of C, as that column holds it.
const std::string* ItemText(TVXLCursor& C) {
  for (int32_t I = 0; I < C.Columns().Count(); ++I)
    if (C.Columns().GetItem(I)->Computed()) return C.Columns().GetItem(I)->ComputedExpr().SharedText().get();
  return nullptr;
}

// The client compiles a computed item once for the cursors of one
// description while one of them holds it: a statement executed again or
// prepared again with the same text takes the first cursor's tree and its
// text (one copy of the text for both); another
// text or another item beside it compiles its own, and so does a cursor after
// every cursor of the description has closed. A cursor that took the tree
// answers from its own rows, its items following a row changed through
// it.
TEST_F(RemoteSelectItems, CursorsOfOneDescriptionCompileAnItemOnce) {
  const std::string SQL = "SELECT A * 3 AS Tripled, ID, S FROM N";
  struct TCase {
    const char* Name;
    // The second cursor's statement: the first's (nullptr) or one of this
    // text.
    const char* SQL;
    // The first cursor is closed before the second opens.
    bool FirstClosed;
    int32_t Compiles;
  };
  const std::vector<TCase> Cases = {
      {"executed again", nullptr, false, 0},
      {"prepared again", "SELECT A * 3 AS Tripled, ID, S FROM N", false, 0},
      {"another text", "SELECT A * 3 + 0 AS Tripled, ID, S FROM N", false, 1},
      {"another item beside it", "SELECT A * 3 AS Tripled, A + 1 AS E, ID, S FROM N", false, 2},
      {"executed again once closed", nullptr, true, 1},
      {"prepared again once closed", "SELECT A * 3 AS Tripled, ID, S FROM N", true, 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::unique_ptr<TVXLStatementManager> RS(Remote->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> First(RS->Execute());
    ASSERT_TRUE(RS->IsSensitive());
    EXPECT_EQ(ItemCompiles(*First), 1);
    if (Case.FirstClosed) First.reset();
    std::unique_ptr<TVXLStatementManager> Other(Case.SQL ? Remote->PrepareStatement(Case.SQL) : nullptr);
    TVXLStatementManager& Second = Other ? *Other : *RS;
    std::unique_ptr<TVXLCursor> R(Second.Execute());
    EXPECT_EQ(ItemCompiles(*R), Case.Compiles);
    ASSERT_NE(ItemText(*R), nullptr);
    if (Case.Compiles == 0) {
      EXPECT_EQ(ItemText(*R), ItemText(*First));
    } else if (First) {
      EXPECT_NE(ItemText(*R), ItemText(*First));
    }
    std::unique_ptr<TVXLStatementManager> LS(LocalDB->PrepareStatement(Case.SQL ? Case.SQL : SQL));
    std::unique_ptr<TVXLCursor> L(LS->Execute());
    EXPECT_EQ(Walk(*R), Walk(*L));
    // A of the first row changed through the second cursor, and back: the
    // item counts as changed with the column it reads, and follows it.
    auto Row = R->CreateRow();
    auto Change = [&](int32_t Value) {
      R->First();
      R->GetCurrentRow(*Row, true);
      TVXLRowValue* Item = Row->RowValues().GetRowValue(R->CursorColumns().GetColumn(0)->GetSourceColumn()->Index());
      EXPECT_FALSE(Item->IsModified());
      Row->RowValues().GetValue(R->Columns().FindByName("A", true)->Index())->SetAsInteger(Value);
      EXPECT_TRUE(Item->IsModified());
      R->UpdateRow(*Row);
      return ReadRow(*R).front();
    };
    EXPECT_EQ(Change(7), "21");
    EXPECT_EQ(Change(1), "3");
    if (First) {
      First->First();
      EXPECT_EQ(ReadRow(*First).front(), "3");
    }
  }
}

}  // namespace
}  // namespace remoteitems_test
}  // namespace vxl::loopback
