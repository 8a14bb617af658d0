// The records of a session snapshot: the locks a session holds and the
// block caches of its open tables, as a server lists them for every
// session it serves.
#pragma once

#include <cstdint>
#include <string>

namespace vxl {

// One lock held by a session.
struct TVXLLock {
  std::string DatabaseName;
  std::string ObjectName;
  // The object's kind word with its first letter upper-cased ("Table").
  std::string ObjectType;
  // 1 shared, 2 exclusive, 3 read, 4 write, 5 transaction, 6 row.
  int32_t LockType = 0;
  // The physical row number of a row lock; else 0.
  int32_t Number = 0;
};

// One block cache of an open table file.
struct TVXLStatistics {
  std::string DatabaseName;
  std::string TableName;
  // The file's block kind with its first letter upper-cased ("Index page").
  std::string BufferMgr;
  int32_t MaxBufferSize = 0;
  int32_t CurrentBufferSize = 0;
  int64_t Hits = 0;
  int64_t Misses = 0;
  // Hits / (Hits + Misses) to two decimals, scaled by 10,000; 0 without
  // any request.
  int64_t HitRatio = 0;
  int64_t Reads = 0;
  int64_t BytesRead = 0;
  int64_t Writes = 0;
  int64_t BytesWritten = 0;
};

// Who a session is, as a server lists it.
struct TVXLSessionIdentity {
  int32_t ID = 0;
  std::string Name;
  std::string Description;
  // The name the session logged in with; empty when logged out.
  std::string User;
  // The client's identification given at connect.
  std::string Process;
};

// "Shared", "Exclusive", "Read", "Write", "Transaction", "Row" for 1 .. 6;
// empty otherwise.
std::string GetSnapshotLockTypeName(int32_t LockType);

}  // namespace vxl
