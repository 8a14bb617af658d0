// The analysis of a filter condition: which conditions of a cursor filter an
// index can serve, what each costs, which condition of a chain of ANDs is
// decided first, and where reading the rows of a cheap condition beats a
// dear index scan. TVXLCompiledExpr::AnalyzeFilter runs these steps in
// order; the query planner also uses the level rules.
//
// Every step writes the condition fields of the tokens it visits (OptLevel,
// ScanName, KeyCount, Cost, PlanLevel) and may reorder the operands of ANDs
// in place; Parent links must be right, since conditions are moved through
// them. What an index can do for a single condition is the expression's
// AnalyzeCondition; the table's rows, row size and row-scan name are its
// GetRowCount, GetRowSize and GetScanName. Key counts and costs are computed
// only when the expression's WithCosts is set. A nullptr token is left
// alone by every step.
#pragma once

#include <cstdint>

#include "sql/vxlcompiledexpr.h"
#include "sql/vxltoken.h"

namespace vxl {

// The values of TVXLExprToken::OptLevel.
namespace OptLevel {
inline constexpr uint8_t RowScan = 0;    // decided by reading rows
inline constexpr uint8_t Partial = 1;    // an AND or OR whose sides differ
inline constexpr uint8_t IndexScan = 2;  // an index serves it
}  // namespace OptLevel

// The level of an AND: 2 when both sides are 2, 0 when both are 0, else 1.
uint8_t CombineAndLevels(uint8_t A, uint8_t B);
// The level of an OR: 2 when both sides are 2; 1 when both are 1; else 1
// when a side at level 2 has its flag set (the analysis passes whether the
// side is a CONTAINS or DOES NOT CONTAIN predicate); else 0.
uint8_t CombineOrLevels(uint8_t A, bool FlagA, uint8_t B, bool FlagB);

// Gives Token and its conditions their levels, scan names and (WithCosts)
// key counts and costs. Every token visited starts as a row scan (level 0,
// the expression's scan name, its row count and row size times row count);
// a single condition an index might serve (a comparison of a column with a
// value, a predicate on a column with values, a function, a unary operator,
// a condition without columns) is then handed to AnalyzeCondition; AND takes
// the smaller and OR the larger key count and cost of its sides.
void AnalyzeConditionTree(TVXLCompiledExpr& Expr, TVXLExprToken* Token);

// The better of two conditions: the cheaper when WithCosts is set and the
// costs differ; otherwise the one with the higher level, A on a tie.
TVXLExprToken* BetterCondition(const TVXLCompiledExpr& Expr, TVXLExprToken* A, TVXLExprToken* B);
// The best condition of the chain of ANDs Token heads (Token itself when it
// is no AND); sets the PlanLevel of the chain's tokens below Token to their
// depth counted from Token's PlanLevel.
TVXLExprToken* BestCondition(const TVXLCompiledExpr& Expr, TVXLExprToken* Token);
// Moves the best condition of each chain of ANDs to the front, so that it is
// decided first; true when anything moved. A tree of more than 64 ANDs only
// has its best operand change places with its first (each operand that is
// an AND of its own reordered on its own) and keeps its shape: the full
// reordering costs the square of the chain's length and leaves it leaning
// right, where every later walk would recurse once per term.
bool ReorderAndConditions(const TVXLCompiledExpr& Expr, TVXLExprToken* Token);

// With WithCosts: wherever reading the rows of an AND's cheaper side costs
// less than its dearer side's own scan, the dearer side becomes a row scan
// over those rows, the AND's key count is the cheaper side's and its cost
// the sum of both; the cheaper side is moved first. ANDs with a CONTAINS or
// DOES NOT CONTAIN side are left as they are. Children are balanced before
// their parents. In a left spine of more than 64 ANDs and ORs the sides keep
// their places (see ReorderAndConditions).
void BalanceCosts(TVXLCompiledExpr& Expr, TVXLExprToken* Token);

}  // namespace vxl
