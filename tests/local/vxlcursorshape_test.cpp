// The columns and indexes a table shares with the cursors of its queries:
// one description for statement after statement while the table's
// definition stays, a new one once it changes in any way (here, by another
// session, or in place while the table stays open), and a cursor keeps the
// one it opened with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxltablemgr.h"
#include "local/vxlsessiontest.h"
#include "model/vxlcatalog.h"
#include "model/vxlcursor.h"
#include "model/vxlschema.h"

namespace vxl::test {
namespace cursorshape_test {
namespace {

class CursorShapes : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession();
    AddDatabase(*S, "Db", Folder.Path + "/db");
    DB = Open(*S);
    ASSERT_NE(DB, nullptr);
    Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, Name VARCHAR(20) DEFAULT 'old', Qty INTEGER)");
    Run(*DB, "CREATE INDEX TName ON T (Name)");
    for (int32_t I = 1; I <= 5; ++I)
      Run(*DB, "INSERT INTO T (ID, Qty) VALUES (" + std::to_string(I) + ", " + std::to_string(I * 10) + ")");
  }
  void TearDown() override {
    if (!DB) return;
    TVXLDatabaseManager* D = DB;
    S->CloseDatabase(D);
  }
  static TVXLLocalDatabaseManager* Open(TVXLLocalSessionManager& Session) {
    return dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase("Db", ltShared));
  }
  static void Run(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
  }
  // The first column of every row of a query, as text.
  static std::vector<std::string> Column(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
    std::vector<std::string> Values;
    std::unique_ptr<TVXLCursorRow> Row = C->CreateRow();
    const int32_t Source = C->CursorColumns().GetColumn(0)->GetSourceColumn()->Index();
    for (C->First(); !C->GetEof(); C->Next()) {
      C->GetCurrentRow(*Row, false);
      TVXLValue* V = Row->RowValues().GetValue(Source);
      Values.push_back(V->GetIsNull() ? "NULL" : V->GetAsString());
    }
    return Values;
  }
  // The manager of a table as this session's statements find it (acquired
  // and let go again: it stays in the session's list).
  TVXLTableManager& ManagerOf(const std::string& Table) {
    // A temporary table of this session before a stored one.
    auto* Temporary =
        static_cast<TVXLBaseTable*>(DB->Catalog().DefaultSchema()->TemporaryTables().FindByName(Table, false));
    TVXLTableManager& M = DB->GetTableManager(Temporary ? *Temporary : DB->FindTable(Table), false);
    DB->ReleaseTableManager(M);
    return M;
  }
  TVXLTableManager& ManagerOfT() { return ManagerOf("T"); }

  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* DB = nullptr;
};

// Literal queries of each shape that reads T through a cursor value (a
// scan, an index look-up, an aggregate, a join of T with itself, a
// sub-query) build T's description once between them, and give the same
// rows as ever.
TEST_F(CursorShapes, StatementsOverAnUnchangedTableBuildOneDescription) {
  struct Case {
    const char* SQL;
    std::vector<std::string> Rows;
  };
  const std::vector<Case> Cases = {
      {"SELECT Qty FROM T WHERE ID = 3", {"30"}},
      {"SELECT COUNT(*) FROM T WHERE Name LIKE 'ol%'", {"5"}},
      {"SELECT SUM(Qty) FROM T", {"150"}},
      {"SELECT MAX(Name) FROM T WHERE Qty > 100", {"NULL"}},
      {"SELECT A.Qty FROM T A JOIN T B ON B.ID = A.ID + 1 WHERE B.Qty = 50", {"40"}},
      {"SELECT ID FROM T WHERE Qty = (SELECT MAX(Qty) FROM T)", {"5"}},
  };
  const int64_t Before = ManagerOfT().CursorShapesBuilt();
  const int64_t ChecksBefore = ManagerOfT().CursorShapeChecks();
  for (int32_t Round = 0; Round < 2; ++Round)
    for (const Case& C : Cases) EXPECT_EQ(Column(*DB, C.SQL), C.Rows) << C.SQL;
  EXPECT_LE(ManagerOfT().CursorShapesBuilt() - Before, 1);
  // Queries change no definition: the stored definition is compared in
  // full at most once for all of them.
  EXPECT_LE(ManagerOfT().CursorShapeChecks() - ChecksBefore, 1);
}

