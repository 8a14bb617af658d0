// The validater: the semantic pass between the parser and the evaluator.
//
// TVXLExprValidater takes the tree of one TVXLCompiledExpr, resolves every
// name in it (through the expression's hook operations, which the catalog
// layer overrides), gives every expression token its type attributes,
// rewrites a few constructs (LIKE with a constant prefix pattern, conditions
// in condition mode, aggregates, GROUP BY / ORDER BY items, pushed-down
// conditions) and rejects what is not allowed. Every failure raises the
// compile error 700 of the expression (its ErrorAt) at the leftmost token of
// the offending subtree; the validater never collects several errors.
//
// One validater serves one configuration; it keeps the state of one
// validation in its fields and takes no lock, so callers run one validation
// at a time on it. Init must precede every validation.
//
// Databases named by qualifiers are opened through the expression's
// OpenQualifiedDatabase hook while validating and released by
// ValidateDependencies, which the caller runs after Validate has raised (and
// on its own for a dependency pass). The validater keeps this balanced: a
// token is opened at most once, copies it makes carry no open mark, and a
// subtree it frees is released first, so every mark left in the tree stands
// for exactly one open database.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "sql/vxltoken.h"

namespace vxl {

class TVXLCompiledExpr;

// A set of codes 0 .. 255 (data types, subtypes or token kinds); codes
// outside that range are in no set.
class TVXLCodeSet {
 public:
  constexpr TVXLCodeSet() = default;
  constexpr TVXLCodeSet(std::initializer_list<int32_t> Codes) {
    for (int32_t C : Codes) Include(C);
  }
  constexpr TVXLCodeSet& Include(int32_t Code) {
    if (Code >= 0 && Code < 256) Bits_[Code >> 6] |= uint64_t{1} << (Code & 63);
    return *this;
  }
  constexpr TVXLCodeSet& Include(const TVXLCodeSet& Other) {
    for (int I = 0; I < 4; ++I) Bits_[I] |= Other.Bits_[I];
    return *this;
  }
  constexpr bool Contains(int32_t Code) const {
    return Code >= 0 && Code < 256 && (Bits_[Code >> 6] >> (Code & 63) & 1) != 0;
  }
  constexpr bool Empty() const { return (Bits_[0] | Bits_[1] | Bits_[2] | Bits_[3]) == 0; }
  constexpr bool operator==(const TVXLCodeSet& Other) const = default;
  // Every code 0 .. 255.
  static constexpr TVXLCodeSet All() {
    TVXLCodeSet S;
    for (int I = 0; I < 4; ++I) S.Bits_[I] = ~uint64_t{0};
    return S;
  }

 private:
  uint64_t Bits_[4] = {0, 0, 0, 0};
};

// Bit n stands for data type code n / subtype code n. A token passes a type
// check when its data type is in the type set and, independently, its
// subtype is in the subtype set.
using TVXLDataTypeSet = TVXLCodeSet;
using TVXLDataSubTypeSet = TVXLCodeSet;
// Token kinds for CheckKind.
using TVXLTokenKindSet = TVXLCodeSet;

class TVXLExprValidater {
 public:
  TVXLExprValidater() = default;
  virtual ~TVXLExprValidater() = default;
  TVXLExprValidater(const TVXLExprValidater&) = delete;
  TVXLExprValidater& operator=(const TVXLExprValidater&) = delete;

  // ---- State of one validation ----

  // The expression whose root is validated; its hooks resolve names and its
  // ErrorAt raises every error. Not owned.
  TVXLCompiledExpr* Expression = nullptr;
  // The data type / subtype the root expression must be assignable to; 0 =
  // no requirement. Callers set both after Init.
  int32_t ExpectedType = 0;
  int32_t ExpectedSubType = 0;
  // While set, a Boolean or integer value standing as a condition becomes a
  // comparison with TRUE.
  bool ConditionMode = false;
  // The code (IN, INOUT) of the dynamic parameter definitions made next.
  uint8_t DefaultParamCode = 150;
  // The number in the name of the next dynamic parameter definition.
  int32_t ParamCounter = 1;

  // ---- Entry points ----

  // Binds the validater to Expr: DefaultParamCode IN, ParamCounter 1,
  // ConditionMode off. ExpectedType and ExpectedSubType are left as they are.
  void Init(TVXLCompiledExpr* Expr);
  // Validates the expression's root: a statement, a routine definition or an
  // expression (then checked against ExpectedType / ExpectedSubType).
  void Validate();
  // Releases every database the validation opened for qualified names: walks
  // the whole tree (whatever state a failed validation left it in) and calls
  // CloseQualifiedDatabase on every token that holds an open mark.
  void ValidateDependencies();
  // Forwards to the expression's HasTextIndex hook.
  virtual bool HasTextIndex(TVXLExprToken* ColumnToken);

