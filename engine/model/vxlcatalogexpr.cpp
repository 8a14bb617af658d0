/*
 * Connects compiled SQL expressions to the catalogs they read: it hands their text to the
 * configuration's parser, validater and builder and answers the name lookups these make on the
 * way. A lookup first picks the catalog, by the token's database qualifier or else the current
 * one, and that catalog binds the token. Binding a table also notes its ID and revision, or a
 * view's text; DefinitionsCurrent and CompiledFrom later compare these notes with the catalog to
 * tell whether the tree still fits. Uses of derived tables are recorded and must be given back
 * while their catalog still exists. The classes further down supply the context: default names,
 * expected type, grammar entry and trigger rows.
 */
#include "model/vxlcatalogexpr.h"

#include "foundation/vxlcollation.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "model/vxlcatalog.h"
#include "model/vxlcolumn.h"
#include "model/vxlconfig.h"
#include "model/vxlconstraint.h"
#include "model/vxlroutine.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "model/vxltrigger.h"
#include "model/vxlview.h"
#include "sql/vxlbuilder.h"
#include "sql/vxlvalidate.h"

namespace vxl {

namespace {

// Validations nest: resolving a name may prepare a view's definition while
// another expression is being validated. The configuration's validater keeps
// the state of one validation, so a nested one runs on a validater of its
// own.
thread_local int32_t ValidationDepth = 0;

// Counts the validations running on this thread. The destructor takes the count back on an
// exception too, so a failed validation does not make later ones look nested.
class TDepthGuard {
 public:
  TDepthGuard() { ++ValidationDepth; }
  ~TDepthGuard() { --ValidationDepth; }
  // A copy would count down a second time without ever having counted up.
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;
};

// Callers pass the token's SchemaName, because that is where the qualifier of a row reference such
// as OldRow.Qty is held.
bool IsRowQualifier(const std::string& Name) { return SameText(Name, "OldRow") || SameText(Name, "NewRow"); }

}  // namespace

// ---------------------------------------------------------------------------
// TVXLCatalogExpr

TVXLCatalogExpr::TVXLCatalogExpr(TVXLConfigObject* Owner) : Owner_(Owner) {}

TVXLCatalogExpr::~TVXLCatalogExpr() {
  // The values of the tree hold the derived tables open: they go first.
  FreeValues();
  // Each use is ended through the catalog pointer recorded with it, so those catalogs must outlive
  // this expression or be replaced through SetCatalog first.
  ReleaseDerivedTables();
}

void TVXLCatalogExpr::ReleaseDerivedTables() noexcept {
  std::vector<TDerivedTableUse> Uses;
  // The member list is emptied before the first removal. The last use of a table frees it and
  // clears the catalog's caches, and anything that comes back to this expression meanwhile finds
  // no use left to end twice.
  Uses.swap(DerivedTables_);
  for (const TDerivedTableUse& Use : Uses) Use.Catalog->RemoveDerivedTable(Use.ID, Use.Use);
}

void TVXLCatalogExpr::SetCatalog(TVXLCatalog* Catalog) {
  // The recorded uses belong to a tree bound under the old home. Setting the same catalog again
  // keeps them.
  if (Catalog != HomeCatalog_) ReleaseDerivedTables();
  HomeCatalog_ = Catalog;
  CurrentCatalog_ = Catalog;
}

// Undoes whatever a USE moved the current catalog to. Without a home the kind of expression
// decides, as TVXLConfigRoutine does with the configuration database's catalog.
void TVXLCatalogExpr::ResetCatalog() { CurrentCatalog_ = HomeCatalog_ ? HomeCatalog_ : GetDefaultHomeCatalog(); }

// The first hit wins: the configuration set directly, the root of the home catalog, the owner
// itself when it is the configuration, then the owner's root. Nil is a normal answer that callers
// have to check.
TVXLConfig* TVXLCatalogExpr::GetConfig() const {
  if (Config_) return Config_;
  if (HomeCatalog_)
    if (auto* C = dynamic_cast<TVXLConfig*>(HomeCatalog_->Root())) return C;
  if (Owner_) {
    if (auto* C = dynamic_cast<TVXLConfig*>(Owner_)) return C;
    if (auto* C = dynamic_cast<TVXLConfig*>(Owner_->Root())) return C;
  }
  return nullptr;
}

// The true passed to FindByName asks it to raise for a missing name, and a missing configuration
// raises here, which is why callers use the result without a nil check.
TVXLDatabaseContainer* TVXLCatalogExpr::FindDatabase(const std::string& Name) {
  TVXLConfig* Config = GetConfig();
  if (!Config) {
    throw EVXLException(NotFoundErrorCode, FormatVXLMessage("The %s %s does not exist", {"database", Name}));
  }
  return static_cast<TVXLDatabaseContainer*>(Config->Databases().FindByName(Name, true));
}

// An entry can exist while its catalog has not been read; that is reported here instead of handing
// out nil.
TVXLCatalog* TVXLCatalogExpr::DatabaseCatalog(TVXLDatabaseContainer* Database) {
  if (!Database->Catalog()) Database->RaiseCatalogNotRead();
  return Database->Catalog();
}

// The token's own qualifier comes first, then that of its table reference: a column of a table
// written with a database qualifier is looked up in that database, although the column token names
// none. Everything else uses the current catalog, which a USE may have moved and which may be nil.
TVXLCatalog* TVXLCatalogExpr::GetTokenCatalog(const TVXLExprToken* Token) {
  if (Token) {
    if (!Token->DatabaseName().empty()) return DatabaseCatalog(FindDatabase(Token->DatabaseName()));
    if (Token->TableRef() && !Token->TableRef()->DatabaseName().empty())
      return DatabaseCatalog(FindDatabase(Token->TableRef()->DatabaseName()));
  }
  return CurrentCatalog_;
}

TVXLVirtualTable* TVXLCatalogExpr::GetContextTable() { return nullptr; }

// Nil unless the root is a query with a FROM clause. Queries and statements take their default
// table and schema names from this reference.
const TVXLExprToken* TVXLCatalogExpr::FirstFromReference() const {
  const TVXLExprToken* R = Root();
  if (!R || R->Kind != TokenKind::Query) return nullptr;
  const TVXLExprToken* From = R->Arg(QueryArg::From);
  return From ? From->Arg(0) : nullptr;
}

// Zeros stand for no expected type. Column expressions answer their column's type and trigger
// conditions Boolean.
void TVXLCatalogExpr::GetExpectedType(int32_t& DataType, int32_t& SubType) const {
  DataType = 0;
  SubType = 0;
}

std::unique_ptr<TVXLExprToken> TVXLCatalogExpr::Parse() {
  // An earlier run may have left the current catalog in a database entered by a USE, so each parse
  // starts from home again.
  ResetCatalog();
  TVXLConfig* Config = GetConfig();
  if (!Config || !Config->Parser) RaiseErrorAt("Missing SQL parser", 1, 1);
  // The parser belongs to the configuration and is shared by its expressions; Init ties it to this
  // one before any rule runs.
  TVXLExprParser& P = *Config->Parser;
  P.Init(*this);
  const TVXLParseFlags Flags = GetParseFlags();
  switch (GetGrammarEntry()) {
    case TGrammarEntry::Statement:
      return P.ParseStatement(Flags);
    case TGrammarEntry::Query:
      return P.ParseQuery(Flags);
    case TGrammarEntry::Function:
      return P.ParseFunction(Flags);
    case TGrammarEntry::Procedure:
      return P.ParseProcedure(Flags);
    case TGrammarEntry::Job:
      return P.ParseJob(Flags);
    case TGrammarEntry::Trigger:
      return P.ParseTrigger(Flags);
    case TGrammarEntry::Script:
      return P.ParseScript(Flags);
    case TGrammarEntry::Expression:
      break;
  }
  return P.ParseExpression(Flags);
}

void TVXLCatalogExpr::Validate() {
  ResetCatalog();
  TVXLConfig* Config = GetConfig();
  if (!Config || !Config->Validater) RaiseErrorAt("Missing SQL validater", 1, 1);
  // Counted before the depth is tested: the outermost validation sees 1 and takes the
  // configuration's validater, one started inside it sees 2 and makes its own.
  TDepthGuard Depth;
  std::unique_ptr<TVXLExprValidater> Own;
  TVXLExprValidater* V = Config->Validater;
  if (ValidationDepth > 1) {
    Own = std::make_unique<TVXLExprValidater>();
    V = Own.get();
  }
  V->Init(this);
  // The expected type goes in after Init and before the run. It comes from a virtual call, so each
  // kind of expression sets its own demand.
  GetExpectedType(V->ExpectedType, V->ExpectedSubType);
  V->ConditionMode = false;
  try {
    V->Validate();
  } catch (...) {
    // The tree is freed with the error: release every database entered
    // for it first.
    ResetCatalog();
    try {
      V->Init(this);
      V->ValidateDependencies();
    } catch (...) {
      // The validation's error is the one to report.
    }
    // The inner handler has ended by now, so the exception in flight is the validation's again and
    // that is what leaves.
    throw;
  }
}

// Does nothing without a validater, where Validate raises. The choice between the shared validater
// and one of its own follows the same depth rule as there.
void TVXLCatalogExpr::ValidateDependencies() {
  ResetCatalog();
  TVXLConfig* Config = GetConfig();
  if (!Config || !Config->Validater) return;
  TDepthGuard Depth;
  TVXLExprValidater Own;
  TVXLExprValidater* V = ValidationDepth > 1 ? &Own : Config->Validater;
  V->Init(this);
  V->ValidateDependencies();
}

// Entering and leaving are paired through the token's mark: a token is
// marked exactly when the entered event was fired for it, and the left event
// fires for every marked token, so each database entered is left once
// whatever the current catalog is by then.
void TVXLCatalogExpr::EnterUseDatabase(TVXLExprToken* Token) {
  // No token means the end of a USE scope: back to the home catalog, with no event fired.
  if (!Token) {
    ResetCatalog();
    return;
  }
  TVXLDatabaseContainer* Database = FindDatabase(Token->Name);
  // A database that is already current gets no event and no mark, and a token that is still marked
  // is not entered again, so a repeated pass cannot pile up entries.
  if (Database->Catalog() != CurrentCatalog_ && !Token->DatabaseOpened()) {
    GetConfig()->DoDatabaseEntered(Database);
    // Marked only after the event returned: if entering raises, no left event is owed.
    Token->SetDatabaseOpened(true);
  }
  // Asked for after the event, because entering may have the database's catalog read again; a
  // pointer fetched earlier could be the old one.
  CurrentCatalog_ = DatabaseCatalog(Database);
}

void TVXLCatalogExpr::LeaveUseDatabase(TVXLExprToken* Token) {
  if (!Token) {
    ResetCatalog();
    return;
  }
  TVXLDatabaseContainer* Database = FindDatabase(Token->Name);
  if (Token->DatabaseOpened()) {
    // The mark goes first, so an event that raises is not fired again for the same token by a
    // later pass.
    Token->SetDatabaseOpened(false);
    GetConfig()->DoDatabaseLeft(Database);
  }
  // The current catalog follows the token here as on entry, but a catalog that has not been read
  // leaves it where it was instead of raising.
  if (Database->Catalog()) CurrentCatalog_ = Database->Catalog();
}

// Enters the database of a qualified name without moving the current catalog: the qualifier counts
// for this token alone.
void TVXLCatalogExpr::OpenQualifiedDatabase(TVXLExprToken* Token) {
  if (!Token || Token->DatabaseName().empty() || Token->DatabaseOpened()) return;
  TVXLDatabaseContainer* Database = FindDatabase(Token->DatabaseName());
  // The second test keeps two nil pointers, an unread catalog and no current one, from passing as
  // the same database.
  if (Database->Catalog() == CurrentCatalog_ && CurrentCatalog_) return;
  GetConfig()->DoDatabaseEntered(Database);
  Token->SetDatabaseOpened(true);
}

// Goes by the mark and not by comparing catalogs, since the current catalog may have changed since
// the token was opened.
void TVXLCatalogExpr::CloseQualifiedDatabase(TVXLExprToken* Token) {
  if (!Token || !Token->DatabaseOpened()) return;
  Token->SetDatabaseOpened(false);
  if (Token->DatabaseName().empty()) return;
  GetConfig()->DoDatabaseLeft(FindDatabase(Token->DatabaseName()));
}

void TVXLCatalogExpr::ExpandTableColumns(TVXLExprToken* Query, TVXLExprToken* TableRef, TVXLExprToken* StarColumn,
                                         int32_t& ColumnNo) {
  TVXLExprToken* List = Query->Arg(QueryArg::SelectList);
  // Expands only while the star still stands at ColumnNo; a star already replaced is left alone.
  if (!List || List->Arg(ColumnNo) != StarColumn) return;
  // The star column is the template of the new select columns; it stays
  // alive (with its Parent link to the list) until they are made.
  std::unique_ptr<TVXLExprToken> Star = List->DeleteArg(ColumnNo);
  Star->Parent = List;
  // The catalog inserts the columns at ColumnNo and moves it past them, so the tables follow each
  // other in FROM order. With the star at 2 and tables of 3 and 2 visible columns, the first fills
  // 2 to 4, the second 5 and 6, and ColumnNo ends at 7.
  auto ExpandOne = [&](TVXLExprToken* Ref) {
    TVXLCatalog* Catalog = GetTokenCatalog(Ref);
    if (!Catalog) return;
    // A missing table raises. Nil for the user skips the visibility check.
    TVXLVirtualTable* Table = Catalog->FindReferencedTable(Ref, true, nullptr);
    Catalog->ExpandTableColumns(Table, ColumnNo, Star.get(), Ref);
  };
  // A qualified star expands its one table, a bare star every reference of the FROM clause.
  if (TableRef) {
    ExpandOne(TableRef);
  } else if (TVXLExprToken* From = Query->Arg(QueryArg::From)) {
    for (int32_t I = 0; I < From->ArgCount(); ++I)
      if (TVXLExprToken* Ref = From->Arg(I)) ExpandOne(Ref);
  }
}

void TVXLCatalogExpr::ExpandStatementColumns(TVXLExprToken* TableToken, TVXLExprToken* ColumnList) {
  TVXLCatalog* Catalog = GetTokenCatalog(TableToken);
  if (!Catalog) return;
  TVXLVirtualTable* Table = Catalog->FindReferencedTable(TableToken, true, nullptr);
  Catalog->ExpandStatementColumns(Table, TableToken, ColumnList);
}

// The name carries no database qualifier, so only the current catalog is asked; nil when there is
// none or it has no such parameter.
std::unique_ptr<TVXLExprToken> TVXLCatalogExpr::GetFunctionParam(const std::string& Name, int32_t Index) {
  return CurrentCatalog_ ? CurrentCatalog_->GetFunctionParamToken(Name, Index) : nullptr;
}

std::unique_ptr<TVXLExprToken> TVXLCatalogExpr::GetProcedureParam(const std::string& Name, int32_t Index) {
  return CurrentCatalog_ ? CurrentCatalog_->GetProcedureParamToken(Name, Index) : nullptr;
}

bool TVXLCatalogExpr::TableHasColumn(TVXLExprToken* TableRef, TVXLExprToken* ColumnToken) {
  TVXLCatalog* Catalog = GetTokenCatalog(TableRef);
  return Catalog && Catalog->ColumnExists(TableRef, ColumnToken, User);
}

void TVXLCatalogExpr::ResolveReference(TVXLExprToken* Token, TVXLTokenKind Kind) {
  TVXLCatalog* Catalog = GetTokenCatalog(Token);
  // Without a catalog the token stays unbound and no error is raised; TVXLColumnExpr handles that
  // situation before it calls this.
  if (!Catalog) return;
  Catalog->ResolveToken(Token, Kind, GetDefaultTableName(), GetDefaultSchemaName(), GetContextTable(), User);
  // A catalog that is neither home nor named by a database entry gets no note, because an empty
  // database name in a note means the home catalog.
  if (Kind == TokenKind::TableReference && Token->Code != ClauseCode::DerivedTable &&
      (Catalog == HomeCatalog_ || !DatabaseNameOf(Catalog).empty()))
    NoteTableRead(*Catalog, Token);
  if (Kind == TokenKind::TableReference && Token->Code == ClauseCode::DerivedTable) {
    // If the list had to grow after the use was recorded and that failed, the use would never be
    // ended and the derived table would stay in its schema.
    DerivedTables_.reserve(DerivedTables_.size() + 1);  // the use is recorded only once it has its place
    // For a derived table's reference ColumnId holds the table's ID. The catalog's number for the
    // use is kept with it, since RemoveDerivedTable needs both.
    const uint64_t Use = Catalog->AddDerivedTableUse(Token->ColumnId(), Token->Arg(TableRefArg::DerivedQuery));
    DerivedTables_.push_back({Catalog, Token->ColumnId(), Use});
  }
}

// Looks the table up again by name, without raising and without a user: ResolveToken has already
// bound the token, and this only records what it was bound to.
void TVXLCatalogExpr::NoteTableRead(TVXLCatalog& Catalog, const TVXLExprToken* Token) {
  TVXLVirtualTable* Found = Catalog.FindTableOrView(Catalog.GetSchema(Token, false), Token->Name, true, false, nullptr);
  if (&Catalog == HomeCatalog_) {
    NoteDefinition(Token->SchemaName(), Found);
    return;
  }
  // Another database's base table (a qualified name). A temporary table is
  // this session's own: no one else changes it.
  const auto* Table = dynamic_cast<const TVXLBaseTable*>(Found);
  if (!Table || Table->Temporary() || Table->SessionTemporary()) return;
  const std::string Database = DatabaseNameOf(&Catalog);
  // One note per table is enough, however often the statement names it.
  for (const TTableRead& R : TablesRead_)
    if (R.ID == Table->ID() && SameText(R.Name, Table->Name()) && SameText(R.DatabaseName, Database)) return;
  // The fields are database, schema, name, ID, revision, whether it is a view, and the view's
  // text. A base table leaves the text empty; a view has revision 0 and is judged by its text.
  TablesRead_.push_back({Database, Token->SchemaName(), Table->Name(), Table->ID(), Table->Revision(), false,
                         std::string()});
  // DefinitionEpoch starts at 1 and counts up, so 0 matches none of its values and the next
  // DefinitionsCurrent compares every home note again.
  TablesReadEpoch_ = 0;
}

void TVXLCatalogExpr::NoteDefinition(const std::string& SchemaName, TVXLVirtualTable* Table) {
  // Objects of other catalogs are not noted here, and the first note under a name stands.
  if (!Table || Table->Catalog() != HomeCatalog_ || FindTableRead(Table->Name())) return;
  if (const auto* Base = dynamic_cast<const TVXLBaseTable*>(Table)) {
    TablesRead_.push_back({std::string(), SchemaName, Base->Name(), Base->ID(), Base->Revision(), false, std::string()});
    TablesReadEpoch_ = 0;
    return;
  }
  auto* View = dynamic_cast<TVXLView*>(Table);
  // A derived table's query is part of the tree that names it.
  if (!View || View->Temporary()) return;
  // The view is noted before its definition is walked, so it is on record even when the definition
  // does not compile, and is not added twice.
  TablesRead_.push_back({std::string(), SchemaName, View->Name(), View->ID(), 0, true, View->Definition().SQLText()});
  TablesReadEpoch_ = 0;
  // What the view reads, as the catalog holds it now (the definition's own
  // notes may be older: only the names are taken from them). A definition
  // that does not compile notes nothing more: opening the view fails alike.
  TVXLViewDefinition& Definition = View->Definition();
  try {
    Definition.Prepare();
  } catch (const EVXLException&) {
    return;
  }
  const TVXLCatalogExpr& Read = Definition;
  // Notes made against another home would name objects that this expression's catalog does not
  // hold.
  if (Read.HomeCatalog_ != HomeCatalog_) return;
  const std::vector<TTableRead> Under = Read.TablesRead_;  // the definition's notes, copied: not ours to walk
  // One level is enough, because the definition's own notes were made by this same method. For a
  // view V over a view W over a table T, compiling V's definition noted W and T, so noting V here
  // yields V, W and T without recursion.
  for (const TTableRead& R : Under)
    if (R.DatabaseName.empty() && !FindTableRead(R.Name))
      if (TVXLVirtualTable* Found = FindNoted(R)) {
        if (const auto* Base = dynamic_cast<const TVXLBaseTable*>(Found))
          TablesRead_.push_back(
              {std::string(), R.SchemaName, Base->Name(), Base->ID(), Base->Revision(), false, std::string()});
        else if (const auto* Inner = dynamic_cast<const TVXLView*>(Found))
          TablesRead_.push_back(
              {std::string(), R.SchemaName, Inner->Name(), Inner->ID(), 0, true, Inner->Definition().SQLText()});
      }
}

// Finds notes of the home catalog only; those of other databases carry a name and are passed over.
// The pointer goes into TablesRead_ and is invalid once another note is added.
const TVXLCatalogExpr::TTableRead* TVXLCatalogExpr::FindTableRead(const std::string& Name) const {
  for (const TTableRead& R : TablesRead_)
    if (R.DatabaseName.empty() && SameText(R.Name, Name)) return &R;
  return nullptr;
}

// Looks a note up as the home catalog stands now. An empty schema name means the Default schema,
// and nil means that the schema or the object is gone.
TVXLVirtualTable* TVXLCatalogExpr::FindNoted(const TTableRead& R) const {
  if (!HomeCatalog_) return nullptr;
  TVXLSchema* Schema = R.SchemaName.empty()
                           ? HomeCatalog_->DefaultSchema()
                           : static_cast<TVXLSchema*>(HomeCatalog_->Schemas().FindByName(R.SchemaName, false));
  if (!Schema) return nullptr;
  // A derived table of the same name is no table or view the tree noted.
  if (!R.View) return HomeCatalog_->FindTable(Schema, R.Name, true, false, nullptr);
  return HomeCatalog_->FindTableOrView(Schema, R.Name, false, false, nullptr);
}

// Empty for the home catalog, which is how the notes mark it, but also for a catalog without a
// database entry; callers that must tell the two apart compare with HomeCatalog_ as well.
std::string TVXLCatalogExpr::DatabaseNameOf(const TVXLCatalog* Catalog) const {
  if (!Catalog || Catalog == HomeCatalog_) return std::string();
  const TVXLConfigObject* Database = Catalog->GetDatabase();
  return Database && dynamic_cast<const TVXLDatabaseContainer*>(Database) ? Database->GetName() : std::string();
}

// Whether the tree was compiled against Table as it is now. A table without a note answers true:
// only a note that disagrees is evidence against the tree.
bool TVXLCatalogExpr::CompiledFrom(const TVXLBaseTable& Table) const {
  if (TablesRead_.empty()) return true;
  const TVXLCatalog* Catalog = Table.Catalog();
  if (Catalog == HomeCatalog_) {
    const TTableRead* R = FindTableRead(Table.Name());
    // A note made for a view fails here, since the name now belongs to a base table. Otherwise ID
    // and revision must both match: a table dropped and made again under its name has another ID,
    // an altered one another revision.
    return !R || (!R->View && R->ID == Table.ID() && R->Revision == Table.Revision());
  }
  // Temporary tables of other databases are never noted, so there is nothing to compare.
  if (Table.Temporary() || Table.SessionTemporary()) return true;
  const std::string Database = DatabaseNameOf(Catalog);
  if (Database.empty()) return true;
  for (const TTableRead& R : TablesRead_)
    if (SameText(R.Name, Table.Name()) && SameText(R.DatabaseName, Database))
      return R.ID == Table.ID() && R.Revision == Table.Revision();
  return true;
}

bool TVXLCatalogExpr::CompiledFrom(const TVXLView& View) const {
  if (TablesRead_.empty() || View.Catalog() != HomeCatalog_ || View.Temporary()) return true;
  const TTableRead* R = FindTableRead(View.Name());
  if (!R) return true;
  // An unchanged text is not enough: the view's query can read the same while a table under it
  // changed, which the loop below looks for.
  if (!R->View || R->ID != View.ID() || R->Text != View.Definition().SQLText()) return false;
  // The definition as compiled for the view's open read the same tables and
  // views: one the tree did not note (the definition did not compile then)
  // is as much a change as another revision.
  const TVXLCatalogExpr& Read = View.Definition();
  if (Read.HomeCatalog_ != HomeCatalog_) return true;
  // For example, the view was noted while its definition failed for want of a table T. Once T
  // exists and the definition compiles, it has a note for T that this tree lacks, and the answer
  // is false.
  for (const TTableRead& Under : Read.TablesRead_) {
    if (!Under.DatabaseName.empty()) continue;
    const TTableRead* Mine = FindTableRead(Under.Name);
    if (!Mine || Mine->View != Under.View || Mine->ID != Under.ID ||
        (Under.View ? Mine->Text != Under.Text : Mine->Revision != Under.Revision))
      return false;
  }
  return true;
}

// Compares by name, ID and revision and never by pointer, as the other database's catalog may have
// been read again since the note was made.
bool TVXLCatalogExpr::StillAsRead(TVXLCatalog& Catalog, const TTableRead& R) {
  TVXLSchema* Schema = R.SchemaName.empty()
                           ? Catalog.DefaultSchema()
                           : static_cast<TVXLSchema*>(Catalog.Schemas().FindByName(R.SchemaName, false));
  const TVXLBaseTable* Table = Schema ? Catalog.FindTable(Schema, R.Name, true, false, nullptr) : nullptr;
  return Table && Table->ID() == R.ID && Table->Revision() == R.Revision;
}

// Every home note must still lead to an object of the same ID and kind, with the same text for a
// view or the same revision for a table. Tables under a view have notes of their own and are
// covered by the same loop.
bool TVXLCatalogExpr::HomeDefinitionsCurrent() const {
  for (const TTableRead& R : TablesRead_) {
    if (!R.DatabaseName.empty()) continue;
    const TVXLVirtualTable* Found = FindNoted(R);
    if (!Found || Found->ID() != R.ID) return false;
    if (R.View) {
      const auto* View = dynamic_cast<const TVXLView*>(Found);
      if (!View || View->Definition().SQLText() != R.Text) return false;
    } else {
      const auto* Table = dynamic_cast<const TVXLBaseTable*>(Found);
      if (!Table || Table->Revision() != R.Revision) return false;
    }
  }
  return true;
}

bool TVXLCatalogExpr::DefinitionsCurrent() const {
  if (Stale_) return false;
  if (TablesRead_.empty()) return true;
  if (HomeCatalog_) {
    const uint64_t Epoch = HomeCatalog_->DefinitionEpoch();
    // While the epoch stands still no marked definition of the home catalog has changed, and the
    // walk over the notes is skipped.
    if (Epoch != TablesReadEpoch_) {
      if (!HomeDefinitionsCurrent()) return false;
      // Stored only after a successful check, so a tree found outdated is not taken for current on
      // the next call.
      TablesReadEpoch_ = Epoch;
    }
  }
  // Asked every time: a change in another database does not move the home catalog's epoch.
  return OtherDatabasesCurrent();
}

bool TVXLCatalogExpr::OtherDatabasesCurrent() const {
  // Names already handled, so that each database is entered once however many of its tables were
  // noted. The pointers stay valid because nothing is added to TablesRead_ during the loop.
  std::vector<const std::string*> Checked;
  for (const TTableRead& First : TablesRead_) {
    if (First.DatabaseName.empty()) continue;
    bool Seen = false;
    for (const std::string* Name : Checked) Seen = Seen || SameText(*Name, First.DatabaseName);
    if (Seen) continue;
    Checked.push_back(&First.DatabaseName);
    // Entered as a compile enters it: the session's catalog of that
    // database is read again when its file changed, and stays as read
    // while it is entered.
    TVXLConfig* Config = GetConfig();
    if (!Config) return false;
    TVXLDatabaseContainer* Database = nullptr;
    try {
      Database = static_cast<TVXLDatabaseContainer*>(Config->Databases().FindByName(First.DatabaseName, false));
      if (!Database) return false;
      Config->DoDatabaseEntered(Database);
    } catch (const EVXLException&) {
      // A database that cannot be entered counts as changed; this check answers false where a
      // compile would report the error.
      return false;
    }
    // Entering may still leave the entry without a catalog. The loop below tests Current first, so
    // a nil catalog is not dereferenced and the first mismatch ends the comparisons.
    bool Current = Database->Catalog() != nullptr;
    for (const TTableRead& R : TablesRead_)
      if (Current && SameText(R.DatabaseName, First.DatabaseName)) Current = StillAsRead(*Database->Catalog(), R);
    // Left before the result is acted on, so a mismatch does not return with the database still
    // entered.
    Config->DoDatabaseLeft(Database);
    if (!Current) return false;
  }
  return true;
}

bool TVXLCatalogExpr::HasTextIndex(TVXLExprToken* ColumnToken) {
  TVXLCatalog* Catalog = GetTokenCatalog(ColumnToken);
  return Catalog &&
         Catalog->HasTextIndex(ColumnToken, User, GetDefaultTableName(), GetDefaultSchemaName(), GetContextTable());
}

void TVXLCatalogExpr::Unprepare() {
  TVXLCompiledExpr::Unprepare();
  // For a catalog object with a parent that is neither system nor temporary this reaches the
  // catalog and moves its DefinitionEpoch, so trees that noted definitions compare them again.
  if (Owner_) Owner_->SetModified(true);
}

// Turns Token, or the whole tree when it is nil, back into SQL. Without a builder the text is
// empty and no error is raised.
std::string TVXLCatalogExpr::BuildText(const TVXLExprToken* Token, bool WithPlan, bool WithCosts, bool WithValues) {
  TVXLConfig* Config = GetConfig();
  if (!Config || !Config->Builder) return std::string();
  TVXLExprBuilder& B = *Config->Builder;
  // The builder is shared: it is cleared before use, and every option is set because the previous
  // caller may have left others.
  B.Clear();
  B.IndentLevel = -1;
  B.MultiLine = false;
  B.WithPlan = WithPlan;
  B.WithCosts = WithCosts;
  B.WithValues = WithValues;
  const TVXLExprToken* T = Token ? Token : Root();
  try {
    switch (GetBuildEntry()) {
      case TBuildEntry::Statement:
        B.BuildStatement(T);
        break;
      case TBuildEntry::Query:
        // A part of the tree can be asked for as well as its root, so a token that is not a query
        // is built as an expression.
        if (T && T->Kind == TokenKind::Query)
          B.BuildQuery(T, false);
        else
          B.BuildExpression(T);
        break;
      case TBuildEntry::Expression:
        B.BuildExpression(T);
        break;
    }
  } catch (...) {
    // Leaves no half-built text in the shared builder for its next user.
    B.Clear();
    throw;
  }
  std::string Text = B.GetText();
  B.Clear();
  return Text;
}

// ---------------------------------------------------------------------------
// TVXLCatalogStatement

std::string TVXLCatalogStatement::GetDefaultSchemaName() {
  const TVXLExprToken* First = FirstFromReference();
  return First ? First->SchemaName().str() : std::string();
}

namespace {

// The CREATE or ALTER TRIGGER statement at the root, or nil.
const TVXLExprToken* TriggerStatement(const TVXLExprToken* Root) {
  // Other kinds of CREATE and ALTER share these codes; the object kind in Aux tells a trigger
  // apart.
  if (!Root || Root->Kind != TokenKind::Statement) return nullptr;
  if (Root->Code != StatementCode::Create && Root->Code != StatementCode::Alter) return nullptr;
  return Root->Aux() == ObjectKind::Trigger ? Root : nullptr;
}

}  // namespace

// In a CREATE or ALTER TRIGGER statement unqualified columns belong to the trigger's table, whose
// reference is the statement's third argument.
std::string TVXLCatalogStatement::GetDefaultTableName() {
  if (const TVXLExprToken* First = FirstFromReference()) return First->Name;
  if (const TVXLExprToken* Trigger = TriggerStatement(Root()))
    if (const TVXLExprToken* Table = Trigger->Arg(2)) return Table->Name;
  return std::string();
}

// Binds OldRow and NewRow while the trigger exists only as a statement: there is no TVXLTrigger to
// ask, so event and row references come from the tree. Any other name takes the ordinary way.
void TVXLCatalogStatement::ResolveRowReference(TVXLExprToken* Token) {
  const TVXLExprToken* Trigger = TriggerStatement(Root());
  if (!Token || !Trigger || !IsRowQualifier(Token->SchemaName())) {
    TVXLCatalogExpr::ResolveRowReference(Token);
    return;
  }
  const TVXLExprToken* Definition = Trigger->Arg(0);
  // Holds the reference of the old row at 0 and that of the new row at 1.
  const TVXLExprToken* Rows = Definition ? Definition->Arg(1) : nullptr;
  Token->Kind = TokenKind::RowColumnReference;
  Token->Code = 0;
  const bool Old = SameText(Token->SchemaName(), "OldRow");
  bool Allowed = false;
  // A delete has only an old row, an insert only a new one, an update both. A missing definition
  // gives 0 and allows neither.
  switch (Definition ? Definition->Code : 0) {
    case ClauseCode::AfterDelete:
    case ClauseCode::BeforeDelete:
    case ClauseCode::ErrorDelete:
      Allowed = Old;
      break;
    case ClauseCode::AfterInsert:
    case ClauseCode::BeforeInsert:
    case ClauseCode::ErrorInsert:
      Allowed = !Old;
      break;
    case ClauseCode::AfterUpdate:
    case ClauseCode::BeforeUpdate:
    case ClauseCode::ErrorUpdate:
      Allowed = true;
      break;
    default:
      break;
  }
  // A row the event does not have leaves the reference nil instead of raising here: NewRow.Qty in
  // a BEFORE DELETE trigger becomes a row column reference without a table.
  Token->SetTableRef(Allowed && Rows ? Rows->Arg(Old ? 0 : 1) : nullptr);
}

// ---------------------------------------------------------------------------
// Routines

TVXLCatalogExpr::TGrammarEntry TVXLCatalogRoutine::GetGrammarEntry() const {
  // Only an owner that is a function selects the function rule; every other owner, nil included,
  // is parsed as a procedure.
  return dynamic_cast<const TVXLFunction*>(Owner()) ? TGrammarEntry::Function : TGrammarEntry::Procedure;
}

TVXLParseFlags TVXLCatalogRoutine::GetParseFlags() const {
  // Has to make the same choice as GetGrammarEntry, or the parser would start a rule with the
  // flags of the other kind.
  return dynamic_cast<const TVXLFunction*>(Owner()) ? ParseFlags::StoredFunction : ParseFlags::StoredProcedure;
}

// Asked at every ResetCatalog and not stored, so a configuration database whose catalog is read
// later or anew is picked up. Nil while there is none.
TVXLCatalog* TVXLConfigRoutine::GetDefaultHomeCatalog() const {
  TVXLConfig* Config = GetConfig();
  if (!Config || !Config->ConfigurationDatabase()) return nullptr;
  return Config->ConfigurationDatabase()->Catalog();
}

// ---------------------------------------------------------------------------
// TVXLCatalogQuery

std::string TVXLCatalogQuery::GetDefaultSchemaName() {
  const TVXLExprToken* First = FirstFromReference();
  return First ? First->SchemaName().str() : std::string();
}

std::string TVXLCatalogQuery::GetDefaultTableName() {
  const TVXLExprToken* First = FirstFromReference();
  return First ? First->Name : std::string();
}

// ---------------------------------------------------------------------------
// Column expressions

TVXLColumnExpr::TVXLColumnExpr(TVXLColumn* Owner) : TVXLCatalogExpr(Owner), Column_(Owner) {
  // The factory passes a nil owner when its object is no column; the expression then has neither
  // catalog nor context table.
  if (Owner) SetCatalog(Owner->Catalog());
}

std::string TVXLColumnExpr::GetDefaultSchemaName() {
  // A column list outside any catalog has no schema to ask, so a fixed name stands in.
  if (!CurrentCatalog()) return "Default";
  const TVXLSchema* Schema = GetObjectSchema(GetContextTable());
  return Schema ? Schema->Name() : std::string();
}

std::string TVXLColumnExpr::GetDefaultTableName() {
  if (!CurrentCatalog()) return std::string();
  const TVXLVirtualTable* Table = GetContextTable();
  return Table ? Table->Name() : std::string();
}

TVXLVirtualTable* TVXLColumnExpr::GetContextTable() { return Column_ ? Column_->GetTable() : nullptr; }

// The expression is validated against the declared type of its column.
void TVXLColumnExpr::GetExpectedType(int32_t& DataType, int32_t& SubType) const {
  DataType = Column_ ? Column_->DataType() : 0;
  SubType = Column_ ? Column_->SubType() : 0;
}

void TVXLColumnExpr::ResolveReference(TVXLExprToken* Token, TVXLTokenKind Kind) {
  if (CurrentCatalog()) {
    TVXLCatalogExpr::ResolveReference(Token, Kind);
    return;
  }
  // Outside any catalog only the columns of the owner's own list exist,
  // and the collations of the configuration that compiles the expression.
  if (Kind == TokenKind::Collation) {
    const TVXLConfig* Config = GetConfig();
    if (!Config)
      RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist",
                    {"collation", ParseCollationName(Token->Name).BaseName});
    Config->ResolveCollation(Token);
    return;
  }
  TVXLColumns* Columns = Column_ ? Column_->GetColumns() : nullptr;
  // Names of other kinds stay unbound: outside a catalog there are no tables or routines to find.
  if (Kind != TokenKind::ColumnReference || !Columns) return;
  // An unknown name raises in the lookup, so the result is used unchecked.
  const auto* Column = static_cast<TVXLColumn*>(Columns->FindByName(Token->Name, true));
  Token->SetColumnId(Column->ID());
  // A mapped position takes precedence and 0 means there is none: a column at index 2 mapped to 7
  // gives 7, unmapped it gives 2.
  Token->SetColumnNo(Column->MappedPosition() != 0 ? Column->MappedPosition() : Column->Index());
  Token->DataType = Column->DataType();
  Token->SubType = Column->SubType();
  Token->Size = Column->Length();
  Token->Scale = Column->Scale();
  Token->Collation = Column->Collation();
}

