// One piece of SQL text together with the token tree compiled from it.
//
// Every SQL text the engine keeps or runs is held in a TVXLCompiledExpr
// subclass: the SQL of catalog objects and client statements, the filter
// conditions of cursors, the statements and scripts of a session. This class
// holds the text and the prepared state and runs the prepare pipeline
// (Parse, Validate, AfterPrepare); what each step does is the subclass's:
// the base parses nothing and resolves nothing. The validater reaches the
// catalog only through the hook operations below, which subclasses
// override; their base forms answer "nothing there" and never fail.
//
// Not thread-safe. Preparing and BuildText use the configuration's single
// parser, validater and builder, so callers serialise them per configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sql/vxltoken.h"

namespace vxl {

// The compile error: 700 "An error was found in the %s at line %s and column
// %s (%s)", with the line and column also in the exception.
inline constexpr int32_t CompileErrorCode = 700;

class TVXLCompiledExpr : public TVXLExpr {
 public:
  // Empty text, no tree, unprepared, Terminator ';', WithCosts false, no
  // error position overrides.
  TVXLCompiledExpr();
  ~TVXLCompiledExpr() override;

  // ---- Settings ----

  // The filter analysis computes row counts, key counts and costs, and the
  // plan text shows them.
  bool WithCosts = false;
  // The statement terminator the parser looks for.
  char Terminator = ';';
  // When not 0, compile errors report this line / column instead of the one
  // found (a client statement prepared at a position of its caller's text).
  int32_t ErrorLineOverride = 0;
  int32_t ErrorColumnOverride = 0;

  // ---- Text and state ----

  const std::string& SQLText() const { return SQLText_ ? *SQLText_ : NoText(); }
  // The length of SQLText; kept by every operation that writes the text.
  int32_t SQLLength() const { return SQLLength_; }
  // When S differs from SQLText (exactly: a change of letter case counts),
  // stores it and runs Unprepare. The same text changes nothing.
  void SetText(const std::string& S);
  // The text as one that other expressions may hold too; nullptr while
  // the text is empty.
  std::shared_ptr<const std::string> SharedText() const { return SQLText_; }
  // Holds Text, stored by another expression, in place of an equal text of
  // this one's own, which goes: expressions compiled from one text then
  // keep one copy of it. A different text changes nothing (use SetText).
  void ShareText(std::shared_ptr<const std::string> Text);

  // The tree was built from the text, or set through SetRoot.
  bool Prepared() const { return Prepared_; }
  // True while SetPrepared runs.
  bool Preparing() const { return Preparing_; }
  // How many times the text was parsed into a tree (successfully or not).
  int32_t ParseCount() const { return ParseCount_; }

  // SetPrepared (true) / (false) / (false) then (true).
  void Prepare();
  void UnprepareExpr();
  void Reprepare();
  // The pipeline. Nested calls (while Preparing) do nothing; a Value equal
  // to Prepared does nothing. Otherwise the tree is freed and, for true,
  // Root := Parse, then Validate and AfterPrepare. Any exception passes on
  // unchanged and leaves the expression unprepared, without a tree and with
  // Preparing false.
  void SetPrepared(bool Value);

  // BuildText (Root, WithPlan true, WithCosts, WithValues true).
  std::string GetPlanText();
  // ErrorLineOverride when not 0, else Line; likewise for the column.
  int32_t GetErrorLine(int32_t Line) const;
  int32_t GetErrorColumn(int32_t Column) const;

  // ---- TVXLExpr ----

