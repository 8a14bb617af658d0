// Run-time managers of the schema objects of an open local database, and
// the table manager that owns a table's files.
//
// TVXLSchemaObjectManager: reference-counted open and close of one table,
// view or routine, the keep-open rule, the object's locks and privilege
// checks. TVXLSchemaObjectManagers: the sorted list (by schema, then object
// name, ignoring case) in which the database finds or creates them.
//
// TVXLVirtualTableManager: what tables and views share: the row operations
// InsertRow, UpdateRow and DeleteRow wrap the storage-level writes with the
// privilege check, the row lock or row check, BEFORE, AFTER and ERROR
// triggers. Trigger bodies run through the session's trigger runner (the
// statement layer supplies it) as the user whose statement fired them.
//
// TVXLTableManager: one open base table: its four files, navigators, key
// buffers, row locks; table-level updates, transactions, row writes with
// keys and constraints, index builds and BLOB and published-log access.
//
// Crash safety: a row write outside a transaction ends with one commit of
// the commit journal over the table's files; a failed write (after its
// checks, during the BLOB, row, key or flush steps) leaves the table's files
// and caches as they were, inside or outside a transaction, before the error
// passes on. A transaction's tables are committed together as one journal
// commit (TVXLTableManagers::CommitTransaction).
//
// One session's thread uses a manager at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vxlmemstream.h"
#include "local/storage/vxlblobfile.h"
#include "local/storage/vxlevalcontext.h"
#include "local/storage/vxlindexmgr.h"
#include "local/storage/vxlpublishfile.h"
#include "local/storage/vxlrowset.h"
#include "local/storage/vxltablehost.h"
#include "model/vxlrow.h"
#include "model/vxlrowlocks.h"
#include "model/vxltable.h"

namespace vxl {

class EVXLException;
class TVXLFileCommit;
class TVXLSchemaObjectManagers;
class TVXLVirtualTableManager;
class TVXLTableManager;
class TVXLStoreManager;
class TVXLCursorShape;

// The settings of a delimited text file (IMPORT TABLE, EXPORT TABLE). A
// character setting of 0 stands for an empty text, which CheckTextOptions
// refuses.
struct TVXLTextFileOptions {
  char Delimiter = ',';
  char QuoteChar = '"';
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss.zzz n";
  std::string AMString = "AM";
  std::string PMString = "PM";
  char DecimalChar = '.';
  std::string TrueString = "TRUE";
  std::string FalseString = "FALSE";
  bool Headers = false;
  int32_t MaxRows = -1;
};

// Schema name, then object name, both ignoring case: -1, 0 or 1.
int32_t CompareSchemaObjects(const TVXLConfigObject& A, const TVXLConfigObject& B);

class TVXLSchemaObjectManager {
 public:
  TVXLSchemaObjectManager(TVXLTableDatabase& ADatabaseManager, TVXLSchemaObjectManagers* AManagers,
                          TVXLPrivilegedSchemaObject& ASchemaObject);
  TVXLSchemaObjectManager(const TVXLSchemaObjectManager&) = delete;
  TVXLSchemaObjectManager& operator=(const TVXLSchemaObjectManager&) = delete;
  virtual ~TVXLSchemaObjectManager();

  virtual bool GetKeepOpen() { return false; }
  virtual void DoOpen() {}
  virtual void DoReopen() {}
  virtual void DoUnprepare() {}
  virtual void DoClose() {}
  // Called while the object is open, just before its shared lock is let
  // go for the exclusive one: whatever the shared lock alone kept safe
  // must be made safe by other means meanwhile (nothing here).
  virtual void SharedLockLeaving() {}
  // KeepOpen := False, then Close (True).
  virtual void ForceClose();
  // Reference-counted open; a failed DoOpen runs DoClose and passes on.
  virtual void Open();
  virtual void Unprepare();
  // Counts down; closes at 0 unless kept open, or at once with Force.
  virtual void Close(bool Force);

  void SaveKeepOpen() { SavedKeepOpen = KeepOpen; }
  void RestoreKeepOpen() { KeepOpen = SavedKeepOpen; }
  // 503 through the session unless the current user holds Privilege.
  void CheckPrivilege(TVXLPrivilegeType Privilege, const std::string& OperationText);
  // ltNone: False. An exclusive lock asked while only the kept-open shared
  // lock is held swaps it. Errors 300 pass on.
  bool Lock(TVXLLockType LockType);
  void Unlock(TVXLLockType LockType);
  bool HoldsLock(TVXLLockType LockType) const { return (SchemaObject.HeldLocks & LockTypeBit(LockType)) != 0; }
  bool InTransaction() const { return SchemaObject.IsStateBitSet(0); }

  TVXLTableDatabase& GetDatabaseManager() const { return DatabaseManager; }
  TVXLTableSession& GetSession() const;
  TVXLPrivilegedSchemaObject& GetSchemaObject() const { return SchemaObject; }

  TVXLTableDatabase& DatabaseManager;
  TVXLSchemaObjectManagers* Managers;
  TVXLPrivilegedSchemaObject& SchemaObject;
  TVXLTableEvaluator& Evaluator;
  TVXLEvaluatorContext EvaluatorContext;
  bool Opened = false;
  bool InOpen = false;
  bool InClose = false;
  int32_t OpenCount = 0;
  bool KeepOpen = false;
  bool SavedKeepOpen = false;
  // The manager frees its (dropped, temporary) object when it is closed.
  bool FreeObjectOnClose = false;
  // Set while Close (not forced) runs DoClose for the last user: a manager
  // may then keep what is costly to build again for later users (see
  // TVXLTableManager::DoClose). Every other DoClose lets everything go.
  bool KeepWarmOnClose = false;
};

class TVXLSchemaObjectManagers {
 public:
  explicit TVXLSchemaObjectManagers(TVXLTableDatabase& ADatabaseManager);
  TVXLSchemaObjectManagers(const TVXLSchemaObjectManagers&) = delete;
  TVXLSchemaObjectManagers& operator=(const TVXLSchemaObjectManagers&) = delete;
  // Frees every manager from the last to the first, without closing.
  virtual ~TVXLSchemaObjectManagers();

  virtual std::unique_ptr<TVXLSchemaObjectManager> CreateManager(TVXLPrivilegedSchemaObject& Object) = 0;
  virtual int32_t GetInitialCapacity() const = 0;
  virtual int32_t GetCapacityStep() const = 0;
  // Call once after construction (a constructor cannot ask the virtuals).
  void Init() { SetCapacity(GetInitialCapacity()); }

  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  int32_t Capacity() const { return Capacity_; }
  TVXLSchemaObjectManager* Item(int32_t Index) const { return Items_[static_cast<size_t>(Index)].get(); }
  void SetCapacity(int32_t N);
  // True with Index at the manager of Object; else the insertion point.
  bool Find(const TVXLConfigObject& Object, int32_t& Index) const;
  TVXLSchemaObjectManager& FindOrAdd(TVXLPrivilegedSchemaObject& Object);
  // Puts a manager made by its user (a special kind for its object) in
  // its place; when the object has a manager already, that one is answered
  // and Manager is freed.
  TVXLSchemaObjectManager& Add(std::unique_ptr<TVXLSchemaObjectManager> Manager);
  // FindOrAdd, then (unless it is inside its own Open) Lock and Open; a
  // failed Open releases the lock.
  TVXLSchemaObjectManager& Acquire(TVXLPrivilegedSchemaObject& Object, TVXLLockType OpenLockType);
  void Delete(int32_t Index);
  void Remove(const TVXLConfigObject& Object);
  void UnprepareAll();
  void CloseUnused();
  void CloseAll();

 protected:
  TVXLTableDatabase& DatabaseManager_;

