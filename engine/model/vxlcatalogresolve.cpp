// The name services of the catalog: what the SQL compiler asks of a
// database's catalog through the hooks of its catalog expressions.

#include <algorithm>

#include "foundation/vxlcollation.h"
#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "model/vxlcatalog.h"
#include "model/vxlconfig.h"
#include "model/vxlroutine.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "model/vxlview.h"
#include "sql/vxlbuilder.h"
#include "sql/vxltoken.h"

namespace vxl {

namespace {

// The item of List named Name that User may see; an item the user cannot
// see counts as missing (401 when RaiseIfMissing, else nil).
TVXLPrivilegedConfigObject* FindForUser(TVXLConfigObjects& List, const std::string& Name, TVXLUser* User,
                                        bool RaiseIfMissing) {
  auto* Item = static_cast<TVXLPrivilegedConfigObject*>(List.FindByName(Name, RaiseIfMissing));
  if (Item && User && !Item->CanSee(User)) {
    if (RaiseIfMissing) List.RaiseNotFoundByName(Name);
    return nullptr;
  }
  return Item;
}

// A sub-query as normalised single-line text: two sub-queries of one text
// define the same columns and rows.
std::string DerivedQueryText(const TVXLExprToken* Query) {
  TVXLExprBuilder Builder;
  Builder.IndentLevel = -1;
  Builder.MultiLine = false;
  Builder.BuildQuery(Query, true);
  return Builder.GetText();
}

bool IsTriggerRowName(const std::string& Name) { return SameText(Name, "OldRow") || SameText(Name, "NewRow"); }

std::unique_ptr<TVXLExprToken> ParamToken(TVXLRoutine* Routine, int32_t Index) {
  if (!Routine || Index < 0 || Index >= Routine->Params().Count()) return nullptr;
  const TVXLRoutineParam* P = Routine->Params().GetItem(Index);
  auto T = std::make_unique<TVXLExprToken>();
  T->Kind = TokenKind::RoutineParamDefinition;
  switch (P->ParamType()) {
    case ptOutput:
      T->Code = ParamCode::Out;
      break;
    case ptInputOutput:
      T->Code = ParamCode::InOut;
      break;
    default:
      T->Code = ParamCode::In;
      break;
  }
  T->Name = P->Name();
  T->SetColumnNo(Index);
  T->DataType = P->DataType();
  T->SubType = P->SubType();
  T->Size = P->Length();
  T->Scale = P->Scale();
  T->Collation = P->Collation();
  return T;
}

}  // namespace

std::unique_ptr<TVXLExprToken> TVXLCatalog::GetFunctionParamToken(const std::string& FunctionName, int32_t Index) {
  return ParamToken(static_cast<TVXLRoutine*>(DefaultSchema_->Functions().FindByName(FunctionName, false)), Index);
}

std::unique_ptr<TVXLExprToken> TVXLCatalog::GetProcedureParamToken(const std::string& ProcedureName, int32_t Index) {
  return ParamToken(static_cast<TVXLRoutine*>(DefaultSchema_->Procedures().FindByName(ProcedureName, false)), Index);
}

TVXLSchema* TVXLCatalog::GetSchema(const TVXLExprToken* Token, bool RaiseIfMissing) {
  if (Token && !Token->SchemaName().empty())
    return static_cast<TVXLSchema*>(Schemas_->FindByName(Token->SchemaName(), RaiseIfMissing));
  return DefaultSchema_;
}

TVXLVirtualTable* TVXLCatalog::FindTableOrView(TVXLSchema* Schema, const std::string& Name, bool IncludeTemporary,
                                               bool RaiseIfMissing, TVXLUser* User) {
  if (!Schema) return nullptr;
  if (IncludeTemporary)
    if (auto* T = Schema->TemporaryTables().FindByName(Name, false)) return static_cast<TVXLVirtualTable*>(T);
  return static_cast<TVXLVirtualTable*>(FindForUser(Schema->VirtualTables(), Name, User, RaiseIfMissing));
}

TVXLVirtualTable* TVXLCatalog::FindReferencedTable(const TVXLExprToken* Ref, bool RaiseIfMissing, TVXLUser* User) {
  TVXLSchema* Schema = GetSchema(Ref, RaiseIfMissing);
  if (!Schema) return nullptr;
  if (Ref->Kind == TokenKind::TableReference && Ref->Code == ClauseCode::DerivedTable)
    return static_cast<TVXLVirtualTable*>(Schema->TemporaryViews().FindByName(Ref->Name, RaiseIfMissing));
  return FindTableOrView(Schema, Ref->Name, true, RaiseIfMissing, User);
}

TVXLBaseTable* TVXLCatalog::FindTable(TVXLSchema* Schema, const std::string& Name, bool IncludeTemporary,
                                      bool RaiseIfMissing, TVXLUser* User) {
  if (!Schema) return nullptr;
  if (IncludeTemporary)
    if (auto* T = Schema->TemporaryTables().FindByName(Name, false)) return static_cast<TVXLBaseTable*>(T);
  return static_cast<TVXLBaseTable*>(FindForUser(Schema->BaseTables(), Name, User, RaiseIfMissing));
}

TVXLVirtualTable* TVXLCatalog::FindTokenTable(const TVXLExprToken* Token, TVXLUser* User,
                                              const std::string& DefaultTableName,
                                              const std::string& DefaultSchemaName, TVXLVirtualTable* ContextTable) {
  if ((Token->Kind == TokenKind::ColumnReference || Token->Kind == TokenKind::RowColumnReference) &&
      Token->TableRef() && Token->TableRef()->Kind == TokenKind::TableReference) {
    return FindReferencedTable(Token->TableRef(), true, User);
  }
  if (Token->SchemaName().empty() && ContextTable) return ContextTable;
  TVXLSchema* Schema = DefaultSchemaName.empty()
                           ? DefaultSchema_
                           : static_cast<TVXLSchema*>(Schemas_->FindByName(DefaultSchemaName, true));
  const std::string& Name =
      Token->SchemaName().empty() || IsTriggerRowName(Token->SchemaName()) ? DefaultTableName : Token->SchemaName();
  return FindTableOrView(Schema, Name, true, true, User);
}

void TVXLCatalog::ResolveToken(TVXLExprToken* Token, TVXLTokenKind Kind, const std::string& DefaultTableName,
                               const std::string& DefaultSchemaName, TVXLVirtualTable* ContextTable, TVXLUser* User) {
  switch (Kind) {
    case TokenKind::RowColumnReference:
    case TokenKind::ColumnReference:
      ResolveColumnToken(Token, FindTokenTable(Token, User, DefaultTableName, DefaultSchemaName, ContextTable));
      return;
    case TokenKind::TableReference: {
      TVXLSchema* Schema = GetSchema(Token, true);
      if (Token->Code == ClauseCode::DerivedTable) {
        Token->SetColumnId(ResolveDerivedTable(Schema, Token, User)->ID());
        return;
      }
      // The validater numbers FROM references afterwards; the ID stays for
      // references outside a FROM list.
      Token->SetColumnId(FindTableOrView(Schema, Token->Name, true, true, User)->ID());
      return;
    }
    case TokenKind::RoutineCall:
      FindForUser(GetSchema(Token, true)->Procedures(), Token->Name, User, true);
      return;
    case TokenKind::Collation: {
      auto* Config = dynamic_cast<TVXLConfig*>(Root());
      if (!Config)
        RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist",
                      {"collation", ParseCollationName(Token->Name).BaseName});
      Config->ResolveCollation(Token);
      return;
    }
    case TokenKind::Function: {
      auto* Function =
          static_cast<TVXLRoutine*>(FindForUser(GetSchema(Token, true)->Functions(), Token->Name, User, true));
      const TVXLRoutineParam& R = Function->Result();
      Token->DataType = R.DataType();
      Token->SubType = R.SubType();
      Token->Size = R.Length();
      Token->Scale = R.Scale();
      Token->Collation = R.Collation();
      return;
    }
    default:
      return;
  }
}


