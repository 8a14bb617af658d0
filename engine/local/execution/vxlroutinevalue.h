// Calls of stored routines from SQL: CALL statements and user function calls
// inside expressions.
//
// A CALL's routine call token and a user function token are bound to a
// TVXLRoutineValue, prepared on binding through the current database's
// procedure manager (marked as called from a routine). Each execution
// gives the routine's parameter declarations fresh values for its own level
// (the previous level's are saved and put back afterwards, so recursion
// works), passes the arguments in, runs the routine through its procedure
// manager (the Execute privilege of the caller is checked there, and the
// body runs as the caller) and passes output values back. A function call's
// value then refers to its own copy of the function's result, typed as the
// function's declared result from the start.
//
// Errors: 901 for an unprepared routine, 1000 for a closed cursor; an engine
// error escaping Execute is raised again with its code and "An error
// occurred with the procedure at line %s and column %s (%s)" at the call's
// position.
//
// Ownership: the call token owns the value; the value owns its procedure
// manager (while it is still registered with the database), result cursor,
// row buffer and result copy, and holds one open reference of the database.
// Session thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sql/vxlcontainedvalue.h"

namespace vxl {

class TVXLCursor;
class TVXLCursorRow;
class TVXLExprToken;
class TVXLLocalDatabaseManager;
class TVXLLocalEvaluator;
class TVXLLocalProcedureManager;

class TVXLRoutineValue : public TVXLReferencedValue {
 public:
  // Takes the call token's data type, subtype, size and scale.
  TVXLRoutineValue(TVXLLocalEvaluator& Evaluator, TVXLExprToken* CallToken);
  ~TVXLRoutineValue() override;
  TVXLRoutineValue(const TVXLRoutineValue&) = delete;
  TVXLRoutineValue& operator=(const TVXLRoutineValue&) = delete;

  // Unprepare, then the procedure (a function for a function call) of that
  // name through the current database, held open until Unprepare. A
  // failure holds nothing.
  void Prepare(const std::string& RoutineName);
  void Unprepare() noexcept;
  // One call with CallToken's arguments; see above.
  void Execute(TVXLExprToken* CallToken);
  void CloseCursor(bool Free) noexcept;

  TVXLLocalProcedureManager* Procedure() const { return Procedure_; }
  // The copy of the function's result this value refers to.
  TVXLContainedValue& ResultCopy() const { return *Result_; }
  TVXLCursor* Cursor() const { return Cursor_.get(); }
  TVXLCursorRow* Row() const { return Row_.get(); }

  // 1000 "An error occurred with the cursor %s (%s)".
  [[noreturn]] virtual void RaiseCursorClosed(const std::string& Name);
  // 901 at the call token's position.
  [[noreturn]] virtual void RaiseUnprepared(const std::string& Name);

 private:
  TVXLLocalEvaluator& Evaluator_;
  TVXLExprToken* CallToken_;
  TVXLLocalDatabaseManager* Database_ = nullptr;
  TVXLLocalProcedureManager* Procedure_ = nullptr;
  std::unique_ptr<TVXLCursor> Cursor_;
  std::unique_ptr<TVXLCursorRow> Row_;
  std::unique_ptr<TVXLContainedValue> Result_;
};

// Binds a CALL's routine call or a user function token to a prepared
// TVXLRoutineValue (kept when it has one).
void BindRoutineCall(TVXLLocalEvaluator& Evaluator, TVXLExprToken* Node);

}  // namespace vxl
