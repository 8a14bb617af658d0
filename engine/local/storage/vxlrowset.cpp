/*
 * Keeps the rows of a table one per block: a row object maps its header fields to bytes, the
 * manager keeps the file header's counters and hands rows out, and the navigator walks and changes
 * them. A single row is looked for in the cache, then in a group of neighbours held in memory,
 * then in the file; a forward walk first tries a run read past the cache. A row taken from the
 * manager must be released. When Restart comes back True no row was delivered, and the caller has
 * to ask again. Inserts take blocks from the free chain and deletes put them back.
 */
#include "local/storage/vxlrowset.h"

#include <algorithm>
#include <cstring>

#include "foundation/vxldatetime.h"
#include "foundation/vxlmath.h"

namespace vxl {

// ---------------------------------------------------------------------------
// TVXLRowsetRow

TVXLRowsetRow::TVXLRowsetRow(TVXLRowsetManager& AOwner) : TVXLTableFileBuffer(AOwner) {}

// Status is byte 4 and the three counters start at 5, 9 and 13, so these fields end with byte 16.
// ReadHeader uses the same places; change both together.
void TVXLRowsetRow::WriteHeader() {
  TVXLTableFileBuffer::WriteHeader();
  WriteField(4, 1, Status);
  WriteField(5, 4, static_cast<uint32_t>(Stamp));
  WriteField(9, 4, static_cast<uint32_t>(Version));
  WriteField(13, 4, static_cast<uint32_t>(Reserved));
}

void TVXLRowsetRow::ReadHeader() {
  TVXLTableFileBuffer::ReadHeader();
  Status = static_cast<uint8_t>(ReadField(4, 1));
  Stamp = static_cast<int32_t>(ReadField(5, 4));
  Version = static_cast<int32_t>(ReadField(9, 4));
  Reserved = static_cast<int32_t>(ReadField(13, 4));
}

void TVXLRowsetRow::InitNew() {
  TVXLTableFileBuffer::InitNew();
  Status = rsLive;
  Stamp = Version = Reserved = 0;
}

void TVXLRowsetRow::AssignRow(const TVXLRowsetRow& Source) {
  Assign(Source);
  Status = Source.Status;
  Stamp = Source.Stamp;
  Version = Source.Version;
  Reserved = Source.Reserved;
  // The fields were copied above, so they count as parsed already.
  HeaderRead = true;
}

// Bytes must hold a whole block of GetSize() bytes. The copy comes first because ReadHeader parses
// the fields from the row's own bytes.
void TVXLRowsetRow::PlaceRead(int32_t N, const uint8_t* Bytes) {
  std::memcpy(GetBytes(), Bytes, static_cast<size_t>(GetSize()));
  SetBlockNumber(N);
  ReadHeader();
  HeaderRead = true;
}

// The sizes are compared before memcmp, so the comparison cannot run past the shorter row's
// values.
bool TVXLRowsetRow::IsSameRow(const TVXLRowsetRow& Other) const {
  return IsSame(Other) && Status == Other.Status && Stamp == Other.Stamp && Version == Other.Version &&
         Reserved == Other.Reserved && GetValuesSize() == Other.GetValuesSize() &&
         std::memcmp(GetValues(), Other.GetValues(), static_cast<size_t>(GetValuesSize())) == 0;
}

// The row ID is taken from the value bytes, not from a header field, so it is right only once the
// values are in place. The lowest byte comes first: 2C 01 00 00 gives 300. The bytes are joined
// unsigned so that shifting the top one cannot overflow a signed integer.
int32_t TVXLRowsetRow::GetRowID() const {
  const uint8_t* P = GetBytes() + 18;
  return static_cast<int32_t>(uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24);
}

// Setting the value the row already has does not mark it as modified, so it causes no write by
// itself. SetStamp and SetVersion work the same way.
void TVXLRowsetRow::SetStatus(uint8_t Value) {
  if (Value != Status) {
    Status = Value;
    Modified = true;
  }
}

void TVXLRowsetRow::SetStamp(int32_t Value) {
  if (Value != Stamp) {
    Stamp = Value;
    Modified = true;
  }
}

void TVXLRowsetRow::SetVersion(int32_t Value) {
  if (Value != Version) {
    Version = Value;
    Modified = true;
  }
}

void TVXLRowsetRow::IncrementVersion() {
  Version = AddWrapped(Version, 1);
  Modified = true;
}

// Values must hold GetValuesSize() bytes. Nothing is compared, so the row counts as modified even
// when the bytes are the same.
void TVXLRowsetRow::SetValues(const uint8_t* Values) {
  std::memcpy(GetValues(), Values, static_cast<size_t>(GetValuesSize()));
  Modified = true;
}

// ---------------------------------------------------------------------------
// TVXLRowsetManager

TVXLRowsetManager::TVXLRowsetManager(TVXLTableFileOwner& AOwner)
    : TVXLTableFileManager(AOwner, TVXLTableFileKind::Rows) {}

int32_t TVXLRowsetManager::GetHeaderSize() const {
  // The 21 bytes are what WriteHeaderFields adds before the counters: three Int32, one byte and
  // one Int64. The sum is rounded up to a multiple of 8: three columns give 54 + 21 + 12 = 87,
  // stored as 88.
  const int32_t Size = 54 + 21 + 4 * Owner.GetColumnCount();
  return (Size + 7) / 8 * 8;
}

std::unique_ptr<TVXLTableFileBuffer> TVXLRowsetManager::CreateBuffer() {
  return std::make_unique<TVXLRowsetRow>(*this);
}

TVXLTableFileBuffer* TVXLRowsetManager::PlaceBuffer(void* At) { return new (At) TVXLRowsetRow(*this); }

int32_t TVXLRowsetManager::GetCacheCapacity() const {
  // A small buffer setting or wide rows cannot push the cache under 256 rows: a setting worth 200
  // rows still gives 256.
  return static_cast<int32_t>(std::max<int64_t>(Owner.GetMaxBufferSize(Kind) / GetBufferCost(), 256));
}

int32_t TVXLRowsetManager::GetAppendWorkingSet() const {
  return static_cast<int32_t>(std::max<int64_t>(AppendWorkingBytes / GetBufferCost(), 256));
}

void TVXLRowsetManager::InitHeader() {
  TVXLTableFileManager::InitHeader();
  RowCount = LastRowID = LastRowStamp = 0;
  ReservedFlag = 0;
  LastUpdateTime = CurrentTimeStamp(false);
  const int32_t Columns = Owner.GetColumnCount();
  IdentityCounters.assign(static_cast<size_t>(Columns), 0);
  // A counter holds the last value used, not the next one. NextIdentityValue adds the increment,
  // so seed 0 with increment 1 gives 1 first.
  for (int32_t C = 0; C < Columns; ++C) IdentityCounters[static_cast<size_t>(C)] = Owner.GetIdentitySeed(C);
}

// The fields have no tags, so the order of the reads must match WriteHeaderFields.
void TVXLRowsetManager::ReadHeaderFields(TVXLMemoryStream& Stream) {
  TVXLTableFileManager::ReadHeaderFields(Stream);
  RowCount = Stream.ReadInt32();
  LastRowID = Stream.ReadInt32();
  LastRowStamp = Stream.ReadInt32();
  ReservedFlag = Stream.ReadByte();
  LastUpdateTime = Stream.ReadInt64();
  // The number of counters is not stored with them; it comes from the owner's column count, which
  // must be known before the header is read.
  IdentityCounters.resize(static_cast<size_t>(Owner.GetColumnCount()));
  for (int32_t& Counter : IdentityCounters) Counter = Stream.ReadInt32();
}

void TVXLRowsetManager::WriteHeaderFields(TVXLMemoryStream& Stream, bool IncrementCounter) {
  TVXLTableFileManager::WriteHeaderFields(Stream, IncrementCounter);
  // Writing the header moves the update time as a side effect, in memory as well as in the stream.
  LastUpdateTime = CurrentTimeStamp(false);
  Stream.WriteInt32(RowCount);
  Stream.WriteInt32(LastRowID);
  Stream.WriteInt32(LastRowStamp);
  Stream.WriteByte(ReservedFlag);
  Stream.WriteInt64(LastUpdateTime);
  for (int32_t Counter : IdentityCounters) Stream.WriteInt32(Counter);
}

// RestoreMarkHeader finds these values by position: words 0 to 3 are the fixed fields and the
// counters start at word 4. A new fixed field has to move that start in both methods.
void TVXLRowsetManager::SaveMarkHeader(TVXLMarkHeader& Into) {
  TVXLTableFileManager::SaveMarkHeader(Into);
  Into.Words.push_back(RowCount);
  Into.Words.push_back(LastRowID);
  Into.Words.push_back(LastRowStamp);
  Into.Words.push_back(ReservedFlag);
  Into.Words.insert(Into.Words.end(), IdentityCounters.begin(), IdentityCounters.end());
  Into.Wide = LastUpdateTime;
}

void TVXLRowsetManager::RestoreMarkHeader(const TVXLMarkHeader& From) {
  TVXLTableFileManager::RestoreMarkHeader(From);
  const std::vector<int32_t>& W = From.Words;
  RowCount = W.at(0);
  LastRowID = W.at(1);
  LastRowStamp = W.at(2);
  ReservedFlag = static_cast<uint8_t>(W.at(3));
  LastUpdateTime = From.Wide;
  // As a header read back: one counter per column of the table as it is.
  IdentityCounters.resize(static_cast<size_t>(Owner.GetColumnCount()));
  // The table may have another column count than at the mark. With six words saved there are two
  // counters, so a third column gets 0; counters beyond the present columns are dropped.
  for (size_t C = 0; C < IdentityCounters.size(); ++C) IdentityCounters[C] = C + 4 < W.size() ? W[C + 4] : 0;
}

// Carries the numbering over from another row file, so that new rows go on where the source
// stopped. RowCount is not copied. A source of another file kind is ignored.
void TVXLRowsetManager::CopyHeaderFrom(TVXLTableFileManager& Source) {
  auto* From = dynamic_cast<TVXLRowsetManager*>(&Source);
  if (!From) return;
  LastRowID = From->LastRowID;
  LastRowStamp = From->LastRowStamp;
  ReservedFlag = From->ReservedFlag;
  for (int32_t C = 0; C < static_cast<int32_t>(IdentityCounters.size()); ++C) {
    const int32_t S = Owner.GetSourceColumn(C);
    // Columns may have moved, so the counter is looked up by its source column. A column without a
    // source, or one told to restart, keeps the counter it has here.
    if (S >= 0 && S < static_cast<int32_t>(From->IdentityCounters.size()) && !Owner.GetRestartIdentity(C))
      IdentityCounters[static_cast<size_t>(C)] = From->IdentityCounters[static_cast<size_t>(S)];
  }
  HeaderModified = true;
}

void TVXLRowsetManager::Empty() {
  // Kept aside before the base class empties the file and put back last, so that no step in
  // between can reset it.
  const int32_t Stamp = LastRowStamp;
  TVXLTableFileManager::Empty();
  RowCount = LastRowID = 0;
  ReservedFlag = 0;
  for (int32_t C = 0; C < static_cast<int32_t>(IdentityCounters.size()); ++C)
    IdentityCounters[static_cast<size_t>(C)] = Owner.GetIdentitySeed(C);
  // Stamps are never handed out twice in a file.
  LastRowStamp = Stamp;
}

int32_t TVXLRowsetManager::NextRowID() const { return AddWrapped(LastRowID, 1); }
int32_t TVXLRowsetManager::NextRowStamp() const { return AddWrapped(LastRowStamp, 1); }

// Only computes the value; the counter moves when UpdateIdentityCounters sees the inserted row. A
// column that is not listed as an identity column counts by 1, and a column number out of range
// throws.
int32_t TVXLRowsetManager::NextIdentityValue(int32_t Column) const {
  int32_t Increment = 1;
  for (const TVXLIdentityColumn& I : Owner.GetIdentityColumns())
    if (I.Column == Column) Increment = I.Increment;
  return AddWrapped(IdentityCounters.at(static_cast<size_t>(Column)), Increment);
}

void TVXLRowsetManager::SetIdentityCounter(int32_t Column, int32_t Value) {
  int32_t& Counter = IdentityCounters.at(static_cast<size_t>(Column));
  if (Counter != Value) {
    Counter = Value;
    HeaderModified = true;
  }
}

void TVXLRowsetManager::SetLastRowID(int32_t Value) {
  if (Value != LastRowID) {
    LastRowID = Value;
    HeaderModified = true;
  }
}

void TVXLRowsetManager::SetLastRowStamp(int32_t Value) {
  if (Value != LastRowStamp) {
    LastRowStamp = Value;
    HeaderModified = true;
  }
}

void TVXLRowsetManager::IncRowCount() {
  ++RowCount;
  HeaderModified = true;
}

void TVXLRowsetManager::DecRowCount() {
  --RowCount;
  HeaderModified = true;
}

// Raises the counters to the values the row really holds, so a value given by the caller is taken
// into account too. Counters move only upwards: at 10, a row with 25 sets 25 and a row with 7
// changes nothing.
void TVXLRowsetManager::UpdateIdentityCounters(const TVXLRowsetRow& Row) {
  const std::vector<TVXLIdentityColumn>& Columns = Owner.GetIdentityColumns();
  if (Columns.empty()) return;
  for (const TVXLIdentityColumn& I : Columns) {
    // DataOffset points at the NULL flag byte, with the value right after it. A column that does
    // not lie wholly between the row header and the row's end is skipped, so no foreign bytes are
    // read.
    if (I.DataOffset < RowHeaderSize || I.DataOffset + 1 + I.Width > Row.GetSize()) continue;
    const uint8_t* P = Row.GetBytes() + I.DataOffset;
    if (P[0] == 0) continue;  // NULL
    uint64_t U = 0;
    for (int32_t B = 0; B < I.Width; ++B) U |= uint64_t(P[1 + B]) << (8 * B);
    int64_t Value = 0;
    // The narrowing cast restores the sign for the column's width: bytes FF FF are 65535 in U but
    // -1 as a 2-byte value.
    if (I.Width == 2)
      Value = static_cast<int16_t>(U);
    else if (I.Width == 4)
      Value = static_cast<int32_t>(U);
    else
      Value = static_cast<int64_t>(U);
    // Counters are Int32, so a wider value stops at the limit: 5000000000 counts as 2147483647.
    Value = std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX);
    if (I.Column >= 0 && I.Column < static_cast<int32_t>(IdentityCounters.size()) &&
        Value > IdentityCounters[static_cast<size_t>(I.Column)])
      SetIdentityCounter(I.Column, static_cast<int32_t>(Value));
  }
  Owner.IdentityCountersChanged();
}

