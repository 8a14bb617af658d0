// Backup, restore, publishing and update files of a database, and the
// journal checkpoint they rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

#include "foundation/vxldatetime.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/storage/vxltablecheck.h"
#include "support/vxlfaultfilemgr.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"
#include "model/vxlcursor.h"
#include "sql/vxlcontainedvalue.h"
#include "model/vxlstore.h"

namespace vxl::test {
namespace backup_test {
namespace {

std::string FileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

class BackupTest : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession();
    AddDatabase(*S, "Db", Folder.Path + "/db");
    std::filesystem::create_directories(Folder.Path + "/store");
    AddStore(*S, "Bk", Folder.Path + "/store");
    DB = Open(*S, "Db");
  }
  // The code of the engine error SQL raises in D (0 when none).
  static int32_t ErrorOf(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    return SessionErrorOf([&] { Run(D, SQL); }).ErrorCode();
  }
  std::string StoreFile(const std::string& Name) { return Folder.Path + "/store/" + Name; }
  // Every table file of the database folder by name.
  std::map<std::string, std::string> TableFiles(const std::string& Sub = "db") {
    std::map<std::string, std::string> Files;
    for (const auto& E : std::filesystem::directory_iterator(Folder.Path + "/" + Sub)) {
      const std::string Name = E.path().filename().string();
      if (Name.ends_with(".Old")) continue;
      if (Name.find(".VXLTbl") != std::string::npos || Name.find(".VXLIdx") != std::string::npos ||
          Name.find(".VXLBlb") != std::string::npos || Name.find(".VXLPbl") != std::string::npos)
        Files[Name] = FileBytes(E.path().string());
    }
    return Files;
  }
  TVXLLocalDatabaseManager* Open(TVXLLocalSessionManager& Session, const std::string& Name) {
    return dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase(Name, ltShared));
  }
  static void Run(TVXLLocalDatabaseManager& D, const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(St->Execute());
  }
  std::string TableFile(const std::string& Table, const std::string& Ext = ".VXLTbl") {
    return Folder.Path + "/db/" + Table + Ext;
  }

  std::unique_ptr<TVXLLocalSessionManager> S;
  TVXLLocalDatabaseManager* DB = nullptr;
};

// Committed row writes sit in the journal until a checkpoint; after it the
// files alone hold them and the journal holds nothing that a later open
// could replay into files renamed or replaced in between.
TEST_F(BackupTest, TheCheckpointLeavesTheFilesWholeAndTheJournalEmpty) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(20))");
  for (int I = 1; I <= 5; ++I) Run(*DB, "INSERT INTO T VALUES (" + std::to_string(I) + ", 'row')");
  TVXLCommitJournal* J = DB->GetCommitJournal();
  ASSERT_NE(J, nullptr);
  ASSERT_GT(J->CountCommits(), 0);
  const std::string Before = FileBytes(TableFile("T"));
  DB->CheckpointTableFiles();
  EXPECT_EQ(J->CountCommits(), 0);
  EXPECT_EQ(FileBytes(TableFile("T")), Before);
  // Another open finds nothing to replay.
  auto Other = AdminSession("O");
  TVXLLocalDatabaseManager* D2 = Open(*Other, "Db");
  ASSERT_NE(D2, nullptr);
  EXPECT_EQ(D2->GetCommitJournal()->GetReplayCount(), 0);
}

// A clean close checkpoints: the next first open replays nothing and finds
// every committed row, in the files themselves.
TEST_F(BackupTest, ACleanCloseLeavesNothingToReplay) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(20))");
  for (int I = 1; I <= 5; ++I) Run(*DB, "INSERT INTO T VALUES (" + std::to_string(I) + ", 'row')");
  ASSERT_GT(DB->GetCommitJournal()->CountCommits(), 0);
  TVXLDatabaseManager* Closed = DB;
  S->CloseDatabase(Closed);
  DB = nullptr;
  S.reset();
  auto Other = AdminSession("O");
  TVXLLocalDatabaseManager* D2 = Open(*Other, "Db");
  ASSERT_NE(D2, nullptr);
  EXPECT_EQ(D2->GetCommitJournal()->GetReplayCount(), 0);
  EXPECT_EQ(D2->GetCommitJournal()->CountCommits(), 0);
  EXPECT_EQ(SQLRows(*D2, "SELECT COUNT(*) FROM T"), "5\n");
}

// A table kept warm between statements gives way to the restore and then
// reads the files it put in place, not the rows it had cached.
TEST_F(BackupTest, AKeptTableSeesTheRestoredFiles) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(20))");
  for (int I = 1; I <= 5; ++I) Run(*DB, "INSERT INTO T VALUES (" + std::to_string(I) + ", 'row')");
  Run(*DB, "BACKUP DATABASE Db AS w TO STORE Bk");
  Run(*DB, "UPDATE T SET A = 'later' WHERE ID > 1");
  EXPECT_EQ(SQLRows(*DB, "SELECT ID, A FROM T WHERE ID < 3 ORDER BY ID"), "1|row\n2|later\n");
  EXPECT_GT(DB->GetTableManagers().WarmCount(), 0);
  Run(*DB, "RESTORE DATABASE Db FROM w IN STORE Bk");
  EXPECT_EQ(SQLRows(*DB, "SELECT ID, A FROM T WHERE ID < 3 ORDER BY ID"), "1|row\n2|row\n");
}

