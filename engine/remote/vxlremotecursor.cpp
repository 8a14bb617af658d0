/*
 * Drives a cursor that lives on the server by sending requests over the session and reading the
 * replies. A reply to a move or a row change brings the cursor's state and a window of rows, which
 * is copied into RowCache_; NextRow and PriorRow step inside that window and ask the server only
 * when it runs out. The client's place travels back as a bookmark with the Bof and Eof flags. Each
 * request is written and its reply read under the session lock, and SkipFilteredRows runs after
 * that lock is released.
 */
#include "remote/vxlremotecursor.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "model/vxlcatalogexpr.h"
#include "model/vxlcomputedcircle.h"
#include "model/vxlrow.h"

namespace vxl {

namespace {

// Lowest server versions that know a request. Below them InitializeRow keeps the local defaults
// and CancelRow falls back on UnlockRow.
constexpr Decimal VXLVersion103 = 10300;  // Initialize Row
constexpr Decimal VXLVersion104 = 10400;  // Cancel Row

[[noreturn]] void BadReply(std::string_view Detail) { RaiseMalformedFrame(wsClient, Detail); }

// The head of a row window, checked against the entry size: Bof, Eof, the
// size and where the entries start; the reader then stands after the
// offset of the current entry.
struct TWindowHead {
  bool Bof = false;
  bool Eof = false;
  int32_t Size = 0;
  // An absolute position in the reply's stream, whereas Offset counts from the first entry.
  int64_t DataAt = 0;
  int32_t Offset = 0;
};

// Entry is the full size of one entry, row number included. With entries of 24 bytes and a size of
// 72, the offsets 0, 24 and 48 pass, while 30 and 72 are refused; an empty window must give offset
// 0. ReadRowWindow copies and positions by these numbers without testing them again.
TWindowHead ReadWindowHead(TVXLWireReader& Reader, int32_t Entry) {
  TWindowHead H;
  H.Bof = Reader.Boolean();
  H.Eof = Reader.Boolean();
  H.Size = Reader.Length();
  if (H.Size % Entry != 0) BadReply("row window size");
  H.DataAt = Reader.Stream().GetPosition();
  // The current entry's offset is sent after the entries, so they are stepped over here and copied
  // later from DataAt.
  Reader.Stream().SetPosition(H.DataAt + H.Size);
  H.Offset = Reader.Int32();
  if (H.Size == 0 ? H.Offset != 0 : (H.Offset < 0 || H.Offset >= H.Size || H.Offset % Entry != 0))
    BadReply("row window offset");
  return H;
}

}  // namespace

// ------------------------------------------------------ TVXLRemoteCursorRow

void WriteRemoteCursorRow(TVXLCursorRow& Row, TVXLMemoryStream& Stream, bool WithFlags) {
  // The qualified call matters: TVXLRemoteCursorRow overrides SaveToStreamFlags to come back to
  // this function, so a virtual call would recurse without end. Row may also be a plain
  // TVXLCursorRow.
  Row.TVXLCursorRow::SaveToStreamFlags(Stream, WithFlags);
  TVXLCursorRowValues& Values = Row.RowValues();
  // Only BLOB data that was loaded and changed travels.
  int32_t Count = 0;
  const int64_t CountAt = Stream.GetPosition();
  // A placeholder, since the number of BLOBs is known only after the loop. It is overwritten at
  // CountAt, and the position then returns to the end so that what the caller writes next follows
  // the BLOBs.
  Stream.WriteInt32(0);
  for (int32_t I = 0; I < Values.GetCount(); ++I) {
    auto* V = dynamic_cast<TVXLStaticRowValue*>(Values.GetValue(I));
    if (!V || V->GetDataType() != DataTypeLargeObject || !V->BlobLoaded() || !V->IsModified()) continue;
    TVXLMemoryStream* Data = V->GetBlobStream();
    // A BLOB changed to NULL is still sent, with size 0. If value 2 holds 10 new bytes and value 5
    // became NULL, the stream gets count 2, then 2, 10 and the bytes, then 5 and 0.
    const int32_t Size = Data && !V->GetIsNull() ? static_cast<int32_t>(Data->GetSize()) : 0;
    Stream.WriteInt32(I);
    Stream.WriteInt32(Size);
    if (Size > 0) Stream.WriteRaw(Data->GetBuffer().data(), Size);
    ++Count;
  }
  const int64_t End = Stream.GetPosition();
  Stream.SetPosition(CountAt);
  Stream.WriteInt32(Count);
  Stream.SetPosition(End);
}

void TVXLRemoteCursorRow::SaveToStreamFlags(TVXLMemoryStream& Stream, bool WithFlags) {
  WriteRemoteCursorRow(*this, Stream, WithFlags);
}

// --------------------------------------------------------- TVXLRemoteCursor

TVXLRemoteCursor::TVXLRemoteCursor(TVXLRemoteDatabaseManager& Database, int32_t Handle, const std::string& Name,
                                   bool ReadOnly, bool Exclusive)
    : TVXLCursor(Name, ReadOnly, Exclusive), Database_(Database), Handle_(Handle) {
  Database_.Cursors().Add(this);
}

TVXLRemoteCursor::~TVXLRemoteCursor() {
  // Qualified to clear the local locks only; the cursor's own UnlockAllRows would send a request
  // as well.
  TVXLCursor::UnlockAllRows();
  Database_.Cursors().Remove(this);
  // Nothing may leave a destructor, so a failure to free the server's cursor, such as a lost
  // connection, is dropped and the local cleanup goes on.
  try {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    Session().BeginRequest(rcFreeCursor).WriteInt32(Handle_);
    Session().EndRequest();
  } catch (...) {
  }
  // These objects were built on this cursor, so they are freed while its members and base still
  // exist.
  Filters_.clear();
  RangeStart_.reset();
  RangeEnd_.reset();
  Bookmark_.reset();
  ScratchRow_.reset();
  CurrentRow_.reset();
}

TVXLRemoteCursor* TVXLRemoteCursor::CreateFromReply(TVXLRemoteDatabaseManager& Database, TVXLWireReader& Reader,
                                                    int32_t Handle, const std::string& Name, bool ReadOnly,
                                                    bool Exclusive, bool ResultForm) {
  auto Cursor = std::make_unique<TVXLRemoteCursor>(Database, Handle, Name, ReadOnly, Exclusive);
  try {
    Cursor->ReadDescription(Reader, ResultForm);
  } catch (const EVXLException& E) {
    // The cursor's destructor frees the server's object.
    Cursor.reset();
    // A lost connection keeps its own error, while other failures to read the description are
    // reported as a malformed reply.
    if (E.ErrorCode() == VXLErrorConnectionLost) throw;
    BadReply(E.ErrorMessage());
  } catch (const std::exception& E) {
    Cursor.reset();
    BadReply(E.what());
  }
  // From here the caller owns the cursor.
  return Cursor.release();
}

// Reads the parts in the order they are sent: columns, then for a result the cursor columns, then
// the indexes and the cursor's state. Without ResultForm no cursor columns are in the stream, and
// they are created locally once the indexes are loaded.
void TVXLRemoteCursor::ReadDescription(TVXLWireReader& Reader, bool ResultForm) {
  TVXLMemoryStream& S = Reader.Stream();
  const int64_t ColumnsAt = S.GetPosition();
  Columns().LoadFromStream(S);
  // The raw bytes of the column list, copied before reading goes on; CompileComputedColumns uses
  // them as the key under which equal descriptions share their compiled expressions.
  std::string Layout(reinterpret_cast<const char*>(S.GetBuffer().data()) + ColumnsAt,
                     static_cast<size_t>(S.GetPosition() - ColumnsAt));
  // The row layout (offsets, row size) follows the columns read.
  Columns().RebuildColumnLists();
  CheckColumnIDs();
  CompileComputedColumns(std::move(Layout));
  if (ResultForm) {
    CursorColumns().LoadFromStream(S);
    for (int32_t I = 0; I < CursorColumns().Count(); ++I) CursorColumns().GetColumn(I)->GetSourceColumn();
  }
  Indexes().LoadFromStream(S);
  if (!ResultForm) CreateCursorColumns();
  ScratchRow_ = std::make_unique<TVXLRemoteCursorRow>(*this);
  // The bytes of one row, header included. A window entry is 4 bytes longer, for the row number in
  // front, and all steps through RowCache_ rely on this size.
  RowSize_ = TVXLCursorRow::GetHeaderSize() + Columns().RowSize();
  // Every server cursor is ordered by an index: a description without one
  // would leave the cursor without its rows.
  if (Reader.Remaining() < 4) BadReply("cursor state missing");
  ReadCursorState(Reader);
}

void TVXLRemoteCursor::CheckColumnIDs() {
  // Items, bookmarks and index keys name their columns by ID: two columns
  // of one ID would make every reference to the second read the first.
  TVXLColumns& List = Columns();
  std::vector<int32_t> IDs;
  IDs.reserve(static_cast<size_t>(List.Count()));
  for (int32_t I = 0; I < List.Count(); ++I) IDs.push_back(List.GetItem(I)->ID());
  std::sort(IDs.begin(), IDs.end());
  // Sorting puts equal IDs side by side: 3, 1, 3 becomes 1, 3, 3 and is refused.
  if (std::adjacent_find(IDs.begin(), IDs.end()) != IDs.end()) BadReply("two columns share an ID");
}

void TVXLRemoteCursor::CompileComputedColumns(std::string Layout) {
  // The server sends no data for a computed column: its value is worked
  // out here from the row, by the expression the description holds. One
  // that is missing or does not compile would leave the column NULL on
  // every row, so the description is refused instead.
  TVXLColumns& List = Columns();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLColumn* Column = List.GetItem(I);
    if (!Column->Computed()) continue;
    auto* Expr = dynamic_cast<TVXLCatalogExpr*>(&Column->ComputedExpr());
    if (!Expr || Expr->SQLText().empty()) BadReply("the computed column " + Column->Name() + " has no expression");
    Expr->SetConfig(Session().SQLConfig());
    // The same columns compile to the same tree: a cursor of a statement
    // executed again takes the tree of the first, compiled once, and the
    // text it was compiled from. The description is held once for all its
    // items and cursors.
    if (!Description_) {
      // Layout is moved from here, which the test above allows only once per call. The items are
      // indexed by column position, so they are sized to the whole list, computed or not.
      Description_ = Database_.ComputedItems().Describe(std::move(Layout));
      Description_->Items.resize(static_cast<size_t>(List.Count()));
    }
    TVXLComputedItem& Kept = Description_->Items[static_cast<size_t>(I)];
    // The kept item does not hold the tree alive: when its last user is gone, lock gives null and
    // the column is compiled again below.
    if (TVXLSharedTree Tree = Kept.Tree.lock()) {
      Expr->ShareText(Kept.Text.lock());
      Column->ShareComputed(std::move(Tree), Kept.Reads, Kept.UsesFunctions);
      continue;
    }
    try {
      Column->Compile();
    } catch (const EVXLException& E) {
      BadReply("the computed column " + Column->Name() + ": " + E.ErrorMessage());
    }
    TVXLComputedItem Item;
    Item.Tree = Expr->SharedRoot();
    Item.Text = Expr->SharedText();
    // Referenced columns are kept by index, not by pointer, because another cursor sharing the
    // item has column objects of its own.
    for (const TVXLColumn* Read : Column->ReferencedColumns()) Item.Reads.push_back(Read->Index());
    Item.UsesFunctions = Column->UsesFunctions();
    Kept = std::move(Item);
  }
  // A computed column that reads itself through others has no value: each
  // read would ask for the next without end.
  const std::vector<TVXLColumn*> Circle = FindComputedCircle(List);
  if (Circle.size() == 1) BadReply("the computed column " + Circle.front()->Name() + " reads itself");
  if (Circle.empty()) return;
  std::string Names;
  for (TVXLColumn* Column : Circle) Names += (Names.empty() ? "" : ", ") + Column->Name();
  BadReply("the computed columns " + Names + " read each other");
}

