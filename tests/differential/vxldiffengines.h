// The two engines of the differential test, each behind the same small
// interface: run one statement, get its rows (or its error) as plain values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace vxl {
class TVXLEngineManager;
class TVXLStatementManager;
class TVXLLocalSessionManager;
class TVXLLocalDatabaseManager;
}  // namespace vxl

namespace vxl::diff {

// One result value: NULL, a number (kept as an integer when it is one) or a
// text. Booleans and every numeric type become numbers.
struct TCell {
  enum class TKind : uint8_t { Null, Integer, Real, Text };
  TKind Kind = TKind::Null;
  int64_t Int = 0;
  double Real = 0;
  std::string Str;

  // A sortable text; reals print with nine significant digits, so that
  // results that differ in the last bits of a quotient sort alike.
  std::string Key() const;
  std::string Display() const;
};

// Numbers compare with a relative tolerance of 1e-9, texts exactly.
bool SameCell(const TCell& A, const TCell& B);

using TRow = std::vector<TCell>;

struct TResult {
  bool Failed = false;
  std::string Error;  // when Failed
  std::vector<TRow> Rows;
  int64_t RowsAffected = 0;
  bool HasRows = false;  // a statement that answered with a cursor
};

// Equal when both hold the same rows as multisets and, for the first
// OrderKeys columns (none when negative), in the same sequence.
bool SameResult(const TResult& A, const TResult& B, int32_t OrderKeys);
std::string DescribeRows(const TResult& R, size_t MaxRows = 12);

// A session of our engine, logged in as Administrator, on one in-memory
// database of its own. Folder holds the configuration.
class TVexalonSide {
 public:
  explicit TVexalonSide(const std::string& Folder);
  ~TVexalonSide();
  TVexalonSide(const TVexalonSide&) = delete;
  TVexalonSide& operator=(const TVexalonSide&) = delete;

  // START TRANSACTION, COMMIT and ROLLBACK are the client's calls of the
  // database, as a client program makes them. With Kept, the statement is
  // prepared at its first run and the same prepared statement is executed
  // again by every later run of the same text, until ForgetKept.
  TResult Run(const std::string& SQL, bool Kept = false);
  void ForgetKept();

 private:
  std::unique_ptr<TVXLEngineManager> Engine_;
  std::unique_ptr<TVXLLocalSessionManager> Session_;
  TVXLLocalDatabaseManager* Database_ = nullptr;
  std::map<std::string, std::unique_ptr<TVXLStatementManager>> Kept_;
};

// An in-memory SQLite database.
class TSQLiteSide {
 public:
  TSQLiteSide();
  ~TSQLiteSide();
  TSQLiteSide(const TSQLiteSide&) = delete;
  TSQLiteSide& operator=(const TSQLiteSide&) = delete;

  TResult Run(const std::string& SQL);

 private:
  sqlite3* Db_ = nullptr;
};

}  // namespace vxl::diff