  // ---- Checks (each raises unless the check passes) ----

  void CheckType(TVXLExprToken* Token, const TVXLDataTypeSet& Types, const TVXLDataSubTypeSet& SubTypes);
  void CheckKind(TVXLExprToken* Token, const TVXLTokenKindSet& Kinds);
  // Token must be assignable to Target's data type and subtype.
  void CheckAssignable(TVXLExprToken* Token, const TVXLExprToken* Target);
  // The CAST rule: Source may be cast to Target's data type and subtype.
  void CheckCastable(TVXLExprToken* Source, const TVXLExprToken* Target);
  void CheckUnaryOperand(uint8_t Code, TVXLExprToken* Operand);
  // Left against the operator's left set, then Right against the set chosen
  // by Left's type. ResultType / ResultSubType: the interval of a date/time
  // difference (code 16); ignored otherwise.
  void CheckBinaryOperands(uint8_t Code, int32_t ResultType, int32_t ResultSubType, TVXLExprToken* Left,
                           TVXLExprToken* Right);
  void CheckCharacter(TVXLExprToken* Token);
  void CheckCharacterOrLOB(TVXLExprToken* Token);
  void CheckNotLOB(TVXLExprToken* Token);
  void CheckBooleanOrInteger(TVXLExprToken* Token);
  void CheckNumeric(TVXLExprToken* Token);
  void CheckNumericOrInterval(TVXLExprToken* Token);
  void CheckNumericTemporal(TVXLExprToken* Token);
  void CheckInteger(TVXLExprToken* Token);
  void CheckDate(TVXLExprToken* Token);
  void CheckTime(TVXLExprToken* Token);

  // ---- Type rules ----

  static int32_t UnaryResultType(uint8_t Code, int32_t OperandType);
  static int32_t UnaryResultSubType(uint8_t Code, int32_t OperandSubType);
  // 0 when the pair has no result.
  static int32_t BinaryResultType(uint8_t Code, int32_t LeftType, int32_t LeftSubType, int32_t RightType,
                                  int32_t RightSubType);
  static int32_t BinaryResultSubType(uint8_t Code, int32_t LeftType, int32_t LeftSubType, int32_t RightType,
                                     int32_t RightSubType);
  static int32_t BinaryResultCollation(uint8_t Code, const TVXLExprToken* Left, const TVXLExprToken* Right);
  // Adds to Types / SubTypes what may be assigned to (TargetType,
  // TargetSubType) from Token; nothing for target type 0 or an unknown
  // interval subtype.
  static void GetAssignableTypes(const TVXLExprToken* Token, int32_t TargetType, int32_t TargetSubType,
                                 TVXLDataTypeSet& Types, TVXLDataSubTypeSet& SubTypes);
  // The operand sets of a binary operator: the left set, and the right set
  // for a given left operand (Right decides the large-object cases).
  static void GetLeftOperandTypes(uint8_t Code, int32_t ResultType, int32_t ResultSubType, TVXLDataTypeSet& Types,
                                  TVXLDataSubTypeSet& SubTypes);
  static void GetRightOperandTypes(uint8_t Code, int32_t ResultType, int32_t ResultSubType,
                                   const TVXLExprToken* Left, const TVXLExprToken* Right, TVXLDataTypeSet& Types,
                                   TVXLDataSubTypeSet& SubTypes);

  // ---- Messages ----

  // "SmallInt, Integer, or BigInt expression" (see the rules in the .cpp).
  static std::string DescribeTypes(const TVXLDataTypeSet& Types, const TVXLDataSubTypeSet& SubTypes);
  static std::string DescribeKinds(const TVXLTokenKindSet& Kinds);
  // "Expected %s but instead found %s" with the type list / a text / the
  // kind list; "Invalid expression %s found, %s" with a detail. The position
  // is the leftmost token of Token's subtree, the text Token's SQL.
  [[noreturn]] void RaiseExpectedTypes(TVXLExprToken* Token, const TVXLDataTypeSet& Types,
                                       const TVXLDataSubTypeSet& SubTypes);
  [[noreturn]] void RaiseExpected(TVXLExprToken* Token, const std::string& Text);
  [[noreturn]] void RaiseExpectedKinds(TVXLExprToken* Token, const TVXLTokenKindSet& Kinds);
  [[noreturn]] void RaiseInvalidExpression(TVXLExprToken* Token, const std::string& Detail);

