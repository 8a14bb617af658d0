// The local evaluator of a session and the evaluation contexts of the
// managers that use it.
//
// A session owns one TVXLLocalEvaluator. Every table, view or routine manager
// and every statement, procedure and script manager owns a
// TVXLEvaluatorContext: the run-time state of its evaluations (the row that
// unqualified columns read, the error being handled, the retry request of an
// error handler, the saved values of recursive routines). A manager swaps its
// context into the evaluator for as long as it evaluates and puts the
// previous one back afterwards (TVXLContextSwap does both), so contexts nest
// when a trigger fires during a statement or a filter runs a sub-query.
//
// Binding (PrepareResult) gives each node of a compiled tree its run-time
// value: a column reference the value of the context row's column, a
// variable declaration a new TVXLVariableValue, a reference the value of its
// declaring node, and so on.
//
// Statements run through a table of handlers, one per statement code
// (163 .. 269). A handler answers a control token: nullptr when the next
// statement follows, else the LEAVE, ITERATE, RAISE or RETRY statement that
// travels outward through the enclosing loops and blocks until the block or
// loop it targets (the validater's TableRef of the statement) consumes it.
// Routine bodies (procedures, triggers, scripts, jobs) run through
// ExecuteRoutineBody.
//
// Ownership: the session owns the evaluator; each manager owns its context;
// the context owns its value stack and the values on it. Used by the
// session's thread only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vxlerror.h"
#include "local/storage/vxlevalcontext.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxleval.h"
#include "sql/vxlvalues.h"

namespace vxl {

class TVXLLocalDatabaseManager;
class TVXLRowValue;
class TVXLRowValues;
class TVXLTrigger;
class TVXLVirtualTable;
// Definition builders and handlers.
class TVXLBaseTable;
class TVXLCatalog;
class TVXLColumn;
class TVXLConfig;
class TVXLConstraint;
class TVXLDatabaseContainer;
class TVXLIndex;
class TVXLJob;
class TVXLLocalSessionManager;
class TVXLRole;
class TVXLRoutine;
class TVXLStore;
class TVXLTrigger;
class TVXLUser;
class TVXLView;

// The local database a context belongs to, and the one its USE made
// current (nil without a context or a database): a context is only ever
// given local databases.
TVXLLocalDatabaseManager* OwnLocalDatabase(const TVXLEvaluatorContext* Context);
TVXLLocalDatabaseManager* CurrentLocalDatabase(const TVXLEvaluatorContext* Context);

// The value of a DECLAREd routine variable: size-limited, and named in its
// errors.
class TVXLVariableValue : public TVXLContainedValue {
 public:
  TVXLVariableValue() : TVXLContainedValue(true) {}
  std::string Name;
  int32_t DeclaredCollation = 0;
  // Shown values keep the value's own message; otherwise 1011 "An error
  // occurred with the variable <Name> (<detail>)".
  [[noreturn]] void RaiseTruncationError(const std::string& ValueText, bool ShowValue) override;
  [[noreturn]] void RaiseRangeError(const std::string& ValueText, bool ShowValue) override;
  [[noreturn]] void RaiseConversionError(const std::string& ValueText, bool ShowValue) override;
  void RestoreCollation() { SetCollation(DeclaredCollation); }
  void RestoreOwnCollation() override { RestoreCollation(); }
};

// The bound value of a trigger's OldRow / NewRow declaration: the row values
// the trigger sees (not owned), set while the trigger runs.
class TVXLRowValuesValue : public TVXLContainedValue {
 public:
  TVXLRowValues* Rows = nullptr;
};

// Codes of the statement handler table: 163 .. 269. CREATE, ALTER and DROP
// (200, 196, 204) pass on to the entry of their object kind (the token's
// Aux): 224 + kind, 239 + kind and 254 + kind.
inline constexpr int32_t FirstStatementHandlerCode = 163;
inline constexpr int32_t StatementHandlerCount = 107;
inline constexpr int32_t CreateHandlerBase = 224;
inline constexpr int32_t AlterHandlerBase = 239;
inline constexpr int32_t DropHandlerBase = 254;

// The statement code of a statement token: CREATE, ALTER and DROP mapped to
// the code of their object kind.
int32_t StatementHandlerCode(const TVXLExprToken& Statement);
// The words of a statement code ("CREATE TABLE", "GRANT", "IF"); empty for a
// code outside the table.
std::string StatementCodeText(int32_t Code);

class TVXLLocalEvaluator : public TVXLTableEvaluator {
 public:
  // A statement handler answers the control token: nullptr to go on.
  using TStatementHandler = std::function<TVXLExprToken*(TVXLExprToken* Statement)>;

