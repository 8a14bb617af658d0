// Query shapes: whether a validated SELECT can run as a live cursor on its
// base table, the predicates the query executor asks, and the columns and
// indexes of result tables and derived tables.

#include <algorithm>

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "model/vxlcatalog.h"
#include "model/vxlconfig.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "model/vxlview.h"
#include "sql/vxltoken.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

const TVXLExprToken* SelectList(const TVXLExprToken* Query) { return Query->Arg(QueryArg::SelectList); }

const TVXLExprToken* FirstFrom(const TVXLExprToken* Query) {
  const TVXLExprToken* From = Query->Arg(QueryArg::From);
  // Null when the query has no FROM clause; callers test for it or rely on an earlier check.
  return From ? From->Arg(0) : nullptr;
}

int32_t FromCount(const TVXLExprToken* Query) {
  const TVXLExprToken* From = Query->Arg(QueryArg::From);
  return From ? From->ArgCount() : 0;
}

// The expression a select-list or ORDER BY item stands for: a select
// column's expression, or that of the select column a sort item refers to.
const TVXLExprToken* ItemExpression(const TVXLExprToken* Item) {
  if (!Item) return nullptr;
  if (Item->Kind == TokenKind::SelectColumn) return Item->Arg(0);
  if (Item->Kind == TokenKind::SortColumn) {
    const TVXLExprToken* E = Item->Arg(0);
    // A sort item holds an inner SortColumn token whose TableRef is the select column it refers
    // to. For SELECT Name AS N ... ORDER BY N the path is sort item, inner token, select column N,
    // and then the reference to Name.
    if (E && E->Kind == TokenKind::SortColumn && E->TableRef() && E->TableRef()->Kind == TokenKind::SelectColumn)
      return E->TableRef()->Arg(0);
  }
  return nullptr;
}

// The select-list position a sort item refers to; -1 when none.
int32_t SortItemPosition(const TVXLExprToken* Item) {
  const TVXLExprToken* E = Item ? Item->Arg(0) : nullptr;
  // Follows the same links as ItemExpression but answers the select column's number, counted from
  // 0, in place of its expression.
  if (E && E->Kind == TokenKind::SortColumn && E->TableRef() && E->TableRef()->Kind == TokenKind::SelectColumn)
    return E->TableRef()->ColumnNo();
  return -1;
}

// The COLLATE (code 109) and DESC (code 113) options among an item's own
// arguments.
const TVXLExprToken* FindOption(const TVXLExprToken* Item, uint8_t Code) {
  // Argument 0 is the item's expression, so options are looked for from 1 on.
  for (int32_t I = 1; I < Item->ArgCount(); ++I)
    if (const TVXLExprToken* A = Item->Arg(I); A && A->Kind == TokenKind::Clause && A->Code == Code) return A;
  return nullptr;
}

int32_t OptionCollation(const TVXLExprToken* Option) {
  const TVXLExprToken* C = Option->Arg(0);
  // The collation comes from the option's argument when it has one, otherwise from the option
  // token itself.
  return C ? C->Collation : Option->Collation;
}

bool IsColumnReference(const TVXLExprToken* E) { return E && E->Kind == TokenKind::ColumnReference; }

// The first index of Table of Type; -1 when none.
int32_t FirstIndexOfType(const TVXLVirtualTable* Table, TVXLIndexType Type) {
  const TVXLIndexes& Indexes = Table->Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I)
    if (Indexes.GetItem(I)->IndexType() == Type) return I;
  return -1;
}

// A new hidden index of type 0 named Name for Table (not yet added).
std::unique_ptr<TVXLIndex> NewResultIndex(TVXLVirtualTable* Table, const char* Name) {
  std::unique_ptr<TVXLIndex> Index(static_cast<TVXLIndex*>(Table->Indexes().CreateItem()));
  Index->SetName(Name);
  Index->SetHidden(true);
  Index->SetIndexType(itNormal);
  return Index;
}

