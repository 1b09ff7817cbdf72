// The tool reads what the plug-in did from pieces of its log lines: the real
// plug-in, started through the tool's own session, must log every one of them.

#include "ToolTestFiles.h"

#include <StoragePluginHost.h>
#include <TestServers.h>

#include <Tool/PluginLogFragments.h>
#include <Tool/PluginSession.h>

#include <gtest/gtest.h>

#include <regex>

using namespace ToolTests;
using namespace OdbcStorageTool;

namespace
{
  // The match is a plain substring of one entry's message, so the wording around a fragment may
  // change freely, but a fragment split over two entries is not found. An empty log gives false.
  bool Logged(const std::vector<TolvaneHost::LogEntry>& log, const std::string& fragment)
  {
    for (const TolvaneHost::LogEntry& entry : log)
    {
      if (Contains(entry.message, fragment))
      {
        return true;
      }
    }
    return false;
  }


  std::string Dump(const std::vector<TolvaneHost::LogEntry>& log)
  {
    std::string text;
    for (const std::string& line : FormatLog(log, true))
    {
      text += line + "\n";
    }
    return text;
  }


  Arguments WithRealPlugin()
  {
    Arguments arguments;
    arguments.options["--plugin"] = ODBC_STORAGE_PLUGIN;
    return arguments;
  }
}


TEST(ToolLogContract, ThePluginLogsEveryFragmentTheToolReads)
{
  TolvaneTestSupport::ScopedPostgreSQLDatabase database;
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string sqlite = TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db"));
  // Only the port differs from the working database's connection string, so the start-up fails at
  // connecting and not on the driver or the credentials.
  const std::string nothingListens = WithPort(database.ConnectionString(), "1");

  // Each configuration drives the start-up down one path, and the fragments beside it are those
  // that this path must log. A fragment that stands in no case here is not checked by this test.
  const struct
  {
    std::string configuration;
    std::vector<const char*> fragments;
  } cases[] = {
    { "{ \"Other\" : \"no storage area\" }", { PluginLog::NO_SECTION } },
    { "{ \"Odbc\" : { \"EnableStorage\" : false } }", { PluginLog::DISABLED } },
    { TolvaneTestSupport::MakeConfiguration(sqlite),
      { PluginLog::DBMS_NAME, PluginLog::DBMS_VERSION, PluginLog::CREATE_TABLE, PluginLog::TIME_BOUND } },
    { TolvaneTestSupport::MakeConfiguration(nothingListens, 1, 0),
      { PluginLog::CONNECT_FAILED, PluginLog::RETRYING, PluginLog::GIVING_UP } },
  };

  Console console;
  for (const auto& c : cases)
  {
    // Every case writes the same file name: configuration and session live for one iteration only,
    // so each start-up reads its own text.
    const ConfigurationFile configuration(WriteFile(directory.Path(), "configuration.json", c.configuration));
    PluginSession session(configuration, WithRealPlugin(), console);
    const Startup& startup = session.Start();
    for (const char* fragment : c.fragments)
    {
      // A missing fragment does not end the loop, so one run names all that are missing, each with
      // the log it was sought in.
      EXPECT_TRUE(Logged(startup.log, fragment)) << fragment << "\n" << Dump(startup.log);
    }
  }
}


// A second file under one uuid is told apart from other failures by the driver's diagnostics in the log
TEST(ToolLogContract, ASecondRowForAUuidIsLoggedAsAnIntegrityViolation)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const ConfigurationFile configuration(
      WriteConfiguration(directory.Path(), TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db"))));
  Console console;
  PluginSession session(configuration, WithRealPlugin(), console);
  session.StartStorage();

  const std::string uuid = "a1b2c3d4-0000-4000-8000-000000000001";
  // The second create proves nothing unless the first row is there, hence the stop on failure.
  ASSERT_EQ(0, session.Create(uuid, "first", 1).code);
  const Outcome second = session.Create(uuid, "second", 1);
  EXPECT_NE(0, second.code);
  EXPECT_TRUE(ReportsIntegrityViolation(second.log)) << Dump(second.log);
  // The counter-check: a fresh uuid right after the violation must not be reported as one, which
  // would catch a test of the log that says yes to everything or that still sees the previous
  // call's lines.
  EXPECT_FALSE(ReportsIntegrityViolation(session.Create("a1b2c3d4-0000-4000-8000-000000000002", "other", 1).log));
}
