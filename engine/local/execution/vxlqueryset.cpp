// UNION, EXCEPT and INTERSECT of two generated results.
//
// The combined query's rows are read once and sorted (each column under
// the collation of this query's result column); every row of this result
// is then found among them by binary search, so no pair of rows is compared
// blindly. Multiplicity: EXCEPT ALL keeps m - n copies of a row that occurs
// m times here and n times there, INTERSECT ALL min(m, n).
#include <algorithm>
#include <memory>
#include <vector>

#include "local/execution/vxlquerymgr.h"
#include "local/storage/vxlrowset.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcursor.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"
#include "sql/vxlvalue.h"

namespace vxl {

bool TVXLQueryManager::ApplySetOperation(bool) {
  std::unique_ptr<TVXLCursor> NoCursor;
  bool Generated = false;
  if (!SetOperand_->Execute(false, "", true, NoCursor, Generated, false)) return false;
  TVXLTableManager& Other = *SetOperand_->ResultManager();
  const TVXLExprToken* Op = SetOperand_->Query()->Arg(QueryArg::SetOperation);
  const uint8_t Code = Op ? Op->Code : 0;
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);

  // The other rows in this result's layout.
  std::vector<std::unique_ptr<TVXLTableRow>> OtherRows;
  {
    std::unique_ptr<TVXLTableRow> Read = Other.NewRowBuffer();
    const int32_t Last = Other.GetLastRowNumber();
    OtherRows.reserve(static_cast<size_t>(std::max(0, Other.GetRowCount())));
    for (int32_t RowNo = 1; RowNo <= Last; ++RowNo) {
      if (!Other.ReadRow(RowNo, *Read) || (Read->GetStatus() & rsDeleted) != 0) continue;
      std::unique_ptr<TVXLTableRow> Row = ResultManager_->NewRowBuffer();
      Row->SetAllNull();
      // Values by position: the other query's select items line up with
      // this one's visible items.
      int32_t OtherPos = 1;
      for (int32_t I = 0; I < List->ArgCount(); ++I) {
        if (!List->Arg(I) || List->Arg(I)->Hidden()) continue;
        if (OtherPos < Read->GetCount()) Row->GetValue(I + 1)->Assign(*Read->GetValue(OtherPos));
        ++OtherPos;
      }
      OtherRows.push_back(std::move(Row));
    }
  }

  if (Code == ClauseCode::Union || Code == ClauseCode::UnionAll) {
    for (auto& Row : OtherRows) {
      RowBuffer_->Assign(*Row);
      if (Code == ClauseCode::Union && IsDistinctDuplicate()) continue;
      InsertResultRow();
    }
    return true;
  }

  std::vector<TVXLTableRow*> Sorted;
  Sorted.reserve(OtherRows.size());
  for (auto& Row : OtherRows) Sorted.push_back(Row.get());
  auto Less = [this](TVXLTableRow* A, TVXLTableRow* B) { return CompareResultRows(*A, *B) < 0; };
  std::stable_sort(Sorted.begin(), Sorted.end(), Less);
  // Copies of each distinct other row already matched (at the first index
  // of its run of equal rows).
  std::vector<int32_t> Used(Sorted.size(), 0);
  const bool All = Code == ClauseCode::ExceptAll || Code == ClauseCode::IntersectAll;
  const bool Except = Code == ClauseCode::Except || Code == ClauseCode::ExceptAll;

  const int32_t Last = ResultManager_->GetLastRowNumber();
  for (int32_t RowNo = 1; RowNo <= Last; ++RowNo) {
    if (!ResultManager_->ReadRow(RowNo, *RowBuffer_) || (RowBuffer_->GetStatus() & rsDeleted) != 0) continue;
    TVXLTableRow* Probe = RowBuffer_.get();
    const auto Lo = std::lower_bound(Sorted.begin(), Sorted.end(), Probe, Less);
    const auto Hi = std::upper_bound(Lo, Sorted.end(), Probe, Less);
    const int32_t Matches = static_cast<int32_t>(Hi - Lo);
    bool Keep;
    if (!All) {
      Keep = Except ? Matches == 0 : Matches > 0;
    } else {
      bool Matched = false;
      if (Matches > 0) {
        int32_t& Count = Used[static_cast<size_t>(Lo - Sorted.begin())];
        Matched = Count < Matches;
        if (Matched) ++Count;
      }
      // EXCEPT ALL drops one copy per matching other row; INTERSECT ALL
      // keeps one copy per matching other row.
      Keep = Except ? !Matched : Matched;
    }
    if (Keep) continue;
    int32_t Version = RowBuffer_->GetVersion();
    ResultManager_->DoDeleteRow(*RowBuffer_, RowNo, RowBuffer_->GetStamp(), Version);
  }
  return true;
}

}  // namespace vxl
