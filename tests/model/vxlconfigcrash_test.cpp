// The configuration file manager after a crash: a rewrite cut at every write
// and sync (and with the power lost there), a restore cut likewise, and the
// states from which a session restores the file or refuses to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/vxlmemfilemgr.h"
#include "support/vxlfaultfilemgr.h"
#include "vxlconfigmgrtest.h"
#include "vxlfoldertest.h"

namespace vxl {
namespace configcrash_test {
namespace {

using test::ErrorOf;
using test::TConfigSession;
using test::TTestConfig;
using TContent = std::vector<std::string>;

constexpr const char* Folder = "cfg";
const std::string FilePath = std::string(Folder) + "/" + test::ConfigFileName;
const std::string BackupPath = FilePath + ".Old";

const TContent OldContent{"alpha=0"};
const TContent NewContent{"alpha=7", "beta=0"};

void ChangeToNew(TTestConfig& C) {
  C.Find("alpha")->Extra = 7;
  C.Add("beta");
}

// One simulated machine: the files in memory, reached through a
// fault-injecting manager per process life (so that backups are made, as
// on disk). Lock files go to the memory directly.
class ConfigCrash : public ::testing::Test {
 protected:
  // A fresh disk whose configuration holds OldContent.
  void Prepare() {
    Disk = std::make_unique<TVXLMemoryFileManager>();
    TVXLFaultFileManager Life(*Disk);
    TConfigSession S(Life, *Disk, Folder);
    S.Open();
    S.Update([](TTestConfig& C) { C.Add("alpha"); });
  }
  // The rewrite from OldContent to NewContent through Faults; True when it
  // raised.
  bool Rewrite(TVXLFaultFileManager& Faults, const std::function<void()>& Plan) {
    TConfigSession S(Faults, *Disk, Folder);
    S.Open();
    Faults.Mark();
    Plan();
    return ErrorOf([&] { S.Update(ChangeToNew); }).ErrorCode() != 0;
  }
  // What a new process finds: it must open the file, and the file must be
  // whole afterwards (an update and a fresh read work).
  TContent Reopen(std::vector<std::string>* Recovered = nullptr) {
    TVXLFaultFileManager Life(*Disk);
    TConfigSession S(Life, *Disk, Folder);
    const EVXLException E = ErrorOf([&] { S.Open(); });
    EXPECT_EQ(E.ErrorCode(), 0) << E.what();
    if (E.ErrorCode() != 0) return {"error"};
    if (Recovered) *Recovered = S.Recovered;
    const TContent Found = S.Config.Content();
    S.Update([](TTestConfig& C) { C.Add("gamma"); });
    TConfigSession Check(Life, *Disk, Folder);
    Check.Open();
    TContent Expected = Found;
    Expected.push_back("gamma=0");
    EXPECT_EQ(Check.Config.Content(), Expected);
    return Found;
  }

