// A series of executions of one prepared INSERT inside a transaction: a
// failing execution undoes its own row alone, the transaction goes on, and
// no other session sees any of it before the commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/vxlmemfilemgr.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/vxlsessiontest.h"
#include "local/vxlstoragefixture.h"
#include "local/vxltablemgrtest.h"
#include "model/vxlcursor.h"

namespace vxl::test {
namespace insertseries_test {
namespace {

class InsertSeries : public SessionTest {
 protected:
  static TVXLLocalDatabaseManager* Open(TVXLLocalSessionManager& Session) {
    return dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase("Db", ltShared));
  }
  static void Run(TVXLDatabaseManager& DB, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(DB.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
  }
  // Every row of the table as "ID A C", in key order.
  static std::vector<std::string> Rows(TVXLDatabaseManager& DB, const std::string& Table) {
    std::unique_ptr<TVXLStatementManager> S(DB.PrepareStatement("SELECT ID, A, C FROM " + Table + " ORDER BY ID"));
    std::unique_ptr<TVXLCursor> C(S->Execute());
    std::vector<std::string> Out;
    if (!C) return Out;
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    TVXLCursorColumns& Visible = C->CursorColumns();
    std::vector<int32_t> Columns;
    for (int32_t I = 0; I < Visible.Count(); ++I) Columns.push_back(Visible.GetColumn(I)->GetSourceColumn()->Index());
    for (C->First(); !C->GetEof(); C->Next()) {
      C->GetCurrentRow(*Row, false);
      std::string Text;
      for (const int32_t Column : Columns) {
        if (!Text.empty()) Text += " ";
        Text += Row->RowValues().GetValue(Column)->GetAsString();
      }
      Out.push_back(Text);
    }
    return Out;
  }
  static std::string RowText(int32_t Key) {
    return std::to_string(Key) + " " + std::to_string(Key * 3) + " r" + std::to_string(Key);
  }
  static std::vector<std::string> RowTexts(std::vector<int32_t> Keys) {
    std::sort(Keys.begin(), Keys.end());
    std::vector<std::string> Out;
    for (const int32_t K : Keys) Out.push_back(RowText(K));
    return Out;
  }
};

TEST_F(InsertSeries, AFailingExecutionUndoesItsOwnRowAloneAndNothingShowsBeforeTheCommit) {
  struct TStep {
    int32_t Key;
    int32_t Error;  // 0: inserted; else the engine error's code
  };
  // Duplicates of a committed row, of a row of this transaction, twice in a
  // row, and as the transaction's first statement.
  const std::vector<TStep> Steps = {{20, 1004}, {5, 0}, {10, 1004}, {5, 1004}, {5, 1004}, {7, 0},
                                    {3, 0},     {7, 1004}, {40, 0}, {1, 0},   {20, 1004}, {2, 0}};
  auto S = AdminSession("A");
  auto Other = AdminSession("B");
  AddDatabase(*S, "Db", Folder.Path + "/db");
  TVXLLocalDatabaseManager* DB = Open(*S);
  TVXLLocalDatabaseManager* OtherDB = Open(*Other);
  ASSERT_NE(DB, nullptr);
  ASSERT_NE(OtherDB, nullptr);
  for (const bool Commit : {false, true}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    const std::string T = Commit ? "TC" : "TR";
    Run(*DB, "CREATE TABLE " + T + " (ID INTEGER PRIMARY KEY, A INTEGER, C VARCHAR(20))");
    Run(*DB, "CREATE INDEX " + T + "A ON " + T + " (A)");
    Run(*DB, "INSERT INTO " + T + " VALUES (10, 30, 'r10')");
    Run(*DB, "INSERT INTO " + T + " VALUES (20, 60, 'r20')");
    const std::vector<std::string> Before = RowTexts({10, 20});

    std::unique_ptr<TVXLStatementManager> Insert(DB->PrepareStatement("INSERT INTO " + T + " (ID, A, C) VALUES (?, ?, ?)"));
    auto Execute = [&](int32_t Key) {
      Insert->Params().GetValue(0)->SetAsInteger(Key);
      Insert->Params().GetValue(1)->SetAsInteger(Key * 3);
      Insert->Params().GetValue(2)->SetAsString("r" + std::to_string(Key));
      return SessionErrorOf([&] { std::unique_ptr<TVXLCursor> C(Insert->Execute()); }).ErrorCode();
    };
    DB->StartTransaction({});
    std::vector<int32_t> Inserted = {10, 20};
    for (const TStep& Step : Steps) {
      SCOPED_TRACE(Step.Key);
      const int32_t Code = Execute(Step.Key);
      ASSERT_EQ(Code, Step.Error);
      if (Code == 0) Inserted.push_back(Step.Key);
      ASSERT_EQ(Rows(*DB, T), RowTexts(Inserted));
    }
    EXPECT_EQ(Rows(*OtherDB, T), Before) << "another session sees nothing uncommitted";
    if (Commit)
      DB->Commit(true, false);
    else
      DB->Rollback();
    std::vector<int32_t> Present = Commit ? Inserted : std::vector<int32_t>{10, 20};
    EXPECT_EQ(Rows(*DB, T), RowTexts(Present));
    EXPECT_EQ(Rows(*OtherDB, T), RowTexts(Present));
    // Both indexes agree with the rows: the keys of the undone executions
    // are free again, the others not, and a look-up by A finds each row.
    for (const TStep& Step : Steps) {
      SCOPED_TRACE(Step.Key);
      const bool Taken = std::find(Present.begin(), Present.end(), Step.Key) != Present.end();
      EXPECT_EQ(Execute(Step.Key), Taken ? 1004 : 0);
      if (!Taken) Present.push_back(Step.Key);
    }
    std::unique_ptr<TVXLStatementManager> ByA(DB->PrepareStatement("SELECT ID, A, C FROM " + T + " WHERE A = ?"));
    for (const int32_t Key : Present) {
      SCOPED_TRACE(Key);
      ByA->Params().GetValue(0)->SetAsInteger(Key * 3);
      std::unique_ptr<TVXLCursor> C(ByA->Execute());
      ASSERT_NE(C, nullptr);
      EXPECT_EQ(C->GetRowCount(), 1);
    }
    EXPECT_EQ(Rows(*OtherDB, T), RowTexts(Present));
    Insert.reset();
    ByA.reset();
  }
  TVXLDatabaseManager* D = DB;
  S->CloseDatabase(D);
  D = OtherDB;
  Other->CloseDatabase(D);
}

// The parameters of a prepared INSERT come back as the row was inserted:
// a NULL given for an identity column returns the number it was given, and
// the values that went in unchanged stay as they were, execution after
// execution, inside a transaction and outside one.
TEST_F(InsertSeries, ParametersComeBackAsTheRowWasInserted) {
  auto S = AdminSession("A");
  AddDatabase(*S, "Db", Folder.Path + "/db");
  TVXLLocalDatabaseManager* DB = Open(*S);
  ASSERT_NE(DB, nullptr);
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, N INTEGER GENERATED BY DEFAULT AS IDENTITY, C VARCHAR(20), "
           "X DOUBLE PRECISION)");
  std::unique_ptr<TVXLStatementManager> Insert(DB->PrepareStatement("INSERT INTO T (ID, N, C, X) VALUES (?, ?, ?, ?)"));
  TVXLParamValues& P = Insert->Params();
  const struct {
    int32_t Key;
    bool NullN;  // else N = 100 + Key
    const char* C;
    bool InTransaction;
    int32_t ExpectedN;
  } Cases[] = {
      // A number given moves the counter on to it.
      {1, true, "one", false, 1},     {2, false, "two", false, 102},  {3, true, "", false, 103},
      {4, true, nullptr, true, 104},  {5, false, "five", true, 105},  {6, true, "six", true, 106},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Key);
    P.GetValue(0)->SetAsInteger(C.Key);
    if (C.NullN)
      P.GetValue(1)->SetNull(true);
    else
      P.GetValue(1)->SetAsInteger(100 + C.Key);
    if (C.C)
      P.GetValue(2)->SetAsString(C.C);
    else
      P.GetValue(2)->SetNull(true);
    P.GetValue(3)->SetAsFloat(C.Key * 0.5);
    if (C.InTransaction) DB->StartTransaction({});
    { std::unique_ptr<TVXLCursor> R(Insert->Execute()); }
    if (C.InTransaction) DB->Commit(true, false);
    EXPECT_EQ(P.GetValue(0)->GetAsInteger(), C.Key);
    ASSERT_FALSE(P.GetValue(1)->GetIsNull());
    EXPECT_EQ(P.GetValue(1)->GetAsInteger(), C.ExpectedN);
    EXPECT_EQ(P.GetValue(2)->GetIsNull(), C.C == nullptr);
    if (C.C) {
      EXPECT_EQ(P.GetValue(2)->GetAsString(), C.C);
    }
    EXPECT_EQ(P.GetValue(3)->GetAsFloat(), C.Key * 0.5);
  }
  Insert.reset();
  TVXLDatabaseManager* D = DB;
  S->CloseDatabase(D);
}

// One prepared INSERT executed again and again inside a transaction, the
// parameters changing type, size and NULL from one execution to the next:
// each value lands in the row as its own (nothing of the row before stays
// behind), a value the column cannot take fails (as it is bound or as the
// row is written) with the value's error, a duplicate of the second unique key fails after the
// first key went in, and every failed execution leaves the transaction as
// it was before it: the rows, both keys free again, and a rollback or a
// commit at the end.
TEST_F(InsertSeries, ParametersOfChangingTypesFillTheRowOrFailTheirExecutionAlone) {
  enum TKind { Null, Int, Big, Str, Flt };
  struct TParam {
    TKind Kind;
    const char* Text = "";  // Str
    double Number = 0;      // Int, Big, Flt
  };
  struct TCase {
    TParam ID, A, C, X;
    int32_t Error;     // 0: inserted; else the engine error's code
    const char* Row;   // the row as read back when inserted
  };
  const TCase Cases[] = {
      {{Int, "", 1}, {Int, "", 10}, {Str, "abc"}, {Flt, "", 1.5}, 0, "1 10 abc 1.5"},
      // Exactly the column's size; then a NULL text after a text.
      {{Int, "", 2}, {Int, "", 20}, {Str, "abcde"}, {Null}, 0, "2 20 abcde NULL"},
      {{Int, "", 3}, {Int, "", 30}, {Str, "abcdef"}, {Flt, "", 3}, 1011, nullptr},
      // Trailing blanks past the size are cut, not refused.
      {{Int, "", 3}, {Int, "", 30}, {Str, "abcde   "}, {Flt, "", 3}, 0, "3 30 abcde 3"},
      // The second unique key taken: the primary key went in first.
      {{Int, "", 4}, {Int, "", 10}, {Str, "dup"}, {Flt, "", 4}, 1004, nullptr},
      {{Str, "4"}, {Big, "", 40}, {Null}, {Int, "", 4}, 0, "4 40 NULL 4"},
      {{Int, "", 5}, {Null}, {Str, "x"}, {Flt, "", 5}, 1004, nullptr},
      {{Big, "", 5}, {Str, "50"}, {Str, ""}, {Str, "5.25"}, 0, "5 50  5.25"},
      {{Int, "", 6}, {Str, "six"}, {Str, "y"}, {Flt, "", 6}, 1011, nullptr},
      {{Int, "", 6}, {Flt, "", 60}, {Str, " a b "}, {Big, "", 6}, 0, "6 60  a b  6"},
      {{Int, "", 1}, {Int, "", 70}, {Str, "dup"}, {Flt, "", 7}, 1004, nullptr},
      {{Int, "", 7}, {Int, "", 70}, {Str, "ab"}, {Flt, "", 7}, 0, "7 70 ab 7"},
      {{Int, "", 8}, {Int, "", 80}, {Str, "toolong"}, {Null}, 1011, nullptr},
      {{Int, "", 8}, {Int, "", 70}, {Str, "z"}, {Null}, 1004, nullptr},
      {{Int, "", 8}, {Int, "", 80}, {Null}, {Null}, 0, "8 80 NULL NULL"},
  };
  auto Set = [](TVXLValue& V, const TParam& P) {
    switch (P.Kind) {
      case Null: V.SetNull(true); break;
      case Int: V.SetAsInteger(static_cast<int32_t>(P.Number)); break;
      case Big: V.SetAsLargeInt(static_cast<int64_t>(P.Number)); break;
      case Str: V.SetAsString(P.Text); break;
      case Flt: V.SetAsFloat(P.Number); break;
    }
  };
  auto S = AdminSession("A");
  AddDatabase(*S, "Db", Folder.Path + "/db");
  TVXLLocalDatabaseManager* DB = Open(*S);
  ASSERT_NE(DB, nullptr);
  auto Table = [&](const std::string& T) {
    std::unique_ptr<TVXLStatementManager> Q(DB->PrepareStatement("SELECT ID, A, C, X FROM " + T + " ORDER BY ID"));
    std::unique_ptr<TVXLCursor> C(Q->Execute());
    std::vector<std::string> Out;
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    for (C->First(); !C->GetEof(); C->Next()) {
      C->GetCurrentRow(*Row, false);
      std::string Text;
      for (int32_t I = 0; I < C->CursorColumns().Count(); ++I) {
        TVXLValue& V = *Row->RowValues().GetValue(C->CursorColumns().GetColumn(I)->GetSourceColumn()->Index());
        Text += (I > 0 ? " " : "") + (V.GetIsNull() ? std::string("NULL") : V.GetAsString());
      }
      Out.push_back(Text);
    }
    return Out;
  };
  for (const bool Commit : {false, true}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    const std::string T = Commit ? "PC" : "PR";
    Run(*DB, "CREATE TABLE " + T + " (ID INTEGER PRIMARY KEY, A INTEGER NOT NULL, C VARCHAR(5), X DOUBLE PRECISION, "
             "UNIQUE (A))");
    std::unique_ptr<TVXLStatementManager> Insert(DB->PrepareStatement("INSERT INTO " + T + " VALUES (?, ?, ?, ?)"));
    TVXLParamValues& P = Insert->Params();
    DB->StartTransaction({});
    std::vector<std::string> Expected;
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::to_string(&C - Cases));
      // The parameters take the columns' types: a value one cannot hold
      // may already fail as it is bound.
      ASSERT_EQ(SessionErrorOf([&] {
                  Set(*P.GetValue(0), C.ID);
                  Set(*P.GetValue(1), C.A);
                  Set(*P.GetValue(2), C.C);
                  Set(*P.GetValue(3), C.X);
                  std::unique_ptr<TVXLCursor> R(Insert->Execute());
                }).ErrorCode(),
                C.Error);
      if (C.Row) Expected.push_back(C.Row);
      std::sort(Expected.begin(), Expected.end());
      ASSERT_EQ(Table(T), Expected);
    }
    if (Commit)
      DB->Commit(true, false);
    else
      DB->Rollback();
    if (!Commit) Expected.clear();
    EXPECT_EQ(Table(T), Expected);
    // The keys of the failed executions are free, the others taken.
    const std::vector<std::pair<int32_t, int32_t>> Probes = {{4, 41}, {9, 10}, {9, 90}, {3, 31}};
    for (const auto& [ID, A] : Probes) {
      SCOPED_TRACE(std::to_string(ID) + "/" + std::to_string(A));
      P.GetValue(0)->SetAsInteger(ID);
      P.GetValue(1)->SetAsInteger(A);
      P.GetValue(2)->SetNull(true);
      P.GetValue(3)->SetNull(true);
      const bool Taken = Commit && (ID <= 8 || A == 10);
      EXPECT_EQ(SessionErrorOf([&] { std::unique_ptr<TVXLCursor> R(Insert->Execute()); }).ErrorCode(),
                Taken ? 1004 : 0);
      if (!Commit) Run(*DB, "DELETE FROM " + T);
    }
    Insert.reset();
  }
  TVXLDatabaseManager* D = DB;
  S->CloseDatabase(D);
}