void AddIndexColumn(TVXLIndex* Index, TVXLColumn* Column, bool Descending, const TVXLExprToken* CollateOption) {
  std::unique_ptr<TVXLIndexColumn> IC(static_cast<TVXLIndexColumn*>(Index->Columns().CreateItem()));
  IC->SetColumn(Column);
  // Comes after SetColumn so that a COLLATE option has the last word on the collation.
  if (CollateOption) IC->SetCollation(OptionCollation(CollateOption));
  IC->SetDescending(Descending);
  Index->Columns().AddOwned(std::move(IC));
}

// The qualified origin of a result column that is a plain column reference.
std::string ResultOrigin(const TVXLExprToken* Query, const TVXLExprToken* Ref) {
  // A reference that is not tied to a table token is taken to belong to the first FROM item.
  // ResultOriginDerived makes the same choice and has to be kept in step with this one.
  const TVXLExprToken* T = Ref->TableRef() && Ref->TableRef()->Kind == TokenKind::TableReference ? Ref->TableRef()
                                                                                             : FirstFrom(Query);
  if (!T) return Ref->Name;
  return BuildQualifiedName(T->DatabaseName(), T->SchemaName(), T->Name, Ref->Name, "Default");
}

// Whether the origin ResultOrigin gives Ref names a derived table.
bool ResultOriginDerived(const TVXLExprToken* Query, const TVXLExprToken* Ref) {
  const TVXLExprToken* T = Ref->TableRef() && Ref->TableRef()->Kind == TokenKind::TableReference ? Ref->TableRef()
                                                                                             : FirstFrom(Query);
  return T && T->Code == ClauseCode::DerivedTable;
}

bool IsDerivedTable(const TVXLVirtualTable* Table) {
  const auto* View = dynamic_cast<const TVXLView*>(Table);
  // A temporary view is what stands for a derived table here.
  return View && View->Temporary();
}

}  // namespace

// ---------------------------------------------------------------------------

TVXLVirtualTable* TVXLCatalog::GetQueryBaseTable(const TVXLExprToken* Query) {
  TVXLCatalog* Catalog = this;
  // Each step follows an updateable view to the query under it; in a
  // damaged catalog a chain of views could lead back to itself.
  for (int32_t Depth = 0;; ++Depth) {
    const TVXLExprToken* First = Query ? FirstFrom(Query) : nullptr;
    // Also catches a view whose definition has no query, since Query is then null on the next
    // round. Callers may rely on a first FROM item once this method has returned.
    if (!First) RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"table or view", ""});
    if (!First->DatabaseName().empty()) {
      // A name qualified by a database leaves the current catalog. That works only when the
      // catalog's root is a configuration, and the target catalog must already have been read.
      auto* Config = dynamic_cast<TVXLConfig*>(Catalog->Root());
      if (!Config)
        RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"database", First->DatabaseName()});
      auto* Database = static_cast<TVXLDatabaseContainer*>(Config->Databases().FindByName(First->DatabaseName(), true));
      if (!Database->Catalog()) Database->RaiseCatalogNotRead();
      Catalog = Database->Catalog();
    }
    TVXLVirtualTable* Table = Catalog->FindReferencedTable(First, true, nullptr);
    auto* View = dynamic_cast<TVXLView*>(Table);
    if (!View) return Table;
    View->Definition().Prepare();
    // A view that is not updateable is itself the base: the search does not look through it.
    // Prepare runs before Updateable and Root are asked for.
    if (!View->Updateable()) return View;
    const TVXLSchema* Schema = GetObjectSchema(View);
    const int32_t Limit = Schema ? Schema->VirtualTables().Count() + Schema->TemporaryViews().Count() : 0;
    // With three tables and views in the schema the limit is 3: depths 0 to 3 pass and a fifth
    // view in the chain raises. Without the test a circle of views would loop forever.
    if (Depth > Limit) View->RaiseMetadataError("The view refers to itself through other views");
    Query = View->Definition().Root();
    // The view's query names its tables as seen from the view's own catalog, which may differ from
    // the one the search started in.
    Catalog = View->Catalog() ? View->Catalog() : Catalog;
  }
}

