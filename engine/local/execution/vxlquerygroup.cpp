// Row generation by query shape: plain rows with RANGE, DISTINCT, GROUP BY,
// aggregates, and the second pass with HAVING.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "local/execution/vxlcursorvalue.h"
#include "local/execution/vxlgrouptable.h"
#include "local/execution/vxlquerymgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxlrowset.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlindex.h"
#include "model/vxlrow.h"
#include "model/vxltable.h"
#include "sql/vxldatatype.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxlvalue.h"

namespace vxl {

namespace {

bool IsAggregateItem(const TVXLExprToken* E) {
  if (!E || E->Kind != TokenKind::Function) return false;
  switch (E->Code) {
    case FunctionCode::Avg:
    case FunctionCode::Count:
    case FunctionCode::Max:
    case FunctionCode::Min:
    case FunctionCode::List:
    case FunctionCode::StdDev:
    case FunctionCode::Sum:
    case FunctionCode::SumSquare:
    case FunctionCode::RunSum:
      return true;
    default:
      return false;
  }
}

// The per-row items of an aggregate query when each is SUM or COUNT of a
// stored whole-number column, of the length of a stored character or byte
// column, SUM of a stored float column, or COUNT(*): they are added up in
// plain integers (a float's in doubles, each step as the evaluator takes
// it) straight from
// the bytes of the row of the column's table (the driver's or a joined
// table's, as the join walk left it), without binding and
// evaluating every token and writing every total into the result row for
// each row. The totals go into the result row's columns the evaluator would
// have used, so the rest of the generation cannot tell the two apart.
class TAggregateScan {
 public:
  // The tables' references and the row buffers of their cursor values.
  using TRows = std::vector<std::pair<const TVXLExprToken*, TVXLRowValues*>>;

  // False when a per-row item needs the evaluator. Late items are left to
  // the second pass; Rows the source tables' rows; Result the result row
  // the aggregates are bound to. With Left, an item the scan cannot add up
  // is marked there instead (sized to the list), for the evaluator to take
  // row by row beside the scan: False then only when the scan takes none.
  bool Plan(const TVXLExprToken* List, const std::vector<bool>& LateItems, const TRows& Rows, TVXLRowValues& Result,
            std::vector<bool>* Left = nullptr) {
    if (Left) Left->assign(static_cast<size_t>(List ? List->ArgCount() : 0), false);
    for (int32_t I = 0; List && I < List->ArgCount(); ++I) {
      if (LateItems[static_cast<size_t>(I)]) continue;
      const TVXLExprToken* SC = List->Arg(I);
      const TVXLExprToken* E = SC ? SC->Arg(0) : nullptr;
      if (!E) continue;
      TItem It;
      if (PlanItem(I, E, Rows, Result, It)) {
        Items_.push_back(It);
      } else if (Left) {
        (*Left)[static_cast<size_t>(I)] = true;
      } else {
        Items_.clear();
        return false;
      }
    }
    Next_.resize(Items_.size());
    NextReal_.resize(Items_.size());
    NextSet_.resize(Items_.size());
    Totals_.assign(Items_.size(), TTotal{});
    return !Items_.empty();
  }

  // One item's running total (Real for a float's); NULL until Set.
  struct TTotal {
    int64_t Total = 0;
    double Real = 0;
    bool Set = false;
  };
  // The totals of one set of rows (a group) take Width() of them.
  size_t Width() const { return Items_.size(); }

  // The group key E read straight from its row too, when it is a stored
  // whole-number column of a source table of type Type.
  bool PlanKey(const TVXLExprToken* E, const TRows& Rows, uint8_t Type) {
    const TVXLColumn* C = StoredColumn(E, Rows, KeyRow_);
    if (!C || C->DataType() != Type) return false;
    switch (Type) {
      case DataTypeSmallInt: KeyWidth_ = 2; break;
      case DataTypeInteger: KeyWidth_ = 4; break;
      case DataTypeBigInt: KeyWidth_ = 8; break;
      default: return false;
    }
    KeyOffset_ = C->RowOffset();
    return true;
  }
  // The planned key of the current rows; False when the row buffer is
  // short.
  bool ReadKey(bool& Null, int64_t& Key) const {
    const TVXLBytes& Bytes = KeyRow_->RowStream().GetBuffer();
    const int64_t At = KeyRow_->RowOffset();
    if (At < 0 || At + KeyOffset_ + 1 + KeyWidth_ > static_cast<int64_t>(Bytes.size())) return false;
    const uint8_t* P = Bytes.data() + At + KeyOffset_;
    Null = P[0] == 0;
    Key = Null ? 0 : ReadStoredWhole(P + 1, KeyWidth_);
    return true;
  }

