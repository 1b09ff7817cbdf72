// What every table set-up of an archive must keep, through the real plug-in:
// files of the sizes that meet the pieces and slices of a read, stored, read
// back whole and in ranges (across the slices of a large one), then removed.
// Test thread.

#pragma once

#include <StoragePluginHost.h>

#include <map>
#include <string>

namespace TopologyTests
{
  // uuid -> content
  typedef std::map<std::string, std::string> Contents;

  // Fresh uuids: small files to spread over the partitions, the edge sizes and
  // one of 20 MiB; each read back whole and in ranges.
  Contents StoreAndReadBack(TolvaneTestSupport::StoragePluginHost& plugin, unsigned int smallFiles);

  // Each removed, then not found.
  void RemoveAndExpectGone(TolvaneTestSupport::StoragePluginHost& plugin, const Contents& files);

}
