// Structural check of one table's files: what the row, index, BLOB and
// published-update files must satisfy between committed writes. Crash and
// fault tests run it after every reopen; an integrity check can run it over
// a table it suspects.
#pragma once

#include <string>
#include <vector>

namespace vxl {

class TVXLChainFileManager;
class TVXLRowsetManager;
class TVXLTableManager;

// Checks the open table of Manager under its read lock and answers the
// problems found (empty when the files are sound; at most a few dozen):
//
// - Row file: every block live or deleted; the header's row count equal to
//   the live rows; the free chain inside the file (it ends at 0 or at the
//   block after the last), without a live row and without a block twice,
//   and every deleted block on it.
// - Index file: each index as CheckIndexFile checks it (order, links,
//   counters, the free chain); every entry naming a live row and holding
//   that row's key; every live row in every index once (a text index may
//   list a row once per word, or not at all).
// - BLOB file: the free chain inside the file and without a block twice;
//   every other block in exactly one value's chain (a chain starts at a
//   first block and links continuation blocks); every live row's value
//   starting at a first block that names that row as its owner and holds
//   the row's stored length, and no first block claimed by two live rows.
//   Chains that no live row claims (a deleted row's, a value set NULL) are
//   allowed: chains are never freed.
// - Published-updates file: the same chain structure without owners.
//
// Blocks are read as the cache holds them, or past the cache; the cache
// keeps what it held, apart from the rows and index pages the index walk
// brings in.
std::vector<std::string> CheckTableFiles(TVXLTableManager& Manager);

// The parts of that check that one file answers alone, for files used
// without a table manager: the row file's statuses, row count and free
// chain; a chained file's free chain and chains (no owners).
std::vector<std::string> CheckRowFile(TVXLRowsetManager& File);
std::vector<std::string> CheckChainFile(TVXLChainFileManager& File);

}  // namespace vxl
