// The server's handlers of Open Table, the executions of statements and
// procedures, and every cursor request: each re-positions the cursor at
// the row the client last read, carries out the operation and answers with
// the cursor's state and a window of rows.
//
// A request is decoded whole before anything is done: a malformed one
// (bad counts, columns, value indexes, byte counts, a handle of another
// kind or cursor) gets 1103 and changes nothing.
#include <algorithm>

#include "foundation/vxlerror.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxldbmgr.h"
#include "model/vxlprocmgr.h"
#include "model/vxlstmtmgr.h"
#include "remote/vxlserverengine.h"
#include "remote/vxlserverthread.h"
#include "sql/vxlbuilder.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

constexpr const char* InvalidText = "An invalid or unknown request was sent to the server";

// A decoding failure of a cursor request.
struct TMalformed {};

[[noreturn]] void Malformed() { throw TMalformed{}; }

// Room kept in a reply frame for the state and the fields after a window.
constexpr int32_t WindowReserve = 1024;
// The first client version that sends Cancel Row (238).
constexpr Decimal CancelRowVersion = 10400;

// Key values (a bookmark, a search key, a range bound): never more values
// than the active index has columns.
void ReadKey(TVXLMemoryStream& S, TVXLContainedCursorKeyValues& Key, int32_t MaxCount) {
  if (S.GetRemaining() < 4) Malformed();
  const int64_t At = S.GetPosition();
  const int32_t Count = S.ReadInt32();
  S.SetPosition(At);
  if (Count < 0 || Count > MaxCount || Count > S.GetRemaining()) Malformed();
  Key.LoadFromStream(S);
}

// The bytes of a row as windows and replies carry it: the five header
// fields and exactly the row size of the cursor's columns (a row read from
// a table may hold more: its stored block).
int32_t RowBytes(TVXLCursorRow& Row) { return Row.Cursor().Columns().RowSize(); }

void WriteRowOut(TVXLCursorRow& Row, TVXLMemoryStream& S) {
  S.WriteInt32(Row.RowID);
  S.WriteByte(Row.Status);
  S.WriteInt32(Row.HeaderValue1);
  S.WriteInt32(Row.RowVersion);
  S.WriteInt32(Row.HeaderValue3);
  const int32_t N = RowBytes(Row);
  const TVXLBytes& B = Row.RowStream().GetBuffer();
  const int64_t Have = std::min<int64_t>(N, std::max<int64_t>(0, Row.RowStream().GetSize() - TVXLCursorRow::GetHeaderSize()));
  if (Have > 0) S.WriteRaw(B.data() + TVXLCursorRow::GetHeaderSize(), static_cast<int32_t>(Have));
  for (int64_t I = Have; I < N; ++I) S.WriteByte(0);
}

// The row buffer back to the cursor's row size before a row is read into
// it, so that the reader takes exactly the row's bytes.
void ResetRowSize(TVXLCursorRow& Row) { Row.RowStream().SetSize(TVXLCursorRow::GetHeaderSize() + RowBytes(Row)); }

// Clears the position mark however the handler ends: the next request's
// position is always applied.
struct TPositionMark {
  TVXLIndexedLocalCursor& C;
  ~TPositionMark() { C.KeyPositionDone = false; }
};

// Whether every column reference of a computed column's tree names a
// column of Columns by its position.
bool ReferencesWithin(const TVXLExprToken* Token, TVXLColumns& Columns) {
  for (; Token; Token = Token->Left.get()) {  // down a left spine in a loop
    if (Token->Kind == TokenKind::ColumnReference && (Token->ColumnNo() < 0 || Token->ColumnNo() >= Columns.Count()))
      return false;
    if (!ReferencesWithin(Token->Right.get(), Columns)) return false;
    for (const auto& A : Token->Args())
      if (!ReferencesWithin(A.get(), Columns)) return false;
  }
  return true;
}

// A computed column that the engine made for a select item carries its
// tree but no text; the text the client compiles is built from the tree.
bool NeedsText(TVXLColumn& Column) {
  return Column.Computed() && Column.ComputedExpr().SQLText().empty() && Column.ComputedExpr().Root();
}

// The column names of a description, shared by the texts of its items, and
// an earlier list found equal to them (whose texts then take this one).
struct TDescribedNames {
  std::shared_ptr<const std::string> Names;
  std::shared_ptr<const std::string> Equal;
};

