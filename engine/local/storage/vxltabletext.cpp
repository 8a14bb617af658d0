// Delimited text files of a table: IMPORT TABLE reads one into the table
// through InsertRow, EXPORT TABLE writes the table's live rows into one.
//
// The import reads the file in chunks of at most 32768 bytes through a
// small character source; a field is collected across chunk ends, so a
// chunk boundary never splits a value. Lines and columns count from 1 and
// name the place of every error.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/vxlerror.h"
#include "foundation/vxlformat.h"
#include "foundation/vxlmemstream.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlprivilege.h"
#include "model/vxlstoremgr.h"
#include "sql/vxldatatype.h"

namespace vxl {

namespace {

// Also the mark by which the import recognises an error that already carries its file name and
// place, so that it isn't wrapped a second time.
constexpr int32_t ImportErrorCode = 904;
constexpr int32_t ExportErrorCode = 905;
// Upper bound of one import read, and the buffer size at which the export writes out.
constexpr int32_t TextChunkSize = 32768;

// The end mark -1 of the character source is not a line end, so loops over characters have to test
// for it separately.
bool IsLineEnd(int32_t C) { return C == '\r' || C == '\n'; }

// The selected columns: those named (401 for a name the table lacks), or
// every column that is not hidden, in column order.
std::vector<TVXLColumn*> SelectColumns(TVXLColumns& Columns, const std::vector<std::string>& Names) {
  // The order of this list is the order of the fields in a line: entry 0 belongs to the first
  // field. With names given it follows the names, not the table. The pointers stay owned by
  // Columns.
  std::vector<TVXLColumn*> Selected;
  if (Names.empty()) {
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      auto* Column = static_cast<TVXLColumn*>(Columns.Item(I));
      if (!Column->Hidden()) Selected.push_back(Column);
    }
  } else {
    for (const std::string& Name : Names) Selected.push_back(static_cast<TVXLColumn*>(Columns.FindByName(Name, true)));
  }
  return Selected;
}

// Whole percent, rounded down and capped at 100: 1 of 3 gives 33. An empty total counts as
// finished, which also avoids the division by zero.
int32_t Percent(int64_t Done, int64_t Total) {
  if (Total <= 0) return 100;
  return static_cast<int32_t>(std::min<int64_t>(100, Done * 100 / Total));
}

// Characters of the import file, read in chunks from the store.
class TTextSource {
 public:
  // Size decides where the file ends: Peek reports the end once that many bytes have been read,
  // and asks the store for no more.
  TTextSource(TVXLStoreManager& Store, int64_t Size) : Store_(Store), Remaining_(Size) {}

  // The next character (0..255), or -1 at the end of the file. A chunk read
  // that gives fewer bytes than asked calls Truncated.
  template <typename F>
  int32_t Peek(F&& Truncated) {
    // Peek doesn't consume, so repeated calls give the same character until Skip. The cast to
    // unsigned keeps bytes above 127 positive: 0xE9 comes back as 233 and can't be taken for the
    // end mark -1.
    if (Pos_ < Len_) return static_cast<unsigned char>(Data()[Pos_]);
    if (Remaining_ <= 0) return -1;
    const int32_t Ask = static_cast<int32_t>(std::min<int64_t>(TextChunkSize, Remaining_));
    // The stream is emptied and rewound for every chunk because Data() is indexed from 0 again
    // after the read.
    Chunk_.SetSize(0);
    Chunk_.SetPosition(0);
    const int32_t Got = Store_.ReadFile(Chunk_, Ask);
    // Truncated has to throw. The code after it takes the chunk as complete and reads its first
    // byte, which a read of 0 bytes would not have supplied.
    if (Got < Ask) Truncated();
    Remaining_ -= Got;
    Pos_ = 0;
    Len_ = Got;
    return static_cast<unsigned char>(Data()[0]);
  }
  // Call only after Peek has returned a character; the position is not checked against the chunk
  // length here.
  void Skip() {
    ++Pos_;
    ++Consumed_;
  }
  int64_t Consumed() const { return Consumed_; }

 private:
  const char* Data() const { return reinterpret_cast<const char*>(Chunk_.GetBuffer().data()); }

  TVXLStoreManager& Store_;
  int64_t Remaining_;
  TVXLMemoryStream Chunk_;
  int32_t Pos_ = 0;
  int32_t Len_ = 0;
  int64_t Consumed_ = 0;
};

// A progress bracket of the session, ended in every case.
class TProgressBracket {
 public:
  explicit TProgressBracket(TVXLTableSession& S) : S_(S) { S_.BeginProgress(); }
  ~TProgressBracket() { S_.EndProgress(); }
  // A copy would call EndProgress a second time for the same BeginProgress.
  TProgressBracket(const TProgressBracket&) = delete;
  TProgressBracket& operator=(const TProgressBracket&) = delete;

