// Structural check of an index file: what a B-tree of index pages must
// satisfy between operations. Tests run it after every operation; repair and
// integrity checks can run it over a file they suspect.
#pragma once

#include <string>
#include <vector>

#include "local/storage/vxlindexmgr.h"

namespace vxl {

// Checks one index: entries in order within and across leaves (key, then
// row id outside a primary key; no two slots of a page with equal keys),
// both leaf links consistent, every branch entry equal to the first entry
// of its child, no page longer than a block or empty below the root, no
// page reached twice, page types fitting their levels and all leaves at one
// depth, and the header's four counters equal to what the tree holds.
// Returns the problems found (empty when the index is sound); stops at the
// first problem of a page. Reads through the cache; leaves nothing pinned.
// Pages reached are added to Reached (block numbers).
std::vector<std::string> CheckIndex(TVXLIndexManager& Manager, int32_t IndexNo, std::vector<bool>* Reached = nullptr);

// Every index of the file, and then the free chain: no block on it twice,
// none both free and in a tree, and every block of the file either in a tree
// or on the chain.
std::vector<std::string> CheckIndexFile(TVXLIndexManager& Manager);

}  // namespace vxl
