/*
 * Keeps one index page as a block image with counters beside it: a header, slots of distinct keys
 * in order and, unless the index is a primary key, an eight-byte entry of row id and pointer for
 * each duplicate. TVXLIndexKey is a cursor on such a page, whose values read and write the slot
 * under it in place. A search yields a found and an insert position, and InsertKey, DeleteKey,
 * Split and Join move bytes from there. These changes must keep the slots' duplicate counts,
 * EntryStarts_, EntryCount_ and UsedSize_ in step and report the keys gained or lost.
 */
#include "local/storage/vxlindexpage.h"

#include <algorithm>
#include <typeinfo>

#include "foundation/vxlcollation.h"
#include "foundation/vxlerror.h"
#include "sql/vxldatatype.h"

namespace vxl {

namespace {

const char* const IndexPageKindName = "index page";

}  // namespace

// ---- TVXLIndexKeyValue ----

TVXLIndexKeyValue::TVXLIndexKeyValue(TVXLIndexKey& Owner, int32_t ColumnNo)
    : Owner_(Owner), ColumnNo_(ColumnNo) {
  const TVXLIndexDesc& Index = Owner.GetIndex();
  const TVXLIndexColumnDesc& C = Index.Columns[static_cast<size_t>(ColumnNo)];
  DataType_ = C.DataType;
  SubType_ = C.SubType;
  Scale_ = C.DataType == DataTypeDecimal ? C.Scale : 0;
  Collation_ = IsTextType(C.DataType, C.SubType) ? C.Collation : 0;
  Offset_ = Index.FieldOffsets[static_cast<size_t>(ColumnNo)];
  DataSize_ = Index.DataSizes[static_cast<size_t>(ColumnNo)];
  // A varying field keeps a two-byte length before its content, and DataSize_ includes those two
  // bytes. Other fields fill DataSize_ completely.
  Variable_ = (C.DataType == DataTypeCharacter || C.DataType == DataTypeBytes) && C.SubType == 0;
}

// The address is worked out anew on every call, because the cursor moves and the page's bytes can
// be reallocated. Do not keep the result across either.
uint8_t* TVXLIndexKeyValue::Field() { return Owner_.SlotData() + Offset_; }

// The field's first byte is 0 for NULL and 1 for a value, so zeroed key bytes read as NULL.
bool TVXLIndexKeyValue::GetIsNull() { return *Field() == 0; }

void TVXLIndexKeyValue::SetNullFlag(bool Value) { *Field() = Value ? 0 : 1; }

// The stored length is capped at the field's room, so a damaged length cannot read past it: with
// DataSize_ 12, a stored 500 yields 10 bytes. The span points into the page and does not survive a
// move of its bytes.
std::span<const uint8_t> TVXLIndexKeyValue::Content() {
  const uint8_t* D = Data();
  if (!Variable_) return {D, static_cast<size_t>(DataSize_)};
  const size_t N = std::min<size_t>(ReadLE<uint16_t>(D), static_cast<size_t>(DataSize_ - 2));
  return {D + 2, N};
}

int32_t TVXLIndexKeyValue::GetLength() {
  if (DataType_ != DataTypeCharacter && DataType_ != DataTypeBytes) return 0;
  return static_cast<int32_t>(Content().size());
}

// Content that is too long is cut without an error. With DataSize_ 10 a varying field takes at
// most 8 bytes: a text of 3 is stored as the length 3, the text and 5 zero bytes. The whole field
// is overwritten, so nothing of a longer earlier value remains. The NULL flag is not touched.
void TVXLIndexKeyValue::StoreContent(const uint8_t* P, size_t N, uint8_t Pad) {
  uint8_t* D = Data();
  if (Variable_) {
    N = std::min(N, static_cast<size_t>(DataSize_ - 2));
    WriteLE(D, static_cast<uint16_t>(N));
    // An empty source may come with a null pointer, which memcpy must not be given.
    if (N) std::memcpy(D + 2, P, N);
    std::memset(D + 2 + N, 0, static_cast<size_t>(DataSize_ - 2) - N);
  } else {
    N = std::min(N, static_cast<size_t>(DataSize_));
    if (N) std::memcpy(D, P, N);
    std::memset(D + N, Pad, static_cast<size_t>(DataSize_) - N);
  }
}

void TVXLIndexKeyValue::GetRawString(std::string& S) {
  if (DataType_ != DataTypeCharacter) return;
  const std::span<const uint8_t> C = Content();
  S.assign(reinterpret_cast<const char*>(C.data()), C.size());
}

void TVXLIndexKeyValue::GetRawBytes(TVXLBytes& B) {
  if (DataType_ != DataTypeBytes) return;
  const std::span<const uint8_t> C = Content();
  B.assign(C.begin(), C.end());
}

// The view lies on the page itself and leaves Scratch unused, so it is good only while the page
// and the cursor stay as they are.
std::string_view TVXLIndexKeyValue::GetRawTextView(std::string& Scratch) {
  if (DataType_ != DataTypeCharacter) return TVXLValue::GetRawTextView(Scratch);
  const std::span<const uint8_t> C = Content();
  return {reinterpret_cast<const char*>(C.data()), C.size()};
}

std::span<const uint8_t> TVXLIndexKeyValue::GetRawBytesView(TVXLBytes& Scratch) {
  if (DataType_ != DataTypeBytes) return TVXLValue::GetRawBytesView(Scratch);
  return Content();
}

void TVXLIndexKeyValue::SetRawString(std::string_view S) {
  if (DataType_ != DataTypeCharacter) return;
  StoreContent(reinterpret_cast<const uint8_t*>(S.data()), S.size(), ' ');
}

void TVXLIndexKeyValue::SetRawBytes(const TVXLBytes& B) {
  if (DataType_ != DataTypeBytes) return;
  StoreContent(B.data(), B.size(), 0);
}

void TVXLIndexKeyValue::SetRawStream(TVXLStream&, int32_t) {}

// ---- TVXLIndexKey ----

TVXLIndexKey::TVXLIndexKey(const TVXLIndexDesc& Index) : TVXLKeyValues(true), Index_(Index) {
  // Each value is bound to this cursor and not to a slot: moving the cursor makes all of them show
  // the new slot at once. Page_ must be set before they are read.
  for (int32_t I = 0; I < Index.ColumnCount(); ++I) Add(new TVXLIndexKeyValue(*this, I));
}

// Numbers entries across the whole page. With duplicate counts 2, 1 and 3 the slots start at
// entries 0, 2 and 3, so slot 2 with duplicate 1 is entry 4.
int32_t TVXLIndexKey::GetEntryNo() const {
  return Index_.PrimaryKey ? Pos_.SlotNo : Page_->EntryStart(Pos_.SlotNo) + Pos_.DupNo;
}

int32_t TVXLIndexKey::GetSlotOffset() const { return Page_->SlotOffset(Pos_.SlotNo); }

int32_t TVXLIndexKey::GetEntryOffset() const {
  return Index_.PrimaryKey ? 0 : Page_->EntryOffset(GetEntryNo());
}

uint8_t* TVXLIndexKey::SlotData() const { return Page_->PageBytes() + Page_->SlotOffset(Pos_.SlotNo); }

int32_t TVXLIndexKey::GetColumnCollation(int32_t Index) {
  return Index_.Columns[static_cast<size_t>(Index)].Collation;
}

bool TVXLIndexKey::GetColumnDescending(int32_t Index) {
  return Index_.Columns[static_cast<size_t>(Index)].Descending;
}

// A primary key index stores no row id. FindKey likewise takes 0 to mean that none was given.
int32_t TVXLIndexKey::GetRowID() {
  return Index_.PrimaryKey ? 0 : ReadLE<int32_t>(Page_->PageBytes() + GetEntryOffset());
}

void TVXLIndexKey::SetRowID(int32_t Value) {
  if (Index_.PrimaryKey) return;
  WriteLE(Page_->PageBytes() + GetEntryOffset(), Value);
  Page_->Modified = true;
}

void TVXLIndexKey::First() { Pos_ = {0, 0}; }

// On an empty page the cursor goes to slot 0, which IsPastEnd reports as past the end.
void TVXLIndexKey::Last() {
  const int32_t N = Page_->GetSlotCount();
  if (N == 0) {
    Pos_ = {0, 0};
    return;
  }
  Pos_ = {N - 1, Page_->SlotDupCount(N - 1) - 1};
}

// Goes through the duplicates of a slot before the next slot. On false the cursor has not moved,
// so after the last entry it still stands on it.
bool TVXLIndexKey::Next() {
  const int32_t N = Page_->GetSlotCount();
  if (Pos_.SlotNo >= N) return false;
  if (Pos_.DupNo + 1 < Page_->SlotDupCount(Pos_.SlotNo)) {
    ++Pos_.DupNo;
    return true;
  }
  if (Pos_.SlotNo + 1 < N) {
    Pos_ = {Pos_.SlotNo + 1, 0};
    return true;
  }
  return false;
}

bool TVXLIndexKey::Prior() {
  if (Pos_.SlotNo >= Page_->GetSlotCount()) return false;
  if (Pos_.DupNo > 0) {
    --Pos_.DupNo;
    return true;
  }
  if (Pos_.SlotNo > 0) {
    Pos_ = {Pos_.SlotNo - 1, Page_->SlotDupCount(Pos_.SlotNo - 1) - 1};
    return true;
  }
  return false;
}

// The duplicate number is checked as well, since a deletion can shrink a slot under a cursor that
// stays where it was.
bool TVXLIndexKey::IsPastEnd() const {
  return Pos_.SlotNo >= Page_->GetSlotCount() || Pos_.DupNo >= Page_->SlotDupCount(Pos_.SlotNo);
}

// In a primary key index the pointer follows the key in the slot; otherwise it is the second half
// of the entry, behind the row id.
int32_t TVXLIndexKey::GetPointer() const {
  if (Index_.PrimaryKey) return ReadLE<int32_t>(SlotData() + Index_.KeySize);
  return ReadLE<int32_t>(Page_->PageBytes() + GetEntryOffset() + 4);
}

void TVXLIndexKey::SetPointer(int32_t Value) {
  if (Index_.PrimaryKey)
    WriteLE(SlotData() + Index_.KeySize, Value);
  else
    WriteLE(Page_->PageBytes() + GetEntryOffset() + 4, Value);
  Page_->Modified = true;
}

int32_t TVXLIndexKey::GetDupCount() const { return Page_->SlotDupCount(Pos_.SlotNo); }

// Only the count in the slot is written. EntryStarts_, EntryCount_ and UsedSize_ do not follow, so
// the caller must adjust them, as InsertKey does.
void TVXLIndexKey::SetDupCount(int32_t Value) {
  if (Index_.PrimaryKey) return;
  WriteLE(SlotData() + Index_.KeySize, static_cast<uint16_t>(Value));
  Page_->Modified = true;
}

void TVXLIndexKey::IncDupCount(int32_t N) { SetDupCount((GetDupCount() + N) & 0xFFFF); }

void TVXLIndexKey::DecDupCount(int32_t N) { SetDupCount((GetDupCount() - N) & 0xFFFF); }

// Clearing the key bytes clears each column's flag byte, which makes it NULL. The duplicate count
// and the pointer stay.
void TVXLIndexKey::SetAllNull() {
  std::memset(SlotData(), 0, static_cast<size_t>(Index_.KeySize));
  if (!Index_.PrimaryKey) WriteLE<int32_t>(Page_->PageBytes() + GetEntryOffset(), 0);
  Page_->Modified = true;
}

// Writes the key into the slot under the cursor and the row id into its entry. Both must already
// have their room and EntryStarts_ must be up to date, or the row id lands in another entry. The
// pointer and the duplicate count are left to the caller.
void TVXLIndexKey::WriteKey(TVXLKeyValues& Source) {
  uint8_t* Slot = SlotData();
  // By the exact type rather than a walk of the class hierarchy: every
  // insertion writes its key here.
  auto* Other = typeid(Source) == typeid(TVXLIndexKey) ? static_cast<TVXLIndexKey*>(&Source) : nullptr;
  if (Other && Other->Index_.KeySize == Index_.KeySize && Other->Index_.Columns.size() == Index_.Columns.size()) {
    std::memcpy(Slot, Other->SlotData(), static_cast<size_t>(Index_.KeySize));
  } else {
    // Zeros make every column NULL, so a column that Source lacks or holds as NULL can be passed
    // over.
    std::memset(Slot, 0, static_cast<size_t>(Index_.KeySize));
    for (int32_t I = 0; I < Index_.ColumnCount(); ++I) {
      TVXLValue* V = I < Source.GetCount() ? Source.GetValue(I) : nullptr;
      if (!V || V->GetIsNull()) continue;
      Slot[Index_.FieldOffsets[static_cast<size_t>(I)]] = 1;
      GetValue(I)->Assign(*V);
    }
  }
  if (!Index_.PrimaryKey) WriteLE(Page_->PageBytes() + GetEntryOffset(), Source.GetRowID());
  Page_->Modified = true;
}

// Sets the bits of the rows from the current duplicate to the slot's last one, where the cursor
// stays. It does not go on to the next slot.
void TVXLIndexKey::CollectForward(TVXLBitmap& Bitmap) {
  const int32_t Count = GetDupCount();
  for (;;) {
    const int32_t Row = GetPointer();
    // Bits are numbered from 1, and pointers outside the bitmap are passed over: with 100 bits, 0
    // and 101 set nothing.
    if (Row >= 1 && Row <= Bitmap.BitCount()) Bitmap.SetBit(Row);
    if (Pos_.DupNo + 1 >= Count) break;
    ++Pos_.DupNo;
  }
}

void TVXLIndexKey::CollectBackward(TVXLBitmap& Bitmap) {
  for (;;) {
    const int32_t Row = GetPointer();
    if (Row >= 1 && Row <= Bitmap.BitCount()) Bitmap.SetBit(Row);
    if (Pos_.DupNo == 0) break;
    --Pos_.DupNo;
  }
}

// Counts the entries from the cursor on whose pointers rise by 1 each (Direction 1) or fall by 1
// (any other value). Forward over pointers 7, 8, 9, 12 with MaxCount 10 it returns 3 and stands on
// 9. The current entry always counts, so the result is at least 1 whatever MaxCount is.
int32_t TVXLIndexKey::CountConsecutivePointers(int32_t Direction, int32_t MaxCount) {
  if (Page_->GetSlotCount() == 0) Page_->RaiseCorrupt(FormatVXLMessage("The %s is empty", {IndexPageKindName}));
  int32_t Count = 1;
  int32_t Previous = GetPointer();
  const int32_t Step = Direction == 1 ? 1 : -1;
  while (Count < MaxCount) {
    if (!(Direction == 1 ? Next() : Prior())) break;
    const int32_t P = GetPointer();
    if (P != Previous + Step) {
      // Leave the cursor on the last entry of the run.
      if (Direction == 1) Prior(); else Next();
      break;
    }
    Previous = P;
    ++Count;
  }
  return Count;
}

// ---- TVXLIndexKeyValues ----

int32_t TVXLIndexKeyValues::GetColumnCollation(int32_t Index) {
  return Index < Index_.ColumnCount() ? Index_.Columns[static_cast<size_t>(Index)].Collation : 0;
}

bool TVXLIndexKeyValues::GetColumnDescending(int32_t Index) {
  return Index < Index_.ColumnCount() && Index_.Columns[static_cast<size_t>(Index)].Descending;
}

void TVXLIndexKeyValues::SetAllNull() {
  TVXLKeyValues::SetAllNull();
  RowID_ = 0;
}

TVXLContainedIndexKeyValues::TVXLContainedIndexKeyValues(const TVXLIndexDesc& Index)
    : TVXLIndexKeyValues(Index, true) {
  for (const TVXLIndexColumnDesc& C : Index.Columns) {
    auto* V = new TVXLContainedValue();
    V->SetDataType(C.DataType);
    V->SetSubType(C.SubType);
    if (C.DataType == DataTypeCharacter || C.DataType == DataTypeBytes) V->SetSize(C.Size);
    V->SetScale(C.Scale);
    V->SetCollation(C.Collation);
    Add(V);
  }
}

void TVXLContainedIndexKeyValues::Assign(TVXLValues& Source) {
  // A source with fewer values gives a shorter key, which FindKey answers with a range search. The
  // limit is the capacity and not the current count, so that a key once shortened can grow again.
  SetCount(std::min(Source.GetCount(), GetCapacity()));
  TVXLKeyValues::Assign(Source);
}

// ---- TVXLIndexPage ----

TVXLIndexPage::TVXLIndexPage(TVXLTableFileManager& Manager, TVXLIndexPageOwner* Owner, const TVXLIndexDesc& Index,
                             uint8_t* Room, size_t RoomSize)
    : TVXLTableFileBuffer(Manager), Owner_(Owner), Index_(&Index), Data_(Room, RoomSize) {
  // SetIndex gave the fresh page zeroed bytes: an empty page needs them
  // cleared no second time (most pages are read over at once).
  SetIndex(Index);
  TVXLTableFileBuffer::InitNew();
  Data_.resize(static_cast<size_t>(GetBlockSize()), 0);
  InitEmptyPage();
}

// The header goes into Data_ first, so that the copy takes the current counts along. When Data_
// lies on the block's own bytes there is nothing to copy.
void TVXLIndexPage::WriteHeader() {
  WritePageHeader();
  if (Data_.data() != GetBytes())
    std::memcpy(GetBytes(), Data_.data(), static_cast<size_t>(std::min(GetSize(), GetDataLength())));
}

void TVXLIndexPage::ReadHeader() {
  TVXLTableFileBuffer::ReadHeader();
  // The owner may be on another index than at the last read, and ParsePage depends on the slot and
  // key sizes, so the index is set before parsing.
  if (Owner_) SetIndex(Owner_->CurrentPageIndex());
  // Parsed where it was read when the copy is the block itself.
  Data_.assign(GetBytes(), GetBytes() + GetSize());
  ParsePage();
}

void TVXLIndexPage::Assign(const TVXLTableFileBuffer& Source) {
  if (auto* Page = dynamic_cast<const TVXLIndexPage*>(&Source)) AssignPage(*Page);
  else TVXLTableFileBuffer::Assign(Source);
}

// Takes over the index's sizes and reserves room. EntryStarts_ gets a start for each slot that
// fits, one for a slot inserted before a split and one for the end mark, rounded up to 64: a block
// of 4096 with 20-byte slots needs 206 and reserves 256.
void TVXLIndexPage::SetIndex(const TVXLIndexDesc& Index) {
  Index_ = &Index;
  SlotSize_ = Index.SlotSize();
  EntrySize_ = Index.EntrySize();
  const int32_t Block = Index.PageSize;
  // The block and what an insertion and a separator update add before the
  // split, so over-full pages do not reallocate.
  Data_.reserve(static_cast<size_t>(Block + OverflowRoom(Index)));
  if (static_cast<int32_t>(Data_.size()) < Block) Data_.resize(static_cast<size_t>(Block), 0);
  // Entry starts grow in steps of 64.
  EntryStarts_.reserve(static_cast<size_t>((Block / SlotSize_ + 2 + 63) / 64 * 64));
}

int32_t TVXLIndexPage::SlotDupCount(int32_t SlotNo) const {
  if (Index_->PrimaryKey) return 1;
  return ReadLE<uint16_t>(Data_.data() + SlotOffset(SlotNo) + Index_->KeySize);
}

// The owner gets the first chance to raise the error. The general one follows when there is no
// owner or it returns.
void TVXLIndexPage::RaiseCorrupt(const std::string& Detail) const {
  if (Owner_) Owner_->RaiseCorrupt(Detail);
  RaiseVXLError(601, "The %s %s is corrupt (%s)", {"index", Index_->Name, Detail});
}

// Puts the fields into the header bytes: link at 0, type at 4, then in a leaf the prior leaf at 5
// and the slot count at 9, in a branch the slot count at 5. ParsePage reads the same places, so
// the two must change together.
void TVXLIndexPage::WritePageHeader() {
  uint8_t* D = Data_.data();
  WriteLE(D, Link);
  D[4] = PageType_;
  if (IsLeaf()) {
    WriteLE(D + 5, PriorLeaf_);
    WriteLE(D + 9, static_cast<uint16_t>(SlotCount_));
  } else {
    WriteLE(D + 5, static_cast<uint16_t>(SlotCount_));
  }
}

void TVXLIndexPage::InitNew() {
  TVXLTableFileBuffer::InitNew();
  // A working copy on the block's own bytes was cleared with them (what
  // lay past the block is cut off, and grows back cleared).
  if (Data_.data() != GetBytes()) std::fill(Data_.begin(), Data_.end(), 0);
  Data_.resize(static_cast<size_t>(GetBlockSize()));
  InitEmptyPage();
}

void TVXLIndexPage::MakeEmpty() {
  // A page that never had its block's room is made new in full.
  if (Data_.size() != static_cast<size_t>(GetBlockSize())) {
    InitNew();
    return;
  }
  // This path does not go through TVXLTableFileBuffer::InitNew, so the base fields are set by
  // hand. Old slot and entry bytes are not cleared here; with SlotCount_ 0 they no longer count.
  Link = 0;
  SkipNextLoad = false;
  HeaderRead = true;
  InitEmptyPage();
}

// The 11 header bytes are link 4, type 1, prior leaf 4 and slot count 2. The sizes and SlotCount_
// must be set before RebuildEntries, which works from them. The owner is not told of keys that
// vanish this way.
void TVXLIndexPage::InitEmptyPage() {
  Link = 0;
  PageType_ = IndexPageRootLeaf;
  HeaderSize_ = 11;
  SlotSize_ = Index_->SlotSize();
  EntrySize_ = Index_->EntrySize();
  PriorLeaf_ = 0;
  SlotCount_ = 0;
  RebuildEntries();
  WritePageHeader();
  Modified = false;
}

// Derives EntryStarts_, EntryCount_ and UsedSize_ from the duplicate counts in the slots, so the
// slot bytes, SlotCount_ and HeaderSize_ must be right beforehand. EntryStarts_ has one element
// more than there are slots, holding the total: counts 2, 1 and 3 give 0, 2, 3, 6, and the entries
// take 48 bytes.
void TVXLIndexPage::RebuildEntries() {
  int32_t E = 0;
  if (Index_->PrimaryKey) {
    // One entry per slot: nothing to keep.
    EntryStarts_.clear();
    E = SlotCount_;
  } else {
    EntryStarts_.resize(static_cast<size_t>(SlotCount_) + 1);
    const uint8_t* Counts = Data_.data() + HeaderSize_ + Index_->KeySize;
    for (int32_t I = 0; I < SlotCount_; ++I) {
      EntryStarts_[static_cast<size_t>(I)] = E;
      E += ReadLE<uint16_t>(Counts + static_cast<size_t>(I) * static_cast<size_t>(SlotSize_));
    }
    EntryStarts_[static_cast<size_t>(SlotCount_)] = E;
  }
  EntryCount_ = E;
  UsedSize_ = HeaderSize_ + SlotCount_ * SlotSize_ + (Index_->PrimaryKey ? 0 : E * 8);
}

// Takes the counters from a block's bytes and checks them first. The order matters: the duplicate
// counts can be read within the block only once the slots are known to fit.
void TVXLIndexPage::ParsePage() {
  const uint8_t* D = Data_.data();
  Link = ReadLE<int32_t>(D);
  const uint8_t Type = D[4];
  const int32_t Block = GetBlockSize();
  SlotSize_ = Index_->SlotSize();
  EntrySize_ = Index_->EntrySize();
  // The counters are set to those of an empty page before the error goes out, so whoever catches
  // it does not hold a half-read page.
  auto Damaged = [&](const char* What) {
    PageType_ = IndexPageRootLeaf;
    HeaderSize_ = 11;
    PriorLeaf_ = 0;
    SlotCount_ = 0;
    RebuildEntries();
    RaiseCorrupt(FormatVXLMessage("The %s %s has %s", {IndexPageKindName, std::to_string(BlockNumber), What}));
  };
  if (Type > IndexPageRootLeaf) Damaged("an unknown page type");
  PageType_ = Type;
  HeaderSize_ = HeaderSizeOf(Type);
  PriorLeaf_ = IsLeaf() ? ReadLE<int32_t>(D + 5) : 0;
  SlotCount_ = ReadLE<uint16_t>(D + (IsLeaf() ? 9 : 5));
  // Worked out in 64 bits, so that a large count cannot overflow and slip under the limit.
  if (HeaderSize_ + static_cast<int64_t>(SlotCount_) * SlotSize_ > Block) Damaged("more slots than fit in a block");
  if (!Index_->PrimaryKey) {
    int64_t E = 0;
    for (int32_t I = 0; I < SlotCount_; ++I) {
      const int32_t C = SlotDupCount(I);
      // With a count of 0, Last would give duplicate -1 and two slots would share one start in
      // EntryStarts_.
      if (C == 0) Damaged("a slot without entries");
      E += C;
    }
    if (HeaderSize_ + static_cast<int64_t>(SlotCount_) * SlotSize_ + E * 8 > Block)
      Damaged("more entries than fit in a block");
  }
  RebuildEntries();
}

// The derived counters are copied too, so nothing is parsed again. Owner_ and Counted stay those
// of this page.
void TVXLIndexPage::AssignPage(const TVXLIndexPage& Source) {
  Index_ = Source.Index_;
  Data_.assign(Source.Data_.begin(), Source.Data_.end());
  BlockNumber = Source.BlockNumber;
  Link = Source.Link;
  Modified = Source.Modified;
  PageType_ = Source.PageType_;
  HeaderSize_ = Source.HeaderSize_;
  SlotSize_ = Source.SlotSize_;
  EntrySize_ = Source.EntrySize_;
  PriorLeaf_ = Source.PriorLeaf_;
  SlotCount_ = Source.SlotCount_;
  EntryCount_ = Source.EntryCount_;
  UsedSize_ = Source.UsedSize_;
  EntryStarts_.assign(Source.EntryStarts_.begin(), Source.EntryStarts_.end());
}

// Compares block number, header fields and counts but not the key bytes, so a key overwritten in
// place goes unnoticed here.
bool TVXLIndexPage::IsSamePage(const TVXLIndexPage& Other) const {
  return BlockNumber == Other.BlockNumber && Link == Other.Link && PageType_ == Other.PageType_ &&
         PriorLeaf_ == Other.PriorLeaf_ && SlotCount_ == Other.SlotCount_ && EntryCount_ == Other.EntryCount_;
}

// When the new type's header has another size, slots and entries move to follow it. EntryStarts_
// stays valid, because it counts entries and not bytes.
void TVXLIndexPage::SetPageType(uint8_t Type) {
  if (Type == PageType_) return;
  const int32_t NewHeader = HeaderSizeOf(Type);
  if (NewHeader != HeaderSize_) {
    // Room is made before the shift, which may write past the old end. UsedSize_ and HeaderSize_
    // keep their old values until the bytes have moved, since they describe where those bytes are.
    EnsureLength(UsedSize_ + NewHeader - HeaderSize_);
    ShiftBytes(HeaderSize_, UsedSize_, NewHeader - HeaderSize_);
    if (NewHeader > HeaderSize_) std::memset(Data_.data() + HeaderSize_, 0, static_cast<size_t>(NewHeader - HeaderSize_));
    UsedSize_ += NewHeader - HeaderSize_;
    HeaderSize_ = NewHeader;
    // A branch header has no place for the prior leaf.
    if (!IsLeafPageType(Type)) PriorLeaf_ = 0;
  }
  // The page and its entries pass from the old type's totals to the new type's, so this must run
  // while PageType_ still holds the old one.
  if (Counted && Owner_) {
    Owner_->CountPages(PageType_, -1);
    Owner_->CountKeys(PageType_, -EntryCount_);
    Owner_->CountPages(Type, 1);
    Owner_->CountKeys(Type, EntryCount_);
  }
  PageType_ = Type;
  ClearTail();
  WritePageHeader();
  Modified = true;
}

void TVXLIndexPage::SetPriorLeaf(int32_t PageNo) {
  if (PriorLeaf_ == PageNo) return;
  PriorLeaf_ = PageNo;
  WritePageHeader();
  Modified = true;
}

// Grows only, and with zeros. The bytes may move, so pointers into Data_ must be fetched again
// afterwards.
void TVXLIndexPage::EnsureLength(int32_t N) {
  if (static_cast<int32_t>(Data_.size()) < N) Data_.resize(static_cast<size_t>(N), 0);
}

// End is exclusive, and an empty range does nothing. Source and target may overlap, hence memmove.
// The target must already lie within Data_, and adjusting UsedSize_ is up to the caller.
void TVXLIndexPage::ShiftBytes(int32_t From, int32_t End, int32_t Delta) {
  if (End > From) std::memmove(Data_.data() + From + Delta, Data_.data() + From, static_cast<size_t>(End - From));
}

// Zeroes what lies past UsedSize_ and gives up length beyond the block unless the page is
// over-full. With a block of 4096 and 4110 bytes used, 4110 stay; once a split leaves 2000 used,
// the length is cut to 4096 and 2096 bytes are zeroed. A stale UsedSize_ would wipe live bytes.
void TVXLIndexPage::ClearTail() {
  const int32_t Keep = std::max(UsedSize_, GetBlockSize());
  if (static_cast<int32_t>(Data_.size()) > Keep) Data_.resize(static_cast<size_t>(Keep));
  std::memset(Data_.data() + UsedSize_, 0, Data_.size() - static_cast<size_t>(UsedSize_));
}

TVXLIndexPosition TVXLIndexPage::LocateEntry(int32_t EntryNo) const {
  if (Index_->PrimaryKey) return {EntryNo, 0};
  // The last slot whose first entry is not after EntryNo.
  int32_t Lo = 0, Hi = SlotCount_ - 1;
  while (Lo < Hi) {
    // Rounding up is what ends the loop: with Lo 2 and Hi 3, rounding down would give 2 again and
    // again. For starts 0, 2, 3, 6 and entry 4, Mid is 1 and then 2, and the answer is slot 2,
    // duplicate 1.
    const int32_t Mid = (Lo + Hi + 1) / 2;
    if (EntryStarts_[static_cast<size_t>(Mid)] <= EntryNo) Lo = Mid; else Hi = Mid - 1;
  }
  return {Lo, EntryNo - EntryStarts_[static_cast<size_t>(Lo)]};
}

// A negative result means that the slot's key sorts before Key. Probe is left on the slot, which
// FindKey relies on. PartialLength and CaseInsensitive play no part with Fixed, since fixed keys
// hold no text.
int32_t TVXLIndexPage::CompareSlot(TVXLIndexKey& Probe, int32_t SlotNo, TVXLKeyValues& Key, int32_t PartialLength,
                                   bool CaseInsensitive, const uint8_t* Fixed) {
  Probe.SetSlot(SlotNo);
  if (Fixed) return CompareFixed(Data_.data() + SlotOffset(SlotNo), Fixed);
  return Probe.Compare(Key, PartialLength, CaseInsensitive);
}

namespace {

// Compares instead of subtracting, so the extremes of a type cannot overflow.
template <typename T>
int32_t Order(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

// A search key of one value over an index whose first column is a varying
// character column: the value's text, compared with the pages' key fields
// where they lie instead of through the general comparison of values
// (which reads each field through a value of the key), answering the same.
struct TTextKey {
  bool Null = false;
  std::string Text;
};

// Key's text form for comparisons of PartialLength (False: it has none:
// it holds other than one value, the value is not of the character type,
// or the index's first column is not a varying character column).
bool MakeTextKey(const TVXLIndexDesc& D, TVXLKeyValues& Key, int32_t PartialLength, TTextKey& Out) {
  if (D.TextIndex || D.ColumnCount() < 1 || Key.GetCount() != 1) return false;
  const TVXLIndexColumnDesc& C = D.Columns.front();
  if (C.DataType != DataTypeCharacter || C.SubType != SubTypeVarChar) return false;
  TVXLValue* V = Key.GetValue(0);
  // A missing value passes the type test and is taken as NULL.
  if (V && V->GetDataType() != DataTypeCharacter) return false;
  Out.Null = !V || V->GetIsNull();
  Out.Text.clear();
  if (!Out.Null) {
    // The text the general comparison takes of the key's value: trailing
    // blanks left out where they do not count.
    std::string Scratch;
    Out.Text.assign(PartialLength <= 0 ? V->GetRawTextUnpadded(Scratch) : V->GetRawTextView(Scratch));
  }
  return true;
}

// The slot's key (its bytes at Slot) against Text, as the general
// comparison of the slot's first value with the key's only one: NULL
// first, else the texts under the column's collation.
int32_t CompareTextKey(const TVXLIndexDesc& D, const uint8_t* Slot, const TTextKey& Text, int32_t PartialLength,
                       bool CaseInsensitive) {
  const TVXLIndexColumnDesc& C = D.Columns.front();
  // The field is a flag byte, a two-byte length and the text from byte 3 on.
  const uint8_t* F = Slot + D.FieldOffsets.front();
  int32_t R;
  if (F[0] == 0 || Text.Null) {
    // With a NULL on either side only the flags are ordered: a NULL slot against a text gives -1,
    // NULL against NULL gives 0.
    R = Order(F[0] != 0, !Text.Null);
  } else {
    const size_t Size = std::min<size_t>(ReadLE<uint16_t>(F + 1), static_cast<size_t>(D.DataSizes.front() - 2));
    R = CompareCollated(static_cast<uint32_t>(C.Collation), {reinterpret_cast<const char*>(F + 3), Size}, Text.Text,
                        PartialLength, CaseInsensitive);
  }
  return C.Descending ? -R : R;
}

}  // namespace

// Writes Key in the field layout of a slot, so that CompareFixed reads both sides alike. On false
// the general comparison has to be used, and Out may be partly written. A key with fewer values
// than columns is refused, because CompareFixed goes through all columns.
bool TVXLIndexPage::EncodeFixedKey(TVXLKeyValues& Key, uint8_t* Out) const {
  const TVXLIndexDesc& D = *Index_;
  const int32_t N = D.ColumnCount();
  if (!D.FixedKey || Key.GetCount() < N) return false;
  for (int32_t I = 0; I < N; ++I) {
    TVXLValue* V = Key.GetValue(I);
    const int32_t Type = D.Columns[static_cast<size_t>(I)].DataType;
    // Values of another type compare by their values (an integer column
    // against a fractional number): the general comparison does that.
    if (!V || V->GetDataType() != Type) return false;
    uint8_t* F = Out + D.FieldOffsets[static_cast<size_t>(I)];
    if (V->GetIsNull()) {
      // The value bytes stay unset, as CompareFixed reads no more than the flag of a NULL.
      F[0] = 0;
      continue;
    }
    F[0] = 1;
    switch (Type) {
      case DataTypeBoolean: F[1] = V->GetRawBoolean() ? 1 : 0; break;
      case DataTypeSmallInt: WriteLE(F + 1, V->GetRawSmallInt()); break;
      case DataTypeInteger:
      case DataTypeDate:
      case DataTypeTime:
      case DataTypeYearMonthInterval: WriteLE(F + 1, V->GetRawInteger()); break;
      case DataTypeBigInt:
      case DataTypeTimestamp:
      case DataTypeDayTimeInterval: WriteLE(F + 1, V->GetRawLargeInt()); break;
      case DataTypeDecimal: WriteLE<int64_t>(F + 1, V->GetRawDecimal()); break;
      case DataTypeFloat: WriteLE(F + 1, V->GetRawFloat()); break;
      default: return false;
    }
  }
  return true;
}

// The first column that differs decides. The bytes cannot be compared as one block, because
// numbers are stored low byte first: as 16 bits, 256 is 00 01 and would sort below 1, which is 01
// 00.
int32_t TVXLIndexPage::CompareFixed(const uint8_t* A, const uint8_t* B) const {
  const TVXLIndexDesc& D = *Index_;
  const int32_t N = D.ColumnCount();
  for (int32_t I = 0; I < N; ++I) {
    const TVXLIndexColumnDesc& C = D.Columns[static_cast<size_t>(I)];
    const size_t Off = static_cast<size_t>(D.FieldOffsets[static_cast<size_t>(I)]);
    const uint8_t* FA = A + Off;
    const uint8_t* FB = B + Off;
    const bool NullA = FA[0] == 0, NullB = FB[0] == 0;
    int32_t R;
    if (NullA || NullB) {
      R = Order(!NullA, !NullB);
    } else {
      switch (C.DataType) {
        case DataTypeBoolean: R = Order(FA[1] != 0, FB[1] != 0); break;
        case DataTypeSmallInt: R = Order(ReadLE<int16_t>(FA + 1), ReadLE<int16_t>(FB + 1)); break;
        case DataTypeInteger:
        case DataTypeDate:
        case DataTypeTime:
        case DataTypeYearMonthInterval: R = Order(ReadLE<int32_t>(FA + 1), ReadLE<int32_t>(FB + 1)); break;
        case DataTypeFloat: R = Order(ReadLE<double>(FA + 1), ReadLE<double>(FB + 1)); break;
        default: R = Order(ReadLE<int64_t>(FA + 1), ReadLE<int64_t>(FB + 1)); break;
      }
    }
    if (R != 0) return C.Descending ? -R : R;
  }
  return 0;
}

// Moves Pos one entry back. With KeepBranchPosition it does not leave the slot, and at the page's
// first entry it stays.
void TVXLIndexPage::StepBack(TVXLIndexKey& Pos, bool KeepBranchPosition) {
  if (Pos.GetDupNo() > 0) {
    Pos.SetDup(Pos.GetDupNo() - 1);
  } else if (!KeepBranchPosition && Pos.GetSlotNo() > 0) {
    const int32_t S = Pos.GetSlotNo() - 1;
    Pos.SetPosition({S, SlotDupCount(S) - 1});
  }
}

// With Encoded, the key is encoded once and the outcome kept, failure included, so that a search
// through several pages does not repeat it. Encoded must therefore belong to this very key and
// index. Without it the bytes go to Local, which must outlive the result.
const uint8_t* TVXLIndexPage::FixedKeyOf(TVXLKeyValues& Key, TVXLEncodedKey* Encoded, uint8_t* Local) const {
  if (!Encoded) return EncodeFixedKey(Key, Local) ? Local : nullptr;
  if (!Encoded->Made) {
    Encoded->Bytes = EncodeFixedKey(Key, Encoded->Buffer) ? Encoded->Buffer : nullptr;
    Encoded->Made = true;
  }
  return Encoded->Bytes;
}

// The short way for a key above everything on the page: one comparison with the last slot in place
// of a search. On true the positions are those FindKey would give. On false InsertPos is
// untouched, but FoundPos may have moved.
bool TVXLIndexPage::FindAboveLast(TVXLKeyValues& Key, TVXLIndexKey& InsertPos, TVXLIndexKey& FoundPos,
                                  int32_t& Result, TVXLEncodedKey* Encoded) {
  const int32_t N = SlotCount_;
  if (N == 0 || Key.GetCount() < Index_->ColumnCount()) return false;
  uint8_t FixedBytes[TVXLIndexDesc::MaxFixedKeySize];
  const uint8_t* Fixed = FixedKeyOf(Key, Encoded, FixedBytes);
  TTextKey Text;
  const bool ByText = !Fixed && MakeTextKey(*Index_, Key, 0, Text);
  FoundPos.SetPage(this);
  int32_t C;
  if (ByText) {
    FoundPos.SetSlot(N - 1);
    C = CompareTextKey(*Index_, Data_.data() + SlotOffset(N - 1), Text, 0, false);
  } else {
    C = CompareSlot(FoundPos, N - 1, Key, 0, false, Fixed);
  }
  // An equal key is left to FindKey, which reports a match and finds its place among the slot's
  // row ids.
  if (C >= 0) return false;
  InsertPos.SetPage(this);
  FoundPos.SetPosition({N - 1, SlotDupCount(N - 1) - 1});
  InsertPos.SetPosition({N, 0});
  Result = C;
  return true;
}

// A full key is searched down to one entry if the index is a primary key, Exact is set or a row id
// is given. Any other key is taken as a range: FoundPos goes to its first slot and InsertPos
// behind its last. The sign returned is that of a slot compared with Key, 0 for a match. In a
// branch, FoundPos may then be stepped back.
int32_t TVXLIndexPage::FindKey(TVXLKeyValues& Key, int32_t PartialLength, bool KeepBranchPosition,
                               TVXLIndexKey& InsertPos, TVXLIndexKey& FoundPos, bool CaseInsensitive, bool Exact,
                               TVXLEncodedKey* Encoded) {
  if (SlotCount_ == 0) RaiseCorrupt(FormatVXLMessage("The %s is empty", {IndexPageKindName}));
  InsertPos.SetPage(this);
  FoundPos.SetPage(this);
  uint8_t FixedBytes[TVXLIndexDesc::MaxFixedKeySize];
  const uint8_t* Fixed = FixedKeyOf(Key, Encoded, FixedBytes);
  // Without a fixed encoding, a key of one text is compared with the
  // slots' texts in place (made once for this page's comparisons).
  TTextKey Text;
  bool ByText = false;
  int32_t TextPartial = 0;
  auto Compare = [&](TVXLIndexKey& Probe, int32_t SlotNo, int32_t Partial) {
    if (ByText && TextPartial == Partial) {
      Probe.SetSlot(SlotNo);
      return CompareTextKey(*Index_, Data_.data() + SlotOffset(SlotNo), Text, Partial, CaseInsensitive);
    }
    return CompareSlot(Probe, SlotNo, Key, Partial, CaseInsensitive, Fixed);
  };
  const bool PK = Index_->PrimaryKey;
  const bool Leaf = IsLeaf();
  const int32_t N = SlotCount_;
  if (PartialLength <= 0 && Key.GetCount() >= Index_->ColumnCount() && (PK || Exact || Key.GetRowID() != 0)) {
    ByText = !Fixed && MakeTextKey(*Index_, Key, 0, Text);
    TextPartial = 0;
    // C keeps the comparison made at the final Mid, and its sign tells on which side of Mid the
    // key belongs. With slots 10, 20, 30 and key 25, Mid 1 is below and Mid 2 above, so the key
    // goes before slot 2.
    int32_t Lo = 0, Hi = N - 1, Mid = 0, C = -1;
    while (Lo <= Hi) {
      Mid = (Lo + Hi) / 2;
      C = Compare(FoundPos, Mid, 0);
      if (C < 0) Lo = Mid + 1;
      else if (C > 0) Hi = Mid - 1;
      else break;
    }
    if (C < 0) {
      FoundPos.SetPosition({Mid, SlotDupCount(Mid) - 1});
      InsertPos.SetPosition({Mid + 1, 0});
      // The comparison also moves FoundPos to the next slot, so a leaf gives the same answer
      // whichever side the search ended on. With slots 10, 20, 30 and key 15 the search ends at
      // slot 0 with C negative; this puts FoundPos on slot 1 and makes the result positive.
      if (Leaf && Mid + 1 < N) C = Compare(FoundPos, Mid + 1, 0);
      return C;
    }
    if (C > 0) {
      FoundPos.SetPosition({Mid, 0});
      InsertPos.SetPosition({Mid, 0});
      if (!Leaf) StepBack(FoundPos, KeepBranchPosition);
      return C;
    }
    if (PK) {
      FoundPos.SetPosition({Mid, 0});
      InsertPos.SetPosition({Mid + 1, 0});
      return 0;
    }
    // The key's slot: its entries in row-id order.
    const int32_t RowID = Key.GetRowID();
    // With row ids 5 and 9 and a key's row id of 7, D is 0 and then 1, where C is positive. The
    // new entry goes before duplicate 1, which keeps the row ids in order.
    int32_t DLo = 0, DHi = SlotDupCount(Mid) - 1, D = 0;
    C = -1;
    while (DLo <= DHi) {
      D = (DLo + DHi) / 2;
      FoundPos.SetPosition({Mid, D});
      const int32_t R = FoundPos.GetRowID();
      if (R < RowID) {
        C = -1;
        DLo = D + 1;
      } else if (R > RowID) {
        C = 1;
        DHi = D - 1;
      } else {
        C = 0;
        break;
      }
    }
    FoundPos.SetPosition({Mid, D});
    if (C <= 0) {
      InsertPos.SetPosition({Mid, D + 1});
    } else {
      InsertPos.SetPosition({Mid, D});
      if (!Leaf) StepBack(FoundPos, KeepBranchPosition);
    }
    return C;
  }
  // Range search: the first slot not below Key ...
  ByText = !Fixed && MakeTextKey(*Index_, Key, PartialLength, Text);
  TextPartial = PartialLength;
  int32_t Lo = 0, Hi = N - 1;
  while (Lo <= Hi) {
    const int32_t Mid = (Lo + Hi) / 2;
    if (Compare(FoundPos, Mid, PartialLength) < 0) Lo = Mid + 1; else Hi = Mid - 1;
  }
  const int32_t First = Lo;
  if (First >= N) {
    FoundPos.SetPosition({N - 1, SlotDupCount(N - 1) - 1});
    InsertPos.SetPosition({N, 0});
    return -1;
  }
  // The last probe of the search need not have been First, so the result is taken from a
  // comparison of its own.
  const int32_t C = Compare(FoundPos, First, PartialLength);
  // ... and the first slot above it.
  Lo = First;
  Hi = N - 1;
  while (Lo <= Hi) {
    const int32_t Mid = (Lo + Hi) / 2;
    // InsertPos serves as the probe here and gets its real place after the loop. For two-column
    // slots (1,5), (2,1), (2,7), (3,0) and a key of just 2, First is 1 and Lo ends at 3.
    if (Compare(InsertPos, Mid, PartialLength) > 0) Hi = Mid - 1; else Lo = Mid + 1;
  }
  InsertPos.SetPosition({Lo, 0});
  FoundPos.SetPosition({First, 0});
  // In a branch, equal keys may also end the child before the first equal
  // separator, and a key above the separator lies in the child before it.
  if (!Leaf) StepBack(FoundPos, KeepBranchPosition);
  return C;
}

// Puts the key where a search left InsertPos and returns its entry number. FoundPos is reused as
// the cursor and ends on the new entry. The page may grow past its block, so the caller has to
// split it before it is stored. Key must not read from this page, whose bytes move before the key
// is written.
int32_t TVXLIndexPage::InsertKey(TVXLKeyValues& Key, int32_t Pointer, TVXLIndexKey& InsertPos,
                                 TVXLIndexKey& FoundPos) {
  TVXLIndexKey& Entry = FoundPos;
  Entry.SetPage(this);
  const TVXLIndexPosition At = InsertPos.GetPosition();
  const int32_t S = SlotSize_;
  const int32_t K = Index_->KeySize;
  int32_t EntryNo;
  bool IntoSlot = false;
  if (!Index_->PrimaryKey && At.SlotNo < SlotCount_) {
    // A duplicate number above 0 lies inside an existing slot. At duplicate 0 the position can
    // mean the front of an equal slot or a new slot before this one, and comparing the keys
    // decides.
    IntoSlot = At.DupNo > 0;
    if (!IntoSlot) {
      Entry.SetSlot(At.SlotNo);
      IntoSlot = Entry.Compare(Key, 0, false) == 0;
    }
  }
  if (Index_->PrimaryKey) {
    EnsureLength(UsedSize_ + S);
    const int32_t Off = SlotOffset(At.SlotNo);
    ShiftBytes(Off, UsedSize_, S);
    ++SlotCount_;
    EntryNo = At.SlotNo;
    UsedSize_ += S;
    EntryCount_ = SlotCount_;
    Entry.SetPosition({At.SlotNo, 0});
    Entry.WriteKey(Key);
    WriteLE(Data_.data() + Off + K, Pointer);
  } else if (IntoSlot) {
    EnsureLength(UsedSize_ + 8);
    EntryNo = EntryStarts_[static_cast<size_t>(At.SlotNo)] + At.DupNo;
    const int32_t Off = EntryOffset(EntryNo);
    ShiftBytes(Off, UsedSize_, 8);
    // Later starts rise by one, the end mark included. An entry added to slot 1 turns 0, 2, 3, 6
    // into 0, 2, 4, 7.
    for (int32_t I = At.SlotNo + 1; I <= SlotCount_; ++I) ++EntryStarts_[static_cast<size_t>(I)];
    ++EntryCount_;
    UsedSize_ += 8;
    WriteLE(Data_.data() + Off, Key.GetRowID());
    WriteLE(Data_.data() + Off + 4, Pointer);
    Entry.SetPosition({At.SlotNo, 0});
    Entry.SetDupCount(Entry.GetDupCount() + 1);
    Entry.SetDup(At.DupNo);
  } else {
    EnsureLength(UsedSize_ + S + 8);
    EntryNo = EntryStarts_[static_cast<size_t>(At.SlotNo)];
    const int32_t EntriesAt = HeaderSize_ + SlotCount_ * S;
    // Entries from the new one on move past the new slot and entry; the
    // slots from the new one and the earlier entries past the new slot.
    ShiftBytes(EntriesAt + EntryNo * 8, UsedSize_, S + 8);
    ShiftBytes(SlotOffset(At.SlotNo), EntriesAt + EntryNo * 8, S);
    // The new slot starts where the one formerly at this place did, and the loop below raises the
    // later starts. A new slot 1 turns 0, 2, 3, 6 into 0, 2, 2, 3, 6 and then 0, 2, 3, 4, 7.
    EntryStarts_.insert(EntryStarts_.begin() + At.SlotNo, EntryNo);
    ++SlotCount_;
    for (int32_t I = At.SlotNo + 1; I <= SlotCount_; ++I) ++EntryStarts_[static_cast<size_t>(I)];
    ++EntryCount_;
    UsedSize_ += S + 8;
    Entry.SetPosition({At.SlotNo, 0});
    // WriteKey finds the row id's place through the entry number, so the slot count, the starts
    // and the position must be final by now. It does not write the duplicate count, which is set
    // here.
    WriteLE(Data_.data() + SlotOffset(At.SlotNo) + K, static_cast<uint16_t>(1));
    Entry.WriteKey(Key);
    WriteLE(Data_.data() + EntryOffset(EntryNo) + 4, Pointer);
  }
  CountKeys(1);
  WritePageHeader();
  Modified = true;
  return EntryNo;
}

// Fills an empty page in one go from slots and entries already in page layout, duplicate counts
// included. For a primary key index, EntryBytes and EntryCount are ignored.
void TVXLIndexPage::Load(const uint8_t* SlotBytes, int32_t SlotCount, const uint8_t* EntryBytes,
                         int32_t EntryCount) {
  if (SlotCount_ != 0) RaiseCorrupt("An index page was loaded that is not empty");
  const int32_t SlotArea = SlotCount * SlotSize_;
  const int32_t EntryArea = Index_->PrimaryKey ? 0 : EntryCount * 8;
  if (SlotCount < 0 || SlotCount > 0xFFFF || HeaderSize_ + SlotArea + EntryArea > GetBlockSize())
    RaiseCorrupt("An index page was loaded with more than fits in a block");
  std::memcpy(Data_.data() + HeaderSize_, SlotBytes, static_cast<size_t>(SlotArea));
  if (EntryArea > 0) std::memcpy(Data_.data() + HeaderSize_ + SlotArea, EntryBytes, static_cast<size_t>(EntryArea));
  SlotCount_ = SlotCount;
  RebuildEntries();
  // The slots' counts must add up to the entries passed in, or the entry numbers would not match
  // the bytes.
  if (EntryCount_ != (Index_->PrimaryKey ? SlotCount : EntryCount))
    RaiseCorrupt("An index page was loaded whose duplicate counts do not match its entries");
  ClearTail();
  CountKeys(EntryCount_);
  WritePageHeader();
  Modified = true;
}

// Removes one entry, and its slot too when no other entry is left there. Cursors on the page are
// not adjusted.
void TVXLIndexPage::DeleteKey(const TVXLIndexPosition& Pos) {
  if (Pos.SlotNo < 0 || Pos.SlotNo >= SlotCount_ || Pos.DupNo < 0 || Pos.DupNo >= SlotDupCount(Pos.SlotNo))
    RaiseCorrupt(FormatVXLMessage("Cannot find %s during retrieval from cache", {IndexPageKindName}));
  const int32_t S = SlotSize_;
  const int32_t OldUsed = UsedSize_;
  if (Index_->PrimaryKey) {
    const int32_t Off = SlotOffset(Pos.SlotNo);
    ShiftBytes(Off + S, UsedSize_, -S);
    --SlotCount_;
    EntryCount_ = SlotCount_;
    UsedSize_ -= S;
  } else {
    // The entry goes before its slot: it lies behind the slots, so the slot's offset still holds
    // afterwards, and the entry's own offset is taken while SlotCount_ is unchanged.
    const int32_t EntryNo = EntryStarts_[static_cast<size_t>(Pos.SlotNo)] + Pos.DupNo;
    const int32_t Off = EntryOffset(EntryNo);
    ShiftBytes(Off + 8, UsedSize_, -8);
    UsedSize_ -= 8;
    --EntryCount_;
    const int32_t Count = SlotDupCount(Pos.SlotNo);
    if (Count == 1) {
      const int32_t SlotOff = SlotOffset(Pos.SlotNo);
      ShiftBytes(SlotOff + S, UsedSize_, -S);
      UsedSize_ -= S;
      // Without slot 1, starts 0, 2, 3, 6 become 0, 3, 6, and the loop lowers them to 0, 2, 5.
      EntryStarts_.erase(EntryStarts_.begin() + Pos.SlotNo);
      --SlotCount_;
      for (int32_t I = Pos.SlotNo; I <= SlotCount_; ++I) --EntryStarts_[static_cast<size_t>(I)];
    } else {
      WriteLE(Data_.data() + SlotOffset(Pos.SlotNo) + Index_->KeySize, static_cast<uint16_t>(Count - 1));
      for (int32_t I = Pos.SlotNo + 1; I <= SlotCount_; ++I) --EntryStarts_[static_cast<size_t>(I)];
    }
  }
  std::memset(Data_.data() + UsedSize_, 0, static_cast<size_t>(OldUsed - UsedSize_));
  ClearTail();
  CountKeys(-1);
  WritePageHeader();
  Modified = true;
}

// Moves the upper half of the page to the empty NewPage or, with OnlyLast, just the last entry.
// Both pages must be of the same index, because this page's slot and key sizes serve for both.
// Links between pages are not set here.
void TVXLIndexPage::Split(TVXLIndexPage& NewPage, bool OnlyLast) {
  const int32_t S = SlotSize_;
  const int32_t K = Index_->KeySize;
  const int32_t N = SlotCount_;
  const int32_t E = EntryCount_;
  const int32_t Block = GetBlockSize();
  if (NewPage.SlotCount_ != 0)
    RaiseCorrupt("An index page was split into a page that is not empty");
  int32_t Moved;
  if (Index_->PrimaryKey) {
    const int32_t Keep = OnlyLast && N > 1 ? N - 1 : N - N / 2;
    Moved = N - Keep;
    NewPage.EnsureLength(NewPage.HeaderSize_ + Moved * S);
    std::memcpy(NewPage.Data_.data() + NewPage.HeaderSize_, Data_.data() + SlotOffset(Keep),
                static_cast<size_t>(Moved * S));
    NewPage.SlotCount_ = Moved;
    SlotCount_ = Keep;
  } else {
    // T is the first entry to move. It may fall inside a slot, which both pages then hold: counts
    // 1 and 5 give T 3, duplicate 2 of slot 1, so this page keeps counts 1 and 2 and NewPage gets
    // 3.
    int32_t T = OnlyLast && E > 1 ? E - 1 : E - E / 2;
    TVXLIndexPosition At = LocateEntry(T);
    // Keys can be large, so half of the entries may bring more slots than fit. T moves on until
    // the new page fits, and the check below covers what stays.
    while (T < E && NewPage.HeaderSize_ + (N - At.SlotNo) * S + (E - T) * 8 > Block) {
      ++T;
      At = LocateEntry(T);
    }
    const int32_t KeptSlots = At.DupNo > 0 ? At.SlotNo + 1 : At.SlotNo;
    // Nothing has been written yet, so a failure here leaves both pages as they were.
    if (T >= E || T <= 0 || HeaderSize_ + KeptSlots * S + T * 8 > Block)
      RaiseCorrupt("An index page cannot be split into two pages that fit in a block");
    const int32_t NewSlots = N - At.SlotNo;
    Moved = E - T;
    const int32_t EntriesAt = HeaderSize_ + N * S;
    uint8_t* Dst = NewPage.Data_.data();
    NewPage.EnsureLength(NewPage.HeaderSize_ + NewSlots * S + Moved * 8);
    // EnsureLength may have moved the bytes, so the address is taken again.
    Dst = NewPage.Data_.data();
    // Slots and entries are copied out before this page's kept entries move down over the slots
    // that leave.
    std::memcpy(Dst + NewPage.HeaderSize_, Data_.data() + SlotOffset(At.SlotNo), static_cast<size_t>(NewSlots * S));
    std::memcpy(Dst + NewPage.HeaderSize_ + NewSlots * S, Data_.data() + EntriesAt + T * 8,
                static_cast<size_t>(Moved * 8));
    if (At.DupNo > 0) {
      // This line reads the full count, which the next one overwrites, so they cannot trade
      // places.
      WriteLE(Dst + NewPage.HeaderSize_ + K, static_cast<uint16_t>(SlotDupCount(At.SlotNo) - At.DupNo));
      WriteLE(Data_.data() + SlotOffset(At.SlotNo) + K, static_cast<uint16_t>(At.DupNo));
    }
    NewPage.SlotCount_ = NewSlots;
    // This page's kept entries follow its kept slots.
    std::memmove(Data_.data() + HeaderSize_ + KeptSlots * S, Data_.data() + EntriesAt, static_cast<size_t>(T * 8));
    SlotCount_ = KeptSlots;
  }
  RebuildEntries();
  NewPage.RebuildEntries();
  std::memset(Data_.data() + UsedSize_, 0, Data_.size() - static_cast<size_t>(UsedSize_));
  ClearTail();
  NewPage.ClearTail();
  CountKeys(-Moved);
  NewPage.CountKeys(Moved);
  WritePageHeader();
  NewPage.WritePageHeader();
  Modified = true;
  NewPage.Modified = true;
}

// Appends the whole page to Target and leaves this one empty. Target's keys must sort before this
// page's, and the caller must know that the result fits, as no size is checked here.
void TVXLIndexPage::Join(TVXLIndexPage& Target, bool SkipFirstSlot) {
  const int32_t S = SlotSize_;
  const int32_t K = Index_->KeySize;
  // SkipFirstSlot says that this page's first key equals Target's last. The two counts are then
  // added and no second slot is made: Target with 2, 3 and this page with 4, 1 give 2, 7, 1. It is
  // dropped for a primary key or when either page is empty.
  SkipFirstSlot = SkipFirstSlot && !Index_->PrimaryKey && SlotCount_ > 0 && Target.SlotCount_ > 0;
  const int32_t From = SkipFirstSlot ? 1 : 0;
  const int32_t AddSlots = SlotCount_ - From;
  // All entries move, those of a skipped slot too. They follow Target's last entries directly and
  // so fall to the merged slot.
  const int32_t Moved = EntryCount_;
  const int32_t TargetEntriesAt = Target.HeaderSize_ + Target.SlotCount_ * S;
  const int32_t TargetEntryBytes = Index_->PrimaryKey ? 0 : Target.EntryCount_ * 8;
  Target.EnsureLength(Target.UsedSize_ + AddSlots * S + (Index_->PrimaryKey ? 0 : Moved * 8));
  uint8_t* T = Target.Data_.data();
  if (SkipFirstSlot) {
    const int32_t Last = Target.SlotOffset(Target.SlotCount_ - 1);
    WriteLE(T + Last + K, static_cast<uint16_t>(ReadLE<uint16_t>(T + Last + K) + SlotDupCount(0)));
  }
  // Target's entries make way first, since the added slots are written where those entries began.
  std::memmove(T + TargetEntriesAt + AddSlots * S, T + TargetEntriesAt, static_cast<size_t>(TargetEntryBytes));
  std::memcpy(T + TargetEntriesAt, Data_.data() + SlotOffset(From), static_cast<size_t>(AddSlots * S));
  if (!Index_->PrimaryKey)
    std::memcpy(T + TargetEntriesAt + AddSlots * S + TargetEntryBytes, Data_.data() + HeaderSize_ + SlotCount_ * S,
                static_cast<size_t>(Moved * 8));
  Target.SlotCount_ += AddSlots;
  Target.RebuildEntries();
  Target.ClearTail();
  SlotCount_ = 0;
  RebuildEntries();
  ClearTail();
  // Moved was saved at the start, because EntryCount_ is 0 by now.
  CountKeys(-Moved);
  Target.CountKeys(Moved);
  WritePageHeader();
  Target.WritePageHeader();
  Modified = true;
  Target.Modified = true;
}

}  // namespace vxl
