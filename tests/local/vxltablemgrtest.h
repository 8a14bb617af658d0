// Fixtures of the table manager tests: a database of one logged-in session
// (session and database managers; the catalog built in code and never
// saved), tables with
// columns, keys, foreign keys, checks and triggers, SQL bodies compiled with
// the real parser and validater against the table's columns, and row
// helpers by column name.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcatalog.h"
#include "model/vxlcatalogexpr.h"
#include "model/vxlconfig.h"
#include "model/vxldefaults.h"
#include "model/vxlenginemgr.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "model/vxltrigger.h"
#include "sql/vxlbuilder.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparser.h"
#include "sql/vxlvalidate.h"

namespace vxl::test {

// An expression of a column or a check constraint, compiled against the
// owning table's columns.
class TTableExpr : public TVXLCompiledExpr {
 public:
  // AOwner is the column or constraint the expression belongs to. It is kept as a plain pointer
  // and not owned, and the table's columns are found through it.
  TTableExpr(TVXLCatalogExprKind AKind, TVXLConfigObject* AOwner) : Kind(AKind), Owner(AOwner) {}
  ~TTableExpr() override { FreeRoot(); }

  // Gives null for an owner of another type and for a constraint that has no table; FindColumn
  // then finds no column at all.
  TVXLColumns* TableColumns() const {
    if (auto* C = dynamic_cast<TVXLColumn*>(Owner)) return C->GetColumns();
    if (auto* K = dynamic_cast<TVXLConstraint*>(Owner)) return K->GetTable() ? &K->GetTable()->Columns() : nullptr;
    return nullptr;
  }
  TVXLColumn* FindColumn(const std::string& Name) const {
    TVXLColumns* Columns = TableColumns();
    // The false asks for a null result instead of an error when the name is unknown, which
    // TableHasColumn and ResolveReference both test for.
    return Columns ? static_cast<TVXLColumn*>(Columns->FindByName(Name, false)) : nullptr;
  }

  std::unique_ptr<TVXLExprToken> Parse() override {
    // Trigger kinds don't come here by way of MakeTableExpr, which gives them the engine's own
    // classes.
    if (Kind == TVXLCatalogExprKind::TriggerBody || Kind == TVXLCatalogExprKind::TriggerCondition) return nullptr;
    TVXLExprParser Parser;
    Parser.Init(*this);
    return Parser.ParseExpression(0x7FF);
  }
  // Without a parsed expression there is nothing to check, so a column without a default or
  // generated expression passes.
  void Validate() override {
    if (!Root()) return;
    Validater.Init(this);
    // Condition mode is on for check constraints alone; defaults and generated expressions are
    // validated as plain values.
    Validater.ConditionMode = Kind == TVXLCatalogExprKind::Check;
    Validater.Validate();
  }
  std::string BuildText(const TVXLExprToken* Token, bool WithPlan, bool WithCosts, bool WithValues) override {
    TVXLExprBuilder Builder;
    // A null Token stands for the whole expression.
    return Builder.BuildText(Token ? Token : Root(), WithPlan, WithCosts, WithValues);
  }
  std::string GetDefaultTableName() override { return "T"; }
  // The table token is ignored, since an expression of this class sees the columns of just one
  // table.
  bool TableHasColumn(TVXLExprToken*, TVXLExprToken* ColumnToken) override {
    return FindColumn(ColumnToken->Name) != nullptr;
  }
  // Copies the column's type details into the token, so that the expression around it can be
  // typed. The column number is the same index that Row.GetValue takes, which ties the reference
  // to its place in a row buffer.
  void ResolveReference(TVXLExprToken* Token, TVXLTokenKind K) override {
    if (K != TokenKind::ColumnReference) return;
    TVXLColumn* C = FindColumn(Token->Name);
    if (!C) RaiseErrorAt("The column " + Token->Name + " does not exist", Token->Line, Token->Column);
    Token->DataType = C->DataType();
    Token->SubType = C->SubType();
    Token->Size = C->Length();
    Token->Scale = C->Scale();
    Token->Collation = C->Collation();
    Token->SetColumnNo(C->Index());
    Token->SetColumnId(C->ID());
  }
  void AddReferencedColumn(TVXLExprToken* Token) override {
    // Only a column records what its expression refers to, as Total does with Qty and Price; for a
    // check constraint the cast fails and nothing is kept.
    if (auto* C = dynamic_cast<TVXLColumn*>(Owner)) C->AddReferencedColumn(*Token);
  }

