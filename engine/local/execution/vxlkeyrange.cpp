#include "local/execution/vxlkeyrange.h"

#include <algorithm>

#include "foundation/vxlerror.h"
#include "local/storage/vxlindexedcursor.h"
#include "local/storage/vxlindexmgr.h"
#include "local/storage/vxlindexpage.h"
#include "local/storage/vxllocalcursor.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"
#include "model/vxlindex.h"
#include "foundation/vxlstring.h"
#include "sql/vxltreealgebra.h"
#include "sql/vxldatatype.h"
#include "sql/vxleval.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"
#include "sql/vxlvalue.h"

namespace vxl {

namespace {

// A value known before any row is read: a constant or a dynamic parameter.
bool IsKeyValue(const TVXLExprToken* Token) {
  return Token && (Token->Kind == TokenKind::Constant || Token->Kind == TokenKind::DynamicParamReference);
}

bool IsPlainColumn(const TVXLExprToken* Token) {
  return Token && Token->Kind == TokenKind::ColumnReference && Token->ColumnNo() >= 0;
}

// The comparison Code read from the other side: a < b is b > a.
uint8_t Mirrored(uint8_t Code) {
  switch (Code) {
    case OperatorCode::Less: return OperatorCode::Greater;
    case OperatorCode::LessOrEqual: return OperatorCode::GreaterOrEqual;
    case OperatorCode::Greater: return OperatorCode::Less;
    case OperatorCode::GreaterOrEqual: return OperatorCode::LessOrEqual;
    default: return Code;
  }
}

bool IsNumericKeyType(int32_t Type) {
  switch (Type) {
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
    case DataTypeFloat:
    case DataTypeDecimal:
      return true;
    default:
      return false;
  }
}

// Keys of type KeyType order Value as the condition's comparison would:
// numbers among numbers compare by value; every other type only with
// itself.
bool ComparableWithKey(const TVXLValue& Value, int32_t KeyType) {
  const int32_t Type = Value.GetDataType();
  return Type == KeyType || (IsNumericKeyType(Type) && IsNumericKeyType(KeyType));
}

// Column, a reference to a column of Cursor, can be searched in column
// Position of Cursor's Index (Desc its storage description): the same
// column, and for text the same collation.
bool ColumnServedBy(TVXLCursor& Cursor, const TVXLExprToken& Column, TVXLIndex& Index, const TVXLIndexDesc* Desc,
                    int32_t Position) {
  if (Position >= Index.Columns().Count() || Column.ColumnNo() >= Cursor.Columns().Count()) return false;
  const TVXLColumn* Keyed = Index.Columns().GetItem(Position)->GetColumn();
  const TVXLColumn* Compared = Cursor.Columns().GetItem(Column.ColumnNo());
  if (!Keyed || !Compared || !SameText(Keyed->Name(), Compared->Name())) return false;
  if (!Desc) return true;
  if (Position >= Desc->ColumnCount()) return false;
  const TVXLIndexColumnDesc& D = Desc->Columns[static_cast<size_t>(Position)];
  if (D.DataType == DataTypeCharacter && D.Collation != Column.Collation) return false;
  return true;
}

// The storage description of index IndexNo of Cursor; nil when the cursor
// is not a table's local cursor or its manager keeps other indexes.
const TVXLIndexDesc* StorageIndex(TVXLCursor& Cursor, int32_t IndexNo) {
  auto* Local = dynamic_cast<TVXLLocalCursor*>(&Cursor);
  TVXLIndexManager* IM = Local ? Local->Manager.GetIndexManager() : nullptr;
  if (!IM || IndexNo < 0 || IndexNo >= IM->GetIndexCount() || IndexNo >= Cursor.Indexes().Count()) return nullptr;
  const TVXLIndexDesc& Desc = IM->GetIndex(IndexNo);
  if (!SameText(Desc.Name, Cursor.Indexes().GetItem(IndexNo)->Name())) return nullptr;
  return &Desc;
}

}  // namespace

void CollectKeyTerms(TVXLExprToken* Condition, std::vector<TVXLKeyTerm>& Terms) {
  if (Condition && Condition->Kind == TokenKind::BinaryOperator && Condition->Code == OperatorCode::And) {
    // A chain of ANDs down its left spine in a loop; its terms in order.
    std::vector<TVXLExprToken*> Rights;
    for (; Condition && Condition->Kind == TokenKind::BinaryOperator && Condition->Code == OperatorCode::And;
         Condition = Condition->Left.get())
      Rights.push_back(Condition->Right.get());
    CollectKeyTerms(Condition, Terms);
    for (auto It = Rights.rbegin(); It != Rights.rend(); ++It) CollectKeyTerms(*It, Terms);
    return;
  }
  if (!Condition) return;
  if (Condition->Kind == TokenKind::BinaryOperator) {
    // A compare of leading characters only finds more than one key.
    if (!IsComparisonCode(Condition->Code) || Condition->Code == OperatorCode::NotEqual ||
        Condition->PartialLength() != 0)
      return;
    TVXLExprToken* L = Condition->Left.get();
    TVXLExprToken* R = Condition->Right.get();
    if (IsPlainColumn(L) && IsKeyValue(R)) Terms.push_back({L, Condition->Code, R});
    else if (IsPlainColumn(R) && IsKeyValue(L) && Reversible(Condition))
      Terms.push_back({R, Mirrored(Condition->Code), L});
    return;
  }
  if (Condition->Kind == TokenKind::Predicate && Condition->Code == PredicateCode::Between &&
      Condition->ArgCount() >= 3 && IsPlainColumn(Condition->Arg(0)) && IsKeyValue(Condition->Arg(1)) &&
      IsKeyValue(Condition->Arg(2))) {
    if (Condition->PartialLength() != 0) return;
    Terms.push_back({Condition->Arg(0), OperatorCode::GreaterOrEqual, Condition->Arg(1)});
    Terms.push_back({Condition->Arg(0), OperatorCode::LessOrEqual, Condition->Arg(2)});
  }
}

TVXLExprToken* KeyArgument(TVXLCursor& Cursor, TVXLExprToken* Condition) {
  std::vector<TVXLKeyTerm> Terms;
  CollectKeyTerms(Condition, Terms);
  const int32_t Active = Cursor.GetActiveIndex();
  if (Active < 0 || Active >= Cursor.Indexes().Count()) return nullptr;
  TVXLIndex* Index = Cursor.Indexes().GetItem(Active);
  if (!Index || Index->IndexType() == itText || Index->Columns().Count() != 1) return nullptr;
  const TVXLIndexDesc* Desc = StorageIndex(Cursor, Active);
  for (const TVXLKeyTerm& T : Terms)
    if (T.Code == OperatorCode::Equal && T.Value->Kind == TokenKind::DynamicParamReference &&
        ColumnServedBy(Cursor, *T.Column, *Index, Desc, 0))
      return T.Value;
  return nullptr;
}

bool ExactKeyEquality(TVXLExprToken* Condition, TVXLExprToken* Argument, TVXLValue& Key) {
  if (!Condition || !Argument || Condition->Kind != TokenKind::BinaryOperator ||
      Condition->Code != OperatorCode::Equal || Condition->PartialLength() != 0)
    return false;
  const bool Served = (Condition->Right.get() == Argument && IsPlainColumn(Condition->Left.get())) ||
                      (Condition->Left.get() == Argument && IsPlainColumn(Condition->Right.get()));
  TVXLValue* Value = Argument->ResultValue;
  if (!Served || !Value || Value->GetIsNull() || Key.GetIsNull()) return false;
  const int32_t KeyType = Key.GetDataType();
  if (KeyType != DataTypeSmallInt && KeyType != DataTypeInteger && KeyType != DataTypeBigInt) return false;
  return ComparableWithKey(*Value, KeyType) && CompareValues(Key, *Value, 0, false, 0) == 0;
}

TVXLKeyRange KeyRangeOf(TVXLCursor& Cursor, const std::vector<TVXLKeyTerm>& Terms, int32_t IndexNo) {
  TVXLKeyRange R;
  if (IndexNo < 0 || IndexNo >= Cursor.Indexes().Count()) return R;
  TVXLIndex* Index = Cursor.Indexes().GetItem(IndexNo);
  if (!Index || Index->IndexType() == itText) return R;
  const TVXLIndexDesc* Desc = StorageIndex(Cursor, IndexNo);
  if (!Desc || Desc->TextIndex) return R;
  const int32_t Columns = Index->Columns().Count();
  const auto Serves = [&](const TVXLKeyTerm& T, int32_t Position) {
    return ColumnServedBy(Cursor, *T.Column, *Index, Desc, Position);
  };
  for (int32_t Position = 0; Position < Columns; ++Position) {
    TVXLExprToken* Value = nullptr;
    for (const TVXLKeyTerm& T : Terms)
      if (T.Code == OperatorCode::Equal && Serves(T, Position)) {
        Value = T.Value;
        break;
      }
    if (!Value) break;
    R.Equal.push_back(Value);
  }
  const int32_t Next = static_cast<int32_t>(R.Equal.size());
  if (Next < Columns)
    for (const TVXLKeyTerm& T : Terms) {
      if (T.Code == OperatorCode::Equal || !Serves(T, Next)) continue;
      const bool Lower = T.Code == OperatorCode::Greater || T.Code == OperatorCode::GreaterOrEqual;
      TVXLExprToken*& Bound = Lower ? R.Lower : R.Upper;
      if (!Bound) Bound = T.Value;
    }
  if (!R.Equal.empty() || R.Lower || R.Upper) R.IndexNo = IndexNo;
  return R;
}

TVXLKeyRange ChooseKeyRange(TVXLCursor& Cursor, const std::vector<TVXLKeyTerm>& Terms) {
  TVXLKeyRange Best;
  bool BestUnique = false;
  int32_t BestKeySize = 0;
  const auto Better = [&](const TVXLKeyRange& R, bool Unique, int32_t KeySize) {
    if (!Best.Usable()) return true;
    const auto Bounds = [](const TVXLKeyRange& X) { return (X.Lower ? 1 : 0) + (X.Upper ? 1 : 0); };
    if (R.Equal.size() != Best.Equal.size()) return R.Equal.size() > Best.Equal.size();
    if (Bounds(R) != Bounds(Best)) return Bounds(R) > Bounds(Best);
    if (Unique != BestUnique) return Unique;
    return KeySize < BestKeySize;
  };
  for (int32_t I = 0; I < Cursor.Indexes().Count(); ++I) {
    const TVXLKeyRange R = KeyRangeOf(Cursor, Terms, I);
    if (!R.Usable()) continue;
    TVXLIndex* Index = Cursor.Indexes().GetItem(I);
    const int32_t KeySize = StorageIndex(Cursor, I)->KeySize;
    const bool Unique = (Index->IndexType() == itPrimaryKey || Index->IndexType() == itUnique) &&
                        static_cast<int32_t>(R.Equal.size()) == Index->Columns().Count();
    if (Better(R, Unique, KeySize)) {
      Best = R;
      BestUnique = Unique;
      BestKeySize = KeySize;
    }
  }
  return Best;
}

namespace {

// The evaluated values of Range over index Desc, in index order: Start's
// (the equal values, then the bound the walk starts from) and End's (the
// equal values, then the bound it stops at); an open side has no value of
// its own. False when a value cannot be compared with its key column's keys.
// Empty when a value is NULL (the condition accepts no row then).
bool KeyRangeBounds(const TVXLIndexDesc& Desc, const TVXLKeyRange& Range, TVXLExprEvaluator& Evaluator,
                    TVXLValues& Start, TVXLValues& End, bool& Empty) {
  Empty = false;
  const int32_t Next = static_cast<int32_t>(Range.Equal.size());
  if (Next > Desc.ColumnCount() || (Next == Desc.ColumnCount() && (Range.Lower || Range.Upper))) return false;
  // The values, each checked against its key column's type.
  const auto ValueOf = [&](TVXLExprToken* Token, int32_t Position, TVXLValue*& Out) {
    Evaluator.Evaluate(Token);
    Out = Token->ResultValue;
    return Out && ComparableWithKey(*Out, Desc.Columns[static_cast<size_t>(Position)].DataType);
  };
  for (int32_t I = 0; I < Next; ++I) {
    TVXLValue* V = nullptr;
    if (!ValueOf(Range.Equal[static_cast<size_t>(I)], I, V)) return false;
    Empty = Empty || V->GetIsNull();
    Start.Add(V);
    End.Add(V);
  }
  // The bounds in index order: a descending column walks from the upper
  // value down to the lower one.
  TVXLValue* Lower = nullptr;
  TVXLValue* Upper = nullptr;
  if (Range.Lower && !ValueOf(Range.Lower, Next, Lower)) return false;
  if (Range.Upper && !ValueOf(Range.Upper, Next, Upper)) return false;
  if ((Lower && Lower->GetIsNull()) || (Upper && Upper->GetIsNull())) Empty = true;
  if (Next < Desc.ColumnCount() && Desc.Columns[static_cast<size_t>(Next)].Descending) std::swap(Lower, Upper);
  if (Lower) Start.Add(Lower);
  if (Upper) End.Add(Upper);
  return true;
}

// The storage description of Range's index; nil when Range is not usable.
const TVXLIndexDesc* RangeIndex(TVXLLocalCursor& Cursor, const TVXLKeyRange& Range) {
  TVXLIndexManager* IM = Cursor.Manager.GetIndexManager();
  if (!Range.Usable() || !IM || Range.IndexNo >= IM->GetIndexCount()) return nullptr;
  return &IM->GetIndex(Range.IndexNo);
}

}  // namespace

namespace {

// Appends to Rows the row numbers of the entries of index IndexNo between
// Start and End (inclusive; an empty side is open). False when the index
// kept changing under the walk: Rows then holds a part of the range only.
bool WalkKeyRange(TVXLLocalCursor& Cursor, int32_t IndexNo, TVXLIndexKeyValues& Start, TVXLIndexKeyValues& End,
                  std::vector<int32_t>& Rows) {
  Start.SetRowID(0);
  End.SetRowID(0);
  const size_t Before = Rows.size();
  TVXLIndexNavigator Nav(*Cursor.Manager.GetIndexManager(), IndexNo);
  for (int32_t Attempt = 0;; ++Attempt) {
    Rows.resize(Before);
    bool Restart = false;
    {
      TVXLTableManager::TReadScope Read(Cursor.Manager);
      Nav.MakeCurrentIndex();
      if (Start.GetCount() > 0) Nav.FindKey(IndexFindNearest, &Start, Restart);
      else Nav.First(Restart);
      while (!Restart && Nav.HasCurrent()) {
        TVXLIndexKey* Key = Nav.GetCurrentKey();
        if (Start.GetCount() > 0 && Key->Compare(Start, 0, false) < 0) {
          if (!Nav.Next(Restart)) break;
          continue;
        }
        if (End.GetCount() > 0 && Key->Compare(End, 0, false) > 0) break;
        if (const int32_t RowNo = Nav.GetRowNo(); RowNo > 0) Rows.push_back(RowNo);
        if (!Nav.Next(Restart)) break;
      }
    }
    if (!Restart) return true;
    // The index changed under the walk; after a few tries the table walk
    // is the safer answer.
    if (Attempt >= 3) return false;
  }
}

void SortUnique(std::vector<int32_t>& Rows) {
  std::sort(Rows.begin(), Rows.end());
  Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
}

}  // namespace

bool CollectKeyRangeRows(TVXLLocalCursor& Cursor, const TVXLKeyRange& Range, TVXLExprEvaluator& Evaluator,
                         std::vector<int32_t>& Rows) {
  Rows.clear();
  const TVXLIndexDesc* Index = RangeIndex(Cursor, Range);
  if (!Index) return false;
  const TVXLIndexDesc& Desc = *Index;
  TVXLIndexKeyValues Start(Desc), End(Desc);
  bool Empty = false;
  if (!KeyRangeBounds(Desc, Range, Evaluator, Start, End, Empty)) return false;
  if (Empty) return true;  // NULL equals nothing and bounds nothing
  if (!WalkKeyRange(Cursor, Range.IndexNo, Start, End, Rows)) {
    Rows.clear();
    return false;
  }
  SortUnique(Rows);
  return true;
}

bool CollectKeyListRows(TVXLLocalCursor& Cursor, int32_t IndexNo, const std::vector<TVXLValue*>& Keys,
                        std::vector<int32_t>& Rows) {
  Rows.clear();
  TVXLKeyRange Range;
  Range.IndexNo = IndexNo;
  const TVXLIndexDesc* Index = RangeIndex(Cursor, Range);
  if (!Index || Index->ColumnCount() < 1) return false;
  const TVXLIndexDesc& Desc = *Index;
  // Every key is checked before any is walked: one the index cannot order
  // sends the caller to the table walk.
  for (TVXLValue* Key : Keys)
    if (Key && !Key->GetIsNull() && !ComparableWithKey(*Key, Desc.Columns[0].DataType)) return false;
  for (TVXLValue* Key : Keys) {
    if (!Key || Key->GetIsNull()) continue;  // NULL equals no key
    TVXLIndexKeyValues Start(Desc), End(Desc);
    Start.Add(Key);
    End.Add(Key);
    if (!WalkKeyRange(Cursor, IndexNo, Start, End, Rows)) {
      Rows.clear();
      return false;
    }
  }
  SortUnique(Rows);
  return true;
}

namespace {

// Key (a cursor key typed like the index columns) takes Values; False when
// one of them is not held exactly (a fraction in a whole-number column, a
// number out of the column's reach, text cut to the column's length).
bool AssignExactly(TVXLContainedCursorKeyValues& Key, TVXLValues& Values) {
  try {
    Key.Assign(Values);
  } catch (const EVXLException&) {
    return false;
  }
  if (Key.GetCount() != Values.GetCount()) return false;
  for (int32_t I = 0; I < Values.GetCount(); ++I) {
    TVXLValue* Held = Key.GetValue(I);
    TVXLValue* Given = Values.GetValue(I);
    if (!Held || Held->GetIsNull() != (!Given || Given->GetIsNull())) return false;
    if (Given && !Given->GetIsNull() && CompareValues(*Held, *Given, 0, false, Key.GetColumnCollation(I)) != 0)
      return false;
  }
  return true;
}

}  // namespace

bool HoldKeyWalkRange(TVXLIndexedLocalCursor& Cursor, const std::vector<TVXLExprToken*>& Conditions,
                      TVXLExprEvaluator& Evaluator) {
  std::vector<TVXLKeyTerm> Terms;
  for (TVXLExprToken* Condition : Conditions) CollectKeyTerms(Condition, Terms);
  const TVXLKeyRange Range = KeyRangeOf(Cursor, Terms, Cursor.GetActiveIndex());
  const TVXLIndexDesc* Index = RangeIndex(Cursor, Range);
  if (!Index) return false;
  const TVXLIndexDesc& Desc = *Index;
  TVXLValues Start(false), End(false);
  bool Empty = false;
  if (!KeyRangeBounds(Desc, Range, Evaluator, Start, End, Empty)) return false;
  if (Empty) {
    // A NULL bounds nothing and the condition accepts no row: the walk
    // keeps to the NULL keys of the first column.
    Start.Clear();
    End.Clear();
    Start.Add(nullptr);
    End.Add(nullptr);
  } else if (Start.GetCount() == 0) {
    // Open below with nothing before the bound: an ascending column's NULL
    // keys come before every value; a descending one's come last.
    if (Desc.Columns[0].Descending) return false;
    Start.Add(nullptr);
  }
  TVXLContainedCursorKeyValues StartKey(Cursor), EndKey(Cursor);
  if (!AssignExactly(StartKey, Start) || !AssignExactly(EndKey, End)) return false;
  Cursor.SetWalkRange(StartKey, EndKey);
  return true;
}

}  // namespace vxl
