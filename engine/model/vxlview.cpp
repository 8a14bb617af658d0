#include "model/vxlview.h"

#include "foundation/vxlerror.h"
#include "foundation/vxlstring.h"
#include "model/vxlschema.h"
#include "sql/vxltoken.h"

namespace vxl {

// ---------------------------------------------------------------------------
// TVXLView

TVXLView::TVXLView(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator)
    : TVXLVirtualTable(Root, Catalog, Creator, std::make_unique<TVXLViewPrivileges>(Root)),
      Definition_(std::make_unique<TVXLViewDefinition>(this)) {
  Definition_->SetCatalog(Catalog);
}

TVXLView::~TVXLView() {
  // The definition refers to the view as its owner: it goes first.
  Definition_.reset();
}

std::string TVXLView::GetObjectTypeName() const { return Temporary() ? "derived table" : "view"; }

void TVXLView::Assign(const TVXLConfigObject& Source) {
  TVXLVirtualTable::Assign(Source);
  if (const auto* S = dynamic_cast<const TVXLView*>(&Source)) {
    Definition_->SetText(S->Definition_->SQLText());
    WithCheck_ = S->WithCheck_;
    Updateable_ = S->Updateable_;
  }
}

bool TVXLView::IsEqual(const TVXLConfigObject& Other) const {
  if (!TVXLVirtualTable::IsEqual(Other)) return false;
  const auto* O = dynamic_cast<const TVXLView*>(&Other);
  return !O || (WithCheck_ == O->WithCheck_ && Updateable_ == O->Updateable_ &&
                SameText(Definition_->SQLText(), O->Definition_->SQLText()));
}

void TVXLView::SaveToStream(TVXLMemoryStream& Stream) {
  TVXLVirtualTable::SaveToStream(Stream);
  Definition_->SaveToStream(Stream);
  Stream.WriteBoolean(WithCheck_);
  Stream.WriteBoolean(Updateable_);
}

void TVXLView::LoadFromStream(TVXLMemoryStream& Stream) {
  TVXLVirtualTable::LoadFromStream(Stream);
  Definition_->LoadFromStream(Stream);
  WithCheck_ = Stream.ReadBoolean();
  Updateable_ = Stream.ReadBoolean();
}

void TVXLView::Compile() {
  TVXLVirtualTable::Compile();
  if (Temporary())
    Definition_->AfterPrepare();
  else
    Definition_->Reprepare();
}

void TVXLView::Uncompile() {
  TVXLVirtualTable::Uncompile();
  if (!Temporary()) Definition_->UnprepareExpr();
}

void TVXLView::GrantAll(TVXLUser* Grantor, TVXLAuthorization* Grantee) {
  GrantKinds(Grantor, Grantee, {ptSelect, ptInsert, ptUpdate, ptDelete});
}

void TVXLView::GrantBasic(TVXLUser* Grantor, TVXLAuthorization* Grantee) {
  GrantKinds(Grantor, Grantee, {ptSelect, ptInsert, ptUpdate, ptDelete});
}

// ---------------------------------------------------------------------------
// TVXLViewDefinition

namespace {

// The columns of the rows a reference to Table reads: an updateable view's
// rows are those of the table or view under it with the view's computed
// items after them; any other table's are its own columns.
int32_t RowWidth(TVXLVirtualTable& Table) {
  TVXLVirtualTable* Current = &Table;
  int32_t Computed = 0;
  // A damaged catalog could chain views in a circle: no chain is longer
  // than the schema's tables and views.
  const TVXLSchema* Schema = GetObjectSchema(&Table);
  const int32_t Limit = Schema ? Schema->VirtualTables().Count() + Schema->TemporaryViews().Count() : 0;
  for (int32_t Depth = 0; Depth <= Limit; ++Depth) {
    auto* View = dynamic_cast<TVXLView*>(Current);
    if (!View || !View->Updateable()) break;
    View->Definition().Prepare();
    const TVXLExprToken* Query = View->Definition().Root();
    const TVXLExprToken* List = Query ? Query->Arg(QueryArg::SelectList) : nullptr;
    const TVXLExprToken* From = Query ? Query->Arg(QueryArg::From) : nullptr;
    const TVXLExprToken* First = From ? From->Arg(0) : nullptr;
    // An updateable view reads a table of its own database.
    TVXLCatalog* Catalog = View->Catalog();
    if (!List || !First || !Catalog) break;
    for (const auto& SC : List->Args()) {
      if (!SC || SC->Hidden()) continue;
      const TVXLExprToken* E = SC->Arg(0);
      if (!E || E->Kind != TokenKind::ColumnReference) ++Computed;
    }
    Current = Catalog->FindReferencedTable(First, true, nullptr);
  }
  return Current->Columns().Count() + Computed;
}

}  // namespace

bool TVXLViewDefinition::OwnsTree() const { return !(Owner() && Owner()->Temporary()); }

void TVXLViewDefinition::RaiseViewColumnsInvalid() {
  static const char* const Detail = "The view columns are no longer valid and the view must be recreated";
  if (Owner()) Owner()->RaiseMetadataError(Detail);
  RaiseVXLError(MetadataErrorCode, "There is an error in the metadata for the %s %s (%s)", {"view", "", Detail});
}

void TVXLViewDefinition::AfterPrepare() {
  auto* View = dynamic_cast<TVXLView*>(Owner());
  TVXLExprToken* Query = Root();
  if (!View || !Query || Query->Kind != TokenKind::Query) return;
  TVXLColumns& Columns = View->Columns();
  if (Columns.Count() == 0) return;
  TVXLExprToken* List = Query->Arg(QueryArg::SelectList);
  if (!List) RaiseViewColumnsInvalid();
  int32_t Selected = 0, Stored = 0;
  for (const auto& SC : List->Args())
    if (SC && !SC->Hidden()) ++Selected;
  for (int32_t I = 0; I < Columns.Count(); ++I)
    if (!Columns.GetItem(I)->Hidden()) ++Stored;
  if (Selected != Stored) RaiseViewColumnsInvalid();
  for (int32_t I = 0; I < List->ArgCount(); ++I) {
    TVXLExprToken* SC = List->Arg(I);
    if (!SC) continue;
    // A select column beyond the stored columns has no column to check
    // against: the view no longer fits its query.
    if (I + 1 >= Columns.Count()) RaiseViewColumnsInvalid();
    const TVXLColumn* C = Columns.GetItem(I + 1);
    SC->SetColumnId(C->ID());
    if (SC->Hidden()) continue;
    if (!SameText(SC->Alias(), C->Name()) || SC->DataType != C->DataType() || SC->SubType != C->SubType() ||
        SC->Size != C->Length() || SC->Scale != C->Scale() || SC->Collation != C->Collation())
      RaiseViewColumnsInvalid();
  }
  if (!View->Updateable()) return;
  const TVXLExprToken* From = Query->Arg(QueryArg::From);
  const TVXLExprToken* First = From ? From->Arg(0) : nullptr;
  TVXLCatalog* Catalog = First ? GetTokenCatalog(First) : nullptr;
  if (!Catalog) return;
  TVXLVirtualTable* Base = Catalog->FindReferencedTable(First, true, nullptr);
  // Computed select columns are numbered after the columns of the rows the
  // view reads.
  int32_t N = RowWidth(*Base);
  for (int32_t I = 0; I < List->ArgCount(); ++I) {
    const TVXLExprToken* SC = List->Arg(I);
    if (!SC || SC->Hidden()) continue;
    const TVXLExprToken* E = SC->Arg(0);
    if (E && E->Kind == TokenKind::ColumnReference) continue;
    Columns.GetItem(I + 1)->SetMappedPosition(N++);
  }
}

// ---------------------------------------------------------------------------
// Collections

namespace {

// Runs Body once; a call coming back through the other lists of the schema
// while it runs does nothing.
template <typename F>
void Guarded(bool& Checking, F&& Body) {
  if (Checking) return;
  Checking = true;
  try {
    Body();
  } catch (...) {
    Checking = false;
    throw;
  }
  Checking = false;
}

}  // namespace

void TVXLViews::CheckDuplicate(TVXLConfigObject* Item) {
  Guarded(Checking_, [&] {
    TVXLPrivilegedCatalogObjects::CheckDuplicate(Item);
    if (auto* Schema = dynamic_cast<TVXLSchema*>(Parent())) Schema->BaseTables().CheckDuplicate(Item);
  });
}

void TVXLViews::ItemsChanged() {
  if (auto* Schema = dynamic_cast<TVXLSchema*>(Parent())) Schema->RebuildVirtualTables();
}

void TVXLTemporaryViews::CheckDuplicate(TVXLConfigObject* Item) {
  Guarded(Checking_, [&] {
    TVXLPrivilegedCatalogObjects::CheckDuplicate(Item);
    if (auto* Schema = dynamic_cast<TVXLSchema*>(Parent())) {
      Schema->BaseTables().CheckDuplicate(Item);
      Schema->TemporaryTables().CheckDuplicate(Item);
      Schema->Views().CheckDuplicate(Item);
    }
  });
}

}  // namespace vxl
