// Host threads on a pool of connections that create 4 KiB files and remove
// them again (a batch of them at a time), on PostgreSQL: the throughput of 1 and of N threads, and the
// serialization conflicts the plug-in repeated, with uuids as the host makes
// them (random, version 4) and with neighbouring ones (tp-<time>-<thread>-<n>),
// in a table that holds only those files or beside many others, and with the
// connection-string settings given. Each run on a fresh table, in this process.
// Prints a Markdown table.

#include "OdbcContender.h"
#include "PluginContender.h"
#include "Products.h"
#include "Workload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
  using namespace TolvaneBenchmarks;
  using Clock = std::chrono::steady_clock;

  const size_t FileSize = 4096;
  // Must match the beginning of the plug-in's log line exactly; if that wording changes, the
  // conflict counts drop to 0 without an error.
  const char* const ConflictLine = "Serialization conflict";
  const char* const Usage =
      "Usage: PoolChurnBenchmark --work DIR --plugin PATH [--threads 8] [--pool 8] [--seconds 5]\n                          [--others 20000] [--batch 1] [--settings TEXT]\nRuns on the test servers' PostgreSQL (ODBC_STORAGE_TEST_SERVERS); --settings is appended to the\nconnection string in a second series of runs, e.g. \"ConnSettings=SET enable_seqscan=off\".\n";


  struct Options
  {
    std::string work;
    std::string plugin;
    unsigned int threads = 8;
    unsigned int pool = 8;
    double seconds = 5;
    size_t others = 20000;
    size_t batch = 1; // files each thread creates before it removes them
    std::string settings;
  };


  struct Outcome
  {
    double operationsPerSecond; // a create and its remove are two
    size_t conflicts;
  };


  // One prepared table and the connection string to reach it. Run can be called several times on
  // it, because each successful run removes the files it created and leaves only the other rows.
  class Churn
  {
  public:
    Churn(const Options& options, bool neighbours, size_t others, const std::string& settings) :
      options_(options),
      neighbours_(neighbours),
      database_(Product::PostgreSQL, options.work, 0),
      workload_(FileSize)
    {
      database_.Recreate();
      if (others > 0)
      {
        // Used only for loading: the connection closes at the end of this block, before any
        // timing, and does not get the extra settings.
        OdbcContender driver(database_.OdbcConnectionString());
        database_.OpenNative(driver)->BulkLoad(workload_.NewUuids(others), workload_.Content(), FileSize);
      }
      // Only the plug-in's connections get the settings, added after a separating semicolon.
      connectionString_ = database_.OdbcConnectionString() + (settings.empty() ? "" : ";" + settings);
    }

    // Starts a new plug-in, and so a new pool, for each run. The threads work until the time is
    // up, and the rate comes from the operations they completed.
    Outcome Run(unsigned int threads)
    {
      PluginContender plugin(options_.plugin, connectionString_, options_.pool);
      // Discards whatever was logged during start-up, so that the count at the end covers this run
      // only.
      plugin.CountNewLogLines(ConflictLine);
      std::atomic<size_t> operations(0);
      std::vector<std::thread> workers;
      // One slot per thread, sized beforehand, so the workers can write without a lock; they are
      // read only after the joins.
      std::vector<std::string> failures(threads);
      const Clock::time_point start = Clock::now();
      // The seconds may be fractional, so they are converted to the clock's own tick type.
      const Clock::time_point end =
          start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.seconds));
      for (unsigned int thread = 0; thread < threads; thread++)
      {
        workers.emplace_back(
            [&, thread]
            {
              try
              {
                // Each worker draws its uuids from its own Workload, so NewUuid is not called on a
                // shared object by several threads. The content is shared and only read.
                Workload own(FileSize);
                // The time is checked between batches, so a batch that has begun is finished and
                // its files removed. n runs on across batches to keep neighbouring uuids distinct:
                // with a batch of 3 the first uses 0 to 2, the second 3 to 5.
                for (size_t n = 0; Clock::now() < end;)
                {
                  std::vector<std::string> uuids;
                  for (size_t i = 0; i < options_.batch; i++, n++)
                  {
                    uuids.push_back(neighbours_ ? NeighbourUuid(thread, n) : own.NewUuid());
                    plugin.Create(uuids.back(), workload_.Content(), FileSize);
                  }
                  for (const std::string& uuid : uuids)
                  {
                    plugin.Remove(uuid);
                  }
                  // Counted once per finished batch: 10 files add 20 operations.
                  operations += 2 * uuids.size();
                }
              }
              catch (const std::exception& e)
              {
                // An exception leaving a thread's function would end the process, so its text is
                // kept and thrown again after the joins. The other workers carry on until the end
                // time.
                failures[thread] = e.what();
              }
            });
      }
      for (std::thread& worker : workers)
      {
        worker.join();
      }
      // Measured after the joins rather than taken from the option, because the last batches run
      // past the end time.
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      for (const std::string& failure : failures)
      {
        if (!failure.empty())
        {
          throw std::runtime_error(failure);
        }
      }
      return { static_cast<double>(operations) / seconds, plugin.CountNewLogLines(ConflictLine) };
    }

  private:
    // Uuids of one thread differ only in their last number and so sort close together, while the
    // thread number keeps workers apart. The time is fixed per Churn, so a second run repeats the
    // first run's names, which works because those files have been removed.
    std::string NeighbourUuid(unsigned int thread, size_t n) const
    {
      return "tp-" + std::to_string(startTime_) + "-" + std::to_string(thread) + "-" + std::to_string(n);
    }

    // A reference, so the options must outlive this object.
    const Options& options_;
    bool neighbours_;
    ProductDatabase database_;
    Workload workload_;
    std::string connectionString_;
    long long startTime_ =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };


  // Prints four rows, one for each combination of other rows and uuid kind.
  void RunSeries(const Options& options, const std::string& settings)
  {
    for (size_t others : { size_t(0), options.others })
    {
      for (bool neighbours : { false, true })
      {
        // Constructed inside the inner loop so that every row gets a fresh table; its two runs
        // share that table.
        Churn churn(options, neighbours, others, settings);
        const Outcome one = churn.Run(1);
        const Outcome many = churn.Run(options.threads);
        // The last column is the speed-up: 1000 ops/s with one thread and 5000 with many print as
        // 5.00.
        std::printf("| %s | %s | %zu | %.0f ops/s, %zu conflicts | %u threads: %.0f ops/s, %zu conflicts | %.2f |\n",
                    settings.empty() ? "(none)" : settings.c_str(), neighbours ? "neighbouring" : "random v4", others,
                    one.operationsPerSecond, one.conflicts, options.threads, many.operationsPerSecond, many.conflicts,
                    many.operationsPerSecond / one.operationsPerSecond);
        // Shows each row as soon as it is measured, even when the output goes to a file or pipe.
        std::fflush(stdout);
      }
    }
  }
} // namespace


