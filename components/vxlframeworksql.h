// What the framework reads from an SQL text for the provider support of a
// dataset: the one table a statement works on, and an index definition
// for its ORDER BY. Both look at the statement's outermost level only
// (nothing inside parentheses), past comments and quoted texts.
#pragma once

#include <memory>
#include <string>

#include "components/vxlframeworkdataset.h"

namespace vxl {

// The table of SELECT ... FROM t, INSERT INTO t, UPDATE t and DELETE FROM
// t, without quotes ("s"."t" gives s.t); '' when the statement names more
// than one table (a comma or a join after the first), reads from a derived
// table, or is of another kind.
std::string GetTableNameFromSQL(const std::string& SQL);

// An unnamed index definition of the columns of the statement's ORDER BY,
// in order (a qualified name by its last part, a number by the field at
// that position of DataSet), DescFields those sorted DESC; nil without an
// ORDER BY, or when an item is an expression or names no field of DataSet.
std::unique_ptr<TVXLIndexDef> GetIndexForOrderBy(const std::string& SQL, TVXLBaseDataSet& DataSet);

}  // namespace vxl
