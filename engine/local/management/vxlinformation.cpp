/*
 * Turns the catalog's live objects into the rows of the Information tables. FillInformationTable
 * switches the session to the System user, picks a filler by the table's name and runs it inside
 * RefillSystemTable, between the catalog's BeginRead and EndRead. A filler walks lists of the
 * Default schema and writes each row through one shared TVXLRowWriter: Begin, the column setters,
 * Insert. The user who was current before the switch travels along in TFillContext and decides
 * which objects, grants and definition texts are shown. Fillers and table definers are paired by
 * position alone, so the two lists must keep the same order.
 */
#include "local/management/vxlinformation.h"

#include <array>
#include <exception>
#include <memory>

#include "foundation/vxlstring.h"
#include "local/management/vxllocaldbmgr.h"
#include "local/management/vxllocalsessionmgr.h"
#include "local/management/vxlsystemrows.h"
#include "local/storage/vxltablemgr.h"
#include "model/vxlconfig.h"
#include "model/vxlroutine.h"
#include "model/vxlschema.h"
#include "model/vxlsystables.h"
#include "model/vxltextfilter.h"
#include "model/vxluser.h"
#include "model/vxlview.h"
#include "sql/vxlcompiledexpr.h"
#include "sql/vxldatatype.h"

namespace vxl {
namespace {

// Looks up an object a catalog item refers to by ID; nil when it is gone,
// so that one dangling reference leaves a column NULL instead of hiding the
// whole table.
template <typename F>
auto Referenced(F&& Lookup) -> decltype(Lookup()) {
  // Lookup must return a pointer, since nil stands for a lost object. Only EVXLException is
  // swallowed; another kind of exception passes through and fails the whole fill.
  try {
    return Lookup();
  } catch (const EVXLException&) {
    return nullptr;
  }
}

// What every filler needs: the catalog's Default schema, the session, the
// user whose view the rows show.
struct TFillContext {
  TVXLLocalDatabaseManager& Database;
  TVXLLocalSessionManager& Session;
  TVXLSchema& Schema;
  // The user pushed before the switch, not the session's current one: while a filler runs, the
  // current user is System, and checks made against that would show everything.
  TVXLUser* User;
  // Worked out once per fill and asked first in the checks below, so an administrator's fill needs
  // no look at creators or grants on each object.
  bool Administrator;
  // Shared by all rows of a fill, so one row must be inserted before the next one begins.
  TVXLRowWriter& Row;