  // ---- Names and scopes ----

  // Binds a column reference (or a qualified star) to a table reference of
  // the nearest query that has one, marking the queries crossed correlated.
  void ResolveColumnTable(TVXLExprToken* ColumnRef);
  // CheckKind [Kind] (an unbound, unqualified column with no default table
  // gets the column / variable kind message), then the ResolveReference hook.
  void CheckObjectReference(TVXLExprToken* Token, TVXLTokenKind Kind);
  void ResolveDynamicParameter(TVXLExprToken* Ref);
  // Each answers whether Ref was bound; with Strict an unbound name raises.
  bool ResolveParameter(TVXLExprToken* Ref, bool Strict);
  bool ResolveVariable(TVXLExprToken* Ref, bool Strict);
  void ResolveCursor(TVXLExprToken* Ref);
  void ResolveStatement(TVXLExprToken* Ref);
  void ResolveLabel(TVXLExprToken* Ref);
  // Binds the collation of every COLLATE clause among Token's arguments.
  void ResolveCollations(TVXLExprToken* Token);
  void CheckCorrelationNames(TVXLExprToken* Query, TVXLExprToken* TableRef);
  void NameSelectColumn(TVXLExprToken* SelectColumn);
  // A reference takes the type attributes of the definition it is linked to.
  static void CopyDefinitionType(TVXLExprToken* Ref);

  // ---- Expressions ----

  // Validates Token (its children first) with Parent as its parent link.
  void ValidateToken(TVXLExprToken* Token, TVXLExprToken* Parent);
  void ResolveResultType(int32_t StartIndex, TVXLExprToken* Token);
  static void WidenResultType(TVXLExprToken* Result, const TVXLExprToken* Other);
  void ResolveDataType(TVXLExprToken* DataTypeToken);
  void MakeBooleanComparison(TVXLExprToken* Token);

  // ---- Queries ----

  void ValidateQuery(TVXLExprToken* Query, TVXLExprToken* Parent);
  void FinishSelectColumn(TVXLExprToken* Query, TVXLExprToken* SelectColumn);
  void ResolveToSelectColumn(TVXLExprToken* Query, TVXLExprToken* Expr, bool OnlyCheck, bool SkipLOBCheck,
                             bool Resolve, TVXLExprToken* Parent);
  void CheckAggregates(TVXLExprToken* Query, TVXLExprToken* Token, bool InHaving, TVXLExprToken* Parent);
  // What CheckAggregateMix learns of a subtree: a column reference outside
  // any aggregate (Plain), any aggregate (Aggregate, as ContainsAggregate).
  struct TAggregateMix {
    bool Plain = false;
    bool Aggregate = false;
  };
  // Raises "non-aggregated column references not allowed" where an operand
  // with plain column references meets one with aggregates. One walk: each
  // token is visited once however long its operator chains are.
  TAggregateMix CheckAggregateMix(TVXLExprToken* Token);
  // Moves the WHERE conditions of Query that concern a single table into
  // that table's filter list.
  void PushDownWhere(TVXLExprToken* Query);
  static int32_t VisibleColumnCount(const TVXLExprToken* SelectList);
  static bool IsScalarQueryContext(const TVXLExprToken* Query);

  // ---- Statements and routines (validated in their own modules) ----

  void ValidateStatement(TVXLExprToken* Statement, TVXLExprToken* Parent);
  void ValidateRoutine(TVXLExprToken* Routine, TVXLExprToken* Parent);

 private:
  // The text of Token for messages.
  std::string TokenText(const TVXLExprToken* Token);
  // Raises ErrorAt at the leftmost token of Token's subtree.
  [[noreturn]] void RaiseAt(TVXLExprToken* Token, const std::string& Msg);

  // Opens the qualifier's database of Token unless it holds a mark already.
  void OpenDatabaseOnce(TVXLExprToken* Token);
  // Releases every open mark in Token's subtree (before the subtree is freed
  // or rewritten away).
  void ReleaseSubtree(TVXLExprToken* Token);
  // CloneTree without open marks: the copy holds no database of its own.
  static std::unique_ptr<TVXLExprToken> CloneUnmarked(const TVXLExprToken* Token);
  // Frees Token's children (Left, Right, arguments), releasing their marks.
  void FreeChildren(TVXLExprToken* Token);

