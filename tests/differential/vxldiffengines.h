// The two engines of the differential test, each behind the same small
// interface: run one statement, get its rows (or its error) as plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace vxl {
class TVXLEngineManager;
class TVXLServerEngineManager;
class TVXLStatementManager;
class TVXLSessionManager;
class TVXLDatabaseManager;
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
  bool Cut = false;      // more rows than asked for came: Rows holds the first ones
};

// Equal when both hold the same rows as multisets and, for the first
// OrderKeys columns (none when negative), in the same sequence.
bool SameResult(const TResult& A, const TResult& B, int32_t OrderKeys);
std::string DescribeRows(const TResult& R, size_t MaxRows = 12);

// Where our engine keeps the database and how the statements reach it.
struct TSideOptions {
  // The database's tables in files under the folder instead of in memory.
  bool OnDisk = false;
  // Every statement through a remote session of a server in this process.
  bool Remote = false;
  // The memory the session's work tables (sorts, groups, DISTINCT, hash
  // joins) may take before they go to files; negative: the default.
  int64_t WorkTableMemory = -1;
};

// A session of our engine, logged in as Administrator, on one database of
// its own (see TSideOptions). Folder holds the configuration.
class TVexalonSide {
 public:
  TVexalonSide(const std::string& Folder, const TSideOptions& Options);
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
  // The server of a remote side; closed after the session, freed last.
  std::unique_ptr<TVXLServerEngineManager> Server_;
  std::unique_ptr<TVXLSessionManager> Session_;
  TVXLDatabaseManager* Database_ = nullptr;
  std::map<std::string, std::unique_ptr<TVXLStatementManager>> Kept_;
};

// An in-memory SQLite database.
class TSQLiteSide {
 public:
  TSQLiteSide();
  ~TSQLiteSide();
  TSQLiteSide(const TSQLiteSide&) = delete;
  TSQLiteSide& operator=(const TSQLiteSide&) = delete;

  // At most MaxRows rows are read; Cut tells that there were more.
  TResult Run(const std::string& SQL, size_t MaxRows = SIZE_MAX);

 private:
  sqlite3* Db_ = nullptr;
};

}  // namespace vxl::diff
