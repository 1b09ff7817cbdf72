// Starts the ODBC storage area from the "Odbc" section of the host's
// configuration: connects, creates the StorageArea table when it is missing
// and registers the callbacks. Runs once, on the host's start-up thread.

#pragma once

#include <Framework/Plugins/TolvanePluginCppWrapper.h>

namespace TolvaneDatabases
{
  // 0 when started or disabled; throws on failure.
  int32_t StartOdbcStorageArea(TolvanePluginContext* context,
                               const TolvanePlugins::TolvaneConfiguration& configuration);
}