// A row is locked through one byte at its own offset in the lock area, so locks on different rows
// do not collide. Without a file the result is False. UnlockRowByte must be given the same row
// number.
bool TVXLRowsetManager::LockRowByte(int32_t RowNo) {
  return File && File->SetRangeLock(true, VXLLockAreaBase + RowNo, 1);
}

bool TVXLRowsetManager::UnlockRowByte(int32_t RowNo) {
  return File && File->SetRangeLock(false, VXLLockAreaBase + RowNo, 1);
}

std::unique_ptr<TVXLRowsetRow> TVXLRowsetManager::NewRow() {
  auto Row = std::make_unique<TVXLRowsetRow>(*this);
  Row->InitNew();
  return Row;
}

// Returns nullptr with Restart True when the caches were dropped under the caller. Only a plain
// jump, without read-ahead or direction, tries the groups; walks go straight to GetBuffer, which
// reads ahead itself.
TVXLRowsetRow* TVXLRowsetManager::GetRow(int32_t RowNo, bool ReadAhead, int32_t Direction, bool& Restart) {
  if (!ReadAhead && Direction == rdNone) {
    // A row the cache holds is taken with one probe.
    Restart = false;
    if (TVXLTableFileBuffer* B = TakeCached(RowNo)) return static_cast<TVXLRowsetRow*>(B);
    if (TVXLRowsetRow* Row = TakeFromGroup(RowNo, Restart)) return Row;
    // The group lookup has already found a change, so going on to GetBuffer would hide the restart
    // from the caller.
    if (Restart) return nullptr;
  }
  return static_cast<TVXLRowsetRow*>(GetBuffer(RowNo, ReadAhead, Direction, GetReadAheadCount(), Restart));
}

