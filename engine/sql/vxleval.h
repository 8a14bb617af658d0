// The expression evaluator: computes the value of a validated token tree,
// node by node, into the tokens' own result values.
//
// Every token carries its ResultValue (vxltoken.h). Evaluating a token first
// binds or creates that value (PrepareResult), then evaluates the operands
// the token needs and writes the token's result through the value's SetAs
// operations, which convert into the token's own type (set by the
// validater). A value is created on a token's first evaluation and kept until
// FreeResult: evaluation overwrites it, which is what aggregates rely on (an
// aggregate's value is its running accumulator).
//
// SQL NULL: an operator or function yields NULL when an operand it tests is
// NULL; AND and OR use three-valued logic; a division or MOD by zero yields
// NULL; integer results wrap in their width and are range-checked only when
// stored into the result's type (error 1011). An operator or function whose
// operand types have no computation writes NULL. Floating-point results that
// leave the range of a double, and operations with no real result (the square
// root of a negative number), raise error 1011 through RaiseArithmeticError,
// except in the functions that answer NULL for them (ACOS, ASIN, COT, EXP,
// LOG, LOG10).
//
// The base class knows nothing of tables, rows, parameters, variables,
// cursors or routines: whatever depends on the environment is a virtual
// operation that does nothing here and that the row evaluator and the local
// SQL layer override.
//
// Use: PrepareTree once, Evaluate any number of times (per row, per call),
// FreeTree when the tree is no longer evaluated. An evaluator and the tree it
// evaluates are used by one thread at a time: the results in the tokens make
// a tree unsafe to evaluate concurrently. The evaluator itself keeps no state
// between two evaluations that a token refers to (only the spare values of
// long chains, below).
//
// A chain of binary operators (vxltoken.h) is evaluated in a loop up its left
// spine, so that its length takes no stack; every operator still reads its
// Left, then (unless it short-cuts) its Right, as the recursive walk does.
// A long chain (more than LongChainLinks links) would otherwise leave a value
// on every one of its tokens, as many as its text has operands: there the
// links below the top, and the operators and constants of their operands,
// are bound to values the evaluator holds only while the link that reads
// them runs, and hold none between evaluations; the top keeps its own value,
// which is what is read of the chain.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxltype.h"
#include "sql/vxltoken.h"
#include "sql/vxlvalue.h"

namespace vxl {

class TVXLExprEvaluator {
 public:
  // Handler numbers: operator codes 1 to 16 as they are, predicate codes 97
  // to 106 as 17 to 26, function codes 17 to 96 as 27 to 106.
  static constexpr int32_t HandlerCount = 106;

  TVXLExprEvaluator();
  virtual ~TVXLExprEvaluator();
  TVXLExprEvaluator(const TVXLExprEvaluator&) = delete;
  TVXLExprEvaluator& operator=(const TVXLExprEvaluator&) = delete;

  // ---- Environment (each does nothing here unless stated) ----

