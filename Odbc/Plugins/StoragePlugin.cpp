#include <TolvaneCPlugin.h>

#define ODBC_STORAGE_EXPORT extern "C" __attribute__((visibility("default")))

ODBC_STORAGE_EXPORT const char* TolvanePluginGetName()
{
  return "odbc-storage";
}


ODBC_STORAGE_EXPORT const char* TolvanePluginGetVersion()
{
  return "1.2";
}
