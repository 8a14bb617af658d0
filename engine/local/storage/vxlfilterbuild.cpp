#include "local/storage/vxlfilterbuild.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "foundation/vxlcollation.h"
#include "foundation/vxlpattern.h"
#include "local/storage/vxlrowrun.h"
#include "model/vxlrow.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxldatatype.h"
#include "sql/vxlevalutil.h"
#include "sql/vxltokencodes.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

using evalutil::IsTrue;
using evalutil::TextOf;
using evalutil::TextOfToken;

namespace {

// The values of an IN list's items that are not NULL, in the order the
// index walks its keys when they are all of one type (each seek then goes on
// from where the last one ended in the index's pages); in the list's order
// otherwise, as values of two types may not compare.
std::vector<TVXLValue*> InKeysInIndexOrder(TVXLExprToken* Node, bool CaseInsensitive, bool Descending) {
  std::vector<TVXLValue*> Keys;
  for (int32_t I = 1; I < Node->ArgCount(); ++I)
    if (TVXLExprToken* Item = Node->Arg(I); Item && Item->ResultValue && !Item->ResultValue->GetIsNull())
      Keys.push_back(Item->ResultValue);
  if (Keys.size() < 2) return Keys;
  for (TVXLValue* K : Keys)
    if (K->GetDataType() != Keys[0]->GetDataType() || K->GetDataType() == DataTypeLargeObject) return Keys;
  const int32_t PartialLength = Node->PartialLength();
  const int32_t Collation = Node->Arg(0) ? Node->Arg(0)->Collation : 0;
  std::stable_sort(Keys.begin(), Keys.end(), [&](TVXLValue* A, TVXLValue* B) {
    const int32_t C = CompareValues(*A, *B, PartialLength, CaseInsensitive, Collation);
    return Descending ? C > 0 : C < 0;
  });
  return Keys;
}


bool IsNullValue(TVXLExprToken* T) { return !T || !T->ResultValue || T->ResultValue->GetIsNull(); }

thread_local int64_t IndexWalkSteps = 0;

bool IsMinMax(const TVXLExprToken* T) {
  return T->Kind == TokenKind::Function && (T->Code == FunctionCode::Min || T->Code == FunctionCode::Max);
}

// Releases a pinned row block and clears the table's current row on every
// way out.
class TRowPin {
 public:
  TRowPin(TVXLFilterTable& Table, TVXLRowsetRow* Row) : Table_(Table), Row_(Row) {}
  ~TRowPin() {
    Table_.SetCurrentRow(nullptr);
    if (Row_) Table_.GetRowsetManager().ReleaseRow(Row_);
  }
  TRowPin(const TRowPin&) = delete;
  TRowPin& operator=(const TRowPin&) = delete;

 private:
  TVXLFilterTable& Table_;
  TVXLRowsetRow* Row_;
};

// The rows of a forward walk over a table (every row, or the set bits of a
// bitmap) as copies. Rows are read in runs past the cache, so a scan of a
// table larger than the cache neither turns the cache over (other walks'
// rows and the index's pages stay) nor costs a cache buffer and probe per
// row. A row changed in the cache and not yet written is newer than the
// file: it comes from the cache, as do rows when the file cannot be read
// past it (deferred writing), rows past the file's end (appended, not yet
// written), and, for a sparse bitmap, rows with few wanted neighbours (a
// run would mostly read rows nobody wants). A run read before the file's
// content changed (a write of this session, another's commit seen) is not
// used: the rest of the walk goes through the cache. Restart as for a
// cache miss: the table changed, the caller walks again.
class TScanRows {
 public:
  TScanRows(TVXLRowsetManager& Manager, const TVXLBitmap& Bits, bool All)
      : M_(Manager),
        Bits_(Bits),
        All_(All),
        Row_(Manager.NewRow()),
        Off_(!Manager.GetFile() || Manager.GetWriteMode() == wmDeferred || Manager.GetBlockSize() <= 0 ||
             Manager.GetBlockSize() != Row_->GetSize()),
        RunRows_(std::max(1, RunBytes / std::max(1, Manager.GetBlockSize()))) {}
  TScanRows(const TScanRows&) = delete;
  TScanRows& operator=(const TScanRows&) = delete;

  // Row N (calls ascend), header parsed, valid until the next call;
  // nullptr when it cannot be read (Restart set when the table changed).
  const TVXLRowsetRow* Get(int32_t N, bool& Restart) {
    Restart = false;
    if (!Off_ && !(M_.GetDirtyCount() > 0 && M_.PeekCached(N))) {
      bool InRun = N >= First_ && N < First_ + Count_;
      if (InRun && Epoch_ != M_.GetContentEpoch()) {
        Off_ = true;
        InRun = false;
      } else if (!InRun && Dense(N)) {
        const int32_t Got = M_.ReadPastCache(N, RunRows_, Run_, Restart);
        if (Restart) return nullptr;
        ++Reads_;
        // Nothing read: N lies past the file's end, and so do the rows after it.
        if (Got < 1) Off_ = true;
        First_ = N;
        Count_ = std::max(Got, 0);
        Epoch_ = M_.GetContentEpoch();
        InRun = Got > 0;
      }
      if (InRun) {
        Row_->PlaceRead(N, Run_.data() + static_cast<size_t>(N - First_) * static_cast<size_t>(Row_->GetSize()));
        return Row_.get();
      }
    }
    TVXLRowsetRow* Cached = M_.GetRow(N, true, rdForward, Restart);
    if (!Cached) return nullptr;
    Row_->AssignRow(*Cached);
    M_.ReleaseRow(Cached);
    return Row_.get();
  }
  // Reads past the cache made.
  int64_t RunReads() const { return Reads_; }

  static constexpr int32_t RunBytes = 65536;

 private:
  // A run from N on is worth its read: the walk takes every row, or the
  // bitmap wants at least a sixteenth of the rows it would bring.
  bool Dense(int32_t N) const {
    if (All_) return true;
    const int32_t Want = std::max(2, RunRows_ / 16);
    int32_t Found = 0;
    for (int32_t I = N - 1; Bits_.FindNext(I) && I < N + RunRows_;)
      if (++Found >= Want) return true;
    return false;
  }

  TVXLRowsetManager& M_;
  const TVXLBitmap& Bits_;
  const bool All_;
  std::unique_ptr<TVXLRowsetRow> Row_;
  bool Off_;
  const int32_t RunRows_;
  TVXLBytes Run_;
  int32_t First_ = 0;
  int32_t Count_ = 0;
  uint64_t Epoch_ = 0;
  int64_t Reads_ = 0;
};

// The rows of a walk that knows which rows it wants next, in the order it
// wants them (an index walk's rows): a row the cache holds comes from the
// cache, any other is read past the cache in a batch with the wanted rows
// after it, those that lie together in one read, as a cursor's walk over a
// key range reads its rows; a batch holds few rows at first (a walk may
// stop at its first row), twice as many each time after. A batch stands
// only while the file is as it was read (TVXLRowRunReader::Valid), so the
// rows of a walk that outlives a change come through the cache.
class TBatchedRows {
 public:
  explicit TBatchedRows(TVXLRowsetManager& Manager)
      : M_(Manager),
        Reader_(Manager),
        Row_(Manager.NewRow()),
        // A deferred file writes ejected blocks in place without a flush:
        // a batch never stands for it.
        Usable_(Reader_.Usable() && Manager.GetWriteMode() != wmDeferred && Row_->GetSize() == Manager.GetBlockSize()) {}
  TBatchedRows(const TBatchedRows&) = delete;
  TBatchedRows& operator=(const TBatchedRows&) = delete;

  // Row Wanted[At], header parsed, a copy of its own valid until the next
  // Get; the rows after it in Wanted are the next ones the walk wants.
  // Nullptr when it cannot be read (Restart set when the table changed).
  const TVXLRowsetRow* Get(const std::vector<int32_t>& Wanted, size_t At, bool& Restart) {
    Restart = false;
    const int32_t N = Wanted[At];
    if (Usable_ && M_.PeekCached(N) == nullptr) {
      const uint8_t* Bytes = Reader_.Valid() ? Reader_.Find(N) : nullptr;
      if (!Bytes) {
        Load(Wanted, At);
        Bytes = Reader_.Valid() ? Reader_.Find(N) : nullptr;
      }
      if (Bytes) {
        Row_->PlaceRead(N, Bytes);
        return Row_.get();
      }
    }
    // A cached row is copied and let go at once: the test of the row may
    // run a routine whose statements change this table, and a change may
    // write or drop the cache's buffer of the row.
    TVXLRowsetRow* Cached = M_.GetRow(N, false, rdForward, Restart);
    if (Restart || !Cached) return nullptr;
    Row_->AssignRow(*Cached);
    M_.ReleaseRow(Cached);
    return Row_.get();
  }
  int64_t Reads() const { return Reader_.ReadCount(); }