  // Raises EVXLException 700 with the message above filled with
  // GetDescription, GetErrorLine (Line), GetErrorColumn (Column) and Msg, and
  // with that line and column in the exception. Overrides must raise too.
  void ErrorAt(const std::string& Msg, int32_t Line, int32_t Column) override;
  // ErrorAt, for callers that need the compiler to know it does not return:
  // should an override return, the error above is raised all the same.
  [[noreturn]] void RaiseErrorAt(const std::string& Msg, int32_t Line, int32_t Column);
  // The inherited SetRoot; then with a Token: SQLText := BuildText of the new
  // tree (without plan, costs or values) and Prepared := true; with nullptr:
  // empty text and Prepared := false.
  void SetRoot(TVXLExprToken* Token) override;
  // ShareRoot (Tree), a tree compiled elsewhere from this very text, which
  // it stands for: Prepared := true (false for nullptr), the text kept.
  void SharePreparedRoot(TVXLSharedTree Tree);
  // The inherited Assign; then, from a compiled expression, its Prepared,
  // SQLText and SQLLength as they are.
  void Assign(const TVXLExpr& Source) override;
  // Equal when both trees exist and are TreesEqual; against another kind of
  // expression, or when both are prepared, the trees decide; otherwise the
  // texts decide by SameText (case and trailing blanks ignored).
  bool IsEqual(const TVXLExpr& Other) const override;
  // The text as a stream string (32-bit signed length, then the bytes). The
  // tree is not written: owners compile after loading.
  void SaveToStream(TVXLMemoryStream& Stream) override;
  // Reads the text written by SaveToStream. A text that differs from the
  // current one unprepares the expression (UnprepareExpr, not the virtual
  // Unprepare), so a tree never disagrees with its text; the same text keeps
  // a prepared tree.
  void LoadFromStream(TVXLMemoryStream& Stream) override;

  // ---- Prepare pipeline (subclasses) ----

  // Returns the root of a new tree built from SQLText, or raises (through
  // ErrorAt). Base: nullptr.
  virtual std::unique_ptr<TVXLExprToken> Parse();
  // Validates Root. Base: nothing.
  virtual void Validate();
  // The validater's dependency pass. Base: nothing.
  virtual void ValidateDependencies();

  // Whether the data types the text declares are declared now (a statement
  // a client runs, a text marked by MarkTextDeclared), so that a
  // declaration the engine refuses is refused; false for a definition read
  // back from a catalog, which keeps compiling as it was stored.
  virtual bool DeclaresTypes() const { return DeclaredText_ && DeclaredText_ == SQLText_; }
  // Marks the text as written just now by a definition statement (a
  // column's DEFAULT or COMPUTED expression, a CHECK condition): while the
  // text stays, DeclaresTypes answers true for it.
  void MarkTextDeclared() { DeclaredText_ = SQLText_; }

  // ---- Name resolution hooks (called by the validater) ----

  // The schema unqualified names refer to. Base: empty.
  virtual std::string GetDefaultSchemaName();
  // The table unqualified column names refer to. Base: empty.
  virtual std::string GetDefaultTableName();
  // Make the database named by a USE token the one names resolve in, and
  // back; nullptr means the expression's own database. Base: nothing.
  virtual void EnterUseDatabase(TVXLExprToken* Token);
  virtual void LeaveUseDatabase(TVXLExprToken* Token);
  // Replace the star select column StarColumn, at ColumnNo of Query's select
  // list, by one select column per visible column of TableRef (of every FROM
  // table in order when TableRef is nullptr); leave ColumnNo after the
  // inserted columns; free the star column (remove it from the list).
  // Base: nothing.
  virtual void ExpandTableColumns(TVXLExprToken* Query, TVXLExprToken* TableRef, TVXLExprToken* StarColumn,
                                  int32_t& ColumnNo);
  // Fill ColumnList with column references to all visible columns of the
  // table. Base: nothing.
  virtual void ExpandStatementColumns(TVXLExprToken* TableToken, TVXLExprToken* ColumnList);
  // Open the database of the token's qualifier when it is another one and
  // set the token's DatabaseOpened; release it and clear the mark. Base:
  // nothing.
  virtual void OpenQualifiedDatabase(TVXLExprToken* Token);
  virtual void CloseQualifiedDatabase(TVXLExprToken* Token);
  // A new token describing parameter Index of the named function / procedure
  // (its type attributes); nullptr past the last. Base: nullptr.
  virtual std::unique_ptr<TVXLExprToken> GetFunctionParam(const std::string& Name, int32_t Index);
  virtual std::unique_ptr<TVXLExprToken> GetProcedureParam(const std::string& Name, int32_t Index);
  // True when the table has a column of ColumnToken's name. Base: false.
  virtual bool TableHasColumn(TVXLExprToken* TableRef, TVXLExprToken* ColumnToken);
  // Bind Token to the catalog object of that kind (a column: number, id and
  // type attributes; a table reference: the table's identity); raise when
  // there is none. Base: nothing.
  virtual void ResolveReference(TVXLExprToken* Token, TVXLTokenKind Kind);
  // True when a text index covers the column. Base: false.
  virtual bool HasTextIndex(TVXLExprToken* ColumnToken);
  // Turn a column qualified by a trigger's old or new row into a row column
  // reference (kind 39) linked to that row. Base: sets Token's Code to 0.
  virtual void ResolveRowReference(TVXLExprToken* Token);
  // Record a bound column reference / a validated function call for the
  // owner. Base: nothing.
  virtual void AddReferencedColumn(TVXLExprToken* Token);
  virtual void NoteFunctionReference(TVXLExprToken* Token);

