// Reads of large files in slices that the server cuts, and reads of byte
// ranges, through the real shared object on each product.

#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

using namespace TolvaneTestSupport;

namespace
{
  const size_t KiB = 1024;
  const size_t MiB = 1024 * 1024;

  // PostgreSQL reads whole files up to this size, larger ones in slices (StorageAreaReads)
  const size_t SLICE_THRESHOLD = 16 * MiB;
  // Half the threshold: a file of 16 MiB + 1 byte spans two full slices and one byte of a third.
  const size_t SLICE = 8 * MiB;


  struct RangeCase
  {
    const char* name;
    uint64_t start;
    uint64_t length;
    // What ReadRange must return; the bytes are compared only when it is 0.
    int32_t code;
  };


  // One product, one host version: a fresh database and a fresh process.
  class StorageLargeFile : public testing::TestWithParam<std::tuple<Product, const char*>>
  {
  protected:
    StorageLargeFile() :
      database_(std::get<0>(GetParam())),
      plugin_(std::get<1>(GetParam()))
    {
    }

    void Start(const std::string& configuration)
    {
      // A failed ASSERT returns from this method only: the calling test is marked as failed but
      // goes on.
      ASSERT_EQ(0, plugin_.Start(configuration)) << plugin_.DumpLog();
    }

    TolvaneHost::PluginHost& Host()
    {
      return plugin_.Get();
    }

    void ExpectRead(const std::string& uuid, const std::string& content)
    {
      const TolvaneHost::ReadResult read = Host().Read(uuid, DICOM);
      ASSERT_EQ(0, read.code) << plugin_.DumpLog();
      EXPECT_EQ(content.size(), read.content.size());
      // Not EXPECT_EQ, which would print megabytes of content on a failure.
      EXPECT_TRUE(content == read.content) << "content of " << content.size() << " bytes differs";
    }

    void ExpectRanges(const std::string& uuid, const std::string& content, const std::vector<RangeCase>& cases)
    {
      for (const RangeCase& c : cases)
      {
        SCOPED_TRACE(c.name);
        const TolvaneHost::ReadResult read = Host().ReadRange(uuid, DICOM, c.start, c.length);
        ASSERT_EQ(c.code, read.code) << plugin_.DumpLog();
        if (c.code == 0)
        {
          // substr throws when the start lies past the end, so it is reached only for ranges
          // expected to succeed. A start equal to the size is fine and gives an empty string.
          EXPECT_TRUE(content.substr(c.start, c.length) == read.content);
        }
      }
    }

    // Declared before the plug-in, and so destroyed after it.
    TestDatabase database_;
    StoragePluginHost plugin_;
  };
}


TEST_P(StorageLargeFile, RangesAreCutByTheServerAndThoseEndingPastTheEndAreRefused)
{
  Start(MakeConfiguration(database_.GetConnectionString()));
  const size_t size = 200 * KiB + 3;
  const std::string content = MakeContent(size, 5);
  ASSERT_EQ(0, Host().Create("ranged", content, DICOM)) << plugin_.DumpLog();

  // The size is 204803 bytes, and a range is refused with 41 as soon as its start plus its length
  // exceeds that: 204798 + 10 does, and so does 204804 + 0, though it asks for nothing. An empty
  // range exactly at the end is served. The start of 2^40 would become 0 if it were cut to 32
  // bits, and the read would then wrongly succeed.
  const std::vector<RangeCase> cases = {
    { "start", 0, 1000, 0 },
    { "middle", 100 * KiB, KiB, 0 },
    { "last byte", size - 1, 1, 0 },
    { "whole file", 0, size, 0 },
    { "nothing at the end", size, 0, 0 },
    { "nothing at the start", 0, 0, 0 },
    { "past the end", size + 1, 0, 41 },
    { "straddling the end", size - 5, 10, 41 },
    { "far past the end", uint64_t(1) << 40, 1, 41 },
  };

  ExpectRanges("ranged", content, cases);

  EXPECT_NE(nullptr, plugin_.GetServices().GetRegistrations().back().readRange);
  EXPECT_EQ(17, Host().ReadRange("absent", DICOM, 0, 1).code);
  // The type is part of the key: the right uuid with another type counts as a missing file.
  EXPECT_EQ(17, Host().ReadRange("ranged", DICOM + 1, 0, 1).code);
  ExpectRead("ranged", content);
}


