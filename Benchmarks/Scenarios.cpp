/*
 * Runs the benchmark's scenarios, each against one product, and appends what they measure to a
 * SampleFile. A Measure function opens its database, connects the contenders it compares, takes
 * the object content from a Workload and times them through Interleave, or in a loop of its own
 * for ranges, memory, pools and the big writer. Contenders travel as raw pointers, so the
 * measuring function keeps them alive until its last batch. Functions with a repetition parameter
 * do one repetition per call. Where repetition 0 recreates the database it has to run first, and a
 * memory read needs an earlier create with the same uuid.
 */
#include "Scenarios.h"

#include "OdbcContender.h"
#include "OdbcPoolContender.h"
#include "PluginContender.h"
#include "ProcessMemory.h"
#include "Statistics.h"
#include "StorageAreaTable.h"

#include <Framework/Plugins/StorageAreaReads.h>
#include <TestServers.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <thread>

namespace TolvaneBenchmarks
{
  // Also the value that MeasureMemory compares its contender argument with; every other name there
  // selects the bare driver.
  const char* const PluginName = "plug-in";
  const char* const DriverName = "bare ODBC";
  // MeasureReplication compares its setup with this text to decide whether a MariaDB server is
  // part of a cluster, so callers have to pass exactly this name for the unreplicated case.
  const char* const SingleServerName = "single server";
  const char* const ReplicationServersVariable = "ODBC_STORAGE_REPLICATION_SERVERS";
  const char* const FailoverServersVariable = "ODBC_STORAGE_FAILOVER_SERVERS";


  std::string ReplicatedName(Product product)
  {
    return product == Product::PostgreSQL ? "synchronous pair" : "Galera, 3 nodes";
  }


  namespace
  {
    const char* const NativeName = "native";
    // Enough to send each operation through a contender before timing starts; the times of these
    // objects are dropped.
    const size_t WarmUpObjects = 2;
    const size_t CrossCheckSize = 4096;
    // 2097169 bytes: large enough to take the path of large objects, yet small beside the object
    // whose memory is measured.
    const size_t MemoryWarmUpSize = 2 * 1024 * 1024 + 17; // several pieces, one partial

    // A contender under the name its samples carry. The pointer does not own; the Measure function
    // that fills the list does.
    struct Entrant
    {
      std::string name;
      IContender* contender;
    };


    // Rotated by the repetition, so that no contender always runs first
    template <typename Item>
    std::vector<Item> Rotated(std::vector<Item> items, size_t repetition)
    {
      // With three items A, B, C, repetition 4 gives 4 % 3 = 1 and the order B, C, A. The list
      // must not be empty, because the remainder is taken by its size. The list is a copy, so the
      // caller's order stays as it was and each rotation starts from it again.
      std::rotate(items.begin(), items.begin() + static_cast<long>(repetition % items.size()), items.end());
      return items;
    }


    // Splits the times of one batch into one sample per operation. The samples share count,
    // because each operation ran once for every object of the batch, and differ in operation and
    // seconds.
    void WriteBatch(SampleFile& samples,
                    const std::string& scenario,
                    Product product,
                    const std::string& contender,
                    const std::string& variant,
                    size_t bytes,
                    size_t repetition,
                    const BatchTimes& times)
    {
      for (Operation operation : AllOperations())
      {
        samples.Write(Sample{ scenario, ToString(product), contender, variant, ToString(operation), bytes, repetition,
                              times.count, times.Seconds(operation) });
      }
    }


    // MeasureOptions files both the samples and the option record under this name, so the meaning
    // of a set of options can be matched to its measurements.
    std::string VariantName(const ConnectionOptions& options)
    {
      return options.settings.empty() ? "defaults" : options.settings;
    }


    // "4 connections, 16 threads"
    std::string PoolVariantName(unsigned int connections, unsigned int threads)
    {
      return std::to_string(connections) + (connections == 1 ? " connection, " : " connections, ") +
             std::to_string(threads) + (threads == 1 ? " thread" : " threads");
    }


    // The first calls on a connection bear one-time costs such as preparing statements and filling
    // caches. Running them here, for each contender and at the size about to be measured, keeps
    // them out of repetition 0.
    void WarmUp(Workload& workload, const std::vector<Entrant>& entrants, size_t objectSize)
    {
      for (const Entrant& entrant : entrants)
      {
        workload.RunBatch(*entrant.contender, objectSize, WarmUpObjects);
      }
    }