// Whatever changes a table's definition between two statements of this
// session (in place, by copy, an index made or dropped, the table dropped
// and made again), the next cursor's shared description is the definition
// of the moment, and the next query reads through it.
TEST_F(CursorShapes, EveryChangeOfDefinitionReachesTheNextCursor) {
  const struct {
    const char* Table;
    std::vector<const char*> Change;
    const char* Query;
    std::vector<std::string> Rows;
  } Cases[] = {
      {"T", {"ALTER TABLE T ALTER COLUMN Qty DESCRIPTION 'q'"}, "SELECT Qty FROM T WHERE ID = 2", {"20"}},
      {"T", {"ALTER TABLE T ADD COLUMN Extra INTEGER", "UPDATE T SET Extra = ID + 100"},
       "SELECT Extra FROM T WHERE ID = 2", {"102"}},
      {"T", {"CREATE INDEX TQty ON T (Qty)"}, "SELECT ID FROM T WHERE Qty = 30", {"3"}},
      {"T", {"DROP INDEX TName FROM T"}, "SELECT COUNT(*) FROM T WHERE Name LIKE 'ol%'", {"5"}},
      {"T", {"DROP INDEX TQty FROM T", "ALTER TABLE T DROP COLUMN Qty"}, "SELECT Extra FROM T WHERE ID = 4", {"104"}},
      {"T",
       {"DROP TABLE T", "CREATE TABLE T (ID INTEGER PRIMARY KEY, Label VARCHAR(10))",
        "INSERT INTO T (ID, Label) VALUES (9, 'nine')"},
       "SELECT Label FROM T", {"nine"}},
  };
  // The names of a description's columns and indexes against the table's.
  auto Names = [](const TVXLConfigObjects& List) {
    std::vector<std::string> V;
    for (int32_t I = 0; I < List.Count(); ++I) V.push_back(List.Item(I)->Name());
    return V;
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Query);
    // A description in use before the change.
    Column(*DB, std::string("SELECT * FROM ") + C.Table);
    for (const char* SQL : C.Change) Run(*DB, SQL);
    EXPECT_EQ(Column(*DB, C.Query), C.Rows);
    TVXLTableManager& M = ManagerOf(C.Table);
    M.Open();
    {
      TVXLLocalCursor Cursor(M, C.Table, true, false, cdShared);
      EXPECT_TRUE(Cursor.ShapeShared());
      EXPECT_EQ(Names(Cursor.Columns()), Names(M.GetColumns()));
      EXPECT_EQ(Names(Cursor.Indexes()), Names(M.GetIndexes()));
    }
    M.Close(false);
  }
}

// A temporary table changes without its catalog knowing: its definition is
// compared in full at every open, however many statements read it.
TEST_F(CursorShapes, ATemporaryTableIsComparedAtEveryOpen) {
  Run(*DB, "CREATE TEMPORARY TABLE Scratch (ID INTEGER PRIMARY KEY, Qty INTEGER)");
  Run(*DB, "INSERT INTO Scratch (ID, Qty) VALUES (1, 10)");
  EXPECT_EQ(Column(*DB, "SELECT Qty FROM Scratch WHERE ID = 1"), (std::vector<std::string>{"10"}));
  TVXLTableManager& M = ManagerOf("Scratch");
  const int64_t Checks = M.CursorShapeChecks();
  const int64_t Built = M.CursorShapesBuilt();
  for (int32_t Round = 0; Round < 3; ++Round)
    EXPECT_EQ(Column(*DB, "SELECT Qty FROM Scratch WHERE ID = 1"), (std::vector<std::string>{"10"}));
  EXPECT_GE(M.CursorShapeChecks() - Checks, 3);
  EXPECT_EQ(M.CursorShapesBuilt(), Built);
}

// A cursor opened on the shared description keeps it through a change of
// the table's definition while the table stays open; cursors opened after
// the change take a new one that shows the change.
TEST_F(CursorShapes, ADefinitionChangedInPlaceGetsANewDescription) {
  TVXLTableManager& M = ManagerOfT();
  M.Open();
  auto Old = std::make_unique<TVXLLocalCursor>(M, "T", true, false, cdShared);
  auto Twin = std::make_unique<TVXLLocalCursor>(M, "T", true, false, cdShared);
  EXPECT_EQ(&Old->Columns(), &Twin->Columns());
  EXPECT_TRUE(Old->ShapeShared());
  const int64_t Built = M.CursorShapesBuilt();
  TVXLColumn* OldName = static_cast<TVXLColumn*>(Old->Columns().FindByName("Name", true));
  const std::string OldDefault = OldName->DefaultExpr().SQLText();

  // Another default and description, the rows not copied: the table is
  // changed where it stands, and its manager stays open.
  Run(*DB, "ALTER TABLE T ALTER COLUMN Name DESCRIPTION 'named', ALTER COLUMN Name SET 'new'");
  ASSERT_EQ(&ManagerOfT(), &M);
  auto Fresh = std::make_unique<TVXLLocalCursor>(M, "T", true, false, cdShared);
  EXPECT_EQ(M.CursorShapesBuilt(), Built + 1);
  EXPECT_NE(&Fresh->Columns(), &Old->Columns());
  auto* FreshName = static_cast<TVXLColumn*>(Fresh->Columns().FindByName("Name", true));
  EXPECT_EQ(FreshName->Description(), "named");
  EXPECT_NE(FreshName->DefaultExpr().SQLText(), OldDefault);
  // The older cursor's columns are those it opened with, still whole.
  EXPECT_EQ(OldName->DefaultExpr().SQLText(), OldDefault);
  EXPECT_EQ(OldName->Description(), "");
  Old->First();
  EXPECT_FALSE(Old->GetEof());

  // Statements read the table through the new description.
  EXPECT_EQ(Column(*DB, "SELECT Name FROM T WHERE ID = 5"), (std::vector<std::string>{"old"}));
  EXPECT_EQ(M.CursorShapesBuilt(), Built + 1);
  Fresh.reset();
  Twin.reset();
  Old.reset();
  M.Close(false);
}

