// The table manager's row writes: ids, stamps, identity, generated columns,
// defaults, constraints, keys, the published record, the row and the flush.
#include <algorithm>
#include <exception>
#include <cstring>
#include <mutex>
#include <optional>

#include "foundation/vxlerror.h"
#include "foundation/vxllockmgr.h"
#include "foundation/vxlwords.h"
#include "local/storage/vxltablemgr.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"

namespace vxl {

namespace {

// Scope lock for one row write. The constructor takes the transaction lock, and the destructor
// lets it go whether the write ended or threw. DoInsertRow, DoUpdateRow and DoDeleteRow declare it
// ahead of BeginWrite, so it is still held while AbortWrite rolls back and while the referenced
// keys are unlocked.
class TTransactionLock {
 public:
  explicit TTransactionLock(TVXLSchemaObjectManager& M) : M_(M) { M_.Lock(ltTransaction); }
  ~TTransactionLock() {
    // A destructor must not throw, least of all while another exception unwinds, so a failed
    // unlock is swallowed.
    try {
      M_.Unlock(ltTransaction);
    } catch (...) {
    }
    // Release_ goes after the body: the write lock let go after the flush
    // and this lock leave the lock file in one release.
  }
  TTransactionLock(const TTransactionLock&) = delete;
  TTransactionLock& operator=(const TTransactionLock&) = delete;
  // From here on the lock file's releases wait for this lock's own (a
  // write's flush lets its write lock go, then this one goes at the end).
  // Nothing is let go in the lock file before the flush's waits, and a
  // wait for a range of the lock file hands what was let go over first.
  void ReleaseTogether() {
    // A second call keeps the batch already open. The row writes call this just before
    // FlushAfterWrite, so the releases of all earlier steps go out at once.
    if (!Release_) Release_.emplace(M_.DatabaseManager.GetLockManager());
  }