  // ---- Filter analysis hooks ----

  // Bytes per row and rows of the filtered table. Base: 0.
  virtual int32_t GetRowSize();
  virtual int32_t GetRowCount();
  // The name shown for a row scan of the filtered table. Base: empty.
  virtual std::string GetScanName();
  // Decide whether an index serves this single condition. Base: the
  // condition's OptLevel, KeyCount and Cost := 0 and ScanName := empty.
  virtual void AnalyzeCondition(TVXLExprToken* Condition, bool WithCosts);

  // ---- Filter operations (defined in vxlfilter.cpp) ----
  //
  // They work on the prepared condition tree of a cursor filter and change
  // it in place; on an unprepared expression (or one without a tree) they do
  // nothing. The text is not rebuilt: a later Reprepare builds a fresh tree
  // without their changes, so owners apply them again after every prepare.
  // They raise nothing of their own; errors of the hooks pass to the caller.

  // The dataset filter options. Every comparison of a column side with a
  // character constant by = or <> is turned so the column side is on the
  // left (other comparisons with one column side are only turned); the
  // column side becomes case-insensitive when CaseInsensitive is set and it
  // is not already, and unless NoPartialCompare is set a constant ending in
  // '*' becomes a prefix comparison: its wildcards are cut off and the
  // comparison's PartialLength is the prefix length. A constant of nothing
  // but wildcards matches every value: = becomes IS NOT NULL, and <> becomes
  // a comparison of the column side with itself by <> (no row passes, and
  // its negation is the IS NOT NULL form). The first argument of every
  // predicate becomes case-insensitive the same way. Afterwards NOT is pushed
  // down (PushNotDown); when the root is a NOT, the tree is replaced by a
  // pushed-down copy that the expression owns.
  void ApplyFilterOptions(bool CaseInsensitive, bool NoPartialCompare);
  // Marks the columns that do not belong to TableRef as outer references,
  // so that a query's WHERE condition can be evaluated as a filter on one of
  // its tables: a column reference (kind 10) of another table becomes an
  // outer column reference (kind 28) when TableRef is not nullptr; an outer
  // column reference becomes a column reference again unless it belongs to
  // another table than a non-null TableRef. Walks operands only (binary and
  // unary operators, predicate and function arguments).
  void MarkOuterReferences(const TVXLExprToken* TableRef);
  // The filter analysis: gives every condition its OptLevel, ScanName and,
  // with WithCosts, its KeyCount and Cost (AnalyzeConditionTree), moves the
  // best condition of each chain of ANDs to its front and analyses again
  // when anything moved, then turns dear sides of ANDs into row scans over
  // the rows of their cheaper sides (BalanceCosts). Subclasses may add steps
  // after the inherited analysis.
  virtual void AnalyzeFilter();

  // ---- Life cycle ----

  // SetPrepared (false); subclasses may add steps after it (marking their
  // owner modified).
  virtual void Unprepare();
  // A last step after Validate. Base: nothing.
  virtual void AfterPrepare();
  // The SQL text of Token (of Root when Token is nullptr) with the builder's
  // three switches. Base: empty.
  virtual std::string BuildText(const TVXLExprToken* Token, bool WithPlan, bool WithCosts, bool WithValues);

 private:
  // Never changed once stored, so that several expressions compiled from
  // one text may hold it together (ShareText); nullptr for the empty text.
  std::shared_ptr<const std::string> SQLText_;
  // The text MarkTextDeclared marked; any other text (even an equal one
  // read back) is not declared now.
  std::shared_ptr<const std::string> DeclaredText_;
  int32_t SQLLength_ = 0;
  bool Prepared_ = false;
  bool Preparing_ = false;
  int32_t ParseCount_ = 0;

  void StoreText(std::string S);
  static const std::string& NoText();
  // The compile error 700 of ErrorAt.
  [[noreturn]] void RaiseCompileError(const std::string& Msg, int32_t Line, int32_t Column) const;
};

}  // namespace vxl