  static constexpr size_t FirstBatchRows = 32;
  static constexpr size_t MaxBatchRows = 1024;

 private:
  void Load(const std::vector<int32_t>& Wanted, size_t At) {
    Size_ = Size_ == 0 ? FirstBatchRows : std::min(Size_ * 2, MaxBatchRows);
    Batch_.assign(Wanted.begin() + static_cast<std::ptrdiff_t>(At),
                  Wanted.begin() + static_cast<std::ptrdiff_t>(std::min(Wanted.size(), At + Size_)));
    std::sort(Batch_.begin(), Batch_.end());
    Batch_.erase(std::unique(Batch_.begin(), Batch_.end()), Batch_.end());
    Reader_.ReadRows(Batch_);
  }

  TVXLRowsetManager& M_;
  TVXLRowRunReader Reader_;
  std::unique_ptr<TVXLRowsetRow> Row_;
  const bool Usable_;
  std::vector<int32_t> Batch_;
  size_t Size_ = 0;
};

// For a comparison of a stored column of the table (on the left) with a
// value fixed for the whole scan (a constant or a parameter, on the
// right): the column's layout in C and the fixed value's token; nullptr
// for any other shape.
TVXLExprToken* ColumnAgainstFixed(TVXLExprToken* Node, TVXLFilterTable& Table, TVXLFilterTable::TStoredColumn& C) {
  if (Node->Kind != TokenKind::BinaryOperator || !IsComparisonCode(Node->Code) || !Node->Left || !Node->Right)
    return nullptr;
  TVXLExprToken* L = Node->Left.get();
  TVXLExprToken* R = Node->Right.get();
  if (L->Kind != TokenKind::ColumnReference ||
      (R->Kind != TokenKind::Constant && R->Kind != TokenKind::DynamicParamReference))
    return nullptr;
  return Table.GetStoredColumn(L->ColumnNo(), C) ? R : nullptr;
}

// A comparison of a stored text column with a value fixed for the whole
// scan (a constant or a parameter): the shape a LIKE with a constant prefix
// takes once rewritten. Tested straight from each row block's bytes under
// the comparison's own collation and partial length, exactly as the
// evaluator compares them (a NULL on either side passes no row), without
// loading the row into the evaluator's row values.
class TDirectTest {
 public:
  // Nothing (the evaluator tests the rows) unless Node has that shape.
  static std::optional<TDirectTest> Make(TVXLExprToken* Node, TVXLFilterTable& Table) {
    TVXLFilterTable::TStoredColumn C;
    TVXLExprToken* R = ColumnAgainstFixed(Node, Table, C);
    if (!R) return std::nullopt;
    TVXLExprToken* L = Node->Left.get();
    if (C.DataType != DataTypeCharacter ||
        (C.SubType != SubTypeVarChar && C.SubType != SubTypeChar) || C.Offset < 0 ||
        C.Offset + (C.SubType == SubTypeVarChar ? 3 : 1) > C.RowSize)
      return std::nullopt;
    Table.GetEvaluator().Evaluate(R);
    TVXLValue* V = R->ResultValue;
    if (!V) return std::nullopt;
    TDirectTest T;
    T.Column_ = C;
    T.Code_ = Node->Code;
    T.Partial_ = Node->PartialLength();
    T.Collation_ = static_cast<uint32_t>(L->Collation);
    T.Null_ = V->GetIsNull();
    if (!T.Null_) {
      if (V->GetDataType() != DataTypeCharacter) return std::nullopt;
      std::string Scratch;
      // Trailing blanks count only for a partial comparison.
      T.Value_ = std::string(T.Partial_ <= 0 ? V->GetRawTextUnpadded(Scratch) : V->GetRawTextView(Scratch));
    }
    return T;
  }

  // Whether the condition is True for the row of Bytes (at least the row's
  // size).
  bool Test(const uint8_t* Bytes) const {
    if (Null_ || Bytes[Column_.Offset] == 0) return false;
    int32_t At = Column_.Offset + 1;
    int32_t Length = Column_.Length;
    if (Column_.SubType == SubTypeVarChar) {
      uint16_t Stored = 0;
      std::memcpy(&Stored, Bytes + At, sizeof Stored);
      Length = std::min<int32_t>(Stored, Length);
      At += 2;
    }
    Length = std::clamp(Length, 0, Column_.RowSize - At);
    return Result(CompareText(std::string_view(reinterpret_cast<const char*>(Bytes + At), static_cast<size_t>(Length))));
  }
  int32_t RowSize() const { return Column_.RowSize; }

 private:
  int32_t CompareText(std::string_view Text) const {
    return CompareCollated(Collation_, Text, Value_, Partial_, false);
  }
  bool Result(int32_t C) const { return ComparisonHolds(Code_, C); }

  TVXLFilterTable::TStoredColumn Column_;
  uint8_t Code_ = 0;
  int32_t Partial_ = 0;
  uint32_t Collation_ = 0;
  bool Null_ = false;
  std::string Value_;
};

// The characters that every value matching Pattern begins with: the
// pattern up to its first unescaped wildcard, without its escape characters
// and its trailing blanks (a shorter prefix only widens the key range that
// the match then narrows).
std::string LikePrefix(const std::string& Pattern, std::optional<char> Escape) {
  std::string Prefix;
  for (size_t I = 0; I < Pattern.size(); ++I) {
    const char C = Pattern[I];
    if (Escape && C == *Escape) {
      if (I + 1 >= Pattern.size()) break;
      Prefix += Pattern[++I];
      continue;
    }
    if (C == '%' || C == '_') break;
    Prefix += C;
  }
  while (!Prefix.empty() && Prefix.back() == ' ') Prefix.pop_back();
  return Prefix;
}

// Whether Pattern matches a value exactly when it matches the value without
// its trailing blanks. An index keeps one key for values that differ only
// in trailing blanks, so only such a pattern can be decided on the key: it
// ends with "%" and has no blank or "_" that a trailing blank could match.
bool BlankInsensitive(const std::string& Pattern, std::optional<char> Escape) {
  bool EndsWithAny = false;
  for (size_t I = 0; I < Pattern.size(); ++I) {
    char C = Pattern[I];
    EndsWithAny = false;
    if (Escape && C == *Escape) {
      if (I + 1 >= Pattern.size()) return false;
      C = Pattern[++I];
      if (C == ' ') return false;
      continue;
    }
    if (C == ' ' || C == '_') return false;
    EndsWithAny = C == '%';
  }
  return EndsWithAny;
}

// The escape character of a LIKE whose operands are evaluated.
std::optional<char> LikeEscape(TVXLExprToken* Node) {
  if (!Node->Arg(2) || IsNullValue(Node->Arg(2))) return std::nullopt;
  const std::string E = TextOfToken(Node->Arg(2));
  if (E.empty()) return std::nullopt;
  return E[0];
}

}  // namespace

// One walk over one index with a one-value search key over a value held by
// a token (not copied: the compared operand keeps its own type).
struct TVXLFilterBuilder::TWalk {
  TWalk(TVXLIndexNavigator& ANav, TVXLBitmap& ABitmap, int32_t APartial, bool ACaseInsensitive,
        std::vector<int32_t>* AList = nullptr, size_t AListLimit = SIZE_MAX,
        const std::function<bool(int32_t)>* ASink = nullptr)
      : Nav(ANav),
        Key(ANav.GetIndex()),
        Bitmap(ABitmap),
        List(AList),
        ListLimit(AListLimit),
        Sink(ASink),
        Partial(APartial),
        CaseInsensitive(ACaseInsensitive) {}

  TVXLIndexNavigator& Nav;
  TVXLIndexKeyValues Key;
  TVXLBitmap& Bitmap;
  // Marks go to this list instead of the bitmap when set; the walk ends
  // once it holds more than ListLimit rows.
  std::vector<int32_t>* List = nullptr;
  size_t ListLimit = SIZE_MAX;
  // Marks go to this instead when set; the walk ends once it answers True.
  const std::function<bool(int32_t)>* Sink = nullptr;
  int32_t Partial;
  bool CaseInsensitive;
  bool Restart = false;
  bool Stopped = false;