// SQLite's driver types a computed column by the first row that its statement
// returns, and as text when that has none or a NULL there
TEST_P(StorageLargeFile, RangesAfterAMissingFileAndOfAnEmptyOneAreServed)
{
  Start(MakeConfiguration(database_.GetConnectionString()));
  ASSERT_EQ(0, Host().Create("empty", "", DICOM)) << plugin_.DumpLog();
  ASSERT_EQ(0, Host().Create("abc", "abc", DICOM)) << plugin_.DumpLog();

  // Keep the order of these reads: the first finds no row, the next an empty value, and only the
  // last real bytes, which must not suffer from a column type settled by the earlier ones.
  EXPECT_EQ(17, Host().ReadRange("absent", DICOM, 0, 0).code) << plugin_.DumpLog();
  const TolvaneHost::ReadResult empty = Host().ReadRange("empty", DICOM, 0, 0);
  EXPECT_EQ(0, empty.code) << plugin_.DumpLog();
  EXPECT_EQ("", empty.content);
  EXPECT_EQ(41, Host().ReadRange("empty", DICOM, 0, 1).code);
  const TolvaneHost::ReadResult range = Host().ReadRange("abc", DICOM, 1, 2);
  EXPECT_EQ(0, range.code) << plugin_.DumpLog();
  EXPECT_EQ("bc", range.content);
}


// Whole reads and ranges cross the driver as text up to a size (SQLite: 8
// MiB in hexadecimal; PostgreSQL: base64 in pieces of whole lines, below 16
// MiB) and as binary above: each comes back byte for byte on either side of
// the bounds, read after a missing file and a larger one as SQLite's driver
// types the columns of a statement by its first row
TEST_P(StorageLargeFile, FilesAndRangesAroundTheBoundsOfTheTextFormsComeBackByteForByte)
{
  Start(MakeConfiguration(database_.GetConnectionString()));
  const size_t textThreshold = 8 * MiB;
  // 57 bytes make 76 base64 characters and a line break, 77 in all. Dividing first keeps whole
  // lines only: 16777216 / 77 gives 217885 lines, hence 12419445 bytes.
  const size_t base64Piece = 16 * MiB / 77 * 57; // the bytes of a piece of base64 text, in lines of 57

  EXPECT_EQ(17, Host().Read("absent", DICOM).code) << plugin_.DumpLog();
  // The files stay in the table, as the ranges below are read from the first of them.
  const size_t sizes[] = {
    textThreshold + 1, textThreshold, textThreshold - 1, base64Piece - 1, base64Piece, base64Piece + 1, 57, 1, 0
  };
  for (size_t size : sizes)
  {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string uuid = "file-" + std::to_string(size);
    const std::string content = MakeContent(size, static_cast<unsigned int>(size));
    ASSERT_EQ(0, Host().Create(uuid, content, DICOM)) << plugin_.DumpLog();
    ExpectRead(uuid, content);
  }

  // Same size and seed as in the loop, to get the bytes stored there.
  const std::string largest = MakeContent(textThreshold + 1, static_cast<unsigned int>(textThreshold + 1));
  // The first three ranges all end at the last byte, with lengths of 8 MiB + 1, 8 MiB and 8 MiB -
  // 1; the last is the second line of 57 bytes.
  ExpectRanges("file-" + std::to_string(textThreshold + 1), largest,
               { { "above the text threshold", 0, textThreshold + 1, 0 },
                 { "at the text threshold", 1, textThreshold, 0 },
                 { "below it", 2, textThreshold - 1, 0 },
                 { "one line of base64", 57, 57, 0 } });
}


TEST_P(StorageLargeFile, RangeReadsCanBeTurnedOff)
{
  std::string configuration = MakeConfiguration(database_.GetConnectionString());
  // Relies on MakeConfiguration writing this key: if it were not found, insert would throw
  // std::out_of_range.
  configuration.insert(configuration.find("\"EnableStorage\""), "\"EnableRangeReads\" : false, ");
  Start(configuration);

  const std::vector<TolvaneHost::StorageRegistration> registrations = plugin_.GetServices().GetRegistrations();
  ASSERT_EQ(1u, registrations.size());
  // The same registration service is used as with ranges, only with a null range callback.
  EXPECT_EQ(HostService_RegisterStorageArea2, registrations[0].service);
  EXPECT_NE(nullptr, registrations[0].readWhole);
  EXPECT_EQ(nullptr, registrations[0].readRange);
}