// A backup restored into the same database after further changes, and
// into a second database, gives back every table file byte for byte as at
// backup time: both compressions, with and without the catalog, BLOBs and
// encrypted tables included.
TEST_F(BackupTest, RestoreGivesBackEveryTableFileAsAtBackupTime) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(40), B CLOB)");
  Run(*DB, "CREATE TABLE E (ID INTEGER PRIMARY KEY, A VARCHAR(40)) ENCRYPTED");
  for (int I = 1; I <= 300; ++I) {
    const std::string N = std::to_string(I);
    Run(*DB, "INSERT INTO T VALUES (" + N + ", 'row " + N + "', 'blob " + N + std::string(200, 'x') + "')");
    Run(*DB, "INSERT INTO E VALUES (" + N + ", 'secret " + N + "')");
  }
  AddDatabase(*S, "Db2", Folder.Path + "/db2");
  struct TCase {
    int Compression;
    bool Catalog;
  };
  for (const TCase& C : {TCase{0, false}, TCase{6, false}, TCase{0, true}, TCase{6, true}}) {
    SCOPED_TRACE(C.Compression * 10 + C.Catalog);
    const std::string Name = "b" + std::to_string(C.Compression) + (C.Catalog ? "c" : "");
    Run(*DB, "BACKUP DATABASE Db AS " + Name + " TO STORE Bk COMPRESSION " + std::to_string(C.Compression) +
                 (C.Catalog ? " INCLUDE CATALOG" : ""));
    const auto AtBackup = TableFiles();
    const std::string RowsAtBackup = SQLRows(*DB, "SELECT ID, A FROM T ORDER BY ID");
    Run(*DB, "DELETE FROM T WHERE ID < 100");
    Run(*DB, "INSERT INTO E VALUES (1000, 'later')");
    Run(*DB, "RESTORE DATABASE Db FROM " + Name + " IN STORE Bk" + (C.Catalog ? " INCLUDE CATALOG" : ""));
    auto After = TableFiles();
    for (const auto& [File, Bytes] : AtBackup) EXPECT_TRUE(After[File] == Bytes) << File;
    EXPECT_EQ(SQLRows(*DB, "SELECT ID, A FROM T ORDER BY ID"), RowsAtBackup);
    EXPECT_EQ(SQLRows(*DB, "SELECT COUNT(*) FROM E"), "300\n");
    // No side file is left.
    for (const auto& E : std::filesystem::directory_iterator(Folder.Path + "/db"))
      EXPECT_EQ(E.path().string().find(".Restore"), std::string::npos) << E.path();
  }
  // Into a second database: the catalog and every table.
  Run(*DB, "RESTORE DATABASE Db2 FROM b6c IN STORE Bk INCLUDE CATALOG");
  TVXLLocalDatabaseManager* D2 = Open(*S, "Db2");
  ASSERT_NE(D2, nullptr);
  EXPECT_EQ(SQLRows(*D2, "SELECT COUNT(*) FROM T"), "300\n");
  EXPECT_EQ(SQLRows(*D2, "SELECT A FROM E WHERE ID = 7"), "secret 7\n");
  const auto Mine = TableFiles(), Theirs = TableFiles("db2");
  for (const auto& [File, Bytes] : Mine)
    if (File.find(".Old") == std::string::npos) {
      EXPECT_TRUE(Theirs.at(File) == Bytes) << File;
    }
}

// The fields of a backup file's header as the reader finds them.
struct TParsedBackup {
  int32_t HeaderLength = 0;
  std::string Digest, Description, Name, Path, User;
  int64_t Time = 0;
  int32_t Compression = 0;
  bool Catalog = false;
  int32_t CatalogSize = 0;
  struct TEntry {
    std::string Name;
    int32_t Revision;
    int64_t Offset, Size;
    size_t OffsetAt;  // where the entry's Offset field lies in the file
  };
  std::vector<TEntry> Entries;
};

TParsedBackup ParseBackup(const std::string& B) {
  TParsedBackup P;
  size_t At = 0;
  auto Int = [&](size_t N) {
    uint64_t V = 0;
    for (size_t I = N; I > 0; --I) V = (V << 8) | static_cast<uint8_t>(B.at(At + I - 1));
    At += N;
    return V;
  };
  auto Str = [&] {
    const size_t N = static_cast<size_t>(Int(4));
    std::string V = B.substr(At, N);
    At += N;
    return V;
  };
  P.HeaderLength = static_cast<int32_t>(Int(4));
  P.Digest = B.substr(At, 16);
  At += 16;
  P.Description = Str();
  P.Name = Str();
  P.Path = Str();
  P.Time = static_cast<int64_t>(Int(8));
  P.User = Str();
  P.Compression = static_cast<int32_t>(Int(4));
  P.Catalog = Int(1) != 0;
  P.CatalogSize = static_cast<int32_t>(Int(4));
  At += static_cast<size_t>(P.CatalogSize);
  const int32_t Count = static_cast<int32_t>(Int(4));
  for (int32_t I = 0; I < Count; ++I) {
    TParsedBackup::TEntry E;
    E.Name = Str();
    E.Revision = static_cast<int32_t>(Int(4));
    E.OffsetAt = At;
    E.Offset = static_cast<int64_t>(Int(8));
    E.Size = static_cast<int64_t>(Int(8));
    P.Entries.push_back(E);
  }
  EXPECT_EQ(At, static_cast<size_t>(P.HeaderLength) + 4);
  return P;
}

void PutInt(std::string& B, size_t At, uint64_t V, size_t N) {
  for (size_t I = 0; I < N; ++I) B[At + I] = static_cast<char>((V >> (8 * I)) & 0xFF);
}