// Records on the owning column which columns its expression reads; tokens of other kinds are
// ignored.
void TVXLGeneratedColumnExpr::AddReferencedColumn(TVXLExprToken* Token) {
  if (Token && Column() && Token->Kind == TokenKind::ColumnReference) Column()->AddReferencedColumn(*Token);
}

void TVXLGeneratedColumnExpr::NoteFunctionReference(TVXLExprToken*) {
  // The mark is only ever set here; a later compile without function calls does not take it back.
  if (Column()) Column()->SetUsesFunctions();
}

// ---------------------------------------------------------------------------
// Check constraints

TVXLCheckExpr::TVXLCheckExpr(TVXLConstraint* Owner) : TVXLCatalogExpr(Owner), Constraint_(Owner) {
  if (Owner) SetCatalog(Owner->Catalog());
}

std::string TVXLCheckExpr::GetDefaultSchemaName() {
  const TVXLSchema* Schema = GetObjectSchema(GetContextTable());
  return Schema ? Schema->Name() : std::string();
}

std::string TVXLCheckExpr::GetDefaultTableName() {
  const TVXLVirtualTable* Table = GetContextTable();
  return Table ? Table->Name() : std::string();
}

// The table that holds the constraint is the context, so unqualified names in the condition are
// its columns.
TVXLVirtualTable* TVXLCheckExpr::GetContextTable() { return Constraint_ ? Constraint_->GetTable() : nullptr; }

