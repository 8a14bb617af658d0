// The database component: one engine database opened through a session
// component's session manager.
//
// A database belongs to one session component (its Session), which lists
// it and finds it by DatabaseName (a name local to the application); the
// engine database it opens is named by Database. An empty SessionName means
// the default session. When its session component is freed, a database
// closes and moves to the default session (or, when the default session
// itself goes, is left without one).
//
// Datasets register with it as clients (TVXLConnection).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/vxlframeworkconn.h"
#include "components/vxlframeworkparams.h"
#include "components/vxlsessioncomp.h"
#include "model/vxldbmgr.h"

namespace vxl {

class TVXLDBDataSet;
class TVXLQuery;

class TVXLDatabase : public TVXLConnection {
 public:
  // Joins the session Owner is, else the auto-named session among Owner's
  // components, else the default session (the database error "No session
  // exists" when there is none); KeepConnection True.
  explicit TVXLDatabase(TVXLComponent* Owner);
  // Closes (errors dropped) and leaves its session.
  ~TVXLDatabase() override;

  std::string EngineVersion() const;
  TVXLSession* Session() const { return Session_; }
  // Nil while closed.
  TVXLDatabaseManager* DatabaseManager() const { return DatabaseManager_; }
  bool InTransaction() const { return InTransaction_; }
  bool Temporary() const { return Temporary_; }
  void SetTemporary(bool Value) { Temporary_ = Value; }
  // Uses by TVXLSession::OpenDatabase not yet closed.
  int32_t UseCount() const { return UseCount_; }

  // Loading: stored. Otherwise on a change ignoring case: CheckInactive,
  // no other database of the session by that name, stored.
  const std::string& DatabaseName() const { return DatabaseName_; }
  void SetDatabaseName(const std::string& Value);
  // On a change ignoring case: CheckInactive, stored.
  const std::string& Database() const { return Database_; }
  void SetDatabase(const std::string& Value);
  // Setting it False while the use count is 0 closes the database.
  bool KeepConnection() const { return KeepConnection_; }
  void SetKeepConnection(bool Value);
  // Loading: stored. Otherwise on a change (with case): CheckInactive,
  // stored, and the database moves to the session of that name when one
  // exists.
  const std::string& SessionName() const { return SessionName_; }
  void SetSessionName(const std::string& Value);

  // A transaction on the named tables (every table when empty).
  virtual void StartTransaction(const std::vector<std::string>& Tables = {});
  // Commits; ForceFlush writes the buffers to disk.
  virtual void Commit(bool ForceFlush = false);
  virtual void Rollback();

  // Opens the database and runs one statement through Query (a temporary
  // query when nil, given this database's progress and message handlers);
  // answers the rows it affected. A given query stays as the execution
  // left it: open when the statement returned rows.
  int32_t Execute(const std::string& SQL, const TVXLParams* Params = nullptr, TVXLQuery* Query = nullptr);
  // Closes every dataset that uses the database and lets it go (its
  // database flags cleared), the last registered first.
  void CloseDataSets();

  // "Cannot perform this operation on a closed database".
  void CheckOpen();
  // "Cannot perform this operation on an open database".
  void CheckInactive();
  // "Database name is missing".
  void CheckDatabaseName();

  // Handed to the statements the database runs for the application.
  TVXLComponentProgressEvent OnProgress;
  TVXLStatusMessageEvent OnStatusMessage;
  TVXLLogMessageEvent OnLogMessage;

 protected:
  bool GetConnected() override { return DatabaseManager_ != nullptr; }
  // Binds the session (which must exist), connects it and opens the
  // database with a shared lock.
  void DoConnect() override;
  // Closes the database through the session manager; the use count and
  // the transaction flag are reset.
  void DoDisconnect() override;
  void Loaded() override;
  void Notification(TVXLComponent* Component, TVXLOperation Operation) override;

 private:
  friend class TVXLSession;
  friend class TVXLDBDataSet;

  // Finds the session of SessionName (Required: the database error when
  // there is none) and moves to it; then checks the name is free there.
  // Required also connects the session.
  void BindSession(bool Required);
  void JoinSession(TVXLSession* Session);
  void LeaveSession();
  void CheckDuplicateName(const std::string& Name);
  void EndTransaction(bool Commit, bool ForceFlush);

  bool KeepConnection_ = true;
  bool Temporary_ = false;
  int32_t UseCount_ = 0;
  TVXLDatabaseManager* DatabaseManager_ = nullptr;
  bool InTransaction_ = false;
  TVXLSession* Session_ = nullptr;
  std::string SessionName_;
  std::string DatabaseName_;
  std::string Database_;
};

}  // namespace vxl
