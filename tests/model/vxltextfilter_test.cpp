// Modules, data types and collations as configuration objects, and the text
// filters, word generators and migrators that name a module.
#include "model/vxltextfilter.h"

#include <gtest/gtest.h>

#include "foundation/vxlstringlist.h"
#include "model/vxlmodule.h"
#include "sql/vxldatatype.h"
#include "vxlfoldertest.h"
#include "vxlmodeltest.h"

namespace vxl {
namespace textfilter_test {
namespace {

using test::ErrorOf;

// A root that also answers the module folder and the module list, filled as
// the engine fills it at start: every .so file of the folder whose probe
// finds a kind.
class ModuleRoot : public test::TTestRoot, public TVXLModuleRoot {
 public:
  // Both base classes are complete before the first member is built, so the lists can be handed
  // the root here, although members declared after them do not exist yet.
  ModuleRoot() : Modules(this), Filters(this), Generators(this), Migrators(this) {
    for (TVXLConfigObjects* C : std::initializer_list<TVXLConfigObjects*>{&Modules, &Filters, &Generators, &Migrators})
      C->SetParent(this);
  }
  std::string GetModuleFolder() const override { return Folder.Path; }
  // The method is const but hands out a list that callers may change, so the constness is cast
  // away. This holds as long as the root object itself is not declared const.
  TVXLModules* GetModules() const override { return const_cast<TVXLModules*>(&Modules); }

  // Each candidate is created by the list but stays owned by the local pointer until its kind is
  // known. One that reports mtNone is never added and is freed at the end of its turn. Cutting the
  // last three characters turns "vxltestfilter.so" into the object name "vxltestfilter", while the
  // module name keeps the extension.
  void FillModules() {
    test::CopyTestModules(Folder.Path);
    for (const std::string& FileName : ListModuleFiles(Folder.Path)) {
      std::unique_ptr<TVXLModule> M(static_cast<TVXLModule*>(Modules.CreateItem()));
      M->SetName(FileName.substr(0, FileName.size() - 3));
      M->SetModuleName(FileName);
      if (M->GetModuleType() != mtNone) Modules.AddOwned(std::move(M));
    }
    // Setting up the list must not count as a change, or a test that expects Modified to turn true
    // would pass without its own change having done it.
    Modified = false;
  }