 private:
  std::vector<std::unique_ptr<TVXLSchemaObjectManager>> Items_;
  int32_t Capacity_ = 0;
};

// Holds the row stream of a table row (constructed before the row values).
struct TVXLRowStreamHolder {
  TVXLMemoryStream RowBuffer;
};

// One row of a table or view: the 17-byte row header (Int32 row number,
// Byte status, Int32 stamp, Int32 version, Int32 reserved) and the column
// data, with its values bound to the table's columns. Large objects are read
// and written through the manager.
class TVXLTableRow : private TVXLRowStreamHolder, public TVXLRowValues {
 public:
  explicit TVXLTableRow(TVXLVirtualTableManager& AManager);
  TVXLColumns& GetColumns() override;
  void ReadBlob(int32_t Reference, TVXLMemoryStream& Stream, bool Compressed) override;
  void WriteBlob(int32_t Flag, int32_t& Reference, TVXLMemoryStream& Stream, int32_t CompressionLevel,
                 int32_t& Length) override;

  int32_t GetRowNo() const { return ReadInt(0); }
  void SetRowNo(int32_t V) { WriteInt(0, V); }
  uint8_t GetStatus() const { return Bytes()[4]; }
  void SetStatus(uint8_t V) { Bytes()[4] = V; }
  int32_t GetStamp() const { return ReadInt(5); }
  void SetStamp(int32_t V) { WriteInt(5, V); }
  int32_t GetVersion() const { return ReadInt(9); }
  void SetVersion(int32_t V) { WriteInt(9, V); }
  // The column data after the header.
  uint8_t* ColumnData() { return Bytes() + RowHeaderSize; }
  uint8_t* Bytes() { return RowBuffer.GetBuffer().data(); }
  const uint8_t* Bytes() const { return RowBuffer.GetBuffer().data(); }
  int32_t Size() const { return static_cast<int32_t>(RowBuffer.GetBuffer().size()); }
  TVXLVirtualTableManager& GetManager() const { return Manager_; }

 private:
  int32_t ReadInt(int32_t At) const;
  void WriteInt(int32_t At, int32_t V);
  TVXLVirtualTableManager& Manager_;
};

// How long a statement update nested in another one of its session waits
// for its table's transaction lock (see TVXLTableManager::BeginUpdate), by
// the session's lock slot: 1.5 s and 0.5 s more for each step of the slot
// in eight.
inline uint64_t NestedStatementLockWaitMs(int32_t Slot) {
  return 1500 + uint64_t(static_cast<uint32_t>(Slot) % 8u) * 500;
}

// A write may be retried this many times by ERROR triggers; then the last
// error passes on.
inline constexpr int32_t MaxTriggerRetries = 16;

class TVXLVirtualTableManager : public TVXLSchemaObjectManager {
 public:
  TVXLVirtualTableManager(TVXLTableDatabase& ADatabaseManager, TVXLSchemaObjectManagers* AManagers,
                          TVXLVirtualTable& ATable);
  ~TVXLVirtualTableManager() override;

  TVXLVirtualTable& Table;
  // The stored values of the row being updated or deleted, as the
  // triggers' OldRow.
  std::unique_ptr<TVXLTableRow> OldRow;
  // The OldRow of each write nested in another's triggers (see LoadOldRow),
  // and how many writes use OldRow or these now.
  std::vector<std::unique_ptr<TVXLTableRow>> NestedOldRows;
  int32_t OldRowsInUse = 0;

  // ---- Interface of tables and views ----
  virtual TVXLColumns& GetColumns() { return Table.Columns(); }
  virtual TVXLIndexes& GetIndexes() { return Table.Indexes(); }
  virtual int32_t GetRowCount() = 0;
  virtual int32_t GetLastRowNumber() = 0;
  virtual int32_t GetRowSize() = 0;
  virtual int32_t GetChangeCount() = 0;
  virtual bool GetEncrypted() { return false; }
  virtual void PrepareTriggers();
  virtual void UnprepareTriggers();

  [[noreturn]] virtual void RaiseRowLockError();
  [[noreturn]] virtual void RaiseRowUnlockError();
  [[noreturn]] virtual void RaiseRowDeletedError();
  [[noreturn]] virtual void RaiseRowModifiedError();
  [[noreturn]] virtual void RaiseRowNotVisibleError();
  [[noreturn]] virtual void RaiseReadOnlyError(const std::string& OperationText);
  void CheckNotReadOnly(const std::string& OperationText);

  virtual void ApplyDefaults(TVXLRowValues& /*Row*/) {}
  virtual void DoInsertRow(TVXLRowValues& Row, int32_t& RowNo, int32_t& Stamp, int32_t& Version, bool KeepRowID) = 0;
  virtual void DoUpdateRow(TVXLRowValues& Row, int32_t RowNo, int32_t Stamp, int32_t& Version) = 0;
  virtual void DoDeleteRow(TVXLRowValues& Row, int32_t RowNo, int32_t Stamp, int32_t& Version) = 0;

  virtual bool CheckForChanges(bool Force) = 0;
  // An update buffers the table's writes until EndUpdate commits them as
  // one or CancelUpdate discards them (a statement's writes outside a
  // transaction). An update begun inside another of the table (a statement
  // that a trigger or routine of that statement runs) is part of it: its
  // EndUpdate keeps its writes for the outer update to commit, its
  // CancelUpdate takes back its own writes alone. Inside a transaction the
  // transaction buffers and these do nothing.
  virtual void BeginUpdate() = 0;
  virtual void FlushUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void CancelUpdate() = 0;
  // The table's writes are buffered now: by a transaction, or by the update
  // of a statement that commits or cancels them as a whole.
  virtual bool WritesBuffered() const = 0;
  virtual void FlushAll() = 0;

  virtual void CheckRow(int32_t RowNo, int32_t Stamp, int32_t Version, bool SkipVersion, bool ForceVersion) = 0;
  // Locks RowNo for Owner and checks the row's state. True when Owner now
  // holds a lock it must let go of (UnlockRow); False when it held one.
  virtual bool LockRow(const void* Owner, int32_t RowNo, int32_t Stamp, int32_t Version, bool SkipVersion,
                       bool ForceVersion, bool KeepForTransaction) = 0;
  virtual void CheckRowVisible(int32_t OldRowNo, int32_t NewRowNo) = 0;
  virtual void UnlockRow(int32_t RowNo) = 0;
  virtual void UnlockAllRows() = 0;
  // This session holds a lock on RowNo (AlsoTransaction: or its
  // transaction keeps one).
  virtual bool IsRowLocked(int32_t RowNo, bool AlsoTransaction) = 0;

  // A free-standing row of the table, values bound.
  virtual std::unique_ptr<TVXLTableRow> NewRowBuffer();
  // The stored row RowNo copied into Target; False beyond the last row.
  virtual bool ReadRow(int32_t RowNo, TVXLTableRow& Target) = 0;

  // Privilege check only here: Delete, "EMPTY TABLE %s".
  virtual void EmptyTable();
  virtual void ReadBlob(int32_t Owner, int32_t BlockNo, TVXLMemoryStream& Target, bool Compressed) = 0;
  virtual void WriteBlob(int32_t Owner, int32_t& BlockNo, int32_t& StoredSize, int32_t Compression,
                         TVXLMemoryStream& Source) = 0;

  // ---- Row operations ----
  void InsertRow(TVXLRowValues& Row, int32_t& RowNo, int32_t& Stamp, int32_t& Version, bool KeepRowID);
  void UpdateRow(const void* Owner, TVXLRowValues& Row, int32_t RowNo, int32_t Stamp, int32_t& Version);
  void DeleteRow(const void* Owner, TVXLRowValues& Row, int32_t RowNo, int32_t Stamp, int32_t& Version);

