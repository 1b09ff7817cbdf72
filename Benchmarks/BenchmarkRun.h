// The parent's side of a run: prepares each product's databases, then starts
// one child process per measurement (this program again, with --child and the
// forwarded options), one after the other. A child that fails is noted in the
// sample file and the run goes on. One thread.

#pragma once

#include "Plan.h"

#include <map>
#include <string>
#include <vector>

namespace TolvaneBenchmarks
{
  class BenchmarkRun
  {
  public:
    BenchmarkRun(const Plan& plan, const std::vector<std::string>& forwarded);

    // Starts the sample file afresh and ends it with the run's settings; 0 when every child succeeded
    int Run();

  private:
    void Prepare(Product product);

    void RunSingleConnectionScenarios(Product product);

    // One process per pool size: the plug-in registers once per process
    void RunPoolScenarios(Product product);

    // Each repetition runs both setups, in a rotating order, each in a fresh process
    void RunReplication(Product product);

    void RunTopology(Product product);

    // A setup's name and the environment of its child
    typedef std::vector<std::pair<std::string, std::map<std::string, std::string>>> Setups;

    // Each repetition runs every setup, each in a child of its own, in a rotating order
    void RunRotating(Product product, const std::string& scenario, const Setups& setups);

    bool Child(Product product,
               const std::vector<std::string>& task,
               const std::map<std::string, std::string>& environment = {});

    Plan plan_;
    std::vector<std::string> forwarded_; // what every child gets again
    std::string self_;
    unsigned int failures_;
  };
} // namespace TolvaneBenchmarks
