// The catalog of one database and the bases of every catalog object.
//
// TVXLCatalog is the in-memory root of a database's metadata: its schemas
// and, through them, its tables, views, routines and their parts. Its stream
// form is the body of the database's catalog file. Catalog objects keep the
// configuration as their Root (privileges and creators are the
// configuration's users and roles) and hold their catalog in a back link of
// their own: IDs, the modified flag and the stream version come from the
// catalog, never from the configuration.
//
// Not thread-safe: one thread works on a catalog at a time, under the read
// and update locks of the catalog file manager.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/vxlprivilege.h"
#include "sql/vxltokencodes.h"

namespace vxl {

class TVXLCatalog;
class TVXLCompiledExpr;
class TVXLSchema;
class TVXLSchemas;
class TVXLVirtualTable;
class TVXLBaseTable;
class TVXLExprToken;
class TVXLUser;
class TVXLView;
class TVXLColumns;
class TVXLIndex;

// The SQL bodies that catalog objects keep: column expressions, check
// conditions, trigger conditions and bodies.
enum class TVXLCatalogExprKind { GeneratedColumn, ComputedColumn, DefaultColumn, Check, TriggerCondition, TriggerBody };

// Creates the expression of Kind for Owner in Catalog (nil for objects
// outside any catalog). The catalog expressions install theirs; until then
// the expressions keep and stream their text and compile to nothing.
using TVXLCatalogExprFactory = std::unique_ptr<TVXLCompiledExpr> (*)(TVXLCatalogExprKind Kind,
                                                                      TVXLConfigObject* Owner, TVXLCatalog* Catalog);
void SetCatalogExprFactory(TVXLCatalogExprFactory Factory);
std::unique_ptr<TVXLCompiledExpr> NewCatalogExpr(TVXLCatalogExprKind Kind, TVXLConfigObject* Owner,
                                                 TVXLCatalog* Catalog);

// Table and routine numbers place an object's regions in the database lock
// file; beyond 4096 a table's regions would be the database's own.
inline constexpr int32_t MaxTableNumber = 4096;
inline constexpr int32_t MaxRoutineNumber = 4096;

// A catalog object without grants: columns, indexes, constraints, triggers
// and their parts. Catalog may be nil (a column list of a query result that
// lives outside any catalog): then the object keeps no modified flag and
// draws no ID.
class TVXLCatalogObject : public TVXLConfigObject {
 public:
  TVXLCatalogObject(TVXLConfigObject* Root, TVXLCatalog* Catalog, bool HasName = true);

  TVXLCatalog* Catalog() const { return Catalog_; }

  // The catalog's flag; False without a catalog.
  bool GetModified() const override;
  // Passed to the catalog only with a catalog and a parent, and when the
  // object is neither System, Temporary nor SessionTemporary.
  void SetModified(bool Value) override;
  // An ID of 0 becomes the catalog's next ID (only with a catalog).
  void AssignID() override;
  int32_t NextID() override;
  // The catalog's Version; the engine's current version without a catalog.
  int64_t GetStreamVersion() const override;

 private:
  TVXLCatalog* Catalog_;
};

// Takes Item back out of List when Place (an Add or Insert) raises after the
// list took it, so that a refused item is never in a list its caller is
// about to free; the error passes on.
template <typename F>
void PlaceOrTakeBack(TVXLConfigObjects& List, TVXLConfigObject* Item, F&& Place);

// A collection of catalog objects. Version is the collection's own stream
// version, used only when it has no catalog (a column list outside any
// catalog reads its records by it).
class TVXLCatalogObjects : public TVXLConfigObjects {
 public:
  TVXLCatalogObjects(TVXLConfigObject* Root, TVXLCatalog* Catalog, bool OwnsItems = true);

  TVXLCatalog* Catalog() const { return Catalog_; }
  // The catalog's Version, else the own version.
  int64_t GetCatalogVersion() const;
  void SetOwnVersion(int64_t Value) { OwnVersion_ = Value; }