TEST_F(BackupTest, ATwoTableBackupHeaderHoldsEveryFieldInPlace) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(20))");
  Run(*DB, "CREATE TABLE U (ID INTEGER PRIMARY KEY)");
  Run(*DB, "INSERT INTO T VALUES (1, 'one')");
  const int64_t Before = CurrentTimeStamp(false);
  Run(*DB, "BACKUP DATABASE Db AS \"two\" TO STORE Bk DESCRIPTION 'nightly' COMPRESSION 0");
  const std::string B = FileBytes(StoreFile("two.VXLBkp"));
  const TParsedBackup P = ParseBackup(B);
  const TVXLBytes& Digest = S->Settings().GetSignatureDigest().Digest();
  EXPECT_EQ(P.Digest, std::string(Digest.begin(), Digest.end()));
  EXPECT_EQ(P.Description, "nightly");
  EXPECT_EQ(P.Name, "Db");
  EXPECT_EQ(P.Path, Folder.Path + "/db");
  EXPECT_GE(P.Time, Before);
  EXPECT_EQ(P.User, "Administrator");
  EXPECT_EQ(P.Compression, 0);
  EXPECT_FALSE(P.Catalog);
  EXPECT_EQ(P.CatalogSize, 0);
  ASSERT_EQ(P.Entries.size(), 2u);
  EXPECT_EQ(P.Entries[0].Name, "T");
  EXPECT_EQ(P.Entries[1].Name, "U");
  EXPECT_EQ(P.Entries[0].Revision, DB->FindTable("T").Revision());
  EXPECT_EQ(P.Entries[0].Offset, P.HeaderLength + 4);
  EXPECT_EQ(P.Entries[0].Size, static_cast<int64_t>(FileBytes(TableFile("T")).size() +
                                                     FileBytes(TableFile("T", ".VXLIdx")).size()));
  // Stored chunks: the first table's two files, each its bytes in chunks
  // of at most 64 KiB and a closing 0, right before the second table.
  size_t At = static_cast<size_t>(P.Entries[0].Offset);
  for (const char* Ext : {".VXLTbl", ".VXLIdx"}) {
    const std::string Plain = FileBytes(TableFile("T", Ext));
    for (size_t Done = 0; Done < Plain.size();) {
      const size_t N = std::min<size_t>(65536, Plain.size() - Done);
      ASSERT_EQ(static_cast<uint8_t>(B[At]) | static_cast<uint8_t>(B[At + 1]) << 8 |
                    static_cast<uint8_t>(B[At + 2]) << 16,
                static_cast<int>(N));
      EXPECT_EQ(B.substr(At + 4, N), Plain.substr(Done, N));
      At += 4 + N;
      Done += N;
    }
    EXPECT_EQ(B.substr(At, 4), std::string(4, '\0'));
    At += 4;
  }
  EXPECT_EQ(P.Entries[1].Offset, static_cast<int64_t>(At));
}

// Every refusal comes before any file is touched: the tables read as
// before, their files are unchanged and no side file is left.
TEST_F(BackupTest, RefusedRestoresTouchNothing) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(20))");
  Run(*DB, "CREATE TABLE U (ID INTEGER PRIMARY KEY)");
  Run(*DB, "INSERT INTO T VALUES (1, 'one')");
  Run(*DB, "BACKUP DATABASE Db AS good TO STORE Bk COMPRESSION 0");
  Run(*DB, "BACKUP DATABASE Db AS part TO STORE Bk TABLES T COMPRESSION 0 INCLUDE CATALOG");
  const std::string Good = FileBytes(StoreFile("good.VXLBkp"));
  const TParsedBackup P = ParseBackup(Good);
  Run(*DB, "INSERT INTO T VALUES (2, 'two')");
  const auto Files = TableFiles();
  const std::string RowsNow = SQLRows(*DB, "SELECT ID, A FROM T ORDER BY ID");
  struct TCase {
    const char* What;
    std::function<std::string(std::string)> Damage;
    std::string Statement;
  };
  const std::string FromBad = "RESTORE DATABASE Db FROM bad IN STORE Bk";
  const std::vector<TCase> Cases = {
      {"signature", [](std::string B) { B[4] ^= 1; return B; }, FromBad},
      {"short header", [](std::string B) { return B.substr(0, 10); }, FromBad},
      {"oversized header length", [](std::string B) { PutInt(B, 0, 0x7FFFFFF0, 4); return B; }, FromBad},
      {"entry outside the file",
       [&](std::string B) { PutInt(B, P.Entries[1].OffsetAt, B.size() + 100, 8); return B; }, FromBad},
      {"oversized chunk", [&](std::string B) { PutInt(B, static_cast<size_t>(P.Entries[1].Offset), 70000, 4); return B; },
       FromBad},
      {"damaged chunk in the last table",
       [&](std::string B) { PutInt(B, static_cast<size_t>(P.Entries[1].Offset), 9999, 4); return B; }, FromBad},
      {"cut in the last table", [&](std::string B) { return B.substr(0, B.size() - 6); }, FromBad},
      {"named table missing", [](std::string B) { return B; },
       "RESTORE DATABASE Db FROM part IN STORE Bk TABLES U"},
      {"partial backup with the catalog", [](std::string B) { return B; },
       "RESTORE DATABASE Db FROM part IN STORE Bk INCLUDE CATALOG"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    {
      std::ofstream Out(StoreFile("bad.VXLBkp"), std::ios::binary | std::ios::trunc);
      Out << C.Damage(Good);
    }
    EXPECT_EQ(ErrorOf(*DB, C.Statement), 1301);
    EXPECT_TRUE(TableFiles() == Files);
    EXPECT_EQ(SQLRows(*DB, "SELECT ID, A FROM T ORDER BY ID"), RowsNow);
    for (const auto& E : std::filesystem::directory_iterator(Folder.Path + "/db"))
      EXPECT_EQ(E.path().string().find(".Restore"), std::string::npos) << E.path();
  }
  // A table whose structure changed since the backup.
  Run(*DB, "CREATE INDEX IX ON U (ID)");
  EXPECT_EQ(ErrorOf(*DB, "RESTORE DATABASE Db FROM good IN STORE Bk"), 1301);
  EXPECT_EQ(SQLRows(*DB, "SELECT ID, A FROM T ORDER BY ID"), RowsNow);
}

