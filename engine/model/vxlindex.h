// Indexes of tables: their columns, key sizes and the words of text
// indexes.
//
// The key of an index is the concatenation of its columns' field widths
// (1 + data size each); a text index keys one word of at most its word
// length. The key buffer size is what the B-tree files reserve per key; a
// base table's index page must hold it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/vxlcatalog.h"

namespace vxl {

class TVXLColumn;
class TVXLColumns;
class TVXLConstraint;
class TVXLIndex;
class TVXLWordList;

using TVXLIndexType = int32_t;
inline constexpr TVXLIndexType itNormal = 0;
inline constexpr TVXLIndexType itPrimaryKey = 1;
inline constexpr TVXLIndexType itForeignKey = 2;
inline constexpr TVXLIndexType itUnique = 3;
inline constexpr TVXLIndexType itText = 4;

inline constexpr int32_t MaxIndexCount = 512;
inline constexpr int32_t DefaultIndexedWordLength = 30;
inline constexpr int32_t MaxIndexedWordLength = 1024;

// One column of an index. Record: ID, Hidden, ReadOnly, column ID,
// collation, UseColumnCollation, Descending.
class TVXLIndexColumn : public TVXLCatalogObject {
 public:
  TVXLIndexColumn(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObject(Root, Catalog, false) {}

  int32_t ColumnID() const { return ColumnID_; }
  int32_t Collation() const { return Collation_; }
  bool UseColumnCollation() const { return UseColumnCollation_; }
  bool Descending() const { return Descending_; }
  // The index that holds the column.
  TVXLIndex* GetIndex() const;
  // The cached column, else the table's column with ColumnID (401 when it
  // is gone).
  virtual TVXLColumn* GetColumn();
  // Takes a different column's ID and, for character and CLOB columns, its
  // collation (case-insensitive in a text index).
  void SetColumn(TVXLColumn* Column);
  // Character and CLOB columns only.
  void SetCollation(int32_t Value);
  void SetDescending(bool Value) { SetField(Descending_, Value); }

  virtual void RaiseBlobInIndex();
  virtual void RaiseNotTextColumn();

  std::string GetObjectTypeName() const override { return "index column"; }
  void ClearReferences() override { Column_ = nullptr; }
  void Assign(const TVXLConfigObject& Source) override;
  // Column ID, collation, UseColumnCollation and Descending only.
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  void Validate() override;
  bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) override;

 private:
  int32_t ColumnID_ = 0;
  TVXLColumn* Column_ = nullptr;
  int32_t Collation_ = 0;
  bool UseColumnCollation_ = false;
  bool Descending_ = false;
};

class TVXLIndexColumns : public TVXLCatalogObjects {
 public:
  TVXLIndexColumns(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObjects(Root, Catalog, true) {}
  TVXLIndexColumn* GetItem(int32_t Index) const { return static_cast<TVXLIndexColumn*>(Item(Index)); }
  int32_t KeySize() const { return KeySize_; }
  int32_t KeyBufferSize() const { return KeyBufferSize_; }
  // KeySize: the columns' field sizes, or for a text index word length + 2;
  // KeyBufferSize: ((KeySize + 10) x 4 + 11) rounded up to 8.
  void ComputeKeySize();

  std::string GetObjectTypeName() const override { return "index column"; }
  TVXLConfigObject* NewItem() override { return new TVXLIndexColumn(Root(), Catalog()); }
  bool IsDuplicate(const TVXLConfigObject*, const TVXLConfigObject*) const override { return false; }
  void Assign(const TVXLConfigObject& Source) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  void Validate() override;
  std::string GetInformationTableName() const { return "IndexColumns"; }

 private:
  int32_t KeySize_ = 0;
  int32_t KeyBufferSize_ = 0;
};

// Record: the object record, the index type, the columns; then for key
// indexes the owner constraint ID, for text indexes the word length, the
// filter-type column ID and the word generator ID.
class TVXLIndex : public TVXLCatalogObject {
 public:
  TVXLIndex(TVXLConfigObject* Root, TVXLCatalog* Catalog);
  ~TVXLIndex() override;

