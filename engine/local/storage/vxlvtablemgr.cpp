// The virtual table manager: row operations around the storage-level
// writes, with privileges, row locks and triggers; and the table row.
#include <algorithm>
#include <cstring>

#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxltrigger.h"
#include "model/vxlview.h"

namespace vxl {

// ---------------------------------------------------------------------------
// Table row

TVXLTableRow::TVXLTableRow(TVXLVirtualTableManager& AManager)
    : TVXLRowValues(RowBuffer, 0), Manager_(AManager) {}

TVXLColumns& TVXLTableRow::GetColumns() { return Manager_.GetColumns(); }

// Copied byte by byte because nothing requires At to be aligned, and reading through an int32_t
// pointer at an odd offset would be undefined. No range is checked: the caller must keep At + 4
// within the row buffer.
int32_t TVXLTableRow::ReadInt(int32_t At) const {
  int32_t V = 0;
  std::memcpy(&V, Bytes() + At, 4);
  return V;
}

void TVXLTableRow::WriteInt(int32_t At, int32_t V) { std::memcpy(Bytes() + At, &V, 4); }

void TVXLTableRow::ReadBlob(int32_t Reference, TVXLMemoryStream& Stream, bool Compressed) {
  // Only a TVXLTableManager can read stored blobs here. Under another kind of manager the blob
  // comes back as an empty stream rather than as an error.
  auto* Table = dynamic_cast<TVXLTableManager*>(&Manager_);
  if (!Table) {
    Stream.SetSize(0);
    return;
  }
  Table->ReadBlobData(GetStamp(), Reference, Stream, Compressed);
}

void TVXLTableRow::WriteBlob(int32_t Flag, int32_t& Reference, TVXLMemoryStream& Stream, int32_t CompressionLevel,
                             int32_t& Length) {
  // Reference and Length go down as references, so the manager can hand back changed values for
  // the caller to keep in the row.
  Manager_.WriteBlob(Flag, Reference, Length, CompressionLevel, Stream);
}

// ---------------------------------------------------------------------------
// Virtual table manager

TVXLVirtualTableManager::TVXLVirtualTableManager(TVXLTableDatabase& ADatabaseManager,
                                                 TVXLSchemaObjectManagers* AManagers, TVXLVirtualTable& ATable)
    : TVXLSchemaObjectManager(ADatabaseManager, AManagers, ATable), Table(ATable) {
  // The context keeps the table's address, so the table must stay alive for as long as triggers
  // can be evaluated.
  EvaluatorContext.Table = &ATable;
}

TVXLVirtualTableManager::~TVXLVirtualTableManager() = default;

// The buffer gets its full row size before the columns are bound to it. The row refers back to
// this manager and must not outlive it.
std::unique_ptr<TVXLTableRow> TVXLVirtualTableManager::NewRowBuffer() {
  auto Row = std::make_unique<TVXLTableRow>(*this);
  Row->RowStream().SetSize(GetRowSize());
  Row->BindColumns();
  return Row;
}

void TVXLVirtualTableManager::PrepareTriggers() {
  if (!OldRow) OldRow = NewRowBuffer();
}

// Frees the old-row buffers, so it must not run while a pointer from LoadOldRow is still in use.
// PrepareTriggers or the next LoadOldRow makes new buffers when they are needed.
void TVXLVirtualTableManager::UnprepareTriggers() {
  OldRow.reset();
  NestedOldRows.clear();
  // The values the trigger bodies bound (sub-queries among them) go while
  // their trees are whole.
  TVXLTriggers& Triggers = Table.Triggers();
  for (int32_t I = 0; I < Triggers.Count(); ++I) {
    auto* Trigger = static_cast<TVXLTrigger*>(Triggers.Item(I));
    for (TVXLCompiledExpr* Expr : {&Trigger->Body(), &Trigger->Condition()})
      if (Expr->Prepared() && Expr->Root()) {
        // A tree that fails to free is passed over, so the remaining expressions and triggers
        // still get their turn.
        try {
          Evaluator.FreeTree(Expr->Root());
        } catch (...) {
        }
      }
  }
}

namespace {
[[noreturn]] void RaiseRowError(int32_t Code, const char* Text, const TVXLConfigObject& Obj) {
  RaiseVXLError(Code, Text, {Obj.GetObjectTypeName(), Obj.GetName()});
}

// A row lock a write took (Locked), let go once the write is over: by
// Release after a write that went through (a failure to let go passes on),
// else when the write fails (the write's error passes on).
struct TRowLockRelease {
  TVXLVirtualTableManager& Manager;
  int32_t RowNo;
  bool Locked;
  void Release() {
    if (!Locked) return;
    // Cleared before the unlock, so that if UnlockRow throws, the destructor does not try a second
    // time.
    Locked = false;
    Manager.UnlockRow(RowNo);
  }
  // Swallows a failure to unlock: this may run while the write's own exception is unwinding, and a
  // second exception leaving a destructor would end the program.
  ~TRowLockRelease() {
    if (!Locked) return;
    try {
      Manager.UnlockRow(RowNo);
    } catch (...) {
    }
  }
};

// The OldRow of one update or delete, given back when the write is over.
struct TOldRowUse {
  TVXLVirtualTableManager& Manager;
  // Must stay declared before Row. Members are initialised in declaration order, and this has to
  // hold the count as it was before LoadOldRow raises it.
  const int32_t InUse;
  TVXLRowValues* Row;
  TOldRowUse(TVXLVirtualTableManager& M, int32_t RowNo)
      : Manager(M), InUse(M.OldRowsInUse), Row(M.LoadOldRow(RowNo)) {}
  ~TOldRowUse() {
    // LoadOldRow leaves the count alone when there are no triggers or the table is a working copy.
    // Comparing with the earlier count keeps such a use from giving back a buffer that an outer
    // write still holds.
    if (Manager.OldRowsInUse > InUse) Manager.ReleaseOldRow();
  }
  // A copy would give the same buffer back twice.
  TOldRowUse(const TOldRowUse&) = delete;
  TOldRowUse& operator=(const TOldRowUse&) = delete;
};

}  // namespace

void TVXLVirtualTableManager::RaiseRowLockError() { RaiseRowError(1005, "Cannot lock the row in the %s %s", Table); }
void TVXLVirtualTableManager::RaiseRowUnlockError() {
  RaiseRowError(1006, "Cannot unlock the row in the %s %s", Table);
}
void TVXLVirtualTableManager::RaiseRowDeletedError() {
  RaiseRowError(1007, "The row has been deleted since last cached for the %s %s", Table);
}
void TVXLVirtualTableManager::RaiseRowModifiedError() {
  RaiseRowError(1008, "The row has been modified since last cached for the %s %s", Table);
}
void TVXLVirtualTableManager::RaiseRowNotVisibleError() {
  RaiseRowError(1010, "The row is no longer visible in the %s %s", Table);
}
void TVXLVirtualTableManager::RaiseReadOnlyError(const std::string& OperationText) {
  RaiseVXLError(403, "The %s %s is read-only and this operation cannot be performed (%s)",
                {Table.GetObjectTypeName(), Table.GetName(), OperationText});
}

void TVXLVirtualTableManager::CheckNotReadOnly(const std::string& OperationText) {
  if (Table.ReadOnly()) RaiseReadOnlyError(OperationText);
}

// Checks only the right to empty the table and removes no rows here. Temporary tables and working
// copies need no delete privilege.
void TVXLVirtualTableManager::EmptyTable() {
  if (Table.Temporary() || Table.SessionTemporary() || IsWorkingCopy()) return;
  CheckPrivilege(ptDelete, FormatVXLMessage("EMPTY TABLE %s", {Table.GetName()}));
}

// Reads the stored row into a buffer that no running write is using, since a trigger body may
// write to the same table while the outer write still needs its old values. A counted load has to
// be matched by one ReleaseOldRow, which TOldRowUse sees to.
TVXLRowValues* TVXLVirtualTableManager::LoadOldRow(int32_t RowNo) {
  if (!HasTriggers() || IsWorkingCopy()) return OldRow.get();
  std::unique_ptr<TVXLTableRow>* Slot = &OldRow;
  // The outermost write takes OldRow and deeper ones take NestedOldRows: with OldRowsInUse at 0
  // the slot is OldRow, at 1 it is NestedOldRows[0], at 2 it is NestedOldRows[1].
  if (OldRowsInUse > 0) {
    const size_t Nested = static_cast<size_t>(OldRowsInUse - 1);
    // Growing the vector moves the owning pointers but not the rows they own, so row pointers
    // already handed to outer writes stay valid.
    if (NestedOldRows.size() <= Nested) NestedOldRows.resize(Nested + 1);
    Slot = &NestedOldRows[Nested];
  }
  if (!*Slot) *Slot = NewRowBuffer();
  // The buffer is reused, so a row that cannot be read is set to all nulls; otherwise the triggers
  // would see the values of an earlier row.
  if (!ReadRow(RowNo, **Slot)) (*Slot)->SetAllNull();
  ++OldRowsInUse;
  return Slot->get();
}

void TVXLVirtualTableManager::ReleaseOldRow() {
  if (OldRowsInUse > 0) --OldRowsInUse;
}

// Errors with these codes are never offered to ERROR triggers; RunWithErrorTriggers passes them
// straight on.
bool TVXLVirtualTableManager::IsFatalTableError(const EVXLException& E) {
  const int32_t C = E.ErrorCode();
  return C == 100 || C == 600 || C == 601;
}

// Runs the write and then the AFTER triggers, and offers a failure of either to the ERROR
// triggers. BEFORE triggers are fired by the callers ahead of this, so their errors do not come
// here and a retry does not fire them again.
template <typename TWrite>
void TVXLVirtualTableManager::RunWithErrorTriggers(TVXLTriggerActionType Type, TVXLRowValues* Old,
                                                   TVXLRowValues* New, TWrite&& Write) {
  bool Written = false;
  int32_t Retries = 0;
  for (;;) {
    try {
      // Once the write has gone through, a retry caused by a failing AFTER trigger must not store
      // the row a second time. It fires the AFTER list again from its first trigger.
      if (!Written) {
        Write();
        Written = true;
      }
      FireAfterTriggers(Old, New, Type);
      return;
    } catch (const EVXLException& E) {
      // With no ERROR trigger for this action, nothing could handle the error, so it goes to the
      // caller unchanged.
      if (IsWorkingCopy() || IsFatalTableError(E) || Table.Triggers().GetTriggers(Type, atError).Count() == 0) throw;
      bool Retry = false;
      FireErrorTriggers(E, Old, New, Type, Retry);
      if (!Retry) return;  // handled: the operation ends without error
      // Bounds a trigger that keeps asking for a retry. If MaxTriggerRetries were 3, the fourth
      // request would make Retries 4 and rethrow the error, after four attempts in all.
      if (++Retries > MaxTriggerRetries) throw;
    }
  }
}

// Makes a row write and what its triggers do succeed or fail together. The unit depends on the
// state at the start: a buffered update of its own when writes are not yet buffered, a mark inside
// the running buffer when they are, or none when there is nothing to group.
template <typename TWork>
void TVXLVirtualTableManager::RunAsOneWrite(TVXLTriggerActionType Type, TWork&& Work) {
  enum class TUnit { None, Buffered, Savepoint };
  TUnit Unit = TUnit::None;
  const auto Fires = [&](TVXLTriggerActionTime Time) { return Table.Triggers().GetTriggers(Type, Time).Count() > 0; };
  if (!IsWorkingCopy() && HasTriggers()) {
    if (!WritesBuffered()) {
      // Without AFTER triggers the write is undone by itself when it fails.
      if (Fires(atAfter)) {
        BeginUpdate();
        Unit = TUnit::Buffered;
      }
    } else if ((Fires(atBefore) || Fires(atAfter) || Fires(atError)) && DatabaseManager.MarkRowWrite()) {
      // Set only when MarkRowWrite returned true, because EndRowWrite must be called just for a
      // mark that was really made.
      Unit = TUnit::Savepoint;
    }
  }
  try {
    Work();
    // Kept inside the try, so that a failure while ending the update also cancels it.
    if (Unit == TUnit::Buffered) EndUpdate();
  } catch (...) {
    // An error while undoing is dropped, so that the caller gets the error that made the write
    // fail.
    try {
      if (Unit == TUnit::Buffered)
        CancelUpdate();
      else if (Unit == TUnit::Savepoint)
        DatabaseManager.EndRowWrite(true);
    } catch (...) {
    }
    throw;
  }
  // Stands outside the try: if it throws, the handler above must not end the same mark again.
  if (Unit == TUnit::Savepoint) DatabaseManager.EndRowWrite(false);
}

void TVXLVirtualTableManager::InsertRow(TVXLRowValues& Row, int32_t& RowNo, int32_t& Stamp, int32_t& Version,
                                        bool KeepRowID) {
  CheckPrivilege(ptInsert, "INSERT");
  RunAsOneWrite(taInsert, [&] {
    FireBeforeTriggers(nullptr, &Row, taInsert);
    // The calendar check comes after the BEFORE triggers, so values they assigned are checked too,
    // and it is repeated when an ERROR trigger asks for a retry. Row 0 tells the check that there
    // is no stored row to compare with.
    RunWithErrorTriggers(taInsert, nullptr, &Row, [&] {
      CheckCalendarValues(Row, 0);
      DoInsertRow(Row, RowNo, Stamp, Version, KeepRowID);
    });
  });
}

void TVXLVirtualTableManager::UpdateRow(const void* Owner, TVXLRowValues& Row, int32_t RowNo, int32_t Stamp,
                                        int32_t& Version) {
  CheckPrivilege(ptUpdate, "UPDATE");
  // An unchanged row ends here, before a lock is taken or a trigger fires, but after the privilege
  // check.
  if (!Row.RowModified) return;
  RunAsOneWrite(taUpdate, [&] {
    bool Locked = false;
    if (GetSession().RecordLockProtocol == rlOptimistic)
      Locked = LockRow(Owner, RowNo, Stamp, Version, false, true, true);
    else if (IsRowLocked(RowNo, true))
      // The edit lock this session took when the edit began.
      CheckRow(RowNo, Stamp, Version, false, false);
    else
      // A write without an edit (an SQL UPDATE) must still wait for, and
      // then respect, another session's edit of the row.
      Locked = LockRow(Owner, RowNo, Stamp, Version, false, false, true);
    // Only a lock taken by this call is let go. An edit lock the session already held leaves
    // Locked false and survives the update.
    TRowLockRelease Lock{*this, RowNo, Locked};
    // The old row is read after the row has been locked or checked, so the triggers see the values
    // this write is about to replace.
    TOldRowUse Use{*this, RowNo};
    TVXLRowValues* Old = Use.Row;
    FireBeforeTriggers(Old, &Row, taUpdate);
    RunWithErrorTriggers(taUpdate, Old, &Row, [&] {
      CheckCalendarValues(Row, RowNo);
      DoUpdateRow(Row, RowNo, Stamp, Version);
    });
    // Released inside the unit, so a failure to unlock still undoes the write where a unit was
    // begun.
    Lock.Release();
  });
}

void TVXLVirtualTableManager::DeleteRow(const void* Owner, TVXLRowValues& Row, int32_t RowNo, int32_t Stamp,
                                        int32_t& Version) {
  CheckPrivilege(ptDelete, "DELETE");
  RunAsOneWrite(taDelete, [&] {
    // If LockRow throws, the guard is never built and nothing is unlocked.
    TRowLockRelease Lock{*this, RowNo, LockRow(Owner, RowNo, Stamp, Version, false, false, true)};
    TOldRowUse Use{*this, RowNo};
    TVXLRowValues* Old = Use.Row;
    // There is no new row for a delete, so a trigger that lists columns does not run for it.
    FireBeforeTriggers(Old, nullptr, taDelete);
    RunWithErrorTriggers(taDelete, Old, nullptr, [&] { DoDeleteRow(Row, RowNo, Stamp, Version); });
    Lock.Release();
  });
}

// Refuses date, time and timestamp values outside their valid range, except a value the stored row
// already has. An update of another column in a row with such an old date passes, while inserting
// the same date raises the range error.
void TVXLVirtualTableManager::CheckCalendarValues(TVXLRowValues& Row, int32_t RowNo) {
  if (IsWorkingCopy()) return;
  TVXLSelectedColumns& Calendar = GetColumns().CalendarColumns();
  std::unique_ptr<TVXLTableRow> Stored;
  for (int32_t I = 0; I < Calendar.Count(); ++I) {
    TVXLColumn& Column = *Calendar.GetItem(I);
    TVXLRowValue* Value = Row.GetRowValue(Column.Index());
    if (!Value || Value->GetIsNull()) continue;
    const int32_t Type = Column.DataType();
    const bool Narrow = Type == DataTypeDate || Type == DataTypeTime;
    // Dates and times are held as 32-bit integers and the other calendar types as 64-bit ones, so
    // the raw reader has to match the column type.
    const int64_t N = Narrow ? Value->GetRawInteger() : Value->GetRawLargeInt();
    if (Type == DataTypeDate ? IsCalendarDay(N) : Type == DataTypeTime ? IsTimeOfDay(N) : IsCalendarTimeStamp(N))
      continue;
    if (RowNo > 0) {
      // Read only for a value off the calendar or the day, which is rare.
      if (!Stored) {
        Stored = NewRowBuffer();
        // A row that cannot be read counts as all null, so no stored value excuses the new one.
        if (!ReadRow(RowNo, *Stored)) Stored->SetAllNull();
      }
      TVXLRowValue* Was = Stored->GetRowValue(Column.Index());
      if (Was && !Was->GetIsNull() && (Narrow ? Was->GetRawInteger() : Was->GetRawLargeInt()) == N) continue;
    }
    Value->RaiseRangeError(std::to_string(N), false);
  }
}

// The triggers run in list order, and one that throws stops the rest and the write. A retry
// request means nothing at this point and is discarded.
void TVXLVirtualTableManager::FireBeforeTriggers(TVXLRowValues* Old, TVXLRowValues* New, TVXLTriggerActionType Type) {
  if (IsWorkingCopy()) return;
  TVXLReferencedTriggers& List = Table.Triggers().GetTriggers(Type, atBefore);
  bool Retry = false;
  for (int32_t I = 0; I < List.Count(); ++I) ExecuteTrigger(*List.GetItem(I), Old, New, nullptr, Retry);
}

void TVXLVirtualTableManager::FireAfterTriggers(TVXLRowValues* Old, TVXLRowValues* New, TVXLTriggerActionType Type) {
  if (IsWorkingCopy()) return;
  TVXLReferencedTriggers& List = Table.Triggers().GetTriggers(Type, atAfter);
  bool Retry = false;
  for (int32_t I = 0; I < List.Count(); ++I) ExecuteTrigger(*List.GetItem(I), Old, New, nullptr, Retry);
}

void TVXLVirtualTableManager::FireErrorTriggers(const EVXLException& Error, TVXLRowValues* Old, TVXLRowValues* New,
                                                TVXLTriggerActionType Type, bool& Retry) {
  Retry = false;
  if (IsWorkingCopy()) return;
  TVXLReferencedTriggers& List = Table.Triggers().GetTriggers(Type, atError);
  // Stops at the first trigger that asks for a retry, so later ERROR triggers are not run for that
  // attempt.
  for (int32_t I = 0; I < List.Count() && !Retry; ++I) ExecuteTrigger(*List.GetItem(I), Old, New, &Error, Retry);
}

namespace {
// The position of Column in the rows written through its table: a view's
// rows are laid out as the rows they come from (an updateable view's as its
// base table's, its computed items after those), a table's as its columns.
int32_t RowPosition(TVXLColumn& Column) {
  auto* View = dynamic_cast<TVXLView*>(Column.GetTable());
  if (!View || !View->Updateable()) return Column.Index();
  // Zero stands for no mapped position; the column then takes the index of the column it comes
  // from.
  if (Column.MappedPosition() != 0) return Column.MappedPosition();
  return Column.GetOriginColumn()->Index();
}

// Some listed column of Row is modified now (Current) or was modified by
// the write (remembered at CommitModified).
bool ListedColumnModified(TVXLTrigger& Trigger, TVXLRowValues* Row, bool Current) {
  if (!Row) return false;
  TVXLTriggerColumns& Columns = Trigger.TriggerColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TVXLColumn* Column = Columns.GetItem(I)->GetColumn();
    // Columns that do not resolve, or have no value in this row, are passed over. If that leaves
    // none, the trigger does not apply.
    if (!Column) continue;
    auto* Value = Row->GetRowValue(RowPosition(*Column));
    if (!Value) continue;
    if (Current ? Value->IsModified() : Value->WasModified()) return true;
  }
  return false;
}

struct TExecutingMark {
  std::vector<TVXLTrigger*>& List;
  TVXLTrigger* Trigger;
  ~TExecutingMark() { List.erase(std::remove(List.begin(), List.end(), Trigger), List.end()); }
};

std::vector<TVXLTrigger*>& ExecutingTriggers() {
  // One list per thread, so a trigger running on one thread does not keep the same trigger from
  // running on another.
  thread_local std::vector<TVXLTrigger*> List;
  return List;
}
}  // namespace