  bool Descending() const { return Nav.GetIndex().Columns[0].Descending; }
  void SetKey(TVXLValue* Value) {
    Key.Clear();
    Key.Add(Value);
    Key.SetRowID(0);
  }
  bool At() const { return !Restart && !Stopped && !(List && List->size() > ListLimit) && Nav.HasCurrent(); }
  int32_t Compare() { return Nav.GetCurrentKey()->Compare(Key, Partial, CaseInsensitive); }
  bool NullKey() const { return Nav.GetCurrentKey()->GetValue(0)->GetIsNull(); }
  void Mark() {
    const int32_t Row = Nav.GetRowNo();
    if (Sink) {
      if (Row >= 1 && (*Sink)(Row)) Stopped = true;
      return;
    }
    if (List) {
      if (Row >= 1) List->push_back(Row);
      return;
    }
    if (Row >= 1 && Row <= Bitmap.BitCount()) Bitmap.SetBit(Row);
  }
  bool First() { return ++IndexWalkSteps, Nav.First(Restart); }
  bool Last() { return ++IndexWalkSteps, Nav.Last(Restart); }
  bool Next() { return ++IndexWalkSteps, Nav.Next(Restart); }
  bool Prior() { return ++IndexWalkSteps, Nav.Prior(Restart); }
  // Positions on the first key at or after Key in index order (past it
  // with Past); False when there is none.
  bool Seek(bool Past = false) {
    ++IndexWalkSteps;
    Nav.FindKey(IndexFindNearest, &Key, Restart, CaseInsensitive, Partial);
    while (At() && (Compare() < 0 || (Past && Compare() == 0)))
      if (!Next()) return false;
    return At();
  }
  // Positions on the last key before Key in index order (at it too with
  // Through); False when there is none.
  bool SeekBefore(bool Through) {
    const bool After = Seek(Through);
    if (Restart) return false;
    return (After ? Prior() : Last()) && At();
  }
  // From the current key on (Forward) or back (Backward), marks every key
  // up to the first NULL one, where the keys of values end.
  void ForwardToNull() {
    while (At() && !NullKey()) {
      Mark();
      if (!Next()) return;
    }
  }
  void BackwardToNull() {
    while (At() && !NullKey()) {
      Mark();
      if (!Prior()) return;
    }
  }
  // Forward from the current key while Keep(compare): mark (null keys too
  // unless SkipNull).
  template <typename TKeep>
  void Forward(TKeep Keep, bool SkipNull) {
    while (At()) {
      if (!Keep(Compare())) return;
      if (!(SkipNull && NullKey())) Mark();
      if (!Next()) return;
    }
  }
  template <typename TKeep>
  void Backward(TKeep Keep, bool SkipNull) {
    while (At()) {
      if (!Keep(Compare())) return;
      if (!(SkipNull && NullKey())) Mark();
      if (!Prior()) return;
    }
  }
};

TVXLFilterBuilder::TVXLFilterBuilder(TVXLFilterTable& Table) : Table_(Table) {}

class TVXLFilterBuilder::TRootScope {
 public:
  TRootScope(TVXLFilterBuilder& B, TVXLExprToken* Node) : B_(B), Top_(B.Root_ == nullptr) {
    if (!Top_) return;
    B_.Root_ = Node;
    B_.BothBoundsWalked_ = B_.OtherBoundTaken_ = nullptr;
  }
  ~TRootScope() {
    if (!Top_) return;
    B_.Root_ = nullptr;
    B_.BothBoundsWalked_ = B_.OtherBoundTaken_ = nullptr;
  }
  TRootScope(const TRootScope&) = delete;
  TRootScope& operator=(const TRootScope&) = delete;

 private:
  TVXLFilterBuilder& B_;
  const bool Top_;
};

TVXLFilterBuilder::~TVXLFilterBuilder() {
  // A filter goes before its cursor closes the table: the next reader of
  // the file takes these navigators instead of making its own.
  if (Navigators_.empty()) return;
  TVXLIndexManager& Manager = Table_.GetIndexManager();
  for (std::unique_ptr<TVXLIndexNavigator>& Nav : Navigators_) Manager.GiveBackNavigator(std::move(Nav));
}

TVXLIndexNavigator& TVXLFilterBuilder::Navigator(int32_t IndexNo) {
  TVXLIndexManager& Manager = Table_.GetIndexManager();
  if (Navigators_.size() < static_cast<size_t>(Manager.GetIndexCount()))
    Navigators_.resize(static_cast<size_t>(Manager.GetIndexCount()));
  std::unique_ptr<TVXLIndexNavigator>& Nav = Navigators_[static_cast<size_t>(IndexNo)];
  if (!Nav) Nav = Manager.TakeNavigator(IndexNo);
  Nav->MakeCurrentIndex();
  return *Nav;
}

bool TVXLFilterBuilder::Evaluate(TVXLExprToken* Node) {
  Table_.GetEvaluator().Evaluate(Node);
  return IsTrue(Node);
}

void TVXLFilterBuilder::ClearDeletedRows(TVXLBitmap& Bitmap) {
  TVXLRowsetManager& Rows = Table_.GetRowsetManager();
  for (;;) {
    bool Restart = false;
    TScanRows Scan(Rows, Bitmap, false);
    int32_t N = 0;
    while (!Restart && Bitmap.FindNext(N)) {
      const TVXLRowsetRow* Row = Scan.Get(N, Restart);
      if (!Row) break;
      ++RowReads_;
      if (Row->GetStatus() == rsDeleted) Bitmap.ClearBit(N);
    }
    RunReads_ += Scan.RunReads();
    if (!Restart) return;
  }
}

// ---------------------------------------------------------------- analysis

void TVXLFilterBuilder::AnalyzeCondition(TVXLExprToken* Node, bool WithCosts) {
  Table_.SetCurrentRow(nullptr);
  if (!ReadsFilteredRow(Node)) {
    const bool True = Evaluate(Node);
    if (Node->Parent && Node->Parent->Kind == TokenKind::BinaryOperator && Node->Parent->Code == OperatorCode::And &&
        !True) {
      Node->SetOptLevel(0);
      Node->SetScanName(std::string());
      if (WithCosts) {
        Node->SetKeyCount(0);
        Node->SetCost(0);
      }
    }
    return;
  }
  TVXLExprToken* Column = nullptr;
  int32_t IndexNo = -1;
  bool Text = false;
  if (Node->Kind == TokenKind::BinaryOperator && IsComparisonCode(Node->Code)) {
    Column = Node->Left.get();
    if (Node->Right && Node->Right->Kind == TokenKind::Query && Node->Right->Code == 110) Column = nullptr;
  } else if (Node->Kind == TokenKind::Predicate) {
    Column = Node->Arg(0);
    const bool SubQuery = Node->Arg(1) && Node->Arg(1)->Kind == TokenKind::Query;
    if (SubQuery) {
      // IN with a sub-query is evaluated row by row; the query runs now.
      Table_.GetEvaluator().Evaluate(Node->Arg(1));
      Column = nullptr;
    }
    Text = Node->Code == PredicateCode::Contains || Node->Code == PredicateCode::DoesNotContain;
  }
  if (!Column || Column->Kind != TokenKind::ColumnReference) return;
  IndexNo = Text ? Table_.FindTextIndexForColumn(*Column) : Table_.FindIndexForColumn(*Column);
  if (IndexNo < 0) return;
  Node->SetOptLevel(2);
  Node->SetScanName(Table_.GetTableName() + "." + Table_.GetIndexManager().GetIndex(IndexNo).Name);
  if (!WithCosts) return;
  TVXLIndexManager& Manager = Table_.GetIndexManager();
  Manager.SetCurrentIndex(IndexNo);
  const int64_t Total = Manager.Header().LeafKeys;
  int64_t Keys = Total;
  if (Text) {
    // CONTAINS: the sum of the words' key counts; any wildcard: every key.
    std::vector<std::string> Words = Table_.GetIndexWords(IndexNo, TextOfToken(Node->Arg(1)));
    bool Wild = false;
    for (const std::string& W : Words) Wild = Wild || W.find('*') != std::string::npos;
    if (!Wild) Keys = CountKeys(Node, IndexNo);
  } else if (Node->Kind == TokenKind::Predicate && Node->Code == PredicateCode::Like) {
    Keys = CountLikeKeys(Node, IndexNo);
  } else if (!(Node->Kind == TokenKind::Predicate &&
               (Node->Code == PredicateCode::NotIn || Node->Code == PredicateCode::NotLike))) {
    Keys = CountKeys(Node, IndexNo);
  }
  Manager.SetCurrentIndex(IndexNo);
  const int32_t Average = Manager.GetAverageLeafKeys();
  if (Keys < 0) Keys = Average;
  Node->SetKeyCount(static_cast<int32_t>(std::min<int64_t>(Keys, INT32_MAX)));
  Node->SetCost(Manager.GetLeafBytesFor(Keys));
  if (Node->Code == PredicateCode::DoesNotContain && Node->Kind == TokenKind::Predicate)
    Node->SetCost(Node->Cost() + static_cast<int64_t>(Table_.GetRowsetManager().RowCount) * Keys);
}

