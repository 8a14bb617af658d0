// MIGRATE DATABASE FROM: a migrator module describes the objects of another
// data source as statements of this engine, and the database runs them.
#include <memory>
#include <string>

#include "foundation/vxlerror.h"
#include "foundation/vxlstringlist.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlconfig.h"
#include "model/vxlcursor.h"
#include "model/vxlstmtmgr.h"
#include "model/vxltextfilter.h"

namespace vxl {

// Runs the SQL that a migrator module produces, one statement at a time, to recreate another
// source's objects here. Tables come first, each with its optional rows, then its indexes and
// triggers; views, functions and procedures follow once the table loop has finished. Every text
// goes through ExecuteStatement, which owns the prepared statement and its cursor and frees the
// cursor first. A stop asked for through the progress report ends the run, but nothing here drops
// what was already created.
void TVXLLocalDatabaseManager::ExecuteStatement(const std::string& SQL) {
  std::unique_ptr<TVXLStatementManager> Statement(PrepareStatement(SQL));
  std::unique_ptr<TVXLCursor> Cursor(Statement->Execute());
}

bool TVXLLocalDatabaseManager::Migrate(const std::string& MigratorName,
                                       const std::function<void(TVXLParamValues& Params)>& SetParams,
                                       bool WithData) {
  const std::string Text = FormatVXLMessage("MIGRATE FROM %s", {MigratorName});
  CheckOpen(Text);
  CheckNotReadOnly(Text);
  CheckNoTransaction(Text);
  // The checks above come before the first status, so a refused call raises without any migration
  // status being reported.
  Session_.ReportMigrateStatus(0, Database_);
  bool Continue = true;
  try {
    Session_.ConfigManager().BeginRead();
    TVXLMigrator* Migrator = nullptr;
    try {
      Migrator = static_cast<TVXLMigrator*>(Session_.Configuration().Migrators().FindByName(MigratorName, true));
    } catch (...) {
      Session_.ConfigManager().EndRead();
      throw;
    }
    Session_.ConfigManager().EndRead();
    Migrator->LoadParams(true);
    // Closes the module on every way out of the block, before the final status is reported. Errors
    // are swallowed because an exception leaving a destructor would end the process.
    struct TCloseModule {
      TVXLMigrator& M;
      ~TCloseModule() {
        try {
          M.CloseModule();
        } catch (...) {
        }
      }
    } Close{*Migrator};
    if (SetParams) SetParams(Migrator->Params());
    Migrator->StoreParams();

    std::string Statement;
    TVXLStringsList Tables;
    Migrator->GetTableNames(Tables);
    for (int32_t T = 0; T < Tables.Count() && Continue; ++T) {
      const std::string Table = Tables.Item(T);
      Migrator->GetCreateTableStatement(Table, Statement);
      // Cleared first, so that a statement which creates no table cannot send rows into the table
      // of the previous pass.
      LastCreatedTable = nullptr;
      ExecuteStatement(Statement);
      if (WithData && LastCreatedTable) {
        TVXLTableManager& Manager = GetTableManager(*LastCreatedTable, false);
        Session_.BeginProgress();
        try {
          Manager.BeginUpdate();
          try {
            int32_t RowCount = 0;
            Migrator->GetRowsToInsert(Table, RowCount);
            // At least 1, since the capacity is a divisor below. With 50, the update is flushed
            // after rows 50, 100 and so on.
            const int32_t Capacity = std::max(1, Manager.GetRowCacheCapacity());
            for (int32_t RowNo = 1; RowNo <= RowCount; ++RowNo) {
              Migrator->GetInsertStatement(Table, Statement);
              // The module may run out before RowCount; Continue stays true, so the indexes and
              // triggers are still created.
              if (Statement.empty()) break;
              ExecuteStatement(Statement);
              if (RowNo % Capacity == 0) Manager.FlushUpdate();
              // Multiplied in 64 bits: row 30,000,000 times 100 is 3,000,000,000, past the int32_t
              // limit.
              Continue = Session_.UpdateProgress(static_cast<int32_t>(int64_t{RowNo} * 100 / RowCount));
              if (!Continue) break;
            }
            // Also reached after a stop, so the rows inserted until then are kept.
            Manager.EndUpdate();
          } catch (...) {
            try {
              Manager.CancelUpdate();
            } catch (...) {
            }
            throw;
          }
        } catch (...) {
          Session_.EndProgress();
          Manager.Close(false);
          throw;
        }
        Session_.EndProgress();
        Manager.Close(false);
      }
      if (!Continue) break;
      TVXLStringsList Names;
      Migrator->GetIndexNames(Table, Names);
      for (int32_t I = 0; I < Names.Count(); ++I) {
        Migrator->GetCreateIndexStatement(Table, Names.Item(I), Statement);
        ExecuteStatement(Statement);
      }
      // Created after the rows, so the copied rows fire none of these triggers.
      Migrator->GetTriggerNames(Table, Names);
      for (int32_t I = 0; I < Names.Count(); ++I) {
        Migrator->GetCreateTriggerStatement(Table, Names.Item(I), Statement);
        ExecuteStatement(Statement);
      }
    }
    if (Continue) {
      TVXLStringsList Names;
      Migrator->GetViewNames(Names);
      for (int32_t I = 0; I < Names.Count(); ++I) {
        Migrator->GetCreateViewStatement(Names.Item(I), Statement);
        ExecuteStatement(Statement);
      }
      Migrator->GetFunctionNames(Names);
      for (int32_t I = 0; I < Names.Count(); ++I) {
        Migrator->GetCreateFunctionStatement(Names.Item(I), Statement);
        ExecuteStatement(Statement);
      }
      Migrator->GetProcedureNames(Names);
      for (int32_t I = 0; I < Names.Count(); ++I) {
        Migrator->GetCreateProcedureStatement(Names.Item(I), Statement);
        ExecuteStatement(Statement);
      }
    }
  } catch (...) {
    Session_.ReportMigrateStatus(1, Database_);
    throw;
  }
  Session_.ReportMigrateStatus(Continue ? 2 : 1, Database_);
  return Continue;
}

}  // namespace vxl
