// The abstract open database.
//
// A session's OpenDatabase creates a database manager and opens it; the
// local engine implements it over a catalog and its tables, the remote
// client by forwarding each operation to a server. The manager owns the
// cursors, statements, procedures and scripts opened on it: each registers
// itself with the matching list when it is created and unregisters when its
// user frees it; whatever is still registered when the database closes is
// freed then (scripts first, cursors last).
//
// Used only by the thread that holds the session's request lock. Request
// codes in the comments name the operation in the client/server protocol and
// in log events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlcommon.h"
#include "foundation/vxllockable.h"
#include "model/vxlobjmgr.h"

namespace vxl {

class TVXLDatabaseManager : public TVXLSignedObject {
 public:
  // The four empty lists.
  TVXLDatabaseManager();
  // Frees the scripts, procedures, statements and cursors lists, in this
  // order, each with the objects still registered. An implementation closes
  // the database in its own destructor first: the objects' destructors may
  // still reach it.
  ~TVXLDatabaseManager() override;

  bool Opened() const { return Opened_; }
  TVXLCursorsManager& Cursors() { return *Cursors_; }
  TVXLStatementsManager& Statements() { return *Statements_; }
  TVXLProceduresManager& Procedures() { return *Procedures_; }
  TVXLScriptsManager& Scripts() { return *Scripts_; }

  // Base: Opened := True. An implementation first acquires the database
  // with LockType (ltShared, or ltExclusive for exclusive use).
  virtual void Open(TVXLLockType LockType);
  // Base: Opened := False, then frees the registered scripts, procedures,
  // statements and cursors, in this order. Not forced, an implementation
  // with nested opens only drops one open reference.
  virtual void Close(bool Force);
  // A cursor ordered by the primary key of a base table or view, read-only
  // when ReadOnly or the table is read-only (request 123).
  virtual TVXLCursor* OpenTable(const std::string& SchemaName, const std::string& TableName, bool ReadOnly,
                                bool Exclusive) = 0;
  // Request 250.
  virtual TVXLStatementManager* PrepareStatement(const std::string& SQL) = 0;
  // Request 260.
  virtual TVXLProcedureManager* PrepareProcedure(const std::string& Name) = 0;
  // Request 360.
  virtual TVXLScriptManager* PrepareScript(const std::string& Script) = 0;
  // A transaction on the named tables, on every table of the database when
  // Tables is empty (request 40).
  virtual void StartTransaction(const std::vector<std::string>& Tables) = 0;
  // Buffers are written to disk when ForceFlush or the session's
  // ForceBufferFlush; with KeepActive the transaction and its locks stay
  // active after the commit (request 41).
  virtual void Commit(bool ForceFlush, bool KeepActive) = 0;
  // Request 42.
  virtual void Rollback() = 0;

 protected:
  // Frees every registered object: scripts, procedures, statements, cursors.
  void FreeObjects();

  bool Opened_ = false;

 private:
  std::unique_ptr<TVXLCursorsManager> Cursors_;
  std::unique_ptr<TVXLStatementsManager> Statements_;
  std::unique_ptr<TVXLProceduresManager> Procedures_;
  std::unique_ptr<TVXLScriptsManager> Scripts_;
};

}  // namespace vxl
