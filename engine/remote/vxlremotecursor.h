// The client's cursor on a server cursor: a table opened through a remote
// database, or the result of a remote statement or procedure.
//
// The server keeps the real cursor; this one keeps its description
// (columns, indexes), its state (Bof, Eof, active index, filter and range
// state, row counts) and a window of up to RowsPerFetch rows around the
// current position. The rows carry no data for computed columns: each is
// worked out here from the row, by the expression the description gives,
// compiled with the session's SQL objects against the cursor's own columns. Moves inside the window cost no request; every other
// operation is one exchange whose reply brings the new state and a new
// window. Each request that moves carries the position P of the row the
// client last stood on (its bookmark, Bof and Eof), so the server finds
// that row again whatever it did since.
//
// Window: consecutive entries, each an Int32 row number and one row of
// RowSize bytes; RowCache's position stands just after the number of the
// current entry. A reply whose window or state does not fit the cursor's
// description is malformed (1101) and leaves the cursor as it was.
//
// Ownership: the cursor registers with its database's cursor list and
// leaves it when freed; its free request (184) is its last exchange and
// never raises. Filters belong to the cursor until DropFilter.
//
// Threads: every exchange runs under the session's request lock; the
// row-filter skipping runs after the lock is released.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/vxlcursor.h"
#include "remote/vxlremotesession.h"

namespace vxl {

class TVXLRemoteCursor;

// A row of a remote cursor: its stream forms end with the modified-BLOB
// section (Int32 count, then per modified BLOB value its index, an Int32
// byte count and the bytes), which is how a written row brings only the
// BLOB data that changed.
class TVXLRemoteCursorRow : public TVXLCursorRow {
 public:
  using TVXLCursorRow::TVXLCursorRow;
  void SaveToStreamFlags(TVXLMemoryStream& Stream, bool WithFlags) override;
};

// Writes Row (of any row class) as a remote cursor row.
void WriteRemoteCursorRow(TVXLCursorRow& Row, TVXLMemoryStream& Stream, bool WithFlags);

class TVXLRemoteFilter : public TVXLFilter {
 public:
  TVXLRemoteFilter(TVXLRemoteCursor& Cursor, int32_t Handle) : Cursor_(Cursor), Handle_(Handle) {}
  TVXLRemoteCursor& Cursor() const { return Cursor_; }
  int32_t Handle() const { return Handle_; }

 private:
  TVXLRemoteCursor& Cursor_;
  int32_t Handle_;
};

class TVXLRemoteCursor : public TVXLCursor {
 public:
  // Registers with Database's cursor list; empty window, no active index.
  TVXLRemoteCursor(TVXLRemoteDatabaseManager& Database, int32_t Handle, const std::string& Name, bool ReadOnly,
                   bool Exclusive);
  ~TVXLRemoteCursor() override;

  // Reads the description that follows a cursor's handle in an Open Table
  // (ResultForm False) or execution reply, and builds the cursor. A
  // description that does not decode (or whose columns share an ID, or
  // whose computed column has no expression that compiles here) frees the
  // client's object, sends the free request for the server's, and raises
  // 1101.
  static TVXLRemoteCursor* CreateFromReply(TVXLRemoteDatabaseManager& Database, TVXLWireReader& Reader,
                                           int32_t Handle, const std::string& Name, bool ReadOnly, bool Exclusive,
                                           bool ResultForm);

  TVXLRemoteDatabaseManager& Database() const { return Database_; }
  int32_t Handle() const { return Handle_; }
  TVXLRemoteSessionManager& Session() const { return Database_.Session(); }

  // ---- TVXLCursor ----
  int32_t GetActiveIndex() override { return ActiveIndex_; }
  void SetActiveIndex(int32_t Index) override;
  bool IsRangeActive() override { return RangeActive_; }
  TVXLValues* GetRangeStart() override { return RangeStart_.get(); }
  TVXLValues* GetRangeEnd() override { return RangeEnd_.get(); }
  bool GetBof() override { return RBof_; }
  bool GetEof() override { return REof_; }
  bool GetFiltered() override { return Filtered_; }
  double GetFilterTime() override { return FilterTime_; }
  int32_t GetRowNo() override { return RowNo_; }
  void SetRowNo(int32_t RowNo) override;
  int32_t GetRowCount() override { return RowCount_; }
  int32_t GetTotalRowCount() override { return TotalRowCount_; }
  void GetRow(TVXLCursorRow& Row) override { LoadRow(Row); }
  void NextRow() override;
  void PriorRow() override;
  void ReadBlob(int32_t HeaderValue1, int32_t Reference, TVXLMemoryStream& Stream, bool Compressed) override;
  // Sends nothing: a written row carries its modified BLOB data itself.
  void WriteBlob(int32_t OldRef, int32_t& NewRef, TVXLMemoryStream& Stream, int32_t Compression,
                 int32_t& Size) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  void LockRow(TVXLCursorRow& Row) override;
  void UnlockRow(TVXLCursorRow& Row) override;
  void UnlockAllRows() override;
  std::unique_ptr<TVXLCursorRow> CreateRow() override;
  void InitializeRow(TVXLCursorRow& Row) override;
  void GetCurrentRow(TVXLCursorRow& Row, bool Lock) override;
  void InsertRow(TVXLCursorRow& Row) override;
  void UpdateRow(TVXLCursorRow& Row) override;
  void DeleteRow(TVXLCursorRow& Row) override;
  void CancelRow(TVXLCursorRow& Row) override;
  void Flush() override;
  bool SetToBookmark(TVXLValues& Bookmark) override;
  void SetToSequenceNo(int32_t SeqNo) override;
  void SetToRowValues(TVXLValues& Values) override;
  bool Locate(TVXLMappedCursorColumns& Columns, TVXLValues& Values, int32_t PartialLength,
              bool CaseInsensitive) override;
  bool FindKey(TVXLValues& Key, bool Nearest, bool CaseInsensitive) override;
  void SetRange(TVXLValues& StartKey, TVXLValues& EndKey) override;
  void CancelRange() override;
  bool RowInRange(TVXLCursorRow&) override { return false; }
  // The server of this engine refuses both (1103).
  void SetSequenceRange(int32_t StartSeqNo, int32_t EndSeqNo) override;
  void CancelSequenceRange() override;
  TVXLFilter* CreateFilter(const std::string& Expression, bool CaseInsensitive, bool NoPartialCompare,
                           bool WithCosts) override;
  void DropFilter(TVXLFilter* Filter) override;
  void ActivateFilter(TVXLFilter* Filter) override;
  void DeactivateFilter(TVXLFilter* Filter) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void ApplyRowFilter() override { SkipFilteredRows(0); }
  void EmptyCursor() override;

