/*
 * Runs SQL on either engine and turns the answers into cells that can be compared. Both Run
 * methods build their cells with Integer, Number and Text, so equal values get the same kind
 * whichever engine gave them, and an SQL error comes back inside the TResult. SameResult then
 * compares two results, first by order keys in sequence and then as sorted rows. A TVexalonSide
 * holds a chain of dependent objects (kept statements, database, session, perhaps a server) that
 * its destructor takes down in that order.
 */
#include "differential/vxldiffengines.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "foundation/vxlerror.h"
#include "local/execution/vxlstmtmgr.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlcursor.h"
#include "model/vxldefaults.h"
#include "model/vxlenginemgr.h"
#include "remote/vxlremotesession.h"
#include "remote/vxlserverengine.h"
#include "sql/vxldatatype.h"
#include "support/vxlvisiblecolumns.h"

namespace vxl::diff {

// The leading letter keeps the kinds apart: the text 'N' gives "TN", NULL gives "N". The order is
// that of texts, so "I10" sorts before "I9"; sorting only needs both sides to use the same order.
std::string TCell::Key() const {
  char Buffer[64];
  switch (Kind) {
    case TKind::Null:
      return "N";
    case TKind::Integer:
      return "I" + std::to_string(Int);
    case TKind::Real:
      std::snprintf(Buffer, sizeof Buffer, "R%.9g", Real);
      return Buffer;
    case TKind::Text:
      return "T" + Str;
  }
  return "?";
}

std::string TCell::Display() const {
  switch (Kind) {
    case TKind::Null:
      return "NULL";
    case TKind::Integer:
      return std::to_string(Int);
    case TKind::Real: {
      char Buffer[64];
      // Seventeen significant digits tell any two doubles apart, so a small difference stays
      // visible in a report.
      std::snprintf(Buffer, sizeof Buffer, "%.17g", Real);
      return Buffer;
    }
    case TKind::Text:
      return "'" + Str + "'";
  }
  return "?";
}

namespace {

// A real that holds an integer is that integer: one engine may answer 3.0
// where the other answers 3.
TCell Number(double D) {
  TCell C;
  // The bound lies below 2^53 (about 9.007e15), so each whole number under it is exact and the
  // cast cannot overflow. 3.0 becomes the integer 3; 2.5, 1e16, NaN and infinities stay reals.
  if (std::isfinite(D) && D == std::trunc(D) && std::fabs(D) < 9.0e15) {
    C.Kind = TCell::TKind::Integer;
    C.Int = static_cast<int64_t>(D);
  } else {
    C.Kind = TCell::TKind::Real;
    C.Real = D;
  }
  return C;
}

TCell Integer(int64_t I) {
  TCell C;
  C.Kind = TCell::TKind::Integer;
  C.Int = I;
  return C;
}

TCell Text(std::string S) {
  TCell C;
  C.Kind = TCell::TKind::Text;
  C.Str = std::move(S);
  return C;
}

// For numbers only: a NULL or text cell would read as its unset Real, 0. SameCell rules those out
// before calling.
double AsDouble(const TCell& C) { return C.Kind == TCell::TKind::Integer ? static_cast<double>(C.Int) : C.Real; }

std::vector<std::string> RowKeys(const TRow& R) {
  std::vector<std::string> K;
  K.reserve(R.size());
  for (const TCell& C : R) K.push_back(C.Key());
  return K;
}

bool SameRow(const TRow& A, const TRow& B, size_t Columns) {
  // Cells past Columns are ignored, which lets SameResult compare just the leading order keys.
  if (A.size() < Columns || B.size() < Columns) return false;
  for (size_t I = 0; I < Columns; ++I)
    if (!SameCell(A[I], B[I])) return false;
  return true;
}

// Works on a copy, so the caller's rows keep the sequence in which the engine gave them.
std::vector<TRow> Sorted(std::vector<TRow> Rows) {
  std::sort(Rows.begin(), Rows.end(), [](const TRow& A, const TRow& B) { return RowKeys(A) < RowKeys(B); });
  return Rows;
}

}  // namespace

bool SameCell(const TCell& A, const TCell& B) {
  using K = TCell::TKind;
  // Unlike in SQL, NULL equals NULL here: the question is whether the engines gave the same
  // answer.
  if (A.Kind == K::Null || B.Kind == K::Null) return A.Kind == B.Kind;
  if (A.Kind == K::Text || B.Kind == K::Text) return A.Kind == B.Kind && A.Str == B.Str;
  // Integers skip the tolerance, which would hide real differences: at 1000000000000 it would let
  // values 1000 apart pass as equal.
  if (A.Kind == K::Integer && B.Kind == K::Integer) return A.Int == B.Int;
  const double X = AsDouble(A), Y = AsDouble(B);
  // The 1.0 makes the tolerance absolute near zero: 0 and 5e-10 are the same. At 2000000.5 it is
  // about 0.002. A NaN equals nothing, not even another NaN.
  return std::fabs(X - Y) <= 1e-9 * std::max({1.0, std::fabs(X), std::fabs(Y)});
}

bool SameResult(const TResult& A, const TResult& B, int32_t OrderKeys) {
  // Two failures are not the same result either; a caller that accepts them must check Failed
  // itself.
  if (A.Failed || B.Failed) return false;
  if (A.Rows.size() != B.Rows.size()) return false;
  if (!A.Rows.empty() && A.Rows[0].size() != B.Rows[0].size()) return false;
  const size_t Columns = A.Rows.empty() ? 0 : A.Rows[0].size();
  // Rows with equal keys may come in any order. With OrderKeys 1, (1,'a'),(1,'b') against
  // (1,'b'),(1,'a') passes here, since the keys read 1, 1 on both sides, and the sorted comparison
  // below then matches the whole rows.
  if (OrderKeys > 0)
    for (size_t I = 0; I < A.Rows.size(); ++I)
      if (!SameRow(A.Rows[I], B.Rows[I], std::min<size_t>(OrderKeys, Columns))) return false;
  const std::vector<TRow> X = Sorted(A.Rows), Y = Sorted(B.Rows);
  for (size_t I = 0; I < X.size(); ++I)
    if (!SameRow(X[I], Y[I], Columns)) return false;
  return true;
}

std::string DescribeRows(const TResult& R, size_t MaxRows) {
  if (R.Failed) return "error: " + R.Error;
  if (!R.HasRows) return std::to_string(R.RowsAffected) + " rows affected";
  std::string Out = std::to_string(R.Rows.size()) + " rows";
  for (size_t I = 0; I < R.Rows.size() && I < MaxRows; ++I) {
    Out += "\n      ";
    for (size_t J = 0; J < R.Rows[I].size(); ++J) Out += (J ? ", " : "") + R.Rows[I][J].Display();
  }
  if (R.Rows.size() > MaxRows) Out += "\n      ...";
  return Out;
}

// --- our engine ---------------------------------------------------------

namespace {

// The database entry "Diff", saved in the configuration Session reads.
void MakeDatabaseEntry(TVXLLocalSessionManager& Session, const std::string& Folder, bool InMemory) {
  TVXLConfig& C = Session.Configuration();
  Session.ConfigManager().BeginUpdate();
  try {
    auto* D = static_cast<TVXLDatabaseContainer*>(C.Databases().CreatePrivilegedItem(C.GetSystemUser()));
    D->SetName("Diff");
    D->SetPath(Folder + "/diff");
    D->SetInMemory(InMemory);
    C.Databases().Add(D);
    D->GrantDefaultPrivileges();
  } catch (...) {
    // BeginUpdate needs its EndUpdate on the failing path too, before the exception goes on.
    Session.ConfigManager().EndUpdate();
    throw;
  }
  Session.ConfigManager().EndUpdate();
}

// Each end waits for the other as long as a slow statement of a loaded
// machine may take.
constexpr int32_t RemoteWaitSeconds = 600;

}  // namespace

TVexalonSide::TVexalonSide(const std::string& Folder, const TSideOptions& Options)
    : Engine_(std::make_unique<TVXLEngineManager>()) {
  auto Local = std::make_unique<TVXLLocalSessionManager>(*Engine_);
  Local->Settings().SetConfigPath(Folder + "/config");
  Local->Settings().SetTempTablesPath(Folder + "/temp");
  if (Options.WorkTableMemory >= 0) Local->Settings().SetWorkTableMemory(Options.WorkTableMemory);
  Local->SetProgressTimeInterval(0);
  Local->Connect("difftest", "main", "");
  Local->Login("Administrator", DefaultAdministratorPassword);
  MakeDatabaseEntry(*Local, Folder, !Options.OnDisk);
  if (Options.Remote) {
    // The entry is made through a local session; the server reads it from
    // the same configuration.
    Local->Logout();
    Local->Disconnect();
    Local.reset();
    Server_ = std::make_unique<TVXLServerEngineManager>();
    Server_->Settings().SetConfigPath(Folder + "/config");
    Server_->Settings().SetTempTablesPath(Folder + "/temp");
    if (Options.WorkTableMemory >= 0) Server_->Settings().SetWorkTableMemory(Options.WorkTableMemory);
    // Port 0 leaves the choice of a free port to the system; the actual one is known only after
    // Open, from ListeningPort.
    Server_->ServerPort = 0;
    Server_->ServerAuthorizedAddresses.Add("*");
    Server_->ServerSessionTimeout = RemoteWaitSeconds;
    Server_->Open();
    auto Remote = std::make_unique<TVXLRemoteSessionManager>(*Engine_);
    Remote->RemotePort = Server_->ListeningPort();
    Remote->SetRemotePing(false);
    Remote->SetRemoteTimeout(RemoteWaitSeconds);
    Remote->SetProgressTimeInterval(0);
    Remote->Connect("difftest", "main", "");
    Remote->Login("Administrator", DefaultAdministratorPassword);
    Session_ = std::move(Remote);
  } else {
    Session_ = std::move(Local);
  }
  // Either branch leaves a logged-in session in Session_, so from here on local and remote sides
  // are used alike.
  Database_ = Session_->OpenDatabase("Diff", ltShared);
  if (Database_ == nullptr) throw std::runtime_error("the database did not open");
}

TVexalonSide::~TVexalonSide() {
  // Kept statements were prepared by Database_, so they go before it is closed.
  ForgetKept();
  try {
    TVXLDatabaseManager* D = Database_;
    if (D) Session_->CloseDatabase(D);
    Session_->Disconnect();
  } catch (...) {
  }
  // The session ends while the server still runs. The two try blocks are separate so that a failed
  // disconnect does not keep the server from closing, and no exception leaves the destructor.
  Session_.reset();
  try {
    if (Server_) Server_->Close();
  } catch (...) {
  }
}

namespace {

TCell CellOf(TVXLValue& V) {
  if (V.GetIsNull()) return TCell();
  switch (V.GetDataType()) {
    case DataTypeBoolean:
      // SQLite has no boolean type and answers a condition with 1 or 0.
      return Integer(V.GetAsBoolean() ? 1 : 0);
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
      return Integer(V.GetAsLargeInt());
    case DataTypeFloat:
    case DataTypeDecimal:
      return Number(V.GetAsFloat());
    default:
      return Text(V.GetAsString());
  }
}

}  // namespace

void TVexalonSide::ForgetKept() { Kept_.clear(); }

TResult TVexalonSide::Run(const std::string& SQL, bool Kept) {
  TResult R;
  try {
    // Matched by exact text: another case or spacing would be prepared as an ordinary statement.
    if (SQL == "START TRANSACTION") {
      Database_->StartTransaction({});
      return R;
    }
    if (SQL == "COMMIT" || SQL == "ROLLBACK") {
      if (SQL == "COMMIT")
        Database_->Commit(true, false);
      else
        Database_->Rollback();
      return R;
    }
    // Declared before the cursor, so it is destroyed after it: the statement outlives the cursor
    // it produced.
    std::unique_ptr<TVXLStatementManager> Own;
    TVXLStatementManager* Statement = nullptr;
    if (Kept) {
      std::unique_ptr<TVXLStatementManager>& Slot = Kept_[SQL];
      // If preparing throws, the empty slot stays in the map, and the next run of the same text
      // prepares it again.
      if (!Slot) Slot.reset(Database_->PrepareStatement(SQL));
      Statement = Slot.get();
    } else {
      Own.reset(Database_->PrepareStatement(SQL));
      Statement = Own.get();
    }
    std::unique_ptr<TVXLCursor> Cursor(Statement->Execute());
    R.RowsAffected = Statement->GetRowsAffected();
    if (Cursor) {
      R.HasRows = true;
      // The visible columns, as a client sees them.
      const std::vector<int32_t> Columns = test::VisibleColumnIndexes(*Cursor);
      std::unique_ptr<TVXLCursorRow> Row = Cursor->CreateRow();
      // Bounded: the generated tables are small, so a runaway cursor is a fault.
      int32_t Count = 0;
      for (Cursor->First(); !Cursor->GetEof() && Count < 100000; Cursor->Next(), ++Count) {
        Cursor->GetCurrentRow(*Row, false);
        TRow Values;
        for (int32_t Column : Columns) Values.push_back(CellOf(*Row->RowValues().GetValue(Column)));
        R.Rows.push_back(std::move(Values));
      }
    }
  } catch (const EVXLException& E) {
    // Starts afresh, so that rows read before the failure do not stay in a failed result.
    R = TResult();
    R.Failed = true;
    R.Error = std::to_string(E.ErrorCode()) + " " + E.ErrorMessage();
  } catch (const EVXLAbortException&) {
    R = TResult();
    R.Failed = true;
    R.Error = "aborted";
  } catch (const std::exception& E) {
    R = TResult();
    R.Failed = true;
    R.Error = E.what();
  }
  return R;
}

// --- SQLite -------------------------------------------------------------

TSQLiteSide::TSQLiteSide() {
  if (sqlite3_open(":memory:", &Db_) != SQLITE_OK) throw std::runtime_error("SQLite did not open");
}

TSQLiteSide::~TSQLiteSide() { sqlite3_close(Db_); }

TResult TSQLiteSide::Run(const std::string& SQL, size_t MaxRows) {
  TResult R;
  sqlite3_stmt* Statement = nullptr;
  // A failed prepare leaves Statement null, so this early return has nothing to finalize.
  if (sqlite3_prepare_v2(Db_, SQL.c_str(), -1, &Statement, nullptr) != SQLITE_OK) {
    R.Failed = true;
    R.Error = sqlite3_errmsg(Db_);
    return R;
  }
  const int Columns = sqlite3_column_count(Statement);
  R.HasRows = Columns > 0;
  int Step;
  while ((Step = sqlite3_step(Statement)) == SQLITE_ROW) {
    // Tested only once a further row has arrived, so Cut is exact: with MaxRows 3, a result of
    // three rows ends normally and a fourth row sets Cut.
    if (R.Rows.size() == MaxRows) {
      R.Cut = true;
      // Marks the early stop as a normal end; otherwise the check after the loop would report an
      // error.
      Step = SQLITE_DONE;
      break;
    }
    TRow Values;
    for (int I = 0; I < Columns; ++I) {
      switch (sqlite3_column_type(Statement, I)) {
        case SQLITE_NULL:
          Values.push_back(TCell());
          break;
        case SQLITE_INTEGER:
          Values.push_back(Integer(sqlite3_column_int64(Statement, I)));
          break;
        case SQLITE_FLOAT:
          Values.push_back(Number(sqlite3_column_double(Statement, I)));
          break;
        default:
          Values.push_back(Text(reinterpret_cast<const char*>(sqlite3_column_text(Statement, I))));
      }
    }
    R.Rows.push_back(std::move(Values));
  }
  if (Step != SQLITE_DONE) {
    R = TResult();
    R.Failed = true;
    // Read before sqlite3_finalize, since later calls on the connection may replace the message.
    R.Error = sqlite3_errmsg(Db_);
  } else {
    // SQLite keeps this count from the last INSERT, UPDATE or DELETE, so after a SELECT or a
    // CREATE it still tells of an earlier statement.
    R.RowsAffected = sqlite3_changes(Db_);
  }
  // Reached by failed and cut runs as well: a statement left open would make sqlite3_close refuse
  // to close the database.
  sqlite3_finalize(Statement);
  return R;
}

}  // namespace vxl::diff
