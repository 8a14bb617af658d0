// Definition steps of a local database: CREATE, ALTER and DROP of tables,
// views, indexes, triggers, functions and procedures, the ALTER TABLE work
// copy, and GRANT and REVOKE on the objects of the Default schema.
#include <cctype>
#include <memory>

#include "foundation/vxlenv.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "local/management/vxlconfiglist.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxlcommitjournal.h"
#include "model/vxlconstraint.h"
#include "model/vxlroutine.h"
#include "model/vxlschema.h"
#include "model/vxlstore.h"
#include "model/vxluser.h"
#include "model/vxlview.h"

namespace vxl {

namespace {

// Letters, digits and "_" only, so that a generated name is an identifier
// whatever the host is called.
std::string IdentifierText(const std::string& Text) {
  // Every byte that is not a letter or digit becomes "_", so the length stays the same: "db-1.lan"
  // gives "db_1_lan". Two hosts such as "a-b" and "a_b" give the same text, so the result is a
  // valid identifier but not by itself a unique one. The cast matters because isalnum is undefined
  // for a negative char, which bytes above 127 can be.
  std::string Out;
  for (char C : Text) Out += std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
  return Out;
}

// The keys that Table's foreign keys name forget them: the table goes with
// its foreign keys. The other tables count as changed, so a cancelled drop
// reads their keys back.
void ForgetForeignKeys(TVXLBaseTable& Table) {
  TVXLConstraints& Constraints = Table.Constraints();
  for (int32_t I = 0; I < Constraints.Count(); ++I) {
    TVXLConstraint* Key = Constraints.GetItem(I);
    // A key of the table to itself is passed over: both of its ends go with the table, so there is
    // nobody left to tell.
    if (Key->ConstraintType() != ctForeignKey || Key->TargetTableID() == Table.ID()) continue;
    TVXLBaseTable* Target = Key->GetTargetTable();
    // The key named on the other side keeps a list of the foreign keys that point at it. Left in
    // that list, this key would still be reached through the other table after the dropped table
    // and its keys are freed.
    if (TVXLConstraint* Named = Key->GetTargetConstraint()) Named->RemoveSourceConstraint(Key);
    Target->SetModified(true);
  }
}

}  // namespace

// The kinds that a privileged object's kind has: what GRANT ALL gives it.
bool PrivilegeAppliesTo(const TVXLPrivilegedConfigObject& Object, int32_t Kind) {
  // The ranges compare kinds by number, so this function depends on the order in which the
  // constants are declared: view kinds end at ptDelete, table kinds at ptDrop, and the database
  // kinds run from ptCreate to ptRestore. A kind inserted in the middle changes what these objects
  // accept.
  if (Kind < ptSelect || Kind > ptExecute) return false;
  if (dynamic_cast<const TVXLView*>(&Object)) return Kind <= ptDelete;
  if (dynamic_cast<const TVXLBaseTable*>(&Object)) return Kind <= ptDrop;
  if (dynamic_cast<const TVXLRoutine*>(&Object)) return Kind == ptExecute;
  if (dynamic_cast<const TVXLDatabaseContainer*>(&Object))
    return Kind == ptSelect || (Kind >= ptCreate && Kind <= ptRestore);
  if (dynamic_cast<const TVXLStore*>(&Object)) return Kind == ptSelect || (Kind >= ptCreate && Kind <= ptDrop);
  // An object of none of the types above takes every kind that passed the range check.
  return true;
}

// Raised for a number that is no privilege and also, through ApplyPrivilegeChange, for a real
// privilege that the object's kind does not have. The number itself is shown when the kind has no
// word.
[[noreturn]] void RaiseUnknownPrivilege(int32_t Kind) {
  const std::string Word = GetPrivilegeName(Kind);
  RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"privilege", Word.empty() ? std::to_string(Kind) : Word});
}

// ------------------------------------------------------------ helpers

std::string TVXLLocalDatabaseManager::TemporaryNamePrefix() {
  // Asked for each result table: the host's name is looked up once.
  static const std::string Prefix = [] {
    // The leading letter keeps the name an identifier when the host's name starts with a digit:
    // host "7-west" gives "T7_west_". RemoveStaleSideFiles looks for abandoned work files by this
    // same prefix, so a change of its form would leave files made under the earlier form unfound.
    std::string P = "T";
    P += IdentifierText(TVXLEnvironment::GetComputerName());
    P += '_';
    return P;
  }();
  return Prefix;
}

// Joins the host prefix, process, thread and database, and lets the schema's temporary tables
// complete it to a name not yet taken. Host "db-1", process 42, thread 7 and database "Sales" give
// the prefix "Tdb_1_42_7_Sales_". The process number right after the host prefix is what lets the
// clean-up of abandoned work files tell whose file it is.
std::string TVXLLocalDatabaseManager::NewTemporaryTableName() {
  const std::string Prefix = TemporaryNamePrefix() + std::to_string(TVXLEnvironment::GetProcessId()) + "_" +
                             std::to_string(TVXLEnvironment::GetThreadId()) + "_" +
                             IdentifierText(Database_.Name()) + "_";
  return Catalog_->DefaultSchema()->TemporaryTables().GetUniqueTemporaryName(Prefix);
}

// Ends the catalog update that the caller began and makes the new catalog, the file deletions and,
// with a Manager, the table's own changes one commit. A crash then cannot leave a catalog that
// disagrees with the table files. Deletes are full file names. On failure the exception passes
// through, and the caller must put its in-memory lists back and have the catalog cancelled.
void TVXLLocalDatabaseManager::SaveCatalog(TVXLTableManager* Manager, const std::vector<std::string>& Deletes) {
  CatalogManager_->EndUpdate([&](const std::string& FileName, const TVXLBytes* Image) {
    const auto AddExtras = [&](TVXLFileCommit& Commit) {
      // No image means that there is no catalog file to write; the deletions still go into the
      // commit.
      if (Image) Commit.AddWholeFile(FileName, *Image);
      for (const std::string& Name : Deletes) Commit.AddDelete(Name);
    };
    if (Manager) {
      // The manager makes the commit itself and calls AddExtras to have the catalog and the
      // deletions added to it. A second commit here would split the change in two.
      Manager->EndUpdate(AddExtras);
      return;
    }
    TVXLFileCommit Commit(Journal_.get(), &FileManager_);
    AddExtras(Commit);
    Commit.Execute(true);
  });
}

// Undoes the catalog side of a step on either side of a failed save. Before the save the update is
// still open and is cancelled; after it the update has already ended, and cancelling it again
// would be wrong. That is why the Cancel methods call this and not CancelUpdate.
void TVXLLocalDatabaseManager::CancelCatalogUpdate() {
  if (CatalogManager_->IsUpdating()) {
    CatalogManager_->CancelUpdate();
    return;
  }
  // A failed save ended the bracket and left the file as it was: load it.
  CatalogManager_->BeginRead();
  CatalogManager_->EndRead();
}

// Tells DiscardWorkCopy whether the files under a work copy's name may still be needed by a
// committed switch that has not been replayed. Without a journal, or once recovery has gone
// through, the answer is false. If recovery fails the answer is true, so that doubt keeps the
// files instead of deleting rows that may exist nowhere else.
bool TVXLLocalDatabaseManager::SwitchNeedsWorkFiles() noexcept {
  try {
    if (!Journal_) return false;
    // Waits for a live writer, as the next check would; whatever is still
    // under the copy's name afterwards is no committed switch's.
    Journal_->RecoverIfHot(true);
    return false;
  } catch (...) {
    return true;
  }
}

// Looks for all four kinds of file on disk, whatever the definition says, where TableFileNames
// works out the names from the columns and the published flag. So a drop also takes a blob or
// publish file that the present definition would not name, and a create notices any leftover.
// Returns full names, or an empty list when there are none.
std::vector<std::string> TVXLLocalDatabaseManager::ExistingTableFiles(const std::string& TableName) {
  const auto& Settings = Session_.Settings();
  std::vector<std::string> Names;
  for (const std::string& Ext : {Settings.GetTableExtension(), Settings.GetTableIndexExtension(),
                                 Settings.GetTableBlobExtension(), Settings.GetTablePublishExtension()}) {
    const std::string Name = GetFolder() + TableName + Ext;
    if (FileManager_.FileExists(Name, false)) Names.push_back(Name);
  }
  return Names;
}

