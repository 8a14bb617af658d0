// Prepared SQL statements and stored-procedure calls of a local database.
//
// A local database manager hands out a TVXLLocalStatementManager for every
// statement a client prepares and a TVXLLocalProcedureManager for every
// procedure call. Each registers itself with the database manager's list
// when it is made and leaves it when it is freed; the database manager frees
// whatever is still registered when it closes.
//
// A statement is compiled once (Prepare) and run any number of times
// (Execute): a SELECT through its query manager (its result cursor stands on
// its first row, or at Eof when there is none), INSERT, UPDATE and DELETE
// through their DML managers, any other statement through the evaluator's
// statement dispatch. Inside a transaction a statement that fails undoes its
// own changes (the statement mark of the table managers) and the
// transaction stays usable.
//
// A procedure runs as the caller, who needs the Execute privilege on it.
//
// Error texts and log events show SQL with the contents of its literals
// masked.
//
// Ownership: the database manager's lists own the managers; each manager
// owns its statement, its execution manager and its evaluator context,
// sharing them with the live result cursor it handed out (see TCompiled).
// A result cursor belongs to its user and may be freed before or after the
// statement.
// Session thread only (the session's request lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "local/execution/vxlexecmgr.h"
#include "local/execution/vxllocaleval.h"
#include "model/vxlcatalogexpr.h"
#include "model/vxlprocmgr.h"
#include "model/vxlstmtmgr.h"

namespace vxl {

class TVXLLocalDatabaseManager;
class TVXLLocalSessionManager;
class TVXLRoutineManager;
class TVXLParamValue;

// A client statement: dynamic parameters, query expressions and database,
// schema and table qualifiers.
class TVXLDatabaseStatement : public TVXLCatalogStatement {
 public:
  using TVXLCatalogStatement::TVXLCatalogStatement;
  bool DeclaresTypes() const override { return true; }

 protected:
  TVXLParseFlags GetParseFlags() const override { return ParseFlags::ClientStatement; }
};

// The SQL of an error text or log event with the contents of its quoted
// texts replaced by "***" (no length limit).
std::string MaskSQLLiterals(const std::string& Text);
// The session's LogException of E, an engine error with MaskSQLLiterals
// applied to its text (a compile error quotes the text where it stopped,
// which may be a password). Never raises.
void LogMaskedException(TVXLLocalSessionManager& Session, const std::exception& E, int32_t Function) noexcept;

class TVXLLocalStatementManager : public TVXLStatementManager {
 public:
  // Registers with Owner's statements.
  explicit TVXLLocalStatementManager(TVXLLocalDatabaseManager& Owner);
  // Leaves Owner's list; frees the execution manager, the statement and the
  // context.
  ~TVXLLocalStatementManager() override;

  // Compiles SQL under the catalog's read lock; Line and Column (when not 0)
  // are the statement's position in its caller's text, which compile errors
  // report. Binds the dynamic parameters into Params. A prepare that fails
  // while another process committed a definition step (its catalog bracket
  // read the definitions without a lock, and they were replaced meanwhile)
  // is compiled again from the new definitions, up to MaxPrepareAttempts
  // times in all; then its failure passes on. The same text prepared again
  // keeps its compiled tree while the definitions it was compiled from
  // stand.
  //
  // The tree reads the tables through the column numbers of those
  // definitions: each table the statement opens, under its lock, must
  // still have the definition it was compiled from (the statement notes
  // them; CheckCompiledDefinition). Execute first compiles a statement
  // again whose tables' definitions changed since (its parameters keep
  // their values); a table found changed while the statement runs fails it
  // with the table's lock error, and the next Execute compiles it again.
  void Prepare(const std::string& SQL, int32_t Line = 0, int32_t Column = 0);
  static constexpr int32_t MaxPrepareAttempts = 3;

  bool IsSensitive() override;
  std::string GetPlan() override;
  int32_t GetRowsAffected() override;
  int32_t GetExecutionTime() override;
  TVXLCursor* Execute() override;
  // A SELECT's live result goes back to its query manager, which keeps it
  // for the next execution when it can; any other cursor is freed.
  void CloseResult(TVXLCursor* Cursor) noexcept override;

  TVXLLocalDatabaseManager& Owner() const { return Owner_; }
  TVXLDatabaseStatement& Statement() const { return *Compiled_->Statement; }
  TVXLEvaluatorContext& Context() const { return *Compiled_->Context; }
  // The SELECT, INSERT, UPDATE or DELETE manager; nil for other statements.
  TVXLExecutionManager* ExecutionManager() const { return Compiled_->Manager.get(); }
  // The cursor name of a SELECT's result.
  std::string Name = "Query";