  // Fills the handler table (RegisterStatementHandlers, then
  // RegisterDefinitionHandlers).
  TVXLLocalEvaluator();

  // ---- Stopping a run ----
  // The stop request of the run (the session's flag, which another thread
  // may set at any time; nil: none). It is the run's, not a context's: every
  // context the run enters sees it, and nothing here clears it.
  void SetStopFlag(const std::atomic<bool>* Flag) { StopFlag_ = Flag; }
  bool StopRequested() const { return StopFlag_ && StopFlag_->load(std::memory_order_acquire); }
  // The run is to stop: the current context's Stopped (set by a debugger on
  // its own context) or the run's stop request. Checked before every
  // statement and condition and after every block, loop iteration and
  // statement list, so that procedural code unwinds without running more.
  bool IsStopped() const { return (Context_ && Context_->Stopped) || StopRequested(); }

  // ---- Row scopes ----
  // One generation of a query's rows, or one run of an INSERT, UPDATE or
  // DELETE, is a row scope: a serial of its own, unique for the evaluator's
  // life, current while it runs (the previous one again afterwards; 0
  // outside any, and inside routine and trigger bodies, whose variables may
  // change between two evaluations). Inside one scope the parameters stay
  // as they are and another process's commits may be left unseen, so a
  // sub-query may keep its result for as long as the outer values it reads
  // and its own tables' change counts stay the same.
  uint64_t RowScope() const { return RowScope_; }
  // The scope the current one was opened in (0: none, or the current one
  // is 0): for a sub-query's generation, the outer rows' scope, which stays
  // the same across the sub-query's runs for those rows.
  uint64_t EnclosingRowScope() const { return EnclosingRowScope_; }
  // Sub-query runs (generations asked of a sub-query's manager), for tests
  // and statistics.
  uint64_t SubQueryRuns = 0;
  // Of those, the runs of an EXISTS operand answered from a kept work list
  // without generating the rows (TVXLQueryManager::AnswerExists).
  uint64_t SubQueryDirectRuns = 0;
  // Rows the generating runs put in their results, and the rows read from
  // those results again by the evaluations of their queries and the tests
  // of IN and NOT IN.
  uint64_t SubQueryResultRows = 0;
  uint64_t SubQueryRowReads = 0;
  // Filters set up for sub-queries' conditions on their tables: made and
  // analysed (their trees marked and their text given), whether for a run
  // or for a direct answer of a run.
  uint64_t SubQueryFilterSetups = 0;
  // Joined tables read whole into a join probe's work list, and the rows
  // join probes read (those loads and the rows of equal value tested).
  uint64_t JoinTableLoads = 0;
  uint64_t JoinRowReads = 0;
  // Work lists a join probe took from an earlier statement's kept list
  // instead of reading the table (the table unchanged since).
  uint64_t JoinListsReused = 0;
  // Join filters found as lists of rows (no bitmap) and as bitmaps, once
  // per outer row each.
  uint64_t JoinRowLists = 0;
  uint64_t JoinFilterBuilds = 0;
  // Of those lists, the ones an earlier outer row with the same values
  // found (no look-up of the joined table).
  uint64_t JoinListsKept = 0;
  // Rows the join walks copied into their kept lists' rows, and the most
  // bytes the kept lists of one walk held (their row numbers, copies and
  // keys).
  uint64_t JoinRowsCopied = 0;
  uint64_t JoinKeptBytesPeak = 0;
  // Rows the join walks placed their tables on (each a combination of the
  // rows of the tables walked so far), before the conditions tested there.
  uint64_t JoinWalkRows = 0;
  class TRowScope {
   public:
    // Leave: 0 instead of a new serial (no sub-query keeps a result).
    explicit TRowScope(TVXLLocalEvaluator& Evaluator, bool Leave = false)
        : Evaluator_(Evaluator), Previous_(Evaluator.RowScope_), PreviousEnclosing_(Evaluator.EnclosingRowScope_) {
      Evaluator.RowScope_ = Leave ? 0 : ++Evaluator.RowScopeSerial_;
      Evaluator.EnclosingRowScope_ = Leave ? 0 : Previous_;
    }
    ~TRowScope() {
      Evaluator_.RowScope_ = Previous_;
      Evaluator_.EnclosingRowScope_ = PreviousEnclosing_;
    }
    TRowScope(const TRowScope&) = delete;
    TRowScope& operator=(const TRowScope&) = delete;

