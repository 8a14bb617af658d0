// Row values: one row buffer presented as a list of typed values, one per
// column.
//
// A row buffer is a region of a memory stream starting at a row offset: a
// 17-byte row header, then each stored (not computed) column at its
// RowOffset (vxlcolumn.h): a flag byte (1 the column has a value, 0 NULL)
// and its data:
//   Boolean 1 byte; SmallInt 2; Integer, Date, Time, year-month interval 4;
//   BigInt, Timestamp, day-time interval, Float (double), Decimal (x 10,000)
//   8; all little-endian;
//   Char and GUID exactly the column length, padded with blanks; Byte
//   exactly the column length, padded with zero bytes;
//   VarChar and VarByte a 16-bit unsigned length, then the bytes (the space
//   reserved is length + 2);
//   BLOB and CLOB a 32-bit BLOB reference (0: no data stored) at flag + 1 and
//   a 32-bit data length at flag + 5.
//
// A stored column is bound to a TVXLStaticRowValue that reads and writes
// these bytes in place; a computed column to a TVXLComputedRowValue that
// evaluates the column's expression over the same row, at most once between
// two changes of the row. Large-object data is not in the row: a value loads
// it into a memory stream on first use through ReadBlob and writes it back,
// when modified, through WriteBlob, both supplied by the engine's row class.
//
// Reads never fail on a short or damaged buffer: missing bytes read as 0,
// and a stored VarChar or VarByte length is cut to the column's length so
// that a damaged row never reads into the next column.
//
// One session uses a row-values object at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/vxlmemstream.h"
#include "sql/vxlcontainedvalue.h"
#include "sql/vxleval.h"
#include "sql/vxltoken.h"
#include "sql/vxlvalue.h"
#include "sql/vxlvalues.h"

namespace vxl {

class TVXLColumn;
class TVXLColumns;
class TVXLIndexColumns;
class TVXLRowValues;

inline constexpr int32_t RowBindingErrorCode = 800;

// Error 800 "A row binding error occurred": a row that does not match its
// columns (a column position outside the row's values).
[[noreturn]] void RaiseRowBindingError();

// The value of one column of a row.
class TVXLRowValue : public TVXLValue {
 public:
  explicit TVXLRowValue(TVXLRowValues& RowValues) : RowValues_(RowValues) {}
  ~TVXLRowValue() override = default;

  TVXLRowValues& RowValues() const { return RowValues_; }
  // The column position the value is bound to; -1 when unbound.
  int32_t Position() const { return Position_; }
  // The modified state at the last CommitModified.
  bool WasModified() const { return WasModified_; }

  // The three value errors: with ShowValue the value's own message; else
  // 1011 "An error occurred with the column <name> (<detail>)".
  [[noreturn]] void RaiseTruncationError(const std::string& ValueText, bool ShowValue) override;
  [[noreturn]] void RaiseRangeError(const std::string& ValueText, bool ShowValue) override;
  [[noreturn]] void RaiseConversionError(const std::string& ValueText, bool ShowValue) override;
  [[noreturn]] virtual void RaiseBindingError();

  // The stream holding the value's data (character, bytes and large
  // objects); nil for other types.
  virtual TVXLMemoryStream* GetBlobStream() = 0;
  virtual bool IsModified() = 0;
  virtual void SetModified(bool Flag) = 0;
  // Position := the column's position in its list; type attributes and
  // collation from the column; SetModified (False). The column must outlive
  // the binding.
  virtual void Bind(TVXLColumn& Column);
  virtual void Unbind();
  // WasModified := IsModified; SetModified (False).
  virtual void CommitModified();
  virtual void LoadBlob() {}
  virtual void SaveBlob(int32_t /*Flag*/) {}
  virtual void ReleaseBlob() {}
  // Before the row is inserted as a new row: a large object that names a
  // chain (the buffer held another row, or a copied one) is loaded and
  // marked modified with reference 0, so that SaveBlob writes a chain of
  // the new row's own.
  virtual void DetachBlob() {}

  // The bound column; nil when unbound.
  TVXLColumn* GetColumn() const { return Column_; }
  // The collation back to the bound column's.
  void ResetCollation() { SetCollation(BoundCollation_); }
  void RestoreOwnCollation() override { ResetCollation(); }
  // True when the column's expression calls a function, or a column it
  // reads is modified; False otherwise (also when it reads no column).
  bool HasModifiedDependency();

