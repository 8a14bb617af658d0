// Columns of tables, views, derived tables and result tables, and the row
// layout they define.
//
// A row buffer starts with a 17-byte header; then each column that is not
// computed, in column order, at its RowOffset: a flag byte (non-zero: the
// column has a value) and its data. A large-object column takes 9 bytes (the
// flag, a 32-bit BLOB reference and a 32-bit length), every other column
// 1 + its data size. Row values and the storage layer read these offsets, so
// a data size read from a stream is checked against its type before any
// offset is computed from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxltype.h"
#include "model/vxlcatalog.h"
#include "model/vxlsystabledefiner.h"
#include "sql/vxltoken.h"

namespace vxl {

class TVXLColumns;
class TVXLCompiledExpr;
class TVXLExprToken;
class TVXLVirtualTable;

inline constexpr int32_t RowHeaderSize = 17;
inline constexpr int32_t BlobRowSize = 9;
inline constexpr int32_t MaxColumnCount = 2048;
inline constexpr int32_t MaxColumnLength = 1024;
inline constexpr int32_t MaxBlobCompression = 9;
inline constexpr const char* RowIDColumnName = "__RowID";

class TVXLColumn : public TVXLCatalogObject {
 public:
  TVXLColumn(TVXLConfigObject* Root, TVXLCatalog* Catalog);
  ~TVXLColumn() override;

  // ---- Type (through the data type rules) ----
  int32_t DataType() const { return DataType_; }
  int32_t SubType() const { return SubType_; }
  int32_t Length() const { return Length_; }
  // Bytes of the stored data (with the 2-byte length of VarChar and
  // VarByte).
  int32_t DataSize() const { return DataSize_; }
  int32_t Scale() const { return Scale_; }
  int32_t Collation() const { return Collation_; }
  void SetDataType(int32_t Value);
  void SetSubType(int32_t Value);
  void SetLength(int32_t Value);
  void SetScale(int32_t Value);
  // Also brings the collations of the key index columns on this column up
  // to date when the column belongs to a base table.
  void SetCollation(int32_t Value);
  // Sets or clears bit 20 of the collation; always marks modified.
  void SetCaseInsensitive(bool Value);

  // ---- Behaviour ----
  bool NotNull() const { return NotNull_; }
  void SetNotNull(bool Value) { SetField(NotNull_, Value); }
  bool Generated() const { return Generated_; }
  // On: also read-only; off: the expression's text is emptied.
  void SetGenerated(bool Value);
  bool Identity() const { return Identity_; }
  void SetIdentity(bool Value) { SetField(Identity_, Value); }
  bool IdentityByDefault() const { return IdentityByDefault_; }
  void SetIdentityByDefault(bool Value) { SetField(IdentityByDefault_, Value); }
  int32_t IdentitySeed() const { return IdentitySeed_; }
  void SetIdentitySeed(int32_t Value) { SetField(IdentitySeed_, Value); }
  int32_t IdentityIncrement() const { return IdentityIncrement_; }
  void SetIdentityIncrement(int32_t Value) { SetField(IdentityIncrement_, Value); }
  bool Computed() const { return Computed_; }
  // On: also read-only; off: the expression's text is emptied.
  void SetComputed(bool Value);
  bool HasDefault() const { return HasDefault_; }
  // Off: the expression's text is emptied.
  void SetHasDefault(bool Value);
  int32_t BlobCompression() const { return BlobCompression_; }
  void SetBlobCompression(int32_t Value) { SetField(BlobCompression_, Value); }
  // The qualified name (database.schema.table.column, parts may be missing)
  // of the column a view or result column comes from.
  const std::string& Origin() const { return Origin_; }
  void SetOrigin(const std::string& Value) { SetTextField(Origin_, Value); }
  // The origin names a derived table of the query that defined the column,
  // not a table or view of the schema (a table may hold the same name).
  // Not stored: a view read back finds it out from its definition.
  bool OriginDerived() const { return OriginDerived_; }
  void SetOriginDerived(bool Value) { OriginDerived_ = Value; }
  bool SoleKeyColumn() const { return SoleKeyColumn_; }
  bool KeyColumn() const { return KeyColumn_; }
  bool RestartIdentity() const { return RestartIdentity_; }
  // Only an identity column can restart its sequence (100 otherwise).
  void SetRestartIdentity(bool Value);
  // Non-zero when the engine maps the list onto another row.
  int32_t MappedPosition() const { return MappedPosition_; }
  void SetMappedPosition(int32_t Value) { MappedPosition_ = Value; }
  // Run-time, on the work copy of a table: the column's position in the
  // table it was copied from, -1 for a column added to the copy. Never
  // streamed or assigned.
  int32_t SourceColumnNumber() const { return SourceColumnNumber_; }
  void SetSourceColumnNumber(int32_t Value) { SourceColumnNumber_ = Value; }

