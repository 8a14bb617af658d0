// The Information tables: which rows each user sees, how the columns are
// filled, refills after another session changed the catalog, and that
// nobody but the engine writes them.
#include <map>

#include "vxlsessiontest.h"
#include "local/management/vxlinformation.h"
#include "model/vxlroutine.h"
#include "model/vxlsystables.h"
#include "model/vxlview.h"
#include "sql/vxldatatype.h"

namespace vxl::test {
namespace information_test {
namespace {

using TRow = std::map<std::string, std::string>;

// Every live row of an Information table as column name -> text ("<null>"
// for NULL), read through the database as its session's current user.
std::vector<TRow> InformationRows(TVXLLocalDatabaseManager& D, const std::string& Table) {
  // The table is opened and closed within each call, so calls made before and after a catalog
  // change each go through a fresh open.
  TVXLTableManager& M = D.GetTableManager("Information", Table, false);
  std::vector<TRow> Rows;
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  // Row numbers start at 1 and include the last one. A number whose row cannot be read or is not
  // live is skipped, so gaps do not end the walk.
  for (int32_t No = 1; No <= M.GetLastRowNumber(); ++No) {
    if (!M.ReadRow(No, *Row) || Row->GetStatus() != rsLive) continue;
    TRow Values;
    for (int32_t I = 0; I < M.GetColumns().Count(); ++I) {
      TVXLColumn* C = M.GetColumns().GetItem(I);
      if (C->Hidden()) continue;
      TVXLValue* V = Row->GetValue(I);
      // The marker keeps a NULL apart from an empty text, which would otherwise compare equal.
      Values[C->GetName()] = V->GetIsNull() ? "<null>" : V->GetAsString();
    }
    Rows.push_back(std::move(Values));
  }
  M.Close(false);
  return Rows;
}

// The values of one column over the rows whose Key column equals Value
// (every row when Key is empty).
std::vector<std::string> Values(const std::vector<TRow>& Rows, const std::string& Column, const std::string& Key = "",
                                const std::string& Value = "") {
  // Row order and duplicates are kept, and the tests compare whole lists, so they check the order
  // of the rows too. For TableColumns, the column OrdinalPos with TableName equal to Shared gives
  // 1, 2. An unknown column name throws from at().
  std::vector<std::string> Out;
  for (const TRow& R : Rows)
    if (Key.empty() || R.at(Key) == Value) Out.push_back(R.at(Column));
  return Out;
}

// Returns the first match, or null when there is none. The pointer leads into Rows, so a caller
// that reads through it must keep the vector in a variable; a temporary will do only for a null
// check in the same expression.
const TRow* FindRow(const std::vector<TRow>& Rows, const std::string& Column, const std::string& Value) {
  for (const TRow& R : Rows)
    if (R.at(Column) == Value) return &R;
  return nullptr;
}

using Names = std::vector<std::string>;

// The administrator's session A builds two tables, an index on each and a view. Joe reaches Shared
// through the role Readers and the view through a grant of his own, Ann holds one Insert grant,
// and nothing on Private is granted to either. The tests compare what A's session and Joe's
// session read from this one catalog.
class Information : public SessionTest {
 protected:
  void SetUp() override {
    A = AdminSession("A");
    AddDatabase(*A, "Db", Folder.Path + "/db");
    Joe = AddUser(*A, "Joe", "joepw");
    Ann = AddUser(*A, "Ann", "annpw");
    TVXLConfig& C = A->Configuration();
    // The users and the role come before the database objects, because the grants further down
    // name them.
    A->ConfigManager().BeginUpdate();
    Readers = static_cast<TVXLRole*>(C.GetRoles()->CreateItem());
    Readers->SetName("Readers");
    C.GetRoles()->Add(Readers);
    Joe->GrantRole(C.GetSystemUser(), Readers);
    // As every new user.
    for (TVXLUser* U : {Joe, Ann}) U->GrantRole(C.GetSystemUser(), C.GetPublicRole());
    A->ConfigManager().EndUpdate();

    // Restricted makes its change through D, so D has to be set before the first table is added.
    D = &OpenDb(*A);
    // Hidden: nobody but administrators sees it.
    Private = Restricted(AddTable(*D, "Private"));
    // Shared: Joe sees it through his role; Ann holds Insert only.
    Shared = Restricted(AddTable(*D, "Shared"));
    Update(*D, [&] {
      Shared->Grant(C.GetSystemUser(), Readers, ptSelect);
      Shared->Grant(C.GetSystemUser(), Ann, ptInsert);
      AddIndex(*Private, "PrivateA");
      AddIndex(*Shared, "SharedB", "B");
      // The view is created in the administrator's name, so Joe can select from it without being
      // its creator. The test of the definitions depends on that.
      auto* V = static_cast<TVXLView*>(D->Catalog().DefaultSchema()->Views().CreatePrivilegedItem(A->CurrentUser()));
      V->SetName("SharedView");
      V->SetTableNumber(D->Catalog().NextTableNumber());
      V->Definition().SetText("SELECT A FROM Shared");
      V->AddRowIDColumn();
      auto* Col = static_cast<TVXLColumn*>(V->Columns().CreateItem());
      Col->SetName("A");
      Col->SetDataType(DataTypeInteger);
      Col->SetOrigin("Db.Default.Shared.A");
      V->Columns().Add(Col);
      D->Catalog().DefaultSchema()->Views().Add(V);
      // The default privileges go in first and the public role's share is taken out afterwards.
      // Joe holds the public role as well, so his direct Select is left as the one grant on the
      // view that he is expected to see.
      V->GrantDefaultPrivileges();
      V->RevokeAll(C.GetPublicRole());
      V->Grant(C.GetSystemUser(), Joe, ptSelect);
    });
  }

