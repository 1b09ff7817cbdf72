// check, as an administrator runs it on a configuration that works and on
// ones that do not.

#include "ToolProcess.h"
#include "ToolTestFiles.h"

#include <TestDatabase.h>
#include <TestServers.h>

#include <Framework/Odbc/OdbcDatabase.h>
#include <Host/Tool/Files.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ToolTests;
using TolvaneTestSupport::ProcessResult;

namespace
{
  void ExpectPassingReport(const ProcessResult& result, const char* table)
  {
    ASSERT_EQ(0, result.exitCode) << Output(result);
    const std::string& report = result.standardOutput;
    EXPECT_TRUE(Contains(report, "Host version        mainline\n")) << report;
    EXPECT_TRUE(Contains(report, "Storage area        enabled; an operation is repeated up to ")) << report;
    EXPECT_TRUE(
        Contains(report, "Time bound          120 s (OperationTimeout); added to the connection string: nothing\n"))
        << report;
    EXPECT_TRUE(std::regex_search(report, std::regex("\nDatabase            SQLite 3\\.[0-9]+"))) << report;
    EXPECT_TRUE(Contains(report, std::string("Table StorageArea   ") + table + "\n")) << report;
    for (const char* step : { "  create  ", "  read  ", "  remove  " })
    {
      EXPECT_TRUE(std::regex_search(report, std::regex(std::string(step) + " *ok, [0-9.]+ m?s\n"))) << step << "\n"
                                                                                                    << report;
    }
    EXPECT_TRUE(Contains(report, "  compare           ok, identical\n")) << report;
    EXPECT_TRUE(Contains(report, "  read removed      ok, error 17 (Unknown resource) as expected")) << report;
    EXPECT_TRUE(Contains(report, "Result              passed\n")) << report;
  }
}


TEST(ToolCheck, TheExampleSqliteConfigurationPasses)
{
  const ProcessResult result = RunTool({ "check", ODBC_STORAGE_SOURCE_DIR "/Examples/sqlite.json" });
  ASSERT_EQ(0, result.exitCode) << Output(result);
  EXPECT_TRUE(Contains(result.standardOutput, "Result              passed\n")) << result.standardOutput;
}


TEST(ToolCheck, ReportsTheTableCreatedThenFound)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string configuration =
      WriteConfiguration(directory.Path(), TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db")));

  ExpectPassingReport(RunTool({ "check", configuration }), "created");
  ExpectPassingReport(RunTool({ "check", configuration }), "existed");
}


// The SQLite driver takes no password, and the check passes all the same
TEST(ToolCheck, WarnsOfAPasswordTooShortToBeMaskedSafely)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string connectionString =
      TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db")) + ";Pwd=ab";
  const ProcessResult check = RunTool({ "check", WriteConfiguration(directory.Path(), connectionString) });
  EXPECT_EQ(0, check.exitCode) << Output(check);
  EXPECT_TRUE(Contains(check.standardOutput, "\nPassword            WARNING: the password has 2 characters, too few "
                                             "to tell it from parts of other words"))
      << check.standardOutput;
  EXPECT_TRUE(Contains(check.standardOutput, "Storage area        enabled")) << "a piece of a word is masked";

  const ProcessResult longer =
      RunTool({ "check", WriteConfiguration(directory.Path(), connectionString + "-long-enough") });
  EXPECT_FALSE(Contains(longer.standardOutput, "Password  ")) << longer.standardOutput;
}