   private:
    TVXLLocalEvaluator& Evaluator_;
    uint64_t Previous_;
    uint64_t PreviousEnclosing_;
  };

  // The handler of a statement code (163 .. 269); empty when none.
  const TStatementHandler& GetStatementHandler(int32_t Code) const;
  void SetStatementHandler(int32_t Code, TStatementHandler Handler);

  // ---- Statement dispatch (vxldispatch.cpp) ----
  // The handler of the token's code; a code without a handler raises 1012
  // naming the statement. No debugger or abort check.
  TVXLExprToken* ExecuteStatement(TVXLExprToken* Statement);
  // One statement of a block: the statement hook before it (a stopped run
  // skips it) and with its error; CASE, IF and WHILE run directly (their
  // conditions are the stopping points).
  TVXLExprToken* ExecuteProceduralStatement(TVXLExprToken* Statement);
  // Declarations, statements, RETURN and the EXCEPTION part of a block
  // (kind 4); the declared variables are restored on every path. Answers
  // the control token that ends it early: a LEAVE, ITERATE or RETRY for an
  // outer statement, a RAISE, or the RETURN that ended the function.
  TVXLExprToken* ExecuteBlock(TVXLExprToken* Block);
  // The context's Stopped and RetryRequested cleared (the run's stop
  // request stays), the body block (the routine token's last argument) run,
  // and the context's own database current again.
  void ExecuteRoutineBody(TVXLExprToken* Routine);
  // The declaration part of a block; Undeclare restores the saved values in
  // reverse order.
  void DeclareVariables(TVXLExprToken* Declarations);
  void UndeclareVariables(TVXLExprToken* Declarations) noexcept;
  // Push (save the node's value first) and bind Token; Unbind restores.
  void BindValue(TVXLExprToken* Token, bool Push);
  void UnbindValue(TVXLExprToken* Token);
  // Runs a trigger's body for one row write in the context that is current
  // (the table manager's): OldRow and NewRow bound to the rows, the WHEN
  // condition tested first. RETRY in the body sets the context's
  // RetryRequested.
  void RunTriggerBody(TVXLTrigger& Trigger, TVXLRowValues* OldRow, TVXLRowValues* NewRow) override;
  // True when Token's value is a non-NULL True (or non-zero integer).
  static bool IsTrue(TVXLExprToken* Token);

  // The context's statement hook with Token and the error (nullptr before
  // the statement runs).
  void RunStatementHook(TVXLExprToken* Token, const std::exception* Error);
  // The hook, then (unless the run was stopped) Token evaluated; an error
  // goes through the hook and on.
  void EvaluateCondition(TVXLExprToken* Token);
  // Evaluates Token in Context as the context row's condition or value.
  void EvaluateIn(TVXLEvaluatorContext& Context, TVXLExprToken* Token);

