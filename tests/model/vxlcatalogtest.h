// A configuration with the real parser, validater and builder, and open
// databases with real catalogs, for the tests of the catalog's name
// services, catalog expressions, views, routines and query shapes.
//
// Database "Main" (the catalog tests work on):
//   Emp   __RowID, ID Integer, Name VarChar(30) (text index), Dept Integer,
//         Salary Decimal(2)
//   Dept  __RowID, ID Integer, Name VarChar(20), Budget Decimal(4)
//   OldRow __RowID, Other Integer (a table that a row qualifier must not
//         reach)
// Database "Other" holds T (__RowID, X Integer); its catalog is opened when
// the database-entered event announces it. Collations: ANSI (0), ENU (1033).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "model/vxlcatalog.h"
#include "model/vxlcatalogexpr.h"
#include "model/vxlconfig.h"
#include "model/vxlmodule.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"
#include "model/vxlview.h"
#include "sql/vxlbuilder.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparser.h"
#include "sql/vxlvalidate.h"
#include "model/vxlmodeltest.h"

namespace vxl::catalogtest {

struct TColumnDef {
  const char* Name;
  int32_t DataType;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  bool Hidden = false;
};

// Creates, names and adds a base table with "__RowID" and Columns.
inline TVXLBaseTable* AddTable(TVXLCatalog& Catalog, const std::string& Name, const std::vector<TColumnDef>& Columns) {
  TVXLBaseTables& Tables = Catalog.DefaultSchema()->BaseTables();
  std::unique_ptr<TVXLBaseTable> T(static_cast<TVXLBaseTable*>(Tables.CreateItem()));
  T->SetName(Name);
  T->SetTableNumber(Catalog.NextTableNumber());
  T->AddRowIDColumn();
  for (const auto& D : Columns) {
    std::unique_ptr<TVXLColumn> C(static_cast<TVXLColumn*>(T->Columns().CreateItem()));
    C->SetName(D.Name);
    C->SetDataType(D.DataType);
    C->SetSubType(D.SubType);
    C->SetLength(D.Length);
    C->SetScale(D.Scale);
    C->SetHidden(D.Hidden);
    T->Columns().AddOwned(std::move(C));
  }
  return Tables.AddOwned(std::move(T));
}

inline TVXLColumn* ColumnOf(const TVXLVirtualTable& T, const std::string& Name) {
  return static_cast<TVXLColumn*>(T.Columns().FindByName(Name, true));
}

// Adds an index of Type over the named columns (descending where Desc).
inline TVXLIndex* AddIndex(TVXLVirtualTable& T, const std::string& Name, TVXLIndexType Type,
                           const std::vector<std::string>& Columns, const std::vector<bool>& Desc = {}) {
  std::unique_ptr<TVXLIndex> I(static_cast<TVXLIndex*>(T.Indexes().CreateItem()));
  I->SetName(Name);
  I->SetIndexType(Type);
  for (size_t K = 0; K < Columns.size(); ++K) {
    std::unique_ptr<TVXLIndexColumn> IC(static_cast<TVXLIndexColumn*>(I->Columns().CreateItem()));
    IC->SetColumn(ColumnOf(T, Columns[K]));
    if (K < Desc.size()) IC->SetDescending(Desc[K]);
    I->Columns().AddOwned(std::move(IC));
  }
  return T.Indexes().AddOwned(std::move(I));
}

class TCatalogFixture : public ::testing::Test {
 protected:
  TCatalogFixture() {
    Config.Parser = &Parser;
    Config.Validater = &Validater;
    Config.Builder = &Builder;
    AddCollation("ANSI", 0);
    AddCollation("ENU", 1033);
    Main = AddDatabase("Main");
    MainCatalog = std::make_unique<TVXLCatalog>(&Config);
    AttachCatalog(*Main, MainCatalog.get());
    Other = AddDatabase("Other");
    OtherCatalog = std::make_unique<TVXLCatalog>(&Config);
    Emp = AddTable(*MainCatalog, "Emp",
                   {{"ID", DataTypeInteger},
                    {"Name", DataTypeCharacter, SubTypeVarChar, 30},
                    {"Dept", DataTypeInteger},
                    {"Salary", DataTypeDecimal, 0, 0, 2}});
    AddIndex(*Emp, "EmpNames", itText, {"Name"});
    Dept = AddTable(*MainCatalog, "Dept",
                    {{"ID", DataTypeInteger},
                     {"Name", DataTypeCharacter, SubTypeVarChar, 20},
                     {"Budget", DataTypeDecimal, 0, 0, 4}});
    AddTable(*MainCatalog, "OldRow", {{"Other", DataTypeInteger}});
    AddTable(*OtherCatalog, "T", {{"X", DataTypeInteger}});
    Config.OnDatabaseEntered = [this](TVXLDatabaseContainer* D) {
      Entered.push_back(D->Name());
      if (D == Other && !Other->Catalog()) AttachCatalog(*Other, OtherCatalog.get());
    };
    Config.OnDatabaseLeft = [this](TVXLDatabaseContainer* D) { Left.push_back(D->Name()); };
  }

