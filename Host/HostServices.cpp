/*
 * Answers the service calls of a plug-in from memory and records what it logs, registers and
 * releases. The plug-in receives context_, whose function pointers lead to InvokeService, which
 * finds the host object again and lets Serve pick the handler. Configuration texts come back
 * through FreeBuffer, which finds their host in a process-wide map, whereas memory buffers are
 * tracked by each host. mutex_ guards the records of one host and handOutsMutex_ the shared map;
 * where both are held, mutex_ is taken first.
 */
#include "HostServices.h"

#include "HostException.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace TolvaneHost
{
  namespace
  {
    // The number the host answers with, from its table of error codes
    const int32_t UNKNOWN_SERVICE = 26; // "Plugin invoking an unknown service"

    // freeBuffer carries no context: the texts of every host of the process are found here
    std::mutex handOutsMutex_;
    // Maps each configuration text still in a plug-in's hands to the host that gave it out and
    // that counts its return.
    std::map<void*, HostServices*> handOuts_; // guarded by handOutsMutex_
    unsigned int foreignReleases_ = 0;        // guarded by handOutsMutex_
  }


  const char* ToString(LogLevel level)
  {
    switch (level)
    {
      case LogLevel::Info:
        return "INFO";

      case LogLevel::Warning:
        return "WARNING";

      default:
        return "ERROR";
    }
  }


  bool operator==(const LogEntry& a, const LogEntry& b)
  {
    return a.level == b.level && a.message == b.message;
  }


  std::ostream& operator<<(std::ostream& stream, const LogEntry& entry)
  {
    return stream << "[" << ToString(entry.level) << "] " << entry.message;
  }


  // The context carries this object's address, through which InvokeService finds its way back. The
  // configuration starts as an empty JSON object, so a plug-in can load it before any has been
  // set.
  HostServices::HostServices(const std::string& hostVersion) :
    context_{ this, nullptr, &HostServices::FreeBuffer, &HostServices::InvokeService },
    configuration_("{}"),
    configurationReleases_(0)
  {
    SetHostVersion(hostVersion);
  }


  // Frees what the plug-in has not given back. Only this host's texts leave the shared map; those
  // of other hosts stay valid.
  HostServices::~HostServices()
  {
    {
      std::lock_guard<std::mutex> lock(handOutsMutex_);
      for (auto it = handOuts_.begin(); it != handOuts_.end();)
      {
        if (it->second == this)
        {
          free(it->first);
          // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
          it = handOuts_.erase(it);
        }
        else
        {
          ++it;
        }
      }
    }

    for (void* buffer : memoryBuffers_)
    {
      free(buffer);
    }
  }


  void HostServices::SetHostVersion(const std::string& hostVersion)
  {
    hostVersion_ = hostVersion;
    // The context points into hostVersion_, and assigning to that string may move its characters,
    // so the pointer is renewed after each change.
    context_.hostVersion = hostVersion_.c_str();
  }


  // Affects later requests only; texts already handed out are separate copies.
  void HostServices::SetConfiguration(const std::string& configuration)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    configuration_ = configuration;
  }


  void HostServices::LoadConfigurationFile(const std::string& path)
  {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // An empty file is refused as well, because inserting no characters sets the failure bit of
    // the output stream.
    if (!file || !(content << file.rdbuf()))
    {
      throw HostException("Cannot read the configuration file " + path);
    }

    SetConfiguration(content.str());
  }


  std::vector<LogEntry> HostServices::GetLogEntries() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return logEntries_;
  }


  std::vector<std::string> HostServices::GetLogMessages(LogLevel level) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> messages;
    for (const LogEntry& entry : logEntries_)
    {
      if (entry.level == level)
      {
        messages.push_back(entry.message);
      }
    }

    return messages;
  }


  void HostServices::ClearLogEntries()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    logEntries_.clear();
  }


  // Reads and empties the log under one lock. With GetLogEntries followed by ClearLogEntries, an
  // entry logged between the two calls would be lost.
  std::vector<LogEntry> HostServices::TakeLogEntries()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogEntry> entries;
    entries.swap(logEntries_);
    return entries;
  }


  std::vector<PropertyEntry> HostServices::GetProperties() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return properties_;
  }


  std::vector<StorageRegistration> HostServices::GetRegistrations() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
  }


  std::vector<int32_t> HostServices::GetUnknownServices() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return unknownServices_;
  }


  // Counts the configuration texts of this host that came back through FreeBuffer; memory buffers
  // are not included.
  unsigned int HostServices::GetConfigurationReleases() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return configurationReleases_;
  }


  // One count for the whole process, since a pointer that is not in the map cannot be assigned to
  // a host.
  unsigned int HostServices::GetForeignReleases()
  {
    std::lock_guard<std::mutex> lock(handOutsMutex_);
    return foreignReleases_;
  }


  size_t HostServices::GetOutstandingMemoryBuffers() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return memoryBuffers_.size();
  }


  void HostServices::ReleaseMemoryBuffer(void* data)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a buffer still in the set is freed, so a second release of it, or a null pointer, does
    // nothing.
    if (memoryBuffers_.erase(data) == 1)
    {
      free(data);
    }
  }


  int32_t HostServices::InvokeService(TolvanePluginContext* context, int32_t service, const void* parameters)
  {
    try
    {
      return static_cast<HostServices*>(context->hostPrivate)->Serve(service, parameters);
    }
    catch (...)
    {
      // Nothing may cross back into the plug-in
      return SERVICE_FAILURE;
    }
  }


  // Receives nothing but the pointer, so the shared map has to tell which host the text belongs
  // to.
  void HostServices::FreeBuffer(void* buffer)
  {
    HostServices* owner;

    {
      std::lock_guard<std::mutex> lock(handOutsMutex_);
      auto found = handOuts_.find(buffer);
      if (found == handOuts_.end())
      {
        // Not ours, or released twice: counted, never freed
        foreignReleases_++;
        return;
      }

      owner = found->second;
      // Removed before the memory is freed: afterwards malloc could give the same address to
      // another thread, and this would erase the entry for the new text.
      handOuts_.erase(found);
    }

    free(buffer);
    // Called after handOutsMutex_ is released. CountRelease takes mutex_, and ServeConfiguration
    // takes the two locks in the order mutex_, handOutsMutex_, so nesting them the other way round
    // here could deadlock.
    owner->CountRelease();
  }


  void HostServices::CountRelease()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    configurationReleases_++;
  }


  // The service number alone decides how the untyped parameters are read, so each case must cast
  // to the structure that belongs to its service.
  int32_t HostServices::Serve(int32_t service, const void* parameters)
  {
    switch (service)
    {
      case HostService_LogInfo:
        return ServeLog(LogLevel::Info, static_cast<const char*>(parameters));

      case HostService_LogWarning:
        return ServeLog(LogLevel::Warning, static_cast<const char*>(parameters));

      case HostService_LogError:
        return ServeLog(LogLevel::Error, static_cast<const char*>(parameters));

      case HostService_SetPluginProperty:
        return ServeProperty(static_cast<const HostParameters_SetPluginProperty*>(parameters));

      case HostService_GetConfiguration:
        return ServeConfiguration(static_cast<const HostParameters_GetConfiguration*>(parameters));

      case HostService_CreateMemoryBuffer64:
        return ServeMemoryBuffer(static_cast<const HostParameters_CreateMemoryBuffer64*>(parameters));

      case HostService_RegisterStorageArea:
        return ServeRegistration(static_cast<const HostParameters_RegisterStorageArea*>(parameters));

      case HostService_RegisterStorageArea2:
        return ServeRegistration(static_cast<const HostParameters_RegisterStorageArea2*>(parameters));

      default:
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Remembered so that GetUnknownServices can show what the plug-in asked for in vain;
        // repeated requests appear repeatedly.
        unknownServices_.push_back(service);
        return UNKNOWN_SERVICE;
      }
    }
  }


  // An empty function switches the listener off.
  void HostServices::SetLogListener(std::function<void(const LogEntry&)> listener)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    logListener_ = std::move(listener);
  }


  int32_t HostServices::ServeLog(LogLevel level, const char* message)
  {
    // A null message is recorded as an empty one, since a std::string cannot be built from null.
    const LogEntry entry = { level, message == nullptr ? "" : message };

    std::function<void(const LogEntry&)> listener;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      logEntries_.push_back(entry);
      // Copied under the lock but called after it is released, so the listener may itself use this
      // host, for instance to read the log, without deadlocking. The entry is already recorded by
      // then.
      listener = logListener_;
    }

    if (listener)
    {
      listener(entry);
    }
    return 0;
  }


  int32_t HostServices::ServeProperty(const HostParameters_SetPluginProperty* parameters)
  {
    if (parameters == nullptr)
    {
      return SERVICE_FAILURE;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    // Null texts are stored as empty strings. Setting a property again adds another entry and does
    // not replace the first.
    properties_.push_back({ parameters->plugin == nullptr ? "" : parameters->plugin, parameters->property,
                            parameters->value == nullptr ? "" : parameters->value });
    return 0;
  }


  int32_t HostServices::ServeConfiguration(const HostParameters_GetConfiguration* parameters)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parameters == nullptr || parameters->result == nullptr)
    {
      return SERVICE_FAILURE;
    }

    // One byte more than the text, for the terminating NUL that the copy below includes.
    char* text = static_cast<char*>(malloc(configuration_.size() + 1));
    if (text == nullptr)
    {
      return SERVICE_FAILURE;
    }

    memcpy(text, configuration_.c_str(), configuration_.size() + 1);

    {
      std::lock_guard<std::mutex> handOutsLock(handOutsMutex_);
      // Entered before the plug-in learns the address, so that FreeBuffer will recognise the text
      // when it comes back.
      handOuts_[text] = this;
    }

    *parameters->result = text;
    return 0;
  }


  int32_t HostServices::ServeMemoryBuffer(const HostParameters_CreateMemoryBuffer64* parameters)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parameters == nullptr || parameters->target == nullptr)
    {
      return SERVICE_FAILURE;
    }

    // Never null, so that an empty buffer is still one the host can recognise
    void* data = malloc(parameters->size == 0 ? 1 : parameters->size);
    if (data == nullptr)
    {
      return SERVICE_FAILURE;
    }

    // Membership in this set is what ReleaseMemoryBuffer and the destructor go by when they free a
    // buffer.
    memoryBuffers_.insert(data);
    parameters->target->data = data;
    // Reports the size asked for, so an empty buffer says 0 although one byte was allocated.
    parameters->target->size = parameters->size;
    return 0;
  }


  namespace
  {
    // Fields in their order: service, create, read, free, readWhole, readRange, remove
    StorageRegistration Describe(const HostParameters_RegisterStorageArea& callbacks)
    {
      // The two null pointers fall on readWhole and readRange, so the record shows which way of
      // reading was registered.
      return { HostService_RegisterStorageArea,
               callbacks.create,
               callbacks.read,
               callbacks.free,
               nullptr,
               nullptr,
               callbacks.remove };
    }


    StorageRegistration Describe(const HostParameters_RegisterStorageArea2& callbacks)
    {
      // Here read and free are the null ones, the reverse of the overload above.
      return { HostService_RegisterStorageArea2,
               callbacks.create,
               nullptr,
               nullptr,
               callbacks.readWhole,
               callbacks.readRange,
               callbacks.remove };
    }
  }


  // Serves both registration structures; the argument type selects the matching Describe, which
  // has to be declared before this point.
  template <typename Callbacks>
  int32_t HostServices::ServeRegistration(const Callbacks* callbacks)
  {
    if (callbacks == nullptr)
    {
      return SERVICE_FAILURE;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    // Registrations are appended in order of arrival, so a plug-in that registers twice leaves two
    // records.
    registrations_.push_back(Describe(*callbacks));
    return 0;
  }
}