  TVXLIndexType IndexType() const { return IndexType_; }
  void SetIndexType(TVXLIndexType Value) { SetField(IndexType_, Value); }
  bool IsPrimaryIndex() const { return IsPrimaryIndex_; }
  TVXLIndexColumns& Columns() const { return *Columns_; }
  int32_t KeySize() const { return Columns_->KeySize(); }
  int32_t KeyBufferSize() const { return Columns_->KeyBufferSize(); }
  int32_t OwnerConstraintID() const { return OwnerConstraintID_; }
  int32_t IndexedWordLength() const { return IndexedWordLength_; }
  void SetIndexedWordLength(int32_t Value) { SetField(IndexedWordLength_, Value); }
  int32_t FilterTypeColumnID() const { return FilterTypeColumnID_; }
  int32_t WordGeneratorID() const { return WordGeneratorID_; }
  void SetWordGeneratorID(int32_t Value) { SetField(WordGeneratorID_, Value); }

  // The column list of the table that owns the index; nil outside one.
  TVXLColumns* GetTableColumns() const;
  // Cached, else the constraint of the owning base table with the owner
  // constraint ID (401 when gone).
  TVXLConstraint* GetOwnerConstraint();
  void SetOwnerConstraint(TVXLConstraint* Constraint);
  // Nil when the ID is 0; else cached or looked up (401 when gone).
  TVXLColumn* GetFilterTypeColumn();
  // Nil sets the ID to 0 and always marks modified.
  void SetFilterTypeColumn(TVXLColumn* Column);
  // The text as the configuration's filter for FilterType gives it; the
  // text itself when none is registered.
  std::string FilterText(const std::string& FilterType, const std::string& Text);
  // The sorted words of Text, without duplicates, compared through the
  // collation of the first index column. The caller owns the list.
  std::unique_ptr<TVXLWordList> GetIndexWords(const std::string& Text, bool AllowWildcards);

  virtual void RaiseWordSizeTooSmall();
  virtual void RaiseWordSizeTooLarge();
  virtual void RaiseFilterTypeColumnNotChar();

  void SetHidden(bool Value) override;
  void SetSystem(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetSessionTemporary(bool Value) override;
  std::string GetObjectTypeName() const override { return "index"; }
  void ClearReferences() override;
  void Assign(const TVXLConfigObject& Source) override;
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  void Validate() override;
  // A key index goes with its constraint: 201 naming it.
  void CheckNotReferenced() override;
  bool References(TVXLConfigObject* Obj, TVXLConfigObject*& Referrer) override;

 private:
  TVXLIndexType IndexType_ = itNormal;
  bool IsPrimaryIndex_ = false;
  std::unique_ptr<TVXLIndexColumns> Columns_;
  int32_t OwnerConstraintID_ = 0;
  TVXLConstraint* OwnerConstraint_ = nullptr;
  int32_t IndexedWordLength_ = DefaultIndexedWordLength;
  int32_t FilterTypeColumnID_ = 0;
  TVXLColumn* FilterTypeColumn_ = nullptr;
  int32_t WordGeneratorID_ = 0;
};

class TVXLIndexes : public TVXLCatalogObjects {
 public:
  TVXLIndexes(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObjects(Root, Catalog, true) {}
  TVXLIndex* GetItem(int32_t Index) const { return static_cast<TVXLIndex*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "index"; }
  TVXLConfigObject* NewItem() override { return new TVXLIndex(Root(), Catalog()); }
  int32_t GetMaxCount() const override { return MaxIndexCount; }
  std::string GetInformationTableName() const { return "Indexes"; }

  // The column list of the owning table.
  virtual TVXLColumns* GetTableColumns() const;
  // The non-text index starting with the column that has the smallest key
  // (the earlier on ties); a character column's collation must match unless
  // AnyCollation. -1 when none.
  int32_t FindBestIndexForColumn(int32_t ColumnID, int32_t Collation, bool AnyCollation) const;
  // The text index starting with the column, its collation compared without
  // the case bit it forced on a column's collation; -1 when none.
  int32_t FindTextIndexForColumn(int32_t ColumnID, int32_t Collation, bool AnyCollation) const;
  int32_t IndexOfType(TVXLIndexType Type) const;
};

}  // namespace vxl
