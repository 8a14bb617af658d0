// STATEMENT and CURSOR variables of routines, triggers, jobs and scripts.
//
// A statement name (DECLARE s STATEMENT) and a cursor declaration (DECLARE c
// CURSOR FOR s) are bound to a TVXLStatementValue when their block starts.
// PREPARE compiles SQL text into it through the current database, EXECUTE
// and OPEN run it (arguments in through USING, output values back out), and
// a SELECT leaves its result cursor in the value, where FETCH, REFRESH,
// cursor INSERT, UPDATE and DELETE and the cursor functions reach it.
//
// The statement of a cursor declaration has no value of its own: references
// to it reach the value of the cursor declaration. The statement of a result
// cursor (WITH RETURN) lives on the routine's copy of the statement name, so
// that the procedure manager can hand the cursor to its caller after the
// body's blocks are gone.
//
// Errors: 1000 for a closed cursor, a cursor without an active row and a
// column count mismatch; 900 for an unprepared statement; an engine error
// escaping Execute is raised again with its code and "An error occurred with
// the statement at line %s and column %s (%s)" at the statement's position.
//
// Ownership: the declaration token owns the value; the value owns its
// statement manager, result cursor and row buffer and holds one open
// reference of the database it was prepared in. Session thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sql/vxlcontainedvalue.h"

namespace vxl {

class EVXLException;
class TVXLCursor;
class TVXLCursorRow;
class TVXLExprToken;
class TVXLLocalDatabaseManager;
class TVXLLocalEvaluator;
class TVXLLocalStatementManager;
class TVXLParamValues;

class TVXLStatementValue : public TVXLReferencedValue {
 public:
  // Declaration: the statement name or cursor declaration token.
  TVXLStatementValue(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Declaration);
  ~TVXLStatementValue() override;
  TVXLStatementValue(const TVXLStatementValue&) = delete;
  TVXLStatementValue& operator=(const TVXLStatementValue&) = delete;

  // Unprepare, then compiles SQL in the context's current database (held
  // open until Unprepare). Line and Column are the SQL's position in the
  // routine's text, which compile errors report. A failure leaves the value
  // unprepared, with no database held.
  void Prepare(const std::string& SQL, int32_t Line, int32_t Column);
  // Frees the cursor and the statement manager and lets the database go.
  void Unprepare() noexcept;
  // 900 at Line and Column when not prepared.
  void CheckPrepared(int32_t Line, int32_t Column);
  // Runs the statement with Arguments (a list token, may be nil) paired with
  // its parameters; a result cursor is kept with its first row read. The
  // previous cursor is closed first; a failure leaves no cursor.
  void Execute(TVXLExprToken* Arguments, int32_t Line, int32_t Column);
  // Frees the row buffer; the cursor too when Free, else only forgets it.
  void CloseCursor(bool Free) noexcept;
  // The cursor, given up by the value (nil when closed).
  std::unique_ptr<TVXLCursor> TakeCursor() noexcept;
  void CheckOpen(const std::string& Name);
  void CheckActiveRow(const std::string& Name);

  TVXLCursor* Cursor() const { return Cursor_.get(); }
  TVXLCursorRow* Row() const { return Row_.get(); }
  TVXLLocalStatementManager* Statement() const { return Statement_; }
  // The variable's name: the cursor's for a cursor declaration.
  const std::string& Name() const;
  bool IsCursor() const;
  // Copied into the statement manager before each execution; a cursor
  // declaration sets it from its sensitivity.
  bool RequestSensitive = true;
  // The cursor declaration this value runs the statement of (nil for a
  // plain statement variable); set when the declaration is bound.
  TVXLExprToken* CursorDeclaration = nullptr;