  ~TCatalogFixture() override {
    AttachCatalog(*Main, nullptr);
    AttachCatalog(*Other, nullptr);
  }

  void AddCollation(const std::string& Name, int32_t ID) {
    std::unique_ptr<TVXLCollation> C(static_cast<TVXLCollation*>(Config.Collations().CreateItem()));
    C->SetName(Name);
    C->SetID(ID);
    Config.Collations().AddOwned(std::move(C));
  }

  TVXLDatabaseContainer* AddDatabase(const std::string& Name) {
    std::unique_ptr<TVXLDatabaseContainer> D(static_cast<TVXLDatabaseContainer*>(Config.Databases().CreateItem()));
    D->SetName(Name);
    return Config.Databases().AddOwned(std::move(D));
  }

  // An expression of class T on the Main catalog with Text.
  template <typename T>
  std::unique_ptr<T> NewExpr(const std::string& Text, TVXLUser* User = nullptr) {
    auto E = std::make_unique<T>();
    E->SetConfig(&Config);
    E->SetCatalog(MainCatalog.get());
    E->User = User;
    E->SetText(Text);
    return E;
  }

  // Prepares E, which must fail with Code; answers the message.
  static std::string PrepareError(TVXLCompiledExpr& E, int32_t Code) {
    try {
      E.Prepare();
    } catch (const EVXLException& X) {
      EXPECT_EQ(X.ErrorCode(), Code) << X.what();
      return X.ErrorMessage();
    }
    ADD_FAILURE() << "no error for: " << E.SQLText();
    return {};
  }

  TVXLExprParser Parser;
  TVXLExprValidater Validater;
  TVXLExprBuilder Builder;
  TVXLConfig Config;
  TVXLDatabaseContainer* Main = nullptr;
  TVXLDatabaseContainer* Other = nullptr;
  std::unique_ptr<TVXLCatalog> MainCatalog;
  std::unique_ptr<TVXLCatalog> OtherCatalog;
  TVXLBaseTable* Emp = nullptr;
  TVXLBaseTable* Dept = nullptr;
  std::vector<std::string> Entered;
  std::vector<std::string> Left;
};

// Every token of the tree under T, depth first.
template <typename F>
void ForEachToken(TVXLExprToken* T, F&& Fn) {
  if (!T) return;
  Fn(T);
  ForEachToken(T->Left.get(), Fn);
  ForEachToken(T->Right.get(), Fn);
  for (const auto& A : T->Args()) ForEachToken(A.get(), Fn);
}

// The first token of Kind named Name (any name when empty).
// A table reference is also found by its correlation name (a derived
// table's name is one the catalog gives it).
inline TVXLExprToken* FindToken(TVXLExprToken* Root, TVXLTokenKind Kind, const std::string& Name = "") {
  TVXLExprToken* Found = nullptr;
  ForEachToken(Root, [&](TVXLExprToken* T) {
    if (!Found && T->Kind == Kind &&
        (Name.empty() || T->Name == Name || (Kind == TokenKind::TableReference && T->Alias() == Name)))
      Found = T;
  });
  return Found;
}

}  // namespace vxl::catalogtest