// Goes over every virtual table of the Default schema and not just the changed one. The table
// steps call it once a create, alter or drop is settled, and also after a cancelled create or
// alter; index, trigger and routine steps do not.
void TVXLLocalDatabaseManager::ResetRuntimeStates() {
  TVXLSchema& Schema = *Catalog_->DefaultSchema();
  for (int32_t I = 0; I < Schema.VirtualTables().Count(); ++I) Schema.VirtualTables().GetItem(I)->ResetRuntimeState();
}

// Shows that nobody else is using the object before a changed definition is saved. For a table
// this is done by opening its manager exclusively and closing it again, for other objects by
// taking and giving back the exclusive lock. Nothing is held on return, so callers save directly
// afterwards.
void TVXLLocalDatabaseManager::ProveExclusive(TVXLPrivilegedSchemaObject& Object) {
  if (auto* Table = dynamic_cast<TVXLBaseTable*>(&Object)) {
    TVXLTableManager& M = GetTableManager(*Table, true);
    M.Close(false);
    // The next open takes the new definition.
    if (M.OpenCount == 0) TableManagers_->Remove(*Table);
    return;
  }
  // Lock's result says whether there is a lock to give back, so one that was already held is left
  // alone.
  if (LockManager_->Lock(Object, ltExclusive)) LockManager_->Unlock(Object, ltExclusive);
}

// Trigger steps call this before they change or save the trigger list. It does nothing for a base
// table, whose manager is dealt with by ProveExclusive or, in DropTrigger, by an exclusive open.
void TVXLLocalDatabaseManager::ReleaseTriggerView(TVXLVirtualTable& Table) {
  // An open view manager holds its triggers bound: an unused one goes, so
  // that the next open binds the triggers as they now are; a view in use
  // keeps its triggers.
  if (auto* View = dynamic_cast<TVXLView*>(&Table))
    if (!ReleaseViewManager(*View)) View->RaiseLockError(ltExclusive);
}

// ------------------------------------------------------------ the common frames

namespace {

// The state checks every CREATE, ALTER and DROP starts with.
void CheckState(TVXLLocalDatabaseManager& D, const std::string& Text) {
  D.CheckOpen(Text);
  D.CheckNotReadOnly(Text);
  D.CheckNoTransaction(Text);
}

// Begins the catalog update that a step runs under, with Find, the look-ups
// and checks that come first: a failure in them cancels the update.
template <typename FindFn>
void BeginCatalogUpdate(TVXLLocalDatabaseManager& D, FindFn Find) {
  // This stands outside the try: if the update cannot begin, there is none to cancel. On a normal
  // return the update is still open, and the caller must end it with a save or a cancel.
  D.CatalogManager().BeginUpdate();
  try {
    Find();
  } catch (...) {
    D.CatalogManager().CancelUpdate();
    throw;
  }
}

}  // namespace

// ------------------------------------------------------------ tables

TVXLBaseTable* TVXLLocalDatabaseManager::BeginCreateTable(const std::string& Name) {
  // First of three calls: the caller fills in the columns and then calls EndCreateTable or
  // CancelCreateTable. The catalog update opened here stays open in between. The returned table is
  // in no list yet, so it belongs to the caller until EndCreateTable adds it. State and privilege
  // are checked before the update begins, so a refusal there has nothing to undo.
  const std::string Text = FormatVXLMessage("CREATE TABLE %s", {Name});
  CheckState(*this, Text);
  Session_.CheckPrivilege(Database_, ptCreate, Text);
  if (!Session_.IsSystemUser()) Database_.CheckNotSystem();
  CatalogManager_->BeginUpdate();
  TVXLBaseTable* Table = nullptr;
  try {
    TVXLSchema& Schema = *Catalog_->DefaultSchema();
    Table = static_cast<TVXLBaseTable*>(Schema.BaseTables().CreatePrivilegedItem(Session_.GetCurrentUser()));
    Table->SetName(Name);
    Table->SetOldName(Name);
    Table->SetTableNumber(Catalog_->NextTableNumber());
    Table->GrantDefaultPrivileges();
    Session_.ReportCreateStatus(ssStarting, *Table);
  } catch (...) {
    // The table was not added to any list, so nothing else would free it. If creating the item
    // failed, the pointer is null and the delete does nothing.
    delete Table;
    CatalogManager_->CancelUpdate();
    throw;
  }
  return Table;
}

// Adds the table to the schema and saves the catalog. When the name is refused or the save fails,
// the table is taken out of the list again but not freed: CancelCreateTable, which the caller runs
// next, sees that it is no member and deletes it.
void TVXLLocalDatabaseManager::EndCreateTable(TVXLBaseTable* Table) {
  TVXLBaseTables& Tables = Catalog_->DefaultSchema()->BaseTables();
  Tables.Add(Table);
  try {
    // Files under the name that the catalog does not know would be taken
    // for this table's; they may hold the rows of a table whose catalog
    // entry was lost, so they are neither used nor deleted: the name is
    // refused while they are there.
    const std::vector<std::string> Left = ExistingTableFiles(Table->Name());
    if (!Left.empty()) RaiseVXLError(AlreadyExistsErrorCode, "The %s %s already exists", {"table file", Left.front()});
    TableManagers_->Remove(*Table);
    SaveCatalog(nullptr, {});
  } catch (...) {
    TakeOut(Tables, Table);
    throw;
  }
  // Remembers a table whose creation is already saved. CancelCreateTable needs this to tell a
  // finished create, which must be dropped with its files, from one that never reached the
  // catalog.
  LastCreatedTable = Table;
  Session_.ReportCreateStatus(ssCompleted, *Table);
  ResetRuntimeStates();
}

void TVXLLocalDatabaseManager::CancelCreateTable(TVXLBaseTable* Table) {
  // Null means that BeginCreateTable failed, and it has cancelled its own update already.
  if (!Table) return;
  Session_.ReportCreateStatus(ssFailed, *Table);
  TVXLBaseTables& Tables = Catalog_->DefaultSchema()->BaseTables();
  // All three tests must hold: the table is the last one saved, it is still in the list, and no
  // update is open. An open update would mean that EndCreateTable has not finished, and then the
  // plain cancel below is the right way out.
  if (Table == LastCreatedTable && IsMember(Tables, Table) && !CatalogManager_->IsUpdating()) {
    // Cancelled after End (rows of CREATE TABLE AS failed): the table goes
    // with its files.
    CatalogManager_->BeginUpdate();
    try {
      // On failure DropBaseTable has put the table back into the list, which still owns it, so the
      // delete below must be reached by success alone.
      DropBaseTable(Table);
    } catch (...) {
      CancelCatalogUpdate();
      throw;
    }
    delete Table;
    return;
  }
  // The list is asked before the cancel, while it still shows whether the table is in it. A member
  // belongs to the list and must not be freed here.
  if (!IsMember(Tables, Table)) delete Table;
  CancelCatalogUpdate();
  ResetRuntimeStates();
}

