/*
 * Checks what the plug-in does while it starts: which configurations it refuses and with which
 * messages, how it opens its pool, how it retries an unreachable database, and how it behaves
 * around a second host or an exit without finalization. A test builds a StoragePluginHost, passes
 * JSON text to Start and then reads the log and registrations recorded by the host. Start gives 0
 * on success and -1 on refusal. A storage that is switched off is not a refusal: Start gives 0,
 * but nothing is registered.
 */
#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

using namespace TolvaneTestSupport;
using TolvaneHost::LogLevel;

namespace
{
  const char DISABLED_WARNING[] = "The ODBC storage area is currently disabled, set \"EnableStorage\" to \"true\" "
                                  "in the \"Odbc\" section of the configuration file of Tolvane";

  // A port on loopback where nothing listens
  const char UNREACHABLE_POSTGRESQL[] =
      "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=u;Pwd=secret";
}


TEST(StorageStartup, DisabledStorageWarnsAndOpensNoConnection)
{
  // The first configuration leaves EnableStorage out, which counts as false. The second gives the
  // connection string a wrong type, which must not matter, since a disabled storage does not
  // complain about its other options.
  const char* configurations[] = {
    "{ \"Odbc\" : { \"StorageConnectionString\" : \"Driver={SQLite3};Database=/nonexistent/x.db\" } }",
    "{ \"Odbc\" : { \"EnableStorage\" : false, \"StorageConnectionString\" : 42 } }",
  };

  for (const char* configuration : configurations)
  {
    StoragePluginHost plugin;
    ASSERT_EQ(0, plugin.Start(configuration)) << plugin.DumpLog();
    EXPECT_TRUE(plugin.HasLogged(LogLevel::Warning, DISABLED_WARNING)) << plugin.DumpLog();
    EXPECT_FALSE(plugin.HasLoggedStartingWith("Creating an ODBC connection"));
    EXPECT_TRUE(plugin.GetServices().GetRegistrations().empty());
    plugin.Get().Unload();
  }
}


TEST(StorageStartup, EmptyConnectionStringFails)
{
  StoragePluginHost plugin;
  EXPECT_EQ(-1, plugin.Start("{ \"Odbc\" : { \"EnableStorage\" : true } }"));

  // Two errors are expected in this order: the detailed one, then the bare text of the error code.
  // Comparing whole lists also catches an extra message.
  const std::vector<std::string> expected = {
    "Parameter out of range: No connection string provided for the ODBC storage area", "Parameter out of range"
  };
  EXPECT_EQ(expected, plugin.GetServices().GetLogMessages(LogLevel::Error));
  EXPECT_TRUE(plugin.GetServices().GetRegistrations().empty());
}


TEST(StorageStartup, KeysOfTheWrongTypeAreNamedWithTheirSection)
{
  // From the second case on the storage is enabled, for a disabled one would only warn and Start
  // would give 0. Where a later option is under test the connection string is a text, so its own
  // error does not come first. The pool size refuses 0, while MaxConnectionRetries takes 0, as
  // other tests here show.
  const struct
  {
    const char* odbc;
    const char* message;
  } cases[] = {
    { "\"EnableStorage\" : \"true\"", "The configuration option \"Odbc.EnableStorage\" is not a Boolean as expected" },
    { "\"EnableStorage\" : true, \"StorageConnectionString\" : 1",
      "The configuration option \"Odbc.StorageConnectionString\" is not a string as expected" },
    { "\"EnableStorage\" : true, \"StorageConnectionString\" : \"x\", \"MaxConnectionRetries\" : -1",
      "The configuration option \"Odbc.MaxConnectionRetries\" is not a positive integer as expected" },
    { "\"EnableStorage\" : true, \"StorageConnectionString\" : \"x\", \"ConnectionRetryInterval\" : 2.5",
      "The configuration option \"Odbc.ConnectionRetryInterval\" is not an integer as expected" },
    { "\"EnableStorage\" : true, \"StorageConnectionString\" : \"x\", \"ConnectionPoolSize\" : 0",
      "The configuration option \"Odbc.ConnectionPoolSize\" is not a positive integer as expected" },
    { "\"EnableStorage\" : true, \"StorageConnectionString\" : \"x\", \"ConnectionPoolSize\" : -4",
      "The configuration option \"Odbc.ConnectionPoolSize\" is not a positive integer as expected" },
    { "\"EnableStorage\" : true, \"StorageConnectionString\" : \"x\", \"ConnectionPoolSize\" : \"4\"",
      "The configuration option \"Odbc.ConnectionPoolSize\" is not an integer as expected" },
  };

  for (const auto& c : cases)
  {
    StoragePluginHost plugin;
    EXPECT_EQ(-1, plugin.Start(std::string("{ \"Odbc\" : { ") + c.odbc + " } }"));

    const std::vector<std::string> expected = { c.message, "Bad file format" };
    EXPECT_EQ(expected, plugin.GetServices().GetLogMessages(LogLevel::Error)) << c.odbc;
    plugin.Get().Unload();
  }
}


