// The run-time state of an evaluation and the evaluator as the table
// managers reach it.
//
// Every table, view or routine manager and every statement, procedure and
// script manager owns a TVXLEvaluatorContext and swaps it into the
// session's evaluator while it evaluates (TVXLContextSwap). The table
// managers hold the evaluator as a TVXLTableEvaluator: the expression
// evaluator with the slot of its current context, which they swap on every
// row without a virtual call, and the trigger runner that the statement
// layer implements. The database pointers of a context are the statement
// layer's, held here as the table managers know a database: a manager's own
// are set by its database, and the managers only copy them from one context
// to another.
//
// Used by the session's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "sql/vxleval.h"

namespace vxl {

class TVXLCatalogExpr;
class TVXLRowValues;
class TVXLTableDatabase;
class TVXLTrigger;
class TVXLValue;
class TVXLVirtualTable;

// The run-time state of one evaluation.
class TVXLEvaluatorContext {
 public:
  using TStatementHook = std::function<void(TVXLExprToken* Token, const std::exception* Error)>;
  using TMessageHook = std::function<void(const std::string& Text)>;
  using TProgressHook = std::function<bool(int32_t PercentDone)>;

  TVXLEvaluatorContext();
  TVXLEvaluatorContext(const TVXLEvaluatorContext&) = delete;
  TVXLEvaluatorContext& operator=(const TVXLEvaluatorContext&) = delete;
  ~TVXLEvaluatorContext();

  // DatabaseManager := CurrentDatabaseManager := DB.
  void SetDatabaseManager(TVXLTableDatabase* DB) { DatabaseManager = CurrentDatabaseManager = DB; }
  // USE: unqualified names resolve in DB.
  void SetCurrentDatabase(TVXLTableDatabase* DB) { CurrentDatabaseManager = DB; }
  // Back to the own database; another one chosen by USE is closed (not
  // forced) through CloseDatabase, which the session layer sets.
  void ResetCurrentDatabase();
  std::function<void(TVXLTableDatabase*)> CloseDatabase;

  // Saves the node's bound value on the stack; the node is left unbound.
  void PushValue(TVXLExprToken* Node);
  // Frees (owned) or forgets the node's value, then gives the node the last
  // stacked value (taken off the stack, not freed) when there is one.
  void PopValue(TVXLExprToken* Node);
  int32_t StackDepth() const { return static_cast<int32_t>(ValueStack.size()); }

  TVXLTableDatabase* DatabaseManager = nullptr;
  TVXLTableDatabase* CurrentDatabaseManager = nullptr;
  TProgressHook OnProgress;
  TMessageHook OnStatusMessage;
  TMessageHook OnLogMessage;
  TStatementHook OnStatement;
  bool Aborted = false;
  bool Stopped = false;
  // The error being handled, a copy of its own (the caught exception is gone
  // once its handler ends); nil when none.
  const EVXLException* CurrentError() const { return CurrentError_.get(); }
  void SetCurrentError(const EVXLException* Error);
  void ClearCurrentError() { CurrentError_.reset(); }
  bool RetryRequested = false;
  bool LoadingUpdates = false;
  // The compiled statement whose tree this context evaluates (the
  // execution managers of the tree take it over from the context they are
  // made in): a table its tree opens must still have the definition the
  // statement was compiled from (see CheckCompiledDefinition). Nil: no
  // check.
  const TVXLCatalogExpr* Compiled = nullptr;
  TVXLVirtualTable* Table = nullptr;
  TVXLRowValues* CurrentRow = nullptr;
  TVXLRowValues* ResultRow = nullptr;
  // Saved node values with the owns-flag each node had: a borrowed value
  // goes back to its node as borrowed and is never freed here.
  struct TStackedValue {
    TVXLValue* Value;
    bool Owned;
  };
  std::vector<TStackedValue> ValueStack;

 private:
  std::unique_ptr<EVXLException> CurrentError_;
};

// Puts a context's current error back at the end of a scope.
class TVXLCurrentErrorScope {
 public:
  // Saves the current error and makes Error (copied; nil: none) current.
  TVXLCurrentErrorScope(TVXLEvaluatorContext& Context, const EVXLException* Error);
  ~TVXLCurrentErrorScope();
  TVXLCurrentErrorScope(const TVXLCurrentErrorScope&) = delete;
  TVXLCurrentErrorScope& operator=(const TVXLCurrentErrorScope&) = delete;

 private:
  TVXLEvaluatorContext& Context_;
  std::unique_ptr<EVXLException> Saved_;
};

// The evaluator of a session as the table managers use it.
class TVXLTableEvaluator : public TVXLExprEvaluator {
 public:
  TVXLEvaluatorContext* Context() const { return Context_; }
  // The previous context; callers restore it with SetContext.
  TVXLEvaluatorContext* SwapContext(TVXLEvaluatorContext* Context) {
    TVXLEvaluatorContext* Previous = Context_;
    Context_ = Context;
    return Previous;
  }
  void SetContext(TVXLEvaluatorContext* Context) { Context_ = Context; }

  // Runs a trigger's body for one row write in the context that is current
  // (the table manager's): OldRow and NewRow bound to the rows, the WHEN
  // condition tested first. RETRY in the body sets the context's
  // RetryRequested.
  virtual void RunTriggerBody(TVXLTrigger& Trigger, TVXLRowValues* OldRow, TVXLRowValues* NewRow) = 0;

 protected:
  TVXLEvaluatorContext* Context_ = nullptr;
};

// Swaps a context in for a scope and back out in every case.
class TVXLContextSwap {
 public:
  TVXLContextSwap(TVXLTableEvaluator& Evaluator, TVXLEvaluatorContext& Context)
      : Evaluator_(Evaluator), Previous_(Evaluator.SwapContext(&Context)) {}
  ~TVXLContextSwap() { Evaluator_.SetContext(Previous_); }
  TVXLContextSwap(const TVXLContextSwap&) = delete;
  TVXLContextSwap& operator=(const TVXLContextSwap&) = delete;

 private:
  TVXLTableEvaluator& Evaluator_;
  TVXLEvaluatorContext* Previous_;
};

}  // namespace vxl
