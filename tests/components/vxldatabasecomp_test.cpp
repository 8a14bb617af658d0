// The database component: open and close through its session, temporary
// databases, names, transactions seen from another session, loading and
// the loss of its session component.
#include <gtest/gtest.h>

#include "components/vxlcomptest.h"

namespace vxl::test {
namespace databasecomp_test {
namespace {

// Drives database components against the engine database Db and checks their state through the
// session that lists them. A component has a name of its own, which the session looks up, and
// separately names the engine database it opens. Breaking a component's own state rules raises
// EVXLDatabaseError, while refusals from the engine arrive as EVXLError with a code, so the tests
// use two different helpers. Ownership matters throughout: components made with a null owner are
// held by unique_ptr, the others are freed by their session or module.
class DatabaseComponent : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    AddDatabaseEntry("Db");
  }
  // A database component of Owner for the engine database Db.
  static TVXLDatabase* NewDatabase(TVXLComponent* Owner, const std::string& Name) {
    auto* D = new TVXLDatabase(Owner);
    D->SetDatabaseName(Name);
    D->SetDatabase("Db");
    return D;
  }
};

TEST_F(DatabaseComponent, OpenDatabaseCountsUsesAndTemporariesGoAtZero) {
  TVXLDatabase* D = Session->OpenDatabase("Db");
  EXPECT_TRUE(D->Temporary());
  EXPECT_TRUE(D->Connected());
  EXPECT_EQ(D->Owner(), Session);
  // The look-up ignores case, so "db" returns the same object and raises its use count to 2. Each
  // OpenDatabase therefore needs its own CloseDatabase.
  EXPECT_EQ(Session->OpenDatabase("db"), D);
  EXPECT_EQ(D->UseCount(), 2);
  Session->CloseDatabase(D);
  Session->CloseDatabase(D);
  EXPECT_EQ(D->UseCount(), 0);
  EXPECT_TRUE(D->Connected()) << "KeepConnection keeps it open";
  EXPECT_EQ(Session->FindDatabase("Db"), D);

  // A released temporary database gives its name up to a component.
  std::unique_ptr<TVXLDatabase> Named(NewDatabase(nullptr, "DB"));
  // The temporary database had a use count of 0, so the component could take its name. The count
  // of 1 below shows that it was replaced and not merely hidden. A name held by an ordinary
  // component is refused instead, as NamesAndStateChecks shows.
  EXPECT_EQ(Session->FindDatabase("Db"), Named.get());
  EXPECT_EQ(Session->DatabaseCount(), 1);

  // Without KeepConnections a temporary database goes with its last use.
  Named.reset();
  // The session's setting is handed to temporary databases made after this point, which is why T
  // reports KeepConnection as false.
  Session->SetKeepConnections(false);
  TVXLDatabase* T = Session->OpenDatabase("Db");
  EXPECT_FALSE(T->KeepConnection());
  Session->CloseDatabase(T);
  EXPECT_EQ(Session->FindDatabase("Db"), nullptr);
  // The session owned the temporary database, so freeing it must also take it off the list of
  // owned components. T is dangling from here on.
  EXPECT_EQ(Session->ComponentCount(), 0);

  // A database that cannot be opened is not kept.
  EXPECT_EQ(ComponentErrorCodeOf([] { Session->OpenDatabase("Nope"); }), 401);
  EXPECT_EQ(Session->FindDatabase("Nope"), nullptr);
  EXPECT_EQ(Session->DatabaseCount(), 0);

  // A component's own database is closed, not freed, at its last use.
  std::unique_ptr<TVXLDatabase> Comp(NewDatabase(nullptr, "Mine"));
  Comp->SetKeepConnection(false);
  // OpenDatabase finds the existing component by its own name "Mine" and opens it instead of
  // making a temporary one for an engine database of that name.
  EXPECT_EQ(Session->OpenDatabase("Mine"), Comp.get());
  Session->CloseDatabase(Comp.get());
  EXPECT_FALSE(Comp->Connected());
  EXPECT_EQ(Session->FindDatabase("mine"), Comp.get());
}

TEST_F(DatabaseComponent, NamesAndStateChecks) {
  std::unique_ptr<TVXLDatabase> A(NewDatabase(nullptr, "A"));
  std::unique_ptr<TVXLDatabase> B(new TVXLDatabase(nullptr));
  EXPECT_EQ(B->Session(), Session);
  // "a" clashes with "A" because names are compared without case. The refused name is not stored,
  // so B is still unnamed and Open fails on that before it reaches the engine.
  EXPECT_EQ(DatabaseErrorOf([&] { B->SetDatabaseName("a"); }), "Database name 'a' already exists");
  EXPECT_EQ(B->DatabaseName(), "");
  EXPECT_EQ(DatabaseErrorOf([&] { B->Open(); }), "Database name is missing");
  B->SetDatabaseName("B");
  B->SetDatabase("Nope");
  // B now has a valid name of its own, so this failure comes from the engine, which knows no
  // database "Nope"; hence the code instead of a state message.
  EXPECT_EQ(ComponentErrorCodeOf([&] { B->Open(); }), 401);
  EXPECT_FALSE(B->Connected());

  A->Open();
  // All three setters are refused while A is open. A value that differs only in case counts as no
  // change and is accepted.
  const std::string OpenDb = "Cannot perform this operation on an open database";
  EXPECT_EQ(DatabaseErrorOf([&] { A->SetDatabaseName("C"); }), OpenDb);
  EXPECT_EQ(DatabaseErrorOf([&] { A->SetDatabase("Other"); }), OpenDb);
  EXPECT_EQ(DatabaseErrorOf([&] { A->SetSessionName("Other"); }), OpenDb);
  EXPECT_NO_THROW(A->SetDatabase("DB")) << "the same name in another case";
  EXPECT_EQ(DatabaseErrorOf([&] { B->StartTransaction(); }), "Cannot perform this operation on a closed database");
  // KeepConnection turned off while unused closes the database.
  A->SetKeepConnection(false);
  EXPECT_FALSE(A->Connected());
  EXPECT_EQ(A->EngineVersion(), "2.02 Build 6");
}

TEST_F(DatabaseComponent, ClientsHearOfConnectAndDisconnectBetweenTheEvents) {
  std::vector<std::string> Log;  // outlives D, whose destructor still reports
  std::unique_ptr<TVXLDatabase> D(NewDatabase(nullptr, "Main"));
  D->BeforeConnect = [&](TVXLComponent*) { Log.push_back("before connect"); };
  D->AfterConnect = [&](TVXLComponent*) { Log.push_back("after connect"); };
  D->BeforeDisconnect = [&](TVXLComponent*) { Log.push_back("before disconnect"); };
  D->AfterDisconnect = [&](TVXLComponent*) { Log.push_back("after disconnect"); };
  TVXLComponent Client(nullptr);
  D->RegisterClient(&Client, [&](TVXLConnection& C, bool Connecting) {
    EXPECT_EQ(&C, D.get());
    // Connected() is logged to fix when clients are called: it is true both times, so a client
    // hears of the opening after it has happened and of the closing while the database can still
    // be used.
    Log.push_back(std::string(Connecting ? "client: connected " : "client: disconnecting ") +
                  (C.Connected() ? "open" : "closed"));
  });
  D->Open();
  D->Close();
  // After this the second Open adds just the two component events, which are the last two entries
  // expected in the log.
  D->UnRegisterClient(&Client);
  D->Open();
  EXPECT_EQ(Log, (std::vector<std::string>{"before connect", "client: connected open", "after connect",
                                           "before disconnect", "client: disconnecting open", "after disconnect",
                                           "before connect", "after connect"}));
  EXPECT_EQ(D->ClientCount(), 0);
}

TEST_F(DatabaseComponent, TransactionTexts) {
  std::unique_ptr<TVXLDatabase> D(NewDatabase(nullptr, "Main"));
  D->Open();
  EXPECT_EQ(DatabaseErrorOf([&] { D->Commit(); }), "Database 'Main' has no active transaction");
  D->StartTransaction();
  EXPECT_TRUE(D->InTransaction());
  EXPECT_EQ(DatabaseErrorOf([&] { D->StartTransaction(); }), "Database 'Main' already has an active transaction");
  D->Rollback();
  EXPECT_FALSE(D->InTransaction());
  EXPECT_EQ(DatabaseErrorOf([&] { D->Commit(); }), "Database 'Main' has no active transaction");
  EXPECT_EQ(DatabaseErrorOf([&] { D->Rollback(); }), "Database 'Main' has no active transaction");
  // An engine refusal comes as EVXLError, and the flag stays off.
  EXPECT_EQ(ComponentErrorCodeOf([&] { D->StartTransaction({"NoSuchTable"}); }), 401);
  EXPECT_FALSE(D->InTransaction());
  D->StartTransaction();
  D->Close();
  EXPECT_FALSE(D->InTransaction()) << "closing ends the transaction";
}

TEST_F(DatabaseComponent, ACommitIsSeenFromASecondSessionAndARollbackIsNot) {
  std::unique_ptr<TVXLDatabase> Writer(NewDatabase(nullptr, "Writer"));
  Writer->Open();
  LocalModel::AddTable(LocalDatabase(*Writer), "T");
  // The reader has its own session and database component, so it can see the writer's rows only
  // through what has been committed.
  std::unique_ptr<TVXLSession> Second(NewSession(nullptr, "Second"));
  auto* Reader = NewDatabase(Second.get(), "Reader");
  Reader->Open();
  EXPECT_EQ(Reader->Session(), Second.get());
  EXPECT_EQ(RowCount(*Reader, "T"), 0);

  Writer->StartTransaction();
  InsertRow(*Writer, "T", 1);
  InsertRow(*Writer, "T", 2);
  Writer->Commit(true);
  EXPECT_EQ(RowCount(*Reader, "T"), 2);

  Writer->StartTransaction({"T"});
  InsertRow(*Writer, "T", 3);
  // Inside the transaction the writer counts its own uncommitted row, 2 + 1 = 3. After Rollback
  // both sides must be back at 2.
  EXPECT_EQ(RowCount(*Writer, "T"), 3);
  Writer->Rollback();
  EXPECT_EQ(RowCount(*Writer, "T"), 2);
  EXPECT_EQ(RowCount(*Reader, "T"), 2);
}

TEST_F(DatabaseComponent, RemovingItsSessionClosesItAndMovesItToTheDefaultSession) {
  auto* Own = NewSession(nullptr, "Own");
  std::unique_ptr<TVXLDatabase> D(NewDatabase(nullptr, "X"));
  D->SetSessionName("Own");
  EXPECT_EQ(D->Session(), Own);
  // Setting the session name moves the component at once: the default session no longer finds it,
  // and it is listed under Own.
  EXPECT_EQ(Session->FindDatabase("X"), nullptr);
  D->Open();
  EXPECT_TRUE(Own->Connected());
  // D has no owner, so deleting its session does not free it. The session has to close D and hand
  // it over, or D would keep a dangling session pointer.
  delete Own;
  EXPECT_FALSE(D->Connected());
  EXPECT_EQ(D->Session(), Session);
  EXPECT_EQ(D->SessionName(), "");
  EXPECT_EQ(Session->FindDatabase("X"), D.get());
  D->Open();
  EXPECT_TRUE(Session->Connected()) << "it now opens through the default session";
}

TEST_F(DatabaseComponent, AModuleLoadedWithConnectedComponentsConnectsOnlyAtTheEnd) {
  // The engine is switched off first so that the checks can tell a remembered SetActive from one
  // that took effect.
  Engine->SetActive(false);
  auto Module = std::make_unique<TVXLComponent>(nullptr);
  Module->BeginLoading();
  auto* E = new TVXLEngine(Module.get());
  E->SetActive(true);
  EXPECT_FALSE(Engine->Active()) << "remembered while loading";
  auto* S = new TVXLSession(Module.get());
  S->SetSessionName("Loaded");
  LogIn(*S);
  S->SetConnected(true);
  auto* D = new TVXLDatabase(Module.get());
  D->SetSessionName("Loaded");
  D->SetDatabaseName("X");
  D->SetDatabase("Db");
  D->SetConnected(true);
  EXPECT_FALSE(S->Connected());
  EXPECT_FALSE(D->Connected());
  EXPECT_TRUE(D->StreamedConnected());
  // EndLoading applies what was remembered. The engine has to be active and the session found by
  // the name "Loaded" before the database can connect.
  Module->EndLoading();
  EXPECT_TRUE(Engine->Active());
  EXPECT_TRUE(S->Connected());
  EXPECT_TRUE(D->Connected());
  EXPECT_EQ(D->Session(), S);
  EXPECT_EQ(S->FindDatabase("x"), D);

  // A database loaded without Connected just finds its session.
  auto Module2 = std::make_unique<TVXLComponent>(nullptr);
  Module2->BeginLoading();
  auto* D2 = new TVXLDatabase(Module2.get());
  D2->SetSessionName("Loaded");
  D2->SetDatabaseName("Y");
  // While loading, the session name is stored but not yet looked up, so D2 still reports the
  // default session.
  EXPECT_EQ(D2->Session(), Session);
  Module2->EndLoading();
  EXPECT_EQ(D2->Session(), S);
  EXPECT_FALSE(D2->Connected());
  // The engine frees the module's session; its databases move on.
  Module.reset();
  // D2 belongs to Module2 and outlives the session "Loaded", which was freed with the first
  // module, so it must fall back to the default session.
  EXPECT_EQ(D2->Session(), Session);
}

}  // namespace
}  // namespace databasecomp_test
}  // namespace vxl::test
