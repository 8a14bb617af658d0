// The fixture of the definition tests: a logged-in Administrator session
// with one open database whose evaluator context is current, statement
// text parsed and validated against that database, and the builders or
// handlers run on the result.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/vxlcatalogexpr.h"
#include "model/vxlconfig.h"
#include "sql/vxltokencodes.h"
#include "vxlsessiontest.h"

namespace vxl::test {

class DefinitionTest : public SessionTest {
 protected:
  void SetUp() override {
    A = AdminSession("A");
    AddDatabase(*A, "Db", Folder.Path + "/db");
    Db = static_cast<TVXLLocalDatabaseManager*>(A->OpenDatabase("Db", ltShared));
    Context.SetDatabaseManager(Db);
    Swap = std::make_unique<TVXLContextSwap>(Eval(), Context);
  }
  void TearDown() override {
    Swap.reset();
    Statements.clear();
  }

  TVXLLocalEvaluator& Eval() { return A->GetEvaluator(); }
  TVXLSchema& Schema() { return *Db->Catalog().DefaultSchema(); }

  // The statement node of SQL, prepared for the current user.
  TVXLExprToken* Parse(const std::string& SQL) {
    auto S = std::make_unique<TVXLCatalogStatement>();
    S->SetCatalog(&Db->Catalog());
    S->User = A->GetCurrentUser();
    S->SetText(SQL);
    S->Prepare();
    Statements.push_back(std::move(S));
    return Statements.back()->Root();
  }

  // A table defined from CREATE TABLE text, not added to the catalog.
  std::unique_ptr<TVXLBaseTable> Define(const std::string& SQL) {
    TVXLExprToken* Node = Parse(SQL);
    std::unique_ptr<TVXLBaseTable> T(
        static_cast<TVXLBaseTable*>(Schema().BaseTables().CreatePrivilegedItem(A->GetCurrentUser())));
    T->SetName(Node->Arg(0)->Name);
    Eval().DefineTable(*T, Node);
    return T;
  }
  // The same, added to the catalog and saved.
  TVXLBaseTable* Create(const std::string& SQL) {
    Db->CatalogManager().BeginUpdate();
    try {
      auto T = Define(SQL);
      T->SetTableNumber(Db->Catalog().NextTableNumber());
      TVXLBaseTable* Added = Schema().BaseTables().AddOwned(std::move(T));
      Added->GrantDefaultPrivileges();
      Db->CatalogManager().EndUpdate();
      return Added;
    } catch (...) {
      Db->CatalogManager().CancelUpdate();
      throw;
    }
  }

  static std::vector<std::string> ConstraintNames(const TVXLBaseTable& T) {
    std::vector<std::string> Names;
    for (int32_t I = 0; I < T.Constraints().Count(); ++I)
      if (!T.Constraints().GetItem(I)->Hidden()) Names.push_back(T.Constraints().GetItem(I)->Name());
    return Names;
  }
  static std::vector<std::string> ColumnNames(const TVXLBaseTable& T) {
    std::vector<std::string> Names;
    for (int32_t I = 0; I < T.Columns().Count(); ++I) Names.push_back(T.Columns().GetItem(I)->Name());
    return Names;
  }

  // Runs a definition statement through its handler, as dispatch does.
  void Run(const std::string& SQL) {
    TVXLExprToken* Node = Parse(SQL);
    int32_t Code = Node->Code;
    if (Code == StatementCode::Create) Code = 224 + Node->Aux();
    if (Code == StatementCode::Alter) Code = 239 + Node->Aux();
    if (Code == StatementCode::Drop) Code = 254 + Node->Aux();
    Eval().ExecuteDefinitionStatement(Code, Node);
  }
  // The error of Run; code 0 when none.
  EVXLException RunError(const std::string& SQL) {
    return SessionErrorOf([&] { Run(SQL); });
  }
  TVXLBaseTable* FindTable(const std::string& Name) {
    return static_cast<TVXLBaseTable*>(Schema().BaseTables().FindByName(Name, false));
  }
  // The last event of the session's log.
  TVXLLogEvent LastLogEvent() {
    std::vector<TVXLLogEvent> Events = LogEvents(*A);
    return Events.empty() ? TVXLLogEvent() : Events.back();
  }

  std::unique_ptr<TVXLLocalSessionManager> A;
  TVXLLocalDatabaseManager* Db = nullptr;
  TVXLEvaluatorContext Context;
  std::unique_ptr<TVXLContextSwap> Swap;
  std::vector<std::unique_ptr<TVXLCatalogStatement>> Statements;
};

}  // namespace vxl::test