  // 1000 "An error occurred with the cursor %s (%s)".
  [[noreturn]] virtual void RaiseCursorClosed(const std::string& Name);
  [[noreturn]] virtual void RaiseNoActiveRow(const std::string& Name);
  [[noreturn]] virtual void RaiseColumnCountMismatch(const std::string& Name, const std::string& Operation);
  // 900 at Line and Column.
  [[noreturn]] virtual void RaiseUnprepared(const std::string& Name, int32_t Line, int32_t Column);

 private:
  TVXLLocalEvaluator& Evaluator_;
  TVXLExprToken* Declaration_;
  TVXLLocalDatabaseManager* Database_ = nullptr;
  // Registered with Database_'s statements, which free it when the database
  // is closed at once; freed here only while still registered.
  TVXLLocalStatementManager* Statement_ = nullptr;
  std::unique_ptr<TVXLCursor> Cursor_;
  std::unique_ptr<TVXLCursorRow> Row_;
};

// Pairs a call's arguments with a routine's or statement's parameters by
// position, up to the shorter list.
//
// Input (type 1 and 3) values are read from the arguments into copies first
// (TakeInputs), so that a recursive call whose argument reads the routine's
// own parameter sees the caller's value and not the fresh one of the new
// level; GiveInputs then assigns them. An argument without a type (an
// untyped dynamic parameter) first takes the parameter's type.
//
// Output (types 2, 3 and 4) values are copied out of the parameters
// (TakeOutputs) before the new level's parameters are dropped, and assigned
// to the arguments (GiveOutputs) once the caller's own values are back.
class TVXLArgumentTransfer {
 public:
  TVXLArgumentTransfer(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Arguments);
  ~TVXLArgumentTransfer();
  void TakeInputs(TVXLParamValues& Params);
  void GiveInputs(TVXLParamValues& Params);
  void TakeOutputs(TVXLParamValues& Params);
  void GiveOutputs();

 private:
  TVXLLocalEvaluator& Evaluator_;
  TVXLExprToken* Arguments_;
  struct TCopy {
    int32_t Index;
    std::unique_ptr<TVXLValue> Value;
  };
  std::vector<TCopy> Inputs_;
  std::vector<TCopy> Outputs_;
};

// Raises E again with its code and "An error occurred with the <What> at
// line %s and column %s (<E's message>)" at Line and Column.
[[noreturn]] void RaiseWrappedError(const EVXLException& E, const char* What, int32_t Line, int32_t Column);
// The cursor's current row into Row, without a lock.
void ReadCursorRow(TVXLCursor& Cursor, TVXLCursorRow& Row);
// The evaluator's current database, opened for Prepare to make what a
// statement or routine value holds in it; raises when there is none. A
// failure in Prepare closes the database again.
TVXLLocalDatabaseManager& OpenForPrepare(TVXLLocalEvaluator& Evaluator,
                                         const std::function<void(TVXLLocalDatabaseManager&)>& Prepare);
// Lets go of the database a value holds open (none: nothing); a failure to
// close it is passed over.
void ReleaseDatabase(TVXLLocalDatabaseManager*& Database) noexcept;

// ---- Hooks of the evaluator ----
// Binds a statement name, cursor declaration, routine call or user
// function token to its value; False for any other token.
bool BindDynamicSQLNode(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Node);
// The value a statement or cursor reference reaches through its
// declaration; nil when the declaration is not bound.
TVXLStatementValue* StatementValueOf(TVXLExprToken* Reference);
// BOF, EOF, ROWCOUNT and SENSITIVE of a cursor; ROWSAFFECTED of a
// statement.
void EvaluateCursorFunctionOf(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Token);
void EvaluateRowsAffectedOf(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Token);
// Enters the handlers of PREPARE, UNPREPARE, EXECUTE, EXECUTE IMMEDIATE,
// OPEN, CLOSE, REFRESH, FETCH, cursor INSERT, UPDATE and DELETE and CALL
// (vxldynsqlhandlers.cpp).
void RegisterDynamicSQLHandlers(TVXLLocalEvaluator& Evaluator);

}  // namespace vxl
