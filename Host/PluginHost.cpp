/*
 * Takes one plug-in through load, initialization, storage calls, finalization and unloading.
 * Initialize hands the library the context of the services, and the storage callbacks are later
 * looked up in what those services recorded. A storage call fetches the latest registration,
 * checks that the callback it needs is set, calls it and hands on its code, with the content as
 * well for a read. What is not loaded or not registered surfaces as HostException, while an error
 * code of the plug-in is returned as it came.
 */
#include "PluginHost.h"

#include "HostException.h"

namespace TolvaneHost
{
  PluginHost::PluginHost(const std::string& hostVersion) :
    PluginHost(std::make_unique<HostServices>(hostVersion))
  {
  }


  PluginHost::PluginHost(std::unique_ptr<HostServices> services) :
    services_(std::move(services)),
    needsFinalize_(false)
  {
  }


  PluginHost::~PluginHost()
  {
    // Finalize has to run while the library is still loaded; destroying the members alone would
    // close the library without it.
    Unload();
  }


  void PluginHost::Load(const std::string& pluginPath, Instance instance)
  {
    // A second Load is refused, not taken as a replacement: the loaded plug-in may still be
    // initialized, so the caller has to Unload first.
    if (library_)
    {
      throw HostException("The plug-in " + library_->GetPath() + " is already loaded");
    }

    // When the constructor throws, library_ stays null, so IsLoaded remains false and Load can be
    // tried again.
    library_ = std::make_unique<PluginLibrary>(pluginPath, instance);
  }


  int32_t PluginHost::Initialize()
  {
    const PluginLibrary& library = GetLibrary();
    // Set before the call and kept whatever it returns, so a plug-in whose initialization failed
    // is finalized as well. Two calls in a row still lead to one Finalize.
    needsFinalize_ = true;
    return library.Initialize(services_->GetContext());
  }


  void PluginHost::Finalize()
  {
    if (library_ && needsFinalize_)
    {
      // Cleared first, so that a later Finalize, Unload or the destructor does not call the entry
      // point a second time.
      needsFinalize_ = false;
      library_->Finalize();
    }
  }


  void PluginHost::Unload()
  {
    Finalize();
    library_.reset();
  }


  const std::string& PluginHost::GetPluginPath() const
  {
    return GetLibrary().GetPath();
  }


  std::string PluginHost::GetPluginName() const
  {
    return GetLibrary().GetName();
  }


  std::string PluginHost::GetPluginVersion() const
  {
    return GetLibrary().GetVersion();
  }


  const PluginLibrary& PluginHost::GetLibrary() const
  {
    if (!library_)
    {
      throw HostException("No plug-in is loaded");
    }

    return *library_;
  }


  StorageRegistration PluginHost::GetRegistration() const
  {
    // The list is a copy, and registrations outlive Finalize: after a second initialization that
    // registers again it holds two entries, and back() is the newer one.
    const std::vector<StorageRegistration> registrations = services_->GetRegistrations();
    if (registrations.empty())
    {
      throw HostException("The plug-in registered no storage area");
    }

    return registrations.back();
  }


  TolvanePluginErrorCode
  PluginHost::Create(const std::string& uuid, const std::string& content, TolvanePluginContentType type)
  {
    const StorageRegistration registration = GetRegistration();
    if (registration.create == nullptr)
    {
      throw HostException("The plug-in registered no creation of files");
    }

    // The content goes with its size and may contain zero bytes; the uuid is passed as a C string
    // and ends at its first one.
    return registration.create(uuid.c_str(), content.data(), static_cast<int64_t>(content.size()), type);
  }


  ReadResult PluginHost::ReadWhole(const std::string& uuid, TolvanePluginContentType type)
  {
    const StorageRegistration registration = GetRegistration();
    if (registration.readWhole == nullptr)
    {
      throw HostException("The plug-in registered no reader of whole files");
    }

    // Starts as null, so that a read which supplied no buffer can be told apart below. Code 0 with
    // a null buffer gives an empty content.
    TolvanePluginMemoryBuffer64 target = { nullptr, 0 };
    ReadResult result = { registration.readWhole(&target, uuid.c_str(), type), "" };

    if (target.data != nullptr)
    {
      if (result.code == 0)
      {
        result.content.assign(static_cast<const char*>(target.data), target.size);
      }

      // The host owns the buffer from its creation, whatever the read gave
      services_->ReleaseMemoryBuffer(target.data);
    }

    return result;
  }


  ReadResult
  PluginHost::ReadRange(const std::string& uuid, TolvanePluginContentType type, uint64_t start, uint64_t length)
  {
    const StorageRegistration registration = GetRegistration();
    if (registration.readRange == nullptr)
    {
      throw HostException("The plug-in registered no reader of file ranges");
    }

    // Here the caller's side supplies the memory, exactly length bytes. A successful read returns
    // all of them: start 100 and length 50 give a content of 50 bytes, whatever the callback
    // leaves in target.size.
    std::string buffer(length, '\0');
    TolvanePluginMemoryBuffer64 target = { &buffer[0], length };
    ReadResult result = { registration.readRange(&target, uuid.c_str(), type, start), "" };

    if (result.code == 0)
    {
      result.content.swap(buffer);
    }

    return result;
  }


  ReadResult PluginHost::ReadLegacy(const std::string& uuid, TolvanePluginContentType type)
  {
    const StorageRegistration registration = GetRegistration();
    if (registration.read == nullptr || registration.free == nullptr)
    {
      throw HostException("The plug-in registered no older reader with its release function");
    }

    void* content = nullptr;
    int64_t size = 0;
    ReadResult result = { registration.read(&content, &size, uuid.c_str(), type), "" };

    // On failure the plug-in has already released what it allocated
    if (result.code == 0 && content != nullptr)
    {
      // The bytes are copied before the plug-in frees its memory, with the free function
      // registered together with this read.
      result.content.assign(static_cast<const char*>(content), static_cast<size_t>(size));
      registration.free(content);
    }

    return result;
  }


  ReadResult PluginHost::Read(const std::string& uuid, TolvanePluginContentType type)
  {
    if (GetRegistration().readWhole != nullptr)
    {
      return ReadWhole(uuid, type);
    }
    else
    {
      return ReadLegacy(uuid, type);
    }
  }


  TolvanePluginErrorCode PluginHost::Remove(const std::string& uuid, TolvanePluginContentType type)
  {
    const StorageRegistration registration = GetRegistration();
    if (registration.remove == nullptr)
    {
      throw HostException("The plug-in registered no removal of files");
    }

    return registration.remove(uuid.c_str(), type);
  }
}
