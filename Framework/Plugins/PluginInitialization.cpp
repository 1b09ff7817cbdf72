/*
 * Brings a plug-in up in a fixed order: host context, logging, version checks, description. Each
 * check compares the host's version string with a threshold: the lowest refuses to start, the
 * middle one turns on the error for double execution, and the highest only logs a warning for an
 * index. The description goes out last, so a refused host receives none.
 */
#include "PluginInitialization.h"

#include "TolvanePluginCppWrapper.h"

#include <Core/Logging.h>
#include <Framework/Common/ImplicitTransaction.h>

#include <cstdio>
#include <cstring>

extern "C" const char* TolvanePluginGetName();

namespace TolvaneDatabases
{
  namespace
  {
    struct HostVersion
    {
      int major;
      int minor;
      int revision;
    };

    const HostVersion OLDEST_SUPPORTED_HOST = { 0, 9, 5 };
    const HostVersion REFUSING_DOUBLE_EXECUTION = { 1, 4, 0 };
    const HostVersion FAST_INDEX_HOST = { 1, 12, 0 };


    bool HostPasses(const TolvanePluginContext* context, const HostVersion& threshold)
    {
      return IsHostVersionAtLeast(context, threshold.major, threshold.minor, threshold.revision);
    }


    std::string Format(const HostVersion& version)
    {
      return (std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
              std::to_string(version.revision));
    }


    void PublishDescription(TolvanePluginContext* context, const std::string& description)
    {
      const HostParameters_SetPluginProperty parameters = { TolvanePluginGetName(), PluginProperty_Description,
                                                            description.c_str() };

      context->invokeService(context, HostService_SetPluginProperty, &parameters);
    }
  }


  bool IsHostVersionAtLeast(const TolvanePluginContext* context, int major, int minor, int revision)
  {
    if (strcmp(context->hostVersion, "mainline") == 0)
    {
      return true;
    }

    int hostMajor, hostMinor, hostRevision;
    // All three numbers must convert: "1.12" gives two and is refused before the unset revision is
    // read. Text after the third number is ignored, so "1.12.3-beta" counts as 1.12.3.
    if (sscanf(context->hostVersion, "%4d.%4d.%4d", &hostMajor, &hostMinor, &hostRevision) != 3)
    {
      return false;
    }

    // A lower part counts only when the higher ones are equal: 1.12.0 passes 1.4.0 because 12 > 4,
    // 0.9.4 fails 0.9.5, and an equal version passes.
    return (hostMajor > major ||
            (hostMajor == major && (hostMinor > minor || (hostMinor == minor && hostRevision >= revision))));
  }


  bool InitializePlugin(TolvanePluginContext* context, const std::string& dbms, bool isIndex)
  {
    // First, so that a refused second initialization changes nothing of the
    // first one, its logging included
    TolvanePlugins::SetGlobalContext(context);

    // Precedes the version check, whose refusal is logged.
    Tolvane::Logging::InitializePluginContext(context);
    Tolvane::Logging::EnableInfoLevel(true);

    // Starts switched off, so that a host below 1.4.0 keeps it off.
    ImplicitTransaction::SetErrorOnDoubleExecution(false);

    if (!HostPasses(context, OLDEST_SUPPORTED_HOST))
    {
      LOG(ERROR) << "Your version of Tolvane (" << context->hostVersion << ") must be above "
                 << Format(OLDEST_SUPPORTED_HOST) << " to run this plugin";
      return false;
    }

    if (HostPasses(context, REFUSING_DOUBLE_EXECUTION))
    {
      ImplicitTransaction::SetErrorOnDoubleExecution(true);
    }

    if (isIndex && !HostPasses(context, FAST_INDEX_HOST))
    {
      LOG(WARNING) << "Performance warning in " << dbms << " index: Your version of Tolvane (" << context->hostVersion
                   << ") should be upgraded to " << Format(FAST_INDEX_HOST) << " to benefit from best performance";
    }

    PublishDescription(context, std::string("Stores the Tolvane ") + (isIndex ? "index" : "storage area") + " into a " +
                                    dbms + " database");
    return true;
  }
}