    // Every repetition runs each contender once, one after the other
    void Interleave(const Plan& plan,
                    Product product,
                    const std::string& scenario,
                    const std::string& variant,
                    Workload& workload,
                    const std::vector<Entrant>& entrants,
                    const std::vector<size_t>& sizes,
                    size_t firstRepetition,
                    size_t repetitions,
                    SampleFile& samples)
    {
      for (size_t size : sizes)
      {
        WarmUp(workload, entrants, size);
        // The rotation goes by the absolute number, so a caller that does one repetition per call
        // still alternates the order: firstRepetition 5 with repetitions 1 runs only repetition 5,
        // and two contenders then start with the second, as 5 % 2 = 1.
        for (size_t repetition = firstRepetition; repetition < firstRepetition + repetitions; repetition++)
        {
          // Contenders take turns within a repetition instead of finishing all their batches in a
          // row, so a slow drift of the machine or the server affects them alike.
          for (const Entrant& entrant : Rotated(entrants, repetition))
          {
            WriteBatch(samples, scenario, product, entrant.name, variant, size, repetition,
                       workload.RunBatch(*entrant.contender, size, plan.OperationsPerBatch(size)));
          }
        }
      }
    }


    // Wall-clock seconds for work(0) to work(count - 1), one thread each; the first failure is rethrown
    double RunInThreads(size_t count, const std::function<void(size_t)>& work)
    {
      // One slot per thread, sized before the threads start: each thread writes only its own
      // element, so no lock is needed and the vector never reallocates under them.
      std::vector<std::exception_ptr> failures(count);
      std::vector<std::thread> threads;
      // The clock starts before the first thread does, so the result includes starting and joining
      // the threads as well as the work.
      const Stopwatch stopwatch;
      for (size_t i = 0; i < count; i++)
      {
        // The index is captured by value because the loop changes it while earlier threads are
        // still running; the rest outlives the threads, which are joined below.
        threads.emplace_back(
            [&, i]
            {
              try
              {
                work(i);
              }
              catch (...)
              {
                // An exception that left a thread's function would end the process through
                // std::terminate, so it is kept for the calling thread.
                failures[i] = std::current_exception();
              }
            });
      }
      // Every thread is joined before a failure is looked at. Rethrowing sooner would destroy
      // joinable threads and let running ones use locals that are gone.
      for (std::thread& thread : threads)
      {
        thread.join();
      }
      const double seconds = stopwatch.Seconds();
      // With several failures the one of the lowest index is rethrown, not the one that happened
      // first; the others are dropped.
      for (const std::exception_ptr& failure : failures)
      {
        if (failure)
        {
          std::rethrow_exception(failure);
        }
      }
      return seconds;
    }


    // Times creating, reading and removing count objects, each phase spread over the threads and
    // finished before the next begins. Each time is the wall clock of the whole phase, so count
    // divided by it is the throughput of all threads together. The contender is called from
    // several threads at once, and threads must not be 0.
    BatchTimes
    RunThreadedBatch(Workload& workload, IContender& contender, size_t objectSize, size_t count, unsigned int threads)
    {
      const std::vector<std::string> uuids = workload.NewUuids(count);
      std::vector<std::vector<std::string>> slices(threads);
      for (size_t i = 0; i < uuids.size(); i++)
      {
        // Deals the uuids out in turn, so the slices differ by one at most: 10 objects over 4
        // threads give 3, 3, 2 and 2. Each thread keeps its slice through all three phases.
        slices[i % threads].push_back(uuids[i]);
      }
      BatchTimes times;
      times.count = count;
      // Fresh threads run each phase, and their start is part of its time. The workload's content
      // is shared by them all, while the slices are only read.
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
      // The reader removes what the writer stored, so removal crosses sides as well. Calling this
      // again with the roles swapped covers the other direction.
      reader.Remove(uuid);
    }


    // Compares the size alone. Comparing the bytes would need a second copy of the large object in
    // the process whose memory is being measured.
    void CheckSize(const Buffer& content, size_t expected)
    {
      if (content.Size() != expected)
      {
        throw std::runtime_error("A large object came back with " + std::to_string(content.Size()) + " bytes");
      }
    }


    // A range query for the bare driver, which binds by position: parameters[0] names the value
    // for the first "?", and so on.
    struct RangeStatement
    {
      std::string sql;
      std::vector<std::string> parameters; // the names of its markers, in order
    };


    // The plug-in's own statement of a range in binary form, its named values turned into markers
    RangeStatement PluginRangeStatement(Product product)
    {
      using namespace TolvaneDatabases;
      const Dialect dialect =
          (product == Product::PostgreSQL ? Dialect_PostgreSQL :
                                            (product == Product::MariaDB ? Dialect_MySQL : Dialect_SQLite));
      RangeStatement statement{ StorageAreaReads(dialect).GetSelectLengthAndSlice(UINT64_MAX), {} };
      std::string& sql = statement.sql;
      // For "${start}" at position 10 the brace closes at 17: the name is the 5 characters from
      // 12, and the 8 characters from 10 become "?". The search resumes at 10, where the marker
      // now stands. A name that occurs twice is listed twice, since each marker needs its own
      // value.
      for (size_t open = sql.find("${"); open != std::string::npos; open = sql.find("${", open))
      {
        const size_t close = sql.find('}', open);
        statement.parameters.push_back(sql.substr(open + 2, close - open - 2));
        sql.replace(open, close + 1 - open, "?");
      }
      return statement;
    }


