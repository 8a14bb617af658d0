// A text filter and word generator module for the tests. Its probe accepts
// both 200 and 300 (so it lists as a text filter). Built a second time
// without ValidateVXLModule, as a library that is no module.
//
// Filter types: "fail" refuses with an error text; "failclose" makes the
// close of the session fail; any other upper-cases the text. Words are the runs of non-blank characters; the texts "#long" and
// "#negative" report word lengths outside the word buffer, and "#stuck"
// hands out the word "x" without moving on.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "model/vxlmoduleapi.h"

namespace {

struct TSession {
  std::string Output;
  std::string Error;
  bool FailClose = false;
};

TSession* SessionOf(TVXLModuleHandle Handle) { return reinterpret_cast<TSession*>(Handle); }

TVXLModuleBool Deliver(const std::string& Text, char* Buffer, int32_t* Size) {
  if (!Buffer) {
    *Size = static_cast<int32_t>(Text.size());
    return 1;
  }
  const size_t Count = std::min(Text.size(), static_cast<size_t>(*Size));
  std::memcpy(Buffer, Text.data(), Count);
  *Size = static_cast<int32_t>(Count);
  return 1;
}

}  // namespace

extern "C" {

#ifndef VXL_TEST_MODULE_BARE
TVXLModuleBool ValidateVXLModule(int32_t Kind) { return Kind == 200 || Kind == 300; }
#endif

TVXLModuleBool OpenVXLModule(TVXLModuleHandle* Handle) {
  *Handle = reinterpret_cast<TVXLModuleHandle>(new TSession);
  return 1;
}

TVXLModuleBool CloseVXLModule(TVXLModuleHandle Handle) {
  const bool Fail = SessionOf(Handle)->FailClose;
  delete SessionOf(Handle);
  if (!Fail) return 1;
  errno = EBADF;
  return 0;
}

TVXLModuleBool GetVXLModuleErrorMsg(TVXLModuleHandle Handle, char* Buffer, int32_t* Size) {
  return Deliver(SessionOf(Handle)->Error, Buffer, Size);
}

TVXLModuleBool CallVXLTextFilter(TVXLModuleHandle Handle, const char* FilterType, const char* Text,
                                 int32_t TextLength) {
  TSession* Session = SessionOf(Handle);
  if (std::strcmp(FilterType, "failclose") == 0) Session->FailClose = true;
  if (std::strcmp(FilterType, "fail") == 0) {
    Session->Error = "The filter refused the text";
    return 0;
  }
  Session->Output.assign(Text, static_cast<size_t>(TextLength));
  for (char& C : Session->Output) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return 1;
}

TVXLModuleBool GetVXLOutputText(TVXLModuleHandle Handle, char* Buffer, int32_t* Size) {
  return Deliver(SessionOf(Handle)->Output, Buffer, Size);
}

TVXLModuleBool CallVXLWordGenerator(TVXLModuleHandle /*Handle*/, int32_t /*Collation*/, const char* Text,
                                    int32_t TextLength, char* WordBuffer, int32_t WordBufferSize,
                                    int32_t* WordLength, int32_t* Position, TVXLModuleBool /*AllowWildcards*/) {
  const std::string All(Text, static_cast<size_t>(TextLength));
  if (All == "#stuck") {
    WordBuffer[0] = 'x';
    *WordLength = 1;
    return 1;
  }
  if (All == "#long" || All == "#negative") {
    *WordLength = All == "#long" ? WordBufferSize + 1 : -1;
    return 1;
  }
  int32_t P = *Position - 1;
  while (P < TextLength && Text[P] == ' ') ++P;
  int32_t Length = 0;
  while (P + Length < TextLength && Text[P + Length] != ' ' && Length < WordBufferSize) {
    WordBuffer[Length] = Text[P + Length];
    ++Length;
  }
  *WordLength = Length;
  *Position = P + Length + 1;
  return 1;
}

}  // extern "C"
