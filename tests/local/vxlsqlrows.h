// Running SQL through a database in tests (local, or remote through a
// server): a statement whose result is not read, and a query's rows as
// text.
#pragma once

#include <memory>
#include <string>

#include "local/execution/vxlstmtmgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "model/vxlcursor.h"

namespace vxl::test {

// Prepares and executes SQL; its cursor, if any, is freed unread.
inline void RunSQL(TVXLDatabaseManager& D, const std::string& SQL) {
  std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
  std::unique_ptr<TVXLCursor> C(St->Execute());
}

// Every row of a cursor from its first, values joined by "|" (NULL as
// "NULL"), each row ended by a newline. The cursor stays open.
inline std::string CursorText(TVXLCursor& C) {
  std::string Out;
  std::unique_ptr<TVXLCursorRow> Row = C.CreateRow();
  TVXLCursorColumns& Visible = C.CursorColumns();
  for (C.First(); !C.Eof(); C.Next()) {
    C.GetCurrentRow(*Row, false);
    for (int32_t I = 0; I < Visible.Count(); ++I) {
      if (I > 0) Out += "|";
      TVXLValue* V = Row->RowValues().GetValue(Visible.GetColumn(I)->GetSourceColumn()->Index());
      Out += V->GetIsNull() ? "NULL" : V->GetAsString();
    }
    Out += "\n";
  }
  return Out;
}

// Every row of a query, as CursorText gives them.
inline std::string SQLRows(TVXLDatabaseManager& D, const std::string& SQL) {
  std::unique_ptr<TVXLStatementManager> St(D.PrepareStatement(SQL));
  std::unique_ptr<TVXLCursor> C(St->Execute());
  return CursorText(*C);
}

}  // namespace vxl::test