  // Adds the current row. False, with nothing added, when a total would
  // leave its type's range (or the row buffer is short): the caller then
  // stores the totals and evaluates this row and the rest as usual, which
  // raises the error the evaluator raises.
  bool Add() { return AddTo(Totals_.data()); }
  void Store(TVXLRowValues& Result, const std::vector<int32_t>& ItemColumns) {
    StoreFrom(Totals_.data(), Result, ItemColumns);
  }

  // Add and Store on the totals at Totals (Width() of them).
  bool AddTo(TTotal* Totals) {
    for (size_t K = 0; K < Items_.size(); ++K) {
      const TItem& It = Items_[K];
      const uint8_t* Base = nullptr;
      int64_t Room = 0;
      if (It.Row) {
        const TVXLBytes& Bytes = It.Row->RowStream().GetBuffer();
        const int64_t At = It.Row->RowOffset();
        if (At < 0 || At > static_cast<int64_t>(Bytes.size())) return false;
        Base = Bytes.data() + At;
        Room = static_cast<int64_t>(Bytes.size()) - At;
      }
      bool Null = false;
      int64_t V = 0;
      switch (It.Source) {
        case TSource::Star:
          break;
        case TSource::Float: {
          if (It.Offset + 1 + static_cast<int64_t>(sizeof(double)) > Room) return false;
          double D = 0;
          Null = Base[It.Offset] == 0;
          if (!Null) std::memcpy(&D, Base + It.Offset + 1, sizeof D);
          // The evaluator's step: the total so far widened, the value added
          // and the sum narrowed again; one it would refuse (not a number,
          // beyond the double range) is left to it.
          double Real = Totals[K].Real;
          if (!Null) {
            const Extended Sum = (Totals[K].Set ? static_cast<Extended>(Real) : 0.0L) + static_cast<Extended>(D);
            if (std::isnan(Sum) || std::fabs(Sum) > static_cast<Extended>(DBL_MAX)) return false;
            Real = static_cast<double>(Sum);
          }
          NextReal_[K] = Real;
          NextSet_[K] = Totals[K].Set || !Null;
          continue;
        }
        case TSource::Whole:
          if (It.Offset + 1 + It.Width > Room) return false;
          Null = Base[It.Offset] == 0;
          if (!Null) V = ReadStoredWhole(Base + It.Offset + 1, It.Width);
          break;
        case TSource::Length:
          // The length of NULL is 0, not NULL.
          if (It.Offset + (It.Fixed ? 1 : 3) > Room) return false;
          if (Base[It.Offset] != 0) {
            if (It.Fixed) {
              V = It.Length;
            } else {
              uint16_t N = 0;
              std::memcpy(&N, Base + It.Offset + 1, sizeof N);
              V = std::min<int32_t>(N, It.Length);
            }
          }
          break;
      }
      int64_t Total = Totals[K].Total;
      if (It.Count) {
        if (!Null && (__builtin_add_overflow(Total, 1, &Total) || Total > It.High)) return false;
      } else if (!Null) {
        if (__builtin_add_overflow(Total, V, &Total) || Total < It.Low || Total > It.High) return false;
      }
      Next_[K] = Total;
      // COUNT is 0 from its first row on; SUM stays NULL until a value.
      NextSet_[K] = Totals[K].Set || It.Count || !Null;
    }
    for (size_t K = 0; K < Items_.size(); ++K) {
      Totals[K].Total = Next_[K];
      Totals[K].Real = NextReal_[K];
      Totals[K].Set = NextSet_[K] != 0;
    }
    return true;
  }

