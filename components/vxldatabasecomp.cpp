/*
 * Opens one engine database through a session component's manager and runs transactions and
 * statements on it. DatabaseManager_ doubles as the open flag: DoConnect sets it after BindSession
 * has found and connected the session, and DoDisconnect clears it after closing the registered
 * datasets and then the manager. Session_ is a plain pointer that must agree with the session's
 * own list, so a move goes through LeaveSession and then JoinSession. Outside loading, the names
 * that decide what is opened can change only while the database is closed.
 */
#include "components/vxldatabasecomp.h"

#include "components/vxlcomperror.h"
#include "components/vxlengine.h"
#include "components/vxlquerycomp.h"
#include "foundation/vxlstring.h"

namespace vxl {

TVXLDatabase::TVXLDatabase(TVXLComponent* Owner) : TVXLConnection(Owner) {
  // A database made on a module with an auto-named session joins that
  // session (the session learns of it too early to bind it itself).
  TVXLSession* S = dynamic_cast<TVXLSession*>(Owner);
  if (!S) S = TVXLSession::AutoSessionOf(Owner);
  if (!S) S = vxl::Session;
  if (!S) DatabaseError("No session exists");
  JoinSession(S);
  // A later BindSession looks the session up by this name, so it has to match the session just
  // joined.
  SessionName_ = S->SessionName();
  KeepConnection_ = true;
}

TVXLDatabase::~TVXLDatabase() {
  BeginDestroy();
  try {
    // Closing here, while the object is still a TVXLDatabase, lets the virtual calls reach
    // DoDisconnect. It must also precede LeaveSession, because DoDisconnect needs Session_ to find
    // the manager.
    Close();
  } catch (...) {
    // DoDisconnect lets go of the manager whatever happens.
  }
  LeaveSession();
  ReleaseComponent();
}

std::string TVXLDatabase::EngineVersion() const { return ComponentEngineVersion(); }

void TVXLDatabase::JoinSession(TVXLSession* S) {
  Session_ = S;
  FreeNotification(S);
  S->AddDatabase(this);
}

void TVXLDatabase::LeaveSession() {
  if (!Session_) return;
  Session_->RemoveDatabase(this);
  RemoveFreeNotification(Session_);
  Session_ = nullptr;
}

// ---------------------------------------------------------------- checks

void TVXLDatabase::CheckOpen() {
  if (!DatabaseManager_) DatabaseError("Cannot perform this operation on a closed database");
}

void TVXLDatabase::CheckInactive() {
  if (DatabaseManager_) DatabaseError("Cannot perform this operation on an open database");
}

void TVXLDatabase::CheckDatabaseName() {
  if (DatabaseName_.empty()) DatabaseError("Database name is missing");
}

void TVXLDatabase::CheckDuplicateName(const std::string& Name) {
  if (Name.empty() || !Session_) return;
  TVXLDatabase* Other = Session_->FindDatabase(Name);
  if (!Other || Other == this) return;
  // Deleting the other database runs its destructor, which takes it off the session's list, so the
  // name is free when this returns. One that is still in use, or not temporary, keeps its name and
  // the caller gets the error.
  if (Other->Temporary_ && Other->UseCount_ == 0)
    delete Other;  // a released temporary database gives its name up
  else
    DatabaseError("Database name '" + Name + "' already exists");
}

// ---------------------------------------------------------------- properties

void TVXLDatabase::SetDatabaseName(const std::string& Value) {
  // Checks wait while loading: Loaded calls BindSession, which tests the name for duplicates in
  // the session finally chosen.
  if (Loading()) {
    DatabaseName_ = Value;
    return;
  }
  if (SameText(Value, DatabaseName_)) return;
  CheckInactive();
  CheckDuplicateName(Value);
  DatabaseName_ = Value;
}

void TVXLDatabase::SetDatabase(const std::string& Value) {
  if (SameText(Value, Database_)) return;
  CheckInactive();
  Database_ = Value;
}

void TVXLDatabase::SetKeepConnection(bool Value) {
  if (Value == KeepConnection_) return;
  KeepConnection_ = Value;
  if (!Value && UseCount_ == 0) Close();
}

void TVXLDatabase::SetSessionName(const std::string& Value) {
  if (Loading()) {
    SessionName_ = Value;
    return;
  }
  // Unlike the database name, this is compared with case, so changing "Main" to "MAIN" counts as a
  // change.
  if (Value == SessionName_) return;
  CheckInactive();
  SessionName_ = Value;
  // With False an unknown session name raises nothing: the database stays where it is until
  // DoConnect asks for the session again.
  BindSession(false);
}

// ---------------------------------------------------------------- session

void TVXLDatabase::BindSession(bool Required) {
  TVXLEngineInstance* Instance = TVXLEngine::Instance();
  if (!Instance) DatabaseError("No engine component exists");
  TVXLSession* S = Required ? Instance->GetSession(SessionName_) : Instance->FindSession(SessionName_);
  if (S && S != Session_) {
    LeaveSession();
    JoinSession(S);
  }
  CheckDuplicateName(DatabaseName_);
  if (Required && Session_) Session_->SetConnected(true);
}

void TVXLDatabase::Loaded() {
  TVXLConnection::Loaded();
  // An open database stays put, since its manager has to be closed by the session that opened it.
  if (!Connected()) BindSession(false);
}

void TVXLDatabase::Notification(TVXLComponent* Component, TVXLOperation Operation) {
  TVXLConnection::Notification(Component, Operation);
  if (Operation != TVXLOperation::opRemove || !Component || Component != Session_) return;
  const bool WasDefault = Session_ == vxl::Session;
  try {
    Close();
  } catch (...) {
    // The session is going away: the database is closed regardless.
  }
  Session_->RemoveDatabase(this);
  Session_ = nullptr;
  // Any database but those of the default session moves to the default
  // session.
  if (!WasDefault) {
    SessionName_.clear();
    if (TVXLEngine::Instance()) BindSession(false);
  }
}

// ---------------------------------------------------------------- open, close

void TVXLDatabase::DoConnect() {
  if (DatabaseManager_) return;
  CheckDatabaseName();
  BindSession(true);
  Session_->SetConnected(true);
  // The pointer is assigned inside the call, so an open that throws leaves it nil and the database
  // still counts as closed.
  EngineCall([&] { DatabaseManager_ = Session_->GetSessionManager().OpenDatabase(Database_, ltShared); });
}

void TVXLDatabase::DoDisconnect() {
  if (!DatabaseManager_) return;
  std::exception_ptr Failure;
  try {
    CloseDataSets();
  } catch (...) {
    Failure = std::current_exception();
  }
  // Tested again because closing the datasets can release the last use and close the database on
  // the way. Whatever fails here, the pointer, use count and transaction flag are reset before the
  // error is raised.
  if (DatabaseManager_) {
    TVXLSessionManager* M = Session_ ? Session_->SessionManager() : nullptr;
    try {
      if (M) QuietEngineCall([&] { M->CloseDatabase(DatabaseManager_); });
    } catch (...) {
      Failure = std::current_exception();
    }
    DatabaseManager_ = nullptr;
  }
  UseCount_ = 0;
  InTransaction_ = false;
  if (Failure) std::rethrow_exception(Failure);
}

// ---------------------------------------------------------------- transactions

void TVXLDatabase::StartTransaction(const std::vector<std::string>& Tables) {
  CheckOpen();
  if (InTransaction_) DatabaseError("Database '" + DatabaseName_ + "' already has an active transaction");
  EngineCall([&] { DatabaseManager_->StartTransaction(Tables); });
  InTransaction_ = true;
}

void TVXLDatabase::Commit(bool ForceFlush) {
  CheckOpen();
  EndTransaction(true, ForceFlush);
}

void TVXLDatabase::Rollback() {
  CheckOpen();
  EndTransaction(false, false);
}

void TVXLDatabase::EndTransaction(bool Commit, bool ForceFlush) {
  if (!DatabaseManager_ || !InTransaction_) DatabaseError("Database '" + DatabaseName_ + "' has no active transaction");
  QuietEngineCall([&] {
    if (Commit)
      DatabaseManager_->Commit(ForceFlush, false);
    else
      DatabaseManager_->Rollback();
  });
  // Not reached when the engine call throws: the transaction then still counts as active and can
  // be ended again.
  InTransaction_ = false;
}

// ---------------------------------------------------------------- datasets

void TVXLDatabase::CloseDataSets() {
  std::exception_ptr Failure;
  // The datasets give their uses back as they close; the extra use keeps
  // the database (a temporary one above all) from going with the last.
  ++UseCount_;
  // Each round must shorten the list or the loop would not end. A dataset normally unregisters
  // itself as its flags go; if C is still last afterwards, it is removed by hand. C may be gone by
  // then, so it is compared as a pointer and not used.
  while (ClientCount() > 0) {
    TVXLComponent* C = Client(ClientCount() - 1);
    auto* D = dynamic_cast<TVXLDBDataSet*>(C);
    try {
      if (D) {
        D->CloseDataSet();
        // A flag left behind (a provider transaction) would keep the
        // dataset registered for good.
        D->ReleaseFlags();
      }
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
    if (ClientCount() > 0 && Client(ClientCount() - 1) == C) UnRegisterClient(C);
  }
  --UseCount_;
  if (Failure) std::rethrow_exception(Failure);
}

int32_t TVXLDatabase::Execute(const std::string& SQL, const TVXLParams* Params, TVXLQuery* Query) {
  Open();
  std::unique_ptr<TVXLQuery> Temporary;
  if (!Query) {
    Temporary = std::make_unique<TVXLQuery>(nullptr);
    Query = Temporary.get();
  }
  // The query is closed first because its session and database names cannot be changed while it is
  // active. Those two names lead it back to this database when it executes.
  Query->Close();
  Query->SetSessionName(SessionName_);
  Query->SetDatabaseName(DatabaseName_);
  Query->SetSQL(SQL);
  if (Params) Query->Params().Assign(*Params);
  if (Temporary) {
    Query->OnProgress = OnProgress;
    Query->OnStatusMessage = OnStatusMessage;
    Query->OnLogMessage = OnLogMessage;
  }
  Query->ExecSQL();
  return Query->RowsAffected();
}

}  // namespace vxl
