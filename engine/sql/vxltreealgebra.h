// The shared toolbox for rewriting and inspecting token trees: deep copy and
// release, structural equality, the rewriting of comparisons and negations,
// the yes/no questions asked of a subtree, navigation to enclosing tokens,
// and the join-tree operations that let the executor choose which table
// drives a chain of joins. Plain procedures over tokens; none keeps state.
//
// Walks that look for something follow operands this way unless a routine
// says otherwise: binary operators (kind 3) through Left and Right,
// predicates (kind 21) and functions (kind 23) through every argument, unary
// operators (kind 50) through Left; every other kind ends the walk.
//
// A table reference of a FROM list keeps its 0-based position in that list
// in its ColumnId (NumberFromTables); the join helpers compare positions.
// Its argument TableRefArg::Conditions holds the conditions pushed down to
// it, TableRefArg::Joins the join tokens bringing in later tables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/vxltoken.h"

namespace vxl {

// ---- Copy, release, equality ----

// A deep copy of Token's subtree; nullptr for nullptr. Every copied token
// owns copies of its own children (whose Parent is their new parent); the
// copy of Token keeps Token's Parent. References (TableRef, JoinedTableRef)
// to tokens inside the copied subtree are redirected to their copies;
// references to tokens outside it stay as they were. Each copy's
// CloneSource is the token it was copied from.
std::unique_ptr<TVXLExprToken> CloneTree(const TVXLExprToken* Token);
// Frees Token's whole subtree and sets Token to nullptr; nothing for nullptr.
void FreeTree(std::unique_ptr<TVXLExprToken>& Token);
// Structurally equal: Left, Right and the arguments pairwise (nullptr equals
// only nullptr), then the nodes by IsEqual with CompareValue true. Two
// nullptr trees are equal.
bool TreesEqual(const TVXLExprToken* A, const TVXLExprToken* B);

// ---- Rewriting ----

// The comparison code for swapped operands: >= and <= exchange, > and <
// exchange; = , <> and every other code stay.
void ReverseComparison(TVXLExprToken* Token);
// Exchanges Left and Right.
void SwapOperands(TVXLExprToken* Token);
// ReverseComparison, then SwapOperands ("5 > a" becomes "a < 5"); returns Token.
TVXLExprToken* ReverseOperands(TVXLExprToken* Token);
// Whether ReverseOperands leaves the comparison Token meaning the same. A
// comparison reads its right operand as its left one's type, so operands
// of two types that do not read each other alike keep their places: a
// DATE against a TIMESTAMP compares days on the DATE's left and moments on
// the TIMESTAMP's, a text against a number compares texts or numbers, an
// interval is cut to the fields of the left one's subtype. Numbers of two
// numeric types compare by value either way. Two texts compare under the
// left operand's collation, so texts of different collations keep their
// places too (a = b with a case-sensitive and b case-insensitive is not
// b = a).
bool Reversible(const TVXLExprToken* Token);
// AND and OR exchange, = and <> exchange, >= and < exchange, > and <=
// exchange; other codes stay.
void NegateOperator(TVXLExprToken* Token);
// Every predicate code changes into its opposite (BETWEEN and NOT BETWEEN,
// CONTAINS and DOES NOT CONTAIN, IN and NOT IN, IS NULL and IS NOT NULL, LIKE
// and NOT LIKE); other codes stay.
void NegatePredicate(TVXLExprToken* Token);
// Exchanges the places of A and B in their parents (as Left, Right or an
// argument), with their Parent links. Nothing when either has no parent
// that holds it. A and B must not lie one inside the other.
void SwapTokens(TVXLExprToken* A, TVXLExprToken* B);
// The owning slot that holds Token in its Parent (Left, Right or an
// argument entry); nullptr when Token has no parent or the parent does not
// hold it.
std::unique_ptr<TVXLExprToken>* FindParentSlot(const TVXLExprToken* Token);

// Pushes NOT down to the leaves of a Boolean condition and returns the tree
// that replaces Token (the caller stores it where Token was; its Parent is
// Token's). With Negate the condition is negated:
//   - AND and OR pass the negation to both sides, then change into each
//     other; comparisons and predicates change into their opposite;
//   - a NOT disappears and flips the negation of its operand;
//   - anything that has no opposite (a function such as EXISTS, a column,
//     a constant, an arithmetic operator) keeps a NOT above it; so does an
//     IN or NOT IN over a list of which no item is a constant other than
//     NULL: over a list of NULLs both are False, so neither is the other's
//     negation there.
// So NOT (a = 1 AND b LIKE 'x%') becomes a <> 1 OR b NOT LIKE 'x%', NOT NOT
// c = 1 becomes c = 1, and NOT EXISTS (...) stays as it is.
std::unique_ptr<TVXLExprToken> PushNotDown(std::unique_ptr<TVXLExprToken> Token, bool Negate);
// ReverseOperands on every Reversible comparison reached through binary
// operators and unary operators.
void MirrorComparisons(TVXLExprToken* Condition);

// ---- Questions about a subtree (false for what the walk does not reach) ----

// A function with code UserDefined.
bool ContainsUserFunction(const TVXLExprToken* Token);
// A call whose value may differ between two calls or that may have effects
// of its own: a volatile function (IsVolatileFunctionCode: the clock, a new
// GUID, RAND, a user-defined function) or a routine call (Token itself, not
// its operands).
bool IsVolatileCall(const TVXLExprToken* Token);
// One of those, or a routine call anywhere under Token (as
// ContainsRoutineCall).
bool ContainsVolatileCall(const TVXLExprToken* Token);
// A call that may have effects of its own: a routine call or a
// user-defined function (Token itself, not its operands). It runs once for
// each row or combination of rows it is tested on, never once for several.
bool IsRoutineCall(const TVXLExprToken* Token);
// One of those anywhere under Token, unlike the questions around it: inside
// sub-queries (their select lists, tables, joins and clauses) as well, since
// a sub-query runs its calls each time it is evaluated.
bool ContainsRoutineCall(const TVXLExprToken* Token);
// A column reference (kind 10).
bool ReferencesColumn(const TVXLExprToken* Token);
// A column reference (kind 10), a correlated sub-query or a call of a
// routine or user-defined function: a condition that a filter decides row
// by row, since such a sub-query may read the very row the filter tests,
// and such a call, which may have effects, runs once for each row tested
// (never once for a whole build).
bool ReadsFilteredRow(const TVXLExprToken* Token);
// ReadsFilteredRow of each link of a chain's left spine (top first, each
// link with its operands), learnt from the bottom up with one walk of each
// operand: a link reads the row when its spine's first operand or a right
// operand at or below it does.
std::vector<bool> SpineReadsFilteredRow(const std::vector<TVXLExprToken*>& Spine);
// A sort column (kind 42).
bool ContainsSortColumn(const TVXLExprToken* Token);
// An aggregate function (IsAggregateCode).
bool ContainsAggregate(const TVXLExprToken* Token);
// A query token (kind 36); queries are not entered.
bool ContainsQuery(const TVXLExprToken* Token);
// A query token with code CorrelatedQuery; queries are not entered.
bool ContainsCorrelatedQuery(const TVXLExprToken* Token);
// Whether the subtree reads routine input parameters: a dynamic parameter
// reference whose TableRef (its parameter definition) has code IN or INOUT.
// Queries met are entered: the derived tables, pushed-down conditions and
// ON conditions of their FROM tables, the select list, the WHERE and HAVING
// conditions and the right operand of a set operation.
bool QueryUsesInputParameters(const TVXLExprToken* Token);

// ---- Questions about a query token ----

// The FROM list holds more than one table reference.
bool QueryHasSeveralTables(const TVXLExprToken* Query);
// A WHERE clause, or conditions pushed down to some FROM table.
bool QueryHasConditions(const TVXLExprToken* Query);
// Some argument from QueryArg::Options on has code NoJoinOptimize /
// JoinOptimizeCosts.
bool QueryHasNoJoinOptimize(const TVXLExprToken* Query);
bool QueryHasJoinOptimizeCosts(const TVXLExprToken* Query);

// ---- Navigation ----

// Whether Root is Token or one of its ancestors (through Parent).
bool IsWithin(const TVXLExprToken* Token, const TVXLExprToken* Root);

// While it lives, the ancestor searches below (FindEnclosingQuery and the
// rest) that climb into the chain whose left spine it is given (LeftSpine,
// top first) go from any of its links straight to its top: from every
// operand of a chain, a search then costs no more than the height of the
// chain once. The links skipped are binary operators, which no search looks
// for. A pass over a chain holds one while it works on the chain's
// operands, which must not move the chain's links meanwhile. This thread
// only; shortcuts nest.
class TChainShortcut {
 public:
  explicit TChainShortcut(const std::vector<TVXLExprToken*>& Spine);
  ~TChainShortcut();
  TChainShortcut(const TChainShortcut&) = delete;
  TChainShortcut& operator=(const TChainShortcut&) = delete;