  TVXLLocalDatabaseManager& OpenDb(TVXLLocalSessionManager& S) {
    // Both sessions open the same database, hence the shared mode.
    return *static_cast<TVXLLocalDatabaseManager*>(S.OpenDatabase("Db", ltShared));
  }
  // Joe's own session on the database.
  TVXLLocalDatabaseManager& JoeDb() {
    // Joe logs in on the first call; later calls reuse his session. A test can therefore call this
    // repeatedly and still be reading as the same session.
    if (!JoeSession) {
      JoeSession = NewSession();
      JoeSession->Connect("host:2", "J", "");
      JoeSession->Login("Joe", "joepw");
    }
    return OpenDb(*JoeSession);
  }
  static void Update(TVXLLocalDatabaseManager& Db, const std::function<void()>& Change) {
    Db.CatalogManager().BeginUpdate();
    Change();
    Db.CatalogManager().EndUpdate();
  }
  TVXLBaseTable* Restricted(TVXLBaseTable* T) {
    // Joe and Ann both hold the public role, so a table that kept its public privileges would be
    // visible to them whatever else was granted. The table is returned so that the call can wrap
    // AddTable.
    Update(*D, [&] { T->RevokeAll(A->Configuration().GetPublicRole()); });
    return T;
  }
  static void AddIndex(TVXLBaseTable& T, const std::string& Name, const char* Column = "A") {
    // Starts no catalog update of its own, so call it inside Update. The named column must already
    // exist in the table.
    auto* I = static_cast<TVXLIndex*>(T.Indexes().CreateItem());
    I->SetName(Name);
    auto* IC = static_cast<TVXLIndexColumn*>(I->Columns().CreateItem());
    IC->SetColumn(static_cast<TVXLColumn*>(T.Columns().FindByName(Column, true)));
    I->Columns().Add(IC);
    T.Indexes().Add(I);
  }