  // Takes the state and window that end the reply of a move, as every
  // positioned request does: one that does not fit the cursor's
  // description is malformed (1101) and leaves the cursor as it was.
  void ReadMoveReply(TVXLWireReader& Reader) { ReadStateAndWindow(Reader); }

 private:
  // The description after the handle (and the flags) of a creation reply.
  void ReadDescription(TVXLWireReader& Reader, bool ResultForm);
  // A column list whose columns share an ID is malformed.
  void CheckColumnIDs();
  // Each computed column's expression compiled with the session's SQL
  // objects against the cursor's own columns; a computed column without
  // one, or whose expression does not compile, is malformed.
  // Layout: the bytes the columns were read from, kept (in Description_)
  // when a column is computed.
  void CompileComputedColumns(std::string Layout);
  // Whether Index can order the cursor: it exists and every key column is a
  // column of the cursor that a bookmark can hold without a request.
  bool CanOrderBy(int32_t Index);
  // Active index, filter and range state, row counts.
  void ReadCursorState(TVXLWireReader& Reader);
  // Bof, Eof, the window and the offset of its current entry; the current
  // row loaded.
  void ReadRowWindow(TVXLWireReader& Reader);
  // State and window of a reply, checked whole before the cursor takes any
  // of it.
  void ReadStateAndWindow(TVXLWireReader& Reader);
  void LoadRow(TVXLCursorRow& Row);
  bool NextInCache();
  bool PriorInCache();
  // P: the bookmark of the row last stood on, Bof, Eof.
  void WritePosition(TVXLMemoryStream& S);
  void WriteFetch(TVXLMemoryStream& S) { S.WriteInt32(RowsPerFetch()); }
  // A key in its streamed form (values, then the row id).
  static void WriteKey(TVXLMemoryStream& S, TVXLValues& Key);
  TVXLMemoryStream& Begin(int32_t Code);
  TVXLRemoteFilter& OwnFilter(TVXLFilter* Filter);
  // A request with P and F whose reply is state and window (and, with
  // Found, a Boolean after them); then the skip of Direction.
  bool PositionedRequest(int32_t Code, const std::function<void(TVXLMemoryStream&)>& Before, bool Found,
                         int32_t Direction);

  TVXLRemoteDatabaseManager& Database_;
  const int32_t Handle_;
  int32_t ActiveIndex_ = -1;
  // As a server cursor stands before its first move.
  bool RBof_ = true;
  bool REof_ = true;
  bool Filtered_ = false;
  double FilterTime_ = 0;
  bool RangeActive_ = false;
  int32_t RowNo_ = 0;
  int32_t RowCount_ = 0;
  int32_t TotalRowCount_ = 0;
  // Bytes of one row in the window, and of one entry.
  int32_t RowSize_ = 0;
  // The current entry moved since CurrentRow and Bookmark were loaded.
  bool Unloaded_ = false;
  bool HasRow_ = false;
  std::unique_ptr<TVXLCursorRow> CurrentRow_;
  std::unique_ptr<TVXLContainedCursorKeyValues> Bookmark_;
  std::unique_ptr<TVXLContainedCursorKeyValues> RangeStart_, RangeEnd_;
  std::unique_ptr<TVXLCursorRow> ScratchRow_;
  TVXLMemoryStream RowCache_;
  std::vector<std::unique_ptr<TVXLRemoteFilter>> Filters_;
  // The description the computed columns were compiled for, held with the
  // other cursors of the same description; nil without computed columns.
  std::shared_ptr<TVXLComputedDescription> Description_;
};

}  // namespace vxl