  // A new value for a token's result: a contained value here.
  virtual std::unique_ptr<TVXLValue> CreateResultValue();
  // Binds or creates Token's ResultValue before it is evaluated. Here: when
  // Token has no value, one from CreateResultValue given Token's type
  // attributes; a constant's value is then set from its literal (NULL for the
  // NULL keyword). An existing value is left untouched. Overrides bind
  // columns, parameters and variables and call this for everything else.
  virtual void PrepareResult(TVXLExprToken* Token);
  // Runs a query token (kind 36) and leaves its result in the token's value
  // (the first column of the first row for a scalar subquery).
  virtual void EvaluateQuery(TVXLExprToken* Token);
  // Evaluates a table reference token (kind 47).
  virtual void EvaluateTableReference(TVXLExprToken* Token);
  // Calls the user-defined function named by Token's Name with its evaluated
  // arguments and stores the result in Token's value.
  virtual void EvaluateFunctionCall(TVXLExprToken* Token);
  // Sets Token's value to True when ValueToken's value equals a value of the
  // query's result (compared as IN lists compare, over PartialLength
  // characters), else False.
  virtual void EvaluateInQuery(TVXLExprToken* ValueToken, int32_t PartialLength, TVXLExprToken* QueryToken,
                               TVXLExprToken* Token);
  // Sets Token's value to True when the query yields at least one row.
  virtual void EvaluateExists(TVXLExprToken* QueryToken, TVXLExprToken* Token);
  // Sets Token's value to the outcome of the text-index search of
  // PatternToken's words in ColumnToken's value.
  virtual void EvaluateContains(TVXLExprToken* ColumnToken, TVXLExprToken* PatternToken, TVXLExprToken* Token);
  // ERRORCODE: the code of the error being handled, 0 when none; ERRORMSG:
  // its message, empty when none.
  virtual void EvaluateErrorInfo(TVXLExprToken* Token);
  // True when the current operation was aborted; False here.
  virtual void EvaluateAborted(TVXLExprToken* Token);
  // BOF, EOF and SENSITIVE as Booleans, ROWCOUNT as an Integer, of the cursor
  // that is the first argument.
  virtual void EvaluateCursorFunction(TVXLExprToken* Token);
  // ROWSAFFECTED: the rows affected by the statement that is the first
  // argument, as an Integer.
  virtual void EvaluateStatementFunction(TVXLExprToken* Token);
  virtual void EvaluateCurrentDatabase(TVXLExprToken* Token);
  virtual void EvaluateCurrentUser(TVXLExprToken* Token);
  // The engine version as a Decimal.
  virtual void EvaluateCurrentVersion(TVXLExprToken* Token);
  // True while updates are being loaded into the database.
  virtual void EvaluateLoadingUpdates(TVXLExprToken* Token);
  // Per-token preparation before a tree is evaluated (binding of dynamic
  // parameters, routine calls, functions and queries).
  virtual void PrepareTokenValue(TVXLExprToken* Token);

  // ---- Tree walks ----

  // Post-order: PrepareTree of Left, Right and every present argument in
  // order, then PrepareTokenValue (Token). Token must not be nullptr.
  virtual void PrepareTree(TVXLExprToken* Token);
  // Post-order: FreeTree of Left, Right and every present argument, then
  // FreeResult (Token); a derived table reference's FreeResult comes first
  // instead (the free order of vxltoken.h). Token must not be nullptr.
  virtual void FreeTree(TVXLExprToken* Token);
  // Detaches Token's ResultValue, freeing it when the token owns it.
  virtual void FreeResult(TVXLExprToken* Token);
  // Nothing for nullptr, else EvaluateToken (Token).
  virtual void Evaluate(TVXLExprToken* Token);
  // Tokens evaluated on this thread so far by any evaluator (each operator,
  // function, column reference and constant met), for tests of the work a
  // row costs.
  static int64_t NodeEvaluations();

  void PrepareTreeIfAssigned(TVXLExprToken* Token) {
    if (Token) PrepareTree(Token);
  }
  void FreeTreeIfAssigned(TVXLExprToken* Token) {
    if (Token) FreeTree(Token);
  }

  // PrepareResult (Token), then by kind: operators, predicates and functions
  // through their handler; queries through EvaluateQuery; table references
  // through EvaluateTableReference. Every other kind (constants, column
  // references, parameters, variables) is complete once PrepareResult has
  // bound its value. Token must not be nullptr.
  void EvaluateToken(TVXLExprToken* Token);

  // The handler number of a token (1 .. 106), or 0 when its kind and code
  // have no handler.
  static int32_t HandlerNumber(const TVXLExprToken& Token);

  // The IN or NOT IN predicate whose sub-query is being run right after its
  // first operand was evaluated, so that the operand's value belongs to the
  // row being read now; nil otherwise. A sub-query run on its own (a
  // filter's analysis runs it ahead of any row) finds its predicate's
  // operand holding a value of a row read earlier, which that row's reader
  // may since have freed: only while this names the predicate may the
  // sub-query read that value.
  const TVXLExprToken* InPredicateRunning() const { return InPredicateRunning_; }

 protected:
  // Raises error 1011 "An error occurred with the value <ValueText>
  // (<Detail>)" for a floating-point computation with no representable
  // result; Detail is "Floating point overflow" or "Invalid floating point
  // operation".
  [[noreturn]] virtual void RaiseArithmeticError(const std::string& ValueText, const std::string& Detail);

  // Evaluates Token when present; true when it is absent or its value is
  // NULL. A handler's operands are read through it.
  bool EvaluateIsNull(TVXLExprToken* Token);
  // Evaluates every present argument of Token, in order; true when any of
  // them is NULL.
  bool EvaluateArgs(TVXLExprToken* Token);