// ---------------------------------------------------------------------------
// Triggers

namespace {

// Row qualifiers are the trigger's to answer; any other reference is left to
// the ordinary binding.
bool TriggerRowReference(TVXLTrigger* Trigger, TVXLExprToken* Token) {
  if (!Trigger || !Token || !IsRowQualifier(Token->SchemaName())) return false;
  Trigger->ResolveRowToken(*Token);
  return true;
}

void TriggerReferencedColumn(TVXLTrigger* Trigger, TVXLExprToken* Token) {
  // Only columns of the old and new row count; a column of another table read in a sub-query does
  // not become one of the trigger's.
  if (Trigger && Token && Token->Kind == TokenKind::RowColumnReference) Trigger->AddReferencedColumn(*Token);
}

}  // namespace

TVXLTriggerExpr::TVXLTriggerExpr(TVXLTrigger* Owner) : TVXLCatalogExpr(Owner), Trigger_(Owner) {
  if (Owner) SetCatalog(Owner->Catalog());
}

std::string TVXLTriggerExpr::GetDefaultTableName() {
  const TVXLVirtualTable* Table = GetContextTable();
  return Table ? Table->Name() : std::string();
}

TVXLVirtualTable* TVXLTriggerExpr::GetContextTable() { return Trigger_ ? Trigger_->GetTable() : nullptr; }

