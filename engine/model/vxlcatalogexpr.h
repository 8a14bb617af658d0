// The compiled expressions of the metadata and of client statements.
//
// Every SQL text that belongs to the metadata (a routine, job or trigger
// body, a check constraint, a column expression, the query of a view) and
// every statement a client prepares is held in an expression of this family.
// A class decides three things for its SQL: the grammar entry and parse
// flags, the result type the validater demands, and how the name-resolution
// hooks of the compiled expression are answered. Parsing, validating and
// printing use the single parser, validater and builder the configuration
// holds; names resolve in the catalog of the database that a token names.
//
// Owner: the object whose SQL this is (column, constraint, trigger, routine,
// view, job), or nil for a session's statements. It is fixed at construction
// and not owned; the owner owns the expression.
//
// Current and home catalog: names resolve in the current catalog, which
// follows USE and database qualifiers while the expression is validated and
// returns to the home catalog at the start of every Parse, Validate and
// ValidateDependencies. Every database announced through the
// configuration's database-entered event is announced as left again by the
// dependency pass (which Validate also runs when it fails).
//
// Derived tables: a FROM sub-query resolves to a derived table of the
// catalog whose definition points into this expression's tree. Before the
// tree goes (freed, replaced, reprepared, or with the expression), the
// expression removes from their catalogs the derived tables that still
// point into it, so that no derived table outlives the tree it points at.
// The catalogs it resolved such sub-queries in (its home catalog, or one a
// USE entered) must therefore outlive its tree; a change of home catalog
// lets go of them at once.
//
// Not thread-safe: the configuration's parser, validater and builder are
// shared; callers compile one expression of a configuration at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/vxlcompiledexpr.h"
#include "sql/vxlparser.h"

namespace vxl {

class TVXLConfig;
class TVXLConfigObject;
class TVXLCatalog;
class TVXLDatabaseContainer;
class TVXLUser;
class TVXLVirtualTable;
class TVXLBaseTable;
class TVXLView;
class TVXLColumn;
class TVXLConstraint;
class TVXLTrigger;

class TVXLCatalogExpr : public TVXLCompiledExpr {
 public:
  // CreateForObject: Owner may be nil. The catalogs are nil until SetCatalog.
  explicit TVXLCatalogExpr(TVXLConfigObject* Owner = nullptr);
  // Removes the derived tables that point into the tree first.
  ~TVXLCatalogExpr() override;

  TVXLConfigObject* Owner() const { return Owner_; }
  // The user the expression is compiled for; nil: no visibility check.
  TVXLUser* User = nullptr;

  // Home and current catalog. A different home catalog first removes the
  // derived tables made for the tree.
  void SetCatalog(TVXLCatalog* Catalog);
  TVXLCatalog* HomeCatalog() const { return HomeCatalog_; }
  TVXLCatalog* CurrentCatalog() const { return CurrentCatalog_; }
  // The current catalog becomes the home catalog again.
  void ResetCatalog();
  // The configuration whose parser, validater and builder compile this
  // expression; by default the root of the home catalog or of the owner.
  void SetConfig(TVXLConfig* Config) { Config_ = Config; }
  TVXLConfig* GetConfig() const;

  // The catalog of the database that Token names: the entry of its database
  // qualifier (401 when there is none), else that of its table reference's
  // qualifier, else the current catalog. 100 when that database's catalog
  // has not been read.
  TVXLCatalog* GetTokenCatalog(const TVXLExprToken* Token);

  // The table whose columns unqualified references use; nil here.
  virtual TVXLVirtualTable* GetContextTable();