// Takes the table out of the catalog and deletes its files in the same commit. The caller must
// have an update open, and frees the table itself after success. On failure the table is back at
// its old position in the list and the exception goes on, leaving the cancel to the caller.
void TVXLLocalDatabaseManager::DropBaseTable(TVXLBaseTable* Table) {
  // Opened exclusively first, so that a table in use is refused before anything changes. The
  // forced close and the removal then let go of the files, which could otherwise still be open
  // when the commit deletes them. The separate lock below takes over from the manager's.
  TVXLTableManager& M = GetTableManager(*Table, true);
  M.ForceClose();
  TableManagers_->Remove(*Table);
  // The files stay closed and nobody can open the table until the drop is
  // saved.
  const bool Locked = LockManager_->Lock(*Table, ltExclusive);
  try {
    const std::vector<std::string> Files = ExistingTableFiles(Table->Name());
    TVXLBaseTables& Tables = Catalog_->DefaultSchema()->BaseTables();
    // The position has to be read before Remove. A failed save puts the table back there, so the
    // order of the list stays as it was.
    const int32_t Position = Table->Index();
    Tables.Remove(Table);
    try {
      SaveCatalog(nullptr, Files);
    } catch (...) {
      Tables.Insert(Position, Table);
      throw;
    }
  } catch (...) {
    if (Locked) LockManager_->Unlock(*Table, ltExclusive);
    throw;
  }
  if (Locked) LockManager_->Unlock(*Table, ltExclusive);
  // The caller frees the table next. A pointer left here could match a later table that happens to
  // get the same address, and CancelCreateTable would take that one for a saved create.
  if (LastCreatedTable == Table) LastCreatedTable = nullptr;
  Catalog_->ClearReferences();
  ResetRuntimeStates();
}

void TVXLLocalDatabaseManager::DropTable(const std::string& Name) {
  const std::string Text = FormatVXLMessage("DROP TABLE %s", {Name});
  CheckState(*this, Text);
  TVXLBaseTable* Table = nullptr;
  BeginCatalogUpdate(*this, [&] {
    // Temporary tables are found too, which is why the checks below ask for the kind of table
    // before they ask for a privilege.
    Table = Catalog_->FindTable(Catalog_->DefaultSchema(), Name, true, true, Session_.CurrentUser());
    Session_.ReportDropStatus(ssStarting, *Table);
  });
  try {
    // A session's own temporary table needs no drop privilege on the database.
    const bool SessionTemporary = Table->SessionTemporary();
    if (!SessionTemporary) Session_.CheckPrivilege(Database_, ptDrop, Text);
    if (!Session_.IsSystemUser()) Table->CheckNotSystem();
    Table->CheckNotReferenced();
    // Comes after the checks because it changes other tables: a drop that is refused for a
    // reference leaves their keys untouched.
    ForgetForeignKeys(*Table);
    // The report comes before the drop because DropTemporaryTable takes the table over, and the
    // return passes by the delete at the end. The update is still ended, since keys of other
    // tables may have changed above.
    if (SessionTemporary) {
      Session_.ReportDropStatus(ssCompleted, *Table);
      DropTemporaryTable(Table);
      CatalogManager_->EndUpdate();
      return;
    }
    DropBaseTable(Table);
    Session_.ReportDropStatus(ssCompleted, *Table);
  } catch (...) {
    Session_.ReportDropStatus(ssFailed, *Table);
    CancelCatalogUpdate();
    throw;
  }
  // Reached after a saved drop alone. After a failure the table is back in the list and must live
  // on.
  delete Table;
}

// Opens the catalog update and returns the live table, which stays in the schema. The statement's
// changes are made on a copy from CreateTemporaryCopy; EndAlterTable carries them over and
// CancelAlterTable throws them away. A missing name or privilege cancels the update before the
// exception leaves.
TVXLBaseTable* TVXLLocalDatabaseManager::BeginAlterTable(const std::string& Name) {
  const std::string Text = FormatVXLMessage("ALTER TABLE %s", {Name});
  CheckState(*this, Text);
  CatalogManager_->BeginUpdate();
  TVXLBaseTable* Table = nullptr;
  try {
    Table = static_cast<TVXLBaseTable*>(
        Catalog_->DefaultSchema()->BaseTables().FindByNameForUser(Name, Session_.CurrentUser(), true));
    Session_.CheckPrivilege(Database_, ptAlter, FormatVXLMessage("ALTER TABLE %s", {Table->Name()}));
    Table->CheckNotSystem();
    Table->SetAlterInProgress(true);
    Session_.ReportAlterStatus(ssStarting, *Table);
  } catch (...) {
    if (Table) Table->SetAlterInProgress(false);
    CatalogManager_->CancelUpdate();
    throw;
  }
  return Table;
}

// Makes the work copy that an ALTER TABLE changes in place of the table itself. It is an ordinary
// entry among the schema's temporary tables under a generated name, marked as temporary to the
// session and as internal. With AddRowIDKey the copy's first column also gets a unique index and
// constraint. The caller must pass the copy to EndAlterTable, CancelAlterTable or DiscardWorkCopy.
TVXLBaseTable* TVXLLocalDatabaseManager::CreateTemporaryCopy(TVXLBaseTable& Table, bool AddRowIDKey) {
  TVXLTemporaryTables& Temporary = Catalog_->DefaultSchema()->TemporaryTables();
  auto* Work = static_cast<TVXLBaseTable*>(Temporary.CreatePrivilegedItem(Session_.CurrentUser()));
  try {
    Work->Assign(Table);
    Work->SetSessionTemporary(true);
    Work->SetInternalCopy(true);
    const std::string Name = NewTemporaryTableName();
    Work->SetName(Name);
    Work->SetOldName(Name);
    TVXLColumns& Columns = Work->Columns();
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      TVXLColumn* C = Columns.GetItem(I);
      // Each column notes the place it had in the original table. If the statement then drops the
      // column at 1, the column that moves from 2 to 1 still carries 2 as its source.
      C->SetSourceColumnNumber(I);
      // A restart left over from the original must not count as one asked for by this statement,
      // since EndAlterTable acts on such requests.
      if (C->RestartIdentity()) C->SetRestartIdentity(false);
    }
    if (AddRowIDKey && Columns.Count() > 0) {
      TVXLColumn* RowID = Columns.GetItem(0);
      std::unique_ptr<TVXLIndex> Index(static_cast<TVXLIndex*>(Work->Indexes().CreateItem()));
      Index->SetName("UniqueKey___RowID");
      Index->SetIndexType(itUnique);
      std::unique_ptr<TVXLIndexColumn> IndexColumn(static_cast<TVXLIndexColumn*>(Index->Columns().CreateItem()));
      IndexColumn->SetColumn(RowID);
      Index->Columns().AddOwned(std::move(IndexColumn));
      // The index goes into the table before the constraint is made, because the constraint names
      // it as its enforcing index. After the move Index is empty, so the pointer returned by
      // AddOwned is the one to use.
      TVXLIndex* Enforcing = Work->Indexes().AddOwned(std::move(Index));
      std::unique_ptr<TVXLConstraint> Key(static_cast<TVXLConstraint*>(Work->Constraints().CreateItem()));
      Key->SetName("__RowID");
      Key->SetConstraintType(ctUnique);
      std::unique_ptr<TVXLConstraintColumn> KeyColumn(
          static_cast<TVXLConstraintColumn*>(Key->Columns().CreateItem()));
      KeyColumn->SetColumn(RowID);
      Key->Columns().AddOwned(std::move(KeyColumn));
      Key->SetEnforcingIndex(Enforcing);
      Work->Constraints().AddOwned(std::move(Key));
    }
    // Added last, when the copy is complete. Up to here a failure frees it in the catch, and no
    // half-made table is ever seen in the schema.
    Temporary.Add(Work);
  } catch (...) {
    delete Work;
    throw;
  }
  return Work;
}

// Gets rid of a work copy together with whatever files and manager it has; a null Work is left as
// it is. Which way is taken depends on three things: whether files exist under its name, whether a
// manager is registered for it, and whether a committed switch may still need the files.
void TVXLLocalDatabaseManager::DiscardWorkCopy(TVXLBaseTable*& Work) {
  if (!Work) return;
  int32_t Index = 0;
  const bool Managed = TableManagers_->Find(*Work, Index);
  // The files are looked for under OldName, the generated name that CreateTemporaryCopy gave the
  // copy.
  const bool Files = !ExistingTableFiles(Work->OldName()).empty();
  // Recovery is tried only when there are files to decide about, as it can wait for a live writer.
  // If it fails, the entry and the manager go but the files stay, so that a later replay of the
  // journal can still move them into place.
  if (Files && SwitchNeedsWorkFiles()) {
    // Its manager frees a session-temporary table's files with it.
    Work->SetSessionTemporary(false);
    if (Managed) TableManagers_->Remove(*Work);
  } else if (Files && Managed) {
    DropTemporaryTable(Work);
    return;
  } else if (Managed) {
    // Nothing under its name (its switch moved the files): no open that
    // would make them anew to delete them.
    TableManagers_->Remove(*Work);
  }
  TakeOut(Catalog_->DefaultSchema()->TemporaryTables(), Work);
  delete Work;
  Work = nullptr;
}