// A PostgreSQL server without TLS, as libpq meets one: it declines the SSL request with "N"
class ServerWithoutTls
{
public:
  ServerWithoutTls() :
    listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
  {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
      throw std::runtime_error("Cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~ServerWithoutTls()
  {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

  std::string GetPort() const
  {
    return std::to_string(port_);
  }

private:
  void Serve()
  {
    for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0; close(client))
    {
      char request[8];
      if (recv(client, request, sizeof(request), MSG_WAITALL) == sizeof(request))
      {
        (void)!send(client, "N", 1, MSG_NOSIGNAL);
      }
    }
  }

  int listener_;
  unsigned short port_;
  std::thread thread_;
};


// The driver's own words come through once, with the likely fix; the password never does
TEST(ToolCheck, AnUnreachableDatabaseNamesTheStepTheErrorTheDriversCauseAndTheLikelyFix)
{
  TolvaneTestSupport::ScopedPostgreSQLDatabase database;
  const TolvaneTestSupport::TestServers& servers = TolvaneTestSupport::TestServers::Get();
  const std::string password = servers.Value("PG_PASSWORD");
  const std::string good = database.ConnectionString();
  const std::string wrongPassword = "Wrong-" + password.substr(0, 8) + "-x";
  const std::string verified = good + ";SSLmode=verify-full;pqopt={sslrootcert=";
  const ServerWithoutTls withoutTls;

  const struct
  {
    const char* name;
    std::string connectionString;
    std::string secret;
    const char* cause;
    const char* fix;
    bool retried; // a permanent cause is not
  } cases[] = {
    { "wrong password", std::regex_replace(good, std::regex("Pwd=.*$"), "Pwd=" + wrongPassword), wrongPassword,
      "password authentication failed", "the user name or the password: check Uid and Pwd", false },
    { "nothing listens", WithPort(good, "1"), password, "Connection refused",
      "the server and the port: check Server and Port", true },
    { "unknown database", std::regex_replace(good, std::regex("Database=[^;]+"), "Database=nosuchdatabase"), password,
      "database \"nosuchdatabase\" does not exist", "the database name: check Database", false },
    { "unregistered driver", std::regex_replace(good, std::regex("Driver=\\{[^}]+\\}"), "Driver={No Such Driver}"),
      password, "Can't open lib 'No Such Driver'",
      "the driver name: Driver={...} must be a name registered in odbcinst.ini", false },
    { "a value the driver refuses", good + ";SSLmode=verify_ful", password, "invalid sslmode value: \"verify_ful\"",
      "the connection string: the driver refuses one of its keys or values", false },
    { "certificate of another CA", verified + servers.Value("TLS_OTHER_CA_FILE") + "}", password,
      "certificate verify failed", "the CA: the server's certificate is not signed by the CA", false },
    { "certificate of another host name",
      std::regex_replace(verified, std::regex("Server=127\\.0\\.0\\.1"), "Server=localhost") +
          servers.Value("TLS_CA_FILE") + "}",
      password, "does not match host name \"localhost\"",
      "the host name: the server's certificate is not issued for the name in Server", false },
    { "server without TLS", WithPort(good, withoutTls.GetPort()) + ";SSLmode=require", password,
      "server does not support SSL, but SSL was required",
      "the server's TLS: the connection string asks for TLS and the server offers none", false },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    TolvaneTestSupport::TemporaryDirectory directory;
    const ProcessResult result = RunTool({ "check", WriteConfiguration(directory.Path(), c.connectionString, 1, 0) });
    const std::string output = Output(result);

    EXPECT_EQ(c.retried ? 36 : 11, result.exitCode) << output;
    EXPECT_TRUE(Contains(output, "Start-up            FAILED after ")) << output;
    EXPECT_TRUE(Contains(
        output, c.retried ? "error 36 (The database is currently not available (probably a transient situation))" :
                            "error 11 (Error with the database engine)"))
        << output;
    EXPECT_TRUE(Contains(output, c.cause)) << output;
    EXPECT_TRUE(Contains(output, std::string("\nLikely fix          ") + c.fix)) << output;
    // One attempt, whatever the configuration says: the cause comes at once
    EXPECT_FALSE(Contains(output, "retrying...")) << output;
    EXPECT_EQ(c.retried, Contains(output, "[ERROR] Timeout when connecting to the database, giving up")) << output;
    EXPECT_TRUE(Contains(output, "Result              FAILED at start-up\n")) << output;
    EXPECT_TRUE(Contains(output, "Pwd=***")) << output;
    EXPECT_FALSE(Contains(output, c.secret)) << "the password is printed";
  }
}


// A user without rights on the database: permanent, and the fix is the statement to run
TEST(ToolCheck, AMariaDbUserWithoutRightsOnTheDatabaseGetsTheGrantToRun)
{
  TolvaneTestSupport::TestDatabase database(TolvaneTestSupport::Product::MariaDB);
  const std::string user = "tool_no_rights_" + std::to_string(getpid());
  database.RunClient("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'No-Rights-1';");
  const std::string connectionString =
      std::regex_replace(std::regex_replace(database.GetConnectionString(), std::regex("Uid=[^;]*"), "Uid=" + user),
                         std::regex("Pwd=[^;]*"), "Pwd=No-Rights-1");
  TolvaneTestSupport::TemporaryDirectory directory;
  const ProcessResult check = RunTool({ "check", WriteConfiguration(directory.Path(), connectionString) });
  database.RunClient("DROP USER '" + user + "'@'%';");

  EXPECT_EQ(11, check.exitCode) << Output(check);
  EXPECT_TRUE(Contains(check.standardOutput, "42000 : 1/1044 ")) << check.standardOutput;
  const std::string name = std::regex_replace(connectionString, std::regex(".*Database=([^;]*).*"), "$1");
  EXPECT_TRUE(std::regex_search(check.standardOutput,
                                std::regex("Likely fix          the user's rights on the database: as an administrator "
                                           "of the server, run\n +GRANT SELECT, INSERT, DELETE, CREATE ON `" +
                                           name + "`\\.\\* TO '" + user + "'@'[^']+';\n")))
      << check.standardOutput;
}


// The SQLite driver says "connect failed" or "readonly database" whatever the cause: check names the path and the user
TEST(ToolCheck, AnSqliteFileThatMayNotBeWrittenNamesThePathAndTheUser)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string lockedFolder = directory.Path("locked");
  const std::string readOnlyFile = directory.Path("open/storage.db");
  WriteFile(directory.Path("open"), "unused", "");
  ASSERT_EQ(0, RunTool({ "check", WriteConfiguration(directory.Path("first"),
                                                     TolvaneTestSupport::SQLiteConnectionString(readOnlyFile)) })
                   .exitCode);
  std::filesystem::create_directory(lockedFolder);

  // Root writes anywhere: the program then runs as nobody
  std::vector<std::string> command;
  const bool asNobody = (geteuid() == 0);
  if (asNobody)
  {
    command = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory.Path()))
    {
      std::filesystem::permissions(entry.path(), std::filesystem::perms(entry.is_directory() ? 0777 : 0666));
    }
    std::filesystem::permissions(directory.Path(), std::filesystem::perms(0777));
  }
  std::filesystem::permissions(lockedFolder, std::filesystem::perms(0555));
  std::filesystem::permissions(readOnlyFile, std::filesystem::perms(0444));
  const std::string user = asNobody ? "nobody (uid 65534)" : getpwuid(geteuid())->pw_name;

  const struct
  {
    std::string database;
    const char* step;
    std::string fix;
  } cases[] = {
    { lockedFolder + "/storage.db", "start-up", "may not write in the folder " + lockedFolder },
    { readOnlyFile, "create", "may not write " + readOnlyFile },
  };

  for (const auto& c : cases)
  {
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.end(),
                     { ODBC_STORAGE_TOOL, "check",
                       WriteConfiguration(directory.Path(), TolvaneTestSupport::SQLiteConnectionString(c.database)) });
    std::filesystem::permissions(directory.Path("configuration.json"), std::filesystem::perms(0644));
    const ProcessResult check = TolvaneTestSupport::RunProcess(arguments, {}, "");
    EXPECT_EQ(c.step == std::string("create") ? 1 : 11, check.exitCode) << Output(check);
    EXPECT_TRUE(Contains(check.standardOutput, "Likely fix          the rights on the SQLite file: " + user +
                                                   ", as whom this program runs, " + c.fix + ";\n"))
        << check.standardOutput;
    EXPECT_TRUE(Contains(check.standardOutput, std::string("Result              FAILED at ") + c.step))
        << check.standardOutput;
  }
}