// Answers False for an index out of range, a missing key column or a BLOB key column.
// ReadCursorState and ReadStateAndWindow ask it before they use an index number from a reply.
bool TVXLRemoteCursor::CanOrderBy(int32_t Index) {
  if (Index < 0 || Index >= Indexes().Count()) return false;
  // Each row's bookmark is taken from the key columns while a reply is
  // being read: a key column that is missing, or a BLOB (whose data only
  // a further request could bring), is nothing a server orders by.
  TVXLIndexColumns& Key = Indexes().GetItem(Index)->Columns();
  for (int32_t I = 0; I < Key.Count(); ++I) {
    auto* Column = dynamic_cast<TVXLColumn*>(Columns().FindByID(Key.GetItem(I)->ColumnID(), false));
    if (!Column || Column->DataType() == DataTypeLargeObject) return false;
  }
  return true;
}

// Takes the state fields in wire order. A changed index also changes the bookmark's columns, so
// the rows, the bookmark and both range keys are built anew, with the keys all NULL; with the same
// index they are kept.
void TVXLRemoteCursor::ReadCursorState(TVXLWireReader& Reader) {
  const int32_t Index = Reader.Int32();
  if (!CanOrderBy(Index)) BadReply("active index out of range");
  if (Index != ActiveIndex_) {
    // The base version only records the index; the override in this class would send a request in
    // the middle of reading a reply.
    TVXLCursor::SetActiveIndex(Index);
    ActiveIndex_ = Index;
    CurrentRow_ = std::make_unique<TVXLRemoteCursorRow>(*this);
    ScratchRow_ = std::make_unique<TVXLRemoteCursorRow>(*this);
    Bookmark_ = std::make_unique<TVXLContainedCursorKeyValues>(*this);
    RangeStart_ = std::make_unique<TVXLContainedCursorKeyValues>(*this);
    RangeEnd_ = std::make_unique<TVXLContainedCursorKeyValues>(*this);
    const int32_t N = BookmarkColumns().Count();
    for (auto* K : {Bookmark_.get(), RangeStart_.get(), RangeEnd_.get()}) {
      K->SetCount(N);
      for (int32_t I = 0; I < N; ++I) K->GetValue(I)->SetNull(true);
    }
    // The new row objects are loaded again from the window.
    if (HasRow_) Unloaded_ = true;
  }
  Filtered_ = Reader.Boolean();
  FilterTime_ = Reader.Float64();
  RangeActive_ = Reader.Boolean();
  RowCount_ = Reader.Int32();
  TotalRowCount_ = Reader.Int32();
}