// True when the items of List match the leading columns of Index one by one. For an index on
// (City, Name), the list City matches, Name fails at the first item, and City, Name, ID fails at
// the third because the index has only two columns.
bool TVXLCatalog::MatchIndexColumns(const TVXLExprToken*, TVXLColumns& BaseColumns, const TVXLExprToken* List,
                                    TVXLIndex* Index) {
  if (!List || !Index) return false;
  TVXLIndexColumns& Columns = Index->Columns();
  bool Result = true;
  for (int32_t I = 0; I < List->ArgCount(); ++I) {
    const TVXLExprToken* Item = List->Arg(I);
    const TVXLExprToken* E = ItemExpression(Item);
    // An expression such as Price * 2 cannot be served by an index column, so one such item rules
    // the index out.
    if (!IsColumnReference(E) || E->ColumnId() < 1) return false;
    if (I >= Columns.Count()) return false;
    const TVXLIndexColumn* IC = Columns.GetItem(I);
    if (IC->ColumnID() != E->ColumnId()) return false;
    const TVXLExprToken* Collate = FindOption(Item, ClauseCode::Collate);
    // An explicit COLLATE must be the collation the index was built with, since another one may
    // sort the same values differently.
    if (Collate && OptionCollation(Collate) != IC->Collation()) return false;
    // An ORDER BY item is served only in the index column's own direction:
    // an ascending item over a descending column would come back reversed.
    // A select-list item (DISTINCT over the key) has no direction.
    if (Item->Kind == TokenKind::SortColumn && (FindOption(Item, ClauseCode::Desc) != nullptr) != IC->Descending())
      return false;
    if (!Collate) {
      auto* Column = static_cast<TVXLColumn*>(BaseColumns.FindByID(E->ColumnId(), true));
      // Without COLLATE the item sorts by the column's own collation, so the index must use that
      // one. The result is only noted here; no later item sets it back to true.
      if (Column->Collation() != IC->Collation()) Result = false;
    }
  }
  return Result;
}

// Answers the number of the base table index that an ordered updateable view under the query is
// read by, or -1. With a view defined as SELECT * FROM T ORDER BY City, a query without ORDER BY
// on that view gets the number of T's index on City.
int32_t TVXLCatalog::CarriedOrderIndex(const TVXLExprToken* Query) {
  TVXLCatalog* Catalog = this;
  // As in GetQueryBaseTable: a damaged catalog could chain views in a
  // circle, and no chain is longer than the schema's tables and views.
  for (int32_t Depth = 0;; ++Depth) {
    const TVXLExprToken* First = FirstFrom(Query);
    // A table in another database ends the search, just as it keeps the query from being
    // updateable.
    if (!First || !First->DatabaseName().empty()) return -1;
    TVXLVirtualTable* Table = Catalog->FindReferencedTable(First, true, nullptr);
    auto* View = dynamic_cast<TVXLView*>(Table);
    // A base table was reached without meeting an ORDER BY, so there is no order to carry.
    if (!View) return -1;
    View->Definition().Prepare();
    if (!View->Updateable()) return -1;
    const TVXLSchema* Schema = GetObjectSchema(View);
    const int32_t Limit = Schema ? Schema->VirtualTables().Count() + Schema->TemporaryViews().Count() : 0;
    if (Depth > Limit) View->RaiseMetadataError("The view refers to itself through other views");
    Query = View->Definition().Root();
    Catalog = View->Catalog() ? View->Catalog() : Catalog;
    if (!Query) return -1;
    if (QueryHasOrderBy(Query)) {
      int32_t Index = -1;
      // The outermost view with an ORDER BY decides. IsUpdateableQuery calls back into this method
      // only for queries without ORDER BY, so this call cannot recurse between the two.
      return Catalog->IsUpdateableQuery(Query, Index) ? Index : -1;
    }
  }
}

