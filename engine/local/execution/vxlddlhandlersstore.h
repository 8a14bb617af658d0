// The statement handlers of jobs, stores, store files, text filters, word
// generators, migrators and server sessions.
#pragma once

namespace vxl {

class TVXLLocalEvaluator;

// Enters the handlers of CREATE, ALTER and DROP JOB, STORE, TEXT FILTER,
// WORD GENERATOR and MIGRATOR, SET BACKUPS / UPDATES / FILES STORE, COPY,
// RENAME and DELETE FILE, and DISCONNECT and REMOVE SERVER SESSION in the
// evaluator's handler table.
void RegisterStoreHandlers(TVXLLocalEvaluator& Evaluator);

}  // namespace vxl
