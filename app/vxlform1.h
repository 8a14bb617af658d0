// The main form of the test application (Form1): a grid and a navigator
// that show whichever data source the last button chose (none at start),
// and three buttons that run the same outer-join report three ways, locate
// job 8005 and show its name.
//
// The form knows nothing of terminals: it is a TVXLFormModel that the
// curses front end or the headless run drives; ShowMessage goes to
// OnShowMessage (a modal message box, or a printed line).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/vxldmdata.h"
#include "app/vxlscreen.h"

namespace vxl::app {

// A data link that shows its data source's dataset to the terminal grid or
// navigator.
class TVXLGridLink : public TVXLDataLink, public TVXLGridSource {
 public:
  TVXLGridState State() const override;
  bool Bof() const override;
  bool Eof() const override;
  bool CanModify() const override;
  void SetWindowSize(int32_t Rows) override;
  int32_t WindowCount() const override;
  int32_t WindowCurrent() const override;
  bool Cell(int32_t Row, const std::string& Field, std::string& Text) override;
  void First() override;
  void Last() override;
  void MoveBy(int32_t Distance) override;
  void Insert() override;
  void Delete() override;
  void Edit() override;
  void Post() override;
  void Cancel() override;
  void Refresh() override;

 protected:
  void ActiveChanged() override { Changed(); }
  void DataSetChanged() override { Changed(); }
  void DataSetScrolled(int32_t) override { Changed(); }
  void EditingChanged() override { Changed(); }
  void RecordChanged(TVXLField*) override { Changed(); }

 private:
  TVXLBaseDataSet* Active() const;
};

class TForm1 : public TVXLFormModel {
 public:
  // The buttons, left to right.
  enum : int32_t { buSwapDatasource, buDerivedTable, buNoDerivedTable };

  explicit TForm1(TdmData& Data);

  // ---- TVXLFormModel ----
  std::string Caption() const override { return "Form1"; }
  const std::vector<TVXLGridColumn>& GridColumns() const override;
  TVXLGridSource* GridSource() override { return DBGrid1.DataSource() ? &DBGrid1 : nullptr; }
  TVXLGridSource* NavigatorSource() override { return DBNavigator1.DataSource() ? &DBNavigator1 : nullptr; }
  int32_t ButtonCount() const override { return 3; }
  std::string ButtonCaption(int32_t Index) const override;
  void PressButton(int32_t Index) override;

  // ---- The handlers ----
  void buNoDerivedTableClick();
  void buDerivedTableClick();
  void buSwapDatasourceClick();

  // Where ShowMessage goes.
  std::function<void(const std::string&)> OnShowMessage;

  TVXLGridLink DBGrid1;
  TVXLGridLink DBNavigator1;

 private:
  void ShowMessage(const std::string& Text);
  // Grid and navigator to Source, job 8005 located, its name shown.
  void ShowJob(TVXLDataSource* Source);

  TdmData& Data_;
};

}  // namespace vxl::app