// While the plug-in waits for its database, every command says so; the cause comes once
TEST(ToolCheck, ACommandWaitingForTheDatabaseShowsEachAttemptAndTheCauseOnce)
{
  TolvaneTestSupport::ScopedPostgreSQLDatabase database;
  TolvaneTestSupport::TemporaryDirectory directory, noPause;
  const std::string nothingListens = WithPort(database.ConnectionString(), "1");
  const std::string configuration = WriteConfiguration(directory.Path(), nothingListens, 2, 1);

  const ProcessResult get = RunTool({ "get", configuration, "00000000-0000-4000-8000-000000000001" });
  EXPECT_EQ(36, get.exitCode) << Output(get);
  const std::string& error = get.standardError;
  EXPECT_TRUE(Contains(error, "The database refuses the connection: ")) << error;
  EXPECT_TRUE(Contains(error, "Waiting for the database: attempt 1 of 3 failed, next in 1 second\n"
                              "Waiting for the database: attempt 2 of 3 failed, next in 1 second\n"
                              "The database stayed unavailable through 3 attempts\n"))
      << error;
  EXPECT_TRUE(Contains(error,
                       "error 36 (The database is currently not available (probably a transient situation)) after "
                       "3 failed connection attempts; the driver's cause is above"))
      << error;
  EXPECT_EQ(error.find("Connection refused"), error.rfind("Connection refused")) << error;

  // check makes the configuration's attempts only with --retries, and then says the cause at the first
  const std::string noPauseConfiguration = WriteConfiguration(noPause.Path(), nothingListens, 2, 0);
  const ProcessResult once = RunTool({ "check", noPauseConfiguration });
  EXPECT_EQ(36, once.exitCode) << Output(once);
  EXPECT_FALSE(Contains(Output(once), "retrying")) << Output(once);
  EXPECT_FALSE(Contains(once.standardError, "Connection refused")) << "the cause is printed twice\n" << Output(once);

  const ProcessResult retried = RunTool({ "check", noPauseConfiguration, "--retries" });
  EXPECT_EQ(36, retried.exitCode) << Output(retried);
  EXPECT_TRUE(Contains(retried.standardError, "The database refuses the connection: ")) << Output(retried);
  EXPECT_TRUE(
      Contains(retried.standardOutput, "[WARNING] Database is currently unavailable, retrying... (logged 2 times)"))
      << Output(retried);
}