  bool Visible(TVXLPrivilegedConfigObject& Object) const { return Administrator || Object.CanSee(User); }
  // Stricter than Visible: a user who may select from a view still doesn't get its text unless he
  // created it. The creator is fetched through Referenced, so one that can't be found hides the
  // text instead of failing the fill.
  bool ShowsDefinition(TVXLPrivilegedConfigObject& Object) const {
    if (Administrator) return true;
    TVXLUser* Creator = Referenced([&] { return Object.GetCreator(); });
    return Creator != nullptr && Creator == User;
  }
  bool Shows(TVXLPrivilege& Privilege) const { return ShowsGrant(Privilege, User, Administrator); }
  std::string CollationName(int32_t Collation) const {
    return Session.GetCollationName(static_cast<uint32_t>(Collation));
  }
};

// Decides which types show a collation. A large object counts only with the CLOB subtype.
bool IsCharacterType(int32_t DataType, int32_t SubType) {
  return DataType == DataTypeCharacter || (DataType == DataTypeLargeObject && SubType == SubTypeCLOB);
}

// Type, Collation, Length, Precision and Scale of a column or parameter.
// A function's result shows Scale for Decimal only.
void FillType(TFillContext& C, int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale, int32_t Collation,
              bool Result = false) {
  // Writes into the row the caller has begun and leaves Insert to him, so it can be mixed with
  // other columns of the same row.
  TVXLRowWriter& R = C.Row;
  R.Text("Type", DataTypeName(DataType, SubType));
  if (IsCharacterType(DataType, SubType)) R.Text("Collation", C.CollationName(Collation));
  // A type sets only the columns that mean something for it. Character(30) gets Length 30 and a
  // collation, Decimal with scale 4 gets Precision 19 and Scale 4, and a CLOB gets a collation but
  // no Length, because large objects fall to the default branch.
  switch (DataType) {
    case DataTypeCharacter:
    case DataTypeBytes:
      R.Integer("Length", Length);
      break;
    case DataTypeSmallInt:
    case DataTypeInteger:
    case DataTypeBigInt:
      // With Scale 0, an Integer column or parameter shows 0 here, while an Integer function
      // result leaves the column unset.
      if (!Result) R.Integer("Scale", Scale);
      break;
    case DataTypeFloat:
      R.Integer("Precision", 16);
      break;
    case DataTypeDecimal:
      R.Integer("Precision", 19);
      R.Integer("Scale", Scale);
      break;
    default:
      break;
  }
}

// Tests the owner only. Rows for its columns, constraints, indexes, triggers or parameters follow
// from that one check, so a new filler for such parts should also start from here.
template <typename TList, typename F>
void ForEachVisible(TFillContext& C, TList& List, F&& Body) {
  for (int32_t I = 0; I < List.Count(); ++I) {
    auto* Object = List.GetItem(I);
    if (C.Visible(*Object)) Body(*Object);
  }
}

// The caller has already checked that the object itself is visible; here each grant is checked on
// its own. An object with five grants, two of which concern the user, gives him two rows, both
// with the object's name.
void FillPrivileges(TFillContext& C, TVXLPrivilegedConfigObject& Object) {
  TVXLPrivileges& List = Object.Privileges();
  for (int32_t I = 0; I < List.Count(); ++I) {
    TVXLPrivilege& P = *List.GetItem(I);
    if (!C.Shows(P)) continue;
    C.Row.Begin();
    C.Row.Text("Name", Object.GetName());
    C.Row.Text("Privilege", GetPrivilegeName(P.PrivilegeType()));
    C.Row.Text("GrantedTo", P.GetGrantee()->GetName());
    C.Row.Text("GrantedBy", P.GetGrantor()->GetName());
    C.Row.Insert();
  }
}

// ---- Tables ----

void FillTables(TFillContext& C) {
  ForEachVisible(C, C.Schema.BaseTables(), [&](TVXLBaseTable& T) {
    TVXLRowWriter& R = C.Row;
    R.Begin();
    R.Text("Name", T.GetName());
    R.TextIfAny("Description", T.Description());
    R.Column("Version").SetAsDecimal(T.Version());
    R.Boolean("Encrypted", T.Encrypted());
    R.Integer("RowSize", T.RowSize());
    R.Integer("IndexPageSize", T.IndexPageSize());
    R.Integer("BlobBlockSize", T.BlobBlockSize());
    R.Integer("PublishBlockSize", T.PublishBlockSize());
    R.Integer("PublishCompression", T.PublishCompression());
    R.Integer("MaxRowBufferSize", T.MaxRowBufferSize());
    R.Integer("MaxIndexBufferSize", T.MaxIndexBufferSize());
    R.Integer("MaxBlobBufferSize", T.MaxBlobBufferSize());
    R.Integer("MaxPublishBufferSize", T.MaxPublishBufferSize());
    R.Boolean("Published", T.Published());
    // Both columns stay unset for an unpublished table, so a reader can't take a leftover time or
    // ID for a current one.
    if (T.Published()) {
      R.Column("PublishedOn").CarryTimestamp(T.PublishedOn());
      R.Text("PublishID", T.PublishID());
    }
    R.Insert();
  });
}

void FillTablePrivileges(TFillContext& C) {
  ForEachVisible(C, C.Schema.BaseTables(), [&](TVXLBaseTable& T) { FillPrivileges(C, T); });
}

void FillTableColumns(TFillContext& C) {
  ForEachVisible(C, C.Schema.BaseTables(), [&](TVXLBaseTable& T) {
    TVXLColumns& Columns = T.Columns();
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      TVXLColumn& Col = *Columns.GetItem(I);
      if (Col.Hidden()) continue;
      TVXLRowWriter& R = C.Row;
      R.Begin();
      R.Text("TableName", T.GetName());
      R.Text("Name", Col.GetName());
      R.TextIfAny("Description", Col.Description());
      FillType(C, Col.DataType(), Col.SubType(), Col.Length(), Col.Scale(), Col.Collation());
      if (Col.DataType() == DataTypeLargeObject) R.Integer("BlobCompression", Col.BlobCompression());
      R.Boolean("Nullable", !Col.NotNull());
      // The first branch that fits wins, so the order matters. A column flagged Generated whose
      // expression text is empty isn't listed as generated by expression but goes on to the
      // identity test, then computed, then default. A default is therefore shown only when none of
      // the others applies.
      if (Col.Generated() && !Col.GeneratedExpr().SQLText().empty()) {
        R.Boolean("Generated", true);
        R.Text("GeneratedWhen", "Always");
        R.Text("GenerateExpr", Col.GeneratedExpr().SQLText());
      } else if (Col.Identity()) {
        R.Boolean("Generated", true);
        R.Text("GeneratedWhen", Col.IdentityByDefault() ? "By Default" : "Always");
        R.Boolean("Identity", true);
        R.Integer("IdentitySeed", Col.IdentitySeed());
        R.Integer("IdentityIncrement", Col.IdentityIncrement());
      } else if (Col.Computed()) {
        R.Boolean("Computed", true);
        R.Text("ComputeExpr", Col.ComputedExpr().SQLText());
      } else if (Col.HasDefault()) {
        R.Text("DefaultExpr", Col.DefaultExpr().SQLText());
      }
      // The hidden row identifier holds position 0.
      R.Integer("OrdinalPos", Col.Index());
      R.Insert();
    }
  });
}

// Gives an empty text for an unknown kind, where the other word functions here give nil: its
// caller hands the result straight to TextIfAny without testing it.
const char* ConstraintTypeWord(TVXLConstraintType Type) {
  switch (Type) {
    case ctPrimaryKey:
      return "Primary Key";
    case ctForeignKey:
      return "Foreign Key";
    case ctUnique:
      return "Unique";
    case ctCheck:
      return "Check";
    default:
      return "";
  }
}

// The words are indexed by the enumerator's value, so they must stay in the enumeration's order: 1
// gives "Cascade", 4 gives "Restrict". A value outside 0 to 4 gives nil, and the caller then
// leaves the column unset.
const char* ActionWord(TVXLReferentialAction Action) {
  static constexpr std::array<const char*, 5> Words = {"No Action", "Cascade", "Set Null", "Set Default", "Restrict"};
  return Action >= 0 && Action < 5 ? Words[static_cast<size_t>(Action)] : nullptr;
}

void FillConstraints(TFillContext& C) {
  ForEachVisible(C, C.Schema.BaseTables(), [&](TVXLBaseTable& T) {
    TVXLConstraints& List = T.Constraints();
    for (int32_t I = 0; I < List.Count(); ++I) {
      TVXLConstraint& K = *List.GetItem(I);
      if (K.Hidden()) continue;
      TVXLRowWriter& R = C.Row;
      R.Begin();
      R.Text("TableName", T.GetName());
      R.Text("Name", K.GetName());
      R.TextIfAny("Description", K.Description());
      R.TextIfAny("Type", ConstraintTypeWord(K.ConstraintType()));
      // The branch after this one is a range test and counts on the order of the enumerators:
      // ctForeignKey has to lie between ctPrimaryKey and ctUnique, or the target table and the
      // actions would not be written.
      if (K.ConstraintType() == ctCheck) {
        R.Text("CheckExpr", K.CheckExpr().SQLText());
      } else if (K.ConstraintType() >= ctPrimaryKey && K.ConstraintType() <= ctUnique) {
        // Each reference is looked up by itself, so a lost index still leaves the target table and
        // its constraint to be shown.
        if (TVXLIndex* Index = Referenced([&] { return K.GetEnforcingIndex(); }))
          R.Text("EnforcingIndex", Index->GetName());
        if (K.ConstraintType() == ctForeignKey) {
          if (TVXLBaseTable* Target = Referenced([&] { return K.GetTargetTable(); }))
            R.Text("TargetTable", Target->GetName());
          if (TVXLConstraint* Key = Referenced([&] { return K.GetTargetConstraint(); }))
            R.Text("TargetTableConstraint", Key->GetName());
          if (const char* W = ActionWord(K.UpdateAction())) R.Text("UpdateAction", W);
          if (const char* W = ActionWord(K.DeleteAction())) R.Text("DeleteAction", W);
        }
      }
      R.Insert();
    }
  });
}

void FillConstraintColumns(TFillContext& C) {
  ForEachVisible(C, C.Schema.BaseTables(), [&](TVXLBaseTable& T) {
    TVXLConstraints& List = T.Constraints();
    for (int32_t I = 0; I < List.Count(); ++I) {
      TVXLConstraint& K = *List.GetItem(I);
      if (K.Hidden()) continue;
      TVXLConstraintColumns& Columns = K.Columns();
      for (int32_t J = 0; J < Columns.Count(); ++J) {
        TVXLConstraintColumn& CC = *Columns.GetItem(J);
        TVXLRowWriter& R = C.Row;
        R.Begin();
        R.Text("TableName", T.GetName());
        R.Text("ConstraintName", K.GetName());
        // A column that can't be found leaves only ColumnName unset. The row is still inserted, so
        // the positions of a constraint run on without a gap.
        if (TVXLColumn* Col = Referenced([&] { return CC.GetColumn(); })) R.Text("ColumnName", Col->GetName());
        // The place within the constraint, counted from 0, not the column's place in the table.
        // For a key over (B, A), B gets 0 and A gets 1.
        R.Integer("OrdinalPos", J);
        R.Insert();
      }
    }
  });
}

// Indexed by the enumerator's value like ActionWord: 0 gives "Index", 4 gives "Text Index", and a
// value outside 0 to 4 gives nil.
const char* IndexTypeWord(TVXLIndexType Type) {
  static constexpr std::array<const char*, 5> Words = {"Index", "Primary Key", "Foreign Key", "Unique", "Text Index"};
  return Type >= 0 && Type < 5 ? Words[static_cast<size_t>(Type)] : nullptr;
}

void FillIndexes(TFillContext& C) {
  ForEachVisible(C, C.Schema.BaseTables(), [&](TVXLBaseTable& T) {
    TVXLIndexes& List = T.Indexes();
    for (int32_t I = 0; I < List.Count(); ++I) {
      TVXLIndex& X = *List.GetItem(I);
      if (X.Hidden()) continue;
      TVXLRowWriter& R = C.Row;
      R.Begin();
      R.Text("TableName", T.GetName());
      R.Text("Name", X.GetName());
      R.TextIfAny("Description", X.Description());
      if (const char* W = IndexTypeWord(X.IndexType())) R.Text("Type", W);
      // Primary key, foreign key and unique indexes name their constraint, text indexes show their
      // word settings, and a plain index gets neither. The range test again depends on the order
      // of the enumerators.
      if (X.IndexType() >= itPrimaryKey && X.IndexType() <= itUnique) {
        if (TVXLConstraint* Owner = Referenced([&] { return X.GetOwnerConstraint(); }))
          R.Text("OwnerConstraint", Owner->GetName());
      } else if (X.IndexType() == itText) {
        R.Integer("IndexedWordLength", X.IndexedWordLength());
        // An ID of 0 stands for no such column, so no lookup is tried.
        if (X.FilterTypeColumnID() != 0)
          if (TVXLColumn* Col = Referenced([&] { return X.GetFilterTypeColumn(); }))
            R.Text("FilterTypeColumn", Col->GetName());
        TVXLWordGenerator* Generator = X.GetWordGenerator();
        // An index without a word generator of its own is listed with the word "Default" rather
        // than an unset column.
        R.Text("WordGenerator", Generator ? Generator->GetName() : std::string("Default"));
      }
      R.Insert();
    }
  });
}

void FillIndexColumns(TFillContext& C) {
  ForEachVisible(C, C.Schema.BaseTables(), [&](TVXLBaseTable& T) {
    TVXLIndexes& List = T.Indexes();
    for (int32_t I = 0; I < List.Count(); ++I) {
      TVXLIndex& X = *List.GetItem(I);
      if (X.Hidden()) continue;
      TVXLIndexColumns& Columns = X.Columns();
      for (int32_t J = 0; J < Columns.Count(); ++J) {
        TVXLIndexColumn& IC = *Columns.GetItem(J);
        TVXLRowWriter& R = C.Row;
        R.Begin();
        R.Text("TableName", T.GetName());
        R.Text("IndexName", X.GetName());
        // Kept in a variable because it is needed twice: for the name, and for its type, which
        // decides whether a collation is shown. If it is gone, both are left out, but Descending
        // and the position are still written.
        TVXLColumn* Col = Referenced([&] { return IC.GetColumn(); });
        if (Col) R.Text("ColumnName", Col->GetName());
        R.Boolean("Descending", IC.Descending());
        if (Col && IsCharacterType(Col->DataType(), Col->SubType()))
          R.Text("Collation", C.CollationName(IC.Collation()));
        R.Integer("OrdinalPos", J);
        R.Insert();
      }
    }
  });
}

// An unknown time gives nil, and FillTriggers then leaves ActionTime unset; ActionTypeWord works
// the same way.
const char* ActionTimeWord(TVXLTriggerActionTime Time) {
  switch (Time) {
    case atBefore:
      return "Before";
    case atAfter:
      return "After";
    case atError:
      return "Error";
    default:
      return nullptr;
  }
}

const char* ActionTypeWord(TVXLTriggerActionType Type) {
  switch (Type) {
    case taInsert:
      return "Insert";
    case taUpdate:
      return "Update";
    case taDelete:
      return "Delete";
    default:
      return nullptr;
  }
}

void FillTriggers(TFillContext& C) {
  ForEachVisible(C, C.Schema.BaseTables(), [&](TVXLBaseTable& T) {
    TVXLTriggers& List = T.Triggers();
    for (int32_t I = 0; I < List.Count(); ++I) {
      TVXLTrigger& Tr = *List.GetItem(I);
      TVXLRowWriter& R = C.Row;
      R.Begin();
      R.Text("TableName", T.GetName());
      R.Text("Name", Tr.GetName());
      R.TextIfAny("Description", Tr.Description());
      if (const char* W = ActionTimeWord(Tr.ActionTime())) R.Text("ActionTime", W);
      if (const char* W = ActionTypeWord(Tr.ActionType())) R.Text("ActionType", W);
      R.TextIfAny("Condition", Tr.Condition().SQLText());
      R.Text("Definition", Tr.Body().SQLText());
      // The place in the table's whole trigger list, not within one time or action: a Before
      // Insert trigger followed by an After Update trigger get 0 and 1.
      R.Integer("OrdinalPos", I);
      R.Insert();
    }
  });
}

void FillTriggerColumns(TFillContext& C) {
  ForEachVisible(C, C.Schema.BaseTables(), [&](TVXLBaseTable& T) {
    TVXLTriggers& List = T.Triggers();
    for (int32_t I = 0; I < List.Count(); ++I) {
      TVXLTrigger& Tr = *List.GetItem(I);
      TVXLTriggerColumns& Columns = Tr.TriggerColumns();
      // A trigger that names no columns adds no row here and appears only in the rows of
      // FillTriggers.
      for (int32_t J = 0; J < Columns.Count(); ++J) {
        TVXLTriggerColumn& TC = *Columns.GetItem(J);
        TVXLRowWriter& R = C.Row;
        R.Begin();
        R.Text("TableName", T.GetName());
        R.Text("TriggerName", Tr.GetName());
        if (TVXLColumn* Col = Referenced([&] { return TC.GetColumn(); })) R.Text("ColumnName", Col->GetName());
        R.Integer("OrdinalPos", J);
        R.Insert();
      }
    }
  });
}

// ---- Views ----

void FillViews(TFillContext& C) {
  ForEachVisible(C, C.Schema.Views(), [&](TVXLView& V) {
    TVXLRowWriter& R = C.Row;
    R.Begin();
    R.Text("Name", V.GetName());
    R.TextIfAny("Description", V.Description());
    // Without the right to the text the view is still listed, with Definition unset.
    if (C.ShowsDefinition(V)) R.Text("Definition", V.Definition().SQLText());
    R.Boolean("Updateable", V.Updateable());
    R.Boolean("WithCheck", V.WithCheck());
    R.Insert();
  });
}

void FillViewPrivileges(TFillContext& C) {
  ForEachVisible(C, C.Schema.Views(), [&](TVXLView& V) { FillPrivileges(C, V); });
}

void FillViewColumns(TFillContext& C) {
  ForEachVisible(C, C.Schema.Views(), [&](TVXLView& V) {
    TVXLColumns& Columns = V.Columns();
    // Positions count the listed columns from 0 (the hidden row identifier
    // is not one of them).
    int32_t Position = 0;
    for (int32_t I = 0; I < Columns.Count(); ++I) {
      TVXLColumn& Col = *Columns.GetItem(I);
      // The skip has to come before Position is raised. With a hidden column followed by A and B,
      // A gets 0 and B gets 1, whereas FillTableColumns writes the column's own index.
      if (Col.Hidden()) continue;
      TVXLRowWriter& R = C.Row;
      R.Begin();
      R.Text("ViewName", V.GetName());
      R.Text("Name", Col.GetName());
      R.TextIfAny("Origin", Col.Origin());
      FillType(C, Col.DataType(), Col.SubType(), Col.Length(), Col.Scale(), Col.Collation());
      R.Integer("OrdinalPos", Position++);
      R.Insert();
    }
  });
}

// ---- Procedures and functions ----

void FillRoutine(TFillContext& C, TVXLRoutine& Routine) {
  // Neither begins nor inserts the row: the callers do, so that FillFunctions can add the result
  // type to the same row.
  TVXLRowWriter& R = C.Row;
  R.Text("Name", Routine.GetName());
  R.TextIfAny("Description", Routine.Description());
  // Whatever isn't riExternal is listed as SQL, and only an external routine names a module.
  const bool External = Routine.Implementation() == riExternal;
  R.Text("Implementation", External ? "External" : "SQL");
  if (C.ShowsDefinition(Routine)) R.Text("Definition", Routine.Body().SQLText());
  if (External) R.Text("ModuleName", Routine.ModuleName());
  R.Integer("NumParams", Routine.Params().Count());
}

// Value 0 gives the real text "Unknown"; only a value outside 0 to 3 gives nil and leaves Mode
// unset.
const char* ParamModeWord(TVXLParamType Type) {
  static constexpr std::array<const char*, 4> Words = {"Unknown", "In", "Out", "InOut"};
  return Type >= 0 && Type < 4 ? Words[static_cast<size_t>(Type)] : nullptr;
}

// OwnerColumn is the column that takes the routine's name, the one difference between the
// parameter tables of procedures and functions. Unlike FillRoutine, this begins and inserts its
// own rows, so it must not be called inside an open one.
void FillParams(TFillContext& C, TVXLRoutine& Routine, const char* OwnerColumn) {
  TVXLRoutineParams& Params = Routine.Params();
  for (int32_t I = 0; I < Params.Count(); ++I) {
    TVXLRoutineParam& P = *Params.GetItem(I);
    TVXLRowWriter& R = C.Row;
    R.Begin();
    R.Text(OwnerColumn, Routine.GetName());
    R.Text("Name", P.GetName());
    R.TextIfAny("Description", P.Description());
    if (const char* W = ParamModeWord(P.ParamType())) R.Text("Mode", W);
    FillType(C, P.DataType(), P.SubType(), P.Length(), P.Scale(), P.Collation());
    R.Integer("OrdinalPos", I);
    R.Insert();
  }
}

void FillProcedures(TFillContext& C) {
  ForEachVisible(C, C.Schema.Procedures(), [&](TVXLProcedure& P) {
    C.Row.Begin();
    FillRoutine(C, P);
    C.Row.Insert();
  });
}

void FillProcedurePrivileges(TFillContext& C) {
  ForEachVisible(C, C.Schema.Procedures(), [&](TVXLProcedure& P) { FillPrivileges(C, P); });
}

void FillProcedureParams(TFillContext& C) {
  ForEachVisible(C, C.Schema.Procedures(), [&](TVXLProcedure& P) { FillParams(C, P, "ProcedureName"); });
}

void FillFunctions(TFillContext& C) {
  ForEachVisible(C, C.Schema.Functions(), [&](TVXLFunction& F) {
    C.Row.Begin();
    FillRoutine(C, F);
    const TVXLRoutineParam& Result = F.Result();
    // The last argument marks a result, which drops Scale for the integer types.
    FillType(C, Result.DataType(), Result.SubType(), Result.Length(), Result.Scale(), Result.Collation(), true);
    C.Row.Insert();
  });
}

void FillFunctionPrivileges(TFillContext& C) {
  ForEachVisible(C, C.Schema.Functions(), [&](TVXLFunction& F) { FillPrivileges(C, F); });
}

void FillFunctionParams(TFillContext& C) {
  ForEachVisible(C, C.Schema.Functions(), [&](TVXLFunction& F) { FillParams(C, F, "FunctionName"); });
}

using TFiller = void (*)(TFillContext&);

// In the order of the table definers (InformationTables).
constexpr std::array<TFiller, 18> Fillers = {
    FillTables,          FillTablePrivileges,     FillTableColumns,    FillConstraints,        FillConstraintColumns,
    FillIndexes,         FillIndexColumns,        FillTriggers,        FillTriggerColumns,     FillViews,
    FillViewPrivileges,  FillViewColumns,         FillProcedures,      FillProcedurePrivileges, FillProcedureParams,
    FillFunctions,       FillFunctionPrivileges,  FillFunctionParams,
};

// The index found among the definers is used directly in Fillers, so every definer needs its
// filler at the same index: FillViews at 9 belongs to the tenth definer. Add, remove or move
// entries in both lists together. Names are compared without regard to case, and an unknown one
// gives nil.
TFiller FindFiller(const std::string& TableName) {
  const auto& Definers = InformationTables();
  for (size_t I = 0; I < Definers.size(); ++I)
    if (SameText(Definers[I].GetInformationTableName(), TableName)) return Fillers[I];
  return nullptr;
}

}  // namespace