  TVXLCatalogExprKind Kind;
  TVXLConfigObject* Owner;
  TVXLExprValidater Validater;
};

// Trigger bodies and conditions are the engine's own: they run through the
// statement dispatch.
inline std::unique_ptr<TVXLCompiledExpr> MakeTableExpr(TVXLCatalogExprKind Kind, TVXLConfigObject* Owner,
                                                       TVXLCatalog* Catalog) {
  // Chooses the class by kind. TTestDatabase installs this function as the catalog's expression
  // factory, so the texts of checks, defaults, generated columns and triggers set in a test are
  // compiled by what it returns.
  if (Kind == TVXLCatalogExprKind::TriggerBody || Kind == TVXLCatalogExprKind::TriggerCondition) {
    std::unique_ptr<TVXLCatalogExpr> Expr;
    if (Kind == TVXLCatalogExprKind::TriggerBody)
      Expr = std::make_unique<TVXLTriggerRoutine>(dynamic_cast<TVXLTrigger*>(Owner));
    else
      Expr = std::make_unique<TVXLTriggerExpr>(dynamic_cast<TVXLTrigger*>(Owner));
    // The trigger classes get the catalog from here; a TTableExpr finds its columns through its
    // owner and doesn't need it.
    Expr->SetCatalog(Catalog);
    return Expr;
  }
  return std::make_unique<TTableExpr>(Kind, Owner);
}

// The zeros let a test leave out the later fields. A Length of 0 means that AddColumn doesn't set
// the length at all.
struct TColumnDef {
  const char* Name;
  int32_t DataType;
  int32_t SubType = 0;
  int32_t Length = 0;
};

// The configuration folder every table test session shares, so that the
// sessions of one database (in this process or a forked one) hold distinct
// slots of its lock file. Made once per process, removed at exit.
inline const std::string& TableTestConfigPath() {
  // Makes the folder in its constructor and removes it in its destructor. As a static local it is
  // built on the first call and destroyed at normal process exit.
  struct TFolder {
    TFolder() {
      const char* Base = std::getenv("VXL_TEST_TMP");
      const std::string Root =
          Base != nullptr && *Base != '\0' ? Base : std::filesystem::temp_directory_path().string();
      std::filesystem::create_directories(Root);
      std::string Template = Root + "/vxltables-XXXXXX";
      // mkdtemp writes the unique name over the six X characters in place, so it needs the
      // string's own buffer. Path is taken over only when that succeeds.
      if (::mkdtemp(Template.data()) != nullptr) Path = Template;
      std::filesystem::create_directories(Path + "/config");
    }
    ~TFolder() {
      // The overload with an error code doesn't throw, which matters in a destructor that runs at
      // exit. An empty Path skips the removal.
      std::error_code Ignored;
      if (!Path.empty()) std::filesystem::remove_all(Path, Ignored);
    }
    std::string Path;
  };
  // Must come before ConfigPath, which is built from its Path.
  static TFolder Folder;
  static const std::string ConfigPath = Folder.Path + "/config";
  return ConfigPath;
}

// A folder of its own under the tests' folder, named Prefix, the process id
// and a count (processes and tests running side by side never share one).
inline std::string NewTestFolder(const std::string& Prefix) {
  // Atomic, so that threads asking at the same time get different numbers. The first is 1: prefix
  // db in process 4321 gives db4321-1.
  static std::atomic<int32_t> Count{0};
  // The parent path takes off the last part, config, so the new folder lies beside the
  // configuration and is removed with it at exit.
  const std::string Folder = std::filesystem::path(TableTestConfigPath()).parent_path().string() + "/" + Prefix +
                             std::to_string(::getpid()) + "-" + std::to_string(++Count);
  std::filesystem::create_directories(Folder);
  return Folder;
}

// One session's database "Test" in Folder of FileManager ("": a folder
// "Test" of a file manager that is not in memory). The session is logged in
// as Administrator; the database entry lives only in the session's
// configuration (never saved).
class TTestDatabase {
 public:
  // The initializers run in the order of the member declarations further down, and each needs the
  // ones before it: the session needs the engine, the entry a logged-in configuration, and the
  // manager the entry and the session. Moving a member declaration changes this order.
  explicit TTestDatabase(TVXLFileManager& FileManager, const std::string& Folder = "")
      : Session(Engine), Config(Connect(Session)), Entry(AddEntry(Config, Folder)),
        Owner(std::make_unique<TVXLLocalDatabaseManager>(Entry, FileManager, Session)), DB(*Owner),
        Catalog(DB.Catalog()) {
    // Must be set before a test adds checks, defaults or triggers, because their expressions come
    // from this factory.
    SetCatalogExprFactory(&MakeTableExpr);
    // Small values, so that a test that meets a row locked by another session gets its error soon.
    Session.RecordLockRetryCount = 2;
    Session.RecordLockWaitTime = 5;
    Session.SetProgressTimeInterval(0);
    DB.Open(ltNone);
  }
  // A destructor that lets an exception out ends the process, so a failed close is swallowed. The
  // database is closed here, while the session and engine it uses still exist.
  ~TTestDatabase() {
    try {
      DB.Close(false);
    } catch (...) {
    }
  }
  // DB, Config, Entry and Catalog refer to parts of this same object; a copy would go on using
  // those of the original.
  TTestDatabase(const TTestDatabase&) = delete;
  TTestDatabase& operator=(const TTestDatabase&) = delete;

