/*
 * Loads a plug-in with dlopen and looks up its entry points while the object is constructed, so an
 * object that exists can be called at once. Open chooses between the file itself and a copy in
 * memory, which is needed only when an instance of its own is wanted and the file is loaded
 * already. A failure on the way becomes a HostException with the path the caller gave.
 */
#include "PluginLibrary.h"

#include "FileDescriptor.h"
#include "HostException.h"

#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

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


  namespace
  {
    void* OpenOrThrow(const std::string& path, const std::string& shownPath)
    {
      // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL
      // keeps the plug-in's symbols from serving libraries loaded later.
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr)
      {
        const char* reason = dlerror();
        throw HostException("Cannot load the plug-in " + shownPath + ": " +
                            (reason == nullptr ? "unknown reason" : reason));
      }
      return handle;
    }


    HostException CopyFailure(const std::string& path)
    {
      return HostException("Cannot load a second instance of the plug-in " + path + ": " + std::strerror(errno));
    }


    // The loader maps a file once per process and the plug-in's state is
    // process-wide: a second instance is loaded from a copy in memory
    void* OpenCopy(const std::string& path)
    {
      const FileDescriptor original(open(path.c_str(), O_RDONLY | O_CLOEXEC));
      struct stat status;
      if (original.Get() < 0 || fstat(original.Get(), &status) != 0)
      {
        throw CopyFailure(path);
      }

      const FileDescriptor copy(memfd_create("plug-in", MFD_CLOEXEC));
      if (copy.Get() < 0)
      {
        throw CopyFailure(path);
      }
      // sendfile advances offset itself and may copy less than asked: of 5000 bytes a first call
      // may move 4096, and the next then asks for 904.
      for (off_t offset = 0; offset < status.st_size;)
      {
        if (sendfile(copy.Get(), original.Get(), &offset, static_cast<size_t>(status.st_size - offset)) <= 0)
        {
          throw CopyFailure(path);
        }
      }

      // The memory file has no name in the file system, so the loader reaches it through its
      // descriptor. Errors still show the original path.
      return OpenOrThrow("/proc/self/fd/" + std::to_string(copy.Get()), path);
    }
  }


  void* PluginLibrary::Open(const std::string& path, Instance instance)
  {
    // RTLD_NOLOAD only asks whether the file is loaded, but a hit adds a reference, which the
    // dlclose below gives back. The first instance therefore uses the file itself even with
    // Instance::Own.
    void* loaded = instance == Instance::Own ? dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) : nullptr;
    if (loaded != nullptr)
    {
      dlclose(loaded);
      return OpenCopy(path);
    }

    return OpenOrThrow(path, path);
  }


  // The members are initialized in the order of their declaration: Resolve needs handle_ to look
  // up and path_ for its message. If an entry point is missing, the handle already held is closed
  // as the exception leaves.
  PluginLibrary::PluginLibrary(const std::string& path, Instance instance) :
    path_(path),
    handle_(Open(path, instance)),
    initialize_(Resolve<TolvanePluginInitializeFunction>("TolvanePluginInitialize")),
    finalize_(Resolve<TolvanePluginFinalizeFunction>("TolvanePluginFinalize")),
    getName_(Resolve<TolvanePluginGetNameFunction>("TolvanePluginGetName")),
    getVersion_(Resolve<TolvanePluginGetVersionFunction>("TolvanePluginGetVersion"))
  {
  }
}
