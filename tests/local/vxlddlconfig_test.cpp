// Definition statements of the configuration through their handlers:
// databases, users, roles, role grants and grants on databases and stores.
#include <set>
#include <string>

#include "model/vxlstore.h"
#include "vxldefinitiontest.h"

namespace vxl::test {
namespace ddlconfig_test {
namespace {

// Statements are sent as SQL text through Run, or through RunError when a particular error code is
// expected, and the outcome is read back from the configuration of A. Within a test the statements
// build on one another, so their order matters: a role must exist before it is granted, and a user
// before he is altered. Objects are mostly looked up again by name after a statement, instead of
// trusting a pointer taken before it.
class ConfigurationHandlers : public DefinitionTest {
 protected:
  // A missing name must give nullptr here, not an error: the checks after DROP USER and after the
  // refused CREATE USER compare with it.
  TVXLUser* User(const std::string& Name) { return A->Configuration().GetUsers()->FindUser(Name, false); }
};

TEST_F(ConfigurationHandlers, UsersAndRolesComeAndGo) {
  Run("CREATE USER Ann PASSWORD 'secret' DESCRIPTION 'first'");
  TVXLUser* Ann = User("Ann");
  ASSERT_NE(Ann, nullptr);
  EXPECT_TRUE(Ann->CheckPassword("secret"));
  EXPECT_EQ(Ann->Description(), "first");
  EXPECT_TRUE(Ann->HasRole(A->Configuration().GetPublicRole()));
  Run("ALTER USER Ann PASSWORD 'other'");
  EXPECT_TRUE(User("Ann")->CheckPassword("other"));
  // ALTER USER without a DESCRIPTION clause clears the text, so 'first' does not survive a change
  // of password alone.
  EXPECT_EQ(User("Ann")->Description(), "");
  Run("CREATE ROLE Clerks DESCRIPTION 'c'");
  Run("GRANT Clerks TO Ann");
  TVXLRole* Clerks = A->Configuration().GetRoles()->FindRole("Clerks", true);
  EXPECT_TRUE(User("Ann")->HasRole(Clerks));
  Run("REVOKE Clerks FROM Ann");
  EXPECT_FALSE(User("Ann")->HasRole(A->Configuration().GetRoles()->FindRole("Clerks", true)));
  Run("DROP ROLE Clerks");
  Run("DROP USER Ann");
  EXPECT_EQ(User("Ann"), nullptr);
  EXPECT_EQ(RunError("DROP USER Ann").ErrorCode(), 401);
  EXPECT_EQ(LastLogEvent().Function, 62);
  EXPECT_EQ(RunError("CREATE USER Bob PASSWORD ''").ErrorCode(), 100);
  EXPECT_EQ(LastLogEvent().Function, 60);
  EXPECT_EQ(User("Bob"), nullptr);
}

TEST_F(ConfigurationHandlers, AUserAltersHimselfUnderHisNameInAnyCase) {
  AddUser(*A, "Ann", "pw");
  AddUser(*A, "Bob", "pw");
  // From here to the end of the test the statements run as Ann, so altering Bob has to fail with
  // 502 and leave his password "pw".
  TVXLUserScope As(*A, User("Ann"));
  Run("ALTER USER aNN PASSWORD 'mine'");
  EXPECT_TRUE(User("Ann")->CheckPassword("mine"));
  EXPECT_EQ(RunError("ALTER USER Bob PASSWORD 'his'").ErrorCode(), 502);
  EXPECT_EQ(LastLogEvent().Function, 61);
  EXPECT_TRUE(User("Bob")->CheckPassword("pw"));
}

TEST_F(ConfigurationHandlers, DatabasesAreDefinedAndDropped) {
  Run("CREATE DATABASE Mem IN MEMORY DESCRIPTION 'm'");
  auto* Mem = static_cast<TVXLDatabaseContainer*>(A->Configuration().Databases().FindByName("Mem", true));
  EXPECT_TRUE(Mem->InMemory());
  EXPECT_EQ(Mem->Path(), "");
  Run("ALTER DATABASE Mem IN MEMORY");
  Mem = static_cast<TVXLDatabaseContainer*>(A->Configuration().Databases().FindByName("Mem", true));
  EXPECT_EQ(Mem->Description(), "");
  Run("DROP DATABASE Mem");
  EXPECT_EQ(A->Configuration().Databases().FindByName("Mem", false), nullptr);
  EXPECT_EQ(RunError("ALTER DATABASE Mem IN MEMORY").ErrorCode(), 401);
  EXPECT_EQ(LastLogEvent().Function, 31);
}

TEST_F(ConfigurationHandlers, GrantAllOnADatabaseGivesEveryDatabaseKind) {
  TVXLUser* U = AddUser(*A, "U", "pw");
  Run("GRANT ALL PRIVILEGES ON DATABASE Db TO U");
  auto* D = static_cast<TVXLDatabaseContainer*>(A->Configuration().Databases().FindByName("Db", true));
  const std::set<TVXLPrivilegeType> Kinds = {ptSelect, ptCreate, ptAlter, ptDrop, ptMaintain, ptBackup, ptRestore};
  // Walks the whole range, so kinds outside the set must be absent too: ptExecute has count 0, and
  // HasPrivilege must then answer false.
  for (TVXLPrivilegeType Kind = ptSelect; Kind <= ptExecute; ++Kind)
    EXPECT_EQ(D->HasPrivilege(U, Kind), Kinds.count(Kind) == 1) << GetPrivilegeName(Kind);
  Run("REVOKE CREATE ON DATABASE Db FROM U");
  D = static_cast<TVXLDatabaseContainer*>(A->Configuration().Databases().FindByName("Db", true));
  EXPECT_FALSE(D->HasPrivilege(U, ptCreate));
  EXPECT_EQ(RunError("GRANT SELECT ON DATABASE Nope TO U").ErrorCode(), 401);
  EXPECT_EQ(LastLogEvent().Function, 80);
}

}  // namespace
}  // namespace ddlconfig_test
}  // namespace vxl::test
