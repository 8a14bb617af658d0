// Fixture of the query execution tests: a database of fixture tables filled
// in code, queries compiled from SQL text against its catalog, and the
// visible rows of a result cursor as text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlmemfilemgr.h"
#include "local/execution/vxlcursorvalue.h"
#include "local/execution/vxlquerymgr.h"
#include "local/vxltablemgrtest.h"
#include "model/vxlcatalogexpr.h"
#include "model/vxlcursor.h"

namespace vxl::test {

// "a|b|NULL" per row, values in select-list order.
using TRowTexts = std::vector<std::string>;

// The values of the cursor's columns (the select items), row by row.
inline TRowTexts CursorRows(TVXLCursor& C) {
  TRowTexts Rows;
  auto Row = C.CreateRow();
  const int32_t Columns = C.CursorColumns().Count();
  for (C.First(); !C.Eof(); C.Next()) {
    C.GetRow(*Row);
    std::string Text;
    for (int32_t I = 0; I < Columns; ++I) {
      TVXLValue* V = Row->RowValues().GetValue(C.CursorColumns().GetColumn(I)->GetSourceColumn()->Index());
      if (I > 0) Text += "|";
      Text += V->GetIsNull() ? "NULL" : V->GetAsString();
    }
    Rows.push_back(Text);
    if (Rows.size() > 10000) break;
  }
  return Rows;
}

inline TRowTexts Sorted(TRowTexts Rows) {
  std::sort(Rows.begin(), Rows.end());
  return Rows;
}

class QueryTest : public ::testing::Test {
 protected:
  QueryTest() {
    Context.SetDatabaseManager(&Db.DB);
    Previous = Db.Session.GetEvaluator().SwapContext(&Context);
  }
  ~QueryTest() override {
    Managers.clear();
    Queries.clear();
    Db.Session.GetEvaluator().SetContext(Previous);
  }

  // A table of integer and text columns ("I" prefix: Integer; else
  // VarChar(20), "CI" suffix case-insensitive).
  TVXLTableManager& Table(const std::string& Name, std::initializer_list<const char*> Columns,
                          std::initializer_list<const char*> Indexed = {}) {
    TVXLBaseTable& T = Db.AddTable(Name, ++TableNumber, {});
    for (const char* C : Columns) {
      const std::string N = C;
      TVXLColumn& Col = N[0] == 'I' ? Db.AddColumn(T, {C, DataTypeInteger})
                                    : Db.AddColumn(T, {C, DataTypeCharacter, SubTypeVarChar, 20});
      if (N.size() > 2 && N.substr(N.size() - 2) == "CI") Col.SetCollation(CollationCaseInsensitive);
    }
    T.AddPrimaryKeyOnRowID();
    for (const char* C : Indexed) Db.AddIndex(T, Name + C, itNormal, {C});
    Db.Finish(T);
    TVXLTableManager& M = Db.Open(T);
    Opened.push_back(&M);
    return M;
  }
  static void Rows(TVXLTableManager& M, const std::vector<TValues>& Rows) {
    for (const TValues& R : Rows) InsertRow(M, R);
  }

  // A query compiled from SQL and its manager (both kept by the fixture).
  TVXLQueryManager& Query(const std::string& SQL) {
    auto Q = std::make_unique<TVXLCatalogQuery>();
    Q->SetConfig(&Db.Config);
    Q->SetCatalog(&Db.Catalog);
    Q->SetText(SQL);
    Q->Prepare();
    Managers.push_back(std::make_unique<TVXLQueryManager>(Db.Session.GetEvaluator(), Q->Root()));
    Queries.push_back(std::move(Q));
    return *Managers.back();
  }
  // Runs Manager (Refresh, timed) and answers its visible rows.
  TRowTexts Run(TVXLQueryManager& Manager) {
    std::unique_ptr<TVXLCursor> Cursor;
    bool Generated = false;
    Manager.Execute(true, "Q", true, Cursor, Generated, true);
    EXPECT_NE(Cursor, nullptr);
    if (!Cursor) return {};
    return CursorRows(*Cursor);
  }
  TRowTexts Run(const std::string& SQL) { return Run(Query(SQL)); }

  TVXLMemoryFileManager FM;
  TTestDatabase Db{FM};
  TVXLEvaluatorContext Context;
  TVXLEvaluatorContext* Previous = nullptr;
  int32_t TableNumber = 0;
  std::vector<TVXLTableManager*> Opened;
  std::vector<std::unique_ptr<TVXLCatalogQuery>> Queries;
  std::vector<std::unique_ptr<TVXLQueryManager>> Managers;
};

}  // namespace vxl::test
