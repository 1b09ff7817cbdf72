// One plug-in loaded with dlopen, with its four entry points resolved. Loaded
// shared, a file loaded already is that same image with its state, as in a
// server; loaded as an instance of its own, it is loaded again from a copy.
// Owns the library handle: dlclose when destroyed. Calls are forwarded as they
// are; the caller decides the order and the thread.

#pragma once

#include <TolvaneCPlugin.h>

#include <memory>
#include <string>

namespace TolvaneHost
{
  enum class Instance
  {
    Shared, // one image per process, as the server loads it
    Own     // a state of its own beside other hosts of the same file (the tool's copy)
  };

  class PluginLibrary
  {
  public:
    // Throws HostException naming the path, and the entry point when one is missing.
    explicit PluginLibrary(const std::string& path, Instance instance = Instance::Shared);

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& GetPath() const
    {
      return path_;
    }

    int32_t Initialize(TolvanePluginContext* context) const
    {
      return initialize_(context);
    }

    void Finalize() const
    {
      finalize_();
    }

    const char* GetName() const
    {
      return getName_();
    }

    const char* GetVersion() const
    {
      return getVersion_();
    }

  private:
    struct Closer
    {
      void operator()(void* handle) const;
    };

    static void* Open(const std::string& path, Instance instance);

    template <typename Function>
    Function Resolve(const char* name) const;

    std::string path_;
    std::unique_ptr<void, Closer> handle_; // never null once constructed
    TolvanePluginInitializeFunction initialize_;
    TolvanePluginFinalizeFunction finalize_;
    TolvanePluginGetNameFunction getName_;
    TolvanePluginGetVersionFunction getVersion_;
  };
}
