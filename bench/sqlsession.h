// The connection of the benchmark's SQL-level runs: one logged-in session
// of an engine manager of its own, configuration in a folder under the
// run's working folder, with one database open. The database is made with
// CREATE DATABASE on the Configuration database the first time a session of
// that configuration asks for it, and found in the configuration after
// that, so later runs and forked processes open the same files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlconfig.h"
#include "model/vxlcursor.h"
#include "model/vxldefaults.h"
#include "model/vxlenginemgr.h"
#include "model/vxlstmtmgr.h"

namespace vxl::bench {

class TVXLBenchSQLSession {
 public:
  // Session SessionName of client Name on ConfigFolder; the database Name,
  // its files in DataFolder. Durable: every commit is flushed (ForceBufferFlush).
  TVXLBenchSQLSession(const std::string& ConfigFolder, const std::string& SessionName, const std::string& Name,
                      const std::string& DataFolder, bool Durable)
      : Session_(Engine_) {
    std::filesystem::create_directories(ConfigFolder);
    Session_.Settings().SetConfigPath(ConfigFolder);
    Session_.Connect(Name, SessionName, "");
    Session_.Login("Administrator", DefaultAdministratorPassword);
    Session_.ForceBufferFlush = Durable;
    if (Session_.Configuration().Databases().FindByName(Name, false) == nullptr) {
      std::filesystem::create_directories(DataFolder);
      TVXLDatabaseManager* C = Session_.OpenDatabase("Configuration", ltShared);
      {
        std::unique_ptr<TVXLStatementManager> S(
            C->PrepareStatement("CREATE DATABASE \"" + Name + "\" PATH '" + DataFolder + "'"));
        std::unique_ptr<TVXLCursor> R(S->Execute());
      }
      Session_.CloseDatabase(C);
    }
    DB_ = Session_.OpenDatabase(Name, ltShared);
  }
  ~TVXLBenchSQLSession() {
    try {
      Session_.CloseDatabase(DB_);
    } catch (...) {
    }
  }
  TVXLBenchSQLSession(const TVXLBenchSQLSession&) = delete;
  TVXLBenchSQLSession& operator=(const TVXLBenchSQLSession&) = delete;

  TVXLDatabaseManager& DB() const { return *DB_; }
  TVXLLocalSessionManager& Session() { return Session_; }

 private:
  TVXLEngineManager Engine_;
  TVXLLocalSessionManager Session_;
  TVXLDatabaseManager* DB_ = nullptr;
};

// The table options that give a table's row and index caches CacheBytes
// (at most 1 GB) between them, as the other engine's single cache: a third
// for rows, two thirds for index pages.
inline std::string CacheOptions(int64_t CacheBytes) {
  const int64_t Cache = std::min<int64_t>(CacheBytes, 1 << 30);
  return " MAX ROW BUFFER SIZE " + std::to_string(Cache / 3) + " MAX INDEX BUFFER SIZE " +
         std::to_string(Cache - Cache / 3);
}

}  // namespace vxl::bench