// Carries the work copy's definition over to the table in one of three ways. A changed structure
// goes to EndAlterTableWithRows. A changed identity alone updates the row file's header through
// the manager. Anything else changes just the catalog and opens no table file here. If this
// throws, the caller must call CancelAlterTable.
void TVXLLocalDatabaseManager::EndAlterTable(TVXLBaseTable* Table, TVXLBaseTable*& WorkTable) {
  WorkTable->Validate();
  if (WorkTable->StructureChanged()) {
    EndAlterTableWithRows(Table, WorkTable);
    return;
  }
  TVXLTableManager* Manager = nullptr;
  if (WorkTable->IdentityChanged()) {
    Manager = &GetTableManager(*Table, true);
    try {
      Manager->BeginUpdate();
      // Only the row file's header changes.
      Manager->InitIdentityCounters(*WorkTable);
    } catch (...) {
      Manager->CancelUpdate();
      Manager->Close(false);
      throw;
    }
  }
  // Assign takes over the copy's whole definition, its generated name included. The table's own
  // position and both names are kept here and set again afterwards; without that "Orders" would be
  // saved under a name such as "Tdb_1_42_7_Sales_" with its ending.
  const int32_t Position = Table->Index();
  const std::string Name = Table->Name();
  const std::string StoredName = Table->OldName();
  try {
    Table->Assign(*WorkTable);
    Table->SetIndex(Position);
    Table->SetName(Name);
    Table->SetOldName(StoredName);
    // The restart is carried out now; the catalog keeps no pending one.
    TVXLColumns& Columns = Table->Columns();
    for (int32_t I = 0; I < Columns.Count(); ++I)
      if (Columns.GetItem(I)->RestartIdentity()) Columns.GetItem(I)->SetRestartIdentity(false);
    DiscardWorkCopy(WorkTable);
    Table->Validate();
    // With a manager, the header holding the identity counters and the catalog reach the disk in
    // one commit; without one, the catalog alone is saved.
    SaveCatalog(Manager, {});
  } catch (...) {
    if (Manager) {
      try {
        // A second failure here is swallowed so that the caller gets the first one, which says
        // what went wrong. The manager is dropped afterwards because it was working from the
        // definition that is now given up.
        Manager->CancelUpdate();
      } catch (...) {
      }
      Manager->Close(false);
      TableManagers_->Remove(*Table);
    }
    throw;
  }
  // This step's own open is given back first, so that a count above zero below means that someone
  // else still holds the table.
  if (Manager) Manager->Close(false);
  int32_t Index = 0;
  if (TableManagers_->Find(*Table, Index)) {
    if (TableManagers_->Item(Index)->OpenCount == 0) {
      TableManagers_->Remove(*Table);
    } else {
      // Still open (a cursor holds it): the definition taken over above
      // dropped the compiled defaults and checks, which only an open
      // compiles; without them the next insert would skip both.
      Table->Compile();
    }
  }
  Session_.ReportAlterStatus(ssCompleted, *Table);
  ResetRuntimeStates();
  Table->RebuildReferencedTables();
}

// Reports the failure, discards the work copy and cancels the catalog update. An exception from
// the discard is held back until the catalog has been dealt with; otherwise the update would stay
// open and block the steps that follow. WorkTable is null afterwards in either case, so the caller
// cannot use it again.
void TVXLLocalDatabaseManager::CancelAlterTable(TVXLBaseTable* Table, TVXLBaseTable*& WorkTable) {
  if (Table) Session_.ReportAlterStatus(ssFailed, *Table);
  std::exception_ptr Failure;
  try {
    DiscardWorkCopy(WorkTable);
  } catch (...) {
    Failure = std::current_exception();
  }
  WorkTable = nullptr;
  CancelCatalogUpdate();
  ResetRuntimeStates();
  if (Failure) std::rethrow_exception(Failure);
}

// ------------------------------------------------------------ views and routines

namespace {

// CREATE VIEW / FUNCTION / PROCEDURE: Begin.
template <typename T, typename MakeFn>
T* BeginCreateSchemaObject(TVXLLocalDatabaseManager& D, const char* Format, const std::string& Name, MakeFn Make) {
  // Make creates the object and gives it its number, and must free what it made if it fails
  // itself, since Object is still null then. The object returned is in no list: it is the caller's
  // until the matching End adds it, and the catalog update stays open until End or Cancel.
  const std::string Text = FormatVXLMessage(Format, {Name});
  CheckState(D, Text);
  TVXLLocalSessionManager& S = D.Session();
  S.CheckPrivilege(D.Database(), ptCreate, Text);
  if (!S.IsSystemUser()) D.Database().CheckNotSystem();
  D.CatalogManager().BeginUpdate();
  T* Object = nullptr;
  try {
    Object = Make();
    Object->SetName(Name);
    Object->SetOldName(Name);
    Object->GrantDefaultPrivileges();
    S.ReportCreateStatus(ssStarting, *Object);
  } catch (...) {
    delete Object;
    D.CatalogManager().CancelUpdate();
    throw;
  }
  return Object;
}

// ALTER VIEW / FUNCTION / PROCEDURE: Begin.
template <typename T>
T* BeginAlterSchemaObject(TVXLLocalDatabaseManager& D, const char* Format, const std::string& Name,
                          TVXLConfigObjects& List) {
  const std::string Text = FormatVXLMessage(Format, {Name});
  CheckState(D, Text);
  T* Object = nullptr;
  BeginCatalogUpdate(D, [&] {
    // The flag makes a missing name raise an error, so Object is not null below. Unlike ALTER
    // TABLE there is no work copy: the caller changes the live object, and a cancel relies on the
    // catalog being read back.
    Object = static_cast<T*>(List.FindByName(Name, true));
    D.Session().CheckPrivilege(D.Database(), ptAlter, Text);
    D.Session().ReportAlterStatus(ssStarting, *Object);
  });
  return Object;
}

}  // namespace

// Adds the finished object and saves the catalog. After a failed save the object is out of the
// list but not freed, which leaves it to CancelCreateSchemaObject.
void TVXLLocalDatabaseManager::EndCreateSchemaObject(TVXLConfigObjects& List, TVXLConfigObject* Object) {
  List.Add(Object);
  try {
    SaveCatalog(nullptr, {});
  } catch (...) {
    TakeOut(List, Object);
    throw;
  }
  Session_.ReportCreateStatus(ssCompleted, *Object);
}

// Frees the object unless the list owns it, then cancels the update. A null object means that
// Begin failed and has already cancelled.
void TVXLLocalDatabaseManager::CancelCreateSchemaObject(TVXLConfigObjects& List, TVXLConfigObject* Object) {
  if (!Object) return;
  Session_.ReportCreateStatus(ssFailed, *Object);
  if (!IsMember(List, Object)) delete Object;
  CancelCatalogUpdate();
}

// The exclusive check comes before the save, so an object in use raises its error while the stored
// catalog is still the old one. CancelAlterSchemaObject then reads the old definition back.
void TVXLLocalDatabaseManager::EndAlterSchemaObject(TVXLPrivilegedSchemaObject& Object) {
  ProveExclusive(Object);
  SaveCatalog(nullptr, {});
  Session_.ReportAlterStatus(ssCompleted, Object);
}

void TVXLLocalDatabaseManager::CancelAlterSchemaObject(TVXLConfigObject* Object) {
  if (Object) Session_.ReportAlterStatus(ssFailed, *Object);
  CancelCatalogUpdate();
}