// The text of Column's tree (a computed item's), its column references named
// by the cursor's Columns, whose names Names holds; empty when it names a
// column outside them. Built once for a tree shared under the same column
// names: the cursors of one statement describe their items alike.
std::string ItemText(TVXLColumn& Column, TVXLColumns& Columns, TDescribedNames& Names, TVXLItemTexts& Texts) {
  const TVXLSharedTree Shared = Column.ComputedExpr().SharedRoot();
  if (Shared) {
    const auto [From, To] = Texts.equal_range(Shared.get());
    for (auto It = From; It != To; ++It) {
      TVXLItemText& T = It->second;
      if (T.Tree.lock() != Shared) continue;
      // An earlier description's list, compared whole once.
      if (T.Names != Names.Names && (T.Names == Names.Equal || *T.Names == *Names.Names)) {
        Names.Equal = T.Names;
        T.Names = Names.Names;
      }
      if (T.Names == Names.Names) return T.Text;
    }
  }
  // Each column reference is written as the name of the column at its
  // position in Columns, without qualifiers: the client binds the names of
  // the text in the cursor's own column list. The tree itself is written,
  // not a renamed copy: a long item would double the server's memory.
  const TVXLExprToken* Tree = Column.ComputedExpr().Root();
  std::string Text;
  if (ReferencesWithin(Tree, Columns)) {
    TVXLExprBuilder Builder;
    Builder.ColumnName = [&Columns](const TVXLExprToken* Reference) -> const std::string& {
      return Columns.GetItem(Reference->ColumnNo())->Name();
    };
    Builder.PartialAsPattern = true;
    Text = Builder.BuildText(Tree, false, false, false);
  }
  if (Shared) Texts.emplace(Shared.get(), TVXLItemText{Shared, Names.Names, Text});
  return Text;
}

// The column list of a cursor's description. A select item worked out
// from the row (a computed column of a live cursor) is described by its
// expression, which the client compiles and evaluates over the rows it is
// sent; items that need more than the row (parameters, routines, the
// session's state) never become computed columns: the server works them
// out into a result table, whose stored columns the rows carry.
void WriteColumns(TVXLCursor& Cursor, TVXLMemoryStream& S, TVXLItemTexts& Texts) {
  TVXLColumns& Columns = Cursor.Columns();
  bool Needed = false;
  for (int32_t I = 0; I < Columns.Count() && !Needed; ++I) Needed = NeedsText(*Columns.GetItem(I));
  if (!Needed) {
    Columns.SaveToStream(S);
    return;
  }
  // A copy takes the texts: the cursor's own columns keep their trees.
  TVXLColumns Copy(nullptr, nullptr);
  Copy.SetOwnVersion(Columns.GetCatalogVersion());
  Copy.Assign(Columns);
  // The texts of trees that are gone leave, once for the description.
  std::erase_if(Texts, [](const auto& E) { return E.second.Tree.expired(); });
  std::string Names;
  for (int32_t I = 0; I < Columns.Count(); ++I) Names += Columns.GetItem(I)->Name() + '\n';
  TDescribedNames Described{std::make_shared<const std::string>(std::move(Names)), nullptr};
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TVXLColumn& Column = *Columns.GetItem(I);
    if (!NeedsText(Column)) continue;
    // A tree the text cannot name goes without one: the client refuses
    // such a description rather than show the item as NULL.
    std::string Text = ItemText(Column, Columns, Described, Texts);
    if (!Text.empty()) Copy.GetItem(I)->ComputedExpr().SetText(Text);
  }
  Copy.SaveToStream(S);
}

}  // namespace

// -------------------------------------------------------------- Open Table

void TVXLServerThread::WriteCursorState(TVXLCursor& C) {
  TVXLMemoryStream& S = CommsManager_->CurrentStream();
  S.WriteInt32(C.GetActiveIndex());
  S.WriteBoolean(C.GetFiltered());
  S.WriteFloat64(C.GetFilterTime());
  S.WriteBoolean(C.IsRangeActive());
  S.WriteInt32(C.GetRowCount());
  S.WriteInt32(C.GetTotalRowCount());
}

