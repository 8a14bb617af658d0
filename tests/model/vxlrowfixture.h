// Fixtures of the row-value and cursor tests: column lists built in code and
// a row class that keeps its BLOBs in memory.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "model/vxlcolumn.h"
#include "model/vxlrow.h"
#include "sql/vxldatatype.h"

namespace vxl::test {

struct TColumnSpec {
  const char* Name;
  int32_t DataType;
  int32_t SubType = 0;
  int32_t Length = 0;
  bool CaseInsensitive = false;
};

// Appends a column (its attributes set before Add, which lays out the row).
inline TVXLColumn* AddColumn(TVXLColumns& Columns, const TColumnSpec& Spec, bool Hidden = false) {
  std::unique_ptr<TVXLColumn> Column(static_cast<TVXLColumn*>(Columns.CreateItem()));
  Column->SetName(Spec.Name);
  Column->SetDataType(Spec.DataType);
  Column->SetSubType(Spec.SubType);
  if (Spec.Length > 0) Column->SetLength(Spec.Length);
  if (Spec.CaseInsensitive) Column->SetCaseInsensitive(true);
  Column->SetHidden(Hidden);
  Column->SetID(Columns.Count() + 1);
  return Columns.AddOwned(std::move(Column));
}

// A column list outside any catalog starting with the hidden "__RowID".
inline std::unique_ptr<TVXLColumns> MakeColumns(std::initializer_list<TColumnSpec> Specs) {
  auto Columns = std::make_unique<TVXLColumns>(nullptr, nullptr);
  AddColumn(*Columns, {RowIDColumnName, DataTypeInteger}, true);
  for (const TColumnSpec& Spec : Specs) AddColumn(*Columns, Spec);
  return Columns;
}

// A row over its own buffer whose BLOBs live in a map of references to
// bytes; counts the BLOB reads and writes.
class TMemoryRowValues : public TVXLRowValues {
 public:
  explicit TMemoryRowValues(TVXLColumns& Columns)
      : TMemoryRowValues(Columns, std::make_unique<TVXLMemoryStream>()) {}

  TVXLColumns& GetColumns() override { return Columns_; }
  void ReadBlob(int32_t Reference, TVXLMemoryStream& Stream, bool) override {
    ++Reads;
    const TVXLBytes& Data = Blobs[Reference];
    Stream.SetSize(static_cast<int64_t>(Data.size()));
    Stream.SetPosition(0);
    Stream.WriteRaw(Data.data(), static_cast<int32_t>(Data.size()));
  }
  void WriteBlob(int32_t, int32_t& Reference, TVXLMemoryStream& Stream, int32_t, int32_t& Length) override {
    ++Writes;
    if (Reference == 0) Reference = NextReference++;
    Blobs[Reference].assign(Stream.GetBuffer().begin(), Stream.GetBuffer().begin() + Stream.GetSize());
    Length = static_cast<int32_t>(Stream.GetSize());
  }

  TVXLMemoryStream& Buffer() { return *Buffer_; }
  TVXLStaticRowValue& Static(int32_t Index) { return *static_cast<TVXLStaticRowValue*>(GetValue(Index)); }

  std::map<int32_t, TVXLBytes> Blobs;
  int32_t NextReference = 1;
  int32_t Reads = 0;
  int32_t Writes = 0;

 private:
  TMemoryRowValues(TVXLColumns& Columns, std::unique_ptr<TVXLMemoryStream> Buffer)
      : TVXLRowValues(*Buffer, 0), Columns_(Columns), Buffer_(std::move(Buffer)) {
    Buffer_->SetSize(Columns.RowSize());
    BindColumns();
  }

  TVXLColumns& Columns_;
  std::unique_ptr<TVXLMemoryStream> Buffer_;
};

}  // namespace vxl::test