TEST(ToolCheck, AConfigurationThatCannotWorkIsNamedWithItsFileAndKey)
{
  const struct
  {
    const char* name;
    const char* text;     // nullptr: no file at all
    const char* expected; // after the file's path
  } cases[] = {
    { "missing file", nullptr, ": cannot read the configuration file: No such file or directory" },
    { "not JSON", "{ \"Odbc\" : { \"EnableStorage\" : true,\n",
      ": the configuration file is not JSON: Line 2, Column 1: " },
    { "trailing comma, which the plug-in refuses", "{ \"Odbc\" : { \"EnableStorage\" : true,\n  }\n}",
      ": the configuration file is not JSON: Line 2, Column 3: " },
    { "not an object", "[ 1, 2 ]", ": the configuration file is JSON but not an object" },
    { "wrong type", "{ \"Odbc\" : { \"EnableStorage\" : \"yes\" } }",
      ": The configuration option \"Odbc.EnableStorage\" is not a Boolean as expected" },
    { "wrong type further on",
      "{ \"Odbc\" : { \"EnableStorage\" : true, \"StorageConnectionString\" : \"x\", "
      "\"MaxConnectionRetries\" : -1 } }",
      ": The configuration option \"Odbc.MaxConnectionRetries\" is not a positive integer as expected" },
    { "beyond 32 bits, which check's one attempt must not hide",
      "{ \"Odbc\" : { \"EnableStorage\" : true, \"StorageConnectionString\" : \"x\", "
      "\"MaxConnectionRetries\" : 3000000000 } }",
      ": The configuration option \"Odbc.MaxConnectionRetries\" is not an integer as expected" },
    { "disabled", "{ \"Odbc\" : { \"StorageConnectionString\" : \"Driver={SQLite3};Database=/nonexistent/x.db\" } }",
      ": the storage area is disabled: set \"EnableStorage\" to true in the \"Odbc\" section" },
    { "no section", "{ \"OtherSection\" : [] }", ": no \"Odbc\" section, so the plug-in starts no storage area" },
    { "section not an object", "{ \"Odbc\" : 1 }",
      ": \"Odbc\" is a number, not a section ({ ... }): the plug-in ignores it and the server keeps its own storage" },
    { "section misspelt", "{ \"ODBC\" : { \"EnableStorage\" : true } }",
      ": there is no \"Odbc\" section, but a section \"ODBC\": the name must be \"Odbc\" exactly" },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    TolvaneTestSupport::TemporaryDirectory directory;
    const std::string path =
        c.text == nullptr ? directory.Path("absent.json") : WriteFile(directory.Path(), "c.json", c.text);

    const ProcessResult check = RunTool({ "check", path });
    EXPECT_EQ(78, check.exitCode) << Output(check);
    EXPECT_TRUE(Contains(check.standardOutput, path + c.expected)) << Output(check);
    EXPECT_TRUE(Contains(check.standardOutput, "Result              FAILED at ")) << Output(check);

    // Every command that needs the storage area says the same
    const ProcessResult get = RunTool({ "get", path, "00000000-0000-4000-8000-000000000001" });
    EXPECT_EQ(78, get.exitCode) << Output(get);
    EXPECT_TRUE(Contains(get.standardError, path + c.expected)) << Output(get);
  }
}


