/*
 * Gives a procedure manager its parameter list, creating an empty one when none is passed.
 */
#include "model/vxlprocmgr.h"

namespace vxl {

TVXLProcedureManager::TVXLProcedureManager(std::unique_ptr<TVXLParamValues> Params)
    : Params_(Params ? std::move(Params) : std::make_unique<TVXLParamValues>()) {}

TVXLProcedureManager::~TVXLProcedureManager() = default;

}  // namespace vxl