  // A file of the database's folder.
  std::string File(const std::string& Name) const { return DB.GetFolder() + Name; }

  // The request code of the last event the session logged.
  int32_t LastLoggedFunction() const { return Session.LastLogEvent().Function; }

  // Number must differ between the tables of one database. The table isn't ready to open yet:
  // indexes and constraints may follow, and Finish must come after them.
  TVXLBaseTable& AddTable(const std::string& Name, int32_t Number, std::initializer_list<TColumnDef> Columns) {
    std::unique_ptr<TVXLBaseTable> Table(static_cast<TVXLBaseTable*>(
        Catalog.DefaultSchema()->BaseTables().CreatePrivilegedItem(Config.GetSystemUser())));
    Table->SetName(Name);
    Table->SetTableNumber(Number);
    TVXLBaseTable* T = Catalog.DefaultSchema()->BaseTables().AddOwned(std::move(Table));
    T->GrantDefaultPrivileges();
    // Comes before the declared columns, so the row ID is value 0 of a row buffer and the first
    // column in Columns is value 1.
    T->AddRowIDColumn();
    for (const TColumnDef& D : Columns) AddColumn(*T, D);
    return *T;
  }
  TVXLColumn& AddColumn(TVXLBaseTable& T, const TColumnDef& D) {
    std::unique_ptr<TVXLColumn> C(static_cast<TVXLColumn*>(T.Columns().CreateItem()));
    C->SetName(D.Name);
    C->SetDataType(D.DataType);
    C->SetSubType(D.SubType);
    if (D.Length > 0) C->SetLength(D.Length);
    return *T.Columns().AddOwned(std::move(C));
  }
  TVXLColumn& Column(TVXLBaseTable& T, const std::string& Name) {
    // The result is dereferenced without a test, so this relies on the true argument raising an
    // error for an unknown name.
    return *static_cast<TVXLColumn*>(T.Columns().FindByName(Name, true));
  }
  // The columns must already be in T, and their order in the list becomes their order in the key.
  // The index's number is its place among the table's indexes, so the order of calls matters to
  // tests that search by number.
  TVXLIndex& AddIndex(TVXLBaseTable& T, const std::string& Name, TVXLIndexType Type,
                      std::initializer_list<const char*> Columns) {
    std::unique_ptr<TVXLIndex> I(static_cast<TVXLIndex*>(T.Indexes().CreateItem()));
    I->SetName(Name);
    I->SetIndexType(Type);
    for (const char* Name2 : Columns) {
      std::unique_ptr<TVXLIndexColumn> IC(static_cast<TVXLIndexColumn*>(I->Columns().CreateItem()));
      IC->SetColumn(&Column(T, Name2));
      I->Columns().AddOwned(std::move(IC));
    }
    return *T.Indexes().AddOwned(std::move(I));
  }
  // Makes the index and the constraint that it enforces under one name. Types other than primary
  // and unique get a foreign key index.
  TVXLConstraint& AddKey(TVXLBaseTable& T, const std::string& Name, TVXLConstraintType Type,
                         std::initializer_list<const char*> Columns) {
    TVXLIndex& Index = AddIndex(T, Name, Type == ctPrimaryKey ? itPrimaryKey : Type == ctUnique ? itUnique : itForeignKey,
                                Columns);
    std::unique_ptr<TVXLConstraint> C(static_cast<TVXLConstraint*>(T.Constraints().CreateItem()));
    C->SetName(Name);
    C->SetConstraintType(Type);
    for (const char* Name2 : Columns) {
      std::unique_ptr<TVXLConstraintColumn> CC(static_cast<TVXLConstraintColumn*>(C->Columns().CreateItem()));
      CC->SetColumn(&Column(T, Name2));
      C->Columns().AddOwned(std::move(CC));
    }
    C->SetEnforcingIndex(&Index);
    return *T.Constraints().AddOwned(std::move(C));
  }
  // Links both sides: the new constraint points to its target, and the target key gets a source
  // entry that leads back. The entry is what lets a deletion in Target find the rows of T that
  // refer to it, so TargetKey must exist first.
  TVXLConstraint& AddForeignKey(TVXLBaseTable& T, const std::string& Name, std::initializer_list<const char*> Columns,
                                TVXLBaseTable& Target, TVXLConstraint& TargetKey) {
    TVXLConstraint& C = AddKey(T, Name, ctForeignKey, Columns);
    C.SetTargetTable(&Target);
    C.SetTargetConstraint(&TargetKey);
    std::unique_ptr<TVXLSourceConstraint> S(
        static_cast<TVXLSourceConstraint*>(TargetKey.SourceConstraints().CreateItem()));
    S->SetTable(&T);
    S->SetConstraint(&C);
    TargetKey.SourceConstraints().AddOwned(std::move(S));
    return C;
  }
  // Condition is SQL text such as Qty > 0. Its names are looked up among T's columns, which must
  // therefore exist by the time it is compiled.
  TVXLConstraint& AddCheck(TVXLBaseTable& T, const std::string& Name, const std::string& Condition) {
    std::unique_ptr<TVXLConstraint> C(static_cast<TVXLConstraint*>(T.Constraints().CreateItem()));
    C->SetName(Name);
    C->SetConstraintType(ctCheck);
    TVXLConstraint& Result = *T.Constraints().AddOwned(std::move(C));
    Result.CheckExpr().SetText(Condition);
    return Result;
  }
  // Body: the statements between BEGIN and END of the trigger's body.
  TVXLTrigger& AddTrigger(TVXLBaseTable& T, const std::string& Name, TVXLTriggerActionTime Time,
                          TVXLTriggerActionType Type, std::initializer_list<const char*> Columns = {},
                          const std::string& Body = {}) {
    std::unique_ptr<TVXLTrigger> Tr(static_cast<TVXLTrigger*>(T.Triggers().CreateItem()));
    Tr->SetName(Name);
    Tr->SetActionTime(Time);
    Tr->SetActionType(Type);
    // The name goes between double quotes as it is, so it must not contain one itself. With the
    // name Log and an empty body the text is a TRIGGER "Log" whose BEGIN and END have nothing
    // between them.
    Tr->Body().SetText("TRIGGER \"" + Name + "\" BEGIN " + Body + " END");
    for (const char* Name2 : Columns) {
      std::unique_ptr<TVXLTriggerColumn> TC(static_cast<TVXLTriggerColumn*>(Tr->TriggerColumns().CreateItem()));
      TC->SetColumn(&Column(T, Name2));
      Tr->TriggerColumns().AddOwned(std::move(TC));
    }
    return *T.Triggers().AddOwned(std::move(Tr));
  }
  // Lays the table out (row size) once its definition is complete.
  void Finish(TVXLBaseTable& T) { T.Validate(); }

