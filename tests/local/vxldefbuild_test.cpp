// Definition builders: statement text parsed and validated against a real
// database, then the builders fill configuration and catalog objects.
#include <memory>
#include <string>
#include <vector>

#include "model/vxljob.h"
#include "model/vxlstore.h"
#include "vxldefinitiontest.h"

namespace vxl::test {
namespace defbuild_test {
namespace {

// Each test hands statement text to Parse, passes the prepared node to one of the evaluator's
// Define methods or to AlterTableDefinition, and reads the result back from the filled object.
// Define yields a table that the test owns and the catalog doesn't hold; Create saves one in the
// catalog, which a test needs when a later statement must find that table by name, as LIKE S or
// REFERENCES P does. Several tests reuse one object or preset it with old values, so that a clause
// left out of the next statement shows whether the builder resets it. Refusals are checked by
// error code.
class DefinitionBuilders : public DefinitionTest {};

// A constraint written on a column takes the column's name as suffix, one written at table level
// takes a number, and a primary key is plain PrimaryKey. Numbers run in order of declaration and
// skip names in use: in the fourth table UniqueKey_1 is given explicitly, so the unnamed key
// becomes UniqueKey_2.
TEST_F(DefinitionBuilders, ConstraintsWithoutANameGetDefaultNames) {
  struct TCase {
    const char* SQL;
    std::vector<std::string> Names;
  } Cases[] = {
      {"CREATE TABLE T (A INTEGER CHECK (A > 0), B INTEGER, CHECK (B > 0), CHECK (A < B))",
       {"Check_A", "Check_1", "Check_2"}},
      {"CREATE TABLE T (A INTEGER PRIMARY KEY, B INTEGER UNIQUE)", {"PrimaryKey", "UniqueKey_B"}},
      {"CREATE TABLE T (A INTEGER, B INTEGER, PRIMARY KEY (A), UNIQUE (B), UNIQUE (A, B))",
       {"PrimaryKey", "UniqueKey_1", "UniqueKey_2"}},
      {"CREATE TABLE T (A INTEGER, CONSTRAINT UniqueKey_1 UNIQUE (A), UNIQUE (A))", {"UniqueKey_1", "UniqueKey_2"}},
      {"CREATE TABLE T (ID INTEGER PRIMARY KEY, P INTEGER, FOREIGN KEY (P) REFERENCES T (ID))",
       {"PrimaryKey", "ForeignKey_1"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    auto T = Define(C.SQL);
    // ConstraintNames leaves out hidden constraints, so tables without a declared primary key
    // don't list the hidden one here. The comparison also fixes the order of declaration.
    EXPECT_EQ(ConstraintNames(*T), C.Names);
    // Every key constraint has its enforcing index under its own name.
    for (int32_t I = 0; I < T->Constraints().Count(); ++I) {
      TVXLConstraint* K = T->Constraints().GetItem(I);
      // Check constraints are passed over because the index lookups below apply to key
      // constraints. The loop counts hidden constraints too, so the hidden primary key's index is
      // held to the same rule.
      if (K->ConstraintType() == ctCheck) continue;
      EXPECT_EQ(K->GetEnforcingIndex()->Name(), K->Name());
      EXPECT_EQ(K->GetEnforcingIndex()->GetOwnerConstraint(), K);
    }
    if (C.Names.back() == "ForeignKey_1") {
      auto* FK = static_cast<TVXLConstraint*>(T->Constraints().FindByName("ForeignKey_1", true));
      // The table refers to itself while it is still being built and is not in the catalog, so the
      // target must be this very object. The key is found from the referenced column: ID leads to
      // PrimaryKey.
      EXPECT_EQ(FK->GetTargetTable(), T.get());
      EXPECT_EQ(FK->GetTargetConstraint()->Name(), "PrimaryKey");
    }
  }
}

TEST_F(DefinitionBuilders, OnlyATableWithoutADeclaredPrimaryKeyGetsTheHiddenOne) {
  auto Plain = Define("CREATE TABLE T (A INTEGER)");
  EXPECT_NE(Plain->Constraints().FindByName(PrimaryKeyOnRowIDName, false), nullptr);
  auto Keyed = Define("CREATE TABLE T (A INTEGER PRIMARY KEY)");
  EXPECT_EQ(Keyed->Constraints().FindByName(PrimaryKeyOnRowIDName, false), nullptr);
}

// Constraints and indexes have separate names, but the enforcing index must fit among the table's
// indexes. With IX taken, the constraint keeps the name IX and its index becomes IX1.
TEST_F(DefinitionBuilders, AUniqueKeyNamedLikeAnIndexGetsANumberedEnforcingIndex) {
  auto Work = Define("CREATE TABLE T (A INTEGER, B INTEGER)");
  std::unique_ptr<TVXLIndex> Index(static_cast<TVXLIndex*>(Work->Indexes().CreateItem()));
  Index->SetName("IX");
  Eval().DefineIndex(*Work, *Index, Parse("CREATE INDEX IX ON T (B DESC)"));
  // The table takes over ownership here. The index has to be in place before the ALTER below, or
  // the name IX would still be free for the key's own index.
  Work->Indexes().AddOwned(std::move(Index));
  Eval().AlterTableDefinition(*Work, Parse("ALTER TABLE T ADD CONSTRAINT IX UNIQUE (A)"));
  auto* Key = static_cast<TVXLConstraint*>(Work->Constraints().FindByName("IX", true));
  EXPECT_EQ(Key->GetEnforcingIndex()->Name(), "IX1");
  auto* Plain = static_cast<TVXLIndex*>(Work->Indexes().FindByName("IX", true));
  // The descending column tells the two indexes apart: it shows that IX is still the one built on
  // B DESC and was not replaced by the key's index on A.
  EXPECT_TRUE(Plain->Columns().GetItem(0)->Descending());
}

// A bare LIKE takes over the columns but leaves out identity, default and generation expression;
// each INCLUDING option brings back its own setting and no other. The row with EXCLUDING IDENTITY
// shows that it doesn't disturb the defaults asked for beside it.
TEST_F(DefinitionBuilders, LikeCopiesSettingsOnlyForTheIncludingOptions) {
  TVXLBaseTable* S = Create(
      "CREATE TABLE S (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 5, INCREMENT BY 2), "
      "D INTEGER DEFAULT 7, G INTEGER GENERATED ALWAYS AS (D * 2))");
  struct TCase {
    const char* Options;
    bool Identity, Default, Generated;
  } Cases[] = {
      {"", false, false, false},
      {" INCLUDING IDENTITY", true, false, false},
      {" INCLUDING DEFAULTS EXCLUDING IDENTITY", false, true, false},
      {" INCLUDING GENERATED", false, false, true},
      {" INCLUDING IDENTITY INCLUDING DEFAULTS INCLUDING GENERATED", true, true, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Options);
    auto T = Define(std::string("CREATE TABLE T (LIKE S") + C.Options + ", E INTEGER)");
    // The copied columns stand where LIKE stands in the list, so E follows them. The row
    // identifier appears once, at the front, and is not copied a second time from S.
    EXPECT_EQ(ColumnNames(*T), (std::vector<std::string>{RowIDColumnName, "ID", "D", "G", "E"}));
    auto Col = [&](const char* Name) { return static_cast<TVXLColumn*>(T->Columns().FindByName(Name, true)); };
    EXPECT_EQ(Col("ID")->Identity(), C.Identity);
    // The seed comes from START WITH 5 when identity is copied and is 0 otherwise. ReadOnly goes
    // with it: without the option, ID becomes an ordinary column that can be written.
    EXPECT_EQ(Col("ID")->IdentitySeed(), C.Identity ? 5 : 0);
    EXPECT_EQ(Col("ID")->ReadOnly(), C.Identity);
    EXPECT_EQ(Col("D")->HasDefault(), C.Default);
    EXPECT_EQ(Col("G")->Generated(), C.Generated);
    EXPECT_EQ(Col("G")->ReadOnly(), C.Generated);
    // Copies are new columns, never the source's.
    for (const char* Name : {"ID", "D", "G"})
      EXPECT_NE(Col(Name)->ID(), static_cast<TVXLColumn*>(S->Columns().FindByName(Name, true))->ID());
  }
}

TEST_F(DefinitionBuilders, LikeDoesNotFindATableTheUserCannotSee) {
  TVXLBaseTable* S = Create("CREATE TABLE S (A INTEGER)");
  TVXLUser* U = AddUser(*A, "U", "pw");
  Db->CatalogManager().BeginUpdate();
  // U gets no privilege of its own in this test, so taking SELECT from the public role is what
  // hides S from it. This has to happen while Administrator is still the current user.
  S->Revoke(A->Configuration().GetPublicRole(), ptSelect, true);
  Db->CatalogManager().EndUpdate();
  // Parse and Define both ask the session for its current user, so this scope makes the whole
  // definition run as U.
  TVXLUserScope As(*A, U);
  const EVXLException E = SessionErrorOf([&] { Define("CREATE TABLE T (LIKE S)"); });
  EXPECT_EQ(E.ErrorCode(), 401);
  // The message is the one for a missing table, so the user doesn't learn that S exists.
  EXPECT_EQ(E.ErrorMessage(), "The table S does not exist");
}

// Position 0 belongs to the row identifier, and A, B and C hold 1 to 3. AT 0 is therefore raised
// to 1, AT 99 is lowered to 4, the place after C, and leaving AT out also gives 4.
TEST_F(DefinitionBuilders, AddColumnAtIsClampedBetweenTheRowIdentifierAndTheEnd) {
  struct TCase {
    const char* At;
    int32_t Position;
  } Cases[] = {{" AT 0", 1}, {" AT 1", 1}, {" AT 2", 2}, {" AT 4", 4}, {" AT 99", 4}, {"", 4}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.At);
    auto Work = Define("CREATE TABLE T (A INTEGER, B INTEGER, C INTEGER)");
    Eval().AlterTableDefinition(*Work, Parse(std::string("ALTER TABLE T ADD COLUMN N INTEGER") + C.At));
    auto* N = static_cast<TVXLColumn*>(Work->Columns().FindByName("N", true));
    EXPECT_EQ(N->Index(), C.Position);
    // The new column has no counterpart among the columns the table had before, which -1 records.
    EXPECT_EQ(N->SourceColumnNumber(), -1);
    EXPECT_EQ(Work->Columns().GetItem(0)->Name(), RowIDColumnName);
    EXPECT_TRUE(Work->StructureChanged());
  }
}

TEST_F(DefinitionBuilders, MoveToNeverPassesTheRowIdentifier) {
  struct TCase {
    const char* To;
    std::vector<std::string> Order;
    bool Changed;
  } Cases[] = {
      {"0", {RowIDColumnName, "B", "A", "C"}, true},    // below 1: taken as 1
      {"1", {RowIDColumnName, "B", "A", "C"}, true},
      {"2", {RowIDColumnName, "A", "B", "C"}, false},  // its own position
      {"99", {RowIDColumnName, "A", "C", "B"}, true},   // past the end: last
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.To);
    auto Work = Define("CREATE TABLE T (A INTEGER, B INTEGER, C INTEGER)");
    Eval().AlterTableDefinition(*Work, Parse(std::string("ALTER TABLE T ALTER COLUMN B MOVE TO ") + C.To));
    EXPECT_EQ(ColumnNames(*Work), C.Order);
    // B starts at position 2, so MOVE TO 2 changes nothing and must not mark the structure as
    // changed.
    EXPECT_EQ(Work->StructureChanged(), C.Changed);
    // A move shifts the neighbours as well, so every column's Index has to be renumbered: with B
    // moved to 1, A goes from 1 to 2.
    for (int32_t I = 0; I < Work->Columns().Count(); ++I) EXPECT_EQ(Work->Columns().GetItem(I)->Index(), I);
  }
}

// The flag depends on the effect of an item, not on its keyword: ALTER COLUMN A AS INTEGER
// restates the existing type and leaves it false, while BIGINT or an added NOT NULL sets it. A new
// kind of ALTER item belongs in this table with its expected answer.
TEST_F(DefinitionBuilders, OnlyItemsThatChangeTheFilesNeedARowCopy) {
  struct TCase {
    const char* Alter;
    bool Changed;
  } Cases[] = {
      {"DESCRIPTION 'x'", false},
      {"VERSION 2.5", false},
      {"MAX ROW BUFFER SIZE 65536 MAX BLOB BUFFER SIZE 8192", false},
      {"ALTER COLUMN A DESCRIPTION 'd'", false},
      {"ALTER COLUMN A SET 5", false},
      {"ALTER COLUMN B DROP DEFAULT", false},
      {"ALTER COLUMN A AS INTEGER", false},
      {"ALTER CONSTRAINT Positive DESCRIPTION 'p'", false},
      {"ALTER COLUMN A AS BIGINT", true},
      {"ALTER COLUMN A AS INTEGER NOT NULL", true},
      {"ADD COLUMN N INTEGER", true},
      {"ADD CONSTRAINT U UNIQUE (A)", true},
      {"DROP COLUMN C", true},
      {"DROP CONSTRAINT Positive", true},
      {"ENCRYPTED", true},
      {"INDEX PAGE SIZE 8192", true},
      {"BLOB BLOCK SIZE 1024", true},
      {"PUBLISH COMPRESSION 3", true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Alter);
    // The table is built anew for each row so that a flag set by one item can't leak into the
    // next. It carries a default, a spare column and a named check so that the DROP items have
    // something to remove.
    auto Work = Define("CREATE TABLE T (A INTEGER, B INTEGER DEFAULT 1, C INTEGER, CONSTRAINT Positive CHECK (A > 0))");
    Eval().AlterTableDefinition(*Work, Parse(std::string("ALTER TABLE T ") + C.Alter));
    EXPECT_EQ(Work->StructureChanged(), C.Changed);
    EXPECT_FALSE(Work->IdentityChanged());
  }
}

// A restart changes the seed and marks both the column and the table, but through IdentityChanged
// rather than StructureChanged, so it asks for no row copy.
TEST_F(DefinitionBuilders, RestartWithNeedsAnIdentityColumn) {
  auto Work = Define("CREATE TABLE T (ID INTEGER GENERATED BY DEFAULT AS IDENTITY, A INTEGER)");
  Eval().AlterTableDefinition(*Work, Parse("ALTER TABLE T ALTER COLUMN ID RESTART WITH 100"));
  auto* ID = static_cast<TVXLColumn*>(Work->Columns().FindByName("ID", true));
  EXPECT_EQ(ID->IdentitySeed(), 100);
  EXPECT_TRUE(ID->RestartIdentity());
  EXPECT_TRUE(Work->IdentityChanged());
  EXPECT_FALSE(Work->StructureChanged());
  const EVXLException E =
      SessionErrorOf([&] { Eval().AlterTableDefinition(*Work, Parse("ALTER TABLE T ALTER COLUMN A RESTART WITH 1")); });
  EXPECT_EQ(E.ErrorCode(), 100);
  // The hidden row identifier is the engine's own.
  const EVXLException S = SessionErrorOf(
      [&] { Eval().AlterTableDefinition(*Work, Parse("ALTER TABLE T ALTER COLUMN __RowID DESCRIPTION 'x'")); });
  // The description is an item that an ordinary column accepts, so the refusal comes from the
  // column itself, and its code differs from the 100 given for the non-identity column.
  EXPECT_EQ(S.ErrorCode(), 200);
}

TEST_F(DefinitionBuilders, ForeignKeysLinkTheirTargetsKeyAndCanBeDroppedAgain) {
  TVXLBaseTable* P = Create("CREATE TABLE P (ID INTEGER PRIMARY KEY, Code INTEGER UNIQUE)");
  // Linking a foreign key also alters P, which is in the catalog, so the update stays open around
  // all the definitions and is cancelled at the end.
  Db->CatalogManager().BeginUpdate();
  auto Child = Define("CREATE TABLE C (A INTEGER REFERENCES P (Code) ON DELETE RESTRICT, B INTEGER, "
                      "FOREIGN KEY (B) REFERENCES P (ID) ON UPDATE RESTRICT)");
  auto* Inline = static_cast<TVXLConstraint*>(Child->Constraints().FindByName("ForeignKey_A", true));
  auto* Table = static_cast<TVXLConstraint*>(Child->Constraints().FindByName("ForeignKey_1", true));
  // The target key is picked by the referenced columns: Code leads to UniqueKey_Code, and ID below
  // leads to PrimaryKey.
  EXPECT_EQ(Inline->GetTargetConstraint()->Name(), "UniqueKey_Code");
  EXPECT_EQ(Inline->DeleteAction(), raRestrict);
  EXPECT_EQ(Table->GetTargetConstraint()->Name(), "PrimaryKey");
  EXPECT_EQ(Table->UpdateAction(), raRestrict);
  EXPECT_TRUE(P->NewForeignKeyTarget());
  auto* Key = static_cast<TVXLConstraint*>(P->Constraints().FindByName("PrimaryKey", true));
  // The count is 1 although the child has two foreign keys, because ForeignKey_A is linked to
  // UniqueKey_Code. Dropping ForeignKey_1 must undo this link on P's side and remove the key's
  // index from the child.
  ASSERT_EQ(Key->SourceConstraints().Count(), 1);
  Eval().AlterTableDefinition(*Child, Parse("ALTER TABLE C DROP CONSTRAINT ForeignKey_1"));
  EXPECT_EQ(Key->SourceConstraints().Count(), 0);
  EXPECT_EQ(Child->Indexes().FindByName("ForeignKey_1", false), nullptr);
  const EVXLException E = SessionErrorOf(
      [&] { Define("CREATE TABLE D (A INTEGER, FOREIGN KEY (A) REFERENCES P (A))"); });
  // P has the columns ID and Code but no A, and the failed column lookup gives the same code as a
  // missing table.
  EXPECT_EQ(E.ErrorCode(), 401);
  // The builders take every action; the table's validation refuses those
  // the engine does not carry out.
  const EVXLException V = SessionErrorOf(
      [&] { Define("CREATE TABLE D (A INTEGER, FOREIGN KEY (A) REFERENCES P (ID) ON DELETE CASCADE)"); });
  EXPECT_EQ(V.ErrorCode(), 100);
  // ForeignKey_A still points into P, so the child is destroyed before the cancel undoes the
  // changes made there.
  Child.reset();
  Db->CatalogManager().CancelUpdate();
}

TEST_F(DefinitionBuilders, TriggerTimingsFollowTheNameNodesCode) {
  TVXLBaseTable* T = Create("CREATE TABLE T (A INTEGER, B INTEGER)");
  struct TCase {
    const char* Timing;
    TVXLTriggerActionTime Time;
    TVXLTriggerActionType Type;
  } Cases[] = {
      {"BEFORE INSERT", atBefore, taInsert}, {"BEFORE UPDATE", atBefore, taUpdate},
      {"BEFORE DELETE", atBefore, taDelete}, {"AFTER INSERT", atAfter, taInsert},
      {"AFTER UPDATE", atAfter, taUpdate},   {"AFTER DELETE", atAfter, taDelete},
      {"ERROR INSERT", atError, taInsert},   {"ERROR UPDATE", atError, taUpdate},
      {"ERROR DELETE", atError, taDelete},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Timing);
    std::unique_ptr<TVXLTrigger> G(static_cast<TVXLTrigger*>(T->Triggers().CreateItem()));
    // The old text shows that a statement without DESCRIPTION clears it instead of leaving it
    // alone.
    G->SetDescription("old");
    Eval().DefineTrigger(*T, *G, Parse(std::string("CREATE TRIGGER G ") + C.Timing + " ON T BEGIN END"));
    EXPECT_EQ(G->ActionTime(), C.Time);
    EXPECT_EQ(G->ActionType(), C.Type);
    EXPECT_EQ(G->Condition().SQLText(), "");
    EXPECT_EQ(G->Description(), "");
    EXPECT_EQ(G->TriggerColumns().Count(), 0);
  }
  std::unique_ptr<TVXLTrigger> G(static_cast<TVXLTrigger*>(T->Triggers().CreateItem()));
  Eval().DefineTrigger(*T, *G,
                       Parse("CREATE TRIGGER G AFTER UPDATE OF B ON T WHEN NewRow.A > 0 BEGIN END DESCRIPTION 'd'"));
  EXPECT_NE(G->Condition().SQLText(), "");
  // UPDATE OF B fills the column list with B alone; the plain AFTER UPDATE above leaves the list
  // empty.
  ASSERT_EQ(G->TriggerColumns().Count(), 1);
  EXPECT_EQ(G->TriggerColumns().GetItem(0)->GetColumn()->Name(), "B");
  EXPECT_EQ(G->Description(), "d");
}

TEST_F(DefinitionBuilders, ARemoteStoreFallsBackToItsDefaultsAndALocalOneKeepsThem) {
  TVXLStore Store(&A->Configuration());
  // The presets all differ from the defaults expected below, so each check proves a reset by the
  // builder and not a value left from construction.
  Store.SetCompression(9);
  Store.SetTimeout(5);
  Store.SetPing(true);
  Store.SetPingInterval(10);
  Store.SetEncrypted(true);
  Store.SetEncryptionPassword("secret");
  Store.SetDescription("old");
  Eval().DefineStore(Store, Parse("CREATE STORE S AS REMOTE ADDRESS '10.0.0.1' PORT 12010 USER u PASSWORD 'p' STORE r"));
  EXPECT_EQ(Store.StoreType(), srRemote);
  EXPECT_EQ(Store.Compression(), 6);
  EXPECT_EQ(Store.Timeout(), 180);
  EXPECT_FALSE(Store.Ping());
  EXPECT_EQ(Store.PingInterval(), 60);
  EXPECT_FALSE(Store.Encrypted());
  EXPECT_EQ(Store.EncryptionPassword(), DefaultEncryptionPassword);
  EXPECT_EQ(Store.Description(), "");
  EXPECT_EQ(Store.UserName(), "u");
  EXPECT_EQ(Store.RemoteStore(), "r");
  Eval().DefineStore(Store, Parse("ALTER STORE S AS REMOTE HOST 'h' SERVICE 'svc' USER u PASSWORD 'p' STORE r "
                                  "ENCRYPTED WITH PASSWORD 'k' COMPRESSION 2 TIMEOUT 30 PING 15"));
  // HOST and SERVICE take the place of ADDRESS and PORT, so the pair from the first statement must
  // be emptied: the address to an empty string, the port from 12010 to 0.
  EXPECT_EQ(Store.Address(), "");
  EXPECT_EQ(Store.Host(), "h");
  EXPECT_EQ(Store.Port(), 0);
  EXPECT_EQ(Store.Service(), "svc");
  EXPECT_TRUE(Store.Encrypted());
  EXPECT_EQ(Store.EncryptionPassword(), "k");
  EXPECT_EQ(Store.Compression(), 2);
  EXPECT_EQ(Store.Timeout(), 30);
  // PING 15 sets two fields at once, the switch and its interval.
  EXPECT_TRUE(Store.Ping());
  EXPECT_EQ(Store.PingInterval(), 15);
  Eval().DefineStore(Store, Parse("ALTER STORE S AS LOCAL PATH '/data/s'"));
  EXPECT_EQ(Store.StoreType(), srLocal);
  EXPECT_EQ(Store.Path(), "/data/s");
  // Turning the store local sets its type and path but leaves the remote settings standing, so
  // host and compression keep the values of the previous statement.
  EXPECT_EQ(Store.Host(), "h");
  EXPECT_EQ(Store.Compression(), 2);
}

// The two monthly forms exclude each other: a day number leaves the ordinal at woNone and the
// weekday at 0, and a week ordinal sets the day number back to 0. Since one job object takes every
// statement in turn, the test also shows that months and category don't carry over.
TEST_F(DefinitionBuilders, MonthlyJobsTakeEitherADayNumberOrAWeekOrdinal) {
  const std::string Head = "CREATE JOB J RUN AS Administrator FROM DATE '2026-01-01' TO DATE '2026-12-31' ";
  const std::string Tail = " BETWEEN TIME '01:00' AND TIME '23:00' BEGIN END";
  const std::string Categorized = " BETWEEN TIME '01:00' AND TIME '23:00' CATEGORY 'c' BEGIN END";
  TVXLJob Job(&A->Configuration());
  Job.SetDescription("old");
  Eval().DefineJob(Job, Parse(Head + "MONTHLY ON DAY 5 OF Jan, Mar" + Categorized));
  EXPECT_EQ(Job.ScheduleType(), jtMonthly);
  EXPECT_EQ(Job.DayNumber(), 5);
  EXPECT_EQ(Job.WeekOrdinal(), woNone);
  EXPECT_EQ(Job.WeekDay(), 0);
  EXPECT_TRUE(Job.Month(1));
  EXPECT_FALSE(Job.Month(2));
  EXPECT_TRUE(Job.Month(3));
  EXPECT_EQ(Job.RunAsUserName(), "Administrator");
  // Times are held in milliseconds since midnight: 01:00 is 60 * 60 * 1000 = 3600000.
  EXPECT_EQ(Job.StartTime(), 3600000);
  EXPECT_EQ(Job.Description(), "");
  EXPECT_EQ(Job.Category(), "c");
  Eval().DefineJob(Job, Parse(Head + "MONTHLY ON LAST Fri OF Dec" + Tail));
  EXPECT_EQ(Job.DayNumber(), 0);
  EXPECT_EQ(Job.WeekOrdinal(), woLast);
  // Weekdays count from Monday as 1, so Fri is 5; the weekly schedule below uses the same numbers
  // for Day.
  EXPECT_EQ(Job.WeekDay(), 5);
  EXPECT_FALSE(Job.Month(1));
  EXPECT_TRUE(Job.Month(12));
  EXPECT_EQ(Job.Category(), "");
  Eval().DefineJob(Job, Parse(Head + "EVERY 2 WEEKS ON Mon, Fri" + Tail));
  EXPECT_EQ(Job.Interval(), 2);
  EXPECT_TRUE(Job.Day(1));
  EXPECT_TRUE(Job.Day(5));
  EXPECT_FALSE(Job.Day(2));
  const EVXLException E = SessionErrorOf([&] {
    Eval().DefineJob(Job, Parse("CREATE JOB J RUN AS Nobody FROM DATE '2026-01-01' TO DATE '2026-12-31' ONCE" + Tail));
  });
  // The RUN AS name is looked up among the users while the job is defined, so an unknown one is
  // refused here and not when the job is due.
  EXPECT_EQ(E.ErrorCode(), 401);
}

TEST_F(DefinitionBuilders, AnOmittedDescriptionOrPathFallsBackToItsDefault) {
  TVXLDatabaseContainer D(&A->Configuration());
  D.SetDescription("old");
  D.SetPath("/x");
  Eval().DefineDatabase(D, Parse("CREATE DATABASE N IN MEMORY"));
  EXPECT_TRUE(D.InMemory());
  // IN MEMORY and PATH displace each other: the first clears the old path, and the PATH in the
  // next statement switches InMemory off again.
  EXPECT_EQ(D.Path(), "");
  EXPECT_EQ(D.Description(), "");
  Eval().DefineDatabase(D, Parse("ALTER DATABASE N PATH '/data/n' ENCRYPTED CATALOG DESCRIPTION 'n'"));
  EXPECT_FALSE(D.InMemory());
  EXPECT_EQ(D.Path(), "/data/n");
  EXPECT_TRUE(D.EncryptedCatalog());
  EXPECT_EQ(D.Description(), "n");
  TVXLRole R(&A->Configuration());
  R.SetDescription("old");
  Eval().DefineRole(R, Parse("ALTER ROLE R"));
  // ALTER describes the whole object anew, so a role altered without DESCRIPTION loses the one it
  // had.
  EXPECT_EQ(R.Description(), "");
  TVXLUser U(&A->Configuration());
  const EVXLException E = SessionErrorOf([&] { Eval().DefineUser(U, Parse("CREATE USER U PASSWORD ''")); });
  EXPECT_EQ(E.ErrorCode(), 100);
}

TEST_F(DefinitionBuilders, ACollateSuffixSetsTheInsensitivityBits) {
  auto T = Define("CREATE TABLE T (A VARCHAR(10) COLLATE ANSI_CI, B VARCHAR(10))");
  // From here on this A hides the fixture's session of the same name.
  auto* A = static_cast<TVXLColumn*>(T->Columns().FindByName("A", true));
  auto* B = static_cast<TVXLColumn*>(T->Columns().FindByName("B", true));
  // The collation is tested by its case bit alone, which leaves the rest of the value open. B has
  // no COLLATE clause and must come out without that bit.
  EXPECT_NE(A->Collation() & CollationCaseInsensitive, 0);
  EXPECT_EQ(B->Collation() & CollationCaseInsensitive, 0);
  EXPECT_EQ(A->Length(), 10);
}

}  // namespace
}  // namespace defbuild_test
}  // namespace vxl::test
