// How a key of the "Odbc" section that the storage area does not read is told
// from a likely misspelling of one of its keys (StorageAreaSettings). The
// section may hold keys of other plug-ins, so only a near miss is worth a word.
// Pure functions; any thread. The plug-in and odbc-storage-tool share this unit.

#pragma once

#include <string>

namespace TolvaneDatabases
{
  // Whether key is not known but probably meant it: the same but for case, or a
  // few letters off (one edit in six letters).
  bool IsNearMiss(const std::string& key, const std::string& known);

  // The storage area's key that this one probably misspells (a different case
  // or a few letters off), or "" for one of its keys or one far from all.
  std::string FindMisspeltStorageAreaKey(const std::string& key);
}