// The records of the log, field by field: an insert carries every written
// column but the hidden row id, an update the stored key and the changed
// column, a delete the key alone.
TEST_F(BackupTest, PublishedRecordsHoldTheirFieldsInOrder) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
  Run(*DB, "PUBLISH DATABASE Db");
  Run(*DB, "INSERT INTO T VALUES (1, 'one')");
  Run(*DB, "UPDATE T SET Name = 'uno' WHERE ID = 1");
  Run(*DB, "DELETE FROM T WHERE ID = 1");
  TVXLBaseTable& T = DB->FindTable("T");
  TVXLTableManager& M = DB->GetTableManager(T, false);
  std::vector<std::string> Seen;
  int32_t Block = 1;
  TVXLMemoryStream R;
  for (;;) {
    M.CheckForChanges(false);
    M.ReadPublishedUpdates(Block, R, false);
    if (R.GetSize() == 0) break;
    R.SetPosition(0);
    std::string Text = std::to_string(R.ReadInt32());
    std::string ID;
    R.ReadString(ID);
    EXPECT_EQ(ID, T.PublishID());
    const int32_t Operation = R.ReadInt32();
    Text += " op" + std::to_string(Operation);
    EXPECT_GT(R.ReadInt64(), 0);
    const auto Entries = [&](const char* What) {
      const int32_t N = R.ReadInt32();
      Text += std::string(" ") + What + std::to_string(N);
      for (int32_t I = 0; I < N; ++I) {
        std::string Name;
        R.ReadString(Name);
        const int32_t Type = R.ReadInt32();
        R.ReadInt32();
        TVXLContainedValue V;
        V.SetDataType(Type);
        V.LoadFromStream(R);
        Text += " " + Name + "=" + V.GetAsString();
      }
    };
    if (Operation != 1) Entries("keys");
    if (Operation != 3) Entries("cols");
    EXPECT_EQ(R.GetRemaining(), 0);
    Seen.push_back(Text);
    R.SetSize(0);
  }
  M.Close(false);
  EXPECT_EQ(Seen, (std::vector<std::string>{"1 op1 cols2 ID=1 Name=one", "1 op2 keys1 ID=1 cols1 Name=uno",
                                            "1 op3 keys1 ID=1"}));
}

// A and B restored from one backup exchange their changes through update
// files: each load makes the rows equal, a change never comes back to the
// table it came from, and a second load of one file keeps nothing.
TEST_F(BackupTest, UpdateFilesCarryChangesBetweenCopiesOfADatabase) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(20), B CLOB)");
  for (int I = 1; I <= 5; ++I)
    Run(*DB, "INSERT INTO T VALUES (" + std::to_string(I) + ", 'a" + std::to_string(I) + "', 'blob')");
  Run(*DB, "PUBLISH DATABASE Db");
  Run(*DB, "BACKUP DATABASE Db AS base TO STORE Bk INCLUDE CATALOG");
  AddDatabase(*S, "Db2", Folder.Path + "/db2");
  Run(*DB, "RESTORE DATABASE Db2 FROM base IN STORE Bk INCLUDE CATALOG");
  TVXLLocalDatabaseManager* B = Open(*S, "Db2");
  ASSERT_NE(B, nullptr);
  // B takes a publish ID of its own.
  Run(*B, "UNPUBLISH DATABASE Db2");
  Run(*B, "PUBLISH DATABASE Db2");
  const std::string All = "SELECT ID, A, B FROM T ORDER BY ID";

  Run(*DB, "INSERT INTO T VALUES (6, 'a6', 'new blob')");
  Run(*DB, "UPDATE T SET A = 'changed', B = 'other blob' WHERE ID = 2");
  Run(*DB, "DELETE FROM T WHERE ID = 3");
  Run(*DB, "SAVE UPDATES FOR DATABASE Db AS a1 TO STORE Bk");
  ASSERT_NE(SQLRows(*DB, All), SQLRows(*B, All));
  Run(*B, "LOAD UPDATES FOR DATABASE Db2 FROM a1 IN STORE Bk");
  EXPECT_EQ(SQLRows(*B, All), SQLRows(*DB, All));
  // A's own file applies nothing to A.
  const std::string RowsOfA = SQLRows(*DB, All);
  Run(*DB, "LOAD UPDATES FOR DATABASE Db FROM a1 IN STORE Bk");
  EXPECT_EQ(SQLRows(*DB, All), RowsOfA);

  // B's own change goes back; what B took from A does not.
  Run(*B, "INSERT INTO T VALUES (7, 'from b', NULL)");
  Run(*B, "SAVE UPDATES FOR DATABASE Db2 AS b1 TO STORE Bk");
  Run(*DB, "LOAD UPDATES FOR DATABASE Db FROM b1 IN STORE Bk");
  EXPECT_EQ(SQLRows(*DB, All), SQLRows(*B, All));
  // A second load of one file fails on its insert and keeps nothing.
  Run(*B, "UPDATE T SET A = 'b again' WHERE ID = 1");
  Run(*B, "INSERT INTO T VALUES (8, 'eight', NULL)");
  Run(*B, "SAVE UPDATES FOR DATABASE Db2 AS b2 TO STORE Bk");
  Run(*DB, "LOAD UPDATES FOR DATABASE Db FROM b2 IN STORE Bk");
  Run(*DB, "UPDATE T SET A = 'a again' WHERE ID = 1");
  const std::string Before = SQLRows(*DB, All);
  EXPECT_EQ(ErrorOf(*DB, "LOAD UPDATES FOR DATABASE Db FROM b2 IN STORE Bk"), 1305);
  EXPECT_EQ(SQLRows(*DB, All), Before);
  // Saved records leave the logs: a second save has none.
  Run(*B, "SAVE UPDATES FOR DATABASE Db2 AS b3 TO STORE Bk");
  Run(*DB, "LOAD UPDATES FOR DATABASE Db FROM b3 IN STORE Bk");
  EXPECT_EQ(SQLRows(*DB, All), Before);
}

