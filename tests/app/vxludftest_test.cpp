// The seeding of UDFTest through the database components, and the rows the
// application's three queries find in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/vxlapptest.h"
#include "app/vxludftest.h"
#include "components/vxlcomperror.h"
#include "components/vxlengine.h"
#include "foundation/vxlerror.h"
#include "model/vxldefaults.h"

namespace vxl::app::test {
namespace udftest_test {
namespace {

// The application's queries, one line a row (the SQL of the data module).
const char* const SQLA =
    "SELECT *\n  FROM UserDefinedFields\n     LEFT OUTER JOIN (SELECT * FROM JobFields WHERE JobID = 8004)  T1\n"
    "        ON T1.UserFieldID = UserDefinedFields.ID   \n  WHERE UserDefinedFields.ClientType = 2\n"
    "  ORDER BY Sequence";
// Joins the rows of all jobs, where SQLA joins only those of job 8004.
const char* const SQLB =
    "SELECT *\n  FROM UserDefinedFields\n     LEFT OUTER JOIN JobFields T1\n"
    "        ON T1.UserFieldID = UserDefinedFields.ID   \n  WHERE UserDefinedFields.ClientType = 2\n"
    "  ORDER BY Sequence";

// Gives each test a folder and a component guard of its own, so each starts without a database and
// must call SeedUDFTest before it opens one.
struct Seeding : ::testing::Test {
  // A database component on UDFTest in the default session, opened.
  std::unique_ptr<TVXLDatabase> OpenUDFTest() {
    auto D = std::make_unique<TVXLDatabase>(nullptr);
    D->SetDatabaseName("Check");
    D->SetDatabase(UDFTestName);
    D->Open();
    return D;
  }
  // Puts every cell of the three tables into one string. The queries have no ORDER BY, so equal
  // snapshots also mean that the rows came in the same order. NULL is written as "<null>" to
  // differ from an empty text.
  std::string Snapshot() {
    auto D = OpenUDFTest();
    std::string S;
    for (const char* Table : {"Job", "JobFields", "UserDefinedFields"})
      for (const TCells& Row : SelectRows(*D, std::string("SELECT * FROM \"") + Table + "\""))
        for (const auto& V : Row) S += (V ? *V : "<null>") + "|";
    return S;
  }

