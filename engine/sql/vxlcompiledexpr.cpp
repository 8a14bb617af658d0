/*
 * Keeps one piece of SQL text in step with the token tree compiled from it. SetPrepared drives the
 * work: it frees the old tree, takes a new one from Parse, runs Validate, packs long operator
 * chains and ends with AfterPrepare. Control also runs the other way, since SetRoot accepts a
 * finished tree and derives the text from it through BuildText. The text sits behind a shared
 * pointer, so expressions can hold one copy together, and pointer identity marks a text as newly
 * declared. The remaining virtual methods are neutral defaults for subclasses to override.
 */
#include "sql/vxlcompiledexpr.h"

#include <utility>

#include "foundation/vxlconvert.h"
#include "foundation/vxlerror.h"
#include "foundation/vxlmemstream.h"
#include "foundation/vxlstring.h"
#include "sql/vxloperatorchain.h"
#include "sql/vxltreealgebra.h"

namespace vxl {

namespace {

// Sets a flag for the lifetime of the guard and clears it however the scope
// ends.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& Flag) : Flag_(Flag) { Flag_ = true; }
  ~TFlagGuard() { Flag_ = false; }
  // A copy would clear the flag when it died, while the first guard's scope was still running.
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& Flag_;
};

}  // namespace

TVXLCompiledExpr::TVXLCompiledExpr() = default;

TVXLCompiledExpr::~TVXLCompiledExpr() = default;

// ---- Text and state ----

const std::string& TVXLCompiledExpr::NoText() {
  // SQLText returns a reference, so an empty text needs a string that outlives the call.
  static const std::string None;
  return None;
}

void TVXLCompiledExpr::StoreText(std::string S) {
  // The size is read before S is moved from on the next line. Each non-empty text gets a fresh
  // allocation, so DeclaredText_ no longer matches it, even when the characters are equal.
  SQLLength_ = static_cast<int32_t>(S.size());
  SQLText_ = S.empty() ? nullptr : std::make_shared<const std::string>(std::move(S));
}

void TVXLCompiledExpr::SetText(const std::string& S) {
  if (S == SQLText()) return;
  // The new text is in place before the virtual Unprepare runs, so an override that reads SQLText
  // sees the new one.
  StoreText(S);
  Unprepare();
}

void TVXLCompiledExpr::ShareText(std::shared_ptr<const std::string> Text) {
  if (!Text || *Text != SQLText()) return;
  // DeclaresTypes compares pointers, not characters. The mark has to move to the shared copy too,
  // or adopting an equal text would silently drop it.
  if (DeclaredText_ && DeclaredText_ == SQLText_) DeclaredText_ = Text;
  SQLText_ = std::move(Text);
}

void TVXLCompiledExpr::Prepare() { SetPrepared(true); }

void TVXLCompiledExpr::UnprepareExpr() { SetPrepared(false); }

void TVXLCompiledExpr::Reprepare() {
  // Going through false is needed because SetPrepared(true) returns early on an expression that is
  // already prepared.
  SetPrepared(false);
  SetPrepared(true);
}

void TVXLCompiledExpr::SetPrepared(bool Value) {
  // This test must precede the guard: a nested call that built its own guard would clear
  // Preparing_ while the outer call was still at work.
  if (Preparing_) return;
  TFlagGuard Guard(Preparing_);
  if (Value == Prepared_) return;
  FreeRoot();
  if (Value) {
    ++ParseCount_;
    // Parse runs outside the try block because the old tree is already gone: if it throws, there
    // is nothing to free.
    AdoptRoot(Parse());
    try {
      Validate();
      // Nothing points into the tree yet but the tree itself: a long chain
      // of operators is held as one token from here on.
      PackOperatorChains(Root());
      AfterPrepare();
    } catch (...) {
      FreeRoot();
      throw;
    }
  }
  // Set only after every step has succeeded. Until then Prepared_ is still false while preparing,
  // which is also what an exception leaves behind, and AfterPrepare sees it that way.
  Prepared_ = Value;
}

std::string TVXLCompiledExpr::GetPlanText() { return BuildText(Root(), true, WithCosts, true); }

int32_t TVXLCompiledExpr::GetErrorLine(int32_t Line) const {
  return ErrorLineOverride != 0 ? ErrorLineOverride : Line;
}

int32_t TVXLCompiledExpr::GetErrorColumn(int32_t Column) const {
  return ErrorColumnOverride != 0 ? ErrorColumnOverride : Column;
}

// ---- TVXLExpr ----

void TVXLCompiledExpr::ErrorAt(const std::string& Msg, int32_t Line, int32_t Column) {
  RaiseCompileError(Msg, Line, Column);
}

void TVXLCompiledExpr::RaiseErrorAt(const std::string& Msg, int32_t Line, int32_t Column) {
  ErrorAt(Msg, Line, Column);
  // Reached only if an override of ErrorAt returns; it keeps the noreturn promise.
  RaiseCompileError(Msg, Line, Column);
}

void TVXLCompiledExpr::RaiseCompileError(const std::string& Msg, int32_t Line, int32_t Column) const {
  const int32_t L = GetErrorLine(Line);
  const int32_t C = GetErrorColumn(Column);
  throw EVXLException(CompileErrorCode,
                      FormatVXLMessage("An error was found in the %s at line %s and column %s (%s)",
                                       {GetDescription(), IntToStr(L), IntToStr(C), Msg}),
                      L, C);
}

