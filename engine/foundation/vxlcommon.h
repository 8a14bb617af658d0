// Runtime basics: byte-array routines, the capacity rule, the engine's
// critical section and signed objects (objects whose references are handed
// out and may come back from a client).
#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/vxlerror.h"
#include "foundation/vxltype.h"

namespace vxl {

// Takes the object out of Obj, sets Obj to nullptr, then deletes the object.
template <typename T>
void FreeAndNil(T*& Obj) {
  T* Taken = Obj;
  Obj = nullptr;
  delete Taken;
}

int32_t BytesLength(const TVXLBytes& Bytes);

// -1, 0 or 1: bytes compare unsigned; on a common prefix the longer is greater.
int32_t CompareBytes(const TVXLBytes& A, const TVXLBytes& B);

// Copies Count bytes from Source + SourceIndex into Dest at DestIndex; Dest
// must already hold DestIndex + Count bytes (the caller's duty).
void CopyBytes(const void* Source, int32_t SourceIndex, TVXLBytes& Dest, int32_t DestIndex, int32_t Count);

// Zero Count elements from Index on; nothing for an empty array.
void ZeroBytes(TVXLBytes& Bytes, int32_t Index, int32_t Count);
void ZeroWords(TVXLWords& Words, int32_t Index, int32_t Count);
void ZeroLongWords(TVXLLongWords& LongWords, int32_t Index, int32_t Count);

// Value when it is a multiple of Multiple, else the next multiple above it.
// Multiple > 0, Value >= 0.
int32_t RoundUpToMultiple(int32_t Value, int32_t Multiple);

// A re-entrant lock: the owning thread may enter again and leaves as often as
// it entered. Satisfies Lockable, so std::lock_guard / std::unique_lock work.
class TVXLCriticalSection {
 public:
  void Enter() { Mutex_.lock(); }
  void Leave() { Mutex_.unlock(); }
  bool TryEnter() { return Mutex_.try_lock(); }
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex Mutex_;
};

// Base of every engine object handed to other layers or clients as a handle.
// The object is registered as live from construction to destruction, so
// IsValidSignedObject can answer for any address without reading through it.
class TVXLSignedObject {
 public:
  TVXLSignedObject();
  TVXLSignedObject(const TVXLSignedObject&) = delete;
  TVXLSignedObject& operator=(const TVXLSignedObject&) = delete;
  virtual ~TVXLSignedObject();

  bool HasSignature() const;

 protected:
  void Sign();
  void ClearSignature();

 private:
  uint8_t Signature_[10];
};

// True when Obj is the address of a live signed object (of any derived class,
// given as its TVXLSignedObject base). Never reads memory it has not found in
// the registry of live objects; never raises.
bool IsValidSignedObject(const void* Obj) noexcept;

}  // namespace vxl