TEST(StorageStartup, PoolLargerThanTheLimitIsRefusedBeforeConnecting)
{
  StoragePluginHost plugin;
  // 65 is one above the limit of 64. The database path does not exist, so the refusal has to come
  // from the check and not from a failed connection.
  EXPECT_EQ(-1, plugin.Start(MakeConfiguration("Driver={SQLite3};Database=/nonexistent/x.db", 10, 5, 65)));

  const std::vector<std::string> expected = {
    "Parameter out of range: The configuration option \"Odbc.ConnectionPoolSize\" is above the largest pool "
    "of 64 connections",
    "Parameter out of range"
  };
  EXPECT_EQ(expected, plugin.GetServices().GetLogMessages(LogLevel::Error));
  EXPECT_FALSE(plugin.HasLoggedStartingWith("Creating an ODBC connection"));
}


// No connection attempt begins with less than 2 s of its bound left: a bound
// below 3 s could never connect, and would answer "try again" for ever
TEST(StorageStartup, BoundTooShortToConnectIsRefusedBeforeConnecting)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string configuration =
      MakeConfiguration(TolvaneTestSupport::SQLiteConnectionString(directory.Path("a.db")), 0, 0);

  for (unsigned int bound : { 1u, 2u })
  {
    StoragePluginHost plugin;
    EXPECT_EQ(-1, plugin.Start(WithOdbcOption(configuration, "OperationTimeout", bound)));

    const std::vector<std::string> expected = {
      "Parameter out of range: The configuration option \"Odbc.OperationTimeout\" must be 0 (no bound) or at least "
      "3 seconds, the least in which a connection can be attempted",
      "Parameter out of range"
    };
    EXPECT_EQ(expected, plugin.GetServices().GetLogMessages(LogLevel::Error)) << bound;
    EXPECT_FALSE(plugin.HasLoggedStartingWith("Creating an ODBC connection")) << bound;
    plugin.Get().Unload();
  }

  // 3 is the least accepted bound: the start and a first write must both work with it.
  StoragePluginHost plugin;
  EXPECT_EQ(0, plugin.Start(WithOdbcOption(configuration, "OperationTimeout", 3))) << plugin.DumpLog();
  EXPECT_EQ(0, plugin.Get().Create("a", "content", 1)) << plugin.DumpLog();
}


// The default pool is today's single connection; a pool is opened whole at start-up
TEST(StorageStartup, EveryConnectionOfThePoolIsOpenedAtStartUpOutsideATransaction)
{
  // 64 is the largest pool allowed, so SQLite covers both ends of the range.
  const struct
  {
    Product product;
    unsigned int poolSize;
  } cases[] = {
    { Product::SQLite, 1 },     { Product::SQLite, 64 }, { Product::PostgreSQL, 1 },
    { Product::PostgreSQL, 3 }, { Product::MariaDB, 5 },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(ToString(c.product)) + " pool " + std::to_string(c.poolSize));
    TestDatabase database(c.product);
    StoragePluginHost plugin;
    ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString(), 10, 5, c.poolSize)))
        << plugin.DumpLog();

    unsigned int opened = 0;
    for (const TolvaneHost::LogEntry& entry : plugin.GetServices().GetLogEntries())
    {
      // rfind with position 0 tests for a prefix only, and the Boolean adds 0 or 1. One such line
      // is expected for each connection.
      opened += (entry.message.rfind("Creating an ODBC connection", 0) == 0);
    }
    EXPECT_EQ(c.poolSize, opened);
    // SQLite is a library without a server, so it has no sessions to count.
    if (c.product != Product::SQLite)
    {
      EXPECT_EQ(c.poolSize, database.CountSessions());
    }
    // The pattern with % also matches 'idle in transaction (aborted)'. RunClient gives text, hence
    // "0" as a string.
    if (c.product == Product::PostgreSQL)
    {
      // Until a connection's first operation: its serializable snapshot would hold back the whole server
      EXPECT_EQ("0", database.RunClient("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                        "AND state LIKE 'idle in transaction%';"))
          << plugin.DumpLog();
    }
    plugin.Get().Unload();
  }
}


TEST(StorageStartup, UnreachableDatabaseWithoutRetriesGivesUpAtOnce)
{
  StoragePluginHost plugin;
  EXPECT_EQ(-1, plugin.Start(MakeConfiguration(UNREACHABLE_POSTGRESQL, 0, 1)));

  EXPECT_TRUE(plugin.HasLogged(LogLevel::Error, "Timeout when connecting to the database, giving up"))
      << plugin.DumpLog();
  EXPECT_FALSE(plugin.HasLogged(LogLevel::Warning, "Database is currently unavailable, retrying..."));
  EXPECT_TRUE(
      plugin.HasLogged(LogLevel::Error, "The database is currently not available (probably a transient situation)"));
  EXPECT_TRUE(plugin.GetServices().GetRegistrations().empty());
}


