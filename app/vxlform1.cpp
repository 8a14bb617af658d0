/*
 * Connects the form's grid and navigator to the module's datasets and carries out the three
 * buttons. The grid link answers from the active dataset, or with neutral values when there is
 * none, and passes commands on to it. Each button opens a query and then goes through ShowJob,
 * which points both links at the query's data source, moves taJob and reports the job's name
 * through the OnShowMessage hook.
 */
#include "app/vxlform1.h"

#include <algorithm>

namespace vxl::app {

// ---------------------------------------------------------------- grid link

TVXLBaseDataSet* TVXLGridLink::Active() const {
  TVXLBaseDataSet* D = DataSet();
  // The base class is named because a plain Active() would call this method again without end.
  return D && TVXLDataLink::Active() ? D : nullptr;
}

TVXLGridState TVXLGridLink::State() const {
  TVXLBaseDataSet* D = Active();
  if (!D) return TVXLGridState::gsInactive;
  switch (D->State()) {
    case TVXLDataSetState::dsEdit: return TVXLGridState::gsEdit;
    case TVXLDataSetState::dsInsert: return TVXLGridState::gsInsert;
    default: return TVXLGridState::gsBrowse;
  }
}

// Without an active dataset both ends are reported as reached and nothing can be modified.
bool TVXLGridLink::Bof() const { return Active() ? Active()->Bof() : true; }
bool TVXLGridLink::Eof() const { return Active() ? Active()->Eof() : true; }
bool TVXLGridLink::CanModify() const { return Active() ? Active()->CanModify() : false; }
// At least one record is kept in the window, even when the grid has no room for rows.
void TVXLGridLink::SetWindowSize(int32_t Rows) { SetBufferCount(std::max(Rows, 1)); }
int32_t TVXLGridLink::WindowCount() const {
  TVXLBaseDataSet* D = Active();
  if (!D) return 0;
  // The link's window starts ActiveRecord() records before the dataset's
  // active one.
  const int32_t First = D->ActiveRecord() - ActiveRecord();
  // With the dataset at 7, the link at 2 and 12 records, First is 5 and 7 rows remain, which fit a
  // window of 10. With 30 records, 25 would remain and the answer is 10.
  return std::clamp(D->RecordCount() - First, 0, BufferCount());
}
int32_t TVXLGridLink::WindowCurrent() const { return ActiveRecord(); }

// False with empty Text stands for no dataset, an unknown field or a null; an empty string that is
// not null answers true.
bool TVXLGridLink::Cell(int32_t Row, const std::string& Field, std::string& Text) {
  Text.clear();
  TVXLBaseDataSet* D = Active();
  if (!D) return false;
  TVXLField* F = D->FindField(Field);
  if (!F) return false;
  const int32_t Old = ActiveRecord();
  // The field is read at the link's active record, so that is moved to Row for the read and put
  // back on both ways out. Left there, WindowCurrent would report the wrong row.
  SetActiveRecord(Row);
  bool Got = false;
  try {
    if (!F->IsNull()) {
      Text = F->AsString();
      Got = true;
    }
  } catch (...) {
    SetActiveRecord(Old);
    throw;
  }
  SetActiveRecord(Old);
  return Got;
}

// These commands do nothing while no dataset is active.
void TVXLGridLink::First() { if (auto* D = Active()) D->First(); }
void TVXLGridLink::Last() { if (auto* D = Active()) D->Last(); }
void TVXLGridLink::MoveBy(int32_t Distance) { if (auto* D = Active()) D->MoveBy(Distance); }
void TVXLGridLink::Insert() { if (auto* D = Active()) D->Insert(); }
void TVXLGridLink::Delete() { if (auto* D = Active()) D->Delete(); }
void TVXLGridLink::Edit() { if (auto* D = Active()) D->Edit(); }
void TVXLGridLink::Post() { if (auto* D = Active()) D->Post(); }
void TVXLGridLink::Cancel() { if (auto* D = Active()) D->Cancel(); }
void TVXLGridLink::Refresh() { if (auto* D = Active()) D->Refresh(); }

// ---------------------------------------------------------------- form

TForm1::TForm1(TdmData& Data) : Data_(Data) {}

const std::vector<TVXLGridColumn>& TForm1::GridColumns() const {
  // Widths in characters: the three columns the form sizes itself (99, 110
  // and 96 pixels) at the font's five and a half pixels a character, the
  // others as wide as their titles.
  static const std::vector<TVXLGridColumn> Columns = {
      {"ID", 6},      {"Name", 18}, {"ClientType", 10},  {"Sequence", 8},        {"FieldType", 9},
      {"Format", 20}, {"JobID", 6}, {"UserFieldID", 11}, {"UserFieldValue", 17},
  };
  return Columns;
}

std::string TForm1::ButtonCaption(int32_t Index) const {
  switch (Index) {
    case buSwapDatasource: return "Query - Swap Datasource";
    case buDerivedTable: return "Derived Table Query";
    default: return "No Derived Table Query";
  }
}

void TForm1::PressButton(int32_t Index) {
  switch (Index) {
    case buSwapDatasource: buSwapDatasourceClick(); break;
    case buDerivedTable: buDerivedTableClick(); break;
    case buNoDerivedTable: buNoDerivedTableClick(); break;
    default: break;
  }
}

void TForm1::ShowMessage(const std::string& Text) {
  // Without a hook the text is dropped.
  if (OnShowMessage) OnShowMessage(Text);
}

void TForm1::ShowJob(TVXLDataSource* Source) {
  DBGrid1.SetDataSource(Source);
  DBNavigator1.SetDataSource(Source);
  // The queries are details of dsJob, so moving taJob makes an open one run again, already shown
  // in the grid, before the message appears.
  Data_.taJob->Locate("ID", {TVXLVariant::Integer(8005)}, 0);
  ShowMessage(Data_.taJob->FieldByName("JobName").AsString());
}

void TForm1::buNoDerivedTableClick() {
  // The module opens this query while loading, so it is closed first to make Open run it anew.
  Data_.qyNoDerivedTable->Close();
  Data_.qyNoDerivedTable->Open();
  ShowJob(Data_.dsNoDerivedTable);
}

void TForm1::buDerivedTableClick() {
  Data_.qyDerivedTable->Close();
  Data_.qyDerivedTable->Open();
  ShowJob(Data_.dsDerivedTable);
}

void TForm1::buSwapDatasourceClick() {
  // One press runs both joins in turn, and the second starts only when the first message has
  // returned. Both right sides carry the alias T1, which the ON clause names.
  for (const char* Second : {"JobFields T1 ", "(SELECT * FROM JobFields WHERE JobID = 8004) T1"}) {
    TVXLTextList& SQL = Data_.VXLQuery1->SQL();
    SQL.Clear();
    SQL.Add("SELECT *  FROM UserDefinedFields LEFT OUTER JOIN ");
    SQL.Add(Second);
    SQL.Add("ON T1.UserFieldID = UserDefinedFields.ID ");
    SQL.Add("WHERE UserDefinedFields.ClientType = 2 ");
    SQL.Add("ORDER BY Sequence");
    Data_.VXLQuery1->Open();
    ShowJob(Data_.DataSource1);
  }
}

}  // namespace vxl::app