int64_t TVXLFilterBuilder::CountKeys(TVXLExprToken* Node, int32_t IndexNo) {
  TVXLExprEvaluator& Eval = Table_.GetEvaluator();
  for (int32_t I = 0; I < Node->ArgCount(); ++I)
    if (Node->Arg(I)) Eval.Evaluate(Node->Arg(I));
  if (Node->Right) Eval.Evaluate(Node->Right.get());
  TVXLIndexNavigator& Nav = Navigator(IndexNo);
  const bool Desc = Nav.GetIndex().Columns[0].Descending;
  const bool CI = Node->Kind == TokenKind::BinaryOperator ? Node->Left->GetCaseInsensitive()
                                                           : Node->Arg(0)->GetCaseInsensitive();
  TVXLIndexKeyValues Key(Nav.GetIndex());
  TVXLContainedValue NullValue;
  NullValue.SetNull(true);
  int64_t Result = 0;
  for (;;) {
    bool Restart = false;
    auto P = [&](int32_t Mode, TVXLValue* V) -> int64_t {
      Key.Clear();
      if (V) Key.Add(V);
      return Nav.DescendToKey(Mode, V ? &Key : nullptr, Restart, CI, Node->PartialLength());
    };
    auto ValueOf = [](TVXLExprToken* T) -> TVXLValue* { return T ? T->ResultValue : nullptr; };
    if (Node->Kind == TokenKind::BinaryOperator) {
      TVXLValue* V = ValueOf(Node->Right.get());
      switch (Node->Code) {
        case OperatorCode::Equal: Result = P(2, V) - P(1, V); break;
        case OperatorCode::GreaterOrEqual: Result = Desc ? P(2, V) : P(6, nullptr) - P(1, V); break;
        case OperatorCode::Greater: Result = Desc ? P(1, V) : P(6, nullptr) - P(2, V); break;
        case OperatorCode::LessOrEqual: Result = Desc ? P(6, nullptr) - P(1, V) : P(2, V); break;
        case OperatorCode::Less: Result = Desc ? P(6, nullptr) - P(2, V) : P(1, V); break;
        default: Result = P(1, V) + P(6, nullptr) - P(2, V); break;
      }
    } else {
      switch (Node->Code) {
        case PredicateCode::Between:
          Result = P(2, ValueOf(Node->Arg(2))) - P(1, ValueOf(Node->Arg(1)));
          break;
        case PredicateCode::NotBetween:
          Result = P(1, ValueOf(Node->Arg(1))) + P(6, nullptr) - P(2, ValueOf(Node->Arg(2)));
          break;
        case PredicateCode::IsNull: Result = P(2, &NullValue) - P(1, &NullValue); break;
        case PredicateCode::IsNotNull: Result = P(1, &NullValue) + P(6, nullptr) - P(2, &NullValue); break;
        case PredicateCode::In:
          Result = 0;
          for (int32_t I = 1; I < Node->ArgCount(); ++I) Result += P(2, ValueOf(Node->Arg(I))) - P(1, ValueOf(Node->Arg(I)));
          break;
        default: {
          // CONTAINS: each word's keys.
          Result = 0;
          for (const std::string& W : Table_.GetIndexWords(IndexNo, TextOfToken(Node->Arg(1)))) {
            TVXLContainedValue Word;
            Word.SetDataType(DataTypeCharacter);
            Word.SetAsString(W);
            Result += P(2, &Word) - P(1, &Word);
          }
          break;
        }
      }
    }
    if (!Restart) break;
  }
  Table_.EndIndexRead();
  return Result;
}

int64_t TVXLFilterBuilder::CountLikeKeys(TVXLExprToken* Node, int32_t IndexNo) {
  TVXLExprEvaluator& Eval = Table_.GetEvaluator();
  for (int32_t I = 1; I < Node->ArgCount(); ++I)
    if (Node->Arg(I)) Eval.Evaluate(Node->Arg(I));
  TVXLIndexManager& Manager = Table_.GetIndexManager();
  Manager.SetCurrentIndex(IndexNo);
  const int64_t Total = Manager.Header().LeafKeys;
  if (IsNullValue(Node->Arg(1))) return 0;
  const std::string Prefix = LikePrefix(TextOfToken(Node->Arg(1)), LikeEscape(Node));
  if (Prefix.empty()) return Total;
  TVXLIndexNavigator& Nav = Navigator(IndexNo);
  TVXLIndexKeyValues Key(Nav.GetIndex());
  TVXLContainedValue Value;
  Value.SetDataType(DataTypeCharacter);
  Value.SetAsString(Prefix);
  const bool CI = Node->Arg(0)->GetCaseInsensitive();
  const auto Partial = static_cast<int32_t>(Prefix.size());
  int64_t Result = 0;
  for (;;) {
    bool Restart = false;
    auto P = [&](int32_t Mode) -> int64_t {
      Key.Clear();
      Key.Add(&Value);
      return Nav.DescendToKey(Mode, &Key, Restart, CI, Partial);
    };
    Result = P(2) - P(1);
    if (!Restart) break;
  }
  Table_.EndIndexRead();
  return Result;
}

// ------------------------------------------------------------------- build

void TVXLFilterBuilder::Build(TVXLExprToken* Node, TVXLBitmap& Bitmap, uint8_t ParentOperator) {
  if (Bitmap.BitCount() == 0 || Node == nullptr) return;
  TRootScope Scope(*this, Node);
  Table_.SetCurrentRow(nullptr);
  if (IsMinMax(Node)) {
    ScanMinMax(Node, Bitmap);
    return;
  }
  if (!ReadsFilteredRow(Node)) {
    if (!Evaluate(Node)) {
      Bitmap.ClearAll();
    } else if (ParentOperator != FilterParentAnd) {
      Bitmap.SetAll();
      ClearDeletedRows(Bitmap);
    }
    return;
  }
  Table_.GetEvaluator().PrepareResult(Node);
  switch (Node->Kind) {
    case TokenKind::BinaryOperator:
      if (Node->Code == OperatorCode::And || Node->Code == OperatorCode::Or) {
        if (Node->OptLevel() == 0) {
          FullScan(Node, Bitmap, ParentOperator);
        } else if (Node->Left != nullptr && Node->Left->Kind == TokenKind::BinaryOperator &&
                   Node->Left->Code == Node->Code) {
          BuildChain(Node, Bitmap);
        } else if (Node->Code == OperatorCode::And) {
          TVXLBitmap A;
          A.Assign(Bitmap);
          Build(Node->Left.get(), A, FilterParentAnd);
          A.AndWith(Bitmap);
          TVXLBitmap B;
          B.Assign(A);
          Build(Node->Right.get(), B, FilterParentAnd);
          B.AndWith(A);
          Bitmap = std::move(B);
        } else {
          TVXLBitmap A;
          A.Assign(Bitmap);
          Build(Node->Left.get(), A, FilterParentOr);
          TVXLBitmap B;
          B.Assign(A);
          B.SetAll();
          Build(Node->Right.get(), B, FilterParentOr);
          B.OrWith(A);
          Bitmap = std::move(B);
        }
      } else if (IsComparisonCode(Node->Code)) {
        if (Node->OptLevel() == 0) FullScan(Node, Bitmap, ParentOperator);
        // The bound a walk between both bounds took: the rows given here
        // lie within it already.
        else if (ParentOperator == FilterParentAnd && Node == OtherBoundTaken_ && BothBoundsWalked_) return;
        else ScanIndex(Node, Bitmap);
      }
      return;
    case TokenKind::Predicate:
      if (Node->OptLevel() == 0) FullScan(Node, Bitmap, ParentOperator);
      else if (Node->Code == PredicateCode::Contains || Node->Code == PredicateCode::DoesNotContain)
        ScanContains(Node, Bitmap);
      else ScanIndex(Node, Bitmap);
      return;
    default:
      // A function, a NOT that has no opposite to take (NOT EXISTS, NOT
      // over an IN whose items may all be NULL): row by row.
      FullScan(Node, Bitmap, ParentOperator);
      return;
  }
}

