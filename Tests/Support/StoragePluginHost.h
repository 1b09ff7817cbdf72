// The real plug-in loaded by the substitute host, as the server would: one
// life cycle per test process, since the plug-in's state is process-wide.

#pragma once

#include "ContentTypes.h"
#include "TestHostServices.h"

#include <Host/PluginHost.h>

#include <memory>
#include <string>

namespace TolvaneTestSupport
{
  class StoragePluginHost
  {
  public:
    explicit StoragePluginHost(const std::string& hostVersion = "mainline");

    // Loads the plug-in and initializes it with this configuration.
    int32_t Start(const std::string& configuration);

    TolvaneHost::PluginHost& Get()
    {
      return host_;
    }

    TestHostServices& GetServices()
    {
      return services_;
    }

    bool HasLogged(TolvaneHost::LogLevel level, const std::string& message);

    bool HasLoggedStartingWith(const std::string& prefix);

    // Every entry, one per line with its level, for failure messages.
    std::string DumpLog();

  private:
    explicit StoragePluginHost(std::unique_ptr<TestHostServices> services);

    TestHostServices& services_; // owned by host_
    TolvaneHost::PluginHost host_;
  };

  // Reproducible bytes of any value, zero bytes included.
  std::string MakeContent(size_t size, unsigned int seed);


  // The host configuration of an enabled ODBC storage area; the pool's size
  // is left to its default when it is 1.
  std::string MakeConfiguration(const std::string& connectionString,
                                unsigned int maxConnectionRetries = 10,
                                unsigned int connectionRetryInterval = 5,
                                unsigned int connectionPoolSize = 1);

  // The same configuration with one more unsigned key in its "Odbc" section (or that key's new value).
  std::string WithOdbcOption(const std::string& configuration, const std::string& key, unsigned int value);
} // namespace TolvaneTestSupport
