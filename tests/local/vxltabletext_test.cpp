// IMPORT TABLE and EXPORT TABLE from SQL: round trips over every data type
// and the file settings, the import's reading of awkward files (blank-only
// TAB fields, fields across the read chunks, truncation, bad dates, quoted
// and unquoted empty fields), failures that must leave nothing behind.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "local/execution/vxlstmtmgr.h"
#include "model/vxlcursor.h"
#include "model/vxlprivilege.h"
#include "model/vxlstore.h"
#include "vxldefinitiontest.h"

namespace vxl::test {
namespace tabletext_test {
namespace {

class TableText : public DefinitionTest {
 protected:
  void SetUp() override {
    DefinitionTest::SetUp();
    StorePath = Folder.Path + "/store";
    sfs::create_directories(StorePath);
    AddStore(*A, "Files", StorePath);
  }

  void Exec(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(Db->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> C(S->Execute());
  }
  EVXLException ExecError(const std::string& SQL) {
    return SessionErrorOf([&] { Exec(SQL); });
  }
  // Every row of the query, its visible values joined by "|" (NULL as
  // "NULL").
  std::vector<std::string> Rows(const std::string& SQL) {
    std::unique_ptr<TVXLStatementManager> S(Db->PrepareStatement(SQL));
    std::unique_ptr<TVXLCursor> Cursor(S->Execute());
    std::vector<std::string> Out;
    std::vector<int32_t> Columns;
    TVXLCursorColumns& Visible = Cursor->CursorColumns();
    for (int32_t I = 0; I < Visible.Count(); ++I)
      if (TVXLColumn* C = Visible.GetColumn(I)->GetSourceColumn()) Columns.push_back(C->Index());
    std::unique_ptr<TVXLCursorRow> Row = Cursor->CreateRow();
    for (Cursor->First(); !Cursor->GetEof(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      std::string Line;
      for (size_t I = 0; I < Columns.size(); ++I) {
        if (I > 0) Line += "|";
        TVXLValue* V = Row->RowValues().GetValue(Columns[I]);
        Line += V->GetIsNull() ? "NULL" : V->GetAsString();
      }
      Out.push_back(Line);
    }
    return Out;
  }
  void WriteFile(const std::string& Name, const std::string& Text) {
    std::ofstream Out(StorePath + "/" + Name, std::ios::binary | std::ios::trunc);
    Out << Text;
  }
  std::string ReadFile(const std::string& Name) {
    std::ifstream In(StorePath + "/" + Name, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
  }
  bool FileExists(const std::string& Name) { return sfs::exists(StorePath + "/" + Name); }
  // Some event of the log has Function as its request code; the log is
  // emptied for the next look.
  bool Logged(int32_t Function) {
    bool Found = false;
    for (const TVXLLogEvent& E : LogEvents(*A)) Found = Found || E.Function == Function;
    return Found;
  }
  int32_t CountOf(const std::string& Table) {
    return static_cast<int32_t>(Rows("SELECT * FROM " + Table).size());
  }

  std::string StorePath;
};

const char* const AllTypes =
    "(ID INTEGER PRIMARY KEY, S SMALLINT, B BIGINT, F FLOAT, D DECIMAL(12,4), L BOOLEAN, DT DATE, TM TIME, "
    "TS TIMESTAMP, V VARCHAR(40), C CHAR(6), W VARCHAR(30), VB VARBYTE(8), YM INTERVAL YEAR TO MONTH, "
    "DS INTERVAL DAY TO SECOND)";

TEST_F(TableText, ExportThenImportReproducesEveryTypeUnderEverySetting) {
  Exec(std::string("CREATE TABLE Src ") + AllTypes);
  const char* const Inserts[] = {
      "(1, 1, 10000000000, 3.25, 12.5, TRUE, DATE '2024-01-31', TIME '13:14:15', TIMESTAMP '2020-02-29 23:59:58', "
      "'plain', 'abc', 'more text', X'00FF10', INTERVAL '1-2' YEAR TO MONTH, "
      "INTERVAL '1 10:00:00' DAY TO SECOND)",
      // A quote, a doubled quote, the delimiters and line ends inside text.
      "(2, -5, -1, -0.001, -3.1416, FALSE, DATE '1999-12-01', TIME '00:00:00', TIMESTAMP '1999-12-01 00:00', "
      "'say \"hi\" and \"\"x\"\"', 'a,b', 'line one\r\nline two', NULL, NULL, NULL)",
      // Leading blanks, a TAB, the empty text (against NULL below).
      "(3, NULL, NULL, 1234567.891011, NULL, NULL, NULL, NULL, NULL, '  lead\ttab', '', '', "
      "NULL, INTERVAL '5' MONTH, NULL)",
      "(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
  };
  for (const char* Values : Inserts) Exec(std::string("INSERT INTO Src VALUES ") + Values);
  const std::vector<std::string> Expected = Rows("SELECT * FROM Src ORDER BY ID");
  ASSERT_EQ(Expected.size(), 4u);

  struct TCase {
    const char* Name;
    const char* Options;
  } Cases[] = {
      {"defaults", ""},
      {"headers", " INCLUDE HEADERS"},
      {"tab", " DELIMITER CHAR '\t'"},
      {"semicolon and decimal comma", " DELIMITER CHAR ';' DECIMAL CHAR ','"},
      {"single quote", " QUOTE CHAR ''''"},
      {"dates", " DATE FORMAT 'dd/mm/yyyy' TIME FORMAT 'hh:mm:ss.zzz n' AM LITERAL 'am' PM LITERAL 'pm'"},
      {"booleans", " BOOLEAN TRUE LITERAL 'yes' FALSE LITERAL 'no'"},
  };
  int32_t N = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Table = "Dst" + std::to_string(++N);
    const std::string File = Table + ".txt";
    Exec("CREATE TABLE " + Table + " " + AllTypes);
    Exec("EXPORT TABLE Src TO \"" + File + "\" IN STORE Files" + C.Options);
    std::string ImportOptions = C.Options;
    const std::string Include = " INCLUDE HEADERS";
    if (const size_t At = ImportOptions.find(Include); At != std::string::npos)
      ImportOptions.replace(At, Include.size(), " USE HEADERS");
    Exec("IMPORT TABLE " + Table + " FROM \"" + File + "\" IN STORE Files" + ImportOptions);
    EXPECT_EQ(Rows("SELECT * FROM " + Table + " ORDER BY ID"), Expected) << ReadFile(File);
  }
  // The text form: quotes doubled inside quoted text, '' as "", NULL empty.
  const std::string Text = ReadFile("Dst1.txt");
  EXPECT_NE(Text.find("\"say \"\"hi\"\" and \"\"\"\"x\"\"\"\"\""), std::string::npos) << Text;
  EXPECT_NE(Text.find("\"  lead\ttab\",\"      \",\"\""), std::string::npos) << Text;
  EXPECT_NE(Text.find("4,,,,,,,,,,,,,,\r\n"), std::string::npos) << Text;
}

TEST_F(TableText, ImportReadsAwkwardFieldsWhereTheyStand) {
  Exec("CREATE TABLE T (ID INTEGER, A VARCHAR(200), B VARCHAR(20), D DATE)");
  struct TCase {
    const char* Name;
    std::string Text;
    const char* Options;
    std::vector<std::string> Rows;
  } Cases[] = {
      // A blank-only field between TABs keeps the fields after it in place.
      {"tab blanks", "1\t \tb\t\r\n2\t\t \t2024-02-03\r\n", " DELIMITER CHAR '\t'",
       {"1|NULL|b|NULL", "2|NULL|NULL|2024-02-03"}},
      // A trailing blank does not pull the next line in.
      {"trailing blank", "1,a, \n2,b,c\n", "", {"1|a|NULL|NULL", "2|b|c|NULL"}},
      // Two quote characters inside quotes are two; unquoted text is taken
      // as it stands.
      {"quotes", "1,\"x\"\"\"\"y\",a\"\"b\r\n", "", {"1|x\"\"y|a\"\"b|NULL"}},
      // Quoted empty text against an unquoted empty field.
      {"empty", "1,\"\",,\r\n", "", {"1||NULL|NULL"}},
      // CR, LF and CR LF all end a line; a line end inside quotes is text.
      {"line ends", "1,\"a\r\nb\"\r2,c\n3\r\n", "", {"1|a\r\nb|NULL|NULL", "2|c|NULL|NULL", "3|NULL|NULL|NULL"}},
      {"max rows", "1\r\n2\r\n3\r\n", " MAX ROWS 2", {"1|NULL|NULL|NULL", "2|NULL|NULL|NULL"}},
      {"max rows 0", "1\r\n2\r\n", " MAX ROWS 0", {"1|NULL|NULL|NULL"}},
      // A header naming no column skips that field on every line.
      {"headers", "\"B\",\"Nope\",\"ID\"\r\nb,x,7\r\n", " USE HEADERS", {"7|NULL|b|NULL"}},
  };
  // Some field crosses the end of the first 32768-byte read chunk: every
  // field comes back whole.
  std::vector<TCase> All(std::begin(Cases), std::end(Cases));
  TCase Chunk{"chunk", "", "", {}};
  for (int32_t I = 1; I <= 400; ++I) {
    const std::string Value(97 + I % 7, static_cast<char>('a' + I % 26));
    Chunk.Text += std::to_string(I) + ",\"" + Value + "\",z\r\n";
    Chunk.Rows.push_back(std::to_string(I) + "|" + Value + "|z|NULL");
  }
  std::sort(Chunk.Rows.begin(), Chunk.Rows.end(), [](const std::string& X, const std::string& Y) {
    return std::stoi(X) < std::stoi(Y);
  });
  ASSERT_GT(Chunk.Text.size(), 32768u);
  All.push_back(Chunk);
  for (const TCase& C : All) {
    SCOPED_TRACE(C.Name);
    Exec("DELETE FROM T");
    WriteFile("in.txt", C.Text);
    Exec(std::string("IMPORT TABLE T FROM \"in.txt\" IN STORE Files") + C.Options);
    EXPECT_EQ(Rows("SELECT ID, A, B, D FROM T ORDER BY ID"), C.Rows);
  }
}

TEST_F(TableText, ImportErrorsNameTheirPlace) {
  Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, D DATE, V VARCHAR(3))");
  struct TCase {
    const char* Name;
    const char* Text;
    int32_t Code;
    int32_t Line;
    int32_t Column;
    const char* Words;
  } Cases[] = {
      {"no last line end", "1,2024-01-01,a\r\n2,2024-01-02,b", 904, 2, 14, "truncated"},
      {"open quote", "1,2024-01-01,\"ab\r\n", 904, 2, 14, "truncated"},
      {"bad date", "1,2024-01-01,a\r\n2,31.01.2024,b\r\n", 904, 2, 3, "31.01.2024"},
      {"bad integer", "x,2024-01-01,a\r\n", 904, 1, 1, ""},
      {"too long", "1,2024-01-01,abcd\r\n", 904, 1, 14, ""},
      {"insert fails", "1,2024-01-01,a\r\n1,2024-01-02,b\r\n", 904, 2, 0, ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Exec("DELETE FROM T");
    WriteFile("in.txt", C.Text);
    const EVXLException E = ExecError("IMPORT TABLE T FROM \"in.txt\" IN STORE Files");
    EXPECT_EQ(E.ErrorCode(), C.Code) << E.what();
    EXPECT_EQ(E.ErrorLine(), C.Line) << E.what();
    EXPECT_EQ(E.ErrorColumn(), C.Column) << E.what();
    EXPECT_NE(std::string(E.what()).find(C.Words), std::string::npos) << E.what();
    EXPECT_TRUE(Logged(126));
  }
  // Outside a transaction the rows before the failure stay.
  WriteFile("in.txt", "1,2024-01-01,a\r\n2,bad,b\r\n");
  Exec("DELETE FROM T");
  EXPECT_EQ(ExecError("IMPORT TABLE T FROM \"in.txt\" IN STORE Files").ErrorCode(), 904);
  EXPECT_EQ(CountOf("T"), 1);
  // Inside one the failed import takes its rows back out; the transaction
  // goes on.
  Exec("DELETE FROM T");
  Db->StartTransaction({});
  Exec("INSERT INTO T VALUES (9, NULL, 'x')");
  EXPECT_EQ(ExecError("IMPORT TABLE T FROM \"in.txt\" IN STORE Files").ErrorCode(), 904);
  Db->Commit(true, false);
  EXPECT_EQ(Rows("SELECT ID FROM T"), std::vector<std::string>{"9"});
}

TEST_F(TableText, SettingsThatCannotDescribeAFileAreRefusedBeforeTheFileIsTouched) {
  Exec("CREATE TABLE T (ID INTEGER)");
  Exec("INSERT INTO T VALUES (1)");
  WriteFile("keep.txt", "old");
  for (const char* Options : {" DELIMITER CHAR '\"'", " QUOTE CHAR ','", " DELIMITER CHAR '\n'"}) {
    SCOPED_TRACE(Options);
    EXPECT_EQ(ExecError(std::string("EXPORT TABLE T TO \"keep.txt\" IN STORE Files") + Options).ErrorCode(), 905);
    EXPECT_EQ(ExecError(std::string("IMPORT TABLE T FROM \"keep.txt\" IN STORE Files") + Options).ErrorCode(), 904);
    EXPECT_EQ(ReadFile("keep.txt"), "old");
  }
  // Empty texts (a character of 0) reach the steps from expressions.
  for (int32_t Which = 0; Which < 3; ++Which) {
    TVXLTextFileOptions O;
    (Which == 0 ? O.Delimiter : Which == 1 ? O.QuoteChar : O.DecimalChar) = '\0';
    EXPECT_EQ(SessionErrorOf([&] { Db->ExportTable("", "T", "keep.txt", "Files", {}, O); }).ErrorCode(), 905);
    EXPECT_EQ(SessionErrorOf([&] { Db->ImportTable("", "T", "keep.txt", "Files", {}, O); }).ErrorCode(), 904);
    EXPECT_EQ(ReadFile("keep.txt"), "old");
  }
  EXPECT_EQ(CountOf("T"), 1);
}

TEST_F(TableText, ExportThatStopsOrMayNotReadLeavesTheOldFile) {
  Exec("CREATE TABLE T (ID INTEGER, V VARCHAR(10))");
  for (int32_t I = 1; I <= 50; ++I) Exec("INSERT INTO T VALUES (" + std::to_string(I) + ", 'v')");
  WriteFile("out.txt", "old");
  // A stop through the progress callback: stage 1, no file change.
  A->SetProgressTimeInterval(0);
  A->OnProgress = [](int32_t, bool& Continue) { Continue = false; };
  Exec("EXPORT TABLE T TO \"out.txt\" IN STORE Files");
  A->OnProgress = nullptr;
  EXPECT_EQ(ReadFile("out.txt"), "old");
  Exec("EXPORT TABLE T TO \"new.txt\" IN STORE Files MAX ROWS 3");
  EXPECT_EQ(ReadFile("new.txt"), "1,\"v\"\r\n2,\"v\"\r\n3,\"v\"\r\n");
  // An empty table: the file is there, empty.
  Exec("CREATE TABLE E (ID INTEGER)");
  Exec("EXPORT TABLE E TO \"empty.txt\" IN STORE Files");
  EXPECT_TRUE(FileExists("empty.txt"));
  EXPECT_EQ(ReadFile("empty.txt"), "");
}

TEST_F(TableText, ImportIntoAReadOnlyDatabaseIsRefusedBeforeTheFileIsRead) {
  Exec("CREATE TABLE T (ID INTEGER)");
  // A file whose first line would fail: the refusal comes first.
  WriteFile("in.txt", "x\r\n");
  TVXLDatabaseContainer& Entry = Db->Database();
  Entry.SetReadOnly(true);
  const EVXLException E = ExecError("IMPORT TABLE T FROM \"in.txt\" IN STORE Files");
  Entry.SetReadOnly(false);
  EXPECT_EQ(E.ErrorCode(), 403) << E.what();
  EXPECT_NE(std::string(E.what()).find("IMPORT TABLE T"), std::string::npos) << E.what();
}

TEST_F(TableText, ExportNeedsSelectAndImportARightToWrite) {
  Exec("CREATE TABLE T (ID INTEGER)");
  Exec("INSERT INTO T VALUES (1)");
  AddUser(*A, "Bob", "pw");
  Run("GRANT INSERT ON TABLE T TO Bob");
  Run("GRANT ALL PRIVILEGES ON STORE Files TO Bob");
  A->Logout();
  A->Login("Bob", "pw");
  ASSERT_EQ(A->CurrentUser()->Name(), "Bob");
  WriteFile("out.txt", "old");
  const EVXLException E = ExecError("EXPORT TABLE T TO \"out.txt\" IN STORE Files");
  // Without Select the rows are never read: refused (503 naming EXPORT
  // TABLE, or 401 where the table is not even visible to the user).
  EXPECT_TRUE(E.ErrorCode() == 503 || E.ErrorCode() == 401) << E.what();
  if (E.ErrorCode() == 503) {
    EXPECT_NE(std::string(E.what()).find("EXPORT TABLE T"), std::string::npos) << E.what();
  }
  EXPECT_EQ(ReadFile("out.txt"), "old");
}

}  // namespace
}  // namespace tabletext_test
}  // namespace vxl::test
