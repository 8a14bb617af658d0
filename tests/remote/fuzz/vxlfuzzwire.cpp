// libFuzzer entry of the wire fuzz harness: frame, request and reply
// decoding. Built as the fuzz-wire target with clang; run it for as long as
// it is given, e.g. fuzz-wire -max_total_time=3600 corpus/
#include <cstddef>
#include <cstdint>

#include "remote/vxlwirefuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return vxl::wirefuzz::FuzzWireInput(Data, Size);
}