// Compares the marks taken at the last group read with the present ones. One difference is enough
// to distrust the held bytes.
bool TVXLRowsetManager::GroupsCurrent() const {
  return GroupChangeCounter_ == ChangeCounter && GroupNextBlock_ == NextBlock && GroupEpoch_ == GetContentEpoch() &&
         GroupBlockSize_ == GetBlockSize() && GroupFile_ == GetFile();
}

void TVXLRowsetManager::DropGroups() {
  // Swapping with an empty vector gives the memory back, where clear would keep the vector's
  // capacity.
  std::vector<std::unique_ptr<uint8_t[]>>().swap(GroupChunks_);
  std::vector<int32_t>().swap(GroupAt_);
  HeldGroups_ = 0;
}

// Serves a row out of a block of neighbours read in one go, so that later jumps close by need no
// read. nullptr with Restart False is no failure: it means that the groups cannot serve the row,
// and GetRow goes on to GetBuffer.
TVXLRowsetRow* TVXLRowsetManager::TakeFromGroup(int32_t RowNo, bool& Restart) {
  Restart = false;
  const int32_t Size = GetBlockSize();
  // A group of fewer than two rows brings no neighbour along, so wide rows or a small read-ahead
  // count switch the groups off below.
  const int32_t Group = Size > 0 ? std::min(RowGroupBytes / Size, GetReadAheadCount()) : 1;
  if (Group < 2 || RowNo < 1 || RowNo > GetLastBlockNumber() || !GetFile()) return nullptr;
  // The groups hold the file's bytes: not while changes of this manager
  // wait to be written (the cache or the spill store holds newer rows, and
  // new rows may not be in the file yet), nor in deferred mode, whose
  // ejections write rows in place.
  const bool Usable = !NeedsFlush() && GetWriteMode() != wmDeferred;
  // Anything that may have changed the file or the cache since the groups
  // were read (a commit of this or another process, a replay, a file
  // switch, a rollback, a failed commit) drops them all.
  if (HeldGroups_ > 0 && (!Usable || !GroupsCurrent() || GroupRows_ != Group)) DropGroups();
  if (!Usable) return nullptr;
  // Rows count from 1 and groups from 0. With 8 rows per group, row 19 is in group 2, which starts
  // at row 17, and lies 2 rows into it.
  const int32_t G = (RowNo - 1) / Group;
  const size_t Stride = static_cast<size_t>(Group) * static_cast<size_t>(Size);
  const size_t InGroup = static_cast<size_t>((RowNo - 1) % Group) * static_cast<size_t>(Size);
  // Slots are carved out of separately allocated chunks, so adding a chunk does not move the bytes
  // of the groups already held.
  const auto SlotBytes = [&](int32_t Slot) {
    return GroupChunks_[static_cast<size_t>(Slot / GroupsPerChunk)].get() +
           static_cast<size_t>(Slot % GroupsPerChunk) * Stride;
  };
  // GroupAt_ holds the slot number plus one, so that 0 can mean that the group is not held.
  if (static_cast<size_t>(G) < GroupAt_.size() && GroupAt_[static_cast<size_t>(G)] > 0)
    return static_cast<TVXLRowsetRow*>(PlaceBlock(RowNo, SlotBytes(GroupAt_[static_cast<size_t>(G)] - 1) + InGroup));
  // Only while the whole file fits in the cache, where the rows brought
  // along are likely to be asked for before the cache is emptied; in a
  // larger file a jump reads its one row. The groups' bytes stay within
  // the room the cache has left, so that the cache and the groups together
  // keep to the cache's setting.
  const int32_t Last = GetLastBlockNumber();
  if (Last > GetBufferCapacity()) return nullptr;
  const int64_t Room = static_cast<int64_t>(GetBufferCapacity() - GetBufferCount()) * GetBufferCost();
  // The group about to be read is counted in, so the limit is kept before any memory is taken.
  if (static_cast<int64_t>(HeldGroups_ + 1) * static_cast<int64_t>(Stride) > Room) return nullptr;
  const int32_t First = G * Group + 1;
  // A last group of one row would bring nothing along; the usual read serves it.
  if (std::min(Group, Last - First + 1) < 2) return nullptr;
  // As for any read of a missing row: without the lock while no commit has
  // begun since the table was last checked, confirmed after the read (a
  // read that a commit overtook is dropped and the row read as a miss);
  // otherwise after the table's change check.
  const bool Unlocked = Owner.ReadWithoutLock();
  if (!Unlocked) {
    if (Owner.CheckForChanges(false)) {
      Restart = true;
      return nullptr;
    }
    // The check may have refreshed the marks without asking for a restart, so the held groups are
    // compared once more.
    if (HeldGroups_ > 0 && !GroupsCurrent()) DropGroups();
  }
  // The last block is asked for again because the change check may have moved it; RowNo itself
  // could now lie past the end.
  const int32_t Count = std::min(Group, GetLastBlockNumber() - First + 1);
  if (RowNo > GetLastBlockNumber() || Count < 2) return nullptr;
  const size_t ChunkBytes = static_cast<size_t>(GroupsPerChunk) * Stride;
  // A read that fell short can leave a chunk behind with no group in it. If the stride has changed
  // since, that chunk has the wrong size and must not be reused.
  if (HeldGroups_ == 0 && GroupChunkBytes_ != ChunkBytes) DropGroups();
  GroupChunkBytes_ = ChunkBytes;
  const int32_t Slot = HeldGroups_;
  if (static_cast<size_t>(Slot / GroupsPerChunk) >= GroupChunks_.size())
    GroupChunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(ChunkBytes));
  uint8_t* Bytes = SlotBytes(Slot);
  int32_t Got = 0;
  try {
    Got = ReadBlocksTo(First, Count, Bytes);
  } catch (...) {
    // A read overtaken by a commit may fail for that reason alone, so the error is dropped and the
    // row is read as a miss. Under the change check the error is real and goes to the caller.
    if (Unlocked && !Owner.ReadStillCurrent()) return nullptr;
    throw;
  }
  // The slot stays free when the read fell short or a commit overtook it.
  if (Got < Count || (Unlocked && !Owner.ReadStillCurrent())) return nullptr;
  if (GroupAt_.size() <= static_cast<size_t>(G))
    GroupAt_.resize(static_cast<size_t>(GetLastBlockNumber() / Group) + 1, 0);
  // The group is entered only now, after the read was confirmed, so a lookup cannot reach
  // half-read bytes. The marks below are what GroupsCurrent compares.
  GroupAt_[static_cast<size_t>(G)] = Slot + 1;
  ++HeldGroups_;
  GroupRows_ = Group;
  GroupBlockSize_ = Size;
  GroupChangeCounter_ = ChangeCounter;
  GroupNextBlock_ = NextBlock;
  GroupEpoch_ = GetContentEpoch();
  GroupFile_ = GetFile();
  return static_cast<TVXLRowsetRow*>(PlaceBlock(RowNo, Bytes + InGroup));
}

