// Conflicts and outages on a real PostgreSQL server. The outage tests stop the
// shared test server, so they run alone (RUN_SERIAL).

#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace TolvaneTestSupport;

namespace
{


  // Polls up to 100 times, 100 ms apart, so the time the condition itself takes comes on top of
  // the 10 seconds. FAIL returns from this function only: the caller carries on after a timeout.
  void WaitUntil(const std::function<bool()>& condition)
  {
    for (int i = 0; i < 100; i++)
    {
      if (condition())
      {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "condition not reached within 10 seconds";
  }


  // A second client updates the row and holds its lock while the plug-in removes it.
  int32_t RemoveWhileAnotherClientUpdates(unsigned int maxRetries)
  {
    // The code of the removal goes back to the caller to judge: 0 is expected with 10 retries, the
    // conflict itself with none.
    TestDatabase database(Product::PostgreSQL);
    StoragePluginHost plugin;
    EXPECT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString(), maxRetries, 1))) << plugin.DumpLog();
    EXPECT_EQ(0, plugin.Get().Create("locked", "content", DICOM));

    // Setting type to itself changes no value but still writes a new row version, so a
    // serializable removal that waited for the lock conflicts once the client commits. The sleep
    // keeps the lock for 1.5 seconds, long enough to be seen below.
    std::future<std::string> client =
        std::async(std::launch::async,
                   [&]
                   {
                     return database.RunClient("BEGIN; UPDATE StorageArea SET type = type WHERE uuid = 'locked'; "
                                               "SELECT pg_sleep(1.5); COMMIT;");
                   });

    // The removal must not start before the lock is held. This query contains the text it searches
    // for, so without the pid condition it would count itself.
    WaitUntil(
        [&]
        {
          return database.RunClient("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                    "AND state = 'active' AND query LIKE '%pg_sleep(1.5)%' "
                                    "AND pid <> pg_backend_pid();") == "1";
        });

    const int32_t code = plugin.Get().Remove("locked", DICOM);
    // Waits for the commit, so that the count below sees the client's transaction finished.
    client.get();
    if (code == 0)
    {
      EXPECT_EQ(0u, database.CountRows());
    }
    return code;
  }


  void RunServerScript(const std::string& command)
  {
    const char* servers = getenv("ODBC_STORAGE_TEST_SERVERS");
    ASSERT_NE(nullptr, servers);
    // Cuts the file name off: "/tmp/s/servers" gives "/tmp/s".
    const std::string stateDirectory = std::string(servers).substr(0, std::string(servers).rfind('/'));
    const TolvaneTestSupport::ProcessResult result =
        TolvaneTestSupport::RunProcess({ "bash", ODBC_STORAGE_TEST_SERVERS_SCRIPT, command, stateDirectory }, {}, "");
    ASSERT_EQ(0, result.exitCode) << result.standardError;
  }
}


TEST(StoragePostgreSQL, RemoveThatMeetsAConcurrentUpdateIsRepeatedAndSucceeds)
{
  EXPECT_EQ(0, RemoveWhileAnotherClientUpdates(10));
}


TEST(StoragePostgreSQL, WithoutRetriesTheConflictReachesTheHost)
{
  EXPECT_EQ(42, RemoveWhileAnotherClientUpdates(0));
}


TEST(StoragePostgreSQLOutage, TerminatedBackendFailsOnceThenReconnects)
{
  TestDatabase database(Product::PostgreSQL);
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString(), 10, 1))) << plugin.DumpLog();
  ASSERT_EQ(0, plugin.Get().Create("a", "before", DICOM));

  // Ends the other sessions on this database, the plug-in's among them, and spares the one that
  // runs the query.
  database.RunClient("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                     "WHERE datname = current_database() AND pid <> pg_backend_pid();");

  // The loss shows only when the connection is next used: this read fails in spite of the 10
  // retries, and the next one connects anew.
  EXPECT_EQ(36, plugin.Get().Read("a", DICOM).code) << plugin.DumpLog();
  EXPECT_TRUE(plugin.HasLogged(TolvaneHost::LogLevel::Error, "The database is not available, closing the connection"));

  const TolvaneHost::ReadResult read = plugin.Get().Read("a", DICOM);
  EXPECT_EQ(0, read.code) << plugin.DumpLog();
  EXPECT_EQ("before", read.content);
}


TEST(StoragePostgreSQLOutage, OperationWaitsForARestartedServer)
{
  TestDatabase database(Product::PostgreSQL);
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString(), 30, 1))) << plugin.DumpLog();
  ASSERT_EQ(0, plugin.Get().Create("a", "before", DICOM));

  RunServerScript("kill-postgresql");
  // Uses up the dead connection, so that the read started below has to connect first and enters
  // the retry loop.
  EXPECT_EQ(36, plugin.Get().Read("a", DICOM).code) << plugin.DumpLog();

  std::future<TolvaneHost::ReadResult> waiting =
      std::async(std::launch::async, [&] { return plugin.Get().Read("a", DICOM); });
  // Leaves the read time to fail at least one attempt while the server is down; the warning
  // checked last depends on it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  RunServerScript("start-postgresql");

  const TolvaneHost::ReadResult read = waiting.get();
  EXPECT_EQ(0, read.code) << plugin.DumpLog();
  EXPECT_EQ("before", read.content);
  EXPECT_TRUE(plugin.HasLogged(TolvaneHost::LogLevel::Warning, "Database is currently unavailable, retrying..."));
}