 private:
  TVXLSchemaObjectManager& M_;
  // Empty until ReleaseTogether. As a member it is destroyed after the destructor's body, which
  // puts the unlock made there inside the batch.
  std::optional<TVXLLockManager::TUnlockBatch> Release_;
};

// The row's bytes past its header, which is what the navigator stores. The pointer goes into the
// stream's own buffer, so take it only after SaveBlobs and don't keep it across anything that may
// resize the stream.
uint8_t* RowData(TVXLRowValues& Row) {
  return Row.RowStream().GetBuffer().data() + Row.RowOffset() + RowHeaderSize;
}

}  // namespace

// ---------------------------------------------------------------------------
// Write bracket

void TVXLTableManager::BeginWrite() {
  // A write counts as foreign to each watched statement that is not itself running among the
  // routine callers.
  for (TStatementWatch& W : Watches_)
    if (!TVXLRoutineCallers::Running(W.Statement)) ++W.Foreign;
  // Remembers whether changes were buffered before this write. AbortWrite needs it: with earlier
  // changes pending it may only go back to the mark, otherwise it can drop everything buffered.
  WriteHadPending_ = false;
  for (TVXLTableFileManager* F : Files_)
    if (F->NeedsFlush() || F->GetWriteMode() != wmWriteThrough) WriteHadPending_ = true;
  // Nothing changed since the statement mark: it is this write's mark too.
  bool OnStatementMark = WriteHadPending_ && !StatementMarkSeqs_.empty() && StatementMarkSeqs_.size() == Files_.size();
  // The sequences are compared by position, so StatementMarkSeqs_ must be in the order of Files_.
  // One file changed since the statement mark is enough to need a mark of the write's own.
  for (size_t I = 0; OnStatementMark && I < Files_.size(); ++I)
    OnStatementMark = Files_[I]->UnchangedSinceMark(StatementMarkSeqs_[I]);
  // The sequences serve one write: after it the files differ from the statement mark. Only
  // AbortWrite, having gone back to that mark, fills them again here.
  StatementMarkSeqs_.clear();
  WriteOnStatementMark_ = OnStatementMark;
  // When the statement mark is reused no second level is set, and WriteOnStatementMark_ keeps
  // EndWrite from releasing a level that belongs to the statement.
  if (!OnStatementMark) MarkFiles();
  WriteMarked_ = true;
}

// Closes the bracket after a successful flush. Without an open bracket it does nothing, and a mark
// borrowed from the statement is left in place.
void TVXLTableManager::EndWrite() {
  if (!WriteMarked_) return;
  WriteMarked_ = false;
  if (WriteOnStatementMark_) return;
  for (TVXLTableFileManager* F : Files_) F->ReleaseMark();
}

// Undoes the write and leaves the bracket closed. The flag is cleared before any file is touched,
// so a second call, or an EndWrite after it, does nothing. Errors of single files are swallowed,
// so that the remaining files are still rolled back and the caller can report the error that
// caused the abort.
void TVXLTableManager::AbortWrite() {
  if (!WriteMarked_) return;
  TCountForward Forward(*this);
  WriteMarked_ = false;
  if (WriteOnStatementMark_) {
    // Back to the statement mark, which the statement keeps: set again, it
    // stands for the same state, and the next write may use it in turn.
    bool Whole = true;
    for (TVXLTableFileManager* F : Files_) {
      // The level count tells whether the rollback used up the mark. If it was 2 before and is 1
      // after, the mark is set again; if it is still 2, setting it would add a level nobody
      // releases.
      const int32_t Levels = F->GetMarkLevels();
      try {
        F->RollbackToMark();
      } catch (...) {
        Whole = false;
      }
      try {
        if (F->GetMarkLevels() < Levels) F->SetMark();
      } catch (...) {
        Whole = false;
      }
      // BeginWrite emptied the list, so this gives one entry per file in the order of Files_, as
      // the next BeginWrite compares them.
      StatementMarkSeqs_.push_back(F->GetTopMarkSeq());
    }
    // If a file could not be brought back or marked again, the sequences prove nothing. Emptied,
    // they make the next BeginWrite set marks of its own.
    if (!Whole) StatementMarkSeqs_.clear();
    // The pages under the index manager and the row navigator have just gone back to an earlier
    // state, so both are told before anyone uses them again. The other way out of this method does
    // the same.
    if (IndexManager) IndexManager->NoteChange();
    if (RowNavigator) RowNavigator->Reset();
    return;
  }
  for (TVXLTableFileManager* F : Files_) {
    try {
      // With nothing buffered before the write the files themselves hold
      // the state to return to (also after a flush that failed past its
      // commit point: the journal completes it).
      if (WriteHadPending_)
        F->RollbackToMark();
      else
        F->DiscardChanges();
    } catch (...) {
    }
  }
  if (IndexManager) IndexManager->NoteChange();
  if (RowNavigator) RowNavigator->Reset();
}

// Makes the finished write visible to others, or leaves it buffered inside a transaction. It runs
// before EndWrite, so a flush that throws still finds the bracket open and can be undone by
// AbortWrite.
void TVXLTableManager::FlushAfterWrite(int32_t RowNo, bool Inserted) {
  if (InTransaction()) {
    // Buffered: the flush only advances the counters in memory, which
    // needs no write lock.
    FlushFiles(GetSession().ForceBufferFlush);
  } else {
    // Lock reports whether this call took the lock. Only then is it released here; a write lock
    // held by an outer caller stays with that caller.
    const bool Taken = Lock(ltWrite);
    try {
      // Under the exclusive lock nothing is flushed here; the changes stay buffered.
      if (!HoldsLock(ltExclusive)) FlushFiles(GetSession().ForceBufferFlush);
    } catch (...) {
      if (Taken) {
        // A failing unlock must not replace the flush error, which is the one rethrown.
        try {
          Unlock(ltWrite);
        } catch (...) {
        }
      }
      throw;
    }
    if (Taken) Unlock(ltWrite);
  }
  int32_t Index = 0;
  // Only a transaction needs this, since outside one the row is already flushed. A row that has a
  // lock entry is not locked twice.
  if (Inserted && InTransaction() && !TransactionRowLocks.FindLock(RowNo, Index)) {
    // A row inserted by the transaction stays locked for others until it
    // ends; failing to lock it changes nothing. Appended rows share lock
    // ranges (RowByteRanges_).
    if (!LockInsertedRowInRange(RowNo) && LockRowWithRetry(this, RowNo, true)) ReleaseRowLock(RowNo);
  }
}

// Counterpart of the LockKeyRow call in CheckConstraints: lets go of the key rows locked in the
// tables this one refers to. It walks all foreign keys, not just those the write locked, so it
// also runs after an update that changed no foreign key. It therefore relies on UnlockKeyRows
// returning true when there is nothing to unlock.
void TVXLTableManager::UnlockReferencedKeys() {
  TVXLConstraints& Constraints = BaseTable.Constraints();
  for (int32_t I = 0; I < Constraints.Count(); ++I) {
    TVXLConstraint& C = *Constraints.GetItem(I);
    if (C.ConstraintType() != ctForeignKey) continue;
    TVXLBaseTable* Target = C.GetTargetTable();
    TVXLTableManager* M = Target ? GetReferencedTableManager(*Target) : nullptr;
    if (M && !M->UnlockKeyRows())
      M->RaiseConstraintViolation(C, FormatVXLMessage("Cannot unlock a primary or unique key %s in the %s %s",
                                                      {C.GetName(), Target->GetObjectTypeName(), Target->GetName()}));
  }
}

// Reads the row as stored into StoredRow_, where KeyColumnsChanged, the index updates and the
// delete checks look for the old values. The stamp must match as well as the number, so that
// another row now living under the same number is not taken for the caller's. A failed load ends
// the test before the status is read.
void TVXLTableManager::LoadStoredRowChecked(int32_t RowNo, int32_t Stamp) {
  if (!LoadRow(RowNo, *StoredRow_) || StoredRow_->GetStatus() != rsLive || StoredRow_->GetStamp() != Stamp)
    RaiseRowDeletedError();
}

// ---------------------------------------------------------------------------
// Values the write computes

void TVXLTableManager::EvaluateInContext(TVXLCompiledExpr& Expr, TVXLRowValues& Row) {
  // The expression runs with this table's context and the given row as its current one. Both are
  // put back on success and on failure, because a write can happen while an outer evaluation uses
  // the same evaluator. The result stays in the root's ResultValue, where callers read it right
  // after.
  TVXLContextSwap Swap(Evaluator, EvaluatorContext);
  TVXLRowValues* Saved = EvaluatorContext.CurrentRow;
  EvaluatorContext.CurrentRow = &Row;
  try {
    Evaluator.Evaluate(Expr.Root());
  } catch (...) {
    EvaluatorContext.CurrentRow = Saved;
    throw;
  }
  EvaluatorContext.CurrentRow = Saved;
}

// True for every column of an ordinary table, despite the name. Identity, generated and default
// values all ask it before touching a column.
bool TVXLTableManager::AddedByAlteration(TVXLColumn& Column) const {
  // In a working copy only the columns the alteration added (no source
  // column) get values, and only when the structure changed; copied rows
  // keep theirs.
  if (!BaseTable.InternalCopy()) return true;
  return Column.SourceColumnNumber() < 0 && BaseTable.StructureChanged();
}

void TVXLTableManager::ApplyIdentity(TVXLRowValues& Row) {
  TVXLSelectedColumns& List = BaseTable.Columns().IdentityColumns();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLColumn& C = *List.GetItem(I);
    if (!AddedByAlteration(C)) continue;
    TVXLValue* V = Row.GetValue(C.Index());
    // An identity column of the by-default kind keeps a value that was given: 7 stays 7, and only
    // NULL draws the next number. In any other identity column the 7 is overwritten.
    if (C.IdentityByDefault() && !V->GetIsNull()) continue;
    V->SetAsLargeInt(RowsetManager->NextIdentityValue(C.Index()));
  }
}

