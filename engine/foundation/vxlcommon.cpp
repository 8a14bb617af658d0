/*
 * Handles byte and word arrays and keeps a process-wide set of live signed objects. The
 * constructor and destructor of TVXLSignedObject add and remove the object's address under one
 * lock, and IsValidSignedObject looks an address up in that set before reading the signature
 * behind it. The array routines share no state and leave index checks to their callers.
 */
#include "foundation/vxlcommon.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace vxl {

namespace {

constexpr uint8_t ObjectSignature[10] = {'V', 'X', 'L', 0x5A, 0xC3, 0x96, 'S', 'I', 'G', 0x01};

// The live signed objects of the process.
struct SignedRegistry {
  std::mutex Lock;
  std::unordered_set<const void*> Live;
};

SignedRegistry& Registry() {
  static SignedRegistry* R = new SignedRegistry;  // never freed: objects may outlive statics
  return *R;
}

}  // namespace

int32_t BytesLength(const TVXLBytes& Bytes) { return static_cast<int32_t>(Bytes.size()); }

int32_t CompareBytes(const TVXLBytes& A, const TVXLBytes& B) {
  const size_t N = A.size() < B.size() ? A.size() : B.size();
  // data() of an empty array may be null, which memcmp must not be given.
  if (N > 0) {
    const int C = std::memcmp(A.data(), B.data(), N);
    if (C != 0) return C > 0 ? 1 : -1;
  }
  if (A.size() == B.size()) return 0;
  return A.size() > B.size() ? 1 : -1;
}

void CopyBytes(const void* Source, int32_t SourceIndex, TVXLBytes& Dest, int32_t DestIndex, int32_t Count) {
  if (Count <= 0) return;
  // memmove, so Source may overlap Dest.
  std::memmove(Dest.data() + DestIndex, static_cast<const uint8_t*>(Source) + SourceIndex,
               static_cast<size_t>(Count));
}

namespace {
template <typename V>
void ZeroElements(V& Array, int32_t Index, int32_t Count) {
  if (Array.empty() || Count <= 0) return;
  std::memset(Array.data() + Index, 0, static_cast<size_t>(Count) * sizeof(typename V::value_type));
}
}  // namespace

void ZeroBytes(TVXLBytes& Bytes, int32_t Index, int32_t Count) { ZeroElements(Bytes, Index, Count); }
void ZeroWords(TVXLWords& Words, int32_t Index, int32_t Count) { ZeroElements(Words, Index, Count); }
void ZeroLongWords(TVXLLongWords& LongWords, int32_t Index, int32_t Count) {
  ZeroElements(LongWords, Index, Count);
}

int32_t RoundUpToMultiple(int32_t Value, int32_t Multiple) {
  if (Value % Multiple == 0) return Value;
  // 10 and 4 give 2 * 4 + 4 = 12.
  return (Value / Multiple) * Multiple + Multiple;
}

TVXLSignedObject::TVXLSignedObject() {
  Sign();
  auto& R = Registry();
  std::lock_guard<std::mutex> G(R.Lock);
  R.Live.insert(this);
}

TVXLSignedObject::~TVXLSignedObject() {
  {
    // The address leaves the set before the signature is cleared, so no look-up meets a
    // half-cleared signature.
    auto& R = Registry();
    std::lock_guard<std::mutex> G(R.Lock);
    R.Live.erase(this);
  }
  ClearSignature();
}

void TVXLSignedObject::Sign() { std::memcpy(Signature_, ObjectSignature, sizeof Signature_); }

void TVXLSignedObject::ClearSignature() { std::memset(Signature_, 0, sizeof Signature_); }

bool TVXLSignedObject::HasSignature() const {
  return std::memcmp(Signature_, ObjectSignature, sizeof Signature_) == 0;
}

bool IsValidSignedObject(const void* Obj) noexcept {
  if (Obj == nullptr) return false;
  try {
    auto& R = Registry();
    std::lock_guard<std::mutex> G(R.Lock);
    if (R.Live.find(Obj) == R.Live.end()) return false;
    // Read while the lock is held: the destructor needs the same lock to remove the address, so
    // the object cannot go away during the check.
    return static_cast<const TVXLSignedObject*>(Obj)->HasSignature();
  } catch (...) {
    // Locking a mutex can throw, and an exception leaving a noexcept function would end the
    // process.
    return false;
  }
}

}  // namespace vxl