  // ---- TVXLCompiledExpr ----
  std::string GetDescription() const override { return "expression"; }
  // ResetCatalog, then the grammar entry of the class with its flags.
  std::unique_ptr<TVXLExprToken> Parse() override;
  // ResetCatalog, then the validater with the class's demanded result type.
  // When validation raises, the dependency pass runs before the error
  // leaves, so no database stays entered.
  void Validate() override;
  void ValidateDependencies() override;
  void EnterUseDatabase(TVXLExprToken* Token) override;
  void LeaveUseDatabase(TVXLExprToken* Token) override;
  void ExpandTableColumns(TVXLExprToken* Query, TVXLExprToken* TableRef, TVXLExprToken* StarColumn,
                          int32_t& ColumnNo) override;
  void ExpandStatementColumns(TVXLExprToken* TableToken, TVXLExprToken* ColumnList) override;
  void OpenQualifiedDatabase(TVXLExprToken* Token) override;
  void CloseQualifiedDatabase(TVXLExprToken* Token) override;
  std::unique_ptr<TVXLExprToken> GetFunctionParam(const std::string& Name, int32_t Index) override;
  std::unique_ptr<TVXLExprToken> GetProcedureParam(const std::string& Name, int32_t Index) override;
  bool TableHasColumn(TVXLExprToken* TableRef, TVXLExprToken* ColumnToken) override;
  // The token's catalog resolves it; a FROM sub-query's derived table is
  // remembered, to be removed when the tree goes.
  void ResolveReference(TVXLExprToken* Token, TVXLTokenKind Kind) override;
  bool HasTextIndex(TVXLExprToken* ColumnToken) override;

  // ---- The definitions the tree was compiled from ----
  // The tree's column numbers, its expansion of "*" and its types are
  // those of the definitions the compile read. Another process may replace
  // a table's definition and files afterwards (ALTER TABLE): the catalog
  // of this session then reads the new definition into the same table
  // object, and the tree no longer describes it. The compile notes the
  // definition (object ID and revision) of each base table that a table
  // reference names, in its home catalog or in the catalog of another
  // database it qualifies, and of each view of the home catalog one names
  // (ID and text), with every base table and view its definition reads at
  // any depth: a reference to a view reads its columns by the numbers of
  // the rows under it (an updateable view's are its base table's).
  // Whether Table, as its definition stands now, is the one the tree was
  // compiled from (True for a table the tree did not note).
  bool CompiledFrom(const TVXLBaseTable& Table) const;
  // Whether View, as its definition stands now, and each table and view
  // its compiled definition read (as the view's manager opened it) are
  // those the tree was compiled from (True for a view the tree did not
  // note).
  bool CompiledFrom(const TVXLView& View) const;
  // Whether each table and view the tree noted still has that definition
  // in its catalog as this session has read it, and no run of the tree met
  // another one (MarkStale). The home catalog is the caller's to have
  // read; its part is cheap while its definition epoch stands where it
  // stood at the last answer. Another database's catalog is entered for
  // the check (the configuration's database-entered event, which reads it
  // again when another process changed it) and left again; a database
  // that can no longer be entered answers False, so that the compile
  // reports why.
  bool DefinitionsCurrent() const;
  // A run of the tree met a table of another definition: the tree must be
  // compiled again.
  void MarkStale() const { Stale_ = true; }
  bool MarkedStale() const { return Stale_; }
  bool NotesDefinitions() const { return !TablesRead_.empty(); }
  // The inherited Unprepare, then the owner is marked modified: a text
  // change of a metadata expression marks its catalog or configuration.
  void Unprepare() override;
  // The configuration's builder: the expression entry for Token (the root
  // when nil). Empty without a builder.
  std::string BuildText(const TVXLExprToken* Token, bool WithPlan, bool WithCosts, bool WithValues) override;