 protected:
  [[noreturn]] void RaiseColumnValueError(const std::string& Detail);
  // HasModifiedDependency for a column that reads computed columns.
  bool HasModifiedDependencyThroughComputed();

  TVXLRowValues& RowValues_;
  TVXLColumn* Column_ = nullptr;
  int32_t Position_ = -1;
  int32_t BoundCollation_ = 0;
  bool WasModified_ = false;
  // A computed value: its modified state is that of the columns it reads.
  bool Computes_ = false;
};

class TVXLStaticRowValue;

// The stored bytes of a whole number of Width bytes (2, 4 or 8: SMALLINT,
// INTEGER, BIGINT) as a row holds them after the value's NULL flag; 0 for
// any other width.
inline int64_t ReadStoredWhole(const uint8_t* P, int32_t Width) {
  switch (Width) {
    case 2: {
      int16_t V;
      std::memcpy(&V, P, sizeof V);
      return V;
    }
    case 4: {
      int32_t V;
      std::memcpy(&V, P, sizeof V);
      return V;
    }
    case 8: {
      int64_t V;
      std::memcpy(&V, P, sizeof V);
      return V;
    }
    default:
      return 0;
  }
}

// The data stream of a static value's text, bytes or large object. Growth
// and writes through Write, WriteRaw and SetSize mark the owner modified and
// non-NULL, except while the value loads it.
class TVXLStaticRowValueBlobMemoryStream : public TVXLMemoryStream {
 public:
  explicit TVXLStaticRowValueBlobMemoryStream(TVXLStaticRowValue& Owner) : Owner_(Owner) {}

  bool Loading = false;

  void SetSize(int64_t Value) override;
  int32_t Write(const TVXLBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t WriteRaw(const void* Buffer, int32_t Count) override;
  void WriteInt32(int32_t Value) override;

 private:
  void Touch();
  TVXLStaticRowValue& Owner_;
};

// A stored column, read and written in place in the row buffer.
class TVXLStaticRowValue : public TVXLRowValue {
 public:
  using TVXLRowValue::TVXLRowValue;
  ~TVXLStaticRowValue() override;

  bool BlobLoaded() const { return BlobLoaded_; }

  TVXLMemoryStream* GetBlobStream() override;
  bool IsModified() override { return Modified_; }
  // Stores a different flag (True also sets the row's RowModified); then
  // the row's computed columns are told to recompute.
  void SetModified(bool Flag) override;
  void Bind(TVXLColumn& Column) override;
  void Unbind() override;
  void Assign(TVXLValue& Source) override;
  // Fills the data stream from the row (a large object through ReadBlob,
  // never for reference 0); only when not loaded.
  void LoadBlob() override;
  // A loaded and modified large object: WriteBlob, then the (possibly new)
  // reference and the length into the row.
  void SaveBlob(int32_t Flag) override;
  void ReleaseBlob() override;
  void DetachBlob() override;

  bool GetIsNull() override;
  void SetNullFlag(bool Value) override;
  int32_t GetDataSize() override;
  void SetDataSize(int32_t) override {}
  int32_t GetLength() override;
  void SetSize(int32_t) override {}
  TVXLMemoryStream* GetDataStream() override;

  void GetRawString(std::string& S) override;
  void GetRawBytes(TVXLBytes& B) override;
  bool GetRawBoolean() override { return ReadData<uint8_t>() != 0; }
  int16_t GetRawSmallInt() override { return ReadData<int16_t>(); }
  int32_t GetRawInteger() override { return ReadData<int32_t>(); }
  int64_t GetRawLargeInt() override { return ReadData<int64_t>(); }
  Decimal GetRawDecimal() override { return ReadData<int64_t>(); }
  double GetRawFloat() override { return ReadData<double>(); }
  // Char cut or padded to the column length; VarChar: with the row's
  // CheckTruncation a text longer than the column once its trailing blanks
  // are cut raises the truncation error (showing the text), otherwise the
  // text is cut to the column length; CLOB: the whole data stream.
  void SetRawString(std::string_view S) override;
  // Likewise for Byte, VarByte (the error shows the bytes as hexadecimal
  // text) and BLOB.
  void SetRawBytes(const TVXLBytes& B) override;
  // The data becomes Count bytes read from Source's position.
  void SetRawStream(TVXLStream& Source, int32_t Count) override;
  void SetRawBoolean(bool V) override { WriteData<uint8_t>(V ? 1 : 0); }
  void SetRawSmallInt(int16_t V) override { WriteData(V); }
  void SetRawInteger(int32_t V) override { WriteData(V); }
  void SetRawLargeInt(int64_t V) override { WriteData(V); }
  void SetRawDecimal(Decimal V) override { WriteData<int64_t>(V); }
  void SetRawFloat(double V) override { WriteData(V); }