  void FireBeforeTriggers(TVXLRowValues* Old, TVXLRowValues* New, TVXLTriggerActionType Type);
  void FireAfterTriggers(TVXLRowValues* Old, TVXLRowValues* New, TVXLTriggerActionType Type);
  void FireErrorTriggers(const EVXLException& Error, TVXLRowValues* Old, TVXLRowValues* New,
                         TVXLTriggerActionType Type, bool& Retry);
  void ExecuteTrigger(TVXLTrigger& Trigger, TVXLRowValues* Old, TVXLRowValues* New, const EVXLException* Error,
                      bool& Retry);
  // Reads row RowNo as the OldRow of the write in progress and returns it.
  // A write nested in the triggers of another write of this table (through
  // a statement they run) reads into a row of its own, so that the outer
  // triggers' OldRow stays the row they fired for: a write that gets its
  // row here gives it back with ReleaseOldRow once its triggers are done.
  TVXLRowValues* LoadOldRow(int32_t RowNo);
  void ReleaseOldRow();
  // A date or timestamp off the calendar, or a time off the day, reaches a
  // row only from outside (a client's row bytes or parameter): the write is
  // refused with the column's range error (1011) before anything is
  // written. An update (RowNo above 0) may keep what the stored row holds
  // already.
  void CheckCalendarValues(TVXLRowValues& Row, int32_t RowNo);

  // ---- Delimited text files (vxltabletext.cpp) ----
  // Reads the rows of the file that Source has open for reading (FileSize
  // bytes) and inserts each through InsertRow. The text is read in chunks;
  // a field may cross them. Lines end with CR, LF or CR LF; a field is
  // quoted (a doubled quote inside gives one quote, line ends inside are
  // kept) or runs to the delimiter or the line end; blanks before a field
  // are skipped but never past a delimiter or a line end. An unquoted empty
  // field leaves the value NULL, a quoted one gives the empty text. Errors
  // are 904 with the line and column: a truncated file, a value that does
  // not convert (a date, time or timestamp not matching its format
  // included), a failing insert (column 0). Returns the last answer of the
  // progress callback, which does not stop the import; rows inserted before
  // a failure stay (the caller undoes them inside a transaction).
  bool ImportTable(TVXLStoreManager& Source, int64_t FileSize, const std::string& FileName,
                   const std::vector<std::string>& ColumnNames, const TVXLTextFileOptions& Options);
  // Writes the live rows in physical order to the file that Dest has open
  // for writing: character and CLOB values quoted (quotes doubled), NULL as
  // an empty field, CR LF after each line. Checks Select first (503 "EXPORT
  // TABLE %s"). Returns the last answer of the progress callback.
  bool ExportTable(TVXLStoreManager& Dest, const std::string& FileName, const std::vector<std::string>& ColumnNames,
                   const TVXLTextFileOptions& Options);
  [[noreturn]] void RaiseImportError(const std::string& FileName, const std::string& Message, int32_t Line,
                                     int32_t Column);
  [[noreturn]] void RaiseExportError(const std::string& FileName, const std::string& Message);
  // 904 (Import) or 905 for settings that cannot describe a file: an empty
  // delimiter, quote or decimal character, a delimiter equal to the quote,
  // a delimiter or quote that is a line end.
  // KindWord and Name name the table in the message.
  static void CheckTextOptions(const TVXLTextFileOptions& Options, bool Import, const std::string& FileName,
                               const std::string& KindWord, const std::string& Name);

  bool IsWorkingCopy() const { return Table.InternalCopy(); }
  bool HasTriggers() const { return Table.Triggers().Count() > 0; }

 protected:
  // A retry loop around Write then the AFTER triggers; ERROR triggers may
  // consume the error or ask for a retry. Once the write succeeded a retry
  // repeats only the AFTER triggers. Write is called in place (nothing is
  // allocated to hold it: this runs once per row written); the row writes
  // of this class are its only callers.
  template <typename TWrite>
  void RunWithErrorTriggers(TVXLTriggerActionType Type, TVXLRowValues* Old, TVXLRowValues* New, TWrite&& Write);
  // Runs Work (a row write and the triggers it fires) as one unit: a
  // failure of Work leaves nothing of it. Outside a transaction, when AFTER
  // triggers of Type may fail after the write, the table's changes are
  // buffered and committed once Work is done, as a statement's are (the
  // writes of triggers into other tables are theirs, as in a statement).
  // Inside a transaction, when the table has triggers of Type, a savepoint
  // takes every table of the transaction back to where it stood before the
  // write, as for a failed statement. A write whose table a statement
  // buffers already is undone with that statement, and a write made by the
  // triggers of a write holding a savepoint with that write.
  template <typename TWork>
  void RunAsOneWrite(TVXLTriggerActionType Type, TWork&& Work);
  // Errors that say the table itself is unsound or unreachable.
  static bool IsFatalTableError(const EVXLException& E);
};

// Work a statement derived from a table's rows and left for later
// statements of the session (the sorted values of a column, say): opaque
// to the table, found by the key its maker gives it. It goes with the
// table's files (closed cold, the table dropped or altered, its files
// replaced), so what a later statement finds was read from the files open
// now; whether the rows moved since is for the maker to check.
class TVXLTableWork {
 public:
  virtual ~TVXLTableWork() = default;
  // The memory it holds, counted against TVXLTableManagers::MaxKeptWorkBytes.
  virtual size_t GetBytes() const = 0;
};

// The work the sessions of the process leave for one another (see
// TVXLTableManager::KeepWork with Shared): each piece under its key (the
// database's lock file, the table's number there and the piece's own key)
// with the table's change counter in the lock file when it was made, and
// found only at that counter. The counter moves with every commit to the
// table and with every exclusive lock of it (a DROP, an ALTER), and a lock
// file made anew (a database dropped and created again) is another file,
// so a piece found describes the table's committed rows as they are. The
// pieces are immutable once kept, shared by every session that finds
// them; the least recently found or kept go first once they pass the
// budget of the session that keeps one. Safe from any thread.
class TVXLSharedTableWork {
 public:
  static std::shared_ptr<const TVXLTableWork> Find(const std::string& Key, uint64_t Counter);
  static void Keep(const std::string& Key, uint64_t Counter, std::shared_ptr<const TVXLTableWork> Work,
                   size_t Budget);
  static size_t Bytes();
  static void Clear();
};

// The statements whose routine calls run in this thread, each named by an
// opaque identity (the root of its tree): a write made while a call of a
// statement runs, at any depth, is that statement's own routine write. A
// cursor whose filter calls routines keeps what the filter found through
// those writes alone (TVXLTableManager::ForeignWrites).
class TVXLRoutineCallers {
 public:
  // A call of Statement runs while the scope lives; nil names none.
  class TScope {
   public:
    explicit TScope(const void* Statement);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    bool Pushed_ = false;
  };
  static bool Running(const void* Statement);
};

// The table manager of one open base table.
class TVXLTableManager : public TVXLVirtualTableManager {
 public:
  TVXLTableManager(TVXLTableDatabase& ADatabaseManager, TVXLSchemaObjectManagers* AManagers,
                   TVXLBaseTable& ATable);
  // Deletes the files of a session-temporary table.
  ~TVXLTableManager() override;

  TVXLBaseTable& BaseTable;