  bool GetModified() const override;
  void SetModified(bool Value) override;
  int32_t NextID() override;
  int64_t GetStreamVersion() const override { return GetCatalogVersion(); }
  // An owning collection passes the call on to every item.
  void ClearReferences() override;
  // A refused item is taken back out before the error leaves.
  void Add(TVXLConfigObject* Item) override;
  void Insert(int32_t Index, TVXLConfigObject* Item) override;

 private:
  TVXLCatalog* Catalog_;
  int64_t OwnVersion_ = CurrentStreamVersion;
};

// A catalog object with a creator and grants: schemas, tables, views and
// routines. Creator nil: the System user.
class TVXLPrivilegedCatalogObject : public TVXLPrivilegedConfigObject {
 public:
  TVXLPrivilegedCatalogObject(TVXLConfigObject* Root, TVXLCatalog* Catalog, TVXLUser* Creator = nullptr,
                              std::unique_ptr<TVXLPrivileges> Privileges = nullptr);

  TVXLCatalog* Catalog() const { return Catalog_; }

  bool GetModified() const override;
  void SetModified(bool Value) override;
  void AssignID() override;
  int32_t NextID() override;
  // Decides the creator field: an ID before 2.00, a name since.
  int64_t GetStreamVersion() const override;

 private:
  TVXLCatalog* Catalog_;
};

// The objects of a schema that own a region of the database lock file:
// tables and views (their table number) and routines (their routine
// number).
class TVXLPrivilegedSchemaObject : public TVXLPrivilegedCatalogObject {
 public:
  using TVXLPrivilegedCatalogObject::TVXLPrivilegedCatalogObject;
  // The table or routine number; 0 when the object has none.
  virtual int32_t GetLockNumber() const { return 0; }
};

class TVXLPrivilegedCatalogObjects : public TVXLPrivilegedConfigObjects {
 public:
  TVXLPrivilegedCatalogObjects(TVXLConfigObject* Root, TVXLCatalog* Catalog, bool OwnsItems = true);

  TVXLCatalog* Catalog() const { return Catalog_; }

  bool GetModified() const override;
  void SetModified(bool Value) override;
  int32_t NextID() override;
  int64_t GetStreamVersion() const override;
  void ClearReferences() override;
  void Add(TVXLConfigObject* Item) override;
  void Insert(int32_t Index, TVXLConfigObject* Item) override;

 private:
  TVXLCatalog* Catalog_;
};

// The schema of a table, view or routine: the parent of the collection that
// holds it; nil when it is in none.
TVXLSchema* GetObjectSchema(const TVXLConfigObject* Obj);

// 100 on Obj when a table or routine number read from a stream lies outside
// 1 .. 4096.
void CheckStreamedLockNumber(TVXLConfigObject& Obj, int32_t Number);

// The catalog of one database. Its parent is the database entry, its root
// the configuration.
//
// Stream: the version (8 bytes, raw fixed point), LastID, the schemas
// collection (the system schema "Information" is never written).
class TVXLCatalog : public TVXLConfigObject {
 public:
  // ID 1; the Information schema (system, ID 3) and the Default schema
  // (ID 4); LastID 4; marked modified.
  explicit TVXLCatalog(TVXLConfigObject* Root);
  ~TVXLCatalog() override;

  int64_t Version() const { return Version_; }
  // Stores a different value (larger or not) and marks the catalog
  // modified.
  void SetVersion(int64_t Value);
  int32_t LastID() const { return LastID_; }
  TVXLSchemas& Schemas() const { return *Schemas_; }
  TVXLSchema* InformationSchema() const { return InformationSchema_; }
  TVXLSchema* DefaultSchema() const { return DefaultSchema_; }
  // The database entry that holds the catalog.
  TVXLConfigObject* GetDatabase() const { return Parent(); }

