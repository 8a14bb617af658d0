// Fixtures for the index file tests: index definitions, one session's index
// file over a shared file manager, keys built from plain values, and a
// check that runs the structural checker.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlcollation.h"
#include "foundation/vxlmemfilemgr.h"
#include "local/storage/vxlindexcheck.h"
#include "local/storage/vxlindexmgr.h"
#include "local/vxlstoragefixture.h"
#include "sql/vxldatatype.h"

namespace vxl::test {

inline TVXLIndexColumnDesc IntColumn(bool Descending = false) {
  TVXLIndexColumnDesc C;
  C.DataType = DataTypeInteger;
  C.Descending = Descending;
  return C;
}

inline TVXLIndexColumnDesc TextColumn(int32_t Size, bool CaseInsensitive = false, bool Descending = false,
                                      int32_t SubType = SubTypeVarChar) {
  TVXLIndexColumnDesc C;
  C.DataType = DataTypeCharacter;
  C.SubType = SubType;
  C.Size = Size;
  C.Collation = CaseInsensitive ? (1 << CollationCaseInsensitiveBit) : 0;
  C.Descending = Descending;
  return C;
}

inline TVXLIndexDesc MakeIndex(std::string Name, bool PrimaryKey, std::vector<TVXLIndexColumnDesc> Columns) {
  TVXLIndexDesc D;
  D.Name = std::move(Name);
  D.PrimaryKey = PrimaryKey;
  D.Columns = std::move(Columns);
  return D;
}

// One session's index file of table "T" on a shared file manager.
class TIndexSession {
 public:
  TIndexSession(TVXLFileManager& FM, int32_t PageSize, std::vector<TVXLIndexDesc> Indexes, int32_t CachePages = 8,
                const std::string& Folder = "db/")
      : Owner(FM, Folder, "T"), Manager(Owner) {
    Owner.BlockSizes[1] = PageSize;
    Owner.MaxBuffers[1] = PageSize * CachePages;
    Owner.Files = {&Manager};
    Manager.DefineIndexes(std::move(Indexes));
  }
  TTestTableOwner Owner;
  TVXLIndexManager Manager;
};

// A key of Index from plain values: an int64 for integer columns, a text
// for character columns; nullopt-like NULLs through the Null flags.
struct TKeyPart {
  bool Null = false;
  int64_t Int = 0;
  std::string Text;
};

inline void SetKey(TVXLContainedIndexKeyValues& Key, const std::vector<TKeyPart>& Parts, int32_t RowID = 0) {
  Key.SetCount(static_cast<int32_t>(Parts.size()));
  for (int32_t I = 0; I < static_cast<int32_t>(Parts.size()); ++I) {
    TVXLContainedValue& V = Key.Value(I);
    const TKeyPart& P = Parts[static_cast<size_t>(I)];
    if (P.Null) V.SetNull(true);
    else if (V.GetDataType() == DataTypeCharacter) V.SetAsString(P.Text);
    else V.SetAsLargeInt(P.Int);
  }
  Key.SetRowID(RowID);
}

inline ::testing::AssertionResult IndexFileSound(TVXLIndexManager& Manager) {
  const std::vector<std::string> Problems = CheckIndexFile(Manager);
  if (Problems.empty()) return ::testing::AssertionSuccess();
  std::string All;
  for (const std::string& P : Problems) All += P + "\n";
  return ::testing::AssertionFailure() << All;
}

// Levels from the root to a leaf (0 for an empty index).
inline int32_t TreeDepth(TVXLIndexManager& Manager, int32_t IndexNo) {
  Manager.SetCurrentIndex(IndexNo);
  int32_t PageNo = Manager.GetRoot();
  int32_t Depth = 0;
  while (PageNo != 0) {
    ++Depth;
    TVXLIndexPage* Page = Manager.ReadPage(PageNo);
    if (Page->IsLeaf()) PageNo = 0;
    else {
      TVXLIndexKey Key(Manager.CurrentDesc());
      Key.SetPage(Page);
      Key.First();
      PageNo = Key.GetPointer();
    }
    Manager.ReleasePage(Page);
  }
  return Depth;
}

}  // namespace vxl::test
