/*
 * Checks how store file entries and lists of them stream, and how a store manager passes files in
 * pieces to the store behind it. BackupEntry supplies one filled entry whose byte counts the tests
 * work out by hand, and HexOf shows raw stream bytes. The public calls of the manager reach the Do
 * hooks of MapStoreManager, which keeps the files in a map. A transfer runs as a Begin call, then
 * pieces, then an End call, and the hooks remember the current name and offset between them. A
 * name argument that is not plain has to be refused before a hook can change the map.
 */
#include "model/vxlstoremgr.h"

#include <gtest/gtest.h>

#include <map>

#include "vxlfoldertest.h"

namespace vxl {
namespace storemgr_test {
namespace {

using test::ErrorOf;

// Walks the whole buffer by index, so the stream's position neither matters nor moves. Each byte
// gives its high half first: 0x1F becomes "1F".
std::string HexOf(TVXLMemoryStream& S) {
  static const char* Digits = "0123456789ABCDEF";
  std::string Hex;
  for (int64_t I = 0; I < S.GetSize(); ++I) {
    const uint8_t B = S.GetBuffer()[static_cast<size_t>(I)];
    Hex += Digits[B >> 4];
    Hex += Digits[B & 15];
  }
  return Hex;
}

// The string lengths feed the sums in the tests below. A string streams as a 4-byte length plus
// its characters, so the 14-character name takes 18 bytes and the table names take 13, 10 and 9.
TVXLStoreFile BackupEntry() {
  TVXLStoreFile F;
  F.Kind = sfBackup;
  F.Name = "Nightly.VXLBkp";
  F.Description = "not streamed";
  F.DatabaseName = "Sales";
  F.DatabasePath = "/data/sales";
  F.CreatedOn = 63800000000000LL;
  F.MadeBy = "Administrator";
  F.CompressionLevel = 6;
  F.Size = 123456789012LL;
  F.IncludesCatalog = true;
  F.SetTableCount(3);
  F.TableName(0) = "Customers";
  F.TableName(1) = "Orders";
  F.TableName(2) = "Items";
  return F;
}

TEST(StoreFile, AnEmptyListStreamsAsItsCount) {
  TVXLStoreFilesList List;
  TVXLMemoryStream S;
  List.SaveToStream(S);
  EXPECT_EQ(HexOf(S), "00000000");
}

TEST(StoreFile, EachKindStreamsItsOwnFields) {
  struct Case {
    TVXLStoreFileKind Kind;
    int64_t Bytes;  // record size for the backup entry's values
  } Cases[] = {
      // kind + name, then created + size
      {sfPlain, 4 + 4 + 14 + 8 + 8},
      // kind, name, db name, path, created, made by, level, size, catalog, count, names
      {sfBackup, 4 + 18 + 9 + 15 + 8 + 17 + 4 + 8 + 1 + 4 + (13 + 10 + 9)},
      {sfUpdate, 4 + 18 + 9 + 15 + 8 + 17 + 4 + 8 + 4 + (13 + 10 + 9)},
      {5, 4 + 18},  // an unknown kind: its kind and name only
  };
  // The same entry is streamed under each kind, so the differences come from the kind alone: a
  // backup record is 120 bytes, an update 119 because it lacks the catalog byte, and the unknown
  // kind 5 stops after 22.
  for (const Case& C : Cases) {
    TVXLStoreFile F = BackupEntry();
    F.Kind = C.Kind;
    TVXLMemoryStream S;
    F.SaveToStream(S);
    EXPECT_EQ(S.GetSize(), C.Bytes) << C.Kind;

    S.SetPosition(0);
    TVXLStoreFile G;
    G.LoadFromStream(S);
    // The reader must stop exactly where the writer did, or the next record of a list would be
    // read from the wrong place.
    EXPECT_EQ(S.GetPosition(), C.Bytes) << C.Kind;
    EXPECT_EQ(G.Kind, C.Kind);
    EXPECT_EQ(G.Name, F.Name);
    // F has a description, but the record has no place for it, so the loaded entry keeps it empty.
    EXPECT_EQ(G.Description, "");
    if (C.Kind == sfPlain || C.Kind == sfBackup || C.Kind == sfUpdate) {
      EXPECT_EQ(G.Size, F.Size) << C.Kind;
      EXPECT_EQ(G.CreatedOn, F.CreatedOn) << C.Kind;
    }
    if (C.Kind == sfBackup || C.Kind == sfUpdate) {
      EXPECT_EQ(G.MadeBy, "Administrator");
      EXPECT_EQ(G.DatabasePath, "/data/sales");
      EXPECT_EQ(G.CompressionLevel, 6);
      // An update record leaves out the catalog flag, so it comes back false although F had it
      // set.
      EXPECT_EQ(G.IncludesCatalog, C.Kind == sfBackup);
      EXPECT_EQ(G.GetTableNames(), F.GetTableNames());
    } else {
      EXPECT_EQ(G.GetTableCount(), 0);
    }
  }
}

TEST(StoreFile, ListRoundTripsAndAssignCopies) {
  TVXLStoreFilesList List;
  for (TVXLStoreFileKind Kind : {sfPlain, sfBackup, sfUpdate}) {
    auto F = std::make_unique<TVXLStoreFile>(BackupEntry());
    F->Kind = Kind;
    List.Add(std::move(F));
  }
  EXPECT_EQ(List.Capacity(), 64);
  TVXLMemoryStream S;
  List.SaveToStream(S);
  S.SetPosition(0);
  TVXLStoreFilesList Loaded;
  Loaded.LoadFromStream(S);
  ASSERT_EQ(Loaded.Count(), 3);
  EXPECT_EQ(Loaded.Item(2).Kind, sfUpdate);
  EXPECT_EQ(Loaded.Item(1).GetTableCount(), 3);
  EXPECT_EQ(S.GetRemaining(), 0);

  TVXLStoreFilesList Copy;
  Copy.Assign(List);
  ASSERT_EQ(Copy.Count(), 3);
  // Unlike streaming, Assign carries the description over.
  EXPECT_EQ(Copy.Item(1).Description, "not streamed");
  EXPECT_NE(&Copy.Item(1), &List.Item(1));
  Copy.Clear();
  EXPECT_EQ(Copy.Count(), 0);
  EXPECT_EQ(Copy.Capacity(), 64);  // never shrinks
}

TEST(StoreFile, CountsAreBoundedByTheBytesThatRemain) {
  // A list that claims 2^31-1 entries, followed by one plain entry of 25
  // bytes: no more entries are made than 8-byte minimal records could fit.
  TVXLMemoryStream S;
  S.WriteInt32(0x7FFFFFFF);
  TVXLStoreFile Plain;
  Plain.Name = "B";
  Plain.SaveToStream(S);
  S.SetPosition(0);
  TVXLStoreFilesList List;
  List.LoadFromStream(S);
  // The plain entry takes 4 + (4 + 1) + 8 + 8 = 25 bytes, and 25 / 8 gives 3. The first entry uses
  // up all 25, so the other two are made from an exhausted stream, and loading must get through
  // that without an exception.
  EXPECT_EQ(List.Count(), 25 / 8);
  EXPECT_EQ(List.Item(0).Name, "B");

  // A backup entry that claims 2^31-1 table names.
  TVXLMemoryStream T;
  TVXLStoreFile F = BackupEntry();
  F.SaveToStream(T);
  // The count and the names are the last 36 bytes of the 120-byte record, so this lands at 84, on
  // the count. The write replaces those four bytes in place.
  T.SetPosition(T.GetSize() - (4 + 13 + 10 + 9));
  T.WriteInt32(0x7FFFFFFF);  // the table count
  T.SetPosition(0);
  TVXLStoreFile G;
  G.LoadFromStream(T);
  // Each name needs at least its 4-byte length, so the 32 bytes left allow no more than 8 names.
  EXPECT_LE(G.GetTableCount(), (13 + 10 + 9) / 4);
  EXPECT_EQ(G.TableName(0), "Customers");

  T.SetPosition(T.GetSize() - (4 + 13 + 10 + 9));
  T.WriteInt32(-5);
  T.SetPosition(0);
  // G still holds names from the previous load; a negative count must leave it with none.
  G.LoadFromStream(T);
  EXPECT_EQ(G.GetTableCount(), 0);
}

// A store kept in a map, with the nested opens of a real manager.
class MapStoreManager : public TVXLStoreManager {
 public:
  std::map<std::string, std::string> Contents;
  std::vector<std::string> Received;  // names a "server" sends for a listing
  int32_t OpenCount = 0;
  std::string Reading, Writing, Written;
  size_t ReadAt = 0;

