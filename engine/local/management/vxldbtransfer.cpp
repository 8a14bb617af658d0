// IMPORT TABLE and EXPORT TABLE: the frame around the table manager's text
// conversion (the store, the file, the table manager, the status stages).
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlstoremgr.h"

namespace vxl {

namespace {

constexpr const char* TableKindWord = "table";

// Closes the store in every case.
class TStoreScope {
 public:
  TStoreScope(TVXLLocalSessionManager& S, TVXLStoreManager* Store) : S_(S), Store_(Store) {}
  // Destructors are noexcept by default, so an exception leaving this one would end the process,
  // even when it runs while another error unwinds.
  ~TStoreScope() {
    try {
      S_.CloseStore(Store_);
    } catch (...) {
      // The close logs its own failure; the operation's outcome stands.
    }
  }
  // A copy would close the same store a second time.
  TStoreScope(const TStoreScope&) = delete;
  TStoreScope& operator=(const TStoreScope&) = delete;
  TVXLStoreManager& operator*() const { return *Store_; }

 private:
  TVXLLocalSessionManager& S_;
  TVXLStoreManager* Store_;
};

// Closes (not forced) the table manager in every case.
class TManagerScope {
 public:
  explicit TManagerScope(TVXLTableManager& M) : M_(M) {}
  ~TManagerScope() {
    try {
      M_.Close(false);
    } catch (...) {
    }
  }
  TManagerScope(const TManagerScope&) = delete;
  TManagerScope& operator=(const TManagerScope&) = delete;

 private:
  TVXLTableManager& M_;
};

}  // namespace

// Returns true when the conversion completes and false when it stops without an error; failures
// leave as exceptions. The stages reported are 0 at the start, 2 on completion and 1 for a stop or
// a failed conversion.
bool TVXLLocalDatabaseManager::ImportTable(const std::string& /*SchemaName*/, const std::string& TableName,
                                           const std::string& FileName, const std::string& StoreName,
                                           const std::vector<std::string>& ColumnNames,
                                           const TVXLTextFileOptions& Options) {
  // Checked before the store is opened, so bad options leave nothing to undo.
  TVXLVirtualTableManager::CheckTextOptions(Options, true, FileName, TableKindWord, TableName);
  TStoreScope Store(Session_, Session_.OpenStoreForTransfer(StoreName, false, true));
  // Outside the try: if the read cannot begin, there is none to cancel and only the store is
  // closed.
  const int64_t Size = (*Store).BeginReadFile(FileName);
  bool Imported = false;
  try {
    TVXLTableManager& Manager = GetTableManager("", TableName, false);
    // Declared inside the try, so on an error the manager closes first, then the outer catch
    // cancels the read, and the store closes last.
    TManagerScope Release(Manager);
    Manager.CheckNotReadOnly(FormatVXLMessage("IMPORT TABLE %s", {TableName}));
    if (!Session_.IsSystemUser()) Manager.BaseTable.CheckNotSystem();
    Session_.ReportImportStatus(0, Manager.BaseTable);
    // Inside a transaction the import is one statement: a failure takes
    // its rows back out, as it does for a failed INSERT.
    MarkStatement();
    try {
      // A false result is not a failure: it goes through ReleaseStatement, not RollbackStatement.
      Imported = Manager.ImportTable(*Store, Size, FileName, ColumnNames, Options);
    } catch (...) {
      try {
        // An error in the rollback is dropped so that the rethrow below still carries the import's
        // own error.
        RollbackStatement();
      } catch (...) {
      }
      Session_.ReportImportStatus(1, Manager.BaseTable);
      throw;
    }
    ReleaseStatement();
    if (Imported) {
      (*Store).EndReadFile();
      Session_.ReportImportStatus(2, Manager.BaseTable);
    } else {
      (*Store).CancelReadFile();
      Session_.ReportImportStatus(1, Manager.BaseTable);
    }
  } catch (...) {
    (*Store).CancelReadFile();
    throw;
  }
  return Imported;
}

// Follows the same frame and stages as ImportTable, but marks no statement: what a failure has to
// undo is the file being written, not table rows.
bool TVXLLocalDatabaseManager::ExportTable(const std::string& /*SchemaName*/, const std::string& TableName,
                                           const std::string& FileName, const std::string& StoreName,
                                           const std::vector<std::string>& ColumnNames,
                                           const TVXLTextFileOptions& Options) {
  TVXLVirtualTableManager::CheckTextOptions(Options, false, FileName, TableKindWord, TableName);
  TStoreScope Store(Session_, Session_.OpenStoreForTransfer(StoreName, true, true));
  (*Store).BeginWriteFile(FileName);
  bool Exported = false;
  try {
    TVXLTableManager& Manager = GetTableManager("", TableName, false);
    TManagerScope Release(Manager);
    Session_.ReportExportStatus(0, Manager.BaseTable);
    try {
      Exported = Manager.ExportTable(*Store, FileName, ColumnNames, Options);
    } catch (...) {
      // Reported while the manager is still open, since the stage call needs its BaseTable.
      Session_.ReportExportStatus(1, Manager.BaseTable);
      throw;
    }
    if (Exported) {
      (*Store).EndWriteFile();
      // Reached only after EndWriteFile has returned, so stage 2 is never reported for a file that
      // failed to finish.
      Session_.ReportExportStatus(2, Manager.BaseTable);
    } else {
      (*Store).CancelWriteFile();
      Session_.ReportExportStatus(1, Manager.BaseTable);
    }
  } catch (...) {
    (*Store).CancelWriteFile();
    throw;
  }
  return Exported;
}

}  // namespace vxl