TVXLRowsetRow* TVXLRowsetManager::GetRow(int32_t RowNo, bool ReadAhead, int32_t Direction, int32_t Count,
                                         bool& Restart) {
  // The inner max keeps the upper bound at 1 or more, since clamp needs its bounds in order. With
  // a read-ahead count of 16, a Count of 50 becomes 16 and a Count of 0 becomes 1.
  return static_cast<TVXLRowsetRow*>(
      GetBuffer(RowNo, ReadAhead, Direction, std::clamp(Count, 1, std::max(1, GetReadAheadCount())), Restart));
}

TVXLRowsetRow* TVXLRowsetManager::ReadRow(int32_t RowNo, bool ReadAhead, int32_t Direction) {
  // A Restart emptied the caches; the second try reads the current block.
  for (;;) {
    bool Restart = false;
    TVXLRowsetRow* Row = GetRow(RowNo, ReadAhead, Direction, Restart);
    if (!Restart) return Row;
  }
}

// Returns a blank live row, marked as modified, that the caller must fill and release. RowCount
// and the other counters are left to the caller.
TVXLRowsetRow* TVXLRowsetManager::AllocateRow() {
  if (FreeChainHead != 0) {
    // The log is cleared when full while ReusedRows_ runs on; ReusedSince tells from the
    // difference that entries are gone.
    if (ReusedLog_.size() >= ReusedLogRows) ReusedLog_.clear();
    ReusedLog_.push_back(FreeChainHead);
    ++ReusedRows_;
  }
  TVXLRowsetRow* Row = ReadRow(TakeFreeBlockNumber(), false, rdNone);
  // The link leads to the next free block, so it has to be read before InitNew makes the row a new
  // one. The block number is carried across InitNew for the same reason.
  SetFreeChainHead(Row->GetLink());
  const int32_t Number = Row->GetBlockNumber();
  Row->InitNew();
  Row->SetBlockNumber(Number);
  Row->Modified = true;
  return Row;
}