TEST(StorageStartup, UnreachableDatabaseIsRetriedAsConfigured)
{
  StoragePluginHost plugin;
  EXPECT_EQ(-1, plugin.Start(MakeConfiguration(UNREACHABLE_POSTGRESQL, 2, 0)));

  const std::vector<std::string> warnings = plugin.GetServices().GetLogMessages(LogLevel::Warning);
  // 2 retries mean two warnings, one for each new attempt, and then a single error when the count
  // is used up.
  EXPECT_EQ(2, std::count(warnings.begin(), warnings.end(), "Database is currently unavailable, retrying..."));
  const std::vector<std::string> errors = plugin.GetServices().GetLogMessages(LogLevel::Error);
  EXPECT_EQ(1, std::count(errors.begin(), errors.end(), "Timeout when connecting to the database, giving up"));
}


TEST(StorageStartup, NoPasswordReachesTheLog)
{
  StoragePluginHost plugin;
  EXPECT_EQ(-1, plugin.Start(MakeConfiguration(UNREACHABLE_POSTGRESQL, 0, 0)));

  // Shows that the connection line was logged at all; without it the loop below could pass on a
  // log that never mentions the connection.
  EXPECT_TRUE(plugin.HasLoggedStartingWith("Creating an ODBC connection: "));
  for (const TolvaneHost::LogEntry& entry : plugin.GetServices().GetLogEntries())
  {
    // Looks for the password as written in UNREACHABLE_POSTGRESQL; the two must change together.
    EXPECT_EQ(std::string::npos, entry.message.find("secret")) << entry.message;
  }
}


TEST(StorageStartup, MaxConnectionRetriesZeroIsAnnouncedAtRegistration)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  StoragePluginHost plugin;
  ASSERT_EQ(0,
            plugin.Start(MakeConfiguration(TolvaneTestSupport::SQLiteConnectionString(directory.Path("a.db")), 0, 0)))
      << plugin.DumpLog();
  EXPECT_TRUE(plugin.HasLogged(LogLevel::Warning,
                               "The storage area plugin will retry up to 0 time(s) in the case of a collision"));
}


// A second host initializing the same library is refused, and the first host
// keeps receiving the plug-in's log: nothing of the refused one is kept.
TEST(StorageStartup, RefusedSecondInitializationLeavesTheFirstHostInPlace)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string configuration =
      MakeConfiguration(TolvaneTestSupport::SQLiteConnectionString(directory.Path("a.db")), 0, 0);

  StoragePluginHost first;
  ASSERT_EQ(0, first.Start(configuration)) << first.DumpLog();

  // Alive to the end: the substitute host finalizes even a refused plug-in
  StoragePluginHost second;
  EXPECT_EQ(-1, second.Start(configuration));
  EXPECT_TRUE(second.GetServices().GetRegistrations().empty());
  EXPECT_TRUE(second.GetServices().GetLogEntries().empty()) << second.DumpLog();
  // The refusal is reported to the first host, which the library still logs to; the second learns
  // of it from the -1 alone.
  EXPECT_TRUE(first.HasLogged(LogLevel::Error, "Bad sequence of calls")) << first.DumpLog();

  // Empties the log so that what is found below was written after the refusal.
  first.GetServices().ClearLogEntries();
  ASSERT_EQ(0, first.Get().Create("a", "content", 1));
  first.Get().Finalize();
  EXPECT_TRUE(first.HasLogged(LogLevel::Warning, "ODBC storage area is finalizing")) << first.DumpLog();
  EXPECT_TRUE(second.GetServices().GetLogEntries().empty()) << second.DumpLog();
}


namespace
{
  // Takes the place of the host's service function. _exit ends the process at once without running
  // more static destructors, so the exit already in progress cannot replace the status 3.
  int32_t ExitOnAnyCall(TolvanePluginContext*, int32_t, const void*)
  {
    fprintf(stderr, "the plug-in called the host after it was gone\n");
    _exit(3);
  }
}


// A host that exits without finalizing the plug-in: static destruction must
// not log through the host's context, which may be gone by then.
TEST(StorageStartup, ExitWithoutFinalizationNeverCallsTheHost)
{
  // Belongs to the parent process: the child leaves through exit, which does not destroy local
  // objects, so the directory stays until the parent is done.
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string configuration =
      MakeConfiguration(TolvaneTestSupport::SQLiteConnectionString(directory.Path("a.db")), 0, 0);

  // The block runs in a child process, so its exit runs static destructors without ending the test
  // program. The service function is swapped last, since calls to the host during Start are
  // legitimate. Status 0 means that no late call came, 3 that one did.
  EXPECT_EXIT(
      {
        StoragePluginHost* plugin = new StoragePluginHost; // left to the exit, as such a host does
        if (plugin->Start(configuration) != 0 || plugin->Get().Create("a", "content", 1) != 0)
        {
          // Status 2 tells a failed set-up from a late call to the host.
          _exit(2);
        }
        plugin->GetServices().GetContext()->invokeService = ExitOnAnyCall;
        exit(0);
      },
      testing::ExitedWithCode(0), "");
}