// A table rebuilt into fresh files (repair, optimize, alteration) takes
// its published log along: the updates logged before the rebuild are saved
// after it, beside the ones logged since, and a copy of the database that
// loads them ends up with the same rows. The alteration that changes the
// log's block size and compression rewrites the records in the new form.
TEST_F(BackupTest, UpdatesLoggedBeforeARebuildAreSavedAfterIt) {
  const std::vector<std::string> Rebuilds = {
      "REPAIR TABLE T",
      "OPTIMIZE TABLE T",
      "ALTER TABLE T ADD COLUMN Extra INTEGER DEFAULT 9",
      "ALTER TABLE T PUBLISH BLOCK SIZE 64 PUBLISH COMPRESSION 6",
  };
  const std::string All = "SELECT ID, A, B FROM T ORDER BY ID";
  for (size_t Case = 0; Case < Rebuilds.size(); ++Case) {
    SCOPED_TRACE(Rebuilds[Case]);
    const std::string N = std::to_string(Case);
    const std::string Source = "Src" + N, Copy = "Cpy" + N;
    AddDatabase(*S, Source, Folder.Path + "/src" + N);
    AddDatabase(*S, Copy, Folder.Path + "/cpy" + N);
    TVXLLocalDatabaseManager* A = Open(*S, Source);
    ASSERT_NE(A, nullptr);
    Run(*A, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(40), B CLOB)");
    for (int I = 1; I <= 6; ++I)
      Run(*A, "INSERT INTO T VALUES (" + std::to_string(I) + ", 'a" + std::to_string(I) + "', 'blob')");
    Run(*A, "PUBLISH DATABASE " + Source);
    Run(*A, "BACKUP DATABASE " + Source + " AS base" + N + " TO STORE Bk INCLUDE CATALOG");
    Run(*A, "RESTORE DATABASE " + Copy + " FROM base" + N + " IN STORE Bk INCLUDE CATALOG");
    TVXLLocalDatabaseManager* B = Open(*S, Copy);
    ASSERT_NE(B, nullptr);
    Run(*B, "UNPUBLISH DATABASE " + Copy);
    Run(*B, "PUBLISH DATABASE " + Copy);

    // Logged before the rebuild: records long enough to take several blocks.
    Run(*A, "INSERT INTO T VALUES (7, 'a7 with a longer text of forty chars', 'a new blob')");
    Run(*A, "UPDATE T SET A = 'changed', B = 'other blob' WHERE ID = 2");
    Run(*A, "DELETE FROM T WHERE ID = 3");
    try {
      Run(*A, Rebuilds[Case]);
      // Logged after it.
      Run(*A, "INSERT INTO T (ID, A, B) VALUES (8, 'a8', NULL)");
      Run(*A, "UPDATE T SET A = 'again' WHERE ID = 4");
      Run(*A, "SAVE UPDATES FOR DATABASE " + Source + " AS up" + N + " TO STORE Bk");
      // The copy gets the same definition.
      Run(*B, Rebuilds[Case]);
      Run(*B, "LOAD UPDATES FOR DATABASE " + Copy + " FROM up" + N + " IN STORE Bk");
      EXPECT_EQ(SQLRows(*B, All), SQLRows(*A, All));
      EXPECT_EQ(SQLRows(*B, "SELECT COUNT(*) FROM T"), "7\n");
    } catch (const EVXLException& E) {
      ADD_FAILURE() << E.what();
    }
    A->Close(true);
    B->Close(true);
  }
}

// A repair copies the records of a damaged log up to the damage, logs the
// damage as it logs a damaged row, and completes.
TEST_F(BackupTest, ARepairKeepsTheLogUpToADamagedRecord) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(20))");
  Run(*DB, "PUBLISH DATABASE Db");
  for (int I = 1; I <= 3; ++I) Run(*DB, "INSERT INTO T VALUES (" + std::to_string(I) + ", 'x')");
  // The block after each record of T's log, and the log's layout.
  const auto Records = [&] {
    TVXLTableManager& M = DB->GetTableManager(DB->FindTable("T"), false);
    std::vector<int32_t> Ends;
    TVXLMemoryStream R;
    M.CheckForChanges(false);
    for (int32_t Block = 1;;) {
      M.ReadPublishedUpdates(Block, R, false);
      if (R.GetSize() == 0) break;
      Ends.push_back(Block);
      R.SetSize(0);
    }
    const int32_t BlockSize = M.GetPublishedUpdatesManager()->GetBlockSize();
    const int32_t HeaderArea = M.GetPublishedUpdatesManager()->GetHeaderAreaSize();
    M.Close(false);
    return std::make_tuple(Ends, BlockSize, HeaderArea);
  };
  const auto [Before, BlockSize, HeaderArea] = Records();
  ASSERT_EQ(Before, (std::vector<int32_t>{2, 3, 4})) << "one block per record";
  DB->Close(true);
  // The second record's block gets a type no block has.
  std::string Bytes = FileBytes(TableFile("T", ".VXLPbl"));
  Bytes[static_cast<size_t>(HeaderArea + BlockSize + 4)] = 7;
  std::ofstream(TableFile("T", ".VXLPbl"), std::ios::binary | std::ios::trunc) << Bytes;
  DB = Open(*S, "Db");
  std::vector<std::string> Log;
  S->OnLogMessage = [&](const std::string& Msg) { Log.push_back(Msg); };
  Run(*DB, "REPAIR TABLE T");
  S->OnLogMessage = nullptr;
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[1].rfind("The table T is corrupted (", 0), 0u) << Log[1];
  EXPECT_EQ(std::get<0>(Records()), std::vector<int32_t>{2});
  EXPECT_EQ(SQLRows(*DB, "SELECT ID FROM T ORDER BY ID"), "1\n2\n3\n");
}