  // Declared before the lists so that it outlives them: members are destroyed in reverse order,
  // and the modules refer to files in this folder.
  test::TempFolder Folder;
  TVXLModules Modules;
  TVXLTextFilters Filters;
  TVXLWordGenerators Generators;
  TVXLMigrators Migrators;
};

// Creates an item through the list, names it and adds it. The cast is unchecked, so T must be the
// class that C creates. The returned pointer is owned by the list. The item is added before the
// caller can set anything else, which matters where the duplicate check looks at more than the
// name.
template <typename T>
T* AddItem(TVXLConfigObjects& C, const std::string& Name, const std::string& ModuleName) {
  std::unique_ptr<T> Item(static_cast<T*>(C.CreateItem()));
  Item->SetName(Name);
  Item->SetModuleName(ModuleName);
  return C.AddOwned(std::move(Item));
}

TEST(ModuleObjects, TheFolderGivesTheModulesWithAKind) {
  ModuleRoot Root;
  Root.FillModules();
  ASSERT_EQ(Root.Modules.Count(), 2);
  TVXLModule* Filter = Root.Modules.GetItem(0);
  EXPECT_EQ(Filter->Name(), "vxltestfilter");
  EXPECT_EQ(Filter->GetModuleTypeName(), "Text Filter");
  EXPECT_EQ(Filter->ID(), 0);  // modules draw no ID
  EXPECT_EQ(Root.Modules.GetItem(1)->GetModuleType(), mtExternalRoutines);
  EXPECT_EQ(Filter->GetObjectTypeName(), "module");
  EXPECT_EQ(Root.Modules.GetInformationTableName(), "Modules");
  test::ExpectVXLError(401, "The module vxltestbare does not exist",
                       [&] { Root.Modules.FindByName("vxltestbare", true); });
  // Messages name the module object.
  Filter->SetName("Upper");
  // The object now has the name Upper but still its old module file, so the text shows which of
  // the two names is reported.
  test::ExpectVXLError(202, "An error occurred with the module Upper (The module is not a Migrator module)",
                       [&] { Filter->CheckModuleType(mtMigrator); });
}

TEST(ModuleObjects, RecordAndChanges) {
  ModuleRoot Root;
  Root.FillModules();
  TVXLModule* M = Root.Modules.GetItem(0);
  M->SetVersion("2.1");
  EXPECT_TRUE(Root.Modified);
  M->SetDescription("Filters");
  TVXLMemoryStream S;
  M->SaveToStream(S);
  // Saving leaves the position at the end of the record, so it goes back to the start before
  // loading. Nothing remaining afterwards shows that the load consumed exactly what the save
  // wrote.
  S.SetPosition(0);
  TVXLModule Copy(&Root);
  Copy.LoadFromStream(S);
  EXPECT_EQ(S.GetRemaining(), 0);
  EXPECT_EQ(Copy.Name(), "vxltestfilter");
  EXPECT_EQ(Copy.Description(), "Filters");
  EXPECT_EQ(Copy.GetModuleName(), "vxltestfilter.so");
  EXPECT_EQ(Copy.GetModuleType(), mtTextFilter);  // loaded from the root's folder

  M->Load(mtTextFilter);
  ASSERT_TRUE(M->IsLoaded());
  M->ClearReferences();
  EXPECT_FALSE(M->IsLoaded());
  // Loaded again so that Assign has something to drop. Without this the last check would hold
  // merely because ClearReferences had already unloaded the module.
  M->Load(mtTextFilter);
  TVXLModule Other(&Root);
  Other.SetModuleName("vxltestmigrator.so");
  M->Assign(Other);
  EXPECT_EQ(M->GetModuleName(), "vxltestmigrator.so");
  EXPECT_FALSE(M->IsLoaded());
}

TEST(ModuleObjects, DataTypesAndCollations) {
  test::TTestRoot Root;
  TVXLDataTypes Types(&Root);
  std::unique_ptr<TVXLDataType> T(static_cast<TVXLDataType*>(Types.CreateItem()));
  T->SetName("Char");
  T->SetDescription("Fixed-length character type");
  T->SetDataType(DataTypeCharacter);
  T->SetSubType(130);
  TVXLDataType* Char = Types.AddOwned(std::move(T));
  EXPECT_EQ(Char->ID(), 0);
  TVXLDataType Copy(&Root);
  Copy.Assign(*Char);
  EXPECT_EQ(Copy.DataType(), DataTypeCharacter);
  EXPECT_EQ(Copy.SubType(), 130);
  EXPECT_EQ(Types.GetInformationTableName(), "DataTypes");
  test::ExpectVXLError(401, "The data type Blob does not exist", [&] { Types.FindByName("Blob", true); });

  TVXLCollations Collations(&Root);
  std::unique_ptr<TVXLCollation> C(static_cast<TVXLCollation*>(Collations.CreateItem()));
  // The ID is given by hand before the collation is added, and the lookup by 1031 below relies on
  // it.
  C->SetID(1031);
  C->SetName("DEU");
  Collations.AddOwned(std::move(C));
  EXPECT_EQ(Collations.FindByID(1031, true)->Name(), "DEU");
  EXPECT_EQ(Collations.GetObjectTypeName(), "collation");
  EXPECT_EQ(Collations.GetInformationTableName(), "Collations");
}

TEST(TextFilters, FindByFilterTypeAndNamesSharedAcrossTypes) {
  ModuleRoot Root;
  TVXLTextFilter* Html = AddItem<TVXLTextFilter>(Root.Filters, "F1", "vxltestfilter");
  Html->SetFilterType("html");
  // Built by hand instead of with AddItem, so that the filter type is already set when AddOwned
  // checks for duplicates. F1 with RTF is then accepted beside F1 with html.
  std::unique_ptr<TVXLTextFilter> Rtf(static_cast<TVXLTextFilter*>(Root.Filters.CreateItem()));
  Rtf->SetName("F1");
  Rtf->SetFilterType("RTF");
  Root.Filters.AddOwned(std::move(Rtf));
  EXPECT_EQ(Root.Filters.Count(), 2);
  EXPECT_EQ(Root.Filters.FindByFilterType("HTML"), Html);
  EXPECT_EQ(Root.Filters.FindByFilterType("PDF"), nullptr);

  // Both name and type match the first filter once case is ignored: f1 with HTML against F1 with
  // html. The expected message spells the name as the stored filter does.
  std::unique_ptr<TVXLTextFilter> Again(static_cast<TVXLTextFilter*>(Root.Filters.CreateItem()));
  Again->SetName("f1");
  Again->SetFilterType("HTML");
  test::ExpectVXLError(400, "The text filter F1 already exists", [&] { Root.Filters.AddOwned(std::move(Again)); });
  EXPECT_EQ(Root.Filters.GetInformationTableName(), "TextFilters");
}

TEST(TextFilters, RecordsReadBackAndCompare) {
  ModuleRoot Root;
  TVXLTextFilter* F = AddItem<TVXLTextFilter>(Root.Filters, "Html", "vxltestfilter");
  F->SetFilterType("html");
  TVXLWordGenerator* G = AddItem<TVXLWordGenerator>(Root.Generators, "Words", "vxltestfilter");
  TVXLMigrator* M = AddItem<TVXLMigrator>(Root.Migrators, "Import", "vxltestmigrator");
  for (TVXLConfigObject* Obj : std::initializer_list<TVXLConfigObject*>{F, G, M}) {
    TVXLMemoryStream S;
    Obj->SaveToStream(S);
    S.SetPosition(0);
    // The parent list creates the empty copy, so one loop serves three classes and each record is
    // read by the class that wrote it.
    std::unique_ptr<TVXLConfigObject> Copy(
        static_cast<TVXLConfigObjects*>(Obj->Parent())->CreateItem());
    Copy->LoadFromStream(S);
    EXPECT_EQ(S.GetRemaining(), 0) << Obj->Name();
    EXPECT_EQ(Copy->Name(), Obj->Name());
    EXPECT_EQ(Copy->ID(), Obj->ID());
    EXPECT_TRUE(Copy->IsEqual(*Obj)) << Obj->Name();
    EXPECT_EQ(static_cast<TVXLModuleUser*>(Copy.get())->ModuleName(),
              static_cast<TVXLModuleUser*>(Obj)->ModuleName());
  }
  // The record of a text filter: the object record, then its type and module.
  TVXLMemoryStream S;
  F->SaveToStream(S);
  S.SetPosition(0);
  EXPECT_EQ(S.ReadInt32(), F->ID());
  std::string Text;
  // The null entry stands for the place of the two flags, which sit between the description (empty
  // here) and the filter type. The strings must be read in exactly this order because the reads
  // are sequential.
  for (const char* Expected : std::initializer_list<const char*>{"Html", "", nullptr, "html", "vxltestfilter"}) {
    if (!Expected) {
      EXPECT_FALSE(S.ReadBoolean());  // Hidden
      EXPECT_FALSE(S.ReadBoolean());  // ReadOnly
      continue;
    }
    S.ReadString(Text);
    EXPECT_EQ(Text, Expected);
  }

  // Equality: type with case, module ignoring case; names are not compared.
  TVXLTextFilter Other(&Root);
  Other.Assign(*F);
  Other.SetName("Renamed");
  Other.SetModuleName("VXLTESTFILTER");
  EXPECT_TRUE(Other.IsEqual(*F));
  Other.SetFilterType("HTML");
  EXPECT_EQ(Other.FilterType(), "html");  // a change of case alone is not stored
  // A fresh filter is needed to get the spelling HTML stored, since Other already holds html and
  // ignores a change of case. The module names are equal here, so only the type can make the two
  // differ.
  TVXLTextFilter Third(&Root);
  Third.SetFilterType("HTML");
  Third.SetModuleName("vxltestfilter");
  EXPECT_FALSE(Third.IsEqual(*F));
}

TEST(TextFilters, ModulesAreResolvedByNameAndCached) {
  ModuleRoot Root;
  Root.FillModules();
  TVXLTextFilter* F = AddItem<TVXLTextFilter>(Root.Filters, "Upper", "vxltestfilter");
  TVXLModule* Module = F->GetModule();
  EXPECT_EQ(Module, Root.Modules.GetItem(0));
  Module->Load(mtTextFilter);
  // The handle from OpenModule identifies the session for the call and for closing. The converted
  // text is not returned by the call but read from OutputText afterwards.
  TVXLModuleHandle Handle = Module->OpenModule();
  Module->CallTextFilter(Handle, F->FilterType(), "abc");
  EXPECT_EQ(Module->OutputText(), "ABC");
  Module->CloseModule(Handle);

  // The module was already resolved above, so the error shows that a new name discards the cached
  // pointer and forces another lookup.
  F->SetModuleName("Missing");
  test::ExpectVXLError(401, "The module Missing does not exist", [&] { F->GetModule(); });
  Root.Modified = false;
  // Assigning a module object stores its object name, without the .so extension, and marks the
  // root as modified.
  F->SetModule(Root.Modules.GetItem(1));
  EXPECT_EQ(F->ModuleName(), "vxltestmigrator");
  EXPECT_TRUE(Root.Modified);
  EXPECT_EQ(F->GetModule(), Root.Modules.GetItem(1));
}

TEST(Migrators, ParamsAndAMigrationRun) {
  ModuleRoot Root;
  Root.FillModules();
  TVXLMigrator* M = AddItem<TVXLMigrator>(Root.Migrators, "Import", "vxltestmigrator");
  // With false no session stays open after the load, so the handle is zero. With true it is kept
  // for the calls that follow.
  M->LoadParams(false);
  EXPECT_EQ(M->ModuleHandle(), 0u);
  EXPECT_EQ(M->Params().GetCount(), 0);

  M->LoadParams(true);
  ASSERT_NE(M->ModuleHandle(), 0u);
  auto* Port = new TVXLParamValue();
  Port->SetName("Port");
  Port->SetParamType(ptInput);
  Port->SetDataType(DataTypeInteger);
  Port->SetAsInteger(5432);
  M->Params().Add(Port);
  M->StoreParams();
  // The count of one shows that loading replaces the list: had the stored Port been appended to
  // the one already there, it would be two.
  M->LoadParams(true);  // the open session is reused and kept
  ASSERT_EQ(M->Params().GetCount(), 1);
  EXPECT_EQ(M->Params().GetParam(0)->GetAsInteger(), 5432);

  TVXLStringsList Tables;
  M->GetTableNames(Tables);
  std::vector<std::string> Statements;
  // Rows are requested before the inserts, and GetInsertStatement is then called once per row. It
  // gets the same table name each time yet gives row 1 and then row 2, so the calls advance
  // through the rows. Customers yields one create and two inserts, Orders has zero rows and yields
  // only its create, which makes four statements.
  for (int32_t T = 0; T < Tables.Count(); ++T) {
    std::string Statement;
    M->GetCreateTableStatement(Tables.Item(T), Statement);
    Statements.push_back(Statement);
    int32_t Rows = 0;
    M->GetRowsToInsert(Tables.Item(T), Rows);
    for (int32_t R = 0; R < Rows; ++R) {
      M->GetInsertStatement(Tables.Item(T), Statement);
      Statements.push_back(Statement);
    }
  }
  EXPECT_EQ(Statements, (std::vector<std::string>{"CREATE TABLE \"Customers\" (ID INTEGER)",
                                                  "INSERT INTO \"Customers\" VALUES (1)",
                                                  "INSERT INTO \"Customers\" VALUES (2)",
                                                  "CREATE TABLE \"Orders\" (ID INTEGER)"}));
  M->CloseModule();
  EXPECT_EQ(M->ModuleHandle(), 0u);
}

TEST(Migrators, AModuleOfAnotherKindIsRefused) {
  ModuleRoot Root;
  Root.FillModules();
  TVXLMigrator* M = AddItem<TVXLMigrator>(Root.Migrators, "Wrong", "vxltestfilter");
  // Naming a module of the wrong kind is accepted when the item is added; the mismatch surfaces
  // only when the parameters are loaded, and no session is left behind.
  test::ExpectVXLError(202,
                       "An error occurred with the module vxltestfilter (The module could not be loaded because it "
                       "is not a valid Vexalon module or it is not the correct type of Vexalon module)",
                       [&] { M->LoadParams(false); });
  EXPECT_EQ(M->ModuleHandle(), 0u);
  TVXLMigrator Copy(&Root);
  // Assign copies the module name without checking its kind, so even this migrator can be copied
  // and compares equal.
  Copy.Assign(*M);
  EXPECT_EQ(Copy.ModuleName(), "vxltestfilter");
  EXPECT_TRUE(Copy.IsEqual(*M));
  EXPECT_EQ(Root.Migrators.GetInformationTableName(), "Migrators");
  EXPECT_EQ(TVXLMigratorParams(&Root).GetInformationTableName(), "MigratorParams");
}

}  // namespace
}  // namespace textfilter_test
}  // namespace vxl