  // ---- Overrides ----
  void PrepareResult(TVXLExprToken* Token) override;
  void PrepareTokenValue(TVXLExprToken* Token) override;
  void EvaluateQuery(TVXLExprToken* Token) override;
  void EvaluateTableReference(TVXLExprToken* Token) override;
  void EvaluateFunctionCall(TVXLExprToken* Token) override;
  void EvaluateInQuery(TVXLExprToken* ValueToken, int32_t PartialLength, TVXLExprToken* QueryToken,
                       TVXLExprToken* Token) override;
  void EvaluateExists(TVXLExprToken* QueryToken, TVXLExprToken* Token) override;
  void EvaluateContains(TVXLExprToken* ColumnToken, TVXLExprToken* PatternToken, TVXLExprToken* Token) override;
  void EvaluateErrorInfo(TVXLExprToken* Token) override;
  void EvaluateAborted(TVXLExprToken* Token) override;
  void EvaluateLoadingUpdates(TVXLExprToken* Token) override;
  void EvaluateCursorFunction(TVXLExprToken* Token) override;
  void EvaluateStatementFunction(TVXLExprToken* Token) override;
  void EvaluateCurrentDatabase(TVXLExprToken* Token) override;
  void EvaluateCurrentUser(TVXLExprToken* Token) override;
  void EvaluateCurrentVersion(TVXLExprToken* Token) override;

  // 1012 "The %s is not available in this context" (sub-queries, routine
  // calls, cursors and statements until the execution layer binds them).
  [[noreturn]] static void RaiseNotAvailable(const std::string& What);

  // ---- Definition builders (vxldefbuild*.cpp) ----
  //
  // CREATE and ALTER fill a configuration or catalog object from the parsed
  // statement node: the node's argument slots are read, expression slots
  // evaluated under the current context, names looked up in the session's
  // configuration or the catalog of the context's current database, and
  // the object's setters called. The same builder serves CREATE (a fresh
  // object) and ALTER (the object or its work copy), so a clause left out
  // returns the property to its default. Nothing is validated, saved or
  // locked here; a failure passes on unchanged and the caller cancels the
  // whole update (a builder never restores what it set before failing).
  // They need a context whose current database is open.
  void DefineDatabase(TVXLDatabaseContainer& Database, TVXLExprToken* Node);
  void DefineUser(TVXLUser& User, TVXLExprToken* Node);
  void DefineRole(TVXLRole& Role, TVXLExprToken* Node);
  void DefineJob(TVXLJob& Job, TVXLExprToken* Node);
  void DefineStore(TVXLStore& Store, TVXLExprToken* Node);
  // The collation named by a collation node (base name and "_CI", "_AI",
  // "_KI", "_WI" suffixes) into the node's Collation; 401 when unknown.
  void ResolveCollation(TVXLExprToken* CollationNode);
  void DefineColumnAttributes(TVXLColumn& Column, TVXLExprToken* ColumnNode);
  void DefineColumnConstraints(TVXLBaseTable& Table, TVXLColumn& Column, TVXLExprToken* ColumnNode);
  // A new column at the AT position (clamped to 1 .. the column count; the
  // end without AT), with its inline constraints.
  void AddColumnDefinition(TVXLBaseTable& Table, TVXLExprToken* ColumnNode);
  // Sets the table's StructureChanged when the new definition needs the
  // rows rewritten.
  void AlterColumnDefinition(TVXLBaseTable& Table, TVXLColumn& Column, TVXLExprToken* ColumnNode);
  void DropColumnDefinition(TVXLBaseTable& Table, TVXLExprToken* NameNode);
  void DefineConstraintAttributes(TVXLBaseTable& Table, TVXLConstraint& Constraint, TVXLExprToken* ConstraintNode);
  // The target table, columns, candidate key and actions of a foreign key.
  // While CREATE TABLE defines its items, a key naming the table itself
  // waits in SelfKeys_ until every column and key is there (a key may name
  // a column declared after it).
  void DefineForeignKeyTarget(TVXLBaseTable& Table, TVXLConstraint& Constraint, TVXLExprToken* ConstraintNode);
  std::vector<std::pair<TVXLConstraint*, TVXLExprToken*>>* SelfKeys_ = nullptr;
  void DefineEnforcingIndex(TVXLBaseTable& Table, TVXLConstraint& Constraint, TVXLExprToken* ConstraintNode,
                            TVXLIndex& Index);
  void AddConstraintDefinition(TVXLBaseTable& Table, TVXLExprToken* ConstraintNode);
  void AlterConstraintDefinition(TVXLBaseTable& Table, TVXLConstraint& Constraint, TVXLExprToken* ConstraintNode);
  void DropConstraintDefinition(TVXLBaseTable& Table, TVXLExprToken* NameNode);
  // The visible columns of the LIKE source (a table the current user can
  // see), with identity, default and generation settings only as the
  // INCLUDING options ask.
  void CopyLikeColumns(TVXLBaseTable& Table, TVXLExprToken* LikeNode);
  void DefineTrigger(TVXLVirtualTable& Table, TVXLTrigger& Trigger, TVXLExprToken* Node);
  void AddTriggerColumn(TVXLVirtualTable& Table, TVXLTrigger& Trigger, TVXLExprToken* NameNode);
  void DefineIndex(TVXLBaseTable& Table, TVXLIndex& Index, TVXLExprToken* Node);
  void DefineTextIndex(TVXLBaseTable& Table, TVXLIndex& Index, TVXLExprToken* Node);
  void AddIndexColumn(TVXLBaseTable& Table, TVXLIndex& Index, TVXLExprToken* ColumnNode);
  void DefineView(TVXLView& View, TVXLExprToken* Node);
  void DefineFunction(TVXLRoutine& Routine, TVXLExprToken* Node);
  void DefineProcedure(TVXLRoutine& Routine, TVXLExprToken* Node);

