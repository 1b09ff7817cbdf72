/*
 * Checks when the retrying factory tries again to open a connection, how long it pauses, what it
 * logs and what its caller finally gets. Most tests derive a factory whose attempts go to a
 * scripted memory back-end and whose sleeper only notes the seconds, so that attempts, pauses and
 * log entries can be compared exactly without waiting. Only an unavailable database is tried
 * again; any other exception passes through at once.
 */
#include "MemoryDatabase.h"
#include <ExpectThrows.h>
#include <LogRecorder.h>

#include <Core/Deadline.h>
#include <Framework/Common/RetryDatabaseFactory.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace TolvaneDatabases;
using Tolvane::Logging::LogLevel_ERROR;
using Tolvane::Logging::LogLevel_WARNING;
using TolvaneTestSupport::CatchTolvaneException;
using TolvaneTestSupport::ExpectThrows;
using TolvaneTestSupport::LogEntry;
using TolvaneTestSupport::LogRecorder;

namespace
{
  // Each attempt opens a memory connection; the sleeps are only added up
  class MemoryRetryFactory : public RetryDatabaseFactory
  {
  public:
    MemoryRetryFactory(MemoryBackend& backend,
                       unsigned int maxConnectionRetries,
                       unsigned int connectionRetryInterval) :
      RetryDatabaseFactory(maxConnectionRetries, connectionRetryInterval),
      backend_(backend)
    {
      // Replaces the real sleep. The function keeps a pointer to this object, so a copy of the
      // factory would note its pauses in the original.
      SetSleeper([this](unsigned int seconds) { sleeps_.push_back(seconds); });
    }

    const std::vector<unsigned int>& GetSleeps() const
    {
      return sleeps_;
    }

  protected:
    IDatabase* TryOpen() override
    {
      return backend_.OpenDatabase();
    }

  private:
    MemoryBackend& backend_;
    std::vector<unsigned int> sleeps_;
  };

  const char* const RETRYING = "Database is currently unavailable, retrying...";
  const char* const GIVING_UP = "Timeout when connecting to the database, giving up";

  // Marks the cases in which Open returns a connection instead of throwing.
  const Tolvane::ErrorCode OPENED = Tolvane::ErrorCode_Success;
}


TEST(RetryDatabaseFactory, RetriesOnlyWhileUnavailableAndGivesUpAfterTheMaximum)
{
  // The first attempt is not a retry: a maximum of 2 gives 3 attempts with 2 pauses of 5 seconds
  // between them. Each pause has its warning, and the error comes only when the retries are used
  // up, so a maximum of 0 logs the error alone. The other two failure codes end after one attempt,
  // with no log entry from the factory.
  const struct
  {
    unsigned int maxRetries;
    unsigned int interval;
    Tolvane::ErrorCode failure;
    unsigned int failures;
    Tolvane::ErrorCode outcome;
    size_t attempts;
    std::vector<unsigned int> sleeps;
    std::vector<LogEntry> log;
  } cases[] = {
    { 2,
      5,
      Tolvane::ErrorCode_DatabaseUnavailable,
      1000,
      Tolvane::ErrorCode_DatabaseUnavailable,
      3,
      { 5, 5 },
      { { LogLevel_WARNING, RETRYING }, { LogLevel_WARNING, RETRYING }, { LogLevel_ERROR, GIVING_UP } } },
    { 2, 5, Tolvane::ErrorCode_DatabaseUnavailable, 1, OPENED, 2, { 5 }, { { LogLevel_WARNING, RETRYING } } },
    { 2,
      5,
      Tolvane::ErrorCode_DatabaseUnavailable,
      2,
      OPENED,
      3,
      { 5, 5 },
      { { LogLevel_WARNING, RETRYING }, { LogLevel_WARNING, RETRYING } } },
    { 0,
      5,
      Tolvane::ErrorCode_DatabaseUnavailable,
      1,
      Tolvane::ErrorCode_DatabaseUnavailable,
      1,
      {},
      { { LogLevel_ERROR, GIVING_UP } } },
    { 3, 1, Tolvane::ErrorCode_DatabaseEngine, 1, Tolvane::ErrorCode_DatabaseEngine, 1, {}, {} },
    { 3, 1, Tolvane::ErrorCode_DatabaseCannotSerialize, 1, Tolvane::ErrorCode_DatabaseCannotSerialize, 1, {}, {} },
    { 3, 1, Tolvane::ErrorCode_DatabaseUnavailable, 0, OPENED, 1, {}, {} },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE("maximum " + std::to_string(c.maxRetries) + ", " + std::to_string(c.failures) +
                 " failures with code " + std::to_string(c.failure));

    MemoryBackend backend;
    // A count of 1000 exceeds every maximum here and so means a database that never comes back.
    backend.Fail(MemoryCall_Open, c.failure, c.failures);
    MemoryRetryFactory factory(backend, c.maxRetries, c.interval);
    LogRecorder log;

    if (c.outcome == OPENED)
    {
      // Owns the connection and frees it within this block, before the back-end it was built on.
      std::unique_ptr<IDatabase> database(factory.Open());
      EXPECT_NE(nullptr, database);
    }
    else
    {
      // The delete matters only if Open wrongly returns: the connection is then freed and the
      // missing exception reported.
      EXPECT_EQ(c.outcome, CatchTolvaneException([&] { delete factory.Open(); }).GetErrorCode());
    }

    EXPECT_EQ(c.attempts, backend.CountEvents("open"));
    EXPECT_EQ(c.sleeps, factory.GetSleeps());
    EXPECT_EQ(c.log, log.GetEntries());
  }
}