TVXLView* TVXLLocalDatabaseManager::BeginCreateView(const std::string& Name) {
  return BeginCreateSchemaObject<TVXLView>(*this, "CREATE VIEW %s", Name, [this] {
    std::unique_ptr<TVXLView> View(static_cast<TVXLView*>(
        Catalog_->DefaultSchema()->Views().CreatePrivilegedItem(Session_.GetCurrentUser())));
    // Views draw their numbers from the same source as tables, so no view and table are handed the
    // same one. The smart pointer frees the view if this call fails.
    View->SetTableNumber(Catalog_->NextTableNumber());
    return View.release();
  });
}

void TVXLLocalDatabaseManager::EndCreateView(TVXLView* View) {
  EndCreateSchemaObject(Catalog_->DefaultSchema()->Views(), View);
}

void TVXLLocalDatabaseManager::CancelCreateView(TVXLView* View) {
  CancelCreateSchemaObject(Catalog_->DefaultSchema()->Views(), View);
}

// A name that does not exist is no error at this point; BeginAlterSchemaObject looks it up again
// and raises it there.
TVXLView* TVXLLocalDatabaseManager::BeginAlterView(const std::string& Name) {
  // An open view runs the compiled definition that ALTER replaces.
  if (auto* View = static_cast<TVXLView*>(Catalog_->DefaultSchema()->Views().FindByName(Name, false)))
    if (!ReleaseViewManager(*View)) View->RaiseLockError(ltExclusive);
  return BeginAlterSchemaObject<TVXLView>(*this, "ALTER VIEW %s", Name, Catalog_->DefaultSchema()->Views());
}

void TVXLLocalDatabaseManager::EndAlterView(TVXLView* View) { EndAlterSchemaObject(*View); }

void TVXLLocalDatabaseManager::CancelAlterView(TVXLView* View) { CancelAlterSchemaObject(View); }

namespace {

// DROP VIEW / FUNCTION / PROCEDURE: Object is found in Lists (the first
// that holds it), locked exclusively while it is taken out, and freed.
void DropSchemaObject(TVXLLocalDatabaseManager& D, const std::string& Text, const std::string& Name,
                      std::initializer_list<TVXLPrivilegedConfigObjects*> Lists, bool CheckDropPrivilege) {
  CheckState(D, Text);
  TVXLLocalSessionManager& S = D.Session();
  TVXLPrivilegedSchemaObject* Object = nullptr;
  TVXLPrivilegedConfigObjects* Owner = nullptr;
  BeginCatalogUpdate(D, [&] {
    for (TVXLPrivilegedConfigObjects* List : Lists) {
      auto* Found = static_cast<TVXLPrivilegedSchemaObject*>(List->FindByNameForUser(Name, S.CurrentUser(), false));
      // An object that the user may not see is passed over like a missing one, and the next list
      // is tried.
      if (Found && Found->CanSee(S.GetCurrentUser())) {
        Object = Found;
        Owner = List;
        break;
      }
    }
    if (!Object) (*Lists.begin())->FindByNameForUser(Name, S.CurrentUser(), true);
    S.ReportDropStatus(ssStarting, *Object);
  });
  try {
    if (CheckDropPrivilege && !Object->SessionTemporary()) S.CheckPrivilege(D.Database(), ptDrop, Text);
    if (!S.IsSystemUser()) Object->CheckNotSystem();
    Object->CheckNotReferenced();
    TVXLLockManager& Locks = D.GetLockManager();
    // The lock is held from before the object leaves its list until the save has ended, so nobody
    // can start using it in between. Both the failing and the normal path give it back, and do so
    // while the object still exists.
    const bool Locked = Locks.Lock(*Object, ltExclusive);
    try {
      const int32_t Position = Object->Index();
      Owner->Remove(Object);
      try {
        D.CatalogManager().EndUpdate();
      } catch (...) {
        // The save failed, so the object returns to its old position and the list owns it again.
        // The outer handlers then release the lock and put the catalog right.
        Owner->Insert(Position, Object);
        throw;
      }
    } catch (...) {
      if (Locked) Locks.Unlock(*Object, ltExclusive);
      throw;
    }
    if (Locked) Locks.Unlock(*Object, ltExclusive);
    D.Catalog().ClearReferences();
    S.ReportDropStatus(ssCompleted, *Object);
  } catch (...) {
    S.ReportDropStatus(ssFailed, *Object);
    // These are the two cases of CancelCatalogUpdate: a failed check leaves the update open, while
    // a failed EndUpdate has closed it and the catalog must be loaded again.
    if (D.CatalogManager().IsUpdating())
      D.CatalogManager().CancelUpdate();
    else {
      D.CatalogManager().BeginRead();
      D.CatalogManager().EndRead();
    }
    throw;
  }
  // A routine's manager stays after its calls end; it must not outlive
  // the routine.
  D.ForgetDroppedObject(*Object);
  delete Object;
}

}  // namespace

void TVXLLocalDatabaseManager::DropView(const std::string& Name) {
  TVXLSchema& Schema = *Catalog_->DefaultSchema();
  // An unused manager of the view goes with it; a view in use (an open
  // cursor reads it) cannot be dropped.
  if (auto* View = static_cast<TVXLView*>(Schema.Views().FindByName(Name, false)))
    if (!ReleaseViewManager(*View)) View->RaiseLockError(ltExclusive);
  // Never a derived table of a statement that happens to hold the name.
  DropSchemaObject(*this, FormatVXLMessage("DROP VIEW %s", {Name}), Name, {&Schema.Views()}, true);
}

TVXLFunction* TVXLLocalDatabaseManager::BeginCreateFunction(const std::string& Name) {
  return BeginCreateSchemaObject<TVXLFunction>(*this, "CREATE FUNCTION %s", Name, [this] {
    std::unique_ptr<TVXLFunction> F(static_cast<TVXLFunction*>(
        Catalog_->DefaultSchema()->Functions().CreatePrivilegedItem(Session_.GetCurrentUser())));
    // Functions and procedures share one source of routine numbers, so a function and a procedure
    // are not handed the same one.
    F->SetRoutineNumber(Catalog_->NextRoutineNumber());
    return F.release();
  });
}

void TVXLLocalDatabaseManager::EndCreateFunction(TVXLFunction* Function) {
  EndCreateSchemaObject(Catalog_->DefaultSchema()->Functions(), Function);
}

void TVXLLocalDatabaseManager::CancelCreateFunction(TVXLFunction* Function) {
  CancelCreateSchemaObject(Catalog_->DefaultSchema()->Functions(), Function);
}

TVXLFunction* TVXLLocalDatabaseManager::BeginAlterFunction(const std::string& Name) {
  return BeginAlterSchemaObject<TVXLFunction>(*this, "ALTER FUNCTION %s", Name, Catalog_->DefaultSchema()->Functions());
}

void TVXLLocalDatabaseManager::EndAlterFunction(TVXLFunction* Function) { EndAlterSchemaObject(*Function); }

void TVXLLocalDatabaseManager::CancelAlterFunction(TVXLFunction* Function) { CancelAlterSchemaObject(Function); }

void TVXLLocalDatabaseManager::DropFunction(const std::string& Name) {
  DropSchemaObject(*this, FormatVXLMessage("DROP FUNCTION %s", {Name}), Name,
                   {&Catalog_->DefaultSchema()->Functions()}, true);
}

TVXLProcedure* TVXLLocalDatabaseManager::BeginCreateProcedure(const std::string& Name) {
  return BeginCreateSchemaObject<TVXLProcedure>(*this, "CREATE PROCEDURE %s", Name, [this] {
    std::unique_ptr<TVXLProcedure> P(static_cast<TVXLProcedure*>(
        Catalog_->DefaultSchema()->Procedures().CreatePrivilegedItem(Session_.GetCurrentUser())));
    P->SetRoutineNumber(Catalog_->NextRoutineNumber());
    return P.release();
  });
}

void TVXLLocalDatabaseManager::EndCreateProcedure(TVXLProcedure* Procedure) {
  EndCreateSchemaObject(Catalog_->DefaultSchema()->Procedures(), Procedure);
}