namespace
{
  std::string ParameterName(const testing::TestParamInfo<StorageLargeFile::ParamType>& info)
  {
    std::string version = std::get<1>(info.param);
    // GoogleTest accepts only letters, digits and underscores in these names: "1.8.2" becomes
    // "1_8_2".
    std::replace(version.begin(), version.end(), '.', '_');
    return std::string(ToString(std::get<0>(info.param))) + "_" + version;
  }
}


INSTANTIATE_TEST_SUITE_P(Products,
                         StorageLargeFile,
                         testing::Combine(testing::Values(Product::SQLite, Product::PostgreSQL, Product::MariaDB),
                                          testing::Values("mainline")),
                         ParameterName);


namespace
{
  // PostgreSQL, where whole reads above a threshold go in slices
  class StorageSlices : public StorageLargeFile
  {
  };
}


TEST_P(StorageSlices, CompressedFilesAreReadWholeAndInRanges)
{
  Start(MakeConfiguration(database_.GetConnectionString()));
  std::string content;
  while (content.size() < SLICE_THRESHOLD + SLICE)
  {
    // The number is the offset at which the line starts, so no two lines are equal and a slice put
    // in the wrong place shows.
    content += "A compressible line of a report, number " + std::to_string(content.size()) + "\n";
  }
  ASSERT_EQ(0, Host().Create("compressed", content, DICOM)) << plugin_.DumpLog();
  // pg_column_size counts the bytes as stored, octet_length those of the value itself. Without
  // this check the test could pass on a file that was never compressed.
  ASSERT_EQ("1", database_.RunClient("SELECT CASE WHEN pg_column_size(content) < octet_length(content) THEN 1 ELSE 0 "
                                     "END FROM StorageArea WHERE uuid='compressed';"))
      << "the server did not compress the file";

  ExpectRead("compressed", content);
  // The whole read above is checked for both registrations, the range only where one was
  // registered.
  if (plugin_.GetServices().GetRegistrations().back().readRange == nullptr)
  {
    GTEST_SKIP() << "an older host reads no ranges";
  }
  const TolvaneHost::ReadResult range = Host().ReadRange("compressed", DICOM, SLICE_THRESHOLD, KiB);
  ASSERT_EQ(0, range.code) << plugin_.DumpLog();
  EXPECT_TRUE(content.substr(SLICE_THRESHOLD, KiB) == range.content);
}


TEST_P(StorageSlices, FilesAroundTheThresholdAndTheSlicesComeBackByteForByte)
{
  Start(MakeConfiguration(database_.GetConnectionString()));

  // 16 MiB is the last size read whole, and one byte more the first that is sliced. Around 24 MiB,
  // the third slice is one byte short, then full, then followed by a fourth of a single byte.
  const size_t sizes[] = { SLICE_THRESHOLD, SLICE_THRESHOLD + 1, 3 * SLICE - 1, 3 * SLICE, 3 * SLICE + 1 };
  for (size_t size : sizes)
  {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string uuid = "file-" + std::to_string(size);
    const std::string content = MakeContent(size, static_cast<unsigned int>(size));
    ASSERT_EQ(0, Host().Create(uuid, content, DICOM)) << plugin_.DumpLog();
    ExpectRead(uuid, content);
    EXPECT_EQ(0, Host().Remove(uuid, DICOM));
  }
  // Every buffer the host handed out for these reads must have been given back.
  EXPECT_EQ(0u, plugin_.GetServices().GetOutstandingMemoryBuffers());
}


TEST_P(StorageSlices, RangesAboveTheThresholdComeBackByteForByte)
{
  Start(MakeConfiguration(database_.GetConnectionString()));
  if (plugin_.GetServices().GetRegistrations().back().readRange == nullptr)
  {
    GTEST_SKIP() << "an older host reads no ranges";
  }
  const size_t size = 3 * SLICE + 1;
  const std::string content = MakeContent(size, 9);
  ASSERT_EQ(0, Host().Create("long-ranges", content, DICOM)) << plugin_.DumpLog();

  // Each length exceeds 16 MiB, so none of these ranges is a small one. The last starts 16 MiB
  // before the end and asks for one byte more than is left, hence 41.
  const std::vector<RangeCase> cases = {
    { "from the start", 0, SLICE_THRESHOLD + 1, 0 },
    { "inside", 5, 2 * SLICE + 3, 0 },
    { "to the end", size - SLICE_THRESHOLD - 1, SLICE_THRESHOLD + 1, 0 },
    { "whole file", 0, size, 0 },
    { "past the end", size - SLICE_THRESHOLD, SLICE_THRESHOLD + 1, 41 },
  };

  ExpectRanges("long-ranges", content, cases);
}


