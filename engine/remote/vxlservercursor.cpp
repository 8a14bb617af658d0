/*
 * Ties each cursor handed to a client to a record that holds its handles and the BLOB references
 * its rows carried. Add registers a cursor and installs the record as its owner; NoteBlobs then
 * collects references as rows are sent, and KnowsBlob and CheckRowBlobs test later requests
 * against them. Deleting the cursor drives the cleanup: CursorFreed calls Forget, which removes
 * the handles and erases the record. FreeOf and FreeAll rely on that chain and erase the record
 * themselves when it did not run.
 */
#include "remote/vxlservercursor.h"

#include <algorithm>

#include "foundation/vxlerror.h"
#include "local/management/vxllocaldbmgr.h"
#include "model/vxlrow.h"
#include "remote/vxlrequests.h"

namespace vxl {

namespace {

// Past this many references a cursor keeps only those of its last window:
// a client reads the BLOBs of the rows it shows.
constexpr size_t MaxNotedBlobs = 65536;

}  // namespace

// --------------------------------------------------------- TVXLServerCursor

TVXLServerCursor::TVXLServerCursor(TVXLServerCursors& Owner, TVXLIndexedLocalCursor& Cursor)
    : Owner_(Owner), Cursor_(Cursor) {
  // The work row must exist by now, so Add creates it first. The dynamic_cast filter here is what
  // makes the static_cast in CheckRowBlobs valid.
  TVXLCursorRowValues& Values = Cursor.WorkRow()->RowValues();
  for (int32_t I = 0; I < Values.GetCount(); ++I)
    if (Values.GetValue(I)->GetDataType() == DataTypeLargeObject && dynamic_cast<TVXLStaticRowValue*>(Values.GetValue(I)))
      BlobValues_.push_back(I);
}

TVXLServerCursor::~TVXLServerCursor() {
  // Skipped once CursorFreed has run, because the cursor is then being destroyed itself.
  if (Attached_) Cursor_.SetOwner(nullptr);
}

int32_t TVXLServerCursor::BlobReference(TVXLCursorRow& Row, int32_t Index, bool& IsNull, int32_t* Length) {
  TVXLCursorRowValues& Values = Row.RowValues();
  const TVXLColumn* Column = Row.Cursor().Columns().GetItem(Index);
  TVXLMemoryStream& S = Row.RowStream();
  const int64_t Saved = S.GetPosition();
  // A stored BLOB value starts with a flag byte (0 means NULL), then the reference and the data
  // length, four bytes each.
  S.SetPosition(Values.RowOffset() + Column->RowOffset());
  IsNull = S.ReadByte() == 0;
  const int32_t Reference = S.ReadInt32();
  if (Length) *Length = S.ReadInt32();
  S.SetPosition(Saved);
  return Reference;
}

void TVXLServerCursor::NoteBlobs(TVXLCursorRow& Row) {
  for (int32_t I : BlobValues_) {
    bool IsNull = false;
    int32_t Length = 0;
    const int32_t Reference = BlobReference(Row, I, IsNull, &Length);
    if (IsNull || Reference == 0) continue;
    if (Blobs_.size() >= MaxNotedBlobs) Blobs_.clear();
    // The owner stamp fills the key's high 32 bits: stamp 3 with block 7 gives 0x0000000300000007.
    // A row sent again overwrites the length noted earlier.
    Blobs_[BlobKey(Row.HeaderValue1, Reference)] = std::max(Length, 0);
  }
}

bool TVXLServerCursor::KnowsBlob(int32_t Owner, int32_t BlockNo, int32_t* Length) const {
  if (BlockNo == 0) return false;
  auto It = Blobs_.find(BlobKey(Owner, BlockNo));
  if (It == Blobs_.end()) return false;
  if (Length) *Length = It->second;
  return true;
}

bool TVXLServerCursor::CheckRowBlobs(TVXLCursorRow& Row, bool ForInsert) {
  for (int32_t I : BlobValues_) {
    auto* Value = static_cast<TVXLStaticRowValue*>(Row.RowValues().GetValue(I));
    // Data the row brings is stored as new data.
    if (Value->BlobLoaded() && Value->IsModified()) continue;
    bool IsNull = false;
    const int32_t Reference = BlobReference(Row, I, IsNull);
    if (IsNull || Reference == 0) continue;
    // On an insert, earlier values may already be loaded and their references zeroed when this
    // fails, so the row must not be used afterwards.
    if (!KnowsBlob(Row.HeaderValue1, Reference)) return false;
    if (ForInsert) {
      // The new row gets a chain of its own, never the other row's.
      Value->LoadBlob();
      TVXLMemoryStream& S = Row.RowStream();
      // The extra 1 steps over the NULL flag, so only the reference is zeroed. The load comes
      // first, while the row still holds it.
      S.SetPosition(Row.RowValues().RowOffset() + Row.Cursor().Columns().GetItem(I)->RowOffset() + 1);
      S.WriteInt32(0);
      Value->SetModified(true);
    }
  }
  return true;
}

int32_t TVXLServerCursor::AddFilter(TVXLFilter* Filter) {
  const int32_t Handle = Owner_.Handles().Add(Filter, hkFilter, Owner_.Session());
  Filters_.emplace_back(Handle, Filter);
  return Handle;
}

TVXLFilter* TVXLServerCursor::FindFilter(int32_t Handle) const {
  // The list proves that the filter belongs to this cursor; the handle table then confirms its
  // kind and session.
  for (const auto& [H, Filter] : Filters_)
    if (H == Handle) return Owner_.Handles().FindAs<TVXLFilter>(Handle, hkFilter, Owner_.Session()) ? Filter : nullptr;
  return nullptr;
}

void TVXLServerCursor::RemoveFilter(int32_t Handle) {
  for (auto It = Filters_.begin(); It != Filters_.end(); ++It)
    if (It->first == Handle) {
      // Only the handle goes; the filter itself is left for the caller to drop from the cursor.
      Owner_.Handles().Remove(Handle);
      Filters_.erase(It);
      return;
    }
}

void TVXLServerCursor::CursorFreed(TVXLLocalCursor&) noexcept {
  // Must precede Forget, which destroys this record: its destructor would otherwise call back into
  // the dying cursor. No member may be touched after Forget returns.
  Attached_ = false;
  Owner_.Forget(*this);
}

// -------------------------------------------------------- TVXLServerCursors

TVXLServerCursors::~TVXLServerCursors() {
  // Removes handles without freeing the cursors, which the records' destructors merely detach.
  // FreeAll is what frees them.
  for (auto& [Cursor, Record] : Cursors_) {
    Handles_.Remove(Record->Handle_);
    for (const auto& F : Record->Filters_) Handles_.Remove(F.first);
  }
}

TVXLServerCursor& TVXLServerCursors::Add(TVXLCursor& Cursor) {
  auto* Local = dynamic_cast<TVXLIndexedLocalCursor*>(&Cursor);
  // A cursor that already has an owner is refused too, so a second record cannot displace the
  // first.
  if (!Local || Local->GetOwner() != nullptr) throw EVXLException(VXLErrorInvalidRequest, "An invalid or unknown request was sent to the server");
  if (MaxCursors > 0 && static_cast<int64_t>(Cursors_.size()) >= MaxCursors)
    RaiseVXLError(1109, "The session cannot hold more than %s %s", {std::to_string(MaxCursors), "cursors"});
  Local->CreateWorkRow();
  auto Record = std::make_unique<TVXLServerCursor>(*this, *Local);
  Record->Handle_ = Handles_.Add(Local, hkCursor, Session_);
  Local->SetOwner(Record.get());
  // Moving the unique_ptr leaves the record at its address, so this reference and the cursor's
  // owner pointer stay valid.
  TVXLServerCursor& Result = *Record;
  Cursors_[Local] = std::move(Record);
  return Result;
}

std::vector<TVXLIndexedLocalCursor*> TVXLServerCursors::CursorsOf(const TVXLDatabaseManager& Database) const {
  std::vector<TVXLIndexedLocalCursor*> Result;
  for (const auto& [Cursor, Record] : Cursors_) {
    const TVXLDatabaseManager& Owner = Record->Cursor_.Manager.GetDatabaseManager();
    if (&Owner == &Database) Result.push_back(&Record->Cursor_);
  }
  return Result;
}

void TVXLServerCursors::FreeOf(const TVXLDatabaseManager& Database) noexcept {
  // Walks a separate list, since each delete can erase entries from Cursors_.
  for (TVXLIndexedLocalCursor* Cursor : CursorsOf(Database)) {
    if (Cursors_.find(Cursor) == Cursors_.end()) continue;  // gone with one freed before it
    // The cursor tells its record as it goes (CursorFreed), which leaves
    // the map with its handles.
    delete Cursor;
    auto It = Cursors_.find(Cursor);
    if (It != Cursors_.end()) {
      // Not told (no owner): the record must not reach the freed cursor.
      It->second->Attached_ = false;
      Cursors_.erase(It);
    }
  }
}

void TVXLServerCursors::FreeAll() noexcept {
  while (!Cursors_.empty()) {
    auto First = Cursors_.begin();
    TVXLIndexedLocalCursor* Cursor = &First->second->Cursor_;
    // First may be used after the delete only if the size is unchanged: going from 3 to 2 means
    // its entry may be gone. Either way the map shrinks on each pass, so the loop ends.
    const size_t Before = Cursors_.size();
    // The cursor tells its record as it goes (CursorFreed), which leaves
    // the map with its handles.
    delete Cursor;
    if (Cursors_.size() == Before) {
      // Not told (no owner): the record must not reach the freed cursor.
      First->second->Attached_ = false;
      Cursors_.erase(First);
    }
  }
}

TVXLServerCursor* TVXLServerCursors::Find(int32_t Handle) const {
  auto* Cursor = Handles_.FindAs<TVXLCursor>(Handle, hkCursor, Session_);
  if (!Cursor) return nullptr;
  auto It = Cursors_.find(Cursor);
  return It == Cursors_.end() ? nullptr : It->second.get();
}

void TVXLServerCursors::Forget(TVXLServerCursor& Record) noexcept {
  Handles_.Remove(Record.Handle_);
  for (const auto& F : Record.Filters_) Handles_.Remove(F.first);
  // Destroys Record, so its handles have to be removed before this.
  Cursors_.erase(&Record.Cursor_);
}

}  // namespace vxl
