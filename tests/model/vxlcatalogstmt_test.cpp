// Statements that the validater's own tests check against a fixture, here
// parsed and validated against a real catalog.
#include <gtest/gtest.h>

#include "model/vxlcatalogtest.h"

namespace vxl {
namespace catalogstmt_test {
namespace {

using catalogtest::FindToken;

// Adds two tables of the same shape to the Main catalog, so that one can be filled from the other
// column by column, as in INSERT INTO A SELECT * FROM B.
class CatalogStatements : public catalogtest::TCatalogFixture {
 protected:
  CatalogStatements() {
    catalogtest::AddTable(*MainCatalog, "A", {{"X", DataTypeInteger}, {"Y", DataTypeInteger}});
    catalogtest::AddTable(*MainCatalog, "B", {{"X", DataTypeInteger}, {"Y", DataTypeInteger}});
  }
};

TEST_F(CatalogStatements, ValidStatementsBindEveryColumn) {
  // Dept is both a column of Emp and a table, and one UPDATE uses it in both roles. The INSERT
  // without a column list gives three values for ID, Name and Budget, so __RowID expects none.
  const char* const Texts[] = {
      "INSERT INTO Dept VALUES (7, 'R' + 'D', 1.5)",
      "INSERT INTO A (X, Y) SELECT ID, Dept FROM Emp WHERE Salary > 0",
      "INSERT INTO A SELECT * FROM B",
      "INSERT INTO Dept (ID, Budget) SELECT Dept, AVG(Salary) FROM Emp GROUP BY Dept",
      "UPDATE Emp E SET Salary = E.Salary * 2 WHERE E.Dept = 2 AND Dept IN (SELECT ID FROM Dept)",
      "UPDATE Emp SET Salary = Salary * 2 + 1, Name = Name + '!' WHERE ID = 3",
      "DELETE FROM Emp WHERE Dept = 2 AND NOT Salary <= 100",
      "DELETE FROM Emp WHERE Name CONTAINS 'abc'",
      "SELECT E.Name, D.Name AS DeptName FROM Emp E INNER JOIN Dept D ON E.Dept = D.ID ORDER BY 2",
      "SELECT Dept, COUNT(*) AS N FROM Emp GROUP BY Dept HAVING COUNT(*) > 1",
  };
  for (const char* Text : Texts) {
    SCOPED_TRACE(Text);
    auto S = NewExpr<TVXLCatalogStatement>(Text);
    S->Prepare();
    catalogtest::ForEachToken(S->Root(), [](TVXLExprToken* T) {
      // A star stands for no single column, so it is not expected to carry a column ID.
      if (T->Kind == TokenKind::ColumnReference && T->Name != "*") {
        EXPECT_GT(T->ColumnId(), 0) << T->Name;
      }
    });
  }
}

TEST_F(CatalogStatements, InvalidStatementsAreRefused) {
  struct TCase {
    const char* Text;
    // In these cases only a missing table gives 401; unknown columns, wrong counts and wrong types
    // give 700.
    int32_t Code;
  } Cases[] = {
      {"INSERT INTO A VALUES (1, 2, 3)", 700},
      {"INSERT INTO A (X, Nope) VALUES (1, 2)", 700},
      {"INSERT INTO A (X) VALUES ('a')", 700},
      {"INSERT INTO Nope VALUES (1)", 401},
      {"UPDATE Emp SET Dept = 1, ID = 'x'", 700},
      {"DELETE FROM Emp WHERE Nope = 1", 700},
      {"INSERT INTO A (X) SELECT Name FROM Emp", 700},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto S = NewExpr<TVXLCatalogStatement>(C.Text);
    PrepareError(*S, C.Code);
  }
}

TEST_F(CatalogStatements, AStatementPrintsAndReadsBack) {
  auto S = NewExpr<TVXLCatalogStatement>("UPDATE Emp SET Salary = Salary * 2 WHERE ID = 3");
  S->Prepare();
  const std::string Text = S->BuildText(nullptr, false, false, false);
  EXPECT_NE(Text.find("UPDATE"), std::string::npos);
  auto Again = NewExpr<TVXLCatalogStatement>(Text);
  Again->Prepare();
  // The second text is compared with the first printed one, not with the source, so the builder
  // may lay a statement out differently as long as its own output is stable.
  EXPECT_EQ(Again->BuildText(nullptr, false, false, false), Text);
}

}  // namespace
}  // namespace catalogstmt_test
}  // namespace vxl
