// Filter bitmaps built through the indexes against full scans and against
// the test's own three-valued evaluation of the same conditions, over a
// table with NULLs, deleted rows, ascending and descending indexes and a
// case-insensitive index; and the edge cases of the index walks.
#include "local/storage/vxlfilterbuild.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/vxlmemfilemgr.h"
#include "foundation/vxlpattern.h"
#include "local/vxlstoragefixture.h"
#include "model/vxlrowfixture.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxlfilter.h"
#include "sql/vxltokencodes.h"

namespace vxl::test {
namespace filterbuild_test {
namespace {

using TokenPtr = std::unique_ptr<TVXLExprToken>;

// Column positions: 0 __RowID, 1 A Integer, 2 B VarChar(6), 3 C Integer
// (descending index), 4 E Integer (no index).
constexpr int32_t ColA = 1, ColB = 2, ColC = 3, ColE = 4;

struct TModelRow {
  std::optional<int32_t> A, C, E;
  std::optional<std::string> B;
  bool Deleted = false;
};

class TTestTable : public TVXLFilterTable {
 public:
  explicit TTestTable(TVXLMemoryFileManager& FM)
      : Columns(MakeColumns({{"A", DataTypeInteger},
                             {"B", DataTypeCharacter, SubTypeVarChar, 6},
                             {"C", DataTypeInteger},
                             {"E", DataTypeInteger}})),
        Owner(FM, "db/", "T"),
        Current(*Columns),
        Scratch(*Columns) {
    Owner.BlockSizes[0] = (Columns->RowSize() + 7) / 8 * 8;
    Owner.Seeds = {0, 0, 0, 0, 0};
    Rows = std::make_unique<TVXLRowsetManager>(Owner);
    Indexes = std::make_unique<TVXLIndexManager>(Owner);
    auto Int = [](bool Desc) {
      TVXLIndexColumnDesc C;
      C.DataType = DataTypeInteger;
      C.Descending = Desc;
      return C;
    };
    auto Text = [](bool CI, bool Desc) {
      TVXLIndexColumnDesc C;
      C.DataType = DataTypeCharacter;
      C.SubType = SubTypeVarChar;
      C.Size = 6;
      C.Collation = CI ? CollationCaseInsensitive : 0;
      C.Descending = Desc;
      return C;
    };
    auto Make = [](const char* Name, bool PK, TVXLIndexColumnDesc C) {
      TVXLIndexDesc D;
      D.Name = Name;
      D.PrimaryKey = PK;
      D.Columns = {C};
      return D;
    };
    Indexes->DefineIndexes({Make("PK", true, Int(false)), Make("IA", false, Int(false)),
                            Make("IB", false, Text(false, true)), Make("IBci", false, Text(true, false)),
                            Make("IC", false, Int(true))});
    Owner.Files = {Rows.get(), Indexes.get()};
    Rows->CreateFile();
    Indexes->CreateFile();
  }

  // ---- TVXLFilterTable ----
  int32_t GetLastRowNumber() override { return Rows->GetLastBlockNumber(); }
  TVXLRowsetManager& GetRowsetManager() override { return *Rows; }
  TVXLIndexManager& GetIndexManager() override { return *Indexes; }
  int32_t FindIndexForColumn(const TVXLExprToken& Column) override {
    if (!Indexed) return -1;
    switch (Column.ColumnNo()) {
      case ColA: return 1;
      case ColB: return Column.GetCaseInsensitive() ? 3 : 2;
      case ColC: return 4;
      default: return -1;
    }
  }
  int32_t FindTextIndexForColumn(const TVXLExprToken&) override { return -1; }
  std::vector<std::string> GetIndexWords(int32_t, const std::string&) override { return {}; }
  TVXLExprEvaluator& GetEvaluator() override { return Current.Evaluator(); }
  void SetCurrentRow(const TVXLRowsetRow* Row) override {
    TVXLMemoryStream& S = Current.Buffer();
    S.SetPosition(0);
    if (Row) S.WriteRaw(Row->GetBytes(), std::min<int32_t>(Row->GetSize(), static_cast<int32_t>(S.GetSize())));
    else S.ZeroFill(static_cast<int32_t>(S.GetSize()));
  }
  std::string GetTableName() override { return "T"; }
  bool GetStoredColumn(int32_t ColumnNo, TStoredColumn& Out) override {
    if (!Stored || ColumnNo < 0 || ColumnNo >= Columns->Count()) return false;
    TVXLColumn& C = *Columns->GetItem(ColumnNo);
    Out.Offset = Current.RowOffset() + C.RowOffset();
    Out.DataType = C.DataType();
    Out.SubType = C.SubType();
    Out.Length = C.Length();
    Out.RowSize = static_cast<int32_t>(Current.Buffer().GetSize());
    return true;
  }
  // False: no index serves a condition (every condition is a row scan).
  bool Indexed = true;
  // Whether the table tells where its columns' stored values lie.
  bool Stored = false;

