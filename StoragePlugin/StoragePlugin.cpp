#include "OdbcStorageAreaStartup.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <Framework/Plugins/PluginInitialization.h>
#include <Framework/Plugins/StorageBackend.h>
#include <Framework/Plugins/TolvanePluginCppWrapper.h>

#include <TolvaneCPlugin.h>

#include <ltdl.h>

#define ODBC_STORAGE_EXPORT extern "C" __attribute__((visibility("default")))

// libltdl's own getter of its dlopen loader, which its headers leave undeclared
extern "C" const lt_dlvtable* dlopen_LTX_get_vtable(lt_user_data data);

namespace
{
  // The ODBC driver manager loads the drivers through libltdl
  void InitializeModuleLoader()
  {
    lt_dlinit();

    // A shared libltdl installs the loader in lt_dlinit; a static one starts without it
    if (lt_dlloader_find("lt_dlopen") == nullptr)
    {
      lt_dlloader_add(dlopen_LTX_get_vtable(nullptr));
    }
  }


  int32_t Initialize(TolvanePluginContext* context)
  {
    if (!TolvaneDatabases::InitializePlugin(context, "ODBC", false))
    {
      return -1;
    }

    InitializeModuleLoader();

    TolvanePlugins::TolvaneConfiguration configuration;
    if (!configuration.IsSection("Odbc"))
    {
      LOG(WARNING) << "No available configuration for the ODBC storage area plugin";
      return 0;
    }

    return TolvaneDatabases::StartOdbcStorageArea(context, configuration);
  }
}


ODBC_STORAGE_EXPORT int32_t TolvanePluginInitialize(TolvanePluginContext* context)
{
  try
  {
    return Initialize(context);
  }
  catch (Tolvane::TolvaneException& e)
  {
    LOG(ERROR) << e.What();
    return -1;
  }
  catch (...)
  {
    LOG(ERROR) << "Native exception while initializing the plugin";
    return -1;
  }
}


ODBC_STORAGE_EXPORT void TolvanePluginFinalize()
{
  try
  {
    LOG(WARNING) << "ODBC storage area is finalizing";
    TolvaneDatabases::StorageBackend::Finalize();
  }
  catch (...)
  {
    // Nothing may reach the host, and there is nobody left to tell
  }
}


ODBC_STORAGE_EXPORT const char* TolvanePluginGetName()
{
  return "odbc-storage";
}


ODBC_STORAGE_EXPORT const char* TolvanePluginGetVersion()
{
  return ODBC_STORAGE_VERSION;
}