  // ---- Accessors ----
  TVXLRowsetManager* GetRowsetManager() { return RowsetManager.get(); }
  TVXLIndexManager* GetIndexManager() { return IndexManager.get(); }
  TVXLBlobManager* GetBlobManager() { return BlobManager.get(); }
  TVXLPublishedUpdatesManager* GetPublishedUpdatesManager() { return PublishedUpdatesManager.get(); }
  int32_t GetRowCount() override;
  int32_t GetLastRowNumber() override;
  int32_t GetRowSize() override;
  // Moves with every change of the table's files and never comes back to a
  // value it had: a rollback (of a transaction, a statement, a failed write)
  // and a failed commit set the files' counters back, and the count then
  // steps past every value it showed before, so that a result kept against
  // it is not taken for current after a later change of as many writes.
  int32_t GetChangeCount() override;
  // The files' own counters: the same in every session that sees the same
  // committed files, and set back by a rollback. It tells apart committed
  // contents only (work kept from outside a transaction).
  int32_t GetFilesChangeCount();
  // Moves with every change of the count that the session's own writes
  // through this manager did not make: a commit of another session or
  // process found by a check, new files, a rollback, a refill. While it
  // stands, a row number stands for the row it stood for, as the session
  // left it, but for the numbers the session's inserts reused (the row
  // manager's ReusedSince).
  virtual uint32_t GetOutsideChangeCount();
  // Counts, while at least one watcher watches Statement, the writes of
  // this session through this manager made while no routine call of
  // Statement ran (TVXLRoutineCallers): writes of other statements, also
  // of their routines. While the count stands since a cursor took it, the
  // count's other moves were Statement's own routine writes.
  void WatchStatement(const void* Statement);
  void UnwatchStatement(const void* Statement) noexcept;
  // 0 for a statement nobody watches.
  uint32_t ForeignWrites(const void* Statement) const;
  int32_t GetRowCacheCapacity();
  bool GetEncrypted() override { return BaseTable.Encrypted(); }
  int64_t GetTotalFileSize();
  int64_t GetPublishedUpdatesSize();
  bool HasBlobFile() const;
  bool HasPublishFile() const { return BaseTable.Published(); }
  // The table's files in the order rows, index, BLOB, published updates.
  const std::vector<TVXLTableFileManager*>& GetFiles() const { return Files_; }

  // ---- The description cursors share ----
  // The table's columns and indexes (GetColumns, GetIndexes) as a cursor
  // over the table takes them: built on first use and handed to every
  // cursor after, as long as the definition is the one it was built from;
  // a definition changed in any way (by this session or read from another)
  // gets a new one, and cursors holding the old one keep it. Nil when the
  // table has computed columns: each cursor compiles their trees into a
  // copy of its own.
  std::shared_ptr<TVXLCursorShape> CursorShape();
  // Descriptions built so far by CursorShape, and the times it compared the
  // definition in full (the first time, after any change to the catalog,
  // and every time for a temporary or system table).
  int64_t CursorShapesBuilt() const { return ShapesBuilt_; }
  int64_t CursorShapeChecks() const { return ShapeChecks_; }

  // ---- Errors ----
  [[noreturn]] virtual void RaiseMetadataMismatch();
  [[noreturn]] virtual void RaiseIncompleteWrite();
  [[noreturn]] virtual void RaiseNotNullViolation(TVXLColumn& Column);
  [[noreturn]] virtual void RaiseConstraintViolation(TVXLConstraint& Constraint, const std::string& Detail);

  // ---- Lifecycle and table-level updates ----
  bool GetKeepOpen() override;
  // Opened again while open (another user of the session holds it, or it
  // is kept open between statements): when the table's definition has been
  // read anew since the manager's state was built (see DefinitionCurrent),
  // a manager no one uses now is opened afresh for the new definition, its
  // lock kept; one in use, or in a transaction, raises the table's lock
  // error (300) instead, so that no caller works with state of another
  // definition.
  void Open() override;
  // Whether the state this manager keeps for the table's definition (the
  // file managers' layouts, index descriptions, navigators, key buffers,
  // identity columns, the stored-row buffer) was built from the definition
  // the table now has. The sessions of a process each read the catalog on
  // their own: another session's CREATE or DROP INDEX, ALTER or
  // maintenance step reaches this one as a definition read again while the
  // manager may hold state built from the old one. Every place where the
  // manager meets the table's files asks (open, read brackets, row writes,
  // the files' refresh); a mismatch there raises the lock error (300), the
  // state is let go at the next open, and the statement is compiled again.
  bool DefinitionCurrent() const { return DefinitionRevision_ == BaseTable.Revision(); }
  // Opens the table; a table kept warm (below) is taken up as it was left,
  // files, cache and all, when its files are still the ones its name names
  // (otherwise it is opened afresh). Commits of other sessions and
  // processes made meanwhile are noticed as by any read: the table's change
  // counter, when it moved, has the files checked under the read lock.
  void DoOpen() override;
  void DoReopen() override;
  void DoUnprepare() override;
  // Closes the table. Closed by its last user (KeepWarmOnClose), a table of
  // the database's own files (not temporary, not a system table, not held
  // in memory, outside a transaction, without an exclusive lock and with
  // nothing waiting to be written) stays warm: its file managers keep
  // their caches and their files stay open, asleep, so that they block no
  // other session's or process's exclusive open, delete or rename (see
  // TVXLFileStream::Sleep). It holds no lock of the table. The warm tables
  // of the database are bounded together (TVXLTableManagers::TrimWarm).
  void DoClose() override;
  // Files that woke under the table's shared lock alone take their flocks
  // again, so that no one replaces them between the shared and the
  // exclusive lock.
  void SharedLockLeaving() override;
  // Whether the table is closed but warm; the bytes its caches hold then.
  bool IsWarm() const { return Warm_; }
  size_t GetCacheBytes() const;
  uint64_t GetWarmSince() const { return WarmSince_; }
  // A warm table lets its files and caches go.
  void Cool();
  // The work kept under Key; nil when none. Kept work of the database's
  // tables stays within TVXLTableManagers::MaxKeptWorkBytes together, the
  // least recently found or kept going first; a piece larger than that is
  // not kept.
  // Shared: the piece describes only the table's rows (no setting of the
  // session): it is left for the other sessions of the process as well
  // (TVXLSharedTableWork), and one they left is found, while the table is
  // as it was then. Neither happens inside a transaction, under a write or
  // an exclusive lock of the table, or while this session has not seen
  // the table's latest commit through the lock file's change counter.
  std::shared_ptr<const TVXLTableWork> FindKeptWork(const std::string& Key, bool Shared = false);
  void KeepWork(const std::string& Key, std::shared_ptr<const TVXLTableWork> Work, bool Shared = false);
  void ForgetKeptWork() { KeptWork_.clear(); }
  size_t GetKeptWorkBytes() const;
  virtual void FlushFiles(bool Force);
  virtual void StartTransaction();
  virtual void CommitTransaction(bool Flush);
  virtual void RollbackTransaction();
  virtual void RenameFiles(const std::string& NewName);
  virtual void SaveOldCopies();
  virtual void RestoreOldCopies();
  virtual void DeleteFiles();
  void FlushAll() override { FlushFiles(true); }
  bool CheckForChanges(bool Force) override;
  // A statement's update of the table outside a transaction: BeginUpdate
  // takes the transaction lock and buffers the table's writes, EndUpdate
  // commits them as one commit, CancelUpdate discards them. Inside a
  // transaction all three leave the writes to the transaction.
  // A statement run while a statement update of the table is open (a
  // routine or trigger of that statement writing the same table) joins it:
  // its writes are committed with the outer statement's, never before them,
  // and the table's transaction lock is kept until the outer one ends, so
  // no other session commits to the table in the middle of it. The nested
  // update sets a mark: its EndUpdate releases it, its CancelUpdate takes
  // the table back to it (what the outer statement wrote before stays for
  // the outer statement to commit or cancel). FlushUpdate of a nested update
  // writes nothing. A nested update deeper than the files' marks allow is
  // refused with 1000 as it begins (see TVXLTableFileManager::SetMark); the
  // table stays as the outer statement left it.
  // A statement update that begins while another one of the session is open
  // (a trigger or routine of that statement writing this table) waits for
  // the transaction lock only NestedStatementLockWaitMs: the first
  // statement holds its own table's lock meanwhile, and two such statements
  // of two sessions, each holding the table the other's routine or trigger
  // writes, would otherwise wait each other out. The wait differs with the
  // session's slot, so that of two of them one gives up (error 300) first
  // and the other then gets its lock.
  // While a read bracket of the session holds the table's read lock (a walk
  // whose routine writes the table), BeginUpdate lets the read lock go while
  // it waits for the transaction lock: a writer holding that lock may be
  // waiting for the readers to leave before it can commit.
  void BeginUpdate() override;
  void FlushUpdate() override;
  void EndUpdate() override;
  void CancelUpdate() override;
  // Statement updates nested in the open one (see BeginUpdate).
  int32_t NestedUpdates() const { return NestedUpdates_; }
  bool WritesBuffered() const override { return InTransaction(); }
  // EndUpdate whose commit also carries what AddExtras adds (whole-file
  // images, deletions, renamings of other files of the database): one commit
  // of the database's journal, so a crash leaves all of it before or after.
  // A failure leaves the files untouched and the update open (CancelUpdate
  // discards it).
  void EndUpdate(const std::function<void(TVXLFileCommit& Commit)>& AddExtras);
  void EmptyTable() override;
  // Whether a reader holds a row, index or BLOB block of the table pinned.
  bool BlocksPinned() const;
  // The headers of every file are written at the next flush or commit. A
  // definition step calls it once it has brought the manager's state to the
  // table's new definition (and revision): the state stands for that
  // definition from then on (DefinitionCurrent).
  void MarkFilesChanged();
  void CopyHeaderFrom(TVXLTableManager& Source);
  void InitIdentityCounters(TVXLBaseTable& Definition);
  void BeforeAccessAll();
  // Statement marks of a transaction (the database drives them). The first
  // row write after a statement mark, with the files unchanged since,
  // rolls back to that mark when it fails instead of setting one of its own
  // (a one-row statement then marks the files once, not twice).
  void SetMark();
  void RollbackToMark();
  void ReleaseMark();
  // A mark on every file of the table, or (when one is refused) on none.
  void MarkFiles();
  // Commit part of a transaction after its files were written together.
  void FinishCommit();