  // The totals into the result row, as the evaluator leaves them; an item
  // without a row stays NULL.
  void StoreFrom(const TTotal* Totals, TVXLRowValues& Result, const std::vector<int32_t>& ItemColumns) {
    for (size_t K = 0; K < Items_.size(); ++K) {
      const TItem& It = Items_[K];
      if (!Totals[K].Set) continue;
      TVXLValue* Target = Result.GetValue(It.Bound);
      if (It.Source == TSource::Float)
        Target->SetAsFloat(Totals[K].Real);
      else
        Target->SetAsLargeInt(Totals[K].Total);
      const int32_t At = ItemColumns.empty() ? It.Item + 1 : ItemColumns[static_cast<size_t>(It.Item)];
      if (At < 0) continue;
      TVXLValue* Column = Result.GetValue(At);
      if (Column && Column != Target) Column->Assign(*Target);
    }
  }

 private:
  enum class TSource : uint8_t { Star, Whole, Length, Float };
  struct TItem {
    int32_t Item = 0;
    int32_t Bound = 0;
    // The row the column is read from; nil for COUNT(*).
    TVXLRowValues* Row = nullptr;
    bool Count = false;
    TSource Source = TSource::Star;
    int32_t Offset = 0;
    int32_t Width = 0;
    int32_t Length = 0;
    bool Fixed = false;
    int64_t Low = 0;
    int64_t High = 0;
  };

  // Item I (expression E) as the scan adds it up; False when it cannot.
  static bool PlanItem(int32_t I, const TVXLExprToken* E, const TRows& Rows, TVXLRowValues& Result, TItem& It) {
    if (E->Kind != TokenKind::Function || (E->Code != FunctionCode::Sum && E->Code != FunctionCode::Count)) return false;
    It.Item = I;
    It.Count = E->Code == FunctionCode::Count;
    const bool FloatSum = !It.Count && E->DataType == DataTypeFloat;
    if (!FloatSum && !RangeOf(E->DataType, It.Low, It.High)) return false;
    // The column the evaluator binds the aggregate to.
    const TVXLExprToken* Select = E->Parent;
    while (Select && Select->Kind != TokenKind::SelectColumn) Select = Select->Parent;
    const int32_t Bound = (Select ? Select->ColumnNo() : 0) + 1;
    if (Bound < 0 || Bound >= Result.GetCount()) return false;
    It.Bound = Bound;
    const TVXLExprToken* X = E->Arg(0);
    if (FloatSum) {
      const TVXLColumn* C = StoredColumn(X, Rows, It.Row);
      if (!C || C->DataType() != DataTypeFloat) return false;
      It.Source = TSource::Float;
      It.Offset = C->RowOffset();
    } else if (It.Count && (!X || (X->Kind == TokenKind::ColumnReference && X->Name == "*"))) {
      It.Source = TSource::Star;
    } else if (X && X->Kind == TokenKind::Function && X->Code == FunctionCode::Length && X->ArgCount() == 1) {
      const TVXLColumn* C = StoredColumn(X->Arg(0), Rows, It.Row);
      if (!C || (C->DataType() != DataTypeCharacter && C->DataType() != DataTypeBytes)) return false;
      It.Source = TSource::Length;
      It.Offset = C->RowOffset();
      It.Length = C->Length();
      It.Fixed = (C->DataType() == DataTypeCharacter && (C->SubType() == SubTypeChar || C->SubType() == SubTypeGUID)) ||
                 (C->DataType() == DataTypeBytes && C->SubType() == SubTypeByte);
    } else {
      const TVXLColumn* C = StoredColumn(X, Rows, It.Row);
      if (!C) return false;
      It.Source = TSource::Whole;
      It.Offset = C->RowOffset();
      switch (C->DataType()) {
        case DataTypeSmallInt: It.Width = 2; break;
        case DataTypeInteger: It.Width = 4; break;
        case DataTypeBigInt: It.Width = 8; break;
        default:
          // COUNT reads only the NULL flag.
          if (!It.Count) return false;
          It.Width = 0;
          break;
      }
    }
    return true;
  }

  static bool RangeOf(uint8_t Type, int64_t& Low, int64_t& High) {
    switch (Type) {
      case DataTypeSmallInt:
        Low = std::numeric_limits<int16_t>::min();
        High = std::numeric_limits<int16_t>::max();
        return true;
      case DataTypeInteger:
        Low = std::numeric_limits<int32_t>::min();
        High = std::numeric_limits<int32_t>::max();
        return true;
      case DataTypeBigInt:
        Low = std::numeric_limits<int64_t>::min();
        High = std::numeric_limits<int64_t>::max();
        return true;
      default:
        return false;
    }
  }

