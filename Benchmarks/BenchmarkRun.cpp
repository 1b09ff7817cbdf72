/*
 * Drives a benchmark run from the parent process and does no measuring itself. The sample file is
 * started afresh first; then, product by product, the databases are recreated and the selected
 * scenarios are turned into task word lists. Each list goes through Child, which blocks until its
 * process ends, so measurements do not overlap. The parent opens the sample file for short moments
 * between children to add notes, and once more after the last child for the settings. Failed
 * children are counted and decide the exit code at the end.
 */
#include "BenchmarkRun.h"

#include "SampleFile.h"
#include "Scenarios.h"
#include "Statistics.h"
#include "Workload.h"

#include <TestServers.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <thread>

namespace TolvaneBenchmarks
{
  namespace
  {
    // The formatted text takes 23 characters and a NUL, well inside the 64 bytes. std::gmtime
    // returns a shared static buffer, which is fine here because the parent runs in one thread.
    std::string UtcNow()
    {
      char text[64];
      const std::time_t now = std::time(nullptr);
      std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
      return text;
    }
  } // namespace


  // The link /proc/self/exe resolves to the running binary itself, so children start the same
  // program whatever the working directory or argv[0] is. If it cannot be read, the constructor
  // throws and no run begins.
  BenchmarkRun::BenchmarkRun(const Plan& plan, const std::vector<std::string>& forwarded) :
    plan_(plan),
    forwarded_(forwarded),
    self_(std::filesystem::read_symlink("/proc/self/exe")),
    failures_(0)
  {
  }


  int BenchmarkRun::Run()
  {
    const Stopwatch stopwatch;
    SampleFile::Start(plan_.outputDirectory);
    for (Product product : plan_.products)
    {
      // Has to come before the product's children are started: they work on the databases
      // recreated here.
      Prepare(product);
      RunSingleConnectionScenarios(product);
      RunPoolScenarios(product);
      // SQLite runs inside the process and has no server that could be replicated or placed
      // elsewhere, so the server scenarios skip it.
      if (plan_.Runs("replication") && product != Product::SQLite)
      {
        RunReplication(product);
      }
      if (plan_.Runs("topology") && product != Product::SQLite)
      {
        RunTopology(product);
      }
      // Last, as it leaves the table full
      if (plan_.Runs("tablesize"))
      {
        Child(product, { "tablesize", ToKey(product) });
      }
      if (plan_.Runs("partitions") && product != Product::SQLite)
      {
        Child(product, { "partitions", ToKey(product) });
      }
    }
    SampleFile samples(plan_.outputDirectory);
    samples.WriteSetting("finished", UtcNow());
    samples.WriteSetting("minutes", std::to_string(stopwatch.Seconds() / 60));
    // The standard library reports 0 when it cannot tell the number of cores.
    samples.WriteSetting("cores", std::to_string(std::thread::hardware_concurrency()));
    samples.WriteSetting("smoke", plan_.smoke ? "yes" : "no");
    std::cerr << "Samples written to " << plan_.outputDirectory << "/samples.tsv; " << failures_
              << " measurement(s) failed" << std::endl;
    return failures_ == 0 ? 0 : 1;
  }


  void BenchmarkRun::Prepare(Product product)
  {
    // There is one database per option variant, but without the options scenario variant 0 alone
    // is recreated.
    const size_t variants = plan_.Runs("options") ? OptionVariants(product).size() : 1;
    for (size_t variant = 0; variant < variants; variant++)
    {
      ProductDatabase(product, plan_.workDirectory, variant).Recreate();
    }
    // The pool variant's database is needed even when the loop above did not reach it. With
    // variants = 1 and a pool variant of 2 it is recreated here; with a pool variant of 0 it
    // already was.
    if (PoolVariant(product) >= variants)
    {
      ProductDatabase(product, plan_.workDirectory, PoolVariant(product)).Recreate();
    }
  }


  void BenchmarkRun::RunSingleConnectionScenarios(Product product)
  {
    const std::string key = ToKey(product);
    if (plan_.Runs("throughput"))
    {
      Child(product, { "throughput", key });
    }
    if (plan_.Runs("options"))
    {
      const size_t variants = OptionVariants(product).size();
      for (size_t repetition = 0; repetition < plan_.repetitions; repetition++)
      {
        for (size_t variant = 0; variant < variants; variant++)
        {
          // Shifts the starting point by one per repetition: three variants run as 0 1 2, then 1 2
          // 0, then 2 0 1. A slow drift of the machine thus does not hit the same variant each
          // time.
          const size_t rotated = (variant + repetition) % variants;
          Child(product, { "options", key, std::to_string(rotated), std::to_string(repetition) });
        }
      }
    }
    if (plan_.Runs("bound"))
    {
      // Without a bound and with the default, alternately
      const std::vector<std::string> bounds = { "0", "120" };
      for (size_t repetition = 0; repetition < plan_.repetitions; repetition++)
      {
        for (size_t i = 0; i < bounds.size(); i++)
        {
          // Repetition 0 runs 0 then 120, repetition 1 runs 120 then 0.
          Child(product, { "bound", key, bounds[(i + repetition) % bounds.size()], std::to_string(repetition) });
        }
      }
    }
    if (plan_.Runs("ranges"))
    {
      Child(product, { "ranges", key });
    }
    if (plan_.Runs("memory"))
    {
      Workload uuids(0);
      for (const char* contender : { PluginName, DriverName })
      {
        // Both children get the same uuid, so the reading process finds the object that the
        // creating process stored. When the create fails, the read is skipped, as it would have
        // nothing to read.
        const std::string uuid = uuids.NewUuid();
        if (Child(product, { "memory", key, contender, "create", uuid }))
        {
          Child(product, { "memory", key, contender, "read", uuid });
        }
      }
    }
  }


