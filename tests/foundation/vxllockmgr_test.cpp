#include "foundation/vxllockmgr.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/lockable_fixture.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlosfilemgr.h"
#include "support/vxlsmallfs.h"
#include "support/vxlwaitlimit.h"

namespace vxl {
namespace lockmgr_test {
namespace {

using test::ErrorCodeOf;
using test::RunOnSmallFileSystem;
using test::TChild;
using test::TDiskFiller;
using test::TScratchFolder;
using test::TSmallFsRun;
using test::TTestLockable;

namespace fs = std::filesystem;

// One session of the folder: its owner object, its lock manager and its own
// instances of the objects it locks.
struct TSession {
  TSession(TVXLFileManager& Files, const std::string& LockFile)
      : Owner(TTestLockable::Config()), Manager(Owner, Files) {
    Manager.SetLockFileName(LockFile);
  }
  TTestLockable Owner;
  TVXLLockManager Manager;
  TTestLockable Log = TTestLockable::Log();
  TTestLockable User = TTestLockable::User(3);
};

// System files that note the deadline of the last wait for a byte range;
// the wait itself is the real one.
class TDeadlineNotingFile : public TVXLOSFile {
 public:
  TDeadlineNotingFile(TVXLFileManager& Manager, std::atomic<TWaitClock::time_point>& Deadline)
      : TVXLOSFile(Manager), Deadline_(Deadline) {}
  bool LockRangeWait(int64_t Offset, int64_t Length, const TVXLFileStream* Owner, TWaitClock::time_point Deadline,
                     const std::atomic<bool>* Stop) override {
    Deadline_ = Deadline;
    return TVXLOSFile::LockRangeWait(Offset, Length, Owner, Deadline, Stop);
  }

 private:
  std::atomic<TWaitClock::time_point>& Deadline_;
};

class TDeadlineNotingFileManager : public TVXLOSFileManager {
 public:
  std::unique_ptr<TVXLFile> CreateFileObject() override {
    return std::make_unique<TDeadlineNotingFile>(*this, LastDeadline);
  }
  std::atomic<TVXLFile::TWaitClock::time_point> LastDeadline{};
};

class LockManager : public ::testing::Test {
 protected:
  std::unique_ptr<TSession> NewSession(bool Open = true) {
    auto S = std::make_unique<TSession>(Files, LockFile);
    if (Open) S->Manager.Open();
    return S;
  }
  // The object of a session that a lock kind of the table below aims at.
  static TTestLockable& Target(TSession& S, TVXLLockType LockType) {
    return LockType == ltShared || LockType == ltExclusive ? S.User : S.Log;
  }