// The host call is answered by its deadline: no pause begins that would end after it
TEST(RetryDatabaseFactory, NoRetryBeginsThatTheDeadlineCannotWaitFor)
{
  MemoryBackend backend;
  backend.Fail(MemoryCall_Open, Tolvane::ErrorCode_DatabaseUnavailable, 1000);
  MemoryRetryFactory factory(backend, 10, 5);
  LogRecorder log;

  // Open takes no deadline argument and finds this one through the scope, which must therefore be
  // alive during the call. The pause of 5 seconds would end after the 3 that are left, so the
  // factory gives up after one attempt although 10 retries remain.
  const Tolvane::DeadlineScope scope(Tolvane::Deadline::After(3));
  EXPECT_EQ(Tolvane::ErrorCode_DatabaseUnavailable,
            CatchTolvaneException([&] { delete factory.Open(); }).GetErrorCode());

  EXPECT_EQ(1u, backend.CountEvents("open"));
  EXPECT_TRUE(factory.GetSleeps().empty());
  // One error that names the bound it gave up within
  const std::vector<LogEntry> entries = log.GetEntries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(LogLevel_ERROR, entries[0].level);
  EXPECT_NE(std::string::npos, entries[0].text.find("3 s (OperationTimeout)")) << entries[0].text;
}


TEST(RetryDatabaseFactory, GivingUpRethrowsTheSameException)
{
  // Fails every time with details of its own. An exception built anew from the code alone would
  // lose them, which is what the test would notice.
  class DetailedFailure : public RetryDatabaseFactory
  {
  public:
    DetailedFailure() :
      RetryDatabaseFactory(1, 0)
    {
      SetSleeper([](unsigned int) {});
    }

  protected:
    IDatabase* TryOpen() override
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseUnavailable, "cannot reach the server", false);
    }
  };

  LogRecorder log;
  DetailedFailure factory;
  ExpectThrows(Tolvane::ErrorCode_DatabaseUnavailable, "cannot reach the server", [&] { factory.Open(); });

  // One retry makes two attempts, and the log holds only the factory's own two lines.
  EXPECT_EQ(std::vector<LogEntry>({ { LogLevel_WARNING, RETRYING }, { LogLevel_ERROR, GIVING_UP } }), log.GetEntries());
}


TEST(RetryDatabaseFactory, ForeignExceptionPassesAtOnceWithoutLogging)
{
  MemoryBackend backend;
  backend.FailWithForeignException(MemoryCall_Open);
  MemoryRetryFactory factory(backend, 3, 1);
  LogRecorder log;

  // Three retries are allowed, yet one attempt is made: an exception of another type says nothing
  // about availability.
  EXPECT_THROW(factory.Open(), std::runtime_error);
  EXPECT_EQ(1u, backend.CountEvents("open"));
  EXPECT_TRUE(factory.GetSleeps().empty());
  EXPECT_TRUE(log.GetEntries().empty());
}


TEST(RetryDatabaseFactory, NullConnectionIsPassedOn)
{
  MemoryBackend backend;
  backend.OpenNullConnections();
  MemoryRetryFactory factory(backend, 3, 1);

  // A null connection is not an error to the factory, so callers of Open must expect one.
  EXPECT_EQ(nullptr, factory.Open());
}


TEST(RetryDatabaseFactory, DefaultSleeperWaitsTheIntervalOnTheCallingThread)
{
  // Sets no sleeper, so the factory's default one runs between the two attempts.
  class UnavailableOnce : public RetryDatabaseFactory
  {
  public:
    UnavailableOnce() :
      RetryDatabaseFactory(1, 0) // a zero interval: the real sleep returns at once
    {
    }

    unsigned int attempts_ = 0;

  protected:
    IDatabase* TryOpen() override
    {
      // The first call sees 0 and throws, the second sees 1 and returns null, which leaves the
      // count at 2.
      if (attempts_++ == 0)
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseUnavailable);
      }
      return nullptr;
    }
  };

  LogRecorder log;
  UnavailableOnce factory;
  EXPECT_EQ(nullptr, factory.Open());
  EXPECT_EQ(2u, factory.attempts_);
}
