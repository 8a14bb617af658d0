// The table manager's part of backups, published-update records and update
// files.
#include <algorithm>
#include <cstdlib>

#include "foundation/vxlcompressmgr.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlindex.h"

namespace vxl {

namespace {

// Stored operation codes start at 1, while AppendPublishedRecord takes them from 0 and adds 1, so
// an update arrives as 1 and is stored as 2.
constexpr int32_t OpInsert = 1, OpUpdate = 2, OpDelete = 3;

// The field order here (name, data type, subtype, value) is the one ReadEntries in ApplyUpdate
// expects. Changing one side without the other makes stored logs and update files unreadable.
void WriteEntry(TVXLMemoryStream& S, TVXLColumn& Column, TVXLValue& Value) {
  S.WriteString(Column.GetName());
  S.WriteInt32(Column.DataType());
  S.WriteInt32(Column.SubType());
  Value.SaveToStream(S);
}

// Reads Count bytes of a record stream field; a field that runs past the
// record raises the read error.
int32_t CheckedCount(TVXLMemoryStream& S, int32_t Each, TVXLTableManager& M) {
  const int32_t N = S.ReadInt32();
  // Dividing the bytes left, instead of multiplying N, keeps a huge count from overflowing. With
  // 100 bytes left and entries of at least 12, a count of 8 passes and 9 raises the read error.
  if (N < 0 || (Each > 0 && N > S.GetRemaining() / Each)) M.RaiseUpdateReadError();
  return N;
}

}  // namespace

// Writes the files one after another in the order of Files_ and stops at the first one that
// returns false, passing that result up. BytesDone runs on across the files, so progress covers
// the whole backup.
bool TVXLTableManager::BackupFiles(TVXLStream& Dest, int64_t& BytesDone, int32_t Compression, int64_t TotalBytes) {
  for (TVXLTableFileManager* F : Files_)
    if (!F->BackupToStream(Dest, BytesDone, Compression, TotalBytes)) return false;
  return true;
}

// Reads the files back in the order of Files_, so that list must hold the same files in the same
// order as when BackupFiles ran. A published table has its log in the list too, added by
// AddPublishFile.
bool TVXLTableManager::RestoreFiles(TVXLStream& Source, int64_t& BytesDone, int32_t Compression, int64_t TotalBytes) {
  for (TVXLTableFileManager* F : Files_)
    if (!F->RestoreFromStream(Source, BytesDone, Compression, TotalBytes)) return false;
  return true;
}


// ---------------------------------------------------------------------------
// Raisers

void TVXLTableManager::RaiseNotPublished() {
  DatabaseManager.RaiseSaveUpdatesError(
      FormatVXLMessage("The %s %s is not published", {BaseTable.GetObjectTypeName(), BaseTable.GetName()}));
  std::abort();  // an override that returns breaks its contract
}
void TVXLTableManager::RaiseUpdateWriteError() {
  DatabaseManager.RaiseSaveUpdatesError(FormatVXLMessage("Error writing the %s %s to the update file",
                                                         {BaseTable.GetObjectTypeName(), BaseTable.GetName()}));
  std::abort();  // an override that returns breaks its contract
}
void TVXLTableManager::RaiseUpdateSaveUnknownError(const std::string& Msg) {
  DatabaseManager.RaiseSaveUpdatesError(FormatVXLMessage("Unknown error occurred with the %s %s (%s)",
                                                         {BaseTable.GetObjectTypeName(), BaseTable.GetName(), Msg}));
  std::abort();  // an override that returns breaks its contract
}
void TVXLTableManager::RaiseNoPrimaryKey() {
  DatabaseManager.RaiseLoadUpdatesError(FormatVXLMessage("No primary key constraint present in the %s %s",
                                                         {BaseTable.GetObjectTypeName(), BaseTable.GetName()}));
  std::abort();  // an override that returns breaks its contract
}
void TVXLTableManager::RaiseUpdateReadError() {
  DatabaseManager.RaiseLoadUpdatesError(FormatVXLMessage("Error reading the %s %s from the update file",
                                                         {BaseTable.GetObjectTypeName(), BaseTable.GetName()}));
  std::abort();  // an override that returns breaks its contract
}
void TVXLTableManager::RaiseUpdateMetadataMismatch(const std::string& Column) {
  DatabaseManager.RaiseLoadUpdatesError(
      FormatVXLMessage("Invalid or mismatched metadata for the %s %s in the %s %s in the update file",
                       {"column", Column, BaseTable.GetObjectTypeName(), BaseTable.GetName()}));
  std::abort();  // an override that returns breaks its contract
}
void TVXLTableManager::RaiseUpdateRowNotFound(const std::string& Keys) {
  DatabaseManager.RaiseLoadUpdatesError(
      FormatVXLMessage("No row found in the %s %s with the primary key values of %s",
                       {BaseTable.GetObjectTypeName(), BaseTable.GetName(), Keys}));
  std::abort();  // an override that returns breaks its contract
}
void TVXLTableManager::RaiseUpdateLoadUnknownError(const std::string& Msg) {
  DatabaseManager.RaiseLoadUpdatesError(FormatVXLMessage("Unknown error occurred with the %s %s (%s)",
                                                         {BaseTable.GetObjectTypeName(), BaseTable.GetName(), Msg}));
  std::abort();  // an override that returns breaks its contract
}

// ---------------------------------------------------------------------------
// Records

int32_t TVXLTableManager::FindPrimaryKeyIndex() const {
  // Gives the position of the primary key among the indexes, or -1 when there is none.
  // AppendPublishedRecord then writes an empty key, while LoadUpdates refuses to go on.
  for (int32_t I = 0; I < BaseTable.Indexes().Count(); ++I)
    if (BaseTable.Indexes().GetItem(I)->IndexType() == itPrimaryKey) return I;
  return -1;
}

// Builds one log record in RecordStream: the publish IDs, operation, time stamp, old key values
// (update and delete), then changed values (insert and update). ApplyUpdate reads the same layout.
// For an update or delete StoredRow_ must still hold the row as it was before the write. Without a
// log it does nothing.
void TVXLTableManager::AppendPublishedRecord(uint8_t Operation, TVXLRowValues& Row) {
  if (!PublishedUpdatesManager) return;
  RecordStream.SetSize(0);
  RecordStream.SetPosition(0);
  const bool Applying = BaseTable.LoadingUpdates();
  // While an update is being applied, the IDs the change already carries go in front of this
  // table's own. A change that came with two IDs is logged with a count of 3, which lets
  // ApplyUpdate recognise a change that has come full circle.
  RecordStream.WriteInt32(static_cast<int32_t>((Applying ? AppliedPublishIDs.size() : 0) + 1));
  if (Applying)
    for (const std::string& ID : AppliedPublishIDs) RecordStream.WriteString(ID);
  RecordStream.WriteString(BaseTable.PublishID());
  RecordStream.WriteInt32(Operation + 1);
  RecordStream.WriteInt64(CurrentTimeStamp(false));
  if (Operation != 0) {
    // The key of the row as stored before the write.
    const int32_t Key = FindPrimaryKeyIndex();
    TVXLIndexColumns& Columns = BaseTable.Indexes().GetItem(std::max(Key, 0))->Columns();
    // Without a primary key a count of 0 is written, so the field is still there for the reader
    // and no key entries follow.
    RecordStream.WriteInt32(Key < 0 ? 0 : Columns.Count());
    if (Key >= 0)
      for (int32_t I = 0; I < Columns.Count(); ++I) {
        TVXLColumn* Column = static_cast<TVXLIndexColumn*>(Columns.Item(I))->GetColumn();
        // The values come from StoredRow_, not Row: an update may change the key itself, and the
        // receiving table can find its row only by the old key.
        WriteEntry(RecordStream, *Column, *StoredRow_->GetValue(Column->Index()));
      }
  }
  if (Operation != 2) {
    // The number of changed columns is known only after the loop, so a 0 holds its place and is
    // overwritten afterwards. Ten columns with two modified leave a count of 2 in front of two
    // entries.
    const int64_t CountAt = RecordStream.GetPosition();
    RecordStream.WriteInt32(0);
    int32_t Count = 0;
    for (int32_t I = 0; I < BaseTable.Columns().Count(); ++I) {
      auto* Column = static_cast<TVXLColumn*>(BaseTable.Columns().Item(I));
      if (Column->Hidden()) continue;
      TVXLRowValue* Value = Row.GetRowValue(Column->Index());
      // Unchanged columns are left out, so a record carries the changes and not the whole row.
      if (!Value || !Value->IsModified()) continue;
      WriteEntry(RecordStream, *Column, *Value);
      ++Count;
    }
    const int64_t End = RecordStream.GetPosition();
    RecordStream.SetPosition(CountAt);
    RecordStream.WriteInt32(Count);
    RecordStream.SetPosition(End);
  }
  WritePublishedUpdates(RecordStream, BaseTable.PublishCompression());
  RecordStream.SetSize(0);
}

void TVXLTableManager::ClearPublishedUpdates() {
  if (PublishedUpdatesManager) PublishedUpdatesManager->Empty();
}

// Copies the log record by record to the update file, each as a 4-byte length followed by the
// record's bytes, and returns false when the progress call asks to stop. The log stays as it is;
// emptying it is left to ClearPublishedUpdates.
bool TVXLTableManager::SaveUpdates(TVXLStream& Dest, int64_t& BytesDone, int32_t Compression, int64_t TotalBytes) {
  if (!BaseTable.Published() || !PublishedUpdatesManager) RaiseNotPublished();
  bool Continue = true;
  try {
    const int32_t Last = PublishedUpdatesManager->GetLastBlockNumber();
    const int64_t BlockSize = PublishedUpdatesManager->GetBlockSize();
    TVXLCompressionManager& Compressor = GetSession().GetCompressionManager();
    TVXLMemoryStream Packed;
    for (int32_t BlockNo = 1; Continue && BlockNo <= Last;) {
      const int32_t From = BlockNo;
      // ReadPublishedUpdates moves BlockNo on to the block after the record. The flag describes
      // how the log is stored, which is independent of the Compression used for the update file.
      ReadPublishedUpdates(BlockNo, RecordStream, BaseTable.PublishCompression() > 0);
      // A block number that did not advance means there is no further record to read; without this
      // test the loop would repeat on the same block.
      if (BlockNo <= From) break;
      TVXLMemoryStream* Out = &RecordStream;
      if (Compression > 0) {
        Compressor.SetLevel(std::min(Compression, 9));
        Packed.SetSize(0);
        Packed.SetPosition(0);
        RecordStream.SetPosition(0);
        Compressor.Compress(RecordStream, Packed);
        Out = &Packed;
      }
      const int32_t Length = static_cast<int32_t>(Out->GetSize());
      if (Dest.WriteLongInt(Length) != 4 || Dest.WriteRaw(Out->GetBuffer().data(), Length) != Length)
        RaiseUpdateWriteError();
      // Progress counts log blocks, not bytes written. A record in blocks 5 to 7 leaves BlockNo at
      // 8 and adds three block sizes, whatever its compressed length.
      BytesDone += (BlockNo - From) * BlockSize;
      Continue = GetSession().UpdateProgress(
          TotalBytes > 0 ? static_cast<int32_t>(BytesDone * 100 / TotalBytes) : 100);
    }
  } catch (const EVXLException& E) {
    RecordStream.SetSize(0);
    // An error that already has the save-updates code goes out unchanged; other errors are wrapped
    // so that the message names the table.
    if (E.ErrorCode() == SaveUpdatesErrorCode) throw;
    RaiseUpdateSaveUnknownError(E.what());
  } catch (const EVXLAbortException&) {
    // This handler comes before the one for std::exception so that an abort is passed on as it is
    // and not reported as an unknown error.
    throw;
  } catch (const std::exception& E) {
    RecordStream.SetSize(0);
    RaiseUpdateSaveUnknownError(E.what());
  }
  RecordStream.SetSize(0);
  return Continue;
}

// Reads one table's section of an update file and applies its records in order. SectionSize bounds
// the reading, and Compression must agree with what SaveUpdates was given, since it decides
// whether each record is expanded. Returns false when the progress call asks to stop; records
// applied before that are not undone here.
bool TVXLTableManager::LoadUpdates(TVXLStream& Source, int64_t& BytesDone, int64_t TotalBytes, int64_t SectionSize,
                                   int32_t Compression, bool IgnoreMissingRows) {
  // An empty section succeeds even for a table without a primary key, because the key is checked
  // afterwards.
  if (SectionSize <= 0) return true;
  const int32_t Key = FindPrimaryKeyIndex();
  if (Key < 0) RaiseNoPrimaryKey();
  bool Continue = true;
  try {
    TVXLCompressionManager& Expander = GetSession().GetCompressionManager();
    TVXLMemoryStream Packed;
    int64_t Consumed = 0;
    while (Continue && Consumed < SectionSize) {
      // Entries that do not add up to the section end here, before anything
      // past it is read.
      if (SectionSize - Consumed < 4) RaiseUpdateReadError();
      int32_t Length = 0;
      if (Source.ReadLongInt(Length) != 4) RaiseUpdateReadError();
      Consumed += 4;
      if (Length > 0) {
        // The length comes from the file, so it is held against the rest of the section before it
        // sizes a buffer.
        if (Length > SectionSize - Consumed) RaiseUpdateReadError();
        // An uncompressed record is read straight into RecordStream; a compressed one goes through
        // Packed first.
        TVXLMemoryStream& Raw = Compression > 0 ? Packed : RecordStream;
        Raw.SetSize(Length);
        if (Source.ReadRaw(Raw.GetBuffer().data(), Length) != Length) RaiseUpdateReadError();
        if (Compression > 0) {
          RecordStream.SetSize(0);
          RecordStream.SetPosition(0);
          Packed.SetPosition(0);
          try {
            Expander.Uncompress(Packed, RecordStream);
          } catch (const EVXLException&) {
            RaiseUpdateReadError();
          }
        }
        RecordStream.SetPosition(0);
        ApplyUpdate(RecordStream, Key, IgnoreMissingRows);
        // Consumed includes the 4-byte length, BytesDone does not: a record of 96 bytes adds 100
        // to the first and 96 to the second. Length is used because RecordStream may have been
        // refilled while the record was applied.
        Consumed += Length;
        BytesDone += Length;
      }
      Continue = GetSession().UpdateProgress(
          TotalBytes > 0 ? static_cast<int32_t>(BytesDone * 100 / TotalBytes) : 100);
    }
  } catch (const EVXLException& E) {
    RecordStream.SetSize(0);
    if (E.ErrorCode() == LoadUpdatesErrorCode) throw;
    RaiseUpdateLoadUnknownError(E.what());
  } catch (const EVXLAbortException&) {
    throw;
  } catch (const std::exception& E) {
    RecordStream.SetSize(0);
    RaiseUpdateLoadUnknownError(E.what());
  }
  RecordStream.SetSize(0);
  return Continue;
}

// Applies one record: reads its publish IDs and operation, finds the row by the old key for an
// update or delete, then writes the row. All values are moved to Buffer before a row is written,
// because AppendPublishedRecord reuses the RecordStream that Record refers to.
void TVXLTableManager::ApplyUpdate(TVXLMemoryStream& Record, int32_t PrimaryKeyIndex, bool IgnoreMissingRows) {
  // Keeps the loading flag set for the whole call and clears it on each way out, early returns and
  // exceptions included. AppendPublishedRecord checks the flag to decide whether to pass on the
  // collected IDs.
  struct TFlag {
    TVXLBaseTable& T;
    explicit TFlag(TVXLBaseTable& Table) : T(Table) { T.SetLoadingUpdates(true); }
    ~TFlag() { T.SetLoadingUpdates(false); }
  } Flag(BaseTable);
  std::unique_ptr<TVXLTableRow> Buffer = NewRowBuffer();
  Buffer->SetAllNull();
  // Left filled after the loop on purpose: AppendPublishedRecord copies these IDs while the change
  // is being written.
  AppliedPublishIDs.clear();
  const int32_t IDCount = CheckedCount(Record, 4, *this);
  bool Apply = true;
  for (int32_t I = 0; I < IDCount; ++I) {
    std::string ID;
    if (Record.GetRemaining() < 4) RaiseUpdateReadError();
    Record.ReadString(ID);
    // A change never returns to a table it came from.
    if (!BaseTable.PublishID().empty() && ID == BaseTable.PublishID()) Apply = false;
    AppliedPublishIDs.push_back(std::move(ID));
  }
  // The 12 bytes are the 4 of the operation and the 8 of the time stamp, which is read just to
  // step over it.
  if (Record.GetRemaining() < 12) RaiseUpdateReadError();
  const int32_t Operation = Record.ReadInt32();
  Record.ReadInt64();
  if (Operation < OpInsert || Operation > OpDelete) RaiseUpdateReadError();

  const auto ReadEntries = [&](TVXLTableRow& Row) {
    // An entry takes at least 12 bytes (an empty name, type, subtype).
    const int32_t Count = CheckedCount(Record, 12, *this);
    for (int32_t I = 0; I < Count; ++I) {
      std::string Name;
      if (Record.GetRemaining() < 12) RaiseUpdateReadError();
      Record.ReadString(Name);
      if (Record.GetRemaining() < 8) RaiseUpdateReadError();
      const int32_t DataType = Record.ReadInt32();
      // The subtype is read to reach the value behind it; only the data type has to match the
      // column.
      Record.ReadInt32();
      auto* Column = static_cast<TVXLColumn*>(BaseTable.Columns().FindByName(Name, true));
      if (Column->DataType() != DataType) RaiseUpdateMetadataMismatch(Name);
      TVXLRowValue* Value = Row.GetRowValue(Column->Index());
      Value->LoadFromStream(Record);
      Value->SetModified(true);
    }
  };

  int32_t RowNo = 0, Stamp = 0, Version = 0;
  if (Operation != OpInsert) {
    ReadEntries(*Buffer);
    // The rest of the record can stay unread, since LoadUpdates finds the next one by its length.
    if (!Apply) return;
    if (!FindRowByKey(*Buffer, PrimaryKeyIndex)) {
      // A missing row is an error only for an update, and only if the caller did not ask to ignore
      // it. A delete of a missing row has nothing left to do.
      if (Operation == OpUpdate && !IgnoreMissingRows) RaiseUpdateRowNotFound(FormatKeyValues(PrimaryKeyIndex));
      return;
    }
    // The number, stamp and version of the row just found tell DeleteRow and UpdateRow which row
    // is meant. For an insert all three stay 0.
    RowNo = Buffer->GetRowNo();
    Stamp = Buffer->GetStamp();
    Version = Buffer->GetVersion();
    Buffer->CommitModified(false);
    if (Operation == OpDelete) {
      DeleteRow(this, *Buffer, RowNo, Stamp, Version);
      return;
    }
  }
  // An insert starts from a buffer of nulls, so columns missing from the record reach InsertRow as
  // NULL.
  ReadEntries(*Buffer);
  if (!Apply) return;
  if (Operation == OpInsert)
    InsertRow(*Buffer, RowNo, Stamp, Version, false);
  else
    UpdateRow(this, *Buffer, RowNo, Stamp, Version);
}

// Copies the records of another table's log to the end of this one's, reading with the source's
// compression. It does nothing unless both tables have a log. This table's RecordStream is the
// buffer and is emptied on success and on failure.
void TVXLTableManager::CopyPublishedUpdates(TVXLTableManager& Source) {
  if (!Source.PublishedUpdatesManager || !PublishedUpdatesManager) return;
  const int32_t Last = Source.PublishedUpdatesManager->GetLastBlockNumber();
  const bool Compressed = Source.BaseTable.PublishCompression() > 0;
  try {
    for (int32_t BlockNo = 1; BlockNo <= Last;) {
      const int32_t From = BlockNo;
      Source.ReadPublishedUpdates(BlockNo, RecordStream, Compressed);
      if (BlockNo <= From) break;
      // An alteration may change the compression: the records take this
      // table's, since its log is read with it.
      WritePublishedUpdates(RecordStream, BaseTable.PublishCompression());
      RecordStream.SetSize(0);
    }
  } catch (...) {
    RecordStream.SetSize(0);
    throw;
  }
  RecordStream.SetSize(0);
}

// ---------------------------------------------------------------------------
// Publishing

void TVXLTableManager::AddPublishFile() {
  // A second call changes nothing, so the log is not created twice or listed twice in Files_.
  if (PublishedUpdatesManager) return;
  auto Manager = std::make_unique<TVXLPublishedUpdatesManager>(RowsetManager->GetOwner());
  // A file left by a publish that never reached its commit holds nothing.
  const std::string Full = Manager->GetFullFileName();
  TVXLFileManager& FM = DatabaseManager.GetSchemaFileManager(std::string());
  if (FM.FileExists(Full, false)) FM.DeleteFile(Full);
  Manager->CreateFile();
  // The new log is taken over only after CreateFile has succeeded; an exception before this point
  // leaves the table without a log. Files_ gets a plain pointer, while PublishedUpdatesManager
  // owns the object.
  PublishedUpdatesManager = std::move(Manager);
  Files_.push_back(PublishedUpdatesManager.get());
}

// Detaches the log and returns its full file name, leaving the file itself on disk for the caller.
// The result is empty when there was no log.
std::string TVXLTableManager::RemovePublishFile() {
  if (!PublishedUpdatesManager) return {};
  const std::string Full = PublishedUpdatesManager->GetFullFileName();
  PublishedUpdatesManager->ClearCache(false);
  PublishedUpdatesManager->CloseFile();
  // The plain pointer must leave Files_ before the reset destroys the object, or later walks over
  // the list would use a dangling pointer.
  std::erase(Files_, PublishedUpdatesManager.get());
  PublishedUpdatesManager.reset();
  return Full;
}

}  // namespace vxl
