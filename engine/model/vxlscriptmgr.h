// The abstract script manager and the record in which the script debugger
// describes one declared name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vxlcommon.h"
#include "foundation/vxlmemstream.h"
#include "sql/vxlparam.h"

namespace vxl {

class TVXLCursor;

// Kinds of a declared name of a script.
inline constexpr int32_t vkVariable = 0;
inline constexpr int32_t vkOther = 2;  // declared, without a value
inline constexpr int32_t vkCursor = 3;
inline constexpr int32_t vkStatement = 4;

// One declared name of a script as the debugger shows it. Filled by the
// engine's script manager.
//
// Stream form, in field order: Name (string), Kind, Line, Column (Int32),
// DataType (string), Count (Int32), Value (string); strings with a 32-bit
// length prefix.
struct TVXLVariableData {
  std::string Name;
  int32_t Kind = vkVariable;
  // Position of the declaration in the script.
  int32_t Line = 0;
  int32_t Column = 0;
  // The SQL text of a variable's data type; empty for the other kinds.
  std::string DataType;
  // Rows of an open cursor, rows affected of a statement, else 0.
  int32_t Count = 0;
  // A variable's value as text. A cursor: "Sensitive=<TRUE|FALSE>,
  // BOF=<TRUE|FALSE>, EOF=<TRUE|FALSE>" (CursorValueText), or "Not Open" /
  // "Not Prepared". A statement: its SQL text with every CR LF made one
  // blank (StatementValueText), or "Not Prepared".
  std::string Value;

  void SaveToStream(TVXLMemoryStream& Stream) const;
  void LoadFromStream(TVXLMemoryStream& Stream);

  // The value texts the engine's script manager builds.
  static std::string CursorValueText(bool Sensitive, bool Bof, bool Eof);
  static std::string StatementValueText(const std::string& SQL);
};

inline constexpr const char* VariableNotOpenText = "Not Open";
inline constexpr const char* VariableNotPreparedText = "Not Prepared";

// A prepared script with its parameters and the debugger's operations.
// Created, registered and freed like a statement manager (vxlstmtmgr.h);
// raises nothing itself.
class TVXLScriptManager : public TVXLSignedObject {
 public:
  // Params is the engine's own kind of parameter list (nil: an empty owning
  // TVXLParamValues).
  explicit TVXLScriptManager(std::unique_ptr<TVXLParamValues> Params = nullptr);
  ~TVXLScriptManager() override;

  TVXLParamValues& Params() const { return *Params_; }

  // Milliseconds taken by the last execution.
  virtual int32_t GetExecutionTime() = 0;
  // Runs the script to its end; answers its result cursor (registered with
  // the database manager, not owned by this manager) or nil.
  virtual TVXLCursor* Execute() = 0;
  // Breakpoints by script line; each answers whether it took effect.
  virtual bool SetBreakpoint(int32_t Line) = 0;
  virtual bool HasBreakpoint(int32_t Line) = 0;
  virtual bool RemoveBreakpoint(int32_t Line) = 0;
  // Runs the script so that it pauses at breakpoints and steps.
  virtual void StartDebugging() = 0;
  virtual TVXLCursor* GetResultCursor() = 0;
  virtual void Pause() = 0;
  virtual void StepOver() = 0;
  virtual void StepInto() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  // The names of the script's declared variables, cursors and statements.
  virtual void GetVariableNames(std::vector<std::string>& List) = 0;
  // Fills Data for the declared name (compared ignoring case).
  virtual void GetVariableData(const std::string& Name, TVXLVariableData& Data) = 0;

 private:
  std::unique_ptr<TVXLParamValues> Params_;
};

}  // namespace vxl