void TVXLFilterBuilder::BuildChain(TVXLExprToken* Node, TVXLBitmap& Bitmap) {
  // The links of one code down the left spine that Build would take apart
  // (served in part by indexes, reading the row); the first operand of the
  // last goes through Build as a whole. Each link's left side takes a copy
  // of the bitmap the link was given, which is the chain's, so a single
  // copy serves the whole spine; an AND's left side gives no row outside it.
  const uint8_t Code = Node->Code;
  const uint8_t Parent = Code == OperatorCode::And ? FilterParentAnd : FilterParentOr;
  std::vector<TVXLExprToken*> Spine;
  for (TVXLExprToken* T = Node; T != nullptr && T->Kind == TokenKind::BinaryOperator && T->Code == Code &&
                                T->OptLevel() != 0 && T->Right != nullptr && !IsMinMax(T);
       T = T->Left.get())
    Spine.push_back(T);
  // Reading the row, from the bottom up: a link that reads none ends the
  // spine (Build evaluates it as a whole).
  {
    const std::vector<bool> Reads = SpineReadsFilteredRow(Spine);
    size_t Keep = 0;
    while (Keep < Spine.size() && Reads[Keep]) ++Keep;
    Spine.resize(Keep);
  }
  for (TVXLExprToken* T : Spine) {
    Table_.SetCurrentRow(nullptr);
    Table_.GetEvaluator().PrepareResult(T);
  }
  TVXLBitmap Left;
  Left.Assign(Bitmap);
  Build(Spine.back()->Left.get(), Left, Parent);
  if (Code == OperatorCode::And) Left.AndWith(Bitmap);
  for (size_t I = Spine.size(); I-- > 0;) {
    TVXLBitmap Right;
    Right.Assign(Left);
    if (Code == OperatorCode::And) {
      Build(Spine[I]->Right.get(), Right, FilterParentAnd);
      Right.AndWith(Left);
    } else {
      Right.SetAll();
      Build(Spine[I]->Right.get(), Right, FilterParentOr);
      Right.OrWith(Left);
    }
    Left = std::move(Right);
  }
  Bitmap = std::move(Left);
}

namespace {

// The conjunct of Node (Node itself, or a term of its ANDs) that the
// analysis marked as served by an index walk over one column: a comparison
// or a predicate other than CONTAINS. Nil without one.
// With RangeOnly, only a range: a comparison other than = and <>, or
// BETWEEN.
TVXLExprToken* ServedTerm(TVXLExprToken* Node, bool RangeOnly = false) {
  // Down a chain of ANDs in a loop: its first operand, then the right
  // operands from the bottom up.
  std::vector<TVXLExprToken*> Rights;
  for (; Node && Node->OptLevel() != 0 && Node->Kind == TokenKind::BinaryOperator && Node->Code == OperatorCode::And;
       Node = Node->Left.get())
    Rights.push_back(Node->Right.get());
  if (!Rights.empty()) {
    if (TVXLExprToken* First = ServedTerm(Node, RangeOnly)) return First;
    for (auto It = Rights.rbegin(); It != Rights.rend(); ++It)
      if (TVXLExprToken* Term = ServedTerm(*It, RangeOnly)) return Term;
    return nullptr;
  }
  if (!Node || Node->OptLevel() == 0) return nullptr;
  if (Node->Kind == TokenKind::BinaryOperator) {
    if (!IsComparisonCode(Node->Code) || !Node->Left || !Node->Right) return nullptr;
    if (RangeOnly && (Node->Code == OperatorCode::Equal || Node->Code == OperatorCode::NotEqual)) return nullptr;
    return Node->Left->Kind == TokenKind::ColumnReference ? Node : nullptr;
  }
  if (Node->Kind != TokenKind::Predicate || Node->Code == PredicateCode::Contains ||
      Node->Code == PredicateCode::DoesNotContain)
    return nullptr;
  if (RangeOnly && Node->Code != PredicateCode::Between) return nullptr;
  const TVXLExprToken* Column = Node->Arg(0);
  return Column && Column->Kind == TokenKind::ColumnReference ? Node : nullptr;
}

}  // namespace

bool TVXLFilterBuilder::CollectRows(TVXLExprToken* Node, std::vector<int32_t>& Rows, size_t Limit) {
  Rows.clear();
  if (!Node || IsMinMax(Node) || !ReadsFilteredRow(Node)) return false;
  TVXLExprToken* Term = ServedTerm(Node);
  if (!Term) return false;
  TVXLExprToken* Column = Term->Kind == TokenKind::BinaryOperator ? Term->Left.get() : Term->Arg(0);
  const int32_t IndexNo = Table_.FindIndexForColumn(*Column);
  if (IndexNo < 0) return false;
  // NOT IN and NOT LIKE take nearly every key: the bitmap serves them.
  const bool Predicate = Term->Kind == TokenKind::Predicate;
  if (Predicate && (Term->Code == PredicateCode::NotIn || Term->Code == PredicateCode::NotLike)) return false;
  TRootScope Scope(*this, Node);
  Table_.SetCurrentRow(nullptr);
  TVXLExprEvaluator& Eval = Table_.GetEvaluator();
  Eval.PrepareResult(Node);
  Eval.PrepareResult(Term);
  TVXLBitmap None;
  // The walk stops one row past Limit rather than counting the range's
  // keys first: a list that is kept costs one descent, and one that is
  // thrown away no more keys than the bitmap build then reads.
  ListOut_ = &Rows;
  ListLimit_ = Limit;
  ListRowCheck_ = false;
  struct TListReset {
    TVXLFilterBuilder& B;
    ~TListReset() {
      B.ListOut_ = nullptr;
      B.ListLimit_ = SIZE_MAX;
    }
  };
  try {
    TListReset Reset{*this};
    ScanIndex(Term, None);
  } catch (...) {
    Rows.clear();
    throw;
  }
  if (Rows.size() > Limit) {
    Rows.clear();
    return false;
  }
  // The walks give index order (and IN may meet a row twice): the cursors
  // go by row number.
  if (!std::is_sorted(Rows.begin(), Rows.end())) std::sort(Rows.begin(), Rows.end());
  Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
  // The keys decide the term, and a term with its other bound as the whole
  // condition (c >= a AND c <= b) as well.
  const auto BothBoundsOnly = [&] {
    if (Node->Kind != TokenKind::BinaryOperator || Node->Code != OperatorCode::And) return false;
    const TVXLExprToken* Other = OtherBound(Term);
    return Other && ((Node->Left.get() == Term && Node->Right.get() == Other) ||
                     (Node->Right.get() == Term && Node->Left.get() == Other));
  };
  if ((Term == Node || BothBoundsOnly()) && !ListRowCheck_) return true;
  // The rest of the condition (or all of it, when the term's keys could
  // not decide it), row by row over the term's rows only, read in batches.
  std::vector<TVXLExprToken*> Left;
  const bool Split = !ListRowCheck_ && Term->PartialLength() == 0 &&
                     TermsLeft(Node, Term, Term->Kind == TokenKind::BinaryOperator ? OtherBound(Term) : nullptr, Left);
  const std::vector<TTermTest> Tests = Split ? TermTests(Left) : std::vector<TTermTest>();
  TBatchedRows Batched(Table_.GetRowsetManager());
  std::vector<int32_t> Passing;
  bool Moved = false;
  {
    TRowPin Clear(Table_, nullptr);
    for (size_t I = 0; I < Rows.size(); ++I) {
      bool Restart = false;
      const TVXLRowsetRow* Row = Batched.Get(Rows, I, Restart);
      if (Restart || !Row) {
        Moved = true;
        break;
      }
      ++RowReads_;
      if (Row->GetStatus() == rsDeleted) continue;
      Table_.SetCurrentRow(Row);
      if (Split ? PassesTerms(Tests, *Row) : Evaluate(Node)) Passing.push_back(Rows[I]);
    }
  }
  RunReads_ += Batched.Reads();
  // The table moved under the walk: the caller builds the bitmap.
  if (Moved) {
    Rows.clear();
    return false;
  }
  Rows = std::move(Passing);
  return true;
}

bool TVXLFilterBuilder::VisitRangeRows(TVXLExprToken* Node, const std::function<bool(int32_t)>& Visit) {
  if (!Node || IsMinMax(Node) || !ReadsFilteredRow(Node) || ContainsQuery(Node)) return false;
  TVXLExprToken* Term = ServedTerm(Node, true);
  if (!Term) return false;
  TVXLExprToken* Column = Term->Kind == TokenKind::BinaryOperator ? Term->Left.get() : Term->Arg(0);
  if (Table_.FindIndexForColumn(*Column) < 0) return false;
  TRootScope Scope(*this, Node);
  Table_.SetCurrentRow(nullptr);
  TVXLExprEvaluator& Eval = Table_.GetEvaluator();
  Eval.PrepareResult(Node);
  Eval.PrepareResult(Term);
  // The walk decides its term (and the other bound it walks to) for each
  // row it gives: the rows are tested on the other terms only.
  std::vector<TVXLExprToken*> Left;
  const bool Split = Term->PartialLength() == 0 &&
                     TermsLeft(Node, Term, Term->Kind == TokenKind::BinaryOperator ? OtherBound(Term) : nullptr, Left);
  const std::vector<TTermTest> Tests = Split ? TermTests(Left) : std::vector<TTermTest>();
  TBatchedRows Batched(Table_.GetRowsetManager());
  bool Moved = false;
  // The rows of the walk are gathered a few at a time and then read and
  // tested in the walk's order: the rows that lie together come in one
  // read, and the walk goes no further than the gathered rows once Visit
  // answers True. The first gathering is one row, so that a caller that
  // needs one row reads one key and one row, the next three (a caller that
  // finds its row among the first few reads no key past them), and each
  // after that four times as many as the one before, up to a batch's most.
  std::vector<int32_t> Pending;
  size_t Gather = 1;
  const auto Drain = [&]() {
    bool Done = false;
    {
      TRowPin Clear(Table_, nullptr);
      for (size_t I = 0; I < Pending.size() && !Done; ++I) {
        bool Restart = false;
        const TVXLRowsetRow* Row = Batched.Get(Pending, I, Restart);
        if (Restart || !Row) {
          Moved = Done = true;
          break;
        }
        ++RowReads_;
        if (Row->GetStatus() == rsDeleted) continue;
        Table_.SetCurrentRow(Row);
        Done = (Split ? PassesTerms(Tests, *Row) : Evaluate(Node)) && Visit(Pending[I]);
      }
    }
    Pending.clear();
    Gather = Gather == 1 ? 3 : std::min(Gather * 4, TBatchedRows::MaxBatchRows);
    return Done;
  };
  const std::function<bool(int32_t)> Sink = [&](int32_t N) {
    Pending.push_back(N);
    return Pending.size() >= Gather && Drain();
  };
  Sink_ = &Sink;
  SinkRestarted_ = false;
  struct TSinkReset {
    TVXLFilterBuilder& B;
    ~TSinkReset() { B.Sink_ = nullptr; }
  } Reset{*this};
  TVXLBitmap None;
  ScanIndex(Term, None);
  // The rows gathered when the walk ended; none when it started over.
  if (!SinkRestarted_ && !Moved && !Pending.empty()) Drain();
  RunReads_ += Batched.Reads();
  return !Moved && !SinkRestarted_;
}