// The section may hold other plug-ins' keys; only a near miss of one of the storage area's is a mistake
TEST(ToolCheck, ListsUnknownKeysAndFailsOnALikelyMisspelling)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string connection = TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db"));
  const std::string foreign =
      WriteFile(directory.Path(), "foreign.json",
                "{ \"Odbc\" : { \"EnableStorage\" : true, \"StorageConnectionString\" : \"" + connection +
                    "\", "
                    "\"OtherPluginFolder\" : \"x\", \"EnableOtherPlugin\" : true } }");
  const ProcessResult passing = RunTool({ "check", foreign });
  EXPECT_EQ(0, passing.exitCode) << Output(passing);
  EXPECT_TRUE(Contains(passing.standardOutput,
                       "Unknown keys        EnableOtherPlugin, OtherPluginFolder (the storage area does not read them; "
                       "other plug-ins may)\n"))
      << passing.standardOutput;

  const struct
  {
    const char* key;
    const char* meant;
  } cases[] = {
    { "MaxConnectionRetry", "MaxConnectionRetries" },
    { "connectionRetryInterval", "ConnectionRetryInterval" },
    { "EnabelStorage", "EnableStorage" },
    { "ConnectionPoolSizes", "ConnectionPoolSize" },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.key);
    const std::string path = WriteFile(directory.Path(), "misspelt.json",
                                       "{ \"Odbc\" : { \"EnableStorage\" : true, \"StorageConnectionString\" : \"" +
                                           connection + "\", \"" + c.key + "\" : 0 } }");
    const ProcessResult check = RunTool({ "check", path });
    EXPECT_EQ(78, check.exitCode) << Output(check);
    EXPECT_TRUE(Contains(check.standardOutput, std::string("Configuration       FAILED: ") + path + ": \"Odbc." +
                                                   c.key + "\" is probably a misspelling of \"Odbc." + c.meant + "\""))
        << check.standardOutput;

    // The plug-in itself warns, and only about the near miss
    const ProcessResult load = RunTool({ "load", path });
    EXPECT_TRUE(Contains(load.standardOutput, std::string("[WARNING] Ignoring an unknown configuration option that is "
                                                          "probably a misspelling of Odbc.") +
                                                  c.meant + ": Odbc." + c.key + "\n"))
        << load.standardOutput;
  }

  const ProcessResult foreignLoad = RunTool({ "load", foreign });
  EXPECT_FALSE(Contains(foreignLoad.standardOutput, "misspelling")) << foreignLoad.standardOutput;
}


