#include "Scenarios.h"

#include "FileContender.h"
#include "OdbcContender.h"
#include "OdbcPoolContender.h"
#include "PluginContender.h"
#include "Results.h"
#include "Statistics.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace TolvaneBenchmarks
{
  const char* const PluginName = "plug-in";
  const char* const DriverName = "bare ODBC";
  const char* const BaselineName = "plug-in before";
  const char* const NativeName = "native";
  const char* const FilesName = "files";
  const char* const SingleServerName = "single server";
  const char* const ReplicationServersVariable = "ODBC_STORAGE_REPLICATION_SERVERS";

  std::string ReplicatedName(Product product)
  {
    return product == Product::PostgreSQL ? "synchronous pair" : "Galera, 3 nodes";
  }

  namespace
  {
    const size_t WarmUpObjects = 2;
    const size_t CrossCheckSize = 4096;
    const size_t MemoryWarmUpSize = 2 * 1024 * 1024 + 17;   // several pieces, one partial

    struct Entrant
    {
      std::string  name;
      IContender*  contender;
    };

    // Rotated by the repetition, so that no contender always runs first
    template <typename Item>
    std::vector<Item> Rotated(std::vector<Item> items, size_t repetition)
    {
      std::rotate(items.begin(), items.begin() + static_cast<long>(repetition % items.size()), items.end());
      return items;
    }

    void Report(const std::string& scenario, Product product, const std::string& contender,
                const std::string& variant, size_t bytes, size_t repetition, const BatchTimes& times)
    {
      for (Operation operation : AllOperations())
      {
        Write(std::cout, Sample{scenario, ToString(product), contender, variant, ToString(operation), bytes,
                                repetition, times.count, times.Seconds(operation)});
      }
    }

    void Say(Product product, const std::string& text)
    {
      Write(std::cout, Note{ToString(product), text});
    }

    std::string VariantName(const ConnectionOptions& options)
    {
      return options.settings.empty() ? "defaults" : options.settings;
    }

    void WarmUp(Workload& workload, const std::vector<Entrant>& entrants, size_t objectSize)
    {
      for (const Entrant& entrant : entrants)
      {
        workload.RunBatch(*entrant.contender, objectSize, WarmUpObjects);
      }
    }

    // Every repetition runs each contender once, one after the other
    void Interleave(const Plan& plan, Product product, const std::string& scenario, const std::string& variant,
                    Workload& workload, const std::vector<Entrant>& entrants, const std::vector<size_t>& sizes,
                    size_t firstRepetition, size_t repetitions)
    {
      for (size_t size : sizes)
      {
        WarmUp(workload, entrants, size);
        for (size_t repetition = firstRepetition; repetition < firstRepetition + repetitions; repetition++)
        {
          for (const Entrant& entrant : Rotated(entrants, repetition))
          {
            Report(scenario, product, entrant.name, variant, size, repetition,
                   workload.RunBatch(*entrant.contender, size, plan.OperationsPerBatch(size)));
          }
        }
      }
    }

    // Wall-clock seconds for work(0) to work(count - 1), one thread each; the first failure is rethrown
    double RunInThreads(size_t count, const std::function<void(size_t)>& work)
    {
      std::vector<std::exception_ptr> failures(count);
      std::vector<std::thread> threads;
      const Stopwatch stopwatch;
      for (size_t i = 0; i < count; i++)
      {
        threads.emplace_back([&, i] {
          try
          {
            work(i);
          }
          catch (...)
          {
            failures[i] = std::current_exception();
          }
        });
      }
      for (std::thread& thread : threads)
      {
        thread.join();
      }
      const double seconds = stopwatch.Seconds();
      for (const std::exception_ptr& failure : failures)
      {
        if (failure)
        {
          std::rethrow_exception(failure);
        }
      }
      return seconds;
    }

    BatchTimes RunThreadedBatch(Workload& workload, IContender& contender, size_t objectSize, size_t count,
                                unsigned int threads)
    {
      const std::vector<std::string> uuids = workload.NewUuids(count);
      std::vector<std::vector<std::string>> slices(threads);
      for (size_t i = 0; i < uuids.size(); i++)
      {
        slices[i % threads].push_back(uuids[i]);
      }
      BatchTimes times;
      times.count = count;
      times.create = RunInThreads(threads, [&](size_t i) { workload.CreateAll(contender, slices[i], objectSize); });
      times.read = RunInThreads(threads, [&](size_t i) { workload.ReadAll(contender, slices[i], objectSize); });
      times.remove = RunInThreads(threads, [&](size_t i) { workload.RemoveAll(contender, slices[i]); });
      return times;
    }

    // Objects written by one side come back identical through the other
    void CrossCheck(Workload& workload, IContender& writer, IContender& reader)
    {
      const std::string uuid = workload.NewUuid();
      writer.Create(uuid, workload.Content(), CrossCheckSize);
      workload.Verify(reader.Read(uuid), CrossCheckSize, uuid);
      reader.Remove(uuid);
    }

    // A contender on its own, by name; the driver connection gives the native API its settings
    std::unique_ptr<IContender> OpenAlone(const Plan& plan, const ProductDatabase& database, OdbcContender& driver,
                                          const std::string& contender)
    {
      if (contender == PluginName)
      {
        return std::make_unique<PluginContender>(plan.pluginPath, database.OdbcConnectionString());
      }
      if (contender == NativeName)
      {
        return database.OpenNative(driver);
      }
      if (contender == DriverName)
      {
        return std::make_unique<OdbcContender>(database.OdbcConnectionString());
      }
      if (contender == FilesName)
      {
        return std::make_unique<FileContender>(database.FilesDirectory());
      }
      throw std::invalid_argument("Unknown contender " + contender);
    }

    // Kilobytes of one line of /proc/self/status
    uint64_t StatusKiB(const std::string& field)
    {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line))
      {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
        {
          return std::stoull(line.substr(field.size() + 1));
        }
      }
      throw std::runtime_error("No " + field + " in /proc/self/status");
    }

    // From here on VmHWM tells the peak since now
    void ResetPeakResidentMemory()
    {
      std::ofstream clear("/proc/self/clear_refs");
      clear << "5" << std::flush;
      if (!clear)
      {
        throw std::runtime_error("Cannot reset the peak resident memory through /proc/self/clear_refs");
      }
    }
  }

  void MeasureThroughput(const Plan& plan, Product product)
  {
    const ProductDatabase database(product, plan.workDirectory, 0);
    OdbcContender driver(database.OdbcConnectionString());
    const std::unique_ptr<INativeContender> native = database.OpenNative(driver);
    FileContender files(database.FilesDirectory());
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString());
    Say(product, "ODBC connection: " + database.DescribeSettings(driver));

    Workload workload(*std::max_element(plan.objectSizes.begin(), plan.objectSizes.end()));
    Interleave(plan, product, "throughput", "-", workload,
               {{PluginName, &plugin}, {DriverName, &driver}, {NativeName, native.get()}, {FilesName, &files}},
               plan.objectSizes, 0, plan.repetitions);
  }

  void MeasureThreads(const Plan& plan, Product product)
  {
    const ProductDatabase database(product, plan.workDirectory, 0);
    FileContender files(database.FilesDirectory());
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString());
    const std::vector<Entrant> entrants = {{PluginName, &plugin}, {FilesName, &files}};

    Workload workload(*std::max_element(plan.threadObjectSizes.begin(), plan.threadObjectSizes.end()));
    for (size_t size : plan.threadObjectSizes)
    {
      WarmUp(workload, entrants, size);
      const size_t count = plan.OperationsPerBatch(size);
      for (size_t repetition = 0; repetition < plan.repetitions; repetition++)
      {
        for (unsigned int threads : Rotated(plan.threadCounts, repetition))
        {
          for (const Entrant& entrant : Rotated(entrants, repetition))
          {
            Report("threads", product, entrant.name, std::to_string(threads) + " threads", size, repetition,
                   RunThreadedBatch(workload, *entrant.contender, size, count, threads));
          }
        }
      }
    }
  }

  void MeasureOptions(const Plan& plan, Product product, size_t variant, size_t repetition)
  {
    const ProductDatabase database(product, plan.workDirectory, variant);
    OdbcContender driver(database.OdbcConnectionString());
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString());
    const std::string name = VariantName(database.GetOptions());

    Workload workload(*std::max_element(plan.optionObjectSizes.begin(), plan.optionObjectSizes.end()));
    if (repetition == 0)
    {
      const std::unique_ptr<INativeContender> native = database.OpenNative(driver);
      CrossCheck(workload, plugin, *native);
      CrossCheck(workload, *native, plugin);
      Say(product, "Options " + name + ": " + database.DescribeSettings(driver) +
                   "; objects written through the plug-in read back identical through the native API, and the reverse");
    }
    Interleave(plan, product, "options", name, workload, {{PluginName, &plugin}, {DriverName, &driver}},
               plan.optionObjectSizes, repetition, 1);
  }

  void MeasureReplication(const Plan& plan, Product product, const std::string& setup, size_t repetition)
  {
    const ProductDatabase database(product, plan.workDirectory, 0);
    if (repetition == 0)
    {
      database.Recreate();
    }
    // Reads wait for the writes the node has received, as the reference page recommends
    const bool galera = (product == Product::MariaDB && setup != SingleServerName);
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString() +
                                            (galera ? ";InitStmt={SET SESSION wsrep_sync_wait=1}" : ""));
    Workload workload(*std::max_element(plan.replicationObjectSizes.begin(), plan.replicationObjectSizes.end()));
    Interleave(plan, product, "replication", setup, workload, {{PluginName, &plugin}}, plan.replicationObjectSizes,
               repetition, 1);
  }

  void MeasureMemory(const Plan& plan, Product product, const std::string& contender, Operation operation,
                     const std::string& uuid)
  {
    const ProductDatabase database(product, plan.workDirectory, 0);
    OdbcContender driver(database.OdbcConnectionString());
    const std::unique_ptr<IContender> measured = OpenAlone(plan, database, driver, contender);
    {
      Workload warmUp(MemoryWarmUpSize);
      warmUp.RunBatch(*measured, MemoryWarmUpSize, 1);
    }

    // The host's own copy of the object counts: it is there while the plug-in works
    MemorySample sample{ToString(product), contender, ToString(operation), plan.memoryObjectSize,
                        StatusKiB("VmRSS"), 0, 0};
    ResetPeakResidentMemory();
    if (operation == Operation::Create)
    {
      {
        const Workload object(plan.memoryObjectSize);
        measured->Create(uuid, object.Content(), plan.memoryObjectSize);
        sample.peakKiB = StatusKiB("VmHWM");
      }
      sample.afterKiB = StatusKiB("VmRSS");
    }
    else
    {
      {
        const Buffer content = measured->Read(uuid);
        sample.peakKiB = StatusKiB("VmHWM");
        if (content.Size() != plan.memoryObjectSize)
        {
          throw std::runtime_error("The large object came back with " + std::to_string(content.Size()) + " bytes");
        }
      }
      sample.afterKiB = StatusKiB("VmRSS");
      measured->Remove(uuid);
    }
    Write(std::cout, sample);
  }

  std::string PoolVariantName(unsigned int connections, unsigned int threads)
  {
    return std::to_string(connections) + (connections == 1 ? " connection, " : " connections, ") +
           std::to_string(threads) + (threads == 1 ? " thread" : " threads");
  }

  std::string BigWriterVariantName(const Plan& plan, unsigned int poolSize, bool beside)
  {
    return "pool " + std::to_string(poolSize) +
           (beside ? ", beside a writer of " + SizeText(plan.bigWriterObjectSize) + " objects" : ", alone");
  }

  void MeasurePool(const Plan& plan, Product product, unsigned int poolSize)
  {
    const ProductDatabase database(product, plan.workDirectory, PoolVariant(product));
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString(), poolSize);
    OdbcPoolContender driver(database.OdbcConnectionString(), poolSize);
    if (poolSize == plan.poolSizes.front())
    {
      Say(product, "Pool of connections: connection options " + VariantName(database.GetOptions()));
    }

    std::vector<Entrant> plugins = {{PluginName, &plugin}};
    std::unique_ptr<PluginContender> baseline;
    if (!plan.baselinePluginPath.empty())
    {
      baseline = std::make_unique<PluginContender>(plan.baselinePluginPath, database.OdbcConnectionString(), poolSize);
      plugins.push_back({BaselineName, baseline.get()});
    }
    std::vector<Entrant> entrants = plugins;
    entrants.push_back({DriverName, &driver});
    Workload workload(*std::max_element(plan.poolObjectSizes.begin(), plan.poolObjectSizes.end()));
    for (size_t size : plan.poolObjectSizes)
    {
      WarmUp(workload, entrants, size);
      for (size_t repetition = 0; repetition < plan.poolRepetitions; repetition++)
      {
        for (unsigned int threads : Rotated(plan.poolThreadCounts, repetition))
        {
          // The bare driver has one connection per thread, so it runs only with as many threads as connections
          const std::vector<Entrant> running = Rotated(threads == poolSize ? entrants : plugins, repetition);
          for (const Entrant& entrant : running)
          {
            Report("pool", product, entrant.name, PoolVariantName(poolSize, threads), size, repetition,
                   RunThreadedBatch(workload, *entrant.contender, size, plan.OperationsPerBatch(size, threads), threads));
          }
        }
      }
    }
  }

  // The bare driver gets a connection per thread: what the database alone does with the same writers
  std::unique_ptr<IContender> OpenBigWriterContender(const Plan& plan, const ProductDatabase& database,
                                                     unsigned int poolSize, const std::string& contender)
  {
    if (contender == DriverName)
    {
      return std::make_unique<OdbcPoolContender>(database.OdbcConnectionString(), plan.bigWriterSmallThreads + 1);
    }
    const std::string& path = (contender == BaselineName ? plan.baselinePluginPath : plan.pluginPath);
    return std::make_unique<PluginContender>(path, database.OdbcConnectionString(), poolSize);
  }

  void MeasureBigWriter(const Plan& plan, Product product, unsigned int poolSize, bool beside,
                        const std::string& contender)
  {
    const ProductDatabase database(product, plan.workDirectory, PoolVariant(product));
    const std::unique_ptr<IContender> measured = OpenBigWriterContender(plan, database, poolSize, contender);
    Workload workload(std::max(plan.bigWriterObjectSize, plan.bigWriterSmallSize));
    workload.RunBatch(*measured, plan.bigWriterSmallSize, WarmUpObjects);

    // Threads 0 to small - 1 create small objects, the next one stops them all in time, the last writes large ones
    const size_t small = plan.bigWriterSmallThreads;
    std::atomic<bool> stopping(false);
    std::atomic<size_t> largeWritten(0);
    std::vector<std::vector<double>> latencies(small);
    RunInThreads(small + 1 + (beside ? 1 : 0), [&](size_t thread) {
      Workload uuids(0);
      if (thread == small)
      {
        std::this_thread::sleep_for(std::chrono::seconds(plan.bigWriterSeconds));
        stopping = true;
        return;
      }
      while (!stopping)
      {
        const std::string uuid = uuids.NewUuid();
        if (thread > small)
        {
          measured->Create(uuid, workload.Content(), plan.bigWriterObjectSize);
          largeWritten++;
        }
        else
        {
          const Stopwatch stopwatch;
          measured->Create(uuid, workload.Content(), plan.bigWriterSmallSize);
          latencies[thread].push_back(stopwatch.Seconds());
        }
        measured->Remove(uuid);
      }
    });

    std::vector<double> all;
    for (const std::vector<double>& thread : latencies)
    {
      all.insert(all.end(), thread.begin(), thread.end());
    }
    const std::string variant =
      BigWriterVariantName(plan, poolSize, beside) + (contender == PluginName ? "" : ", " + contender);
    Write(std::cout, LatencySample{ToString(product), variant, "create", plan.bigWriterSmallSize, all.size(),
                                   Percentile(all, 0.5), Percentile(all, 0.99), Percentile(all, 1)});
    Say(product, "Big writer, " + variant + ": " + std::to_string(small) + " threads created " +
                 std::to_string(all.size()) + " objects of " + SizeText(plan.bigWriterSmallSize) + " in " +
                 std::to_string(plan.bigWriterSeconds) + " s" +
                 (beside ? ", one thread " + std::to_string(largeWritten.load()) + " of " +
                           SizeText(plan.bigWriterObjectSize) : ""));
  }

  void MeasurePoolMemory(const Plan& plan, Product product)
  {
    const ProductDatabase database(product, plan.workDirectory, PoolVariant(product));
    const unsigned int reads = plan.poolMemoryReads;
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString(), reads);
    std::vector<std::string> uuids;
    {
      Workload object(plan.memoryObjectSize);
      uuids = object.NewUuids(reads);
      object.CreateAll(plugin, uuids, plan.memoryObjectSize);
    }
    {
      Workload warmUp(MemoryWarmUpSize);
      RunThreadedBatch(warmUp, plugin, MemoryWarmUpSize, reads, reads);
    }

    MemorySample sample{ToString(product), std::string(PluginName) + ", pool " + std::to_string(reads),
                        std::to_string(reads) + " reads at once", reads * plan.memoryObjectSize, StatusKiB("VmRSS"), 0,
                        0};
    ResetPeakResidentMemory();
    {
      std::vector<Buffer> contents(reads);
      RunInThreads(reads, [&](size_t i) { contents[i] = plugin.Read(uuids[i]); });
      sample.peakKiB = StatusKiB("VmHWM");
      for (const Buffer& content : contents)
      {
        if (content.Size() != plan.memoryObjectSize)
        {
          throw std::runtime_error("A large object came back with " + std::to_string(content.Size()) + " bytes");
        }
      }
    }
    sample.afterKiB = StatusKiB("VmRSS");
    Workload(0).RemoveAll(plugin, uuids);
    Write(std::cout, sample);
  }

  void MeasureTableSize(const Plan& plan, Product product)
  {
    const ProductDatabase database(product, plan.workDirectory, 0);
    OdbcContender driver(database.OdbcConnectionString());
    const std::unique_ptr<INativeContender> native = database.OpenNative(driver);
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString());

    Workload workload(std::max(plan.tableObjectSize, plan.tableRowSize));
    size_t present = 0;
    for (size_t rows : plan.tableRows)
    {
      const Stopwatch stopwatch;
      native->BulkLoad(workload.NewUuids(rows - present), workload.Content(), plan.tableRowSize);
      present = rows;
      Say(product, "Table size: " + std::to_string(rows) + " rows present after a bulk load of " +
                   std::to_string(stopwatch.Seconds()) + " s through the native API");
      Interleave(plan, product, "tablesize", std::to_string(rows) + " rows", workload,
                 {{PluginName, &plugin}, {DriverName, &driver}, {NativeName, native.get()}},
                 {plan.tableObjectSize}, 0, plan.repetitions);
    }
  }

  void MeasureAlone(const Plan& plan, Product product, const std::string& contender, Operation operation,
                    size_t objectSize, size_t count)
  {
    const ProductDatabase database(product, plan.workDirectory, 0);
    OdbcContender driver(database.OdbcConnectionString());
    const std::unique_ptr<IContender> measured = OpenAlone(plan, database, driver, contender);
    Workload workload(objectSize);
    BatchTimes times;
    times.count = count;
    if (operation == Operation::Read)
    {
      const std::vector<std::string> uuids = workload.NewUuids(1);
      workload.CreateAll(*measured, uuids, objectSize);
      for (size_t i = 0; i < count; i++)
      {
        times.read += workload.ReadAll(*measured, uuids, objectSize);
      }
      workload.RemoveAll(*measured, uuids);
    }
    else
    {
      const std::vector<std::string> uuids = workload.NewUuids(count);
      times.create = workload.CreateAll(*measured, uuids, objectSize);
      times.remove = workload.RemoveAll(*measured, uuids);
    }
    Write(std::cout, Sample{"alone", ToString(product), contender, "-", ToString(operation), objectSize, 0, count,
                            times.Seconds(operation)});
  }
}