  // The stored column a plain reference to a source table reads, and that
  // table's row into Row; nil for anything else (a computed column, an
  // outer reference).
  static const TVXLColumn* StoredColumn(const TVXLExprToken* X, const TRows& Rows, TVXLRowValues*& Row) {
    if (!X || X->Kind != TokenKind::ColumnReference) return nullptr;
    Row = nullptr;
    for (const auto& [Ref, R] : Rows)
      if (Ref == X->TableRef()) Row = R;
    if (!Row || X->ColumnNo() < 0 || X->ColumnNo() >= Row->GetCount()) return nullptr;
    auto* V = dynamic_cast<TVXLStaticRowValue*>(Row->GetRowValue(X->ColumnNo()));
    const TVXLColumn* C = V ? V->GetColumn() : nullptr;
    if (!C || C->DataType() == DataTypeLargeObject) return nullptr;
    return C;
  }

  std::vector<TItem> Items_;
  std::vector<TTotal> Totals_;
  TVXLRowValues* KeyRow_ = nullptr;
  int32_t KeyOffset_ = 0;
  int32_t KeyWidth_ = 0;
  std::vector<int64_t> Next_;
  std::vector<double> NextReal_;
  std::vector<uint8_t> NextSet_;
};

}  // namespace

int32_t TVXLQueryManager::PrimaryIndex() const {
  if (!ResultTable_) return 0;
  TVXLIndexes& Indexes = ResultTable_->Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I)
    if (Indexes.GetItem(I)->IndexType() == itPrimaryKey) return I;
  return 0;
}

int32_t TVXLQueryManager::CompareResultRows(TVXLRowValues& A, TVXLRowValues& B) {
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  TVXLColumns& Columns = ResultTable_->Columns();
  for (int32_t I = 0; I < List->ArgCount(); ++I) {
    const TVXLExprToken* SC = List->Arg(I);
    if (!SC || SC->Hidden()) continue;
    const int32_t Collation = Columns.GetItem(I + 1)->Collation();
    TVXLValue* VA = A.GetValue(I + 1);
    TVXLValue* VB = B.GetValue(I + 1);
    const bool NA = VA->GetIsNull(), NB = VB->GetIsNull();
    if (NA || NB) {
      if (NA != NB) return NA ? -1 : 1;
      continue;
    }
    const int32_t C = CompareValues(*VA, *VB, 0, (Collation & CollationCaseInsensitive) != 0, Collation);
    if (C != 0) return C;
  }
  return 0;
}

bool TVXLQueryManager::IsDistinctDuplicate(int32_t OwnRowNo) {
  const int32_t DI = DistinctIndex_;
  if (DI < 0) return false;
  KeyRowBuffer_->Assign(*RowBuffer_);
  if (!ResultManager_->FindRowByKey(*KeyRowBuffer_, DI)) return false;
  TVXLIndex* Index = ResultTable_->Indexes().GetItem(DI);
  // Rows with an equal key follow each other in the index: every one is
  // compared in full, each column under its own collation.
  for (;;) {
    if ((KeyRowBuffer_->GetStatus() & rsDeleted) == 0 && KeyRowBuffer_->GetRowNo() != OwnRowNo &&
        CompareResultRows(*RowBuffer_, *KeyRowBuffer_) == 0)
      return true;
    if (!ResultManager_->ReadRowByIndexNext(DI, *KeyRowBuffer_)) return false;
    {
      // Past the rows whose key columns equal the new row's: no duplicate.
      bool Same = true;
      for (int32_t K = 0; K < Index->Columns().Count() && Same; ++K) {
        const TVXLIndexColumn* IC = Index->Columns().GetItem(K);
        const int32_t Pos = ResultTable_->Columns().FindByID(IC->ColumnID(), true)->Index();
        TVXLValue* A = RowBuffer_->GetValue(Pos);
        TVXLValue* B = KeyRowBuffer_->GetValue(Pos);
        if (A->GetIsNull() || B->GetIsNull())
          Same = A->GetIsNull() == B->GetIsNull();
        else
          Same = CompareValues(*A, *B, 0, (IC->Collation() & CollationCaseInsensitive) != 0, IC->Collation()) == 0;
      }
      if (!Same) return false;
    }
  }
}