void TVXLTableManager::ComputeGeneratedColumns(TVXLRowValues& Row, bool Updating) {
  TVXLSelectedColumns& List = BaseTable.Columns().GeneratedColumns();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLColumn& C = *List.GetItem(I);
    if (!AddedByAlteration(C)) continue;
    TVXLCompiledExpr& E = C.GeneratedExpr();
    if (!E.Root()) continue;
    // On an update, an expression that reads no column and calls no function would give the same
    // result as at insertion, so the stored value is kept.
    if (Updating && C.ReferencedColumns().empty() && !C.UsesFunctions()) continue;
    EvaluateInContext(E, Row);
    Row.GetValue(C.Index())->Assign(*E.Root()->ResultValue);
  }
}

// Fills columns that are still NULL, so a NULL given explicitly gets the default too. Only
// DoInsertRow calls it: a column set to NULL by an update stays NULL.
void TVXLTableManager::ApplyDefaults(TVXLRowValues& Row) {
  TVXLSelectedColumns& List = BaseTable.Columns().DefaultColumns();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLColumn& C = *List.GetItem(I);
    if (!AddedByAlteration(C)) continue;
    TVXLValue* V = Row.GetValue(C.Index());
    if (!V->GetIsNull()) continue;
    TVXLCompiledExpr& E = C.DefaultExpr();
    if (!E.Root()) continue;
    EvaluateInContext(E, Row);
    V->Assign(*E.Root()->ResultValue);
  }
}

// ---------------------------------------------------------------------------
// Keys

void TVXLTableManager::BuildIndexKey(TVXLRowValues& Row, int32_t IndexNo, bool WithRowID) {
  // Each index has a single key buffer, and every build overwrites it. Searches, insertions and
  // error messages that follow read this buffer, so use the key before building the next one for
  // the same index.
  TVXLIndexKeyValues& Key = *KeyBuffers[static_cast<size_t>(IndexNo)];
  TVXLIndex& Index = *BaseTable.Indexes().GetItem(IndexNo);
  TVXLIndexColumns& Columns = Index.Columns();
  if (Index.IndexType() == itText) {
    Key.GetValue(0)->Assign(*Row.GetValue(Columns.GetItem(0)->GetColumn()->Index()));
  } else {
    Key.Clear();
    for (int32_t I = 0; I < Columns.Count(); ++I) Key.Add(Row.GetValue(Columns.GetItem(I)->GetColumn()->Index()));
  }
  // The row ID tells apart entries whose column values are equal. For a normal index and row ID 12
  // the key carries 12 when it is written or deleted, and 0 when only the values are searched.
  // Index types outside the list below get 0 either way.
  int32_t RowID = 0;
  if (WithRowID && (Index.IndexType() == itNormal || Index.IndexType() == itForeignKey ||
                    Index.IndexType() == itUnique))
    RowID = Row.GetValue(0)->GetAsInteger();
  Key.SetRowID(RowID);
}