  // Declared before Joe's session and therefore destroyed after it.
  std::unique_ptr<TVXLLocalSessionManager> A;
  std::unique_ptr<TVXLLocalSessionManager> JoeSession;
  // The raw pointers from here on are obtained through A's session and are not deleted by the
  // fixture. They are null until SetUp has run.
  TVXLLocalDatabaseManager* D = nullptr;
  TVXLUser* Joe = nullptr;
  TVXLUser* Ann = nullptr;
  TVXLRole* Readers = nullptr;
  TVXLBaseTable* Private = nullptr;
  TVXLBaseTable* Shared = nullptr;
};

TEST_F(Information, AnAdministratorSeesEveryObjectAndAUserOnlyWhatHeMaySelect) {
  // Admin and User hold the expected values of one column in row order, repeats included: two
  // tables of two columns give each table's name twice.
  struct Case {
    std::string Table, Column;
    Names Admin, User;
  };
  const std::vector<Case> Cases = {
      {"Tables", "Name", {"Private", "Shared"}, {"Shared"}},
      {"TableColumns", "TableName", {"Private", "Private", "Shared", "Shared"}, {"Shared", "Shared"}},
      {"Indexes", "Name", {"PrivateA", "SharedB"}, {"SharedB"}},
      {"IndexColumns", "ColumnName", {"A", "B"}, {"B"}},
      {"Views", "Name", {"SharedView"}, {"SharedView"}},
      {"ViewColumns", "Name", {"A"}, {"A"}},
      {"Constraints", "Name", {}, {}},
  };
  TVXLLocalDatabaseManager& J = JoeDb();
  for (const Case& C : Cases) {
    EXPECT_EQ(Values(InformationRows(*D, C.Table), C.Column), C.Admin) << C.Table;
    EXPECT_EQ(Values(InformationRows(J, C.Table), C.Column), C.User) << C.Table;
  }
  // Joe sees the grant to his role and to himself, not Ann's; the
  // administrator sees every grant.
  const auto JoeGrants = InformationRows(J, "TablePrivileges");
  // The role is named as the holder, not Joe, since his right to Shared comes through it.
  EXPECT_EQ(Values(JoeGrants, "GrantedTo"), Names({"Readers"}));
  EXPECT_EQ(Values(JoeGrants, "Privilege"), Names({"Select"}));
  // SetUp makes its grants as the system user, which is the name shown here.
  EXPECT_EQ(Values(JoeGrants, "GrantedBy"), Names({"System"}));
  // Looks for Ann's grant alone, so further rows in the administrator's list do not matter.
  EXPECT_NE(FindRow(InformationRows(*D, "TablePrivileges"), "GrantedTo", "Ann"), nullptr);
  EXPECT_EQ(Values(InformationRows(J, "ViewPrivileges"), "GrantedTo"), Names({"Joe"}));
}

TEST_F(Information, AUserWithoutAnyPrivilegeSeesNoRows) {
  // This user gets the public role and nothing else, and SetUp has revoked that role's privileges
  // on both tables and the view.
  TVXLUser* Nobody = AddUser(*A, "Nobody", "pw");
  A->ConfigManager().BeginUpdate();
  Nobody->GrantRole(A->Configuration().GetSystemUser(), A->Configuration().GetPublicRole());
  A->ConfigManager().EndUpdate();
  auto S = NewSession();
  S->Connect("host:3", "N", "");
  S->Login("Nobody", "pw");
  TVXLLocalDatabaseManager& N = OpenDb(*S);
  // The loop runs over the engine's own list of Information tables, so a table added to that list
  // is tested without a change here.
  for (const TVXLTableDefiner& Definer : InformationTables())
    EXPECT_TRUE(InformationRows(N, Definer.GetInformationTableName()).empty()) << Definer.GetInformationTableName();
}

TEST_F(Information, DefinitionsAreShownToAdministratorsAndCreatorsOnly) {
  EXPECT_EQ(Values(InformationRows(*D, "Views"), "Definition"), Names({"SELECT A FROM Shared"}));
  // Joe may select from the view, so its row is there and just the text is withheld.
  EXPECT_EQ(Values(InformationRows(JoeDb(), "Views"), "Definition"), Names({"<null>"}));
}

TEST_F(Information, RoutinesShowTheirParametersAndResult) {
  TVXLConfig& C = A->Configuration();
  Update(*D, [&] {
    TVXLSchema& Schema = *D->Catalog().DefaultSchema();
    auto AddParam = [](TVXLRoutine& R, const std::string& Name, TVXLParamType Mode, int32_t Type, int32_t Scale) {
      auto* P = static_cast<TVXLRoutineParam*>(R.Params().CreateItem());
      P->SetName(Name);
      P->SetParamType(Mode);
      P->SetDataType(Type);
      // A scale of 0 means that none is set. The parameters' Scale values expected below, 0 for
      // the integer and NULL for the float, therefore come from their types.
      if (Scale > 0) P->SetScale(Scale);
      R.Params().Add(P);
    };
    auto* P = static_cast<TVXLProcedure*>(Schema.Procedures().CreatePrivilegedItem(A->CurrentUser()));
    P->SetName("Move");
    P->SetRoutineNumber(D->Catalog().NextRoutineNumber());
    P->Body().SetText("CREATE PROCEDURE Move(IN X INTEGER, OUT Y FLOAT) BEGIN END");
    // The parameters are added by hand and have to match the body text in order and mode, as the
    // expected lists follow this order.
    AddParam(*P, "X", ptInput, DataTypeInteger, 0);
    AddParam(*P, "Y", ptOutput, DataTypeFloat, 0);
    Schema.Procedures().Add(P);
    P->GrantDefaultPrivileges();
    P->RevokeAll(C.GetPublicRole());
    P->Grant(C.GetSystemUser(), Readers, ptExecute);

    auto* F = static_cast<TVXLFunction*>(Schema.Functions().CreatePrivilegedItem(A->CurrentUser()));
    F->SetName("Price");
    F->SetRoutineNumber(D->Catalog().NextRoutineNumber());
    F->Body().SetText("CREATE FUNCTION Price() RETURNS DECIMAL(2) BEGIN RETURN 1; END");
    F->Result().SetDataType(DataTypeDecimal);
    F->Result().SetScale(2);
    Schema.Functions().Add(F);
    F->GrantDefaultPrivileges();
    // No grant follows, unlike for the procedure, which is why Joe is expected to find Functions
    // empty.
    F->RevokeAll(C.GetPublicRole());
  });
  const auto Procedures = InformationRows(*D, "Procedures");
  ASSERT_EQ(Procedures.size(), 1u);
  EXPECT_EQ(Procedures[0].at("Implementation"), "SQL");
  EXPECT_EQ(Procedures[0].at("NumParams"), "2");
  EXPECT_EQ(Procedures[0].at("ModuleName"), "<null>");
  EXPECT_NE(Procedures[0].at("Definition"), "<null>");
  const auto Params = InformationRows(*D, "ProcedureParams");
  EXPECT_EQ(Values(Params, "Mode"), Names({"In", "Out"}));
  EXPECT_EQ(Values(Params, "OrdinalPos"), Names({"0", "1"}));
  // Precision and scale complement each other: the integer X has a scale but no precision, the
  // float Y a precision but no scale.
  EXPECT_EQ(Values(Params, "Precision"), Names({"<null>", "16"}));
  EXPECT_EQ(Values(Params, "Scale"), Names({"0", "<null>"}));
  const auto Functions = InformationRows(*D, "Functions");
  ASSERT_EQ(Functions.size(), 1u);
  EXPECT_EQ(Functions[0].at("Type"), DataTypeName(DataTypeDecimal, 0));
  // The test sets the scale alone, so this precision comes from the decimal type itself.
  EXPECT_EQ(Functions[0].at("Precision"), "19");
  EXPECT_EQ(Functions[0].at("Scale"), "2");
  // The result is described in the function's own row and does not count as a parameter.
  EXPECT_EQ(Functions[0].at("NumParams"), "0");
  // Joe may execute the procedure (through his role) but not the function,
  // and did not create it.
  TVXLLocalDatabaseManager& J = JoeDb();
  const auto JoeProcedures = InformationRows(J, "Procedures");
  ASSERT_EQ(JoeProcedures.size(), 1u);
  EXPECT_EQ(JoeProcedures[0].at("Definition"), "<null>");
  EXPECT_EQ(Values(InformationRows(J, "ProcedurePrivileges"), "Privilege"), Names({"Execute"}));
  EXPECT_TRUE(InformationRows(J, "Functions").empty());
  // The right to execute the procedure is enough to see both parameters, X and Y.
  EXPECT_EQ(InformationRows(J, "ProcedureParams").size(), 2u);
}

TEST_F(Information, ColumnsCarryTheirTypeAndPosition) {
  const auto Rows = InformationRows(*D, "TableColumns");
  // Both tables have a column A; this finds Private's, whose rows come first.
  const TRow* A1 = FindRow(Rows, "Name", "A");
  ASSERT_NE(A1, nullptr);
  EXPECT_EQ(A1->at("OrdinalPos"), "1");  // after the hidden row identifier
  EXPECT_EQ(A1->at("Type"), DataTypeName(DataTypeInteger, 0));
  EXPECT_EQ(A1->at("Scale"), "0");
  EXPECT_EQ(A1->at("Length"), "<null>");
  EXPECT_EQ(A1->at("Nullable"), "TRUE");
  EXPECT_EQ(Values(Rows, "OrdinalPos", "TableName", "Shared"), Names({"1", "2"}));
  // A view's and an index's first column count from 0.
  EXPECT_EQ(Values(InformationRows(*D, "ViewColumns"), "OrdinalPos"), Names({"0"}));
  EXPECT_EQ(Values(InformationRows(*D, "ViewColumns"), "Origin"), Names({"Db.Default.Shared.A"}));
  // Two indexes of one column each: the position starts again at 0 for each index.
  EXPECT_EQ(Values(InformationRows(*D, "IndexColumns"), "OrdinalPos"), Names({"0", "0"}));
  const auto Tables = InformationRows(*D, "Tables");
  ASSERT_FALSE(Tables.empty());
  EXPECT_EQ(Tables[0].at("Description"), "<null>");
  EXPECT_EQ(Tables[0].at("Published"), "FALSE");
  EXPECT_EQ(Tables[0].at("PublishedOn"), "<null>");
  // The first row is Private's, as the tables are listed in the order they were added.
  EXPECT_EQ(Tables[0].at("IndexPageSize"), std::to_string(Private->IndexPageSize()));
}

TEST_F(Information, ConstraintsShowTheirKindAndActions) {
  Update(*D, [&] {
    auto AddKey = [&](TVXLBaseTable& T, const std::string& Name, TVXLConstraintType Type, const char* Column) {
      auto* K = static_cast<TVXLConstraint*>(T.Constraints().CreateItem());
      K->SetName(Name);
      K->SetConstraintType(Type);
      // A check constraint passes null here and gets no columns.
      if (Column) {
        auto* CC = static_cast<TVXLConstraintColumn*>(K->Columns().CreateItem());
        CC->SetColumn(static_cast<TVXLColumn*>(T.Columns().FindByName(Column, true)));
        K->Columns().Add(CC);
      }
      T.Constraints().Add(K);
      return K;
    };
    // The unique key is made first because the foreign key needs it as its target.
    TVXLConstraint* Key = AddKey(*Shared, "SharedKey", ctUnique, "A");
    TVXLConstraint* Link = AddKey(*Private, "PrivateLink", ctForeignKey, "B");
    Link->SetTargetTable(Shared);
    Link->SetTargetConstraint(Key);
    // The delete action is left alone, so the row must show the default, No Action.
    Link->SetUpdateAction(raRestrict);
    TVXLConstraint* Check = AddKey(*Shared, "Positive", ctCheck, nullptr);
    Check->CheckExpr().SetText("A > 0");
  });
  const auto Rows = InformationRows(*D, "Constraints");
  const TRow* Link = FindRow(Rows, "Name", "PrivateLink");
  ASSERT_NE(Link, nullptr);
  EXPECT_EQ(Link->at("Type"), "Foreign Key");
  EXPECT_EQ(Link->at("TargetTable"), "Shared");
  EXPECT_EQ(Link->at("TargetTableConstraint"), "SharedKey");
  EXPECT_EQ(Link->at("UpdateAction"), "Restrict");
  EXPECT_EQ(Link->at("DeleteAction"), "No Action");
  const TRow* Check = FindRow(Rows, "Name", "Positive");
  ASSERT_NE(Check, nullptr);
  EXPECT_EQ(Check->at("Type"), "Check");
  EXPECT_EQ(Check->at("CheckExpr"), "A > 0");
  // Not even the administrator is shown a constraint of this name.
  EXPECT_EQ(FindRow(Rows, "Name", "__PrimaryKey"), nullptr);
  const auto Columns = InformationRows(*D, "ConstraintColumns");
  EXPECT_EQ(Values(Columns, "ColumnName", "ConstraintName", "PrivateLink"), Names({"B"}));
  EXPECT_EQ(Values(Columns, "OrdinalPos", "ConstraintName", "SharedKey"), Names({"0"}));
  // Joe sees the constraints of Shared only.
  EXPECT_EQ(Values(InformationRows(JoeDb(), "Constraints"), "Name"), Names({"SharedKey", "Positive"}));
}

TEST_F(Information, AnotherSessionsCatalogChangeShowsOnTheNextRead) {
  TVXLLocalDatabaseManager& J = JoeDb();
  // This first read matters: it fills the table in Joe's session before the change, so the read
  // after it has to notice that the contents are out of date.
  EXPECT_EQ(Values(InformationRows(J, "Tables"), "Name"), Names({"Shared"}));
  Update(*D, [&] { Private->Grant(A->Configuration().GetSystemUser(), Joe, ptSelect); });
  // Added does not go through Restricted, so Joe is expected to see it without a grant being made
  // here.
  TVXLBaseTable* Added = AddTable(*D, "Added");
  // Private comes first although Joe gained it last: the rows follow the catalog's order, not the
  // order of the grants.
  EXPECT_EQ(Values(InformationRows(J, "Tables"), "Name"), Names({"Private", "Shared", "Added"}));
  EXPECT_EQ(Values(InformationRows(J, "TableColumns"), "TableName", "Name", "A"),
            Names({"Private", "Shared", "Added"}));
  (void)Added;
}

TEST_F(Information, RowsCannotBeWrittenWithoutThePrivilege) {
  TVXLLocalDatabaseManager& J = JoeDb();
  TVXLTableManager& M = J.GetTableManager("Information", "Tables", false);
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  int32_t RowNo = 0, Stamp = 0, Version = 0;
  // An unfilled row is enough, since the insert is expected to be refused with error 503.
  const EVXLException E = SessionErrorOf([&] { M.InsertRow(*Row, RowNo, Stamp, Version, false); });
  EXPECT_EQ(E.ErrorCode(), 503);
  M.Close(false);
  // Opening the table and having the insert refused must leave Joe as his session's current user.
  EXPECT_EQ(JoeSession->CurrentUser(), JoeSession->Configuration().GetUsers()->FindUser("Joe", true));
  // Table names match without regard to case.
  EXPECT_TRUE(IsInformationTableName("tablecolumns"));
  EXPECT_FALSE(IsInformationTableName("Users"));
}

}  // namespace
}  // namespace information_test
}  // namespace vxl::test
