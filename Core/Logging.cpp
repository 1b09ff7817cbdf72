#include "Logging.h"

#include "../Include/TolvaneCPlugin.h"
#include "TolvaneException.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace Tolvane
{
  namespace Logging
  {
    namespace
    {
      const char* const CATEGORY_NAMES[] = { "generic", "plugins", "http", "sqlite", "dicom", "jobs", "lua" };

      const unsigned int CATEGORIES_COUNT = sizeof(CATEGORY_NAMES) / sizeof(CATEGORY_NAMES[0]);

      const uint32_t ALL_CATEGORIES = 0xffffffffu;

      // Written only during start-up; atomics keep concurrent readers well-defined.
      std::atomic<uint32_t> infoCategoriesMask_(0);
      std::atomic<uint32_t> traceCategoriesMask_(0);
      std::atomic<TolvanePluginContext*> pluginContext_(nullptr);

      std::mutex loggingStreamsMutex_;
      ILogOutput* output_ = nullptr; // guarded by loggingStreamsMutex_

      const char FINALIZED_ENGINE_LINE[] =
          "ERROR: Trying to log a message after the finalization of the logging engine\n";


      int32_t GetHostService(LogLevel level)
      {
        switch (level)
        {
          case LogLevel_ERROR:
            return HostService_LogError;

          case LogLevel_WARNING:
            return HostService_LogWarning;

          default:
            return HostService_LogInfo;
        }
      }


      void WriteWithoutHost(LogLevel level, const std::string& message)
      {
        std::lock_guard<std::mutex> lock(loggingStreamsMutex_);
        if (output_ != nullptr)
        {
          output_->Write(level, message);
        }
        else
        {
          fwrite(FINALIZED_ENGINE_LINE, 1, sizeof(FINALIZED_ENGINE_LINE) - 1, stderr);
        }
      }
    }


    void InitializePluginContext(void* context)
    {
      {
        std::lock_guard<std::mutex> lock(loggingStreamsMutex_);
        output_ = nullptr;
        pluginContext_ = static_cast<TolvanePluginContext*>(context);
      }

      EnableInfoLevel(true);
    }


    void SetOutput(ILogOutput* output)
    {
      std::lock_guard<std::mutex> lock(loggingStreamsMutex_);
      output_ = output;
    }


    void EnableInfoLevel(bool enabled)
    {
      if (enabled)
      {
        infoCategoriesMask_ = ALL_CATEGORIES;
      }
      else
      {
        infoCategoriesMask_ = 0;
        traceCategoriesMask_ = 0;
      }
    }


    bool IsInfoLevelEnabled()
    {
      return infoCategoriesMask_ != 0;
    }


    void EnableTraceLevel(bool enabled)
    {
      if (enabled)
      {
        infoCategoriesMask_ = ALL_CATEGORIES;
        traceCategoriesMask_ = ALL_CATEGORIES;
      }
      else
      {
        traceCategoriesMask_ = 0;
      }
    }


    bool IsTraceLevelEnabled()
    {
      return traceCategoriesMask_ != 0;
    }


    void SetCategoryEnabled(LogLevel level, LogCategory category, bool enabled)
    {
      if (level == LogLevel_INFO)
      {
        if (enabled)
        {
          infoCategoriesMask_ |= category;
        }
        else
        {
          infoCategoriesMask_ &= ~category;
          traceCategoriesMask_ &= ~category;
        }
      }
      else if (level == LogLevel_TRACE)
      {
        if (enabled)
        {
          infoCategoriesMask_ |= category;
          traceCategoriesMask_ |= category;
        }
        else
        {
          traceCategoriesMask_ &= ~category;
        }
      }
      else
      {
        throw TolvaneException(ErrorCode_ParameterOutOfRange,
                               "Can only modify the parameters of the INFO and TRACE levels", true);
      }
    }


    bool IsCategoryEnabled(LogLevel level, LogCategory category)
    {
      switch (level)
      {
        case LogLevel_ERROR:
        case LogLevel_WARNING:
          return true;

        case LogLevel_INFO:
          return (infoCategoriesMask_ & category) != 0;

        case LogLevel_TRACE:
          return (traceCategoriesMask_ & category) != 0;

        default:
          return false;
      }
    }


    bool LookupCategory(LogCategory& target, const std::string& category)
    {
      for (unsigned int i = 0; i < CATEGORIES_COUNT; i++)
      {
        if (category == CATEGORY_NAMES[i])
        {
          target = static_cast<LogCategory>(1u << i);
          return true;
        }
      }

      return false;
    }


    unsigned int GetCategoriesCount()
    {
      return CATEGORIES_COUNT;
    }


    const char* GetCategoryName(LogCategory category)
    {
      for (unsigned int i = 0; i < CATEGORIES_COUNT; i++)
      {
        if (category == (1u << i))
        {
          return CATEGORY_NAMES[i];
        }
      }

      throw TolvaneException(ErrorCode_ParameterOutOfRange);
    }


    const char* GetCategoryName(unsigned int index)
    {
      if (index < CATEGORIES_COUNT)
      {
        return CATEGORY_NAMES[index];
      }

      throw TolvaneException(ErrorCode_ParameterOutOfRange);
    }


    const char* EnumerationToString(LogLevel level)
    {
      switch (level)
      {
        case LogLevel_ERROR:
          return "ERROR";

        case LogLevel_WARNING:
          return "WARNING";

        case LogLevel_INFO:
          return "INFO";

        case LogLevel_TRACE:
          return "TRACE";

        default:
          throw TolvaneException(ErrorCode_ParameterOutOfRange);
      }
    }


    LogLevel StringToLogLevel(const char* level)
    {
      for (LogLevel candidate : { LogLevel_ERROR, LogLevel_WARNING, LogLevel_INFO, LogLevel_TRACE })
      {
        if (strcmp(level, EnumerationToString(candidate)) == 0)
        {
          return candidate;
        }
      }

      throw TolvaneException(ErrorCode_InternalError);
    }


    InternalLogger::InternalLogger(LogLevel level, LogCategory category, const char* /* file */, int /* line */) :
      level_(level)
    {
      Setup(category);
    }


    InternalLogger::InternalLogger(LogLevel level, const char* file, int line) :
      InternalLogger(level, LogCategory_GENERIC, file, line)
    {
    }


    void InternalLogger::Setup(LogCategory category)
    {
      // TRACE is for the library's own outputs: the host never receives it
      const bool toHost = (pluginContext_ != nullptr);
      if ((toHost && level_ == LogLevel_TRACE) || !IsCategoryEnabled(level_, category))
      {
        return;
      }

      pluginStream_.reset(new std::ostringstream);
    }


    InternalLogger::~InternalLogger()
    {
      if (!pluginStream_)
      {
        return;
      }

      const std::string message = pluginStream_->str();

      TolvanePluginContext* context = pluginContext_;
      if (context != nullptr)
      {
        context->invokeService(context, GetHostService(level_), message.c_str());
      }
      else
      {
        WriteWithoutHost(level_, message);
      }
    }
  }
}