void TVXLRemoteCursor::ReadStateAndWindow(TVXLWireReader& Reader) {
  TVXLMemoryStream& S = Reader.Stream();
  const int64_t Start = S.GetPosition();
  // A lying reply must not leave the cursor with a new state over its old
  // window: everything is checked first.
  const int32_t Index = Reader.Int32();
  if (!CanOrderBy(Index)) BadReply("active index out of range");
  (void)Reader.Boolean();
  (void)Reader.Float64();
  (void)Reader.Boolean();
  (void)Reader.Int32();
  (void)Reader.Int32();
  (void)ReadWindowHead(Reader, RowSize_ + 4);
  // The first pass changed no member. Now the same bytes are read again, this time into the
  // cursor.
  S.SetPosition(Start);
  ReadCursorState(Reader);
  ReadRowWindow(Reader);
}

// Replaces the cached window and stands on the entry the server names. The current row and its
// bookmark are decoded at once here, unlike after a step within the cache.
void TVXLRemoteCursor::ReadRowWindow(TVXLWireReader& Reader) {
  const TWindowHead H = ReadWindowHead(Reader, RowSize_ + 4);
  const int32_t Size = H.Size;
  const int64_t DataAt = H.DataAt;
  const int32_t Offset = H.Offset;
  // Decoded: the cursor takes the window.
  RBof_ = H.Bof;
  REof_ = H.Eof;
  RowCache_.SetSize(Size);
  if (Size > 0) std::memcpy(RowCache_.GetBuffer().data(), Reader.Stream().GetBuffer().data() + DataAt, Size);
  // An empty window leaves no current row: the row object is cleared and nothing counts as waiting
  // to be loaded. Bookmark_ is not touched.
  if (Size == 0) {
    RowCache_.SetPosition(0);
    RowNo_ = 0;
    HasRow_ = false;
    Unloaded_ = false;
    CurrentRow_->Clear();
    CurrentRow_->RowID = 0;
    CurrentRow_->Status = 0;
    CurrentRow_->HeaderValue1 = CurrentRow_->RowVersion = CurrentRow_->HeaderValue3 = 0;
    return;
  }
  RowCache_.SetPosition(Offset);
  // Reading the number moves the position 4 bytes on, to the row's data. While HasRow_ is set,
  // RowCache_ rests there between calls, and the steps in NextInCache and PriorInCache count on
  // it.
  RowNo_ = RowCache_.ReadInt32();
  HasRow_ = true;
  LoadRow(*CurrentRow_);
}