  // Stores X into Token's result as a float; raises the overflow error when X
  // has no finite double, and the invalid-operation error when X is not a
  // number. The message names Token's operands (DescribeOperands).
  void StoreFloat(TVXLExprToken* Token, Extended X);
  // The texts of Token's operand values for an error message: "A + B" for a
  // binary operator, the arguments joined by ", " for a function.
  static std::string DescribeOperands(TVXLExprToken* Token);
  // Raises the range error of Token's result value for a result that has no
  // representation, naming the operands.
  [[noreturn]] static void RaiseResultRangeError(TVXLExprToken* Token);
  // Sets Token's text result, held to the function's declared size: blanks
  // past the size are dropped, as a store into the type drops them; any
  // other character past it raises the truncation error (1011), whatever
  // reads the result (a select item, a condition, another function).
  void SetSizedText(TVXLExprToken* Token, std::string Text);

 private:
  using THandler = void (TVXLExprEvaluator::*)(TVXLExprToken*);
  static const std::array<THandler, HandlerCount + 1>& Handlers();

  // EvaluateToken of a chain: the spine from the bottom up, each operator
  // by EvaluateNode with its Left already evaluated (LeftEvaluated_).
  void EvaluateChain(TVXLExprToken* Token);
  // EvaluateChain of a chain of more than LongChainLinks links, in the same
  // order, holding a bounded number of values instead of one per token:
  // each link below the top that has no value of its own is bound to one of
  // two scratch values (the other holds its Left's result), the operators
  // of its operands to further ones and their constants to the values of
  // SharedConstant; all of them only while the link that reads them runs.
  // The top keeps its own value.
  void EvaluateLongChain(TVXLExprToken* Token);
  // A value holding Token's literal as PrepareResult sets a constant's,
  // shared by every constant of the same text and type attributes this
  // evaluator evaluates in a long chain (nothing writes into an operand's
  // value); nullptr when the literal has no value of its type (its own
  // evaluation raises then) or SharedConstantLimit values are held.
  TVXLValue* SharedConstant(const TVXLExprToken& Token);
  // True when Value is one of the scratch values of a long chain, which
  // nothing but the chain's next link reads.
  bool IsChainScratch(const TVXLValue* Value) const;
  // EvaluateNode of a packed chain (sql/vxloperatorchain.h), its value
  // prepared: each link in turn from the bottom up, run by EvaluateNode
  // through one of two link tokens of this call's own, set to the link's
  // code and type attributes with the link below (or the first operand) as
  // Left and the link's operand as Right, so that every link computes,
  // converts and raises as the tree's link would. Each link below the top
  // evaluates into its link token's own value; the top into Token's.
  void EvaluateOperatorChain(TVXLExprToken* Token);

  // More links than this make a chain long; a short one evaluates into the
  // tokens' own values, which is the faster path.
  static constexpr size_t LongChainLinks = 48;
  static constexpr size_t SharedConstantLimit = 256;
  // Scratch values per long chain: two for its links, the rest for the
  // operators of the operands of the link that runs (beyond them an
  // operand's operators evaluate into values of their own); and the
  // constants of one link's operands that share values.
  static constexpr size_t ChainScratchCount = 16;
  static constexpr size_t FirstOperandSlot = 2;
  static constexpr size_t ChainConstantCount = 16;
  // The scratch values of the long chains being evaluated, one set per
  // chain evaluated inside another; created on first use, and freed after
  // a chain that left a large text in them.
  std::vector<std::array<std::unique_ptr<TVXLValue>, ChainScratchCount>> ChainScratch_;
  size_t ChainDepth_ = 0;
  struct TSharedConstants;
  std::unique_ptr<TSharedConstants> SharedConstants_;
  // EvaluateToken of one token whose operands are evaluated on demand.
  void EvaluateNode(TVXLExprToken* Token);
  // The Left of the operator EvaluateChain is evaluating, already evaluated:
  // EvaluateIsNull takes its value once instead of evaluating it again.
  TVXLExprToken* LeftEvaluated_ = nullptr;
  const TVXLExprToken* InPredicateRunning_ = nullptr;
  // EvaluateToken of the sub-query Query of the IN or NOT IN Predicate,
  // whose first operand has just been evaluated (InPredicateRunning).
  void RunInQuery(TVXLExprToken* Predicate, TVXLExprToken* Query);