  // ---- Filling ----
  void Insert(const TModelRow& M) {
    Scratch.SetAllNull();
    const int32_t RowID = static_cast<int32_t>(Model.size()) + 1;
    Scratch.GetValue(0)->SetAsInteger(RowID);
    if (M.A) Scratch.GetValue(ColA)->SetAsInteger(*M.A);
    if (M.B) Scratch.GetValue(ColB)->SetAsString(*M.B);
    if (M.C) Scratch.GetValue(ColC)->SetAsInteger(*M.C);
    if (M.E) Scratch.GetValue(ColE)->SetAsInteger(*M.E);
    TVXLRowsetNavigator Nav(*Rows);
    int32_t RowNo = 0, Version = 0;
    Nav.InsertRow(Rows->NextRowStamp(), Scratch.Buffer().GetBuffer().data() + RowHeaderSize, RowNo, Version);
    EXPECT_EQ(RowNo, RowID);
    ForEachKey(RowID, [&](TVXLIndexNavigator& I, TVXLKeyValues& K) { I.InsertKey(K, RowNo); });
    Model.push_back(M);
  }
  void Delete(int32_t RowNo) {
    TVXLRowsetRow* Row = Rows->ReadRow(RowNo, false, rdNone);
    Scratch.Buffer().SetPosition(0);
    Scratch.Buffer().WriteRaw(Row->GetBytes(), Row->GetSize());
    Rows->ReleaseRow(Row);
    ForEachKey(RowNo, [&](TVXLIndexNavigator& I, TVXLKeyValues& K) { I.DeleteKey(K); });
    TVXLRowsetNavigator Nav(*Rows);
    int32_t Version = 0;
    EXPECT_TRUE(Nav.DeleteRow(RowNo, Version));
    Model[static_cast<size_t>(RowNo - 1)].Deleted = true;
  }
  void Flush() {
    Rows->Flush(false);
    Indexes->Flush(false);
  }

  std::unique_ptr<TVXLColumns> Columns;
  TTestTableOwner Owner;
  std::unique_ptr<TVXLRowsetManager> Rows;
  std::unique_ptr<TVXLIndexManager> Indexes;
  TMemoryRowValues Current;
  TMemoryRowValues Scratch;
  std::vector<TModelRow> Model;

 private:
  // Scratch holds the row; F gets each index's navigator and key.
  template <typename TF>
  void ForEachKey(int32_t RowID, TF F) {
    static const int32_t Source[] = {0, ColA, ColB, ColB, ColC};
    for (int32_t I = 0; I < Indexes->GetIndexCount(); ++I) {
      TVXLIndexNavigator Nav(*Indexes, I);
      Nav.MakeCurrentIndex();
      TVXLContainedIndexKeyValues Key(Nav.GetIndex());
      Key.SetCount(1);
      Key.Value(0).Assign(*Scratch.GetValue(Source[I]));
      Key.SetRowID(I == 0 ? 0 : RowID);
      F(Nav, Key);
    }
  }
};

// The analysis hooks of a filter expression over the test table.
class TTestFilterExpr : public TVXLCompiledExpr {
 public:
  TTestFilterExpr(TVXLFilterBuilder& Builder, TTestTable& Table) : Builder_(Builder), Table_(Table) {}
  int32_t GetRowSize() override { return Table_.Owner.BlockSizes[0]; }
  int32_t GetRowCount() override { return Table_.Rows->RowCount; }
  std::string GetScanName() override { return "T"; }
  void AnalyzeCondition(TVXLExprToken* Condition, bool WithCosts) override {
    Builder_.AnalyzeCondition(Condition, WithCosts);
  }

