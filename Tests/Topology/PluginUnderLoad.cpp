/*
 * Starts the plug-in, puts load on it, and turns the failure counts of a finished load into text
 * or test expectations. One random seed, drawn per object, drives the load and can be reported
 * afterwards.
 */
#include "PluginUnderLoad.h"

#include <HostLog.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace TopologyTests
{
  PluginUnderLoad::PluginUnderLoad(const std::string& connectionString, unsigned int maxConnectionRetries) :
    seed_(std::random_device()())
  {
    if (plugin_.Start(TolvaneTestSupport::MakeConfiguration(connectionString, maxConnectionRetries, RETRY_INTERVAL,
                                                            POOL_SIZE)) != 0)
    {
      throw std::runtime_error("the plug-in did not start:\n" + plugin_.DumpLog());
    }
    // Needs the started plug-in. Being the last member, load_ is destroyed before the plugin_ it
    // uses.
    load_ = std::make_unique<TolvaneTestSupport::Load>(plugin_.Get(), seed_);
  }


  std::string PluginUnderLoad::DescribeFailures(const TolvaneTestSupport::Figures& figures)
  {
    std::string text;
    for (const auto& failure : figures.failures)
    {
      // A count of 4 for code 36 adds " error 36 x4".
      text += " error " + std::to_string(failure.first) + " x" + std::to_string(failure.second);
    }
    return text.empty() ? " none" : text;
  }


  void PluginUnderLoad::ExpectOnlyTransientFailures(const TolvaneTestSupport::Figures& figures)
  {
    // With no failures nothing is checked, so the test passes.
    for (const auto& failure : figures.failures)
    {
      EXPECT_TRUE(failure.first == 36 || failure.first == 42)
          << "error " << failure.first << " x" << failure.second << "\n"
          << TolvaneTestSupport::DistinctErrors(plugin_.GetServices());
    }
  }
}