int64_t TVXLFilterBuilder::IndexSteps() { return IndexWalkSteps; }

bool TVXLFilterBuilder::TermsLeft(TVXLExprToken* Node, const TVXLExprToken* Term, const TVXLExprToken* Other,
                                  std::vector<TVXLExprToken*>& Out) {
  Out.clear();
  bool Found = false;
  // Left before right, down the ANDs in a loop: a chain of any length
  // takes no stack.
  std::vector<TVXLExprToken*> Open{Node};
  while (!Open.empty()) {
    TVXLExprToken* T = Open.back();
    Open.pop_back();
    if (!T) {
      Out.clear();
      return false;
    }
    if (T->Kind == TokenKind::BinaryOperator && T->Code == OperatorCode::And) {
      Open.push_back(T->Right.get());
      Open.push_back(T->Left.get());
      continue;
    }
    if (T == Term) {
      Found = true;
      continue;
    }
    if (T == Other) continue;
    Out.push_back(T);
  }
  if (!Found) Out.clear();
  return Found;
}

// A comparison of a stored whole-number or float column with a number
// fixed for the whole walk (a constant or a parameter), tested straight
// from the row block's bytes as the evaluator compares the two: whole
// numbers of any widths as 64-bit integers, and with a float on either side
// both widened to long double (which holds every 64-bit integer and every
// double exactly); NULL on either side gives NULL.
class TVXLNumberTermTest {
 public:
  // Nothing (the evaluator tests the rows) unless Node has that shape.
  static std::optional<TVXLNumberTermTest> Make(TVXLExprToken* Node, TVXLFilterTable& Table) {
    if (Node->PartialLength() > 0) return std::nullopt;
    TVXLFilterTable::TStoredColumn C;
    TVXLExprToken* R = ColumnAgainstFixed(Node, Table, C);
    if (!R || C.Offset < 0) return std::nullopt;
    TVXLNumberTermTest T;
    T.Width_ = WidthOf(C.DataType);
    if (T.Width_ == 0 || C.Offset + 1 + T.Width_ > C.RowSize || C.RowSize > Table.GetRowsetManager().GetBlockSize())
      return std::nullopt;
    T.ColumnFloat_ = C.DataType == DataTypeFloat;
    Table.GetEvaluator().Evaluate(R);
    TVXLValue* V = R->ResultValue;
    if (!V) return std::nullopt;
    T.Offset_ = C.Offset;
    T.Code_ = Node->Code;
    T.Null_ = V->GetIsNull();
    if (!T.Null_) {
      if (WidthOf(V->GetDataType()) == 0) return std::nullopt;
      T.ValueFloat_ = V->GetDataType() == DataTypeFloat;
      if (T.ValueFloat_)
        T.Real_ = V->GetAsFloat();
      else
        T.Whole_ = V->GetAsLargeInt();
    }
    return T;
  }

  // The condition's value for the row of Bytes (at least the row's size):
  // 1 True, 0 False, -1 NULL.
  int32_t Test(const uint8_t* Bytes) const {
    if (Null_ || Bytes[Offset_] == 0) return -1;
    const uint8_t* P = Bytes + Offset_ + 1;
    int32_t C;
    if (!ColumnFloat_ && !ValueFloat_) {
      C = Order(ReadStoredWhole(P, Width_), Whole_);
    } else {
      Extended A;
      if (ColumnFloat_) {
        double D;
        std::memcpy(&D, P, sizeof D);
        A = D;
      } else {
        A = static_cast<Extended>(ReadStoredWhole(P, Width_));
      }
      C = Order(A, ValueFloat_ ? Real_ : static_cast<Extended>(Whole_));
    }
    return ComparisonHolds(Code_, C) ? 1 : 0;
  }

 private:
  static int32_t WidthOf(int32_t Type) {
    switch (Type) {
      case DataTypeSmallInt: return 2;
      case DataTypeInteger: return 4;
      case DataTypeBigInt:
      case DataTypeFloat: return 8;
      default: return 0;
    }
  }
  template <typename T>
  static int32_t Order(T A, T B) {
    return A < B ? -1 : (A > B ? 1 : 0);
  }

  int32_t Offset_ = 0;
  int32_t Width_ = 0;
  uint8_t Code_ = 0;
  bool Null_ = false;
  bool ColumnFloat_ = false;
  bool ValueFloat_ = false;
  int64_t Whole_ = 0;
  Extended Real_ = 0;
};

struct TVXLFilterBuilder::TTermTest {
  TVXLExprToken* Term = nullptr;
  std::optional<TVXLNumberTermTest> Direct;
};

std::vector<TVXLFilterBuilder::TTermTest> TVXLFilterBuilder::TermTests(const std::vector<TVXLExprToken*>& Terms) {
  std::vector<TTermTest> Tests;
  for (TVXLExprToken* T : Terms) Tests.push_back({T, TVXLNumberTermTest::Make(T, Table_)});
  return Tests;
}

bool TVXLFilterBuilder::PassesTerms(const std::vector<TTermTest>& Tests, const TVXLRowsetRow& Row) {
  bool Pass = true;
  for (const TTermTest& T : Tests) {
    int32_t Value;
    if (T.Direct) {
      ++DirectTests_;
      Value = T.Direct->Test(Row.GetBytes());
    } else {
      Table_.GetEvaluator().Evaluate(T.Term);
      Value = IsTrue(T.Term) ? 1 : IsNullValue(T.Term) ? -1 : 0;
    }
    if (Value == 1) continue;
    // An AND goes on past an unknown term (a later False decides it) and
    // stops at a False one.
    if (Value == 0) return false;
    Pass = false;
  }
  return Pass;
}


void TVXLFilterBuilder::FullScan(TVXLExprToken* Node, TVXLBitmap& Bitmap, uint8_t ParentOperator) {
  const int32_t LastRow = std::min(Table_.GetLastRowNumber(), Bitmap.BitCount());
  const bool All = ParentOperator != FilterParentAnd;
  std::optional<TDirectTest> Direct = TDirectTest::Make(Node, Table_);
  if (Direct && Direct->RowSize() > Table_.GetRowsetManager().GetBlockSize()) Direct.reset();
  TVXLRowsetManager& Manager = Table_.GetRowsetManager();
  std::vector<int32_t> Reused;
  for (;;) {
    bool Restart = false;
    TScanRows Rows(Manager, Bitmap, All);
    // The scan's rows are copies: the current row is cleared once when the
    // scan ends, not per row.
    TRowPin Clear(Table_, nullptr);
    if (All) Bitmap.ClearAll();
    // A row that a routine the test calls put where a deleted row was, ahead
    // of the scan, is the statement's own work and not one of its rows (as
    // the rows past the last one are not).
    const uint32_t Mark = Manager.ReusedRows();
    const auto AddedByScan = [&](int32_t N) {
      if (Manager.ReusedRows() == Mark) return false;
      Reused.clear();
      return Manager.ReusedSince(Mark, Reused) && std::find(Reused.begin(), Reused.end(), N) != Reused.end();
    };
    int32_t N = All ? 1 : 0;
    while (All ? N <= LastRow : Bitmap.FindNext(N) && N <= LastRow) {
      const TVXLRowsetRow* Row = Rows.Get(N, Restart);
      if (!Row) break;
      ++RowReads_;
      bool Pass = false;
      if (Row->GetStatus() != rsDeleted && !AddedByScan(N)) {
        if (Direct) {
          ++DirectTests_;
          Pass = Direct->Test(Row->GetBytes());
        } else {
          Table_.SetCurrentRow(Row);
          Pass = Evaluate(Node);
        }
      }
      if (All) {
        if (Pass) Bitmap.SetBit(N);
        ++N;
      } else if (!Pass) {
        Bitmap.ClearBit(N);
      }
    }
    RunReads_ += Rows.RunReads();
    if (!Restart) return;
  }
}

