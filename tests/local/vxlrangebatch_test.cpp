// Key ranges walked by the indexed cursor inside a walk read the range's
// rows ahead in batches past the row cache. What a walk shows must be what
// the table holds for the session: its own uncommitted changes (which live
// in its cache only), another session's commits, a rollback.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/vxlmemfilemgr.h"
#include "local/storage/vxlindexedcursor.h"
#include "local/vxltablemgrtest.h"

namespace vxl::test {
namespace rangebatch_test {
namespace {

// Items(ID primary key, Qty indexed, Name); index 1 is Qty.
struct TRangeTable {
  explicit TRangeTable(TVXLFileManager& FM) : Db(FM) {
    Items = &Db.AddTable("Items", 1,
                         {{"ID", DataTypeInteger}, {"Qty", DataTypeInteger}, {"Name", DataTypeCharacter, SubTypeVarChar, 20}});
    Db.AddKey(*Items, "ItemsPK", ctPrimaryKey, {"ID"});
    Db.AddIndex(*Items, "ItemsQty", itNormal, {"Qty"});
    // The smallest row cache: it holds few of the rows, as a large table's
    // cache does.
    Items->SetMaxRowBufferSize(MinRowBufferSize);
    Db.Finish(*Items);
    M = &Db.Open(*Items);
    C = std::make_unique<TVXLIndexedLocalCursor>(*M, "C", false, false);
  }
  void Insert(int32_t ID, std::optional<int32_t> Qty, const std::string& Name) {
    auto Row = C->CreateRow();
    C->InitializeRow(*Row);
    Row->RowValues().GetValue(1)->SetAsInteger(ID);
    if (Qty) Row->RowValues().GetValue(2)->SetAsInteger(*Qty);
    else Row->RowValues().GetValue(2)->SetNull(true);
    Row->RowValues().GetValue(3)->SetAsString(Name);
    C->InsertRow(*Row);
  }
  // Finds the row by its primary key and changes it (Qty nullopt: delete).
  void Change(int32_t ID, std::optional<int32_t> Qty, const std::string& Name) {
    C->SetActiveIndex(0);
    TVXLContainedCursorKeyValues Key(*C);
    Key.GetValue(0)->SetAsInteger(ID);
    ASSERT_TRUE(C->FindKey(Key, false, false));
    auto Row = C->CreateRow();
    C->GetCurrentRow(*Row, true);
    if (!Qty) {
      C->DeleteRow(*Row);
      return;
    }
    Row->RowValues().GetValue(2)->SetAsInteger(*Qty);
    Row->RowValues().GetValue(3)->SetAsString(Name);
    C->UpdateRow(*Row);
  }
  // "Qty:ID:Name" of the range's rows in index order, walked as one walk.
  std::vector<std::string> Range(int32_t Low, int32_t High) {
    C->SetActiveIndex(1);
    TVXLContainedCursorKeyValues Lo(*C), Hi(*C);
    Lo.GetValue(0)->SetAsInteger(Low);
    Hi.GetValue(0)->SetAsInteger(High);
    std::vector<std::string> Out;
    TVXLCursorWalk Walk(*C);
    C->SetRange(Lo, Hi);
    auto Row = C->CreateRow();
    for (C->First(); !C->Eof(); C->Next()) {
      C->GetRow(*Row);
      TVXLValues& V = Row->RowValues();
      Out.push_back(V.GetValue(2)->GetAsString() + ":" + V.GetValue(1)->GetAsString() + ":" + V.GetValue(3)->GetAsString());
    }
    C->CancelRange();
    return Out;
  }
  int64_t RowReads() const { return M->GetRowsetManager()->Reads; }
  TTestDatabase Db;
  TVXLBaseTable* Items;
  TVXLTableManager* M;
  std::unique_ptr<TVXLIndexedLocalCursor> C;
};

// The rows as a plain map: ID -> (Qty, Name); Qty < 0 stands for NULL.
using TModel = std::map<int32_t, std::pair<int32_t, std::string>>;

// Rows of the model in [Low, High] in index order: key, then the order the
// rows were inserted in (their row ids), which for this data is ID order.
std::vector<std::string> Expected(const TModel& Rows, int32_t Low, int32_t High) {
  std::vector<std::tuple<int32_t, int32_t, std::string>> In;
  for (const auto& [ID, R] : Rows)
    if (R.first >= 0 && R.first >= Low && R.first <= High) In.emplace_back(R.first, ID, R.second);
  std::sort(In.begin(), In.end());
  std::vector<std::string> Out;
  for (const auto& [Qty, ID, Name] : In) Out.push_back(std::to_string(Qty) + ":" + std::to_string(ID) + ":" + Name);
  return Out;
}

constexpr int32_t RowCount = 1500;

TModel Fill(TRangeTable& T) {
  TModel Rows;
  for (int32_t ID = 1; ID <= RowCount; ++ID) {
    // 40 keys with about 37 rows each (their entries span several leaves),
    // and NULL keys, which no range holds.
    const int32_t Qty = ID % 41 == 0 ? -1 : (ID * 37) % 40;
    const std::string Name = "n" + std::to_string(ID * 7 % 1000);
    T.Insert(ID, Qty < 0 ? std::nullopt : std::optional<int32_t>(Qty), Name);
    Rows[ID] = {Qty, Name};
  }
  return Rows;
}

struct TRangeCase {
  const char* Name;
  int32_t Low, High;
};

const TRangeCase Ranges[] = {
    {"every key", 0, 39},        {"one key", 17, 17},        {"first key", 0, 0},   {"last key", 39, 39},
    {"a few keys", 10, 14},      {"empty: low above high", 14, 10}, {"below every key", -10, -1},
    {"above every key", 40, 99}, {"over the lower end", -5, 2},
};

TEST(RangeBatches, AWalkOverAKeyRangeShowsItsRowsInIndexOrderInFewReads) {
  TVXLMemoryFileManager FM;
  TRangeTable Writer(FM);
  const TModel Rows = Fill(Writer);
  // A session whose cache holds none of the rows.
  TRangeTable Reader(FM);
  for (const TRangeCase& R : Ranges) {
    SCOPED_TRACE(R.Name);
    const int64_t Before = Reader.RowReads();
    const std::vector<std::string> Want = Expected(Rows, R.Low, R.High);
    EXPECT_EQ(Reader.Range(R.Low, R.High), Want);
    // Rows close together come in one read.
    if (Want.size() >= 100) {
      EXPECT_LT(Reader.RowReads() - Before, static_cast<int64_t>(Want.size()) / 4);
    }
  }
}

TEST(RangeBatches, AWalkShowsOwnUncommittedChangesOthersCommitsAndRollbacks) {
  TVXLMemoryFileManager FM;
  TRangeTable Writer(FM);
  TModel Rows = Fill(Writer);
  TRangeTable Reader(FM);
  ASSERT_EQ(Reader.Range(10, 20), Expected(Rows, 10, 20));

  // Its own changes in a transaction live in its cache only.
  Reader.Db.DB.StartTransaction({});
  TModel Changed = Rows;
  const struct {
    int32_t ID;
    std::optional<int32_t> Qty;
  } Changes[] = {{1, 15}, {2, 30}, {3, std::nullopt}, {400, 12}, {401, 12}};
  for (const auto& C : Changes) {
    Reader.Change(C.ID, C.Qty, "changed");
    if (C.Qty) Changed[C.ID] = {*C.Qty, "changed"};
    else Changed.erase(C.ID);
  }
  EXPECT_EQ(Reader.Range(10, 20), Expected(Changed, 10, 20)) << "inside the transaction";
  EXPECT_EQ(Reader.Range(0, 39), Expected(Changed, 0, 39)) << "inside the transaction";
  Reader.Db.DB.Rollback();
  EXPECT_EQ(Reader.Range(10, 20), Expected(Rows, 10, 20)) << "after the rollback";

  // Another session's commits show at the next walk.
  Writer.Insert(RowCount + 1, 12, "new");
  Rows[RowCount + 1] = {12, "new"};
  Writer.Change(5, 11, "moved");
  Rows[5] = {11, "moved"};
  Writer.Change(6, std::nullopt, "");
  Rows.erase(6);
  EXPECT_EQ(Reader.Range(10, 20), Expected(Rows, 10, 20)) << "after the other session's commits";

  // Its own committed change, written to the file.
  Reader.Change(7, 13, "own");
  Rows[7] = {13, "own"};
  EXPECT_EQ(Reader.Range(10, 20), Expected(Rows, 10, 20)) << "after its own commit";
  EXPECT_EQ(Writer.Range(10, 20), Expected(Rows, 10, 20)) << "seen by the other session";
}

}  // namespace
}  // namespace rangebatch_test
}  // namespace vxl::test
