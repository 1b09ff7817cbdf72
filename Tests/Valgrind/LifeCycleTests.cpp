/*
 * Takes the plug-in through one whole life on a SQLite file, with creates, reads, refused
 * operations and removals, and checks at the end that no memory buffer is outstanding.
 */
#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

using namespace TolvaneTestSupport;

namespace
{
  const unsigned int FILES = 25;
}


// Initialization, 100 operations (a quarter of them failing), finalization
// and unloading, as the server goes through them: run under memcheck.
TEST(LifeCycle, HundredOperationsOnSQLiteThenFinalization)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(TolvaneTestSupport::SQLiteConnectionString(directory.Path("a.db")))))
      << plugin.DumpLog();

  for (unsigned int i = 0; i < FILES; i++)
  {
    const std::string uuid = "file-" + std::to_string(i);
    // The first argument runs from 0 to 24 * 40000 = 960000.
    const std::string content = MakeContent(i * 40000, i);
    ASSERT_EQ(0, plugin.Get().Create(uuid, content, DICOM)) << plugin.DumpLog();
    EXPECT_TRUE(content == plugin.Get().Read(uuid, DICOM).content);
    // Even files are created twice, odd ones read under another type; both must fail.
    EXPECT_NE(0, (i % 2 == 0 ? plugin.Get().Create(uuid, "again", DICOM) : plugin.Get().Read(uuid, DICOM + 1).code));
    EXPECT_EQ(0, plugin.Get().Remove(uuid, DICOM));
  }

  // Buffers are counted only after unloading.
  plugin.Get().Unload();
  EXPECT_EQ(0u, plugin.GetServices().GetOutstandingMemoryBuffers());
}
