// The row copies of REPAIR TABLE, OPTIMIZE TABLE and ALTER TABLE: this
// table's rows, and then its published log, go into the working copy's
// manager (the target), whose files the database manager then puts in place
// of the table's.
#include <string>
#include <vector>

#include "foundation/vxlconvert.h"
#include "foundation/vxldatetime.h"
#include "foundation/vxlerror.h"
#include "foundation/vxllogmgr.h"
#include "local/storage/vxlrowset.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlcolumn.h"
#include "model/vxlindex.h"

namespace vxl {

namespace {

constexpr int32_t CorruptErrorCode = 601;

// The common frame: start and end messages, the progress bracket.
class TCopyFrame {
 public:
  TCopyFrame(TVXLTableManager& Source, const char* What) : Source_(Source), What_(What) {
    Source_.GetSession().BeginProgress();
    Log("started");
  }
  ~TCopyFrame() {
    try {
      Source_.GetSession().EndProgress();
      Log("ended");
    } catch (...) {
    }
  }
  TCopyFrame(const TCopyFrame&) = delete;
  TCopyFrame& operator=(const TCopyFrame&) = delete;

  bool Progress(int64_t Done, int64_t Total) {
    const int32_t Percent = Total > 0 ? static_cast<int32_t>(std::min<int64_t>(100, Done * 100 / Total)) : 100;
    return Source_.GetSession().UpdateProgress(Percent);
  }

 private:
  void Log(const char* When) {
    Source_.GetSession().LogMessage(FormatVXLMessage(std::string(What_) + " of the %s %s " + When + " at %s",
                                                     {Source_.Table.GetObjectTypeName(), Source_.Table.GetName(),
                                                      TimeStampToStr(VXLClock().Now(false))}));
  }

  TVXLTableManager& Source_;
  const char* What_;
};

std::string MessageOf(const std::exception& E) {
  if (const auto* V = dynamic_cast<const EVXLException*>(&E)) return V->ErrorMessage();
  return E.what();
}

int32_t CodeOf(const std::exception& E) {
  if (const auto* V = dynamic_cast<const EVXLException*>(&E)) return V->ErrorCode();
  return 0;
}

// Every stored column of Source into the same column of Target (same
// definition): large objects are read from the source's files and written
// into the target's at the insert.
void AssignSameColumns(TVXLTableRow& Source, TVXLTableRow& Target) {
  TVXLColumns& Columns = Target.GetColumns();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    if (Columns.GetItem(I)->Computed()) continue;
    TVXLRowValue* From = Source.GetRowValue(I);
    TVXLRowValue* To = Target.GetRowValue(I);
    if (From && To) To->Assign(*From);
  }
}

int32_t Int32At(const uint8_t* P) {
  return static_cast<int32_t>(static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 |
                              static_cast<uint32_t>(P[2]) << 16 | static_cast<uint32_t>(P[3]) << 24);
}

// Why the row as read cannot be one the table wrote ("" when it can be):
// a status that is neither live nor deleted, or, for a live row, a value
// flag that is neither 0 nor 1, no row id or one below 1, or a stored
// length outside its column's room. Such a row is garbage (a bad sector, a
// torn write): copied, it would become a live row of garbage.
std::string RowDamage(TVXLTableRow& Row, TVXLColumns& Columns) {
  const uint8_t Status = Row.GetStatus();
  if (Status != rsLive && Status != rsDeleted) return FormatVXLMessage("its status is %s", {IntToStr(Status)});
  if (Status != rsLive) return "";
  const uint8_t* Bytes = Row.Bytes();
  const int32_t Size = Row.Size();
  for (int32_t I = 0; I < Columns.Count(); ++I) {
    const TVXLColumn& C = *Columns.GetItem(I);
    if (C.Computed()) continue;
    const int32_t At = C.RowOffset();
    const int32_t Room = C.GetRowSize() - 1;
    if (At < RowHeaderSize || At + 1 + Room > Size) continue;
    const uint8_t Flag = Bytes[At];
    if (Flag > 1)
      return FormatVXLMessage("the value flag of its column %s is %s", {C.GetName(), IntToStr(Flag)});
    if (C.GetName() == RowIDColumnName) {
      if (Flag == 0) return "it has no row id";
      if (Room >= 4 && Int32At(Bytes + At + 1) < 1)
        return FormatVXLMessage("its row id is %s", {IntToStr(Int32At(Bytes + At + 1))});
    }
    if (Flag == 0) continue;
    const uint8_t* Data = Bytes + At + 1;
    const bool VarLength = (C.DataType() == DataTypeCharacter && C.SubType() == SubTypeVarChar) ||
                           (C.DataType() == DataTypeBytes && C.SubType() == SubTypeVarByte);
    // The length prefix takes the room beyond the declared size (2 or 4
    // bytes).
    const int32_t Prefix = Room - C.Length();
    if (VarLength && (Prefix == 2 || Prefix == 4)) {
      const int32_t Length = Prefix == 2 ? static_cast<int32_t>(Data[0] | Data[1] << 8) : Int32At(Data);
      if (Length < 0 || Length > C.Length())
        return FormatVXLMessage("the length of its column %s is %s", {C.GetName(), IntToStr(Length)});
    }
    if (C.DataType() == DataTypeLargeObject && Room >= 8 && (Int32At(Data) < 0 || Int32At(Data + 4) < 0))
      return FormatVXLMessage("the large object of its column %s is out of range", {C.GetName()});
  }
  return "";
}

}  // namespace

