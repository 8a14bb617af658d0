// A keyed table many times its caches, for the tests that count the reads
// of its key ranges.
#pragma once

#include <cstdint>
#include <string>

#include "local/management/vxllocaldbmgr.h"
#include "local/vxlsqlrows.h"

namespace vxl::test {

// T0 (ID 1..Rows, I2 = ID MOD 8, S0 = I2 as text), its caches holding
// their fewest rows and pages. Made by doubling, each copy appended after
// the rows it copies: the file holds the rows in key order.
inline void CreateKeyedT0(TVXLLocalDatabaseManager& D, int32_t Rows) {
  RunSQL(D,
         "CREATE TABLE T0 (ID INTEGER NOT NULL, I2 INTEGER, S0 VARCHAR(10), PRIMARY KEY (ID)) "
         "MAX ROW BUFFER SIZE 4096 MAX INDEX BUFFER SIZE 32768");
  RunSQL(D, "INSERT INTO T0 (ID, I2, S0) VALUES (1, 1, '1')");
  for (int32_t Step = 1; Step < Rows; Step *= 2) {
    const std::string K = std::to_string(Step);
    RunSQL(D, "INSERT INTO T0 (ID, I2, S0) SELECT ID + " + K + ", (ID + " + K + ") MOD 8, CAST((ID + " + K +
                  ") MOD 8 AS VARCHAR(10)) FROM T0 WHERE ID + " + K + " <= " + std::to_string(Rows));
  }
}

}  // namespace vxl::test
