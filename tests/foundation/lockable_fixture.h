// A lockable stand-in for the objects that the configuration and catalog
// layers lock, and a scratch folder on disk for lock and log files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/vxlerror.h"
#include "foundation/vxllockable.h"
#include "support/vxlerrorcode.h"

namespace vxl::test {

// First byte and length of a lock region.
struct TRegion {
  uint32_t Offset = 0;
  uint32_t Length = 0;
};

// An object with the three regions of a lockable kind (shared/exclusive,
// read/write, transaction) and few quick retries, so that a conflict fails
// within milliseconds. Each session of a test has its own instance of "the
// same" object, as each session has its own configuration objects.
class TTestLockable : public TVXLLockableObject {
 public:
  TTestLockable(std::string Name, TRegion SharedExclusive, TRegion ReadWrite, TRegion Transaction)
      : Name_(std::move(Name)), SharedExclusive_(SharedExclusive), ReadWrite_(ReadWrite), Transaction_(Transaction) {}

  // The owners and objects of the configuration's lock file.
  static TTestLockable Config() { return TTestLockable("Config", {}, {4097, 4096}, {4096, 1}); }
  static TTestLockable Log() { return TTestLockable("Log", {}, {8194, 4096}, {8193, 1}); }
  static TTestLockable User(uint32_t N) { return TTestLockable("User", {12290 + (N - 1) * 4096, 4096}, {}, {}); }

  uint32_t GetLockOffset(TVXLLockType LockType) const override { return RegionOf(LockType).Offset; }
  uint32_t GetLockLength(TVXLLockType LockType) const override { return RegionOf(LockType).Length; }
  // Asked once by a request whose first attempt fails (it then waits as
  // long as the count and wait add up to).
  uint32_t GetLockRetryCount(TVXLLockType) const override {
    ++FailedAttempts;
    return RetryCount;
  }
  uint32_t GetLockRetryWait(TVXLLockType) const override { return RetryWait; }

  [[noreturn]] void RaiseLockError(TVXLLockType LockType) override {
    RaiseVXLError(300, "Cannot lock the %s %s for %s access", {"object", Name_, GetLockTypeWord(LockType)});
  }
  [[noreturn]] void RaiseUnlockError(TVXLLockType LockType) override {
    RaiseVXLError(301, "Cannot unlock the %s %s for %s access", {"object", Name_, GetLockTypeWord(LockType)});
  }
  std::string GetLockObjectName() const override { return Name_; }

  bool IsLockReadOnly() const override { return ReadOnly; }
  void SetLockReadOnly(bool Value) override { ReadOnly = Value; }
  bool IsLockTemporary() const override { return Temporary; }
  bool IsLockSessionTemporary() const override { return false; }

  uint32_t RetryCount = 2;
  uint32_t RetryWait = 1;
  bool ReadOnly = false;
  bool Temporary = false;
  mutable uint32_t FailedAttempts = 0;

 private:
  TRegion RegionOf(TVXLLockType LockType) const {
    switch (LockType) {
      case ltShared:
      case ltExclusive: return SharedExclusive_;
      case ltRead:
      case ltWrite: return ReadWrite_;
      case ltTransaction: return Transaction_;
      default: return {};
    }
  }

  std::string Name_;
  TRegion SharedExclusive_;
  TRegion ReadWrite_;
  TRegion Transaction_;
};

// A fresh folder per test (under VXL_TEST_TMP when set), removed afterwards.
class TScratchFolder {
 public:
  TScratchFolder() {
    const char* Base = std::getenv("VXL_TEST_TMP");
    const std::string Root =
        Base != nullptr && *Base != '\0' ? Base : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories(Root);
    std::string Template = Root + "/vxllock-XXXXXX";
    if (::mkdtemp(Template.data()) != nullptr) Dir = Template;
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  ~TScratchFolder() {
    std::error_code Ignored;
    std::filesystem::permissions(Dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 Ignored);
    std::filesystem::remove_all(Dir, Ignored);
  }
  std::string Path(const std::string& Name) const { return Dir + "/" + Name; }

  std::string Dir;
};

}  // namespace vxl::test