 private:
  TVXLFilterBuilder& Builder_;
  TTestTable& Table_;
};

// ---- Trees ----

TokenPtr Tok(TVXLTokenKind Kind, uint8_t Code = 0) {
  auto T = std::make_unique<TVXLExprToken>();
  T->Kind = Kind;
  T->Code = Code;
  return T;
}
TokenPtr Col(int32_t No, bool CI = false) {
  auto T = Tok(TokenKind::ColumnReference);
  T->SetColumnNo(No);
  T->Name = No == ColA ? "A" : No == ColB ? "B" : No == ColC ? "C" : "E";
  if (No == ColB) {
    T->SetDataType(DataTypeCharacter);
    T->SubType = SubTypeVarChar;
    T->Size = 6;
  } else {
    T->SetDataType(DataTypeInteger);
  }
  if (CI) T->SetCaseInsensitive(true);
  return T;
}
TokenPtr Int(std::optional<int32_t> V) {
  auto T = Tok(TokenKind::Constant);
  T->SetDataType(DataTypeInteger);
  T->Text = V ? std::to_string(*V) : "NULL";
  if (!V) T->DataType = DataTypeUnknown;  // the NULL keyword
  return T;
}
TokenPtr Str(std::optional<std::string> V) {
  auto T = Tok(TokenKind::Constant);
  T->SetDataType(DataTypeCharacter);
  T->SubType = SubTypeVarChar;
  T->Size = 6;
  T->Text = V ? *V : "NULL";
  if (!V) T->DataType = DataTypeUnknown;
  return T;
}
TokenPtr Bin(uint8_t Code, TokenPtr L, TokenPtr R) {
  auto T = Tok(TokenKind::BinaryOperator, Code);
  T->SetDataType(DataTypeBoolean);
  L->Parent = T.get();
  R->Parent = T.get();
  T->Left = std::move(L);
  T->Right = std::move(R);
  return T;
}
TokenPtr Pred(uint8_t Code, std::vector<TokenPtr> Args) {
  auto T = Tok(TokenKind::Predicate, Code);
  T->SetDataType(DataTypeBoolean);
  for (TokenPtr& A : Args) T->AddArg(std::move(A))->Parent = T.get();
  return T;
}

// ---- The test's own evaluation ----

using TTri = std::optional<bool>;

class TModelEval {
 public:
  explicit TModelEval(const TModelRow& R) : Row(R) {}
  const TModelRow& Row;

  // A value of a column or constant token as a contained value.
  std::unique_ptr<TVXLContainedValue> ValueOf(const TVXLExprToken* T) {
    auto V = std::make_unique<TVXLContainedValue>();
    if (T->Kind == TokenKind::ColumnReference) {
      if (T->ColumnNo() == ColB) {
        V->SetDataType(DataTypeCharacter);
        V->SetSubType(SubTypeVarChar);
        V->SetSize(6);
        if (Row.B) V->SetAsString(*Row.B); else V->SetNull(true);
      } else {
        V->SetDataType(DataTypeInteger);
        const std::optional<int32_t>& X = T->ColumnNo() == ColA ? Row.A : T->ColumnNo() == ColC ? Row.C : Row.E;
        if (X) V->SetAsInteger(*X); else V->SetNull(true);
      }
    } else {
      V->SetDataType(T->IsNullConstant() ? DataTypeInteger : T->DataType);
      if (T->DataType == DataTypeCharacter) V->SetSubType(SubTypeVarChar), V->SetSize(6);
      if (T->Text == "NULL") V->SetNull(true);
      else if (T->DataType == DataTypeCharacter) V->SetAsString(T->Text);
      else V->SetAsInteger(std::stoi(T->Text));
    }
    return V;
  }
  // The comparison of column token L's value with V: nullopt when either is
  // NULL.
  std::optional<int32_t> Cmp(const TVXLExprToken* L, const TVXLExprToken* R, int32_t Partial) {
    auto A = ValueOf(L);
    auto B = ValueOf(R);
    if (A->GetIsNull() || B->GetIsNull()) return std::nullopt;
    return CompareValues(*A, *B, Partial, false, L->Collation);
  }
  TTri Eval(const TVXLExprToken* T) {
    if (T->Kind == TokenKind::BinaryOperator) {
      if (T->Code == OperatorCode::And || T->Code == OperatorCode::Or) {
        const TTri L = Eval(T->Left.get()), R = Eval(T->Right.get());
        const bool And = T->Code == OperatorCode::And;
        if (And && ((L && !*L) || (R && !*R))) return false;
        if (!And && ((L && *L) || (R && *R))) return true;
        if (!L || !R) return std::nullopt;
        return And;
      }
      const auto C = Cmp(T->Left.get(), T->Right.get(), T->PartialLength());
      if (!C) return std::nullopt;
      switch (T->Code) {
        case OperatorCode::Equal: return *C == 0;
        case OperatorCode::NotEqual: return *C != 0;
        case OperatorCode::Less: return *C < 0;
        case OperatorCode::LessOrEqual: return *C <= 0;
        case OperatorCode::Greater: return *C > 0;
        default: return *C >= 0;
      }
    }
    const TVXLExprToken* X = T->Arg(0);
    auto XV = ValueOf(X);
    switch (T->Code) {
      case PredicateCode::IsNull: return XV->GetIsNull();
      case PredicateCode::IsNotNull: return !XV->GetIsNull();
      case PredicateCode::Between:
      case PredicateCode::NotBetween: {
        // X >= low AND X <= high: a False comparison decides it even where
        // the other one is NULL.
        const auto Lo = Cmp(X, T->Arg(1), T->PartialLength()), Hi = Cmp(X, T->Arg(2), T->PartialLength());
        const bool Out = (Lo && *Lo < 0) || (Hi && *Hi > 0);
        if (!Out && (!Lo || !Hi)) return std::nullopt;
        return T->Code == PredicateCode::Between ? !Out : Out;
      }
      case PredicateCode::In:
      case PredicateCode::NotIn: {
        if (XV->GetIsNull()) return std::nullopt;
        bool Found = false, Any = false;
        for (int32_t I = 1; I < T->ArgCount(); ++I) {
          const auto C = Cmp(X, T->Arg(I), T->PartialLength());
          Any = Any || C.has_value();
          Found = Found || (C && *C == 0);
        }
        return T->Code == PredicateCode::In ? Found : Any && !Found;
      }
      default: {  // LIKE, NOT LIKE
        auto P = ValueOf(T->Arg(1));
        if (XV->GetIsNull() || P->GetIsNull()) return std::nullopt;
        const bool M = Like(static_cast<uint32_t>(X->Collation), XV->GetAsString(), P->GetAsString(), std::nullopt);
        return T->Code == PredicateCode::Like ? M : !M;
      }
    }
  }
};

// ---- Random conditions ----

class TGenerator {
 public:
  explicit TGenerator(uint32_t Seed) : Rng(Seed) {}
  std::mt19937 Rng;