std::string TVXLTableManager::DescribeRow(TVXLTableRow& Row) {
  TVXLIndexes& Indexes = BaseTable.Indexes();
  for (int32_t I = 0; I < Indexes.Count(); ++I) {
    if (Indexes.GetItem(I)->IndexType() != itPrimaryKey) continue;
    try {
      BuildIndexKey(Row, I, false);
      return FormatKeyValues(I);
    } catch (...) {
      break;
    }
  }
  return IntToStr(Row.GetRowNo());
}

bool TVXLTableManager::Repair(TVXLTableManager& Target) {
  TCopyFrame Frame(*this, "Repair");
  TVXLTableSession& S = GetSession();
  std::unique_ptr<TVXLTableRow> From = NewRowBuffer();
  std::unique_ptr<TVXLTableRow> Row = Target.NewRowBuffer();
  const auto Removed = [&](const std::string& Text, const std::exception& E) {
    S.LogMessage(Text);
    S.LogEvent(lcWarning, rcRepairTable, CodeOf(E), Text);
  };
  // A row that cannot be read, or read is garbage, is left out and named
  // by its number under this table's name.
  const auto Unreadable = [&](int32_t RowNo, const std::string& Why, int32_t Code) {
    const EVXLException E(Code, Why);
    Removed(FormatVXLMessage("The %s %s is corrupted (%s)",
                             {Table.GetObjectTypeName(), Table.GetName(),
                              FormatVXLMessage("the row %s has been removed: %s", {IntToStr(RowNo), Why})}),
            E);
  };
  // The working copy (a temporary table) named in an error of its insert
  // stands for this table.
  const auto OwnNames = [&](std::string Text) {
    const std::string Copy = std::string(Target.Table.GetObjectTypeName()) + " " + Target.Table.GetName();
    const std::string Own = std::string(Table.GetObjectTypeName()) + " " + Table.GetName();
    if (Copy == Own) return Text;
    for (size_t At = Text.find(Copy); At != std::string::npos; At = Text.find(Copy, At + Own.size()))
      Text.replace(At, Copy.size(), Own);
    return Text;
  };
  const int32_t Last = RowsetManager->GetLastBlockNumber();
  bool Continue = true;
  for (int32_t RowNo = 1; RowNo <= Last && Continue; ++RowNo) {
    bool Read = false;
    try {
      Read = LoadRow(RowNo, *From);
    } catch (const EVXLAbortException&) {
      throw;
    } catch (const std::exception& E) {
      Unreadable(RowNo, MessageOf(E), CodeOf(E) != 0 ? CodeOf(E) : CorruptErrorCode);
    }
    if (Read) {
      const std::string Damage = RowDamage(*From, BaseTable.Columns());
      if (!Damage.empty()) {
        Unreadable(RowNo, Damage, CorruptErrorCode);
        Read = false;
      }
    }
    if (Read && From->GetStatus() != rsDeleted) {
      try {
        Row->SetAllNull();
        AssignSameColumns(*From, *Row);
        int32_t NewRowNo = 0, Stamp = 0, Version = 0;
        Target.InsertRow(*Row, NewRowNo, Stamp, Version, true);
      } catch (const EVXLAbortException&) {
        throw;
      } catch (const std::exception& E) {
        const std::string Text = OwnNames(MessageOf(E));
        Removed(FormatVXLMessage("The row %s is corrupted and has been removed (%s)", {DescribeRow(*From), Text}),
                EVXLException(CodeOf(E), Text));
      }
    }
    Continue = Frame.Progress(RowNo, Last);
  }
  try {
    Target.CopyPublishedUpdates(*this);
  } catch (const EVXLAbortException&) {
    throw;
  } catch (const std::exception& E) {
    // A damaged log keeps the records read before the damage, as the rows
    // keep every readable row.
    Removed(FormatVXLMessage("The %s %s is corrupted (%s)", {Table.GetObjectTypeName(), Table.GetName(),
                                                             MessageOf(E)}),
            E);
  }
  Target.CopyHeaderFrom(*this);
  Target.MarkFilesChanged();
  return Continue;
}