// Decodes the row under the cache position into Row, or clears Row when there is none. For
// CurrentRow_ it also renews the bookmark and resets Unloaded_; other rows leave both alone.
void TVXLRemoteCursor::LoadRow(TVXLCursorRow& Row) {
  if (!HasRow_) {
    Row.Clear();
    Row.RowID = 0;
    Row.Status = 0;
    Row.HeaderValue1 = Row.RowVersion = Row.HeaderValue3 = 0;
    return;
  }
  const int64_t At = RowCache_.GetPosition();
  Row.TVXLCursorRow::LoadFromStreamFlags(RowCache_, false);
  // Loading moved the position past the row. It is put back so that the same row can be loaded
  // again and the cache steps still start from its data.
  RowCache_.SetPosition(At);
  // The cursor's own row and bookmark are loaded only when a request needs
  // the position (WritePosition): a walk that reads every row of a window
  // decodes each row once.
  if (&Row != CurrentRow_.get()) return;
  Bookmark_->Assign(CurrentRow_->BookmarkValues());
  // A unique index holds any number of rows whose key is all NULL: the
  // row id names the row among them, as it does on a normal index.
  TVXLIndex* Active = GetActiveIndex() >= 0 && GetActiveIndex() < Indexes().Count()
                          ? Indexes().GetItem(GetActiveIndex())
                          : nullptr;
  // On a unique index the row id is added to the bookmark from the row's first value.
  if (Active && Active->IndexType() == itUnique && CurrentRow_->RowValues().GetCount() > 0)
    Bookmark_->SetRowID(CurrentRow_->RowValues().GetValue(0)->GetAsInteger());
  Unloaded_ = false;
}

