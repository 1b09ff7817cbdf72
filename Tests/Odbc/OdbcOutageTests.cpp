/*
 * Takes a live PostgreSQL server down and checks that opening a connection keeps retrying until
 * the server answers. A background thread brings the server back after a delay while the test
 * thread blocks in the open, so the two must overlap. The elapsed time, the logged warning and a
 * final query together show that the open waited and did not fail early.
 */
#include "OdbcTestSupport.h"

#include <Core/TolvaneException.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace OdbcTests;
using namespace TolvaneTestSupport;
using namespace TolvaneDatabases;

namespace
{
  TolvaneTestSupport::ProcessResult RunServersScript(const std::string& command)
  {
    return TolvaneTestSupport::RunProcess({ "bash", TEST_SERVERS_SCRIPT, command, TEST_SERVERS_DIR }, {}, "");
  }


  // Starts the PostgreSQL server again after a delay, on a thread of its own
  class DelayedStart
  {
  public:
    explicit DelayedStart(std::chrono::seconds delay) :
      thread_(
          [this, delay]
          {
            std::this_thread::sleep_for(delay);
            result_ = RunServersScript("start-postgresql");
          })
    {
    }

    // Joins even when the test leaves early, for example if the open throws; destroying a joinable
    // std::thread would terminate the process.
    ~DelayedStart()
    {
      Wait();
    }

    // The join makes reading the result free of a race. A second call, such as the destructor's,
    // skips it.
    const TolvaneTestSupport::ProcessResult& Wait()
    {
      if (thread_.joinable())
      {
        thread_.join();
      }
      return result_;
    }

  private:
    // Must stay declared before the thread, which writes to it: members are initialized in
    // declaration order.
    TolvaneTestSupport::ProcessResult result_ = { -1, "", "" };
    std::thread thread_;
  };
}


TEST(OdbcServerOutage, FactoryRetriesWhileThePostgreSQLServerIsDownAndConnectsOnceItIsBack)
{
  TestDatabase database(Product::PostgreSQL);

  const TolvaneTestSupport::ProcessResult killed = RunServersScript("kill-postgresql");
  ASSERT_EQ(0, killed.exitCode) << killed.standardError;

  std::unique_ptr<IDatabaseFactory> factory(
      OdbcDatabase::CreateDatabaseFactory(60, 1, database.GetConnectionString(), false));

  LogRecorder log;
  // Taken before the delayed start is created, so the measured wait includes the full three-second
  // sleep.
  const auto started = std::chrono::steady_clock::now();
  DelayedStart start(std::chrono::seconds(3));

  std::unique_ptr<IDatabase> connection(factory->Open());
  const auto waited = std::chrono::steady_clock::now() - started;

  const TolvaneTestSupport::ProcessResult& restarted = start.Wait();
  ASSERT_EQ(0, restarted.exitCode) << restarted.standardError;

  EXPECT_GE(waited, std::chrono::seconds(3));
  EXPECT_TRUE(log.Contains(Tolvane::Logging::LogLevel_WARNING, "Database is currently unavailable, retrying..."))
      << log.GetText();
  EXPECT_EQ(1, GetInteger(*ReadFirstField(dynamic_cast<OdbcDatabase&>(*connection), "SELECT 1")));
}
