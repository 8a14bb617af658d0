// The server's side of the cursors it hands to a client: for each cursor
// (an opened table or the result of an execution), its handle, the handles
// of its filters and the BLOB references of the rows it has sent.
//
// A server cursor is always an indexed local cursor. Its record here is the
// cursor's owner (TVXLLocalCursorOwner): however the cursor is freed (a
// Free Cursor request, its database's close, the session's end), the
// cursor's handle and its filters' handles leave the handle table with it,
// so that no handle ever reaches freed memory.
//
// BLOB data is served (request 190) only for a reference that a row of a
// window carried, and a written row may keep only such references: a
// client cannot read or re-use a BLOB chain that the cursor's view, range
// or filter hides from it.
//
// Threads: used under the owning session's request lock only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "local/storage/vxlindexedcursor.h"
#include "remote/vxlhandles.h"

namespace vxl {

class TVXLDatabaseManager;
class TVXLServerCursors;

class TVXLServerCursor final : public TVXLLocalCursorOwner {
 public:
  TVXLServerCursor(TVXLServerCursors& Owner, TVXLIndexedLocalCursor& Cursor);
  // Lets the cursor go (it no longer tells this record of its end).
  ~TVXLServerCursor() override;
  TVXLServerCursor(const TVXLServerCursor&) = delete;
  TVXLServerCursor& operator=(const TVXLServerCursor&) = delete;

  TVXLIndexedLocalCursor& Cursor() const { return Cursor_; }
  int32_t Handle() const { return Handle_; }
  // The work row of the cursor's requests.
  TVXLCursorRow& WorkRow() const { return *Cursor_.WorkRow(); }

  // ---- BLOB references handed out ----
  bool HasBlobColumns() const { return !BlobValues_.empty(); }
  // Notes the references of Row's stored BLOB values (Row: the work row
  // as just sent).
  void NoteBlobs(TVXLCursorRow& Row);
  // A reference that a sent row of owner stamp Owner carried; Length is
  // the data length that row gave for it.
  bool KnowsBlob(int32_t Owner, int32_t BlockNo, int32_t* Length = nullptr) const;
  // Every BLOB value of Row that the row itself does not bring (its data
  // not in the row's BLOB section) either has no data or a reference this
  // cursor has sent with a row of Row's stamp. For a row to insert such a
  // value is loaded, so that the insert stores a copy of its own. False
  // when a reference fails the check.
  bool CheckRowBlobs(TVXLCursorRow& Row, bool ForInsert);

  // ---- Filters ----
  int32_t AddFilter(TVXLFilter* Filter);
  // The filter of Handle when it is one of this cursor's; else nil.
  TVXLFilter* FindFilter(int32_t Handle) const;
  void RemoveFilter(int32_t Handle);

  void CursorFreed(TVXLLocalCursor& Cursor) noexcept override;

 private:
  friend class TVXLServerCursors;
  static uint64_t BlobKey(int32_t Owner, int32_t BlockNo) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(Owner)) << 32) | static_cast<uint32_t>(BlockNo);
  }
  // The reference and the NULL flag of the value at Index in Row's buffer.
  static int32_t BlobReference(TVXLCursorRow& Row, int32_t Index, bool& IsNull, int32_t* Length = nullptr);

  TVXLServerCursors& Owner_;
  TVXLIndexedLocalCursor& Cursor_;
  int32_t Handle_ = 0;
  bool Attached_ = true;
  std::vector<int32_t> BlobValues_;  // value indexes of the BLOB columns
  std::unordered_map<uint64_t, int32_t> Blobs_;
  std::vector<std::pair<int32_t, TVXLFilter*>> Filters_;
};

// The server cursors of one session.
class TVXLServerCursors {
 public:
  TVXLServerCursors(TVXLHandleTable& Handles, const void* Session) : Handles_(Handles), Session_(Session) {}
  ~TVXLServerCursors();
  TVXLServerCursors(const TVXLServerCursors&) = delete;
  TVXLServerCursors& operator=(const TVXLServerCursors&) = delete;

  TVXLHandleTable& Handles() const { return Handles_; }
  const void* Session() const { return Session_; }

  // Hands Cursor out: a work row, a handle of kind cursor, and the record.
  // A cursor that is not an indexed local cursor raises 1103, one beyond
  // MaxCursors 1109 (nothing is handed out; the caller still owns it).
  TVXLServerCursor& Add(TVXLCursor& Cursor);
  // The most cursors handed out at once; 0 or less: no limit.
  int32_t MaxCursors = 0;
  // The record of a cursor handle of this session; nil for any other.
  TVXLServerCursor* Find(int32_t Handle) const;
  int32_t Count() const { return static_cast<int32_t>(Cursors_.size()); }
  // Frees every cursor still handed out, each with its record and handles:
  // the session ends. A query's result cursor belongs to no database list,
  // so nothing else would ever free it. Call it while the cursors'
  // databases are still open.
  void FreeAll() noexcept;
  // The cursors handed out that read the tables of Database: its table
  // cursors and the results of its queries.
  std::vector<TVXLIndexedLocalCursor*> CursorsOf(const TVXLDatabaseManager& Database) const;
  // Frees those, each with its record and handles: the database closes. A
  // query's result cursor is in none of the database's lists, so its close
  // would leave it allocated for the rest of the session. Call it while
  // the database is still open.
  void FreeOf(const TVXLDatabaseManager& Database) noexcept;

 private:
  friend class TVXLServerCursor;
  // Called by a record whose cursor is being freed: the handles leave the
  // table and the record is freed.
  void Forget(TVXLServerCursor& Record) noexcept;

  TVXLHandleTable& Handles_;
  const void* Session_;
  std::unordered_map<const TVXLCursor*, std::unique_ptr<TVXLServerCursor>> Cursors_;
};

}  // namespace vxl