// The table level under the statement marks a transaction sets: a row
// write that fails undoes that row alone, whether it is the statement's
// first write or a later one, and the statement's own mark still undoes
// the whole statement afterwards.
TEST(InsertSeriesMarks, AFailedRowWriteUndoesItselfAndTheStatementMarkStaysUsable) {
  // Steps: 'M' marks a statement, 'R' releases it, 'B' rolls it back; a
  // positive number inserts that key, a negative one inserts the key again
  // and must fail as a duplicate.
  struct TCase {
    const char* Name;
    std::vector<int32_t> Steps;  // 'M', 'R', 'B' or a key
    std::vector<std::string> Keys;
  };
  const int32_t M = 'M', R = 'R', B = 'B';
  const std::vector<TCase> Cases = {
      {"the first write fails", {M, -1, 7, R}, {"1", "2", "7"}},
      {"a later write fails", {M, 5, -5, 6, R}, {"1", "2", "5", "6"}},
      {"two failures in a row", {M, 5, -5, -2, 6, R}, {"1", "2", "5", "6"}},
      {"a failure, then the statement undone", {M, 5, R, M, -5, 8, B, 9}, {"1", "2", "5", "9"}},
      {"undone after its first write failed", {M, -1, B, M, 8, -8, B, 9}, {"1", "2", "9"}},
      {"one write per statement, some failing", {M, 3, R, M, -3, R, M, 4, R, M, -4, R}, {"1", "2", "3", "4"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TVXLMemoryFileManager FM;
    TTestDatabase Db(FM, "");
    TVXLBaseTable& Items =
        Db.AddTable("Items", 1, {{"ID", DataTypeInteger}, {"Name", DataTypeCharacter, SubTypeVarChar, 20}});
    Db.AddKey(Items, "ItemsPK", ctPrimaryKey, {"ID"});
    Db.Finish(Items);
    TVXLTableManager& T = Db.Open(Items);
    InsertRow(T, {{"ID", "1"}});
    InsertRow(T, {{"ID", "2"}});
    Db.DB.StartTransaction({});
    for (const int32_t Step : Case.Steps) {
      SCOPED_TRACE(Step);
      if (Step == M)
        Db.DB.MarkStatement();
      else if (Step == R)
        Db.DB.ReleaseStatement();
      else if (Step == B)
        Db.DB.RollbackStatement();
      else if (Step > 0)
        InsertRow(T, {{"ID", std::to_string(Step)}});
      else
        ExpectVXLError(1004, "", [&] { InsertRow(T, {{"ID", std::to_string(-Step)}}); });
    }
    Db.DB.Commit(false, false);
    std::vector<std::string> Keys = ColumnValues(T, "ID");
    std::sort(Keys.begin(), Keys.end());
    EXPECT_EQ(Keys, Case.Keys);
    // The primary key holds exactly the rows.
    for (const char* Key : {"1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
      const bool Present = std::find(Case.Keys.begin(), Case.Keys.end(), Key) != Case.Keys.end();
      std::unique_ptr<TVXLTableRow> Row = T.NewRowBuffer();
      Row->GetValue(1)->SetAsString(Key);
      EXPECT_EQ(T.FindRowByKey(*Row, 0), Present) << Key;
    }
  }
}

}  // namespace
}  // namespace insertseries_test
}  // namespace vxl::test
