/*
 * Checks how objects opened on a database are registered, and in which order and how often they
 * are freed. The test objects add themselves to a list in their constructor and remove themselves
 * in their destructor, where they also write to a shared log, so the log shows the order of
 * destruction. An object made with a bare new belongs to its list from then on, unless the test
 * deletes it. The first tests use the lists alone; the later ones go through a database manager
 * that holds one list for each kind of object. A log has to outlive the objects that write to it.
 */
#include "model/vxldbmgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vxlcursorfixture.h"

namespace vxl::test {
namespace dbmgr_test {
namespace {

using TLog = std::vector<std::string>;

// A signed object that counts its destructions.
class TCounted : public TVXLSignedObject {
 public:
  // The counter is the caller's, so it can still be read once the object is gone.
  explicit TCounted(int32_t& Frees) : Frees_(Frees) {}
  ~TCounted() override { ++Frees_; }

 private:
  int32_t& Frees_;
};

// A list of plain signed objects with the capacities given.
class TPlainList : public TVXLDatabaseObjectsManager {
 public:
  TPlainList(int32_t Initial, int32_t Step) : TVXLDatabaseObjectsManager(Initial, Step) {}
};

// A signed object that registers with a list, as cursors and statements do
// with their database manager, and notes its end and its Remove's answer.
class TRegisteredObject : public TVXLSignedObject {
 public:
  TRegisteredObject(TVXLDatabaseObjectsManager& List, TLog& Log, std::string Tag)
      : List_(List), Log_(Log), Tag_(std::move(Tag)) {
    List_.Add(this);
  }
  ~TRegisteredObject() override {
    // The answer tells who is destroying the object: false while FreeAll is freeing this very
    // object, true when something else deletes it and the list still holds it.
    const bool Removed = List_.Remove(this);
    Log_.push_back(Tag_ + (Removed ? " removed" : " freed"));
    // Deleted after the log entry is written, so an owner appears in the log before the object it
    // owns. Deleting a null pointer does nothing.
    delete Other;
  }
  // Freed with this object (a statement's result cursor, say).
  TVXLSignedObject* Other = nullptr;

