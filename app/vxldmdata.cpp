/*
 * Builds the data module in code: components, their properties, and the field definitions of the
 * tables and of two of the queries. The constructor sets everything between BeginLoading and
 * EndLoading, so a component may refer by name to one that is made further down. Datasets find
 * their database and session through the names dbUDFTest and dbTest, while data sources and fields
 * are tied by pointer and need their dataset made first. The three query texts differ only in what
 * they join, and the form opens the queries that are not active from the start.
 */
#include "app/vxldmdata.h"

namespace vxl::app {

namespace {

// The query of the fields of client type 2 with their values, Join being
// the line that joins JobFields (or a derived table of it) as T1.
std::vector<std::string> FieldValuesQuery(const char* Join) {
  // The outer join keeps a user-defined field that has no value, with nulls in the T1 columns. The
  // WHERE clause tests only the left table; a test of T1.JobID there would drop those null rows,
  // which is why the job filter sits inside the derived table.
  return {
      "SELECT *",
      "  FROM UserDefinedFields",
      Join,
      "        ON T1.UserFieldID = UserDefinedFields.ID   ",
      "  WHERE UserDefinedFields.ClientType = 2",
      "  ORDER BY Sequence",
  };
}

}  // namespace

const std::vector<std::string>& TdmData::SQLDerivedTable() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> Lines =
      FieldValuesQuery("     LEFT OUTER JOIN (SELECT * FROM JobFields WHERE JobID = 8004)  T1");
  return Lines;
}

const std::vector<std::string>& TdmData::SQLNoDerivedTable() {
  // Joins the values of every job, so a field can come back more than once: one with values in
  // jobs 8004 and 8005 gives two rows here but one row with the derived table.
  static const std::vector<std::string> Lines = FieldValuesQuery("     LEFT OUTER JOIN JobFields T1");
  return Lines;
}

const std::vector<std::string>& TdmData::SQLQuery1() {
  // Differs from SQLDerivedTable only by one space before T1.
  static const std::vector<std::string> Lines =
      FieldValuesQuery("     LEFT OUTER JOIN (SELECT * FROM JobFields WHERE JobID = 8004) T1");
  return Lines;
}

// Defined in this file because it is private and used only here. The new component belongs to the
// module, so callers keep the plain pointer and must not delete it.
template <typename T>
T* TdmData::Make(const std::string& Name) {
  T* C = new T(this);
  C->SetName(Name);
  return C;
}

TVXLField* TdmData::AddField(TVXLBaseDataSet* DataSet, const std::string& FieldName, TVXLFieldType Type, int32_t Size,
                             const std::string& Origin, bool ReadOnly) {
  auto* F = new TVXLField(this);
  // The component name joins both names, as in "taJob" + "ID" = "taJobID", which keeps the ID
  // fields of different datasets apart. The dataset must therefore have its name already; Make
  // sees to that.
  F->SetName(DataSet->Name() + FieldName);
  F->FieldName = FieldName;
  F->DataType = Type;
  F->Size = Size;
  F->Origin = Origin;
  F->ReadOnly = ReadOnly;
  // Attached last, when name, type, size and origin are set. The module, not the dataset, is the
  // field's owner.
  F->SetDataSet(DataSet);
  return F;
}

namespace {

// The size a string field has when none is given.
constexpr int32_t DefaultStringSize = 20;

void SetLines(TVXLQuery& Query, const std::vector<std::string>& Lines) {
  TVXLTextList& SQL = Query.SQL();
  // Add appends, so lines left from an earlier text would otherwise stay in front.
  SQL.Clear();
  for (const std::string& L : Lines) SQL.Add(L);
}

}  // namespace