 private:
  TVXLTableSession& S_;
};

// Encloses the text in quotes and doubles each quote inside it, the form the import undoes: with
// the quote character ", the text a"b becomes "a""b".
std::string Quoted(const std::string& Text, char Quote) {
  std::string Out;
  Out.reserve(Text.size() + 2);
  Out.push_back(Quote);
  for (char C : Text) {
    if (C == Quote) Out.push_back(Quote);
    Out.push_back(C);
  }
  Out.push_back(Quote);
  return Out;
}

}  // namespace

void TVXLVirtualTableManager::RaiseImportError(const std::string& FileName, const std::string& Message, int32_t Line,
                                               int32_t Column) {
  // Thrown directly rather than through RaiseVXLError so that the exception carries the line and
  // column. Callers pass column 0 when the whole row failed and no single field is to blame.
  throw EVXLException(ImportErrorCode,
                      FormatVXLMessage("Error importing the file %s into the %s %s (%s)",
                                       {FileName, Table.GetObjectTypeName(), Table.GetName(), Message}),
                      Line, Column);
}

void TVXLVirtualTableManager::RaiseExportError(const std::string& FileName, const std::string& Message) {
  RaiseVXLError(ExportErrorCode, "Error exporting the %s %s to the file %s (%s)",
                {Table.GetObjectTypeName(), Table.GetName(), FileName, Message});
}

void TVXLVirtualTableManager::CheckTextOptions(const TVXLTextFileOptions& Options, bool Import,
                                               const std::string& FileName, const std::string& KindWord,
                                               const std::string& Name) {
  // The first problem found is the one reported. The import tests line ends first, then the
  // delimiter, then the quote, so a character serving two of these roles would only be seen in the
  // earlier one: with delimiter and quote equal, no quoted field would be recognised.
  std::string Problem;
  if (Options.Delimiter == 0)
    Problem = "The delimiter character is empty";
  else if (Options.QuoteChar == 0)
    Problem = "The quote character is empty";
  else if (Options.DecimalChar == 0)
    Problem = "The decimal character is empty";
  else if (Options.Delimiter == Options.QuoteChar)
    Problem = "The delimiter character cannot be the quote character";
  else if (IsLineEnd(Options.Delimiter) || IsLineEnd(Options.QuoteChar))
    Problem = "The delimiter and quote characters cannot be line ends";
  if (Problem.empty()) return;
  if (Import)
    RaiseVXLError(ImportErrorCode, "Error importing the file %s into the %s %s (%s)",
                  {FileName, KindWord, Name, Problem});
  RaiseVXLError(ExportErrorCode, "Error exporting the %s %s to the file %s (%s)", {KindWord, Name, FileName, Problem});
}

// ---------------------------------------------------------------------------
// Import