  // ---- Row writes, keys, constraints ----
  void DoInsertRow(TVXLRowValues& Row, int32_t& RowNo, int32_t& Stamp, int32_t& Version, bool KeepRowID) override;
  void DoUpdateRow(TVXLRowValues& Row, int32_t RowNo, int32_t Stamp, int32_t& Version) override;
  void DoDeleteRow(TVXLRowValues& Row, int32_t RowNo, int32_t Stamp, int32_t& Version) override;
  void ApplyDefaults(TVXLRowValues& Row) override;
  // Operation 0 insert, 1 update, 2 delete; for 1 and 2 StoredRow holds the
  // row as stored.
  void CheckConstraints(TVXLRowValues& Row, int32_t Operation);
  void BuildIndexKey(TVXLRowValues& Row, int32_t IndexNo, bool WithRowID);
  bool AllKeyValuesNull(int32_t IndexNo);
  bool AnyKeyValueNull(int32_t IndexNo);
  // Some index column of Row is modified and differs from the stored row.
  bool KeyColumnsChanged(TVXLRowValues& Row, int32_t IndexNo);
  bool KeyExists(TVXLKeyValues& Key, int32_t IndexNo);
  std::string FormatKeyValues(int32_t IndexNo);
  TVXLTableManager* GetReferencedTableManager(TVXLBaseTable& Table);
  TVXLKeyValues& GetIndexKeyValues(int32_t IndexNo) { return *KeyBuffers[static_cast<size_t>(IndexNo)]; }
  void UnlockReferencedKeys();

  // A read bracket. When the lock file's change counter of the table shows
  // no commit since this session last checked the files under its read
  // lock, the bracket opens without a lock call or a header read: the
  // cache is current. A block the bracket must read from the files is read
  // without the lock while the counter still stands before and after the
  // read (see TVXLTableFileOwner::ReadWithoutLock), so that blocks read
  // from the files are consistent with each other and with the cache; once
  // the counter moved, the read takes ltRead (checking the files under it)
  // and keeps it to the bracket's end. Otherwise the bracket starts as a
  // CheckForChanges (refreshing the files and taking ltRead unless held).
  // Brackets nest; True: the call opened or joined a bracket and EndRead
  // must close it. EndRead releases ltRead at the outermost bracket's end
  // when a bracket took it. HoldLock (a walk, which keeps the writers out
  // for its whole length) takes ltRead at once, checking the counter under
  // it.
  bool BeginRead(bool HoldLock = false);
  void EndRead(bool Taken);
  // Releases the lock an open bracket holds (the session is about to write
  // the table); the bracket stays open. True when a lock was released.
  bool PauseRead();
  // Takes the open bracket's lock again after PauseRead (unless a lock of
  // the session covers it).
  void ResumeRead();
  // Called by a commit before the table's files change: advances the
  // table's change counter (vxlchangecounters.h).
  void AnnounceCommit();
  class TReadScope {
   public:
    explicit TReadScope(TVXLTableManager& M) : M_(M), Taken_(M.BeginRead()) {}
    ~TReadScope() noexcept(false) { M_.EndRead(Taken_); }
    TReadScope(const TReadScope&) = delete;
    TReadScope& operator=(const TReadScope&) = delete;

   private:
    TVXLTableManager& M_;
    bool Taken_;
  };

  // ---- Reading rows (each refreshes and takes its read lock) ----
  bool GoToRowNumber(int32_t RowNo);
  bool ReadRow(int32_t RowNo, TVXLTableRow& Target) override;
  bool ReadRowByIndexFirst(int32_t IndexNo, TVXLTableRow& Target);
  void ReadRowByIndexCurrent(int32_t IndexNo, TVXLTableRow& Target);
  bool ReadRowByIndexNext(int32_t IndexNo, TVXLTableRow& Target);
  bool FindRowByKey(TVXLTableRow& Target, int32_t IndexNo);
  // The stored row RowNo into Target without locks (the caller holds one).
  bool LoadRow(int32_t RowNo, TVXLTableRow& Target);

  // ---- Row locks and row state ----
  int32_t GetRowState(int32_t RowNo, int32_t Stamp, int32_t Version, bool SkipVersion, bool ForceVersion);
  void CheckRow(int32_t RowNo, int32_t Stamp, int32_t Version, bool SkipVersion, bool ForceVersion) override;
  bool LockRow(const void* Owner, int32_t RowNo, int32_t Stamp, int32_t Version, bool SkipVersion, bool ForceVersion,
               bool KeepForTransaction) override;
  void CheckRowVisible(int32_t OldRowNo, int32_t NewRowNo) override;
  void UnlockRow(int32_t RowNo) override;
  void UnlockAllRows() override;
  bool IsRowLocked(int32_t RowNo, bool AlsoTransaction) override;
  void AddRowLock(const void* Owner, int32_t RowNo, bool Flag);
  // Waits for a row held elsewhere as long as the session's retries add
  // up to, or until the session is asked to stop (False then).
  bool LockRowWithRetry(const void* Owner, int32_t RowNo, bool Flag);
  bool ReleaseRowLock(int32_t RowNo);
  // Releases the row's lock byte, unless a range of RowByteRanges_ holds
  // it (released with the transaction's row locks): True then.
  bool UnlockRowByteOf(int32_t RowNo);
  // A row the transaction inserted: locked for it through a range of
  // RowByteRanges_ (taken here when the row was appended past every other
  // row) and listed in TransactionRowLocks. False when that cannot be done
  // and the row needs a lock of its own.
  bool LockInsertedRowInRange(int32_t RowNo);
  bool InRowByteRange(int32_t RowNo) const;
  // True when the ranges of RowByteRanges_ hold every row of First ..
  // First + Count - 1.
  bool RunInRowByteRange(int32_t First, int32_t Count) const;
  // A transaction that has locked many rows of the table (WidenRowLocksAt)
  // takes every row byte no one else holds, as a handful of ranges, so that
  // its further row locks cost no lock call and its held ranges stay few.
  // Once per transaction; the ranges join RowByteRanges_.
  bool ShouldWidenRowLocks() const;
  void WidenRowLocks();
  bool LockKeyRow(int32_t IndexNo);
  bool UnlockKeyRows();