bool TVXLQueryManager::StopsAtFirstRow() const {
  return FirstRowEnough && !SetOperand_ && !ExtendRange_ && RangeFirst_ == 1 && RangeLast_ != 0;
}

bool TVXLQueryManager::GeneratePlain(bool Refresh) {
  if (!ExtendRange_) ExecuteInsensitive(Refresh);
  const bool Limited = !HasOrderBy_ && RangeLast_ != -1;
  if (Limited && ResultManager_->GetRowCount() >= RangeLast_) return true;
  const bool FirstOnly = StopsAtFirstRow();
  const bool Completed = WalkRows(Refresh, ExtendRange_, [&] {
    RowBuffer_->SetAllNull();
    EvaluateItems(true);
    InsertResultRow();
    // The walk stops on the last row taken, so that an extension goes on
    // from the next one.
    return !FirstOnly && !(Limited && ResultManager_->GetRowCount() >= RangeLast_);
  });
  const int32_t OrderBy = FindIndex("__OrderBy");
  ResultIndex_ = OrderBy >= 0 ? OrderBy : PrimaryIndex();
  return Completed;
}

void TVXLQueryManager::RemoveDistinctDuplicates() {
  if (DistinctIndex_ < 0) return;
  // Of each run of equal rows the last one read stays: the earlier ones
  // each find it still stored.
  const int32_t Last = ResultManager_->GetLastRowNumber();
  for (int32_t RowNo = 1; RowNo <= Last; ++RowNo) {
    if (!ResultManager_->ReadRow(RowNo, *RowBuffer_) || (RowBuffer_->GetStatus() & rsDeleted) != 0) continue;
    if (!IsDistinctDuplicate(RowNo)) continue;
    int32_t Version = RowBuffer_->GetVersion();
    ResultManager_->DoDeleteRow(*RowBuffer_, RowNo, RowBuffer_->GetStamp(), Version);
  }
}

bool TVXLQueryManager::GenerateDistinct(bool Refresh) {
  ExecuteInsensitive(Refresh);
  const bool FirstOnly = StopsAtFirstRow();
  const bool Completed = WalkRows(Refresh, false, [&] {
    RowBuffer_->SetAllNull();
    EvaluateItems(true);
    if (!IsDistinctDuplicate()) InsertResultRow();
    return !FirstOnly;
  });
  const int32_t OrderBy = FindIndex("__OrderBy");
  const int32_t Distinct = FindIndex("__Distinct");
  ResultIndex_ = OrderBy >= 0 ? OrderBy : Distinct >= 0 ? Distinct : PrimaryIndex();
  return Completed;
}

bool TVXLQueryManager::GenerateGroups(bool Refresh) {
  // The groups read the rows once, testing the filters as they go.
  ExecuteInsensitive(Refresh, true);
  try {
    return GroupRows(Refresh);
  } catch (...) {
    BuildRowFiltersAfterFailure();
    throw;
  }
}