// Steps to the next entry of the window, or answers False and changes nothing. With a RowSize_ of
// 20 the entries start at 0, 24 and 48; the second row's data is at 28, and 28 + 20 gives 48, the
// third entry. From there 52 + 20 reaches the window's size of 72, so there is no next row.
bool TVXLRemoteCursor::NextInCache() {
  if (!HasRow_ || RowCache_.GetPosition() + RowSize_ >= RowCache_.GetSize()) return false;
  RowCache_.SetPosition(RowCache_.GetPosition() + RowSize_);
  RowNo_ = RowCache_.ReadInt32();
  RBof_ = REof_ = false;
  Unloaded_ = true;
  return true;
}

bool TVXLRemoteCursor::PriorInCache() {
  // Going back passes this entry's row number, the previous row and that row's number: RowSize_ +
  // 8 bytes. With a RowSize_ of 20, 28 - 28 gives entry 0, while the first row's 4 - 28 is
  // negative and ends the walk.
  if (!HasRow_ || RowCache_.GetPosition() - (RowSize_ + 8) < 0) return false;
  RowCache_.SetPosition(RowCache_.GetPosition() - (RowSize_ + 8));
  RowNo_ = RowCache_.ReadInt32();
  RBof_ = REof_ = false;
  // The row is not decoded on a step; WritePosition does it if a request follows.
  Unloaded_ = true;
  return true;
}

// Writes where the client stands, which may differ from the server's place after steps within the
// cache. The delayed load must come first, or the bookmark of an earlier row would be sent.
void TVXLRemoteCursor::WritePosition(TVXLMemoryStream& S) {
  if (Unloaded_) LoadRow(*CurrentRow_);
  WriteKey(S, *Bookmark_);
  S.WriteBoolean(RBof_);
  S.WriteBoolean(REof_);
}

void TVXLRemoteCursor::WriteKey(TVXLMemoryStream& S, TVXLValues& Key) {
  Key.TVXLValues::SaveToStream(S);
  auto* K = dynamic_cast<TVXLKeyValues*>(&Key);
  // The row id is written even for values that have none, as 0, so the layout of a key stays the
  // same.
  S.WriteInt32(K ? K->GetRowID() : 0);
}

// Starts a request with the cursor's handle as its first field. The stream belongs to the session,
// so the caller must hold the session lock until the reply has been read.
TVXLMemoryStream& TVXLRemoteCursor::Begin(int32_t Code) {
  TVXLMemoryStream& S = Session().BeginRequest(Code);
  S.WriteInt32(Handle_);
  return S;
}

// The common shape of a request that depends on the client's place: the handle, what Before
// writes, the position and the fetch data. Found tells that a Boolean follows the window in the
// reply, and it becomes the result. A Direction of 0 or more is passed to SkipFilteredRows; -1
// leaves that step to the caller.
bool TVXLRemoteCursor::PositionedRequest(int32_t Code, const std::function<void(TVXLMemoryStream&)>& Before,
                                         bool Found, int32_t Direction) {
  bool Result = false;
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    TVXLMemoryStream& S = Begin(Code);
    if (Before) Before(S);
    WritePosition(S);
    WriteFetch(S);
    TVXLWireReader R = Session().EndRequest();
    ReadStateAndWindow(R);
    if (Found) Result = R.Boolean();
  }
  if (Direction >= 0) SkipFilteredRows(Direction);
  return Result;
}

// ---- Moves ----

void TVXLRemoteCursor::SetActiveIndex(int32_t Index) {
  // The local index is not set here: the reply's state carries it, and ReadCursorState switches
  // the row and key objects.
  PositionedRequest(rcSetActiveIndex, [&](TVXLMemoryStream& S) { S.WriteInt32(Index); }, false, 0);
}

void TVXLRemoteCursor::First() {
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    // No position is sent, because the target does not depend on where the client stands.
    WriteFetch(Begin(rcFirstRow));
    TVXLWireReader R = Session().EndRequest();
    ReadStateAndWindow(R);
  }
  SkipFilteredRows(1);
}

void TVXLRemoteCursor::Last() {
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    WriteFetch(Begin(rcLastRow));
    TVXLWireReader R = Session().EndRequest();
    ReadStateAndWindow(R);
  }
  SkipFilteredRows(2);
}

// Moves one row without skipping filtered ones, hence the -1; Next adds the skip.
void TVXLRemoteCursor::NextRow() {
  if (NextInCache()) return;
  PositionedRequest(rcNextRow, nullptr, false, -1);
}

void TVXLRemoteCursor::PriorRow() {
  if (PriorInCache()) return;
  PositionedRequest(rcPriorRow, nullptr, false, -1);
}

void TVXLRemoteCursor::Next() {
  // SkipFilteredRows gets 1 after a forward move, 2 after a backward one, and 0 where the request
  // itself set the place.
  NextRow();
  SkipFilteredRows(1);
}

void TVXLRemoteCursor::Prior() {
  PriorRow();
  SkipFilteredRows(2);
}

