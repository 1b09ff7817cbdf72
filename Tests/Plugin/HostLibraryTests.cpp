/*
 * Runs the plug-in host against small fake plug-ins and checks what passes between the two:
 * loading, registration, storage calls, memory buffers, logs and configuration texts. Most tests
 * follow one path: construct a PluginHost, Load a library, Initialize it, then store and read
 * files, with the host's services recording what the plug-in asked for. The version text given to
 * the host decides which registration the fake storage plug-in makes, and so which kinds of read
 * work. Storage calls come only after Initialize has answered 0.
 */
#include <Host/HostException.h>
#include <Host/PluginHost.h>

#include <ContentTypes.h>
#include <TestHostServices.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace TolvaneHost;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using TolvaneTestSupport::TestHostServices;

namespace
{
  using TolvaneTestSupport::DICOM;
  // The code a read answers when no file has this uuid together with this content type.
  const int32_t UNKNOWN_RESOURCE = 17;

  // Counted inside the fake plug-in, which the host has loaded already
  int CountReleasesInFakePlugin()
  {
    // RTLD_NOLOAD gives a handle only to a library already in the process, so the counter read
    // here is that of the running plug-in and not of a fresh copy.
    void* handle = dlopen(FAKE_STORAGE_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
    {
      ADD_FAILURE() << "The fake plug-in is not loaded";
      return -1;
    }

    auto count = reinterpret_cast<int (*)()>(dlsym(handle, "FakeStoragePluginCountReleases"));
    const int releases = count();
    // dlopen added a reference even with RTLD_NOLOAD; without this call the library would stay
    // mapped after the host unloads it.
    dlclose(handle);
    return releases;
  }


  // Returns the text of the exception that Load must throw, and checks that the failed host does
  // not count as loaded. A load that succeeds fails the calling test.
  std::string GetLoadError(const std::string& path)
  {
    PluginHost host;
    try
    {
      host.Load(path);
    }
    catch (HostException& e)
    {
      EXPECT_FALSE(host.IsLoaded());
      return e.what();
    }

    ADD_FAILURE() << "Loaded " << path;
    return "";
  }
}


TEST(HostLibrary, LoadFailuresNameThePathAndTheMissingEntryPoint)
{
  const std::string withoutFinalize = GetLoadError(FAKE_PLUGIN_WITHOUT_FINALIZE);
  EXPECT_THAT(withoutFinalize, HasSubstr(FAKE_PLUGIN_WITHOUT_FINALIZE));
  EXPECT_THAT(withoutFinalize, HasSubstr("does not export TolvanePluginFinalize"));

  EXPECT_THAT(GetLoadError("/nonexistent/libPlugin.so"), HasSubstr("/nonexistent/libPlugin.so"));
}


TEST(HostLibrary, SecondRegistrationServesWholeAndRangeReads)
{
  PluginHost host("1.9.0");
  host.Load(FAKE_STORAGE_PLUGIN);
  ASSERT_EQ(0, host.Initialize());

  // The services keep each registration with the service it came through, which shows that version
  // 1.9.0 leads to the second one.
  const std::vector<StorageRegistration> registrations = host.GetServices().GetRegistrations();
  ASSERT_EQ(1u, registrations.size());
  EXPECT_EQ(HostService_RegisterStorageArea2, registrations[0].service);

  // The explicit length keeps the zero byte and what follows it; a plain literal would stop at
  // "ab" and hide a read that cuts content there.
  const std::string content("ab\0cd", 5);
  ASSERT_EQ(0, host.Create("a", content, DICOM));

  const ReadResult whole = host.ReadWhole("a", DICOM);
  EXPECT_EQ(0, whole.code);
  EXPECT_EQ(content, whole.content);

  // Bytes 1 to 3 of the five: 'b', the zero byte and 'c'.
  const ReadResult range = host.ReadRange("a", DICOM, 1, 3);
  EXPECT_EQ(0, range.code);
  EXPECT_EQ(std::string("b\0c", 3), range.content);

  // The content type is part of the key: the same uuid under another type is not found.
  EXPECT_EQ(UNKNOWN_RESOURCE, host.ReadWhole("a", DICOM + 1).code);
  EXPECT_EQ(0, host.Remove("a", DICOM));
  EXPECT_EQ(UNKNOWN_RESOURCE, host.Read("a", DICOM).code);
  EXPECT_EQ(0u, host.GetServices().GetOutstandingMemoryBuffers());

  // This registration offers no legacy read, so the host throws instead of returning a code. The
  // test of the older registration checks the reverse.
  EXPECT_THROW(host.ReadLegacy("a", DICOM), HostException);
}


// As copy holds a source and a destination: one file loaded twice, two plug-ins
// (loaded shared, the second would meet the first one's: StorageStartup tests it)
TEST(HostLibrary, AHostOfItsOwnInstanceHasAPluginOfItsOwn)
{
  PluginHost first;
  PluginHost second;
  first.Load(FAKE_STORAGE_PLUGIN);
  second.Load(FAKE_STORAGE_PLUGIN, Instance::Own);
  ASSERT_EQ(0, first.Initialize());
  ASSERT_EQ(0, second.Initialize());

  ASSERT_EQ(0, first.Create("a", "first", DICOM));
  ASSERT_EQ(0, second.Create("b", "second", DICOM));

  EXPECT_EQ("first", first.Read("a", DICOM).content);
  // The misses matter as much as the hits: with one shared store, each host would find the other's
  // file.
  EXPECT_EQ(UNKNOWN_RESOURCE, first.Read("b", DICOM).code);
  EXPECT_EQ("second", second.Read("b", DICOM).content);
  EXPECT_EQ(UNKNOWN_RESOURCE, second.Read("a", DICOM).code);

  // Unloading one instance must leave the code and the files of the other in place.
  second.Unload();
  EXPECT_EQ("first", first.Read("a", DICOM).content);
}


TEST(HostLibrary, OlderRegistrationGivesReadsBackThroughThePluginsFree)
{
  PluginHost host("1.8.0");
  host.Load(FAKE_STORAGE_PLUGIN);
  ASSERT_EQ(0, host.Initialize());
  ASSERT_EQ(0, host.Create("x", "xyz", DICOM));
  ASSERT_EQ(0, host.Create("empty", "", DICOM));

  EXPECT_EQ("xyz", host.ReadLegacy("x", DICOM).content);
  EXPECT_EQ("xyz", host.Read("x", DICOM).content);
  // One release for each of the two reads: under this registration, Read also hands its buffer
  // back to the plug-in. The total is absolute, so the counter must stand at zero when the test
  // begins.
  EXPECT_EQ(2, CountReleasesInFakePlugin());

  const ReadResult empty = host.ReadLegacy("empty", DICOM);
  EXPECT_EQ(0, empty.code);
  EXPECT_EQ("", empty.content);
  // An empty file succeeds without a release, so the count stays at 2.
  EXPECT_EQ(2, CountReleasesInFakePlugin());

  EXPECT_THROW(host.ReadWhole("x", DICOM), HostException);
}


TEST(HostLibrary, FailingMemoryServiceLeavesNoBufferBehind)
{
  auto owned = std::make_unique<TestHostServices>("mainline");
  // Taken before the move below, which passes on ownership but leaves the object where it is; the
  // reference holds as long as the host keeps its services.
  TestHostServices& services = *owned;
  PluginHost host(std::move(owned));
  host.Load(FAKE_STORAGE_PLUGIN);
  ASSERT_EQ(0, host.Initialize());
  ASSERT_EQ(0, host.Create("a", "abc", DICOM));

  services.SetServiceFailing(HostService_CreateMemoryBuffer64, true);
  EXPECT_NE(0, host.ReadWhole("a", DICOM).code);

  // The same host must serve again once the service works, and neither the failed read nor this
  // one may leave a buffer outstanding.
  services.SetServiceFailing(HostService_CreateMemoryBuffer64, false);
  EXPECT_EQ("abc", host.ReadWhole("a", DICOM).content);
  EXPECT_EQ(0u, host.GetServices().GetOutstandingMemoryBuffers());

  // Not every service can be made to fail; asking for an unsupported one throws.
  EXPECT_THROW(services.SetServiceFailing(HostService_SetPluginProperty, true), HostException);
}


TEST(HostLibrary, UnknownServicesAreRefusedAndRecorded)
{
  PluginHost host;
  host.Load(FAKE_STORAGE_PLUGIN);
  ASSERT_EQ(0, host.Initialize());

  EXPECT_THAT(host.GetServices().GetUnknownServices(), ElementsAre(9999));
  EXPECT_THAT(host.GetServices().GetLogMessages(LogLevel::Info), Contains("Unknown service answered 26"));
}


TEST(HostLibrary, StorageCallsAndLogsAreSafeFromManyThreads)
{
  PluginHost host;
  host.Load(FAKE_STORAGE_PLUGIN);
  ASSERT_EQ(0, host.Initialize());
  // Drops what Initialize logged, so that the count at the end covers the threads' calls alone.
  host.GetServices().ClearLogEntries();

  const int threadsCount = 8;
  const int filesPerThread = 100;
  std::atomic<int> mismatches(0);

  std::vector<std::thread> threads;
  for (int t = 0; t < threadsCount; t++)
  {
    // t is copied because the loop goes on changing it while the thread runs; the rest is shared
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back(
        [&, t]()
        {
          for (int i = 0; i < filesPerThread; i++)
          {
            const std::string uuid = std::to_string(t) + "-" + std::to_string(i);
            // Sizes run from 0 to 99 bytes and each thread has its own letter, so thread 2 writes
            // only 'c' and content mixed up between threads shows. The first file of each thread
            // is empty.
            const std::string content(static_cast<size_t>(i), static_cast<char>('a' + t));
            // A refused Create becomes code -1, which counts as a mismatch without a read.
            const ReadResult read =
                (host.Create(uuid, content, DICOM) == 0 ? host.ReadWhole(uuid, DICOM) : ReadResult{ -1, "" });
            if (read.code != 0 || read.content != content)
            {
              mismatches++;
            }
          }
        });
  }

  for (std::thread& thread : threads)
  {
    thread.join();
  }

  EXPECT_EQ(0, mismatches);
  // One Info message for each file stored and read back: 8 threads with 100 files make 800, so a
  // lost or doubled entry shows.
  EXPECT_EQ(static_cast<size_t>(threadsCount * filesPerThread),
            host.GetServices().GetLogMessages(LogLevel::Info).size());
  EXPECT_EQ(0u, host.GetServices().GetOutstandingMemoryBuffers());
}


TEST(HostLibrary, ConfigurationTextsAreCountedUntilGivenBack)
{
  TestHostServices services("mainline");
  services.SetConfiguration("{ \"A\": 1 }");
  TolvanePluginContext* context = services.GetContext();

  char* first = nullptr;
  char* second = nullptr;
  HostParameters_GetConfiguration firstRequest = { &first, nullptr };
  HostParameters_GetConfiguration secondRequest = { &second, nullptr };
  // Calls through the context's function pointers, the way a plug-in does, with no plug-in loaded.
  ASSERT_EQ(0, context->invokeService(context, HostService_GetConfiguration, &firstRequest));
  ASSERT_EQ(0, context->invokeService(context, HostService_GetConfiguration, &secondRequest));
  EXPECT_STREQ("{ \"A\": 1 }", first);

  context->freeBuffer(first);
  EXPECT_EQ(2u, services.GetConfigurationHandOuts());
  EXPECT_EQ(1u, services.GetConfigurationReleases());

  // A second release of the same text is noticed, not freed twice
  context->freeBuffer(first);
  // This counter belongs to the class, not to one services object, so a foreign release elsewhere
  // in the same process would add to it.
  EXPECT_EQ(1u, HostServices::GetForeignReleases());

  context->freeBuffer(second);
  EXPECT_EQ(2u, services.GetConfigurationReleases());

  services.SetServiceFailing(HostService_GetConfiguration, true);
  char* refused = nullptr;
  HostParameters_GetConfiguration refusedRequest = { &refused, nullptr };
  EXPECT_NE(0, context->invokeService(context, HostService_GetConfiguration, &refusedRequest));
  // A refused request leaves the caller's pointer null and does not count as a hand-out, so there
  // is nothing to give back.
  EXPECT_EQ(nullptr, refused);
  EXPECT_EQ(2u, services.GetConfigurationHandOuts());

  EXPECT_THROW(services.LoadConfigurationFile("/nonexistent/configuration.json"), HostException);
}


TEST(HostLibrary, PluginIsFinalizedOnceBeforeUnloading)
{
  PluginHost host;
  // Counts over the whole log, which outlasts Unload and the next Load; the second cycle therefore
  // expects 2 in total.
  auto countFinalizations = [&host]()
  {
    const std::vector<std::string> messages = host.GetServices().GetLogMessages(LogLevel::Info);
    return std::count(messages.begin(), messages.end(), "Finalized");
  };

  host.Load(FAKE_STORAGE_PLUGIN);
  ASSERT_EQ(0, host.Initialize());
  host.Finalize();
  // Unload must not finalize again after an explicit Finalize.
  host.Unload();
  EXPECT_EQ(1, countFinalizations());

  host.Load(FAKE_STORAGE_PLUGIN);
  ASSERT_EQ(0, host.Initialize());
  // Here Unload comes first and has to finalize by itself; the Finalize after it finds no plug-in
  // and adds no message.
  host.Unload();
  host.Finalize();
  EXPECT_EQ(2, countFinalizations());
  EXPECT_FALSE(host.IsLoaded());
}