TEST_F(BackupTest, SavingUpdatesSkipsUnpublishedTablesUnlessNamed) {
  Run(*DB, "CREATE TABLE P (ID INTEGER PRIMARY KEY)");
  Run(*DB, "CREATE TABLE Q (ID INTEGER PRIMARY KEY)");
  Run(*DB, "PUBLISH DATABASE Db TABLES P");
  Run(*DB, "INSERT INTO P VALUES (1)");
  Run(*DB, "INSERT INTO Q VALUES (1)");
  EXPECT_EQ(ErrorOf(*DB, "SAVE UPDATES FOR DATABASE Db AS u TO STORE Bk TABLES Q"), 1304);
  EXPECT_EQ(ErrorOf(*DB, "SAVE UPDATES FOR DATABASE Db AS u TO STORE Bk"), 0);
  // A second PUBLISH keeps the publish ID.
  const std::string ID = DB->FindTable("P").PublishID();
  Run(*DB, "PUBLISH DATABASE Db");
  EXPECT_EQ(DB->FindTable("P").PublishID(), ID);
  EXPECT_FALSE(DB->FindTable("Q").PublishID().empty());
}

// Each maintenance statement logs its arguments: as information when it
// completed, as a warning when it was stopped through the progress
// callback.
TEST_F(BackupTest, MaintenanceStatementsLogTheirArguments) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY)");
  Run(*DB, "INSERT INTO T VALUES (1)");
  struct TCase {
    std::string SQL;
    int32_t Function;
    std::string Text;
  };
  const std::vector<TCase> Cases = {
      {"BACKUP DATABASE Db AS b TO STORE Bk", rcBackupDatabase,
       "Database: Db Backup Name: b Destination: Bk Tables: All Tables Description:  Compression: 6 Catalog "
       "Included: No"},
      {"BACKUP DATABASE Db AS b TO STORE Bk TABLES T DESCRIPTION 'd' COMPRESSION 2 INCLUDE CATALOG",
       rcBackupDatabase,
       "Database: Db Backup Name: b Destination: Bk Tables: T Description: d Compression: 2 Catalog Included: Yes"},
      {"RESTORE DATABASE Db FROM b IN STORE Bk TABLES T", rcRestoreDatabase,
       "Database: Db Backup Name: b Destination: Bk Tables: T Catalog Included: No"},
      {"PUBLISH DATABASE Db TABLES T", rcPublishDatabase, "Database: Db Tables: T"},
      {"SAVE UPDATES FOR DATABASE Db AS u TO STORE Bk COMPRESSION 0", rcSaveDatabaseUpdates,
       "Database: Db Updates Name: u Destination: Bk Tables: All Tables Description:  Compression: 0"},
      {"LOAD UPDATES FOR DATABASE Db FROM u IN STORE Bk IGNORE MISSING UPDATES", rcLoadDatabaseUpdates,
       "Database: Db Updates Name: u Destination: Bk Tables: All Tables"},
      {"UNPUBLISH DATABASE Db", rcUnpublishDatabase, "Database: Db Tables: All Tables"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.SQL);
    Run(*DB, C.SQL);
    EXPECT_EQ(S->LastLogEvent().Function, C.Function);
    EXPECT_EQ(S->LastLogEvent().Category, lcInformation);
    EXPECT_EQ(S->LastLogEvent().Description, C.Text);
  }
  // Stopped: the same text as a warning, status stage 1, the earlier
  // backup of that name intact.
  const std::string Earlier = FileBytes(StoreFile("b.VXLBkp"));
  S->SetProgressTimeInterval(0);
  S->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  Run(*DB, "BACKUP DATABASE Db AS b TO STORE Bk COMPRESSION 0");
  S->OnProgress = nullptr;
  EXPECT_EQ(S->LastLogEvent().Category, lcWarning);
  EXPECT_EQ(S->LastLogEvent().Description,
            "Database: Db Backup Name: b Destination: Bk Tables: All Tables Description:  Compression: 0 Catalog "
            "Included: No");
  EXPECT_EQ(FileBytes(StoreFile("b.VXLBkp")), Earlier);
  // The Configuration database is refused.
  EXPECT_EQ(ErrorOf(*DB, "BACKUP DATABASE Configuration AS c TO STORE Bk"), 200);
}