void TVXLRemoteCursor::SetToSequenceNo(int32_t SeqNo) {
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    TVXLMemoryStream& S = Begin(rcSetToSequenceNumber);
    S.WriteInt32(SeqNo);
    WriteFetch(S);
    TVXLWireReader R = Session().EndRequest();
    ReadStateAndWindow(R);
  }
  SkipFilteredRows(0);
}

void TVXLRemoteCursor::SetRowNo(int32_t RowNo) {
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    TVXLMemoryStream& S = Begin(rcSetToRowNumber);
    S.WriteInt32(RowNo);
    WriteFetch(S);
    TVXLWireReader R = Session().EndRequest();
    ReadStateAndWindow(R);
  }
  SkipFilteredRows(0);
}

void TVXLRemoteCursor::SetToRowValues(TVXLValues& Values) {
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    TVXLMemoryStream& S = Begin(rcSetToRowValues);
    // The row bytes of a row of this cursor holding the values.
    ScratchRow_->RowValues().Assign(Values);
    ScratchRow_->RowValues().SaveToStream(S, false);
    WriteFetch(S);
    TVXLWireReader R = Session().EndRequest();
    ReadStateAndWindow(R);
  }
  SkipFilteredRows(0);
}

bool TVXLRemoteCursor::SetToBookmark(TVXLValues& Bookmark) {
  bool Found = false;
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    TVXLMemoryStream& S = Begin(rcSetToRowBookmark);
    WriteKey(S, Bookmark);
    WriteFetch(S);
    TVXLWireReader R = Session().EndRequest();
    ReadStateAndWindow(R);
    // The flag stands behind the window, so it can be read only after ReadStateAndWindow. It is
    // the server's answer, taken before any filtered row is skipped.
    Found = R.Boolean();
  }
  SkipFilteredRows(0);
  return Found;
}

bool TVXLRemoteCursor::Locate(TVXLMappedCursorColumns& Columns, TVXLValues& Values, int32_t PartialLength,
                              bool CaseInsensitive) {
  // The mapped columns are written before the values, followed by the two options and the
  // position. The result is the flag at the reply's end.
  return PositionedRequest(
      rcLocateRow,
      [&](TVXLMemoryStream& S) {
        Columns.SaveToStream(S);
        Values.TVXLValues::SaveToStream(S);
        S.WriteInt32(PartialLength);
        S.WriteBoolean(CaseInsensitive);
      },
      true, 0);
}

bool TVXLRemoteCursor::FindKey(TVXLValues& Key, bool Nearest, bool CaseInsensitive) {
  return PositionedRequest(
      rcFindRowByKey,
      [&](TVXLMemoryStream& S) {
        WriteKey(S, Key);
        S.WriteBoolean(Nearest);
        S.WriteBoolean(CaseInsensitive);
      },
      true, 0);
}

void TVXLRemoteCursor::SetRange(TVXLValues& StartKey, TVXLValues& EndKey) {
  PositionedRequest(
      rcSetRange,
      [&](TVXLMemoryStream& S) {
        WriteKey(S, StartKey);
        WriteKey(S, EndKey);
      },
      false, -1);
  // Assigned after the reply, since a changed index there would have replaced both key objects,
  // and before the skip, which is why the request was made with -1.
  RangeStart_->Assign(StartKey);
  RangeEnd_->Assign(EndKey);
  SkipFilteredRows(0);
}

void TVXLRemoteCursor::CancelRange() {
  PositionedRequest(rcCancelRange, nullptr, false, -1);
  // Both keys go back to all NULL, the content they have when ReadCursorState builds them.
  for (auto* K : {RangeStart_.get(), RangeEnd_.get()})
    for (int32_t I = 0; I < K->GetCount(); ++I) K->GetValue(I)->SetNull(true);
  SkipFilteredRows(0);
}

void TVXLRemoteCursor::SetSequenceRange(int32_t StartSeqNo, int32_t EndSeqNo) {
  PositionedRequest(
      rcSetSequenceRange,
      [&](TVXLMemoryStream& S) {
        S.WriteInt32(StartSeqNo);
        S.WriteInt32(EndSeqNo);
      },
      false, 0);
}

void TVXLRemoteCursor::CancelSequenceRange() { PositionedRequest(rcCancelSequenceRange, nullptr, false, 0); }

bool TVXLRemoteCursor::Refresh() {
  bool Changed = false;
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    TVXLMemoryStream& S = Begin(rcRefreshCursor);
    WritePosition(S);
    WriteFetch(S);
    TVXLWireReader R = Session().EndRequest();
    // This flag comes in front of the state, unlike the one Locate reads. A server below that
    // version sends none, and reading it anyway would shift the rest of the reply; the result is
    // then False.
    if (Session().ServerVersion() >= VXLVersion201) Changed = R.Boolean();
    ReadStateAndWindow(R);
  }
  SkipFilteredRows(0);
  return Changed;
}