// Decides whether the query can run as a live cursor and which base table index it is read by.
// IndexNumber has a meaning only when the answer is true: the last test can still refuse after an
// index was chosen.
bool TVXLCatalog::IsUpdateableQuery(const TVXLExprToken* Query, int32_t& IndexNumber) {
  IndexNumber = -1;
  // Comes first because it raises when the query has no FROM item or its table is missing; the
  // FROM test below uses the first item without a null check.
  TVXLVirtualTable* Base = GetQueryBaseTable(Query);
  const TVXLExprToken* SetOp = Query->Arg(QueryArg::SetOperation);
  if (SetOp && SetOp->Code != 0) return false;
  if (FromCount(Query) != 1 || !FirstFrom(Query)->DatabaseName().empty()) return false;
  if (QueryHasGroupBy(Query) || QueryHasSetOperation(Query)) return false;
  const TVXLExprToken* List = SelectList(Query);
  if (!List) return false;
  // The subquery of an IN or NOT IN predicate qualifies only when its first select item is a plain
  // column.
  if ((Query->Code == ClauseCode::CorrelatedQuery || Query->Code == ClauseCode::UncorrelatedQuery) && Query->Parent &&
      Query->Parent->Kind == TokenKind::Predicate &&
      (Query->Parent->Code == PredicateCode::In || Query->Parent->Code == PredicateCode::NotIn))
    if (!IsColumnReference(ItemExpression(List->Arg(0)))) return false;
  TVXLIndexes& Indexes = Base->Indexes();
  if (List->Code == ClauseCode::Distinct) {
    for (int32_t I = 0; I < Indexes.Count() && IndexNumber < 0; ++I) {
      TVXLIndex* Index = Indexes.GetItem(I);
      // DISTINCT can stay live only when the select list is the whole primary key in key order, as
      // the rows are then distinct already. MatchIndexColumns accepts a leading part, so the
      // counts are compared too: for a key on (OrderID, LineNo), DISTINCT OrderID has 1 item
      // against 2 and is refused.
      if (Index->IndexType() == itPrimaryKey && Index->Columns().Count() == List->ArgCount() &&
          MatchIndexColumns(Query, Base->Columns(), List, Index))
        IndexNumber = I;
    }
    if (IndexNumber < 0) return false;
  }
  for (const auto& SC : List->Args()) {
    const TVXLExprToken* E = SC ? SC->Arg(0) : nullptr;
    // Computed items are allowed as long as they hold no aggregate, subquery or user function.
    if (E && (ContainsAggregate(E) || ContainsQuery(E) || ContainsUserFunction(E))) return false;
  }
  if (const TVXLExprToken* Where = Query->Arg(QueryArg::Where)) {
    // The argument may be a WHERE clause token around the condition or the condition itself. Only
    // a correlated subquery in it rules the query out.
    const TVXLExprToken* Condition = Where->Kind == TokenKind::Clause ? Where->Arg(0) : Where;
    if (Condition && ContainsCorrelatedQuery(Condition)) return false;
  }
  if (!QueryHasOrderBy(Query)) {
    if (IndexNumber == -1) IndexNumber = CarriedOrderIndex(Query);
    // Without ORDER BY the choice goes from the key found for DISTINCT to the order carried from a
    // view, then the primary key, then index 0. The -1 of a table without a primary key becomes 0
    // here, even if the table has no indexes.
    if (IndexNumber == -1) IndexNumber = std::max(FirstIndexOfType(Base, itPrimaryKey), 0);
  } else {
    // ORDER BY overrides the key found for DISTINCT: the rows must come in the order asked for.
    // The first matching index that is not a text index is taken.
    IndexNumber = -1;
    const TVXLExprToken* OrderBy = Query->Arg(QueryArg::OrderBy);
    for (int32_t I = 0; I < Indexes.Count(); ++I) {
      TVXLIndex* Index = Indexes.GetItem(I);
      if (Index->IndexType() != itText && MatchIndexColumns(Query, Base->Columns(), OrderBy, Index)) {
        IndexNumber = I;
        break;
      }
    }
    // No index delivers the order, so the rows would have to be sorted into a result table.
    if (IndexNumber < 0) return false;
  }
  // A row range is a property of a finished result, so it excludes a live cursor.
  if (HasSelectOption(Query)) return false;
  return true;
}

