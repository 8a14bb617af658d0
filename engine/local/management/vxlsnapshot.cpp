// Snapshots of a session's locks and block caches, taken by another
// session's thread (a server's administrator reading the server tables).
//
// The described session keeps running meanwhile: the walk holds that
// session's snapshot lock, which every change to the size of the lists
// walked here takes too (database managers, their table and routine
// managers, the tables' row lock lists), and reads the lock bits and cache
// counters as single atomic loads. Values of one snapshot may therefore
// stem from slightly different moments.
#include "local/management/vxlsnapshot.h"

#include <atomic>
#include <mutex>

#include "foundation/vxlcommon.h"
#include "foundation/vxlstring.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxltablefile.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcatalog.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"

namespace vxl {

namespace {

// Loads one field as a single relaxed atomic read, so a value the session's own thread is changing
// is never seen half written. It sets no order between two fields, so two calls may see different
// moments. The const_cast only satisfies atomic_ref, since nothing is written through it.
template <typename T>
T LoadOnce(const T& Field) {
  return std::atomic_ref<T>(const_cast<T&>(Field)).load(std::memory_order_relaxed);
}

constexpr int32_t SnapshotCapacityStep = 256;

// Grows the list in steps of 256 records instead of leaving the growth to push_back. An empty list
// reserves 256, and a full one of 256 asks for 257 rounded up to 512.
template <typename T>
void Append(std::vector<T>& List, T&& Item) {
  if (List.size() == List.capacity())
    List.reserve(static_cast<size_t>(RoundUpToMultiple(static_cast<int32_t>(List.size()) + 1, SnapshotCapacityStep)));
  List.push_back(std::move(Item));
}

// One record per lock kind held on Object, in the order shared, exclusive,
// read, write, transaction.
void AddHeldLocks(std::vector<TVXLLock>& Locks, const std::string& DatabaseName, TVXLConfigObject& Object) {
  // The mask is loaded once, so all five tests below look at the same value even if the session
  // takes or drops a lock meanwhile.
  const uint8_t Held = LoadOnce(Object.HeldLocks);
  static constexpr TVXLLockType Kinds[] = {ltShared, ltExclusive, ltRead, ltWrite, ltTransaction};
  for (int32_t I = 0; I < 5; ++I) {
    if ((Held & LockTypeBit(Kinds[I])) == 0) continue;
    // The recorded type is the position in Kinds plus one, so ltWrite at index 3 becomes 4.
    // GetSnapshotLockTypeName indexes its names the same way, so the two lists must keep the same
    // order.
    Append(Locks, TVXLLock{DatabaseName, Object.Name(), UpperFirstChar(Object.GetObjectTypeName()), I + 1, 0});
  }
}

// Expands each run of locked rows, whose LastRowID is included: a run from 10 to 12 gives three
// records numbered 10, 11 and 12. They carry type 6, which follows the five kinds of AddHeldLocks.
void AddRowLocks(std::vector<TVXLLock>& Locks, const std::string& DatabaseName, TVXLTableManager& M,
                 const TVXLRowLocks& List) {
  // One record per row, every row of a run.
  for (int32_t I = 0; I < List.Count(); ++I)
    for (int64_t R = List.Lock(I).RowID; R <= List.Lock(I).LastRowID(); ++R)
      Append(Locks, TVXLLock{DatabaseName, M.BaseTable.Name(), UpperFirstChar(M.BaseTable.GetObjectTypeName()), 6,
                             static_cast<int32_t>(R)});
}

// Compares schema objects by address, not by name. Both walks below use it to leave a database's
// Information tables out.
bool IsInformationTable(TVXLLocalDatabaseManager& D, TVXLTableManager& M) {
  return GetObjectSchema(&M.BaseTable) == D.Catalog().InformationSchema();
}

}  // namespace

std::string GetSnapshotLockTypeName(int32_t LockType) {
  static const char* const Names[] = {"Shared", "Exclusive", "Read", "Write", "Transaction", "Row"};
  // The range test comes before the indexing: 4 reads Names[3], "Write", while 0 and 7 give an
  // empty text.
  return LockType >= 1 && LockType <= 6 ? Names[LockType - 1] : std::string();
}

// Waits for a snapshot in progress on another thread. Once SetWhole(false) has returned, that walk
// is over and later Take calls return false until the flag is set again.
void TVXLLocalSessionManager::SetWhole(bool Value) {
  std::lock_guard<std::recursive_mutex> Guard(SnapshotLock_);
  Whole_ = Value;
}

bool TVXLLocalSessionManager::TakeIdentitySnapshot(TVXLSessionIdentity& Identity) const {
  std::lock_guard<std::recursive_mutex> Guard(SnapshotLock_);
  // On false Identity is left as the caller passed it.
  if (!Whole_) return false;
  Identity.ID = SessionID();
  Identity.Name = SessionName();
  Identity.Description = SessionDescription();
  Identity.User = LoginName_;
  Identity.Process = ClientIdent();
  return true;
}

// Appends to Locks_ without clearing it first, so FreeLockSnapshot has to run between two
// snapshots or the earlier records stay in the list. The lock is held for the whole walk because
// the managers are reached through plain pointers.
bool TVXLLocalSessionManager::TakeLockSnapshot() {
  std::lock_guard<std::recursive_mutex> Guard(SnapshotLock_);
  if (!Whole_) return false;
  for (const auto& Owned : DatabaseManagers_) {
    TVXLLocalDatabaseManager& D = *Owned;
    if (&D == ConfigurationDatabase_) continue;
    const std::string DatabaseName = D.Database().Name();
    AddHeldLocks(Locks_, DatabaseName, D.Catalog());
    AddHeldLocks(Locks_, DatabaseName, D.Database());
    TVXLTableManagers& Tables = D.GetTableManagers();
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      TVXLTableManager* M = Tables.TableItem(I);
      // A slot of the table list can be null and is passed over.
      if (!M || IsInformationTable(D, *M)) continue;
      AddHeldLocks(Locks_, DatabaseName, M->BaseTable);
      if (LoadOnce(M->Opened)) {
        AddRowLocks(Locks_, DatabaseName, *M, M->RowLocks);
        // The transaction's row locks count only while the table's transaction bit is set. They
        // are added to those of RowLocks without comparing, so a row found in both lists gives two
        // records.
        if (LoadOnce(M->SchemaObject.HeldLocks) & LockTypeBit(ltTransaction)) AddRowLocks(Locks_, DatabaseName, *M, M->TransactionRowLocks);
      }
    }
    // A database manager may have no view managers at all, which simply adds no records; the
    // routine managers below are treated alike.
    if (TVXLSchemaObjectManagers* Views = D.GetViewManagers())
      for (int32_t I = 0; I < Views->Count(); ++I)
        if (TVXLSchemaObjectManager* V = Views->Item(I)) AddHeldLocks(Locks_, DatabaseName, V->SchemaObject);
    if (TVXLSchemaObjectManagers* Routines = D.GetRoutineManagers())
      for (int32_t I = 0; I < Routines->Count(); ++I)
        if (TVXLSchemaObjectManager* R = Routines->Item(I)) AddHeldLocks(Locks_, DatabaseName, R->SchemaObject);
  }
  return true;
}