TdmData::TdmData(TVXLComponent* Owner, const TVXLAppOptions& Options) : TVXLComponent(Owner) {
  SetName("dmData");
  // From here to EndLoading, setting a component active or connected records the wish; the work is
  // done when loading ends.
  BeginLoading();
  using FT = TVXLFieldType;

  VXLEngine1 = Make<TVXLEngine>("VXLEngine1");
  VXLEngine1->SetEngineType(TVXLEngineType::etClient);
  VXLEngine1->SetConfigPath(Options.ConfigPath);
  VXLEngine1->SetTempTablesPath(Options.TempPath);
  VXLEngine1->ServerAuthorizedAddresses().Assign(std::vector<std::string>{"*"});
  VXLEngine1->SetActive(true);

  auto Table = [&](const std::string& Name, const std::string& TableName) {
    TVXLTable* T = Make<TVXLTable>(Name);
    // These names must match the ones given to VXLDatabase1 and VXLSession1 below. For taJob
    // neither component exists yet at this point.
    T->SetDatabaseName("dbUDFTest");
    T->SetSessionName("dbTest");
    T->SetTableName(TableName);
    return T;
  };
  taJob = Table("taJob", "Job");
  AddField(taJob, "ID", FT::ftAutoInc);
  // The empty origin is passed only to reach the last argument, which makes this field read-only.
  AddField(taJob, "DisplayID", FT::ftString, 12, "", true);
  AddField(taJob, "ContactID", FT::ftInteger);
  AddField(taJob, "JobName", FT::ftString, 80);
  AddField(taJob, "Address1", FT::ftString, 24);
  AddField(taJob, "Address2", FT::ftString, 24);
  AddField(taJob, "JobSuburb", FT::ftString, 24);
  AddField(taJob, "State", FT::ftString, 3);
  AddField(taJob, "Postcode", FT::ftString, 4);
  AddField(taJob, "DANo", FT::ftString, 24);
  for (const char* Name : {"LiaisonID", "StatusID", "QuoteStatusID", "JobSourceID", "ArchiveLocationID"})
    AddField(taJob, Name, FT::ftInteger);
  AddField(taJob, "DocumentFolder", FT::ftString, 60);
  AddField(taJob, "Responsibility", FT::ftInteger);
  AddField(taJob, "CustomerJobNumber", FT::ftString, 25);
  AddField(taJob, "CustomerPurchaseOrder", FT::ftString, 30);
  AddField(taJob, "CustomerRequistionNumber", FT::ftString, DefaultStringSize);
  for (const char* Name : {"ReceivedDate", "EntryDate", "ActualStartDate", "ActualEndDate", "ScheduledStartDate",
                           "ScheduledEndDate", "QuoteDate", "DALodgmentDate"})
    AddField(taJob, Name, FT::ftDate);
  AddField(taJob, "Notes", FT::ftMemo);
  taJob->SetActive(true);

  dsJob = Make<TVXLDataSource>("dsJob");
  dsJob->SetDataSet(taJob);

  VXLSession1 = Make<TVXLSession>("VXLSession1");
  VXLSession1->SetLoginUser(Options.User);
  VXLSession1->SetLoginPassword(LoginPassword());
  // The name that the tables, the queries and the database use to find this session; change it in
  // all of them together.
  VXLSession1->SetSessionName("dbTest");
  VXLSession1->SetSessionType(TVXLSessionType::stLocal);
  VXLSession1->SetLocalConfigPath(Options.ConfigPath);
  VXLSession1->SetLocalTempTablesPath(Options.TempPath);
  VXLSession1->SetRemoteAddress("127.0.0.1");
  VXLSession1->SetConnected(true);

  VXLDatabase1 = Make<TVXLDatabase>("VXLDatabase1");
  // The name that datasets refer to; the next line gives the database it stands for.
  VXLDatabase1->SetDatabaseName("dbUDFTest");
  VXLDatabase1->SetDatabase("UDFTest");
  VXLDatabase1->SetSessionName("dbTest");
  VXLDatabase1->SetConnected(true);

  taJobFields = Table("taJobFields", "JobFields");
  AddField(taJobFields, "ID", FT::ftAutoInc);
  AddField(taJobFields, "JobID", FT::ftInteger);
  AddField(taJobFields, "UserFieldID", FT::ftInteger);
  AddField(taJobFields, "UserFieldValue", FT::ftString, 40);
  taJobFields->SetActive(true);

  dsJobFields = Make<TVXLDataSource>("dsJobFields");
  dsJobFields->SetDataSet(taJobFields);

  taUserDefinedFields = Table("taUserDefinedFields", "UserDefinedFields");
  AddField(taUserDefinedFields, "ID", FT::ftAutoInc);
  AddField(taUserDefinedFields, "Name", FT::ftString, 24);
  AddField(taUserDefinedFields, "ClientType", FT::ftInteger);
  AddField(taUserDefinedFields, "Sequence", FT::ftInteger);
  AddField(taUserDefinedFields, "FieldType", FT::ftInteger);
  AddField(taUserDefinedFields, "Format", FT::ftString, 16);
  AddField(taUserDefinedFields, "DefaultExpression", FT::ftString, DefaultStringSize);
  taUserDefinedFields->SetActive(true);

  dsUserDefinedFields = Make<TVXLDataSource>("dsUserDefinedFields");
  dsUserDefinedFields->SetDataSet(taUserDefinedFields);

  auto Query = [&](const std::string& Name, const std::vector<std::string>& SQL) {
    TVXLQuery* Q = Make<TVXLQuery>(Name);
    Q->SetDatabaseName("dbUDFTest");
    Q->SetSessionName("dbTest");
    // The lambda reads the member when it is called, so dsJob must be made before the first query.
    Q->SetDataSource(dsJob);
    SetLines(*Q, SQL);
    Q->SetReadOnly(true);
    return Q;
  };
  // The eleven fields of a query, with the origins of its join's right side.
  auto QueryFields = [&](TVXLQuery* Q, const std::string& Right) {
    // The order follows SELECT *: seven columns of UserDefinedFields, then four of the joined
    // side. Both tables have an ID column, so the second one appears as ID1.
    AddField(Q, "ID", FT::ftInteger, 0, "UserDefinedFields.ID");
    AddField(Q, "Name", FT::ftString, 24, "UserDefinedFields.Name");
    AddField(Q, "ClientType", FT::ftInteger, 0, "UserDefinedFields.ClientType");
    AddField(Q, "Sequence", FT::ftInteger, 0, "UserDefinedFields.Sequence");
    AddField(Q, "FieldType", FT::ftInteger, 0, "UserDefinedFields.FieldType");
    AddField(Q, "Format", FT::ftString, 16, "UserDefinedFields.Format");
    AddField(Q, "DefaultExpression", FT::ftString, DefaultStringSize, "UserDefinedFields.DefaultExpression");
    AddField(Q, "ID1", FT::ftInteger, 0, Right + ".ID");
    AddField(Q, "JobID", FT::ftInteger, 0, Right + ".JobID");
    AddField(Q, "UserFieldID", FT::ftInteger, 0, Right + ".UserFieldID");
    AddField(Q, "UserFieldValue", FT::ftString, 40, Right + ".UserFieldValue");
  };
  qyDerivedTable = Query("qyDerivedTable", SQLDerivedTable());
  // Its fields are defined before it is set active. Of the three queries only this one opens with
  // the module.
  qyNoDerivedTable = Query("qyNoDerivedTable", SQLNoDerivedTable());
  QueryFields(qyNoDerivedTable, "JobFields");
  qyNoDerivedTable->SetActive(true);
  VXLQuery1 = Query("VXLQuery1", SQLQuery1());
  // The right side's origins carry the alias T1 here, where the query above uses the table's name.
  QueryFields(VXLQuery1, "T1");

  DataSource1 = Make<TVXLDataSource>("DataSource1");
  DataSource1->SetDataSet(VXLQuery1);
  dsNoDerivedTable = Make<TVXLDataSource>("dsNoDerivedTable");
  dsNoDerivedTable->SetDataSet(qyNoDerivedTable);
  dsDerivedTable = Make<TVXLDataSource>("dsDerivedTable");
  dsDerivedTable->SetDataSet(qyDerivedTable);

  // An exception from here skips ~TdmData, because the object was never complete; the base class's
  // destructor still runs and does the freeing.
  EndLoading();
}

TdmData::~TdmData() {
  // Both calls are made while the object is still a whole TdmData; after this body only its base
  // part is left.
  BeginDestroy();
  ReleaseComponent();
}

}  // namespace vxl::app