bool TVXLQueryManager::GroupRows(bool Refresh) {
  const int32_t GI = FindIndex("__GroupBy");
  if (GI < 0) TVXLLocalEvaluator::RaiseNotAvailable("index __GroupBy");
  const TVXLExprToken* GroupBy = Query()->Arg(QueryArg::GroupBy);
  std::vector<int32_t> GroupItems;
  for (int32_t I = 0; GroupBy && I < GroupBy->ArgCount(); ++I) {
    const TVXLExprToken* Item = GroupBy->Arg(I);
    const TVXLExprToken* E = Item ? Item->Arg(0) : nullptr;
    if (E && E->Kind == TokenKind::SortColumn && E->TableRef() && E->TableRef()->Kind == TokenKind::SelectColumn)
      GroupItems.push_back(E->TableRef()->ColumnNo());
  }
  // The groups are added up in memory while they fit the session's bound
  // for work tables; past it (or for a layout the memory table cannot key)
  // they are written into the result table and found through its index.
  GroupRowWrites_ = 0;
  TVXLGroupTable Groups;
  TVXLLocalSessionManager* S = Session();
  bool InMemory =
      S && Groups.Plan(*ResultTable_, *ResultTable_->Indexes().GetItem(GI), S->Settings().GetWorkTableMemory());
  // The aggregates of the groups in memory as plain totals per group when
  // every item that is not a key is SUM or COUNT the scan can add up (see
  // TAggregateScan): a row of a group met before then only finds its group
  // and adds to its totals; the totals go into the groups' rows once, before
  // the rows are written or the evaluator takes over.
  TAggregateScan Scan;
  std::vector<TAggregateScan::TTotal> Totals;
  bool Fast = false;
  bool KeyFast = false;
  auto StoreTotals = [&] {
    if (!Fast) return;
    Fast = false;
    const size_t Width = Scan.Width();
    for (int32_t G = 0; G < Groups.Count(); ++G) {
      Groups.Load(G, *RowBuffer_);
      Scan.StoreFrom(Totals.data() + static_cast<size_t>(G) * Width, *RowBuffer_, ItemColumns_);
      Groups.Store(G, *RowBuffer_);
    }
    Totals.clear();
  };
  auto MoveGroupsToTable = [&] {
    StoreTotals();
    // In the order the groups were first met: the row numbers are those the
    // writes per input row would have given.
    for (int32_t G = 0; G < Groups.Count(); ++G) {
      Groups.Load(G, *KeyRowBuffer_);
      int32_t RowNo = 0, Stamp = 0, Version = 0;
      ResultManager_->DoInsertRow(*KeyRowBuffer_, RowNo, Stamp, Version, false);
      ++GroupRowWrites_;
    }
    Groups.Clear();
    InMemory = false;
  };
  // A row of a group met before evaluates the items that are not its key:
  // the key items would give the group's own values again.
  std::vector<bool> NotKey(LateItems_.size());
  for (size_t I = 0; I < LateItems_.size(); ++I) NotKey[I] = !LateItems_[I];
  if (InMemory && Groups.ExactKeys()) {
    for (int32_t Item : GroupItems)
      if (Item >= 0 && static_cast<size_t>(Item) < NotKey.size()) NotKey[static_cast<size_t>(Item)] = false;
    TAggregateScan::TRows Rows;
    for (const auto& T : Tables_)
      if (T.Value && T.Value->Row()) Rows.emplace_back(T.Token, &T.Value->Row()->RowValues());
    std::vector<bool> Skip(NotKey.size());
    for (size_t I = 0; I < NotKey.size(); ++I) Skip[I] = !NotKey[I];
    const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
    Fast = Rows.size() == Tables_.size() && !Context_->CurrentRow && Scan.Plan(List, Skip, Rows, *RowBuffer_);
    // A group met before is then found from its key's bytes alone.
    const TVXLExprToken* Key = Fast && GroupItems.size() == 1 && GroupItems[0] >= 0 &&
                                       GroupItems[0] < List->ArgCount() && List->Arg(GroupItems[0])
                                   ? List->Arg(GroupItems[0])->Arg(0)
                                   : nullptr;
    KeyFast = Key && Groups.NumberKeyType() != 0 && Scan.PlanKey(Key, Rows, Groups.NumberKeyType());
  }
  const bool Completed = WalkRows(Refresh, false, [&] {
    if (Fast) {
      // Only the key columns are read to find the group; the row is made
      // whole for a new group only.
      int32_t Group = -1;
      bool KeyNull = false;
      int64_t KeyValue = 0;
      if (KeyFast && Scan.ReadKey(KeyNull, KeyValue)) Group = Groups.HeldNumber(KeyNull, KeyValue);
      TVXLGroupTable::TFind Found = TVXLGroupTable::TFind::Found;
      if (Group < 0) {
        for (int32_t Item : GroupItems) EvaluateItem(Item);
        Found = Groups.Find(*RowBuffer_, Group, false);
      }
      if (Found != TVXLGroupTable::TFind::Full) {
        if (Found == TVXLGroupTable::TFind::Added) {
          RowBuffer_->SetAllNull();
          for (int32_t Item : GroupItems) EvaluateItem(Item);
          Groups.Store(Group, *RowBuffer_);
          Totals.resize(Totals.size() + Scan.Width());
        }
        if (Scan.AddTo(Totals.data() + static_cast<size_t>(Group) * Scan.Width())) return true;
      } else {
        MoveGroupsToTable();
      }
      // The evaluator goes on from the totals so far (the row is found
      // again below).
      StoreTotals();
    }
    RowBuffer_->SetAllNull();
    for (int32_t Item : GroupItems) EvaluateItem(Item);
    if (InMemory) {
      int32_t Group = 0;
      const TVXLGroupTable::TFind Found = Groups.Find(*RowBuffer_, Group);
      if (Found != TVXLGroupTable::TFind::Full) {
        if (Found == TVXLGroupTable::TFind::Added) {
          EvaluateItems(false);
        } else {
          for (size_t I = 0; I < NotKey.size(); ++I)
            if (NotKey[I]) EvaluateItem(static_cast<int32_t>(I));
        }
        Groups.Store(Group, *RowBuffer_);
        return true;
      }
      MoveGroupsToTable();
    }
    const bool Found = ResultManager_->FindRowByKey(*RowBuffer_, GI);
    const int32_t RowNo = RowBuffer_->GetRowNo(), Stamp = RowBuffer_->GetStamp();
    EvaluateItems(false);
    if (!Found) {
      InsertResultRow();
    } else {
      int32_t Version = RowBuffer_->GetVersion();
      ResultManager_->DoUpdateRow(*RowBuffer_, RowNo, Stamp, Version);
    }
    ++GroupRowWrites_;
    return true;
  });
  if (InMemory) MoveGroupsToTable();
  StoreTotals();
  const int32_t OrderBy = FindIndex("__OrderBy");
  ResultIndex_ = OrderBy >= 0 ? OrderBy : GI;
  if (Completed) {
    SecondPassAndHaving();
    if (NeedsDistinct_) RemoveDistinctDuplicates();
  }
  return Completed;
}