// Mark is an earlier value of ReusedRows_. With Mark 100 and a count of 103 the last three log
// entries are appended to Rows. False means that the log no longer reaches back to Mark; Rows is
// then unchanged, and the caller cannot tell which blocks were reused.
bool TVXLRowsetManager::ReusedSince(uint32_t Mark, std::vector<int32_t>& Rows) const {
  const uint32_t Count = ReusedRows_ - Mark;
  if (Count > ReusedLog_.size()) return false;
  Rows.insert(Rows.end(), ReusedLog_.end() - static_cast<std::ptrdiff_t>(Count), ReusedLog_.end());
  return true;
}

void TVXLRowsetManager::FreeRow(TVXLRowsetRow* Row) {
  // The link must be taken before the head moves, or the row would point at itself. With head 7,
  // freeing row 12 links 12 to 7 and makes 12 the head.
  Row->SetLink(TakeFreeBlockNumber());
  SetFreeChainHead(Row->GetBlockNumber());
}

// ---------------------------------------------------------------------------
// TVXLRowsetNavigator

TVXLRowsetNavigator::TVXLRowsetNavigator(TVXLRowsetManager& AManager)
    : Manager(AManager), CurrentRow(AManager.NewRow()) {}

// Row number 0 with both ends set means that there is no current row; Next would go on to row 1
// from here.
void TVXLRowsetNavigator::Reset() {
  RunsOff_ = false;
  CurrentRow->InitNew();
  CurrentRow->SetBlockNumber(0);
  Bof = Eof = true;
}