 private:
  const std::vector<TVXLExprToken*>* Spine_ = nullptr;
};

// The nearest ancestor (through Parent, Token itself excluded) of kind 36;
// nullptr when none.
TVXLExprToken* FindEnclosingQuery(const TVXLExprToken* Token);
// The nearest ancestor query that is not the right operand of a set
// operation (its SetOperation argument is absent or has code 0).
TVXLExprToken* FindEnclosingMainQuery(const TVXLExprToken* Token);
// The nearest ancestor of kind 4 (block).
TVXLExprToken* FindEnclosingBlock(const TVXLExprToken* Token);
// The nearest ancestor of kind 24, 34 or 40 (function, procedure, script).
TVXLExprToken* FindEnclosingRoutine(const TVXLExprToken* Token);
// The token of the subtree that starts first in the source, through binary
// and unary operators (on equal positions the right operand's); used to
// place error positions. Any other token is its own leftmost token.
TVXLExprToken* LeftmostToken(TVXLExprToken* Token);
// The first column reference of the subtree, in walk order with left
// operands before right ones (the order of the text), whose position
// (Line, Column) is strictly after After's; with After nullptr, the first.
// Calling again with the previous result enumerates the column references.
TVXLExprToken* NextColumnReference(TVXLExprToken* Token, const TVXLExprToken* After);
// SUM, SUMSQUARE, RUNSUM, AVG, STDDEV, MIN, MAX, COUNT or LIST (SameText) to
// its function code; 0 for any other name.
TVXLFunctionCode AggregateCodeByName(const std::string& Name);

// ---- Join helpers (Query is a query token; tables are its FROM list's) ----

// Whether some token of the tree under Token (its sub-queries included)
// refers to one of Tables.
bool RefersToAnyOf(const TVXLExprToken* Token, const std::vector<const TVXLExprToken*>& Tables);

// Writes each FROM table reference's position into its ColumnId.
void NumberFromTables(TVXLExprToken* Query);
// A LEFT OUTER join marked parenthesized: the stored form of X RIGHT JOIN B
// where X joins several tables. It brings in X's root and stands for the
// whole of X: its ON condition may read every table joined below that
// root, and where no combination of them meets it, all of them take their
// NULL row together.
bool IsGroupJoin(const TVXLExprToken* Join);
// The FROM table whose join list holds a join with code JoinCode bringing in
// TableRef; tables in FROM order, each join list in order; nullptr when none.
TVXLExprToken* FindJoiningTableRef(const TVXLExprToken* Query, TVXLJoinCode JoinCode,
                                   const TVXLExprToken* TableRef);
// Some FROM table INNER-joins TableRef.
bool HasInnerJoinTo(const TVXLExprToken* Query, const TVXLExprToken* TableRef);
// Starting at TableRef and moving up the chain of INNER joins that bring in
// the current table: true as soon as the current table is brought in by a
// join of code JoinCode.
bool JoinChainContains(const TVXLExprToken* Query, TVXLJoinCode JoinCode, const TVXLExprToken* TableRef);
// Some join other than ExceptJoin, in any FROM table's join list, brings in
// TableRef.
bool IsJoinedElsewhere(const TVXLExprToken* Query, const TVXLExprToken* ExceptJoin,
                       const TVXLExprToken* TableRef);
// Whether the condition reads a column of TableRef: AND and OR either side;
// comparisons the column references of both operands; other binary
// operators no; predicates and functions the column references of every
// argument; unary operators their operand. The sub-queries among these
// count with every reference of theirs to TableRef. A column reference
// counts whether or not a join filter marked it an outer reference.
bool ConditionReferencesTable(const TVXLExprToken* Condition, const TVXLExprToken* TableRef);
// Some argument of List does.
bool AnyConditionReferencesTable(const TVXLExprToken* List, const TVXLExprToken* TableRef);
// True unless a column reference the condition reads (as above; AND and OR
// both sides; its sub-queries' references to TableRef's FROM list too)
// belongs to a table whose FROM position is after TableRef's.
bool ConditionUsesPriorTables(const TVXLExprToken* TableRef, const TVXLExprToken* Condition);
// The index in TableRef's join list just after the last join whose table is
// read by some argument of List; 0 when none. Inserting a join there keeps
// every table its conditions read joined before it.
int32_t LastReferencedJoinIndex(const TVXLExprToken* TableRef, const TVXLExprToken* List);
// With Insert, B is removed from the FROM list and inserted at A's position;
// without, A and B exchange places. Then NumberFromTables. Nothing when
// either is not in the FROM list.
void MoveFromTable(TVXLExprToken* Query, TVXLExprToken* A, TVXLExprToken* B, bool Insert);
// Turns the chain of joins that brings in TableRef around so that TableRef
// comes first: each join on the way changes direction (its ON comparisons
// mirrored) and the FROM list is reordered to match.
void MakeDrivingTable(TVXLExprToken* Query, TVXLJoinCode JoinCode, TVXLExprToken* TableRef);
// Whether Condition is never True on a row where every column of TableRef
// is NULL (the NULL row an outer join gives it): a comparison, BETWEEN,
// NOT BETWEEN, LIKE, NOT LIKE or an IN list of a column of TableRef, IS
// NOT NULL of one, an AND with such a term, an OR of two. Anything else
// (IS NULL, COALESCE, CASE, a function, NOT IN a sub-query, an expression
// of the column) may be True there.
bool RejectsNullRow(const TVXLExprToken* Condition, const TVXLExprToken* TableRef);
// Each LEFT OUTER join (not one of a whole item, IsGroupJoin) whose table
// a term of the WHERE condition Where (its top-level AND terms) rejects
// the NULL row of (RejectsNullRow) becomes an INNER join: the rows the
// outer join would add are the ones WHERE drops. Answers whether one did.
bool InnerJoinsWhereRequires(TVXLExprToken* Query, const TVXLExprToken* Where);

}  // namespace vxl