  // Expressions (vxlvalidateexpr.cpp).
  void ValidateColumnReference(TVXLExprToken* Token);
  void ValidateUnaryOperator(TVXLExprToken* Token);
  void ValidateBinaryOperator(TVXLExprToken* Token);
  // The operands of one binary operator (its Left too when WithLeft), then
  // the operator's own checks and result type.
  void ValidateOperands(TVXLExprToken* Token, bool WithLeft);
  void ValidatePredicate(TVXLExprToken* Token);
  void ValidateLike(TVXLExprToken* Token);
  void RewriteLike(TVXLExprToken* Token);
  // The chain whose operands ValidateBinaryOperator is validating: a climb
  // from one of them through AND and OR (StandsAsFilter) that reaches the
  // link at Current learns the rest of its way from here instead of
  // climbing the chain again, so that a chain of conditions costs one climb
  // in all, not one per condition.
  struct TFilterChain {
    const std::vector<TVXLExprToken*>* Spine = nullptr;  // top first
    // The links from the top down that are AND or OR.
    size_t AndOrLinks = 0;
    // The link whose operands are validated now.
    size_t Current = 0;
    // The climb's answer from the top's parent, -1 until first asked.
    int8_t TopStands = -1;
    TFilterChain* Outer = nullptr;
  };
  TFilterChain* FilterChain_ = nullptr;
  // Whether Token is a condition whose unknown result rejects a row
  // exactly as a false one does: it reaches a WHERE clause, a join, or the
  // root of an expression compiled as a condition (ConditionMode, as a
  // filter is), only through AND and OR. The root of another expression is
  // a value (a computed column's) or a check, which an unknown result
  // passes.
  bool StandsAsFilter(const TVXLExprToken* Token);
  // The climb of StandsAsFilter from P, through the links of Chain and of
  // the chains outside it; RootIsFilter answers for the expression's root.
  static bool ClimbsToFilter(const TVXLExprToken* P, TFilterChain* Chain, bool RootIsFilter);
  void ValidateRangeOrList(TVXLExprToken* Token);
  void ValidateContains(TVXLExprToken* Token);
  void ValidateConstant(TVXLExprToken* Token);
  void ValidateCast(TVXLExprToken* Token);
  void ValidateConditional(TVXLExprToken* Token);
  void SetBinaryResult(TVXLExprToken* Token);
  // The definition of a dynamic parameter reference takes the attributes of
  // Source, and the reference copies them back.
  static void TypeDynamicParameter(TVXLExprToken* Ref, const TVXLExprToken* Source);
  static void TypeDynamicParameter(TVXLExprToken* Ref, int32_t DataType, int32_t SubType, int32_t Size);
  static void TakeCollateClause(TVXLExprToken* Token);

  // Functions (vxlvalidatefunc.cpp).
  void ValidateFunction(TVXLExprToken* Token);
  void ValidateAggregate(TVXLExprToken* Token);
  void ValidateUserFunction(TVXLExprToken* Token);
  // Validates argument Index (when present) and gives a dynamic parameter
  // there the default type; returns the argument.
  TVXLExprToken* ValidateArg(TVXLExprToken* Token, int32_t Index, int32_t DefaultType = 0,
                             int32_t DefaultSubType = 0, int32_t DefaultSize = 0);
  void CheckTrimCharacter(TVXLExprToken* Token);

  // Queries (vxlvalidatequery.cpp).
  void ValidateFromList(TVXLExprToken* Query);
  void ValidateJoins(TVXLExprToken* Query);
  void RelocateJoins(TVXLExprToken* Query);
  void CheckJoinScopes(TVXLExprToken* Query);
  void CheckJoinTargets(TVXLExprToken* Query);
  void ValidateSelectList(TVXLExprToken* Query);
  void ValidateWhere(TVXLExprToken* Query);
  void PushDownJoinConditions(TVXLExprToken* Query);
  void ValidateGroupBy(TVXLExprToken* Query);
  void ValidateHaving(TVXLExprToken* Query);
  void ReadGroupValuesInSubQueries(TVXLExprToken* Query, TVXLExprToken* Token, bool InSubQuery);
  void ValidateSetOperation(TVXLExprToken* Query);
  void ValidateOrderBy(TVXLExprToken* Query, bool AggregatesOnly);
  void ValidateQueryOptions(TVXLExprToken* Query);
  bool TryPushCondition(TVXLExprToken* Query, std::unique_ptr<TVXLExprToken>& Slot);
  bool TryMoveJoinCondition(TVXLExprToken* Query, TVXLExprToken* Join, std::unique_ptr<TVXLExprToken>& Slot);
  void MoveToFilter(TVXLExprToken* Target, std::unique_ptr<TVXLExprToken>& Slot);
  TVXLExprToken* AddHiddenColumn(TVXLExprToken* Query, const TVXLExprToken* Expr, bool Validate);
  void MakeColumnPositionRef(TVXLExprToken* Expr, TVXLExprToken* SelectColumn, bool SkipLOBCheck);