namespace {

// The column of Table that a query may name Name; nullptr, or 401
// "column" when Raise, when there is none. A view's query may keep items
// for its own use (a column it is ordered by but does not select): their
// hidden columns are no columns of the view for the queries that read it.
// The row identifier stays as a table's does.
TVXLColumn* FindNamedColumn(TVXLVirtualTable* Table, const std::string& Name, bool Raise) {
  TVXLColumns& Columns = Table->Columns();
  if (!dynamic_cast<TVXLView*>(Table)) return static_cast<TVXLColumn*>(Columns.FindByName(Name, Raise));
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    TVXLColumn* Column = Columns.GetItem(I);
    if ((I == 0 || !Column->Hidden()) && SameText(Column->Name(), Name)) return Column;
  }
  if (Raise) RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"column", Name});
  return nullptr;
}

// The column of Table named Name (401 "column"): for an updateable view the
// column of the base table it comes from.
TVXLColumn* FindTokenColumn(TVXLVirtualTable* Table, const std::string& Name) {
  TVXLColumn* Column = FindNamedColumn(Table, Name, true);
  if (auto* View = dynamic_cast<TVXLView*>(Table); View && View->Updateable()) {
    View->Definition().Prepare();
    return Column->GetOriginColumn();
  }
  return Column;
}

