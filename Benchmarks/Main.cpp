// Runs the storage benchmark: the parent (BenchmarkRun) starts one process per
// measurement, this program again with --child, each of which appends its
// samples to the run's sample file; Benchmarks/report.py writes the report
// from it.

#include "BenchmarkRun.h"
#include "Scenarios.h"

#include <TestServers.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace
{
  using namespace TolvaneBenchmarks;

  // Appended to the messages of the argument errors, which main prints before it exits with 2.
  const char* const Usage =
      "Usage: StorageBenchmark --plugin PATH --work DIR --output DIR [--smoke]\n                        [--products sqlite,postgresql,mariadb]\n                        [--scenarios throughput,options,ranges,memory,pool,bigwriter,\n                                     poolmemory,replication,topology,tablesize,bound,partitions]\n                        [--partition-rows N]\n--partition-rows: the rows in each table of the partitions scenario (1000000 by default).\nWrites DIR/samples.tsv. The servers' settings come from the file named by ODBC_STORAGE_TEST_SERVERS;\nthose of the replicated servers, which the replication scenario needs, from\nODBC_STORAGE_REPLICATION_SERVERS; those of the Patroni cluster behind HAProxy, which part of the\ntopology scenario needs, from ODBC_STORAGE_FAILOVER_SERVERS.\n";

  // Empty items in the middle are kept, so "a,,b" gives three items, while a trailing comma adds
  // none and an empty text gives an empty list.
  std::vector<std::string> Split(const std::string& text)
  {
    std::vector<std::string> items;
    std::istringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
    {
      items.push_back(item);
    }
    return items;
  }


  struct Arguments
  {
    Plan plan;
    std::vector<std::string> child;     // the task of a child process; empty in the parent
    std::vector<std::string> forwarded; // what every child gets again
  };


  // An option that takes a value
  void SetOption(Plan& plan, const std::string& option, const std::string& value)
  {
    if (option == "--plugin")
    {
      // Paths are made absolute before they are stored, so the ones the parent hands on mean the
      // same place in a child, whatever its working directory.
      plan.pluginPath = std::filesystem::absolute(value);
    }
    else if (option == "--work")
    {
      plan.workDirectory = std::filesystem::absolute(value);
    }
    else if (option == "--output")
    {
      plan.outputDirectory = std::filesystem::absolute(value);
    }
    else if (option == "--products")
    {
      // The list given replaces the plan's default products instead of adding to them.
      plan.products.clear();
      for (const std::string& key : Split(value))
      {
        plan.products.push_back(ParseProduct(key));
      }
    }
    else if (option == "--scenarios")
    {
      plan.scenarios = Split(value);
    }
    else if (option == "--partition-rows")
    {
      plan.partitionRows = std::stoul(value);
    }
    else
    {
      throw std::invalid_argument("Unknown option " + option + "\n" + Usage);
    }
  }


  // Works in two passes. The presence of --smoke is looked up first because it selects the plan
  // that the other options then change; applied in the order of the arguments, it would overwrite
  // settings made before it. The second pass reads the options and their values.
  Arguments Parse(int argc, char** argv)
  {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool smoke = std::find(arguments.begin(), arguments.end(), "--smoke") != arguments.end();
    Arguments parsed{ smoke ? Plan::Smoke() : Plan::Full(), {}, {} };
    Plan& plan = parsed.plan;
    for (size_t i = 0; i < arguments.size(); i++)
    {
      const std::string& option = arguments[i];
      if (option == "--smoke")
      {
        parsed.forwarded.push_back(option);
      }
      else if (option == "--child")
      {
        // Takes the rest of the line unparsed: "--child options sqlite 2 0" gives the task
        // options, sqlite, 2, 0. A child therefore has a non-empty task, and main tells parent and
        // child apart by that.
        parsed.child.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
        break;
      }
      else if (i + 1 < arguments.size())
      {
        // The increment consumes the value, so the loop goes on with the next option. An option in
        // last place has no value and ends in the error below, even if its name is unknown.
        SetOption(plan, option, arguments[++i]);
      }
      else
      {
        throw std::invalid_argument(option + " needs a value\n" + Usage);
      }
    }
    // Checked in the child as well, which is why the parent forwards all three.
    if (plan.pluginPath.empty() || plan.workDirectory.empty() || plan.outputDirectory.empty())
    {
      throw std::invalid_argument(std::string("--plugin, --work and --output are needed\n") + Usage);
    }
    parsed.forwarded.insert(parsed.forwarded.end(), { "--plugin", plan.pluginPath, "--work", plan.workDirectory,
                                                      "--output", plan.outputDirectory });
    return parsed;
  }


  // Checked access to a task word, so that a task that is too short ends in an error message and
  // not in a read past the vector's end. The reference stays valid as long as the task does.
  const std::string& Task(const std::vector<std::string>& task, size_t index)
  {
    if (index >= task.size())
    {
      throw std::invalid_argument("Incomplete child task");
    }
    return task[index];
  }


  // Compares with the names that ToString gives, so the words the parent sends for the memory
  // scenario, "create" and "read", have to match those names.
  Operation ParseOperation(const std::string& text)
  {
    for (Operation operation : AllOperations())
    {
      if (text == ToString(operation))
      {
        return operation;
      }
    }
    throw std::invalid_argument("Unknown operation " + text);
  }


  // Word 0 is the scenario and word 1 the product; the meaning of the rest depends on the
  // scenario. This layout is an agreement with the Child calls in BenchmarkRun, so a change to the
  // words there needs the same change here. A bad word throws, the process exits with 2, and the
  // parent records the measurement as failed.
  void RunChild(const Plan& plan, const std::vector<std::string>& task)
  {
    const std::string& scenario = Task(task, 0);
    const Product product = ParseProduct(Task(task, 1));
    SampleFile samples(plan.outputDirectory);
    if (scenario == "throughput")
    {
      MeasureThroughput(plan, product, samples);
    }
    else if (scenario == "options")
    {
      // Word 2 is the variant, word 3 the repetition.
      MeasureOptions(plan, product, std::stoul(Task(task, 2)), std::stoul(Task(task, 3)), samples);
    }
    else if (scenario == "ranges")
    {
      MeasureRanges(plan, product, samples);
    }
    else if (scenario == "memory")
    {
      // Words 2 to 4 are the contender, the operation and the uuid shared by the create and read
      // processes.
      MeasureMemory(plan, product, Task(task, 2), ParseOperation(Task(task, 3)), Task(task, 4), samples);
    }
    else if (scenario == "pool")
    {
      MeasurePool(plan, product, static_cast<unsigned int>(std::stoul(Task(task, 2))), samples);
    }
    else if (scenario == "bound")
    {
      MeasureBound(plan, product, static_cast<unsigned int>(std::stoul(Task(task, 2))), std::stoul(Task(task, 3)),
                   samples);
    }
    else if (scenario == "bigwriter")
    {
      // The parent sends "alone" or "beside"; a word other than "beside" counts as alone.
      MeasureBigWriter(plan, product, static_cast<unsigned int>(std::stoul(Task(task, 2))), Task(task, 3) == "beside",
                       samples);
    }
    else if (scenario == "poolmemory")
    {
      MeasurePoolMemory(plan, product, samples);
    }
    else if (scenario == "replication")
    {
      // The setup's name serves as a parameter here; which servers the process talks to was
      // settled by the environment the parent gave it.
      MeasureReplication(plan, product, Task(task, 2), std::stoul(Task(task, 3)), samples);
    }
    else if (scenario == "topology")
    {
      MeasureTopology(plan, product, Task(task, 2), std::stoul(Task(task, 3)), samples);
    }
    else if (scenario == "tablesize")
    {
      MeasureTableSize(plan, product, samples);
    }
    else if (scenario == "partitions")
    {
      MeasurePartitions(plan, product, samples);
    }
    else
    {
      throw std::invalid_argument("Unknown scenario " + scenario);
    }
  }


  // The drivers are registered where the servers' script wrote them, unless the caller chose otherwise
  void RegisterDrivers()
  {
    // The ODBC driver manager finds its driver and data source files through these variables, so
    // they must be set before the first ODBC handle is allocated. If the caller has set
    // ODBCSYSINI, both variables are left as they are; otherwise an existing ODBCINI is replaced
    // too, which keeps the two pointing into one directory.
    if (std::getenv("ODBCSYSINI") == nullptr)
    {
      const std::string directory = TolvaneTestSupport::TestServers::Get().Value("ODBCSYSINI");
      setenv("ODBCSYSINI", directory.c_str(), 1);
      setenv("ODBCINI", (directory + "/odbc.ini").c_str(), 1);
    }
  }
} // namespace


// Exit codes: a child returns 0 when its measurement finished; the parent returns 0, or 1 when
// some child failed; an exception gives 2 in either role. A child's message on standard error is
// what the parent copies into its failure note.
int main(int argc, char** argv)
{
  try
  {
    const Arguments arguments = Parse(argc, argv);
    // Comes before the scenarios, while the process has not yet used ODBC.
    RegisterDrivers();
    if (!arguments.child.empty())
    {
      RunChild(arguments.plan, arguments.child);
      return 0;
    }
    return BenchmarkRun(arguments.plan, arguments.forwarded).Run();
  }
  catch (const std::exception& e)
  {
    std::cerr << "StorageBenchmark: " << e.what() << std::endl;
    return 2;
  }
}
