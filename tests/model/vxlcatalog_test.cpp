/*
 * Exercises a catalog against an in-memory root object: what a new one contains, the exact bytes
 * it saves, what a load refuses, and how table numbers and names are policed. The tests share no
 * state, since each builds its own root and catalogs. Most follow one path: change a catalog, save
 * it to a memory stream, rewind, load it into another catalog and compare. Saving and loading both
 * leave the modified flag clear, so the tests save first when they want to see whether a later
 * change sets it.
 */
#include "model/vxlcatalog.h"

#include <gtest/gtest.h>

#include "model/vxlmodeltest.h"
#include "model/vxlschema.h"
#include "model/vxltable.h"

namespace vxl::test {
namespace catalog_test {
namespace {

// Reads from position 0 whatever the current position, and leaves the stream at its end, so a
// caller that loads from it afterwards must rewind first.
TVXLBytes StreamBytes(TVXLMemoryStream& S) {
  TVXLBytes Bytes(static_cast<size_t>(S.GetSize()));
  S.SetPosition(0);
  S.ReadRaw(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  return Bytes;
}

// Appends the little-endian bytes of Value.
template <typename T>
void Put(TVXLBytes& Bytes, T Value) {
  // Lowest byte first: an int32_t of 4 becomes 04 00 00 00. A negative value is sign-extended by
  // the cast, and its low bytes stay the same.
  for (size_t I = 0; I < sizeof(T); ++I) Bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * I)));
}
// A 4-byte length and then the bare characters, with no terminator: "Default" takes 4 + 7 = 11
// bytes.
void PutString(TVXLBytes& Bytes, const std::string& Text) {
  Put<int32_t>(Bytes, static_cast<int32_t>(Text.size()));
  Bytes.insert(Bytes.end(), Text.begin(), Text.end());
}

// Adds a table named Name with table number Number to Schema.
TVXLBaseTable* AddTable(TVXLSchema& Schema, const std::string& Name, int32_t Number) {
  // The schema owns the table once it is added. The pointer returned is borrowed, so a caller
  // deletes it only after taking it out of the list with Remove.
  std::unique_ptr<TVXLBaseTable> Table(static_cast<TVXLBaseTable*>(Schema.BaseTables().CreateItem()));
  Table->SetName(Name);
  Table->SetTableNumber(Number);
  return Schema.BaseTables().AddOwned(std::move(Table));
}

TEST(CatalogTest, NewCatalogAndItsStream) {
  TTestRoot Root;
  TVXLCatalog Catalog(&Root);
  EXPECT_EQ(Catalog.ID(), 1);
  // IDs come from one counter for the whole catalog. The schemas hold 3 and 4 here, so the next
  // object created gets 5.
  EXPECT_EQ(Catalog.LastID(), 4);
  EXPECT_TRUE(Catalog.GetModified());
  EXPECT_FALSE(Root.Modified) << "catalog changes never mark the configuration";
  ASSERT_EQ(Catalog.Schemas().Count(), 2);
  EXPECT_EQ(Catalog.InformationSchema()->ID(), 3);
  EXPECT_TRUE(Catalog.InformationSchema()->System());
  EXPECT_EQ(Catalog.DefaultSchema()->ID(), 4);
  EXPECT_EQ(Catalog.DefaultSchema()->Name(), "Default");

  TVXLMemoryStream S;
  Catalog.SaveToStream(S);
  EXPECT_FALSE(Catalog.GetModified());
  TVXLBytes Expected;
  // The layout expected is version, last ID, number of schemas, then each schema with its ID
  // first. Any change of field order or width breaks this comparison.
  Put<int64_t>(Expected, 20200);
  Put<int32_t>(Expected, 4);
  Put<int32_t>(Expected, 1);  // the Information schema is not written
  Put<int32_t>(Expected, 4);
  PutString(Expected, "Default");
  PutString(Expected, "Default Schema");
  Expected.push_back(0);  // Hidden
  Expected.push_back(0);  // ReadOnly
  PutString(Expected, "System");
  Put<int32_t>(Expected, 0);  // privileges
  for (int I = 0; I < 4; ++I) Put<int32_t>(Expected, 0);  // tables, views, procedures, functions
  EXPECT_EQ(StreamBytes(S), Expected);
}

TEST(CatalogTest, VersionGateOfTheWholeStream) {
  TTestRoot Root;
  for (int64_t Version : {int64_t{20200}, int64_t{20201}}) {
    TVXLCatalog Source(&Root);
    Source.SetVersion(Version);
    TVXLMemoryStream S;
    Source.SaveToStream(S);
    // The writer always writes its own version: a newer one is a stream of
    // a newer engine.
    S.SetPosition(0);
    // Overwrites just the first eight bytes, leaving the rest of the stream valid, so the version
    // alone decides the outcome.
    S.WriteInt64(Version);
    S.SetPosition(0);
    TVXLCatalog Target(&Root);
    if (Version == 20200) {
      Target.LoadFromStream(S);
      EXPECT_FALSE(Target.GetModified());
    } else {
      ExpectVXLError(100,
                     "There is an error in the metadata for the catalog  (Signature, password, character set "
                     "(ANSI/Unicode), or version number mismatch)",
                     [&] { Target.LoadFromStream(S); });
      EXPECT_EQ(S.GetPosition(), 8) << "nothing after the version is read";
    }
  }
}

TEST(CatalogTest, SetVersionStoresAnyDifferentValue) {
  TTestRoot Root;
  TVXLCatalog Catalog(&Root);
  TVXLMemoryStream S;
  Catalog.SaveToStream(S);
  // Setting the value already held leaves the flag clear; a different one sets it, even a lower
  // one such as 10000.
  Catalog.SetVersion(20200);
  EXPECT_FALSE(Catalog.GetModified());
  Catalog.SetVersion(10000);
  EXPECT_EQ(Catalog.Version(), 10000);
  EXPECT_TRUE(Catalog.GetModified());
}

TEST(CatalogTest, ChangesOfCatalogObjectsMarkTheCatalog) {
  TTestRoot Root;
  TVXLCatalog Catalog(&Root);
  TVXLMemoryStream S;
  Catalog.SaveToStream(S);
  TVXLBaseTable* Table = AddTable(*Catalog.DefaultSchema(), "T1", 1);
  EXPECT_EQ(Table->ID(), 5);
  EXPECT_TRUE(Catalog.GetModified());
  EXPECT_FALSE(Root.Modified);
  // Each save clears the flag again, so the next check proves that the one change after it set the
  // flag. The stream just grows, as its content is not read here.
  Catalog.SaveToStream(S);
  Table->SetDescription("d");
  EXPECT_TRUE(Catalog.GetModified());
  Catalog.SaveToStream(S);
  Table->Grant(Root.System, Root.Public, ptSelect);
  EXPECT_TRUE(Catalog.GetModified()) << "grants mark the catalog too";
  EXPECT_EQ(Catalog.LastID(), 6);
}

TEST(CatalogTest, NextTableNumberStaysWithinTheLockRegions) {
  TTestRoot Root;
  TVXLCatalog Catalog(&Root);
  EXPECT_EQ(Catalog.NextTableNumber(), 1);
  EXPECT_EQ(Catalog.NextRoutineNumber(), 1);
  // Added out of order and with a gap: 1, 2 and 4 are taken, so the answer is the lowest free
  // number, 3, and not the highest plus one.
  AddTable(*Catalog.DefaultSchema(), "T4", 4);
  AddTable(*Catalog.DefaultSchema(), "T1", 1);
  AddTable(*Catalog.DefaultSchema(), "T2", 2);
  AddTable(*Catalog.InformationSchema(), "Other", 3);
  EXPECT_EQ(Catalog.NextTableNumber(), 3) << "only the Default schema counts";

  // Every number taken: the next would place the table's regions onto the
  // database's own.
  TVXLCatalog Full(&Root);
  // The tables go straight into the virtual list, which does not own them; the vector below does.
  TVXLVirtualTables& All = Full.DefaultSchema()->VirtualTables();
  std::vector<std::unique_ptr<TVXLBaseTable>> Tables;
  for (int32_t N = 1; N <= MaxTableNumber; ++N) {
    Tables.push_back(std::make_unique<TVXLBaseTable>(&Root, &Full));
    Tables.back()->SetTableNumber(N);
    All.Add(Tables.back().get());
  }
  ExpectVXLError(405, "The maximum number of table or views has been reached (4096)",
                 [&] { Full.NextTableNumber(); });
  // The vector is declared after the catalog and so is destroyed before it. Without this the list
  // would still point to deleted tables when the catalog goes.
  All.Clear();
}

TEST(CatalogTest, StreamedTableNumberOutsideTheRangeIsRefused) {
  TTestRoot Root;
  // One below the range, one above it (1 to 4096 is valid) and a negative number. SetTableNumber
  // accepts them all, so the refusal has to come from the load.
  for (int32_t Number : {0, 4097, -1}) {
    TVXLCatalog Source(&Root);
    AddTable(*Source.DefaultSchema(), "T1", 1)->SetTableNumber(Number);
    TVXLMemoryStream S;
    Source.SaveToStream(S);
    S.SetPosition(0);
    TVXLCatalog Target(&Root);
    ExpectVXLError(100, "", [&] { Target.LoadFromStream(S); });
  }
}

TEST(CatalogTest, SchemaRefusesTheTable4096AndTakesItBackOut) {
  TTestRoot Root;
  TVXLCatalog Catalog(&Root);
  TVXLSchema& Schema = *Catalog.DefaultSchema();
  // Unnamed, unchecked tables fill the list quickly.
  Schema.BaseTables().SetCount(MaxTableNumber - 1);
  Schema.RebuildVirtualTables();
  ASSERT_EQ(Schema.VirtualTables().Count(), 4095);
  auto Table = std::make_unique<TVXLBaseTable>(&Root, &Catalog);
  Table->SetName("One_Too_Many");
  ExpectVXLError(405, "The maximum number of table or views has been reached (4096)",
                 [&] { Schema.BaseTables().AddOwned(std::move(Table)); });
  // The failed add must leave both lists as they were, at 4095, one fewer than the highest table
  // number.
  EXPECT_EQ(Schema.BaseTables().Count(), 4095);
  EXPECT_EQ(Schema.VirtualTables().Count(), 4095);
  EXPECT_EQ(Schema.BaseTables().FindByName("One_Too_Many", false), nullptr);
}

TEST(CatalogTest, TableNamesAreUniqueAcrossTheSchemaLists) {
  TTestRoot Root;
  TVXLCatalog Catalog(&Root);
  TVXLSchema& Schema = *Catalog.DefaultSchema();
  AddTable(Schema, "Orders", 1);
  std::unique_ptr<TVXLBaseTable> Temp(static_cast<TVXLBaseTable*>(Schema.TemporaryTables().CreateItem()));
  // Differs from the existing name in case only and goes to another list of the schema. The error
  // quotes the existing spelling.
  Temp->SetName("ORDERS");
  ExpectVXLError(400, "The table Orders already exists", [&] { Schema.TemporaryTables().AddOwned(std::move(Temp)); });
  EXPECT_EQ(Schema.TemporaryTables().Count(), 0);
}

TEST(CatalogTest, SavedReloadedAndMergedKeepsInstances) {
  TTestRoot Root;
  TVXLCatalog Source(&Root);
  TVXLBaseTable* T1 = AddTable(*Source.DefaultSchema(), "T1", 1);
  TVXLBaseTable* T2 = AddTable(*Source.DefaultSchema(), "T2", 2);
  TVXLMemoryStream S;
  Source.SaveToStream(S);

  TVXLCatalog Copy(&Root);
  S.SetPosition(0);
  Copy.LoadFromStream(S);
  EXPECT_TRUE(Copy.IsEqual(Source));
  EXPECT_EQ(Copy.LastID(), Source.LastID());
  TVXLSchema* CopySchema = Copy.DefaultSchema();
  ASSERT_EQ(CopySchema->VirtualTables().Count(), 2);
  TVXLConfigObject* CopyT2 = CopySchema->BaseTables().FindByName("T2", true);

  // Another process drops T1 and changes T2; the merge keeps T2's instance
  // and the schema's, and reports T1 as dropped.
  Source.DefaultSchema()->BaseTables().Remove(T1);
  // Remove gives the table back to the caller, so it has to be deleted here.
  delete T1;
  T2->SetDescription("changed");
  // Drops the first image, so that position 0 holds the second one when the copy loads again.
  S.Clear();
  Source.SaveToStream(S);
  S.SetPosition(0);
  Copy.LoadFromStream(S);
  EXPECT_EQ(Copy.DefaultSchema(), CopySchema);
  ASSERT_EQ(CopySchema->BaseTables().Count(), 1);
  // Compares pointers and not content: references held to T2 from before the second load must stay
  // valid after it.
  EXPECT_EQ(CopySchema->BaseTables().Item(0), CopyT2);
  EXPECT_EQ(CopyT2->Description(), "changed");
  ASSERT_EQ(CopySchema->VirtualTables().Count(), 1);
  EXPECT_EQ(CopySchema->VirtualTables().Item(0), CopyT2);
  EXPECT_EQ(Root.Dropped, std::vector<std::string>{"T1"});
  EXPECT_TRUE(Copy.IsEqual(Source));
  EXPECT_FALSE(Copy.GetModified());
}

}  // namespace
}  // namespace catalog_test
}  // namespace vxl::test
