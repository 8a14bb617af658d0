// Sessions on threads of their own running correlated sub-queries over one
// table while another session commits to it: the work lists they leave for
// one another are found and kept concurrently, every answer is the one of
// a committed state of the table, and once the writer is done every new
// session answers for the last state.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vxlerror.h"
#include "local/vxlsessiontest.h"
#include "local/vxlsqlrows.h"

namespace vxl::test {
namespace sharedworkthreads_test {
namespace {

constexpr int32_t Readers = 3, Rounds = 12, Toggles = 10;

class SharedWorkThreads : public SessionTest {
 protected:
  void SetUp() override {
    S = AdminSession();
    AddDatabase(*S, "Db", Folder.Path + "/db");
    auto& D = OpenDb(*S);
    RunSQL(D, "CREATE TABLE T (ID INTEGER PRIMARY KEY)");
    for (int32_t I = 1; I <= 4; ++I) RunSQL(D, "INSERT INTO T VALUES (" + std::to_string(I) + ")");
    // X: keys 1 and 2 of T among 100 rows.
    RunSQL(D, "CREATE TABLE X (A INTEGER, F INTEGER)");
    for (int32_t I = 0; I < 100; ++I)
      RunSQL(D, "INSERT INTO X VALUES (" + std::to_string(I < 2 ? I + 1 : 100 + I) + ", 1)");
    TVXLDatabaseManager* P = &D;
    S->CloseDatabase(P);
  }

  TVXLLocalDatabaseManager& OpenDb(TVXLLocalSessionManager& Session) {
    return *dynamic_cast<TVXLLocalDatabaseManager*>(Session.OpenDatabase("Db", ltShared));
  }

  std::unique_ptr<TVXLLocalSessionManager> S;
};

TEST_F(SharedWorkThreads, SessionsSharingListsBesideAWriterAnswerForCommittedStates) {
  const std::string Queries[] = {"SELECT ID FROM T WHERE EXISTS (SELECT * FROM X WHERE X.A = T.ID AND X.F = 1)",
                                 "SELECT ID FROM T WHERE ID IN (SELECT A FROM X WHERE X.A = T.ID AND X.F = 1)"};
  // The writer adds key 3 and takes it away again: a reader finds one of
  // the two states, never anything else.
  const std::string Without = "1\n2\n", With = "1\n2\n3\n";
  std::atomic<bool> Go{false};
  std::vector<std::string> Wrong(Readers);
  std::vector<std::thread> Threads;
  for (int32_t N = 0; N < Readers; ++N)
    Threads.emplace_back([&, N] {
      while (!Go) std::this_thread::yield();
      for (int32_t Round = 0; Round < Rounds; ++Round) {
        try {
          auto Session = AdminSession("Reader" + std::to_string(N));
          TVXLLocalDatabaseManager& D = OpenDb(*Session);
          for (const std::string& Q : Queries) {
            const std::string Rows = SQLRows(D, Q);
            if (Rows != Without && Rows != With) Wrong[N] += Q + ": " + Rows;
          }
          TVXLDatabaseManager* P = &D;
          Session->CloseDatabase(P);
        } catch (const EVXLException& E) {
          // A lock the writer holds past the wait: another round.
          if (E.ErrorCode() != 300) Wrong[N] += E.ErrorMessage() + "\n";
        }
      }
    });
  std::string WriterError;
  std::thread Writer([&] {
    try {
      auto Session = AdminSession("Writer");
      TVXLLocalDatabaseManager& D = OpenDb(*Session);
      Go = true;
      for (int32_t I = 0; I < Toggles; ++I) {
        RunSQL(D, "INSERT INTO X VALUES (3, 1)");
        RunSQL(D, "DELETE FROM X WHERE A = 3");
      }
      TVXLDatabaseManager* P = &D;
      Session->CloseDatabase(P);
    } catch (const EVXLException& E) {
      Go = true;
      WriterError = E.ErrorMessage();
    }
  });
  Writer.join();
  for (std::thread& T : Threads) T.join();
  EXPECT_EQ(WriterError, "");
  for (int32_t N = 0; N < Readers; ++N) EXPECT_EQ(Wrong[N], "") << "reader " << N;
  // The last state, in a new session, whatever lists the readers left.
  auto Last = AdminSession("Last");
  TVXLLocalDatabaseManager& D = OpenDb(*Last);
  for (const std::string& Q : Queries) EXPECT_EQ(SQLRows(D, Q), Without) << Q;
  TVXLDatabaseManager* P = &D;
  Last->CloseDatabase(P);
}

}  // namespace
}  // namespace sharedworkthreads_test
}  // namespace vxl::test
