// The value of a sub-query inside an expression.
//
// A query token that is an operand (a scalar sub-query, the right side of
// IN or NOT IN, the argument of EXISTS) is bound to a TVXLQueryValue. It
// runs the query through a query manager of its own and refers to the first
// column of the result's current row (NULL without rows). A correlated
// sub-query is regenerated for every evaluation; an uncorrelated one is
// brought up to date (the query manager keeps its result while its tables
// did not change).
//
// Inside one row scope of the evaluator (one generation of the enclosing
// query, one run of a DML statement) the result is kept and not asked of
// the manager again while the values the query reads from outside itself
// (its outer column references) are byte for byte those of the run that
// made it and its tables' change counts are unchanged: an uncorrelated
// sub-query then runs once per scope, a correlated one once per run of
// equal outer values; the operand of EXISTS, and a scalar sub-query, once
// per distinct outer values (the answers or values of the scope are kept,
// up to MaxAnswers of them; a scalar's large object only for its run). The
// tables of the sub-queries it holds count as its
// own, and their references to rows outside it as its outer values. A query
// that reads anything else from outside (a variable, a routine or trigger
// row, the clock, random numbers, a routine call) is run for every
// evaluation.
//
// Ownership: the query token owns the value; the value owns its query
// manager, result cursor and row. The query manager is made on the first
// execution. Session thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sql/vxlcontainedvalue.h"

namespace vxl {

class TVXLCursor;
class TVXLCursorRow;
class TVXLExprToken;
class TVXLInLookup;
class TVXLLocalEvaluator;
class TVXLMemoryStream;
class TVXLQueryManager;

class TVXLQueryValue : public TVXLReferencedValue {
 public:
  TVXLQueryValue(TVXLLocalEvaluator& Evaluator, TVXLExprToken* QueryToken);
  ~TVXLQueryValue() override;

  // Runs (or brings up to date) the query and reads its first row. A scalar
  // sub-query (not the operand of IN, NOT IN, EXISTS nor a derived table)
  // with two or more rows raises 1011.
  void ExecuteQuery();
  // The result after ExecuteQuery; nil before.
  TVXLCursor* Cursor() const { return Cursor_.get(); }
  int32_t FirstColumn() const { return FirstColumn_; }
  // After ExecuteQuery: 1 or 0 when the operand of EXISTS was answered
  // from an earlier run or a work list; of IN or NOT IN, 1 (a match), 0
  // (none, no NULL) or 2 (no match, a NULL) when answered from a work list
  // (TVXLQueryManager::AnswerIn). The cursor then holds another run's rows,
  // or is nil. -1 when the cursor holds this evaluation's rows.
  int8_t KnownAnswer() const { return KnownAnswer_; }
  static constexpr size_t MaxAnswers = 4096;
  // Of the operand of IN or NOT IN whose cursor holds this evaluation's
  // rows (KnownAnswer -1): the answer for Tested (not NULL) as the walk of
  // the rows gives it (1 a match, 2 no match and a NULL, 0 neither), from a
  // lookup of the result's values (TVXLInLookup) made at the second test
  // against the rows of one run and kept until the next run; -1 when the
  // caller is to walk the rows: the first test of a run (a run tested once,
  // as a correlated query's mostly is, is read once, up to its match), and
  // values or a tested type the lookup does not answer for.
  int8_t LookUpIn(TVXLValue& Tested, int32_t PartialLength, int32_t Collation);
  // The query's manager; nil before the first run.
  TVXLQueryManager* Manager() const { return Manager_.get(); }
  TVXLCursorRow* Row() const { return Row_.get(); }
  // 1011 "An error occurred with the query <SQL> (A scalar query can only
  // return a single value)", the SQL with its literals masked.
  [[noreturn]] virtual void RaiseNotScalarError();

 private:
  // Whether the result of the last run serves this evaluation (see above).
  bool KeptResultServes();
  // After a run: what KeptResultServes compares.
  void KeepBinding();
  // After a run of EXISTS answered without generating rows: the answer
  // among those of the kept run's scope, when they stand for the tables as
  // they are.
  void KeepAnswer(bool HasRows);
  // Of an EXISTS, IN or NOT IN operand, its manager prepared: the run
  // answered without generating rows (KnownAnswer_ set); False when the
  // query must run.
  bool AnswerDirectly();
  // The outer values as bytes, in Key; False when one is not bound.
  bool BindingKey(std::string& Key);
  void CollectBinding();
  // The change counts of the query's tables and of the tables of the
  // sub-queries it holds that have run, added up (its manager's sum).
  uint32_t ChangeSum() const;

  TVXLLocalEvaluator& Evaluator_;
  TVXLExprToken* QueryToken_;
  bool BindingCollected_ = false;
  bool MayKeep_ = false;
  std::vector<TVXLExprToken*> Outer_;
  uint64_t KeptScope_ = 0;
  uint32_t KeptChangeSum_ = 0;
  // The kept result has no rows.
  bool KeptEmpty_ = false;
  // The cursor holds the rows of the run of KeptKey_; False when the scope
  // was kept for the answers alone (its runs answered without generating).
  bool KeptRows_ = false;
  bool IsExistsOperand_ = false;
  bool IsInOperand_ = false;
  int8_t KnownAnswer_ = -1;
  // Of an EXISTS operand: per outer values (as BindingKey makes them) of a
  // run in the kept scope over the kept change sum, whether it had rows.
  std::unordered_map<std::string, bool> Answers_;
  uint64_t AnswersScope_ = 0;
  uint32_t AnswersChangeSum_ = 0;
  // Of a scalar sub-query (one value, nothing else read of its rows): per
  // outer values of a run in the kept scope over the kept change sum, a
  // copy of its value; the one serving this evaluation, or nil.
  bool IsScalar_ = false;
  std::unordered_map<std::string, std::unique_ptr<TVXLValue>> Values_;
  uint64_t ValuesScope_ = 0;
  uint32_t ValuesChangeSum_ = 0;
  TVXLValue* KnownValue_ = nullptr;
  std::string KeptKey_;
  std::string Scratch_;
  // Scratch_ holds the binding of the evaluation under way (set by
  // KeptResultServes), for KeepAnswer.
  bool ScratchIsBinding_ = false;
  std::unique_ptr<TVXLMemoryStream> Stream_;
  std::unique_ptr<TVXLQueryManager> Manager_;
  std::unique_ptr<TVXLCursor> Cursor_;
  std::unique_ptr<TVXLCursorRow> Row_;
  int32_t FirstColumn_ = 0;
  // Runs that filled the cursor; of the last, the tests of IN made against
  // its rows, and the lookup of its values when made (refused: the run's
  // values are walked).
  uint64_t Runs_ = 0;
  uint64_t LookupRun_ = 0;
  int32_t LookupTests_ = 0;
  bool LookupRefused_ = false;
  std::unique_ptr<TVXLInLookup> Lookup_;
};

}  // namespace vxl