void TVXLRemoteCursor::Flush() {
  std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
  Begin(rcFlushCursor);
  Session().EndRequest();
}

void TVXLRemoteCursor::EmptyCursor() {
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    WriteFetch(Begin(rcEmptyCursor));
    TVXLWireReader R = Session().EndRequest();
    ReadStateAndWindow(R);
  }
  SkipFilteredRows(0);
}

// ---- BLOBs ----

void TVXLRemoteCursor::ReadBlob(int32_t HeaderValue1, int32_t Reference, TVXLMemoryStream& Stream, bool Compressed) {
  std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
  TVXLMemoryStream& S = Begin(rcReadBLOB);
  S.WriteInt32(HeaderValue1);
  S.WriteInt32(Reference);
  S.WriteBoolean(Compressed);
  TVXLWireReader R = Session().EndRequest();
  const int32_t N = ReadByteBlockCount(R);
  Stream.SetSize(N);
  if (N > 0) std::memcpy(Stream.GetBuffer().data(), R.Stream().GetBuffer().data() + R.Stream().GetPosition(), N);
  Stream.SetPosition(0);
}

// Sends nothing and keeps the old reference. A changed BLOB travels with its row, in
// WriteRemoteCursorRow.
void TVXLRemoteCursor::WriteBlob(int32_t OldRef, int32_t& NewRef, TVXLMemoryStream& Stream, int32_t, int32_t& Size) {
  NewRef = OldRef;
  Size = static_cast<int32_t>(Stream.GetSize());
}

// ---- Rows ----

std::unique_ptr<TVXLCursorRow> TVXLRemoteCursor::CreateRow() { return std::make_unique<TVXLRemoteCursorRow>(*this); }

// The server is asked first, so a request that raises leaves no lock recorded in the local cursor.
// UnlockRow and UnlockAllRows keep the same order.
void TVXLRemoteCursor::LockRow(TVXLCursorRow& Row) {
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    WriteRemoteCursorRow(Row, Begin(rcLockRow), false);
    Session().EndRequest();
  }
  TVXLCursor::LockRow(Row);
}

void TVXLRemoteCursor::UnlockRow(TVXLCursorRow& Row) {
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    WriteRemoteCursorRow(Row, Begin(rcUnlockRow), false);
    Session().EndRequest();
  }
  TVXLCursor::UnlockRow(Row);
}

void TVXLRemoteCursor::UnlockAllRows() {
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    Begin(rcUnlockAllRows);
    Session().EndRequest();
  }
  TVXLCursor::UnlockAllRows();
}

void TVXLRemoteCursor::InitializeRow(TVXLCursorRow& Row) {
  // The local defaults come first and are all a server below VXLVersion103 gives; a newer one
  // overwrites them with the row it sends.
  TVXLCursor::InitializeRow(Row);
  if (Session().ServerVersion() < VXLVersion103) return;
  std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
  Begin(rcInitializeRow);
  TVXLWireReader R = Session().EndRequest();
  if (R.Remaining() < RowSize_) BadReply("initialized row");
  Row.TVXLCursorRow::LoadFromStreamFlags(R.Stream(), false);
}

// Without Lock no request is made for the row itself. With it the row and the position are sent,
// and Row is then filled from the window that comes back.
void TVXLRemoteCursor::GetCurrentRow(TVXLCursorRow& Row, bool Lock) {
  if (!Lock) {
    GetRow(Row);
    SkipFilteredRows(0);
    return;
  }
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    TVXLMemoryStream& S = Begin(rcGetCurrentRow);
    WriteRemoteCursorRow(Row, S, false);
    WritePosition(S);
    WriteFetch(S);
    TVXLWireReader R = Session().EndRequest();
    ReadStateAndWindow(R);
  }
  GetRow(Row);
  UpdateBofEof();
}

// Sends the row with its flags but no position, unlike UpdateRow and DeleteRow. Row is filled
// again from the new window.
void TVXLRemoteCursor::InsertRow(TVXLCursorRow& Row) {
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    TVXLMemoryStream& S = Begin(rcInsertRow);
    WriteRemoteCursorRow(Row, S, true);
    WriteFetch(S);
    TVXLWireReader R = Session().EndRequest();
    ReadStateAndWindow(R);
  }
  GetRow(Row);
  SkipFilteredRows(0);
}

void TVXLRemoteCursor::UpdateRow(TVXLCursorRow& Row) {
  // The -1 holds back the skip, so that GetRow fills Row from the reply's current row before
  // SkipFilteredRows can move the cursor.
  PositionedRequest(rcUpdateRow, [&](TVXLMemoryStream& S) { WriteRemoteCursorRow(Row, S, true); }, false, -1);
  GetRow(Row);
  SkipFilteredRows(0);
}