void TVXLServerThread::HandleOpenTable(TVXLServerSessionManager& Session) {
  TVXLOpenTableRequest Request;
  TVXLWireReader Reader(CommsManager_->CurrentStream(), wsServer);
  Request.Read(Reader);
  auto* Database = EngineManager_.Handles().FindAs<TVXLDatabaseManager>(Request.Handle, hkDatabase, &Session);
  if (!Database) return ReplyInvalidRequest();
  TInUse Use(*this, {Database});
  TVXLCursor* Cursor = Database->OpenTable(Request.SchemaName, Request.TableName, Request.ReadOnly, Request.Exclusive);
  TVXLServerCursor* Record = nullptr;
  try {
    Record = &Session.ServerCursors().Add(*Cursor);
  } catch (...) {
    delete Cursor;
    throw;
  }
  ReplySuccess();
  TVXLOpenTableReply Reply;
  Reply.CursorHandle = Record->Handle();
  Reply.ReadOnly = Cursor->ReadOnly();
  Reply.Write(CommsManager_->CurrentStream(), ClientVersion);
  WriteColumns(*Cursor, CommsManager_->CurrentStream(), ItemTexts_);
  Cursor->Indexes().SaveToStream(CommsManager_->CurrentStream());
  WriteCursorState(*Cursor);
}

// -------------------------------------------------------------- Executions

void TVXLServerThread::InstallHandlerCallbacks(TVXLServerSessionManager& Session, bool Progress, bool Status,
                                               bool Log) {
  if (Progress)
    Session.OnProgress = [this](int32_t Percent, bool& Continue) { ProgressCallback(Percent, Continue); };
  else
    Session.OnProgress = nullptr;
  if (Status)
    Session.OnStatusMessage = [this](const std::string& Msg) { StatusCallback(Msg); };
  else
    Session.OnStatusMessage = nullptr;
  if (Log)
    Session.OnLogMessage = [this](const std::string& Msg) { LogCallback(Msg); };
  else
    Session.OnLogMessage = nullptr;
}

int32_t TVXLServerThread::HandOutResult(TVXLServerSessionManager& Session, TVXLCursor* Cursor, TVXLResultHead& Head) {
  Head = TVXLResultHead{};
  if (!Cursor) return 0;
  try {
    Head.CursorHandle = Session.ServerCursors().Add(*Cursor).Handle();
  } catch (...) {
    delete Cursor;
    throw;
  }
  Head.CursorName = Cursor->Name();
  Head.ReadOnly = Cursor->ReadOnly();
  Head.Exclusive = Cursor->Exclusive();
  return Head.CursorHandle;
}

void TVXLServerThread::WriteResultDescription(TVXLCursor* Cursor) {
  if (!Cursor) return;
  TVXLMemoryStream& S = CommsManager_->CurrentStream();
  WriteColumns(*Cursor, S, ItemTexts_);
  Cursor->CursorColumns().SaveToStream(S);
  Cursor->Indexes().SaveToStream(S);
  WriteCursorState(*Cursor);
}

void TVXLServerThread::HandleExecute(int32_t Code, TVXLServerSessionManager& Session) {
  TVXLMemoryStream& In = CommsManager_->CurrentStream();
  TVXLWireReader Reader(In, wsServer);
  const int64_t Start = In.GetPosition();
  const int32_t Handle = Reader.Int32();
  In.SetPosition(Start);
  if (Code == rcExecuteStatement) {
    auto* Statement = EngineManager_.Handles().FindAs<TVXLStatementManager>(Handle, hkStatement, &Session);
    if (!Statement) return ReplyInvalidRequest();
    // A statement runs once at a time: again from inside its own callback,
    // it would free the state its first run works on.
    CheckNotInUse(Statement, "statement");
    TInUse Use(*this, {Statement});
    TVXLExecuteStatementRequest Request;
    Request.Read(Reader, Statement->Params());
    InstallHandlerCallbacks(Session, Request.HasProgressHandler, Request.HasStatusHandler, Request.HasLogHandler);
    Statement->RequestSensitive = Request.RequestSensitive;
    Statement->Constrained = Request.Constrained;
    Statement->RequestPlan = Request.RequestPlan;
    TVXLCursor* Cursor = Statement->Execute();
    TVXLExecuteStatementReply Reply;
    HandOutResult(Session, Cursor, Reply.Result);
    Reply.Sensitive = Statement->IsSensitive();
    Reply.Plan = Statement->GetPlan();
    Reply.RowsAffected = Statement->GetRowsAffected();
    Reply.ExecutionTime = Statement->GetExecutionTime();
    ReplySuccess();
    Reply.Write(CommsManager_->CurrentStream(), Statement->Params(), ClientVersion);
    WriteResultDescription(Cursor);
    return;
  }
  auto* Procedure = EngineManager_.Handles().FindAs<TVXLProcedureManager>(Handle, hkProcedure, &Session);
  if (!Procedure) return ReplyInvalidRequest();
  CheckNotInUse(Procedure, "procedure");
  TInUse Use(*this, {Procedure});
  TVXLExecuteRoutineRequest Request;
  const bool WithFlags = ClientVersion >= VXLVersion102;
  Request.Read(Reader, Procedure->Params(), WithFlags);
  if (WithFlags)
    InstallHandlerCallbacks(Session, Request.HasProgressHandler, Request.HasStatusHandler, Request.HasLogHandler);
  TVXLCursor* Cursor = Procedure->Execute();
  TVXLExecuteRoutineReply Reply;
  HandOutResult(Session, Cursor, Reply.Result);
  Reply.ExecutionTime = Procedure->GetExecutionTime();
  ReplySuccess();
  Reply.Write(CommsManager_->CurrentStream(), Procedure->Params(), ClientVersion);
  WriteResultDescription(Cursor);
}

