/*
 * Drives the callbacks that a storage backend registers with the host, with a scripted accessor in
 * place of a database. The fixture builds a backend, hands it to StorageBackend::Register and
 * keeps the function pointers that the test host recorded; the tests then call these as the host
 * would. A call that passes the argument checks reaches an accessor, which counts it in the shared
 * Script and runs the function the test put there; what that function throws comes back as an
 * error code. Retry pauses are recorded instead of slept, and the random numbers are a plain
 * sequence, so the expected pauses are exact.
 */
#include <Core/Deadline.h>
#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <Framework/Plugins/StorageBackend.h>
#include <TestHostServices.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

// The start-up routine linked with the backend names the plug-in through its entry point
extern "C" const char* TolvanePluginGetName()
{
  return "storage-backend-tests";
}

using namespace TolvaneDatabases;
using Tolvane::ErrorCode;
using Tolvane::TolvaneException;

namespace
{
  // Never asked for a connection: the accessor below does the work.
  class UnusedFactory : public IDatabaseFactory
  {
  public:
    IDatabase* Open() override
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }
  };


  // What each accessor operation does, and how often it was called.
  struct Script
  {
    // Serves both the whole and the range read, as write below serves both create and remove.
    // Whichever is used must be set first: calling an empty std::function throws.
    std::function<void(StorageBackend::IFileContentVisitor&)> read;
    std::function<void()> write;
    // Raised before the scripted function runs, so that function sees 1 during the first attempt
    // and can behave differently on a repetition.
    unsigned int calls = 0;
    std::string lastUuid;
    size_t lastSize = 0;
  };


  // Keeps nothing of its own: the backend makes a new accessor whenever it asks for one, so counts
  // and arguments live in the Script, where the test can read them afterwards.
  class ScriptedAccessor : public StorageBackend::IAccessor
  {
  public:
    explicit ScriptedAccessor(Script& script) :
      script_(script)
    {
    }

    void Create(const std::string& uuid, const void*, size_t size, TolvanePluginContentType) override
    {
      Record(uuid);
      // Noted before the script runs, so it is known even if the write throws.
      script_.lastSize = size;
      script_.write();
    }

    void
    ReadWhole(StorageBackend::IFileContentVisitor& visitor, const std::string& uuid, TolvanePluginContentType) override
    {
      Record(uuid);
      script_.read(visitor);
    }

    // Offset and length are ignored: the script alone decides how many bytes arrive, which lets a
    // test deliver a length other than the one requested.
    void ReadRange(StorageBackend::IFileContentVisitor& visitor,
                   const std::string& uuid,
                   TolvanePluginContentType,
                   uint64_t,
                   uint64_t) override
    {
      Record(uuid);
      script_.read(visitor);
    }

    void Remove(const std::string& uuid, TolvanePluginContentType) override
    {
      Record(uuid);
      script_.write();
    }

  private:
    void Record(const std::string& uuid)
    {
      script_.calls++;
      script_.lastUuid = uuid;
    }

    Script& script_;
  };


  class ScriptedBackend : public StorageBackend
  {
  public:
    // The script is held by reference and must outlive the backend. The timeout is in seconds.
    ScriptedBackend(Script& script, unsigned int maxRetries, bool hasReadRange, unsigned int operationTimeout) :
      StorageBackend(new UnusedFactory, maxRetries, operationTimeout),
      script_(script),
      hasReadRange_(hasReadRange)
    {
    }

    bool HasReadRange() const override
    {
      return hasReadRange_;
    }

    IAccessor* CreateAccessor() override
    {
      return new ScriptedAccessor(script_);
    }

  private:
    Script& script_;
    bool hasReadRange_;
  };


  // The registration is process-wide: each test runs in a process of its own.
  class StorageCallbacks : public testing::Test
  {
  protected:
    StorageCallbacks() :
      services_("mainline")
    {
      // By default writes succeed and reads deliver the 4 bytes of "data". A test may replace
      // either function even after Register, since the accessors refer to this same Script.
      script_.write = [] {};
      script_.read = [](StorageBackend::IFileContentVisitor& visitor) { visitor.Assign("data"); };
    }

    ~StorageCallbacks() override
    {
      // Runs while the members still exist, which matters because the registered backend refers to
      // script_ and its pause functions capture this fixture. A test may have finalized already,
      // so a second Finalize has to be harmless.
      StorageBackend::Finalize();
    }

    // Call this before using registration_. The ASSERT at the end leaves this helper but not the
    // test that called it.
    void Register(const std::string& hostVersion,
                  unsigned int maxRetries = 0,
                  bool hasReadRange = false,
                  unsigned int operationTimeout = 0)
    {
      // The version must be set before registering, because it decides which service the backend
      // registers with; logging must be ready too, because registering writes the warnings that
      // tests compare.
      services_.SetHostVersion(hostVersion);
      Tolvane::Logging::InitializePluginContext(services_.GetContext());
      auto backend = std::make_unique<ScriptedBackend>(script_, maxRetries, hasReadRange, operationTimeout);
      // Set while the backend is still owned here, since release() below hands it over.
      backend->SetRetryPause(
          [this](unsigned int milliseconds)
          {
            pauses_.push_back(milliseconds);
            // An unbounded call is recorded as -1, which is below any pause, so a test that
            // expects every pause to fit into the time left would also fail if the bound had been
            // lost.
            const auto left = Tolvane::Deadline::Current().GetRemaining();
            leftAtPauses_.push_back(left == Tolvane::Deadline::Clock::duration::max() ?
                                        -1 :
                                        std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
          },
          [this] { return nextRandom_++; });
      StorageBackend::Register(services_.GetContext(), backend.release());
      ASSERT_EQ(1u, services_.GetRegistrations().size());
      registration_ = services_.GetRegistrations().front();
    }

    TolvaneTestSupport::TestHostServices services_;
    TolvaneHost::StorageRegistration registration_;
    Script script_;
    std::vector<unsigned int> pauses_;  // before each repetition, none taken for real
    std::vector<int64_t> leftAtPauses_; // of the call's bound when each began, in ms; -1 when unbounded
    // Draws give 13, 14, 15 and so on, across all calls of one test; their last digits 3, 4, 5 add
    // 15, 20 and 25 ms to the pauses.
    int nextRandom_ = 13;
  };


  // The host's type and the core's ErrorCode are distinct, so the codes are compared as numbers.
  void ExpectErrorCode(ErrorCode expected, TolvanePluginErrorCode actual)
  {
    EXPECT_EQ(static_cast<int32_t>(expected), actual);
  }
}


