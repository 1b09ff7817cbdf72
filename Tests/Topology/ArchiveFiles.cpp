/*
 * Stores a set of files through the running plug-in, reads them back and later removes them,
 * comparing each answer with the content kept in memory. The map from uuid to content ties the two
 * steps together: storing returns it, and removal takes it to know which files to delete. Failures
 * are reported through GoogleTest's macros, not through a return value, so callers get the map
 * even when a check failed.
 */
#include "ArchiveFiles.h"

#include <HostLoad.h>

#include <Tool/Uuids.h>

#include <gtest/gtest.h>

namespace TopologyTests
{
  namespace
  {
    // Three slices of 8 MiB, the last one only 4 MiB long, so that the ranges below can meet a
    // boundary and a partial slice.
    const size_t LARGE_SIZE = 20 * TolvaneTestSupport::MIB;

    // Ranges inside one slice of 8 MiB, across the first boundary, and at the end
    const std::pair<uint64_t, uint64_t> RANGES[] = {
      { 0, 1 },
      { 8 * TolvaneTestSupport::MIB - 10, 20 },
      { 16 * TolvaneTestSupport::MIB + 5, TolvaneTestSupport::MIB },
      { LARGE_SIZE - 7, 7 },
    };

    void
    ExpectReadBack(TolvaneTestSupport::StoragePluginHost& plugin, const std::string& uuid, const std::string& content)
    {
      const TolvaneHost::ReadResult read = plugin.Get().ReadWhole(uuid, TolvaneTestSupport::DICOM);
      ASSERT_EQ(0, read.code) << uuid << "\n" << plugin.DumpLog();
      // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes, not up to 20 MiB of
      // content.
      EXPECT_TRUE(read.content == content) << uuid << ": " << read.content.size() << " bytes of " << content.size();
    }


    void
    ExpectRanges(TolvaneTestSupport::StoragePluginHost& plugin, const std::string& uuid, const std::string& content)
    {
      for (const auto& range : RANGES)
      {
        const TolvaneHost::ReadResult read =
            plugin.Get().ReadRange(uuid, TolvaneTestSupport::DICOM, range.first, range.second);
        ASSERT_EQ(0, read.code) << "range at " << range.first << "\n" << plugin.DumpLog();
        EXPECT_TRUE(read.content == content.substr(range.first, range.second)) << "range at " << range.first;
      }
    }
  }


  Contents StoreAndReadBack(TolvaneTestSupport::StoragePluginHost& plugin, unsigned int smallFiles)
  {
    std::vector<size_t> sizes(smallFiles, 4096);
    sizes.insert(sizes.end(), { 0, 1, TolvaneTestSupport::MIB + 1, LARGE_SIZE });

    Contents files;
    unsigned int seed = 1;
    for (size_t size : sizes)
    {
      const std::string uuid = OdbcStorageTool::MakeRandomUuid();
      // A new seed for each file, so that the small files, all of 4096 bytes, are not told apart
      // by size alone.
      files[uuid] = TolvaneTestSupport::MakeContent(size, seed++);
      EXPECT_EQ(0, plugin.Get().Create(uuid, files[uuid], TolvaneTestSupport::DICOM)) << plugin.DumpLog();
    }

    // Reading starts only after the last create, so damage done to an earlier file by a later one
    // shows too.
    for (const auto& file : files)
    {
      ExpectReadBack(plugin, file.first, file.second);
      // The ranges fit the large file only: on a shorter one, substr would throw for an offset
      // past its end.
      if (file.second.size() == LARGE_SIZE)
      {
        ExpectRanges(plugin, file.first, file.second);
      }
    }
    return files;
  }


  void RemoveAndExpectGone(TolvaneTestSupport::StoragePluginHost& plugin, const Contents& files)
  {
    for (const auto& file : files)
    {
      EXPECT_EQ(0, plugin.Get().Remove(file.first, TolvaneTestSupport::DICOM)) << plugin.DumpLog();
      EXPECT_EQ(17, plugin.Get().ReadWhole(file.first, TolvaneTestSupport::DICOM).code) << file.first;
    }
  }

}