void TVXLRemoteCursor::DeleteRow(TVXLCursorRow& Row) {
  PositionedRequest(rcDeleteRow, [&](TVXLMemoryStream& S) { WriteRemoteCursorRow(Row, S, false); }, false, -1);
  // After the delete, Row holds whatever row the reply's window stands on.
  GetRow(Row);
  SkipFilteredRows(0);
}

void TVXLRemoteCursor::CancelRow(TVXLCursorRow& Row) {
  // A server without the cancel request gets a plain unlock, which also clears the local lock.
  if (Session().ServerVersion() < VXLVersion104) return UnlockRow(Row);
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    WriteRemoteCursorRow(Row, Begin(rcCancelRow), false);
    Session().EndRequest();
  }
  TVXLCursor::UnlockRow(Row);
}

// ---- Filters ----

TVXLRemoteFilter& TVXLRemoteCursor::OwnFilter(TVXLFilter* Filter) {
  for (auto& F : Filters_)
    if (F.get() == Filter) return *F;
  TVXLCursor::RaiseFilterError("The filter is not one of this cursor's");
}

TVXLFilter* TVXLRemoteCursor::CreateFilter(const std::string& Expression, bool CaseInsensitive,
                                           bool NoPartialCompare, bool WithCosts) {
  std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
  TVXLMemoryStream& S = Begin(rcCreateFilter);
  S.WriteString(Expression);
  S.WriteBoolean(CaseInsensitive);
  S.WriteBoolean(NoPartialCompare);
  S.WriteBoolean(WithCosts);
  const int32_t FilterHandle = Session().EndRequest().Int32();
  // The cursor owns the filter; the pointer returned is good until DropFilter or the cursor's end.
  // Creating a filter does not activate it, and the reply holds just the handle, so the window
  // stays as it was.
  Filters_.push_back(std::make_unique<TVXLRemoteFilter>(*this, FilterHandle));
  return Filters_.back().get();
}

void TVXLRemoteCursor::DropFilter(TVXLFilter* Filter) {
  TVXLRemoteFilter& Own = OwnFilter(Filter);
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    TVXLMemoryStream& S = Begin(rcDropFilter);
    S.WriteInt32(Own.Handle());
    WritePosition(S);
    WriteFetch(S);
    TVXLWireReader R = Session().EndRequest();
    // The server dropped it: so does the client, whatever the window says.
    for (auto It = Filters_.begin(); It != Filters_.end(); ++It)
      if (It->get() == &Own) {
        // Own refers to a freed object from here on; its handle was written earlier. Reading the
        // window may raise, so the erase comes before it.
        Filters_.erase(It);
        break;
      }
    ReadStateAndWindow(R);
  }
  SkipFilteredRows(0);
}

void TVXLRemoteCursor::ActivateFilter(TVXLFilter* Filter) {
  const int32_t FilterHandle = OwnFilter(Filter).Handle();
  PositionedRequest(rcActivateFilter, [&](TVXLMemoryStream& S) { S.WriteInt32(FilterHandle); }, false, 0);
}

void TVXLRemoteCursor::DeactivateFilter(TVXLFilter* Filter) {
  const int32_t FilterHandle = OwnFilter(Filter).Handle();
  PositionedRequest(rcDeactivateFilter, [&](TVXLMemoryStream& S) { S.WriteInt32(FilterHandle); }, false, 0);
}

// ---- Streams ----

void TVXLRemoteCursor::LoadFromStream(TVXLMemoryStream& Stream) {
  // What is left from the stream's position on: size 100 at position 40 sends 60 bytes, and a
  // position at or past the end sends 0. Stream's own position does not move.
  const int32_t N = static_cast<int32_t>(std::max<int64_t>(0, Stream.GetSize() - Stream.GetPosition()));
  PositionedRequest(
      rcLoadFromStream,
      [&](TVXLMemoryStream& S) {
        S.WriteInt32(N);
        if (N > 0) S.WriteRaw(Stream.GetBuffer().data() + Stream.GetPosition(), N);
      },
      false, 0);
}

void TVXLRemoteCursor::SaveToStream(TVXLMemoryStream& Stream) {
  {
    std::lock_guard<TVXLCriticalSection> L(Session().SessionLock());
    TVXLMemoryStream& S = Begin(rcSaveToStream);
    WritePosition(S);
    WriteFetch(S);
    TVXLWireReader R = Session().EndRequest();
    const int32_t N = ReadByteBlockCount(R);
    const int64_t At = R.Stream().GetPosition();
    // The data comes before the state and window, so it is stepped over and copied out last; if
    // the rest of the reply is refused, Stream has received nothing.
    R.Stream().SetPosition(At + N);
    // The reply is decoded whole before Stream is touched.
    ReadStateAndWindow(R);
    if (N > 0) Stream.WriteRaw(R.Stream().GetBuffer().data() + At, N);
  }
  SkipFilteredRows(0);
}

}  // namespace vxl
