// Configuration definition steps of a local session: databases, users,
// roles and grants.
#include <algorithm>

#include "local/storage/vxltablemgr.h"
#include "local/vxltablemgrtest.h"
#include "model/vxlroutine.h"
#include "model/vxlview.h"
#include "vxlsessiontest.h"

namespace vxl::test {
namespace configddl_test {
namespace {

// Drives the definition steps of an administrator's session by direct calls: a Begin step hands
// out an object, the test fills it in, and the End step puts it into force or the Cancel step
// gives it up. The helpers wrap that sequence for databases, users and tables. The tests then look
// at the result through session A, or through a second session whose view does not depend on what
// A holds in memory.
class ConfigSteps : public SessionTest {
 protected:
  void SetUp() override { A = AdminSession("A"); }

  // The Begin call stands outside the try because there is nothing to cancel when it raises. An
  // error from SetPath or the End step cancels D and then goes on to the caller, which is how the
  // Twin case can expect the error and still keep using A.
  TVXLDatabaseContainer* CreateDatabase(const std::string& Name, const std::string& Path) {
    TVXLDatabaseContainer* D = A->BeginCreateDatabase(Name);
    try {
      D->SetPath(Path);
      A->EndCreateDatabase(D);
    } catch (...) {
      A->CancelCreateDatabase(D);
      throw;
    }
    return D;
  }
  // Meant for names that will be accepted. The duplicate name below goes through the steps by
  // hand, since its refused user has to be cancelled.
  TVXLUser* CreateUser(TVXLLocalSessionManager& S, const std::string& Name, const std::string& Password) {
    TVXLUser* U = S.BeginCreateUser(Name);
    U->SetPassword(Password);
    S.EndCreateUser(U);
    return U;
  }
  // Altering takes two objects: D is the database as it is defined now, Copy the definition it is
  // to have. Copy starts out as an assignment of D, so that only the path is new, and both objects
  // go to the End or the Cancel step together.
  void AlterDatabasePath(const std::string& Name, const std::string& Path) {
    TVXLDatabaseContainer* D = A->BeginAlterDatabase(Name);
    auto* Copy = static_cast<TVXLDatabaseContainer*>(A->Configuration().Databases().CreatePrivilegedItem(A->CurrentUser()));
    try {
      Copy->Assign(*D);
      Copy->SetTemporary(true);
      Copy->SetPath(Path);
      A->EndAlterDatabase(D, Copy);
    } catch (...) {
      A->CancelAlterDatabase(D, Copy);
      throw;
    }
  }
  TVXLLocalDatabaseManager& OpenDb(TVXLLocalSessionManager& S, const std::string& Name) {
    return *static_cast<TVXLLocalDatabaseManager*>(S.OpenDatabase(Name, ltShared));
  }
  // A table T (ID) of the database, made through the steps.
  static TVXLBaseTable* CreateTable(TVXLLocalDatabaseManager& D, const std::string& Name) {
    TVXLBaseTable* T = D.BeginCreateTable(Name);
    try {
      // The row ID column goes in first, which puts ID at position 1 of a row. Code that fills
      // rows of this table counts on that order.
      T->AddRowIDColumn();
      auto* C = static_cast<TVXLColumn*>(T->Columns().CreateItem());
      C->SetName("ID");
      C->SetDataType(6);
      T->Columns().Add(C);
      // The key lies on the row ID, so ID itself is an ordinary column outside it.
      T->AddPrimaryKeyOnRowID();
      T->Validate();
      D.EndCreateTable(T);
    } catch (...) {
      D.CancelCreateTable(T);
      throw;
    }
    return T;
  }
  // The kinds granted to Grantee on Object.
  static std::vector<int32_t> Grants(TVXLPrivilegedConfigObject& Object, const std::string& Grantee) {
    std::vector<int32_t> Kinds;
    for (int32_t I = 0; I < Object.Privileges().Count(); ++I)
      if (SameText(Object.Privileges().GetItem(I)->GranteeName(), Grantee))
        Kinds.push_back(Object.Privileges().GetItem(I)->PrivilegeType());
    // Sorted so that a comparison does not depend on the order in which the kinds were granted. A
    // kind held twice would show up twice.
    std::sort(Kinds.begin(), Kinds.end());
    return Kinds;
  }