  // Views into the row buffer (or the loaded stream); nothing is copied.
  std::string_view GetRawTextView(std::string& Scratch) override;
  std::span<const uint8_t> GetRawBytesView(TVXLBytes& Scratch) override;

  // The flag byte and the Count bytes after it, in place in the row buffer;
  // nullptr when the buffer does not hold them all (the accessors above then
  // read the missing bytes as 0). For a quick read of a fixed-size column
  // of the row now in the buffer: valid until the buffer changes.
  const uint8_t* StoredBytes(int32_t Count) const;

 private:
  friend class TVXLStaticRowValueBlobMemoryStream;
  // The position of the flag byte in the row stream.
  int64_t FlagPosition() const;
  TVXLMemoryStream& Row() const;
  // The stored length of a character or byte column, cut to the column's
  // length and to the bytes the buffer holds.
  int32_t StoredLength();
  // The bytes of a character or byte column in the row buffer.
  std::span<const uint8_t> RowBytes();
  void WriteRowBytes(const void* Data, int32_t Count, uint8_t Pad);
  void WriteStream(const void* Data, int32_t Count);
  bool IsFixedKind() const { return Fixed_; }

  // The Count bytes of the row buffer from the flag byte on, or nil when
  // the row's stream does not hold all of them (the stream's own reads and
  // writes then decide, clamping or growing it).
  uint8_t* RowSpan(size_t Count) const;
  // A value of the column's own number type: the flag and the bytes.
  template <typename T>
  void PutNumber(T V);
  // A varying text whose bytes all fit the column without any check: the
  // flag, the length and the bytes, as SetNull (False) and SetRawString
  // would leave them. False (nothing written) for any other text.
  bool PutVarText(TVXLValue& Source);

  template <typename T>
  T ReadData() {
    T V{};
    if (const uint8_t* P = RowSpan(1 + sizeof(T))) {
      std::memcpy(&V, P + 1, sizeof(T));
      return V;
    }
    TVXLMemoryStream& S = Row();
    S.SetPosition(FlagPosition() + 1);
    S.ReadRaw(&V, static_cast<int32_t>(sizeof(T)));
    return V;
  }
  template <typename T>
  void WriteData(T V) {
    if (uint8_t* P = RowSpan(1 + sizeof(T))) {
      std::memcpy(P + 1, &V, sizeof(T));
    } else {
      TVXLMemoryStream& S = Row();
      S.SetPosition(FlagPosition() + 1);
      S.WriteRaw(&V, static_cast<int32_t>(sizeof(T)));
    }
    SetModified(true);
  }

  int32_t DataOffset_ = 0;
  int32_t Length_ = 0;
  int32_t DataSize_ = 0;
  bool Fixed_ = false;
  bool Modified_ = false;
  bool BlobLoaded_ = false;
  std::unique_ptr<TVXLStaticRowValueBlobMemoryStream> Blob_;
};

// The result holder of a computed value: size-limited, its truncation check
// off.
class TVXLContainedRowExprValue : public TVXLContainedValue {
 public:
  TVXLContainedRowExprValue() : TVXLContainedValue(true) { SetCheckSize(false); }
};

// A computed column: its expression evaluated over the same row on demand.
// Reads evaluate when the result is stale and answer from the result;
// writes, SetModified and the value's own stream form do nothing.
//
// Every row bound to the column evaluates the column's own tree, which
// holds no copy per row: an evaluation binds the tree's column references
// to its row's values as it reaches them (TVXLRowExprEvaluator) and keeps
// nothing of the tree's values but the result it copies out. The values of
// the tree's other tokens are scratch that the next evaluation, of any row,
// overwrites; one session evaluates its rows one at a time, and a computed
// column's tree reads nothing but its own row, so that two evaluations of
// one tree never overlap.
class TVXLComputedRowValue : public TVXLRowValue {
 public:
  explicit TVXLComputedRowValue(TVXLRowValues& RowValues) : TVXLRowValue(RowValues) { Computes_ = true; }
  ~TVXLComputedRowValue() override;

