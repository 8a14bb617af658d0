// Definers of the system tables: the read-only tables of the Configuration
// database (one per kind of configuration object, and a few more: the log,
// backups and updates in a store, files of a store, server sessions, their
// locks and buffer statistics, migrator parameters) and the Information
// tables of every database (one per kind of catalog object).
//
// A definer is a collection class's pair of class-level operations,
// reached through TVXLSystemTableDefiner<Collection> without an instance
// (declared in vxlsystabledefiner.h):
//   GetInformationTableName: the table's name;
//   DefineInformationTable (Catalog, Table): fills a table that holds only
//   the hidden "__RowID" column (and, when the engine builds it, the hidden
//   primary key on it) with buffer sizes (BLOB block 64, row buffer 4096,
//   index buffer 8192, BLOB buffer 4096), its columns and its indexes (each
//   a normal index on the one column of its name). Every VarChar column
//   ignores letter case except those the table lists as case-sensitive.
//   Catalog is not used by these definers.
// Building and filling the tables is the local engine's work.
//
// Passwords are never shown: "Users".Password, "Stores".Password and
// "Stores".EncryptionPassword keep their columns (SQL that names them still
// compiles), but the fillers write NULL there for every row.
#pragma once

#include <array>
#include <string>

#include "model/vxlcolumn.h"
#include "model/vxlconstraint.h"
#include "model/vxldatabase.h"
#include "model/vxlindex.h"
#include "model/vxljob.h"
#include "model/vxlmodule.h"
#include "model/vxlprivilege.h"
#include "model/vxlroutine.h"
#include "model/vxlschema.h"
#include "model/vxlstore.h"
#include "model/vxlsystabledefiner.h"
#include "model/vxltable.h"
#include "model/vxltextfilter.h"
#include "model/vxltrigger.h"
#include "model/vxluser.h"
#include "model/vxlview.h"

namespace vxl {

// One table of the Configuration database: its definer, whether Select is
// granted to the Public role, whether it is refilled on every open.
struct TVXLConfigSystemTable {
  TVXLTableDefiner Definer;
  bool Public;
  bool RefillOnOpen;
};

// The 22 tables in the order the engine creates them.
const std::array<TVXLConfigSystemTable, 22>& ConfigSystemTables();
// The definers of the 18 tables of every Information schema, in the order
// they are built (none is refilled on open). "TemporaryTables",
// "TemporaryViews" and "Schema" are defined but never built.
const std::array<TVXLTableDefiner, 18>& InformationTables();

}  // namespace vxl
