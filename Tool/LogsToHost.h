// While it lives, the tool's own copy of the plug-in's code (the ODBC back-end,
// the settings reader) logs to the given host, whose entries the tool reads.
// One at a time, on the thread that uses that code.

#pragma once

#include <Core/Logging.h>
#include <Framework/Plugins/TolvanePluginCppWrapper.h>
#include <Host/HostServices.h>

namespace OdbcStorageTool
{
  class LogsToHost
  {
  public:
    explicit LogsToHost(TolvaneHost::HostServices& host)
    {
      Tolvane::Logging::InitializePluginContext(host.GetContext());
      TolvanePlugins::SetGlobalContext(host.GetContext());
    }

    LogsToHost(const LogsToHost&) = delete;
    LogsToHost& operator=(const LogsToHost&) = delete;

    ~LogsToHost()
    {
      TolvanePlugins::ResetGlobalContext();
      Tolvane::Logging::InitializePluginContext(nullptr);
    }
  };
}