// Judges the key last built for the index. A unique key that is NULL throughout is not checked, so
// (NULL, NULL) may occur in many rows, while (NULL, 5) is checked like any other key.
bool TVXLTableManager::AllKeyValuesNull(int32_t IndexNo) {
  TVXLKeyValues& Key = *KeyBuffers[static_cast<size_t>(IndexNo)];
  for (int32_t I = 0; I < Key.GetCount(); ++I)
    if (!Key.GetValue(I)->GetIsNull()) return false;
  return true;
}

// Also works on the key last built. One NULL is enough to refuse a primary key, or to let a
// foreign key pass unchecked.
bool TVXLTableManager::AnyKeyValueNull(int32_t IndexNo) {
  TVXLKeyValues& Key = *KeyBuffers[static_cast<size_t>(IndexNo)];
  for (int32_t I = 0; I < Key.GetCount(); ++I)
    if (Key.GetValue(I)->GetIsNull()) return true;
  return false;
}

// Compares the row with StoredRow_, so LoadStoredRowChecked must have run for the same row.
bool TVXLTableManager::KeyColumnsChanged(TVXLRowValues& Row, int32_t IndexNo) {
  TVXLIndexColumns& Columns = BaseTable.Indexes().GetItem(IndexNo)->Columns();
  const TVXLIndexDesc& Desc = IndexManager->GetIndex(IndexNo);
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    const int32_t Position = Columns.GetItem(I)->GetColumn()->Index();
    auto* V = Row.GetRowValue(Position);
    // The modified flag is only a quick filter: a column assigned its old value is flagged too,
    // and the comparison below finds it equal.
    if (!V->IsModified()) continue;
    // The index's own collation decides. Two texts it treats as equal leave the key unchanged, and
    // the index is then not touched.
    const int32_t Collation = I < Desc.ColumnCount() ? Desc.Columns[static_cast<size_t>(I)].Collation : 0;
    if (CompareValues(*V, *StoredRow_->GetValue(Position), 0, false, Collation) != 0) return true;
  }
  return false;
}

// Looks for the values of a key, which may come from another table's manager, as the foreign key
// checks do. It leaves this index's navigator where the search ended.
bool TVXLTableManager::KeyExists(TVXLKeyValues& Key, int32_t IndexNo) {
  TVXLIndexNavigator& N = *IndexNavigators[static_cast<size_t>(IndexNo)];
  N.MakeCurrentIndex();
  bool Restart = false;
  int32_t Result = 0;
  // A seek copies the leaf it reaches and leaves no page pinned or changed:
  // the row write's mark needs no images of the pages it passes.
  const bool Saved = IndexManager->ReadOnlyPins;
  IndexManager->ReadOnlyPins = true;
  try {
    // The search sets Restart when it has to begin again; the result counts only once a pass ends
    // without it.
    do Result = N.Find(IndexFindKey, &Key, Restart);
    while (Restart);
  } catch (...) {
    IndexManager->ReadOnlyPins = Saved;
    throw;
  }
  IndexManager->ReadOnlyPins = Saved;
  return Result == 0 && N.HasCurrent();
}

// Reads the key buffer as it stands, so it must follow the build of the key the message is about.
// The values 7 and AB give "7,AB".
std::string TVXLTableManager::FormatKeyValues(int32_t IndexNo) {
  TVXLKeyValues& Key = *KeyBuffers[static_cast<size_t>(IndexNo)];
  std::string Text;
  for (int32_t I = 0; I < Key.GetCount(); ++I) {
    if (I > 0) Text += ",";
    Text += Key.GetValue(I)->GetAsString();
  }
  return Text;
}

// Adds a key without looking for duplicates. The row ID must already be in column 0, and RowNo
// must be the place the row was stored, so in DoInsertRow this comes after the row itself.
void TVXLTableManager::InsertIndexKey(TVXLRowValues& Row, int32_t RowNo, int32_t IndexNo) {
  BuildIndexKey(Row, IndexNo, true);
  TVXLIndexNavigator& N = *IndexNavigators[static_cast<size_t>(IndexNo)];
  N.MakeCurrentIndex();
  N.InsertKey(*KeyBuffers[static_cast<size_t>(IndexNo)], RowNo);
}

void TVXLTableManager::InsertCheckedIndexKey(TVXLRowValues& Row, int32_t RowNo, int32_t IndexNo,
                                             int32_t ConstraintNo) {
  BuildIndexKey(Row, IndexNo, true);
  TVXLIndexNavigator& N = *IndexNavigators[static_cast<size_t>(IndexNo)];
  N.MakeCurrentIndex();
  // The check and the insertion are one step, which spares the separate search that KeyExists
  // would need. The buffer still holds the refused key for the message.
  if (!N.InsertUniqueKey(*KeyBuffers[static_cast<size_t>(IndexNo)], RowNo)) RaiseDuplicateKey(ConstraintNo, IndexNo);
}