 private:
  TVXLDatabaseObjectsManager& List_;
  TLog& Log_;
  std::string Tag_;
};

TEST(DatabaseObjectsList, EachKindStartsAtItsCapacityAndGrowsByItsStep) {
  struct Case {
    std::unique_ptr<TVXLDatabaseObjectsManager> List;
    int32_t Initial;
    int32_t Step;
  };
  Case Cases[] = {
      {std::make_unique<TVXLCursorsManager>(), 32, 16},
      {std::make_unique<TVXLStatementsManager>(), 16, 8},
      {std::make_unique<TVXLProceduresManager>(), 8, 4},
      {std::make_unique<TVXLScriptsManager>(), 8, 4},
  };
  for (Case& C : Cases) {
    SCOPED_TRACE(C.Initial);
    TVXLDatabaseObjectsManager& List = *C.List;
    EXPECT_EQ(List.Capacity(), C.Initial);
    EXPECT_EQ(List.GetCapacityIncrement(), C.Step);
    std::vector<std::unique_ptr<TVXLSignedObject>> Objects;
    // The bound is inclusive, to go one past the initial capacity: the cursors list gets 33
    // objects, and the 33rd takes it from 32 slots to 48.
    for (int32_t I = 0; I <= C.Initial; ++I) {
      Objects.push_back(std::make_unique<TVXLSignedObject>());
      ASSERT_TRUE(List.Add(Objects.back().get()));
    }
    // One beyond the initial capacity adds one step.
    EXPECT_EQ(List.Count(), C.Initial + 1);
    EXPECT_EQ(List.Capacity(), C.Initial + C.Step);
    // Unregistered again (the objects stay ours): the slots are kept.
    for (auto& Obj : Objects) EXPECT_TRUE(List.Remove(Obj.get()));
    EXPECT_EQ(List.Count(), 0);
    EXPECT_EQ(List.Capacity(), C.Initial + C.Step);
  }
}

TEST(DatabaseObjectsList, SetCapacityRoundsUpAndNeverShrinks) {
  TPlainList List(8, 4);
  // Each pair is the capacity asked for and the one expected, on the same list throughout. From 8,
  // asking for 9 adds one step of 4 and gives 12; 5, 0 and -3 are then asked of a list at 12 and
  // change nothing; 13 gives 16.
  const int32_t Steps[][2] = {{9, 12}, {12, 12}, {5, 12}, {0, 12}, {-3, 12}, {13, 16}};
  for (const auto& Step : Steps) {
    List.SetCapacity(Step[0]);
    EXPECT_EQ(List.Capacity(), Step[1]) << Step[0];
  }
}

TEST(DatabaseObjectsList, RemoveKeepsTheOrderOfTheOthers) {
  TPlainList List(4, 4);
  TVXLSignedObject A, B, C, Stranger;
  for (TVXLSignedObject* Obj : {&A, &B, &C}) List.Add(Obj);
  EXPECT_TRUE(List.Remove(&B));
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List.Item(0), &A);
  EXPECT_EQ(List.Item(1), &C);
  // B is no longer in the list, Stranger never was, and null is never registered: each gets false
  // and the others stay.
  EXPECT_FALSE(List.Remove(&B));
  EXPECT_FALSE(List.Remove(&Stranger));
  EXPECT_FALSE(List.Remove(nullptr));
  // With two objects left the valid positions are 0 and 1, so 2 is the first one outside.
  EXPECT_THROW(List.Item(2), std::out_of_range);
  // The objects are on the stack and are destroyed before the list, which deletes what it still
  // holds. They must be taken out here, or the list would delete objects it does not own.
  EXPECT_TRUE(List.Remove(&A));
  EXPECT_TRUE(List.Remove(&C));
}

TEST(DatabaseObjectsList, AnObjectAddedTwiceIsRegisteredAndFreedOnce) {
  int32_t Frees = 0;
  {
    TPlainList List(4, 4);
    auto* Obj = new TCounted(Frees);
    EXPECT_TRUE(List.Add(Obj));
    // The refused second entry is what keeps FreeAll from deleting the object twice. A null
    // pointer is refused as well and does not count.
    EXPECT_FALSE(List.Add(Obj));
    EXPECT_FALSE(List.Add(nullptr));
    EXPECT_EQ(List.Count(), 1);
    List.FreeAll();
    EXPECT_EQ(Frees, 1);
    EXPECT_EQ(List.Count(), 0);
    // Registered again after FreeAll, freed by the list's destructor.
    List.Add(new TCounted(Frees));
  }
  // One from FreeAll and one from the list's destructor at the end of the block.
  EXPECT_EQ(Frees, 2);
}

TEST(DatabaseObjectsList, FreeAllFreesLastFirstAndIgnoresTheFreedObjectsRemove) {
  TPlainList List(4, 4);
  TLog Log;
  new TRegisteredObject(List, Log, "first");
  new TRegisteredObject(List, Log, "second");
  new TRegisteredObject(List, Log, "third");
  List.FreeAll();
  // Each entry says "freed" because the Remove call in each destructor is answered with false
  // while the list is freeing that object.
  EXPECT_EQ(Log, (TLog{"third freed", "second freed", "first freed"}));
  EXPECT_EQ(List.Count(), 0);
  EXPECT_FALSE(List.Freeing());
}

TEST(DatabaseObjectsList, ADestructorThatFreesAnotherRegisteredObject) {
  // The owner, freed first, frees an object registered before it: that
  // object unregisters and the list does not free it again.
  TPlainList List(4, 4);
  TLog Log;
  auto* Owned = new TRegisteredObject(List, Log, "owned");
  auto* Owner = new TRegisteredObject(List, Log, "owner");
  new TRegisteredObject(List, Log, "last");
  // The list now holds owned, owner, last. FreeAll starts at the end, and when it reaches the
  // owner, the owner's destructor deletes the object at position 0, which the list has not reached
  // yet.
  Owner->Other = Owned;
  List.FreeAll();
  // The owned object ends with "removed", so its own Remove took it out. A second deletion by the
  // list would add another entry.
  EXPECT_EQ(Log, (TLog{"last freed", "owner freed", "owned removed"}));
  EXPECT_EQ(List.Count(), 0);
}

// ---- The database manager and the objects opened on it ----

class TTestDatabase : public TVXLDatabaseManager {
 public:
  // Frees what a test leaves registered. It also runs after a test has closed the database itself,
  // so Close has to accept a database that is already closed.
  ~TTestDatabase() override { Close(true); }
  TVXLCursor* OpenTable(const std::string&, const std::string&, bool, bool) override { return nullptr; }
  TVXLStatementManager* PrepareStatement(const std::string&) override { return nullptr; }
  TVXLProcedureManager* PrepareProcedure(const std::string&) override { return nullptr; }
  TVXLScriptManager* PrepareScript(const std::string&) override { return nullptr; }
  void StartTransaction(const std::vector<std::string>&) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}
};

// Registers as a cursor of the database and logs its tag alone, whether the list or the test
// destroys it.
class TTestCursor : public TVectorCursor {
 public:
  TTestCursor(TVXLDatabaseManager& Db, TLog& Log, std::string Tag) : Db_(Db), Log_(Log), Tag_(std::move(Tag)) {
    Db_.Cursors().Add(this);
  }
  ~TTestCursor() override {
    Db_.Cursors().Remove(this);
    Log_.push_back(Tag_);
  }

 private:
  TVXLDatabaseManager& Db_;
  TLog& Log_;
  std::string Tag_;
};

// Result is only a pointer, which the destructor does not delete. The cursor is in the database's
// cursor list, and that list frees it.
class TTestStatement : public TVXLStatementManager {
 public:
  TTestStatement(TVXLDatabaseManager& Db, TLog& Log) : Db_(Db), Log_(Log) { Db_.Statements().Add(this); }
  ~TTestStatement() override {
    // Its result cursor is still registered with the database: it must
    // still exist here.
    EXPECT_TRUE(Result == nullptr || Db_.Cursors().Contains(Result));
    Db_.Statements().Remove(this);
    Log_.push_back("statement");
  }
  bool IsSensitive() override { return false; }
  std::string GetPlan() override { return {}; }
  int32_t GetRowsAffected() override { return 0; }
  int32_t GetExecutionTime() override { return 0; }
  TVXLCursor* Execute() override { return Result; }
  TVXLCursor* Result = nullptr;