void TVXLCompiledExpr::SetRoot(TVXLExprToken* Token) {
  TVXLExpr::SetRoot(Token);
  if (Token != nullptr) {
    // StoreText rather than SetText, because Unprepare would free the tree just set if the
    // expression was already prepared.
    StoreText(BuildText(Root(), false, false, false));
    Prepared_ = true;
  } else {
    StoreText(std::string());
    Prepared_ = false;
  }
}

void TVXLCompiledExpr::SharePreparedRoot(TVXLSharedTree Tree) {
  ShareRoot(std::move(Tree));
  // Tree has been moved from by now, so the state is read from Root.
  Prepared_ = Root() != nullptr;
}

void TVXLCompiledExpr::Assign(const TVXLExpr& Source) {
  TVXLExpr::Assign(Source);
  if (const auto* S = dynamic_cast<const TVXLCompiledExpr*>(&Source)) {
    Prepared_ = S->Prepared_;
    SQLText_ = S->SQLText_;
    // Both pointers are copied, so a text marked as declared stays marked in the copy.
    DeclaredText_ = S->DeclaredText_;
    SQLLength_ = S->SQLLength_;
  }
}

bool TVXLCompiledExpr::IsEqual(const TVXLExpr& Other) const {
  // Matching trees settle it whatever the prepared flags say; differing trees do not, as the texts
  // may still decide below.
  if (Root() != nullptr && Other.Root() != nullptr && TreesEqual(Root(), Other.Root())) return true;
  const auto* O = dynamic_cast<const TVXLCompiledExpr*>(&Other);
  if (O == nullptr) return TreesEqual(Root(), Other.Root());
  if (Prepared_ && O->Prepared_) return TreesEqual(Root(), O->Root());
  return SameText(SQLText(), O->SQLText());
}

void TVXLCompiledExpr::SaveToStream(TVXLMemoryStream& Stream) { Stream.WriteString(SQLText()); }

void TVXLCompiledExpr::LoadFromStream(TVXLMemoryStream& Stream) {
  std::string S;
  Stream.ReadString(S);
  if (S == SQLText()) return;
  // A tree built from the old text must not outlive it.
  UnprepareExpr();
  // The freshly stored text never shares DeclaredText_'s pointer, so DeclaresTypes in its base
  // form answers false after loading a different text.
  StoreText(std::move(S));
}

// ---- Prepare pipeline: nothing here ----

std::unique_ptr<TVXLExprToken> TVXLCompiledExpr::Parse() { return nullptr; }
void TVXLCompiledExpr::Validate() {}
void TVXLCompiledExpr::ValidateDependencies() {}

// ---- Name resolution hooks: nothing there ----

std::string TVXLCompiledExpr::GetDefaultSchemaName() { return std::string(); }
std::string TVXLCompiledExpr::GetDefaultTableName() { return std::string(); }
void TVXLCompiledExpr::EnterUseDatabase(TVXLExprToken*) {}
void TVXLCompiledExpr::LeaveUseDatabase(TVXLExprToken*) {}
void TVXLCompiledExpr::ExpandTableColumns(TVXLExprToken*, TVXLExprToken*, TVXLExprToken*, int32_t&) {}
void TVXLCompiledExpr::ExpandStatementColumns(TVXLExprToken*, TVXLExprToken*) {}
void TVXLCompiledExpr::OpenQualifiedDatabase(TVXLExprToken*) {}
void TVXLCompiledExpr::CloseQualifiedDatabase(TVXLExprToken*) {}
std::unique_ptr<TVXLExprToken> TVXLCompiledExpr::GetFunctionParam(const std::string&, int32_t) { return nullptr; }
std::unique_ptr<TVXLExprToken> TVXLCompiledExpr::GetProcedureParam(const std::string&, int32_t) { return nullptr; }
bool TVXLCompiledExpr::TableHasColumn(TVXLExprToken*, TVXLExprToken*) { return false; }
void TVXLCompiledExpr::ResolveReference(TVXLExprToken*, TVXLTokenKind) {}
bool TVXLCompiledExpr::HasTextIndex(TVXLExprToken*) { return false; }
void TVXLCompiledExpr::ResolveRowReference(TVXLExprToken* Token) {
  if (Token != nullptr) Token->Code = 0;
}
void TVXLCompiledExpr::AddReferencedColumn(TVXLExprToken*) {}
void TVXLCompiledExpr::NoteFunctionReference(TVXLExprToken*) {}

// ---- Filter analysis hooks ----

int32_t TVXLCompiledExpr::GetRowSize() { return 0; }
int32_t TVXLCompiledExpr::GetRowCount() { return 0; }
std::string TVXLCompiledExpr::GetScanName() { return std::string(); }
void TVXLCompiledExpr::AnalyzeCondition(TVXLExprToken* Condition, bool) {
  if (Condition == nullptr) return;
  // Clears whatever an earlier analysis left on the condition, so repeated runs start from the
  // same values.
  Condition->SetOptLevel(0);
  Condition->SetKeyCount(0);
  Condition->SetCost(0);
  Condition->SetScanName(std::string());
}

// ---- Life cycle ----

void TVXLCompiledExpr::Unprepare() { SetPrepared(false); }
void TVXLCompiledExpr::AfterPrepare() {}
// With this base form, SetRoot stores an empty text even for a real tree, so a subclass that sets
// trees needs its own.
std::string TVXLCompiledExpr::BuildText(const TVXLExprToken*, bool, bool, bool) { return std::string(); }

}  // namespace vxl
