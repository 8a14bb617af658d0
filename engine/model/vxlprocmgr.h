// The abstract procedure manager: a prepared call of a stored procedure.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/vxlcommon.h"
#include "sql/vxlparam.h"

namespace vxl {

class TVXLCursor;

// A prepared call of a stored procedure with its parameters. Created,
// registered and freed like a statement manager (vxlstmtmgr.h); raises
// nothing itself.
class TVXLProcedureManager : public TVXLSignedObject {
 public:
  // Params is the engine's own kind of parameter list (nil: an empty owning
  // TVXLParamValues).
  explicit TVXLProcedureManager(std::unique_ptr<TVXLParamValues> Params = nullptr);
  ~TVXLProcedureManager() override;

  TVXLParamValues& Params() const { return *Params_; }

  // Milliseconds taken by the last execution.
  virtual int32_t GetExecutionTime() = 0;
  // Runs the procedure with Params (output values are left there); answers
  // its result cursor (registered with the database manager, not owned by
  // this manager) or nil.
  virtual TVXLCursor* Execute() = 0;

 private:
  std::unique_ptr<TVXLParamValues> Params_;
};

}  // namespace vxl