// A 1.8.2 host gets the older service, whose read returns a buffer that the host gives back
// through the registered free function.
TEST_F(StorageCallbacks, RegistrationDependsOnTheHostVersion)
{
  Register("1.8.2", 3);
  EXPECT_EQ(HostService_RegisterStorageArea, registration_.service);
  EXPECT_NE(nullptr, registration_.read);
  // Being the C library's free, it obliges the read callback to allocate with malloc.
  EXPECT_EQ(&free, registration_.free);

  const std::vector<std::string> expected = {
    "Performance warning: Your version of the Tolvane core or SDK doesn't support reading of file ranges",
    "The storage area plugin will retry up to 3 time(s) in the case of a collision"
  };
  EXPECT_EQ(expected, services_.GetLogMessages(TolvaneHost::LogLevel::Warning));
}


// From 1.9.0 the newer service is used. A backend without range support leaves readRange null, so
// the host can tell, and the performance warning about old hosts is absent.
TEST_F(StorageCallbacks, NewerHostsGetTheWholeReaderAndARangeReaderOnlyWhenSupported)
{
  Register("1.9.0", 0, false);
  EXPECT_EQ(HostService_RegisterStorageArea2, registration_.service);
  EXPECT_NE(nullptr, registration_.readWhole);
  EXPECT_EQ(nullptr, registration_.readRange);
  EXPECT_EQ(std::vector<std::string>{ "The storage area plugin will retry up to 0 time(s) in the case of a collision" },
            services_.GetLogMessages(TolvaneHost::LogLevel::Warning));
}


