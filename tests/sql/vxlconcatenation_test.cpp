// Concatenations of padded texts: the blanks of a Char are carried as a
// count through the join and into the value the result is copied to, so the
// memory held is in proportion to the characters, whatever the declared
// lengths; every reader still sees the text spelled out.
#include <gtest/gtest.h>

#include <string>

#include "sql/vxlcontainedvalue.h"
#include "sql/vxlevalutil.h"
#include "vxlvaluetest.h"

namespace vxl {
namespace concatenation_test {
namespace {

using test::MakeValue;

constexpr int32_t Chr = DataTypeCharacter;
constexpr int32_t Char = SubTypeChar;
constexpr int32_t VarChar = SubTypeVarChar;

// A text value of the subtype and declared size holding Text.
std::unique_ptr<TVXLContainedValue> Text(int32_t SubType, int32_t Size, const std::string& Text) {
  auto V = MakeValue(Chr, SubType, Size);
  V->SetAsString(Text);
  return V;
}

// The first N characters of S, padded with blanks to N: what a Char(N)
// reads after S is copied into it.
std::string Fixed(const std::string& S, size_t N) {
  std::string R = S.substr(0, N);
  R.resize(N, ' ');
  return R;
}

// What the value keeps of its text, blanks not counted.
int64_t HeldBytes(TVXLValue& V) {
  std::string Scratch;
  const TVXLValue::TVXLHeldText T = V.GetRawTextHeld(Scratch);
  return static_cast<int64_t>(T.Held.size() + T.Tail.size() + Scratch.size());
}

TEST(Concatenation, ABillionBlanksAreCarriedAsACountIntoACharOfFive) {
  constexpr int32_t Billion = 1000000000;
  auto Padded = Text(Char, Billion, "ab");
  auto Z = Text(VarChar, 1, "z");
  for (const int32_t ResultSubType : {Char, VarChar}) {
    SCOPED_TRACE(ResultSubType == Char ? "Char result" : "VarChar result");
    auto Joined = MakeValue(Chr, ResultSubType, Billion + 1);
    evalutil::StoreConcatenation(*Joined, *Padded, *Z);
    EXPECT_EQ(Joined->GetLength(), Billion + 1);
    EXPECT_EQ(HeldBytes(*Joined), 3);
    std::string Scratch;
    const TVXLValue::TVXLHeldText T = Joined->GetRawTextHeld(Scratch);
    EXPECT_EQ(T.Held, "ab");
    EXPECT_EQ(T.Blanks, Billion - 2);
    EXPECT_EQ(T.Tail, "z");
    EXPECT_EQ(T.Spell(Billion - 3, 5), "   z");  // the last characters, and no more

    // Copied whole with its type (as a statement keeps the values it is to
    // store), then into a Char(5) and a Char(2): nothing of the blanks is
    // spelled out on the way.
    auto Kept = MakeValue(DataTypeInteger);
    Kept->AssignValue(*Joined, true);
    EXPECT_EQ(Kept->GetLength(), Billion + 1);
    EXPECT_EQ(HeldBytes(*Kept), 3);
    auto Column = Text(Char, 5, "xxxxx");
    Column->Assign(*Kept);
    EXPECT_EQ(Column->GetAsString(), "ab   ");
    EXPECT_EQ(HeldBytes(*Column), 2);
    auto Short = Text(Char, 2, "");
    Short->Assign(*Joined);
    EXPECT_EQ(Short->GetAsString(), "ab");
    EXPECT_EQ(HeldBytes(*Joined), 3);
  }
}

TEST(Concatenation, JoinedTextsReadSpelledOutWhereverTheBlanksStand) {
  // Runs of blanks longer than those spelled out at once, so that the
  // counted form is the one read back.
  const std::string A = "a" + std::string(2999, ' ');
  const std::string B = "b" + std::string(2999, ' ');
  const std::string C = "c" + std::string(2999, ' ');
  struct TCase {
    const char* What;
    int32_t LeftSubType, RightSubType, ResultSubType;
    std::string Expected;
  } Cases[] = {
      {"Char + Char", Char, Char, Char, A + B},
      {"Char + VarChar", Char, VarChar, VarChar, A + "b"},
      {"VarChar + Char", VarChar, Char, VarChar, "a" + B},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    auto L = Case.LeftSubType == Char ? Text(Char, 3000, "a") : Text(VarChar, 3000, "a");
    auto R = Case.RightSubType == Char ? Text(Char, 3000, "b") : Text(VarChar, 3000, "b");
    const int32_t Size = static_cast<int32_t>(Case.Expected.size());
    auto Joined = MakeValue(Chr, Case.ResultSubType, Case.ResultSubType == Char ? Size : 6000);
    evalutil::StoreConcatenation(*Joined, *L, *R);
    EXPECT_EQ(Joined->GetLength(), Size);
    EXPECT_LT(HeldBytes(*Joined), 10);
    // Each reader sees the same text: a substring across the blanks, a copy
    // into a Char that ends within them and one that ends after them, the
    // whole text.
    std::string Scratch;
    EXPECT_EQ(Joined->GetRawTextHeld(Scratch).Spell(2998, 4), Case.Expected.substr(2998, 4));
    auto Within = MakeValue(Chr, Char, 10);
    Within->Assign(*Joined);
    EXPECT_EQ(Within->GetAsString(), Fixed(Case.Expected, 10));
    auto After = MakeValue(Chr, Char, 3002);
    After->Assign(*Joined);
    EXPECT_EQ(After->GetAsString(), Fixed(Case.Expected, 3002));
    auto Vary = MakeValue(Chr, VarChar, 0);
    Vary->Assign(*Joined);
    EXPECT_EQ(Vary->GetAsString(), Case.Expected);
    EXPECT_EQ(Joined->GetAsString(), Case.Expected);
    EXPECT_GE(HeldBytes(*Joined), 3001);  // read whole, now held whole
  }

  // Three padded texts: the shorter run between characters is spelled out,
  // the text is the same.
  auto AB = MakeValue(Chr, Char, 6000);
  evalutil::StoreConcatenation(*AB, *Text(Char, 3000, "a"), *Text(Char, 3000, "b"));
  auto ABC = MakeValue(Chr, Char, 9000);
  evalutil::StoreConcatenation(*ABC, *AB, *Text(Char, 3000, "c"));
  EXPECT_EQ(ABC->GetAsString(), A + B + C);

  // A new declared size cuts within the counted blanks or after them
  // without spelling them out.
  for (const int32_t Size : {3001, 10}) {
    auto Cut = MakeValue(Chr, Char, 6000);
    evalutil::StoreConcatenation(*Cut, *Text(Char, 3000, "a"), *Text(Char, 3000, "b"));
    Cut->SetSize(Size);
    EXPECT_LE(HeldBytes(*Cut), 2);
    EXPECT_EQ(Cut->GetAsString(), Fixed(A + B, static_cast<size_t>(Size)));
  }

  // A value changed after the join holds only what it is given.
  auto Joined = MakeValue(Chr, VarChar, 6000);
  evalutil::StoreConcatenation(*Joined, *Text(Char, 3000, "a"), *Text(VarChar, 10, "b"));
  Joined->SetAsString("new");
  EXPECT_EQ(Joined->GetLength(), 3);
  EXPECT_EQ(Joined->GetAsString(), "new");
}

// A link of a chain of concatenations takes over the text of the link
// below it and appends its right operand (AppendConcatenation): the value
// it leaves is the one StoreConcatenation makes, to the blanks kept as
// counts and the bytes held, whatever the result held before; where it
// cannot be done so it answers False and changes nothing.
TEST(Concatenation, AppendingToTheLinkBelowGivesWhatStoringGives) {
  struct TSide {
    int32_t SubType;
    int32_t Size;
    std::string Text;
  };
  struct TCase {
    const char* What;
    TSide Left;
    TSide Right;
    TSide Result;  // its Text: what it held before
    bool SizeLimited;
    bool Appends;
  } Cases[] = {
      {"VarChar + VarChar", {VarChar, 20, "abc"}, {VarChar, 10, "de"}, {VarChar, 30, "older and longer"}, false, true},
      {"VarChar + padded Char", {VarChar, 20, "abc"}, {Char, 5, "de"}, {VarChar, 25, ""}, false, true},
      {"VarChar + empty", {VarChar, 20, "abc"}, {VarChar, 10, ""}, {VarChar, 30, "x"}, false, true},
      {"empty VarChar + VarChar", {VarChar, 20, ""}, {VarChar, 10, "de"}, {VarChar, 30, "x"}, false, true},
      {"Char + padded Char", {Char, 3, "abc"}, {Char, 4, "d"}, {Char, 7, "0123456"}, false, true},
      {"Char + VarChar", {Char, 3, "abc"}, {VarChar, 4, "de"}, {Char, 7, ""}, false, true},
      {"Char into a shorter Char", {Char, 3, "abc"}, {VarChar, 4, "defg"}, {Char, 5, ""}, false, true},
      {"Char into a Char shorter than the left", {Char, 6, "abcdef"}, {VarChar, 4, "g"}, {Char, 4, ""}, false, true},
      // Blanks kept as a count: the long padding of the right operand, a
      // left operand with padding of its own, a size-limited result, and
      // layouts that differ.
      {"long padding on the right", {VarChar, 20, "abc"}, {Char, 2001, "z"}, {VarChar, 3000, ""}, false, false},
      {"padding on the left", {Char, 5, "ab"}, {VarChar, 4, "c"}, {Char, 9, ""}, false, false},
      {"size-limited result", {VarChar, 20, "abc"}, {VarChar, 4, "de"}, {VarChar, 24, ""}, true, false},
      {"Char under a VarChar", {Char, 3, "abc"}, {VarChar, 4, "de"}, {VarChar, 7, ""}, false, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    auto Make = [&](const TSide& Side) { return Text(Side.SubType, Side.Size, Side.Text); };
    auto MakeResult = [&] {
      auto V = MakeValue(Chr, Case.Result.SubType, Case.Result.Size, Case.SizeLimited);
      V->SetAsString(Case.Result.Text);
      return V;
    };
    auto StoredLeft = Make(Case.Left);
    auto Stored = MakeResult();
    evalutil::StoreConcatenation(*Stored, *StoredLeft, *Make(Case.Right));
    auto Left = Make(Case.Left);
    auto Appended = MakeResult();
    const auto Before = evalutil::ConcatenatedCharacters();
    ASSERT_EQ(evalutil::AppendConcatenation(*Appended, *Left, *Make(Case.Right)), Case.Appends);
    if (!Case.Appends) {
      EXPECT_EQ(Appended->GetAsString(), MakeResult()->GetAsString());
      EXPECT_EQ(Left->GetAsString(), Make(Case.Left)->GetAsString());
      continue;
    }
    EXPECT_LE(evalutil::ConcatenatedCharacters() - Before, static_cast<int64_t>(Case.Right.Size));
    std::string S1, S2;
    const TVXLValue::TVXLHeldText A = Appended->GetRawTextHeld(S1);
    const TVXLValue::TVXLHeldText B = Stored->GetRawTextHeld(S2);
    EXPECT_EQ(A.Held, B.Held);
    EXPECT_EQ(A.Blanks, B.Blanks);
    EXPECT_EQ(A.Tail, B.Tail);
    EXPECT_EQ(A.TailBlanks, B.TailBlanks);
    EXPECT_FALSE(Appended->GetIsNull());
    EXPECT_EQ(Appended->GetLength(), Stored->GetLength());
    EXPECT_EQ(Appended->GetDataSize(), Stored->GetDataSize());
    EXPECT_EQ(Appended->GetAsString(), Stored->GetAsString());
  }
  // A value of another kind than a plain one (here a value that forwards
  // to one) is not taken over.
  auto Plain = Text(VarChar, 10, "ab");
  TVXLReferencedValue Forwarding;
  Forwarding.SetReferencedValue(Plain.get());
  auto Result = MakeValue(Chr, VarChar, 20);
  EXPECT_FALSE(evalutil::AppendConcatenation(*Result, Forwarding, *Text(VarChar, 10, "cd")));
  EXPECT_EQ(Plain->GetAsString(), "ab");
}

// Byte strings the same way (AppendByteConcatenation): the bytes left are
// those StoreByteConcatenation stores, zero bytes and all; a NULL left
// operand, a size-limited or fixed-length result and types that differ
// are left to StoreByteConcatenation, with nothing changed.
TEST(Concatenation, AppendingBytesToTheLinkBelowGivesWhatStoringGives) {
  constexpr int32_t Bin = DataTypeBytes;
  constexpr int32_t Lob = DataTypeLargeObject;
  struct TSide {
    int32_t DataType;
    int32_t SubType;
    int32_t Size;
    std::string Bytes;
    bool Null = false;
  };
  struct TCase {
    const char* What;
    TSide Left;
    TSide Right;
    TSide Result;  // its Bytes: what it held before
    bool SizeLimited;
    bool Appends;
  } Cases[] = {
      {"VarByte + VarByte", {Bin, SubTypeVarByte, 20, std::string("a\0b", 3)}, {Bin, SubTypeVarByte, 10, "\xff\x00"},
       {Bin, SubTypeVarByte, 30, "older and longer"}, false, true},
      {"VarByte + padded Byte", {Bin, SubTypeVarByte, 20, "ab"}, {Bin, SubTypeByte, 4, "c"},
       {Bin, SubTypeVarByte, 24, ""}, false, true},
      {"VarByte + empty", {Bin, SubTypeVarByte, 20, "ab"}, {Bin, SubTypeVarByte, 10, ""},
       {Bin, SubTypeVarByte, 30, "x"}, false, true},
      {"empty VarByte + VarByte", {Bin, SubTypeVarByte, 20, ""}, {Bin, SubTypeVarByte, 10, "cd"},
       {Bin, SubTypeVarByte, 30, "x"}, false, true},
      {"empty + empty", {Bin, SubTypeVarByte, 20, ""}, {Bin, SubTypeVarByte, 10, ""},
       {Bin, SubTypeVarByte, 30, "xyz"}, false, true},
      {"BLOB + VarByte", {Lob, SubTypeBLOB, 0, std::string("\0\1\2", 3)}, {Bin, SubTypeVarByte, 10, "de"},
       {Lob, SubTypeBLOB, 0, "older"}, false, true},
      {"NULL left", {Bin, SubTypeVarByte, 20, "", true}, {Bin, SubTypeVarByte, 10, "de"},
       {Bin, SubTypeVarByte, 30, "x"}, false, false},
      {"size-limited result", {Bin, SubTypeVarByte, 20, "abc"}, {Bin, SubTypeVarByte, 4, "de"},
       {Bin, SubTypeVarByte, 24, ""}, true, false},
      {"fixed-length result", {Bin, SubTypeByte, 3, "abc"}, {Bin, SubTypeVarByte, 4, "de"},
       {Bin, SubTypeByte, 7, ""}, false, false},
      {"VarByte under a BLOB", {Bin, SubTypeVarByte, 20, "abc"}, {Bin, SubTypeVarByte, 4, "de"},
       {Lob, SubTypeBLOB, 0, ""}, false, false},
  };
  auto BytesOf = [](const std::string& S) { return TVXLBytes(S.begin(), S.end()); };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    auto Make = [&](const TSide& Side, bool SizeLimited = false) {
      auto V = MakeValue(Side.DataType, Side.SubType, Side.Size, SizeLimited);
      if (!Side.Null) V->SetAsBytes(BytesOf(Side.Bytes));
      return V;
    };
    auto MakeResult = [&] { return Make(Case.Result, Case.SizeLimited); };
    auto Stored = MakeResult();
    evalutil::StoreByteConcatenation(*Stored, *Make(Case.Left), *Make(Case.Right));
    auto Left = Make(Case.Left);
    auto Appended = MakeResult();
    const auto Before = evalutil::ConcatenatedCharacters();
    ASSERT_EQ(evalutil::AppendByteConcatenation(*Appended, *Left, *Make(Case.Right)), Case.Appends);
    if (!Case.Appends) {
      EXPECT_EQ(Appended->GetAsBytes(), MakeResult()->GetAsBytes());
      EXPECT_EQ(Left->GetIsNull(), Case.Left.Null);
      if (!Case.Left.Null) {
        EXPECT_EQ(Left->GetAsBytes(), Make(Case.Left)->GetAsBytes());
      }
      continue;
    }
    // Only the right operand is copied; storing copies the left one too.
    EXPECT_EQ(evalutil::ConcatenatedCharacters() - Before, Make(Case.Right)->GetAsBytes().size());
    EXPECT_FALSE(Appended->GetIsNull());
    EXPECT_EQ(Appended->GetAsBytes(), Stored->GetAsBytes());
    EXPECT_EQ(Appended->GetLength(), Stored->GetLength());
    EXPECT_EQ(Appended->GetDataSize(), Stored->GetDataSize());
  }
}

}  // namespace
}  // namespace concatenation_test
}  // namespace vxl
