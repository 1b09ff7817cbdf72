// Runs the storage benchmark: the parent prepares the databases and starts one
// process per measurement (this program again, with --child), each of which
// appends its samples to the run's sample file; Benchmarks/report.py writes
// the report from it.

#include "Plan.h"
#include "SampleFile.h"
#include "Scenarios.h"
#include "Statistics.h"
#include "Workload.h"

#include <TestServers.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace
{
  using namespace TolvaneBenchmarks;

  const char* const Usage =
      "Usage: StorageBenchmark --plugin PATH --work DIR --output DIR [--smoke]\n"
      "                        [--products sqlite,postgresql,mariadb]\n"
      "                        [--scenarios throughput,options,memory,pool,bigwriter,poolmemory,\n"
      "                                     replication,tablesize]\n"
      "Writes DIR/samples.tsv. The servers' settings come from the file named by ODBC_STORAGE_TEST_SERVERS;\n"
      "those of the replicated servers, which the replication scenario needs, from\n"
      "ODBC_STORAGE_REPLICATION_SERVERS.\n";

  std::vector<std::string> Split(const std::string& text)
  {
    std::vector<std::string> items;
    std::istringstream       stream(text);
    std::string              item;
    while (std::getline(stream, item, ','))
    {
      items.push_back(item);
    }
    return items;
  }


  struct Arguments
  {
    Plan                     plan;
    std::vector<std::string> child;     // the task of a child process; empty in the parent
    std::vector<std::string> forwarded; // what every child gets again
  };


  // An option that takes a value
  void SetOption(Plan& plan, const std::string& option, const std::string& value)
  {
    if (option == "--plugin")
    {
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


  Arguments Parse(int argc, char** argv)
  {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool                     smoke = std::find(arguments.begin(), arguments.end(), "--smoke") != arguments.end();
    Arguments                      parsed{ smoke ? Plan::Smoke() : Plan::Full(), {}, {} };
    Plan&                          plan = parsed.plan;
    for (size_t i = 0; i < arguments.size(); i++)
    {
      const std::string& option = arguments[i];
      if (option == "--smoke")
      {
        parsed.forwarded.push_back(option);
      }
      else if (option == "--child")
      {
        parsed.child.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
        break;
      }
      else if (i + 1 < arguments.size())
      {
        SetOption(plan, option, arguments[++i]);
      }
      else
      {
        throw std::invalid_argument(option + " needs a value\n" + Usage);
      }
    }
    if (plan.pluginPath.empty() || plan.workDirectory.empty() || plan.outputDirectory.empty())
    {
      throw std::invalid_argument(std::string("--plugin, --work and --output are needed\n") + Usage);
    }
    parsed.forwarded.insert(parsed.forwarded.end(), { "--plugin", plan.pluginPath, "--work", plan.workDirectory,
                                                      "--output", plan.outputDirectory });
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
    const Product      product = ParseProduct(Task(task, 1));
    SampleFile         samples(plan.outputDirectory);
    if (scenario == "throughput")
    {
      MeasureThroughput(plan, product, samples);
    }
    else if (scenario == "options")
    {
      MeasureOptions(plan, product, std::stoul(Task(task, 2)), std::stoul(Task(task, 3)), samples);
    }
    else if (scenario == "memory")
    {
      MeasureMemory(plan, product, Task(task, 2), ParseOperation(Task(task, 3)), Task(task, 4), samples);
    }
    else if (scenario == "pool")
    {
      MeasurePool(plan, product, static_cast<unsigned int>(std::stoul(Task(task, 2))), samples);
    }
    else if (scenario == "bigwriter")
    {
      MeasureBigWriter(plan, product, static_cast<unsigned int>(std::stoul(Task(task, 2))), Task(task, 3) == "beside",
                       samples);
    }
    else if (scenario == "poolmemory")
    {
      MeasurePoolMemory(plan, product, samples);
    }
    else if (scenario == "replication")
    {
      MeasureReplication(plan, product, Task(task, 2), std::stoul(Task(task, 3)), samples);
    }
    else if (scenario == "tablesize")
    {
      MeasureTableSize(plan, product, samples);
    }
    else
    {
      throw std::invalid_argument("Unknown scenario " + scenario);
    }
  }


  std::string UtcNow()
  {
    char              text[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
    return text;
  }


  // Starts the children one after the other; a failed child is noted and the run goes on
  class Parent
  {
  public:
    explicit Parent(const Arguments& arguments) :
      plan_(arguments.plan), forwarded_(arguments.forwarded), self_(std::filesystem::read_symlink("/proc/self/exe")),
      failures_(0)
    {
    }

    int Run()
    {
      const Stopwatch stopwatch;
      SampleFile::Start(plan_.outputDirectory);
      for (Product product : plan_.products)
      {
        Prepare(product);
        RunSingleConnectionScenarios(product);
        RunPoolScenarios(product);
        if (plan_.Runs("replication") && product != Product::SQLite)
        {
          RunReplication(product);
        }
        // Last, as it leaves the table full
        if (plan_.Runs("tablesize"))
        {
          Child(product, { "tablesize", ToKey(product) });
        }
      }
      SampleFile samples(plan_.outputDirectory);
      samples.WriteSetting("finished", UtcNow());
      samples.WriteSetting("minutes", std::to_string(stopwatch.Seconds() / 60));
      samples.WriteSetting("cores", std::to_string(std::thread::hardware_concurrency()));
      samples.WriteSetting("smoke", plan_.smoke ? "yes" : "no");
      std::cerr << "Samples written to " << plan_.outputDirectory << "/samples.tsv; " << failures_
                << " measurement(s) failed" << std::endl;
      return failures_ == 0 ? 0 : 1;
    }

  private:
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

    void RunSingleConnectionScenarios(Product product)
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
            const size_t rotated = (variant + repetition) % variants;
            Child(product, { "options", key, std::to_string(rotated), std::to_string(repetition) });
          }
        }
      }
      if (plan_.Runs("memory"))
      {
        Workload uuids(0);
        for (const char* contender : { PluginName, DriverName })
        {
          const std::string uuid = uuids.NewUuid();
          if (Child(product, { "memory", key, contender, "create", uuid }))
          {
            Child(product, { "memory", key, contender, "read", uuid });
          }
        }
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

    // Each repetition runs both setups, in a rotating order, each in a fresh process
    void RunReplication(Product product)
    {
      const char* replicated = std::getenv(ReplicationServersVariable);
      if (replicated == nullptr || *replicated == '\0')
      {
        SampleFile(plan_.outputDirectory)
            .WriteNote(ToString(product), std::string("Replication not measured: ") + ReplicationServersVariable +
                                              " names no replicated servers (Benchmarks/run.sh starts them)");
        return;
      }
      const std::vector<std::pair<std::string, std::map<std::string, std::string>>> setups = {
        { SingleServerName, {} }, { ReplicatedName(product), { { "ODBC_STORAGE_TEST_SERVERS", replicated } } }
      };
      for (size_t repetition = 0; repetition < plan_.repetitions; repetition++)
      {
        for (size_t i = 0; i < setups.size(); i++)
        {
          const auto& setup = setups[(i + repetition) % setups.size()];
          Child(product, { "replication", ToKey(product), setup.first, std::to_string(repetition) }, setup.second);
        }
      }
    }

    bool Child(Product                                   product,
               const std::vector<std::string>&           task,
               const std::map<std::string, std::string>& environment = {})
    {
      std::vector<std::string> command = { self_ };
      command.insert(command.end(), forwarded_.begin(), forwarded_.end());
      command.push_back("--child");
      command.insert(command.end(), task.begin(), task.end());

      std::string description;
      for (const std::string& word : task)
      {
        description += (description.empty() ? "" : " ") + word;
      }
      const Stopwatch                         stopwatch;
      const TolvaneTestSupport::ProcessResult result = TolvaneTestSupport::RunProcess(command, environment, "");
      std::cerr << "[" << static_cast<int>(stopwatch.Seconds()) << " s] " << description
                << (result.exitCode == 0 ? "" : ": FAILED with exit code " + std::to_string(result.exitCode))
                << std::endl;
      if (result.exitCode == 0)
      {
        return true;
      }
      std::cerr << result.standardError << std::endl;
      std::string reason = result.standardError.substr(0, 600);
      std::replace_if(
          reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
      SampleFile(plan_.outputDirectory).WriteNote(ToString(product), "FAILED: " + description + ": " + reason);
      failures_++;
      return false;
    }

    Plan                     plan_;
    std::vector<std::string> forwarded_;
    std::string              self_;
    unsigned int             failures_;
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
} // namespace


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
    return Parent(arguments).Run();
  }
  catch (const std::exception& e)
  {
    std::cerr << "StorageBenchmark: " << e.what() << std::endl;
    return 2;
  }
}