TEST_P(StorageSlices, ReplacingAFileDuringSlicedReadsGivesTheOldOrTheNewWhole)
{
  // A pool of two, so that the reader and the writer can each hold a connection.
  Start(MakeConfiguration(database_.GetConnectionString(), 10, 5, 2));
  // Equal in size, so that a mix of the two shows only in the bytes, never in the length.
  const std::string versions[] = { MakeContent(3 * SLICE + 1, 1), MakeContent(3 * SLICE + 1, 2) };
  ASSERT_EQ(0, Host().Create("replaced", versions[0], DICOM)) << plugin_.DumpLog();

  std::atomic<bool> stop(false);
  std::atomic<unsigned int> replacements(0);
  std::thread writer(
      [&]
      {
        // Starts at 1 because versions[0] is already stored; i % 2 then alternates between the
        // two.
        for (unsigned int i = 1; !stop; i++)
        {
          if (Host().Remove("replaced", DICOM) == 0 && Host().Create("replaced", versions[i % 2], DICOM) == 0)
          {
            replacements++;
          }
        }
      });

  // A slow build (sanitizers) spends most of the writer's loop in its create,
  // when the file is absent: read on, for a while, until some reads found it
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  unsigned int whole = 0;
  // At least 12 reads; after those, more only while fewer than three found the file and the 20
  // seconds last.
  for (int i = 0; i < 12 || (whole < 3 && std::chrono::steady_clock::now() < until); i++)
  {
    // Use no ASSERT between here and the join: it would return while the writer is still joinable,
    // and the destructor of std::thread would then end the process.
    const TolvaneHost::ReadResult read = Host().Read("replaced", DICOM);
    if (read.code == 0)
    {
      EXPECT_TRUE(read.content == versions[0] || read.content == versions[1]) << "a read mixed two versions";
      whole++;
    }
    else
    {
      // The writer removes the file before it creates it again, so a read in between rightly finds
      // nothing.
      EXPECT_EQ(17, read.code) << plugin_.DumpLog();
    }
  }
  stop = true;
  writer.join();

  // Without these two, the test would pass even if no read had found the file or nothing had been
  // replaced.
  EXPECT_LT(0u, whole);
  EXPECT_LT(0u, replacements.load());
}


TEST_P(StorageSlices, HostRefusingTheBufferOfASlicedReadLeavesTheConnectionServing)
{
  Start(MakeConfiguration(database_.GetConnectionString()));
  // One byte above the threshold, the smallest file that is read in slices.
  const std::string content = MakeContent(SLICE_THRESHOLD + 1, 3);
  ASSERT_EQ(0, Host().Create("refused", content, DICOM)) << plugin_.DumpLog();

  // An older host gets memory from malloc, which does not fail on demand
  if (std::get<1>(GetParam()) != std::string("mainline"))
  {
    GTEST_SKIP() << "an older host gets memory from malloc, which does not fail on demand";
  }
  plugin_.GetServices().SetServiceFailing(HostService_CreateMemoryBuffer64, true);
  EXPECT_EQ(4, Host().ReadWhole("refused", DICOM).code);
  // Has to be undone before the last read, which needs a buffer again.
  plugin_.GetServices().SetServiceFailing(HostService_CreateMemoryBuffer64, false);

  EXPECT_EQ(0u, plugin_.GetServices().GetOutstandingMemoryBuffers());
  // The same file read once more shows that the aborted read left nothing behind that disturbs the
  // next one.
  ExpectRead("refused", content);
}


// Both registrations: the older one reads into memory the plug-in allocates
INSTANTIATE_TEST_SUITE_P(Products,
                         StorageSlices,
                         testing::Combine(testing::Values(Product::PostgreSQL), testing::Values("1.8.2", "mainline")),
                         ParameterName);