TEST_F(StorageCallbacks, ASecondRegistrationIsRefusedAndKeepsTheFirst)
{
  Register("mainline", 0, true);
  EXPECT_NE(nullptr, registration_.readRange);

  Script other;
  // Refused, so never taken over
  std::unique_ptr<ScriptedBackend> refused(new ScriptedBackend(other, 0, false, 0));
  try
  {
    // Passed with get(), not release(): the refusal must leave ownership with the unique_ptr, or
    // the backend would be deleted twice.
    StorageBackend::Register(services_.GetContext(), refused.get());
    FAIL();
  }
  catch (TolvaneException& e)
  {
    EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls, e.GetErrorCode());
  }

  // The callbacks still lead to the first backend: its script counts the call and the refused
  // one's stays at 0.
  ExpectErrorCode(Tolvane::ErrorCode_Success, registration_.remove("a", 1));
  EXPECT_EQ(1u, script_.calls);
  EXPECT_EQ(0u, other.calls);
}


TEST_F(StorageCallbacks, CallbacksBeforeRegistrationOrAfterFinalizeAreBadSequence)
{
  Register("mainline");
  // The host's function pointers outlive the backend, so each callback has to notice by itself
  // that none is registered.
  StorageBackend::Finalize();

  TolvanePluginMemoryBuffer64 target = { nullptr, 0 };
  ExpectErrorCode(Tolvane::ErrorCode_BadSequenceOfCalls, registration_.create("a", "x", 1, 1));
  ExpectErrorCode(Tolvane::ErrorCode_BadSequenceOfCalls, registration_.readWhole(&target, "a", 1));
  ExpectErrorCode(Tolvane::ErrorCode_BadSequenceOfCalls, registration_.remove("a", 1));
  EXPECT_EQ(0u, script_.calls);
}


TEST_F(StorageCallbacks, InvalidArgumentsNeverReachTheDatabase)
{
  // The old interface is needed here, as its read takes separate content and size pointers, each
  // of which may be null.
  Register("1.8.2");

  void* content = nullptr;
  int64_t size = 0;

  ExpectErrorCode(Tolvane::ErrorCode_NullPointer, registration_.create(nullptr, "x", 1, 1));
  ExpectErrorCode(Tolvane::ErrorCode_NullPointer, registration_.create("a", nullptr, 1, 1));
  // The size is signed at the interface: -1 has to be caught before it becomes a size_t, where it
  // would be a huge length.
  ExpectErrorCode(Tolvane::ErrorCode_ParameterOutOfRange, registration_.create("a", "x", -1, 1));
  ExpectErrorCode(Tolvane::ErrorCode_NullPointer, registration_.remove(nullptr, 1));
  ExpectErrorCode(Tolvane::ErrorCode_NullPointer, registration_.read(nullptr, &size, "a", 1));
  ExpectErrorCode(Tolvane::ErrorCode_NullPointer, registration_.read(&content, nullptr, "a", 1));
  ExpectErrorCode(Tolvane::ErrorCode_NullPointer, registration_.read(&content, &size, nullptr, 1));
  EXPECT_EQ(0u, script_.calls);

  // An empty file may come without content
  ExpectErrorCode(Tolvane::ErrorCode_Success, registration_.create("a", nullptr, 0, 1));
  EXPECT_EQ(1u, script_.calls);
  EXPECT_EQ(0u, script_.lastSize);
}


TEST_F(StorageCallbacks, WholeAndRangeReadersRefuseNullArguments)
{
  // Range support must be on, or readRange would itself be a null pointer.
  Register("mainline", 0, true);

  TolvanePluginMemoryBuffer64 target = { nullptr, 0 };
  ExpectErrorCode(Tolvane::ErrorCode_NullPointer, registration_.readWhole(nullptr, "a", 1));
  ExpectErrorCode(Tolvane::ErrorCode_NullPointer, registration_.readWhole(&target, nullptr, 1));
  ExpectErrorCode(Tolvane::ErrorCode_NullPointer, registration_.readRange(nullptr, "a", 1, 0));
  ExpectErrorCode(Tolvane::ErrorCode_NullPointer, registration_.readRange(&target, nullptr, 1, 0));
  EXPECT_EQ(0u, script_.calls);
}