bool TVXLVirtualTableManager::ImportTable(TVXLStoreManager& Source, int64_t FileSize, const std::string& FileName,
                                          const std::vector<std::string>& ColumnNames,
                                          const TVXLTextFileOptions& Options) {
  // Options, column names and formats are dealt with before the progress bracket opens and before
  // the first byte is read, so a bad one fails with no row inserted.
  CheckTextOptions(Options, true, FileName, Table.GetObjectTypeName(), Table.GetName());
  TVXLColumns& Columns = GetColumns();
  std::vector<TVXLColumn*> Selected;
  // With a header line the list stays empty here and is filled from the names in the file;
  // ColumnNames is then not used.
  if (!Options.Headers) Selected = SelectColumns(Columns, ColumnNames);
  const TVXLDateFormat DateFmt = ParseDateFormat(Options.DateFormat);
  const TVXLTimeFormat TimeFmt = ParseTimeFormat(Options.TimeFormat, Options.AMString, Options.PMString);
  // One row buffer serves the whole import. Fields set their values in it, EndLine inserts it and
  // sets it back to all NULL.
  std::unique_ptr<TVXLTableRow> Row = NewRowBuffer();
  Row->SetAllNull();
  TVXLTableSession& S = GetSession();
  TProgressBracket Progress(S);

  TTextSource Text(Source, FileSize);
  int32_t Line = 1;
  int32_t Col = 1;
  int32_t FieldStart = 1;
  int32_t FieldNo = 0;
  int32_t Imported = 0;
  bool HeaderLine = Options.Headers;
  bool LineStarted = false;
  bool Continue = true;
  std::string Field;
  const auto Truncated = [&] { RaiseImportError(FileName, "The import file is truncated or incomplete", Line, FieldStart); };
  const auto Peek = [&] { return Text.Peek(Truncated); };
  // Takes one line end (CR LF as one) and counts it.
  const auto TakeLineEnd = [&](std::string* Into) {
    // The character is peeked before the skip so that Into receives the line end exactly as it
    // stands in the file. Peek after a CR may load the next chunk, so a CR LF split between two
    // chunks still counts as one.
    const int32_t C = Peek();
    Text.Skip();
    if (Into) Into->push_back(static_cast<char>(C));
    if (C == '\r' && Peek() == '\n') {
      Text.Skip();
      if (Into) Into->push_back('\n');
    }
    ++Line;
    Col = 1;
  };

  // Converts the text of one field to the column's type and stores it in the shared row. The place
  // is passed in because Line and Col have already moved past the value, by several lines if it
  // was quoted and held line ends.
  const auto Assign = [&](TVXLColumn& Column, const std::string& Value, bool WasQuoted, int32_t ValueLine,
                          int32_t ValueCol) {
    TVXLRowValue* V = Row->GetRowValue(Column.Index());
    if (!V) return;
    const int32_t Type = Column.DataType();
    if (Value.empty()) {
      // An unquoted empty field is NULL; a quoted one is the empty text.
      if (WasQuoted && IsTextType(Type, Column.SubType())) V->SetAsString("");
      return;
    }
    // Always throws, so the zero that D, T or TS starts with is never stored for a value that
    // didn't match.
    const auto NoMatch = [&](const char* What, const std::string& Format) {
      RaiseImportError(FileName,
                       FormatVXLMessage("The value %s does not match the %s format %s", {Value, What, Format}),
                       ValueLine, ValueCol);
    };
    try {
      switch (Type) {
        case DataTypeBoolean: V->SetAsBoolean(StrToBoolFmt(Value, Options.TrueString)); break;
        case DataTypeFloat: V->SetAsFloat(StrToFloatDec(Value, Options.DecimalChar)); break;
        case DataTypeDecimal: V->SetAsDecimal(StrToCurrencyDec(Value, Options.DecimalChar)); break;
        case DataTypeDate: {
          int32_t D = 0;
          if (!StrToDateFmt(Value, DateFmt, D)) NoMatch("date", Options.DateFormat);
          V->SetAsDate(D);
          break;
        }
        case DataTypeTime: {
          int32_t T = 0;
          if (!StrToTimeFmt(Value, TimeFmt, T)) NoMatch("time", Options.TimeFormat);
          V->SetAsTime(T);
          break;
        }
        case DataTypeTimestamp: {
          int64_t TS = 0;
          if (!StrToTimeStampFmt(Value, DateFmt, TimeFmt, TS))
            NoMatch("timestamp", Options.DateFormat + " " + Options.TimeFormat);
          V->SetAsTimestamp(TS);
          break;
        }
        default: V->SetAsString(Value); break;
      }
    } catch (const EVXLException& E) {
      // NoMatch throws inside this try block, and its error is already complete. Other conversion
      // errors lack the file name and place and get them below.
      if (E.ErrorCode() == ImportErrorCode) throw;
      RaiseImportError(FileName, E.ErrorMessage(), ValueLine, ValueCol);
    } catch (const EVXLPlatformError& E) {
      RaiseImportError(FileName, E.Message(), ValueLine, ValueCol);
    }
  };

  // Ends a line: the row goes in (unless it was the header line).
  const auto EndLine = [&]() -> bool {
    // Kept before TakeLineEnd moves Line on, so an insert error names the line that ended and not
    // the one after it.
    const int32_t Ended = Line;
    TakeLineEnd(nullptr);
    LineStarted = false;
    FieldNo = 0;
    FieldStart = 1;
    // The header line returns before the insert and the count, so it does not use up one of
    // MaxRows.
    if (HeaderLine) {
      HeaderLine = false;
      return true;
    }
    try {
      int32_t RowNo = 0, Stamp = 0, Version = 0;
      InsertRow(*Row, RowNo, Stamp, Version, false);
    } catch (const EVXLAbortException&) {
      throw;
    } catch (const EVXLException& E) {
      RaiseImportError(FileName, E.ErrorMessage(), Ended, 0);
    } catch (const std::exception& E) {
      RaiseImportError(FileName, E.what(), Ended, 0);
    }
    // Without this, a line with fewer fields would take over the values of the line before it.
    Row->SetAllNull();
    ++Imported;
    // False ends the import. With MaxRows 2 the first row gives 1 < 2 and reading goes on; the
    // second gives 2 < 2 and it stops, leaving the rest of the file unread. -1 means no limit.
    return Options.MaxRows == -1 || Imported < Options.MaxRows;
  };

  for (;;) {
    int32_t C = Peek();
    if (C < 0) {
      // The last line needs its line end too; a file that stops in the middle of a line is
      // reported as truncated, and that line is not inserted.
      if (LineStarted) Truncated();
      break;
    }
    // A line with nothing on it still becomes a row, all NULL. The export writes such a line for a
    // NULL in a single-column table.
    if (IsLineEnd(C)) {
      if (!EndLine()) break;
    } else if (C == static_cast<unsigned char>(Options.Delimiter)) {
      // Only the field number moves on. In a,,b the middle field never reaches Assign, so its
      // column keeps the NULL from the reset.
      Text.Skip();
      ++Col;
      ++FieldNo;
      LineStarted = true;
      FieldStart = Col;
    } else {
      LineStarted = true;
      FieldStart = Col;
      // Blanks and control characters before the field, never past a
      // delimiter or a line end.
      while (C >= 0 && C <= 32 && C != static_cast<unsigned char>(Options.Delimiter) && !IsLineEnd(C)) {
        Text.Skip();
        ++Col;
        C = Peek();
      }
      if (C < 0) Truncated();
      Field.clear();
      const int32_t ValueLine = Line;
      // Taken after the leading blanks, so errors point at the value itself: with two blanks
      // before ab at the start of a line, FieldStart is 1 and ValueCol is 3. Blanks after an
      // unquoted value are kept as part of it.
      const int32_t ValueCol = Col;
      bool WasQuoted = false;
      if (C == static_cast<unsigned char>(Options.QuoteChar)) {
        WasQuoted = true;
        Text.Skip();
        ++Col;
        for (;;) {
          C = Peek();
          if (C < 0) Truncated();
          // Inside quotes a line end belongs to the value: it is added unchanged and only the line
          // count advances, without ending the row.
          if (IsLineEnd(C)) {
            TakeLineEnd(&Field);
            continue;
          }
          Text.Skip();
          ++Col;
          if (C == static_cast<unsigned char>(Options.QuoteChar)) {
            // A quote followed by another is one literal quote: "a""b" gives a"b. Any other
            // character, or the end of the file, closes the field and is left for the main loop.
            if (Peek() != static_cast<unsigned char>(Options.QuoteChar)) break;
            Text.Skip();
            ++Col;
          }
          Field.push_back(static_cast<char>(C));
        }
      } else if (C != static_cast<unsigned char>(Options.Delimiter) && !IsLineEnd(C)) {
        while (C >= 0 && C != static_cast<unsigned char>(Options.Delimiter) && !IsLineEnd(C)) {
          Field.push_back(static_cast<char>(C));
          Text.Skip();
          ++Col;
          C = Peek();
        }
      }
      if (HeaderLine) {
        // Fields without a name leave a null entry, which the data lines skip. For the header
        // id,,name the third name arrives with FieldNo 2, the list grows to 3 and entry 1 stays
        // null.
        if (FieldNo >= static_cast<int32_t>(Selected.size())) Selected.resize(static_cast<size_t>(FieldNo) + 1);
        Selected[static_cast<size_t>(FieldNo)] = static_cast<TVXLColumn*>(Columns.FindByName(Field, false));
      } else if (FieldNo < static_cast<int32_t>(Selected.size()) && Selected[static_cast<size_t>(FieldNo)]) {
        Assign(*Selected[static_cast<size_t>(FieldNo)], Field, WasQuoted, ValueLine, ValueCol);
      }
    }
    Continue = S.UpdateProgress(Percent(Text.Consumed(), FileSize));
  }
  return Continue;
}

