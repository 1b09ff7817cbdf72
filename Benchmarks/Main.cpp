// Runs the storage benchmark: the parent prepares the databases, starts one
// process per measurement (this program again, with --child), collects what
// they report and writes the report.

#include "Plan.h"
#include "Report.h"
#include "Results.h"
#include "Scenarios.h"
#include "Statistics.h"
#include "Workload.h"

#include <TestServers.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace
{
  using namespace TolvaneBenchmarks;

  const char* const Usage =
    "Usage: StorageBenchmark --plugin PATH --work DIR --output DIR [--smoke]\n"
    "                        [--products sqlite,postgresql,mariadb] [--baseline-plugin PATH]\n"
    "                        [--scenarios throughput,threads,options,memory,pool,bigwriter,poolmemory,\n"
    "                                     replication,tablesize]\n"
    "The servers' settings come from the file named by ODBC_STORAGE_TEST_SERVERS; those of the\n"
    "replicated servers, which the replication scenario needs, from ODBC_STORAGE_REPLICATION_SERVERS.\n"
    "For a profiler, one contender alone (the table must exist, as after a run):\n"
    "  StorageBenchmark --plugin PATH --work DIR --child alone PRODUCT CONTENDER create|read BYTES COUNT\n";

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
    Plan                      plan;
    std::vector<std::string>  child;        // the task of a child process; empty in the parent
    std::vector<std::string>  forwarded;    // what every child gets again
  };

  Arguments Parse(int argc, char** argv)
  {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool smoke = false;
    for (const std::string& argument : arguments)
    {
      smoke = smoke || argument == "--smoke";
    }
    Arguments parsed{smoke ? Plan::Smoke() : Plan::Full(), {}, {}};
    Plan& plan = parsed.plan;
    for (size_t i = 0; i < arguments.size(); i++)
    {
      const std::string& option = arguments[i];
      if (option == "--smoke")
      {
        parsed.forwarded.push_back(option);
        continue;
      }
      if (option == "--child")
      {
        parsed.child.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
        break;
      }
      if (i + 1 >= arguments.size())
      {
        throw std::invalid_argument(option + " needs a value\n" + Usage);
      }
      const std::string& value = arguments[++i];
      if (option == "--plugin")
      {
        plan.pluginPath = std::filesystem::absolute(value);
      }
      else if (option == "--baseline-plugin")
      {
        plan.baselinePluginPath = std::filesystem::absolute(value);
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
      else
      {
        throw std::invalid_argument("Unknown option " + option + "\n" + Usage);
      }
    }
    if (plan.pluginPath.empty() || plan.workDirectory.empty())
    {
      throw std::invalid_argument(std::string("--plugin and --work are needed\n") + Usage);
    }
    parsed.forwarded.insert(parsed.forwarded.end(),
                            {"--plugin", plan.pluginPath, "--work", plan.workDirectory});
    if (!plan.baselinePluginPath.empty())
    {
      parsed.forwarded.insert(parsed.forwarded.end(), {"--baseline-plugin", plan.baselinePluginPath});
    }
    return parsed;
  }

  const std::string& Task(const std::vector<std::string>& task, size_t index)
  {
    if (index >= task.size())
    {
      throw std::invalid_argument("Incomplete child task");
    }
    return task[index];
  }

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

  void RunChild(const Plan& plan, const std::vector<std::string>& task)
  {
    const std::string& scenario = Task(task, 0);
    const Product product = ParseProduct(Task(task, 1));
    if (scenario == "throughput")
    {
      MeasureThroughput(plan, product);
    }
    else if (scenario == "threads")
    {
      MeasureThreads(plan, product);
    }
    else if (scenario == "options")
    {
      MeasureOptions(plan, product, std::stoul(Task(task, 2)), std::stoul(Task(task, 3)));
    }
    else if (scenario == "memory")
    {
      MeasureMemory(plan, product, Task(task, 2), ParseOperation(Task(task, 3)), Task(task, 4));
    }
    else if (scenario == "pool")
    {
      MeasurePool(plan, product, static_cast<unsigned int>(std::stoul(Task(task, 2))));
    }
    else if (scenario == "bigwriter")
    {
      MeasureBigWriter(plan, product, static_cast<unsigned int>(std::stoul(Task(task, 2))), Task(task, 3) == "beside",
                       task.size() > 4 ? Task(task, 4) : PluginName);
    }
    else if (scenario == "poolmemory")
    {
      MeasurePoolMemory(plan, product);
    }
    else if (scenario == "replication")
    {
      MeasureReplication(plan, product, Task(task, 2), std::stoul(Task(task, 3)));
    }
    else if (scenario == "tablesize")
    {
      MeasureTableSize(plan, product);
    }
    else if (scenario == "alone")
    {
      MeasureAlone(plan, product, Task(task, 2), ParseOperation(Task(task, 3)), std::stoul(Task(task, 4)),
                   std::stoul(Task(task, 5)));
    }
    else
    {
      throw std::invalid_argument("Unknown scenario " + scenario);
    }
  }

  // Starts the children and gathers their records; a failed child is noted and the run goes on
  class Parent
  {
  public:
    explicit Parent(const Arguments& arguments) :
      plan_(arguments.plan),
      forwarded_(arguments.forwarded),
      self_(std::filesystem::read_symlink("/proc/self/exe")),
      failures_(0)
    {
    }

    int Run()
    {
      const Stopwatch stopwatch;
      Workload uuids(0);
      for (Product product : plan_.products)
      {
        Prepare(product);
        const std::string key = ToKey(product);
        for (const char* scenario : {"throughput", "threads"})
        {
          if (plan_.Runs(scenario))
          {
            Child(product, {scenario, key});
          }
        }
        if (plan_.Runs("options"))
        {
          for (size_t repetition = 0; repetition < plan_.repetitions; repetition++)
          {
            for (size_t variant = 0; variant < OptionVariants(product).size(); variant++)
            {
              const size_t rotated = (variant + repetition) % OptionVariants(product).size();
              Child(product, {"options", key, std::to_string(rotated), std::to_string(repetition)});
            }
          }
        }
        if (plan_.Runs("memory"))
        {
          for (const char* contender : {PluginName, DriverName, NativeName})
          {
            const std::string uuid = uuids.NewUuid();
            if (Child(product, {"memory", key, contender, "create", uuid}))
            {
              Child(product, {"memory", key, contender, "read", uuid});
            }
          }
        }
        RunPoolScenarios(product);
        if (plan_.Runs("replication") && product != Product::SQLite)
        {
          RunReplication(product);
        }
        // Last, as it leaves the table full
        if (plan_.Runs("tablesize"))
        {
          Child(product, {"tablesize", key});
        }
      }
      WriteReport(plan_, results_, stopwatch.Seconds());
      std::cerr << "Report written to " << plan_.outputDirectory << "/results.md; " << failures_
                << " measurement(s) failed" << std::endl;
      return failures_ == 0 ? 0 : 1;
    }

  private:
    // Each repetition runs both setups, in a rotating order, each in a fresh process
    void RunReplication(Product product)
    {
      const char* replicated = std::getenv(ReplicationServersVariable);
      if (replicated == nullptr || *replicated == '\0')
      {
        results_.Add(Note{ToString(product), std::string("Replication not measured: ") + ReplicationServersVariable +
                                             " names no replicated servers (Benchmarks/run.sh starts them)"});
        return;
      }
      const std::vector<std::pair<std::string, std::map<std::string, std::string>>> setups = {
        {SingleServerName, {}}, {ReplicatedName(product), {{"ODBC_STORAGE_TEST_SERVERS", replicated}}}};
      for (size_t repetition = 0; repetition < plan_.repetitions; repetition++)
      {
        for (size_t i = 0; i < setups.size(); i++)
        {
          const auto& setup = setups[(i + repetition) % setups.size()];
          Child(product, {"replication", ToKey(product), setup.first, std::to_string(repetition)}, setup.second);
        }
      }
    }

    void Prepare(Product product)
    {
      const size_t variants = plan_.Runs("options") ? OptionVariants(product).size() : 1;
      for (size_t variant = 0; variant < variants; variant++)
      {
        ProductDatabase(product, plan_.workDirectory, variant).Recreate();
      }
      if (PoolVariant(product) >= variants)
      {
        ProductDatabase(product, plan_.workDirectory, PoolVariant(product)).Recreate();
      }
    }

    // One process per pool size: the plug-in registers once per process
    void RunPoolScenarios(Product product)
    {
      const std::string key = ToKey(product);
      if (plan_.Runs("pool"))
      {
        for (unsigned int poolSize : plan_.poolSizes)
        {
          Child(product, {"pool", key, std::to_string(poolSize)});
        }
      }
      if (plan_.Runs("bigwriter"))
      {
        for (unsigned int poolSize : plan_.bigWriterPoolSizes)
        {
          for (const char* company : {"alone", "beside"})
          {
            Child(product, {"bigwriter", key, std::to_string(poolSize), company});
            if (!plan_.baselinePluginPath.empty())
            {
              Child(product, {"bigwriter", key, std::to_string(poolSize), company, BaselineName});
            }
          }
        }
      }
      if (plan_.Runs("poolmemory"))
      {
        Child(product, {"poolmemory", key});
      }
    }

    bool Child(Product product, const std::vector<std::string>& task,
               const std::map<std::string, std::string>& environment = {})
    {
      std::vector<std::string> command = {self_};
      command.insert(command.end(), forwarded_.begin(), forwarded_.end());
      command.push_back("--child");
      command.insert(command.end(), task.begin(), task.end());

      std::string description;
      for (const std::string& word : task)
      {
        description += (description.empty() ? "" : " ") + word;
      }
      const Stopwatch stopwatch;
      const TolvaneTestSupport::ProcessResult result = TolvaneTestSupport::RunProcess(command, environment, "");
      std::istringstream lines(result.standardOutput);
      std::string line;
      while (std::getline(lines, line))
      {
        results_.Parse(line);
      }
      std::cerr << "[" << static_cast<int>(stopwatch.Seconds()) << " s] " << description
                << (result.exitCode == 0 ? "" : ": FAILED with exit code " + std::to_string(result.exitCode)) << std::endl;
      if (result.exitCode != 0)
      {
        std::cerr << result.standardError << std::endl;
        std::string reason = result.standardError.substr(0, 600);
        for (char& c : reason)
        {
          c = (c == '\n' || c == '\t') ? ' ' : c;
        }
        results_.Add(Note{ToString(product), "FAILED: " + description + ": " + reason});
        failures_++;
        return false;
      }
      return true;
    }

    Plan                      plan_;
    std::vector<std::string>  forwarded_;
    std::string               self_;
    Results                   results_;
    unsigned int              failures_;
  };

  // The drivers are registered where the servers' script wrote them, unless the caller chose otherwise
  void RegisterDrivers()
  {
    if (std::getenv("ODBCSYSINI") == nullptr)
    {
      const std::string directory = TolvaneTestSupport::TestServers::Get().Value("ODBCSYSINI");
      setenv("ODBCSYSINI", directory.c_str(), 1);
      setenv("ODBCINI", (directory + "/odbc.ini").c_str(), 1);
    }
  }
}

int main(int argc, char** argv)
{
  try
  {
    const Arguments arguments = Parse(argc, argv);
    RegisterDrivers();
    if (!arguments.child.empty())
    {
      RunChild(arguments.plan, arguments.child);
      return 0;
    }
    if (arguments.plan.outputDirectory.empty())
    {
      throw std::invalid_argument(std::string("--output is needed\n") + Usage);
    }
    return Parent(arguments).Run();
  }
  catch (const std::exception& e)
  {
    std::cerr << "StorageBenchmark: " << e.what() << std::endl;
    return 2;
  }
}