  // ---- Table definitions of CREATE and ALTER TABLE (vxlddlhandlerstable.cpp) ----
  // The table options present in the node (slots 3 to 13); True when one
  // of them changes the table files' structure.
  bool DefineTableOptions(TVXLBaseTable& Table, TVXLExprToken* Node);
  // CREATE TABLE without AS: the hidden row identifier, the options, the
  // columns, constraints and LIKE clauses, a compile check of every
  // expression, the generated primary key when none is declared, Validate.
  void DefineTable(TVXLBaseTable& Table, TVXLExprToken* Node);
  // CREATE TABLE ... AS: the query's columns, renamed by the column list.
  void DefineTableFromQuery(TVXLBaseTable& Table, TVXLExprToken* Node);
  // ALTER TABLE on the work copy: the options and every alteration item,
  // setting the copy's StructureChanged and IdentityChanged; then the
  // compile check and the generated primary key.
  void AlterTableDefinition(TVXLBaseTable& Work, TVXLExprToken* Node);

  // ---- Definition statements (vxlddlhandlers*.cpp) ----
  // Runs the statement of a handler code: CREATE, ALTER and DROP of
  // databases, functions, indexes, text indexes, procedures, roles, tables,
  // triggers, users and views (224 + kind, 239 + kind, 254 + kind), GRANT
  // and REVOKE of privileges (207, 219) and roles (208, 220). The steps of
  // the current database or of its session check, lock and save; every
  // failure is logged under the statement's request code and passes on,
  // after the Cancel step when the fill or the End step failed.
  void ExecuteDefinitionStatement(int32_t Code, TVXLExprToken* Node);
  // Enters ExecuteDefinitionStatement in the handler table for every code
  // it runs.
  void RegisterDDLHandlers();
  // REPAIR, OPTIMIZE, MIGRATE, IMPORT and EXPORT (vxlddlhandlersrepair.cpp).
  void RegisterRepairHandlers();
  // Databases, users, roles and role grants: the session's steps.
  void ExecuteConfigurationDefinition(int32_t Code, TVXLExprToken* Node);
  // BACKUP, RESTORE, PUBLISH, UNPUBLISH, SAVE UPDATES and LOAD UPDATES:
  // the session's maintenance steps and their log events
  // (vxlddlhandlersbackup.cpp).
  void RegisterMaintenanceHandlers();
  void ExecuteMaintenanceStatement(int32_t Code, TVXLExprToken* Node);
  // GRANT / REVOKE on a database (ObjectKind 0) or a store (1).
  void GrantOnConfigurationObject(bool Grant, const std::string& Grantee, const std::string& ObjectName,
                                  uint8_t ObjectKind, int32_t Privilege);
  // The context's current database; 1012 without one.
  TVXLLocalDatabaseManager& DefinitionDatabase();

