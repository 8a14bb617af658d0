// The columns of a statement's result cursor as a client sees them, shared by
// the test programs that compare result rows (the SQL-file runner and the
// differential test). Header only: the support library links no engine layer
// above the foundation.
#pragma once

#include <cstdint>
#include <vector>

#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"

namespace vxl::test {

// The column indexes of Cursor's visible columns, in display order: the
// cursor's own column list where it has one, else every column that is
// neither hidden nor one of the engine's "__" work columns.
inline std::vector<int32_t> VisibleColumnIndexes(TVXLCursor& Cursor) {
  std::vector<int32_t> Columns;
  TVXLCursorColumns& Visible = Cursor.CursorColumns();
  for (int32_t I = 0; I < Visible.Count(); ++I)
    if (TVXLColumn* C = Visible.GetColumn(I)->GetSourceColumn()) Columns.push_back(C->Index());
  if (Columns.empty())
    for (int32_t I = 0; I < Cursor.Columns().Count(); ++I) {
      auto* C = static_cast<TVXLColumn*>(Cursor.Columns().Item(I));
      if (!C->Hidden() && !C->GetName().starts_with("__")) Columns.push_back(C->Index());
    }
  return Columns;
}

}  // namespace vxl::test