  // Operators (vxlevalops.cpp).
  void EvaluateAnd(TVXLExprToken* Token);
  void EvaluateOr(TVXLExprToken* Token);
  void EvaluateNot(TVXLExprToken* Token);
  void EvaluateComparison(TVXLExprToken* Token);
  void EvaluateArithmetic(TVXLExprToken* Token);
  void EvaluateNegation(TVXLExprToken* Token);
  bool ComputeNumeric(TVXLExprToken* Token, TVXLExprToken* Left, TVXLExprToken* Right);
  // Add, Subtract, Multiply, Mod of A and B wrapping in T's width, through
  // Store; Divide as a float. NULL for a divisor of 0.
  template <typename T, typename TStore>
  bool IntegerArithmetic(TVXLExprToken* Token, uint8_t Code, T A, T B, TStore Store);
  bool ComputeTemporal(TVXLExprToken* Token, TVXLExprToken* Left, TVXLExprToken* Right);
  // LeftOfChain: Left is the link below Token in the chain EvaluateChain
  // walks, whose value nothing but Token reads.
  bool ComputeConcatenation(TVXLExprToken* Token, TVXLExprToken* Left, TVXLExprToken* Right, bool LeftOfChain);

  // Predicates (vxlevalops.cpp).
  void EvaluateBetween(TVXLExprToken* Token);
  void EvaluateIn(TVXLExprToken* Token);
  void EvaluateNotIn(TVXLExprToken* Token);
  void EvaluateLike(TVXLExprToken* Token);
  void EvaluateNullTest(TVXLExprToken* Token);
  void EvaluateContainsPredicate(TVXLExprToken* Token);

  // Aggregates (vxlevalagg.cpp).
  void EvaluateCount(TVXLExprToken* Token);
  void EvaluateSum(TVXLExprToken* Token);
  void EvaluateSumSquare(TVXLExprToken* Token);
  void EvaluateMinMax(TVXLExprToken* Token);
  void EvaluateAvg(TVXLExprToken* Token);
  void EvaluateStdDev(TVXLExprToken* Token);
  void EvaluateRunSum(TVXLExprToken* Token);
  void EvaluateList(TVXLExprToken* Token);
  void AddToSum(TVXLExprToken* Token, TVXLValue& Addend);

  // Scalar functions (vxlevalfunc.cpp).
  void EvaluateAbs(TVXLExprToken* Token);
  void EvaluateFloatFunction(TVXLExprToken* Token);
  void EvaluateCeilingFloor(TVXLExprToken* Token);
  void EvaluateTwoFloatFunction(TVXLExprToken* Token);
  void EvaluatePi(TVXLExprToken* Token);
  void EvaluateRand(TVXLExprToken* Token);
  void EvaluateRoundTruncate(TVXLExprToken* Token);
  void EvaluateSign(TVXLExprToken* Token);
  void EvaluateConcat(TVXLExprToken* Token);
  void EvaluateLeftRight(TVXLExprToken* Token);
  void EvaluateLength(TVXLExprToken* Token);
  void EvaluateCaseMapping(TVXLExprToken* Token);
  void EvaluateSearch(TVXLExprToken* Token);
  void EvaluateRepeat(TVXLExprToken* Token);
  void EvaluateReplace(TVXLExprToken* Token);
  void EvaluateSubstring(TVXLExprToken* Token);
  void EvaluateTrim(TVXLExprToken* Token);
  void EvaluateCurrentDateTime(TVXLExprToken* Token);
  void EvaluateCurrentGUID(TVXLExprToken* Token);
  void EvaluateExtract(TVXLExprToken* Token);
  void EvaluateCast(TVXLExprToken* Token);
  void EvaluateCoalesce(TVXLExprToken* Token);
  void EvaluateCase(TVXLExprToken* Token);
  void EvaluateIfNull(TVXLExprToken* Token);
  void EvaluateIf(TVXLExprToken* Token);
  void EvaluateNullIf(TVXLExprToken* Token);
  void EvaluateExistsFunction(TVXLExprToken* Token);
  // The result takes Source's value (converted to the result's type), or
  // becomes NULL when Source is absent or NULL.
  void TakeResult(TVXLExprToken* Token, TVXLExprToken* Source);

};

}  // namespace vxl