bool TVXLCatalog::QueryHasGroupBy(const TVXLExprToken* Query) { return Query->Arg(QueryArg::GroupBy) != nullptr; }

bool TVXLCatalog::QueryHasOrderBy(const TVXLExprToken* Query) { return Query->Arg(QueryArg::OrderBy) != nullptr; }

bool TVXLCatalog::QueryHasSetOperation(const TVXLExprToken* Query) {
  return Query->Arg(QueryArg::SetOperand) != nullptr;
}

bool TVXLCatalog::QueryNeedsDistinctRows(const TVXLExprToken* Query) {
  auto Distinct = [](uint8_t Code) {
    return Code == ClauseCode::Except || Code == ClauseCode::Intersect || Code == ClauseCode::Union;
  };
  const TVXLExprToken* List = SelectList(Query);
  if (List && List->Code == ClauseCode::Distinct) return true;
  if (const TVXLExprToken* SetOp = Query->Arg(QueryArg::SetOperation); SetOp && Distinct(SetOp->Code)) return true;
  // The set operator can also sit on the right operand, so that one is looked at as well; deeper
  // operands are not followed.
  if (const TVXLExprToken* Right = Query->Arg(QueryArg::SetOperand))
    if (const TVXLExprToken* SetOp = Right->Arg(QueryArg::SetOperation); SetOp && Distinct(SetOp->Code)) return true;
  return false;
}

bool TVXLCatalog::QueryHasOnlyAggregates(const TVXLExprToken* Query) {
  const TVXLExprToken* List = SelectList(Query);
  if (!List) return false;
  bool Any = false;
  for (const auto& SC : List->Args()) {
    const TVXLExprToken* E = SC ? SC->Arg(0) : nullptr;
    if (!E) continue;
    if (ContainsAggregate(E)) {
      Any = true;
    } else {
      // Constants may stand beside aggregates: COUNT(*), 1 passes, Name, COUNT(*) fails because
      // Name is a column outside an aggregate, and 1 alone fails because there is no aggregate at
      // all.
      if (ReferencesColumn(E)) return false;
    }
  }
  return Any;
}

// Accepts more than COUNT(*): MIN or MAX of a column also passes when an index on that column can
// supply it. Only the select list and the number of FROM items are examined, so other clauses are
// for the caller to consider.
bool TVXLCatalog::IsCountStarQuery(const TVXLExprToken* Query) {
  const TVXLExprToken* List = SelectList(Query);
  if (!List || List->ArgCount() != 1 || FromCount(Query) != 1) return false;
  const TVXLExprToken* E = List->Arg(0) ? List->Arg(0)->Arg(0) : nullptr;
  if (!E || E->Kind != TokenKind::Function) return false;
  const TVXLExprToken* A = E->Arg(0);
  if (!IsColumnReference(A)) return false;
  // The star arrives as a column reference named "*", so COUNT(Name) is told apart by its name.
  if (E->Code == FunctionCode::Count) return A->Name == "*";
  if (E->Code != FunctionCode::Max && E->Code != FunctionCode::Min) return false;
  TVXLVirtualTable* Base = GetQueryBaseTable(Query);
  return Base->Indexes().FindBestIndexForColumn(A->ColumnId(), A->Collation, false) >= 0;
}

bool TVXLCatalog::HasSelectOption(const TVXLExprToken* Query) {
  // Options follow the fixed arguments of the query, so the scan runs from the first option place
  // to the end. Options other than a range are ignored.
  for (int32_t I = QueryArg::Options; I < Query->ArgCount(); ++I)
    if (const TVXLExprToken* Option = Query->Arg(I); Option && Option->Code == ClauseCode::Range) return true;
  return false;
}