void TVXLVirtualTableManager::ExecuteTrigger(TVXLTrigger& Trigger, TVXLRowValues* Old, TVXLRowValues* New,
                                             const EVXLException* Error, bool& Retry) {
  Retry = false;
  std::vector<TVXLTrigger*>& Executing = ExecutingTriggers();
  // A trigger whose body writes to its own table would otherwise fire itself without end. The
  // nested write goes on without this trigger, while others can still fire.
  if (std::find(Executing.begin(), Executing.end(), &Trigger) != Executing.end()) return;
  Executing.push_back(&Trigger);
  TExecutingMark Mark{Executing, &Trigger};

  if (Trigger.TriggerColumns().Count() > 0) {
    // BEFORE and ERROR triggers look at what the statement assigned; AFTER
    // triggers at what the write stored.
    const bool Applies = ListedColumnModified(Trigger, New, Trigger.ActionTime() != atAfter);
    if (!Applies) return;
  }
  // The hooks below capture the session by reference and remain in EvaluatorContext after this
  // call, so the session must outlive their use.
  TVXLTableSession& Session = GetSession();
  // A trigger's messages and progress reach the session as a routine's do,
  // whether a statement or a client's cursor wrote the row (a hook set
  // already is kept).
  if (!EvaluatorContext.OnProgress)
    EvaluatorContext.OnProgress = [&Session](int32_t Percent) { return Session.ReportProgress(Percent); };
  if (!EvaluatorContext.OnStatusMessage)
    EvaluatorContext.OnStatusMessage = [&Session](const std::string& Text) { Session.StatusMessage(Text, true); };
  if (!EvaluatorContext.OnLogMessage)
    EvaluatorContext.OnLogMessage = [&Session](const std::string& Text) { Session.LogMessage(Text); };
  try {
    // Swap and ErrorScope live only inside this try, so both are undone, in reverse order, before
    // the catch block logs.
    TVXLContextSwap Swap(Evaluator, EvaluatorContext);
    if (auto* Base = dynamic_cast<TVXLBaseTable*>(&Table)) EvaluatorContext.LoadingUpdates = Base->LoadingUpdates();
    TVXLCurrentErrorScope ErrorScope(EvaluatorContext, Error);
    // Cleared first because a body that threw may have left its request set, and that must not
    // count for this trigger.
    EvaluatorContext.RetryRequested = false;
    Evaluator.RunTriggerBody(Trigger, Old, New);
    Retry = EvaluatorContext.RetryRequested;
    EvaluatorContext.RetryRequested = false;
  } catch (const std::exception& E) {
    Session.LogException(rcExecuteTrigger, E);
    throw;
  }
}

}  // namespace vxl