// And what the configuration takes of the server's sessions, against the limit the server names
TEST(ToolCheck, NamesTheServersVersionAsTheServerDoes)
{
  TolvaneTestSupport::ScopedPostgreSQLDatabase database;
  TolvaneTestSupport::TemporaryDirectory directory;
  const ProcessResult check = RunTool({ "check", WriteConfiguration(directory.Path(), database.ConnectionString()) });
  ASSERT_EQ(0, check.exitCode) << Output(check);

  // "15.18 (Debian 15.18-0+deb12u1)"
  const std::string version = TolvaneTestSupport::RunPsql(database.Name(), "SHOW server_version;");
  EXPECT_TRUE(
      Contains(check.standardOutput, "\nDatabase            PostgreSQL " + version.substr(0, version.find(' ')) + "\n"))
      << check.standardOutput << version;

  std::string limit = TolvaneTestSupport::RunPsql(database.Name(), "SHOW max_connections;");
  limit = limit.substr(0, limit.find('\n'));
  EXPECT_TRUE(std::regex_search(check.standardOutput,
                                std::regex("\nConnections         this configuration holds 1; the server has [0-9]+ "
                                           "sessions open, these included, of its max_connections=" +
                                           limit + ": [0-9]+ left\n")))
      << check.standardOutput;
}


// A session of the storage area's user left in its transaction holds its locks:
// check names it, and says nothing once it is gone.
TEST(ToolCheck, WarnsOfSessionsOfItsUserIdleInTransaction)
{
  TolvaneTestSupport::ScopedPostgreSQLDatabase database;
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string configuration = WriteConfiguration(directory.Path(), database.ConnectionString());

  {
    TolvaneDatabases::OdbcEnvironment environment;
    TolvaneDatabases::OdbcDatabase session(environment, database.ConnectionString());
    std::unique_ptr<TolvaneDatabases::ITransaction> transaction(
        session.CreateTransaction(TolvaneDatabases::TransactionType_ReadOnly));
    session.ExecuteMultiLines("SELECT 1");

    const ProcessResult check = RunTool({ "check", configuration });
    ASSERT_EQ(0, check.exitCode) << Output(check);
    EXPECT_TRUE(std::regex_search(
        check.standardOutput,
        std::regex("\nIdle in transaction WARNING: 1 of this user's sessions in this database, for up to [0-9]+ "
                   "s \\(PIDs [0-9]+\\)\n +each holds its locks until it ends")))
        << check.standardOutput;
  }

  const ProcessResult check = RunTool({ "check", configuration });
  EXPECT_TRUE(Contains(check.standardOutput, "\nIdle in transaction no session of this user in this database\n"))
      << Output(check);
}


TEST(ToolCheck, NamesTheLargestFileAndWhatSetsIt)
{
  using TolvaneTestSupport::Product;
  for (Product product : { Product::SQLite, Product::PostgreSQL, Product::MariaDB })
  {
    SCOPED_TRACE(ToString(product));
    const TolvaneTestSupport::TestDatabase database(product);
    std::string expected;
    switch (product)
    {
      case Product::SQLite:
        expected = "953.7 MiB (999998976 B), set by SQLite's largest row of 1,000,000,000 bytes, less 1 KiB";
        break;
      case Product::PostgreSQL:
        expected = "1024.0 MiB (1073740800 B), set by PostgreSQL's largest message of 1 GiB, less 1 KiB";
        break;
      default:
      {
        const uint64_t packet = std::stoull(database.RunClient("SELECT @@max_allowed_packet;"));
        expected = " (" + std::to_string(packet - 1024) + " B), set by the server's max_allowed_packet, less 1 KiB";
      }
    }

    TolvaneTestSupport::TemporaryDirectory directory;
    const ProcessResult check =
        RunTool({ "check", WriteConfiguration(directory.Path(), database.GetConnectionString()) });
    ASSERT_EQ(0, check.exitCode) << Output(check);
    EXPECT_TRUE(Contains(check.standardOutput, "\nLargest file        ")) << check.standardOutput;
    EXPECT_TRUE(Contains(check.standardOutput, expected + "\n")) << check.standardOutput;
  }
}