void TVXLFilterBuilder::ScanIndex(TVXLExprToken* Node, TVXLBitmap& Bitmap) {
  TVXLExprEvaluator& Eval = Table_.GetEvaluator();
  const bool IsComparison = Node->Kind == TokenKind::BinaryOperator;
  TVXLExprToken* Column = IsComparison ? Node->Left.get() : Node->Arg(0);
  const int32_t IndexNo = Table_.FindIndexForColumn(*Column);
  if (IndexNo < 0) {  // the analysis was for another index set: read the rows
    FullScan(Node, Bitmap, FilterParentNone);
    return;
  }
  // The operands once; a NULL operand selects no row, as row by row.
  // A range bounded from its other side too is walked between its bounds;
  // a NULL other bound passes no row of the condition either.
  TVXLExprToken* Other = IsComparison ? OtherBound(Node) : nullptr;
  if (IsComparison) {
    Eval.Evaluate(Node->Right.get());
    if (IsNullValue(Node->Right.get())) return Bitmap.ClearAll();
    if (Other) {
      Eval.Evaluate(Other->Right.get());
      if (IsNullValue(Other->Right.get())) return Bitmap.ClearAll();
    }
  } else {
    for (int32_t I = 1; I < Node->ArgCount(); ++I)
      if (Node->Arg(I)) Eval.Evaluate(Node->Arg(I));
  }
  const uint8_t Code = Node->Code;
  if (!IsComparison) {
    switch (Code) {
      // BETWEEN is never True with a NULL bound; NOT BETWEEN is True
      // beyond the bound that is not NULL (the other comparison is False
      // there), so only two NULL bounds pass no row.
      case PredicateCode::Between:
        if (IsNullValue(Node->Arg(1)) || IsNullValue(Node->Arg(2))) return Bitmap.ClearAll();
        break;
      case PredicateCode::NotBetween:
        if (IsNullValue(Node->Arg(1)) && IsNullValue(Node->Arg(2))) return Bitmap.ClearAll();
        break;
      case PredicateCode::Like:
      case PredicateCode::NotLike:
        if (IsNullValue(Node->Arg(1))) return Bitmap.ClearAll();
        break;
      case PredicateCode::In:
      case PredicateCode::NotIn: {
        bool AnyValue = false;
        for (int32_t I = 1; I < Node->ArgCount(); ++I) AnyValue = AnyValue || !IsNullValue(Node->Arg(I));
        if (!AnyValue) return Bitmap.ClearAll();
        break;
      }
      default: break;
    }
  }

  TVXLIndexNavigator& Nav = Navigator(IndexNo);
  std::optional<char> Escape;
  if (!IsComparison && (Code == PredicateCode::Like || Code == PredicateCode::NotLike)) Escape = LikeEscape(Node);
  // A LIKE whose pattern (a parameter or any value fixed for this
  // execution) begins with fixed characters reads only the keys that begin
  // with them, as a constant prefix pattern does.
  std::string Prefix;
  TVXLContainedValue PrefixValue;
  if (!IsComparison && Code == PredicateCode::Like) {
    Prefix = LikePrefix(TextOfToken(Node->Arg(1)), Escape);
    PrefixValue.SetDataType(DataTypeCharacter);
    PrefixValue.SetAsString(Prefix);
  }
  // Set when the keys only narrowed the rows, which are then read.
  bool RowCheck = false;
  for (;;) {
    Bitmap.ClearAll();
    if (ListOut_) ListOut_->clear();
    RowCheck = false;
    TWalk W(Nav, Bitmap, Node->PartialLength(), Column->GetCaseInsensitive(), ListOut_, ListLimit_, Sink_);
    const bool Desc = W.Descending();
    auto Eq = [](int32_t C) { return C == 0; };
    auto Below = [](int32_t C) { return C == -1; };
    auto Above = [](int32_t C) { return C == 1; };
    auto NotAbove = [](int32_t C) { return C != 1; };
    auto Always = [](int32_t) { return true; };
    if (Other) {
      WalkBothBounds(W, Node, Other);
    } else if (IsComparison) {
      W.SetKey(Node->Right->ResultValue);
      switch (Code) {
        case OperatorCode::Equal:
          if (W.Seek()) W.Forward(Eq, false);
          break;
        // A one-sided range is walked from its bound away from it: NULL
        // keys come first in an ascending index and last in a descending
        // one, so the walk towards them ends at the first.
        case OperatorCode::GreaterOrEqual:
        case OperatorCode::Greater: {
          const bool Through = Code == OperatorCode::GreaterOrEqual;
          if (Desc) { if (W.SeekBefore(Through)) W.Backward(Always, false); }
          else if (W.Seek(!Through)) W.Forward(Always, false);
          break;
        }
        case OperatorCode::LessOrEqual:
        case OperatorCode::Less: {
          const bool Through = Code == OperatorCode::LessOrEqual;
          if (Desc) { if (W.Seek(!Through)) W.ForwardToNull(); }
          else if (W.SeekBefore(Through)) W.BackwardToNull();
          break;
        }
        default:  // <>
          if (W.First()) W.Forward(Below, true);
          if (W.Last()) W.Backward(Above, true);
          break;
      }
    } else {
      switch (Code) {
        case PredicateCode::Between:
          W.SetKey(Node->Arg(Desc ? 2 : 1)->ResultValue);
          if (W.Seek()) {
            W.SetKey(Node->Arg(Desc ? 1 : 2)->ResultValue);
            W.Forward(NotAbove, false);
          }
          break;
        case PredicateCode::NotBetween: {
          TVXLExprToken* Front = Node->Arg(Desc ? 2 : 1);
          TVXLExprToken* Back = Node->Arg(Desc ? 1 : 2);
          if (!IsNullValue(Front)) {
            W.SetKey(Front->ResultValue);
            if (W.First()) W.Forward(Below, true);
          }
          if (!IsNullValue(Back)) {
            W.SetKey(Back->ResultValue);
            if (W.Last()) W.Backward(Above, true);
          }
          break;
        }
        case PredicateCode::IsNull:
          if (Desc) { if (W.Last()) while (W.At() && W.NullKey()) { W.Mark(); if (!W.Prior()) break; } }
          else if (W.First()) while (W.At() && W.NullKey()) { W.Mark(); if (!W.Next()) break; }
          break;
        case PredicateCode::IsNotNull:
          if (W.First()) W.Forward(Always, true);
          break;
        case PredicateCode::In: {
          TVXLBitmap Scratch;
          Scratch.SetSize(Bitmap.BitCount());
          TWalk S(Nav, Scratch, Node->PartialLength(), Column->GetCaseInsensitive(), ListOut_, ListLimit_, Sink_);
          for (TVXLValue* Key : InKeysInIndexOrder(Node, Column->GetCaseInsensitive(), Desc)) {
            if (S.Restart || S.Stopped) break;
            S.SetKey(Key);
            if (S.Seek()) S.Forward(Eq, false);
          }
          W.Restart = S.Restart;
          Bitmap.OrWith(Scratch);
          break;
        }
        default: {  // NOT IN, LIKE, NOT LIKE: every non-NULL key (of the prefix)
          std::string Pattern, Scratch;
          if (Code != PredicateCode::NotIn) Pattern = TextOfToken(Node->Arg(1));
          const uint32_t Collation = static_cast<uint32_t>(Column->Collation);
          // A pattern the key cannot decide marks every key of the range;
          // the rows then decide.
          const bool KeyDecides = Code == PredicateCode::NotIn || BlankInsensitive(Pattern, Escape);
          if (!KeyDecides) RowCheck = true;
          auto Matches = [&](TVXLValue* K) {
            return !KeyDecides || Like(Collation, TextOf(*K, Scratch), Pattern, Escape);
          };
          if (!Prefix.empty()) {
            TWalk R(Nav, Bitmap, static_cast<int32_t>(Prefix.size()), Column->GetCaseInsensitive(), ListOut_,
                    ListLimit_, Sink_);
            R.SetKey(&PrefixValue);
            if (R.Seek()) {
              while (R.At() && R.Compare() == 0) {
                TVXLValue* K = Nav.GetCurrentKey()->GetValue(0);
                if (!K->GetIsNull() && Matches(K)) R.Mark();
                if (!R.Next()) break;
              }
            }
            W.Restart = R.Restart;
          } else if (W.First()) {
            while (W.At()) {
              TVXLValue* K = Nav.GetCurrentKey()->GetValue(0);
              if (!K->GetIsNull()) {
                bool Pass;
                if (Code == PredicateCode::NotIn) {
                  Pass = true;
                  for (int32_t I = 1; I < Node->ArgCount() && Pass; ++I) {
                    if (IsNullValue(Node->Arg(I))) continue;
                    W.SetKey(Node->Arg(I)->ResultValue);
                    Pass = W.Compare() != 0;
                  }
                } else if (!KeyDecides) {
                  Pass = true;
                } else {
                  const bool Match = Like(Collation, TextOf(*K, Scratch), Pattern, Escape);
                  Pass = Code == PredicateCode::Like ? Match : !Match;
                }
                if (Pass) W.Mark();
              }
              if (!W.Next()) break;
            }
          }
          break;
        }
      }
    }
    if (!W.Restart) break;
    // A visited row is not visited again: the caller reads the rows
    // another way.
    if (Sink_) {
      SinkRestarted_ = true;
      return;
    }
  }
  if (Other && !ListOut_ && !Sink_) {
    BothBoundsWalked_ = Node;
    OtherBoundTaken_ = Other;
  }
  // Each row a sink takes is tested against the whole condition.
  if (!RowCheck || Sink_) return;
  if (ListOut_)
    ListRowCheck_ = true;  // CollectRows reads the listed rows
  else
    FullScan(Node, Bitmap, FilterParentAnd);
}