// A new column reference to Column named as it, linked to TableRef and
// qualified by its correlation name (else its name); Pattern gives the
// other fields.
std::unique_ptr<TVXLExprToken> NewColumnReference(const TVXLExprToken* Pattern, const TVXLColumn* Column,
                                                  TVXLExprToken* TableRef) {
  auto Ref = std::make_unique<TVXLExprToken>();
  if (Pattern) Ref->Assign(*Pattern);
  Ref->Kind = TokenKind::ColumnReference;
  Ref->Code = 0;
  Ref->Name = Column->Name();
  Ref->SetAlias(std::string());
  Ref->SetDatabaseOpened(false);
  if (TableRef) {
    Ref->SetSchemaName(TableRef->Alias().empty() ? TableRef->Name : TableRef->Alias());
    Ref->SetDatabaseName(std::string());
  }
  Ref->SetTableRef(TableRef);
  return Ref;
}

}  // namespace

void TVXLCatalog::ResolveColumnToken(TVXLExprToken* Token, TVXLVirtualTable* Table) {
  const TVXLColumn* Column = FindTokenColumn(Table, Token->Name);
  Token->SetColumnId(Column->ID());
  Token->SetColumnNo(Column->MappedPosition() != 0 ? Column->MappedPosition() : Column->Index());
  Token->DataType = Column->DataType();
  Token->SubType = Column->SubType();
  Token->Size = Column->Length();
  Token->Scale = Column->Scale();
  Token->Collation = Column->Collation();
}

bool TVXLCatalog::ColumnExists(const TVXLExprToken* TableToken, const TVXLExprToken* ColumnToken, TVXLUser* User) {
  if (!TableToken || !ColumnToken || ColumnToken->Kind != TokenKind::ColumnReference) return false;
  TVXLVirtualTable* Table = FindReferencedTable(TableToken, false, User);
  return Table && FindNamedColumn(Table, ColumnToken->Name, false) != nullptr;
}

bool TVXLCatalog::HasTextIndex(const TVXLExprToken* ColumnToken, TVXLUser* User, const std::string& DefaultTableName,
                               const std::string& DefaultSchemaName, TVXLVirtualTable* ContextTable) {
  TVXLVirtualTable* Table = FindTokenTable(ColumnToken, User, DefaultTableName, DefaultSchemaName, ContextTable);
  TVXLColumn* Column = nullptr;
  if (auto* View = dynamic_cast<TVXLView*>(Table)) {
    if (!View->Updateable()) return false;
    Column = FindTokenColumn(Table, ColumnToken->Name);
  } else if (dynamic_cast<TVXLBaseTable*>(Table)) {
    Column = static_cast<TVXLColumn*>(Table->Columns().FindByName(ColumnToken->Name, true));
  } else {
    return false;
  }
  TVXLVirtualTable* Owner = Column->GetTable();
  return Owner && Owner->Indexes().FindTextIndexForColumn(Column->ID(), ColumnToken->Collation, false) >= 0;
}