void TVXLCatalog::DefineResultTable(const TVXLExprToken* Query, TVXLVirtualTable* Table, bool WithOrigin,
                                    bool AddKey) {
  Table->AddRowIDColumn();
  TVXLColumns& Columns = Table->Columns();
  if (const TVXLExprToken* List = SelectList(Query)) {
    for (const auto& SC : List->Args()) {
      if (!SC) continue;
      std::unique_ptr<TVXLColumn> Column(static_cast<TVXLColumn*>(Columns.CreateItem()));
      // A select column that already has an ID keeps it; otherwise the ID from CreateItem stays.
      if (SC->ColumnId() > 0) Column->SetID(SC->ColumnId());
      Column->SetName(SC->Alias());
      Column->SetDataType(SC->DataType);
      Column->SetSubType(SC->SubType);
      Column->SetLength(SC->Size);
      Column->SetScale(SC->Scale);
      Column->SetCollation(SC->Collation);
      Column->SetHidden(SC->Hidden());
      const TVXLExprToken* E = SC->Arg(0);
      TVXLColumn* Added = Columns.AddOwned(std::move(Column));
      // Computed items get no origin. The work goes through Added because Column gave up its
      // object to the collection, and the key flags are updated once the origin is set.
      if (WithOrigin && IsColumnReference(E)) {
        Added->SetOrigin(ResultOrigin(Query, E));
        Added->SetOriginDerived(ResultOriginDerived(Query, E));
        Added->UpdateKeyFlags();
      }
    }
  }
  auto AddDistinctIndex = [&] {
    std::unique_ptr<TVXLIndex> Distinct = NewResultIndex(Table, "__Distinct");
    // Only the first four select items are considered, so a list of six gives an index of at most
    // four columns. If they are all hidden, no index is added.
    AddIndexColumnsFromTokens(Columns, Distinct.get(), SelectList(Query), 4);
    if (Distinct->Columns().Count() > 0) Table->Indexes().AddOwned(std::move(Distinct));
  };
  // The indexes are added in a fixed order: __GroupBy, then __Distinct if needed, then __OrderBy.
  // Without GROUP BY the first is left out.
  if (QueryHasGroupBy(Query)) {
    std::unique_ptr<TVXLIndex> GroupBy = NewResultIndex(Table, "__GroupBy");
    AddIndexColumnsFromTokens(Columns, GroupBy.get(), Query->Arg(QueryArg::GroupBy), 256);
    Table->Indexes().AddOwned(std::move(GroupBy));
    // Groups with equal select lists are duplicates under DISTINCT.
    if (QueryNeedsDistinctRows(Query)) AddDistinctIndex();
    if (QueryHasOrderBy(Query)) {
      std::unique_ptr<TVXLIndex> OrderBy = NewResultIndex(Table, "__OrderBy");
      AddIndexColumnsFromTokens(Columns, OrderBy.get(), Query->Arg(QueryArg::OrderBy), 256);
      Table->Indexes().AddOwned(std::move(OrderBy));
    }
  } else {
    if (QueryNeedsDistinctRows(Query)) AddDistinctIndex();
    std::unique_ptr<TVXLIndex> OrderBy = NewResultIndex(Table, "__OrderBy");
    if (QueryHasOrderBy(Query)) {
      AddIndexColumnsFromTokens(Columns, OrderBy.get(), Query->Arg(QueryArg::OrderBy), 256);
      Table->Indexes().AddOwned(std::move(OrderBy));
    } else {
      // With no ORDER BY the index is modelled on the base table's key, so that the result keeps a
      // defined order.
      DefineUpdateableResultIndexes(Query, Columns, SelectList(Query), OrderBy.get());
      if (OrderBy->Columns().Count() > 0) Table->Indexes().AddOwned(std::move(OrderBy));
    }
  }
  if (auto* Base = dynamic_cast<TVXLBaseTable*>(Table)) {
    // The key is added after the named indexes and so does not come before them. The page size is
    // updated once the indexes are complete.
    if (AddKey) AddResultPrimaryKey(Base);
    Base->UpdateIndexPageSize();
  }
  Table->Validate();
}