// A default set or dropped in place while the table stays open (a cursor
// holds it) serves the next insert: the open table compiles the new one.
TEST_F(CursorShapes, ADefaultChangedWhileTheTableStaysOpenServesTheNextInsert) {
  TVXLTableManager& M = ManagerOfT();
  M.Open();
  auto Held = std::make_unique<TVXLLocalCursor>(M, "T", true, false, cdShared);
  const struct {
    const char* Alter;
    int32_t Id;
    const char* Name;
  } Cases[] = {
      {"ALTER TABLE T ALTER COLUMN Name SET 'new'", 100, "new"},
      {"ALTER TABLE T ALTER COLUMN Name SET UPPER('up')", 101, "UP"},
      {"ALTER TABLE T ALTER COLUMN Name DROP DEFAULT", 102, "NULL"},
      {"ALTER TABLE T ALTER COLUMN Name SET 'back'", 103, "back"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Alter);
    Run(*DB, C.Alter);
    ASSERT_EQ(&ManagerOfT(), &M);
    const std::string Id = std::to_string(C.Id);
    Run(*DB, "INSERT INTO T (ID, Qty) VALUES (" + Id + ", 1)");
    EXPECT_EQ(Column(*DB, "SELECT Name FROM T WHERE ID = " + Id), (std::vector<std::string>{C.Name}));
  }
  Held.reset();
  M.Close(false);
  // Reopened, the table keeps the last default.
  Run(*DB, "INSERT INTO T (ID, Qty) VALUES (104, 1)");
  EXPECT_EQ(Column(*DB, "SELECT Name FROM T WHERE ID = 104"), (std::vector<std::string>{"back"}));
}

// A change of definition made by another session shows in the next
// statement here: columns added and dropped, an index dropped.
TEST_F(CursorShapes, AnotherSessionsChangesShowInTheNextStatement) {
  EXPECT_EQ(Column(*DB, "SELECT Qty FROM T WHERE ID = 2"), (std::vector<std::string>{"20"}));
  std::unique_ptr<TVXLLocalSessionManager> Other = AdminSession("other");
  TVXLLocalDatabaseManager* OtherDB = Open(*Other);
  ASSERT_NE(OtherDB, nullptr);
  Run(*OtherDB, "ALTER TABLE T ADD COLUMN Extra INTEGER");
  Run(*OtherDB, "UPDATE T SET Extra = ID + 100");
  EXPECT_EQ(Column(*DB, "SELECT Extra FROM T WHERE ID = 2"), (std::vector<std::string>{"102"}));
  Run(*OtherDB, "ALTER TABLE T DROP COLUMN Qty");
  Run(*OtherDB, "DROP INDEX TName FROM T");
  EXPECT_EQ(Column(*DB, "SELECT Extra FROM T WHERE Name = 'old' AND ID = 4"), (std::vector<std::string>{"104"}));
  EXPECT_THROW(Column(*DB, "SELECT Qty FROM T"), EVXLException);
  TVXLDatabaseManager* D = OtherDB;
  Other->CloseDatabase(D);
}

// A table with a computed column shares no description: each cursor has its
// own copy, and the computed values are right in every one.
TEST_F(CursorShapes, ComputedColumnsKeepACopyPerCursor) {
  Run(*DB, "CREATE TABLE C (ID INTEGER PRIMARY KEY, Twice INTEGER COMPUTED ALWAYS AS (ID * 2))");
  Run(*DB, "INSERT INTO C (ID) VALUES (4)");
  TVXLTableManager& M = ManagerOf("C");
  EXPECT_EQ(M.CursorShape(), nullptr);
  for (int32_t Round = 0; Round < 2; ++Round)
    EXPECT_EQ(Column(*DB, "SELECT Twice FROM C WHERE ID = 4"), (std::vector<std::string>{"8"}));
  EXPECT_EQ(M.CursorShapesBuilt(), 0);
}

}  // namespace
}  // namespace cursorshape_test
}  // namespace vxl::test