void TVXLTableManager::RaiseDuplicateKey(int32_t ConstraintNo, int32_t IndexNo) {
  RaiseConstraintViolation(*BaseTable.Constraints().GetItem(ConstraintNo),
                           FormatVXLMessage("Duplicate key %s found", {FormatKeyValues(IndexNo)}));
}

// Finds the first deferred constraint, in the order of the constraints, whose key already exists,
// or returns -1. It must run after AbortWrite, or the row's own inserted keys would count as
// duplicates, and before the caller's row is restored, since it needs the computed values. The
// duplicate key is left in its buffer for RaiseDuplicateKey.
int32_t TVXLTableManager::FirstDeferredDuplicate(TVXLRowValues& Row) {
  try {
    for (const int32_t CI : DeferredKeyChecks_) {
      const int32_t I = BaseTable.Constraints().GetItem(CI)->GetEnforcingIndex()->Index();
      BuildIndexKey(Row, I, false);
      if (KeyExists(GetIndexKeyValues(I), I)) return CI;
    }
  } catch (...) {
    // The write's own error stands.
  }
  return -1;
}

// The row must hold the values and row ID the key was written with, which is why callers pass the
// stored row.
void TVXLTableManager::DeleteIndexKey(TVXLRowValues& Row, int32_t IndexNo) {
  BuildIndexKey(Row, IndexNo, true);
  TVXLIndexNavigator& N = *IndexNavigators[static_cast<size_t>(IndexNo)];
  N.MakeCurrentIndex();
  N.DeleteKey(*KeyBuffers[static_cast<size_t>(IndexNo)]);
}

void TVXLTableManager::UpdateIndexKey(TVXLRowValues& Row, int32_t RowNo, int32_t IndexNo) {
  if (!KeyColumnsChanged(Row, IndexNo)) return;
  // Deletion comes first and must be complete before the insertion, because both build their key
  // in the same buffer.
  DeleteIndexKey(*StoredRow_, IndexNo);
  InsertIndexKey(Row, RowNo, IndexNo);
}

// Gives the words of the index's first column. When the index names a filter type column, that
// column's value selects how the text is filtered before it is split.
void TVXLTableManager::CollectWords(TVXLRowValues& Row, int32_t IndexNo, std::unique_ptr<TVXLWordList>& Words) {
  TVXLIndex& Index = *BaseTable.Indexes().GetItem(IndexNo);
  std::string Text = Row.GetValue(Index.Columns().GetItem(0)->GetColumn()->Index())->GetAsString();
  if (TVXLColumn* Filter = Index.GetFilterTypeColumn())
    Text = Index.FilterText(Row.GetValue(Filter->Index())->GetAsString(), Text);
  Words = Index.GetIndexWords(Text, false);
}

void TVXLTableManager::WriteTextKey(const std::string& Word, int32_t RowID, int32_t RowNo, int32_t IndexNo,
                                    bool Insert) {
  TVXLIndexKeyValues& Key = *KeyBuffers[static_cast<size_t>(IndexNo)];
  const int32_t Length = IndexManager->GetIndex(IndexNo).WordLength;
  // Words are cut to the index's word length in bytes. With a length of 10, "transaction" is
  // stored as "transactio". Insertions and deletions both pass here, so a deletion searches for
  // the same cut form.
  Key.GetValue(0)->SetAsString(Word.size() > static_cast<size_t>(Length) ? Word.substr(0, static_cast<size_t>(Length))
                                                                          : Word);
  Key.SetRowID(RowID);
  TVXLIndexNavigator& N = *IndexNavigators[static_cast<size_t>(IndexNo)];
  N.MakeCurrentIndex();
  if (Insert)
    N.InsertKey(Key, RowNo);
  else
    N.DeleteKey(Key);
}

// One key per word, all carrying the row's ID, so the same word in many rows gives separate keys.
void TVXLTableManager::InsertTextKeys(TVXLRowValues& Row, int32_t RowNo, int32_t IndexNo) {
  std::unique_ptr<TVXLWordList> Words;
  CollectWords(Row, IndexNo, Words);
  const int32_t RowID = Row.GetValue(0)->GetAsInteger();
  for (int32_t I = 0; I < Words->Count(); ++I) WriteTextKey(Words->Item(I).Text(), RowID, RowNo, IndexNo, true);
}

void TVXLTableManager::DeleteTextKeys(TVXLRowValues& Row, int32_t IndexNo) {
  std::unique_ptr<TVXLWordList> Words;
  CollectWords(Row, IndexNo, Words);
  const int32_t RowID = Row.GetValue(0)->GetAsInteger();
  // The 0 stands in for the row number, which a deletion does not use.
  for (int32_t I = 0; I < Words->Count(); ++I) WriteTextKey(Words->Item(I).Text(), RowID, 0, IndexNo, false);
}