void TVXLCatalog::AddIndexColumnsFromTokens(TVXLColumns& Columns, TVXLIndex* Index, const TVXLExprToken* Tokens,
                                            int32_t Limit) {
  if (!Tokens) return;
  // Limit counts items, not columns added: a hidden item among the first four leaves at most three
  // columns under a limit of 4.
  const int32_t N = std::min(Tokens->ArgCount(), Limit);
  for (int32_t I = 0; I < N; ++I) {
    const TVXLExprToken* Item = Tokens->Arg(I);
    if (!Item || Item->Hidden()) continue;
    int32_t Position = -1;
    if (Item->Kind == TokenKind::SelectColumn)
      Position = I;
    else if (Item->Kind == TokenKind::SortColumn)
      Position = SortItemPosition(Item);
    // A position outside the result columns (after "__RowID") names no
    // column: it is never used to index the list.
    if (Position < 0 || Position + 1 >= Columns.Count()) continue;
    // Position counts select items from 0 and column 0 is the row ID, so the second select item,
    // at position 1, is column 2.
    AddIndexColumn(Index, Columns.GetItem(Position + 1), FindOption(Item, ClauseCode::Desc) != nullptr,
                   FindOption(Item, ClauseCode::Collate));
  }
}

void TVXLCatalog::DefineUpdateableResultIndexes(const TVXLExprToken* Query, TVXLColumns& Columns,
                                                const TVXLExprToken* SelectList, TVXLIndex* Index) {
  TVXLVirtualTable* Base = GetQueryBaseTable(Query);
  TVXLIndexes& Indexes = Base->Indexes();
  const int32_t KeyNumber = FirstIndexOfType(Base, itPrimaryKey);
  // The primary key is preferred, then the table's first index; a table with neither leaves Key
  // null.
  TVXLIndex* Key = KeyNumber >= 0 ? Indexes.GetItem(KeyNumber) : (Indexes.Count() > 0 ? Indexes.GetItem(0) : nullptr);
  // The rows of an ordered updateable view under the query come in the
  // view's order: the result keeps the order they are read in.
  if (CarriedOrderIndex(Query) >= 0) Key = nullptr;
  if (Key && SelectList) {
    // The select list sets the order of the columns, not the key. With a key on (A, B), SELECT B,
    // C, A gives an index on B, A, each in its key column's direction.
    for (int32_t I = 0; I < SelectList->ArgCount(); ++I) {
      const TVXLExprToken* SC = SelectList->Arg(I);
      if (!SC || SC->Hidden() || !IsColumnReference(SC->Arg(0))) continue;
      if (I + 1 >= Columns.Count()) continue;
      for (int32_t K = 0; K < Key->Columns().Count(); ++K) {
        const TVXLIndexColumn* KC = Key->Columns().GetItem(K);
        if (KC->ColumnID() != SC->Arg(0)->ColumnId()) continue;
        AddIndexColumn(Index, Columns.GetItem(I + 1), KC->Descending(), nullptr);
        break;
      }
    }
  }
  // Reached with an empty index when no key column was selected, there is no key, or a view's
  // order is carried. The index then goes on the row ID column.
  if (Index->Columns().Count() == 0 && Columns.Count() > 0) AddIndexColumn(Index, Columns.GetItem(0), false, nullptr);
}

void TVXLCatalog::AddResultPrimaryKey(TVXLVirtualTable* Table) {
  auto* Base = dynamic_cast<TVXLBaseTable*>(Table);
  // Views are left alone, and a table that already has a primary key keeps it, so a second call
  // changes nothing.
  if (!Base || FirstIndexOfType(Base, itPrimaryKey) >= 0) return;
  Base->AddPrimaryKeyOnRowID();
}

