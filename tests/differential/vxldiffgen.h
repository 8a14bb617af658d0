// The seeded generator of the differential test: small random tables,
// views and indexes, and random statements written in both dialects.
//
// Only shapes on which the two dialects agree are generated. Where the
// dialects differ by rule, the generator either leaves the shape out or
// writes the SQLite form so that it means what ours means; the table in
// vxldiffgen.cpp lists every such rule.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "differential/vxldiffnode.h"

namespace vxl::diff {

// Shapes that our engine answered wrongly. Those mended are generated, and a
// run can hold one back with "--without=<name>" to see whether a mismatch is
// new; those still Held are generated only when "--with=<name>" (or
// --with=all) asks for them, until the mend lands and the flag goes.
struct TPendingShape {
  const char* Name;
  const char* Shape;
  bool Held = false;
};
inline constexpr TPendingShape PendingShapes[] = {
    {"same-table-subquery", "an uncorrelated sub-query over a table of the outer query (with a WHERE of its own, through a view, or over an index)"},
    {"distinct-aggregate", "SELECT DISTINCT together with aggregates, GROUP BY or HAVING"},
    {"asc-over-desc-index", "an ascending ORDER BY item over a column of a descending index"},
    {"one-sided-join", "an inner JOIN whose ON condition does not refer to both tables"},
    {"hidden-empty-text", "a text expression of declared size 0 (SUBSTRING ... FOR 0, '') that can land in a hidden column"},
    {"view-subquery", "a view whose query holds a sub-query"},
    {"having-subquery", "a sub-query in HAVING that reads a group column"},
    {"on-subquery", "a sub-query in a JOIN's ON condition that reads either joined table"},
    {"not-in-null-items", "NOT over IN, or NOT IN, with a list whose items may be NULL"},
    {"comma-after-outer-join", "a table joined by a comma after an outer join, none or some of its rows qualifying"},
    {"computed-over-join", "computed items over computed items over a join, three and four derived tables deep"},
    {"on-reads-outer-joined-table",
     "an inner JOIN after an outer join whose ON condition reads the outer-joined table and not the table it joins"},
    {"on-reads-earlier-tables",
     "an inner JOIN after an outer join whose ON condition reads only tables before it, not the table it joins"},
    {"four-table-from", "a FROM clause of four tables, the last two by comma, joined by WHERE terms"},
    {"comma-join-after-outer-join", "a table joined by a comma after an outer join, with a JOIN of its own"},
    {"correlation-name-scope",
     "a sub-query over the outer query's table under a correlation name, reading the outer row by the table's own "
     "name (in a select item, WHERE, UPDATE and DELETE)"},
    {"comma-before-right-join", "a table joined by a comma before a FROM item that starts with a RIGHT OUTER JOIN"},
    {"date-timestamp-mixed", "a DATE compared with a TIMESTAMP with the constant on the left, or column against column"},
    {"right-join-after-join", "a RIGHT OUTER JOIN after an inner or LEFT JOIN of the same FROM item"},
    {"mixed-join-items", "FROM items after commas, each of inner, LEFT and RIGHT joins, read with IS NULL, COALESCE, "
                         "aggregates and DISTINCT"},
    {"on-reads-earlier-item",
     "a join whose ON condition reads a table of an earlier FROM item (a RIGHT JOIN's whole left side among them) and "
     "not the table that holds it"},
    {"table-free-on-term",
     "an ON term that reads no table of the query (a constant comparison, an uncorrelated EXISTS or IN) in a join "
     "before a RIGHT or LEFT JOIN"},
    {"earlier-item-before-right-join",
     "an inner JOIN's ON term that reads an earlier FROM item, in a chain of inner joins a RIGHT JOIN keeps whole"},
};
inline constexpr int32_t PendingShapeCount = sizeof PendingShapes / sizeof PendingShapes[0];

struct TShapes {
  TShapes() {
    for (int32_t I = 0; I < PendingShapeCount; ++I) With[I] = !PendingShapes[I].Held;
  }
  // Indexed like PendingShapes: true generates the shape.
  bool With[PendingShapeCount];
  // The most rows a table starts with, and how many in 100 of its values
  // are NULL. Past the usual 8 rows, keys spread over a wider range and
  // no product is generated, so that 32-bit arithmetic never wraps.
  int32_t MaxRows = 8;
  int32_t NullPercent = 15;
  bool Wide() const { return MaxRows > 8; }
  bool SameTableSubquery() const { return With[0]; }
  bool DistinctAggregate() const { return With[1]; }
  bool AscOverDescIndex() const { return With[2]; }
  bool OneSidedJoin() const { return With[3]; }
  bool HiddenEmptyText() const { return With[4]; }
  bool ViewSubquery() const { return With[5]; }
  bool HavingSubquery() const { return With[6]; }
  bool OnSubquery() const { return With[7]; }
  bool NotInNullItems() const { return With[8]; }
  // Whether the shape of that name is generated.
  bool Generates(std::string_view Name) const {
    for (int32_t I = 0; I < PendingShapeCount; ++I)
      if (Name == PendingShapes[I].Name) return With[I];
    return false;
  }
};

// One statement that changes the database, and the query that shows the
// table it changed.
struct TChange {
  TNode Statement;
  std::string Check;  // the same text in both dialects
};

// A condition over one table's rows and the queries that count the rows for
// which it is true, false and unknown: together they count every row.
struct TPartition {
  TNode True;
  TNode False;
  TNode Unknown;
  std::string All;  // the same text in both dialects
};

// Prepared queries read again around two transactions of one table: the
// first transaction's writes are rolled back, the second's are as many
// statements of the same kind on other rows, and committed.
struct TRollbackRound {
  std::vector<TNode> Queries;
  std::vector<TNode> FirstWrites;
  std::vector<TNode> SecondWrites;
};

// Two tables of their own whose text columns differ in case sensitivity,
// and queries that equate the two columns in both FROM orders and both
// orders of the operands (both dialects compare under the left operand's
// collation).
struct TCollationRound {
  std::vector<TNode> Setup;
  std::vector<TNode> Queries;
  std::vector<TNode> Teardown;
};

// Two tables of their own with DATE and TIMESTAMP columns, queries and
// changes that compare them with each other and with constants of either
// type on either side. Ours converts the right operand to the left one's
// type (a TIMESTAMP to its day, a DATE to its midnight); SQLite gets the
// same conversion written out over texts of a fixed format.
struct TDateRound {
  std::vector<TNode> Setup;
  std::vector<TNode> Queries;
  std::vector<TChange> Changes;
  std::vector<TNode> Teardown;
};

// Prepared joins of a table with derived tables and views of it (DISTINCT,
// GROUP BY, a condition with EXISTS, inner, left and comma joins, either
// side first), read again after each of its writes: DELETE, UPDATE and
// INSERT of single keys, some inside a transaction committed at its end
// (Begin and Commit give the writes that open and close it).
struct TKeptRound {
  std::vector<TNode> Queries;
  std::vector<TNode> Writes;
  size_t Begin = 0;
  size_t Commit = 0;
};

class TGenerator {
 public:
  TGenerator(uint64_t Seed, const TShapes& Shapes);
  ~TGenerator();
  TGenerator(const TGenerator&) = delete;
  TGenerator& operator=(const TGenerator&) = delete;

  // CREATE TABLE, INSERT and CREATE VIEW statements.
  std::vector<TNode> Setup();
  // CREATE INDEX statements (the indexes were chosen with the tables).
  std::vector<TNode> Indexes();
  // DROP statements that leave the database empty again.
  std::vector<TNode> Teardown();
  // One query.
  TNode Query();
  // One UPDATE, DELETE or INSERT ... SELECT.
  TChange Change();
  TPartition Partition();
  TRollbackRound RollbackRound();
  TCollationRound CollationRound();
  TDateRound DateRound();
  TKeptRound KeptRound();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl_;
};

}  // namespace vxl::diff