    // Reads of one kind, repeated count times in a timed batch; each throws unless what came back is right
    struct RangeBatch
    {
      std::string contender;
      std::string variant;
      // Reads per timed batch: 1 for the whole object, plan.rangeReadsPerBatch for ranges, which
      // are too short to time singly.
      size_t count;
      std::function<void()> read;
    };


    void CheckRange(const Buffer& content, const Workload& workload, size_t start, size_t length)
    {
      // The size is compared first, so memcmp never runs past the end of a short result. start +
      // length has to lie within the workload's content, which is what the object was created
      // from.
      if (content.Size() != length || std::memcmp(content.Data(), workload.Content() + start, length) != 0)
      {
        throw std::runtime_error("The range at " + std::to_string(start) + " came back different");
      }
    }
  } // namespace


  void MeasureThroughput(const Plan& plan, Product product, SampleFile& samples)
  {
    const ProductDatabase database(product, plan.workDirectory, 0);
    // Opened before the native contender, which OpenNative derives with the driver's help, and so
    // destroyed after it.
    OdbcContender driver(database.OdbcConnectionString());
    const std::unique_ptr<NativeContender> native = database.OpenNative(driver);
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString());
    samples.WriteNote(ToString(product), "ODBC connection: " + database.DescribeSettings(driver));