  // LastID + 1 (2147483647 is followed by 1); marks the catalog modified.
  int32_t NextID() override;
  int64_t GetStreamVersion() const override { return Version_; }
  bool GetModified() const override { return Modified_; }
  // Marking the catalog modified also moves DefinitionEpoch.
  void SetModified(bool Value) override {
    Modified_ = Value;
    if (Value) ++DefinitionEpoch_;
  }
  // A number that moves whenever a definition of an object of the catalog
  // may have changed: every change that marks the catalog modified (a
  // setter, an insertion or removal, an Assign of any object that is not
  // system or temporary), every load, Assign and write of the catalog, and
  // every clearing of its references (after a drop). Whoever derived
  // something from a stored object's definition may keep it while this
  // stays the same; temporary and system objects do not mark the catalog
  // and are not covered.
  uint64_t DefinitionEpoch() const { return DefinitionEpoch_; }

  // The smallest number from 1 that no table or view (routine) of the
  // Default schema uses; 405 when all of 1 .. 4096 are taken.
  int32_t NextTableNumber();
  int32_t NextRoutineNumber();

  void SetTemporary(bool Value) override;
  void SetSessionTemporary(bool Value) override;
  std::string GetObjectTypeName() const override { return "catalog"; }
  // Forgets every cached reference of every object of the catalog; run
  // after a merge-load and after an object is dropped, so that nothing
  // keeps pointing at an object that is gone.
  void ClearReferences() override;
  void Assign(const TVXLConfigObject& Source) override;
  bool IsEqual(const TVXLConfigObject& Other) const override;
  // Writes the current version (which becomes Version: the records are
  // always in its form), LastID and the schemas; clears Modified.
  void SaveToStream(TVXLMemoryStream& Stream) override;
  // Reads the version (100 above 2.02, nothing further read), LastID and
  // merge-loads the schemas; clears the caches and Modified.
  void LoadFromStream(TVXLMemoryStream& Stream) override;
  void Validate() override;
  uint32_t GetLockOffset(TVXLLockType LockType) const override;
  uint32_t GetLockLength(TVXLLockType LockType) const override;

  // ---- Name services of the SQL compiler (vxlcatalogresolve.cpp) ----
  //
  // User: the user a statement is compiled for; objects the user cannot
  // see count as missing. Nil skips that check. Lookups asked to raise
  // report 401 with the kind word of the missing object.