  // ---- Row copies of repair, optimize and alter (vxltablecopy.cpp) ----
  // Each copies this table's rows into Target (a working copy's manager)
  // with their row ids, logs its start and end, and ends by carrying the
  // header counters over (CopyHeaderFrom, MarkFilesChanged). False when the
  // progress callback asked to stop; Target then holds the rows copied so
  // far and the caller discards it.
  //
  // Repair: every row in physical order; a row that cannot be read, or that
  // Target refuses, is left out and logged (the session's log message and
  // a warning event under request 124, one per row).
  bool Repair(TVXLTableManager& Target);
  // Optimize: the rows in the order of index IndexNo, each once (a text
  // index lists a row under each of its words), then the rows the index
  // does not list, in physical order. The first error ends it; so does a
  // copy whose row count differs from this table's (601).
  bool Optimize(TVXLTableManager& Target, int32_t IndexNo);
  // AlterTable: every row in physical order, each target column from its
  // source column (columns without one start NULL and get their defaults).
  // The first row that cannot be read, converted or inserted ends it with
  // an error naming the row (and the column, for a value that does not
  // convert).
  bool AlterTable(TVXLTableManager& Target);
  // The primary-key values of Row as message text (the row number when the
  // table has no primary key or the key cannot be built).
  std::string DescribeRow(TVXLTableRow& Row);

  // ---- Indexes, BLOBs, published updates ----
  bool AddIndex(int32_t IndexNo, bool SkipBuild);
  void RebuildIndex(int32_t IndexNo);
  void DropIndex(int32_t IndexNo);
  bool BuildIndexKeys(int32_t IndexNo, bool CanCancel);
  void ReadBlob(int32_t Owner, int32_t BlockNo, TVXLMemoryStream& Target, bool Compressed) override;
  void WriteBlob(int32_t Owner, int32_t& BlockNo, int32_t& StoredSize, int32_t Compression,
                 TVXLMemoryStream& Source) override;
  // Reads without touching the caller's read lock (row values use it).
  void ReadBlobData(int32_t Owner, int32_t BlockNo, TVXLMemoryStream& Target, bool Compressed);
  void ReadPublishedUpdates(int32_t& BlockNo, TVXLMemoryStream& Target, bool Compressed);
  void WritePublishedUpdates(TVXLMemoryStream& Source, int32_t Compression);

  // ---- Backup of the table's files (vxltablebackup.cpp) ----
  // Each file (GetFiles order) as backup chunks into Dest; False when the
  // progress callback asked to stop. Errors 1300 name the table and file.
  bool BackupFiles(TVXLStream& Dest, int64_t& BytesDone, int32_t Compression, int64_t TotalBytes);
  // Each file read back from Source (RestoreFromStream, in the same
  // order); False when stopped. Errors 1301.
  bool RestoreFiles(TVXLStream& Source, int64_t& BytesDone, int32_t Compression, int64_t TotalBytes);

  // ---- Published updates and update files (vxltablebackup.cpp) ----
  //
  // A record of the log (all little-endian): Int32 IDCount and that many
  // publish ID strings (the IDs of the record being applied when the table
  // is loading updates, then its own); Int32 operation (1 insert, 2 update,
  // 3 delete); Int64 local timestamp; update and delete: Int32 key count and
  // an entry per primary-key column with the stored value; insert and
  // update: Int32 column count and an entry per modified column that is not
  // hidden. Entry: String column name, Int32 data type, Int32 subtype, the
  // value's stream form. Compressed on its own at the table's publish
  // compression.
  //
  // The publish IDs of the record being applied (LoadUpdates).
  std::vector<std::string> AppliedPublishIDs;
  // Each log record as Int32 length + bytes (deflated at Compression > 0)
  // into Dest; the log is not emptied. False when stopped. 1304.
  bool SaveUpdates(TVXLStream& Dest, int64_t& BytesDone, int32_t Compression, int64_t TotalBytes);
  // Empties the log (buffered inside a transaction).
  void ClearPublishedUpdates();
  // Applies the records of a section of SectionSize bytes at Source's
  // position; never reads past the section: an entry longer than what is
  // left of it raises 1305 before anything of it is read. False when
  // stopped. Errors other than 1305 are raised as 1305 with their message.
  bool LoadUpdates(TVXLStream& Source, int64_t& BytesDone, int64_t TotalBytes, int64_t SectionSize,
                   int32_t Compression, bool IgnoreMissingRows);
  void ApplyUpdate(TVXLMemoryStream& Record, int32_t PrimaryKeyIndex, bool IgnoreMissingRows);
  // Appends every record of Source's log, in log order, to this table's
  // log (a rebuilt table's log moves into its fresh files). Each record is
  // read as Source's compression left it and written at this table's
  // compression, which is what later reads of this log expect. An error
  // passes on; the records appended before it stay.
  void CopyPublishedUpdates(TVXLTableManager& Source);
  // The index number of the primary key, -1 without one.
  int32_t FindPrimaryKeyIndex() const;
  // Publishing an open table: AddPublishFile creates the log file (a stray
  // file of that name is deleted first) with the table's current revision;
  // RemovePublishFile closes it and forgets it, leaving the file for the
  // caller's commit. Both inside the caller's table-level update.
  void AddPublishFile();
  std::string RemovePublishFile();

  [[noreturn]] virtual void RaiseNotPublished();
  [[noreturn]] virtual void RaiseUpdateWriteError();
  [[noreturn]] virtual void RaiseUpdateSaveUnknownError(const std::string& Msg);
  [[noreturn]] virtual void RaiseNoPrimaryKey();
  [[noreturn]] virtual void RaiseUpdateReadError();
  [[noreturn]] virtual void RaiseUpdateMetadataMismatch(const std::string& Column);
  [[noreturn]] virtual void RaiseUpdateRowNotFound(const std::string& Keys);
  [[noreturn]] virtual void RaiseUpdateLoadUnknownError(const std::string& Msg);