  // Recalculate (True) evaluates only when the result is stale;
  // Recalculate (False) marks it stale. Ignored while running.
  void Recalculate(bool Force);
  // How often the expression was evaluated (for the engine's statistics).
  int32_t EvaluationCount() const { return EvaluationCount_; }

  TVXLMemoryStream* GetBlobStream() override;
  bool IsModified() override { return HasModifiedDependency(); }
  void SetModified(bool) override {}
  void Bind(TVXLColumn& Column) override;
  void Unbind() override;
  void CommitModified() override;

  bool GetIsNull() override;
  void SetNullFlag(bool) override {}
  int32_t GetDataSize() override;
  void SetDataSize(int32_t) override {}
  int32_t GetLength() override;
  void SetSize(int32_t) override {}
  TVXLMemoryStream* GetDataStream() override;
  void GetRawString(std::string& S) override;
  void GetRawBytes(TVXLBytes& B) override;
  bool GetRawBoolean() override;
  int16_t GetRawSmallInt() override;
  int32_t GetRawInteger() override;
  int64_t GetRawLargeInt() override;
  Decimal GetRawDecimal() override;
  double GetRawFloat() override;
  void SetRawString(std::string_view) override {}
  void SetRawBytes(const TVXLBytes&) override {}
  void SetRawStream(TVXLStream&, int32_t) override {}
  void SetRawBoolean(bool) override {}
  void SetRawSmallInt(int16_t) override {}
  void SetRawInteger(int32_t) override {}
  void SetRawLargeInt(int64_t) override {}
  void SetRawDecimal(Decimal) override {}
  void SetRawFloat(double) override {}
  std::string_view GetRawTextView(std::string& Scratch) override;
  std::span<const uint8_t> GetRawBytesView(TVXLBytes& Scratch) override;
  TVXLHeldText GetRawTextHeld(std::string& Scratch) override;
  void SaveToStream(TVXLMemoryStream&) override {}
  void LoadFromStream(TVXLMemoryStream&) override {}

 private:
  TVXLMemoryStream* PositionedStream();

  bool Running_ = false;
  bool Valid_ = false;
  bool StreamPositioned_ = false;
  int32_t EvaluationCount_ = 0;
  std::unique_ptr<TVXLContainedRowExprValue> Result_;
};

// The evaluator of a row's computed columns: column references read the
// row's live values.
class TVXLRowExprEvaluator : public TVXLExprEvaluator {
 public:
  explicit TVXLRowExprEvaluator(TVXLRowValues& RowValues) : RowValues_(RowValues) {}

  // A contained value with its size check off.
  std::unique_ptr<TVXLValue> CreateResultValue() override;
  // A column reference is bound to this row's value at its column position
  // (not owned by the token), whatever row's value it named before: the
  // rows of a column share its tree. A position outside the row raises
  // 800. Other tokens as the base prepares them.
  void PrepareResult(TVXLExprToken* Token) override;

 private:
  TVXLRowValues& RowValues_;
};

// The values of one row buffer. The row stream is not owned; the values and
// the evaluator are. Construct, then BindColumns once the columns are known
// (a constructor cannot ask the virtual GetColumns).
class TVXLRowValues : public TVXLValues {
 public:
  TVXLRowValues(TVXLMemoryStream& RowStream, int32_t RowOffset);
  ~TVXLRowValues() override;

  TVXLMemoryStream& RowStream() const { return *RowStream_; }
  int32_t RowOffset() const { return RowOffset_; }
  // The engine points the values at another row of the same layout.
  void SetRowOffset(int32_t Value) { RowOffset_ = Value; }
  TVXLRowExprEvaluator& Evaluator();
  TVXLRowValue* GetRowValue(int32_t Index) const { return static_cast<TVXLRowValue*>(GetValue(Index)); }