void TVXLCatalog::ExpandTableColumns(TVXLVirtualTable* Table, int32_t& ColumnNo, TVXLExprToken* StarToken,
                                     TVXLExprToken* TableRefToken) {
  TVXLExprToken* List = StarToken->Parent;
  TVXLColumns& Columns = Table->Columns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    const TVXLColumn* Column = Columns.GetItem(I);
    if (Column->Hidden()) continue;
    auto SC = std::make_unique<TVXLExprToken>();
    SC->Assign(*StarToken);
    SC->SetAlias(std::string());
    SC->SetColumnNo(ColumnNo);
    SC->Parent = List;
    std::unique_ptr<TVXLExprToken> Ref = NewColumnReference(StarToken->Arg(0), Column, TableRefToken);
    Ref->Parent = SC.get();
    TVXLExprToken* RefPtr = SC->AddArg(std::move(Ref));
    List->InsertArg(ColumnNo, std::move(SC));
    ++ColumnNo;
    ResolveToken(RefPtr, TokenKind::ColumnReference, "", "", Table, nullptr);
  }
}

void TVXLCatalog::ExpandStatementColumns(TVXLVirtualTable* Table, TVXLExprToken* TableToken,
                                         TVXLExprToken* ColumnList) {
  TVXLColumns& Columns = Table->Columns();
  int32_t N = 0;
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    const TVXLColumn* Column = Columns.GetItem(I);
    if (Column->Hidden()) continue;
    TVXLExprToken* Entry = N < ColumnList->ArgCount() ? ColumnList->Arg(N) : nullptr;
    if (!Entry) {
      auto Clause = std::make_unique<TVXLExprToken>();
      Clause->Kind = TokenKind::Clause;
      Clause->Code = ClauseCode::Plain;
      Clause->Line = TableToken->Line;
      Clause->Column = TableToken->Column;
      Clause->Parent = ColumnList;
      Entry = N < ColumnList->ArgCount() ? ColumnList->SetArg(N, std::move(Clause))
                                         : ColumnList->AddArg(std::move(Clause));
    }
    ++N;
    Entry->Left = NewColumnReference(nullptr, Column, TableToken);
    Entry->Left->SetSchemaName(std::string());
    Entry->Left->Line = TableToken->Line;
    Entry->Left->Column = TableToken->Column;
    Entry->Left->Parent = Entry;
    ResolveToken(Entry->Left.get(), TokenKind::ColumnReference, "", "", Table, nullptr);
  }
}

TVXLVirtualTable* TVXLCatalog::ResolveDerivedTable(TVXLSchema* Schema, TVXLExprToken* Token, TVXLUser* User) {
  TVXLExprToken* Query = Token->Arg(TableRefArg::DerivedQuery);
  TVXLTemporaryViews& Derived = Schema->TemporaryViews();
  // A token resolved before may carry the name its table was given; the
  // alias is what the user wrote.
  const std::string Alias = Token->Alias().empty() ? Token->Name : Token->Alias();
  const std::string Text = DerivedQueryText(Query);
  // Reused when made for the same name and query; the use is counted by the
  // caller (AddDerivedTableUse). Another tree may still read a table of this
  // name made for a different query, so the name alone is not enough.
  for (int32_t I = 0; I < Derived.Count(); ++I) {
    TVXLView* Existing = Derived.GetItem(I);
    auto Entry = DerivedUses_.find(Existing->ID());
    if (Entry == DerivedUses_.end() || !SameText(Entry->second.Alias, Alias) || Entry->second.QueryText != Text)
      continue;
    if (User && !Existing->CanSee(User)) continue;
    Token->Name = Existing->Name();
    return Existing;
  }
  // The correlation name is local to its query: when a table, view or other
  // derived table of the schema holds it, the table is listed under a name
  // of its own that none holds (its reference keeps the alias). Only its
  // own references find it (FindReferencedTable): a table or view made
  // later under its name is what every other statement names.
  const auto Taken = [&](const std::string& Candidate) {
    return FindTableOrView(Schema, Candidate, true, false, nullptr) || Derived.FindByName(Candidate, false);
  };
  std::string Name = Alias;
  if (Taken(Alias)) {
    // Enough candidates that one is free whatever the schema holds.
    const int32_t Limit =
        Derived.Count() + Schema->TemporaryTables().Count() + Schema->VirtualTables().Count() + 2;
    for (int32_t N = 2; N <= Limit; ++N) {
      Name = Alias + "-" + IntToStr(N);
      if (!Taken(Name)) break;
    }
  }
  // A derived table is never saved: the IDs it draws must not make the
  // catalog look changed.
  struct TModifiedRestore {
    TVXLCatalog& Catalog;
    bool Was;
    ~TModifiedRestore() { Catalog.SetModified(Was); }
  } Restore{*this, Modified_};
  std::unique_ptr<TVXLView> View(static_cast<TVXLView*>(Derived.CreatePrivilegedItem(User)));
  View->SetTemporary(true);
  View->SetName(Name);
  View->SetOldName(Derived.GetUniqueName(Name));
  View->GrantCreatorPrivileges();
  View->Definition().SetRoot(Query);
  int32_t IndexNumber = -1;
  if (IsUpdateableQuery(Query, IndexNumber)) {
    DefineDerivedTableColumns(Query, View.get());
    View->SetUpdateable(true);
  } else {
    DefineResultTable(Query, View.get(), true, false);
    View->SetUpdateable(false);
  }
  View->Compile();
  TVXLView* Added = Derived.AddOwned(std::move(View));
  // Any entry under this ID is left from a table dropped with its list.
  DerivedUses_[Added->ID()] = TDerivedEntry{Alias, Text, {}};
  Token->Name = Name;
  return Added;
}