TEST_F(StorageCallbacks, SerializationConflictsAreRepeatedUpToTheRetryCount)
{
  Register("mainline", 2);
  script_.write = [] { throw TolvaneException(Tolvane::ErrorCode_DatabaseCannotSerialize); };

  // Two retries mean three attempts and two pauses: 100 + 5 * 3 = 115 ms, then 200 + 5 * 4 = 220
  // ms.
  ExpectErrorCode(Tolvane::ErrorCode_DatabaseCannotSerialize, registration_.remove("a", 1));
  EXPECT_EQ(3u, script_.calls);
  // 100 ms per repetition so far, and 5 ms times the random number's last digit
  EXPECT_EQ((std::vector<unsigned int>{ 115, 220 }), pauses_);
  EXPECT_EQ((std::vector<std::string>{ "The storage area plugin will retry up to 2 time(s) in the case of a collision",
                                       "Serialization conflict, repeating the remove (repetition 1 of 2)",
                                       "Serialization conflict, repeating the remove (repetition 2 of 2)" }),
            services_.GetLogMessages(TolvaneHost::LogLevel::Warning));

  // The count restarts so that 1 again marks the first attempt: that one conflicts and the second
  // succeeds, hence 2 calls.
  script_.calls = 0;
  script_.write = [this]
  {
    if (script_.calls == 1)
    {
      throw TolvaneException(Tolvane::ErrorCode_DatabaseCannotSerialize);
    }
  };
  ExpectErrorCode(Tolvane::ErrorCode_Success, registration_.create("a", "x", 1, 1));
  EXPECT_EQ(2u, script_.calls);
  // The step of 100 ms starts over with each call while the random sequence goes on: 100 + 5 * 5 =
  // 125.
  EXPECT_EQ((std::vector<unsigned int>{ 115, 220, 125 }), pauses_);
}


// The pause is not bounded by the host's bound: a repetition it would carry
// past the deadline is not made, and the conflict is answered as it is.
TEST_F(StorageCallbacks, NoRepetitionIsPausedForPastTheDeadline)
{
  // Ten retries are allowed, so the bound of one second, not the retry count, is what ends the
  // call.
  Register("mainline", 10, false, 1);
  script_.write = [this]
  {
    if (script_.calls == 1)
    {
      // A real sleep, since the deadline runs on the real clock. It leaves at most 50 ms, less
      // than the 100 ms that even the shortest first pause takes.
      std::this_thread::sleep_for(std::chrono::milliseconds(950));
    }
    throw TolvaneException(Tolvane::ErrorCode_DatabaseCannotSerialize);
  };

  ExpectErrorCode(Tolvane::ErrorCode_DatabaseCannotSerialize, registration_.remove("a", 1));
  ASSERT_EQ(pauses_.size(), leftAtPauses_.size());
  for (size_t i = 0; i < pauses_.size(); i++)
  {
    EXPECT_LT(static_cast<int64_t>(pauses_[i]), leftAtPauses_[i]) << "pause " << i + 1;
  }
  EXPECT_EQ(1u, script_.calls);
}


TEST_F(StorageCallbacks, OtherErrorsAreNotRepeated)
{
  // Retries are granted, so a single call shows that the kind of error prevents the repetition.
  Register("mainline", 5);
  script_.write = [] { throw TolvaneException(Tolvane::ErrorCode_DatabaseUnavailable); };

  ExpectErrorCode(Tolvane::ErrorCode_DatabaseUnavailable, registration_.remove("a", 1));
  EXPECT_EQ(1u, script_.calls);
  EXPECT_TRUE(pauses_.empty());
}


// No exception may cross the C interface. A standard exception is logged with its message;
// anything else, such as the int thrown here, has none and gets a fixed line. Both return the same
// code.
TEST_F(StorageCallbacks, ForeignExceptionsBecomeTheInterfaceErrorWithALogLine)
{
  Register("mainline");

  script_.write = [] { throw std::runtime_error("boom"); };
  ExpectErrorCode(Tolvane::ErrorCode_DatabasePluginInterface, registration_.remove("a", 1));

  script_.write = [] { throw 7; };
  ExpectErrorCode(Tolvane::ErrorCode_DatabasePluginInterface, registration_.remove("a", 1));

  const std::vector<std::string> expected = { "Exception in storage area back-end: boom", "Native exception" };
  EXPECT_EQ(expected, services_.GetLogMessages(TolvaneHost::LogLevel::Error));
}