  void BenchmarkRun::RunPoolScenarios(Product product)
  {
    const std::string key = ToKey(product);
    if (plan_.Runs("pool"))
    {
      for (unsigned int poolSize : plan_.poolSizes)
      {
        Child(product, { "pool", key, std::to_string(poolSize) });
      }
    }
    if (plan_.Runs("bigwriter"))
    {
      for (unsigned int poolSize : plan_.bigWriterPoolSizes)
      {
        for (const char* company : { "alone", "beside" })
        {
          Child(product, { "bigwriter", key, std::to_string(poolSize), company });
        }
      }
    }
    if (plan_.Runs("poolmemory"))
    {
      Child(product, { "poolmemory", key });
    }
  }


  void BenchmarkRun::RunReplication(Product product)
  {
    const char* replicated = std::getenv(ReplicationServersVariable);
    // Unset and empty count alike as not configured. This leaves a note but no failure, so the
    // exit code can still be 0.
    if (replicated == nullptr || *replicated == '\0')
    {
      SampleFile(plan_.outputDirectory)
          .WriteNote(ToString(product), std::string("Replication not measured: ") + ReplicationServersVariable +
                                            " names no replicated servers (Benchmarks/run.sh starts them)");
      return;
    }
    // The single server's child gets no extra environment, while the replicated one has
    // ODBC_STORAGE_TEST_SERVERS pointed at the other servers for that child alone.
    const Setups setups = { { SingleServerName, {} },
                            { ReplicatedName(product), { { "ODBC_STORAGE_TEST_SERVERS", replicated } } } };
    RunRotating(product, "replication", setups);
  }


  // Every setup whose servers run
  void BenchmarkRun::RunTopology(Product product)
  {
    Setups setups;
    for (const TopologySetup& setup : TopologySetups(product))
    {
      std::map<std::string, std::string> environment;
      // A setup without a variable needs no servers of its own and runs with an empty environment
      // map.
      if (setup.serversVariable != nullptr)
      {
        const char* servers = std::getenv(setup.serversVariable);
        if (servers == nullptr || *servers == '\0')
        {
          SampleFile(plan_.outputDirectory)
              .WriteNote(ToString(product), std::string("Not measured: ") + setup.name + ", since " +
                                                setup.serversVariable +
                                                " names no servers (Benchmarks/run.sh starts them)");
          continue;
        }
        environment["ODBC_STORAGE_TEST_SERVERS"] = servers;
      }
      setups.emplace_back(setup.name, environment);
    }
    RunRotating(product, "topology", setups);
  }


  // With no setups the inner loop is not entered, so the modulo by setups.size() cannot divide by
  // zero.
  void BenchmarkRun::RunRotating(Product product, const std::string& scenario, const Setups& setups)
  {
    for (size_t repetition = 0; repetition < plan_.repetitions; repetition++)
    {
      for (size_t i = 0; i < setups.size(); i++)
      {
        const auto& setup = setups[(i + repetition) % setups.size()];
        Child(product, { scenario, ToKey(product), setup.first, std::to_string(repetition) }, setup.second);
      }
    }
  }


  bool BenchmarkRun::Child(Product product,
                           const std::vector<std::string>& task,
                           const std::map<std::string, std::string>& environment)
  {
    std::vector<std::string> command = { self_ };
    command.insert(command.end(), forwarded_.begin(), forwarded_.end());
    // Must follow the forwarded options: the child's parser takes everything after --child as the
    // task and stops reading options there.
    command.push_back("--child");
    command.insert(command.end(), task.begin(), task.end());

    std::string description;
    for (const std::string& word : task)
    {
      description += (description.empty() ? "" : " ") + word;
    }
    const Stopwatch stopwatch;
    const TolvaneTestSupport::ProcessResult result = TolvaneTestSupport::RunProcess(command, environment, "");
    std::cerr << "[" << static_cast<int>(stopwatch.Seconds()) << " s] " << description
              << (result.exitCode == 0 ? "" : ": FAILED with exit code " + std::to_string(result.exitCode))
              << std::endl;
    if (result.exitCode == 0)
    {
      return true;
    }
    std::cerr << result.standardError << std::endl;
    // The note is one field of a tab-separated line, so the error text is cut to 600 characters
    // and its line breaks and tabs become spaces; otherwise it would split the record. The full
    // text has gone to standard error.
    std::string reason = result.standardError.substr(0, 600);
    for (char& c : reason)
    {
      c = (c == '\n' || c == '\t') ? ' ' : c;
    }
    SampleFile(plan_.outputDirectory).WriteNote(ToString(product), "FAILED: " + description + ": " + reason);
    failures_++;
    return false;
  }
} // namespace TolvaneBenchmarks