// ---------------------------------------------------------------------------
// Export

bool TVXLVirtualTableManager::ExportTable(TVXLStoreManager& Dest, const std::string& FileName,
                                          const std::vector<std::string>& ColumnNames,
                                          const TVXLTextFileOptions& Options) {
  CheckPrivilege(ptSelect, FormatVXLMessage("EXPORT TABLE %s", {Table.GetName()}));
  CheckTextOptions(Options, false, FileName, Table.GetObjectTypeName(), Table.GetName());
  const std::vector<TVXLColumn*> Selected = SelectColumns(GetColumns(), ColumnNames);
  const TVXLDateFormat DateFmt = ParseDateFormat(Options.DateFormat);
  const TVXLTimeFormat TimeFmt = ParseTimeFormat(Options.TimeFormat, Options.AMString, Options.PMString);
  TVXLTableSession& S = GetSession();
  TProgressBracket Progress(S);
  // One read bracket for the whole walk: the rows come from one state of
  // the files.
  auto* Base = dynamic_cast<TVXLTableManager*>(this);
  std::unique_ptr<TVXLTableManager::TReadScope> Read;
  if (Base) Read = std::make_unique<TVXLTableManager::TReadScope>(*Base);

  std::string Buffer;
  Buffer.reserve(TextChunkSize + 1024);
  TVXLMemoryStream Out;
  // Writes the collected text and empties the buffer. The stream is rewound after WriteRaw so that
  // WriteFile starts at its first byte; a count below the one asked for raises the export error.
  const auto Flush = [&] {
    if (Buffer.empty()) return;
    Out.SetSize(0);
    Out.SetPosition(0);
    Out.WriteRaw(Buffer.data(), static_cast<int32_t>(Buffer.size()));
    Out.SetPosition(0);
    const int32_t Count = static_cast<int32_t>(Buffer.size());
    if (Dest.WriteFile(Out, Count) < Count) RaiseExportError(FileName, "Error writing to the file");
    Buffer.clear();
  };

  if (Options.Headers) {
    for (size_t I = 0; I < Selected.size(); ++I) {
      if (I > 0) Buffer.push_back(Options.Delimiter);
      // Names are always quoted, so one that contains the delimiter still reads back as a single
      // header field.
      Buffer += Quoted(Selected[I]->GetName(), Options.QuoteChar);
    }
    Buffer += "\r\n";
  }

  bool Continue = true;
  // Serves both as the point to stop at and as the total for the progress.
  const int32_t Limit = Options.MaxRows == -1 ? GetRowCount() : Options.MaxRows;
  const int32_t Last = GetLastRowNumber();
  std::unique_ptr<TVXLTableRow> Row = NewRowBuffer();
  int32_t Exported = 0;
  for (int32_t RowNo = 1; RowNo <= Last; ++RowNo) {
    if (!ReadRow(RowNo, *Row)) break;
    // Deleted rows do not count towards the limit: with MaxRows 2 and row 2 deleted, rows 1 and 3
    // are written.
    if (Row->GetStatus() == rsDeleted) continue;
    for (size_t I = 0; I < Selected.size(); ++I) {
      if (I > 0) Buffer.push_back(Options.Delimiter);
      TVXLColumn& Column = *Selected[I];
      TVXLRowValue* V = Row->GetRowValue(Column.Index());
      // The delimiter is already out, so a NULL leaves an empty field and later columns keep their
      // places. An empty text is written as two quotes instead, which lets the import tell them
      // apart.
      if (!V || V->GetIsNull()) continue;
      switch (Column.DataType()) {
        case DataTypeBoolean: Buffer += BoolToStrFmt(V->GetAsBoolean(), Options.TrueString, Options.FalseString); break;
        case DataTypeFloat: Buffer += FloatToStrDec(Options.DecimalChar, V->GetAsFloat()); break;
        case DataTypeDecimal: Buffer += CurrencyToStrDec(Options.DecimalChar, V->GetAsDecimal()); break;
        case DataTypeDate: Buffer += DateToStrFmt(V->GetAsDate(), DateFmt); break;
        case DataTypeTime: Buffer += TimeToStrFmt(V->GetAsTime(), TimeFmt); break;
        case DataTypeTimestamp: Buffer += TimeStampToStrFmt(DateFmt, TimeFmt, V->GetAsTimestamp()); break;
        default:
          // Text is quoted because it may hold delimiters, quotes or line ends.
          if (IsTextType(Column.DataType(), Column.SubType()))
            Buffer += Quoted(V->GetAsString(), Options.QuoteChar);
          else
            Buffer += V->GetAsString();
          break;
      }
    }
    Buffer += "\r\n";
    // Tested only between rows, so the buffer can pass the chunk size by part of a row: 32700
    // bytes plus a row of 100 are written as one block of 32800.
    if (Buffer.size() >= static_cast<size_t>(TextChunkSize)) Flush();
    ++Exported;
    if (Exported >= Limit) break;
    Continue = S.UpdateProgress(Limit > 0 ? Percent(Exported, Limit) : 100);
  }
  // Writes what is left below the chunk size; with nothing left it does nothing.
  Flush();
  return Continue;
}

}  // namespace vxl