  // A new token describing parameter Index of the Default schema's function
  // (procedure) of that name; nil when there is none.
  std::unique_ptr<TVXLExprToken> GetFunctionParamToken(const std::string& FunctionName, int32_t Index);
  std::unique_ptr<TVXLExprToken> GetProcedureParamToken(const std::string& ProcedureName, int32_t Index);
  // The schema of the token's schema qualifier (401 "schema" when
  // RaiseIfMissing), else the Default schema.
  TVXLSchema* GetSchema(const TVXLExprToken* Token, bool RaiseIfMissing);
  // With IncludeTemporary the schema's temporary tables by name; then every
  // table and view of the schema, for User. Never a derived table: its name
  // belongs to the statement that made it (FindReferencedTable).
  TVXLVirtualTable* FindTableOrView(TVXLSchema* Schema, const std::string& Name, bool IncludeTemporary,
                                    bool RaiseIfMissing, TVXLUser* User);
  // The table or view the table reference token Ref reads, in its schema: a
  // derived table's reference finds the derived table made for it, any
  // other reference what FindTableOrView finds under its name (temporary
  // tables included). Nil, or 401 when RaiseIfMissing, when there is none.
  TVXLVirtualTable* FindReferencedTable(const TVXLExprToken* Ref, bool RaiseIfMissing, TVXLUser* User);
  // The same over temporary tables and base tables only.
  TVXLBaseTable* FindTable(TVXLSchema* Schema, const std::string& Name, bool IncludeTemporary,
                           bool RaiseIfMissing, TVXLUser* User);
  bool ColumnExists(const TVXLExprToken* TableToken, const TVXLExprToken* ColumnToken, TVXLUser* User);
  // The table or view a column token belongs to: its table reference's,
  // else ContextTable for an unqualified token, else the qualifier's (the
  // default table for none, OldRow or NewRow) in the default schema.
  TVXLVirtualTable* FindTokenTable(const TVXLExprToken* Token, TVXLUser* User, const std::string& DefaultTableName,
                                   const std::string& DefaultSchemaName, TVXLVirtualTable* ContextTable);
  // Binds a name token of Kind: row column and column references (ID,
  // position, type attributes), table references (ID; derived tables are
  // made here), routine calls, collations, functions.
  void ResolveToken(TVXLExprToken* Token, TVXLTokenKind Kind, const std::string& DefaultTableName,
                    const std::string& DefaultSchemaName, TVXLVirtualTable* ContextTable, TVXLUser* User);
  // Whether a text index of the column's table starts with the column in
  // the token's collation.
  bool HasTextIndex(const TVXLExprToken* ColumnToken, TVXLUser* User, const std::string& DefaultTableName,
                    const std::string& DefaultSchemaName, TVXLVirtualTable* ContextTable);
  // One select column per visible column of Table, inserted at ColumnNo
  // into the star column's select list (ColumnNo ends after them).
  void ExpandTableColumns(TVXLVirtualTable* Table, int32_t& ColumnNo, TVXLExprToken* StarToken,
                          TVXLExprToken* TableRefToken);
  // The column list of an INSERT without one: every visible column.
  void ExpandStatementColumns(TVXLVirtualTable* Table, TVXLExprToken* TableToken, TVXLExprToken* ColumnList);

  // ---- Query shapes and result tables (vxlqueryshape.cpp) ----

  // The table or view under the first FROM reference, following updateable
  // views; 401 when it is missing.
  TVXLVirtualTable* GetQueryBaseTable(const TVXLExprToken* Query);
  // Whether the items of List (select list or ORDER BY list) are a prefix
  // of Index's columns, with matching collations and directions.
  bool MatchIndexColumns(const TVXLExprToken* Query, TVXLColumns& BaseColumns, const TVXLExprToken* List,
                         TVXLIndex* Index);
  // Whether the query can run as a live cursor on its base table, and
  // through which index (IndexNumber, -1 when not).
  bool IsUpdateableQuery(const TVXLExprToken* Query, int32_t& IndexNumber);
  // The index that orders the nearest updateable view under the query's
  // first FROM reference that has an ORDER BY of its own (its rows come in
  // that order to a query that asks none); -1 when there is none.
  int32_t CarriedOrderIndex(const TVXLExprToken* Query);
  static bool QueryHasGroupBy(const TVXLExprToken* Query);
  static bool QueryHasOrderBy(const TVXLExprToken* Query);
  static bool QueryHasSetOperation(const TVXLExprToken* Query);
  static bool QueryNeedsDistinctRows(const TVXLExprToken* Query);
  static bool QueryHasOnlyAggregates(const TVXLExprToken* Query);
  bool IsCountStarQuery(const TVXLExprToken* Query);
  static bool HasSelectOption(const TVXLExprToken* Query);
  // The columns and indexes of a result table (or of a derived table that
  // is not updateable).
  void DefineResultTable(const TVXLExprToken* Query, TVXLVirtualTable* Table, bool WithOrigin, bool AddKey);
  void AddIndexColumnsFromTokens(TVXLColumns& Columns, TVXLIndex* Index, const TVXLExprToken* Tokens,
                                 int32_t Limit);
  void DefineUpdateableResultIndexes(const TVXLExprToken* Query, TVXLColumns& Columns,
                                     const TVXLExprToken* SelectList, TVXLIndex* Index);
  void AddResultPrimaryKey(TVXLVirtualTable* Table);
  // The columns of an updateable derived table or view.
  void DefineDerivedTableColumns(const TVXLExprToken* Query, TVXLVirtualTable* Table);
  // Derived tables are shared between the trees that resolve them (one
  // statement's table is reused by the next statement's of that name and
  // the same query), so each tree that resolved one records a use of its own:
  // AddDerivedTableUse answers a number no other use of this catalog ever
  // gets (a freed tree's address may come back for a new tree; the number
  // never does). The table's definition points at the sub-query of the
  // latest use (Query; compared and handed on, never read).
  uint64_t AddDerivedTableUse(int32_t ID, const TVXLExprToken* Query);
  // Ends the use Use of the derived table ID (its tree is letting go). The
  // table stays while another use remains, its definition moved to a
  // remaining use's sub-query when it pointed at the leaving one; the last
  // use takes it out of its schema, frees it and clears the caches as after
  // every drop (True). False while others use it, for a use that is not
  // recorded (never twice for one use), or while the catalog is being
  // freed. Raises nothing.
  bool RemoveDerivedTable(int32_t ID, uint64_t Use) noexcept;
  // The uses recorded for the derived table ID (tests).
  int32_t DerivedTableUseCount(int32_t ID) const;