  std::unique_ptr<TVXLMemoryFileManager> Disk;
};

TEST_F(ConfigCrash, RewriteCutAtEveryWriteAndSync) {
  Prepare();
  TVXLFaultFileManager Clean(*Disk);
  ASSERT_FALSE(Rewrite(Clean, [] {}));
  // The backup copy, the mark, the body and the header in three steps, each
  // written and made durable, and the file cut to its header.
  EXPECT_EQ(Clean.GetCount(TVXLFaultOp::Write), 6);
  EXPECT_EQ(Clean.GetCount(TVXLFaultOp::Sync), 6);
  EXPECT_EQ(Clean.GetCount(TVXLFaultOp::Truncate), 1);
  const int64_t Steps = Clean.GetCount(TVXLFaultOp::Any);

  struct TMode {
    const char* Name;
    int32_t KeepBytes;
    bool PowerLoss;
  };
  const TMode Modes[] = {
      {"half of the cut write stored", -1, false},
      {"nothing of it stored", 0, false},
      {"all of it stored", 1 << 20, false},
      {"power lost", -1, true},
  };
  int64_t Dropped = 0;
  for (const TMode& M : Modes) {
    for (uint64_t Seed = 1; Seed <= (M.PowerLoss ? 4u : 1u); ++Seed) {
      for (int64_t N = 1; N <= Steps; ++N) {
        SCOPED_TRACE(std::string(M.Name) + ", step " + std::to_string(N) + ", seed " + std::to_string(Seed));
        Prepare();
        TVXLFaultFileManager Faults(*Disk);
        EXPECT_TRUE(Rewrite(Faults, [&] {
          if (M.PowerLoss) Faults.SetPowerLoss(true, Seed);
          Faults.CutAt(TVXLFaultOp::Any, N, M.KeepBytes);
        }));
        ASSERT_TRUE(Faults.HasFired());
        Dropped += Faults.GetDroppedWrites();
        std::vector<std::string> Recovered;
        const TContent Found = Reopen(&Recovered);
        // Until the last byte of the header is written the old content
        // stays; after it, the new one may be there.
        if (N < Steps - 1)
          EXPECT_EQ(Found, OldContent);
        else if (N == Steps && !M.PowerLoss)
          EXPECT_EQ(Found, NewContent);
        else
          EXPECT_TRUE(Found == OldContent || Found == NewContent);
        // A cut before the mark leaves nothing to restore.
        if (N <= 2 && !M.PowerLoss) {
          EXPECT_TRUE(Recovered.empty());
        }
        if (Found == NewContent) {
          EXPECT_TRUE(Recovered.empty());
        }
      }
    }
  }
  // The power losses did drop writes that were not yet durable.
  EXPECT_GT(Dropped, 0);
}

TEST_F(ConfigCrash, RestoreCutAtEveryStepIsRunAgain) {
  // A rewrite cut in its body leaves the mark.
  const auto CutRewrite = [&] {
    Prepare();
    TVXLFaultFileManager Faults(*Disk);
    ASSERT_TRUE(Rewrite(Faults, [&] { Faults.CutAt(TVXLFaultOp::Write, 3); }));
  };
  CutRewrite();
  TVXLFaultFileManager Clean(*Disk);
  {
    TConfigSession S(Clean, *Disk, Folder);
    Clean.Mark();
    S.Open();
    EXPECT_EQ(S.Config.Content(), OldContent);
    EXPECT_EQ(S.Recovered.size(), 1u);
  }
  const int64_t Steps = Clean.GetCount(TVXLFaultOp::Any);
  EXPECT_EQ(Clean.GetCount(TVXLFaultOp::Write), 5);  // mark, body, header in three steps

  for (int64_t N = 1; N <= Steps; ++N) {
    SCOPED_TRACE("restore cut at step " + std::to_string(N));
    CutRewrite();
    {
      TVXLFaultFileManager Faults(*Disk);
      TConfigSession S(Faults, *Disk, Folder);
      Faults.Mark();
      Faults.CutAt(TVXLFaultOp::Any, N);
      EXPECT_NE(ErrorOf([&] { S.Open(); }).ErrorCode(), 0);
    }
    EXPECT_EQ(Reopen(), OldContent);
  }
}

// Damage done to a prepared disk, and what a new session then finds.
struct TDamageCase {
  const char* Name;
  std::function<void(TVXLFileManager& Disk)> Damage;
  int32_t Code;
  bool ReadOnly = false;
  // Code 0: the file is made afresh, not restored.
  bool Fresh = false;
};

TEST_F(ConfigCrash, RestoresOnlyFromAValidBackupOfTheSameFile) {
  const auto Mark = [](TVXLFileManager& D) { test::WriteFileBytes(D, FilePath, 0, TVXLBytes(16, 0)); };
  const TDamageCase Cases[] = {
      {"mark, valid backup", Mark, 0},
      {"body cut short, valid backup", [](TVXLFileManager& D) { test::SetFileSize(D, FilePath, 64); }, 0},
      {"first byte of the header cleared, valid backup",
       [](TVXLFileManager& D) { test::WriteFileBytes(D, FilePath, 0, TVXLBytes(1, 0)); }, 0},
      {"mark, no backup",
       [&](TVXLFileManager& D) {
         Mark(D);
         D.DeleteFile(BackupPath);
       },
       100},
      {"mark, damaged backup",
       [&](TVXLFileManager& D) {
         Mark(D);
         test::WriteFileBytes(D, BackupPath, 0, TVXLBytes(8, 0xFF));
       },
       100},
      {"first byte cleared, backup two rewrites old",
       [&](TVXLFileManager& D) {
         const TVXLBytes Older = test::ReadFileBytes(D, BackupPath);
         TVXLFaultFileManager Life(D);
         TConfigSession S(Life, D, Folder);
         S.Open();
         S.Update([](TTestConfig& C) { C.Add("delta"); });
         test::WriteFileBytes(D, BackupPath, 0, Older);
         test::WriteFileBytes(D, FilePath, 0, TVXLBytes(1, 0));
       },
       100},
      // The new file is written whole beside its name before it takes it:
      // cut short, it leaves no file, and the next open makes it afresh
      // instead of restoring the backup of the file before it.
      {"a new file cut short beside a backup from before",
       [&](TVXLFileManager& D) {
         D.DeleteFile(FilePath);
         TVXLFaultFileManager Life(D);
         TConfigSession S(Life, D, Folder);
         Life.Mark();
         Life.CutAt(TVXLFaultOp::Write, 1);  // the whole new file
         EXPECT_NE(ErrorOf([&] { S.Open(); }).ErrorCode(), 0);
         EXPECT_EQ(test::ReadFileBytes(D, BackupPath).size(), 0u);
         EXPECT_FALSE(D.FileExists(FilePath, true));
       },
       0, false, true},
      {"mark, read-only session", Mark, 100, true},
  };
  for (const TDamageCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Prepare();
    {
      // A second update: the backup then holds OldContent.
      TVXLFaultFileManager Life(*Disk);
      TConfigSession S(Life, *Disk, Folder);
      S.Open();
      S.Update(ChangeToNew);
    }
    C.Damage(*Disk);
    TVXLFaultFileManager Life(*Disk);
    TConfigSession S(Life, *Disk, Folder);
    S.Config.SetReadOnly(C.ReadOnly);
    const EVXLException E = ErrorOf([&] { S.Open(); });
    EXPECT_EQ(E.ErrorCode(), C.Code) << E.what();
    EXPECT_EQ(S.Config.HeldLocks, 0);
    if (C.Code == 0 && C.Fresh) {
      EXPECT_EQ(S.Config.Content(), TContent{});
      EXPECT_TRUE(S.Recovered.empty());
    } else if (C.Code == 0) {
      EXPECT_EQ(S.Config.Content(), OldContent);
      EXPECT_EQ(S.Recovered.size(), 1u);
    } else {
      EXPECT_TRUE(S.Recovered.empty());
      EXPECT_EQ(S.Loads, 0);
    }
  }
}

TEST_F(ConfigCrash, HookRunsBeforeTheCheck) {
  Prepare();
  const TVXLBytes Good = test::ReadFileBytes(*Disk, FilePath);
  test::WriteFileBytes(*Disk, FilePath, 0, TVXLBytes(16, 0));
  TVXLFaultFileManager Life(*Disk);
  TConfigSession S(Life, *Disk, Folder);
  // What runs there may put the file right before it is looked at.
  S.Manager->BeforeCheck = [&] { test::WriteFileBytes(*Disk, FilePath, 0, Good); };
  S.Open();
  EXPECT_EQ(S.Manager->ChecksBefore, 1);
  EXPECT_TRUE(S.Recovered.empty());
  EXPECT_EQ(S.Config.Content(), OldContent);
}

}  // namespace
}  // namespace configcrash_test
}  // namespace vxl