TEST_F(StorageCallbacks, ReadWholeFillsAHostBufferAndFailsWithOutOfMemoryWithoutOne)
{
  Register("mainline");

  TolvanePluginMemoryBuffer64 target = { nullptr, 0 };
  ExpectErrorCode(Tolvane::ErrorCode_Success, registration_.readWhole(&target, "uuid", 1));
  ASSERT_EQ(4u, target.size);
  EXPECT_EQ("data", std::string(static_cast<const char*>(target.data), 4));
  EXPECT_EQ("uuid", script_.lastUuid);
  // The buffer was allocated by the host service, so it goes back to the host, not to free().
  services_.ReleaseMemoryBuffer(target.data);

  // With the host refusing the allocation, the script still delivers its content, and the failure
  // must surface as an error code.
  services_.SetServiceFailing(HostService_CreateMemoryBuffer64, true);
  ExpectErrorCode(Tolvane::ErrorCode_OutOfMemory, registration_.readWhole(&target, "uuid", 1));
}


TEST_F(StorageCallbacks, ContentDeliveredTwiceIsAnInternalError)
{
  Register("mainline");
  script_.read = [](StorageBackend::IFileContentVisitor& visitor)
  {
    visitor.Assign("a");
    visitor.Assign("b");
  };

  TolvanePluginMemoryBuffer64 target = { nullptr, 0 };
  ExpectErrorCode(Tolvane::ErrorCode_InternalError, registration_.readWhole(&target, "uuid", 1));
  // The first delivery may already have placed a buffer in the target although the call failed.
  services_.ReleaseMemoryBuffer(target.data);
}


// Unlike the whole reader, the range reader fills a buffer the caller supplies, whose size is the
// exact length wanted: 4 bytes delivered fit 4, but are an error for 3.
TEST_F(StorageCallbacks, RangeReaderChecksTheLengthItWasGiven)
{
  Register("mainline", 0, true);

  char data[4] = {};
  TolvanePluginMemoryBuffer64 target = { data, sizeof(data) };
  ExpectErrorCode(Tolvane::ErrorCode_Success, registration_.readRange(&target, "uuid", 1, 10));
  EXPECT_EQ("data", std::string(data, 4));

  target.size = 3;
  ExpectErrorCode(Tolvane::ErrorCode_InternalError, registration_.readRange(&target, "uuid", 1, 10));
}


TEST_F(StorageCallbacks, LegacyReadAllocatesWithMallocAndFreesItOnFailure)
{
  Register("1.8.2");

  void* content = nullptr;
  int64_t size = -1;
  ExpectErrorCode(Tolvane::ErrorCode_Success, registration_.read(&content, &size, "uuid", 1));
  ASSERT_EQ(4, size);
  EXPECT_EQ("data", std::string(static_cast<const char*>(content), 4));
  registration_.free(content);

  // The content arrives before the failure, so the callback already holds a buffer that it must
  // drop. The outputs still carry the pointer and size of the previous read, so finding null and 0
  // proves they were reset.
  script_.read = [](StorageBackend::IFileContentVisitor& visitor)
  {
    visitor.Assign("data");
    throw TolvaneException(Tolvane::ErrorCode_DatabaseEngine);
  };
  ExpectErrorCode(Tolvane::ErrorCode_DatabaseEngine, registration_.read(&content, &size, "uuid", 1));
  EXPECT_EQ(nullptr, content);
  EXPECT_EQ(0, size);

  // An empty file yields the same null and 0 as a failure: the return code alone tells them apart.
  script_.read = [](StorageBackend::IFileContentVisitor& visitor) { visitor.Assign(""); };
  ExpectErrorCode(Tolvane::ErrorCode_Success, registration_.read(&content, &size, "uuid", 1));
  EXPECT_EQ(nullptr, content);
  EXPECT_EQ(0, size);
}


// The helpers are static and take any accessor, so nothing is registered. A read that delivers
// nothing must throw, because an untouched target could pass for a file's content.
TEST_F(StorageCallbacks, ReadWithoutContentIsReportedByTheStringHelpers)
{
  Script script;
  script.read = [](StorageBackend::IFileContentVisitor&) {};
  ScriptedAccessor accessor(script);

  std::string target;
  EXPECT_THROW(StorageBackend::ReadWholeToString(target, accessor, "a", 1), TolvaneException);

  script.read = [](StorageBackend::IFileContentVisitor& visitor) { visitor.Assign("abc"); };
  StorageBackend::ReadRangeToString(target, accessor, "a", 1, 0, 3);
  EXPECT_EQ("abc", target);
}
