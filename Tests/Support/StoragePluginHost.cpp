/*
 * Runs the plug-in inside a host whose services the test controls, and builds the JSON that
 * configures it. Start hands the configuration to the services, then loads and initializes the
 * plug-in; what it logs stays in the services, where the Has and Dump methods look it up.
 */
#include <StoragePluginHost.h>

#include <json/json.h>

#include <algorithm>

namespace TolvaneTestSupport
{
  StoragePluginHost::StoragePluginHost(const std::string& hostVersion) :
    StoragePluginHost(std::make_unique<TestHostServices>(hostVersion))
  {
  }


  // The reference is taken before the pointer moves into host_. This relies on services_ being
  // declared before host_, since members are initialized in the order of their declaration.
  StoragePluginHost::StoragePluginHost(std::unique_ptr<TestHostServices> services) :
    services_(*services),
    host_(std::move(services))
  {
  }


  int32_t StoragePluginHost::Start(const std::string& configuration)
  {
    services_.SetConfiguration(configuration);
    host_.Load(ODBC_STORAGE_PLUGIN);
    return host_.Initialize();
  }


  bool StoragePluginHost::HasLogged(TolvaneHost::LogLevel level, const std::string& message)
  {
    const std::vector<std::string> messages = services_.GetLogMessages(level);
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }


  bool StoragePluginHost::HasLoggedStartingWith(const std::string& prefix)
  {
    for (const TolvaneHost::LogEntry& entry : services_.GetLogEntries())
    {
      // A message shorter than the prefix compares as different, so it needs no length check; an
      // empty prefix matches the first entry.
      if (entry.message.compare(0, prefix.size(), prefix) == 0)
      {
        return true;
      }
    }
    return false;
  }


  std::string StoragePluginHost::DumpLog()
  {
    std::string dump;
    for (const TolvaneHost::LogEntry& entry : services_.GetLogEntries())
    {
      dump += std::string(TolvaneHost::ToString(entry.level)) + " " + entry.message + "\n";
    }
    return dump;
  }


  std::string MakeContent(size_t size, unsigned int seed)
  {
    std::string content(size, '\0');
    // The arithmetic is unsigned and wraps, so the same seed gives the same bytes everywhere. Seed
    // 0 starts at state 1.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++)
    {
      state = state * 1103515245u + 12345u;
      // The top byte is taken because the low bits of such a generator repeat after a few steps.
      // With seed 0 the first state is 1103527590, whose top byte is 65.
      content[i] = static_cast<char>(state >> 24);
    }
    return content;
  }


  std::string MakeConfiguration(const std::string& connectionString,
                                unsigned int maxConnectionRetries,
                                unsigned int connectionRetryInterval,
                                unsigned int connectionPoolSize)
  {
    Json::Value odbc(Json::objectValue);
    odbc["EnableStorage"] = true;
    odbc["StorageConnectionString"] = connectionString;
    odbc["MaxConnectionRetries"] = maxConnectionRetries;
    odbc["ConnectionRetryInterval"] = connectionRetryInterval;
    if (connectionPoolSize != 1)
    {
      odbc["ConnectionPoolSize"] = connectionPoolSize;
    }

    Json::Value root(Json::objectValue);
    root["Odbc"] = odbc;
    return Json::writeString(Json::StreamWriterBuilder(), root);
  }


  std::string WithOdbcOption(const std::string& configuration, const std::string& key, unsigned int value)
  {
    Json::Value root;
    if (!Json::Reader().parse(configuration, root) || !root.isObject())
    {
      throw std::runtime_error("not a JSON object: " + configuration);
    }
    // Indexing creates the "Odbc" section when the configuration has none.
    root["Odbc"][key] = value;
    return Json::writeString(Json::StreamWriterBuilder(), root);
  }
} // namespace TolvaneTestSupport