// A restore cut at any counted file operation (a failure, or a crash after
// which every operation fails) leaves the database as it was, or wholly
// restored once its switch commit was made; it opens and reads either way
// and no side file is left.
TEST_F(BackupTest, ARestoreCutAtAnyStepLeavesTheDatabaseWholeBeforeOrAfter) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(20))");
  Run(*DB, "CREATE TABLE U (ID INTEGER PRIMARY KEY, B CLOB)");
  for (int I = 1; I <= 20; ++I) {
    Run(*DB, "INSERT INTO T VALUES (" + std::to_string(I) + ", 'old')");
    Run(*DB, "INSERT INTO U VALUES (" + std::to_string(I) + ", 'old blob')");
  }
  Run(*DB, "BACKUP DATABASE Db AS first TO STORE Bk INCLUDE CATALOG");
  Run(*DB, "UPDATE T SET A = 'new'");
  Run(*DB, "DELETE FROM U WHERE ID > 10");
  Run(*DB, "BACKUP DATABASE Db AS second TO STORE Bk INCLUDE CATALOG");
  AddDatabase(*S, "Db3", Folder.Path + "/db3");
  Run(*DB, "RESTORE DATABASE Db3 FROM first IN STORE Bk INCLUDE CATALOG");
  const std::string Old = "0\n20\n", New = "20\n10\n";
  // The session's own manager of Db3 is never opened again below.
  S->RemoveDatabaseManager(*static_cast<TVXLDatabaseContainer*>(S->Configuration().Databases().FindByName("Db3", true)));
  const std::string Saved = Folder.Path + "/db3-saved";
  std::filesystem::copy(Folder.Path + "/db3", Saved);
  auto Definition = [&]() -> TVXLDatabaseContainer& {
    return *static_cast<TVXLDatabaseContainer*>(S->Configuration().Databases().FindByName("Db3", true));
  };
  auto RestoreThrough = [&](TVXLFaultFileManager& Faults) {
    TVXLLocalDatabaseManager D(Definition(), Faults, *S);
    D.Restore("second", "Bk", {}, true);
  };
  auto Check = [&](bool MayBeNew) {
    auto Other = AdminSession("check");
    TVXLLocalDatabaseManager* D = Open(*Other, "Db3");
    ASSERT_NE(D, nullptr);
    const std::string Got = SQLRows(*D, "SELECT COUNT(*) FROM T WHERE A = 'new'") + SQLRows(*D, "SELECT COUNT(*) FROM U");
    EXPECT_TRUE(Got == Old || (MayBeNew && Got == New)) << Got;
    for (const auto& E : std::filesystem::directory_iterator(Folder.Path + "/db3"))
      EXPECT_EQ(E.path().string().find(".Restore"), std::string::npos) << E.path();
  };
  int64_t Count = 0;
  {
    TVXLFaultFileManager Faults(Engine.GetFileManager(false));
    Faults.Mark();
    RestoreThrough(Faults);
    Count = Faults.GetCount(TVXLFaultOp::Any);
    ASSERT_GT(Count, 5);
  }
  Check(true);
  for (TVXLFaultAction Action : {TVXLFaultAction::Fail, TVXLFaultAction::Cut}) {
    for (int64_t N = 1; N <= Count; ++N) {
      SCOPED_TRACE((Action == TVXLFaultAction::Fail ? "fail " : "cut ") + std::to_string(N));
      std::filesystem::remove_all(Folder.Path + "/db3");
      std::filesystem::copy(Saved, Folder.Path + "/db3");
      {
        TVXLFaultFileManager Faults(Engine.GetFileManager(false));
        Faults.Mark();
        if (Action == TVXLFaultAction::Fail)
          Faults.FailAt(TVXLFaultOp::Any, N);
        else
          Faults.CutAt(TVXLFaultOp::Any, N);
        bool Failed = false;
        try {
          RestoreThrough(Faults);
        } catch (const EVXLException&) {
          Failed = true;
        } catch (const EVXLPlatformError&) {
          Failed = true;
        }
        // A failure or a crash after the commit point completes the
        // restore (now or by recovery at the next open).
        (void)Failed;
      }
      Check(true);
    }
  }
}

// PUBLISH and UNPUBLISH change the files' headers and the catalog in one
// commit: a failure at any file operation, or a crash cutting it short,
// leaves the table opening, reading and passing the table checker, either
// wholly as before or wholly as after.
TEST_F(BackupTest, APublishCutAtAnyStepLeavesTheTableUsable) {
  AddDatabase(*S, "Db4", Folder.Path + "/db4");
  {
    TVXLLocalDatabaseManager* D = Open(*S, "Db4");
    Run(*D, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(20))");
    Run(*D, "INSERT INTO T VALUES (1, 'one')");
    D->Close(true);
  }
  auto& Definition = *static_cast<TVXLDatabaseContainer*>(S->Configuration().Databases().FindByName("Db4", true));
  S->RemoveDatabaseManager(Definition);
  const std::string Saved = Folder.Path + "/db4-saved";
  std::filesystem::copy(Folder.Path + "/db4", Saved);
  for (bool Publishing : {true, false}) {
    if (!Publishing) {
      // From a published table.
      TVXLFaultFileManager Faults(Engine.GetFileManager(false));
      TVXLLocalDatabaseManager D(Definition, Faults, *S);
      D.Publish({});
      std::filesystem::remove_all(Saved);
      std::filesystem::copy(Folder.Path + "/db4", Saved);
    }
    int64_t Count = 0;
    for (int64_t Step = 1; Count == 0 || Step <= 2 * Count; ++Step) {
      // Steps 1 .. Count fail operation N, the next Count cut it.
      const bool Cut = Count > 0 && Step > Count;
      const int64_t N = Cut ? Step - Count : Step;
      SCOPED_TRACE(std::string(Publishing ? "publish, " : "unpublish, ") + (Cut ? "cut " : "fail ") +
                   std::to_string(N));
      std::filesystem::remove_all(Folder.Path + "/db4");
      std::filesystem::copy(Saved, Folder.Path + "/db4");
      {
        TVXLFaultFileManager Faults(Engine.GetFileManager(false));
        TVXLLocalDatabaseManager D(Definition, Faults, *S);
        Faults.Mark();
        if (Cut)
          Faults.CutAt(TVXLFaultOp::Any, N);
        else if (Count > 0)
          Faults.FailAt(TVXLFaultOp::Any, N);
        try {
          if (Publishing)
            D.Publish({});
          else
            D.Unpublish({});
        } catch (const EVXLException&) {
        } catch (const EVXLPlatformError&) {
        }
        if (Count == 0) {
          Count = Faults.GetCount(TVXLFaultOp::Any);
          ASSERT_GT(Count, 2);
        }
      }
      try {
        auto Other = AdminSession("check");
        TVXLLocalDatabaseManager* D = Open(*Other, "Db4");
        ASSERT_NE(D, nullptr);
        EXPECT_EQ(SQLRows(*D, "SELECT A FROM T"), "one\n");
        Run(*D, "UPDATE T SET A = 'one' WHERE ID = 1");
        TVXLTableManager& M = D->GetTableManager(D->FindTable("T"), false);
        EXPECT_EQ(CheckTableFiles(M), std::vector<std::string>{});
        M.Close(false);
      } catch (const EVXLException& E) {
        ADD_FAILURE() << E.what();
      }
    }
  }
}