// The navigator keeps its own copy, so callers can release the cached row straight afterwards.
void TVXLRowsetNavigator::MakeCurrent(TVXLRowsetRow* Row) {
  CurrentRow->AssignRow(*Row);
  Bof = Eof = false;
}

// False has two meanings: with Restart True the caller must ask again, with Restart False there is
// no such row. An invalid number leaves the position alone unless the file has no rows at all.
bool TVXLRowsetNavigator::GoToRowNo(int32_t RowNo, bool& Restart) {
  Restart = false;
  // A jump starts a new walk: it may read runs again.
  RunsOff_ = false;
  if (Manager.GetLastBlockNumber() < 1 || RowNo < 1 || RowNo > Manager.GetLastBlockNumber()) {
    if (Manager.GetLastBlockNumber() < 1) Reset();
    return false;
  }
  TVXLRowsetRow* Row = Manager.GetRow(RowNo, false, rdNone, Restart);
  if (Restart) return false;
  MakeCurrent(Row);
  Manager.ReleaseRow(Row);
  return true;
}

// Serves the next row from a run of rows read past the cache. False with Restart False only means
// that Next should take the row through the cache.
bool TVXLRowsetNavigator::NextFromRun(int32_t RowNo, bool& Restart) {
  // A changed row waits in the cache until it is written: it is newer than
  // the file. Clean cached rows hold what the file holds (a change of the
  // file empties the cache), so with no change waiting the probe is spared.
  if (Manager.GetDirtyCount() > 0 && Manager.PeekCached(RowNo)) return false;
  const bool InRun = RunCount_ > 0 && RowNo >= RunFirst_ && RowNo < RunFirst_ + RunCount_;
  if (!InRun || RunEpoch_ != Manager.GetContentEpoch()) {
    // Rows of a run that went stale before they were used: the walk writes
    // as it goes, and the cache's read-ahead serves it better from here on.
    if (InRun) RunsOff_ = true;
    RunCount_ = 0;
    // A clean cached row holds what the file holds: the run serves it as
    // well, so a cache that other readers filled does not send the walk
    // through a cache probe per row.
    if (RunsOff_) return false;
    RunBlockSize_ = Manager.GetBlockSize();
    // PlaceRead copies a whole row of the current row's size, so blocks of another size cannot be
    // served from the run.
    if (RunBlockSize_ != CurrentRow->GetSize()) return false;
    const int32_t Count = std::max(1, RunBytes / std::max(1, RunBlockSize_));
    const int32_t Got = Manager.ReadPastCache(RowNo, Count, Run_, Restart);
    if (Restart || Got < 1) return false;
    RunFirst_ = RowNo;
    RunCount_ = Got;
    RunEpoch_ = Manager.GetContentEpoch();
  }
  // The offset counts from the run's first row: in a run that starts at row 40, row 43 lies three
  // blocks in.
  CurrentRow->PlaceRead(RowNo, Run_.data() + static_cast<size_t>(RowNo - RunFirst_) * RunBlockSize_);
  Bof = Eof = false;
  return true;
}