 private:
  TVXLDatabaseManager& Db_;
  TLog& Log_;
};

// The procedure and the script below follow the same pattern: constructor adds, destructor removes
// and then logs a fixed word.
class TTestProcedure : public TVXLProcedureManager {
 public:
  TTestProcedure(TVXLDatabaseManager& Db, TLog& Log) : Db_(Db), Log_(Log) { Db_.Procedures().Add(this); }
  ~TTestProcedure() override {
    Db_.Procedures().Remove(this);
    Log_.push_back("procedure");
  }
  int32_t GetExecutionTime() override { return 0; }
  TVXLCursor* Execute() override { return nullptr; }

 private:
  TVXLDatabaseManager& Db_;
  TLog& Log_;
};

class TTestScript : public TVXLScriptManager {
 public:
  TTestScript(TVXLDatabaseManager& Db, TLog& Log) : Db_(Db), Log_(Log) { Db_.Scripts().Add(this); }
  ~TTestScript() override {
    Db_.Scripts().Remove(this);
    Log_.push_back("script");
  }
  int32_t GetExecutionTime() override { return 0; }
  TVXLCursor* Execute() override { return nullptr; }
  bool SetBreakpoint(int32_t) override { return false; }
  bool HasBreakpoint(int32_t) override { return false; }
  bool RemoveBreakpoint(int32_t) override { return false; }
  void StartDebugging() override {}
  TVXLCursor* GetResultCursor() override { return nullptr; }
  void Pause() override {}
  void StepOver() override {}
  void StepInto() override {}
  void Resume() override {}
  void Stop() override {}
  void GetVariableNames(std::vector<std::string>&) override {}
  void GetVariableData(const std::string&, TVXLVariableData&) override {}

 private:
  TVXLDatabaseManager& Db_;
  TLog& Log_;
};

TEST(DatabaseManager, CloseFreesScriptsFirstAndCursorsLastThenOpensAgain) {
  TTestDatabase Db;
  TLog Log;
  Db.Open(ltShared);
  EXPECT_TRUE(Db.Opened());
  // Created in the opposite order, so that only the lists decide.
  new TTestCursor(Db, Log, "cursor 1");
  auto* Statement = new TTestStatement(Db, Log);
  // The result cursor registers itself after "cursor 1", so it is the last of the two in the
  // cursor list.
  Statement->Result = new TTestCursor(Db, Log, "result cursor");
  new TTestProcedure(Db, Log);
  new TTestScript(Db, Log);
  EXPECT_EQ(Db.Cursors().Count(), 2);

  Db.Close(false);
  EXPECT_FALSE(Db.Opened());
  // The kinds go in the order scripts, procedures, statements, cursors. Within the cursor list the
  // last one registered goes first, which puts the result cursor before "cursor 1".
  EXPECT_EQ(Log, (TLog{"script", "procedure", "statement", "result cursor", "cursor 1"}));
  EXPECT_EQ(Db.Cursors().Count() + Db.Statements().Count() + Db.Procedures().Count() + Db.Scripts().Count(), 0);

  Db.Open(ltExclusive);
  EXPECT_TRUE(Db.Opened());
  // Cleared so that the last check sees only what the second opening added.
  Log.clear();
  new TTestCursor(Db, Log, "cursor 2");
  Db.Close(true);
  EXPECT_EQ(Log, (TLog{"cursor 2"}));
}

TEST(DatabaseManager, AnObjectFreedByItsUserIsNotFreedAgain) {
  TTestDatabase Db;
  TLog Log;
  Db.Open(ltShared);
  auto* Cursor = new TTestCursor(Db, Log, "cursor");
  auto* Statement = new TTestStatement(Db, Log);
  // Both destructors unregister, which leaves Close nothing to free. An object freed twice would
  // show up as a third log entry.
  delete Cursor;
  delete Statement;
  EXPECT_EQ(Db.Cursors().Count(), 0);
  EXPECT_EQ(Db.Statements().Count(), 0);
  Db.Close(false);
  EXPECT_EQ(Log, (TLog{"cursor", "statement"}));
}

TEST(DatabaseManager, DestructionFreesWhatIsStillRegistered) {
  TLog Log;
  {
    // The database lives in the inner block and the log outside it, because the destructors that
    // run at the closing brace still write to the log.
    auto Db = std::make_unique<TTestDatabase>();
    Db->Open(ltShared);
    new TTestCursor(*Db, Log, "cursor");
    new TTestScript(*Db, Log);
  }
  EXPECT_EQ(Log, (TLog{"script", "cursor"}));
}

}  // namespace
}  // namespace dbmgr_test
}  // namespace vxl::test