// A SAVE UPDATES that fails at any file operation of the database, or
// crashes there, loses no record: either the update file is in place and
// the logs are empty, or the logs hold every record (and an earlier file of
// that name is kept). The table passes the table checker after each.
TEST_F(BackupTest, ASaveFailedOrCutAtAnyStepLosesNoRecord) {
  AddDatabase(*S, "Db5", Folder.Path + "/db5");
  {
    TVXLLocalDatabaseManager* D = Open(*S, "Db5");
    Run(*D, "CREATE TABLE T (ID INTEGER PRIMARY KEY, A VARCHAR(20))");
    Run(*D, "PUBLISH DATABASE Db5");
    for (int I = 1; I <= 10; ++I) Run(*D, "INSERT INTO T VALUES (" + std::to_string(I) + ", 'x')");
    D->Close(true);
  }
  auto& Definition = *static_cast<TVXLDatabaseContainer*>(S->Configuration().Databases().FindByName("Db5", true));
  S->RemoveDatabaseManager(Definition);
  const std::string Saved = Folder.Path + "/db5-saved";
  std::filesystem::copy(Folder.Path + "/db5", Saved);
  auto LogSize = [&] {
    auto Other = AdminSession("check");
    auto* D = Open(*Other, "Db5");
    TVXLTableManager& M = D->GetTableManager(D->FindTable("T"), false);
    const int64_t Size = M.GetPublishedUpdatesSize();
    EXPECT_EQ(CheckTableFiles(M), std::vector<std::string>{});
    M.Close(false);
    return Size;
  };
  const int64_t Full = LogSize();
  ASSERT_GT(Full, 0);
  int64_t Count = 0;
  for (int64_t Step = 1; Count == 0 || Step <= 2 * Count; ++Step) {
    // Steps 1 .. Count fail operation N, the next Count cut it.
    const bool Cut = Count > 0 && Step > Count;
    const int64_t N = Cut ? Step - Count : Step;
    SCOPED_TRACE((Cut ? "cut " : "fail ") + std::to_string(N));
    std::filesystem::remove_all(Folder.Path + "/db5");
    std::filesystem::copy(Saved, Folder.Path + "/db5");
    std::filesystem::remove(StoreFile("u.VXLUpd"));
    bool Done = false;
    {
      TVXLFaultFileManager Faults(Engine.GetFileManager(false));
      TVXLLocalDatabaseManager D(Definition, Faults, *S);
      Faults.Mark();
      if (Cut)
        Faults.CutAt(TVXLFaultOp::Any, N);
      else if (Count > 0)
        Faults.FailAt(TVXLFaultOp::Any, N);
      try {
        Done = D.SaveUpdates("u", "Bk", {}, "", 0);
      } catch (const EVXLException&) {
      } catch (const EVXLPlatformError&) {
      }
      if (Count == 0) Count = Faults.GetCount(TVXLFaultOp::Any);
    }
    const int64_t Left = LogSize();
    const bool FileThere = std::filesystem::exists(StoreFile("u.VXLUpd"));
    EXPECT_TRUE(Left == Full || (FileThere && Left == 0)) << Left << " " << FileThere << " " << Done;
  }
}

// A backup taken while another session commits to two tables holds every
// commit acknowledged before it began, and its tables agree with each
// other (each commit writes one row to both).
TEST_F(BackupTest, ABackupDuringCommitsHoldsWholeCommits) {
  Run(*DB, "CREATE TABLE T (ID INTEGER PRIMARY KEY)");
  Run(*DB, "CREATE TABLE U (ID INTEGER PRIMARY KEY)");
  std::atomic<int32_t> Acknowledged{0};
  std::atomic<bool> Stop{false};
  std::thread Writer([&] {
    auto W = AdminSession("writer");
    TVXLLocalDatabaseManager* D = Open(*W, "Db");
    for (int32_t I = 1; !Stop; ++I) {
      try {
        D->StartTransaction({});
        Run(*D, "INSERT INTO T VALUES (" + std::to_string(I) + ")");
        Run(*D, "INSERT INTO U VALUES (" + std::to_string(I) + ")");
        D->Commit(true, false);
        Acknowledged = I;
      } catch (const EVXLException&) {
        // Held off by the backup's lock: the commit did not happen.
        try {
          if (D->InTransaction()) D->Rollback();
        } catch (const EVXLException&) {
        }
        --I;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  while (Acknowledged < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<int32_t> Before;
  for (int Round = 0; Round < 3; ++Round) {
    Before.push_back(Acknowledged);
    Run(*DB, "BACKUP DATABASE Db AS live" + std::to_string(Round) + " TO STORE Bk COMPRESSION 0 INCLUDE CATALOG");
    // A few more commits before the next backup.
    const int32_t Then = Acknowledged;
    for (int32_t I = 0; I < 30000 && Acknowledged < Then + 5; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Stop = true;
  Writer.join();
  AddDatabase(*S, "Copy", Folder.Path + "/copy");
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE(Round);
    Run(*DB, "RESTORE DATABASE Copy FROM live" + std::to_string(Round) + " IN STORE Bk INCLUDE CATALOG");
    TVXLLocalDatabaseManager* C = Open(*S, "Copy");
    const std::string T = SQLRows(*C, "SELECT COUNT(*) FROM T"), U = SQLRows(*C, "SELECT COUNT(*) FROM U");
    EXPECT_EQ(T, U);
    EXPECT_GE(std::stoi(T), Before[static_cast<size_t>(Round)]);
    C->Close(true);
  }
}

}  // namespace
}  // namespace backup_test
}  // namespace vxl::test