// Steps block by block and does not look at the status, so deleted rows are delivered too and the
// caller has to check for them. At the end the last row stays current and only the flags change.
bool TVXLRowsetNavigator::Next(bool& Restart) {
  Restart = false;
  if (Manager.GetLastBlockNumber() < 1) {
    Reset();
    return false;
  }
  if (GetRowNo() >= Manager.GetLastBlockNumber()) {
    Bof = false;
    Eof = true;
    return false;
  }
  if (NextFromRun(GetRowNo() + 1, Restart)) return true;
  if (Restart) return false;
  TVXLRowsetRow* Row = Manager.GetRow(GetRowNo() + 1, true, rdForward, Restart);
  if (Restart) return false;
  MakeCurrent(Row);
  Manager.ReleaseRow(Row);
  return true;
}

bool TVXLRowsetNavigator::Prior(bool& Restart) {
  Restart = false;
  if (Manager.GetLastBlockNumber() < 1) {
    Reset();
    return false;
  }
  if (GetRowNo() < 2) {
    Bof = true;
    Eof = false;
    return false;
  }
  // The file may have fewer blocks than when the current row was read: from row 90 in a file of 50
  // blocks the step back lands on row 50.
  const int32_t Target = std::min(GetRowNo() - 1, Manager.GetLastBlockNumber());
  TVXLRowsetRow* Row = Manager.GetRow(Target, true, rdBackward, Restart);
  if (Restart) return false;
  MakeCurrent(Row);
  Manager.ReleaseRow(Row);
  return true;
}