void TVXLLocalDatabaseManager::CancelCreateProcedure(TVXLProcedure* Procedure) {
  CancelCreateSchemaObject(Catalog_->DefaultSchema()->Procedures(), Procedure);
}

TVXLProcedure* TVXLLocalDatabaseManager::BeginAlterProcedure(const std::string& Name) {
  return BeginAlterSchemaObject<TVXLProcedure>(*this, "ALTER PROCEDURE %s", Name,
                                               Catalog_->DefaultSchema()->Procedures());
}

void TVXLLocalDatabaseManager::EndAlterProcedure(TVXLProcedure* Procedure) { EndAlterSchemaObject(*Procedure); }

void TVXLLocalDatabaseManager::CancelAlterProcedure(TVXLProcedure* Procedure) { CancelAlterSchemaObject(Procedure); }

void TVXLLocalDatabaseManager::DropProcedure(const std::string& Name) {
  DropSchemaObject(*this, FormatVXLMessage("DROP PROCEDURE %s", {Name}), Name,
                   {&Catalog_->DefaultSchema()->Procedures()}, true);
}

// ------------------------------------------------------------ indexes

namespace {

// The table of an index or trigger step: visible to the current user,
// temporary tables included.
TVXLBaseTable* FindStepTable(TVXLLocalDatabaseManager& D, const std::string& Name) {
  return D.Catalog().FindTable(D.Catalog().DefaultSchema(), Name, true, true, D.Session().CurrentUser());
}

// The privilege Kind that a trigger step needs (503 when missing). A view
// carries no Create, Alter or Drop privilege of its own: its triggers are
// definitions of the database, as the view itself is.
void CheckTriggerPrivilege(TVXLLocalDatabaseManager& D, TVXLVirtualTable& Table, int32_t Kind,
                           const std::string& Text) {
  if (dynamic_cast<TVXLView*>(&Table))
    D.Session().CheckPrivilege(D.Database(), Kind, Text);
  else
    D.Session().CheckPrivilege(Table, Kind, Text);
}

// The table or view a trigger belongs to.
TVXLVirtualTable* FindTriggerTable(TVXLLocalDatabaseManager& D, const std::string& Name) {
  return D.Catalog().FindTableOrView(D.Catalog().DefaultSchema(), Name, true, true, D.Session().CurrentUser());
}

}  // namespace

// Table is set for the caller as well as the index returned, and both are needed again by
// EndCreateIndex or CancelCreateIndex. The index is not yet in the table's list and belongs to the
// caller. The privilege is asked on the table, not on the database, and a session's temporary
// table needs none.
TVXLIndex* TVXLLocalDatabaseManager::BeginCreateIndex(const std::string& TableName, TVXLBaseTable*& Table,
                                                      const std::string& IndexName) {
  const std::string Text = FormatVXLMessage("CREATE INDEX %s ON %s", {TableName, IndexName});
  CheckState(*this, Text);
  CatalogManager_->BeginUpdate();
  TVXLIndex* Index = nullptr;
  try {
    Table = FindStepTable(*this, TableName);
    if (!Table->SessionTemporary()) Session_.CheckPrivilege(*Table, ptCreate, Text);
    if (!Session_.IsSystemUser()) Table->CheckNotSystem();
    Index = static_cast<TVXLIndex*>(Table->Indexes().CreateItem());
    Index->SetName(IndexName);
    Session_.ReportCreateStatus(ssStarting, *Index);
  } catch (...) {
    delete Index;
    CatalogManager_->CancelUpdate();
    throw;
  }
  return Index;
}

// Builds the index in the table's files and saves files and catalog in one commit. The index joins
// the list first because AddIndex is told which one to build by its position there. On any failure
// it is taken out again, not freed, and CancelCreateIndex deletes it.
void TVXLLocalDatabaseManager::EndCreateIndex(TVXLBaseTable* Table, TVXLIndex* Index) {
  TVXLIndexes& Indexes = Table->Indexes();
  Indexes.Add(Index);
  TVXLTableManager* Manager = nullptr;
  try {
    Manager = &GetTableManager(*Table, true);
    Manager->BeginUpdate();
    if (!Manager->AddIndex(Index->Index(), false)) {
      // Stopped: the pages it built go with the update.
      Manager->CancelUpdate();
      Manager->Close(false);
      TableManagers_->Remove(*Table);
      // Everything is undone here already. With Manager null and the index out of the list, the
      // catch below finds nothing left to do and just passes the exception on.
      Manager = nullptr;
      TakeOut(Indexes, Index);
      throw EVXLAbortException("The index build was stopped");
    }
    // The revision marks files of another layout. Restore compares it with the one in the backup,
    // so a backup taken before this index was added is refused for the table instead of putting
    // files without the index under the new definition.
    Table->IncrementRevision();
    Manager->MarkFilesChanged();
    SaveCatalog(Manager, {});
  } catch (...) {
    if (Manager) {
      // Nothing of the index reached the files: the manager opens again
      // from the definition that stays.
      try {
        Manager->CancelUpdate();
      } catch (...) {
      }
      Manager->Close(false);
      TableManagers_->Remove(*Table);
    }
    if (IsMember(Indexes, Index)) {
      TakeOut(Indexes, Index);
      // The revision may have been raised already. As in ForgetForeignKeys, the mark has the
      // cancel read the stored definition back.
      CatalogManager_->GetConfigObject().SetModified(true);
    }
    throw;
  }
  Manager->Close(false);
  Session_.ReportCreateStatus(ssCompleted, *Index);
}

void TVXLLocalDatabaseManager::CancelCreateIndex(TVXLBaseTable* Table, TVXLIndex* Index) {
  if (!Index) return;
  Session_.ReportCreateStatus(ssFailed, *Index);
  // After a failed EndCreateIndex the index is out of the list and is freed here. Table can be
  // null when the step stopped before finding it.
  if (!Table || !IsMember(Table->Indexes(), Index)) delete Index;
  CancelCatalogUpdate();
}

TVXLIndex* TVXLLocalDatabaseManager::BeginAlterIndex(const std::string& TableName, TVXLBaseTable*& Table,
                                                     const std::string& IndexName) {
  const std::string Text = FormatVXLMessage("ALTER INDEX %s ON %s", {TableName, IndexName});
  CheckState(*this, Text);
  TVXLIndex* Index = nullptr;
  BeginCatalogUpdate(*this, [&] {
    Table = FindStepTable(*this, TableName);
    Index = static_cast<TVXLIndex*>(Table->Indexes().FindByName(IndexName, true));
    if (!Table->SessionTemporary()) Session_.CheckPrivilege(*Table, ptAlter, Text);
    Session_.ReportAlterStatus(ssStarting, *Index);
  });
  return Index;
}

void TVXLLocalDatabaseManager::EndAlterIndex(TVXLBaseTable* Table, TVXLIndex* Index) {
  // A manager kept open holds the index as it was defined.
  int32_t Found = 0;
  if (TableManagers_->Find(*Table, Found) && TableManagers_->Item(Found)->OpenCount == 0)
    TableManagers_->Remove(*Table);
  // Opened after the unused manager is gone, so this manager is made from the definition as the
  // statement has changed it. The rebuild, the raised revision and the catalog then go into one
  // commit, as in EndCreateIndex.
  TVXLTableManager& Manager = GetTableManager(*Table, true);
  try {
    Manager.BeginUpdate();
    Manager.RebuildIndex(Index->Index());
    Table->IncrementRevision();
    Manager.MarkFilesChanged();
    SaveCatalog(&Manager, {});
  } catch (...) {
    try {
      Manager.CancelUpdate();
    } catch (...) {
    }
    Manager.Close(false);
    // The manager holds the index as altered, which the cancel is about to undo, so it must not be
    // kept for the next open.
    TableManagers_->Remove(*Table);
    throw;
  }
  Manager.Close(false);
  Session_.ReportAlterStatus(ssCompleted, *Index);
}