void TVXLTriggerExpr::ResolveRowReference(TVXLExprToken* Token) {
  if (!TriggerRowReference(Trigger_, Token)) TVXLCatalogExpr::ResolveRowReference(Token);
}

void TVXLTriggerExpr::AddReferencedColumn(TVXLExprToken* Token) { TriggerReferencedColumn(Trigger_, Token); }

void TVXLTriggerExpr::GetExpectedType(int32_t& DataType, int32_t& SubType) const {
  // A trigger condition decides whether the trigger runs, so its result has to be Boolean.
  DataType = DataTypeBoolean;
  SubType = 0;
}

TVXLTriggerRoutine::TVXLTriggerRoutine(TVXLTrigger* Owner) : TVXLCatalogRoutine(Owner), Trigger_(Owner) {
  if (Owner) SetCatalog(Owner->Catalog());
}

std::string TVXLTriggerRoutine::GetDefaultTableName() {
  const TVXLVirtualTable* Table = GetContextTable();
  return Table ? Table->Name() : std::string();
}

TVXLVirtualTable* TVXLTriggerRoutine::GetContextTable() { return Trigger_ ? Trigger_->GetTable() : nullptr; }

void TVXLTriggerRoutine::ResolveRowReference(TVXLExprToken* Token) {
  if (!TriggerRowReference(Trigger_, Token)) TVXLCatalogExpr::ResolveRowReference(Token);
}

