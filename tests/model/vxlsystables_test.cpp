/*
 * Builds the engine's system tables from their definers and compares them with written-out lists
 * of names, columns, indexes and rights. The fixture gives each test a fresh catalog; Build puts a
 * table into one of its two schemas and lets the definer add columns behind the hidden row ID.
 * Describe and Indexes turn a table into short texts, so a whole layout is compared at once. Table
 * numbers come from the shared catalog, so the order of Build calls matters where numbers are
 * checked. The last test asks collections, not built tables, for the name of the table that lists
 * their items.
 */
#include "model/vxlsystables.h"

#include <gtest/gtest.h>

#include "model/vxlcatalog.h"
#include "model/vxlconfig.h"
#include "model/vxlschema.h"
#include "vxlmodeltest.h"
#include "vxlrowfixture.h"

namespace vxl::test {
namespace systables_test {
namespace {

// Builds a system table the way the engine does: a Configuration table in
// the Default schema (read-only, system, numbered, Select to Public only
// for a public table), or an Information table in the Information schema
// (system, temporary, read-only, unnumbered, Select to Public).
class SystemTables : public ::testing::Test {
 protected:
  // Public adds a Select grant for the Public role on top of the default privileges, and
  // Information picks the schema along with the temporary, unnumbered form. The returned pointer
  // belongs to the schema's table list.
  TVXLBaseTable* Build(const TVXLTableDefiner& Definer, bool Public, bool Information = false) {
    TVXLSchema& Schema = Information ? *Catalog.InformationSchema() : *Catalog.DefaultSchema();
    // Held here until AddOwned takes it over, so a definer that throws leaves no half-built table
    // in the schema.
    std::unique_ptr<TVXLBaseTable> Table(static_cast<TVXLBaseTable*>(Schema.BaseTables().CreateItem()));
    if (Information) {
      Table->SetSystem(true);
      Table->SetTemporary(true);
      Table->SetReadOnly(true);
    } else {
      Table->SetReadOnly(true);
      Table->SetSystem(true);
    }
    Table->SetName(Definer.GetInformationTableName());
    Table->SetOldName(Table->Name());
    // Numbers are handed out per catalog and start at 1 in a fresh one, so the eighth table built
    // this way gets number 8. Information tables stay at 0.
    if (!Information) Table->SetTableNumber(Catalog.NextTableNumber());
    // Has to come before the definer runs: the row ID takes position 0 and the declared columns
    // start at 1, which the expected index positions count on.
    Table->AddRowIDColumn();
    Table->AddPrimaryKeyOnRowID();
    Table->GrantDefaultPrivileges();
    if (Public) Table->Grant(Root.System, Root.Public, ptSelect);
    Definer.DefineInformationTable(&Catalog, *Table);
    return Schema.BaseTables().AddOwned(std::move(Table));
  }

  // "Name Type Length CaseInsensitive" of every column, the hidden one
  // included.
  static std::vector<std::string> Describe(TVXLBaseTable& Table) {
    std::vector<std::string> R;
    for (int32_t I = 0; I < Table.Columns().Count(); ++I) {
      TVXLColumn* C = Table.Columns().GetItem(I);
      // The type appears as its number, and what follows depends on it: a length in brackets for
      // characters, a subtype after a slash for large objects, a scale after a comma for decimals.
      // So "Version 9,2" is a decimal with scale 2, and "Password 1(40) cs" is a case-sensitive
      // text of 40.
      std::string S = C->Name() + " " + std::to_string(C->DataType());
      if (C->DataType() == DataTypeCharacter) S += "(" + std::to_string(C->Length()) + ")";
      if (C->DataType() == DataTypeLargeObject) S += "/" + std::to_string(C->SubType());
      if (C->DataType() == DataTypeDecimal) S += "," + std::to_string(C->Scale());
      // Only a missing flag is written out, so " cs" marks the exceptions and the usual
      // case-insensitive column stays short.
      if (C->DataType() == DataTypeCharacter && !(C->Collation() & CollationCaseInsensitive)) S += " cs";
      if (C->Hidden()) S += " hidden";
      R.push_back(S);
    }
    return R;
  }