void TVXLQueryManager::SetEmptyAggregates() {
  // Over no rows COUNT is 0 and the other aggregates NULL; every other item
  // is evaluated over them (in the second pass when it reads them).
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  for (int32_t I = 0; I < List->ArgCount(); ++I) {
    const TVXLExprToken* SC = List->Arg(I);
    const TVXLExprToken* E = SC ? SC->Arg(0) : nullptr;
    if (!E) continue;
    if (IsAggregateItem(E)) {
      if (E->Code == FunctionCode::Count) RowBuffer_->GetValue(I + 1)->SetAsInteger(0);
    } else if (!ContainsSortColumn(E)) {
      EvaluateItem(I);
    }
  }
}

bool TVXLQueryManager::GenerateAggregates(bool Refresh) {
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  TVXLExprToken* Item = List && List->ArgCount() == 1 && List->Arg(0) ? List->Arg(0)->Arg(0) : nullptr;
  // The COUNT(*) shortcut counts the rows the table filters let through;
  // it holds only when no condition is left to test row by row (the WHERE
  // clause stays, emptied, once its conditions became table filters).
  const bool Shortcut = SingleRowShortcut_ && !WhereLeft() && Tables_.size() == 1 && Item;
  // The count needs the filters' bitmaps; every other aggregate reads the
  // rows, and tests the filters as it reads them.
  ExecuteInsensitive(Refresh, !(Shortcut && Item->Code == FunctionCode::Count));
  try {
    return AggregateRows(Refresh, List, Item, Shortcut);
  } catch (...) {
    BuildRowFiltersAfterFailure();
    throw;
  }
}

bool TVXLQueryManager::AggregateRows(bool Refresh, const TVXLExprToken* List, TVXLExprToken* Item, bool Shortcut) {
  RowBuffer_->SetAllNull();
  bool Completed = true;
  if (Shortcut && Item->Code == FunctionCode::Count) {
    RowBuffer_->GetValue(1)->SetAsInteger(Tables_.front().Value->Cursor()->GetRowCount());
  } else if (Shortcut && (Item->Code == FunctionCode::Min || Item->Code == FunctionCode::Max) &&
             Tables_.front().Filters.empty() && MinMaxByIndex(Item)) {
    // The index gave the extreme row.
  } else {
    AnyRowPassed_ = false;
    // Column references read the driver table's row only while the context
    // has no row of its own.
    TAggregateScan Scan;
    TAggregateScan::TRows Rows;
    for (const auto& T : Tables_)
      if (T.Value && T.Value->Row()) Rows.emplace_back(T.Token, &T.Value->Row()->RowValues());
    // Items the scan cannot add up (MAX of a text, an expression) are
    // evaluated beside it.
    std::vector<bool> Left;
    bool Fast = Rows.size() == Tables_.size() && !Context_->CurrentRow &&
                Scan.Plan(List, LateItems_, Rows, *RowBuffer_, &Left);
    const bool Mixed = Fast && std::find(Left.begin(), Left.end(), true) != Left.end();
    Completed = WalkRows(Refresh, false, [&] {
      AnyRowPassed_ = true;
      if (Fast && Scan.Add()) {
        if (Mixed)
          for (size_t I = 0; I < Left.size(); ++I)
            if (Left[I]) EvaluateItem(static_cast<int32_t>(I));
        return true;
      }
      if (Fast) {
        // The evaluator goes on from the totals so far.
        Scan.Store(*RowBuffer_, ItemColumns_);
        Fast = false;
      }
      EvaluateItems(false);
      return true;
    });
    if (Fast && AnyRowPassed_) Scan.Store(*RowBuffer_, ItemColumns_);
    if (!AnyRowPassed_) SetEmptyAggregates();
  }
  InsertResultRow();
  const int32_t OrderBy = FindIndex("__OrderBy");
  ResultIndex_ = OrderBy >= 0 ? OrderBy : PrimaryIndex();
  if (Completed) SecondPassAndHaving();
  return Completed;
}