bool TVXLTableManager::Optimize(TVXLTableManager& Target, int32_t IndexNo) {
  TCopyFrame Frame(*this, "Optimization");
  std::unique_ptr<TVXLTableRow> From = NewRowBuffer();
  std::unique_ptr<TVXLTableRow> Row = Target.NewRowBuffer();
  const int32_t Last = RowsetManager->GetLastBlockNumber();
  // Rows already copied: a text index lists a row once per word.
  std::vector<bool> Copied(static_cast<size_t>(Last) + 1, false);
  int64_t Done = 0;
  const int64_t Total = GetRowCount();
  const auto Copy = [&](int32_t RowNo) -> bool {
    if (RowNo < 1 || RowNo > Last || Copied[static_cast<size_t>(RowNo)]) return true;
    Copied[static_cast<size_t>(RowNo)] = true;
    if (!LoadRow(RowNo, *From) || From->GetStatus() == rsDeleted) return true;
    Row->SetAllNull();
    AssignSameColumns(*From, *Row);
    int32_t NewRowNo = 0, Stamp = 0, Version = 0;
    Target.InsertRow(*Row, NewRowNo, Stamp, Version, true);
    return Frame.Progress(++Done, Total);
  };

  bool Continue = true;
  TVXLIndexNavigator& N = *IndexNavigators.at(static_cast<size_t>(IndexNo));
  N.MakeCurrentIndex();
  bool Restart = false;
  bool Found = false;
  do Found = N.First(Restart);
  while (Restart);
  while (Continue && Found) {
    Continue = Copy(N.GetRowNo());
    N.MakeCurrentIndex();
    do Found = N.Next(Restart);
    while (Restart);
  }
  // The rows the index does not list (a text index leaves out rows without
  // words), in physical order.
  for (int32_t RowNo = 1; Continue && RowNo <= Last; ++RowNo) Continue = Copy(RowNo);
  if (Continue && Target.GetRowCount() != GetRowCount())
    RaiseVXLError(CorruptErrorCode, "The %s %s is corrupt (%s)",
                  {Table.GetObjectTypeName(), Table.GetName(),
                   FormatVXLMessage("the optimized copy holds %s rows of %s",
                                    {IntToStr(Target.GetRowCount()), IntToStr(GetRowCount())})});
  Target.CopyPublishedUpdates(*this);
  Target.CopyHeaderFrom(*this);
  Target.MarkFilesChanged();
  return Continue;
}

bool TVXLTableManager::AlterTable(TVXLTableManager& Target) {
  TCopyFrame Frame(*this, "Alteration");
  TVXLTableSession& S = GetSession();
  std::unique_ptr<TVXLTableRow> From = NewRowBuffer();
  std::unique_ptr<TVXLTableRow> Row = Target.NewRowBuffer();
  TVXLColumns& Columns = Target.BaseTable.Columns();
  const int32_t Last = RowsetManager->GetLastBlockNumber();
  bool Continue = true;
  for (int32_t RowNo = 1; RowNo <= Last && Continue; ++RowNo) {
    if (!LoadRow(RowNo, *From)) break;
    if (From->GetStatus() == rsDeleted) {
      Continue = Frame.Progress(RowNo, Last);
      continue;
    }
    std::string RowText;
    try {
      Row->SetAllNull();
      for (int32_t I = 0; I < Columns.Count(); ++I) {
        TVXLColumn& Column = *Columns.GetItem(I);
        const int32_t SourceNo = Column.SourceColumnNumber();
        if (SourceNo < 0 || Column.Computed()) continue;
        TVXLRowValue* FromValue = From->GetRowValue(SourceNo);
        TVXLRowValue* To = Row->GetRowValue(I);
        if (!FromValue || !To) continue;
        try {
          To->Assign(*FromValue);
        } catch (const EVXLAbortException&) {
          throw;
        } catch (const std::exception& E) {
          // A value that does not fit the new type stops the alteration:
          // setting it NULL would lose it.
          RowText = DescribeRow(*From);
          throw EVXLException(CodeOf(E) != 0 ? CodeOf(E) : ValueErrorCode,
                              FormatVXLMessage("The value of the %s column cannot be converted for the row %s (%s)",
                                               {Column.GetName(), RowText, MessageOf(E)}));
        }
      }
      int32_t NewRowNo = 0, Stamp = 0, Version = 0;
      Target.InsertRow(*Row, NewRowNo, Stamp, Version, true);
    } catch (const EVXLAbortException&) {
      throw;
    } catch (const std::exception& E) {
      if (RowText.empty()) RowText = DescribeRow(*From);
      S.LogMessage(FormatVXLMessage("The alteration could not complete due to an error with the row %s (%s)",
                                    {RowText, MessageOf(E)}));
      throw;
    }
    Continue = Frame.Progress(RowNo, Last);
  }
  Target.CopyPublishedUpdates(*this);
  Target.CopyHeaderFrom(*this);
  Target.MarkFilesChanged();
  return Continue;
}

}  // namespace vxl