void TVXLLocalDatabaseManager::CancelAlterIndex(TVXLBaseTable* /*Table*/, TVXLIndex* Index) {
  if (Index) Session_.ReportAlterStatus(ssFailed, *Index);
  CancelCatalogUpdate();
}

void TVXLLocalDatabaseManager::DropIndex(const std::string& TableName, const std::string& IndexName) {
  const std::string Text = FormatVXLMessage("DROP INDEX %s FROM %s", {TableName, IndexName});
  CheckState(*this, Text);
  TVXLBaseTable* Table = nullptr;
  TVXLIndex* Index = nullptr;
  BeginCatalogUpdate(*this, [&] {
    Table = FindStepTable(*this, TableName);
    Index = static_cast<TVXLIndex*>(Table->Indexes().FindByName(IndexName, true));
    Session_.ReportDropStatus(ssStarting, *Index);
  });
  TVXLIndexes& Indexes = Table->Indexes();
  // Tells the failure handler whether the index has left the list. Inserting it again without
  // having removed it would put it there twice.
  bool Dropped = false;
  try {
    if (!Table->SessionTemporary()) Session_.CheckPrivilege(*Table, ptDrop, Text);
    if (!Session_.IsSystemUser()) Table->CheckNotSystem();
    Index->CheckNotReferenced();
    TVXLTableManager& Manager = GetTableManager(*Table, true);
    const int32_t Position = Index->Index();
    try {
      Manager.BeginUpdate();
      // The files come before the list because Position counts the list with the index still in
      // it. With indexes 0, 1 and 2, removing 1 first would make the old 2 the new 1, and the
      // wrong index would be dropped.
      Manager.DropIndex(Position);
      Indexes.Remove(Index);
      Dropped = true;
      Table->IncrementRevision();
      Manager.MarkFilesChanged();
      SaveCatalog(&Manager, {});
    } catch (...) {
      try {
        Manager.CancelUpdate();
      } catch (...) {
      }
      Manager.Close(false);
      TableManagers_->Remove(*Table);
      if (Dropped) {
        // Back at its old position, so that the list again matches the order of the indexes in the
        // files, which the cancelled update left as they were.
        Indexes.Insert(Position, Index);
        Dropped = false;
      }
      throw;
    }
    // Freed pages in its cache were parsed for the dropped definition.
    Manager.Close(false);
    if (Manager.OpenCount == 0) TableManagers_->Remove(*Table);
    Catalog_->ClearReferences();
    Session_.ReportDropStatus(ssCompleted, *Index);
  } catch (...) {
    Session_.ReportDropStatus(ssFailed, *Index);
    CancelCatalogUpdate();
    throw;
  }
  // Freed last: the reports above still read it, and after a failure it is in the list again.
  delete Index;
}

// ------------------------------------------------------------ triggers

TVXLTrigger* TVXLLocalDatabaseManager::BeginCreateTrigger(const std::string& TableName, TVXLVirtualTable*& Table,
                                                          const std::string& TriggerName) {
  // Works for tables and views alike and hands the one it found back in Table. The trigger is not
  // in the list until EndCreateTrigger, so CancelCreateTrigger frees it if the step is given up.
  const std::string Text = FormatVXLMessage("CREATE TRIGGER %s ON %s", {TableName, TriggerName});
  CheckState(*this, Text);
  CatalogManager_->BeginUpdate();
  TVXLTrigger* Trigger = nullptr;
  try {
    Table = FindTriggerTable(*this, TableName);
    if (!Session_.IsSystemUser()) Table->CheckNotSystem();
    CheckTriggerPrivilege(*this, *Table, ptCreate, Text);
    Trigger = static_cast<TVXLTrigger*>(Table->Triggers().CreateItem());
    Trigger->SetName(TriggerName);
    Session_.ReportCreateStatus(ssStarting, *Trigger);
  } catch (...) {
    delete Trigger;
    CatalogManager_->CancelUpdate();
    throw;
  }
  return Trigger;
}

void TVXLLocalDatabaseManager::EndCreateTrigger(TVXLVirtualTable* Table, TVXLTrigger* Trigger) {
  // Done before the trigger is added: if the view is in use the error leaves the list as it was.
  ReleaseTriggerView(*Table);
  TVXLTriggers& Triggers = Table->Triggers();
  Triggers.Add(Trigger);
  try {
    // Inside the try, because a table in use must also take the new trigger out again. No revision
    // is raised here: a trigger lives in the catalog and changes no table file, so earlier backups
    // of the table still match.
    ProveExclusive(*Table);
    SaveCatalog(nullptr, {});
  } catch (...) {
    TakeOut(Triggers, Trigger);
    throw;
  }
  Session_.ReportCreateStatus(ssCompleted, *Trigger);
}

void TVXLLocalDatabaseManager::CancelCreateTrigger(TVXLVirtualTable* Table, TVXLTrigger* Trigger) {
  if (!Trigger) return;
  Session_.ReportCreateStatus(ssFailed, *Trigger);
  if (!Table || !IsMember(Table->Triggers(), Trigger)) delete Trigger;
  CancelCatalogUpdate();
}

TVXLTrigger* TVXLLocalDatabaseManager::BeginAlterTrigger(const std::string& TableName, TVXLVirtualTable*& Table,
                                                         const std::string& TriggerName) {
  const std::string Text = FormatVXLMessage("ALTER TRIGGER %s ON %s", {TableName, TriggerName});
  CheckState(*this, Text);
  TVXLTrigger* Trigger = nullptr;
  BeginCatalogUpdate(*this, [&] {
    Table = FindTriggerTable(*this, TableName);
    Trigger = static_cast<TVXLTrigger*>(Table->Triggers().FindByName(TriggerName, true));
    CheckTriggerPrivilege(*this, *Table, ptAlter, Text);
    Session_.ReportAlterStatus(ssStarting, *Trigger);
  });
  return Trigger;
}

void TVXLLocalDatabaseManager::EndAlterTrigger(TVXLVirtualTable* Table, TVXLTrigger* Trigger) {
  // The trigger was changed in place, so there is no list to put back if one of these calls fails;
  // CancelAlterTrigger reads the old definition from the catalog. The save comes last, after the
  // table or view has proved to be unused.
  ReleaseTriggerView(*Table);
  ProveExclusive(*Table);
  SaveCatalog(nullptr, {});
  Session_.ReportAlterStatus(ssCompleted, *Trigger);
}

void TVXLLocalDatabaseManager::CancelAlterTrigger(TVXLVirtualTable* /*Table*/, TVXLTrigger* Trigger) {
  if (Trigger) Session_.ReportAlterStatus(ssFailed, *Trigger);
  CancelCatalogUpdate();
}

void TVXLLocalDatabaseManager::DropTrigger(const std::string& TableName, const std::string& TriggerName) {
  const std::string Text = FormatVXLMessage("DROP TRIGGER %s FROM %s", {TableName, TriggerName});
  CheckState(*this, Text);
  TVXLVirtualTable* Table = nullptr;
  TVXLTrigger* Trigger = nullptr;
  BeginCatalogUpdate(*this, [&] {
    Table = FindTriggerTable(*this, TableName);
    Trigger = static_cast<TVXLTrigger*>(Table->Triggers().FindByName(TriggerName, true));
    Session_.ReportDropStatus(ssStarting, *Trigger);
  });
  TVXLTriggers& Triggers = Table->Triggers();
  try {
    CheckTriggerPrivilege(*this, *Table, ptDrop, Text);
    if (!Session_.IsSystemUser()) Table->CheckNotSystem();
    Trigger->CheckNotReferenced();
    const int32_t Position = Trigger->Index();
    // Shared by the table and view branches below. A failed save puts the trigger back where it
    // was before the exception goes on.
    auto Remove = [&] {
      Triggers.Remove(Trigger);
      try {
        SaveCatalog(nullptr, {});
      } catch (...) {
        Triggers.Insert(Position, Trigger);
        throw;
      }
    };
    if (auto* Base = dynamic_cast<TVXLBaseTable*>(Table)) {
      // The table is held open exclusively across the save, so nobody can open it while the
      // trigger is leaving. Afterwards an unused manager is removed, and the next open takes the
      // triggers without this one.
      TVXLTableManager& Manager = GetTableManager(*Base, true);
      try {
        Remove();
      } catch (...) {
        Manager.Close(false);
        throw;
      }
      Manager.Close(false);
      if (Manager.OpenCount == 0) TableManagers_->Remove(*Base);
    } else {
      ReleaseTriggerView(*Table);
      Remove();
    }
    Session_.ReportDropStatus(ssCompleted, *Trigger);
  } catch (...) {
    Session_.ReportDropStatus(ssFailed, *Trigger);
    CancelCatalogUpdate();
    throw;
  }
  delete Trigger;
}