void TVXLTriggerRoutine::AddReferencedColumn(TVXLExprToken* Token) { TriggerReferencedColumn(Trigger_, Token); }

std::unique_ptr<TVXLExprToken> TVXLTriggerRoutine::Parse() {
  std::unique_ptr<TVXLExprToken> Root = TVXLCatalogRoutine::Parse();
  // The stored text names no event: the trigger's own tells the validater
  // which rows the body may read and assign.
  if (Root && Trigger_) {
    // Rows are the action times before, after and error, in that order. An AFTER UPDATE trigger
    // has Time 1 and Type 1 and gets AfterUpdate.
    static constexpr uint8_t Codes[3][3] = {
        // insert, update, delete
        {ClauseCode::BeforeInsert, ClauseCode::BeforeUpdate, ClauseCode::BeforeDelete},
        {ClauseCode::AfterInsert, ClauseCode::AfterUpdate, ClauseCode::AfterDelete},
        {ClauseCode::ErrorInsert, ClauseCode::ErrorUpdate, ClauseCode::ErrorDelete}};
    // Any time other than before and after is taken as error, just as any type other than insert
    // and update is taken as delete on the next line, so both indexes stay within 0 to 2.
    const int32_t Time = Trigger_->ActionTime() == atBefore ? 0 : Trigger_->ActionTime() == atAfter ? 1 : 2;
    const int32_t Type = Trigger_->ActionType() == taInsert ? 0 : Trigger_->ActionType() == taUpdate ? 1 : 2;
    Root->Code = Codes[Time][Type];
  }
  return Root;
}

