// The numbers that every pass over an SQL token tree shares: the token kinds
// (TVXLExprToken::Kind) and the code tables of TVXLExprToken::Code.
//
// One Code field holds numbers from several tables; which table applies
// follows from the token's kind (an operator code on kinds 3 and 50, a
// predicate code on kind 21, a function code on kind 23, ...). The tables
// share one number range and, apart from the deliberate reuses noted below,
// do not overlap, so every constant is a plain byte and a code may be
// compared with the constants of any table. The numbers are fixed: trees are
// rebuilt from stored SQL text, but plans, handler tables and the text builder
// all index by them.
#pragma once

#include <cstdint>

namespace vxl {

using TVXLTokenKind = uint8_t;
using TVXLOperatorCode = uint8_t;
using TVXLPredicateCode = uint8_t;
using TVXLFunctionCode = uint8_t;
using TVXLStatementCode = uint8_t;
using TVXLProcedureCode = uint8_t;
using TVXLJoinCode = uint8_t;
using TVXLParamCode = uint8_t;
using TVXLClauseCode = uint8_t;
// The Aux of CREATE, ALTER, DROP and privilege statement tokens.
using TVXLObjectKind = int32_t;

// ---- Token kinds (TVXLExprToken::Kind) ----
namespace TokenKind {
inline constexpr TVXLTokenKind None = 0;
inline constexpr TVXLTokenKind AuthorizationName = 1;
inline constexpr TVXLTokenKind BackupName = 2;
inline constexpr TVXLTokenKind BinaryOperator = 3;    // Left and Right, an OperatorCode
inline constexpr TVXLTokenKind Block = 4;
inline constexpr TVXLTokenKind BlockPart = 5;
inline constexpr TVXLTokenKind Clause = 6;            // a ClauseCode; 0 for a plain list node
inline constexpr TVXLTokenKind Unused7 = 7;           // never produced
inline constexpr TVXLTokenKind Collation = 8;
inline constexpr TVXLTokenKind ColumnDefinition = 9;
inline constexpr TVXLTokenKind ColumnReference = 10;
inline constexpr TVXLTokenKind Constant = 11;
inline constexpr TVXLTokenKind ConstraintName = 12;
inline constexpr TVXLTokenKind ProceduralStatement = 13;  // a ProcedureCode
inline constexpr TVXLTokenKind CursorDeclaration = 14;    // Aux: 0 ASENSITIVE, 1 SENSITIVE, 2 INSENSITIVE
inline constexpr TVXLTokenKind CursorName = 15;
inline constexpr TVXLTokenKind DatabaseName = 16;
inline constexpr TVXLTokenKind DataType = 17;
inline constexpr TVXLTokenKind DynamicParamDefinition = 18;  // made by the validater
inline constexpr TVXLTokenKind DynamicParamReference = 19;
inline constexpr TVXLTokenKind Statement = 20;            // an SQL statement, a StatementCode
inline constexpr TVXLTokenKind Predicate = 21;            // extended binary operator, a PredicateCode
inline constexpr TVXLTokenKind FileName = 22;
inline constexpr TVXLTokenKind Function = 23;             // a FunctionCode, arguments in Args
inline constexpr TVXLTokenKind FunctionName = 24;
inline constexpr TVXLTokenKind IndexName = 25;
inline constexpr TVXLTokenKind JobName = 26;
inline constexpr TVXLTokenKind Join = 27;                 // a JoinCode, JoinedTableRef, ON condition
inline constexpr TVXLTokenKind OuterColumnReference = 28; // a column of an enclosing scope
inline constexpr TVXLTokenKind MigratorName = 29;
inline constexpr TVXLTokenKind ModuleName = 30;
inline constexpr TVXLTokenKind RoutineParamDefinition = 31;  // a ParamCode
inline constexpr TVXLTokenKind ParamReference = 32;
inline constexpr TVXLTokenKind Privilege = 33;
inline constexpr TVXLTokenKind ProcedureName = 34;
inline constexpr TVXLTokenKind RoutineCall = 35;
inline constexpr TVXLTokenKind Query = 36;                // SELECT and TABLE; see the query shape below
inline constexpr TVXLTokenKind RoleName = 37;
inline constexpr TVXLTokenKind TriggerPart = 38;
inline constexpr TVXLTokenKind RowColumnReference = 39;   // OldRow / NewRow column of a trigger
inline constexpr TVXLTokenKind Script = 40;
inline constexpr TVXLTokenKind SelectColumn = 41;         // its expression is its only argument
inline constexpr TVXLTokenKind SortColumn = 42;           // GROUP BY or ORDER BY item
inline constexpr TVXLTokenKind StatementName = 43;
inline constexpr TVXLTokenKind StatementReference = 44;
inline constexpr TVXLTokenKind StoreName = 45;
inline constexpr TVXLTokenKind TableName = 46;
inline constexpr TVXLTokenKind TableReference = 47;
inline constexpr TVXLTokenKind TextFilterName = 48;
inline constexpr TVXLTokenKind TriggerName = 49;
inline constexpr TVXLTokenKind UnaryOperator = 50;        // Left only, an OperatorCode
inline constexpr TVXLTokenKind UpdatesName = 51;
inline constexpr TVXLTokenKind UserName = 52;
inline constexpr TVXLTokenKind VariableDeclaration = 53;
inline constexpr TVXLTokenKind VariableReference = 54;
inline constexpr TVXLTokenKind ViewName = 55;
inline constexpr TVXLTokenKind WordGeneratorName = 56;
inline constexpr TVXLTokenKind Max = 56;
}  // namespace TokenKind

// ---- Operator codes: kind 3 (binary) and kind 50 (unary) ----
namespace OperatorCode {
inline constexpr TVXLOperatorCode Add = 1;           // addition, concatenation, date plus interval
inline constexpr TVXLOperatorCode And = 2;
inline constexpr TVXLOperatorCode Divide = 3;
inline constexpr TVXLOperatorCode Equal = 4;
inline constexpr TVXLOperatorCode GreaterOrEqual = 5;
inline constexpr TVXLOperatorCode Greater = 6;
inline constexpr TVXLOperatorCode LessOrEqual = 7;
inline constexpr TVXLOperatorCode Less = 8;
inline constexpr TVXLOperatorCode Mod = 9;
inline constexpr TVXLOperatorCode Multiply = 10;
inline constexpr TVXLOperatorCode NotEqual = 11;
inline constexpr TVXLOperatorCode Negate = 12;       // unary minus
inline constexpr TVXLOperatorCode Not = 13;          // unary
inline constexpr TVXLOperatorCode Or = 14;
inline constexpr TVXLOperatorCode Subtract = 15;
// The difference of two dates, times or timestamps, an interval; the
// validater puts it in place of Subtract.
inline constexpr TVXLOperatorCode DateDifference = 16;
}  // namespace OperatorCode

// True for the comparison codes 4 to 8 and 11.
constexpr bool IsComparisonCode(uint8_t Code) {
  return (Code >= OperatorCode::Equal && Code <= OperatorCode::Less) || Code == OperatorCode::NotEqual;
}

// Whether a comparison of code Code holds for two values whose order is
// Order (negative, zero or positive as the first is below, equal to or
// above the second); false for a code that is no comparison.
constexpr bool ComparisonHolds(uint8_t Code, int32_t Order) {
  switch (Code) {
    case OperatorCode::Equal: return Order == 0;
    case OperatorCode::NotEqual: return Order != 0;
    case OperatorCode::Less: return Order < 0;
    case OperatorCode::LessOrEqual: return Order <= 0;
    case OperatorCode::Greater: return Order > 0;
    case OperatorCode::GreaterOrEqual: return Order >= 0;
    default: return false;
  }
}

// ---- Predicate codes: kind 21, the tested value first in Args ----
namespace PredicateCode {
inline constexpr TVXLPredicateCode Between = 97;
inline constexpr TVXLPredicateCode Contains = 98;
inline constexpr TVXLPredicateCode In = 99;
inline constexpr TVXLPredicateCode IsNotNull = 100;
inline constexpr TVXLPredicateCode IsNull = 101;
inline constexpr TVXLPredicateCode Like = 102;
inline constexpr TVXLPredicateCode NotBetween = 103;
inline constexpr TVXLPredicateCode DoesNotContain = 104;
inline constexpr TVXLPredicateCode NotIn = 105;
inline constexpr TVXLPredicateCode NotLike = 106;
}  // namespace PredicateCode

// ---- Function codes: kind 23, arguments in Args ----
namespace FunctionCode {
inline constexpr TVXLFunctionCode Aborted = 17;
inline constexpr TVXLFunctionCode Abs = 18;
inline constexpr TVXLFunctionCode ACos = 19;
inline constexpr TVXLFunctionCode ASin = 20;
inline constexpr TVXLFunctionCode ATan = 21;
inline constexpr TVXLFunctionCode ATan2 = 22;
inline constexpr TVXLFunctionCode Avg = 23;              // aggregate
inline constexpr TVXLFunctionCode Bof = 24;
inline constexpr TVXLFunctionCode Cast = 25;
inline constexpr TVXLFunctionCode Ceiling = 26;
inline constexpr TVXLFunctionCode Coalesce = 27;
inline constexpr TVXLFunctionCode Concat = 28;
inline constexpr TVXLFunctionCode Cos = 29;
inline constexpr TVXLFunctionCode Cot = 30;
inline constexpr TVXLFunctionCode Count = 31;            // aggregate
inline constexpr TVXLFunctionCode CurrentDatabase = 32;
inline constexpr TVXLFunctionCode CurrentDate = 33;
inline constexpr TVXLFunctionCode CurrentGUID = 34;
inline constexpr TVXLFunctionCode CurrentTime = 35;
inline constexpr TVXLFunctionCode CurrentTimestamp = 36;
inline constexpr TVXLFunctionCode CurrentUser = 37;
inline constexpr TVXLFunctionCode CurrentVersion = 38;
inline constexpr TVXLFunctionCode Degrees = 39;
inline constexpr TVXLFunctionCode Eof = 40;
inline constexpr TVXLFunctionCode ErrorCode = 41;
inline constexpr TVXLFunctionCode ErrorMsg = 42;
inline constexpr TVXLFunctionCode Exists = 43;
inline constexpr TVXLFunctionCode Exp = 44;
// EXTRACT of one field, 45 to 54 in this order.
inline constexpr TVXLFunctionCode ExtractDay = 45;
inline constexpr TVXLFunctionCode ExtractDayOfWeek = 46;
inline constexpr TVXLFunctionCode ExtractDayOfYear = 47;
inline constexpr TVXLFunctionCode ExtractHour = 48;
inline constexpr TVXLFunctionCode ExtractMinute = 49;
inline constexpr TVXLFunctionCode ExtractMonth = 50;
inline constexpr TVXLFunctionCode ExtractMSecond = 51;
inline constexpr TVXLFunctionCode ExtractSecond = 52;
inline constexpr TVXLFunctionCode ExtractWeek = 53;
inline constexpr TVXLFunctionCode ExtractYear = 54;
inline constexpr TVXLFunctionCode Floor = 55;
// CASE: two list tokens of kind 23, codes ClauseCode::CaseWhen (the WHEN
// conditions) and ClauseCode::CaseThen (the THEN results).
inline constexpr TVXLFunctionCode Case = 56;
inline constexpr TVXLFunctionCode IfNull = 57;
inline constexpr TVXLFunctionCode If = 58;
inline constexpr TVXLFunctionCode Left = 59;
inline constexpr TVXLFunctionCode Length = 60;
inline constexpr TVXLFunctionCode List = 61;             // aggregate
inline constexpr TVXLFunctionCode LoadingUpdates = 62;
inline constexpr TVXLFunctionCode Log = 63;
inline constexpr TVXLFunctionCode Log10 = 64;
inline constexpr TVXLFunctionCode Lower = 65;
inline constexpr TVXLFunctionCode Max = 66;              // aggregate
inline constexpr TVXLFunctionCode Min = 67;              // aggregate
inline constexpr TVXLFunctionCode NullIf = 68;
inline constexpr TVXLFunctionCode Occurs = 69;
inline constexpr TVXLFunctionCode Pi = 70;
inline constexpr TVXLFunctionCode Pos = 71;
inline constexpr TVXLFunctionCode Power = 72;
inline constexpr TVXLFunctionCode Radians = 73;
inline constexpr TVXLFunctionCode Rand = 74;
inline constexpr TVXLFunctionCode Repeat = 75;
inline constexpr TVXLFunctionCode Replace = 76;
inline constexpr TVXLFunctionCode Right = 77;
inline constexpr TVXLFunctionCode Round = 78;
inline constexpr TVXLFunctionCode RowCount = 79;
inline constexpr TVXLFunctionCode RowsAffected = 80;
inline constexpr TVXLFunctionCode RunSum = 81;           // aggregate
inline constexpr TVXLFunctionCode Sensitive = 82;
inline constexpr TVXLFunctionCode Sign = 83;
inline constexpr TVXLFunctionCode Sin = 84;
inline constexpr TVXLFunctionCode Sqrt = 85;
inline constexpr TVXLFunctionCode StdDev = 86;           // aggregate
inline constexpr TVXLFunctionCode Substring = 87;
inline constexpr TVXLFunctionCode Sum = 88;              // aggregate
inline constexpr TVXLFunctionCode SumSquare = 89;        // aggregate
inline constexpr TVXLFunctionCode Tan = 90;
inline constexpr TVXLFunctionCode TrimBoth = 91;
inline constexpr TVXLFunctionCode TrimLeading = 92;
inline constexpr TVXLFunctionCode TrimTrailing = 93;
inline constexpr TVXLFunctionCode Truncate = 94;
inline constexpr TVXLFunctionCode UserDefined = 95;      // its name in Name
inline constexpr TVXLFunctionCode Upper = 96;
inline constexpr TVXLFunctionCode First = Aborted;
inline constexpr TVXLFunctionCode Last = Upper;
// Not a function of the language: a long chain of arithmetic operators of
// one level held as one token once compiled (sql/vxloperatorchain.h), its
// operands in Args. Outside First .. Last, so no function table has it.
inline constexpr TVXLFunctionCode OperatorChain = 250;
}  // namespace FunctionCode

// True for the functions whose value can differ between two evaluations of
// one statement with the same arguments: the clock, a new GUID, RAND, and a
// user-defined function (its body may read any table).
constexpr bool IsVolatileFunctionCode(uint8_t Code) {
  switch (Code) {
    case FunctionCode::CurrentDate:
    case FunctionCode::CurrentTime:
    case FunctionCode::CurrentTimestamp:
    case FunctionCode::CurrentGUID:
    case FunctionCode::Rand:
    case FunctionCode::UserDefined:
      return true;
    default:
      return false;
  }
}

// True for the aggregate codes 23, 31, 61, 66, 67, 81, 86, 88 and 89.
constexpr bool IsAggregateCode(uint8_t Code) {
  switch (Code) {
    case FunctionCode::Avg:
    case FunctionCode::Count:
    case FunctionCode::List:
    case FunctionCode::Max:
    case FunctionCode::Min:
    case FunctionCode::RunSum:
    case FunctionCode::StdDev:
    case FunctionCode::Sum:
    case FunctionCode::SumSquare:
      return true;
    default:
      return false;
  }
}

// ---- Join codes: kind 27 (the same numbers as the clause table) ----
namespace JoinCode {
inline constexpr TVXLJoinCode Comma = 111;       // cross join
inline constexpr TVXLJoinCode Inner = 117;       // INNER JOIN and plain JOIN
inline constexpr TVXLJoinCode LeftOuter = 121;   // LEFT, and RIGHT stored as LEFT with the tables swapped
inline constexpr TVXLJoinCode RightOuter = 124;  // never parsed; printed and followed by the text builder
}  // namespace JoinCode

// ---- Routine parameter codes: kind 31 ----
namespace ParamCode {
inline constexpr TVXLParamCode In = 150;
inline constexpr TVXLParamCode InOut = 151;
inline constexpr TVXLParamCode Out = 154;
inline constexpr TVXLParamCode Result = 158;     // the function result
}  // namespace ParamCode

// ---- Procedural statement codes: kind 13 ----
namespace ProcedureCode {
inline constexpr TVXLProcedureCode Abort = 163;
inline constexpr TVXLProcedureCode Call = 164;
inline constexpr TVXLProcedureCode Case = 165;
inline constexpr TVXLProcedureCode Close = 166;
inline constexpr TVXLProcedureCode Commit = 167;
inline constexpr TVXLProcedureCode Declare = 168;
inline constexpr TVXLProcedureCode Delete = 169;            // through a cursor
inline constexpr TVXLProcedureCode Execute = 170;
inline constexpr TVXLProcedureCode ExecuteImmediate = 171;
inline constexpr TVXLProcedureCode Fetch = 172;
inline constexpr TVXLProcedureCode Unused173 = 173;         // never produced
inline constexpr TVXLProcedureCode If = 174;
inline constexpr TVXLProcedureCode Insert = 175;            // through a cursor
inline constexpr TVXLProcedureCode Iterate = 176;
inline constexpr TVXLProcedureCode Leave = 177;
inline constexpr TVXLProcedureCode Loop = 178;
inline constexpr TVXLProcedureCode Open = 179;
inline constexpr TVXLProcedureCode Prepare = 180;
inline constexpr TVXLProcedureCode Raise = 181;
inline constexpr TVXLProcedureCode Refresh = 182;
inline constexpr TVXLProcedureCode Repeat = 183;
inline constexpr TVXLProcedureCode Retry = 184;
inline constexpr TVXLProcedureCode Return = 185;
inline constexpr TVXLProcedureCode Rollback = 186;
inline constexpr TVXLProcedureCode Set = 187;
inline constexpr TVXLProcedureCode SetLogMessage = 188;
inline constexpr TVXLProcedureCode SetProgress = 189;
inline constexpr TVXLProcedureCode SetStatusMessage = 190;
inline constexpr TVXLProcedureCode StartTransaction = 191;
inline constexpr TVXLProcedureCode Unprepare = 192;
inline constexpr TVXLProcedureCode Update = 193;            // through a cursor
inline constexpr TVXLProcedureCode Use = 194;
inline constexpr TVXLProcedureCode While = 195;
inline constexpr TVXLProcedureCode First = Abort;
inline constexpr TVXLProcedureCode Last = While;
}  // namespace ProcedureCode

// ---- SQL statement codes: kind 20 (SELECT and TABLE are query tokens) ----
namespace StatementCode {
inline constexpr TVXLStatementCode Alter = 196;             // Aux: an ObjectKind
inline constexpr TVXLStatementCode BackupDatabase = 197;
inline constexpr TVXLStatementCode SetBackupsStore = 198;
inline constexpr TVXLStatementCode CopyFile = 199;
inline constexpr TVXLStatementCode Create = 200;            // Aux: an ObjectKind
inline constexpr TVXLStatementCode Delete = 201;
inline constexpr TVXLStatementCode DeleteFile = 202;
inline constexpr TVXLStatementCode DisconnectServerSession = 203;
inline constexpr TVXLStatementCode Drop = 204;              // Aux: an ObjectKind
inline constexpr TVXLStatementCode ExportTable = 205;
inline constexpr TVXLStatementCode SetFilesStore = 206;
inline constexpr TVXLStatementCode GrantPrivileges = 207;
inline constexpr TVXLStatementCode GrantRoles = 208;
inline constexpr TVXLStatementCode ImportTable = 209;
inline constexpr TVXLStatementCode Insert = 210;
inline constexpr TVXLStatementCode LoadUpdates = 211;
inline constexpr TVXLStatementCode MigrateDatabase = 212;
inline constexpr TVXLStatementCode OptimizeTable = 213;
inline constexpr TVXLStatementCode PublishDatabase = 214;
inline constexpr TVXLStatementCode RemoveServerSession = 215;
inline constexpr TVXLStatementCode RenameFile = 216;
inline constexpr TVXLStatementCode RepairTable = 217;
inline constexpr TVXLStatementCode RestoreDatabase = 218;
inline constexpr TVXLStatementCode RevokePrivileges = 219;
inline constexpr TVXLStatementCode RevokeRoles = 220;
inline constexpr TVXLStatementCode SaveUpdates = 221;
inline constexpr TVXLStatementCode UnpublishDatabase = 222;
inline constexpr TVXLStatementCode Update = 223;
inline constexpr TVXLStatementCode SetUpdatesStore = 224;
inline constexpr TVXLStatementCode First = Alter;
inline constexpr TVXLStatementCode Last = SetUpdatesStore;
}  // namespace StatementCode

// ---- Object kinds: the Aux of CREATE, ALTER, DROP and privilege tokens ----
namespace ObjectKind {
inline constexpr TVXLObjectKind Database = 1;
inline constexpr TVXLObjectKind Function = 2;
inline constexpr TVXLObjectKind Index = 3;
inline constexpr TVXLObjectKind Job = 4;
inline constexpr TVXLObjectKind Store = 5;
inline constexpr TVXLObjectKind Migrator = 6;
inline constexpr TVXLObjectKind Procedure = 7;
inline constexpr TVXLObjectKind Role = 8;
inline constexpr TVXLObjectKind Table = 9;          // also TEMPORARY TABLE
inline constexpr TVXLObjectKind TextFilter = 10;
inline constexpr TVXLObjectKind TextIndex = 11;     // CREATE and ALTER only
inline constexpr TVXLObjectKind Trigger = 12;
inline constexpr TVXLObjectKind User = 13;
inline constexpr TVXLObjectKind View = 14;
inline constexpr TVXLObjectKind WordGenerator = 15;
inline constexpr TVXLObjectKind First = Database;
inline constexpr TVXLObjectKind Last = WordGenerator;
}  // namespace ObjectKind

// ---- Clause and marker codes: kind 6, and the other kinds named ----
namespace ClauseCode {
inline constexpr TVXLClauseCode Plain = 0;             // plain clause or list node
inline constexpr TVXLClauseCode Add = 1;               // ALTER TABLE item adding a column or constraint
inline constexpr TVXLClauseCode All = 107;             // select list
inline constexpr TVXLClauseCode Asc = 108;             // sort column option
inline constexpr TVXLClauseCode Collate = 109;         // sort column option; the collation token follows
inline constexpr TVXLClauseCode CorrelatedQuery = 110; // query token; set by the validater
inline constexpr TVXLClauseCode CommaJoin = 111;       // join token
inline constexpr TVXLClauseCode DerivedTable = 112;    // table reference whose argument is a query
inline constexpr TVXLClauseCode Desc = 113;
inline constexpr TVXLClauseCode Distinct = 114;        // select list
inline constexpr TVXLClauseCode Except = 115;
inline constexpr TVXLClauseCode ExceptAll = 116;
inline constexpr TVXLClauseCode InnerJoin = 117;       // join token
inline constexpr TVXLClauseCode Intersect = 118;
inline constexpr TVXLClauseCode IntersectAll = 119;
inline constexpr TVXLClauseCode JoinOptimizeCosts = 120;
inline constexpr TVXLClauseCode OuterJoin = 121;       // join token
inline constexpr TVXLClauseCode NoJoinOptimize = 122;
inline constexpr TVXLClauseCode Range = 123;           // arguments: start row, end row or nil
inline constexpr TVXLClauseCode RightOuterJoin = 124;  // join token; never parsed
inline constexpr TVXLClauseCode Union = 125;
inline constexpr TVXLClauseCode UnionAll = 126;
inline constexpr TVXLClauseCode UncorrelatedQuery = 127;  // query token; set by the validater
inline constexpr TVXLClauseCode AfterDelete = 128;     // trigger parts 128 .. 133 and 142 .. 144
inline constexpr TVXLClauseCode AfterInsert = 129;
inline constexpr TVXLClauseCode AfterUpdate = 130;
inline constexpr TVXLClauseCode BeforeDelete = 131;
inline constexpr TVXLClauseCode BeforeInsert = 132;
inline constexpr TVXLClauseCode BeforeUpdate = 133;
inline constexpr TVXLClauseCode Cascade = 134;         // referential action
inline constexpr TVXLClauseCode CaseWhen = 135;        // CASE: list of WHEN conditions
inline constexpr TVXLClauseCode CaseThen = 136;        // CASE: list of results or statement blocks
inline constexpr TVXLClauseCode Check = 137;           // CHECK constraint
inline constexpr TVXLClauseCode ComputedAlways = 138;  // COMPUTED ALWAYS AS (column definition)
// DEFAULT: a column default; also a constant token standing for the DEFAULT keyword.
inline constexpr TVXLClauseCode Default = 139;
inline constexpr TVXLClauseCode IdentityByDefault = 140;  // GENERATED BY DEFAULT AS IDENTITY
inline constexpr TVXLClauseCode DropDefault = 141;     // ALTER COLUMN
inline constexpr TVXLClauseCode ErrorDelete = 142;     // trigger part
inline constexpr TVXLClauseCode ErrorInsert = 143;
inline constexpr TVXLClauseCode ErrorUpdate = 144;
inline constexpr TVXLClauseCode ForeignKey = 145;      // also a column-level REFERENCES
inline constexpr TVXLClauseCode GeneratedAlways = 146; // GENERATED ALWAYS AS (expression)
inline constexpr TVXLClauseCode IdentityAlways = 147;  // GENERATED ALWAYS AS IDENTITY
inline constexpr TVXLClauseCode IfConditions = 148;    // IF: list of conditions
inline constexpr TVXLClauseCode IfBlocks = 149;        // IF: list of statement blocks
inline constexpr TVXLClauseCode ParamIn = 150;         // routine parameters (ParamCode)
inline constexpr TVXLClauseCode ParamInOut = 151;
inline constexpr TVXLClauseCode MoveTo = 152;          // ALTER COLUMN position
inline constexpr TVXLClauseCode BeginEnd = 153;        // BEGIN ... END block (block token, kind 4)
inline constexpr TVXLClauseCode ParamOut = 154;
inline constexpr TVXLClauseCode PrimaryKey = 155;
inline constexpr TVXLClauseCode RestartWith = 156;     // ALTER COLUMN identity
inline constexpr TVXLClauseCode Restrict = 157;        // referential action; NO ACTION leaves it nil
inline constexpr TVXLClauseCode ParamResult = 158;
inline constexpr TVXLClauseCode Description = 159;     // ALTER COLUMN and ALTER CONSTRAINT
inline constexpr TVXLClauseCode SetDefault = 160;      // referential action, and ALTER COLUMN SET DEFAULT
inline constexpr TVXLClauseCode SetNull = 161;         // referential action
inline constexpr TVXLClauseCode Unique = 162;
// ALTER and DROP items of ALTER TABLE reuse the statement codes.
inline constexpr TVXLClauseCode AlterItem = StatementCode::Alter;
inline constexpr TVXLClauseCode DropItem = StatementCode::Drop;
}  // namespace ClauseCode

// True for the set-operation codes 115, 116, 118, 119, 125 and 126.
constexpr bool IsSetOperationCode(uint8_t Code) {
  switch (Code) {
    case ClauseCode::Except:
    case ClauseCode::ExceptAll:
    case ClauseCode::Intersect:
    case ClauseCode::IntersectAll:
    case ClauseCode::Union:
    case ClauseCode::UnionAll:
      return true;
    default:
      return false;
  }
}

// ---- Cursor sensitivity: the Aux of a cursor declaration (kind 14) ----
namespace CursorSensitivity {
inline constexpr int32_t Asensitive = 0;
inline constexpr int32_t Sensitive = 1;
inline constexpr int32_t Insensitive = 2;
}  // namespace CursorSensitivity

// ---- Argument positions of a query token (kind 36) ----
//
// Code 0 at the top level, ClauseCode::CorrelatedQuery or
// ClauseCode::UncorrelatedQuery for subqueries.
namespace QueryArg {
inline constexpr int32_t Clause = 0;          // a clause node (kind 6, code 0)
// A clause node whose code is the set operation when this query is the right
// operand of one, else 0.
inline constexpr int32_t SetOperation = 1;
inline constexpr int32_t SelectList = 2;      // clause node, code All or Distinct; select columns
inline constexpr int32_t InsertSource = 3;    // nil; the source query of INSERT ... SELECT
inline constexpr int32_t From = 4;            // clause node of table references, in join order
inline constexpr int32_t Where = 5;           // clause node holding the condition, or nil
inline constexpr int32_t GroupBy = 6;         // clause node of sort columns, or nil
inline constexpr int32_t Having = 7;          // the condition, or nil
inline constexpr int32_t SetOperand = 8;      // right operand of a set operation, or nil
inline constexpr int32_t OrderBy = 9;         // clause node of sort columns, or nil
// From here on, when present and in this order: Range, NoJoinOptimize,
// JoinOptimizeCosts clause nodes.
inline constexpr int32_t Options = 10;
}  // namespace QueryArg

// ---- Argument positions of a table reference (kind 47) of a FROM list ----
//
// Its ColumnId holds its 0-based position in the FROM list (NumberFromTables).
namespace TableRefArg {
inline constexpr int32_t DerivedQuery = 0;    // the query of a derived table, or nil
inline constexpr int32_t Conditions = 1;      // clause node: conditions pushed down to this table
inline constexpr int32_t Joins = 2;           // clause node: join tokens bringing in later tables
}  // namespace TableRefArg

}  // namespace vxl