  TAppFolder Folder;
  // Declared after Folder and so destroyed before it, while the folder still exists.
  TVXLComponentsGuard Guard;
};

TEST_F(Seeding, BuildsOnceAndChangesNothingTheSecondTime) {
  ASSERT_TRUE(SeedUDFTest(Folder.Options, false));
  EXPECT_TRUE(std::filesystem::is_directory(Folder.Options.ConfigPath + "/UDFTest"));
  {
    // The block ends the component's life before the database is seeded again.
    auto D = OpenUDFTest();
    const std::vector<TCells> Job = SelectRows(*D, "SELECT ID, JobName FROM Job WHERE ID = 8005");
    ASSERT_EQ(Job.size(), 1u);
    EXPECT_EQ(Job[0][1], "Harbour St warehouse fit-out");
    EXPECT_EQ(SelectRows(*D, "SELECT ID FROM Job").size(), 8u);
    EXPECT_EQ(SelectRows(*D, "SELECT ID FROM UserDefinedFields").size(), 7u);
    EXPECT_EQ(SelectRows(*D, "SELECT ID FROM JobFields").size(), 8u);
  }
  // A second run changes nothing; a reseed builds the same rows again.
  const std::string Before = Snapshot();
  // False means that nothing was built; only the reseed below returns true for a database that is
  // already whole.
  EXPECT_FALSE(SeedUDFTest(Folder.Options, false));
  EXPECT_EQ(Snapshot(), Before);
  EXPECT_TRUE(SeedUDFTest(Folder.Options, true));
  EXPECT_EQ(Snapshot(), Before);
}

// A database that an earlier run left without a table or without its rows
// (cut short, or its failure could not drop the entry again) is built
// afresh by the next run, which says what it lacked; the run after that
// finds it whole.
TEST_F(Seeding, AnIncompleteDatabaseIsBuiltAfreshAndSaysWhatItLacked) {
  // Damage holds the statements that spoil a whole database, Lacked the exact text the next
  // seeding must report for it.
  struct TCase {
    std::vector<std::string> Damage;
    const char* Lacked;
  };
  const TCase Cases[] = {
      {{"DROP TABLE \"UserDefinedFields\""}, "the table UserDefinedFields is missing"},
      {{"DELETE FROM \"Job\"", "DELETE FROM \"JobFields\"", "DELETE FROM \"UserDefinedFields\""},
       "its tables have no rows"}};
  ASSERT_TRUE(SeedUDFTest(Folder.Options, false));
  const std::string Whole = Snapshot();
  // Each case starts from a whole database, because the one before it ended with a rebuild.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Lacked);
    {
      auto D = OpenUDFTest();
      for (const std::string& SQL : C.Damage) ExecuteSQL(*D, SQL);
    }
    std::string Incomplete;
    EXPECT_TRUE(SeedUDFTest(Folder.Options, false, &Incomplete));
    EXPECT_EQ(Incomplete, C.Lacked);
    EXPECT_EQ(Snapshot(), Whole);
    // Incomplete still holds the text of the rebuild, so the empty text expected next shows that a
    // run that finds nothing lacking clears it.
    EXPECT_FALSE(SeedUDFTest(Folder.Options, false, &Incomplete));
    EXPECT_EQ(Incomplete, "");
  }
}

// Columns of the queries: UserDefinedFields' seven, then JobFields' four
// (ID, JobID, UserFieldID, UserFieldValue); Sequence is the fourth.
TEST_F(Seeding, ThePlainJoinFindsEightRows) {
  ASSERT_TRUE(SeedUDFTest(Folder.Options, false));
  auto D = OpenUDFTest();
  const std::vector<TCells> B = SelectRows(*D, SQLB);
  // The fields with sequence 10 to 40 match 2, 1, 3 and 1 rows of JobFields; the one with 50
  // matches none but is kept by the outer join, which makes 8.
  ASSERT_EQ(B.size(), 8u);
  std::vector<std::string> Jobs;
  for (const TCells& R : B) {
    ASSERT_EQ(R.size(), 11u);
    // Index 3 is Sequence; index 8 is JobID, after the seven columns of UserDefinedFields and the
    // ID of JobFields. The row without a job gives "50:".
    Jobs.push_back(*R[3] + ":" + R[8].value_or(""));
  }
  // ORDER BY Sequence leaves the order of rows with the same sequence open, so they are sorted
  // before comparing.
  std::sort(Jobs.begin(), Jobs.end());
  EXPECT_EQ(Jobs, (std::vector<std::string>{"10:8004", "10:8005", "20:8004", "30:8002", "30:8004", "30:8005",
                                            "40:8005", "50:"}));
}

TEST_F(Seeding, TheDerivedTableJoinFindsFiveRowsTwoWithoutAJob) {
  ASSERT_TRUE(SeedUDFTest(Folder.Options, false));
  auto D = OpenUDFTest();
  const std::vector<TCells> A = SelectRows(*D, SQLA);
  // One row for each field. The JobID condition sits inside the derived table, so it thins out the
  // job rows before the join; in the outer WHERE it would also drop the fields without a match.
  ASSERT_EQ(A.size(), 5u);
  std::vector<std::string> Sequences;
  int32_t WithoutJob = 0;
  for (const TCells& R : A) {
    ASSERT_EQ(R.size(), 11u);
    Sequences.push_back(*R[3]);
    if (!R[8])
      ++WithoutJob;
    else
      EXPECT_EQ(R[8], "8004");
  }
  // Compared unsorted, unlike in the plain join: the sequences are distinct here, so this checks
  // the ORDER BY itself.
  EXPECT_EQ(Sequences, (std::vector<std::string>{"10", "20", "30", "40", "50"}));
  // Sequence 40 has a value only for job 8005 and 50 has none at all, so both come with a NULL
  // job.
  EXPECT_EQ(WithoutJob, 2);
}

TEST_F(Seeding, TheJobsDisplayIDIsComputed) {
  ASSERT_TRUE(SeedUDFTest(Folder.Options, false));
  auto D = OpenUDFTest();
  const std::vector<TCells> Job = SelectRows(*D, "SELECT DisplayID FROM Job WHERE ID = 8005");
  ASSERT_EQ(Job.size(), 1u);
  EXPECT_EQ(Job[0][0], "J-8005");
}

TEST_F(Seeding, AnExistingDatabaseOnAReadOnlyConfigurationIsReportedAsExisting) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(SeedUDFTest(Folder.Options, false));
  // The files of the configuration folder itself read-only; the database
  // folders keep their modes.
  std::vector<std::pair<fs::path, fs::perms>> Made;
  for (const fs::directory_entry& E : fs::directory_iterator(Folder.Options.ConfigPath))
    if (E.is_regular_file()) {
      // The old permissions are noted before they change, for TRestore to put back.
      Made.emplace_back(E.path(), E.status().permissions());
      fs::permissions(E.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
  // With no file made read-only the rest would prove nothing.
  ASSERT_FALSE(Made.empty());
  // Restores the permissions in a destructor, so that it also happens when a check leaves the test
  // early. It holds a reference to Made, which is declared earlier and so outlives it.
  struct TRestore {
    std::vector<std::pair<fs::path, fs::perms>>& Files;
    ~TRestore() {
      for (const auto& [Path, Perms] : Files) fs::permissions(Path, Perms);
    }
  } Restore{Made};
  // Starts as true, so the false expected below can only come from the call.
  bool Built = true;
  EXPECT_NO_THROW(Built = SeedUDFTest(Folder.Options, false));
  EXPECT_FALSE(Built);
  // Reseeding must change the configuration, which it cannot.
  int32_t Code = 0;
  // Code stays 0 if nothing is thrown, which the check after it then reports.
  try {
    SeedUDFTest(Folder.Options, true);
  } catch (const EVXLError& E) {
    Code = E.ErrorCode();
  }
  EXPECT_EQ(Code, 403);
}

TEST_F(Seeding, AWrongPasswordFailsWithTheEnginesMessage) {
  ::setenv("VEXALON_PASSWORD", "not the password", 1);
  int32_t Code = 0;
  try {
    SeedUDFTest(Folder.Options, false);
  } catch (const EVXLError& E) {
    Code = E.ErrorCode();
  }
  ::unsetenv("VEXALON_PASSWORD");
  // A range, since the test does not fix which of these codes a refused login gives; the 0 of a
  // login that went through lies outside it.
  EXPECT_GE(Code, 500);
  EXPECT_LE(Code, 505);
}

TEST(AppOptions, DefaultsAndForms) {
  const TVXLAppOptions D = ParseAppOptions(std::vector<std::string>{});
  EXPECT_EQ(D.ConfigPath, (std::filesystem::current_path() / "databases").string());
  EXPECT_FALSE(D.TempPath.empty());
  EXPECT_EQ(D.User, "Administrator");
  EXPECT_FALSE(D.Headless);
  // Covers both forms of an option, with "=" and with the value as the next argument; the slash at
  // the end of the folder is dropped.
  const TVXLAppOptions O =
      ParseAppOptions({"--config-path=/x/y/", "--temp-path", "/t", "--user", "Ann", "--headless", "--reseed"});
  EXPECT_EQ(O.ConfigPath, "/x/y");
  EXPECT_EQ(O.TempPath, "/t");
  EXPECT_EQ(O.User, "Ann");
  EXPECT_TRUE(O.Headless);
  EXPECT_TRUE(O.Reseed);
  // In turn: a missing value, an empty value, an option that is not accepted and a word that is no
  // option.
  for (const std::vector<std::string>& Bad :
       {std::vector<std::string>{"--config-path"}, {"--user", ""}, {"--password", "x"}, {"extra"}})
    EXPECT_THROW(ParseAppOptions(Bad), std::invalid_argument) << Bad[0];
}

TEST(AppOptions, ThePasswordComesFromTheEnvironmentElseTheInitialOne) {
  ::unsetenv("VEXALON_PASSWORD");
  EXPECT_EQ(LoginPassword(), DefaultAdministratorPassword);
  ::setenv("VEXALON_PASSWORD", "s3cret", 1);
  EXPECT_EQ(LoginPassword(), "s3cret");
  ::setenv("VEXALON_PASSWORD", "", 1);
  // A variable that is set but empty counts as not set.
  EXPECT_EQ(LoginPassword(), DefaultAdministratorPassword);
  ::unsetenv("VEXALON_PASSWORD");
}

}  // namespace
}  // namespace udftest_test
}  // namespace vxl::app::test