// Uses the same lookup as the fill, so a name is accepted exactly when there is a filler for it.
bool IsInformationTableName(const std::string& Name) { return FindFiller(Name) != nullptr; }

void FillInformationTable(TVXLLocalDatabaseManager& Database, TVXLTableManager& Manager) {
  TVXLLocalSessionManager& Session = Database.GetSession();
  // The push must come before the switch to System below, as it is what keeps the caller's
  // identity for the rows and for the pop at the end.
  Session.PushCurrentUser();
  TVXLUser* User = Session.GetPushedUser();
  // With no user pushed, the rows are those the System user would see.
  if (!User) User = Session.GetSystemUser();
  Session.SetCurrentUser(Session.GetSystemUser());
  // Holds an error until the user has been popped. Rethrowing from the catch block would leave the
  // session running as System.
  std::exception_ptr Failure;
  try {
    // Looked up inside the try, so that an error here also reaches the pop.
    const TFiller Filler = FindFiller(Manager.BaseTable.GetName());
    TVXLCatalogManager& Catalog = Database.CatalogManager();
    Catalog.BeginRead();
    // Starts only after BeginRead has succeeded, so EndRead is not called for a read that never
    // began. Both ways out of this block end the read once.
    try {
      // No half-built rows: a failure leaves the table empty (and not filled).
      RefillSystemTable(Manager, [&] {
        // A table without a filler is still refilled, with no rows, and then counts as filled.
        if (!Filler) return;
        // Declared before the context, which keeps a reference to it, and both live only as long
        // as this one refill.
        TVXLRowWriter Row(Manager);
        TFillContext Context{Database, Session, *Database.Catalog().DefaultSchema(), User, Session.IsAdministrator(User),
                             Row};
        Filler(Context);
      });
    } catch (...) {
      Catalog.EndRead();
      throw;
    }
    Catalog.EndRead();
    // Set last, once the rows are in and the read has ended. After a failure it isn't reached, so
    // the table isn't taken for filled; TVXLLocalDatabaseManager::InformationChanged clears it
    // again when the catalog changes.
    Manager.Filled = true;
  } catch (...) {
    Failure = std::current_exception();
  }
  // The rows exist only in this manager's in-memory files: they must live
  // while the database stays open.
  Manager.KeepOpen = true;
  // Reached on success and on failure alike, and gives the session back the user pushed at the
  // start before an error is passed on.
  Session.PopCurrentUser();
  if (Failure) std::rethrow_exception(Failure);
}

}  // namespace vxl