  // Each call counts as one open of the table's single manager and needs its own release or close
  // before the manager really closes.
  TVXLTableManager& Open(TVXLBaseTable& T, bool Exclusive = false) { return DB.GetTableManager(T, Exclusive); }

  // The declaration order is the order of construction, and destruction runs backwards, so the
  // database manager in Owner goes before the session and the engine.
  TVXLEngineManager Engine;
  TVXLLocalSessionManager Session;
  TVXLConfig& Config;
  TVXLDatabaseContainer& Entry;
  std::unique_ptr<TVXLLocalDatabaseManager> Owner;
  TVXLLocalDatabaseManager& DB;
  TVXLCatalog& Catalog;

 private:
  // The configuration path is set before connecting and the login comes after it. The returned
  // configuration initializes Config, so the session is logged in by the time AddEntry uses it.
  static TVXLConfig& Connect(TVXLLocalSessionManager& S) {
    S.Settings().SetConfigPath(TableTestConfigPath());
    S.Connect("tables", "TableTest", "");
    S.Login("Administrator", DefaultAdministratorPassword);
    return S.Configuration();
  }
  static TVXLDatabaseContainer& AddEntry(TVXLConfig& C, const std::string& Folder) {
    auto* D = static_cast<TVXLDatabaseContainer*>(C.Databases().CreatePrivilegedItem(C.GetSystemUser()));
    D->SetName("Test");
    // With no Folder the path is the relative name Test, which an in-memory file manager can take
    // as it is.
    D->SetPath(Folder.empty() ? "Test" : Folder);
    C.Databases().Add(D);
    return *D;
  }
};

// A session's database on Folder, its user allowed everything.
struct TGrantedTestDatabase : TTestDatabase {
  TGrantedTestDatabase(TVXLFileManager& FM, const std::string& Folder) : TTestDatabase(FM, Folder) {
    Entry.GrantDefaultPrivileges();
  }
};

// A row of M with the named values set (nullptr: NULL).
using TValues = std::vector<std::pair<const char*, std::string>>;

// The text <null> sets NULL and an empty string does not. Other text goes through SetAsString, so
// integer columns take digits. Columns that aren't named keep what the buffer had, and an unknown
// name is an error.
inline void SetValues(TVXLTableManager& M, TVXLTableRow& Row, const TValues& Values) {
  for (const auto& [Name, Text] : Values) {
    TVXLColumn* C = static_cast<TVXLColumn*>(M.GetColumns().FindByName(Name, true));
    TVXLValue* V = Row.GetValue(C->Index());
    if (Text == "<null>")
      V->SetNull(true);
    else
      V->SetAsString(Text);
  }
}

// What a later UpdateRow or DeleteRow needs to address the stored row: its number, stamp and
// version.
struct TInserted {
  int32_t RowNo = 0, Stamp = 0, Version = 0;
};

// Starts from a new buffer, in which columns that Values doesn't name are NULL until the table
// supplies a default, identity or generated value.
inline TInserted InsertRow(TVXLTableManager& M, const TValues& Values) {
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  SetValues(M, *Row, Values);
  TInserted R;
  M.InsertRow(*Row, R.RowNo, R.Stamp, R.Version, false);
  return R;
}

// Gives NULL as <null>, the same marker SetValues reads, so it stays distinct from an empty
// string.
inline std::string ValueOf(TVXLTableManager& M, TVXLTableRow& Row, const char* Name) {
  TVXLColumn* C = static_cast<TVXLColumn*>(M.GetColumns().FindByName(Name, true));
  TVXLValue* V = Row.GetValue(C->Index());
  return V->GetIsNull() ? "<null>" : V->GetAsString();
}

// Every live row's values of one column in physical order.
inline std::vector<std::string> ColumnValues(TVXLTableManager& M, const char* Name) {
  std::vector<std::string> Out;
  std::unique_ptr<TVXLTableRow> Row = M.NewRowBuffer();
  // Row numbers start at 1 and the last one is included. Deleted rows leave gaps, so a number
  // counts only if it can be read and its row is live. One buffer serves for all rows.
  for (int32_t No = 1; No <= M.GetLastRowNumber(); ++No)
    if (M.ReadRow(No, *Row) && Row->GetStatus() == rsLive) Out.push_back(ValueOf(M, *Row, Name));
  return Out;
}

// Passes when Action throws an EVXLException with this code whose message contains Text; an empty
// Text checks the code alone. Failures are recorded without ending the test, and exceptions of
// other types are not caught here.
template <typename F>
void ExpectVXLError(int32_t Code, const std::string& Text, F&& Action) {
  try {
    Action();
    // Reached only if Action returned without an error.
    ADD_FAILURE() << "expected error " << Code << " " << Text;
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorCode(), Code) << E.what();
    if (!Text.empty()) {
      EXPECT_NE(std::string(E.what()).find(Text), std::string::npos) << E.what() << " / wanted: " << Text;
    }
  }
}

}  // namespace vxl::test
