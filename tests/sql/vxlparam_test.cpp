/*
 * Checks named parameters and their lists: lookup by name, the exact bytes of the saved forms,
 * error texts, assignment and ownership. AddParam builds a parameter and puts it in a list, and
 * the tests then work through the returned pointer while the list is alive. Saved streams are
 * compared as hex and then loaded into a second list, which shows that writer and reader agree.
 */
#include "sql/vxlparam.h"

#include <gtest/gtest.h>

#include "vxlvaluetest.h"

namespace vxl {
namespace param_test {
namespace {

using test::ErrorOf;
using test::HexOf;
using test::ValueError;

// Hands the new parameter to the list and returns a pointer that the caller must not delete. A
// Size of 0 means that no size is set.
TVXLParamValue* AddParam(TVXLParamValues& List, const char* Name, TVXLParamType Type, int32_t DataType,
                         int32_t Size = 0) {
  auto* P = new TVXLParamValue();
  P->SetName(Name);
  P->SetParamType(Type);
  P->SetDataType(DataType);
  if (Size) P->SetSize(Size);
  List.Add(P);
  return P;
}

TEST(ParamList, ParamByNameIgnoresCaseAndTrailingBlanks) {
  TVXLParamValues List;
  TVXLParamValue* Id = AddParam(List, "ID", ptInput, DataTypeInteger);
  AddParam(List, "Name", ptInput, DataTypeCharacter, 10);
  EXPECT_EQ(List.ParamByName("id"), Id);
  EXPECT_EQ(List.ParamByName("Id  "), Id);
  // The message repeats the name as it was asked for, under error code 401.
  EXPECT_EQ(ErrorOf([&] { List.ParamByName("x"); }, 401), "The parameter x does not exist");
}

// Numbers are stored low byte first, and texts carry a four-byte length in front. The value starts
// with a null flag, 00 when there is a value, so Integer 5 is 00 05 00 00 00. In the second record
// the size is 05 00 00 00 and the collation 0x100409 is 09 04 10 00.
TEST(ParamList, ByteExactRecordsAndRoundTrip) {
  TVXLParamValues List;
  AddParam(List, "p1", ptInput, DataTypeInteger)->SetAsInteger(5);
  TVXLMemoryStream S;
  List.SaveToStream(S);
  EXPECT_EQ(HexOf(S),
            "01 00 00 00 "                    // count
            "01 00 00 00 "                    // ptInput
            "02 00 00 00 70 31 "              // name
            "06 00 00 00 "                    // Integer
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "  // subtype, size, scale, collation
            "00 05 00 00 00");                // the value

  // A size-limited VarChar with a collation: the declared size and the data
  // layout arrive with the record.
  TVXLParamValues Other;
  TVXLParamValue* Text = AddParam(Other, "Txt", ptInputOutput, DataTypeCharacter, 5);
  Text->SetCollation(0x100409);
  Text->SetAsString("ab");
  TVXLMemoryStream T;
  Other.SaveToStream(T);
  EXPECT_EQ(HexOf(T),
            "01 00 00 00 03 00 00 00 03 00 00 00 54 78 74 01 00 00 00 00 00 00 00 05 00 00 00 "
            "00 00 00 00 09 04 10 00 00 02 00 00 00 61 62");

  TVXLParamValues Loaded;
  // Saving leaves the stream at its end, so it has to go back to the start before loading.
  T.SetPosition(0);
  Loaded.LoadFromStream(T);
  ASSERT_EQ(Loaded.GetCount(), 1);
  TVXLParamValue* P = Loaded.GetParam(0);
  EXPECT_EQ(P->GetName(), "Txt");
  EXPECT_EQ(P->GetParamType(), ptInputOutput);
  EXPECT_EQ(P->GetDeclaredSize(), 5);
  EXPECT_EQ(P->GetCollation(), 0x100409);
  EXPECT_EQ(P->GetAsString(), "ab");
  // The loaded size of 5 is enforced, not just reported: six characters are refused.
  EXPECT_EQ(ErrorOf([&] { P->SetAsString("abcdef"); }), ValueError("abcdef", test::Truncation));

  // A parameter that becomes an Integer describes itself without a size.
  P->SetNull(true);
  P->SetDataType(DataTypeInteger);
  EXPECT_EQ(P->GetDeclaredSize(), 0);
}

// The input parameter is left out. The null p2 is the single flag byte 01 with no data, and Result
// is 00 followed by FF FF, which is -1 in the two bytes of a SmallInt.
TEST(ParamList, OutputStreamHoldsOnlyTheOutputValues) {
  TVXLParamValues List;
  AddParam(List, "p1", ptInput, DataTypeInteger)->SetAsInteger(1);
  AddParam(List, "p2", ptOutput, DataTypeInteger);
  AddParam(List, "Result", ptResult, DataTypeSmallInt)->SetAsInteger(-1);
  TVXLMemoryStream S;
  List.SaveOutputToStream(S);
  EXPECT_EQ(HexOf(S), "01 00 FF FF");

  TVXLParamValues Same;
  AddParam(Same, "p1", ptInput, DataTypeInteger)->SetAsInteger(9);
  AddParam(Same, "p2", ptOutput, DataTypeInteger)->SetAsInteger(9);
  AddParam(Same, "Result", ptResult, DataTypeSmallInt);
  S.SetPosition(0);
  // The stream holds flags and data but no names or types, so the receiving list must have
  // matching output parameters in the same order. Here p1 keeps its 9, the 9 in p2 is replaced by
  // null, and Result becomes -1.
  Same.LoadOutputFromStream(S);
  EXPECT_EQ(Same.GetParam(0)->GetAsInteger(), 9);
  EXPECT_TRUE(Same.GetParam(1)->GetIsNull());
  EXPECT_EQ(Same.GetParam(2)->GetAsInteger(), -1);
}

// A failed read is reported under the parameter's name, with the cause in parentheses. The text
// 99999 is a valid number but exceeds the SmallInt limit of 32767, so it gives the range error
// instead of the conversion error.
TEST(ParamValue, ErrorsNameTheParameterWhenItsValueIsRead) {
  TVXLParamValues List;
  TVXLParamValue* P = AddParam(List, "p", ptInput, DataTypeCharacter, 10);
  P->SetAsString("x");
  EXPECT_EQ(ErrorOf([&] { P->GetAsInteger(); }), "An error occurred with the parameter p (A conversion error occurred)");
  P->SetAsString("99999");
  EXPECT_EQ(ErrorOf([&] { P->GetAsSmallInt(); }),
            "An error occurred with the parameter p (" + test::Range("VarChar") + ")");
  // Storing names the incoming value.
  TVXLParamValue* I = AddParam(List, "i", ptInput, DataTypeInteger);
  EXPECT_EQ(ErrorOf([&] { I->SetAsString("x"); }), ValueError("x", test::Conversion));
}

// Assigning from another parameter takes over its name, direction and value. The declared
// collation stays with the target, so RestoreCollation can return to 0x100000 afterwards.
TEST(ParamValue, CopiesDirectionAndNameButNotTheDeclaredCollation) {
  TVXLParamValues List;
  TVXLParamValue* Source = AddParam(List, "src", ptOutput, DataTypeInteger);
  Source->SetDeclaredCollation(7);
  Source->SetAsInteger(3);
  TVXLParamValue* Target = AddParam(List, "dst", ptInput, DataTypeCharacter, 4);
  Target->SetDeclaredCollation(0x100000);
  Target->Assign(*Source);
  EXPECT_EQ(Target->GetName(), "src");
  EXPECT_EQ(Target->GetParamType(), ptOutput);
  EXPECT_EQ(Target->GetDeclaredCollation(), 0x100000);
  EXPECT_EQ(Target->GetAsString(), "3");
  Target->RestoreCollation();
  EXPECT_EQ(Target->GetCollation(), 0x100000);

  TVXLParamValue* Exact = AddParam(List, "exact", ptInput, DataTypeCharacter, 4);
  // With true as second argument the data type is taken over as well: the Character parameter
  // becomes an Integer.
  Exact->AssignValue(*Source, true);
  EXPECT_EQ(Exact->GetName(), "src");
  EXPECT_EQ(Exact->GetDataType(), DataTypeInteger);

  // A plain value leaves the parameter's own fields alone.
  auto Plain = test::MakeValue(DataTypeInteger);
  Plain->SetAsInteger(8);
  // A plain value has no name or direction to give, so the name src from the step before must
  // survive.
  Exact->Assign(*Plain);
  EXPECT_EQ(Exact->GetName(), "src");
  EXPECT_EQ(Exact->GetAsInteger(), 8);
}

// The referencing list is emptied and destroyed while the owner still holds p. If it freed the
// parameter, the lines after the block would use released memory and the owner would free it a
// second time.
TEST(ParamList, ReferencedListDoesNotOwn) {
  TVXLParamValues Owner;
  TVXLParamValue* P = AddParam(Owner, "p", ptInput, DataTypeInteger);
  {
    TVXLReferencedParamValues Refs;
    Refs.Add(P);
    EXPECT_EQ(Refs.ParamByName("P"), P);
    Refs.FreeParams();  // not its parameters
  }
  P->SetAsInteger(1);
  EXPECT_EQ(Owner.ParamByName("p")->GetAsInteger(), 1);
}

}  // namespace
}  // namespace param_test
}  // namespace vxl