// Since PostgreSQL 15 only the owner of schema public may create there, and the database postgres is not ours
TEST(ToolCheck, ATableThatMayNotBeCreatedGetsTheGrantToRun)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string user = TolvaneTestSupport::TestServers::Get().Value("PG_USER");
  const ProcessResult check = RunTool(
      { "check", WriteConfiguration(directory.Path(), TolvaneTestSupport::PostgreSQLConnectionString("postgres")) });
  EXPECT_EQ(11, check.exitCode) << Output(check);
  EXPECT_TRUE(Contains(check.standardOutput, "permission denied for schema public")) << check.standardOutput;
  EXPECT_TRUE(Contains(check.standardOutput,
                       "Likely fix          the rights on schema public (PostgreSQL 15 and later): "
                       "as the database's owner, run\n                    GRANT CREATE ON SCHEMA public TO \"" +
                           user + "\";\n"))
      << check.standardOutput;
}


// Debian registers the PostgreSQL driver with CommLog=1: check finds the file it leaves, says so and removes it
TEST(ToolCheck, WarnsOfTheDriversLogReadableByEveryoneAndRemovesItsOwn)
{
  TolvaneTestSupport::ScopedPostgreSQLDatabase database;
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string drivers = std::string(getenv("ODBCSYSINI")) + "/odbcinst.ini";
  WriteFile(directory.Path("odbc"), "odbcinst.ini",
            std::regex_replace(OdbcStorageTool::ReadWholeFile(drivers), std::regex("CommLog=0"), "CommLog=1"));
  const std::string configuration = WriteConfiguration(directory.Path(), database.ConnectionString());

  const ProcessResult check = TolvaneTestSupport::RunProcess({ ODBC_STORAGE_TOOL, "check", configuration },
                                                             { { "ODBCSYSINI", directory.Path("odbc") } }, "");
  EXPECT_EQ(0, check.exitCode) << Output(check);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(check.standardOutput, match,
                                std::regex("\nDriver log          WARNING: the PostgreSQL driver wrote "
                                           "(/tmp/psqlodbc_[^ ]+\\.log), readable by everyone,\n")))
      << check.standardOutput;
  EXPECT_FALSE(std::filesystem::exists(match[1].str())) << match[1];

  // Said in every outcome: here the table may not be created in the database postgres
  const ProcessResult failed = TolvaneTestSupport::RunProcess(
      { ODBC_STORAGE_TOOL, "check",
        WriteConfiguration(directory.Path("postgres"), TolvaneTestSupport::PostgreSQLConnectionString("postgres")) },
      { { "ODBCSYSINI", directory.Path("odbc") } }, "");
  EXPECT_EQ(11, failed.exitCode) << Output(failed);
  EXPECT_TRUE(
      std::regex_search(failed.standardOutput, std::regex("\nDriver log          WARNING: the PostgreSQL driver wrote "
                                                          "/tmp/psqlodbc_[^ ]+\\.log, readable by everyone,\n(.*\n){2}"
                                                          "Result              FAILED at start-up\n")))
      << failed.standardOutput;

  const ProcessResult quiet = RunTool({ "check", configuration });
  EXPECT_FALSE(Contains(quiet.standardOutput, "Driver log")) << quiet.standardOutput;
}
