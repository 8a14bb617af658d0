#include "foundation/vxlcrc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VXL_CRC32_FOLD 1
#endif

namespace vxl {

uint32_t Crc32Reference(uint32_t Crc, const uint8_t* P, size_t N) {
  // zlib takes at most UINT_MAX bytes per call.
  while (N > 0) {
    const size_t Step = std::min<size_t>(N, UINT_MAX);
    Crc = static_cast<uint32_t>(crc32(Crc, P, static_cast<uInt>(Step)));
    P += Step;
    N -= Step;
  }
  return Crc;
}

#ifdef VXL_CRC32_FOLD

namespace {

#define VXL_CRC32_TARGET __attribute__((target("pclmul,sse4.1")))

// X folded over the distance K says, then added to Next.
VXL_CRC32_TARGET inline __m128i Fold(__m128i X, __m128i K, __m128i Next) {
  const __m128i Low = _mm_clmulepi64_si128(X, K, 0x00);
  X = _mm_clmulepi64_si128(X, K, 0x11);
  return _mm_xor_si128(_mm_xor_si128(X, Next), Low);
}

// Folding by carry-less multiplication (bit-reflected domain): the constants
// are x^(k) mod P(x) for the fold distances 4x128+32 / 4x128-32 (four
// lanes), 128+32 / 128-32 (one lane) and 64 bits, then the polynomial and
// its Barrett quotient for the final reduction to 32 bits. Takes and gives
// the inverted state; N is a multiple of 16 and at least 64.
VXL_CRC32_TARGET uint32_t FoldCrc32(uint32_t State, const uint8_t* P, size_t N) {
  alignas(16) static const uint64_t K1K2[2] = {0x0154442bd4ULL, 0x01c6e41596ULL};
  alignas(16) static const uint64_t K3K4[2] = {0x01751997d0ULL, 0x00ccaa009eULL};
  alignas(16) static const uint64_t K5K0[2] = {0x0163cd6124ULL, 0};
  alignas(16) static const uint64_t Poly[2] = {0x01db710641ULL, 0x01f7011641ULL};

  __m128i X1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 0x00));
  __m128i X2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 0x10));
  __m128i X3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 0x20));
  __m128i X4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 0x30));
  X1 = _mm_xor_si128(X1, _mm_cvtsi32_si128(static_cast<int>(State)));
  __m128i K = _mm_load_si128(reinterpret_cast<const __m128i*>(K1K2));
  P += 64;
  N -= 64;

  // Four lanes, 64 bytes per round.
  while (N >= 64) {
    const __m128i L1 = _mm_clmulepi64_si128(X1, K, 0x00);
    const __m128i L2 = _mm_clmulepi64_si128(X2, K, 0x00);
    const __m128i L3 = _mm_clmulepi64_si128(X3, K, 0x00);
    const __m128i L4 = _mm_clmulepi64_si128(X4, K, 0x00);
    X1 = _mm_clmulepi64_si128(X1, K, 0x11);
    X2 = _mm_clmulepi64_si128(X2, K, 0x11);
    X3 = _mm_clmulepi64_si128(X3, K, 0x11);
    X4 = _mm_clmulepi64_si128(X4, K, 0x11);
    X1 = _mm_xor_si128(_mm_xor_si128(X1, L1), _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 0x00)));
    X2 = _mm_xor_si128(_mm_xor_si128(X2, L2), _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 0x10)));
    X3 = _mm_xor_si128(_mm_xor_si128(X3, L3), _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 0x20)));
    X4 = _mm_xor_si128(_mm_xor_si128(X4, L4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 0x30)));
    P += 64;
    N -= 64;
  }

  // The four lanes into one.
  K = _mm_load_si128(reinterpret_cast<const __m128i*>(K3K4));
  X1 = Fold(X1, K, X2);
  X1 = Fold(X1, K, X3);
  X1 = Fold(X1, K, X4);
  // One lane, 16 bytes per round.
  while (N >= 16) {
    X1 = Fold(X1, K, _mm_loadu_si128(reinterpret_cast<const __m128i*>(P)));
    P += 16;
    N -= 16;
  }

  // 128 bits to 64.
  const __m128i Mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i X = _mm_clmulepi64_si128(X1, K, 0x10);
  X1 = _mm_xor_si128(_mm_srli_si128(X1, 8), X);
  K = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(K5K0));
  X = _mm_srli_si128(X1, 4);
  X1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(X1, Mask32), K, 0x00), X);

  // Barrett reduction to 32 bits.
  K = _mm_load_si128(reinterpret_cast<const __m128i*>(Poly));
  X = _mm_clmulepi64_si128(_mm_and_si128(X1, Mask32), K, 0x10);
  X = _mm_clmulepi64_si128(_mm_and_si128(X, Mask32), K, 0x00);
  X1 = _mm_xor_si128(X1, X);
  return static_cast<uint32_t>(_mm_extract_epi32(X1, 1));
}

bool HasFold() {
  static const bool Has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return Has;
}

}  // namespace

uint32_t Crc32(uint32_t Crc, const uint8_t* P, size_t N) {
  if (N >= 64 && HasFold()) {
    const size_t Whole = N & ~static_cast<size_t>(15);
    Crc = ~FoldCrc32(~Crc, P, Whole);
    P += Whole;
    N -= Whole;
  }
  return N > 0 ? Crc32Reference(Crc, P, N) : Crc;
}

#else

uint32_t Crc32(uint32_t Crc, const uint8_t* P, size_t N) { return Crc32Reference(Crc, P, N); }

#endif

}  // namespace vxl