  // Slot values: Node evaluated and read in the form named (Node present).
  std::string EvaluateAsText(TVXLExprToken* Node);
  int32_t EvaluateAsInteger(TVXLExprToken* Node);
  int64_t EvaluateAsDecimal(TVXLExprToken* Node);
  bool EvaluateAsBoolean(TVXLExprToken* Node);
  int32_t EvaluateAsDate(TVXLExprToken* Node);
  int32_t EvaluateAsTime(TVXLExprToken* Node);
  // The session of the context's current database; 1012 without one.
  TVXLLocalSessionManager& DefinitionSession();

 private:
  // The procedural and transaction handlers (vxldispatch.cpp).
  void RegisterStatementHandlers();
  // The definition and administration statements: every code without a
  // handler of its own raises 1012 naming the statement. The DDL layer
  // registers its handlers here (vxldefinitionhandlers.cpp).
  void RegisterDefinitionHandlers();
  // A statement list of a block; a token targeting Block is consumed.
  TVXLExprToken* RunStatementList(TVXLExprToken* List, TVXLExprToken* Block);
  // RAISE: with arguments a new error of that code and message; without,
  // the current error again, or 900 at the RAISE when there is none.
  [[noreturn]] void RaiseStatementError(TVXLExprToken* Raise);
  TVXLExprToken* ExecuteBranches(TVXLExprToken* Statement);
  TVXLExprToken* ExecuteLoop(TVXLExprToken* Statement);
  TVXLExprToken* ExecuteWhile(TVXLExprToken* Statement);
  TVXLExprToken* ExecuteRepeat(TVXLExprToken* Statement);
  TVXLExprToken* ExecuteSet(TVXLExprToken* Statement);
  TVXLExprToken* ExecuteMessage(TVXLExprToken* Statement);
  TVXLExprToken* ExecuteUse(TVXLExprToken* Statement);
  TVXLExprToken* ExecuteTransaction(TVXLExprToken* Statement);
  TVXLLocalDatabaseManager& CurrentDatabase() const;

  void BindNode(TVXLExprToken* Node);
  // Binds Node to Value (not owned), with a COLLATE argument's collation or
  // the value's own collation restored.
  void BindReferenced(TVXLExprToken* Node, TVXLValue* Value);

  const std::atomic<bool>* StopFlag_ = nullptr;
  uint64_t RowScope_ = 0;
  uint64_t EnclosingRowScope_ = 0;
  uint64_t RowScopeSerial_ = 0;
  std::array<TStatementHandler, StatementHandlerCount> StatementHandlers_;
};

// The value a column reference (or outer column reference) of a query reads
// now: for a column of a table reference, the row a filter of that table is
// testing when one is, else the current row of the cursor value the table
// reference is bound to; for a reference to a select column (a group's
// value), that column of the result row its query is at. Nil when the
// reference reads neither (no table, or a table without a cursor value or
// row); a row binding error when the row lacks the column.
TVXLRowValue* QueryColumnValue(const TVXLExprToken* Node);

}  // namespace vxl