  // ---- State ----
  std::unique_ptr<TVXLRowsetManager> RowsetManager;
  std::unique_ptr<TVXLIndexManager> IndexManager;
  std::unique_ptr<TVXLBlobManager> BlobManager;
  std::unique_ptr<TVXLPublishedUpdatesManager> PublishedUpdatesManager;
  std::unique_ptr<TVXLRowsetNavigator> RowNavigator;
  std::vector<std::unique_ptr<TVXLIndexNavigator>> IndexNavigators;
  std::vector<std::unique_ptr<TVXLIndexKeyValues>> KeyBuffers;
  std::vector<TVXLTableManager*> ReferencedManagers;
  TVXLRowLocks RowLocks;
  TVXLRowLocks TransactionRowLocks;
  TVXLRowLocks KeyRowLocks;
  // Lock-byte ranges the transaction took for the rows it appends, as
  // pairs (first row, row count): one lock call covers many inserted rows
  // (each range twice the last) instead of a lock and an unlock per row.
  // The rows past the last one appended do not exist for any other session
  // (the transaction lock keeps other writers out), so locking them ahead
  // changes nothing another session can reach. Released when the
  // transaction's row locks go.
  //
  // A transaction that has locked WidenRowLocksAt rows widens its hold to
  // every row byte no other session or process holds (WidenRowLocks): each
  // byte-range lock call costs the system a walk over every range held on
  // the file, so a lock per row would make n row locks cost n^2. The rows
  // others hold stay theirs and are locked one by one when reached, as
  // before; the others cannot lock further rows of the table until the
  // transaction ends, but they cannot write them before that either (the
  // transaction lock). Sorted by first row, never overlapping.
  std::vector<std::pair<int32_t, int32_t>> RowByteRanges_;
  bool RowLocksWidened_ = false;
  TVXLMemoryStream RecordStream;
  TVXLMemoryStream WorkStream;
  bool FillingConfiguration = false;
  bool FillingInformation = false;
  // System tables: filled by the session or the database, refilled on
  // every forced read when RefillOnRead.
  bool Filled = false;
  bool RefillOnRead = false;

 private:
  class TFileOwner;
  friend class TFileOwner;

  void CreateFileManagers();
  void FreeFileManagers();
  void DefineIndexes();
  TVXLIndexDesc MakeIndexDesc(TVXLIndex& Index);
  std::unique_ptr<TVXLIndexKeyValues> MakeKeyBuffer(int32_t IndexNo);
  void BuildIdentityColumns();
  void OpenReferencedTables();
  void CloseReferencedTables();
  void PrepareExpressions();
  void UnprepareExpressions();
  void EvaluateInContext(TVXLCompiledExpr& Expr, TVXLRowValues& Row);
  void ComputeGeneratedColumns(TVXLRowValues& Row, bool Updating);
  void ApplyIdentity(TVXLRowValues& Row);
  bool AddedByAlteration(TVXLColumn& Column) const;
  void InsertIndexKey(TVXLRowValues& Row, int32_t RowNo, int32_t IndexNo);
  // An insert's key into the enforcing index of the primary or unique key
  // ConstraintNo, whose uniqueness the insertion's own descent checks
  // (raising the constraint's duplicate-key error, nothing changed).
  void InsertCheckedIndexKey(TVXLRowValues& Row, int32_t RowNo, int32_t IndexNo, int32_t ConstraintNo);
  // The constraint's duplicate-key error (1004) for the key of IndexNo.
  void RaiseDuplicateKey(int32_t ConstraintNo, int32_t IndexNo);
  // After a failed insert, with the files back at the write's mark: the
  // first of the uniqueness checks left to the key insertion, in constraint
  // order, that finds the key present (its constraint number), else -1.
  // Each check raises its error before any later one would have, as if
  // checked where the constraints are checked.
  int32_t FirstDeferredDuplicate(TVXLRowValues& Row);
  void DeleteIndexKey(TVXLRowValues& Row, int32_t IndexNo);
  void UpdateIndexKey(TVXLRowValues& Row, int32_t RowNo, int32_t IndexNo);
  void CollectWords(TVXLRowValues& Row, int32_t IndexNo, std::unique_ptr<TVXLWordList>& Words);
  void InsertTextKeys(TVXLRowValues& Row, int32_t RowNo, int32_t IndexNo);
  void DeleteTextKeys(TVXLRowValues& Row, int32_t IndexNo);
  void UpdateTextKeys(TVXLRowValues& Row, int32_t RowNo, int32_t IndexNo);
  void WriteTextKey(const std::string& Word, int32_t RowID, int32_t RowNo, int32_t IndexNo, bool Insert);
  void AppendPublishedRecord(uint8_t Operation, TVXLRowValues& Row);
  void RowToBytes(TVXLRowValues& Row, const uint8_t*& Data);
  // The stored row under the write's transaction lock: live, same stamp.
  void LoadStoredRowChecked(int32_t RowNo, int32_t Stamp);
  // Row-write bracket: the files' marks, released on success, rolled back
  // (or the changes discarded) on failure.
  void BeginWrite();
  void EndWrite();
  void AbortWrite();
  void FlushAfterWrite(int32_t RowNo, bool Inserted);
  bool SkipChangeCheck() const;
  bool FileChangeCheck();
  // The table's counter number in the lock file; 0 for a table no other
  // session can reach (temporary) or without a lock number.
  int32_t ChangeCounterNumber() const;
  // The counter shows no commit since the files were last checked.
  bool CounterUnchanged() const;
  // Refreshes the files while this session holds a lock that keeps the
  // writers out: nothing is read when the counter has not moved since the
  // last check. Before it reads the files it completes a dead writer's
  // commit (CompleteDeadWriter, waiting), so the cache it keeps from then on is
  // never older than a commit the journal holds.
  //
  // The rule every cache of the table follows: a cached block, header, size
  // or kept answer is trusted only while the table's change counter stands
  // where this session last checked the files under a lock. Every change of
  // the files moves it first: a commit (AnnounceCommit), an exclusive lock
  // (a file switch), a rollback that cuts the file (CutPlacedRoom's
  // announce) and a replay of a dead writer's commit by any process (which
  // moves every counter). A dead writer's commit completed at the check
  // itself is read at once.
  bool RefreshUnderLock();
  // The files into buffered mode at the start of a transaction of the
  // table (an implicit one of an autocommit statement among them), after
  // one change check of them all (RefreshUnderLock).
  void BeginBuffering();
  // Fills a system table when it is due (CheckForChanges); True when filled.
  bool FillIfDue(bool Force);
  void ForgetCheckedCounter() { CounterChecked_ = false; }
  // Takes ltRead for the open bracket and checks the files under it.
  bool TakeBracketLock();
  bool CanKeepWarm();
  // Whether the warm table's files are as they were when it went to sleep,
  // as far as the lock file's counters tell: neither the table's counter
  // (every commit and every exclusive lock of the table moves it) nor the
  // owner's (a journal replay moves it) moved since this session last
  // checked the files. Then no file needs a look at its name to wake.
  bool WarmFilesUnchanged() const;
  // Whether the table's own lock in the database lock file guards its
  // files while they are awake: this session holds the shared (or the
  // exclusive) lock there, which every process that deletes, replaces,
  // rewrites or takes the files exclusively must take exclusively first,
  // and releases it only after the files sleep again. Not inside a
  // transaction or where tables are kept open between statements: such a
  // table may give up its shared lock while its files stay awake (to take
  // the exclusive one), and keeps its flocks.
  bool WarmFilesGuarded() const;
  // DoOpen of a warm table; False (everything let go) when it must be
  // opened afresh.
  bool OpenWarm();
  void CloseWarmFiles();
  // Completes a commit (or file switch) of a writer that died after its
  // commit point, through the database's journal, before the files are
  // trusted or looked for (the check a cold open makes first); nothing for
  // a table only this session reaches. Without WaitForWriter a live writer
  // holding the journal is left to its commit (an open or a wake, which
  // checks again under its lock). With it (under a lock that keeps the
  // table's writers out) a live writer of another table is waited for to
  // end its commit; a writer of this table cannot be mid-commit then, so no
  // replay of the table's files can begin after it. Raises 600 when the
  // journal stays locked.
  void CompleteDeadWriter(bool WaitForWriter);
  // Before the open makes missing files: raises 100 when the files there
  // are half a pair that an empty file would complete wrongly (the row file
  // missing beside the index file, or the index file beside the row file
  // with an old index file aside: a file switch cut between its renames).
  void RefuseHalfPair();
  [[noreturn]] void RaiseFileError(const std::string& Detail);
  // The table's lock error (300) for a manager whose state, or whose files
  // once refreshed, stand for another definition than the one it was
  // built from; such state is never woken warm nor used again.
  [[noreturn]] void RaiseDefinitionMoved();
  void CheckDefinitionCurrent() {
    if (!DefinitionCurrent()) RaiseDefinitionMoved();
  }
  // After the files' headers were read again under the read lock: raises
  // RaiseDefinitionMoved when a file's header carries another revision than
  // the state's (the files were switched to another definition since).
  void CheckFilesRevision();

