#include "local/execution/vxljoinprobe.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "foundation/vxlcollation.h"
#include "local/execution/vxlcursorvalue.h"
#include "local/execution/vxllocaleval.h"
#include "local/storage/vxlfilterbuild.h"
#include "local/storage/vxlrowset.h"
#include "local/storage/vxltablemgr.h"
#include "sql/vxldatatype.h"
#include "sql/vxltoken.h"
#include "sql/vxltokencodes.h"

namespace vxl {

namespace {

bool IsNumeric(int32_t DataType) {
  switch (DataType) {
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

// Whether Match holds for T or a token under it.
template <typename TMatch>
bool AnyToken(const TVXLExprToken* T, const TMatch& Match) {
  for (; T; T = T->Left.get()) {  // down a left spine in a loop
    if (Match(T) || AnyToken(T->Right.get(), Match)) return true;
    for (const auto& A : T->Args())
      if (AnyToken(A.get(), Match)) return true;
  }
  return false;
}

// Whether T reads a column of Ref, or holds a sub-query (which might).
bool ReadsTable(const TVXLExprToken* T, const TVXLExprToken* Ref) {
  return AnyToken(T, [Ref](const TVXLExprToken* U) {
    return U->Kind == TokenKind::Query ||
           ((U->Kind == TokenKind::ColumnReference || U->Kind == TokenKind::OuterColumnReference) &&
            U->TableRef() == Ref);
  });
}

// Whether T reads a column of an enclosing query.
bool ReadsOuterColumn(const TVXLExprToken* T) {
  return AnyToken(T, [](const TVXLExprToken* U) { return U->Kind == TokenKind::OuterColumnReference; });
}

// Whether Equal (Column = Other, either way round) compares two texts
// by the locale-0 order of its left operand's collation, whole (no partial
// length): equality there is byte equality once trailing blanks are dropped
// and, under a case-insensitive collation, every character upper-cased, so
// a key of that form finds every row the evaluator finds equal. A GUID, a
// large object or another locale keeps the generic build.
bool IsPlainTextEquality(const TVXLExprToken* Equal, const TVXLExprToken* Column, const TVXLExprToken* Other) {
  const auto PlainText = [](const TVXLExprToken* T) {
    return T->DataType == DataTypeCharacter && (T->SubType == SubTypeVarChar || T->SubType == SubTypeChar);
  };
  return PlainText(Column) && PlainText(Other) && Equal->PartialLength() <= 0 && Equal->Left &&
         (static_cast<uint32_t>(Equal->Left->Collation) & CollationLocaleMask) == 0;
}

// Key := the text of V in the form IsPlainTextEquality describes; False
// when V is not a plain text (the generic build then decides).
bool TextKey(TVXLValue& V, bool FoldCase, std::string& Scratch, std::string& Key) {
  if (V.GetDataType() != DataTypeCharacter || (V.GetSubType() != SubTypeVarChar && V.GetSubType() != SubTypeChar))
    return false;
  std::string_view Text = V.GetRawTextUnpadded(Scratch);
  while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
  Key.assign(Text.data(), Text.size());
  if (FoldCase)
    for (char& C : Key) C = UpperCaseChar(C);
  return true;
}

bool IsWholeNumber(int32_t DataType) {
  return DataType == DataTypeSmallInt || DataType == DataTypeInteger || DataType == DataTypeBigInt;
}

// Whether Term is a test of the row alone that reading the list may make
// for every row of the table: a comparison of columns of Ref and constants
// of one kind of type (no conversion that some row's value might fail), or
// IS [NOT] NULL of such a column. Anything else the row's look-up tests.
bool IsRowTest(const TVXLExprToken* Term, const TVXLExprToken* Ref) {
  const auto Operand = [Ref](const TVXLExprToken* T) {
    return T && ((T->Kind == TokenKind::ColumnReference && T->TableRef() == Ref) || T->Kind == TokenKind::Constant);
  };
  if (Term->Kind == TokenKind::Predicate && (Term->Code == PredicateCode::IsNull || Term->Code == PredicateCode::IsNotNull))
    return Term->ArgCount() == 1 && Term->Arg(0) && Term->Arg(0)->Kind == TokenKind::ColumnReference &&
           Term->Arg(0)->TableRef() == Ref;
  if (Term->Kind != TokenKind::BinaryOperator || !IsComparisonCode(Term->Code)) return false;
  const TVXLExprToken* L = Term->Left.get();
  const TVXLExprToken* R = Term->Right.get();
  if (!Operand(L) || !Operand(R)) return false;
  if (IsNumeric(L->DataType) && IsNumeric(R->DataType)) return true;
  return L->DataType == R->DataType && L->DataType != DataTypeUnknown && L->DataType != DataTypeLargeObject;
}

void AndTerms(TVXLExprToken* C, std::vector<TVXLExprToken*>& Terms) {
  // A chain of ANDs down its left spine in a loop; its terms in order.
  std::vector<TVXLExprToken*> Rights;
  for (; C && C->Kind == TokenKind::BinaryOperator && C->Code == OperatorCode::And; C = C->Left.get())
    Rights.push_back(C->Right.get());
  if (C) Terms.push_back(C);
  for (auto It = Rights.rbegin(); It != Rights.rend(); ++It) AndTerms(*It, Terms);
}

bool IsTrueResult(TVXLExprToken* T) {
  TVXLValue* V = T->ResultValue;
  return V && !V->GetIsNull() && V->GetAsBoolean();
}

bool AppendNodeKey(std::string& Key, const TVXLExprToken* T);
bool AppendOperandKeys(std::string& Key, const TVXLExprToken* T);

// Appends T's node and subtree to Key, so that two trees of equal keys
// test the same thing of a row of the same table: kind, code and type of
// every node, the column of a column reference, a constant's literal.
// False when the tree cannot be keyed so.
bool AppendTreeKey(std::string& Key, const TVXLExprToken* T) {
  if (!T) {
    Key += '~';
    return true;
  }
  if (T->Kind == TokenKind::BinaryOperator) {
    // A chain in a loop, keyed as the recursion keys it: every link's node
    // from the top down, the first operand, then from the bottom up each
    // link's right operand and arguments.
    const std::vector<const TVXLExprToken*> Spine = LeftSpine(T);
    for (const TVXLExprToken* Link : Spine)
      if (!AppendNodeKey(Key, Link)) return false;
    if (!AppendTreeKey(Key, Spine.back()->Left.get())) return false;
    for (auto It = Spine.rbegin(); It != Spine.rend(); ++It)
      if (!AppendOperandKeys(Key, *It)) return false;
    return true;
  }
  return AppendNodeKey(Key, T) && AppendTreeKey(Key, T->Left.get()) && AppendOperandKeys(Key, T);
}

bool AppendNodeKey(std::string& Key, const TVXLExprToken* T) {
  const auto Number = [&Key](int64_t N) {
    Key += std::to_string(N);
    Key += ',';
  };
  const auto Text = [&Key, &Number](const std::string& S) {
    Number(static_cast<int64_t>(S.size()));
    Key += S;
  };
  Key += '(';
  Number(T->Kind);
  Number(T->Code);
  Number(T->DataType);
  Number(T->SubType);
  Number(T->Size);
  Number(T->Scale);
  Number(T->Collation);
  Number(T->PartialLength());
  if (T->Kind == TokenKind::ColumnReference) Number(T->ColumnNo());
  // A constant by its literal; one made by the compiler (no literal) by
  // its value, once it has one: a tree holding one without is not kept.
  if (T->Kind == TokenKind::Constant) {
    TVXLValue* V = T->ResultValue;
    if (!T->Text.empty()) {
      Key += 'L';
      Text(T->Text);
    } else if (V && V->GetIsNull()) {
      Key += 'N';
    } else if (V) {
      Key += 'V';
      Text(V->GetAsString());
    } else {
      return false;
    }
  }
  return true;
}

bool AppendOperandKeys(std::string& Key, const TVXLExprToken* T) {
  if (!AppendTreeKey(Key, T->Right.get())) return false;
  Key += std::to_string(T->ArgCount());
  Key += ',';
  for (const auto& A : T->Args())
    if (!AppendTreeKey(Key, A.get())) return false;
  Key += ')';
  return true;
}

// The filter table's current row cleared at the end of the scope.
class TRowClear {
 public:
  explicit TRowClear(TVXLFilterTable& Table) : Table_(Table) {}
  ~TRowClear() { Table_.SetCurrentRow(nullptr); }
  TRowClear(const TRowClear&) = delete;
  TRowClear& operator=(const TRowClear&) = delete;

 private:
  TVXLFilterTable& Table_;
};

}  // namespace

struct TVXLJoinProbe::TList final : TVXLTableWork {
  std::vector<std::pair<double, int32_t>> Keys;  // by value, then row number
  // Of a text equality, instead: by key (TextKey), then row number.
  std::vector<std::pair<std::string, int32_t>> TextKeys;
  // A value the list cannot order by (a NaN, a text of another type): the
  // generic build decides.
  bool Unkeyed = false;
  // The table's files' counters when it was read: kept only when read from
  // committed files, which no rollback brings back with other rows.
  int32_t FilesCount = 0;
  int32_t LastRow = 0;
  int32_t Revision = 0;
  size_t GetBytes() const override {
    size_t Bytes = sizeof(*this) + Keys.capacity() * sizeof(Keys[0]) + TextKeys.capacity() * sizeof(TextKeys[0]);
    // A text longer than a string holds in itself has its own block.
    const size_t Inline = std::string().capacity();
    for (const auto& K : TextKeys) Bytes += K.first.capacity() > Inline ? K.first.capacity() + 1 : 0;
    return Bytes;
  }
  // Whether the kept list was read from M's table as it stands now
  // (CurrentLastRow: the filter table's last row number now).
  bool Describes(TVXLTableManager& M, int32_t CurrentLastRow) const {
    return FilesCount == M.GetFilesChangeCount() && LastRow == CurrentLastRow && Revision == M.BaseTable.Revision();
  }
};

std::unique_ptr<TVXLJoinProbe> TVXLJoinProbe::For(TVXLLocalEvaluator& Evaluator, TVXLLocalCursor& Cursor,
                                                  TVXLExprToken* Condition, const TVXLExprToken* JoinedRef,
                                                  bool Correlated) {
  std::vector<TVXLExprToken*> Terms;
  AndTerms(Condition, Terms);
  for (TVXLExprToken* T : Terms) {
    if (T->Kind != TokenKind::BinaryOperator || T->Code != OperatorCode::Equal) continue;
    TVXLExprToken* Sides[2] = {T->Left.get(), T->Right.get()};
    for (int32_t I = 0; I < 2; ++I) {
      TVXLExprToken* Column = Sides[I];
      TVXLExprToken* Other = Sides[1 - I];
      if (!Column || !Other || Column->Kind != TokenKind::ColumnReference || Column->TableRef() != JoinedRef) continue;
      const bool Text = IsPlainTextEquality(T, Column, Other);
      if ((!Text && (!IsNumeric(Column->DataType) || !IsNumeric(Other->DataType))) || ReadsTable(Other, JoinedRef))
        continue;
      if (Correlated && !ReadsOuterColumn(Other)) continue;
      std::unique_ptr<TVXLJoinProbe> P(new TVXLJoinProbe(Evaluator, Cursor, Condition, Column, Other));
      P->Text_ = Text;
      P->FoldCase_ = Text && TestBit(static_cast<uint32_t>(T->Left->Collation), CollationCaseInsensitiveBit);
      if (Correlated) {
        // The other terms that test the row alone are tested as the list is
        // read: a run then looks at the rows of its key only when a term
        // is left that reads more, or the key's match may be inexact.
        for (TVXLExprToken* U : Terms)
          if (U != T) {
            if (IsRowTest(U, JoinedRef))
              P->RowTests_.push_back(U);
            else
              ++P->OtherTerms_;
          }
      } else {
        P->OtherTerms_ = static_cast<int32_t>(Terms.size()) - 1;
      }
      P->ExactKeys_ = IsWholeNumber(Column->DataType) && IsWholeNumber(Other->DataType);
      // The list of a table of the database's own (not a view's or a
      // derived table's rows, not a temporary table) is worth keeping for
      // later statements.
      const TVXLCursorValue* Value = TVXLCursorValue::Of(JoinedRef);
      const TVXLBaseTable& Base = Cursor.Manager.BaseTable;
      if (Value && !Value->ViewManager() && !JoinedRef->Arg(TableRefArg::DerivedQuery) && !Base.Temporary() &&
          !Base.SessionTemporary() && !Base.System() && !Base.InternalCopy() &&
          &Cursor.FilterTable().GetRowsetManager() == Cursor.Manager.GetRowsetManager()) {
        P->OwnTable_ = true;
        std::string Key = !Text ? "join-probe" : P->FoldCase_ ? "join-probe-text-ci" : "join-probe-text";
        bool Keyed = AppendTreeKey(Key, Column);
        for (const TVXLExprToken* U : P->RowTests_) Keyed = Keyed && AppendTreeKey(Key, U);
        if (Keyed) P->WorkKey_ = std::move(Key);
        // Tests of numbers and of NULL read the same for every session; a
        // test of text or of a date may follow a setting of the session.
        P->SharedList_ = std::all_of(P->RowTests_.begin(), P->RowTests_.end(), [](const TVXLExprToken* U) {
          if (U->Kind == TokenKind::Predicate) return true;
          return IsNumeric(U->Left->DataType) && IsNumeric(U->Right->DataType);
        });
      }
      return P;
    }
  }
  return nullptr;
}

bool TVXLJoinProbe::ListCurrent() {
  // The probe's own list stands while the table's change count, which a
  // rollback moves on too, stands where it was when the list was taken.
  return List_ && ListCount_ == Cursor_.Manager.GetChangeCount() &&
         List_->Describes(Cursor_.Manager, Cursor_.FilterTable().GetLastRowNumber());
}

std::shared_ptr<const TVXLJoinProbe::TList> TVXLJoinProbe::KeptList() {
  TVXLTableManager& M = Cursor_.Manager;
  if (WorkKey_.empty() || M.HoldsLock(ltExclusive)) return nullptr;
  auto L = std::dynamic_pointer_cast<const TList>(M.FindKeptWork(WorkKey_, SharedList_));
  if (!L || !L->Describes(M, Cursor_.FilterTable().GetLastRowNumber())) return nullptr;
  return L;
}

bool TVXLJoinProbe::HasKeptList() { return ListCurrent() || KeptList() != nullptr; }

void TVXLJoinProbe::Load() {
  ListCount_ = Cursor_.Manager.GetChangeCount();
  if (auto Kept = KeptList()) {
    List_ = std::move(Kept);
    ++Evaluator_.JoinListsReused;
    return;
  }
  TVXLFilterTable& Table = Cursor_.FilterTable();
  TVXLRowsetManager& Rows = Table.GetRowsetManager();
  TVXLExprEvaluator& Eval = Table.GetEvaluator();
  ++Evaluator_.JoinTableLoads;
  if (!RowTests_.empty()) {
    Table.SetCurrentRow(nullptr);
    for (TVXLExprToken* U : RowTests_) Eval.PrepareResult(U);
  }
  auto L = std::make_shared<TList>();
  std::string Scratch, Text;
  const bool Within = Range_ && LoadWithin(*L);
  for (; !Within;) {
    L->Keys.clear();
    L->TextKeys.clear();
    L->Unkeyed = false;
    L->FilesCount = Cursor_.Manager.GetFilesChangeCount();
    ListCount_ = Cursor_.Manager.GetChangeCount();
    L->LastRow = Table.GetLastRowNumber();
    L->Revision = Cursor_.Manager.BaseTable.Revision();
    bool Restart = false;
    for (int32_t N = 1; N <= L->LastRow; ++N) {
      TVXLRowsetRow* Row = Rows.GetRow(N, true, rdForward, Restart);
      if (!Row) break;
      ++Evaluator_.JoinRowReads;
      Row = Copied(Row);
      TRowClear Clear(Table);
      if (Row->GetStatus() == rsDeleted) continue;
      Table.SetCurrentRow(Row);
      AddCurrentRow(*L, N, Scratch, Text);
    }
    if (!Restart) break;
  }
  Table.SetCurrentRow(nullptr);
  if (!L->Unkeyed) {
    std::sort(L->Keys.begin(), L->Keys.end());
    std::sort(L->TextKeys.begin(), L->TextKeys.end());
  }
  L->Keys.shrink_to_fit();
  L->TextKeys.shrink_to_fit();
  List_ = L;
  // Only a list of the table's committed rows is kept: a transaction's
  // rollback may bring back a change count with other rows than these. A
  // list of a range's rows is this statement's alone.
  TVXLTableManager& M = Cursor_.Manager;
  if (!Within && !WorkKey_.empty() && !M.InTransaction() && !M.HoldsLock(ltExclusive))
    M.KeepWork(WorkKey_, std::move(L), SharedList_);
}

TVXLRowsetRow* TVXLJoinProbe::Copied(TVXLRowsetRow* Row) {
  TVXLRowsetManager& Rows = Cursor_.FilterTable().GetRowsetManager();
  if (!Copy_ || CopyOf_ != &Rows || Copy_->GetSize() != Row->GetSize()) {
    Copy_ = Rows.NewRow();
    CopyOf_ = &Rows;
  }
  Copy_->AssignRow(*Row);
  Rows.ReleaseRow(Row);
  return Copy_.get();
}

void TVXLJoinProbe::AddCurrentRow(TList& L, int32_t N, std::string& Scratch, std::string& Text) {
  TVXLExprEvaluator& Eval = Cursor_.FilterTable().GetEvaluator();
  Eval.Evaluate(Column_);
  TVXLValue* V = Column_->ResultValue;
  if (!V || V->GetIsNull()) return;
  double Key = 0;
  if (!Text_)
    Key = V->GetAsFloat();
  else if (!TextKey(*V, FoldCase_, Scratch, Text))
    L.Unkeyed = true;
  // A row that fails a test of its own never passes the condition.
  for (TVXLExprToken* U : RowTests_) {
    Eval.Evaluate(U);
    if (!IsTrueResult(U)) return;
  }
  if (L.Unkeyed) return;
  if (Text_) {
    L.TextKeys.emplace_back(Text, N);
    return;
  }
  if (std::isnan(Key)) L.Unkeyed = true;
  L.Keys.emplace_back(Key, N);
}

bool TVXLJoinProbe::LoadWithin(TList& L) {
  TVXLFilterTable& Table = Cursor_.FilterTable();
  L.FilesCount = Cursor_.Manager.GetFilesChangeCount();
  ListCount_ = Cursor_.Manager.GetChangeCount();
  L.LastRow = Table.GetLastRowNumber();
  L.Revision = Cursor_.Manager.BaseTable.Revision();
  const int32_t Most = L.LastRow / 2;
  int32_t Visited = 0;
  std::string Scratch, Text;
  const bool Walked = Range_->VisitRangeRows([&](int32_t N) {
    if (++Visited > Most) return true;
    ++Evaluator_.JoinRowReads;
    AddCurrentRow(L, N, Scratch, Text);
    return false;
  });
  if (Walked && Visited <= Most) return true;
  L.Keys.clear();
  L.TextKeys.clear();
  L.Unkeyed = false;
  return false;
}

bool TVXLJoinProbe::FindPassing(const TVXLBitmap* Within, bool FirstOnly, const std::function<bool()>* Visit) {
  TVXLExprToken* Root = Condition_;
  TVXLFilterTable& Table = Cursor_.FilterTable();
  TVXLExprEvaluator& Eval = Table.GetEvaluator();
  if (!ListCurrent()) Load();
  // A NaN orders with nothing: such a column is left to the generic build.
  if (List_->Unkeyed) return false;
  Table.SetCurrentRow(nullptr);
  Eval.PrepareResult(Root);
  Eval.Evaluate(Outer_);
  TVXLValue* Outer = Outer_->ResultValue;
  Passing_.clear();
  if (!Outer || Outer->GetIsNull()) return true;
  TVXLRowsetManager& Rows = Table.GetRowsetManager();
  int32_t Last = Table.GetLastRowNumber();
  if (Within) Last = std::min(Last, Within->BitCount());
  // Tests row N of the key: 1 when the look-up ends there, -1 when the
  // generic build must decide, else 0.
  // Keys equal exactly when the values are (whole numbers below 2^53,
  // texts compared byte for byte once trailing blanks are dropped), and
  // nothing beside the equality to test: a row of the key of a table of
  // the database's own (whose counters tell every change) passes without
  // being read here (the walk reads it, in batches along its list).
  const bool KeyDecides = OwnTable_ && OtherTerms_ == 0 && !Visit &&
                          (Text_ ? !FoldCase_ : ExactKeys_ && std::fabs(Outer->GetAsFloat()) < 9007199254740992.0);
  const auto Test = [&](int32_t N) -> int32_t {
    if (N > Last) return 1;
    if (Within && !Within->GetBit(N)) return 0;
    if (KeyDecides) {
      Passing_.push_back(N);
      return FirstOnly ? 1 : 0;
    }
    bool Restart = false;
    TVXLRowsetRow* Row = Rows.GetRow(N, false, rdForward, Restart);
    // The table changed under the look-up: the generic build reads it.
    if (Restart || !Row) return -1;
    ++Evaluator_.JoinRowReads;
    Row = Copied(Row);
    TRowClear Clear(Table);
    if (Row->GetStatus() == rsDeleted) return 0;
    Table.SetCurrentRow(Row);
    Eval.Evaluate(Root);
    if (!IsTrueResult(Root)) return 0;
    if (Visit) return (*Visit)() ? 1 : 0;
    Passing_.push_back(N);
    return FirstOnly ? 1 : 0;
  };
  // The rows of the key in row order (the list is sorted by key, then row
  // number), until one ends the look-up.
  const auto WalkKey = [&](const auto& Keys, const auto& Key) {
    auto It = std::lower_bound(Keys.begin(), Keys.end(), Key,
                               [](const auto& Entry, const auto& K) { return Entry.first < K; });
    for (; It != Keys.end() && It->first == Key; ++It)
      if (const int32_t Step = Test(It->second); Step != 0) return Step > 0;
    return true;
  };
  if (Text_) {
    if (!TextKey(*Outer, FoldCase_, TextScratch_, TextKey_)) return false;
    return WalkKey(List_->TextKeys, TextKey_);
  }
  const double Key = Outer->GetAsFloat();
  if (std::isnan(Key)) return false;
  return WalkKey(List_->Keys, Key);
}

int8_t TVXLJoinProbe::AnyPassing() {
  if (ExactKeys_ && OtherTerms_ == 0) {
    // Whole numbers below 2^53 convert to doubles exactly, and the list
    // holds only rows that pass their own tests: a key found is a row that
    // passes the condition.
    TVXLFilterTable& Table = Cursor_.FilterTable();
    TVXLExprEvaluator& Eval = Table.GetEvaluator();
    if (!ListCurrent()) Load();
    Table.SetCurrentRow(nullptr);
    Eval.PrepareResult(Condition_);
    Eval.Evaluate(Outer_);
    TVXLValue* Outer = Outer_->ResultValue;
    if (!Outer || Outer->GetIsNull()) return 0;
    const double Key = Outer->GetAsFloat();
    constexpr double Exact = 9007199254740992.0;  // 2^53
    if (Key > -Exact && Key < Exact) {
      const auto& Keys = List_->Keys;
      auto It = std::lower_bound(Keys.begin(), Keys.end(), std::make_pair(Key, INT32_MIN));
      return It != Keys.end() && It->first == Key ? 1 : 0;
    }
  }
  if (!FindPassing(nullptr, true)) return -1;
  return Passing_.empty() ? 0 : 1;
}

int8_t TVXLJoinProbe::MatchIn(TVXLExprToken* Item, TVXLValue& Value, int32_t PartialLength, int32_t Collation) {
  TVXLExprEvaluator& Eval = Cursor_.FilterTable().GetEvaluator();
  Eval.PrepareResult(Item);
  bool Found = false, SawNull = false;
  // Called with the passing row current: its value of the item.
  const std::function<bool()> Visit = [&]() {
    Eval.Evaluate(Item);
    TVXLValue* V = Item->ResultValue;
    if (!V || V->GetIsNull()) {
      SawNull = true;
      return false;
    }
    Found = CompareValues(Value, *V, PartialLength, false, Collation) == 0;
    return Found;
  };
  if (!FindPassing(nullptr, false, &Visit)) return -1;
  return Found ? 1 : SawNull ? 2 : 0;
}

bool TVXLJoinProbe::Build(TVXLExprFilter& Filter, TVXLBitmap& Bitmap, uint8_t ParentOperator) {
  if (Filter.Expr().Root() != Condition_) return false;
  if (Bitmap.BitCount() == 0) return true;
  if (!FindPassing(ParentOperator == FilterParentAnd ? &Bitmap : nullptr, false)) return false;
  Bitmap.ClearAll();
  for (const int32_t N : Passing_) Bitmap.SetBit(N);
  return true;
}

bool TVXLJoinProbe::Collect(TVXLExprFilter& Filter, std::vector<int32_t>& Rows) {
  if (Filter.Expr().Root() != Condition_ || !FindPassing(nullptr, false)) return false;
  // Rows of one value come in row order (the list is sorted by value, then
  // row number).
  Rows.assign(Passing_.begin(), Passing_.end());
  return true;
}

}  // namespace vxl