// ------------------------------------------------------------ grants

namespace {

// Kind chooses the list that is searched, so a view is not found under the table kind. The result
// is not null: a missing name or an unknown kind raises an error instead.
TVXLPrivilegedConfigObject* FindGrantObject(TVXLSchema& Schema, const std::string& Name, uint8_t Kind) {
  switch (Kind) {
    case TVXLLocalDatabaseManager::okTable:
      return static_cast<TVXLPrivilegedConfigObject*>(Schema.BaseTables().FindByName(Name, true));
    case TVXLLocalDatabaseManager::okView:
      return static_cast<TVXLPrivilegedConfigObject*>(Schema.Views().FindByName(Name, true));
    case TVXLLocalDatabaseManager::okProcedure:
      return static_cast<TVXLPrivilegedConfigObject*>(Schema.Procedures().FindByName(Name, true));
    case TVXLLocalDatabaseManager::okFunction:
      return static_cast<TVXLPrivilegedConfigObject*>(Schema.Functions().FindByName(Name, true));
    default:
      RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"object", Name});
  }
}

}  // namespace

// Shared by the database and the configuration steps: the kind check and
// the grant or revoke itself.
void ApplyPrivilegeChange(TVXLLocalSessionManager& Session, TVXLPrivilegedConfigObject& Object,
                          TVXLAuthorization& Grantee, int32_t Privilege, bool GrantIt) {
  // ptAll passes unchecked because GrantAll and RevokeAll work out the kinds themselves. A single
  // kind must fit the object, for a revoke just as for a grant.
  if (Privilege != ptAll && !PrivilegeAppliesTo(Object, Privilege)) RaiseUnknownPrivilege(Privilege);
  if (GrantIt) {
    // The system user is recognised by its address and is refused as a grantee. A revoke does not
    // ask this.
    if (&Grantee == Session.GetSystemUser()) Grantee.RaiseSystemObjectError();
    if (Privilege == ptAll)
      Object.GrantAll(Session.GetCurrentUser(), &Grantee);
    else
      Object.Grant(Session.GetCurrentUser(), &Grantee, Privilege);
  } else if (Privilege == ptAll) {
    Object.RevokeAll(&Grantee);
  } else {
    Object.Revoke(&Grantee, Privilege, true);
  }
}

namespace {

// Works under two brackets at once: a read of the configuration, where the grantee lives, around
// an update of the catalog, where the object lives. The read stays open until the catalog is
// saved, so the grantee cannot change or go away while it is in use. Administrators alone may do
// this, and unlike the other definition steps it does not refuse an open transaction.
void ChangeObjectPrivileges(TVXLLocalDatabaseManager& D, const std::string& Grantee, const std::string& ObjectName,
                            uint8_t ObjectKind, int32_t Privilege, bool GrantIt) {
  const std::string Word = GetPrivilegeName(Privilege);
  const std::string Text = GrantIt ? FormatVXLMessage("GRANT %s ON %s TO %s", {Word, ObjectName, Grantee})
                                   : FormatVXLMessage("REVOKE %s ON %s FROM %s", {Word, ObjectName, Grantee});
  TVXLLocalSessionManager& S = D.Session();
  D.CheckOpen(Text);
  S.CheckAdministrator(Text);
  D.CheckNotReadOnly(Text);
  const auto Report = [&](int32_t Stage, TVXLConfigObject& Object) {
    if (GrantIt)
      S.ReportGrantPrivilegeStatus(Stage, Object, Word);
    else
      S.ReportRevokePrivilegeStatus(Stage, Object, Word);
  };
  S.ConfigManager().BeginRead();
  try {
    TVXLAuthorization* Authorization = nullptr;
    TVXLPrivilegedConfigObject* Object = nullptr;
    BeginCatalogUpdate(D, [&] {
      Authorization =
          static_cast<TVXLAuthorization*>(S.Configuration().GetAuthorizations()->FindByName(Grantee, true));
      Object = FindGrantObject(*D.Catalog().DefaultSchema(), ObjectName, ObjectKind);
      Report(ssStarting, *Object);
    });
    try {
      if (!S.IsSystemUser()) Object->CheckNotSystem();
      ApplyPrivilegeChange(S, *Object, *Authorization, Privilege, GrantIt);
      D.CatalogManager().EndUpdate();
      Report(ssCompleted, *Object);
    } catch (...) {
      Report(ssFailed, *Object);
      // A failed EndUpdate has already closed the update, hence the test. The read bracket is
      // ended by the outer handler.
      if (D.CatalogManager().IsUpdating()) D.CatalogManager().CancelUpdate();
      throw;
    }
  } catch (...) {
    S.ConfigManager().EndRead();
    throw;
  }
  S.ConfigManager().EndRead();
}

}  // namespace

void TVXLLocalDatabaseManager::GrantPrivileges(const std::string& Grantee, const std::string& ObjectName,
                                               uint8_t ObjectKind, int32_t Privilege) {
  ChangeObjectPrivileges(*this, Grantee, ObjectName, ObjectKind, Privilege, true);
}

void TVXLLocalDatabaseManager::RevokePrivileges(const std::string& Grantee, const std::string& ObjectName,
                                                uint8_t ObjectKind, int32_t Privilege) {
  ChangeObjectPrivileges(*this, Grantee, ObjectName, ObjectKind, Privilege, false);
}

// Clears a user or role that is being dropped out of this database's catalog. It opens the
// database itself and closes it again, so the caller need not have it open.
void TVXLLocalDatabaseManager::DropAuthorizationPrivileges(TVXLAuthorization& Authorization) {
  Open(ltShared);
  std::exception_ptr Failure;
  try {
    // A read-only catalog keeps what it holds.
    if (Database_.ReadOnly()) {
      Close(false);
      return;
    }
    CatalogManager_->BeginUpdate();
    try {
      // Null for an authorization that is not a user; then the privileges go and the creator is
      // left alone, as CreatorDropped takes a user.
      auto* User = dynamic_cast<TVXLUser*>(&Authorization);
      const auto Clear = [&](TVXLPrivilegedConfigObject& Object) {
        Object.RevokeAll(&Authorization);
        if (User) Object.CreatorDropped(User);
      };
      TVXLSchema& Schema = *Catalog_->DefaultSchema();
      for (TVXLPrivilegedConfigObjects* List :
           {static_cast<TVXLPrivilegedConfigObjects*>(&Schema.BaseTables()),
            static_cast<TVXLPrivilegedConfigObjects*>(&Schema.Views()),
            static_cast<TVXLPrivilegedConfigObjects*>(&Schema.Procedures()),
            static_cast<TVXLPrivilegedConfigObjects*>(&Schema.Functions())})
        for (int32_t I = 0; I < List->Count(); ++I) Clear(*List->GetItem(I));
      // The schema carries privileges of its own beside those of the objects in its lists.
      Clear(Schema);
      CatalogManager_->EndUpdate();
    } catch (...) {
      if (CatalogManager_->IsUpdating()) CatalogManager_->CancelUpdate();
      throw;
    }
  } catch (...) {
    // Kept and not thrown yet, so that the database is closed first. An error from that close is
    // reported only when there was no earlier one.
    Failure = std::current_exception();
  }
  try {
    Close(false);
  } catch (...) {
    if (!Failure) Failure = std::current_exception();
  }
  if (Failure) std::rethrow_exception(Failure);
}

}  // namespace vxl
