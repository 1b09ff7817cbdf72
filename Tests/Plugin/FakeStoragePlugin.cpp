// A plug-in that keeps its files in memory, to exercise the substitute host's
// services and storage calls. It registers the older storage interface for the
// host version "1.8.0" and the second one otherwise. Callbacks are thread-safe.

#include <TolvaneCPlugin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

// C linkage keeps the plain name that dlsym looks up, and default visibility exports it even when
// the library is built with hidden symbols.
#define FAKE_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
  const int32_t OUT_OF_MEMORY = 4;
  const int32_t UNKNOWN_RESOURCE = 17;
  const int32_t BAD_RANGE = 41;
  const int32_t UNKNOWN_SERVICE_PROBE = 9999;

  // Set first thing in TolvanePluginInitialize; LogInfo and the callbacks dereference it without a
  // check.
  TolvanePluginContext* context_ = nullptr;

  std::mutex mutex_;
  std::map<std::string, std::string> files_; // guarded by mutex_, keyed by uuid and type

  // Atomic because Release counts without taking mutex_.
  std::atomic<int> releases_(0);


  // The type is part of the key, so one uuid can hold a separate content per type: "a" with type 1
  // is stored under "a/1".
  std::string GetKey(const char* uuid, TolvanePluginContentType type)
  {
    return std::string(uuid) + "/" + std::to_string(type);
  }


  // Copies the content out under the lock, so a caller can go on using it while another thread
  // replaces or removes the file. When nothing is found, content is left as it was.
  bool Find(std::string& content, const char* uuid, TolvanePluginContentType type)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = files_.find(GetKey(uuid, type));
    if (found == files_.end())
    {
      return false;
    }

    content = found->second;
    return true;
  }


  void LogInfo(const std::string& message)
  {
    context_->invokeService(context_, HostService_LogInfo, message.c_str());
  }


  TolvanePluginErrorCode Create(const char* uuid, const void* content, int64_t size, TolvanePluginContentType type)
  {
    {
      // The block ends the lock before LogInfo, so no call into the host is made with mutex_ held.
      std::lock_guard<std::mutex> lock(mutex_);
      // An existing file under the same key is overwritten, not refused.
      files_[GetKey(uuid, type)].assign(static_cast<const char*>(content), static_cast<size_t>(size));
    }

    LogInfo(std::string("Created ") + uuid);
    return 0;
  }


  TolvanePluginErrorCode ReadWhole(TolvanePluginMemoryBuffer64* target, const char* uuid, TolvanePluginContentType type)
  {
    std::string content;
    if (!Find(content, uuid, type))
    {
      return UNKNOWN_RESOURCE;
    }

    // The host allocates the target at the exact size; only after it has answered 0 may
    // target->data be written.
    const HostParameters_CreateMemoryBuffer64 parameters = { target, content.size() };
    if (context_->invokeService(context_, HostService_CreateMemoryBuffer64, &parameters) != 0)
    {
      return OUT_OF_MEMORY;
    }

    memcpy(target->data, content.data(), content.size());
    return 0;
  }


  TolvanePluginErrorCode
  ReadRange(TolvanePluginMemoryBuffer64* target, const char* uuid, TolvanePluginContentType type, uint64_t start)
  {
    std::string content;
    if (!Find(content, uuid, type))
    {
      return UNKNOWN_RESOURCE;
    }

    // Here the caller has already set the target's size, which is the length wanted. Testing start
    // first keeps the subtraction from wrapping: of 5 bytes, start 1 with size 3 passes as 3 <= 4,
    // while start 6 is refused before 5 - 6 is computed.
    if (start > content.size() || target->size > content.size() - start)
    {
      return BAD_RANGE;
    }

    memcpy(target->data, content.data() + start, target->size);
    return 0;
  }


  TolvanePluginErrorCode Read(void** content, int64_t* size, const char* uuid, TolvanePluginContentType type)
  {
    std::string found;
    if (!Find(found, uuid, type))
    {
      return UNKNOWN_RESOURCE;
    }

    *size = static_cast<int64_t>(found.size());
    *content = nullptr;
    // An empty file answers 0 with a null pointer and size 0, so there is no allocation for the
    // host to give back.
    if (!found.empty())
    {
      *content = malloc(found.size());
      if (*content == nullptr)
      {
        return OUT_OF_MEMORY;
      }

      memcpy(*content, found.data(), found.size());
    }

    return 0;
  }


  void Release(void* buffer)
  {
    // Counts calls, so a release of null would count too.
    releases_++;
    free(buffer);
  }


  TolvanePluginErrorCode Remove(const char* uuid, TolvanePluginContentType type)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keys are unique, so erase answers 1 when the file was there and 0 otherwise.
    return files_.erase(GetKey(uuid, type)) == 1 ? 0 : UNKNOWN_RESOURCE;
  }
}


FAKE_PLUGIN_EXPORT int32_t TolvanePluginInitialize(TolvanePluginContext* context)
{
  // Must precede LogInfo, which goes through context_.
  context_ = context;

  // Asks for a service number the host is not expected to know and logs its answer, which makes
  // the refusal visible to a test.
  const int32_t answer = context->invokeService(context, UNKNOWN_SERVICE_PROBE, nullptr);
  LogInfo("Unknown service answered " + std::to_string(answer));

  // An exact text match: "1.8.1" would already get the second interface.
  if (strcmp(context->hostVersion, "1.8.0") == 0)
  {
    const HostParameters_RegisterStorageArea callbacks = { Create, Read, Remove, Release };
    context->invokeService(context, HostService_RegisterStorageArea, &callbacks);
  }
  else
  {
    const HostParameters_RegisterStorageArea2 callbacks = { Create, ReadWhole, ReadRange, Remove };
    context->invokeService(context, HostService_RegisterStorageArea2, &callbacks);
  }

  return 0;
}


#ifndef FAKE_PLUGIN_WITHOUT_FINALIZE
// A build that defines the macro lacks this one export, which gives the tests a library the host
// must refuse to load.
FAKE_PLUGIN_EXPORT void TolvanePluginFinalize()
{
  LogInfo("Finalized");
}
#endif


FAKE_PLUGIN_EXPORT const char* TolvanePluginGetName()
{
  return "fake-storage";
}


FAKE_PLUGIN_EXPORT const char* TolvanePluginGetVersion()
{
  return "0.1";
}


// How often the host gave back what the older read allocated
FAKE_PLUGIN_EXPORT int FakeStoragePluginCountReleases()
{
  return releases_;
}
