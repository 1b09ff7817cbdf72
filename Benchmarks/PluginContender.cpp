/*
 * Starts the plug-in inside a host and passes each storage operation to the callbacks it
 * registered. The constructor sets the configuration, loads and initializes the plug-in, then
 * keeps one registration that the other methods call through. A nonzero code from a callback
 * becomes an exception carrying the host's error log, so callers see no error codes.
 */
#include "PluginContender.h"

#include <StoragePluginHost.h>

#include <stdexcept>

namespace TolvaneBenchmarks
{
  namespace
  {
    // Each message starts on its own indented line, to follow the colon that ends the caller's
    // text; without errors the result is empty.
    std::string ErrorLog(const TolvaneHost::HostServices& services)
    {
      std::string text;
      for (const std::string& message : services.GetLogMessages(TolvaneHost::LogLevel::Error))
      {
        text += "\n  " + message;
      }
      return text;
    }
  } // namespace


  PluginContender::PluginContender(const std::string& pluginPath,
                                   const std::string& connectionString,
                                   unsigned int poolSize,
                                   std::optional<unsigned int> operationTimeout,
                                   TolvaneHost::Instance instance)
  {
    const std::string configuration = TolvaneTestSupport::MakeConfiguration(connectionString, 10, 5, poolSize);
    // The test is whether a time-out was given, not its value, so an explicit 0 is passed on too.
    host_.GetServices().SetConfiguration(
        operationTimeout ? TolvaneTestSupport::WithOdbcOption(configuration, "OperationTimeout", *operationTimeout) :
                           configuration);
    host_.Load(pluginPath, instance);
    const int32_t started = host_.Initialize();
    const std::vector<TolvaneHost::StorageRegistration> registrations = host_.GetServices().GetRegistrations();
    // A successful start alone is not enough: back() below needs at least one registration.
    if (started != 0 || registrations.empty())
    {
      throw std::runtime_error("The plug-in did not start (" + std::to_string(started) +
                               "):" + ErrorLog(host_.GetServices()));
    }
    // If the plug-in registered several storage areas, the last one is used.
    registration_ = registrations.back();
    // Range reads are not required here; ReadRange checks for that callback itself, so a plug-in
    // without it can still run the other operations.
    if (registration_.create == nullptr || registration_.readWhole == nullptr || registration_.remove == nullptr)
    {
      throw std::runtime_error("The plug-in registered no create, read-whole and remove callbacks");
    }
  }


  void PluginContender::Check(TolvanePluginErrorCode code, const std::string& what, const std::string& uuid)
  {
    if (code != 0)
    {
      throw std::runtime_error("The plug-in's " + what + " of " + uuid + " failed with error " + std::to_string(code) +
                               ":" + ErrorLog(host_.GetServices()));
    }
  }


  void PluginContender::Create(const std::string& uuid, const void* content, size_t size)
  {
    Check(registration_.create(uuid.c_str(), content, static_cast<int64_t>(size), ContentType), "create", uuid);
  }


  Buffer PluginContender::Read(const std::string& uuid)
  {
    TolvanePluginMemoryBuffer64 target = { nullptr, 0 };
    const TolvanePluginErrorCode code = registration_.readWhole(&target, uuid.c_str(), ContentType);
    TolvaneHost::HostServices& services = host_.GetServices();
    // Takes ownership before the code is checked, so memory the plug-in handed over is released
    // even when Check throws. The release function refers to the host's services, so the buffer
    // must be released while they still exist.
    Buffer content(target.data, target.size, [&services](void* data) { services.ReleaseMemoryBuffer(data); });
    Check(code, "read", uuid);
    return content;
  }


  Buffer PluginContender::ReadRange(const std::string& uuid, uint64_t start, uint64_t length)
  {
    if (registration_.readRange == nullptr)
    {
      throw std::runtime_error("The plug-in registered no range reads");
    }
    Buffer content(static_cast<size_t>(length));
    // Unlike in Read, the memory is allocated here and the plug-in fills it in place, so length
    // must match the allocation.
    TolvanePluginMemoryBuffer64 target = { content.Data(), length };
    Check(registration_.readRange(&target, uuid.c_str(), ContentType, start), "range read", uuid);
    return content;
  }


  void PluginContender::Remove(const std::string& uuid)
  {
    Check(registration_.remove(uuid.c_str(), ContentType), "remove", uuid);
  }


  size_t PluginContender::CountNewLogLines(const std::string& start)
  {
    size_t count = 0;
    // Taking the entries removes them from the host, including those that do not match. Counting a
    // second text afterwards therefore finds only newer lines.
    for (const TolvaneHost::LogEntry& entry : host_.GetServices().TakeLogEntries())
    {
      // Compares only the beginning of the message; the text further inside a line does not count.
      count += (entry.message.compare(0, start.size(), start) == 0 ? 1 : 0);
    }
    return count;
  }
} // namespace TolvaneBenchmarks