  // Writes of VarChar and VarByte longer than the column raise the
  // truncation error; off, they are cut. True after construction.
  bool CheckTruncation = true;
  // Set by every modification, cleared by CommitModified.
  bool RowModified = false;
  // Set while the row stands for no row of its cursor (the row an outer
  // join adds where nothing matched): its computed columns then read NULL
  // as its stored ones do, instead of computing a value from NULLs. The
  // cursor sets it when it clears the row and clears it when it loads one.
  void SetNoRow(bool Value) {
    if (Value == NoRow_) return;
    NoRow_ = Value;
    ComputeColumns();
  }
  bool NoRow() const { return NoRow_; }

  // ---- Overrides of the value list ----
  // A computed value for a computed column, else a static one.
  TVXLValue* CreateValue(int32_t Index) override;
  // CommitModified (True), then the whole row stream zero-filled from its
  // start to its end (the row header included).
  void SetAllNull() override;
  // From other row values: CommitModified (True), then the row bytes copied
  // (the smaller of the two remainders). Any other list value by value.
  void Assign(TVXLValues& Source) override;
  // Over the columns, skipping hidden ones: character and CLOB values under
  // their own collation and CaseInsensitive, PartialLength only at the
  // position Other.count - 1; other values exactly. Other holds a value
  // for every column position (a missing one reads as NULL).
  int32_t Compare(TVXLValues& Other, int32_t PartialLength, bool CaseInsensitive) override;

  // ---- Added operations ----
  // The columns the row follows.
  virtual TVXLColumns& GetColumns() = 0;
  // Fills Stream with the large-object data stored under Reference.
  virtual void ReadBlob(int32_t Reference, TVXLMemoryStream& Stream, bool Compressed) = 0;
  // Stores Stream's data, possibly under a new Reference (coming in as the
  // current one), and answers the stored Length. Flag is SaveBlobs'.
  virtual void WriteBlob(int32_t Flag, int32_t& Reference, TVXLMemoryStream& Stream, int32_t CompressionLevel,
                         int32_t& Length) = 0;
  // One value per column (created, then all bound); the evaluator is
  // created first when there is none.
  virtual void BindColumns();
  virtual std::unique_ptr<TVXLRowExprEvaluator> CreateEvaluator();
  // Compares this row's values at the key columns' positions with Other's
  // values 0, 1, ... (partial length on the last key column only). A key
  // column outside the row raises 800.
  virtual int32_t CompareKey(TVXLValues& Other, int32_t PartialLength, TVXLIndexColumns& KeyColumns,
                             bool CaseInsensitive);
  // The row bytes from the row offset to the end of the row stream; with
  // flags, one Boolean IsModified per value after them.
  virtual void SaveToStream(TVXLMemoryStream& Stream, bool WithFlags);
  // CommitModified (True); the row buffer filled from Stream (the smaller
  // of the two remainders); with flags, one Boolean per value passed to its
  // SetModified.
  virtual void LoadFromStream(TVXLMemoryStream& Stream, bool WithFlags);
  // SaveBlob (Flag) on the value of every large-object column.
  virtual void SaveBlobs(int32_t Flag);
  // DetachBlob on the value of every large-object column.
  void DetachBlobs();
  // ReleaseBlob on the value of every large-object column: the row is about
  // to hold another row's bytes, whose large objects load afresh.
  void ReleaseBlobs();
  // Every value's CommitModified (and ReleaseBlob); RowModified := False.
  virtual void CommitModified(bool ReleaseBlobs);

  // Each computed column's value invalidates its result.
  void ComputeColumns();

  // The list forms of the base stream operations, without flags.
  void SaveToStream(TVXLMemoryStream& Stream) override { SaveToStream(Stream, false); }
  void LoadFromStream(TVXLMemoryStream& Stream) override { LoadFromStream(Stream, false); }

 private:
  int32_t RowRemainder() const;

  bool NoRow_ = false;
  TVXLMemoryStream* RowStream_;
  int32_t RowOffset_;
  bool Binding_ = false;
  std::unique_ptr<TVXLRowExprEvaluator> Evaluator_;
};

inline const uint8_t* TVXLStaticRowValue::StoredBytes(int32_t Count) const {
  TVXLMemoryStream& S = RowValues_.RowStream();
  const int64_t At = static_cast<int64_t>(RowValues_.RowOffset()) + DataOffset_;
  if (At < 0 || At + 1 + Count > S.GetSize()) return nullptr;
  return S.GetBuffer().data() + At;
}

}  // namespace vxl