 protected:
  enum class TGrammarEntry { Expression, Statement, Query, Function, Procedure, Job, Trigger, Script };
  // The grammar entry and flags Parse uses.
  virtual TGrammarEntry GetGrammarEntry() const { return TGrammarEntry::Expression; }
  virtual TVXLParseFlags GetParseFlags() const { return ParseFlags::CatalogExpression; }
  // The data type and subtype the validater demands of the root (0, 0: none).
  virtual void GetExpectedType(int32_t& DataType, int32_t& SubType) const;
  // The catalog the expression belongs to when none was set (jobs: the
  // Configuration database's).
  virtual TVXLCatalog* GetDefaultHomeCatalog() const { return nullptr; }
  // The builder text of Token through the statement or query entry.
  enum class TBuildEntry { Expression, Statement, Query };
  virtual TBuildEntry GetBuildEntry() const { return TBuildEntry::Expression; }
  // The entry of the database named Name; 401 when there is none.
  TVXLDatabaseContainer* FindDatabase(const std::string& Name);
  // Its catalog; 100 when it has not been read.
  static TVXLCatalog* DatabaseCatalog(TVXLDatabaseContainer* Database);
  // The first FROM reference of the root when it is a query, else nil.
  const TVXLExprToken* FirstFromReference() const;
  // Removes the derived tables made for the tree that goes, and forgets
  // the definitions it was compiled from.
  void RootFreeing() override {
    ReleaseDerivedTables();
    TablesRead_.clear();
    Stale_ = false;
  }

 private:
  // A base table or view the tree reads, as its definition stood at the
  // compile: a table's revision, a view's text.
  struct TTableRead {
    // The database a qualifier named; empty for the home catalog.
    std::string DatabaseName;
    std::string SchemaName;
    std::string Name;
    int32_t ID;
    int32_t Revision;
    bool View;
    std::string Text;
  };
  // Notes the base table or view a table reference names in Catalog (of
  // another database: base tables only).
  void NoteTableRead(TVXLCatalog& Catalog, const TVXLExprToken* Token);
  // Notes Table (a base table or a view of the home catalog; nothing for
  // another one) under SchemaName; for a view also what its definition
  // reads, its definition compiled for that.
  void NoteDefinition(const std::string& SchemaName, TVXLVirtualTable* Table);
  // The note of the home catalog's table or view Name; nil when none.
  const TTableRead* FindTableRead(const std::string& Name) const;
  // The table (temporary or base) or view of the home catalog that R
  // names, as R is one or the other; nil when none.
  TVXLVirtualTable* FindNoted(const TTableRead& R) const;
  // The name of the database entry that holds Catalog; empty for the home
  // catalog and for a catalog outside a configuration.
  std::string DatabaseNameOf(const TVXLCatalog* Catalog) const;
  // Whether the noted table R has the definition it had at the compile in
  // Catalog (as read now).
  static bool StillAsRead(TVXLCatalog& Catalog, const TTableRead& R);
  // The parts of DefinitionsCurrent for the home catalog's tables and
  // views and for the tables of other databases.
  bool HomeDefinitionsCurrent() const;
  bool OtherDatabasesCurrent() const;

  // A derived table the tree resolved for a FROM sub-query: its catalog,
  // its ID and the number of this tree's use of it.
  struct TDerivedTableUse {
    TVXLCatalog* Catalog;
    int32_t ID;
    uint64_t Use;
  };
  // Ends each of the tree's uses of its derived tables; a table goes with
  // its last use (another statement's use of it keeps it). Raises nothing.
  void ReleaseDerivedTables() noexcept;

  std::vector<TDerivedTableUse> DerivedTables_;
  std::vector<TTableRead> TablesRead_;
  // The home catalog's definition epoch when the notes were last found
  // current (0: compare them next time).
  mutable uint64_t TablesReadEpoch_ = 0;
  mutable bool Stale_ = false;
  TVXLConfigObject* Owner_;
  TVXLConfig* Config_ = nullptr;
  TVXLCatalog* HomeCatalog_ = nullptr;
  TVXLCatalog* CurrentCatalog_ = nullptr;
};

// A statement of a session (INSERT, UPDATE, DELETE and the rest).
class TVXLCatalogStatement : public TVXLCatalogExpr {
 public:
  using TVXLCatalogExpr::TVXLCatalogExpr;
  std::string GetDescription() const override { return "statement"; }
  // The schema qualifier of the root query's first FROM reference.
  std::string GetDefaultSchemaName() override;
  // The root query's first FROM reference, or the table of CREATE / ALTER
  // TRIGGER.
  std::string GetDefaultTableName() override;
  // In CREATE / ALTER TRIGGER a reference qualified by OldRow or NewRow
  // becomes a row column reference linked to that row of the definition,
  // when the trigger's event has that row (DELETE: OldRow; INSERT: NewRow;
  // UPDATE: both); otherwise it stays without a link.
  void ResolveRowReference(TVXLExprToken* Token) override;