void TVXLTableManager::UpdateTextKeys(TVXLRowValues& Row, int32_t RowNo, int32_t IndexNo) {
  TVXLIndex& Index = *BaseTable.Indexes().GetItem(IndexNo);
  if (!Row.GetRowValue(Index.Columns().GetItem(0)->GetColumn()->Index())->IsModified()) return;
  std::unique_ptr<TVXLWordList> Old, New;
  CollectWords(*StoredRow_, IndexNo, Old);
  CollectWords(Row, IndexNo, New);
  // Only the difference is written. If "red green" becomes "green blue", the key of red is
  // deleted, that of blue is inserted, and green is left alone.
  std::unique_ptr<TVXLWordList> Gone = Old->Difference(*New);
  std::unique_ptr<TVXLWordList> Added = New->Difference(*Old);
  const int32_t OldID = StoredRow_->GetValue(0)->GetAsInteger();
  const int32_t NewID = Row.GetValue(0)->GetAsInteger();
  for (int32_t I = 0; I < Gone->Count(); ++I) WriteTextKey(Gone->Item(I).Text(), OldID, 0, IndexNo, false);
  for (int32_t I = 0; I < Added->Count(); ++I) WriteTextKey(Added->Item(I).Text(), NewID, RowNo, IndexNo, true);
}

// ---------------------------------------------------------------------------
// Constraints

