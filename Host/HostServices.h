// The numbered services of a substitute host behind one context record: it
// records what the plug-in logs, publishes and registers, hands out the
// configuration and host-owned buffers, and counts what comes back. All
// services and accessors are thread-safe; the context lives as long as this object.
// A subclass may stand between the plug-in and any service.

#pragma once

#include <TolvaneCPlugin.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace TolvaneHost
{
  enum class LogLevel
  {
    Info,
    Warning,
    Error
  };

  // "INFO", "WARNING" or "ERROR"
  const char* ToString(LogLevel level);

  struct LogEntry
  {
    LogLevel level;
    std::string message;
  };

  bool operator==(const LogEntry& a, const LogEntry& b);

  // "[LEVEL] message"
  std::ostream& operator<<(std::ostream& stream, const LogEntry& entry);

  struct PropertyEntry
  {
    std::string plugin;
    int32_t property;
    std::string value;
  };

  // One registration call of the plug-in; the callbacks its service does not carry stay null.
  struct StorageRegistration
  {
    int32_t service = 0; // HostService_RegisterStorageArea or ...2
    TolvanePluginStorageCreate create = nullptr;
    TolvanePluginStorageRead read = nullptr;
    TolvanePluginFree free = nullptr;
    TolvanePluginStorageReadWhole readWhole = nullptr;
    TolvanePluginStorageReadRange readRange = nullptr;
    TolvanePluginStorageRemove remove = nullptr;
  };

  class HostServices
  {
  public:
    explicit HostServices(const std::string& hostVersion);

    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;

    // Frees what the plug-in never gave back.
    virtual ~HostServices();

    // Valid as long as this object; hostPrivate points back to it.
    TolvanePluginContext* GetContext()
    {
      return &context_;
    }

    // Only before the context is handed to a plug-in: the plug-in keeps the text.
    void SetHostVersion(const std::string& hostVersion);

    const std::string& GetHostVersion() const
    {
      return hostVersion_;
    }

    // The text handed out by service 13; "{}" until set.
    void SetConfiguration(const std::string& configuration);

    // Throws HostException when the file cannot be read.
    void LoadConfigurationFile(const std::string& path);

    // Called with each entry once it is recorded, on the thread that logged it
    // and outside the host's lock; an empty function stops it.
    void SetLogListener(std::function<void(const LogEntry&)> listener);

    std::vector<LogEntry> GetLogEntries() const;

    std::vector<std::string> GetLogMessages(LogLevel level) const;

    void ClearLogEntries();

    // The entries recorded so far, which the host then forgets.
    std::vector<LogEntry> TakeLogEntries();

    std::vector<PropertyEntry> GetProperties() const;

    std::vector<StorageRegistration> GetRegistrations() const;

    // Numbers of the services that this host does not offer, as invoked; each was
    // answered 26, the number of the "unknown service" error.
    std::vector<int32_t> GetUnknownServices() const;

    // Configuration texts given back through freeBuffer.
    unsigned int GetConfigurationReleases() const;

    // freeBuffer calls with a pointer that no host of this process handed out.
    static unsigned int GetForeignReleases();

    // Buffers of service 40 that the host has not taken back yet.
    size_t GetOutstandingMemoryBuffers() const;

    // The host takes back a buffer of service 40 once it has used it.
    void ReleaseMemoryBuffer(void* data);

  protected:
    // What a service answers when it cannot serve: "Error encountered within the plugin engine"
    static constexpr int32_t SERVICE_FAILURE = 1;

    // Answers one service of the plug-in; an override may refuse or watch any before passing it on.
    virtual int32_t Serve(int32_t service, const void* parameters);

  private:
    static int32_t InvokeService(TolvanePluginContext* context, int32_t service, const void* parameters);

    static void FreeBuffer(void* buffer);

    int32_t ServeLog(LogLevel level, const char* message);

    // Each refuses null parameters.
    int32_t ServeProperty(const HostParameters_SetPluginProperty* parameters);

    int32_t ServeConfiguration(const HostParameters_GetConfiguration* parameters);

    int32_t ServeMemoryBuffer(const HostParameters_CreateMemoryBuffer64* parameters);

    // The callbacks of service 1002 or 1016
    template <typename Callbacks>
    int32_t ServeRegistration(const Callbacks* callbacks);

    void CountRelease();

    TolvanePluginContext context_;
    std::string hostVersion_; // context_.hostVersion points into it

    mutable std::mutex mutex_; // guards every member below
    std::function<void(const LogEntry&)> logListener_;
    std::string configuration_;
    std::vector<LogEntry> logEntries_;
    std::vector<PropertyEntry> properties_;
    std::vector<StorageRegistration> registrations_;
    std::vector<int32_t> unknownServices_;
    unsigned int configurationReleases_;
    std::set<void*> memoryBuffers_; // allocated by service 40, owned by the host
  };
}
