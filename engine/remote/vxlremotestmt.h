// The client's statement and procedure managers: proxies of a statement or
// a procedure call prepared on the server, known by its handle.
//
// Execute sends the option and handler flags and the parameters; the reply
// brings the output parameters, the results of the execution and, for a
// query, the description of the server's result cursor, from which a
// remote cursor is built. That cursor belongs to the database (its cursor
// list), not to the manager.
//
// Each manager registers with its database's list when created and leaves
// it when freed; its free request (252, 262) never raises.
#pragma once

#include <cstdint>
#include <string>

#include "model/vxlprocmgr.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlremotesession.h"

namespace vxl {

class TVXLRemoteStatementManager : public TVXLStatementManager {
 public:
  TVXLRemoteStatementManager(TVXLRemoteDatabaseManager& Database, int32_t Handle);
  ~TVXLRemoteStatementManager() override;

  TVXLRemoteDatabaseManager& Database() const { return Database_; }
  int32_t Handle() const { return Handle_; }

  bool IsSensitive() override { return Sensitive_; }
  std::string GetPlan() override { return Plan_; }
  int32_t GetRowsAffected() override { return RowsAffected_; }
  int32_t GetExecutionTime() override { return ExecutionTime_; }
  // Request 251, in the session's progress bracket when HasProgressHandler.
  TVXLCursor* Execute() override;

 private:
  TVXLRemoteDatabaseManager& Database_;
  const int32_t Handle_;
  bool Sensitive_ = false;
  std::string Plan_;
  int32_t RowsAffected_ = 0;
  int32_t ExecutionTime_ = 0;
};

class TVXLRemoteProcedureManager : public TVXLProcedureManager {
 public:
  TVXLRemoteProcedureManager(TVXLRemoteDatabaseManager& Database, int32_t Handle);
  ~TVXLRemoteProcedureManager() override;

  TVXLRemoteDatabaseManager& Database() const { return Database_; }
  int32_t Handle() const { return Handle_; }

  // Handler flags, honoured by servers of 1.02 and later.
  bool HasProgressHandler = false;
  bool HasStatusMessageHandler = false;
  bool HasLogMessageHandler = false;

  int32_t GetExecutionTime() override { return ExecutionTime_; }
  // Request 261.
  TVXLCursor* Execute() override;

 private:
  TVXLRemoteDatabaseManager& Database_;
  const int32_t Handle_;
  int32_t ExecutionTime_ = 0;
};

}  // namespace vxl