 private:
  TVXLLocalSessionManager& Session() const;
  // The statement kind that reports status and counts rows.
  bool IsReported() const;
  void BindParams();
  // One attempt of Prepare; Again compiles the text anew (a retry). Stale
  // tells whether it failed inside the outermost catalog bracket while the
  // definitions it read were replaced.
  void PrepareOnce(const std::string& SQL, int32_t Line, int32_t Column, bool Again, bool& Stale);
  // Whether the tables the statement was compiled from have the same
  // definitions in the catalog as it is now (read again when another
  // process changed it), and no run met another definition.
  bool DefinitionsCurrent();
  // Prepare's attempts, without forgetting a failed PrepareAgain.
  void PrepareAttempts(const std::string& SQL, int32_t Line, int32_t Column);
  // Prepare with the statement's own text; the parameters keep the values
  // their caller gave them. When it fails (a table of the statement is
  // gone), the statement stays due to be compiled again at the next
  // Execute, the values kept until then.
  void PrepareAgain();

  // What the statement runs from: its evaluator context, its compiled tree
  // and the execution manager bound to the tree. A live result cursor,
  // whose filters read the tree's conditions, shares it, so the statement
  // may be freed before that cursor; the last of them frees it, in the free
  // order of vxlquerymgr.h (the manager, the tree's values, the tree). A
  // statement prepared again while a cursor holds its tree compiles into a
  // new one.
  struct TCompiled {
    explicit TCompiled(TVXLLocalDatabaseManager& AOwner);
    ~TCompiled();
    TCompiled(const TCompiled&) = delete;
    TCompiled& operator=(const TCompiled&) = delete;
    // Frees the values bound to the tree.
    void ReleaseValues() noexcept;
    TVXLLocalDatabaseManager& Owner;
    std::unique_ptr<TVXLEvaluatorContext> Context;
    std::unique_ptr<TVXLDatabaseStatement> Statement;
    std::unique_ptr<TVXLExecutionManager> Manager;
  };

  TVXLLocalDatabaseManager& Owner_;
  std::shared_ptr<TCompiled> Compiled_;
  int32_t ExecutionTime_ = 0;
  // A PrepareAgain failed: Execute compiles the text again first, and the
  // parameter values given before go to the parameters it binds.
  bool RecompileDue_ = false;
  std::vector<std::unique_ptr<TVXLParamValue>> GivenParams_;
};

// How deep procedure and function calls may nest in one thread: a runaway
// recursion ends with error 903 instead of exhausting the thread's stack.
inline constexpr int32_t MaxRoutineNesting = 48;
inline constexpr int32_t RoutineNestingErrorCode = 903;

class TVXLLocalProcedureManager : public TVXLProcedureManager {
 public:
  // Registers with Owner's procedures.
  explicit TVXLLocalProcedureManager(TVXLLocalDatabaseManager& Owner);
  // Leaves Owner's list, closes the routine manager (not forced).
  ~TVXLLocalProcedureManager() override;

  // The procedure (Function: the function) of that name in the default
  // schema; Params are its parameters in order, then a function's result.
  // A call from SQL (FromSQL) finds the routine whatever the current user
  // may see: the compiler resolved the name, and Execute checks the
  // caller's privilege.
  void Prepare(const std::string& ProcedureName, bool Function = false, bool FromSQL = false);
  // Params again from the values now bound to the routine's parameter and
  // result declarations (a routine call binds fresh ones for each level).
  void BindParams();
  int32_t GetExecutionTime() override { return ExecutionTime_; }
  // Checks the caller's Execute privilege (503) and runs the body as the
  // caller. Status stages and, on failure, a log event 261. Routine calls
  // nest at most MaxRoutineNesting deep (903 beyond).
  TVXLCursor* Execute() override;

  TVXLRoutineManager* RoutineManager() const { return RoutineManager_; }
  TVXLEvaluatorContext& Context() const { return *Context_; }
  bool CalledFromRoutine = false;
  bool IsFunction() const { return Function_; }
  // A call prepared by a run of a routine that holds no open of its own
  // routine, as it would close a ring of opens (see TVXLRoutineManager).
  bool Borrowed() const { return Borrowed_; }
  // The borrowed routine closed: the manager holds none until prepared
  // again.
  bool Dropped() const { return Dropped_; }
  void LoseRoutine() noexcept;
  // The routine whose run prepared this manager is gone.
  void LoseHolder() noexcept { Holder_ = nullptr; }

 private:
  // Leaves the holder's calls, and closes the routine (a borrowed one
  // leaves its borrowers).
  void ReleaseRoutine();

  bool Function_ = false;
  bool Borrowed_ = false;
  bool Dropped_ = false;
  TVXLLocalDatabaseManager& Owner_;
  TVXLRoutineManager* RoutineManager_ = nullptr;
  TVXLRoutineManager* Holder_ = nullptr;
  std::unique_ptr<TVXLEvaluatorContext> Context_;
  int32_t ExecutionTime_ = 0;
};

}  // namespace vxl