// Gives a derived table its columns. Plain references take their type and origin from the base
// table, while computed items take the type of the select item and have no origin.
void TVXLCatalog::DefineDerivedTableColumns(const TVXLExprToken* Query, TVXLVirtualTable* Table) {
  Table->AddRowIDColumn();
  TVXLVirtualTable* Base = GetQueryBaseTable(Query);
  TVXLColumns& Columns = Table->Columns();
  if (const TVXLExprToken* List = SelectList(Query)) {
    for (const auto& SC : List->Args()) {
      if (!SC) continue;
      const TVXLExprToken* E = SC->Arg(0);
      std::unique_ptr<TVXLColumn> Column(static_cast<TVXLColumn*>(Columns.CreateItem()));
      Column->SetName(SC->Alias());
      // An item the query added for its own use (an ORDER BY column that is
      // not selected) keeps its place in the row, as every select column
      // has one, but is no column of the result.
      Column->SetHidden(SC->Hidden());
      if (!IsColumnReference(E)) {
        Column->SetDataType(SC->DataType);
        Column->SetSubType(SC->SubType);
        Column->SetLength(SC->Size);
        Column->SetScale(SC->Scale);
        Column->SetCollation(SC->Collation);
        Columns.AddOwned(std::move(Column));
        continue;
      }
      // A reference that was not resolved to a column position is reported before the number is
      // used as an index.
      if (E->ColumnNo() < 0) RaiseVXLError(NotFoundErrorCode, "The %s %s does not exist", {"column", E->Name});
      // If the base table has 5 columns, they are numbers 0 to 4, and number 5 is the first
      // computed column of the view.
      if (E->ColumnNo() >= Base->Columns().Count()) {
        // A computed column of the updateable view under the query: its rows
        // carry it after the base table's columns. The column takes the
        // item's type and comes from that view's column.
        Column->SetDataType(SC->DataType);
        Column->SetSubType(SC->SubType);
        Column->SetLength(SC->Size);
        Column->SetScale(SC->Scale);
        Column->SetCollation(SC->Collation);
        const TVXLExprToken* First = FirstFrom(Query);
        const TVXLVirtualTable* Under = FindReferencedTable(First, true, nullptr);
        const TVXLSchema* Schema = GetObjectSchema(Under);
        // The schema is left out of the origin for the default schema: a column reads Orders.Total
        // there and Sales.Orders.Total in a schema named Sales.
        const bool InDefault = !Schema || !Under->Catalog() || Schema == Under->Catalog()->DefaultSchema();
        Column->SetOrigin(InDefault ? Under->Name() + "." + E->Name
                                    : Schema->Name() + "." + Under->Name() + "." + E->Name);
        Column->SetOriginDerived(IsDerivedTable(Under));
        Columns.AddOwned(std::move(Column));
        continue;
      }
      const TVXLColumn* BaseColumn = Base->Columns().GetItem(E->ColumnNo());
      if (BaseColumn->Hidden()) continue;
      // The type is taken from the stored column rather than from the select item, so the derived
      // column matches the data it comes from.
      Column->SetDataType(BaseColumn->DataType());
      Column->SetSubType(BaseColumn->SubType());
      Column->SetLength(BaseColumn->Length());
      Column->SetScale(BaseColumn->Scale());
      Column->SetCollation(BaseColumn->Collation());
      const TVXLSchema* Schema = GetObjectSchema(Base);
      const bool InDefault = !Schema || !Base->Catalog() || Schema == Base->Catalog()->DefaultSchema();
      Column->SetOrigin(InDefault ? Base->Name() + "." + BaseColumn->Name()
                                  : Schema->Name() + "." + Base->Name() + "." + BaseColumn->Name());
      Column->SetOriginDerived(IsDerivedTable(Base));
      TVXLColumn* Added = Columns.AddOwned(std::move(Column));
      // Comes after the origin has been set and the column has joined the collection, as in
      // DefineResultTable.
      Added->UpdateKeyFlags();
    }
  }
  Table->Validate();
}

}  // namespace vxl