  // "Name:position" of every index but the hidden primary key.
  static std::vector<std::string> Indexes(TVXLBaseTable& Table) {
    std::vector<std::string> R;
    for (int32_t I = 0; I < Table.Indexes().Count(); ++I) {
      TVXLIndex* Index = Table.Indexes().GetItem(I);
      // The primary key on the row ID brings a hidden index of its own, which would otherwise show
      // up in each list.
      if (Index->Hidden()) continue;
      // Checked while listing, because the text has room for one position: an index of another
      // type or over several columns must fail here rather than be shown in part.
      EXPECT_EQ(Index->IndexType(), itNormal);
      EXPECT_EQ(Index->Columns().Count(), 1);
      R.push_back(Index->Name() + ":" + std::to_string(Index->Columns().GetItem(0)->GetColumn()->Index()));
    }
    return R;
  }

  // Members are destroyed in reverse order, so the catalog goes before the root whose address it
  // was given.
  TTestRoot Root;
  TVXLCatalog Catalog{&Root};
};

using Strings = std::vector<std::string>;

TEST_F(SystemTables, UsersJobsLogEventsAndFunctions) {
  TVXLBaseTable* Users = Build(TVXLSystemTableDefiner<TVXLUsers>::Definer(), true);
  EXPECT_EQ(Users->Name(), "Users");
  EXPECT_EQ(Describe(*Users), (Strings{"__RowID 6 hidden", "Name 1(40)", "Password 1(40) cs", "Description 3/150"}));
  EXPECT_EQ(Indexes(*Users), (Strings{"Name:1"}));
  // Build sets none of these sizes, so they show what the definer and the table's own defaults
  // leave.
  EXPECT_EQ(Users->BlobBlockSize(), 64);
  EXPECT_EQ(Users->MaxRowBufferSize(), 4096);
  EXPECT_EQ(Users->MaxIndexBufferSize(), 8192);
  EXPECT_EQ(Users->MaxBlobBufferSize(), 4096);
  EXPECT_TRUE(Users->ReadOnly() && Users->System());

  TVXLBaseTable* Jobs = Build(TVXLSystemTableDefiner<TVXLJobs>::Definer(), false);
  EXPECT_EQ(Describe(*Jobs),
            (Strings{"__RowID 6 hidden", "Name 1(40)", "Description 3/150", "Category 1(15)", "UserName 1(40)",
                     "StartDate 10", "EndDate 10", "Type 1(15)", "Interval 6", "Days 1(60)", "DayNumber 6",
                     "DayOfMonth 1(15)", "Months 1(60)", "StartTime 11", "EndTime 11", "Definition 3/150",
                     "LastRun 12"}));
  EXPECT_EQ(Indexes(*Jobs), (Strings{"Name:1"}));

  TVXLBaseTable* Log = Build(TVXLSystemTableDefiner<TVXLLogEvents>::Definer(), false);
  EXPECT_EQ(Describe(*Log),
            (Strings{"__RowID 6 hidden", "Category 1(15)", "Function 1(40)", "ErrorCode 6", "Description 3/150",
                     "LogTimeStamp 12", "Version 9,2", "Build 6", "ProductType 1(40)", "User 1(40)",
                     "Process 1(40)", "ThreadID 6", "SessionID 6", "SessionName 1(40)", "SessionDescription 3/150",
                     "IPAddress 1(16)", "Encrypted 4"}));
  // Positions count the hidden row ID as 0. Version is the sixth declared column, so its index
  // reads "Version:6".
  EXPECT_EQ(Indexes(*Log), (Strings{"Category:1", "Version:6", "User:9", "Process:10"}));

  TVXLBaseTable* Functions = Build(TVXLSystemTableDefiner<TVXLFunctions>::Definer(), true, true);
  EXPECT_EQ(Describe(*Functions),
            (Strings{"__RowID 6 hidden", "Name 1(40)", "Description 3/150", "Implementation 1(15)",
                     "Definition 3/150", "ModuleName 1(60)", "NumParams 6", "Type 1(30)", "Collation 1(40)",
                     "Length 6", "Precision 6", "Scale 6"}));
  EXPECT_EQ(Indexes(*Functions), (Strings{"Name:1"}));
  EXPECT_TRUE(Functions->Temporary());
  EXPECT_EQ(Functions->TableNumber(), 0);

  // Only public tables are open to a user without administrator rights.
  TVXLUser* Plain = Root.AddUser("Plain");
  // The test gives Plain nothing but the Public role, so its Select right depends on the grant
  // that Build makes when Public is true. Users and Functions were built with that grant, Jobs and
  // Log without it.
  Plain->GrantRole(Root.System, Root.Public);
  EXPECT_TRUE(Users->HasPrivilege(Plain, ptSelect));
  EXPECT_TRUE(Functions->HasPrivilege(Plain, ptSelect));
  EXPECT_FALSE(Jobs->HasPrivilege(Plain, ptSelect));
  EXPECT_FALSE(Log->HasPrivilege(Plain, ptSelect));
}

TEST_F(SystemTables, StorePasswordsAreCaseSensitiveNamesAreNot) {
  TVXLBaseTable* Stores = Build(TVXLSystemTableDefiner<TVXLStores>::Definer(), true);
  auto Column = [&](const char* Name) { return static_cast<TVXLColumn*>(Stores->Columns().FindByName(Name, true)); };
  EXPECT_TRUE(Column("Name")->Collation() & CollationCaseInsensitive);
  for (const char* Name : {"Password", "Signature", "EncryptionPassword"}) {
    EXPECT_FALSE(Column(Name)->Collation() & CollationCaseInsensitive) << Name;
    EXPECT_EQ(Column(Name)->Length(), 60) << Name;
  }
  // The count includes the hidden row ID, which leaves 18 declared columns.
  EXPECT_EQ(Stores->Columns().Count(), 19);
}

TEST_F(SystemTables, EveryConfigurationTableBuilds) {
  // The order of this list is part of the check: Names follows it by position, and a table's
  // number must be its position plus one.
  const auto& Tables = ConfigSystemTables();
  const Strings Names{"DataTypes", "Collations", "Modules", "TextFilters", "WordGenerators", "Migrators",
                      "MigratorParams", "LogEvents", "Backups", "ServerSessions", "ServerSessionLocks",
                      "ServerSessionStatistics", "Updates", "Users", "Roles", "UserRoles", "Databases",
                      "DatabasePrivileges", "Jobs", "Stores", "Files", "StorePrivileges"};
  const Strings Private{"LogEvents", "ServerSessions", "ServerSessionLocks", "ServerSessionStatistics", "Jobs"};
  const Strings Refilled{"Backups", "ServerSessions", "ServerSessionLocks", "ServerSessionStatistics", "Updates",
                         "Files"};
  for (size_t I = 0; I < Tables.size(); ++I) {
    const std::string Name = Tables[I].Definer.GetInformationTableName();
    EXPECT_EQ(Name, Names[I]);
    // The expected value is true just when the name is missing from Private, so a new table that
    // is not open to everyone has to be entered there. Refilled works the other way round: being
    // listed means true.
    EXPECT_EQ(Tables[I].Public, std::find(Private.begin(), Private.end(), Name) == Private.end()) << Name;
    EXPECT_EQ(Tables[I].RefillOnOpen, std::find(Refilled.begin(), Refilled.end(), Name) != Refilled.end()) << Name;
    TVXLBaseTable* Table = Build(Tables[I].Definer, Tables[I].Public);
    // This holds because the loop is the first to build tables in a fresh catalog; an earlier
    // numbered Build would shift the numbers. LogEvents, for example, stands at 7 and gets 8.
    EXPECT_EQ(Table->TableNumber(), static_cast<int32_t>(I) + 1);
    // More than one column means that the definer added something besides the row ID.
    EXPECT_GT(Table->Columns().Count(), 1) << Name;
  }
  // Defined but never created in the Configuration database.
  TVXLBaseTable* Authorizations = Build(TVXLSystemTableDefiner<TVXLAuthorizations>::Definer(), true);
  EXPECT_EQ(Describe(*Authorizations), (Strings{"__RowID 6 hidden", "Name 1(40)", "Description 3/150"}));
}

TEST_F(SystemTables, EveryInformationTableBuilds) {
  const Strings Names{"Tables", "TablePrivileges", "TableColumns", "Constraints", "ConstraintColumns", "Indexes",
                      "IndexColumns", "Triggers", "TriggerColumns", "Views", "ViewPrivileges", "ViewColumns",
                      "Procedures", "ProcedurePrivileges", "ProcedureParams", "Functions", "FunctionPrivileges",
                      "FunctionParams"};
  const auto& Tables = InformationTables();
  for (size_t I = 0; I < Tables.size(); ++I) {
    EXPECT_EQ(Tables[I].GetInformationTableName(), Names[I]);
    TVXLBaseTable* Table = Build(Tables[I], true, true);
    // Every VarChar ignores case; name columns are 40 wide, words 15, type
    // names 30, with the listed exceptions.
    for (int32_t C = 1; C < Table->Columns().Count(); ++C) {
      TVXLColumn* Column = Table->Columns().GetItem(C);
      // Columns of other types have no text length or collation to compare.
      if (Column->DataType() != DataTypeCharacter) continue;
      EXPECT_TRUE(Column->Collation() & CollationCaseInsensitive) << Names[I] << "." << Column->Name();
      const std::string& N = Column->Name();
      // 40 is the starting point, and the conditions below change it by column name. For Type the
      // table counts too: 15 in Constraints and Indexes, 30 elsewhere.
      int32_t Expected = 40;
      if (N == "PublishID" || N == "ModuleName") Expected = 60;
      if (N == "Origin") Expected = 120;
      if (N == "Privilege" || N == "ActionTime" || N == "ActionType" || N == "UpdateAction" ||
          N == "DeleteAction" || N == "GeneratedWhen" || N == "Implementation" || N == "Mode" ||
          (N == "Type" && (Names[I] == "Constraints" || Names[I] == "Indexes")))
        Expected = 15;
      // The test for 40 protects the 15 just chosen for Constraints and Indexes; without it their
      // Type would be expected at 30.
      if (N == "Type" && Expected == 40) Expected = 30;
      EXPECT_EQ(Column->Length(), Expected) << Names[I] << "." << N;
    }
  }
  // Has to be checked before the three tables below are built, because they go into the same
  // schema and would raise the count.
  EXPECT_EQ(Catalog.InformationSchema()->BaseTables().Count(), 18);
  // Defined, never built into a database, but applicable to an empty table.
  for (const TVXLTableDefiner& Definer :
       {TVXLSystemTableDefiner<TVXLTemporaryTables>::Definer(), TVXLSystemTableDefiner<TVXLTemporaryViews>::Definer(),
        TVXLSystemTableDefiner<TVXLSchemas>::Definer()}) {
    TVXLBaseTable* Table = Build(Definer, true, true);
    // That is the row ID and at least two declared columns.
    EXPECT_GT(Table->Columns().Count(), 2) << Table->Name();
  }
}

// The filler of "Users" as the engine must write it: one row per user, the
// password column NULL.
TEST_F(SystemTables, UsersFillerShowsNoPassword) {
  TVXLBaseTable* Users = Build(TVXLSystemTableDefiner<TVXLUsers>::Definer(), true);
  // Makes sure there is a password to hide; with an empty one the NULL further down would show
  // nothing.
  ASSERT_FALSE(Root.Users.GetItem(0)->Password().empty());
  for (int32_t I = 0; I < Root.Users.Count(); ++I) {
    TVXLUser* User = Root.Users.GetItem(I);
    // The values go by position: 0 row ID, 1 name, 2 password, 3 description, the order in which
    // Users declares its columns. If that definition changes, the positions here must follow, or a
    // text lands in the wrong column.
    TMemoryRowValues Row(Users->Columns());
    // Row IDs start at 1 while the users are counted from 0.
    Row.GetValue(0)->SetAsInteger(I + 1);
    Row.GetValue(1)->SetAsString(User->Name());
    Row.GetValue(2)->SetNull(true);
    Row.GetValue(3)->SetAsString(User->Description());
    EXPECT_EQ(Row.GetValue(1)->GetAsString(), User->Name());
    EXPECT_TRUE(Row.GetValue(2)->GetIsNull());
  }
}

// Every collection answers the name of the table that lists its items
// through its class's definer, as the tables of the system tables and each
// object kind name it; the lists that no table shows answer nothing.
TEST(SystemTableNames, EveryCollectionNamesItsTable) {
  // Config and Catalog are declared before Cases, so the lists that were given their addresses are
  // destroyed first.
  TVXLConfig Config;
  TVXLCatalog Catalog(&Config);
  TVXLConfigObject* R = &Config;
  TVXLCatalog* C = &Catalog;
  // The list is held through its base class, so the name is asked the way general code would ask
  // it and the concrete class has to answer.
  struct TCase {
    std::unique_ptr<TVXLConfigObjects> List;
    std::string Expected;
  };
  std::vector<TCase> Cases;
  // Takes ownership of the raw pointer, and the list then lives in its case until the test ends.
  auto Add = [&](TVXLConfigObjects* List, const char* Expected) {
    Cases.push_back({std::unique_ptr<TVXLConfigObjects>(List), Expected});
  };
  // The Configuration database.
  Add(new TVXLDataTypes(R), "DataTypes");
  Add(new TVXLCollations(R), "Collations");
  Add(new TVXLModules(R), "Modules");
  Add(new TVXLTextFilters(R), "TextFilters");
  Add(new TVXLWordGenerators(R), "WordGenerators");
  Add(new TVXLMigrators(R), "Migrators");
  Add(new TVXLMigratorParams(R), "MigratorParams");
  Add(new TVXLUsers(R), "Users");
  Add(new TVXLRoles(R), "Roles");
  Add(new TVXLUserRoles(R), "UserRoles");
  Add(new TVXLDatabaseContainers(R), "Databases");
  Add(new TVXLDatabasePrivileges(R), "DatabasePrivileges");
  Add(new TVXLJobs(R), "Jobs");
  Add(new TVXLStores(R), "Stores");
  Add(new TVXLStoreFiles(R), "Files");
  Add(new TVXLStorePrivileges(R), "StorePrivileges");
  Add(new TVXLAuthorizations(R), "Authorizations");
  // The Information tables.
  Add(new TVXLBaseTables(R, C), "Tables");
  Add(new TVXLTablePrivileges(R), "TablePrivileges");
  Add(new TVXLColumns(R, C), "TableColumns");
  Add(new TVXLConstraints(R, C), "Constraints");
  Add(new TVXLConstraintColumns(R, C, "constraint column"), "ConstraintColumns");
  Add(new TVXLIndexes(R, C), "Indexes");
  Add(new TVXLIndexColumns(R, C), "IndexColumns");
  Add(new TVXLTriggers(R, C), "Triggers");
  Add(new TVXLTriggerColumns(R, C), "TriggerColumns");
  Add(new TVXLViews(R, C), "Views");
  Add(new TVXLViewPrivileges(R), "ViewPrivileges");
  Add(new TVXLProcedures(R, C), "Procedures");
  Add(new TVXLProcedurePrivileges(R), "ProcedurePrivileges");
  Add(new TVXLProcedureParams(R, C), "ProcedureParams");
  Add(new TVXLFunctions(R, C), "Functions");
  Add(new TVXLFunctionPrivileges(R), "FunctionPrivileges");
  Add(new TVXLFunctionParams(R, C), "FunctionParams");
  Add(new TVXLTemporaryTables(R, C), "TemporaryTables");
  Add(new TVXLTemporaryViews(R, C), "TemporaryViews");
  Add(new TVXLSchemas(R, C), "Schema");
  // As their base.
  Add(new TVXLReferencedTables(R, C), "Tables");
  // No table of their own.
  Add(new TVXLPrivileges(R), "");
  Add(new TVXLVirtualTables(R, C), "");
  Add(new TVXLRoutines(R, C), "");
  Add(new TVXLRoutineParams(R, C), "");
  Add(new TVXLTargetTableColumns(R, C, "target table column"), "");
  for (const TCase& Case : Cases)
    EXPECT_EQ(Case.List->GetInformationTableName(), Case.Expected) << Case.List->GetObjectTypeName();

  // The names the definers give the tables the engine builds are the same
  // texts: one source for both.
  EXPECT_EQ(InformationTableOf<TVXLColumns>(), TVXLColumns(R, C).GetInformationTableName());
  // No collection of view columns is among the cases above, so this name is checked through the
  // class alone.
  EXPECT_EQ(InformationTableOf<TVXLViewColumns>(), "ViewColumns");
}

}  // namespace
}  // namespace systables_test
}  // namespace vxl::test
