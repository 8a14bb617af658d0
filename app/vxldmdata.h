// The data module of the test application: the engine, a session, the
// database UDFTest, its three tables, three queries over user-defined
// fields and their data sources.
//
// The module is built as a streamed module is loaded: every component is
// made with the module as owner, in the order below, and given its property
// values while the module is loading; then each is told that loading ended,
// in the same order. So the engine starts first; taJob opens next, moving
// the database dbUDFTest (made later, in the default session) to the
// session dbTest and connecting that session on demand (a local session,
// logged in as the given user); taJobFields, taUserDefinedFields and
// qyNoDerivedTable open in turn. The three queries are details of dsJob
// without parameters: each open one runs again whenever taJob moves.
//
// The engine's configuration and temporary folders come from the options
// (the session's Local* folders take the same values; the session does not
// use them while the engine's UseLocalSessionEngineSettings is off). The
// password comes from LoginPassword, never from the options.
//
// A failure while loading passes on after the module freed what it made
// (the components go in reverse creation order: datasets close, the
// database closes, the session disconnects).
#pragma once

#include <string>

#include "app/vxlappoptions.h"
#include "components/vxldatabasecomp.h"
#include "components/vxlengine.h"
#include "components/vxlframeworkdataset.h"
#include "components/vxlquerycomp.h"
#include "components/vxlsessioncomp.h"
#include "components/vxltablecomp.h"

namespace vxl::app {

class TdmData : public TVXLComponent {
 public:
  TdmData(TVXLComponent* Owner, const TVXLAppOptions& Options);
  ~TdmData() override;

  // The three SQL texts, one line a row.
  static const std::vector<std::string>& SQLDerivedTable();
  static const std::vector<std::string>& SQLNoDerivedTable();
  static const std::vector<std::string>& SQLQuery1();

  TVXLEngine* VXLEngine1 = nullptr;
  TVXLTable* taJob = nullptr;
  TVXLDataSource* dsJob = nullptr;
  TVXLSession* VXLSession1 = nullptr;
  TVXLDatabase* VXLDatabase1 = nullptr;
  TVXLTable* taJobFields = nullptr;
  TVXLDataSource* dsJobFields = nullptr;
  TVXLTable* taUserDefinedFields = nullptr;
  TVXLDataSource* dsUserDefinedFields = nullptr;
  TVXLQuery* qyDerivedTable = nullptr;
  TVXLQuery* qyNoDerivedTable = nullptr;
  TVXLQuery* VXLQuery1 = nullptr;
  TVXLDataSource* DataSource1 = nullptr;
  TVXLDataSource* dsNoDerivedTable = nullptr;
  TVXLDataSource* dsDerivedTable = nullptr;

 private:
  template <typename T>
  T* Make(const std::string& Name);
  TVXLField* AddField(TVXLBaseDataSet* DataSet, const std::string& FieldName, TVXLFieldType Type, int32_t Size = 0,
                      const std::string& Origin = "", bool ReadOnly = false);
};

}  // namespace vxl::app