  int32_t Pick(int32_t N) { return static_cast<int32_t>(Rng() % static_cast<uint32_t>(N)); }
  std::optional<int32_t> IntValue() {
    if (Pick(12) == 0) return std::nullopt;
    return Pick(40) - 5;
  }
  std::string Word() {
    static const char* const Letters[] = {"a", "b", "A", "B", "c"};
    std::string S;
    const int32_t N = 1 + Pick(3);
    for (int32_t I = 0; I < N; ++I) S += Letters[Pick(5)];
    return S;
  }
  std::optional<std::string> StrValue() {
    if (Pick(12) == 0) return std::nullopt;
    return Word();
  }
  TokenPtr Value(int32_t Column) {
    if (Column == ColB) {
      std::optional<std::string> S = StrValue();
      if (S && Pick(5) == 0) *S += "*";  // a partial compare once the options apply
      return Str(S);
    }
    return Int(IntValue());
  }
  TokenPtr Condition(int32_t Depth) {
    if (Depth > 0 && Pick(3) == 0) {
      const uint8_t Code = Pick(2) == 0 ? OperatorCode::And : OperatorCode::Or;
      return Bin(Code, Condition(Depth - 1), Condition(Depth - 1));
    }
    if (Pick(25) == 0) return Bin(OperatorCode::Equal, Int(1), Int(Pick(2)));  // a constant condition
    static const int32_t Columns[] = {ColA, ColB, ColC, ColE};
    const int32_t C = Columns[Pick(4)];
    const bool CI = C == ColB && Pick(2) == 0;
    static const uint8_t Comparisons[] = {OperatorCode::Equal, OperatorCode::NotEqual, OperatorCode::Less,
                                          OperatorCode::LessOrEqual, OperatorCode::Greater,
                                          OperatorCode::GreaterOrEqual};
    switch (Pick(8)) {
      case 0:
      case 1:
      case 2: return Bin(Comparisons[Pick(6)], Col(C, CI), Value(C));
      case 3: {
        std::vector<TokenPtr> A;
        A.push_back(Col(C, CI));
        A.push_back(Value(C));
        A.push_back(Value(C));
        return Pred(Pick(2) == 0 ? PredicateCode::Between : PredicateCode::NotBetween, std::move(A));
      }
      case 4: {
        std::vector<TokenPtr> A;
        A.push_back(Col(C, CI));
        const int32_t N = 1 + Pick(4);
        for (int32_t I = 0; I < N; ++I) A.push_back(Value(C));
        if (Pick(3) == 0) A.push_back(Value(C));
        return Pred(Pick(2) == 0 ? PredicateCode::In : PredicateCode::NotIn, std::move(A));
      }
      case 5: {
        std::vector<TokenPtr> A;
        A.push_back(Col(C, CI));
        return Pred(Pick(2) == 0 ? PredicateCode::IsNull : PredicateCode::IsNotNull, std::move(A));
      }
      default: {
        std::vector<TokenPtr> A;
        A.push_back(Col(ColB, Pick(2) == 0));
        std::optional<std::string> P = StrValue();
        if (P) *P = Pick(2) == 0 ? *P + "%" : "_" + *P;
        A.push_back(Str(P));
        return Pred(Pick(2) == 0 ? PredicateCode::Like : PredicateCode::NotLike, std::move(A));
      }
    }
  }
};

std::vector<int32_t> Bits(const TVXLBitmap& B) {
  std::vector<int32_t> Out;
  for (int32_t N = 0; B.FindNext(N);) Out.push_back(N);
  return Out;
}

class FilterBuildTest : public ::testing::Test {
 protected:
  TVXLMemoryFileManager FM;
  TTestTable Table{FM};
  TVXLFilterBuilder Builder{Table};