int main(int argc, char** argv)
{
  try
  {
    Options options;
    // Reads options in pairs; the condition keeps argv[i + 1] in range, and a last option without
    // a value is left to the check below.
    for (int i = 1; i + 1 < argc; i += 2)
    {
      const std::string option = argv[i];
      const std::string value = argv[i + 1];
      if (option == "--work")
      {
        options.work = value;
      }
      else if (option == "--plugin")
      {
        options.plugin = value;
      }
      else if (option == "--threads")
      {
        options.threads = static_cast<unsigned int>(std::stoul(value));
      }
      else if (option == "--pool")
      {
        options.pool = static_cast<unsigned int>(std::stoul(value));
      }
      else if (option == "--seconds")
      {
        options.seconds = std::stod(value);
      }
      else if (option == "--others")
      {
        options.others = std::stoull(value);
      }
      else if (option == "--batch")
      {
        // A batch of 0 would create nothing and loop until the time is up.
        options.batch = std::max<size_t>(1, std::stoull(value));
      }
      else if (option == "--settings")
      {
        options.settings = value;
      }
      else
      {
        throw std::invalid_argument("Unknown option " + option + "\n" + Usage);
      }
    }
    // The program name plus complete pairs makes argc odd, so an even count means an option lacks
    // its value.
    if (options.work.empty() || options.plugin.empty() || argc % 2 == 0)
    {
      throw std::invalid_argument(Usage);
    }
    std::printf(
        "| Settings | Uuids | Other rows | 1 thread | N threads | N threads / 1 thread |\n|---|---|---|---|---|---|\n");
    RunSeries(options, "");
    if (!options.settings.empty())
    {
      RunSeries(options, options.settings);
    }
    return 0;
  }
  catch (const std::exception& e)
  {
    // Errors go to the error stream, which keeps them out of the Markdown table.
    std::cerr << "PoolChurnBenchmark: " << e.what() << std::endl;
    return 2;
  }
}