bool TVXLQueryManager::MinMaxByIndex(TVXLExprToken* Item) {
  TTableRef& T = Tables_.front();
  TVXLLocalCursor* C = T.Value->Cursor();
  const TVXLExprToken* Column = Item->Arg(0);
  if (!Column || Column->Kind != TokenKind::ColumnReference) return false;
  // The function as a filter of the table selects its extreme row through
  // the index.
  TVXLQueryFilter* F = C->AddQueryFilter(Item, false, T.Token, false, false, false);
  bool Found = false;
  try {
    C->ActivateFilter(F);
    if (T.Value->First()) {
      TVXLValue* V = T.Value->Row()->RowValues().GetValue(Column->ColumnNo());
      // NULLs sort first: a NULL extreme is left to the walk, which skips
      // them.
      if (V && !V->GetIsNull()) {
        RowBuffer_->GetValue(1)->Assign(*V);
        Found = true;
      }
    } else {
      Found = true;  // no row: NULL
    }
  } catch (...) {
    C->DropFilter(F);
    throw;
  }
  C->DropFilter(F);
  return Found;
}

void TVXLQueryManager::SecondPassAndHaving() {
  const TVXLExprToken* List = Query()->Arg(QueryArg::SelectList);
  std::vector<int32_t> Late;
  for (int32_t I = List->ArgCount() - 1; I >= 0; --I)
    if (List->Arg(I) && ContainsSortColumn(List->Arg(I)->Arg(0))) Late.push_back(I);
  if (!Late.empty()) {
    // The rows are listed in result order first: writing them back may
    // move them in that index.
    std::vector<int32_t> Rows;
    for (bool More = ResultManager_->ReadRowByIndexFirst(ResultIndex_, *RowBuffer_); More;
         More = ResultManager_->ReadRowByIndexNext(ResultIndex_, *RowBuffer_))
      Rows.push_back(RowBuffer_->GetRowNo());
    for (int32_t RowNo : Rows) {
      if (!ResultManager_->ReadRow(RowNo, *RowBuffer_) || (RowBuffer_->GetStatus() & rsDeleted) != 0) continue;
      for (int32_t I : Late) EvaluateItem(I);
      int32_t Version = RowBuffer_->GetVersion();
      ResultManager_->DoUpdateRow(*RowBuffer_, RowNo, RowBuffer_->GetStamp(), Version);
    }
  }
  TVXLExprToken* Having = Query()->Arg(QueryArg::Having);
  if (Having && Having->Kind == TokenKind::Clause) Having = Having->Arg(0);
  if (!Having) return;
  const int32_t Last = ResultManager_->GetLastRowNumber();
  for (int32_t RowNo = 1; RowNo <= Last; ++RowNo) {
    if (!ResultManager_->ReadRow(RowNo, *RowBuffer_) || (RowBuffer_->GetStatus() & rsDeleted) != 0) continue;
    Evaluator_.Evaluate(Having);
    TVXLValue* V = Having->ResultValue;
    if (V && !V->GetIsNull() && V->GetAsBoolean()) continue;
    int32_t Version = RowBuffer_->GetVersion();
    ResultManager_->DoDeleteRow(*RowBuffer_, RowNo, RowBuffer_->GetStamp(), Version);
  }
}

}  // namespace vxl