  void Fill(uint32_t Seed, int32_t Count) {
    TGenerator G(Seed);
    for (int32_t I = 0; I < Count; ++I) {
      TModelRow R;
      R.A = G.IntValue();
      R.B = G.StrValue();
      R.C = G.IntValue();
      R.E = G.IntValue();
      Table.Insert(R);
    }
    for (int32_t I = 0; I < Count / 8; ++I) {
      const int32_t RowNo = 1 + G.Pick(Count);
      if (!Table.Model[static_cast<size_t>(RowNo - 1)].Deleted) Table.Delete(RowNo);
    }
    Table.Flush();
  }
  // The row file opened again with a cache of Bytes (empty).
  void ReopenRows(int32_t Bytes) {
    Table.Owner.MaxBuffers[0] = Bytes;
    Table.Rows->CloseFile();
    Table.Rows->OpenFile();
  }
  // Analyses a copy of Tree with the dataset options and builds it.
  std::vector<int32_t> BuildBits(TTestFilterExpr& Expr, bool CaseInsensitive) {
    Expr.ApplyFilterOptions(CaseInsensitive, false);
    Expr.AnalyzeFilter();
    TVXLBitmap B;
    B.SetSize(Table.GetLastRowNumber());
    B.SetAll();
    Builder.Build(Expr.Root(), B, FilterParentNone);
    return Bits(B);
  }
  std::vector<int32_t> ScanBits(TVXLExprToken* Root) {
    std::vector<int32_t> Out;
    for (int32_t N = 1; N <= Table.GetLastRowNumber(); ++N) {
      TVXLRowsetRow* Row = Table.Rows->ReadRow(N, false, rdNone);
      const bool Live = Row->GetStatus() != rsDeleted;
      Table.SetCurrentRow(Row);
      Table.Rows->ReleaseRow(Row);
      if (!Live) continue;
      Table.GetEvaluator().Evaluate(Root);
      if (Root->ResultValue && !Root->ResultValue->GetIsNull() && Root->ResultValue->GetAsBoolean()) Out.push_back(N);
    }
    return Out;
  }
  std::vector<int32_t> ModelBits(TVXLExprToken* Root) {
    std::vector<int32_t> Out;
    for (size_t I = 0; I < Table.Model.size(); ++I) {
      if (Table.Model[I].Deleted) continue;
      TModelEval E(Table.Model[I]);
      const TTri R = E.Eval(Root);
      if (R && *R) Out.push_back(static_cast<int32_t>(I) + 1);
    }
    return Out;
  }
  static std::string Describe(TVXLExprToken* T) {
    if (!T) return "nil";
    if (T->Kind == TokenKind::ColumnReference) return T->Name + (T->GetCaseInsensitive() ? "/ci" : "");
    if (T->Kind == TokenKind::Constant) return T->DataType == DataTypeCharacter && T->Text != "NULL" ? "'" + T->Text + "'" : T->Text;
    std::string S = "(" + std::to_string(T->Kind) + ":" + std::to_string(T->Code) + "[" +
                    std::to_string(T->PartialLength()) + "," + std::to_string(T->OptLevel()) + "]";
    if (T->Left) S += " " + Describe(T->Left.get());
    if (T->Right) S += " " + Describe(T->Right.get());
    for (int32_t I = 0; I < T->ArgCount(); ++I) S += " " + Describe(T->Arg(I));
    return S + ")";
  }
};

TEST_F(FilterBuildTest, IndexBuiltBitmapsEqualFullScansAndOwnEvaluation) {
  Fill(7, 400);
  TGenerator G(11);
  int32_t Served = 0;
  for (int32_t Case = 0; Case < 400; ++Case) {
    TokenPtr Tree = G.Condition(2);
    const bool CI = G.Pick(4) == 0;
    TTestFilterExpr Expr(Builder, Table);
    Expr.WithCosts = G.Pick(2) == 0;
    Expr.SetRoot(Tree.get());
    const std::vector<int32_t> Built = BuildBits(Expr, CI);
    if (Expr.Root()->OptLevel() != 0) ++Served;
    SCOPED_TRACE(Describe(Expr.Root()));
    const std::vector<int32_t> Scanned = ScanBits(Expr.Root());
    ASSERT_EQ(Built, Scanned);
    ASSERT_EQ(Built, ModelBits(Expr.Root()));
    Table.GetEvaluator().FreeTree(Expr.Root());
  }
  EXPECT_GT(Served, 130);  // most conditions went through an index
}

TEST_F(FilterBuildTest, NullOperandsSelectWhatRowByRowSelects) {
  Fill(3, 120);
  struct TCase {
    const char* Name;
    std::function<TokenPtr()> Make;
  };
  auto List = [](uint8_t Code, std::vector<std::optional<int32_t>> Values) {
    std::vector<TokenPtr> A;
    A.push_back(Col(ColA));
    for (auto& V : Values) A.push_back(Int(V));
    return Pred(Code, std::move(A));
  };
  const std::vector<TCase> Cases = {
      {"= NULL", [] { return Bin(OperatorCode::Equal, Col(ColA), Int(std::nullopt)); }},
      {">= NULL", [] { return Bin(OperatorCode::GreaterOrEqual, Col(ColA), Int(std::nullopt)); }},
      {"<> NULL", [] { return Bin(OperatorCode::NotEqual, Col(ColA), Int(std::nullopt)); }},
      {"< NULL desc", [] { return Bin(OperatorCode::Less, Col(ColC), Int(std::nullopt)); }},
      {"BETWEEN NULL AND 5", [&] { return List(PredicateCode::Between, {std::nullopt, 5}); }},
      {"NOT BETWEEN NULL AND 5", [&] { return List(PredicateCode::NotBetween, {std::nullopt, 5}); }},
      {"IN (NULL, 3)", [&] { return List(PredicateCode::In, {std::nullopt, 3}); }},
      {"IN (NULL)", [&] { return List(PredicateCode::In, {std::nullopt}); }},
      {"NOT IN (NULL, 3)", [&] { return List(PredicateCode::NotIn, {std::nullopt, 3}); }},
      {"NOT IN (NULL)", [&] { return List(PredicateCode::NotIn, {std::nullopt}); }},
      {"IN duplicates", [&] { return List(PredicateCode::In, {3, 3, 4}); }},
      {"LIKE NULL", [] {
         std::vector<TokenPtr> A;
         A.push_back(Col(ColB));
         A.push_back(Str(std::nullopt));
         return Pred(PredicateCode::Like, std::move(A));
       }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TokenPtr Tree = C.Make();
    TTestFilterExpr Expr(Builder, Table);
    Expr.SetRoot(Tree.get());
    const int64_t Reads = Builder.RowReads();
    const std::vector<int32_t> Built = BuildBits(Expr, false);
    EXPECT_EQ(Expr.Root()->OptLevel(), 2);
    EXPECT_EQ(Builder.RowReads(), Reads);  // no row block read
    EXPECT_EQ(Built, ScanBits(Expr.Root()));
    EXPECT_EQ(Built, ModelBits(Expr.Root()));
    Table.GetEvaluator().FreeTree(Expr.Root());
  }
}

TEST_F(FilterBuildTest, EdgeCasesOfTheWalks) {
  // Rows: A = 1, 2, NULL, 4, NULL; B = "abc", "abd", "Abx", NULL, "b".
  const std::vector<TModelRow> Rows = {{1, 5, 0, "abc"}, {2, 5, 0, "abd"}, {std::nullopt, 5, 0, "Abx"},
                                       {4, 5, 0, std::nullopt}, {std::nullopt, 5, 0, "b"}};
  for (const TModelRow& R : Rows) Table.Insert(R);
  Table.Flush();
  auto Build = [&](TokenPtr Tree, bool CI, uint8_t Parent = FilterParentNone, std::vector<int32_t> In = {}) {
    TTestFilterExpr Expr(Builder, Table);
    Expr.SetRoot(Tree.get());
    Expr.ApplyFilterOptions(CI, false);
    Expr.AnalyzeFilter();
    TVXLBitmap B;
    B.SetSize(Table.GetLastRowNumber());
    if (In.empty()) B.SetAll();
    for (int32_t N : In) B.SetBit(N);
    Builder.Build(Expr.Root(), B, Parent);
    const uint8_t Level = Expr.Root()->OptLevel();
    Table.GetEvaluator().FreeTree(Expr.Root());
    return std::make_pair(Bits(B), Level);
  };
  // A trailing "*" marks every key that begins with the text before it.
  EXPECT_EQ(Build(Bin(OperatorCode::Equal, Col(ColB), Str("ab*")), false).first, (std::vector<int32_t>{1, 2}));
  // Case-insensitive option with only the case-sensitive index in reach of
  // the column's own collation: the CI index serves it here; without one
  // (E) the condition is read row by row.
  auto CI = Build(Bin(OperatorCode::Equal, Col(ColB), Str("ab*")), true);
  EXPECT_EQ(CI.first, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Build(Bin(OperatorCode::Equal, Col(ColE), Int(0)), false).second, 0);
  // NULL keys never satisfy <, <=, <> or NOT BETWEEN.
  EXPECT_EQ(Build(Bin(OperatorCode::Less, Col(ColA), Int(3)), false).first, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Build(Bin(OperatorCode::NotEqual, Col(ColA), Int(2)), false).first, (std::vector<int32_t>{1, 4}));
  // Constants: False under AND empties; True at the root sets every live row.
  EXPECT_EQ(Build(Bin(OperatorCode::Equal, Int(1), Int(0)), false, FilterParentAnd, {1, 2}).first,
            std::vector<int32_t>{});
  Table.Delete(2);
  Table.Flush();
  EXPECT_EQ(Build(Bin(OperatorCode::Equal, Int(1), Int(1)), false).first, (std::vector<int32_t>{1, 3, 4, 5}));
  // MAX over rows that all hold NULL leaves the bitmap as it came; over
  // others it keeps the row of the greatest value.
  auto Max = [] {
    auto F = Tok(TokenKind::Function, FunctionCode::Max);
    F->AddArg(Col(ColA))->Parent = F.get();
    return F;
  };
  {
    TVXLBitmap B;
    B.SetSize(5);
    B.SetBit(3);
    B.SetBit(5);
    TokenPtr F = Max();
    Builder.Build(F.get(), B, FilterParentAnd);
    EXPECT_EQ(Bits(B), (std::vector<int32_t>{3, 5}));
    B.SetBit(1);
    Builder.Build(F.get(), B, FilterParentAnd);
    EXPECT_EQ(Bits(B), std::vector<int32_t>{1});
  }
  // An empty bitmap stays empty.
  TVXLBitmap Empty;
  TokenPtr T = Bin(OperatorCode::Equal, Col(ColA), Int(1));
  Builder.Build(T.get(), Empty, FilterParentNone);
  EXPECT_EQ(Empty.BitCount(), 0);
}

// A LIKE pattern that begins with fixed characters is estimated and
// walked over the keys of that prefix only, however it reached the build
// (a parameter's value is such a pattern once the execution binds it);
// one without a fixed prefix counts every key.
TEST_F(FilterBuildTest, LikeCountsOnlyTheKeysOfItsFixedPrefix) {
  for (const char* V : {"abc", "abd", "Abx", "b", "ac", "ab_q", "abd"}) Table.Insert({1, 5, 0, std::string(V)});
  Table.Flush();
  struct TCase {
    const char* Pattern;
    int32_t Keys;
    std::vector<int32_t> Rows;
  };
  const TCase Cases[] = {{"ab%", 4, {1, 2, 6, 7}}, {"abd", 2, {2, 7}}, {"ab_", 4, {1, 2, 7}},
                         {"a%c", 5, {1, 5}},          {"%b%", 7, {1, 2, 3, 4, 6, 7}}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Pattern);
    std::vector<TokenPtr> A;
    A.push_back(Col(ColB));
    A.push_back(Str(std::string(C.Pattern)));
    TokenPtr Tree = Pred(PredicateCode::Like, std::move(A));
    TTestFilterExpr Expr(Builder, Table);
    Expr.WithCosts = true;
    Expr.SetRoot(Tree.get());
    Expr.ApplyFilterOptions(false, false);
    Expr.AnalyzeFilter();
    EXPECT_EQ(Expr.Root()->OptLevel(), 2);
    EXPECT_EQ(Expr.Root()->KeyCount(), C.Keys);
    TVXLBitmap B;
    B.SetSize(Table.GetLastRowNumber());
    B.SetAll();
    Builder.Build(Expr.Root(), B, FilterParentNone);
    EXPECT_EQ(Bits(B), C.Rows);
    Table.GetEvaluator().FreeTree(Expr.Root());
  }
}


// Conditions read row by row over a table that has more rows than its row
// cache holds: the rows come in runs past the cache (a read for many rows,
// the cached rows left where they were), and a comparison of the text
// column with a value is tested straight from the row blocks; both give
// the rows the evaluator and the model give, NULLs, case-insensitive and
// partial comparisons included, under no parent and under an AND's bits.
TEST_F(FilterBuildTest, RowScansReadRunsPastTheCacheAndTestTextDirectly) {
  Fill(5, 3000);
  ReopenRows(64 * 64);  // a few hundred row blocks of 64 bytes at most
  Table.Indexed = false;
  Table.Stored = true;
  // Rows the cache holds before the scans stay there.
  for (int32_t N : {10, 11, 2500}) Table.Rows->ReleaseRow(Table.Rows->ReadRow(N, false, rdNone));
  const int32_t Cached = Table.Rows->GetBufferCount();
  ASSERT_LT(Table.Rows->GetBufferCapacity(), 3000 / 4);
  TGenerator G(13);
  int64_t Direct = 0;
  static const uint8_t Comparisons[] = {OperatorCode::Equal, OperatorCode::NotEqual, OperatorCode::Less,
                                        OperatorCode::LessOrEqual, OperatorCode::Greater,
                                        OperatorCode::GreaterOrEqual};
  for (int32_t Case = 0; Case < 60; ++Case) {
    // Text comparisons (tested directly), an integer one, and an AND.
    TokenPtr Tree;
    switch (Case % 4) {
      case 0:
      case 1: Tree = Bin(Comparisons[G.Pick(6)], Col(ColB, G.Pick(2) == 0), G.Value(ColB)); break;
      case 2: Tree = Bin(Comparisons[G.Pick(6)], Col(ColE), G.Value(ColE)); break;
      default: Tree = G.Condition(2); break;
    }
    TTestFilterExpr Expr(Builder, Table);
    Expr.SetRoot(Tree.get());
    SCOPED_TRACE(Describe(Expr.Root()));
    const int64_t Runs = Builder.RunReads();
    const int64_t Reads = Builder.RowReads();
    const int64_t Tests = Builder.DirectTests();
    const bool Under = G.Pick(2) == 0;
    Expr.ApplyFilterOptions(G.Pick(4) == 0, false);
    Expr.AnalyzeFilter();
    TVXLBitmap B;
    B.SetSize(Table.GetLastRowNumber());
    B.SetAll();
    // Under an AND only every other live row is asked about (the bits of
    // deleted rows are cleared before): still dense enough for runs.
    if (Under)
      for (int32_t N = 1; N <= B.BitCount(); ++N)
        if (N % 2 == 0 || Table.Model[static_cast<size_t>(N - 1)].Deleted) B.ClearBit(N);
    Builder.Build(Expr.Root(), B, Under ? FilterParentAnd : FilterParentNone);
    std::vector<int32_t> Want = ModelBits(Expr.Root());
    if (Under) std::erase_if(Want, [](int32_t N) { return N % 2 == 0; });
    ASSERT_EQ(Bits(B), Want);
    // 3,000 rows of 64 bytes: three reads, not a cache read per row (a
    // condition without columns reads none).
    if (Builder.RowReads() > Reads) {
      EXPECT_LE(Builder.RunReads() - Runs, 4);
      EXPECT_GE(Builder.RunReads() - Runs, 3);
    }
    // A NULL constant is tested directly too (it passes no row).
    if (Expr.Root()->Kind == TokenKind::BinaryOperator && Expr.Root()->Left &&
        Expr.Root()->Left->ColumnNo() == ColB && Expr.Root()->Right->Kind == TokenKind::Constant)
      Direct += Builder.DirectTests() - Tests;
    else
      EXPECT_EQ(Builder.DirectTests(), Tests);
    Table.GetEvaluator().FreeTree(Expr.Root());
  }
  EXPECT_GT(Direct, 3000 * 10);
  EXPECT_EQ(Table.Rows->GetBufferCount(), Cached);
  for (int32_t N : {10, 11, 2500}) EXPECT_NE(Table.Rows->PeekCached(N), nullptr);
}

// Rows changed in the cache and not yet written (a delete, rows appended
// past the file's end) are read from the cache by a scan, which otherwise
// reads the file.
TEST_F(FilterBuildTest, RowScansSeeChangesNotYetWritten) {
  TGenerator G(9);
  for (int32_t I = 0; I < 2000; ++I) Table.Insert({G.IntValue(), G.IntValue(), G.IntValue(), G.StrValue()});
  Table.Flush();
  ReopenRows(64 * 64);
  Table.Indexed = false;
  Table.Stored = true;
  // Appended first: a delete puts its block on the free chain, which the
  // next insert would take.
  for (int32_t I = 0; I < 20; ++I) Table.Insert({I, 1, 2, std::string("new")});
  for (int32_t N : {7, 1500}) Table.Delete(N);
  ASSERT_GT(Table.Rows->GetDirtyCount(), 0);
  for (const bool Text : {true, false}) {
    SCOPED_TRACE(Text);
    TokenPtr Tree = Text ? Bin(OperatorCode::GreaterOrEqual, Col(ColB), Str("a"))
                         : Bin(OperatorCode::LessOrEqual, Col(ColA), Int(30));
    TTestFilterExpr Expr(Builder, Table);
    Expr.SetRoot(Tree.get());
    EXPECT_EQ(BuildBits(Expr, false), ModelBits(Expr.Root()));
    Table.GetEvaluator().FreeTree(Expr.Root());
  }
}

}  // namespace
}  // namespace filterbuild_test
}  // namespace vxl::test
