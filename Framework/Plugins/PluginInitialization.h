// Start-up shared by the database plug-ins: installs the host context, checks
// the host's version and publishes the plug-in's description. Called once, on
// the host's initialization thread.

#pragma once

#include <TolvaneCPlugin.h>

#include <string>

namespace TolvaneDatabases
{
  // False when the host is too old (logged); throws when the context is
  // missing or was already installed. The plug-in that links this provides
  // TolvanePluginGetName.
  bool InitializePlugin(TolvanePluginContext* context, const std::string& dbms, bool isIndex);

  // "mainline" passes every threshold; a version without three numbers passes none.
  bool IsHostVersionAtLeast(const TolvanePluginContext* context, int major, int minor, int revision);
}
