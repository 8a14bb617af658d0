// The server's table of handles: the Int32 by which a client names an object
// that the server keeps for it (an open database, a store, a statement, a
// cursor ...).
//
// A handle is never the object's address: it is a number that this table
// maps to the object, its kind and the server session that owns it. A
// look-up names the kind it expects and the session that asks; a handle of
// another kind or of another session is a miss, exactly like an unknown
// one, and the caller answers 1103 without doing anything else. Numbers
// count up from 1 and are never given out twice while the table lives.
//
// The table owns nothing: an object leaves it in the step that frees it
// (Remove), and a session's objects leave it together when the session is
// disconnected (RemoveSession).
//
// Threads: every operation takes the table's own lock; no other lock is
// taken under it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "foundation/vxlcommon.h"

namespace vxl {

enum TVXLHandleKind : int32_t {
  hkDatabase = 1,
  hkStore = 2,
  hkStatement = 3,
  hkProcedure = 4,
  hkScript = 5,
  hkCursor = 6,
  hkFilter = 7,
};

class TVXLHandleTable {
 public:
  TVXLHandleTable() = default;
  TVXLHandleTable(const TVXLHandleTable&) = delete;
  TVXLHandleTable& operator=(const TVXLHandleTable&) = delete;

  // A new handle for Object of Kind, owned by Session. Raises EVXLException
  // 1103 once every positive Int32 has been given out.
  int32_t Add(TVXLSignedObject* Object, TVXLHandleKind Kind, const void* Session);
  // The object of Handle when it is of Kind and owned by Session; else nil.
  TVXLSignedObject* Find(int32_t Handle, TVXLHandleKind Kind, const void* Session) const;
  template <typename T>
  T* FindAs(int32_t Handle, TVXLHandleKind Kind, const void* Session) const {
    return static_cast<T*>(Find(Handle, Kind, Session));  // T derives from TVXLSignedObject
  }
  // Forgets Handle; False when it was not there.
  bool Remove(int32_t Handle);
  // Forgets every handle of Object (an object can be opened, and named,
  // more than once); the number forgotten.
  int32_t RemoveObject(const TVXLSignedObject* Object);
  // Forgets every handle that Session owns; the number forgotten.
  int32_t RemoveSession(const void* Session);
  int32_t Count() const;
  // The handles that name Object.
  int32_t CountObject(const TVXLSignedObject* Object) const;
  // The handles of Kind that Session owns (kept as handles come and go).
  int32_t CountOf(const void* Session, TVXLHandleKind Kind) const;

 private:
  void Counted(const void* Session, TVXLHandleKind Kind, int32_t Delta);

  struct TEntry {
    TVXLSignedObject* Object;
    TVXLHandleKind Kind;
    const void* Session;
  };
  mutable std::mutex Lock_;
  std::unordered_map<int32_t, TEntry> Entries_;
  // Per session: the handles of each kind.
  std::unordered_map<const void*, std::array<int32_t, 8>> Counts_;
  int32_t LastHandle_ = 0;
};

}  // namespace vxl