 private:
  // Binds a column or row column reference to its column in Table.
  void ResolveColumnToken(TVXLExprToken* Token, TVXLVirtualTable* Table);
  // The derived table of a FROM sub-query for User: the one of the same
  // correlation name and the same query text is reused, else one is made,
  // defined from the query, compiled and added to the schema's derived
  // tables. A table of that name made for another query may still be read
  // by another tree: the new one then takes a name of its own (the token's
  // Name follows it, its Alias stays the name the user wrote), since columns
  // and origins find their table by name.
  TVXLVirtualTable* ResolveDerivedTable(TVXLSchema* Schema, TVXLExprToken* Token, TVXLUser* User);
  // The derived table with ID in any schema not being freed, or nil.
  TVXLView* FindDerivedTable(int32_t ID) const;
  int32_t NextNumber(TVXLConfigObjects& List, int32_t Max);

  int64_t Version_ = CurrentStreamVersion;
  int32_t LastID_ = 2;
  bool Modified_ = false;
  uint64_t DefinitionEpoch_ = 1;
  // Set while the destructor frees the schemas: the definitions of views
  // going with them find no derived tables to remove.
  bool Destroying_ = false;
  // Each derived table (by ID): the correlation name and query text it was
  // made for, and its uses in the order they were recorded: the table goes
  // only when the last of them lets go, since the earlier statements'
  // managers still read it.
  struct TDerivedUse {
    uint64_t Use;
    const TVXLExprToken* Query;
  };
  struct TDerivedEntry {
    std::string Alias;
    std::string QueryText;
    std::vector<TDerivedUse> Uses;
  };
  std::map<int32_t, TDerivedEntry> DerivedUses_;
  uint64_t LastDerivedUse_ = 0;
  std::unique_ptr<TVXLSchemas> Schemas_;
  TVXLSchema* InformationSchema_ = nullptr;
  TVXLSchema* DefaultSchema_ = nullptr;
};

// ---------------------------------------------------------------------------

template <typename F>
void PlaceOrTakeBack(TVXLConfigObjects& List, TVXLConfigObject* Item, F&& Place) {
  try {
    Place();
  } catch (...) {
    // Checks raise before the item is placed; what raises afterwards is a
    // notification (a rebuild of a derived list) that refused the item.
    if (List.OwnsItems()) {
      int32_t Index = Item->Index();
      if (Index >= 0 && Index < List.Count() && List.Item(Index) == Item) {
        try {
          List.Delete(Index);
        } catch (...) {
          // The list is below its limit again; a second refusal cannot
          // happen, and the first error is the one to report.
        }
        Item->SetIndex(-1);
      }
    }
    throw;
  }
}

}  // namespace vxl
