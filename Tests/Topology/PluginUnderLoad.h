// The real plug-in, started with a pool of 4 connections whose attempts are
// 1 s apart, and 8 host threads loading it from then on; and what a test
// says of the outcome. Made, stopped and destroyed by the test thread.

#pragma once

#include <HostLoad.h>
#include <StoragePluginHost.h>

#include <memory>
#include <string>

namespace TopologyTests
{
  const unsigned int POOL_SIZE = 4;
  const unsigned int RETRY_INTERVAL = 1; // seconds

  class PluginUnderLoad
  {
  public:
    // Throws std::runtime_error, with the plug-in's log, when it does not start.
    PluginUnderLoad(const std::string& connectionString, unsigned int maxConnectionRetries);

    TolvaneTestSupport::StoragePluginHost& GetPlugin()
    {
      return plugin_;
    }

    TolvaneTestSupport::Load& GetLoad()
    {
      return *load_;
    }

    unsigned int GetSeed() const
    {
      return seed_;
    }

    // Once the load is stopped: " error 36 x4 ..." for the failed operations
    static std::string DescribeFailures(const TolvaneTestSupport::Figures& figures);

    // Every failure says that waiting helps (36) or was a conflict repeated to the end (42)
    void ExpectOnlyTransientFailures(const TolvaneTestSupport::Figures& figures);

  private:
    TolvaneTestSupport::StoragePluginHost plugin_;
    unsigned int seed_;
    std::unique_ptr<TolvaneTestSupport::Load> load_;
  };
}
