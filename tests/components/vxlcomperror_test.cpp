// The components' error class, the three conversion forms, the field type
// map and the parameter conversions.
#include <gtest/gtest.h>

#include <stdexcept>

#include "components/vxlcomperror.h"
#include "components/vxlcomptest.h"
#include "sql/vxldatatype.h"
#include "sql/vxlparam.h"

namespace vxl::test {
namespace comperror_test {
namespace {

// Feeds failures, type codes and parameter lists into the conversions between engine and
// components and compares each result with a fixed expectation. Errors are tested first by their
// parts and then by which exception each wrapper lets out. The parameter tests go from single type
// codes to a whole engine value and then to lists copied in both directions. The tests share no
// state, so each can run alone.
TEST(ComponentError, EngineAndOtherFailuresConvert) {
  const EVXLError FromEngine(EVXLException(401, "The table T does not exist", 3, 7));
  EXPECT_EQ(FromEngine.ErrorCode(), 401);
  EXPECT_EQ(FromEngine.ErrorMessage(), "The table T does not exist");
  EXPECT_EQ(FromEngine.ErrorLine(), 3);
  EXPECT_EQ(FromEngine.ErrorColumn(), 7);
  EXPECT_EQ(FromEngine.Message(), "Vexalon Error #401 The table T does not exist");

  // A failure from outside the engine gets the code 9999 and position 0, 0, and its Message is the
  // bare text without the "Vexalon Error #" prefix.
  const EVXLError FromPlatform(std::invalid_argument("'x' is not a valid integer value"));
  EXPECT_EQ(FromPlatform.ErrorCode(), 9999);
  EXPECT_EQ(FromPlatform.ErrorMessage(), "'x' is not a valid integer value");
  EXPECT_EQ(FromPlatform.Message(), "'x' is not a valid integer value");
  EXPECT_EQ(FromPlatform.ErrorLine(), 0);
  EXPECT_EQ(FromPlatform.ErrorColumn(), 0);

  // Made again from itself (a nested component call) it keeps the code.
  const EVXLError Again(FromEngine);
  EXPECT_EQ(Again.ErrorCode(), 401);
  EXPECT_EQ(Again.ErrorLine(), 3);
}

// What each form lets out for each kind of failure.
TEST(ComponentError, TheThreeFormsOfConversion) {
  enum Outcome { kSilentAbort, kComponentError, kNothing };
  struct Case {
    const char* Title;
    std::function<void()> Failure;
    Outcome Abort, Quiet, Start;
  };
  // The last three columns belong to EngineCall, QuietEngineCall and StartEngineCall, in that
  // order. An engine abort, for example, leaves the first as a silent abort, is dropped by the
  // second and becomes an EVXLError in the third.
  const std::vector<Case> Cases = {
      {"engine abort", [] { RaiseAbortException("stop"); }, kSilentAbort, kNothing, kComponentError},
      {"engine error", [] { RaiseVXLError(500, "x"); }, kComponentError, kComponentError, kComponentError},
      {"other failure", [] { throw std::runtime_error("x"); }, kComponentError, kComponentError, kComponentError},
      {"silent abort passes", [] { SilentAbort(); }, kSilentAbort, kSilentAbort, kComponentError},
  };
  // An exception of another type is not caught here and fails the test, so a wrapper that forgets
  // to convert cannot pass for kNothing.
  auto OutcomeOf = [](const std::function<void()>& Run) {
    try {
      Run();
    } catch (const EVXLError&) {
      return kComponentError;
    } catch (const EVXLSilentAbort&) {
      return kSilentAbort;
    }
    return kNothing;
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    EXPECT_EQ(OutcomeOf([&] { EngineCall(C.Failure); }), C.Abort);
    // Went starts as true so that only a returned false can satisfy the check below. When the call
    // throws, the assignment does not happen and Went says nothing.
    bool Went = true;
    EXPECT_EQ(OutcomeOf([&] { Went = QuietEngineCall(C.Failure); }), C.Quiet);
    if (C.Quiet == kNothing) {
      EXPECT_FALSE(Went) << "a dropped abort is reported to the caller";
    }
    EXPECT_EQ(OutcomeOf([&] { StartEngineCall(C.Failure); }), C.Start);
  }
}

TEST(ComponentParams, TypeMapAndRefinements) {
  using enum TVXLFieldType;
  // The position in this array is the engine's type code, so the order matters: code 1 must give
  // ftString and code 9 ftBCD. Codes just outside 0 to 14 fall back to ftUnknown.
  const TVXLFieldType Expected[] = {ftUnknown, ftString, ftVarBytes, ftBlob, ftBoolean, ftSmallint, ftInteger,
                                    ftLargeint, ftFloat, ftBCD, ftDate, ftTime, ftDateTime, ftInteger, ftLargeint};
  for (int32_t Code = 0; Code <= 14; ++Code) EXPECT_EQ(FieldTypeMap(Code), Expected[Code]) << Code;
  EXPECT_EQ(FieldTypeMap(15), ftUnknown);
  EXPECT_EQ(FieldTypeMap(-1), ftUnknown);
  // The subtype refines the plain mapping: character data is ftString by default but becomes
  // ftFixedChar or ftGuid here, and the third argument turns an integer into ftAutoInc.
  EXPECT_EQ(FieldTypeOf(DataTypeCharacter, SubTypeChar), ftFixedChar);
  EXPECT_EQ(FieldTypeOf(DataTypeCharacter, SubTypeGUID), ftGuid);
  EXPECT_EQ(FieldTypeOf(DataTypeBytes, SubTypeByte), ftBytes);
  EXPECT_EQ(FieldTypeOf(DataTypeLargeObject, SubTypeCLOB), ftMemo);
  EXPECT_EQ(FieldTypeOf(DataTypeInteger, 0, true), ftAutoInc);

  // ConvertParamType is overloaded for both directions, so applying it twice must return the
  // starting kind.
  for (TVXLParamType Kind : {ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult})
    EXPECT_EQ(ConvertParamType(ConvertParamType(Kind)), Kind);
  EXPECT_EQ(ConvertParamType(TVXLParamType(7)), TVXLParamDirection::pdUnknown);
}

TEST(ComponentParams, ParamTypeAndSizeFromTheEngineValue) {
  struct Case {
    const char* Title;
    TVXLDataTypeCode Type;
    int32_t SubType, Size, Scale;
    TVXLFieldType Field;
    int32_t ParamSize;
  };
  using enum TVXLFieldType;
  const std::vector<Case> Cases = {
      {"Decimal scale 4", DataTypeDecimal, 0, 0, 4, ftBCD, 4},
      {"CHAR(10)", DataTypeCharacter, SubTypeChar, 10, 0, ftFixedChar, 10},
      {"GUID", DataTypeCharacter, SubTypeGUID, GUIDSize, 0, ftGuid, GUIDSize},
      {"CLOB", DataTypeLargeObject, SubTypeCLOB, 0, 0, ftMemo, 0},
      {"BLOB", DataTypeLargeObject, SubTypeBLOB, 0, 0, ftBlob, 0},
      {"BYTE(6)", DataTypeBytes, SubTypeByte, 6, 0, ftBytes, 6},
      {"year-month interval", DataTypeYearMonthInterval, 6, 0, 0, ftInteger, 0},
      {"Integer", DataTypeInteger, 0, 0, 0, ftInteger, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    TVXLParamValue V;
    V.SetDataType(C.Type);
    // A zero in the table means that the setter is not called and the value keeps what SetDataType
    // gave it.
    if (C.SubType) V.SetSubType(C.SubType);
    if (C.Size) V.SetSize(C.Size);
    if (C.Scale) V.SetScale(C.Scale);
    if (C.Type == DataTypeBytes) V.SetAsBytes({1, 2, 3, 4, 5, 6});  // bytes count by their data
    TVXLParam P("P", TVXLParamDirection::pdInput);
    // The stale 99 shows that SetParamDataType writes Size in each case, also where the expected
    // size is 0. For a decimal the scale goes into Size, hence 4 in the first row.
    P.Size = 99;
    SetParamDataType(P, V);
    EXPECT_EQ(P.DataType, C.Field);
    EXPECT_EQ(P.Size, C.ParamSize);
  }
  // A VarChar's size is its current length, not the declared one.
  TVXLParamValue V;
  V.SetDataType(DataTypeCharacter);
  V.SetSize(40);
  // The value is declared with 40 characters but holds three, so the parameter's Size must be 3.
  V.SetAsString("abc");
  TVXLParam P;
  SetParamDataType(P, V);
  EXPECT_EQ(P.DataType, ftString);
  EXPECT_EQ(P.Size, 3);
}

TEST(ComponentParams, CopiesFollowTheDirectionsAndTheShorterList) {
  TVXLParams Params;
  Params.Add("In", TVXLParamDirection::pdInput).Value = TVXLVariant::Integer(1);
  Params.Add("Out", TVXLParamDirection::pdOutput).Value = TVXLVariant::Integer(2);
  Params.Add("InOut", TVXLParamDirection::pdInputOutput).Value = TVXLVariant::Integer(3);
  TVXLParamValues Values;
  // There are two engine values, 10 and 11, for three parameters, so both copies have to stop
  // after the second pair.
  for (int32_t I = 0; I < 2; ++I) {
    auto* V = new TVXLParamValue();
    V->SetDataType(DataTypeInteger);
    V->SetAsInteger(10 + I);
    Values.Add(V);
  }
  CopyParamsToValues(Params, Values);
  EXPECT_EQ(Values.GetValue(0)->GetAsInteger(), 1) << "input copied";
  EXPECT_EQ(Values.GetValue(1)->GetAsInteger(), 11) << "output left alone";

  // New numbers on the engine side make the direction visible: 20 must not reach the input
  // parameter, while 21 must replace the 2 in the output parameter.
  Values.GetValue(0)->SetAsInteger(20);
  Values.GetValue(1)->SetAsInteger(21);
  CopyValuesToParams(Params, Values);
  EXPECT_EQ(Params.Item(0).Value, TVXLVariant::Integer(1)) << "input untouched";
  EXPECT_EQ(Params.Item(1).Value, TVXLVariant::Integer(21)) << "output filled";
  EXPECT_EQ(Params.Item(2).Value, TVXLVariant::Integer(3)) << "no engine value for the third";

  Params.Add("U", TVXLParamDirection::pdUnknown);
  DefaultParamTypes(Params);
  // Only the unknown direction is turned into input; Out keeps its own. The lower-case names also
  // show that ParamByName ignores case.
  EXPECT_EQ(Params.ParamByName("u").Direction, TVXLParamDirection::pdInput);
  EXPECT_EQ(Params.ParamByName("out").Direction, TVXLParamDirection::pdOutput);
  EXPECT_EQ(DatabaseErrorOf([&] { Params.ParamByName("none"); }), "Parameter 'none' not found");

  // In, Out, InOut and U take the indexes 0 to 3, so the added result parameter is found at 4.
  AddEngineParam(Params, "R", ptResult);
  EXPECT_EQ(Params.Item(4).Direction, TVXLParamDirection::pdResult);
}

}  // namespace
}  // namespace comperror_test
}  // namespace vxl::test
