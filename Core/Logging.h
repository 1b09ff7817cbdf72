// One log entry per statement: LOG(WARNING) << "text" << value;
// Once the host context is installed, entries go to the host's log services
// as the bare text; TRACE never does. Log statements may run on any thread.

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

namespace Tolvane
{
  namespace Logging
  {
    enum LogLevel : int32_t
    {
      LogLevel_ERROR = 0,
      LogLevel_WARNING = 1,
      LogLevel_INFO = 2,
      LogLevel_TRACE = 3
    };

    // The categories by which a host filters log entries; the plug-in logs under GENERIC.
    enum LogCategory : uint32_t
    {
      LogCategory_GENERIC = (1 << 0),
      LogCategory_PLUGINS = (1 << 1),
      LogCategory_HTTP = (1 << 2),
      LogCategory_SQLITE = (1 << 3),
      LogCategory_DICOM = (1 << 4),
      LogCategory_JOBS = (1 << 5),
      LogCategory_LUA = (1 << 6)
    };

    // Receives the entries that no host takes: used by tests and tools that run
    // the library without a host. Called under the facility's lock.
    class ILogOutput
    {
    public:
      virtual ~ILogOutput() = default;

      virtual void Write(LogLevel level, const std::string& message) = 0;
    };

    // The context is a TolvanePluginContext of the host; installed once, never cleared.
    void InitializePluginContext(void* context);

    // Not owned; null removes it. Ignored once a host context is installed.
    void SetOutput(ILogOutput* output);

    void EnableInfoLevel(bool enabled);

    bool IsInfoLevelEnabled();

    void EnableTraceLevel(bool enabled);

    bool IsTraceLevelEnabled();

    void SetCategoryEnabled(LogLevel level, LogCategory category, bool enabled);

    bool IsCategoryEnabled(LogLevel level, LogCategory category);

    bool LookupCategory(LogCategory& target, const std::string& category);

    unsigned int GetCategoriesCount();

    const char* GetCategoryName(LogCategory category);

    const char* GetCategoryName(unsigned int index);

    const char* EnumerationToString(LogLevel level);

    LogLevel StringToLogLevel(const char* level);

    // One entry being built; delivered when destroyed. Not copyable.
    class InternalLogger
    {
    public:
      InternalLogger(LogLevel level, LogCategory category, const char* file, int line);

      InternalLogger(LogLevel level, const char* file, int line);

      InternalLogger(const InternalLogger&) = delete;
      InternalLogger& operator=(const InternalLogger&) = delete;

      ~InternalLogger();

      // A disabled entry drops what it is given without formatting it: host
      // threads log at once, and a shared stream would be written by them all
      template <typename T>
      InternalLogger& operator<<(const T& value)
      {
        if (pluginStream_)
        {
          (*pluginStream_) << value;
        }
        return *this;
      }

    private:
      void Setup(LogCategory category);

      LogLevel level_;
      std::unique_ptr<std::ostringstream> pluginStream_; // absent for a disabled entry
    };
  }
}

#define LOG(level)                                                                                                     \
  ::Tolvane::Logging::InternalLogger(::Tolvane::Logging::LogLevel_##level, ::Tolvane::Logging::LogCategory_GENERIC,    \
                                     __FILE__, __LINE__)