    // Sized for the largest object, so one workload serves all the sizes in turn; the other
    // scenarios with several sizes do the same.
    Workload workload(*std::max_element(plan.objectSizes.begin(), plan.objectSizes.end()));
    Interleave(plan, product, "throughput", "-", workload,
               { { PluginName, &plugin }, { DriverName, &driver }, { NativeName, native.get() } }, plan.objectSizes, 0,
               plan.repetitions, samples);
  }


  // Measures one repetition under one set of connection options, which variant selects. Because
  // the caller counts the repetitions, it can go through all the variants before it starts the
  // next one.
  void MeasureOptions(const Plan& plan, Product product, size_t variant, size_t repetition, SampleFile& samples)
  {
    const ProductDatabase database(product, plan.workDirectory, variant);
    OdbcContender driver(database.OdbcConnectionString());
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString());
    const std::string name = VariantName(database.GetOptions());

    Workload workload(*std::max_element(plan.optionObjectSizes.begin(), plan.optionObjectSizes.end()));
    // The cross-check and the records are needed once per variant, so only repetition 0 makes
    // them. The native connection belongs to this block and is closed before the timed batches.
    if (repetition == 0)
    {
      const std::unique_ptr<NativeContender> native = database.OpenNative(driver);
      // Runs before the note below is composed: a mismatch throws, so the statement that both
      // sides read each other's objects is written only after both directions have passed.
      CrossCheck(workload, plugin, *native);
      CrossCheck(workload, *native, plugin);
      samples.WriteOption(ToString(product), name, database.GetOptions().meaning);
      samples.WriteNote(
          ToString(product),
          "Options " + name + ": " + database.DescribeSettings(driver) +
              "; objects written through the plug-in read back identical through the native API, and the reverse");
    }
    Interleave(plan, product, "options", name, workload, { { PluginName, &plugin }, { DriverName, &driver } },
               plan.optionObjectSizes, repetition, 1, samples);
  }


  // Measures the plug-in alone under a given operation timeout, with a single connection. The
  // timeout becomes part of the variant, so runs with different values can be set beside each
  // other.
  void
  MeasureBound(const Plan& plan, Product product, unsigned int operationTimeout, size_t repetition, SampleFile& samples)
  {
    const ProductDatabase database(product, plan.workDirectory, 0);
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString(), 1, operationTimeout);
    Workload workload(*std::max_element(plan.boundObjectSizes.begin(), plan.boundObjectSizes.end()));
    Interleave(plan, product, "bound", "OperationTimeout " + std::to_string(operationTimeout), workload,
               { { PluginName, &plugin } }, plan.boundObjectSizes, repetition, 1, samples);
  }


  // Measures the plug-in against whatever servers the settings name at the moment; setup is the
  // label of the samples and, for MariaDB, also decides whether reads wait for replicated writes.
  void MeasureReplication(
      const Plan& plan, Product product, const std::string& setup, size_t repetition, SampleFile& samples)
  {
    const ProductDatabase database(product, plan.workDirectory, 0);
    if (repetition == 0)
    {
      // Later repetitions reuse the database made here, so repetition 0 has to be the first call
      // for each setup.
      database.Recreate();
    }
    // Reads wait for the writes the node has received, as the reference page recommends
    const bool galera = (product == Product::MariaDB && setup != SingleServerName);
    // The braces make the statement a single value of the connection string, although it contains
    // an equals sign itself.
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString() +
                                                (galera ? ";InitStmt={SET SESSION wsrep_sync_wait=1}" : ""));
    Workload workload(*std::max_element(plan.replicationObjectSizes.begin(), plan.replicationObjectSizes.end()));
    Interleave(plan, product, "replication", setup, workload, { { PluginName, &plugin } }, plan.replicationObjectSizes,
               repetition, 1, samples);
  }


  // The setups a product can be measured in. portKey picks the port: empty keeps the server's own,
  // "primary" asks the server behind it, anything else is looked up among the test servers'
  // values. options are appended to the connection string as they stand, so each begins with a
  // semicolon.
  std::vector<TopologySetup> TopologySetups(Product product)
  {
    // Reads wait for the writes the node has received, as the reference page recommends
    static const char* const GaleraReads = ";InitStmt={SET SESSION wsrep_sync_wait=1}";
    switch (product)
    {
      case Product::PostgreSQL:
        // A prepared statement lives in one server session, while PgBouncer in transaction mode
        // may give the next transaction another one; hence UseServerSidePrepare=0 there. The
        // direct setup with the same option shows what the option costs without the proxy.
        return { { "direct", nullptr, "", "" },
                 { "direct, UseServerSidePrepare=0", nullptr, "", ";UseServerSidePrepare=0" },
                 { "PgBouncer session", nullptr, "PGBOUNCER_SESSION_PORT", "" },
                 { "PgBouncer transaction, UseServerSidePrepare=0", nullptr, "PGBOUNCER_TRANSACTION_PORT",
                   ";UseServerSidePrepare=0" },
                 { "Patroni primary, direct", FailoverServersVariable, "primary", "" },
                 { "Patroni, through HAProxy", FailoverServersVariable, "", "" } };
      case Product::MariaDB:
        return { { "Galera node 1, direct", ReplicationServersVariable, "", GaleraReads },
                 { "Galera, through HAProxy", ReplicationServersVariable, "GALERA_PROXY_PORT", GaleraReads } };
      default:
        // With no setups for the other products, MeasureTopology rejects every name for them.
        return {};
    }
  }


  void
  MeasureTopology(const Plan& plan, Product product, const std::string& setup, size_t repetition, SampleFile& samples)
  {
    // Held in a variable because found points into it and is used until the plug-in is opened.
    const std::vector<TopologySetup> setups = TopologySetups(product);
    const auto found =
        std::find_if(setups.begin(), setups.end(), [&](const TopologySetup& s) { return setup == s.name; });
    if (found == setups.end())
    {
      throw std::invalid_argument("Unknown topology setup " + setup);
    }

    const ProductDatabase database(product, plan.workDirectory, 0);
    if (repetition == 0)
    {
      database.Recreate();
    }
    const TolvaneTestSupport::TestServers& servers = TolvaneTestSupport::TestServers::Get();
    const std::string ownPort = servers.Value(product == Product::PostgreSQL ? "PG_PORT" : "MARIADB_PORT");
    std::string port = ownPort;
    if (std::string(found->portKey) == "primary")
    {
      // The proxy leads to the primary, which names its own port
      port = TolvaneTestSupport::RunPsql("postgres", "SELECT inet_server_port()");
      // psql ends its output with a newline, which would otherwise land inside the connection
      // string: for "5432\n" the last other character is at 3, so everything from 4 is erased.
      port.erase(port.find_last_not_of("\n") + 1);
    }
    else if (*found->portKey != '\0')
    {
      port = servers.Value(found->portKey);
    }

    std::string connectionString = database.OdbcConnectionString();
    // The semicolons on both sides make the match exact, so port 5432 is not found within 54321.
    // The connection string must hold the field in this very form, in the middle; if it does not,
    // find returns npos and replace throws std::out_of_range.
    const std::string ownPortField = ";Port=" + ownPort + ";";
    connectionString.replace(connectionString.find(ownPortField), ownPortField.size(), ";Port=" + port + ";");
    PluginContender plugin(plan.pluginPath, connectionString + found->options);
    Workload workload(*std::max_element(plan.topologyObjectSizes.begin(), plan.topologyObjectSizes.end()));
    Interleave(plan, product, "topology", setup, workload, { { PluginName, &plugin } }, plan.topologyObjectSizes,
               repetition, 1, samples);
  }


  // Compares reading parts of one large object with reading it whole, through the plug-in and
  // through the bare driver. Both use the same SQL text in binary form, so the difference between
  // them lies outside the statement.
  void MeasureRanges(const Plan& plan, Product product, SampleFile& samples)
  {
    const ProductDatabase database(product, plan.workDirectory, 0);
    OdbcContender driver(database.OdbcConnectionString());
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString());
    const RangeStatement statement = PluginRangeStatement(product);
    samples.WriteNote(ToString(product),
                      "Ranges: the bare driver reads them with the plug-in's statement in binary form, " +
                          statement.sql);

    Workload workload(plan.rangeObjectSize);
    const std::string uuid = workload.NewUuid();
    plugin.Create(uuid, workload.Content(), plan.rangeObjectSize);

    const size_t length = plan.rangeLength;
    // The last range starts at the object size less the length, so the length must not exceed the
    // object size, and the middle range has to end within the object too.
    const std::vector<std::pair<std::string, size_t>> ranges = {
      { SizeText(length) + " at the start", 0 },
      { SizeText(length) + " at " + SizeText(plan.rangeMiddle), plan.rangeMiddle },
      { SizeText(length) + " at the end", plan.rangeObjectSize - length }
    };
    // Two whole reads and two batches for each of the three ranges make eight batches. Their
    // functions refer to the contenders, the workload and the uuid above, so they must not outlive
    // this call.
    std::vector<RangeBatch> batches = {
      { PluginName, "whole", 1, [&] { workload.Verify(plugin.Read(uuid), plan.rangeObjectSize, uuid); } },
      { DriverName, "whole", 1, [&] { workload.Verify(driver.Read(uuid), plan.rangeObjectSize, uuid); } }
    };
    for (const auto& [variant, start] : ranges)
    {
      // A plain copy, as the lambdas run long after this iteration, when a reference to start
      // would be dangling if it were captured from a loop copy, and C++17 does not let a lambda
      // capture a structured binding.
      const size_t from = start;
      batches.push_back({ PluginName, variant, plan.rangeReadsPerBatch,
                          [&, from] { CheckRange(plugin.ReadRange(uuid, from, length), workload, from, length); } });
      batches.push_back({ DriverName, variant, plan.rangeReadsPerBatch, [&, from] {
                           CheckRange(driver.ReadRange(statement.sql, statement.parameters, uuid, from, length),
                                      workload, from, length);
                         } });
    }

    // One untimed read of each kind warms up the connections and stops the run early if a range
    // comes back wrong.
    for (const RangeBatch& batch : batches)
    {
      batch.read();
    }
    for (size_t repetition = 0; repetition < plan.repetitions; repetition++)
    {
      for (const RangeBatch& batch : Rotated(batches, repetition))
      {
        // The check of each result is timed along with the read, for both contenders alike.
        const Stopwatch stopwatch;
        for (size_t i = 0; i < batch.count; i++)
        {
          batch.read();
        }
        samples.Write(Sample{ "ranges", ToString(product), batch.contender, batch.variant, "read", plan.rangeObjectSize,
                              repetition, batch.count, stopwatch.Seconds() });
      }
    }
    // Only now, because every batch reads this one object.
    plugin.Remove(uuid);
  }


  // Measures one operation on one large object. Create leaves the object stored, and Read fetches
  // the object of that uuid and removes it, so the two calls share a uuid and run in that order.
  void MeasureMemory(const Plan& plan,
                     Product product,
                     const std::string& contender,
                     Operation operation,
                     const std::string& uuid,
                     SampleFile& samples)
  {
    const ProductDatabase database(product, plan.workDirectory, 0);
    std::unique_ptr<IContender> measured;
    if (contender == PluginName)
    {
      measured = std::make_unique<PluginContender>(plan.pluginPath, database.OdbcConnectionString());
    }
    else
    {
      measured = std::make_unique<OdbcContender>(database.OdbcConnectionString());
    }
    {
      // Loads libraries, opens the connection and allocates lasting buffers before the baseline is
      // taken. The inner block releases the small workload first, so it does not count.
      Workload warmUp(MemoryWarmUpSize);
      warmUp.RunBatch(*measured, MemoryWarmUpSize, 1);
    }

    // The host's own copy of the object counts: it is there while the plug-in works
    MemorySample sample{
      ToString(product), contender, ToString(operation), plan.memoryObjectSize, StatusKiB("VmRSS"), 0, 0
    };
    // VmHWM only ever grows, and the warm-up may have raised it; without the reset the peak could
    // stem from there. The baseline is taken before the reset and before the large object exists.
    ResetPeakResidentMemory();
    if (operation == Operation::Create)
    {
      {
        // Built after the baseline and dropped at the end of the block, so the host's copy is in
        // the peak but no longer in afterKiB.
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
        CheckSize(content, plan.memoryObjectSize);
      }
      sample.afterKiB = StatusKiB("VmRSS");
      // Follows the last reading, so removing the object cannot change the figures.
      measured->Remove(uuid);
    }
    samples.Write(sample);
  }


  // Measures a pool of one size under every thread count of the plan. The plug-in shares its
  // connections among the threads, so it also runs with more or fewer threads than connections.
  void MeasurePool(const Plan& plan, Product product, unsigned int poolSize, SampleFile& samples)
  {
    const ProductDatabase database(product, plan.workDirectory, PoolVariant(product));
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString(), poolSize);
    OdbcPoolContender driver(database.OdbcConnectionString(), poolSize);
    // The note holds for all pool sizes, so only the call for the first one writes it.
    if (poolSize == plan.poolSizes.front())
    {
      samples.WriteNote(ToString(product),
                        "Pool of connections: connection options " + VariantName(database.GetOptions()));
    }

    // The plug-in has to stay first: entrants.front() below is the contender that runs when
    // threads and connections differ in number.
    const std::vector<Entrant> entrants = { { PluginName, &plugin }, { DriverName, &driver } };
    Workload workload(*std::max_element(plan.poolObjectSizes.begin(), plan.poolObjectSizes.end()));
    for (size_t size : plan.poolObjectSizes)
    {
      WarmUp(workload, entrants, size);
      for (size_t repetition = 0; repetition < plan.poolRepetitions; repetition++)
      {
        // Thread counts take turns as well: with counts 1, 4 and 16, repetition 1 runs 4, 16, 1.
        // In a pool of 4 the bare driver joins only at 4.
        for (unsigned int threads : Rotated(plan.poolThreadCounts, repetition))
        {
          // The bare driver has one connection per thread, so it runs only with as many threads as connections
          const std::vector<Entrant> running =
              (threads == poolSize ? Rotated(entrants, repetition) : std::vector<Entrant>{ entrants.front() });
          for (const Entrant& entrant : running)
          {
            WriteBatch(
                samples, "pool", product, entrant.name, PoolVariantName(poolSize, threads), size, repetition,
                RunThreadedBatch(workload, *entrant.contender, size, plan.OperationsPerBatch(size, threads), threads));
          }
        }
      }
    }
  }


  // Measures how long small creates take while another thread stores large objects through the
  // same pool, or, when beside is false, without it. The two calls are meant to be compared.
  void MeasureBigWriter(const Plan& plan, Product product, unsigned int poolSize, bool beside, SampleFile& samples)
  {
    const ProductDatabase database(product, plan.workDirectory, PoolVariant(product));
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString(), poolSize);
    Workload workload(std::max(plan.bigWriterObjectSize, plan.bigWriterSmallSize));
    workload.RunBatch(plugin, plan.bigWriterSmallSize, WarmUpObjects);

    // Threads 0 to small - 1 create small objects, the next one stops them all in time, the last writes large ones
    const size_t small = plan.bigWriterSmallThreads;
    std::atomic<bool> stopping(false);
    std::atomic<size_t> largeWritten(0);
    // One list per small thread, so they record their times without a lock; the lists are joined
    // after the threads have ended.
    std::vector<std::vector<double>> latencies(small);
    RunInThreads(small + 1 + (beside ? 1 : 0),
                 [&](size_t thread)
                 {
                   // Each thread makes its uuids from a workload of its own, without content, so
                   // the threads share only the content of the outer one, which they read.
                   Workload uuids(0);
                   if (thread == small)
                   {
                     std::this_thread::sleep_for(std::chrono::seconds(plan.bigWriterSeconds));
                     stopping = true;
                     return;
                   }
                   // The flag is looked at between objects, so a create under way when time is up
                   // is finished, counted and removed. If one thread fails, the others carry on
                   // until then, and RunInThreads rethrows the failure afterwards.
                   while (!stopping)
                   {
                     const std::string uuid = uuids.NewUuid();
                     if (thread > small)
                     {
                       plugin.Create(uuid, workload.Content(), plan.bigWriterObjectSize);
                       largeWritten++;
                     }
                     else
                     {
                       // Only the create is timed. The remove below stays outside and keeps the
                       // table from growing during the run.
                       const Stopwatch stopwatch;
                       plugin.Create(uuid, workload.Content(), plan.bigWriterSmallSize);
                       latencies[thread].push_back(stopwatch.Seconds());
                     }
                     plugin.Remove(uuid);
                   }
                 });

    std::vector<double> all;
    for (const std::vector<double>& thread : latencies)
    {
      all.insert(all.end(), thread.begin(), thread.end());
    }
    // The percentile at 1 is the largest value, which fills the maximum.
    samples.Write(LatencySample{ ToString(product), poolSize, beside ? plan.bigWriterObjectSize : 0,
                                 plan.bigWriterSmallThreads, plan.bigWriterSeconds, plan.bigWriterSmallSize, all.size(),
                                 Percentile(all, 0.5), Percentile(all, 0.99), Percentile(all, 1) });
    if (beside)
    {
      samples.WriteNote(ToString(product), "Big writer, pool " + std::to_string(poolSize) + ": one thread stored " +
                                               std::to_string(largeWritten.load()) + " objects of " +
                                               SizeText(plan.bigWriterObjectSize) + " in " +
                                               std::to_string(plan.bigWriterSeconds) + " s");
    }
  }


  // Measures the memory of several large reads at the same moment, through a pool with one
  // connection for each of them.
  void MeasurePoolMemory(const Plan& plan, Product product, SampleFile& samples)
  {
    const ProductDatabase database(product, plan.workDirectory, PoolVariant(product));
    const unsigned int reads = plan.poolMemoryReads;
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString(), reads);
    std::vector<std::string> uuids;
    {
      // The block ends the host's copy of the object before the baseline, so the peak shows the
      // reads alone.
      Workload object(plan.memoryObjectSize);
      uuids = object.NewUuids(reads);
      object.CreateAll(plugin, uuids, plan.memoryObjectSize);
    }
    {
      Workload warmUp(MemoryWarmUpSize);
      // As many objects as threads gives one to each, so the plug-in has already served this many
      // callers at once when the baseline is taken.
      RunThreadedBatch(warmUp, plugin, MemoryWarmUpSize, reads, reads);
    }

    MemorySample sample{ ToString(product),
                         std::string(PluginName) + ", pool " + std::to_string(reads),
                         std::to_string(reads) + " reads at once",
                         reads * plan.memoryObjectSize,
                         StatusKiB("VmRSS"),
                         0,
                         0 };
    ResetPeakResidentMemory();
    {
      // Keeps all results alive together until the end of the block; each thread fills only its
      // own element.
      std::vector<Buffer> contents(reads);
      RunInThreads(reads, [&](size_t i) { contents[i] = plugin.Read(uuids[i]); });
      sample.peakKiB = StatusKiB("VmHWM");
      for (const Buffer& content : contents)
      {
        CheckSize(content, plan.memoryObjectSize);
      }
    }
    sample.afterKiB = StatusKiB("VmRSS");
    // Removal needs the uuids but no content, hence the workload of size 0; it comes after the
    // last reading of memory.
    Workload(0).RemoveAll(plugin, uuids);
    samples.Write(sample);
  }


  void MeasureTableSize(const Plan& plan, Product product, SampleFile& samples)
  {
    const ProductDatabase database(product, plan.workDirectory, 0);
    OdbcContender driver(database.OdbcConnectionString());
    const std::unique_ptr<NativeContender> native = database.OpenNative(driver);
    PluginContender plugin(plan.pluginPath, database.OdbcConnectionString());
    samples.WriteSetting("table row bytes", std::to_string(plan.tableRowSize));

    Workload workload(std::max(plan.tableObjectSize, plan.tableRowSize));
    // Counts only the rows loaded here, so the row counts in the labels hold for a table that was
    // empty at the start.
    size_t present = 0;
    // The row counts must ascend, as each round loads only the difference: 1000 and then 10000
    // load 1000 and 9000 rows. A smaller count after a larger one would wrap around in the
    // unsigned subtraction.
    for (size_t rows : plan.tableRows)
    {
      const Stopwatch stopwatch;
      native->BulkLoad(workload.NewUuids(rows - present), workload.Content(), plan.tableRowSize);
      present = rows;
      samples.WriteNote(ToString(product), "Table size: " + std::to_string(rows) +
                                               " rows present after a bulk load of " +
                                               std::to_string(stopwatch.Seconds()) + " s through the native API");
      Interleave(plan, product, "tablesize", std::to_string(rows) + " rows", workload,
                 { { PluginName, &plugin }, { NativeName, native.get() } }, { plan.tableObjectSize }, 0,
                 plan.repetitions, samples);
    }
  }


  namespace
  {
    // MariaDB's key spreads the server's uuids evenly only over an odd number of partitions
    unsigned int CountPartitions(const Plan& plan, Product product)
    {
      // A plan of 16 gives 17 partitions for MariaDB and 16 for PostgreSQL; 15 stays 15 for both.
      return plan.partitionCount + (product == Product::MariaDB && plan.partitionCount % 2 == 0 ? 1 : 0);
    }


    // Builds the SQL that replaces the plain table with a partitioned one of the same columns. It
    // drops the table without IF EXISTS, so the table has to be there. The partition clause is
    // appended to the CREATE statement, which therefore must not end in a semicolon.
    std::string PartitionedTableSql(Product product, unsigned int partitions)
    {
      if (product == Product::MariaDB)
      {
        return "DROP TABLE StorageArea; " + CreateStorageAreaSql(TolvaneDatabases::Dialect_MySQL) +
               " PARTITION BY KEY (uuid) PARTITIONS " + std::to_string(partitions);
      }

      std::string sql = "DROP TABLE StorageArea; " + CreateStorageAreaSql(TolvaneDatabases::Dialect_PostgreSQL) +
                        " PARTITION BY HASH (uuid);";
      // PostgreSQL's parent table stores no rows itself, so every remainder needs a partition, or
      // an insert that hashes to it fails. Two partitions give StorageArea_0 with remainder 0 and
      // StorageArea_1 with remainder 1.
      for (unsigned int remainder = 0; remainder < partitions; remainder++)
      {
        sql += "CREATE TABLE StorageArea_" + std::to_string(remainder) +
               " PARTITION OF StorageArea FOR VALUES WITH (MODULUS " + std::to_string(partitions) + ", REMAINDER " +
               std::to_string(remainder) + ");";
      }
      return sql;
    }


    // Fills one database with the plan's rows and notes the time, which includes making the uuids.
    // The connections are its own and are closed on return, before the measured ones are opened.
    void BulkLoad(const Plan& plan,
                  Product product,
                  const ProductDatabase& database,
                  Workload& workload,
                  const std::string& what,
                  SampleFile& samples)
    {
      OdbcContender driver(database.OdbcConnectionString());
      const std::unique_ptr<NativeContender> native = database.OpenNative(driver);
      const Stopwatch stopwatch;
      native->BulkLoad(workload.NewUuids(plan.partitionRows), workload.Content(), plan.partitionObjectSize);
      samples.WriteNote(ToString(product), "Partitions: " + std::to_string(plan.partitionRows) + " rows of " +
                                               SizeText(plan.partitionObjectSize) + " bulk-loaded into " + what +
                                               " in " + std::to_string(stopwatch.Seconds()) +
                                               " s through the native API");
    }
  } // namespace


  // Compares the plug-in on a plain table and on a partitioned one, each filled with the same
  // number of rows of the same size. The two tables live in databases of their own, so both can
  // stay open and take turns within each repetition.
  void MeasurePartitions(const Plan& plan, Product product, SampleFile& samples)
  {
    const ProductDatabase single(product, plan.workDirectory, 0);
    const ProductDatabase partitioned(product, plan.workDirectory, 0, "storage_benchmark_partitioned");
    single.Recreate();
    // Starts from a new database, whose table the SQL below drops and builds again with
    // partitions.
    partitioned.Recreate();
    const std::string sql = PartitionedTableSql(product, CountPartitions(plan, product));
    if (product == Product::PostgreSQL)
    {
      TolvaneTestSupport::RunPsql("storage_benchmark_partitioned", sql);
    }
    else
    {
      TolvaneTestSupport::RunMariaDB("storage_benchmark_partitioned", sql);
    }

    Workload workload(plan.partitionObjectSize);
    const std::string partitions = std::to_string(CountPartitions(plan, product)) + " partitions";
    BulkLoad(plan, product, single, workload, "one table", samples);
    BulkLoad(plan, product, partitioned, workload, partitions, samples);

    // Several plug-in contenders with different connection strings are open at once here, unlike
    // in the other scenarios, and each asks for Instance::Own.
    PluginContender onOneTable(plan.pluginPath, single.OdbcConnectionString(), 1, std::nullopt,
                               TolvaneHost::Instance::Own);
    PluginContender onPartitions(plan.pluginPath, partitioned.OdbcConnectionString(), 1, std::nullopt,
                                 TolvaneHost::Instance::Own);
    std::vector<Entrant> entrants = { { "plug-in, one table", &onOneTable },
                                      { "plug-in, " + partitions, &onPartitions } };

    // Whether planning each statement anew, which prunes the partitions before opening them, beats the prepared plan
    std::unique_ptr<PluginContender> customPlans;
    if (product == Product::PostgreSQL)
    {
      customPlans = std::make_unique<PluginContender>(
          plan.pluginPath, partitioned.OdbcConnectionString() + ";pqopt={options=-cplan_cache_mode=force_custom_plan}",
          1, std::nullopt, TolvaneHost::Instance::Own);
      entrants.push_back({ "plug-in, " + partitions + ", plan_cache_mode=force_custom_plan", customPlans.get() });
    }

    Interleave(plan, product, "partitions", std::to_string(plan.partitionRows) + " rows", workload, entrants,
               { plan.partitionObjectSize }, 0, plan.repetitions, samples);
  }
} // namespace TolvaneBenchmarks