  TVXLCompiledExpr& GeneratedExpr() const { return *GeneratedExpr_; }
  TVXLCompiledExpr& ComputedExpr() const { return *ComputedExpr_; }
  TVXLCompiledExpr& DefaultExpr() const { return *DefaultExpr_; }

  // ---- Layout ----
  int32_t RowOffset() const { return RowOffset_; }
  // 9 for a large object, else 1 + data size.
  int32_t GetRowSize() const;
  // 1 + data size for every type (the width of the column in a key).
  int32_t GetFieldSize() const { return 1 + DataSize_; }

  // ---- Dependencies (between Compile and Uncompile) ----
  bool UsesFunctions() const { return UsesFunctions_; }
  void SetUsesFunctions() { UsesFunctions_ = true; }
  // The columns of the own list that the generated or computed expression
  // reads, sorted by ID without duplicates.
  const std::vector<TVXLColumn*>& ReferencedColumns() const { return ReferencedColumns_; }
  // Appends the column of the own list at the token's column position;
  // 401 when the position is outside the list.
  void AddReferencedColumn(const TVXLExprToken& Token);
  // What Compile gives a computed column, taken from another column that
  // compiled the same text over a list of the same columns: its tree
  // (shared), the positions in the own list of the columns it reads (as
  // ReferencedColumns orders them) and whether it calls functions. The
  // text is not compiled again; a position outside the list raises.
  void ShareComputed(TVXLSharedTree Tree, const std::vector<int32_t>& Reads, bool UsesFunctions);

  // The list that holds the column and the table or view that owns it.
  TVXLColumns* GetColumns() const;
  TVXLVirtualTable* GetTable() const;

  // The column the origin names, followed through updateable views (to a
  // base table or a view that is not updateable); the column itself when it
  // has no origin. 401 when a named object is missing; 100 when the chain
  // loops in a damaged catalog.
  TVXLColumn* GetOriginColumn();
  // The same through every view, down to a base table's column.
  TVXLColumn* GetOriginBaseColumn();
  // KeyColumn / SoleKeyColumn from the key constraints of the origin base
  // column's table.
  void UpdateKeyFlags();
  // Whether a changed definition needs the table rewritten: type, sizes,
  // collation, NotNull, Generated, Computed or compression differ.
  bool DefinitionDiffers(const TVXLColumn& Other) const;

  // ---- Errors (100 with their details) ----
  virtual void RaiseInvalidDataType();
  virtual void RaiseSizeTooSmall();
  virtual void RaiseSizeTooLarge();
  virtual void RaiseScaleTooSmall();
  virtual void RaiseScaleTooLarge();
  virtual void RaiseInvalidIdentityType();
  virtual void RaiseIdentityDefault();
  virtual void RaiseNotIdentity();
  virtual void RaiseInvalidCompression();
  virtual void RaiseIdentityGenerated();
  virtual void RaiseGeneratedDefault();

  // ---- Framework ----
  void SetHidden(bool Value) override;
  void SetReadOnly(bool Value) override;
  std::string GetObjectTypeName() const override { return "column"; }
  // Forgets the dependencies unless the column's table is open (holds its
  // shared or exclusive lock).
  void ClearReferences() override;
  void Assign(const TVXLConfigObject& Source) override;
  bool IsEqual(const TVXLConfigObject& Other) const override;
  void SaveToStream(TVXLMemoryStream& Stream) override;
  // A data size that disagrees with the type, or a character or byte
  // length outside 0 .. 1024, is refused with 100.
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Uncompile() override;
  // "__RowID" is the engine's own: 200.
  void CheckNotSystem() override;
  // 201 when a table or view of the Default schema refers to the column.
  void CheckNotReferenced() override;

 private:
  friend class TVXLColumns;
  // The data size after a change of type, subtype or length.
  void NormalizeSize();
  void ClearDependencies();
  void RaiseColumnError(const std::string& Detail);
  // One step along the origin: the named column, and whether its table is
  // a base table or a view that is not updateable.
  TVXLColumn* FindOrigin(bool& Stop, bool ThroughEveryView);
  TVXLColumn* FollowOrigins(bool ThroughEveryView);