// Removes the records but keeps the vector's capacity, so the next snapshot fills storage already
// reserved.
void TVXLLocalSessionManager::FreeLockSnapshot() {
  while (!Locks_.empty()) Locks_.pop_back();
}

bool TVXLLocalSessionManager::TakeStatisticsSnapshot() {
  std::lock_guard<std::recursive_mutex> Guard(SnapshotLock_);
  if (!Whole_) return false;
  for (const auto& Owned : DatabaseManagers_) {
    TVXLLocalDatabaseManager& D = *Owned;
    if (&D == ConfigurationDatabase_) continue;
    TVXLTableManagers& Tables = D.GetTableManagers();
    for (int32_t I = 0; I < Tables.Count(); ++I) {
      TVXLTableManager* M = Tables.TableItem(I);
      if (!M || IsInformationTable(D, *M) || !LoadOnce(M->Opened)) continue;
      // Temporary tables are left out of the statistics only; TakeLockSnapshot does list their
      // locks.
      if (M->BaseTable.Temporary() || M->BaseTable.SessionTemporary()) continue;
      // A table without a BLOB or publish file gets a null entry, which the loop skips, so a table
      // yields two to four records.
      TVXLTableFileManager* Files[] = {M->GetRowsetManager(), M->GetIndexManager(),
                                       M->HasBlobFile() ? M->GetBlobManager() : nullptr,
                                       M->HasPublishFile() ? M->GetPublishedUpdatesManager() : nullptr};
      for (TVXLTableFileManager* F : Files) {
        if (!F) continue;
        TVXLStatistics S;
        S.DatabaseName = D.Database().Name();
        S.TableName = M->BaseTable.Name();
        S.BufferMgr = UpperFirstChar(F->GetBlockKindName());
        const int32_t BlockSize = F->GetBlockSize();
        S.MaxBufferSize = BlockSize * F->GetBufferCapacity();
        S.CurrentBufferSize = BlockSize * F->GetBufferCount();
        S.Hits = F->Hits;
        S.Misses = F->Misses;
        S.Reads = F->Reads;
        S.BytesRead = F->BytesRead;
        S.Writes = F->Writes;
        S.BytesWritten = F->BytesWritten;
        // Summed from the copies in S, so the ratio agrees with the record even when the counters
        // move on. With 2 hits and 1 miss, (400 + 3) / 6 gives 67 and the ratio becomes 6700,
        // meaning 0.67.
        const int64_t Requests = S.Hits + S.Misses;
        // Hundredths rounded half away from zero, as a Currency value.
        if (Requests > 0) S.HitRatio = (S.Hits * 200 + Requests) / (2 * Requests) * 100;
        Append(Statistics_, std::move(S));
      }
    }
  }
  return true;
}

void TVXLLocalSessionManager::FreeStatisticsSnapshot() {
  while (!Statistics_.empty()) Statistics_.pop_back();
}

}  // namespace vxl