 protected:
  TGrammarEntry GetGrammarEntry() const override { return TGrammarEntry::Statement; }
  TVXLParseFlags GetParseFlags() const override { return ParseFlags::CatalogStatement; }
  TBuildEntry GetBuildEntry() const override { return TBuildEntry::Statement; }
};

// The whole definition of a stored routine: the function entry when the
// owner is a function, else the procedure entry.
class TVXLCatalogRoutine : public TVXLCatalogStatement {
 public:
  using TVXLCatalogStatement::TVXLCatalogStatement;
  std::string GetDescription() const override { return "routine"; }

 protected:
  TGrammarEntry GetGrammarEntry() const override;
  TVXLParseFlags GetParseFlags() const override;
};

class TVXLProcedureRoutine : public TVXLCatalogRoutine {
 public:
  using TVXLCatalogRoutine::TVXLCatalogRoutine;
  std::string GetDescription() const override { return "procedure"; }
};

class TVXLFunctionRoutine : public TVXLCatalogRoutine {
 public:
  using TVXLCatalogRoutine::TVXLCatalogRoutine;
  std::string GetDescription() const override { return "function"; }
};

// A routine of the configuration (a job, a script): the job entry. Its
// names resolve in the Configuration database's catalog.
class TVXLConfigRoutine : public TVXLCatalogRoutine {
 public:
  using TVXLCatalogRoutine::TVXLCatalogRoutine;
  std::string GetDescription() const override { return "routine"; }

 protected:
  TGrammarEntry GetGrammarEntry() const override { return TGrammarEntry::Job; }
  TVXLParseFlags GetParseFlags() const override { return ParseFlags::Job; }
  TVXLCatalog* GetDefaultHomeCatalog() const override;
};

class TVXLJobRoutine : public TVXLConfigRoutine {
 public:
  using TVXLConfigRoutine::TVXLConfigRoutine;
  std::string GetDescription() const override { return "job"; }
};

// The engine's script class parses with the script entry itself.
class TVXLScriptRoutine : public TVXLConfigRoutine {
 public:
  using TVXLConfigRoutine::TVXLConfigRoutine;
  std::string GetDescription() const override { return "script"; }
};

// A query: the query entry; defaults from its first FROM reference.
class TVXLCatalogQuery : public TVXLCatalogExpr {
 public:
  using TVXLCatalogExpr::TVXLCatalogExpr;
  std::string GetDescription() const override { return "query"; }
  std::string GetDefaultSchemaName() override;
  std::string GetDefaultTableName() override;

 protected:
  TGrammarEntry GetGrammarEntry() const override { return TGrammarEntry::Query; }
  TVXLParseFlags GetParseFlags() const override { return ParseFlags::ViewQuery; }
  TBuildEntry GetBuildEntry() const override { return TBuildEntry::Query; }
};

// The query of a view or derived table (owner: the TVXLView). The step after
// preparing checks the query against the stored view columns
// (vxlview.cpp).
class TVXLViewDefinition : public TVXLCatalogQuery {
 public:
  using TVXLCatalogQuery::TVXLCatalogQuery;
  std::string GetDescription() const override { return "view"; }
  // A derived table's tree belongs to the statement that holds the
  // sub-query: only a view that is not Temporary owns its tree.
  bool OwnsTree() const override;
  void AfterPrepare() override;
  // 100 "The view columns are no longer valid and the view must be
  // recreated" on the view.
  [[noreturn]] virtual void RaiseViewColumnsInvalid();
};

// ---- Expressions of columns, constraints and triggers ----

// A generated, computed or default column expression (owner: the column).
// The validater demands the column's type; unqualified names are the
// columns of the column's table. Outside any catalog, only column
// references resolve, to the columns of the owner's own list, and
// collations, to those of the configuration that compiles it.
class TVXLColumnExpr : public TVXLCatalogExpr {
 public:
  explicit TVXLColumnExpr(TVXLColumn* Owner);
  std::string GetDescription() const override { return "column expression"; }
  TVXLColumn* Column() const { return Column_; }
  // The schema of the column's table; "Default" without a catalog.
  std::string GetDefaultSchemaName() override;
  // The column's table; empty without a catalog.
  std::string GetDefaultTableName() override;
  TVXLVirtualTable* GetContextTable() override;
  void ResolveReference(TVXLExprToken* Token, TVXLTokenKind Kind) override;