  int32_t RowOffset_ = 0;
  int32_t DataType_ = 0;
  int32_t SubType_ = 0;
  int32_t Length_ = 0;
  int32_t DataSize_ = 0;
  int32_t Scale_ = 0;
  int32_t Collation_ = 0;
  bool NotNull_ = false;
  bool Generated_ = false;
  bool Identity_ = false;
  bool IdentityByDefault_ = false;
  int32_t IdentitySeed_ = 0;
  int32_t IdentityIncrement_ = 1;
  bool Computed_ = false;
  bool HasDefault_ = false;
  int32_t BlobCompression_ = 0;
  std::string Origin_;
  bool OriginDerived_ = false;
  bool SoleKeyColumn_ = false;
  bool KeyColumn_ = false;
  bool RestartIdentity_ = false;
  int32_t MappedPosition_ = 0;
  int32_t SourceColumnNumber_ = -1;
  bool UsesFunctions_ = false;
  std::vector<TVXLColumn*> ReferencedColumns_;
  std::unique_ptr<TVXLCompiledExpr> GeneratedExpr_;
  std::unique_ptr<TVXLCompiledExpr> ComputedExpr_;
  std::unique_ptr<TVXLCompiledExpr> DefaultExpr_;
};

// A list of columns that owns none of them; streams nothing, checks
// nothing on Add.
class TVXLSelectedColumns : public TVXLCatalogObjects {
 public:
  TVXLSelectedColumns(TVXLConfigObject* Root, TVXLCatalog* Catalog) : TVXLCatalogObjects(Root, Catalog, false) {}
  TVXLColumn* GetItem(int32_t Index) const { return static_cast<TVXLColumn*>(Item(Index)); }
  std::string GetObjectTypeName() const override { return "column"; }
  void SetModified(bool) override {}
};

// The ordered columns of a table or view, with the row layout and seven
// derived lists (large objects, NotNull, Generated, Identity, Computed,
// HasDefault, stored dates, times and timestamps), rebuilt after every
// change of the list.
class TVXLColumns : public TVXLCatalogObjects {
 public:
  TVXLColumns(TVXLConfigObject* Root, TVXLCatalog* Catalog);
  ~TVXLColumns() override;

  TVXLColumn* GetItem(int32_t Index) const { return static_cast<TVXLColumn*>(Item(Index)); }
  // Bytes of a row buffer.
  int32_t RowSize() const { return RowSize_; }
  TVXLSelectedColumns& BlobColumns() const { return *BlobColumns_; }
  TVXLSelectedColumns& NotNullColumns() const { return *NotNullColumns_; }
  TVXLSelectedColumns& GeneratedColumns() const { return *GeneratedColumns_; }
  TVXLSelectedColumns& IdentityColumns() const { return *IdentityColumns_; }
  TVXLSelectedColumns& ComputedColumns() const { return *ComputedColumns_; }
  TVXLSelectedColumns& DefaultColumns() const { return *DefaultColumns_; }
  // The stored DATE, TIME and TIMESTAMP columns: those whose values are
  // checked against the calendar or the day as a row is written.
  TVXLSelectedColumns& CalendarColumns() const { return *CalendarColumns_; }

  // Offsets from 17 on, the row size and the derived lists.
  void RebuildColumnLists();

  std::string GetObjectTypeName() const override { return "column"; }
  TVXLConfigObject* NewItem() override { return new TVXLColumn(Root(), Catalog()); }
  int32_t GetMaxCount() const override { return MaxColumnCount; }
  void ItemsChanged() override { RebuildColumnLists(); }
  void Validate() override;
  std::string GetInformationTableName() const override { return InformationTableOf<TVXLColumns>(); }

 private:
  int32_t RowSize_ = RowHeaderSize;
  std::unique_ptr<TVXLSelectedColumns> BlobColumns_;
  std::unique_ptr<TVXLSelectedColumns> NotNullColumns_;
  std::unique_ptr<TVXLSelectedColumns> GeneratedColumns_;
  std::unique_ptr<TVXLSelectedColumns> IdentityColumns_;
  std::unique_ptr<TVXLSelectedColumns> ComputedColumns_;
  std::unique_ptr<TVXLSelectedColumns> DefaultColumns_;
  std::unique_ptr<TVXLSelectedColumns> CalendarColumns_;
};

}  // namespace vxl