  // Steps the change count past the value Before it showed when a rollback
  // started (see GetChangeCount); on every way out of the scope.
  class TCountForward {
   public:
    explicit TCountForward(TVXLTableManager& Owner) : Owner_(Owner), Before_(Owner.GetChangeCount()) {}
    ~TCountForward() { Owner_.CountPast(Before_); }
    TCountForward(const TCountForward&) = delete;
    TCountForward& operator=(const TCountForward&) = delete;

   private:
    TVXLTableManager& Owner_;
    int32_t Before_;
  };
  void CountPast(int32_t Before) noexcept;

  std::unique_ptr<TFileOwner> FileOwner_;
  std::vector<TVXLTableFileManager*> Files_;
  // Added to the files' counters by CountPast (wraps like them).
  uint32_t CountLift_ = 0;
  uint32_t OutsideChanges_ = 0;
  struct TStatementWatch {
    const void* Statement;
    int32_t Watchers;
    uint32_t Foreign;
  };
  std::vector<TStatementWatch> Watches_;
  std::vector<TVXLIdentityColumn> IdentityColumns_;
  // The stored row a write compares with and builds old keys from.
  std::unique_ptr<TVXLTableRow> StoredRow_;
  std::vector<TVXLIndexDesc> IndexDescs_;
  // The caller's row bytes before a write, put back when it fails.
  TVXLBytes RowBackup_;
  // An insert's uniqueness checks of primary and unique keys are made by
  // the key insertions (one descent per index, not two): while
  // DeferKeyChecks_ CheckConstraints only notes them, per index the
  // constraint it checks (-1: none) and the constraints in order.
  bool DeferKeyChecks_ = false;
  std::vector<int32_t> KeyCheckOfIndex_;
  std::vector<int32_t> DeferredKeyChecks_;
  // This table's statement update is counted in the session's
  // OpenStatementUpdates; EndStatementHold takes it out.
  bool CountedUpdate_ = false;
  void EndStatementHold();
  bool WriteMarked_ = false;
  bool WriteHadPending_ = false;
  // Updates begun inside the table's update, each with a mark of the files
  // (see BeginUpdate).
  int32_t NestedUpdates_ = 0;
  // The write uses the statement mark (see SetMark); the sequence numbers of
  // the statement marks per file while no write has used them.
  bool WriteOnStatementMark_ = false;
  std::vector<uint32_t> StatementMarkSeqs_;
  bool Prepared_ = false;
  // The table's revision the definition-derived state was built from (0:
  // none, or state found to stand for another definition).
  int32_t DefinitionRevision_ = 0;
  // The table's change counter when the files were last checked under a
  // lock (valid while CounterChecked_).
  uint64_t CheckedCounter_ = 0;
  bool CounterChecked_ = false;
  // Open read brackets and whether they took ltRead.
  int32_t ReadDepth_ = 0;
  bool BracketLock_ = false;
  // Closed but warm (see DoClose): since when (the managers' warm clock),
  // and the revision its state was built from (not the definition's then:
  // a definition read anew while the table was open is not the state's).
  bool Warm_ = false;
  uint64_t WarmSince_ = 0;
  int32_t WarmRevision_ = 0;
  // The owner's counter when the table went to sleep (valid while
  // WarmOwnerKnown_).
  uint64_t WarmOwnerCounter_ = 0;
  bool WarmOwnerKnown_ = false;
  // Key among the shared work (TVXLSharedTableWork) and the table's
  // counter as this session sees the table; empty when the table's work
  // cannot be shared now (see KeepWork).
  std::string SharedWorkKey(const std::string& Key, uint64_t& Counter);
  // Key's piece among this table's kept work (no budget check).
  void AddKeptWork(const std::string& Key, std::shared_ptr<const TVXLTableWork> Work);
  struct TKeptWork {
    std::string Key;
    std::shared_ptr<const TVXLTableWork> Work;
    uint64_t Used = 0;  // the managers' kept-work clock when last found or kept
    // The table's counter in the lock file the piece was kept at, as this
    // session saw it (0: unknown).
    uint64_t Counter = 0;
  };
  std::vector<TKeptWork> KeptWork_;
  // CursorShape's description, the stream image of the definition it was
  // built from, and the room the definition of the moment is written to.
  std::shared_ptr<TVXLCursorShape> Shape_;
  TVXLBytes ShapeImage_;
  TVXLMemoryStream ShapeProbe_;
  int64_t ShapesBuilt_ = 0;
  int64_t ShapeChecks_ = 0;
  // The catalog's definition epoch when the description was last found to
  // match (0: compare in full next time), and the lists it was taken from.
  uint64_t ShapeEpoch_ = 0;
  const TVXLColumns* ShapeColumns_ = nullptr;
  const TVXLIndexes* ShapeIndexes_ = nullptr;
  friend class TVXLTableManagers;
};

class TVXLTableManagers : public TVXLSchemaObjectManagers {
 public:
  explicit TVXLTableManagers(TVXLTableDatabase& ADatabaseManager) : TVXLSchemaObjectManagers(ADatabaseManager) {}
  std::unique_ptr<TVXLSchemaObjectManager> CreateManager(TVXLPrivilegedSchemaObject& Object) override;
  int32_t GetInitialCapacity() const override { return 32; }
  int32_t GetCapacityStep() const override { return 32; }
  TVXLTableManager* TableItem(int32_t Index) const { return static_cast<TVXLTableManager*>(Item(Index)); }

  void StartTransaction();
  // Every file of every table in the transaction is written as one commit.
  void CommitTransaction(bool Flush);
  void RollbackTransaction();
  void MarkTransaction();
  void RollbackTransactionToMark();
  void ReleaseTransactionMark();

  // Tables kept warm after their last user closed them (see
  // TVXLTableManager::DoClose) stay within these together: at most
  // MaxWarmTables tables and MaxWarmBytes bytes of cache; the ones closed
  // longest ago cool first. A table alone past MaxWarmBytes stays warm (its
  // cache is bounded by its own settings): the bytes bound the others.
  int32_t MaxWarmTables = 64;
  size_t MaxWarmBytes = size_t{64} << 20;
  uint64_t NextWarmStamp() { return ++WarmClock_; }
  // Bounds the work the tables keep for later statements (see
  // TVXLTableManager::KeepWork).
  size_t MaxKeptWorkBytes = size_t{16} << 20;
  uint64_t NextKeptWorkStamp() { return ++KeptWorkClock_; }
  // Pieces of work the tables found left by another session of the
  // process (TVXLSharedTableWork), for tests and statistics.
  uint64_t SharedWorkFound = 0;
  // Drops the least recently used kept work until the rest fits in Budget.
  void TrimKeptWork(size_t Budget);
  size_t KeptWorkBytes() const;
  void TrimWarm();
  // Every warm table cools (the database closes, or its definitions are
  // read again: a table may have been dropped or altered meanwhile).
  void CoolAll();
  int32_t WarmCount() const;
  size_t WarmBytes() const;

 private:
  uint64_t WarmClock_ = 0;
  uint64_t KeptWorkClock_ = 0;
};

}  // namespace vxl