namespace {

bool IsRangeComparison(const TVXLExprToken* T) {
  return T && T->Kind == TokenKind::BinaryOperator && T->Left && T->Right &&
         (T->Code == OperatorCode::Less || T->Code == OperatorCode::LessOrEqual || T->Code == OperatorCode::Greater ||
          T->Code == OperatorCode::GreaterOrEqual);
}

bool IsLowerBound(const TVXLExprToken* T) {
  return T->Code == OperatorCode::Greater || T->Code == OperatorCode::GreaterOrEqual;
}

}  // namespace

TVXLExprToken* TVXLFilterBuilder::OtherBound(TVXLExprToken* Term) const {
  if (!Root_ || !IsRangeComparison(Term) || Term->PartialLength() != 0) return nullptr;
  const TVXLExprToken* Column = Term->Left.get();
  if (Column->Kind != TokenKind::ColumnReference) return nullptr;
  // The top of the ANDs Term stands under, within the condition.
  TVXLExprToken* Top = Term;
  while (Top != Root_ && Top->Parent && Top->Parent->Kind == TokenKind::BinaryOperator &&
         Top->Parent->Code == OperatorCode::And)
    Top = Top->Parent;
  if (Top == Term) return nullptr;
  // Its conjuncts, down the ANDs on both sides.
  std::vector<TVXLExprToken*> Open{Top};
  while (!Open.empty()) {
    TVXLExprToken* T = Open.back();
    Open.pop_back();
    if (!T) continue;
    if (T->Kind == TokenKind::BinaryOperator && T->Code == OperatorCode::And) {
      Open.push_back(T->Right.get());
      Open.push_back(T->Left.get());
      continue;
    }
    if (T == Term || !IsRangeComparison(T) || IsLowerBound(T) == IsLowerBound(Term) || T->PartialLength() != 0 ||
        T->OptLevel() == 0)
      continue;
    const TVXLExprToken* C = T->Left.get();
    if (C->Kind == TokenKind::ColumnReference && C->ColumnNo() == Column->ColumnNo() &&
        C->TableRef() == Column->TableRef() && C->Collation == Column->Collation &&
        C->GetCaseInsensitive() == Column->GetCaseInsensitive() && !ReadsFilteredRow(T->Right.get()))
      return T;
  }
  return nullptr;
}

void TVXLFilterBuilder::WalkBothBounds(TWalk& W, TVXLExprToken* Term, TVXLExprToken* Other) {
  TVXLExprToken* Lower = IsLowerBound(Term) ? Term : Other;
  TVXLExprToken* Upper = Lower == Term ? Other : Term;
  // In index order: a descending index starts from the upper value.
  const bool Desc = W.Descending();
  TVXLExprToken* From = Desc ? Upper : Lower;
  TVXLExprToken* To = Desc ? Lower : Upper;
  const bool FromStrict = From->Code == OperatorCode::Greater || From->Code == OperatorCode::Less;
  const bool ToStrict = To->Code == OperatorCode::Greater || To->Code == OperatorCode::Less;
  W.SetKey(From->Right->ResultValue);
  if (!W.Seek(FromStrict)) return;
  W.SetKey(To->Right->ResultValue);
  if (ToStrict) W.Forward([](int32_t C) { return C == -1; }, false);
  else W.Forward([](int32_t C) { return C != 1; }, false);
}

void TVXLFilterBuilder::ScanMinMax(TVXLExprToken* Node, TVXLBitmap& Bitmap) {
  TVXLExprToken* Column = Node->Arg(0);
  if (!Column || Column->Kind != TokenKind::ColumnReference) return;
  const int32_t IndexNo = Table_.FindIndexForColumn(*Column);
  if (IndexNo < 0) return;
  TVXLIndexNavigator& Nav = Navigator(IndexNo);
  const bool Desc = Nav.GetIndex().Columns[0].Descending;
  const bool FromEnd = (Node->Code == FunctionCode::Max) != Desc;
  for (;;) {
    bool Restart = false;
    int32_t Found = 0;
    bool At = FromEnd ? Nav.Last(Restart) : Nav.First(Restart);
    while (At && !Restart && Nav.HasCurrent()) {
      const int32_t Row = Nav.GetRowNo();
      if (Bitmap.GetBit(Row) && !Nav.GetCurrentKey()->GetValue(0)->GetIsNull()) {
        Found = Row;
        break;
      }
      At = FromEnd ? Nav.Prior(Restart) : Nav.Next(Restart);
    }
    if (Restart) continue;
    if (Found > 0) {
      Bitmap.ClearAll();
      Bitmap.SetBit(Found);
    }
    return;
  }
}

void TVXLFilterBuilder::ScanContains(TVXLExprToken* Node, TVXLBitmap& Bitmap) {
  TVXLExprToken* Column = Node->Arg(0);
  const int32_t IndexNo = Table_.FindTextIndexForColumn(*Column);
  if (IndexNo < 0) {
    FullScan(Node, Bitmap, FilterParentNone);
    return;
  }
  if (Node->Arg(1)) Table_.GetEvaluator().Evaluate(Node->Arg(1));
  if (IsNullValue(Node->Arg(1))) return Bitmap.ClearAll();
  const std::vector<std::string> Words = Table_.GetIndexWords(IndexNo, TextOfToken(Node->Arg(1)));
  bool Wild = false;
  for (const std::string& Word : Words) Wild = Wild || Word.find('*') != std::string::npos;
  TVXLIndexNavigator& Nav = Navigator(IndexNo);
  const bool CaseSensitive = (Nav.GetIndex().Columns[0].Collation & CollationCaseInsensitive) == 0;
  for (;;) {
    bool Restart = false;
    Bitmap.ClearAll();
    if (Words.empty()) {
    } else if (!Wild) {
      bool FirstWord = true;
      for (const std::string& Word : Words) {
        TVXLBitmap Scratch;
        Scratch.SetSize(Bitmap.BitCount());
        TVXLContainedValue Value;
        Value.SetDataType(DataTypeCharacter);
        Value.SetAsString(Word);
        TWalk S(Nav, Scratch, 0, false);
        S.SetKey(&Value);
        if (S.Seek()) S.Forward([](int32_t C) { return C == 0; }, false);
        Restart = S.Restart;
        if (Restart) break;
        if (FirstWord) Bitmap.Assign(Scratch);
        else Bitmap.AndWith(Scratch);
        FirstWord = false;
      }
    } else {
      std::string Scratch;
      bool At = Nav.First(Restart);
      while (At && !Restart && Nav.HasCurrent()) {
        TVXLValue* K = Nav.GetCurrentKey()->GetValue(0);
        const std::string_view Text = TextOf(*K, Scratch);
        bool All = true;
        for (const std::string& Word : Words) All = All && WildcardMatch(Text, Word, std::nullopt, CaseSensitive);
        if (All) {
          const int32_t Row = Nav.GetRowNo();
          if (Row >= 1 && Row <= Bitmap.BitCount()) Bitmap.SetBit(Row);
        }
        At = Nav.Next(Restart);
      }
    }
    if (Restart) continue;
    if (Node->Code == PredicateCode::DoesNotContain) {
      Bitmap.Invert();
      ClearDeletedRows(Bitmap);
    }
    return;
  }
}

}  // namespace vxl