 protected:
  TVXLParseFlags GetParseFlags() const override { return ParseFlags::ColumnDefault; }
  void GetExpectedType(int32_t& DataType, int32_t& SubType) const override;

 private:
  TVXLColumn* Column_;
};

// Generated and computed columns record the columns their expression reads
// and whether it calls functions.
class TVXLGeneratedColumnExpr : public TVXLColumnExpr {
 public:
  using TVXLColumnExpr::TVXLColumnExpr;
  std::string GetDescription() const override { return "generated column expression"; }
  // The column at the token's position in the owner's list (401 when the
  // position lies outside it).
  void AddReferencedColumn(TVXLExprToken* Token) override;
  void NoteFunctionReference(TVXLExprToken* Token) override;
};

class TVXLComputedColumnExpr : public TVXLGeneratedColumnExpr {
 public:
  using TVXLGeneratedColumnExpr::TVXLGeneratedColumnExpr;
  std::string GetDescription() const override { return "computed column expression"; }
};

class TVXLDefaultColumnExpr : public TVXLColumnExpr {
 public:
  using TVXLColumnExpr::TVXLColumnExpr;
  std::string GetDescription() const override { return "default column expression"; }
};

// The condition of a check constraint (owner: the constraint): names are
// the columns of the constraint's table; no result type is demanded.
class TVXLCheckExpr : public TVXLCatalogExpr {
 public:
  explicit TVXLCheckExpr(TVXLConstraint* Owner);
  std::string GetDescription() const override { return "check constraint expression"; }
  std::string GetDefaultSchemaName() override;
  std::string GetDefaultTableName() override;
  TVXLVirtualTable* GetContextTable() override;

 private:
  TVXLConstraint* Constraint_;
};

// The WHEN condition of a trigger (owner: the trigger): Boolean, names are
// the columns of the trigger's table, OldRow and NewRow references are
// answered by the trigger.
class TVXLTriggerExpr : public TVXLCatalogExpr {
 public:
  explicit TVXLTriggerExpr(TVXLTrigger* Owner);
  std::string GetDescription() const override { return "check constraint expression"; }
  std::string GetDefaultTableName() override;
  TVXLVirtualTable* GetContextTable() override;
  void ResolveRowReference(TVXLExprToken* Token) override;
  void AddReferencedColumn(TVXLExprToken* Token) override;

 protected:
  void GetExpectedType(int32_t& DataType, int32_t& SubType) const override;

 private:
  TVXLTrigger* Trigger_;
};

// The body of a trigger: the trigger entry (RETRY and exception handling
// for a trigger of action time Error).
class TVXLTriggerRoutine : public TVXLCatalogRoutine {
 public:
  explicit TVXLTriggerRoutine(TVXLTrigger* Owner);
  std::string GetDescription() const override { return "trigger"; }
  std::string GetDefaultTableName() override;
  TVXLVirtualTable* GetContextTable() override;
  void ResolveRowReference(TVXLExprToken* Token) override;
  void AddReferencedColumn(TVXLExprToken* Token) override;
  // The routine token carries the trigger's event (its trigger-part code).
  std::unique_ptr<TVXLExprToken> Parse() override;

 protected:
  TGrammarEntry GetGrammarEntry() const override { return TGrammarEntry::Trigger; }
  TVXLParseFlags GetParseFlags() const override;

 private:
  TVXLTrigger* Trigger_;
};

}  // namespace vxl