TVXLParseFlags TVXLTriggerRoutine::GetParseFlags() const {
  return Trigger_ && Trigger_->ActionTime() == atError ? ParseFlags::ErrorTrigger : ParseFlags::Trigger;
}

// ---------------------------------------------------------------------------
// The expressions catalog objects create for their SQL.

namespace {

// Makes the expression of Kind for Owner. An owner of the wrong class becomes nil in the cast, and
// the expression is then made without an owner.
std::unique_ptr<TVXLCompiledExpr> CreateCatalogExpr(TVXLCatalogExprKind Kind, TVXLConfigObject* Owner,
                                                    TVXLCatalog* Catalog) {
  std::unique_ptr<TVXLCatalogExpr> Expr;
  switch (Kind) {
    case TVXLCatalogExprKind::GeneratedColumn:
      Expr = std::make_unique<TVXLGeneratedColumnExpr>(dynamic_cast<TVXLColumn*>(Owner));
      break;
    case TVXLCatalogExprKind::ComputedColumn:
      Expr = std::make_unique<TVXLComputedColumnExpr>(dynamic_cast<TVXLColumn*>(Owner));
      break;
    case TVXLCatalogExprKind::DefaultColumn:
      Expr = std::make_unique<TVXLDefaultColumnExpr>(dynamic_cast<TVXLColumn*>(Owner));
      break;
    case TVXLCatalogExprKind::Check:
      Expr = std::make_unique<TVXLCheckExpr>(dynamic_cast<TVXLConstraint*>(Owner));
      break;
    case TVXLCatalogExprKind::TriggerCondition:
      Expr = std::make_unique<TVXLTriggerExpr>(dynamic_cast<TVXLTrigger*>(Owner));
      break;
    case TVXLCatalogExprKind::TriggerBody:
      Expr = std::make_unique<TVXLTriggerRoutine>(dynamic_cast<TVXLTrigger*>(Owner));
      break;
  }
  // Reached only for a value outside the enumeration; the plain expression spares callers a nil
  // result.
  if (!Expr) return std::make_unique<TVXLCompiledExpr>();
  // The constructors have already taken the owner's catalog; the one the caller names replaces it,
  // and nil puts the expression outside any catalog.
  Expr->SetCatalog(Catalog);
  return Expr;
}

// Installed when the library's catalog expressions are linked in (every
// catalog pulls them in through its schemas' views and routines).
const bool CatalogExprFactoryInstalled = [] {
  // Runs while static objects are initialized, in no fixed order against other source files. An
  // expression made earlier by another static object still gets the plain kind.
  SetCatalogExprFactory(&CreateCatalogExpr);
  return true;
}();

}  // namespace

}  // namespace vxl