  // ==== Statements (vxlvalidatestmt.cpp) and routines (vxlvalidateroutine.cpp) ====
  //
  // Each raises through the expression's compile error and returns only on
  // success. A USE statement of a routine body switches, through the
  // EnterUseDatabase hook, the database later names resolve in; it keeps an
  // open mark (DatabaseOpened) on its statement token, and the dependency
  // pass calls LeaveUseDatabase for it, so every USE entered is left exactly
  // once, whether validation succeeded or raised.
 public:
  // CREATE and ALTER TABLE: the items of the definition or alteration list,
  // then the table options.
  void ValidateColumnDefinitions(TVXLExprToken* Statement);
  void ValidateTableOptions(TVXLExprToken* Statement);
  // A clause value that must be a literal: CheckKind [constant], then Check
  // (CheckCharacter, CheckInteger, ...). Nothing when Value is nullptr.
  void CheckConstantValue(TVXLExprToken* Value, void (TVXLExprValidater::*Check)(TVXLExprToken*));

  // A block (BEGIN ... END or a statement list) with Parent as its parent.
  void ValidateBlock(TVXLExprToken* Block, TVXLExprToken* Parent);
  // The DECLARE statements of a block: types and defaults, then the
  // duplicate rules and the routine's result cursor.
  void ValidateDeclarations(TVXLExprToken* Declarations);
  void ValidateProceduralStatement(TVXLExprToken* Statement, TVXLExprToken* Parent);
  void ValidateParameters(TVXLExprToken* Parameters, TVXLExprToken* Routine);
  // The parameter at Index of the routine's own list; nullptr outside it.
  static TVXLExprToken* GetOwnParameter(const TVXLExprToken* Routine, int32_t Index);
  // A SET or FETCH target: a variable, an OUT or INOUT parameter, or a
  // new-row column of a BEFORE or ERROR INSERT / UPDATE trigger.
  void CheckAssignmentTarget(TVXLExprToken* Token);
  // Duplicate rules of one block's declarations (names compared ignoring
  // case); each raises at the later token. CheckDuplicateParameter with
  // List nullptr compares with the parameters of the enclosing function,
  // procedure or script.
  void CheckDuplicateVariable(TVXLExprToken* Declarations, TVXLExprToken* Variable);
  void CheckDuplicateParameter(TVXLExprToken* List, TVXLExprToken* Token);
  void CheckDuplicateCursor(TVXLExprToken* Declarations, TVXLExprToken* Cursor);
  void CheckDuplicateResultCursor(TVXLExprToken* Declarations, TVXLExprToken* Cursor);
  void CheckDuplicateStatement(TVXLExprToken* Declarations, TVXLExprToken* StatementName);

 private:
  // Statements.
  TVXLExprToken* ValidateDmlTarget(TVXLExprToken* Statement);
  void ValidateInsert(TVXLExprToken* Statement);
  void ValidateUpdate(TVXLExprToken* Statement);
  void ValidateDefinition(TVXLExprToken* Statement);
  void ValidateTableDefinition(TVXLExprToken* Statement);
  void ValidateColumnDefinition(TVXLExprToken* Column);
  void ValidateFormatOptions(TVXLExprToken* Statement);
  // Routines.
  void ValidateStatementList(TVXLExprToken* List);
  void RegisterResultCursor(TVXLExprToken* Cursor);
  void ValidateBranches(TVXLExprToken* Statement);
  void ValidateCall(TVXLExprToken* Statement);
  void ValidateFetch(TVXLExprToken* Statement);
  void ValidateAssignments(TVXLExprToken* Statement);
};

// ---- Type families shared by the validater modules ----

bool IsIntegerType(int32_t DataType);
bool IsNumericType(int32_t DataType);
bool IsIntervalType(int32_t DataType);
// Interval Month or Year, or a day-time interval of subtype 8, 16, 32, 64 or 128.
bool IsSingleFieldInterval(int32_t DataType, int32_t SubType);
// Names joined with ", ", the last two by " or " (", or" from three names
// on), then " expression".
std::string JoinDescribedNames(const std::vector<std::string>& Names);

}  // namespace vxl