// ------------------------------------------------------------ Row windows

void TVXLServerThread::WriteRowWindow(TVXLServerCursor& Record, int32_t Direction, bool Lock) {
  TVXLIndexedLocalCursor& C = Record.Cursor();
  TVXLCursorRow& Row = Record.WorkRow();
  // One read bracket for the whole window: the table is checked for other
  // sessions' commits and read-locked once, not once per row, and the
  // window is one consistent view of it.
  TVXLTableManager::TReadScope Read(C.Manager);
  const bool Bof = C.GetBof();
  const bool Eof = C.GetEof();
  int32_t Count = FetchCount;
  if (Direction == 2) {
    Count = 1;
    while (!C.GetBof() && Count < FetchCount) {
      C.Prior();
      if (!C.GetBof()) ++Count;
    }
  }
  TVXLMemoryStream& W = WindowStream_;
  W.SetSize(0);
  W.SetPosition(0);
  const int64_t EntrySize = 4 + TVXLCursorRow::GetHeaderSize() + static_cast<int64_t>(RowBytes(Row));
  const int64_t Room = std::max<int64_t>(0, CommsManager_->FrameBound() - WindowReserve -
                                                CommsManager_->CurrentStream().GetPosition());
  bool First = true;
  // A cursor without a current row (an empty view of the rows) sends none.
  while (Count > 0 && C.GetRowNo() > 0) {
    // The client asks again for the rest when a window fills the frame.
    if (!First && W.GetSize() + EntrySize > Room) break;
    W.WriteInt32(C.GetRowNo());
    C.GetCurrentRow(Row, Lock && First);
    WriteRowOut(Row, W);
    if (Record.HasBlobColumns()) Record.NoteBlobs(Row);
    First = false;
    if (--Count == 0) break;
    C.Next();
    if (C.GetEof()) break;
  }
  C.KeyPositionDone = false;
  TVXLMemoryStream& S = CommsManager_->CurrentStream();
  S.WriteBoolean(Bof);
  S.WriteBoolean(Eof);
  const int32_t Size = static_cast<int32_t>(W.GetSize());
  S.WriteInt32(Size);
  if (Size > 0) S.WriteRaw(W.GetBuffer().data(), Size);
  S.WriteInt32(Direction == 2 && Size > 0 ? Size - static_cast<int32_t>(EntrySize) : 0);
}

// --------------------------------------------------------- Cursor requests