void TVXLTableManager::CheckConstraints(TVXLRowValues& Row, int32_t Operation) {
  try {
    TVXLSelectedColumns& NotNull = BaseTable.Columns().NotNullColumns();
    for (int32_t I = 0; I < NotNull.Count(); ++I) {
      TVXLColumn& C = *NotNull.GetItem(I);
      if (Row.GetValue(C.Index())->GetIsNull()) RaiseNotNullViolation(C);
    }
    TVXLConstraints& Constraints = BaseTable.Constraints();
    for (int32_t CI = 0; CI < Constraints.Count(); ++CI) {
      TVXLConstraint& C = *Constraints.GetItem(CI);
      switch (C.ConstraintType()) {
        case ctPrimaryKey:
        case ctUnique: {
          const int32_t I = C.GetEnforcingIndex()->Index();
          // The operation is tested first because an insertion loads no stored row to compare
          // with.
          const bool Changed = Operation == 1 && KeyColumnsChanged(Row, I);
          if (Operation == 0 || Changed) {
            BuildIndexKey(Row, I, false);
            if (C.ConstraintType() == ctPrimaryKey && AnyKeyValueNull(I))
              RaiseConstraintViolation(C, "NULL values are not allowed in a primary key");
            if (!(C.ConstraintType() == ctUnique && AllKeyValuesNull(I))) {
              if (Operation == 0 && DeferKeyChecks_) {
                // An insertion leaves the search to InsertCheckedIndexKey. The constraint is noted
                // under its index for that step, and in the list for FirstDeferredDuplicate. An
                // all-NULL unique key is not noted, so it takes the plain insertion.
                KeyCheckOfIndex_[static_cast<size_t>(I)] = CI;
                DeferredKeyChecks_.push_back(CI);
              } else if (KeyExists(GetIndexKeyValues(I), I)) {
                RaiseDuplicateKey(CI, I);
              }
            }
          }
          // The old key disappears when the row is deleted or its key changes, so no foreign key
          // may still refer to it. A changed key has passed its own duplicate check by now, which
          // matters because the next build replaces it in the buffer.
          if (Operation == 2 || Changed) {
            TVXLRowValues& Stored = Operation == 2 ? static_cast<TVXLRowValues&>(*StoredRow_) : *StoredRow_;
            BuildIndexKey(Stored, I, false);
            TVXLSourceConstraints& Sources = C.SourceConstraints();
            for (int32_t S = 0; S < Sources.Count(); ++S) {
              TVXLSourceConstraint& Source = *Sources.GetItem(S);
              TVXLBaseTable* SourceTable = Source.GetTable();
              TVXLConstraint* ForeignKey = Source.GetConstraint();
              TVXLTableManager* M = SourceTable ? GetReferencedTableManager(*SourceTable) : nullptr;
              if (!M || !ForeignKey || !ForeignKey->GetEnforcingIndex()) continue;
              bool Found = false;
              {
                // The read scope covers only the search in the referring table and is closed
                // before a violation is raised.
                TReadScope Read(*M);
                Found = M->KeyExists(GetIndexKeyValues(I), ForeignKey->GetEnforcingIndex()->Index());
              }
              if (Found)
                M->RaiseConstraintViolation(
                    C, FormatVXLMessage("Foreign keys exist which refer to the primary or unique key %s",
                                        {FormatKeyValues(I)}));
            }
          }
          break;
        }
        case ctForeignKey: {
          // Deleting a referring row cannot break its own foreign key.
          if (Operation == 2) break;
          const int32_t I = C.GetEnforcingIndex()->Index();
          if (!(Operation == 0 || KeyColumnsChanged(Row, I))) break;
          BuildIndexKey(Row, I, false);
          // A foreign key with a NULL in it refers to nothing: (5, NULL) is accepted without a
          // search.
          if (AnyKeyValueNull(I)) break;
          TVXLBaseTable* Target = C.GetTargetTable();
          TVXLConstraint* TargetKey = C.GetTargetConstraint();
          TVXLTableManager* M = Target ? GetReferencedTableManager(*Target) : nullptr;
          if (!M || !TargetKey || !TargetKey->GetEnforcingIndex()) break;
          const int32_t TI = TargetKey->GetEnforcingIndex()->Index();
          // Held over both the search and the lock below, so the key found and the row locked
          // belong to one read of the referenced table.
          TReadScope Read(*M);
          if (!M->KeyExists(GetIndexKeyValues(I), TI))
            M->RaiseConstraintViolation(
                C, FormatVXLMessage("The foreign key %s does not match any existing primary or unique key in the %s %s",
                                    {FormatKeyValues(I), Target->GetObjectTypeName(), Target->GetName()}));
          // LockKeyRow gets the index but no key, so nothing may move that index's navigator
          // between KeyExists and this call. The lock keeps the referenced row in place until the
          // write has been flushed.
          if (!M->LockKeyRow(TI))
            M->RaiseConstraintViolation(
                C, FormatVXLMessage("Cannot lock the matching primary or unique key %s in the %s %s",
                                    {FormatKeyValues(I), Target->GetObjectTypeName(), Target->GetName()}));
          break;
        }
        case ctCheck: {
          TVXLCompiledExpr& E = C.CheckExpr();
          if (!E.Root()) break;
          EvaluateInContext(E, Row);
          TVXLValue* V = E.Root()->ResultValue;
          // Only a definite False fails. With a NULL price, "Price > 0" gives NULL, and the row
          // passes, as SQL has it.
          if (V && !V->GetIsNull() && !V->GetAsBoolean())
            RaiseConstraintViolation(C, "Check expression evaluated to False");
          break;
        }
        default:
          break;
      }
    }
  } catch (...) {
    // A later constraint may fail after an earlier foreign key locked its row, so the locks are
    // given back here. Errors of that cleanup are dropped in favour of the violation.
    try {
      UnlockReferencedKeys();
    } catch (...) {
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// Published records

// ---------------------------------------------------------------------------
// Row writes

void TVXLTableManager::DoInsertRow(TVXLRowValues& Row, int32_t& RowNo, int32_t& Stamp, int32_t& Version,
                                   bool KeepRowID) {
  CheckDefinitionCurrent();
  TTransactionLock Transaction(*this);
  BeforeAccessAll();
  TVXLMemoryStream& Stream = Row.RowStream();
  // The values computed below go straight into the caller's row, so its bytes are saved first for
  // the way back after a failure.
  RowBackup_.assign(Stream.GetBuffer().begin(), Stream.GetBuffer().end());
  const int32_t Count = BaseTable.Indexes().Count();
  // The primary and unique keys are checked by their key insertions below:
  // a duplicate found there fails the write, whose rollback undoes the row
  // and the keys inserted before it.
  KeyCheckOfIndex_.assign(static_cast<size_t>(Count), -1);
  DeferredKeyChecks_.clear();
  BeginWrite();
  try {
    Stamp = RowsetManager->NextRowStamp();
    // With KeepRowID the row brings its ID along, and no published record is written for it
    // further down.
    if (!KeepRowID) Row.GetValue(0)->SetAsInteger(RowsetManager->NextRowID());
    ApplyIdentity(Row);
    ComputeGeneratedColumns(Row, false);
    ApplyDefaults(Row);
    // Set only around this one call and cleared on failure too, so that no other check finds it
    // on.
    DeferKeyChecks_ = true;
    try {
      CheckConstraints(Row, 0);
    } catch (...) {
      DeferKeyChecks_ = false;
      throw;
    }
    DeferKeyChecks_ = false;
    if (!KeepRowID && BaseTable.Published()) AppendPublishedRecord(0, Row);
    Row.DetachBlobs();
    // The row's bytes hold the BLOB references, so the BLOBs must be saved before those bytes are
    // stored.
    Row.SaveBlobs(Stamp);
    // Sets RowNo and Version. The index keys point to RowNo, so they can only follow.
    RowNavigator->InsertRow(Stamp, RowData(Row), RowNo, Version);
    for (int32_t I = 0; I < Count; ++I) {
      const int32_t Checked = KeyCheckOfIndex_[static_cast<size_t>(I)];
      if (BaseTable.Indexes().GetItem(I)->IndexType() == itText)
        InsertTextKeys(Row, RowNo, I);
      else if (Checked >= 0)
        InsertCheckedIndexKey(Row, RowNo, I, Checked);
      else
        InsertIndexKey(Row, RowNo, I);
    }
    Transaction.ReleaseTogether();
    FlushAfterWrite(RowNo, true);
    EndWrite();
    Row.CommitModified(false);
  } catch (...) {
    // Kept apart because the error reported may be replaced by a duplicate key below, and because
    // the cleanup has handlers of its own.
    std::exception_ptr Error = std::current_exception();
    AbortWrite();
    // A failure met before or among the key insertions: a duplicate key
    // that the constraint checks would have found first is the error, as
    // when they checked each key themselves.
    if (!DeferredKeyChecks_.empty()) {
      const int32_t Duplicate = FirstDeferredDuplicate(Row);
      if (Duplicate >= 0) {
        try {
          const int32_t I = BaseTable.Constraints().GetItem(Duplicate)->GetEnforcingIndex()->Index();
          RaiseDuplicateKey(Duplicate, I);
        } catch (...) {
          Error = std::current_exception();
        }
      }
    }
    // The caller's row as it came (its BLOB references may point into
    // blocks that no longer exist).
    std::copy(RowBackup_.begin(), RowBackup_.end(), Stream.GetBuffer().begin());
    Row.ComputeColumns();
    try {
      UnlockReferencedKeys();
    } catch (...) {
    }
    std::rethrow_exception(Error);
  }
  // Only after the flush: until then a referenced row could be deleted from under a row not yet
  // visible to others.
  UnlockReferencedKeys();
}

void TVXLTableManager::DoUpdateRow(TVXLRowValues& Row, int32_t RowNo, int32_t Stamp, int32_t& Version) {
  CheckDefinitionCurrent();
  TTransactionLock Transaction(*this);
  BeforeAccessAll();
  TVXLMemoryStream& Stream = Row.RowStream();
  RowBackup_.assign(Stream.GetBuffer().begin(), Stream.GetBuffer().end());
  BeginWrite();
  try {
    // The stored row is needed by everything below: the key comparisons, the deletion of old keys
    // and the check for referring rows.
    LoadStoredRowChecked(RowNo, Stamp);
    // Generated values come before the checks and index updates, so that constraints and keys on
    // those columns see the new results.
    ComputeGeneratedColumns(Row, true);
    CheckConstraints(Row, 1);
    if (BaseTable.Published()) AppendPublishedRecord(1, Row);
    const int32_t Count = BaseTable.Indexes().Count();
    // The indexes change before the row does. If a later step fails, AbortWrite takes the key
    // changes back with the rest.
    for (int32_t I = 0; I < Count; ++I) {
      if (BaseTable.Indexes().GetItem(I)->IndexType() == itText)
        UpdateTextKeys(Row, RowNo, I);
      else
        UpdateIndexKey(Row, RowNo, I);
    }
    Row.SaveBlobs(Stamp);
    RowNavigator->UpdateRow(RowData(Row), RowNo, Version);
    Transaction.ReleaseTogether();
    FlushAfterWrite(RowNo, false);
    EndWrite();
    Row.CommitModified(false);
  } catch (...) {
    AbortWrite();
    // Puts back the caller's values, including generated columns overwritten above; ComputeColumns
    // then works out what depends on them.
    std::copy(RowBackup_.begin(), RowBackup_.end(), Stream.GetBuffer().begin());
    Row.ComputeColumns();
    try {
      UnlockReferencedKeys();
    } catch (...) {
    }
    throw;
  }
  UnlockReferencedKeys();
}

// Unlike the other two writes it saves no copy of the caller's row, because the work is done on
// StoredRow_ and the caller's values are not changed.
void TVXLTableManager::DoDeleteRow(TVXLRowValues& Row, int32_t RowNo, int32_t Stamp, int32_t& Version) {
  CheckDefinitionCurrent();
  TTransactionLock Transaction(*this);
  BeforeAccessAll();
  BeginWrite();
  try {
    // The keys to delete come from the row as stored, not from the
    // caller's copy (stale without change detection) or the navigator.
    LoadStoredRowChecked(RowNo, Stamp);
    // Refuses the deletion while foreign keys still refer to the row, before any key is removed.
    CheckConstraints(*StoredRow_, 2);
    if (BaseTable.Published()) AppendPublishedRecord(2, *StoredRow_);
    const int32_t Count = BaseTable.Indexes().Count();
    for (int32_t I = 0; I < Count; ++I) {
      if (BaseTable.Indexes().GetItem(I)->IndexType() == itText)
        DeleteTextKeys(*StoredRow_, I);
      else
        DeleteIndexKey(*StoredRow_, I);
    }
    // The keys are already deleted here. If the row turns out to be gone, the error leads to
    // AbortWrite, which brings them back.
    if (!RowNavigator->DeleteRow(RowNo, Version)) RaiseRowDeletedError();
    Transaction.ReleaseTogether();
    FlushAfterWrite(RowNo, false);
    EndWrite();
    Row.CommitModified(false);
  } catch (...) {
    AbortWrite();
    try {
      UnlockReferencedKeys();
    } catch (...) {
    }
    throw;
  }
  UnlockReferencedKeys();
}

}  // namespace vxl
