/*
 * Checks single named objects and the collections that hold them, using small test items under a
 * test root. The single-object tests cover name validation, error texts, the stored record, lock
 * retries, the lock-state stack and lock offsets. The collection tests add, look up, rename,
 * remove, sort and stream items. IDs come from the root unless the collection is temporary, and a
 * change below the root marks it modified. The later stream tests rewind the stream before
 * loading, since saving leaves the position at the end.
 */
#include "model/vxlconfigobject.h"

#include <gtest/gtest.h>

#include "model/vxlmodeltest.h"

namespace vxl::test {
namespace configobject_test {
namespace {

// One name with the two flags that lift the length limit, and whether Validate should accept the
// combination.
struct NameCase {
  std::string Name;
  bool Temporary;
  bool InternalCopy;
  bool Valid;
};

TEST(ConfigObjectTest, ValidateChecksNamesAndTheirLength) {
  const std::string Forty(40, 'a'), FortyOne(41, 'a');
  // The limit is 40 characters: 41 fails for a plain item but passes when it is temporary or an
  // internal copy. The flags relax the length only. "a.b" is still refused on a temporary item
  // because of its dot.
  const NameCase Cases[] = {
      {Forty, false, false, true},     {FortyOne, false, false, false}, {FortyOne, true, false, true},
      {FortyOne, false, true, true},   {"", false, false, false},       {"1abc", false, false, false},
      {"a.b", true, false, false},     {"_Tbl9", false, false, true},
  };
  for (const NameCase& C : Cases) {
    TTestItem Item(nullptr);
    Item.SetName(C.Name);
    Item.SetTemporary(C.Temporary);
    Item.SetInternalCopy(C.InternalCopy);
    if (C.Valid) {
      EXPECT_NO_THROW(Item.Validate()) << C.Name;
    } else {
      ExpectVXLError(406, "Invalid test item identifier '" + C.Name + "'", [&] { Item.Validate(); });
    }
  }
}

TEST(ConfigObjectTest, ErrorsCarryKindWordNameAndPosition) {
  TTestItem Item(nullptr);
  Item.SetName("T1");
  TTestItem Other(nullptr);
  Other.SetName("T2");
  // Each message is built from the object's kind word ("test item") and its name, so a derived
  // class gets readable errors from the shared code.
  ExpectVXLError(200, "This operation cannot be performed on the system test item T1 or any privileges granted to it",
                 [&] {
                   Item.SetSystem(true);
                   Item.CheckNotSystem();
                 });
  ExpectVXLError(201, "The test item T1 cannot be dropped because it is still referenced by the test item T2",
                 [&] { Item.RaiseStillReferenced(&Other); });
  ExpectVXLError(300, "Cannot lock the test item T1 for exclusive access", [&] { Item.RaiseLockError(ltExclusive); });
  ExpectVXLError(301, "Cannot unlock the test item T1 for transaction access",
                 [&] { Item.RaiseUnlockError(ltTransaction); });
  try {
    Item.RaiseMetadataError("bad", 3, 7);
  } catch (const EVXLException& E) {
    EXPECT_EQ(E.ErrorMessage(), "There is an error in the metadata for the test item T1 (bad)");
    EXPECT_EQ(E.ErrorLine(), 3);
    EXPECT_EQ(E.ErrorColumn(), 7);
  }
  // 20200 is the highest version shown to load. 20201 is refused with error 100, which reuses the
  // metadata wording and adds the possible causes in brackets.
  ExpectVXLError(100, "There is an error in the metadata for the test item T1 (Signature, password, character set "
                      "(ANSI/Unicode), or version number mismatch)",
                 [&] { CheckStreamVersion(Item, 20201); });
  EXPECT_NO_THROW(CheckStreamVersion(Item, 20200));
}

TEST(ConfigObjectTest, RecordLayoutWithAndWithoutName) {
  TTestItem Named(nullptr);
  Named.SetID(7);
  Named.SetName("AB");
  Named.SetDescription("d");
  Named.SetReadOnly(true);
  TVXLMemoryStream S;
  // The qualified call runs the base class version whatever TTestItem overrides, so the stream
  // holds the common record and nothing of the item's own.
  Named.TVXLConfigObject::SaveToStream(S);
  // ID 7 as a little-endian int32, length 2 and "AB", length 1 and "d", then a byte each for
  // Hidden (0) and ReadOnly (1): 4+4+2+4+1+1+1 = 17 bytes. Stored configurations depend on this
  // order and these widths.
  const TVXLBytes Expected = {7, 0, 0, 0, 2, 0, 0, 0, 'A', 'B', 1, 0, 0, 0, 'd', 0, 1};
  ASSERT_EQ(S.GetSize(), static_cast<int64_t>(Expected.size()));
  TVXLBytes Got(Expected.size());
  S.SetPosition(0);
  S.ReadRaw(Got.data(), static_cast<int32_t>(Got.size()));
  EXPECT_EQ(Got, Expected);

  // An object constructed with false stores neither name nor description, even when a name is set.
  // What remains is the 4-byte ID and the two flag bytes, 6 in all.
  TVXLConfigObject Unnamed(nullptr, false);
  Unnamed.SetID(9);
  Unnamed.SetName("ignored");
  TVXLMemoryStream U;
  Unnamed.SaveToStream(U);
  EXPECT_EQ(U.GetSize(), 6);

  S.SetPosition(0);
  TTestItem Back(nullptr);
  Back.TVXLConfigObject::LoadFromStream(S);
  EXPECT_EQ(Back.ID(), 7);
  EXPECT_EQ(Back.Name(), "AB");
  // Loading sets the old name along with the name, so a freshly loaded object does not look
  // renamed.
  EXPECT_EQ(Back.OldName(), "AB");
  EXPECT_EQ(Back.Description(), "d");
  EXPECT_TRUE(Back.ReadOnly());
  EXPECT_FALSE(Back.Hidden());
  EXPECT_TRUE(Back.Loaded());
}

TEST(ConfigObjectTest, LockRetriesAndLockStateStack) {
  TTestItem Item(nullptr);
  // The last row casts 6, a value past the listed lock types. It must get no retries, just like
  // ltNone.
  const struct {
    TVXLLockType Type;
    uint32_t Count, Wait;
  } Cases[] = {{ltNone, 0, 0},        {ltShared, 256, 3},     {ltExclusive, 256, 3},
               {ltRead, 32768, 3},    {ltWrite, 32768, 3},    {ltTransaction, 32768, 3},
               {TVXLLockType(6), 0, 0}};
  for (const auto& C : Cases) {
    EXPECT_EQ(Item.GetLockRetryCount(C.Type), C.Count) << int(C.Type);
    EXPECT_EQ(Item.GetLockRetryWait(C.Type), C.Wait) << int(C.Type);
    EXPECT_EQ(Item.GetLockOffset(C.Type), 0u);
    EXPECT_EQ(Item.GetLockLength(C.Type), 0u);
  }
  Item.SetLockHeld(ltRead);
  Item.SetLockHeld(ltTransaction);
  Item.SetLockHeld(TVXLLockType(9));
  // Held locks form a bit mask in which read is 4 and transaction is 16. Type 9 is out of range
  // and must leave the mask alone, so the sum stays 20 and clearing read leaves 16.
  EXPECT_EQ(Item.HeldLocks, 4 | 16);
  Item.ClearLockHeld(ltRead);
  EXPECT_EQ(Item.HeldLocks, 16);
  // Nesting deeper than a fixed stack would hold keeps every saved state.
  EXPECT_EQ(Item.GetSavedLockState(), 0);
  for (int I = 0; I < 20; ++I) {
    Item.HeldLocks = uint8_t(I);
    Item.PushLockState();
  }
  // States come back in reverse order. GetSavedLockState looks at the top without removing it, so
  // each pass reads first and pops afterwards.
  for (int I = 19; I >= 0; --I) {
    EXPECT_EQ(Item.GetSavedLockState(), I);
    Item.PopLockState();
  }
  EXPECT_EQ(Item.GetLockStateDepth(), 0);
  // Popping an empty stack does nothing. The depth must stay at 0 and not wrap below it.
  Item.PopLockState();
  EXPECT_EQ(Item.GetLockStateDepth(), 0);
  // The lock manager's read-only switch is the object's ReadOnly flag.
  Item.SetLockReadOnly(true);
  EXPECT_TRUE(Item.ReadOnly());
  EXPECT_TRUE(Item.IsLockReadOnly());
}

TEST(ConfigObjectTest, LockRegionTable) {
  // Number 1 sits on the base itself and each further number adds 4096, so user 2 is at 12290 +
  // 4096 = 16386. Other processes lock the same bytes, so changing a base would stop them from
  // excluding each other.
  EXPECT_EQ(NumberedLockOffset(UserLockBase, 1), 12290u);
  EXPECT_EQ(NumberedLockOffset(UserLockBase, 2), 16386u);
  // User 4096 starts at 12290 + 4095 * 4096 = 16785410. One region of 4096 further gives 16789506,
  // which is where job 1 begins.
  EXPECT_EQ(NumberedLockOffset(UserLockBase, 4096) + LockRegionSize, 16789506u - 4096u + 4096u);
  EXPECT_EQ(NumberedLockOffset(JobLockBase, 1), 16789506u);
  EXPECT_EQ(NumberedLockOffset(StoreLockBase, 1), 33566722u);
  EXPECT_EQ(TableTransactionLockBase + 3, 16789507u);
  EXPECT_EQ(NumberedLockOffset(TableSharedLockBase, 1), 12289u);
  EXPECT_EQ(NumberedLockOffset(RoutineLockBase, 1), 33570817u);
  // The last user's region ends where the first job's begins (less the
  // small offsets), so a user number beyond 4096 would be a job's region.
  EXPECT_EQ(NumberedLockOffset(UserLockBase, 4097), JobLockBase);
  // Both ends of the number range are refused: 0 would fall below the base, and 4097 would land on
  // the first job.
  EXPECT_FALSE(IsValidLockObjectNumber(4097));
  EXPECT_FALSE(IsValidLockObjectNumber(0));
}

TEST(ConfigObjectTest, CounterAndBitSets) {
  // The counter is shared by the whole process, so its start depends on what ran earlier. Only the
  // step of one can be checked.
  int32_t A = NextGlobalObjectNumber();
  EXPECT_EQ(NextGlobalObjectNumber(), A + 1);
  uint32_t Bits = 0;
  // Bit numbers wrap at 32: 33 becomes bit 1, which is the value 2, and 65 tests that same bit.
  IncludeBit(Bits, 33);
  EXPECT_EQ(Bits, 2u);
  EXPECT_TRUE(IsBitSet(Bits, 1));
  EXPECT_TRUE(IsBitSet(Bits, 65));
  EXPECT_FALSE(IsBitSet(Bits, 0));
}

// ---- Collections ----

TEST(ConfigObjectsTest, AddFindRenameAndDuplicates) {
  TTestRoot Root;
  TTestItems Items(&Root);
  Items.SetParent(&Root);
  const int32_t LastID = Root.LastID;
  TTestItem* Users = Items.AddNamed("Users");
  EXPECT_EQ(Users->ID(), LastID + 1);
  EXPECT_EQ(Users->Parent(), &Items);
  EXPECT_TRUE(Root.Modified);
  // Lookup ignores case and trailing spaces. The duplicate check below follows the same rule, so
  // "users  " collides with "Users".
  EXPECT_EQ(Items.FindByName("USERS", false), Users);
  EXPECT_EQ(Items.FindByName("Users  ", false), Users);
  EXPECT_EQ(Items.FindByID(LastID + 1, false), Users);
  EXPECT_EQ(Items.FindByName("Nobody", false), nullptr);
  ExpectVXLError(401, "The test item Nobody does not exist", [&] { Items.FindByName("Nobody", true); });
  ExpectVXLError(401, "The test item 99 does not exist", [&] { Items.FindByID(99, true); });
  // The message shows the spelling of the item already present, not the text passed in. A refused
  // add, whether for a duplicate or a bad name, leaves the count unchanged.
  ExpectVXLError(400, "The test item Users already exists", [&] { Items.AddNamed("users  "); });
  EXPECT_EQ(Items.Count(), 1);
  ExpectVXLError(406, "", [&] { Items.AddNamed("9x"); });
  EXPECT_EQ(Items.Count(), 1);

  TTestItem* Other = Items.AddNamed("Other");
  // An item may take its own name in another case, because the duplicate check must not count the
  // item being renamed.
  EXPECT_NO_THROW(Items.Rename(Users, "USERS"));
  EXPECT_EQ(Users->Name(), "USERS");
  ExpectVXLError(400, "The test item Other already exists", [&] { Items.Rename(Users, "other"); });
  EXPECT_EQ(Other->Index(), 1);
}

TEST(ConfigObjectsTest, InsertDeleteRemoveRenumber) {
  TTestRoot Root;
  TTestItems Items(&Root);
  Items.SetParent(&Root);
  TTestItem* A = Items.AddNamed("A");
  TTestItem* C = Items.AddNamed("C");
  std::unique_ptr<TTestItem> B(static_cast<TTestItem*>(Items.CreateItem()));
  B->SetName("B");
  // The unique_ptr keeps ownership until Insert has returned, so an exception from it would not
  // leak the item. Inserting at 1 moves C from index 1 to 2.
  Items.Insert(1, B.get());
  TTestItem* BItem = B.release();
  EXPECT_EQ(BItem->Index(), 1);
  EXPECT_EQ(C->Index(), 2);
  // Remove takes the item out without freeing it and sets its state bit 3. The caller then owns
  // it, hence the delete below.
  Items.Remove(BItem);
  EXPECT_TRUE(BItem->IsStateBitSet(3));
  EXPECT_EQ(C->Index(), 1);
  EXPECT_EQ(Items.Count(), 2);
  delete BItem;
  // Delete also only drops the entry and closes the gap. A is still alive afterwards, so the test
  // frees it.
  Items.Delete(0);
  EXPECT_EQ(C->Index(), 0);
  delete A;
  Items.Clear();
  EXPECT_EQ(Items.Count(), 0);
  EXPECT_EQ(Items.Capacity(), 8);
}

TEST(ConfigObjectsTest, TemporaryCollectionNumbersItsItems) {
  TTestRoot Root;
  TTestItems Items(&Root);
  Items.SetParent(&Root);
  Items.SetTemporary(true);
  const int32_t LastID = Root.LastID;
  // A temporary collection numbers its items from 1 by itself. The root's LastID and Modified stay
  // untouched, so scratch items neither use up stored IDs nor cause a save.
  EXPECT_EQ(Items.AddNamed("A")->ID(), 1);
  EXPECT_EQ(Items.AddNamed("B")->ID(), 2);
  EXPECT_TRUE(Items.GetItem(0)->Temporary());
  EXPECT_FALSE(Root.Modified);
  EXPECT_EQ(Root.LastID, LastID);
}

TEST(ConfigObjectsTest, MaximumCountAndFullCollectionValidates) {
  TTestItems Items(nullptr, true, 2);
  Items.AddNamed("A");
  Items.AddNamed("B");
  ExpectVXLError(405, "The maximum number of test items has been reached (2)", [&] { Items.AddNamed("C"); });
  // A collection holding exactly its maximum is valid: a file saved full
  // must load again.
  EXPECT_NO_THROW(Items.Validate());
  TVXLMemoryStream S;
  Items.SaveToStream(S);
  TTestItems Back(nullptr, true, 2);
  S.SetPosition(0);
  Back.LoadFromStream(S);
  EXPECT_NO_THROW(Back.Validate());
  // SetCount does not enforce the maximum of 2. The excess shows up only when Validate runs.
  Back.SetCount(3);
  ExpectVXLError(405, "", [&] { Back.Validate(); });
}

TEST(ConfigObjectsTest, ValidateFindsDuplicatesNamingTheLaterItem) {
  TTestItems Items(nullptr);
  // SetCount creates unnamed items, and SetName does not look at siblings. This gets two equal
  // names past the check in AddNamed, as a damaged file could.
  Items.SetCount(2);
  Items.GetItem(0)->SetName("Dup");
  Items.GetItem(1)->SetName("DUP");
  ExpectVXLError(400, "The test item DUP already exists", [&] { Items.Validate(); });
}

TEST(ConfigObjectsTest, SaveSkipsSystemItems) {
  TTestItems Items(nullptr);
  Items.AddNamed("S1", true);
  Items.AddNamed("S2", true);
  for (const char* N : {"A", "B", "C"}) Items.AddNamed(N)->Extra = 5;
  TVXLMemoryStream S;
  Items.SaveToStream(S);
  S.SetPosition(0);
  // The stored count is 3, not 5. It has to match the records actually written, or a reader would
  // run past the end.
  EXPECT_EQ(S.ReadInt32(), 3);
  TTestItems Back(nullptr);
  S.SetPosition(0);
  Back.LoadFromStream(S);
  ASSERT_EQ(Back.Count(), 3);
  EXPECT_EQ(Back.GetItem(2)->Name(), "C");
  EXPECT_EQ(Back.GetItem(2)->Extra, 5);
  EXPECT_EQ(Back.GetItem(2)->Index(), 2);
  EXPECT_EQ(S.GetPosition(), S.GetSize());

  // A collection that does not own its items writes nothing at all, not even a count.
  TTestItems NotOwning(nullptr, false);
  NotOwning.Add(Items.Item(0));
  TVXLMemoryStream Empty;
  NotOwning.SaveToStream(Empty);
  EXPECT_EQ(Empty.GetSize(), 0);
}

TEST(ConfigObjectsTest, MergeLoadKeepsInstancesAndDropsVanishedItems) {
  TTestRoot Root;
  TTestItems Items(&Root);
  Items.SetParent(&Root);
  TTestItem* Sys = Items.AddNamed("Builtin", true);
  TTestItem* A = Items.AddNamed("A");
  TTestItem* B = Items.AddNamed("B");
  Items.AddNamed("Gone");
  // The stream: B (changed), then A, then a new item.
  TTestItems Source(nullptr);
  auto Put = [&](int32_t ID, const std::string& Name, int32_t Extra) {
    TTestItem* I = Source.AddNamed(Name);
    // Merging matches on ID, so the source items take the IDs of the items they stand for. B is
    // therefore found again although its name is now B2, while 77 matches nothing and becomes a
    // new item.
    I->SetID(ID);
    I->Extra = Extra;
  };
  Put(B->ID(), "B2", 7);
  Put(A->ID(), "A", 1);
  Put(77, "New", 2);
  TVXLMemoryStream S;
  Source.SaveToStream(S);
  S.SetPosition(0);
  Items.LoadFromStream(S);

  // The system item is not in the stream, yet survives in front. Behind it the items take the
  // stream's order: B, A, New. Pointers held to A and B stay valid, and "Gone" is reported to the
  // root as dropped.
  ASSERT_EQ(Items.Count(), 4);
  EXPECT_EQ(Items.Item(0), Sys);
  EXPECT_EQ(Items.Item(1), B);
  EXPECT_EQ(B->Name(), "B2");
  EXPECT_EQ(B->Extra, 7);
  EXPECT_EQ(Items.Item(2), A);
  EXPECT_EQ(Items.GetItem(3)->Name(), "New");
  for (int32_t I = 0; I < Items.Count(); ++I) EXPECT_EQ(Items.Item(I)->Index(), I);
  EXPECT_EQ(Root.Dropped, std::vector<std::string>{"Gone"});
}

TEST(ConfigObjectsTest, DamagedCountIsBoundedByTheBytesLeft) {
  TVXLMemoryStream S;
  // A billion items are announced but only 4 bytes follow, too few for one record, so the load
  // yields an empty collection without reserving memory for the count.
  S.WriteInt32(1000000000);
  S.WriteInt32(5);  // half a record
  S.SetPosition(0);
  TTestItems Items(nullptr);
  Items.LoadFromStream(S);
  EXPECT_EQ(Items.Count(), 0);
  TVXLMemoryStream N;
  N.WriteInt32(-4);
  N.SetPosition(0);
  Items.LoadFromStream(N);
  EXPECT_EQ(Items.Count(), 0);
}

TEST(ConfigObjectsTest, AssignEqualAndUniqueNames) {
  TTestItems A(nullptr), B(nullptr);
  A.AddNamed("col1");
  A.AddNamed("COL2");
  // Names are compared without case, so "col1" and "COL2" block Col1 and Col2, and 3 is the first
  // free number.
  EXPECT_EQ(A.GetUniqueName("Col"), "Col3");
  EXPECT_FALSE(A.IsEqual(B));
  B.Assign(A);
  EXPECT_TRUE(A.IsEqual(B));
  B.GetItem(1)->SetDescription("x");
  EXPECT_FALSE(A.IsEqual(B));

  std::string Name = A.GetUniqueTemporaryName("1Tmp");
  // A name may not start with a digit, so the leading 1 becomes an underscore. Calling rfind with
  // position 0 tests for a prefix.
  EXPECT_EQ(Name.rfind("_Tmp", 0), 0u) << Name;
  EXPECT_TRUE(A.FindByName(Name, false) == nullptr);

  // The comparison is reversed and case-sensitive, giving descending order. Lower-case letters
  // have higher codes than upper-case ones, so "col1" comes before "COL2".
  A.Sort([](TVXLConfigObject* X, TVXLConfigObject* Y) { return X->Name() < Y->Name() ? 1 : X->Name() > Y->Name() ? -1 : 0; });
  EXPECT_EQ(A.GetItem(0)->Name(), "col1");
}

TEST(ConfigObjectsTest, FlagsPassToItemsAndSystemItemsDoNotMarkModified) {
  TTestRoot Root;
  TTestItems Items(&Root);
  Items.SetParent(&Root);
  TTestItem* A = Items.AddNamed("A");
  // Adding A marked the root as modified, so the flag must be reset before the test can see what
  // SetDescription does.
  Root.Modified = false;
  // The flag reaches items already in the collection. While it is set, changing an item leaves the
  // root unmodified; once it is cleared, the same change counts again.
  Items.SetSessionTemporary(true);
  EXPECT_TRUE(A->SessionTemporary());
  A->SetDescription("changed");
  EXPECT_FALSE(Root.Modified);
  Items.SetSessionTemporary(false);
  A->SetDescription("again");
  EXPECT_TRUE(Root.Modified);
}

}  // namespace
}  // namespace configobject_test
}  // namespace vxl::test
