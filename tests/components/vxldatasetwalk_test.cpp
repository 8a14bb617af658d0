// A randomized walk over a table component of a few thousand rows, each
// step checked against a model of the rows in the order of the active
// index: navigation across the buffer window, bookmarks, Locate and Lookup,
// filters, index switches, inserts, edits and deletes, and another
// session's writes after Refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

#include "components/vxldstest.h"

namespace vxl::test {
namespace datasetwalk_test {
namespace {

// Keeps a plain in-memory copy of the table beside a real table component and applies the same
// random operation to both. After each step the dataset's current row must equal the row at the
// model's position in the expected order. That order is rebuilt whenever rows, filter or index
// change, and operations that move the dataset also move the model's position. Every 150 steps a
// full pass compares the whole sequence. A failure names its step and operation.
struct TModelRow {
  std::string Name;
  std::optional<int32_t> A;
};

class DataSetWalk : public DataSetTest {
 protected:
  // The map is sorted by ID, so walking it gives the primary key order without a sort.
  std::map<int32_t, TModelRow> Rows;
  bool ByName = false;
  bool Filtered = false;

  static std::string Lower(std::string S) {
    // The cast to unsigned char is required because tolower is undefined for negative char values.
    for (char& C : S) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return S;
  }
  // Six letters from N, each of a random case: unique ignoring case.
  static std::string NameOf(int32_t N, std::mt19937& Rng) {
    std::string S(6, 'a');
    // N is written as a base-26 number with its last digit on the right, so 7 becomes "aaaaah" and
    // 9007 becomes "aaanil", before the random choice of case. Different N below 26 to the sixth
    // power therefore give different names.
    for (int I = 5; I >= 0; --I, N /= 26)
      S[static_cast<size_t>(I)] = static_cast<char>((Rng() % 2 ? 'a' : 'A') + N % 26);
    return S;
  }
  // A row without A is hidden under the filter, as a comparison with null is not true in SQL.
  bool Visible(const TModelRow& R) const { return !Filtered || (R.A && *R.A > 500); }
  // The IDs in the order the dataset shows them.
  std::vector<int32_t> View() const {
    std::vector<int32_t> V;
    for (const auto& [Id, R] : Rows)
      if (Visible(R)) V.push_back(Id);
    // Comparing in lower case matches the ANSI_CI collation of the index. Names are unique without
    // case, so no ties can leave the order open.
    if (ByName)
      std::sort(V.begin(), V.end(),
                [&](int32_t X, int32_t Y) { return Lower(Rows.at(X).Name) < Lower(Rows.at(Y).Name); });
    return V;
  }
  // An ID that is not in V yields V.size(), which the range check after each step catches.
  static int32_t IndexOf(const std::vector<int32_t>& V, int32_t Id) {
    return static_cast<int32_t>(std::find(V.begin(), V.end(), Id) - V.begin());
  }
  void CheckCurrent(TVXLTable& T, int32_t Id, const std::string& Step) {
    ASSERT_EQ(T.FieldByName("ID").AsInteger(), Id) << Step;
    const TModelRow& R = Rows.at(Id);
    EXPECT_EQ(T.FieldByName("Name").AsString(), R.Name) << Step;
    EXPECT_EQ(T.FieldByName("A").IsNull(), !R.A.has_value()) << Step;
    if (R.A) {
      EXPECT_EQ(T.FieldByName("A").AsInteger(), *R.A) << Step;
    }
  }
};

class WalkLink : public TVXLDataLink {};

TEST_F(DataSetWalk, RandomStepsAgreeWithTheModel) {
  // The fixed seed gives the same walk on each run, so a failing step can be repeated.
  std::mt19937 Rng(20261214);
  Exec("CREATE TABLE W (ID INTEGER PRIMARY KEY, Name VARCHAR(10) COLLATE ANSI_CI, A INTEGER, Note CLOB)");
  Exec("CREATE INDEX WName ON W (Name)");
  constexpr int32_t Count = 2000;
  auto Filler = NewTable("W");
  Filler->Open();
  Db->StartTransaction();
  for (int32_t Id = 1; Id <= Count; ++Id) {
    // 7 and 9000 have no common factor, so the 2000 numbers are all different though not in ID
    // order: ID 1285 gives 8995 and ID 1286 gives 2. Rows inserted later use 9000 + ID and cannot
    // collide with them.
    TModelRow R{NameOf(Id * 7 % 9000, Rng), std::nullopt};
    if (Rng() % 5) R.A = static_cast<int32_t>(Rng() % 1000);
    Filler->Append();
    Filler->FieldByName("ID").SetAsInteger(Id);
    Filler->FieldByName("Name").SetAsString(R.Name);
    if (R.A) Filler->FieldByName("A").SetAsInteger(*R.A);
    Filler->Post();
    Rows[Id] = R;
  }
  Db->Commit();
  Filler.reset();
  // Rows with a large object beside the values the walk reads.
  EXPECT_GT(Exec("UPDATE W SET Note = 'note ' || CAST(ID AS VARCHAR(10)) WHERE ID < 100"), 0);

  auto T = NewTable("W");
  TVXLDataSource Source(nullptr);
  Source.SetDataSet(T.get());
  WalkLink Grid;
  // A window of 12 rows over some 2000 makes moves cross its edges often. The dataset takes its
  // BufferCount from this link.
  Grid.SetBufferCount(12);
  Grid.SetDataSource(&Source);
  T->Open();
  EXPECT_EQ(T->BufferCount(), 12);
  int32_t NextId = Count + 1;
  std::vector<int32_t> V = View();
  int32_t Pos = 0;
  std::optional<std::pair<int32_t, TVXLBookmark>> Mark;  // ID and bookmark, same index
  for (int32_t Step = 0; Step < 500; ++Step) {
    const int32_t Op = static_cast<int32_t>(Rng() % 16);
    const std::string What = "step " + std::to_string(Step) + " op " + std::to_string(Op);
    // N is the number of visible rows before the operation; the cases that change V still use the
    // old count.
    const int32_t N = static_cast<int32_t>(V.size());
    switch (Op) {
      case 0: T->First(); Pos = 0; break;
      case 1: T->Last(); Pos = N - 1; break;
      case 2:
      case 3: {
        T->Next();
        // Next on the last row sets Eof but leaves that row current, so the model's position is
        // held at N - 1. Prior does the same at the top.
        if (Pos == N - 1) {
          EXPECT_TRUE(T->Eof()) << What;
        }
        Pos = std::min(Pos + 1, N - 1);
        break;
      }
      case 4: {
        T->Prior();
        if (Pos == 0) {
          EXPECT_TRUE(T->Bof()) << What;
        }
        Pos = std::max(Pos - 1, 0);
        break;
      }
      case 5: {
        // D lies between -30 and 30, and MoveBy returns the rows really moved: from position 5
        // with D = -30 the result is -5.
        const int32_t D = static_cast<int32_t>(Rng() % 61) - 30;
        const int32_t Want = std::clamp(Pos + D, 0, N - 1);
        EXPECT_EQ(T->MoveBy(D), Want - Pos) << What;
        Pos = Want;
        break;
      }
      case 6:
        // The mark is used only while its row exists and is visible; otherwise this step takes a
        // new one at the current row.
        if (Mark && Rows.count(Mark->first) && Visible(Rows.at(Mark->first))) {
          T->GotoBookmark(Mark->second);
          Pos = IndexOf(V, Mark->first);
        } else {
          Mark = std::make_pair(V[static_cast<size_t>(Pos)], T->GetBookmark());
        }
        break;
      case 7: {
        const int32_t Id = V[Rng() % V.size()];
        const std::string Name = Rows.at(Id).Name;
        std::string Key = Rng() % 2 ? Lower(Name) : Name;
        ASSERT_TRUE(T->Locate("Name", {TVXLVariant::String(Key)}, loCaseInsensitive)) << What;
        Pos = IndexOf(V, Id);
        break;
      }
      case 8: {
        // The range reaches past NextId, so unused, deleted and filtered IDs are looked up too,
        // and each must give null. Pos stays as it is, so the check after the switch shows that
        // the current row did not move.
        const int32_t Id = static_cast<int32_t>(Rng() % (NextId + 5)) + 1;
        const std::vector<TVXLVariant> R = T->Lookup("ID", {TVXLVariant::Integer(Id)}, "Name;A");
        const bool Known = Rows.count(Id) && Visible(Rows.at(Id));
        EXPECT_EQ(R[0].IsNull(), !Known) << What;
        if (Known) {
          EXPECT_EQ(R[0].Str, Rows.at(Id).Name) << What;
        }
        // Lookup moves the cursor, not the dataset.
        break;
      }
      case 9:
        Filtered = !Filtered;
        if (Filtered) T->SetFilterText("A > 500");
        T->SetFiltered(Filtered);
        V = View();
        // Changing Filtered puts the dataset on its first row.
        Pos = 0;
        Mark.reset();
        break;
      case 10: {
        const int32_t Id = V[static_cast<size_t>(Pos)];
        // Switching the index keeps the current row but changes its place, so the position is
        // found again by ID. A bookmark made under the old index must be reported as invalid.
        ByName = !ByName;
        T->SetIndexName(ByName ? "WName" : "");
        V = View();
        Pos = IndexOf(V, Id);
        if (Mark) {
          EXPECT_FALSE(T->BookmarkValid(Mark->second)) << What;
          Mark.reset();
        }
        break;
      }
      case 11:
      case 12: {
        const int32_t Id = NextId++;
        // A is between 501 and 900, so the new row passes the filter and is certain to be found in
        // V.
        TModelRow R{NameOf(9000 + Id, Rng), static_cast<int32_t>(501 + Rng() % 400)};
        T->Insert();
        T->FieldByName("ID").SetAsInteger(Id);
        T->FieldByName("Name").SetAsString(R.Name);
        T->FieldByName("A").SetAsInteger(*R.A);
        T->Post();
        Rows[Id] = R;
        V = View();
        Pos = IndexOf(V, Id);
        break;
      }
      case 13:
      case 14: {
        const int32_t Id = V[static_cast<size_t>(Pos)];
        // Staying above 500 keeps the edited row visible. A plays no part in either order, so Pos
        // remains right.
        const int32_t A = static_cast<int32_t>(501 + Rng() % 400);
        T->Edit();
        EXPECT_EQ(T->FieldByName("A").OldValue().IsNull(), !Rows.at(Id).A.has_value()) << What;
        T->FieldByName("A").SetAsInteger(A);
        T->Post();
        Rows.at(Id).A = A;
        V = View();
        break;
      }
      case 15: {
        // The last visible row is not deleted, because the other operations need at least one row
        // in V.
        if (N < 2) break;
        const int32_t Id = V[static_cast<size_t>(Pos)];
        T->Delete();
        Rows.erase(Id);
        if (Mark && Mark->first == Id) Mark.reset();
        // The old order is needed to name the neighbour: with {4, 7, 9}, deleting 7 leads to 9,
        // and deleting 9 leads back to 7.
        const std::vector<int32_t> Old = V;
        V = View();
        const int32_t Now = T->FieldByName("ID").AsInteger();
        // The row after the deleted one, or before it at the end.
        const int32_t After = Pos + 1 < N ? Old[static_cast<size_t>(Pos + 1)] : Old[static_cast<size_t>(Pos - 1)];
        EXPECT_EQ(Now, After) << What;
        Pos = IndexOf(V, Now);
        break;
      }
    }
    ASSERT_FALSE(V.empty());
    ASSERT_LT(Pos, static_cast<int32_t>(V.size()));
    CheckCurrent(*T, V[static_cast<size_t>(Pos)], What);
    // A fatal assertion in CheckCurrent returns only from that helper, so the walk has to stop
    // itself here.
    if (HasFatalFailure()) return;
    EXPECT_LT(Grid.ActiveRecord(), Grid.BufferCount()) << What;
    if (Step % 150 == 149) {
      // The full pass ends at Eof, so the bookmark brings the dataset back to the row that Pos
      // stands for.
      const TVXLBookmark Here = T->GetBookmark();
      std::vector<int32_t> Seen;
      for (T->First(); !T->Eof(); T->Next()) Seen.push_back(T->FieldByName("ID").AsInteger());
      EXPECT_EQ(Seen, V) << What;
      T->GotoBookmark(Here);
    }
  }

  // Another session's rows, seen after Refresh.
  std::unique_ptr<TVXLSession> Other(NewSession(nullptr, "Other"));
  std::unique_ptr<TVXLDatabase> D2(new TVXLDatabase(nullptr));
  D2->SetSessionName("Other");
  D2->SetDatabaseName("Db2");
  D2->SetDatabase("Db");
  // The value 999 passes the filter in case the walk ended with it on, and NextId is an ID not
  // used so far.
  D2->Execute("INSERT INTO W (ID, Name, A) VALUES (" + std::to_string(NextId) + ", 'zzzzzz', 999)");
  T->Refresh();
  EXPECT_TRUE(T->Locate("ID", {TVXLVariant::Integer(NextId)}, 0));
  EXPECT_EQ(T->FieldByName("Name").AsString(), "zzzzzz");
  D2.reset();
}

}  // namespace
}  // namespace datasetwalk_test
}  // namespace vxl::test