void TVXLServerThread::HandleCursorRequest(int32_t Code, TVXLServerSessionManager& Session) {
  if (Code == rcSetSequenceRange || Code == rcCancelSequenceRange) return ReplyInvalidRequest();
  TVXLMemoryStream& In = CommsManager_->CurrentStream();
  TVXLWireReader Reader(In, wsServer);
  TVXLServerCursor* Record = Session.ServerCursors().Find(Reader.Int32());
  if (!Record) return ReplyInvalidRequest();
  TVXLIndexedLocalCursor& C = Record->Cursor();
  // A cursor a request works with while it waits for a callback answer is
  // neither freed nor moved under it.
  CheckNotInUse(&C, "cursor");
  TInUse Use(*this, {&C});
  if (Code == rcFreeCursor) {
    // Freed by its user: it leaves its database's list, and its record
    // the handle table, as it goes.
    delete &C;
    return ReplySuccess();
  }
  TPositionMark Mark{C};
  TVXLCursorRow& Row = Record->WorkRow();
  const int32_t KeyCount = C.BookmarkColumns().Count();

  // ---- Decoding ----
  bool HasPosition = false;
  bool PosBof = false, PosEof = false;
  TVXLContainedCursorKeyValues Position(C), Key(C), EndKey(C);
  std::unique_ptr<TVXLMappedCursorColumns> LocateColumns;
  std::unique_ptr<TVXLContainedCursorColumnValues> LocateValues;
  TVXLMemoryStream Loaded;
  int32_t Arg = 0, BlockNo = 0, PartialLength = 0;
  bool Flag1 = false, Flag2 = false, Flag3 = false;
  std::string Text;
  TVXLFilter* Filter = nullptr;
  int32_t FilterHandle = 0;
  auto ReadPosition = [&] {
    ReadKey(In, Position, KeyCount);
    PosBof = Reader.Boolean();
    PosEof = Reader.Boolean();
    HasPosition = true;
  };
  auto ReadFetch = [&] {
    // A negative count asks for no row.
    FetchCount = std::max(0, Reader.Int32());
  };
  // A row with the cursor's layout: its header, its row bytes, with flags
  // one Boolean per value, then the modified-BLOB section.
  auto ReadRow = [&](bool WithFlags) {
    ResetRowSize(Row);
    const int64_t Need = Row.RowStream().GetSize() + (WithFlags ? Row.RowValues().GetCount() : 0) + 4;
    if (In.GetRemaining() < Need) Malformed();
    Row.LoadFromStreamFlags(In, WithFlags);
  };
  try {
    switch (Code) {
      case rcRefreshCursor:
      case rcNextRow:
      case rcPriorRow:
      case rcCancelRange:
        ReadPosition();
        ReadFetch();
        break;
      case rcFlushCursor:
      case rcUnlockAllRows:
      case rcInitializeRow:
        break;
      case rcEmptyCursor:
      case rcFirstRow:
      case rcLastRow:
        ReadFetch();
        break;
      case rcReadBLOB:
        Arg = Reader.Int32();
        BlockNo = Reader.Int32();
        Flag1 = Reader.Boolean();
        break;
      case rcSetActiveIndex:
        Arg = Reader.Int32();
        if (Arg < 0 || Arg >= C.Indexes().Count()) Malformed();
        ReadPosition();
        ReadFetch();
        break;
      case rcSetToSequenceNumber:
      case rcSetToRowNumber:
        Arg = Reader.Int32();
        ReadFetch();
        break;
      case rcSetToRowValues:
        // The row bytes of a row of the cursor.
        ResetRowSize(Row);
        if (In.GetRemaining() < RowBytes(Row)) Malformed();
        Row.RowValues().LoadFromStream(In);
        ReadFetch();
        break;
      case rcSetToRowBookmark:
        ReadKey(In, Key, KeyCount);
        ReadFetch();
        break;
      case rcLocateRow: {
        LocateColumns = std::make_unique<TVXLMappedCursorColumns>(C);
        LocateColumns->LoadFromStream(In);
        LocateValues = std::make_unique<TVXLContainedCursorColumnValues>(*LocateColumns);
        if (In.GetRemaining() < 4) Malformed();
        const int64_t At = In.GetPosition();
        const int32_t Count = In.ReadInt32();
        In.SetPosition(At);
        if (Count < 0 || Count > LocateColumns->Count()) Malformed();
        LocateValues->LoadFromStream(In);
        PartialLength = Reader.Int32();
        Flag1 = Reader.Boolean();
        ReadPosition();
        ReadFetch();
        break;
      }
      case rcFindRowByKey:
        ReadKey(In, Key, KeyCount);
        Flag1 = Reader.Boolean();
        Flag2 = Reader.Boolean();
        ReadPosition();
        ReadFetch();
        break;
      case rcSetRange:
        ReadKey(In, Key, KeyCount);
        ReadKey(In, EndKey, KeyCount);
        ReadPosition();
        ReadFetch();
        break;
      case rcCreateFilter:
        Reader.String(Text);
        Flag1 = Reader.Boolean();
        Flag2 = Reader.Boolean();
        Flag3 = Reader.Boolean();
        break;
      case rcDropFilter:
      case rcActivateFilter:
      case rcDeactivateFilter:
        FilterHandle = Reader.Int32();
        // Only a filter of this very cursor.
        Filter = Record->FindFilter(FilterHandle);
        if (!Filter) Malformed();
        ReadPosition();
        ReadFetch();
        break;
      case rcLockRow:
      case rcUnlockRow:
      case rcCancelRow:
        ReadRow(false);
        break;
      case rcGetCurrentRow:
      case rcDeleteRow:
        ReadRow(false);
        ReadPosition();
        ReadFetch();
        break;
      case rcInsertRow:
        ReadRow(true);
        ReadFetch();
        break;
      case rcUpdateRow:
        ReadRow(true);
        ReadPosition();
        ReadFetch();
        break;
      case rcLoadFromStream: {
        const int32_t N = ReadByteBlockCount(Reader);
        Loaded.SetSize(N);
        if (N > 0) In.ReadRaw(Loaded.GetBuffer().data(), N);
        Loaded.SetPosition(0);
        ReadPosition();
        ReadFetch();
        break;
      }
      case rcSaveToStream:
        ReadPosition();
        ReadFetch();
        break;
      default:
        return ReplyInvalidRequest();
    }
    // A written or locked row may only name BLOB data this cursor sent.
    if (Code == rcInsertRow || Code == rcUpdateRow || Code == rcDeleteRow || Code == rcLockRow) {
      if (Record->HasBlobColumns() && !Record->CheckRowBlobs(Row, Code == rcInsertRow)) Malformed();
    }
  } catch (const TMalformed&) {
    return ReplyInvalidRequest();
  } catch (const EVXLException& E) {
    // Stream errors of the row and value readers: the request is malformed.
    (void)E;
    return ReplyInvalidRequest();
  }

  // ---- The operation ----
  // A client that saw no row (Bof and Eof both) has no row to go back to:
  // the cursor stays where its last window left it, before or in an empty
  // view, as a local cursor would.
  // Refresh looks for changes before the position is applied: going back
  // to the client's row takes a change in silently, and Refresh would then
  // always answer that nothing changed. The window still starts at the
  // client's row as re-read.
  const bool Refreshed = Code == rcRefreshCursor && C.Refresh();
  if (HasPosition && !(PosBof && PosEof)) {
    C.KeyPositionDone = false;
    C.GotoKeyPosition(Position, PosBof, PosEof);
  }
  // The reply stream exists only once ReplySuccess began it.
  auto Out = [this]() -> TVXLMemoryStream& { return CommsManager_->CurrentStream(); };
  auto StateAndWindow = [&](int32_t Direction, bool Lock) {
    WriteCursorState(C);
    WriteRowWindow(*Record, Direction, Lock);
  };
  switch (Code) {
    case rcRefreshCursor: {
      const bool Changed = Refreshed;
      ReplySuccess();
      if (ClientVersion >= VXLVersion201) Out().WriteBoolean(Changed);
      return StateAndWindow(0, false);
    }
    case rcFlushCursor:
      C.Flush();
      return ReplySuccess();
    case rcEmptyCursor:
      C.EmptyCursor();
      // The emptied cursor's index position is stale until it moves anew.
      C.First();
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcReadBLOB: {
      // Only a reference a sent row carried: anything else could read data
      // the cursor hides, or a chain's continuation block.
      int32_t Length = 0;
      if (!Record->KnowsBlob(Arg, BlockNo, &Length)) return ReplyInvalidRequest();
      if (Length > CommsManager_->FrameBound() - WindowReserve)
        RaiseVXLError(VXLErrorInvalidRequest, "The BLOB value is larger than a reply may carry (%s bytes)",
                      {std::to_string(Length)});
      // The data is read to the length its row gives.
      TVXLMemoryStream Data;
      Data.SetSize(Length);
      Data.SetPosition(0);
      if (Length > 0) {
        // Under the table's read lock, which a walk holds for the read.
        TVXLCursorWalk Walk(C);
        C.ReadBlob(Arg, BlockNo, Data, Flag1);
      }
      const int32_t N = static_cast<int32_t>(Data.GetSize());
      if (N > CommsManager_->FrameBound() - WindowReserve)
        RaiseVXLError(VXLErrorInvalidRequest, "The BLOB value is larger than a reply may carry (%s bytes)",
                      {std::to_string(N)});
      ReplySuccess();
      Out().WriteInt32(N);
      if (N > 0) Out().WriteRaw(Data.GetBuffer().data(), N);
      return;
    }
    case rcSetActiveIndex:
      C.SetActiveIndex(Arg);
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcFirstRow:
      C.First();
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcLastRow:
      C.Last();
      ReplySuccess();
      return StateAndWindow(2, false);
    case rcNextRow:
      C.Next();
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcPriorRow:
      C.Prior();
      ReplySuccess();
      return StateAndWindow(2, false);
    case rcSetToSequenceNumber:
      C.SetToSequenceNo(Arg);
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcSetToRowNumber:
      C.SetRowNo(Arg);
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcSetToRowValues:
      C.SetToRowValues(Row.RowValues());
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcSetToRowBookmark: {
      const bool Found = C.SetToBookmark(Key);
      ReplySuccess();
      StateAndWindow(0, false);
      Out().WriteBoolean(Found);
      return;
    }
    case rcLocateRow: {
      const bool Found = C.Locate(*LocateColumns, *LocateValues, PartialLength, Flag1);
      ReplySuccess();
      StateAndWindow(0, false);
      Out().WriteBoolean(Found);
      return;
    }
    case rcFindRowByKey: {
      const bool Found = C.FindKey(Key, Flag1, Flag2);
      ReplySuccess();
      StateAndWindow(0, false);
      Out().WriteBoolean(Found);
      return;
    }
    case rcSetRange:
      C.SetRange(Key, EndKey);
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcCancelRange:
      C.CancelRange();
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcCreateFilter: {
      TVXLFilter* Created = C.CreateFilter(Text, Flag1, Flag2, Flag3);
      int32_t Handle = 0;
      try {
        Handle = Record->AddFilter(Created);
      } catch (...) {
        C.DropFilter(Created);
        throw;
      }
      ReplySuccess();
      Out().WriteInt32(Handle);
      return;
    }
    case rcDropFilter:
      Record->RemoveFilter(FilterHandle);
      C.DropFilter(Filter);
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcActivateFilter:
      C.ActivateFilter(Filter);
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcDeactivateFilter:
      C.DeactivateFilter(Filter);
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcLockRow:
      C.LockRow(Row);
      return ReplySuccess();
    case rcUnlockRow:
      C.UnlockRow(Row);
      // A client older than 1.04 has no Cancel Row and cancels an edit with
      // Unlock Row: the edit lock of the row goes too, or it would stay
      // until the cursor is freed.
      if (ClientVersion < CancelRowVersion) C.CancelRow(Row);
      return ReplySuccess();
    case rcUnlockAllRows:
      C.UnlockAllRows();
      return ReplySuccess();
    case rcInitializeRow:
      C.InitializeRow(Row);
      ReplySuccess();
      WriteRowOut(Row, Out());
      return;
    case rcGetCurrentRow:
      ReplySuccess();
      return StateAndWindow(0, true);
    case rcInsertRow:
      C.InsertRow(Row);
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcUpdateRow:
      C.UpdateRow(Row);
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcDeleteRow:
      C.DeleteRow(Row);
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcCancelRow:
      C.CancelRow(Row);
      return ReplySuccess();
    case rcLoadFromStream:
      C.LoadFromStream(Loaded);
      ReplySuccess();
      return StateAndWindow(0, false);
    case rcSaveToStream: {
      TVXLMemoryStream Saved;
      C.SaveToStream(Saved);
      const int32_t N = static_cast<int32_t>(Saved.GetSize());
      if (N > CommsManager_->FrameBound() - WindowReserve)
        RaiseVXLError(VXLErrorInvalidRequest, "The cursor's rows are more than a reply may carry (%s bytes)",
                      {std::to_string(N)});
      ReplySuccess();
      Out().WriteInt32(N);
      if (N > 0) Out().WriteRaw(Saved.GetBuffer().data(), N);
      return StateAndWindow(0, false);
    }
    default:
      return ReplyInvalidRequest();
  }
}

}  // namespace vxl