// Returns 0 when a row was found and 1 otherwise. A restart also gives 1, so Restart must be
// looked at first. Key and nearest run the same scan from row 1, at a cost that grows with the
// file.
int32_t TVXLRowsetNavigator::Find(int32_t Mode, TVXLRowKeyMatcher* Key, bool& Restart) {
  Restart = false;
  const int32_t Last = Manager.GetLastBlockNumber();
  if (Mode != rfmKey && Mode != rfmNearest && Mode != rfmFirst && Mode != rfmLast) return 1;
  if (Last < 1) {
    Reset();
    return 1;
  }
  if (Mode == rfmFirst || Mode == rfmLast) {
    const int32_t RowNo = Mode == rfmFirst ? 1 : Last;
    TVXLRowsetRow* Row = Manager.GetRow(RowNo, Mode == rfmFirst, rdForward, Restart);
    if (Restart) return 1;
    MakeCurrent(Row);
    Manager.ReleaseRow(Row);
    // MakeCurrent clears both flags, so they are set after it.
    Bof = Mode == rfmFirst;
    Eof = Mode == rfmLast;
    return 0;
  }
  for (int32_t RowNo = 1; RowNo <= Last; ++RowNo) {
    TVXLRowsetRow* Row = Manager.GetRow(RowNo, true, rdForward, Restart);
    if (Restart) return 1;
    const bool Live = Row->GetStatus() == rsLive;
    // Without a Key no row matches, and the scan runs to the end.
    if (Live && Key && Key->CompareRow(*Row) == 0) {
      MakeCurrent(Row);
      Manager.ReleaseRow(Row);
      return 0;
    }
    // When nothing matched, a live last row becomes current with Eof set. If the last block is
    // deleted, the position stays where it was.
    if (RowNo == Last && Live) {
      MakeCurrent(Row);
      Eof = true;
    }
    Manager.ReleaseRow(Row);
  }
  return 1;
}

// RowNo and Version are results: the block the row was given and its first version, which is 1
// because a new row starts at 0.
void TVXLRowsetNavigator::InsertRow(int32_t Stamp, const uint8_t* Values, int32_t& RowNo, int32_t& Version) {
  TVXLRowsetRow* Row = Manager.AllocateRow();
  try {
    RowNo = Row->GetBlockNumber();
    Row->SetStamp(Stamp);
    Row->IncrementVersion();
    Version = Row->GetVersion();
    Row->SetValues(Values);
    // The row ID is read from the values, so this must follow SetValues. The larger number is
    // kept, so a row inserted with a low ID does not turn the numbering back.
    Manager.SetLastRowID(std::max(Manager.LastRowID, Row->GetRowID()));
    Manager.SetLastRowStamp(Row->GetStamp());
    Manager.UpdateIdentityCounters(*Row);
    Manager.IncRowCount();
  } catch (...) {
    Manager.ReleaseRow(Row);
    throw;
  }
  Manager.ReleaseRow(Row);
}

// Replaces the values as a whole and returns the new version. The row's stamp and the counters in
// the file header are not touched.
void TVXLRowsetNavigator::UpdateRow(const uint8_t* Values, int32_t RowNo, int32_t& Version) {
  TVXLRowsetRow* Row = Manager.ReadRow(RowNo, false, rdNone);
  try {
    Row->IncrementVersion();
    Version = Row->GetVersion();
    Row->SetValues(Values);
  } catch (...) {
    Manager.ReleaseRow(Row);
    throw;
  }
  Manager.ReleaseRow(Row);
}

// Returns False when the row was deleted already; Version is set in both cases. The value bytes
// stay in the block until it is used again.
bool TVXLRowsetNavigator::DeleteRow(int32_t RowNo, int32_t& Version) {
  TVXLRowsetRow* Row = Manager.ReadRow(RowNo, false, rdNone);
  try {
    if (Row->GetStatus() == rsDeleted) {
      // Freeing it again would put it on the chain twice.
      Version = Row->GetVersion();
      Manager.ReleaseRow(Row);
      return false;
    }
    Row->SetStatus(rsDeleted);
    Row->IncrementVersion();
    Version = Row->GetVersion();
    // Freeing changes the row's link, so it has to happen while the row is still held, before
    // ReleaseRow.
    Manager.FreeRow(Row);
    Manager.DecRowCount();
  } catch (...) {
    Manager.ReleaseRow(Row);
    throw;
  }
  Manager.ReleaseRow(Row);
  return true;
}

}  // namespace vxl
