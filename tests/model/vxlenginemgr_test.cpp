/*
 * Checks the engine manager: its session registry, opening and closing, collation names and the
 * choice of file managers. The test session adds itself to the engine when it is constructed,
 * takes the ID it is given, and removes itself when it is destroyed. Sessions on the stack or in a
 * unique_ptr therefore leave the registry by themselves, while those made with a bare new are left
 * for the engine to free. As each session's destructor calls the engine, no session may outlive
 * it, and the counters passed in must outlive the sessions.
 */
#include "model/vxlenginemgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vxlcollation.h"
#include "model/vxlconfig.h"
#include "model/vxldatabase.h"
#include "model/vxlmodeltest.h"
#include "model/vxlsessionmgr.h"

namespace vxl::test {
namespace enginemgr_test {
namespace {

// A session that registers with its engine as the engine's sessions do, and
// counts its destructions.
class TEngineSession : public TVXLSessionManager {
 public:
  // AddSession returns the ID, so the session is in the registry before it knows its own number.
  TEngineSession(TVXLEngineManager& Engine, int32_t* Frees = nullptr) : Engine_(Engine), Frees_(Frees) {
    SetSessionID(Engine_.AddSession(this));
  }
  ~TEngineSession() override {
    Engine_.RemoveSession(this);
    // The counter is optional; without one the destruction goes uncounted.
    if (Frees_ != nullptr) ++*Frees_;
  }

  std::string GetCurrentUserName() override { return {}; }
  uint32_t GetTickCount() override { return 0; }
  int32_t GetElapsedTime(uint32_t, uint32_t) override { return 0; }
  void Login(const std::string&, const std::string&) override {}
  void Logout() override {}
  // The one override that reaches the engine; the others return empty or null values or do
  // nothing.
  std::string GetCollationName(uint32_t Collation) override { return Engine_.GetCollationName(Collation); }
  TVXLDatabaseManager* OpenDatabase(const std::string&, TVXLLockType) override { return nullptr; }
  TVXLStoreManager* OpenStore(const std::string&, TVXLLockType, bool) override { return nullptr; }

