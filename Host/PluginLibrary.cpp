#include "PluginLibrary.h"

#include "HostException.h"

#include <dlfcn.h>

namespace TolvaneHost
{
  void PluginLibrary::Closer::operator()(void* handle) const
  {
    dlclose(handle);
  }


  template <typename Function>
  Function PluginLibrary::Resolve(const char* name) const
  {
    void* symbol = dlsym(handle_.get(), name);
    if (symbol == nullptr)
    {
      throw HostException("The plug-in " + path_ + " does not export " + name);
    }

    return reinterpret_cast<Function>(symbol);
  }


  void* PluginLibrary::Open(const std::string& path)
  {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
      const char* reason = dlerror();
      throw HostException("Cannot load the plug-in " + path + ": " + (reason == nullptr ? "unknown reason" : reason));
    }

    return handle;
  }


  PluginLibrary::PluginLibrary(const std::string& path) :
    path_(path),
    handle_(Open(path)),
    initialize_(Resolve<TolvanePluginInitializeFunction>("TolvanePluginInitialize")),
    finalize_(Resolve<TolvanePluginFinalizeFunction>("TolvanePluginFinalize")),
    getName_(Resolve<TolvanePluginGetNameFunction>("TolvanePluginGetName")),
    getVersion_(Resolve<TolvanePluginGetVersionFunction>("TolvanePluginGetVersion"))
  {
  }
}