TVXLView* TVXLCatalog::FindDerivedTable(int32_t ID) const {
  if (!Schemas_) return nullptr;
  for (int32_t I = 0; I < Schemas_->Count(); ++I) {
    auto* Schema = static_cast<TVXLSchema*>(Schemas_->Item(I));
    if (Schema->Destroying()) continue;
    if (auto* View = static_cast<TVXLView*>(Schema->TemporaryViews().FindByID(ID, false))) return View;
  }
  return nullptr;
}

uint64_t TVXLCatalog::AddDerivedTableUse(int32_t ID, const TVXLExprToken* Query) {
  const uint64_t Use = ++LastDerivedUse_;
  DerivedUses_[ID].Uses.push_back({Use, Query});
  if (TVXLView* View = FindDerivedTable(ID); View && View->Definition().Root() != Query)
    View->Definition().SetRoot(const_cast<TVXLExprToken*>(Query));
  return Use;
}

int32_t TVXLCatalog::DerivedTableUseCount(int32_t ID) const {
  auto It = DerivedUses_.find(ID);
  return It == DerivedUses_.end() ? 0 : static_cast<int32_t>(It->second.Uses.size());
}

bool TVXLCatalog::RemoveDerivedTable(int32_t ID, uint64_t Use) noexcept {
  if (Destroying_ || !Schemas_) return false;
  auto Uses = DerivedUses_.find(ID);
  if (Uses == DerivedUses_.end()) return false;
  std::vector<TDerivedUse>& List = Uses->second.Uses;
  auto It = std::find_if(List.begin(), List.end(), [&](const TDerivedUse& U) { return U.Use == Use; });
  if (It == List.end()) return false;
  const TVXLExprToken* Leaving = It->Query;
  List.erase(It);
  TVXLView* View = FindDerivedTable(ID);
  if (!List.empty()) {
    // Another tree still reads the table: its definition must not point
    // into the tree that goes.
    if (View && View->Definition().Root() == Leaving)
      View->Definition().SetRoot(const_cast<TVXLExprToken*>(List.back().Query));
    return false;
  }
  DerivedUses_.erase(Uses);
  if (!View) return false;
  for (int32_t I = 0; I < Schemas_->Count(); ++I) {
    auto* Schema = static_cast<TVXLSchema*>(Schemas_->Item(I));
    if (Schema->Destroying()) continue;
    TVXLTemporaryViews& Derived = Schema->TemporaryViews();
    if (Derived.FindByID(ID, false) != View) continue;
    Derived.Remove(View);
    delete View;
    ClearReferences();
    return true;
  }
  return false;
}

}  // namespace vxl
