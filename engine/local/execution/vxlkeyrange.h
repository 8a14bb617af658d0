// Key ranges from a statement's condition: which index a condition lets a
// walk start from, and the rows of that index's key range.
//
// A condition is a conjunction; each conjunct of the form "column op value"
// or "value op column" (op one of =, <, <=, >, >=) and each "column BETWEEN
// value AND value" whose value is a constant or a dynamic parameter is a
// key term. A key range is the longest run of equality terms on an index's
// leading columns, then at most one lower and one upper bound on the next
// column. The range only narrows the rows a statement looks at: every row
// of it must still pass the whole condition, and every row the condition
// accepts lies in it (bounds are taken inclusively, so a strict bound keeps
// its boundary rows for the condition to reject).
//
// An index is used for a column only where its order agrees with the
// condition's comparison: text columns need the index column's collation to
// be the column reference's, and no partial (leading characters) compare.
// At execution a value of another type class than the index column (text
// against a number, a date against a time) gives no range: the caller reads
// every row as before.
//
// Ownership: the tokens belong to the statement tree; nothing is kept.
// Session thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace vxl {

class TVXLCursor;
class TVXLExprEvaluator;
class TVXLExprToken;
class TVXLIndexedLocalCursor;
class TVXLLocalCursor;
class TVXLValue;

// One key term of a conjunction: Column Code Value, Code seen from the
// column's side (Equal, Less, LessOrEqual, Greater or GreaterOrEqual).
struct TVXLKeyTerm {
  TVXLExprToken* Column = nullptr;
  uint8_t Code = 0;
  TVXLExprToken* Value = nullptr;
};

// Appends the key terms of Condition (ANDs walked; any other node adds
// nothing). Nil adds nothing.
void CollectKeyTerms(TVXLExprToken* Condition, std::vector<TVXLKeyTerm>& Terms);

// The argument of a conjunct "column = ?" of Condition whose column is the
// only column of the cursor's active index (nullptr when there is none).
TVXLExprToken* KeyArgument(TVXLCursor& Cursor, TVXLExprToken* Condition);

// Condition is itself "column = Argument" (either way round, no partial
// compare), Argument evaluated, and Key, the argument's value as the
// column's key holds it, equals that value: the entries of Key in an index
// of the column are exactly the rows the condition accepts. Whole-number
// keys only (a text key's collation, a fraction or a NULL answers False).
bool ExactKeyEquality(TVXLExprToken* Condition, TVXLExprToken* Argument, TVXLValue& Key);

// A key range of one index of a cursor.
struct TVXLKeyRange {
  int32_t IndexNo = -1;
  // The values of the index's leading columns, in order.
  std::vector<TVXLExprToken*> Equal;
  // Bounds on the column after them (nil: open), in value order.
  TVXLExprToken* Lower = nullptr;
  TVXLExprToken* Upper = nullptr;
  bool Usable() const { return IndexNo >= 0; }
};

// The key range that Terms give index IndexNo of Cursor: the equality terms
// on its leading columns, then the bounds on the next; not Usable when they
// bound none of its columns (or the index is a text index).
TVXLKeyRange KeyRangeOf(TVXLCursor& Cursor, const std::vector<TVXLKeyTerm>& Terms, int32_t IndexNo);

// The index of Cursor that Terms narrow most (the most equality columns,
// then a bound, then a unique key, then the smallest key); not Usable when
// no index starts with a termed column.
TVXLKeyRange ChooseKeyRange(TVXLCursor& Cursor, const std::vector<TVXLKeyTerm>& Terms);

// The row numbers of Range's index entries, ascending, its values evaluated
// by Evaluator. An empty list when a value is NULL (the condition accepts
// no row then). False, and Rows empty, when a value cannot be compared with
// its index column's keys: the caller walks the whole table instead. The
// caller holds the table for the statement (no other writer).
bool CollectKeyRangeRows(TVXLLocalCursor& Cursor, const TVXLKeyRange& Range, TVXLExprEvaluator& Evaluator,
                         std::vector<int32_t>& Rows);

// The row numbers, ascending and each once, of the entries of index IndexNo
// of Cursor whose first column holds one of Keys (NULLs among them find
// nothing; a duplicate finds its rows once). False, and Rows empty, when a
// key cannot be compared with the column's keys or the index is not a
// table index: the caller walks the whole table instead. The caller holds
// the table for the statement (no other writer).
bool CollectKeyListRows(TVXLLocalCursor& Cursor, int32_t IndexNo, const std::vector<TVXLValue*>& Keys,
                        std::vector<int32_t>& Rows);

// Bounds the moves of Cursor to the key range that Conditions (each a
// conjunction, all of them ANDed, as its filters take them) give its active
// index, its values evaluated by Evaluator (SetWalkRange): a live walk then
// seeks its first key and stops after its last instead of stepping over
// every entry the filters reject. The filters still decide every row. False,
// nothing set, when the conditions bound no leading column of the index or
// a value cannot be held exactly by its key column.
bool HoldKeyWalkRange(TVXLIndexedLocalCursor& Cursor, const std::vector<TVXLExprToken*>& Conditions,
                      TVXLExprEvaluator& Evaluator);

}  // namespace vxl