 private:
  TVXLEngineManager& Engine_;
  int32_t* Frees_;
};

TEST(EngineManager, NewEngine) {
  TVXLEngineManager Engine;
  EXPECT_FALSE(Engine.GetActive());
  EXPECT_EQ(Engine.Version(), 20200);
  EXPECT_EQ(Engine.Build(), 6);
  EXPECT_EQ(Engine.SessionCount(), 0);
  EXPECT_EQ(Engine.SessionCapacity(), 128);
  EXPECT_EQ(Engine.Settings().GetOwner(), &Engine);
  EXPECT_GT(Engine.Environment().LocaleCount(), 0);
}

TEST(EngineManager, SessionIdsCountUpAndAreNotReused) {
  TVXLEngineManager Engine;
  TEngineSession S1(Engine), S2(Engine), S3(Engine);
  EXPECT_EQ(S1.SessionID(), 1);
  EXPECT_EQ(S2.SessionID(), 2);
  EXPECT_EQ(S3.SessionID(), 3);
  // Takes S2 out of the registry while the object lives on. Its destructor will call RemoveSession
  // again, which must then find nothing and do no harm.
  EXPECT_TRUE(Engine.RemoveSession(&S2));
  EXPECT_FALSE(Engine.RemoveSession(&S2));
  EXPECT_FALSE(Engine.RemoveSession(nullptr));
  TEngineSession S4(Engine);
  // The registry has room again, but the number 2 is not given out a second time.
  EXPECT_EQ(S4.SessionID(), 4);
  // The later entries moved down.
  ASSERT_EQ(Engine.SessionCount(), 3);
  EXPECT_EQ(Engine.Session(0), &S1);
  EXPECT_EQ(Engine.Session(1), &S3);
  EXPECT_EQ(Engine.Session(2), &S4);
  // FindSession takes an ID where Session takes a position: ID 3 is now at position 1.
  EXPECT_EQ(Engine.FindSession(3), &S3);
  EXPECT_EQ(Engine.FindSession(2), nullptr);
  EXPECT_EQ(Engine.FindSession(0), nullptr);
}

TEST(EngineManager, ASessionAddedTwiceIsRegisteredOnce) {
  int32_t Frees = 0;
  {
    TVXLEngineManager Engine;
    auto* Session = new TEngineSession(Engine, &Frees);
    // The constructor has already added the session, so this is the second time. The answer is the
    // ID it has, and the count stays 1.
    EXPECT_EQ(Engine.AddSession(Session), Session->SessionID());
    // 0 can stand for no session, since IDs start at 1.
    EXPECT_EQ(Engine.AddSession(nullptr), 0);
    EXPECT_EQ(Engine.SessionCount(), 1);
    Engine.Open();
    Engine.Close();
    EXPECT_EQ(Engine.SessionCount(), 0);
  }
  // Read after the engine's destructor has run too, so it also shows that the session freed by
  // Close is not freed again.
  EXPECT_EQ(Frees, 1);
}

TEST(EngineManager, RegistryGrowsBySixtyFour) {
  TVXLEngineManager Engine;
  std::vector<std::unique_ptr<TEngineSession>> Sessions;
  // One session more than the 128 slots of a new engine, which adds a single step: 128 + 64 = 192.
  for (int32_t I = 0; I < 129; ++I) Sessions.push_back(std::make_unique<TEngineSession>(Engine));
  EXPECT_EQ(Engine.SessionCount(), 129);
  EXPECT_EQ(Engine.SessionCapacity(), 192);
  EXPECT_EQ(Sessions.back()->SessionID(), 129);
  // Destroys the sessions while the engine is still there. The slots stay, so the capacity is
  // still 192.
  Sessions.clear();
  EXPECT_EQ(Engine.SessionCount(), 0);
  EXPECT_EQ(Engine.SessionCapacity(), 192);
}

TEST(EngineManager, OpenAndCloseGuardTheSettingsAndCloseFreesTheSessions) {
  TVXLEngineManager Engine;
  int32_t Frees = 0;
  Engine.Open();
  EXPECT_TRUE(Engine.GetActive());
  Engine.Open();  // nothing more
  // The settings refuse a change while the engine is open; the same call goes through once it is
  // closed.
  ExpectVXLError(408, "The Vexalon engine cannot be open when performing this operation (MODIFY ENGINE)",
                 [&] { Engine.Settings().SetConfigPath("/elsewhere"); });
  new TEngineSession(Engine, &Frees);
  new TEngineSession(Engine, &Frees);
  Engine.Close();
  EXPECT_FALSE(Engine.GetActive());
  EXPECT_EQ(Frees, 2);
  EXPECT_EQ(Engine.SessionCount(), 0);
  Engine.Settings().SetConfigPath("/elsewhere");
  EXPECT_EQ(Engine.Settings().GetConfigPath(), "/elsewhere");
  // Ids go on after a restart.
  Engine.Open();
  TEngineSession Next(Engine);
  // The two sessions freed by Close had IDs 1 and 2, and neither Close nor Open sets the count
  // back.
  EXPECT_EQ(Next.SessionID(), 3);
}

TEST(EngineManager, FreeSessionsFreesLastFirst) {
  std::vector<int32_t> Order;
  class TOrderSession : public TEngineSession {
   public:
    TOrderSession(TVXLEngineManager& Engine, std::vector<int32_t>& Order) : TEngineSession(Engine), Order_(Order) {}
    // The ID is still readable here: this body runs before the destructors of the base classes.
    ~TOrderSession() override { Order_.push_back(SessionID()); }

   private:
    std::vector<int32_t>& Order_;
  };
  TVXLEngineManager Engine;
  std::vector<TOrderSession*> Sessions;
  for (int32_t I = 0; I < 3; ++I) Sessions.push_back(new TOrderSession(Engine, Order));
  Engine.FreeSessions();
  EXPECT_EQ(Order, (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(Engine.SessionCount(), 0);
}

// A session that its owner frees (a store's private session) is only taken
// out of the registry; its owner frees it once, later.
TEST(EngineManager, FreeSessionsLeavesASessionItsOwnerFrees) {
  int32_t Frees = 0;
  TVXLEngineManager Engine;
  auto Owned = std::make_unique<TEngineSession>(Engine, &Frees);
  // With this set, FreeSessions drops the session from the registry without deleting it, so only
  // the other session is counted at first.
  Owned->FreedByOwner = true;
  new TEngineSession(Engine, &Frees);
  Engine.FreeSessions();
  EXPECT_EQ(Frees, 1);
  EXPECT_EQ(Engine.SessionCount(), 0);
  // The session is no longer registered, so the RemoveSession call in its destructor finds
  // nothing; the count goes from 1 to 2.
  Owned.reset();
  EXPECT_EQ(Frees, 2);
}

// Open and Close are not called at all, so the engine's destructor alone has to free the session.
TEST(EngineManager, DestructionFreesSessionsOfAnEngineNeverOpened) {
  int32_t Frees = 0;
  {
    TVXLEngineManager Engine;
    new TEngineSession(Engine, &Frees);
  }
  EXPECT_EQ(Frees, 1);
}

TEST(EngineManager, StartAndStopOfASubclass) {
  class TServerEngine : public TVXLEngineManager {
   public:
    // Close has to be called here, because in the base class's destructor a virtual call no longer
    // reaches this class's Stop.
    ~TServerEngine() override { Close(); }
    std::vector<std::string> Calls;
    void Start() override { Calls.push_back("start"); }
    void Stop() override {
      // The count is taken before the base class's Stop runs, and the expected 1 shows that the
      // session is still registered when Stop begins.
      Calls.push_back("stop with " + std::to_string(SessionCount()));
      TVXLEngineManager::Stop();
    }
  };
  TServerEngine Engine;
  Engine.Open();
  new TEngineSession(Engine);
  Engine.Close();
  // The second Close must not call Stop again, so the list of calls still has two entries.
  Engine.Close();
  EXPECT_EQ(Engine.Calls, (std::vector<std::string>{"start", "stop with 1"}));
}

TEST(EngineManager, SessionsRegisteredFromManyThreadsGetDistinctIds) {
  TVXLEngineManager Engine;
  constexpr int32_t PerThread = 50;
  // Made has its four lists from the start and is never resized, so the reference each thread
  // holds stays valid. Each thread fills its own list; what they share is the engine.
  std::vector<std::vector<std::unique_ptr<TEngineSession>>> Made(4);
  std::vector<std::thread> Threads;
  for (auto& List : Made) {
    Threads.emplace_back([&Engine, &List] {
      for (int32_t I = 0; I < PerThread; ++I) {
        List.push_back(std::make_unique<TEngineSession>(Engine));
        // True for 17 of the 50 values of I (0, 3, up to 48), so 33 sessions stay in each list,
        // 132 in all.
        if (I % 3 == 0) List.pop_back();  // some leave again at once
      }
    });
  }
  // All threads must be done before their lists are read.
  for (auto& T : Threads) T.join();
  std::set<int32_t> Ids;
  int32_t Alive = 0;
  for (auto& List : Made) {
    for (auto& S : List) {
      Ids.insert(S->SessionID());
      EXPECT_EQ(Engine.FindSession(S->SessionID()), S.get());
      ++Alive;
    }
  }
  // A set drops duplicates, so equal sizes mean that no two living sessions share an ID.
  EXPECT_EQ(static_cast<int32_t>(Ids.size()), Alive);
  EXPECT_EQ(Engine.SessionCount(), Alive);
  // The sessions that left again used up an ID as well: 4 * 50 = 200, though only 132 are
  // registered.
  EXPECT_EQ(Engine.LastSessionID(), 4 * PerThread);
}

TEST(EngineManager, CollationNames) {
  TVXLEngineManager Engine;
  // Builds a value from bit numbers: {20, 23} gives 1048576 + 8388608 = 9437184. The language
  // number 1033 lies below these bits, so the two can be joined with a plain OR.
  auto Flags = [](std::initializer_list<int> Bits) {
    uint32_t Value = 0;
    for (int Bit : Bits) SetBit(Value, Bit);
    return Value;
  };
  const uint32_t English = 1033;
  // Bits 20 to 23 add the suffixes CI, AI, KI and WI in that order, however the bits are listed,
  // and a language part of 0 is named ANSI.
  struct Case {
    uint32_t Collation;
    const char* Name;
  } Cases[] = {
      {0, "ANSI"},
      {Flags({20, 23}), "ANSI_CI_WI"},
      {English, "ENU"},
      {English | Flags({23, 22, 21, 20}), "ENU_CI_AI_KI_WI"},
      {English | Flags({21}), "ENU_AI"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Engine.GetCollationName(C.Collation), C.Name) << C.Collation;
  }
}

TEST(EngineManager, FileManagers) {
  TVXLEngineManager Engine;
  TVXLConfig Config;
  // The containers are created by the configuration's list but not added to it, so they belong to
  // the test.
  auto NewDatabase = [&](const std::string& Name, bool InMemory) {
    std::unique_ptr<TVXLDatabaseContainer> Db(static_cast<TVXLDatabaseContainer*>(Config.Databases().CreateItem()));
    Db->SetName(Name);
    Db->SetInMemory(InMemory);
    return Db;
  };
  auto OnDisk = NewDatabase("Sales", false);
  auto InMemory = NewDatabase("Scratch", true);
  // Neither in memory nor the configuration database itself, yet it is expected to get that
  // database's file manager: the name decides.
  auto NamedLikeConfiguration = NewDatabase("configuration", false);

  TVXLFileManager& Plain = Engine.GetFileManager(false);
  TVXLFileManager& Large = Engine.GetFileManager(true);
  EXPECT_FALSE(Plain.IsInMemory());
  EXPECT_EQ(Plain.GetMaxFileSize(), 4000000000LL);
  EXPECT_EQ(Large.GetMaxFileSize(), 128000000000LL);

  // The in-memory managers are fetched once here with one value of the last argument. The cases
  // ask again with the other and expect the same object, so large files make no difference in
  // memory.
  TVXLFileManager& MemoryTemp = Engine.GetTempFileManager(true, true);
  TVXLFileManager& MemoryDatabases = Engine.GetDatabaseFileManager(*InMemory, false);
  TVXLFileManager& ConfigurationFiles = Engine.GetDatabaseFileManager(*Config.ConfigurationDatabase(), true);
  struct Case {
    TVXLFileManager* Got;
    TVXLFileManager* Expected;
  } Cases[] = {
      {&Engine.GetTempFileManager(false, false), &Plain},
      {&Engine.GetTempFileManager(false, true), &Large},
      {&Engine.GetTempFileManager(true, false), &MemoryTemp},
      {&Engine.GetDatabaseFileManager(*OnDisk, false), &Plain},
      {&Engine.GetDatabaseFileManager(*OnDisk, true), &Large},
      {&Engine.GetDatabaseFileManager(*InMemory, true), &MemoryDatabases},
      {&Engine.GetDatabaseFileManager(*NamedLikeConfiguration, false), &ConfigurationFiles},
  };
  // The pointer difference is the index of the case, shown when one fails.
  for (const Case& C : Cases) EXPECT_EQ(C.Got, C.Expected) << (&C - Cases);
  // Three distinct in-memory managers.
  for (TVXLFileManager* Memory : {&MemoryTemp, &MemoryDatabases, &ConfigurationFiles}) {
    EXPECT_TRUE(Memory->IsInMemory());
  }
  // Three comparisons cover every pair, so no two of the in-memory managers are the same object.
  EXPECT_NE(&MemoryTemp, &MemoryDatabases);
  EXPECT_NE(&MemoryTemp, &ConfigurationFiles);
  EXPECT_NE(&MemoryDatabases, &ConfigurationFiles);
  // Every manager belongs to the environment.
  for (TVXLFileManager* Manager : {&Plain, &Large, &MemoryTemp, &MemoryDatabases, &ConfigurationFiles}) {
    EXPECT_EQ(Manager->GetOwner(), &Engine.Environment());
  }
  // The cast is unchecked and relies on the on-disk manager really being of this class.
  EXPECT_EQ(static_cast<TVXLEngineOSFileManager&>(Large).EngineManager(), &Engine);
}

}  // namespace
}  // namespace enginemgr_test
}  // namespace vxl::test
