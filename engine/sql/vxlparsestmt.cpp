// Statement grammar: the statement families by their first words, INSERT,
// UPDATE and DELETE, GRANT and REVOKE and the administration statements.
// CREATE, ALTER and DROP are in vxlparseddl.cpp.
#include <string_view>

#include "sql/vxldatatype.h"
#include "sql/vxlparser.h"

namespace vxl {

namespace {

// The first word after GRANT or REVOKE is looked up here to choose between the two forms: GRANT
// SELECT ON takes the privilege path, while a word that is not listed is read as the first of a
// list of role names. A privilege word missing from this table would therefore be parsed as a role
// name when it comes first.
constexpr std::string_view PrivilegeWords[] = {"ALL",    "SELECT", "INSERT", "UPDATE", "DELETE",  "CREATE",
                                               "ALTER",  "DROP",   "MAINTAIN", "BACKUP", "RESTORE", "EXECUTE"};

}  // namespace

// ---- Shared pieces ----

TVXLExprParser::TokenPtr TVXLExprParser::NewStatement(uint8_t Code) {
  // The token is made while the statement's first word is still current, and only then is the word
  // consumed. The word itself is not checked, so the caller must have recognised it already.
  TokenPtr Statement = NewToken(TokenKind::Statement, Code);
  NextToken();
  return Statement;
}

// The optional TABLES list of the administration statements: object names
// without schema qualifier, carrying the statement's database.
TVXLExprParser::TokenPtr TVXLExprParser::ParseTablesClause(const std::string& DatabaseName) {
  // Without the word TABLES the result is null. Callers add that null as a child all the same, so
  // the positions after it stay fixed.
  if (!AcceptKeyword("TABLES")) return nullptr;
  TokenPtr Tables = NewToken(TokenKind::Clause, ClauseCode::Plain);
  do {
    AddChild(*Tables, ParseObjectName(0, DatabaseName));
  } while (AcceptKind(','));
  return Tables;
}

// A clause marking that the words were given, or nothing.
TVXLExprParser::TokenPtr TVXLExprParser::ParseMarker(std::string_view First, std::string_view Second,
                                                     std::string_view Third) {
  // The first word is only tested here, so the clause token is made before anything is consumed.
  // Once it has matched, the following words are mandatory.
  if (!IsKeyword(First)) return nullptr;
  TokenPtr Clause = NewToken(TokenKind::Clause, ClauseCode::Plain);
  NextToken();
  SkipKeyword(Second);
  // Two-word markers such as USE HEADERS leave the third word out, and IGNORE MISSING UPDATES
  // passes all three.
  if (!Third.empty()) SkipKeyword(Third);
  return Clause;
}

// "IN" "STORE" store-name.
TVXLExprParser::TokenPtr TVXLExprParser::ParseInStore() {
  // Both words are required, so where the store is optional the caller has to test for IN first,
  // as COPY FILE does for its destination.
  SkipKeyword("IN");
  SkipKeyword("STORE");
  return ParseName(TokenKind::StoreName, "store name");
}

// The DML statement's query token with its two leading clauses and the
// positions up to the FROM list; Items is position 2.
TVXLExprParser::TokenPtr TVXLExprParser::NewDmlQuery(TokenPtr Items) {
  // The children are two empty clauses at 0 and 1, the items at 2 and a null at 3. Callers then
  // append the FROM list, which lands at 4, and UPDATE and DELETE add the WHERE clause at 5.
  // DELETE has no items and passes null, which still takes up position 2.
  TokenPtr Query = NewToken(TokenKind::Query, 0);
  AddChild(*Query, NewToken(TokenKind::Clause, ClauseCode::Plain));
  AddChild(*Query, NewToken(TokenKind::Clause, ClauseCode::Plain));
  AddChild(*Query, std::move(Items));
  AddChild(*Query, nullptr);
  return Query;
}

// FROM list holding the target table reference.
TVXLExprParser::TokenPtr TVXLExprParser::ParseDmlTarget(TVXLParseFlags Flags, bool CorrelationName) {
  // The list is returned detached because INSERT and UPDATE read the table name before their
  // columns, yet the tree holds the items ahead of the FROM list. The caller keeps it and attaches
  // it once the query token exists.
  TokenPtr From = NewToken(TokenKind::Clause, ClauseCode::Plain);
  TokenPtr Target = NewToken(TokenKind::TableReference, 0);
  ParseTableName(*Target, Flags);
  // UPDATE and DELETE let the target have a correlation name; INSERT passes false, so a word after
  // its table name is not read as one.
  if (CorrelationName) Target->SetAlias(ParseCorrelationName(false));
  // The null and the two empty clauses are appended behind whatever ParseTableName has put into
  // the reference, so they must come after that call.
  AddChild(*Target, nullptr);
  AddChild(*Target, NewToken(TokenKind::Clause, ClauseCode::Plain));
  AddChild(*Target, NewToken(TokenKind::Clause, ClauseCode::Plain));
  AddChild(*From, std::move(Target));
  return From;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseDmlWhere(TVXLParseFlags Flags) {
  // A missing WHERE yields null, which the caller still adds as the query's last child.
  if (!IsKeyword("WHERE")) return nullptr;
  TokenPtr Where = NewToken(TokenKind::Clause, ClauseCode::Plain);
  NextToken();
  // The condition gets the Contains flag on top of the caller's flags, whereas the assigned values
  // of INSERT and UPDATE get DynamicParams instead.
  AddChild(*Where, ParseOr(Flags | ParseFlag::Contains));
  return Where;
}

// ---- INSERT, UPDATE, DELETE ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseTargetColumn() {
  // The check comes first so that anything other than an identifier is reported as a missing
  // column name.
  if (!IsIdentifier()) RaiseExpectedWords("column name");
  return ParseColumnReference(ParseFlag::TableQualifier);
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseInsert(TVXLParseFlags Flags) {
  TokenPtr Statement = NewStatement(StatementCode::Insert);
  SkipKeyword("INTO");
  TokenPtr Target = ParseDmlTarget(Flags, false);
  // The column list is optional. Without it this clause is still empty when it reaches
  // ParseItemValues or the query token.
  TokenPtr Items = NewToken(TokenKind::Clause, ClauseCode::Plain);
  if (AcceptKind('(')) {
    do {
      // Each item starts with its column and a null value. The VALUES branch hands the whole list
      // to ParseItemValues; with a query as the source the values stay null.
      AddChild(*Items, NewItem(ParseTargetColumn(), nullptr));
    } while (AcceptKind(','));
    SkipKind(')');
  }
  TokenPtr Source;
  if (AcceptKeyword("VALUES")) {
    // The list is passed by reference and must still be owned here, so it is moved into the query
    // only after this call.
    ParseItemValues(*Items, Flags | ParseFlag::DynamicParams);
  } else if (AcceptKind('(')) {
    Source = ParseQueryExpression(Flags | ParseFlag::NoOrderBy);
    Source->Parenthesized = true;
    SkipKind(')');
  } else if (IsKeyword("SELECT")) {
    Source = ParseQueryExpression(Flags | ParseFlag::NoOrderBy);
  } else {
    RaiseExpectedWords("VALUES, SELECT");
  }
  TokenPtr Query = NewDmlQuery(std::move(Items));
  // Source is null for VALUES. A query source is stored as an argument and not through AddChild,
  // so its parent is set by hand, and this has to happen before the move empties Source.
  if (Source) {
    Source->Parent = Query.get();
    Query->SetArg(QueryArg::InsertSource, std::move(Source));
  }
  AddChild(*Query, std::move(Target));
  AddChild(*Statement, std::move(Query));
  return Statement;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseUpdate(TVXLParseFlags Flags) {
  TokenPtr Statement = NewStatement(StatementCode::Update);
  // The text order is target, SET, assignments, WHERE. For UPDATE t SET a = 1 WHERE b = 2 the
  // target is held back, the item a with value 1 goes to position 2 of the query, t to 4 and the
  // condition to 5.
  TokenPtr Target = ParseDmlTarget(Flags, true);
  SkipKeyword("SET");
  TokenPtr Items = NewToken(TokenKind::Clause, ClauseCode::Plain);
  do {
    // Column and value are read into locals one after the other because the calls consume input.
    // As arguments of one NewItem call their order would not be fixed.
    TokenPtr Column = ParseTargetColumn();
    SkipKind('=');
    TokenPtr Value = ParseOr(Flags | ParseFlag::DynamicParams);
    AddChild(*Items, NewItem(std::move(Column), std::move(Value)));
  } while (AcceptKind(','));
  TokenPtr Query = NewDmlQuery(std::move(Items));
  AddChild(*Query, std::move(Target));
  // This call reads the WHERE text at this point, so it has to stay behind the loop over the
  // assignments.
  AddChild(*Query, ParseDmlWhere(Flags));
  AddChild(*Statement, std::move(Query));
  return Statement;
}

TVXLExprParser::TokenPtr TVXLExprParser::ParseDelete(TVXLParseFlags Flags) {
  // The code starts as Delete and is replaced once FILE is seen, since the first word alone does
  // not tell the two statements apart.
  TokenPtr Statement = NewStatement(StatementCode::Delete);
  if (AcceptKeyword("FROM")) {
    TokenPtr Query = NewDmlQuery(nullptr);
    AddChild(*Query, ParseDmlTarget(Flags, true));
    AddChild(*Query, ParseDmlWhere(Flags));
    AddChild(*Statement, std::move(Query));
  } else if (AcceptKeyword("FILE")) {
    Statement->Code = StatementCode::DeleteFile;
    AddChild(*Statement, ParseName(TokenKind::FileName, "file name"));
    // The store follows FROM STORE here and not IN STORE, so ParseInStore cannot be used.
    SkipKeyword("FROM");
    SkipKeyword("STORE");
    AddChild(*Statement, ParseName(TokenKind::StoreName, "store name"));
  } else {
    RaiseExpectedWords("FROM, FILE");
  }
  return Statement;
}

// ---- GRANT and REVOKE ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseGrantOrRevoke(TVXLParseFlags Flags, bool Grant) {
  // The code stays 0 until the word after GRANT or REVOKE has shown which form it is; both paths
  // below set it.
  TokenPtr Statement = NewStatement(0);
  const std::string_view Direction = Grant ? "TO" : "FROM";
  bool Privileges = false;
  for (std::string_view Word : PrivilegeWords)
    if (IsKeyword(Word)) Privileges = true;

  // In the role form child 0 is the list of roles and child 1 the list of users. GRANT clerks,
  // auditors TO anna gives two role names and one user name.
  if (!Privileges) {
    Statement->Code = Grant ? StatementCode::GrantRoles : StatementCode::RevokeRoles;
    TokenPtr Roles = NewToken(TokenKind::Clause, ClauseCode::Plain);
    do {
      AddChild(*Roles, ParseName(TokenKind::RoleName, "role name"));
    } while (AcceptKind(','));
    AddChild(*Statement, std::move(Roles));
    SkipKeyword(Direction);
    TokenPtr Users = NewToken(TokenKind::Clause, ClauseCode::Plain);
    do {
      AddChild(*Users, ParseName(TokenKind::UserName, "user name"));
    } while (AcceptKind(','));
    AddChild(*Statement, std::move(Users));
    return Statement;
  }

  Statement->Code = Grant ? StatementCode::GrantPrivileges : StatementCode::RevokePrivileges;
  TokenPtr List = NewToken(TokenKind::Clause, ClauseCode::Plain);
  // ALL PRIVILEGES stands alone: no comma list follows it, and the list holds one privilege token
  // with code 0 and the name ALL.
  if (IsKeyword("ALL")) {
    TokenPtr All = NewToken(TokenKind::Privilege, 0);
    All->Name = "ALL";
    NextToken();
    SkipKeyword("PRIVILEGES");
    AddChild(*List, std::move(All));
  } else {
    do {
      AddChild(*List, ParsePrivilege());
    } while (AcceptKind(','));
  }
  AddChild(*Statement, std::move(List));
  SkipKeyword("ON");
  if (AcceptKeyword("DATABASE")) {
    // The kind of object is recorded on the statement itself, and each branch also adds exactly
    // one name as child 1, so the grantees come at position 2 for each kind.
    Statement->SetAux(ObjectKind::Database);
    AddChild(*Statement, ParseName(TokenKind::DatabaseName, "database name"));
  } else if (AcceptKeyword("STORE")) {
    Statement->SetAux(ObjectKind::Store);
    AddChild(*Statement, ParseName(TokenKind::StoreName, "store name"));
  } else if (AcceptKeyword("TABLE")) {
    Statement->SetAux(ObjectKind::Table);
    AddChild(*Statement, ParseObjectName(Grant ? 0 : Flags, std::string()));
  } else if (AcceptKeyword("VIEW")) {
    Statement->SetAux(ObjectKind::View);
    AddChild(*Statement, ParseName(TokenKind::ViewName, "view name"));
  } else if (AcceptKeyword("PROCEDURE")) {
    Statement->SetAux(ObjectKind::Procedure);
    AddChild(*Statement, ParseName(TokenKind::ProcedureName, "procedure name"));
  } else if (AcceptKeyword("FUNCTION")) {
    Statement->SetAux(ObjectKind::Function);
    AddChild(*Statement, ParseName(TokenKind::FunctionName, "function name"));
  } else {
    RaiseExpectedWords("DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION");
  }
  SkipKeyword(Direction);
  TokenPtr Grantees = NewToken(TokenKind::Clause, ClauseCode::Plain);
  do {
    // A grantee may be a user or a role and the grammar cannot tell which, so the token kind
    // covers both. The role form above takes user names only.
    AddChild(*Grantees, ParseName(TokenKind::AuthorizationName, "user or role name"));
  } while (AcceptKind(','));
  AddChild(*Statement, std::move(Grantees));
  return Statement;
}

// ---- Administration statements ----

// IMPORT and EXPORT: positions 0 to 11.
TVXLExprParser::TokenPtr TVXLExprParser::ParseImportExport(TVXLParseFlags Flags, bool Import) {
  // The children are table, file, store and columns at 0 to 3, delimiter, quote, date format, time
  // format, decimal character and booleans at 4 to 9, headers at 10 and the row limit at 11. An
  // option that was not given leaves a null in its place.
  TokenPtr Statement = NewStatement(Import ? StatementCode::ImportTable : StatementCode::ExportTable);
  TVXLExprToken& S = *Statement;
  SkipKeyword("TABLE");
  AddChild(S, ParseObjectName(Flags, std::string()));
  SkipKeyword(Import ? "FROM" : "TO");
  AddChild(S, ParseName(TokenKind::FileName, "file name"));
  AddChild(S, ParseInStore());
  AddChild(S, ParseColumnNameList(0));
  // The options are accepted only in this order. One written too early is not picked up later, and
  // the leftover words fail at the check for the end of the input in ParseStatement.
  TokenPtr Delimiter = ParseOptionalValue("DELIMITER", "CHAR");
  TokenPtr Quote = ParseOptionalValue("QUOTE", "CHAR");
  TokenPtr DateFormat = ParseOptionalValue("DATE", "FORMAT");
  TokenPtr TimeFormat = ParseOptionalValue("TIME", "FORMAT");
  // The AM and PM literals belong to the time format and are read only if it was given. Either
  // both are present or two nulls take their places, so the clause gains two children in both
  // cases.
  if (TimeFormat) {
    if (AcceptKeyword("AM")) {
      SkipKeyword("LITERAL");
      AddChild(*TimeFormat, ParsePrimary(0));
      SkipKeyword("PM");
      SkipKeyword("LITERAL");
      AddChild(*TimeFormat, ParsePrimary(0));
    } else {
      AddChild(*TimeFormat, nullptr);
      AddChild(*TimeFormat, nullptr);
    }
  }
  TokenPtr DecimalChar = ParseOptionalValue("DECIMAL", "CHAR");
  TokenPtr Booleans;
  // BOOLEAN requires both literals, the one for true as child 0 and the one for false as child 1.
  if (IsKeyword("BOOLEAN")) {
    Booleans = NewToken(TokenKind::Clause, ClauseCode::Plain);
    NextToken();
    SkipKeyword("TRUE");
    SkipKeyword("LITERAL");
    AddChild(*Booleans, ParsePrimary(0));
    SkipKeyword("FALSE");
    SkipKeyword("LITERAL");
    AddChild(*Booleans, ParsePrimary(0));
  }
  AddChild(S, std::move(Delimiter));
  AddChild(S, std::move(Quote));
  AddChild(S, std::move(DateFormat));
  AddChild(S, std::move(TimeFormat));
  AddChild(S, std::move(DecimalChar));
  AddChild(S, std::move(Booleans));
  AddChild(S, ParseMarker(Import ? "USE" : "INCLUDE", "HEADERS"));
  TokenPtr MaxRows;
  if (AcceptKeyword("MAX")) {
    SkipKeyword("ROWS");
    MaxRows = ParseUnary(0);
  }
  AddChild(S, std::move(MaxRows));
  return Statement;
}

// Returns null when no branch matches, so ParseStatement calls it only for words in its own list.
// A new statement needs an entry there as well as a branch here.
TVXLExprParser::TokenPtr TVXLExprParser::ParseAdministration(TVXLParseFlags Flags) {
  TokenPtr Statement;
  // The lambdas work on Statement by reference, so NewStatement must have filled it before they
  // are called. The returned pointer refers to a child that the statement owns.
  auto Database = [&]() -> TVXLExprToken* {
    SkipKeyword("DATABASE");
    return AddChild(*Statement, ParseName(TokenKind::DatabaseName, "database name"));
  };
  auto IncludeCatalog = [&]() -> TokenPtr {
    if (!IsKeyword("INCLUDE")) return nullptr;
    // This marker is a TRUE constant, unlike the plain clause that ParseMarker makes.
    TokenPtr Marker = NewConstant(DataTypeBoolean, "TRUE");
    NextToken();
    SkipKeyword("CATALOG");
    return Marker;
  };
  // BACKUP and SAVE UPDATES: DATABASE <name> AS <name> TO STORE <store>, the
  // tables and the optional DESCRIPTION and COMPRESSION.
  auto SaveInto = [&](TVXLTokenKind Kind, std::string_view Expected) {
    // This both reads the database as child 0 and keeps its name, which is later given to each
    // object in the TABLES list. The name, store, tables, description and compression follow as
    // children 1 to 5, and BACKUP adds the catalog marker at 6.
    const std::string Name = Database()->Name;
    SkipKeyword("AS");
    AddChild(*Statement, ParseName(Kind, Expected));
    SkipKeyword("TO");
    SkipKeyword("STORE");
    AddChild(*Statement, ParseName(TokenKind::StoreName, "store name"));
    AddChild(*Statement, ParseTablesClause(Name));
    AddChild(*Statement, ParseOptionalValue("DESCRIPTION"));
    AddChild(*Statement, ParseOptionalValue("COMPRESSION"));
  };
  // RESTORE and LOAD UPDATES: DATABASE <name> FROM <name> IN STORE <store>
  // and the tables.
  auto LoadFrom = [&](TVXLTokenKind Kind, std::string_view Expected) {
    // Child 0 is the database, then come the name, the store and the tables at 1 to 3. The caller
    // adds its own marker at 4.
    const std::string Name = Database()->Name;
    SkipKeyword("FROM");
    AddChild(*Statement, ParseName(Kind, Expected));
    AddChild(*Statement, ParseInStore());
    AddChild(*Statement, ParseTablesClause(Name));
  };

  if (IsKeyword("BACKUP")) {
    Statement = NewStatement(StatementCode::BackupDatabase);
    SaveInto(TokenKind::BackupName, "backup name");
    AddChild(*Statement, IncludeCatalog());
  } else if (IsKeyword("RESTORE")) {
    Statement = NewStatement(StatementCode::RestoreDatabase);
    LoadFrom(TokenKind::BackupName, "backup name");
    AddChild(*Statement, IncludeCatalog());
  } else if (IsKeyword("MIGRATE")) {
    Statement = NewStatement(StatementCode::MigrateDatabase);
    SkipKeyword("DATABASE");
    SkipKeyword("FROM");
    AddChild(*Statement, ParseName(TokenKind::MigratorName, "migrator name"));
    TokenPtr Parameters;
    if (AcceptKeyword("USING")) {
      Parameters = NewToken(TokenKind::Clause, ClauseCode::Plain);
      do {
        // The parameter is a name with an optional collation, then an equals sign and a primary
        // expression. Each pair becomes an item with the name in the column's place and the
        // setting as its value.
        TokenPtr Parameter = ParseName(TokenKind::ParamReference, "parameter name");
        ParseCollateClause(*Parameter);
        SkipKind('=');
        TokenPtr Value = ParsePrimary(0);
        AddChild(*Parameters, NewItem(std::move(Parameter), std::move(Value)));
      } while (AcceptKind(','));
    }
    AddChild(*Statement, std::move(Parameters));
    // WITH NO DATA and leaving the clause out both give null; only WITH DATA produces a token.
    TokenPtr WithData;
    if (AcceptKeyword("WITH")) {
      if (AcceptKeyword("NO")) {
        SkipKeyword("DATA");
      } else {
        WithData = NewToken(TokenKind::Clause, ClauseCode::Plain);
        SkipKeyword("DATA");
      }
    }
    AddChild(*Statement, std::move(WithData));
  } else if (IsKeyword("REPAIR")) {
    Statement = NewStatement(StatementCode::RepairTable);
    SkipKeyword("TABLE");
    AddChild(*Statement, ParseDdlObjectName(Flags));
  } else if (IsKeyword("OPTIMIZE")) {
    Statement = NewStatement(StatementCode::OptimizeTable);
    SkipKeyword("TABLE");
    AddChild(*Statement, ParseDdlObjectName(Flags));
    AddChild(*Statement, AcceptKeyword("USING") ? ParseName(TokenKind::IndexName, "index name") : nullptr);
  } else if (IsKeyword("IMPORT") || IsKeyword("EXPORT")) {
    // The test in the argument runs before the callee consumes the word, so it still sees IMPORT
    // or EXPORT. GRANT and REVOKE are told apart in the same way.
    return ParseImportExport(Flags, IsKeyword("IMPORT"));
  } else if (IsKeyword("DISCONNECT") || IsKeyword("REMOVE")) {
    // The code is chosen while the first word is still current; after NewStatement returns, this
    // test would look at the next word.
    Statement = NewStatement(IsKeyword("DISCONNECT") ? StatementCode::DisconnectServerSession
                                                     : StatementCode::RemoveServerSession);
    SkipKeyword("SERVER");
    SkipKeyword("SESSION");
    AddChild(*Statement, ParsePrimary(0));
  } else if (IsKeyword("GRANT") || IsKeyword("REVOKE")) {
    return ParseGrantOrRevoke(Flags, IsKeyword("GRANT"));
  } else if (IsKeyword("PUBLISH") || IsKeyword("UNPUBLISH")) {
    Statement = NewStatement(IsKeyword("PUBLISH") ? StatementCode::PublishDatabase
                                                  : StatementCode::UnpublishDatabase);
    const std::string Name = Database()->Name;
    AddChild(*Statement, ParseTablesClause(Name));
  } else if (IsKeyword("SAVE")) {
    Statement = NewStatement(StatementCode::SaveUpdates);
    SkipKeyword("UPDATES");
    SkipKeyword("FOR");
    SaveInto(TokenKind::UpdatesName, "updates name");
  } else if (IsKeyword("LOAD")) {
    Statement = NewStatement(StatementCode::LoadUpdates);
    SkipKeyword("UPDATES");
    SkipKeyword("FOR");
    LoadFrom(TokenKind::UpdatesName, "updates name");
    AddChild(*Statement, ParseMarker("IGNORE", "MISSING", "UPDATES"));
  } else if (IsKeyword("COPY")) {
    Statement = NewStatement(StatementCode::CopyFile);
    SkipKeyword("FILE");
    AddChild(*Statement, ParseName(TokenKind::FileName, "file name"));
    AddChild(*Statement, ParseInStore());
    SkipKeyword("TO");
    AddChild(*Statement, ParseName(TokenKind::FileName, "file name"));
    // The destination store may be left out, which gives a null child 3. IN is tested without
    // consuming it because ParseInStore expects to read it.
    AddChild(*Statement, IsKeyword("IN") ? ParseInStore() : nullptr);
  } else if (IsKeyword("RENAME")) {
    Statement = NewStatement(StatementCode::RenameFile);
    SkipKeyword("FILE");
    AddChild(*Statement, ParseName(TokenKind::FileName, "file name"));
    AddChild(*Statement, ParseInStore());
    SkipKeyword("TO");
    AddChild(*Statement, ParseName(TokenKind::FileName, "file name"));
  }
  return Statement;
}

// ---- Entry point ----

TVXLExprParser::TokenPtr TVXLExprParser::ParseStatement(TVXLParseFlags Flags) {
  // Each word here must have a branch in ParseAdministration. A listed word without one would come
  // back as a null root with nothing consumed.
  static constexpr std::string_view AdministrationWords[] = {
      "BACKUP", "RESTORE", "MIGRATE", "REPAIR",  "OPTIMIZE",  "IMPORT", "EXPORT", "DISCONNECT", "REMOVE",
      "GRANT",  "REVOKE",  "PUBLISH", "UNPUBLISH", "SAVE",    "LOAD",   "COPY",   "RENAME"};
  TokenPtr Root;
  if (IsKeyword("SELECT") || IsKeyword("TABLE")) {
    // Only queries depend on a flag; the other statement families are accepted whatever the caller
    // passes.
    if ((Flags & ParseFlag::Queries) == 0) RaiseInvalidExpression("query expression not allowed");
    Root = ParseQueryExpression(Flags);
  } else if (IsKeyword("INSERT")) {
    Root = ParseInsert(Flags);
  } else if (IsKeyword("UPDATE")) {
    Root = ParseUpdate(Flags);
  } else if (IsKeyword("DELETE")) {
    Root = ParseDelete(Flags);
  } else if (IsKeyword("CREATE") || IsKeyword("ALTER") || IsKeyword("DROP")) {
    Root = ParseDefinitionStatement(Flags);
  } else if (IsKeyword("SET")) {
    // All three SET statements share one shape and differ only in the code, which is set from the
    // second word. The store name is their only child.
    Root = NewStatement(0);
    if (AcceptKeyword("BACKUPS"))
      Root->Code = StatementCode::SetBackupsStore;
    else if (AcceptKeyword("FILES"))
      Root->Code = StatementCode::SetFilesStore;
    else if (AcceptKeyword("UPDATES"))
      Root->Code = StatementCode::SetUpdatesStore;
    else
      RaiseExpectedWords("BACKUPS, FILES, UPDATES");
    SkipKeyword("STORE");
    SkipKeyword("TO");
    AddChild(*Root, ParseName(TokenKind::StoreName, "store name"));
  } else {
    bool Administration = false;
    for (std::string_view Word : AdministrationWords)
      if (IsKeyword(Word)) Administration = true;
    if (Administration)
      Root = ParseAdministration(Flags);
    else
      RaiseExpectedWords(
          "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, SET BACKUPS, "
          "MIGRATE, REPAIR, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, "
          "SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE");
  }
  // At most one terminator is taken, and it is mandatory only when the flag asks for it.
  if ((Flags & ParseFlag::TerminatorRequired) != 0)
    SkipKind(TerminatorKind());
  else
    AcceptKind(TerminatorKind());
  // Anything left after the terminator is an error, so one call parses exactly one statement; a
  // second terminator is rejected too.
  if (!IsKind(LexEnd)) RaiseExpectedWords("end of expression");
  return Root;
}

}  // namespace vxl
