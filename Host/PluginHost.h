// A substitute for the imaging server: loads one plug-in, initializes it with
// the context of its HostServices, calls the storage callbacks it registered,
// and finalizes and unloads it. Lifecycle calls belong to one thread; the
// storage calls may run on many threads at once between Initialize and Finalize.

#pragma once

#include "HostServices.h"
#include "PluginLibrary.h"

#include <memory>
#include <string>

namespace TolvaneHost
{
  struct ReadResult
  {
    TolvanePluginErrorCode code;
    std::string content; // empty unless code is 0
  };

  class PluginHost
  {
  public:
    explicit PluginHost(const std::string& hostVersion = "mainline");

    // Serves the plug-in with these services (not null), of a subclass the caller chooses.
    explicit PluginHost(std::unique_ptr<HostServices> services);

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Finalizes an initialized plug-in, then unloads it.
    ~PluginHost();

    HostServices& GetServices()
    {
      return *services_;
    }

    const HostServices& GetServices() const
    {
      return *services_;
    }

    // Throws HostException when the library or one of its entry points is missing.
    void Load(const std::string& pluginPath, Instance instance = Instance::Shared);

    bool IsLoaded() const
    {
      return library_ != nullptr;
    }

    // May be called again, as a misbehaving host would.
    int32_t Initialize();

    // Once per initialization; the registrations stay recorded.
    void Finalize();

    // Finalizes first when needed.
    void Unload();

    const std::string& GetPluginPath() const;

    std::string GetPluginName() const;

    std::string GetPluginVersion() const;

    // Each storage call throws HostException when the callback it needs was not registered.
    TolvanePluginErrorCode Create(const std::string& uuid, const std::string& content, TolvanePluginContentType type);

    // Through the buffer of service 40, which the host takes back afterwards.
    ReadResult ReadWhole(const std::string& uuid, TolvanePluginContentType type);

    ReadResult ReadRange(const std::string& uuid, TolvanePluginContentType type, uint64_t start, uint64_t length);

    // The older read: the plug-in allocates, the host releases with the registered free.
    ReadResult ReadLegacy(const std::string& uuid, TolvanePluginContentType type);

    // Whichever read the plug-in registered, as the server does.
    ReadResult Read(const std::string& uuid, TolvanePluginContentType type);

    TolvanePluginErrorCode Remove(const std::string& uuid, TolvanePluginContentType type);

  private:
    const PluginLibrary& GetLibrary() const;

    // The latest registration.
    StorageRegistration GetRegistration() const;

    std::unique_ptr<HostServices> services_; // never null; outlives the library
    std::unique_ptr<PluginLibrary> library_; // null when unloaded
    bool needsFinalize_;
  };
}