  void Open(bool Exclusive) override {
    ++OpenCount;
    TVXLStoreManager::Open(Exclusive);
  }
  void Close(bool Force) override {
    // Only an unforced close with more than one open outstanding is counted down. The last close
    // and a forced one reset the count and reach the base, so after two opens a single Close(true)
    // is enough.
    if (!Force && OpenCount > 1) {
      --OpenCount;
      return;
    }
    OpenCount = 0;
    TVXLStoreManager::Close(Force);
  }

 protected:
  void DoListFiles(const std::string&) override {
    Files->Clear();
    for (const std::string& Name : Received) {
      auto F = std::make_unique<TVXLStoreFile>();
      F->Name = Name;
      Files->Add(std::move(F));
    }
  }
  int64_t DoBeginReadFile(const std::string& Name) override {
    Reading = Name;
    ReadAt = 0;
    // For a missing name, at throws instead of adding an empty file as operator[] would.
    return static_cast<int64_t>(Contents.at(Name).size());
  }
  int32_t DoReadFile(TVXLMemoryStream& Stream, int32_t Count) override {
    const std::string& Data = Contents.at(Reading);
    // Cut to what is left: a 10-byte file asked for 4, 100 and 100 bytes gives 4, 6 and 0, and the
    // zero marks the end.
    const int32_t N = std::min<int32_t>(Count, static_cast<int32_t>(Data.size() - ReadAt));
    Stream.WriteRaw(Data.data() + ReadAt, N);
    ReadAt += static_cast<size_t>(N);
    return N;
  }
  void DoCancelReadFile() override { Reading.clear(); }
  void DoEndReadFile() override { Reading.clear(); }
  void DoBeginWriteFile(const std::string& Name) override {
    Writing = Name;
    Written.clear();
  }
  int32_t DoWriteFile(TVXLMemoryStream& Stream, int32_t Count) override {
    std::string Part(static_cast<size_t>(Count), '\0');
    const int32_t N = Stream.ReadRaw(Part.data(), Count);
    // N can be less than Count at the end of the stream, so the append takes just the bytes read
    // and not the zero filling behind them.
    Written.append(Part.data(), static_cast<size_t>(N));
    return N;
  }
  void DoCancelWriteFile() override { Writing.clear(); }
  // A write enters the map only here, so one that is cancelled leaves the stored file as it was.
  void DoEndWriteFile() override { Contents[Writing] = Written; }
  void DoCopyFile(const std::string& From, const std::string& To) override { Contents[To] = Contents.at(From); }
  void DoRenameFile(const std::string& From, const std::string& To) override {
    Contents[To] = Contents.at(From);
    Contents.erase(From);
  }
  void DoDeleteFile(const std::string& Name) override { Contents.erase(Name); }
};

TEST(StoreManager, NestedOpensCloseWithForce) {
  MapStoreManager M;
  M.Open(false);
  M.Open(false);
  M.Close(false);
  EXPECT_TRUE(M.GetOpened());
  M.Close(true);
  EXPECT_FALSE(M.GetOpened());
}

TEST(StoreManager, FilesMoveThroughThePieces) {
  MapStoreManager M;
  M.Contents["a.txt"] = "0123456789";
  EXPECT_EQ(M.BeginReadFile("a.txt"), 10);
  TVXLMemoryStream S;
  EXPECT_EQ(M.ReadFile(S, 4), 4);
  EXPECT_EQ(M.ReadFile(S, 100), 6);
  EXPECT_EQ(M.ReadFile(S, 100), 0);
  M.EndReadFile();
  // Reading left S at its end, and WriteFile takes its bytes from the current position.
  S.SetPosition(0);
  M.BeginWriteFile("b.txt");
  EXPECT_EQ(M.WriteFile(S, 10), 10);
  M.EndWriteFile();
  EXPECT_EQ(M.Contents["b.txt"], "0123456789");
  M.CopyFile("b.txt", "c.txt");
  M.RenameFile("c.txt", "d.txt");
  M.DeleteFile("a.txt");
  EXPECT_EQ(M.Contents.size(), 2u);
  EXPECT_EQ(M.Contents["d.txt"], "0123456789");
}

TEST(StoreManager, EveryNameIsPlain) {
  MapStoreManager M;
  M.Contents["a.txt"] = "x";
  // The explicit length 3 keeps the zero byte inside the last name; from the literal alone it
  // would end after "a".
  const std::string Bad[] = {"", ".", "..", "../a.txt", "/etc/passwd", "sub/a.txt", std::string("a\0b", 3)};
  for (const std::string& Name : Bad) {
    for (const auto& Action : std::vector<std::function<void()>>{
             [&] { M.BeginReadFile(Name); },
             [&] { M.BeginWriteFile(Name); },
             [&] { M.CopyFile("a.txt", Name); },
             [&] { M.CopyFile(Name, "b.txt"); },
             [&] { M.RenameFile("a.txt", Name); },
             [&] { M.RenameFile(Name, "b.txt"); },
             [&] { M.DeleteFile(Name); },
             [&] { M.ListFiles(Name); },
         }) {
      const EVXLException E = ErrorOf(Action);
      EXPECT_EQ(E.ErrorCode(), 600) << Name;
      EXPECT_EQ(E.ErrorMessage(), "File manager error (The store file name '" + Name + "' is not a plain name)");
    }
  }
  EXPECT_EQ(M.Contents.size(), 1u);  // nothing reached the store
  EXPECT_TRUE(M.Written.empty());

  M.ListFiles("*.VXLBkp");  // a mask is plain
  // A received listing with a name that reaches outside is refused whole.
  M.Received = {"good.VXLBkp", "../evil.VXLBkp"};
  EXPECT_EQ(ErrorOf([&] { M.ListFiles("*"); }).ErrorCode(), 600);
  // The hook has already put both names in the list, so the zero shows that a refusal empties it
  // as well.
  EXPECT_EQ(M.GetFiles().Count(), 0);
  M.Received = {"good.VXLBkp"};
  M.ListFiles("*");
  EXPECT_EQ(M.GetFiles().Count(), 1);
}

}  // namespace
}  // namespace storemgr_test
}  // namespace vxl