  TScratchFolder Folder;
  std::string LockFile = Folder.Path("VXLConfig.VXLLck");
  TDeadlineNotingFileManager Files;
};

TEST_F(LockManager, SessionsTakeTheFirstFreeSlot) {
  auto A = NewSession();
  auto B = NewSession();
  EXPECT_EQ(A->Manager.GetSessionSlot(), 1);
  EXPECT_EQ(B->Manager.GetSessionSlot(), 2);
  EXPECT_TRUE(fs::exists(LockFile));
  // Locks write nothing: the file holds only the change counters, where
  // the file system lets them be mapped.
  EXPECT_EQ(fs::file_size(LockFile),
            A->Manager.GetChangeCounters() ? static_cast<uintmax_t>(TVXLChangeCounters::AreaSize) : 0u);
  A.reset();
  auto C = NewSession();
  EXPECT_EQ(C->Manager.GetSessionSlot(), 1);
  // A closed manager keeps its slot and takes it again.
  B->Manager.Close();
  EXPECT_FALSE(B->Manager.IsOpened());
  B->Manager.Open();
  EXPECT_EQ(B->Manager.GetSessionSlot(), 2);
}

TEST_F(LockManager, NoFreeSlotRaises300AndLeavesTheManagerClosed) {
  auto Keeper = NewSession();  // slot 1
  auto Other = Files.OpenFile(LockFile, false, false, true);
  ASSERT_TRUE(Other->SetRangeLock(true, 1, MaxSessionSlots - 1));  // slots 2 .. 4096
  auto Late = NewSession(false);
  EXPECT_EQ(ErrorCodeOf([&] { Late->Manager.Open(); }), 300);
  EXPECT_FALSE(Late->Manager.IsOpened());
  EXPECT_EQ(Late->Manager.GetSessionSlot(), 0);
  EXPECT_EQ(Late->Manager.GetLockFile(), nullptr);

  // A kept slot that someone else holds meanwhile is not silently shared.
  Keeper->Manager.Close();
  ASSERT_TRUE(Other->SetRangeLock(true, 0, 1));
  EXPECT_EQ(ErrorCodeOf([&] { Keeper->Manager.Open(); }), 300);
  EXPECT_FALSE(Keeper->Manager.IsOpened());
  ASSERT_TRUE(Other->SetRangeLock(false, 0, 1));
  Keeper->Manager.Open();
  EXPECT_EQ(Keeper->Manager.GetSessionSlot(), 1);
}

struct TConflictCase {
  TVXLLockType First;
  TVXLLockType Second;
  bool Conflicts;
};

// First held by one session, Second asked by another.
const TConflictCase ConflictCases[] = {
    {ltShared, ltShared, false},       {ltShared, ltExclusive, true}, {ltExclusive, ltShared, true},
    {ltExclusive, ltExclusive, true},  {ltRead, ltRead, false},       {ltRead, ltWrite, true},
    {ltWrite, ltRead, true},           {ltWrite, ltWrite, true},      {ltTransaction, ltTransaction, true},
    {ltTransaction, ltWrite, false},   {ltRead, ltTransaction, false},
};

std::string CaseName(const TConflictCase& C) {
  return std::string(GetLockTypeWord(C.First)) + " then " + GetLockTypeWord(C.Second);
}

TEST_F(LockManager, SessionsOfOneProcessConflictByRegion) {
  for (const TConflictCase& C : ConflictCases) {
    SCOPED_TRACE(CaseName(C));
    auto Holder = NewSession();
    auto Asker = NewSession();
    ASSERT_TRUE(Holder->Manager.Lock(Target(*Holder, C.First), C.First));
    TTestLockable& Obj = Target(*Asker, C.Second);
    EXPECT_EQ(ErrorCodeOf([&] { Asker->Manager.Lock(Obj, C.Second); }), C.Conflicts ? 300 : 0);
    if (C.Conflicts) {
      // One attempt, then the whole wait asleep rather than an attempt per
      // retry.
      EXPECT_EQ(Obj.FailedAttempts, 1u);
      EXPECT_EQ(Obj.HeldLocks, 0);
      // Released by the holder, the lock can be had.
      Holder->Manager.Unlock(Target(*Holder, C.First), C.First);
      EXPECT_TRUE(Asker->Manager.Lock(Obj, C.Second));
    }
  }
}

TEST_F(LockManager, ProcessesConflictByRegion) {
  for (const TConflictCase& C : ConflictCases) {
    SCOPED_TRACE(CaseName(C));
    TChild Child([&](TChild& Self) {
      TVXLOSFileManager ChildFiles;
      TSession S(ChildFiles, LockFile);
      S.Manager.Open();
      if (!S.Manager.Lock(Target(S, C.First), C.First)) return 1;
      Self.Send('L');
      return Self.Receive('D') ? 0 : 2;
    });
    ASSERT_TRUE(Child.Started());
    ASSERT_TRUE(Child.Receive('L'));
    auto Asker = NewSession();
    EXPECT_EQ(Asker->Manager.GetSessionSlot(), 2);  // the child holds slot 1
    EXPECT_EQ(ErrorCodeOf([&] { Asker->Manager.Lock(Target(*Asker, C.Second), C.Second); }),
              C.Conflicts ? 300 : 0);
    Child.Send('D');
    EXPECT_EQ(Child.Wait(), 0);
    // The child's locks ended with its process.
    if (C.Conflicts) {
      EXPECT_TRUE(Asker->Manager.Lock(Target(*Asker, C.Second), C.Second));
    }
  }
}

// How long a request waits for a lock that another holds: released once the
// request is in its first wait between retries, it is taken at the release, not
// at the end of that wait (a wait of ten minutes, which only the release can
// end before the test's time limit); never released, the request fails
// only once its retries and waits are spent. A holder in this process and
// one in another process (the system's lock) alike.
TEST_F(LockManager, AWaiterFollowsAReleaseSoonAndGivesUpOnlyAfterItsWaits) {
  using std::chrono::milliseconds;
  struct TWaitCase {
    const char* Name;
    bool OtherProcess;
    bool Released;  // once the request waits
    uint32_t RetryCount;
    uint32_t RetryWaitMs;
  };
  const TWaitCase Cases[] = {
      {"released in this process", false, true, 3, 600000},
      {"released by another process", true, true, 3, 600000},
      {"never released", false, false, 3, 100},
  };
  for (const TWaitCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Asker = NewSession();
    TTestLockable& Obj = Asker->Log;
    Obj.RetryCount = C.RetryCount;
    Obj.RetryWait = C.RetryWaitMs;
    std::unique_ptr<TSession> Holder;
    std::unique_ptr<TChild> Child;
    std::thread Releaser;
    if (C.OtherProcess) {
      Child = std::make_unique<TChild>([&](TChild& Self) {
        TVXLOSFileManager ChildFiles;
        TSession S(ChildFiles, LockFile);
        S.Manager.Open();
        if (!S.Manager.Lock(S.Log, ltWrite)) return 1;
        Self.Send('L');
        if (!Self.Receive('R')) return 2;
        S.Manager.Unlock(S.Log, ltWrite);
        return 0;
      });
      ASSERT_TRUE(Child->Started());
      ASSERT_TRUE(Child->Receive('L'));
    } else {
      Holder = NewSession();
      ASSERT_TRUE(Holder->Manager.Lock(Holder->Log, ltWrite));
    }
    // The release comes once the request has entered its wait (the file
    // notes the wait's deadline as it begins); the bound only keeps a
    // request that never waits from hanging the test.
    Files.LastDeadline = TVXLFile::TWaitClock::time_point{};
    if (C.Released)
      Releaser = std::thread([&] {
        const auto Until = std::chrono::steady_clock::now() + test::WaitLimit;
        while (Files.LastDeadline.load() == TVXLFile::TWaitClock::time_point{} &&
               std::chrono::steady_clock::now() < Until)
          std::this_thread::sleep_for(milliseconds(1));
        if (Child)
          Child->Send('R');
        else
          Holder->Manager.Unlock(Holder->Log, ltWrite);
      });
    const int32_t Code = ErrorCodeOf([&] { Asker->Manager.Lock(Obj, ltWrite); });
    if (Releaser.joinable()) Releaser.join();
    if (Child) {
      EXPECT_EQ(Child->Wait(), 0);
    }
    if (C.Released) {
      EXPECT_EQ(Code, 0);
      EXPECT_EQ(Obj.FailedAttempts, 1u);  // taken within the first wait
      Asker->Manager.Unlock(Obj, ltWrite);
    } else {
      EXPECT_EQ(Code, 300);
      EXPECT_EQ(Obj.FailedAttempts, 1u) << "the waits are slept, not polled";
      // Its one wait was given the whole of the retries and their waits.
      EXPECT_EQ(Asker->Manager.GetLastWaitMs(), uint64_t{C.RetryCount} * uint64_t{C.RetryWaitMs});
      Holder->Manager.Unlock(Holder->Log, ltWrite);
    }
  }
}

// A wait whose retries add up to days ends at its owner's stop request
// (300, as a wait that ran out); a stop request does not keep a free lock
// from being taken. The wait ending at all shows it: nothing is timed.
TEST_F(LockManager, AWaitEndsAtItsStopRequest) {
  for (bool Held : {true, false}) {
    SCOPED_TRACE(Held);
    auto Asker = NewSession();
    std::atomic<bool> Stop{false};
    Asker->Manager.StopFlag = &Stop;
    Asker->Log.RetryCount = 1000000;
    Asker->Log.RetryWait = 1000;
    auto Holder = NewSession();
    if (Held) {
      ASSERT_TRUE(Holder->Manager.Lock(Holder->Log, ltWrite));
    }
    int32_t Code = -1;
    std::thread Waiter([&] { Code = ErrorCodeOf([&] { Asker->Manager.Lock(Asker->Log, ltWrite); }); });
    if (Held) Stop = true;
    Waiter.join();
    EXPECT_EQ(Code, Held ? 300 : 0);
    if (Held) {
      Holder->Manager.Unlock(Holder->Log, ltWrite);
    } else {
      Asker->Manager.Unlock(Asker->Log, ltWrite);
    }
    // A stop asked before the wait ends it as well.
    if (Held) {
      ASSERT_TRUE(Holder->Manager.Lock(Holder->Log, ltWrite));
      EXPECT_EQ(ErrorCodeOf([&] { Asker->Manager.Lock(Asker->Log, ltWrite); }), 300);
      Holder->Manager.Unlock(Holder->Log, ltWrite);
    }
  }
}

TEST_F(LockManager, HeldKindsDecideWhatIsTaken) {
  auto S = NewSession();
  auto Other = NewSession();
  // A write lock covers reading: nothing more is taken.
  ASSERT_TRUE(S->Manager.Lock(S->Log, ltWrite));
  EXPECT_FALSE(S->Manager.Lock(S->Log, ltRead));
  EXPECT_EQ(S->Log.HeldLocks, LockTypeBit(ltWrite));
  EXPECT_FALSE(S->Manager.Lock(S->Log, ltWrite));
  S->Manager.Unlock(S->Log, ltWrite);
  EXPECT_TRUE(Other->Manager.Lock(Other->Log, ltWrite));
  Other->Manager.Unlock(Other->Log, ltWrite);

  // Shared while holding the exclusive lock fails at once, without retries.
  ASSERT_TRUE(S->Manager.Lock(S->User, ltExclusive));
  EXPECT_EQ(ErrorCodeOf([&] { S->Manager.Lock(S->User, ltShared); }), 300);
  EXPECT_EQ(S->User.FailedAttempts, 0u);
  EXPECT_EQ(S->User.HeldLocks, LockTypeBit(ltExclusive));
  S->Manager.Unlock(S->User, ltExclusive);
  EXPECT_EQ(S->User.HeldLocks, 0);
  EXPECT_TRUE(Other->Manager.Lock(Other->User, ltExclusive));

  // ltNone takes nothing; unlocking what is not held does nothing.
  EXPECT_FALSE(S->Manager.Lock(S->Log, ltNone));
  S->Manager.Unlock(S->Log, ltRead);
  EXPECT_EQ(S->Log.HeldLocks, 0);
}

TEST_F(LockManager, NestedTransactionLocksReleaseOnce) {
  auto S = NewSession();
  auto Other = NewSession();
  EXPECT_TRUE(S->Manager.Lock(S->Log, ltTransaction));
  EXPECT_FALSE(S->Manager.Lock(S->Log, ltTransaction));
  EXPECT_EQ(S->Log.GetLockStateDepth(), 2);
  S->Manager.Unlock(S->Log, ltTransaction);
  EXPECT_EQ(S->Log.HeldLocks, LockTypeBit(ltTransaction));
  EXPECT_EQ(ErrorCodeOf([&] { Other->Manager.Lock(Other->Log, ltTransaction); }), 300);
  S->Manager.Unlock(S->Log, ltTransaction);
  EXPECT_EQ(S->Log.HeldLocks, 0);
  EXPECT_EQ(S->Log.GetLockStateDepth(), 0);
  EXPECT_TRUE(Other->Manager.Lock(Other->Log, ltTransaction));
}

TEST_F(LockManager, FailedTransactionLockLeavesTheStateStackAsItWas) {
  auto Holder = NewSession();
  auto S = NewSession();
  ASSERT_TRUE(Holder->Manager.Lock(Holder->Log, ltTransaction));
  for (int I = 0; I < 3; ++I) EXPECT_EQ(ErrorCodeOf([&] { S->Manager.Lock(S->Log, ltTransaction); }), 300);
  EXPECT_EQ(S->Log.GetLockStateDepth(), 0);
  EXPECT_EQ(S->Log.HeldLocks, 0);
  // Once free, one Lock and one Unlock take and release it.
  Holder->Manager.Unlock(Holder->Log, ltTransaction);
  EXPECT_TRUE(S->Manager.Lock(S->Log, ltTransaction));
  S->Manager.Unlock(S->Log, ltTransaction);
  EXPECT_EQ(S->Log.GetLockStateDepth(), 0);
  EXPECT_TRUE(Holder->Manager.Lock(Holder->Log, ltTransaction));
}

TEST_F(LockManager, KindsWithoutARegionFailAtOnceAndTouchNoByte) {
  // The log has no shared/exclusive region and a user no read/write one: a
  // lock of such a kind must not fall back to the bytes at offset 0 (the
  // session slots) nor wait out its retries.
  auto S = NewSession();
  auto Other = NewSession();
  const std::pair<TTestLockable*, TVXLLockType> Cases[] = {
      {&S->Log, ltShared}, {&S->Log, ltExclusive}, {&S->User, ltRead}, {&S->User, ltWrite}, {&S->User, ltTransaction}};
  for (auto [Obj, Kind] : Cases) {
    SCOPED_TRACE(GetLockTypeWord(Kind));
    Obj->FailedAttempts = 0;
    EXPECT_EQ(ErrorCodeOf([&] { S->Manager.Lock(*Obj, Kind); }), 300);
    EXPECT_EQ(Obj->FailedAttempts, 0u);
    EXPECT_EQ(Obj->HeldLocks, 0);
    EXPECT_EQ(Obj->GetLockStateDepth(), 0);
  }
  // Both sessions still hold their slots and can lock what has a region.
  EXPECT_TRUE(Other->Manager.Lock(Other->User, ltShared));
  EXPECT_TRUE(S->Manager.Lock(S->User, ltShared));
}

TEST_F(LockManager, ReadOnlyLockFileMakesTheOwnerReadOnly) {
  NewSession().reset();  // creates the file
  ASSERT_EQ(::chmod(LockFile.c_str(), 0444), 0);
  auto S = NewSession();
  EXPECT_TRUE(S->Owner.ReadOnly);
  EXPECT_TRUE(S->Manager.IsOpened());
  // Nothing is locked, so every session "gets" slot 1 and every lock.
  EXPECT_EQ(S->Manager.GetSessionSlot(), 1);
  EXPECT_FALSE(S->Manager.Lock(S->Owner, ltWrite));  // the owner itself is read-only now
  EXPECT_TRUE(S->Manager.Lock(S->Log, ltWrite));     // other objects "lock" without the file
  EXPECT_TRUE(S->Manager.Lock(S->User, ltExclusive));
  auto T = NewSession();
  EXPECT_TRUE(T->Manager.Lock(T->User, ltExclusive));
  EXPECT_EQ(S->Manager.GetLockFile()->GetFile().GetLockCount(), 0);
}

TEST_F(LockManager, LockFileThatCannotBeCreated) {
  // A missing folder is not a read-only one: the error surfaces.
  {
    TSession S(Files, Folder.Path("missing/VXLConfig.VXLLck"));
    EXPECT_EQ(ErrorCodeOf([&] { S.Manager.Open(); }), 600);
    EXPECT_FALSE(S.Owner.ReadOnly);
    EXPECT_FALSE(S.Manager.IsOpened());
  }
  // A folder this process may not write to makes the owner read-only. Run
  // unprivileged in a child, since permissions do not stop root.
  const std::string ReadOnlyDir = Folder.Path("ro");
  ASSERT_EQ(::mkdir(ReadOnlyDir.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(ReadOnlyDir.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(Folder.Dir.c_str(), 0755), 0);
  TChild Child([&](TChild&) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return 77;
    TVXLOSFileManager ChildFiles;
    TSession S(ChildFiles, ReadOnlyDir + "/VXLConfig.VXLLck");
    S.Manager.Open();
    if (!S.Owner.ReadOnly) return 1;
    if (!S.Manager.IsOpened() || S.Manager.GetLockFile() != nullptr) return 2;
    if (S.Manager.Lock(S.Owner, ltWrite)) return 3;  // read-only: nothing to take
    if (!S.Manager.Lock(S.User, ltShared)) return 4;
    return fs::exists(ReadOnlyDir + "/VXLConfig.VXLLck") ? 5 : 0;
  });
  ASSERT_TRUE(Child.Started());
  const int Result = Child.Wait();
  if (Result == 77) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(Result, 0);
}

TEST_F(LockManager, TemporaryOwnerTouchesNoFile) {
  auto S = NewSession(false);
  S->Owner.Temporary = true;
  S->Manager.Open();
  EXPECT_EQ(S->Manager.GetLockFile(), nullptr);
  EXPECT_FALSE(fs::exists(LockFile));
  EXPECT_TRUE(S->Manager.Lock(S->Log, ltWrite));
  S->Manager.Unlock(S->Log, ltWrite);
  EXPECT_EQ(S->Log.HeldLocks, 0);
}

TEST_F(LockManager, DeleteLockFileSparesAFileInUse) {
  // Another session of this process.
  auto A = NewSession();
  auto B = NewSession();
  B->Manager.DeleteLockFile();
  EXPECT_FALSE(B->Manager.IsOpened());
  EXPECT_TRUE(fs::exists(LockFile));
  B->Manager.Open();
  ASSERT_TRUE(A->Manager.Lock(A->Log, ltWrite));
  EXPECT_EQ(ErrorCodeOf([&] { B->Manager.Lock(B->Log, ltWrite); }), 300);
  A.reset();
  B.reset();

  // Another process.
  TChild Child([&](TChild& Self) {
    TVXLOSFileManager ChildFiles;
    TSession S(ChildFiles, LockFile);
    S.Manager.Open();
    if (!S.Manager.Lock(S.Log, ltWrite)) return 1;
    Self.Send('L');
    return Self.Receive('D') ? 0 : 2;
  });
  ASSERT_TRUE(Child.Started());
  ASSERT_TRUE(Child.Receive('L'));
  auto C = NewSession();
  C->Manager.DeleteLockFile();
  EXPECT_TRUE(fs::exists(LockFile));
  C->Manager.Open();
  EXPECT_EQ(ErrorCodeOf([&] { C->Manager.Lock(C->Log, ltWrite); }), 300);
  Child.Send('D');
  EXPECT_EQ(Child.Wait(), 0);

  // No one else: the file goes.
  C->Manager.DeleteLockFile();
  EXPECT_FALSE(fs::exists(LockFile));
  // A read-only owner never deletes.
  C->Manager.Open();
  C->Owner.ReadOnly = true;
  C->Manager.DeleteLockFile();
  EXPECT_TRUE(fs::exists(LockFile));
}

// On a small file system filled to the last byte, a lock file whose
// counters have no room yet (missing, shorter than the counters, or of
// their length but with holes) makes the open fail with the disk-full error
// naming it, the manager closed, instead of mapping a hole whose first
// store would kill the process. Once there is room the open maps the
// counters with every block of them allocated, and from then on the file
// opens and locks on a full disk too.
TEST_F(LockManager, AFullDiskFailsTheOpenInsteadOfMappingAHole) {
  struct TCase {
    const char* Name;
    int64_t Length;  // -1: no file
  };
  const TCase Cases[] = {{"of the counters' length, all holes", TVXLChangeCounters::AreaSize},
                         {"shorter than the counters", 100},
                         {"missing", -1}};
  const std::string Small = Folder.Path("small");
  ASSERT_EQ(::mkdir(Small.c_str(), 0755), 0);
  const TSmallFsRun Result = RunOnSmallFileSystem(Small, 64, [&] {
    TVXLOSFileManager ChildFiles;
    const std::string Name = Small + "/VXLConfig.VXLLck";
    TDiskFiller Filler(Small);
    int Step = 0;
    const auto Fails = [&](bool Failed, const char* Case, const char* What) {
      ++Step;
      if (Failed) std::fprintf(stderr, "%s: %s\n", Case, What);
      return Failed;
    };
    for (const TCase& C : Cases) {
      ::unlink(Name.c_str());
      if (C.Length >= 0) {
        const int Fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (Fails(Fd < 0 || ::ftruncate(Fd, C.Length) != 0, C.Name, "cannot lay out the file")) return Step;
        ::close(Fd);
      }
      if (Fails(!Filler.Fill(), C.Name, "the disk did not fill")) return Step;
      {
        TSession S(ChildFiles, Name);
        std::string Message;
        const int32_t Code = ErrorCodeOf([&] { S.Manager.Open(); }, &Message);
        // Opened all the same: the stores a session makes.
        if (Code == 0) S.Manager.BumpAllChangeCounters();
        if (Fails(Code != DiskFullErrorCode || Message.find(Name) == std::string::npos, C.Name, Message.c_str()))
          return Step;
        if (Fails(S.Manager.IsOpened() || S.Manager.GetLockFile() != nullptr, C.Name, "left open")) return Step;
      }
      Filler.Free();
      for (const bool Full : {false, true}) {
        if (Full && Fails(!Filler.Fill(), C.Name, "the disk did not fill again")) return Step;
        TSession S(ChildFiles, Name);
        S.Manager.Open();
        if (Fails(S.Manager.GetChangeCounters() == nullptr, C.Name, "counters not mapped")) return Step;
        struct stat St {};
        if (Fails(::stat(Name.c_str(), &St) != 0 || St.st_blocks * 512 < TVXLChangeCounters::AreaSize, C.Name,
                  "counters' blocks not allocated"))
          return Step;
        // A store into every page of the area, through the mapping.
        const TVXLChangeCounters& Counters = *S.Manager.GetChangeCounters();
        const uint64_t First = Counters.Load(1);
        const uint64_t Owner = Counters.Load(TVXLChangeCounters::OwnerNumber);
        S.Manager.BumpAllChangeCounters();
        if (Fails(Counters.Load(1) != First + 1 || Counters.Load(TVXLChangeCounters::OwnerNumber) != Owner + 1,
                  C.Name, "counters did not move"))
          return Step;
        if (Fails(!S.Manager.Lock(S.Log, ltWrite), C.Name, "no write lock")) return Step;
        S.Manager.Unlock(S.Log, ltWrite);
      }
      Filler.Free();
    }
    return 0;
  });
  if (Result.Refused) GTEST_SKIP() << "no mount namespace or temporary file system here";
  EXPECT_TRUE(Result.Passed()) << Result.Describe();
}

}  // namespace
}  // namespace lockmgr_test
}  // namespace vxl