  // As a member of the fixture it outlives the further sessions that a test body opens.
  std::unique_ptr<TVXLLocalSessionManager> A;
};

TEST_F(ConfigSteps, CreateUserGrantsPublicAndOnlyAdministratorsCreate) {
  TVXLUser* Bob = CreateUser(*A, "Bob", "pw");
  // The helper grants no role, so the one found here comes from the create steps themselves, with
  // the creating user as its grantor.
  ASSERT_EQ(Bob->Roles().Count(), 1);
  EXPECT_EQ(Bob->Roles().GetItem(0)->GetRole(), A->Configuration().GetPublicRole());
  EXPECT_EQ(Bob->Roles().GetItem(0)->GetRoleGrantor(), A->CurrentUser());
  // The Begin step takes a name that exists in another case. The clash shows only at the End step,
  // so Dup is still there to be cancelled.
  TVXLUser* Dup = A->BeginCreateUser("BOB");
  ExpectVXLError(AlreadyExistsErrorCode, "", [&] { A->EndCreateUser(Dup); });
  A->CancelCreateUser(Dup);

  auto B = NewSession();
  B->Connect("host:2", "B", "");
  B->Login("Bob", "pw");
  // Here the Begin step itself refuses, so there is no user object to cancel.
  ExpectVXLError(AdministratorRequiredErrorCode, "(CREATE USER Carol)", [&] { B->BeginCreateUser("Carol"); });
  // A user alters himself, in any case, but nobody else.
  TVXLUser* Self = B->BeginAlterUser("bOB");
  // Bob is logged in, and yet his own session may finish the change. The same End step is refused
  // to A further down.
  Self->SetPassword("new");
  B->EndAlterUser(Self);
  ExpectVXLError(AdministratorRequiredErrorCode, "(ALTER USER Administrator)",
                 [&] { B->BeginAlterUser("Administrator"); });
  // Nobody drops or alters a user that is logged in (300), the dropping
  // session's own user included.
  ExpectVXLError(LockErrorCode, "", [&] { A->DropUser("Bob"); });
  // Unlike the drop, the alter gets through its first step and meets the lock only at the End
  // step.
  TVXLUser* Other = A->BeginAlterUser("Bob");
  ExpectVXLError(LockErrorCode, "", [&] { A->EndAlterUser(Other); });
  A->CancelAlterUser(Other);
  ExpectVXLError(LockErrorCode, "", [&] { A->DropUser("Administrator"); });
  ExpectVXLError(SystemObjectErrorCode, "", [&] { A->DropUser("System"); });
  // The logout alone makes the difference: the same DropUser call failed while B was logged in.
  B->Logout();
  A->DropUser("Bob");
  EXPECT_EQ(A->Configuration().GetUsers()->FindByName("Bob", false), nullptr);
}

// Bob's name is put in two places: the configuration, by the grant on Db, and the catalog of Db,
// by the grants on T, V, P and F and as creator of Mine. The drop has to clear both, or a new user
// of that name would take over what is left.
TEST_F(ConfigSteps, ADroppedUsersNameComesBackHoldingAndOwningNothing) {
  const std::string Path = Folder.Path + "/db";
  CreateDatabase("Db", Path);
  // A database whose folder was never made must stay so.
  CreateDatabase("Ghost", Folder.Path + "/ghost");
  TVXLUser* Bob = CreateUser(*A, "Bob", "pw");
  A->GrantPrivileges("Bob", "Db", TVXLLocalSessionManager::okDatabase, ptCreate);
  TVXLLocalDatabaseManager& D = OpenDb(*A, "Db");
  CreateTable(D, "T");
  TVXLView* V = D.BeginCreateView("V");
  D.EndCreateView(V);
  TVXLProcedure* P = D.BeginCreateProcedure("P");
  D.EndCreateProcedure(P);
  TVXLFunction* F = D.BeginCreateFunction("F");
  D.EndCreateFunction(F);
  D.GrantPrivileges("Bob", "T", TVXLLocalDatabaseManager::okTable, ptAll);
  D.GrantPrivileges("Bob", "V", TVXLLocalDatabaseManager::okView, ptSelect);
  D.GrantPrivileges("Bob", "P", TVXLLocalDatabaseManager::okProcedure, ptExecute);
  D.GrantPrivileges("Bob", "F", TVXLLocalDatabaseManager::okFunction, ptExecute);
  {
    // Bob is the current user of A until the end of this block, so Mine gets him as its creator
    // without a login. A login still open would make the DropUser below fail with the lock error.
    TVXLUserScope As(*A, Bob);
    CreateTable(D, "Mine");
  }
  EXPECT_EQ(static_cast<TVXLBaseTable*>(D.Catalog().DefaultSchema()->BaseTables().FindByName("Mine", true))->CreatorName(),
            "Bob");
  TVXLDatabaseManager* Opened = &D;
  // With Db closed by this session, DropUser has to reach the catalog on its own. D is not used
  // after this.
  A->CloseDatabase(Opened);

  A->DropUser("Bob");
  EXPECT_FALSE(A->FileManager().DirectoryExists(Folder.Path + "/ghost"));
  // The name comes back in another case, and the checks below compare without regard to case, so a
  // leftover under either spelling would be found.
  TVXLUser* NewBob = CreateUser(*A, "bob", "pw");

  // Another session reads the files: nothing is granted to the name, and
  // nothing is created by it.
  auto B = AdminSession("B");
  TVXLDatabaseContainer& Db = *static_cast<TVXLDatabaseContainer*>(B->Configuration().Databases().FindByName("Db", true));
  EXPECT_TRUE(Grants(Db, "Bob").empty());
  TVXLLocalDatabaseManager& E = OpenDb(*B, "Db");
  TVXLSchema& S = *E.Catalog().DefaultSchema();
  // The four lists have different types. The casts bring them to their common base, so that one
  // loop can check grants and creator alike.
  for (TVXLPrivilegedConfigObjects* List : {static_cast<TVXLPrivilegedConfigObjects*>(&S.BaseTables()),
                                            static_cast<TVXLPrivilegedConfigObjects*>(&S.Views()),
                                            static_cast<TVXLPrivilegedConfigObjects*>(&S.Procedures()),
                                            static_cast<TVXLPrivilegedConfigObjects*>(&S.Functions())})
    for (int32_t I = 0; I < List->Count(); ++I) {
      TVXLPrivilegedConfigObject& Object = *List->GetItem(I);
      EXPECT_TRUE(Grants(Object, "Bob").empty()) << Object.Name();
      EXPECT_FALSE(SameText(Object.CreatorName(), "Bob")) << Object.Name();
    }
  // Grants of others stay.
  EXPECT_FALSE(Grants(*static_cast<TVXLPrivilegedConfigObject*>(S.BaseTables().FindByName("T", true)), "Public").empty());
  EXPECT_FALSE(static_cast<TVXLPrivilegedConfigObject*>(S.BaseTables().FindByName("T", true))->HasPrivilege(
      static_cast<TVXLUser*>(B->Configuration().GetUsers()->FindByName("bob", true)), ptDrop));
  (void)NewBob;
}

TEST_F(ConfigSteps, RolesAndTheirGrants) {
  CreateDatabase("Db", Folder.Path + "/db");
  CreateUser(*A, "Bob", "pw");
  TVXLRole* R = A->BeginCreateRole("Clerks");
  A->EndCreateRole(R);
  A->GrantRoles("Bob", "Clerks");
  A->GrantPrivileges("Clerks", "Db", TVXLLocalSessionManager::okDatabase, ptAll);
  TVXLDatabaseContainer& Db = *static_cast<TVXLDatabaseContainer*>(A->Configuration().Databases().FindByName("Db", true));
  // A grant of ptAll is kept as separate kinds, seven of them for a database, and not as a single
  // entry.
  EXPECT_EQ(Grants(Db, "Clerks"), (std::vector<int32_t>{0, 4, 5, 6, 7, 8, 9}));
  // ptExecute is a real kind, granted on procedures in another test, but a database does not take
  // it. It is reported by its name, while 12 is reported by its number.
  ExpectVXLError(NotFoundErrorCode, "The privilege Execute does not exist",
                 [&] { A->GrantPrivileges("Clerks", "Db", TVXLLocalSessionManager::okDatabase, ptExecute); });
  ExpectVXLError(NotFoundErrorCode, "The privilege 12 does not exist",
                 [&] { A->GrantPrivileges("Clerks", "Db", TVXLLocalSessionManager::okDatabase, 12); });
  // The refusal covers both sides: System as the one who receives, and Configuration as the
  // object.
  ExpectVXLError(SystemObjectErrorCode, "",
                 [&] { A->GrantPrivileges("System", "Db", TVXLLocalSessionManager::okDatabase, ptSelect); });
  ExpectVXLError(SystemObjectErrorCode, "",
                 [&] { A->GrantPrivileges("Clerks", "Configuration", TVXLLocalSessionManager::okDatabase, ptSelect); });
  A->RevokePrivileges("Clerks", "Db", TVXLLocalSessionManager::okDatabase, ptSelect);
  A->RevokePrivileges("Clerks", "Db", TVXLLocalSessionManager::okDatabase, ptAll);  // none missing is fine
  EXPECT_TRUE(Grants(Db, "Clerks").empty());
  // The revokes left the list empty, so this grant gives DropRole something to clear away.
  A->GrantPrivileges("Clerks", "Db", TVXLLocalSessionManager::okDatabase, ptBackup);
  A->DropRole("Clerks");
  TVXLUser* Bob = A->Configuration().GetUsers()->FindUser("Bob", true);
  EXPECT_EQ(Bob->Roles().Count(), 1);  // Public only
  EXPECT_TRUE(Grants(Db, "Clerks").empty());
  ExpectVXLError(SystemObjectErrorCode, "", [&] { A->DropRole("Public"); });
}

TEST_F(ConfigSteps, AlterDatabaseToANewFolderCarriesItsRowsAndFoldersAreNotShared) {
  const std::string Old = Folder.Path + "/data";
  CreateDatabase("Db", Old);
  {
    TVXLLocalDatabaseManager& D = OpenDb(*A, "Db");
    TVXLBaseTable* T = CreateTable(D, "T");
    TVXLTableManager& M = D.GetTableManager(*T, false);
    for (int32_t I = 1; I <= 3; ++I) {
      std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
      // Value 0 belongs to the row ID column that CreateTable adds first, so ID is value 1.
      Row->GetValue(1)->SetAsString(std::to_string(I));
      int32_t No = 0, Stamp = 0, Version = 0;
      M.InsertRow(*Row, No, Stamp, Version, false);
    }
    // Table first, then database: both are closed before the folder changes, so the move does not
    // meet a manager still open on the old one.
    M.Close(false);
    D.Close(true);
  }
  // Another definition cannot take the folder, named in any way that
  // leads there; a name in another case is another folder.
  ExpectVXLError(AlreadyExistsErrorCode, "", [&] { CreateDatabase("Twin", Old + "/../data/"); });
  EXPECT_EQ(A->Configuration().Databases().FindByName("Twin", false), nullptr);
  CreateDatabase("Other", Folder.Path + "/DATA");

  const std::string New = Folder.Path + "/moved";
  AlterDatabasePath("Db", New);
  TVXLDatabaseContainer& Db = *static_cast<TVXLDatabaseContainer*>(A->Configuration().Databases().FindByName("Db", true));
  EXPECT_EQ(Db.Path(), New);
  EXPECT_TRUE(A->FileManager().DirectoryExists(Old));  // left as it was
  auto B = AdminSession("B");
  TVXLLocalDatabaseManager& D = OpenDb(*B, "Db");
  // The folder is given back with a closing slash, though the path was set without one.
  EXPECT_EQ(D.GetDatabaseFolder(), New + "/");
  TVXLTableManager& M = D.GetTableManager("", "T", false);
  EXPECT_EQ(M.GetRowCount(), 3);
  M.Close(false);
  D.Close(true);

  // A folder that holds a catalog already is refused and nothing moves.
  const std::string Back = Old;
  ExpectVXLError(AlreadyExistsErrorCode, "", [&] { AlterDatabasePath("Db", Folder.Path + "/DATA"); });
  EXPECT_EQ(Db.Path(), New);
  // The move left the old folder as it was, so its catalog still stands there and blocks the way
  // back, although Db is no longer defined at that place.
  ExpectVXLError(AlreadyExistsErrorCode, "", [&] { AlterDatabasePath("Db", Back); });
  EXPECT_EQ(Db.Path(), New);
  // A refused alter must also end the configuration update, or it would still be open when the
  // next step starts.
  EXPECT_FALSE(A->ConfigManager().IsUpdating());
  // The same folder under another spelling is the same location.
  AlterDatabasePath("Db", New + "/.");
  EXPECT_EQ(Db.Path(), New + "/.");
}

TEST_F(ConfigSteps, DropDatabaseDeletesItsFilesUnlessKept) {
  const std::string Path = Folder.Path + "/db";
  CreateDatabase("Db", Path);
  TVXLLocalDatabaseManager& D = OpenDb(*A, "Db");
  CreateTable(D, "T");
  D.GetTableManager("", "T", false).Close(false);
  D.Close(true);
  ExpectVXLError(SystemObjectErrorCode, "", [&] { A->DropDatabase("Configuration", false); });
  // With false as the second argument the files go together with the definition, as the check on
  // the file of T shows.
  A->DropDatabase("Db", false);
  EXPECT_EQ(A->Configuration().Databases().FindByName("Db", false), nullptr);
  EXPECT_FALSE(A->FileManager().FileExists(Path + "/T.VXLTbl", false));
  ExpectVXLError(NotFoundErrorCode, "", [&] { A->DropDatabase("Db", false); });
}

}  // namespace
}  // namespace configddl_test
}  // namespace vxl::test
