/*
 * Loads one plug-in from many threads with creates, reads and removes, and checks that no
 * operation fails and no byte changes. A thread touches only files named after its own index and
 * records their expected contents in its ThreadOutcome, so another thread's work cannot explain a
 * wrong result. The main thread looks at the outcomes only after joining the threads, so they need
 * no lock. It then reads the remaining files again and compares their number with the rows of the
 * table.
 */
#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <thread>

using namespace TolvaneTestSupport;

namespace
{
  const unsigned int THREADS = 16;
  // A quarter of THREADS, so that the threads have to compete for connections.
  const unsigned int POOL_SIZE = 4;
  const size_t MAX_SIZE = 2 * 1024 * 1024;


  // Sanitizer builds in CI ask for fewer: their instrumented copies are slow
  unsigned int OperationsPerThread()
  {
    const char* operations = std::getenv("ODBC_STORAGE_OPERATIONS_PER_THREAD");
    return operations == nullptr ? 100 : static_cast<unsigned int>(std::stoul(operations));
  }


  struct ThreadOutcome
  {
    unsigned int failures = 0;
    std::string firstFailure;
    std::map<std::string, std::string> stored; // uuid -> content still in the table
  };


  // Mixed creates, verified reads and removes of this thread's own files.
  void RunMixedLoad(TolvaneHost::PluginHost& host, unsigned int thread, ThreadOutcome& outcome)
  {
    // Seeded with the thread's index: the threads draw different sequences, and the same ones
    // again on the next run.
    std::mt19937 random(thread);
    unsigned int created = 0;

    const auto fail = [&](const std::string& what)
    {
      if (outcome.failures++ == 0)
      {
        outcome.firstFailure = what;
      }
    };

    const unsigned int operations = OperationsPerThread();
    for (unsigned int i = 0; i < operations; i++)
    {
      // With no file left to read or remove, a create is forced. Otherwise 0 creates, 1 reads and
      // 2 removes.
      const unsigned int kind = (outcome.stored.empty() ? 0 : random() % 3);
      if (kind == 0)
      {
        // The counter advances even when the create fails, so a uuid is never used twice.
        const std::string uuid = "t" + std::to_string(thread) + "-" + std::to_string(created++);
        const std::string content = MakeContent(random() % (MAX_SIZE + 1), random());
        const int32_t code = host.Create(uuid, content, DICOM);
        if (code == 0)
        {
          outcome.stored[uuid] = content;
        }
        else
        {
          fail("create of " + uuid + " gave " + std::to_string(code));
        }
        continue;
      }

      auto file = outcome.stored.begin();
      std::advance(file, random() % outcome.stored.size());
      if (kind == 1)
      {
        const TolvaneHost::ReadResult read = host.Read(file->first, DICOM);
        if (read.code != 0 || read.content != file->second)
        {
          fail("read of " + file->first + " gave " + std::to_string(read.code) + " or other bytes");
        }
      }
      else
      {
        const int32_t code = host.Remove(file->first, DICOM);
        if (code != 0 || host.Read(file->first, DICOM).code != 17)
        {
          fail("remove of " + file->first + " gave " + std::to_string(code) + " or left the file");
        }
        // Dropped even after a failed remove, so that the file is not picked again.
        outcome.stored.erase(file);
      }
    }
  }


  // SQLite both in its default journal, where readers and writers wait for
  // each other's locks, and in the write-ahead log recommended with a pool
  struct Setting
  {
    Product product;
    const char* options;
    const char* name;
  };

  const Setting SETTINGS[] = {
    { Product::SQLite, "", "SQLite" },
    { Product::SQLite, ";JournalMode=WAL;SyncPragma=FULL", "SQLiteWal" },
    { Product::PostgreSQL, "", "PostgreSQL" },
    { Product::MariaDB, "", "MariaDB" },
  };


  class StorageConcurrency : public testing::TestWithParam<Setting>
  {
  };
}


TEST_P(StorageConcurrency, ManyHostThreadsSeeEveryByteTheyStored)
{
  TestDatabase database(GetParam().product);
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString() + GetParam().options, 10, 5, POOL_SIZE)))
      << plugin.DumpLog();

  // Sized before the threads start: they hold references to the elements, which growing the vector
  // would invalidate.
  std::vector<ThreadOutcome> outcomes(THREADS);
  std::vector<std::thread> threads;
  for (unsigned int t = 0; t < THREADS; t++)
  {
    threads.emplace_back(RunMixedLoad, std::ref(plugin.Get()), t, std::ref(outcomes[t]));
  }
  for (std::thread& thread : threads)
  {
    thread.join();
  }

  unsigned int remaining = 0;
  for (const ThreadOutcome& outcome : outcomes)
  {
    EXPECT_EQ(0u, outcome.failures) << outcome.firstFailure << "\n" << plugin.DumpLog();
    for (const auto& file : outcome.stored)
    {
      const TolvaneHost::ReadResult read = plugin.Get().Read(file.first, DICOM);
      EXPECT_EQ(0, read.code);
      EXPECT_TRUE(read.content == file.second) << file.first;
    }
    remaining += outcome.stored.size();
  }
  // Catches what the reads above cannot: a row that outlived its remove, or one no thread has on
  // record.
  EXPECT_EQ(remaining, database.CountRows());
}


INSTANTIATE_TEST_SUITE_P(Products,
                         StorageConcurrency,
                         testing::ValuesIn(SETTINGS),
                         [](const testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });
