// check, as an administrator runs it on a configuration that works and on
// ones that do not.

#include "ToolProcess.h"
#include "ToolTestFiles.h"

#include <DatabaseUser.h>
#include <SilentLoopbackListener.h>
#include <StoragePluginHost.h>
#include <TestDatabase.h>
#include <TestServers.h>

#include <Framework/Odbc/OdbcDatabase.h>
#include <Tool/Files.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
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
  // Checks the whole report of a run that passed on SQLite; table is the word expected after the
  // table's name, "created" or "existed". The ASSERT leaves this helper only, so a caller goes on
  // to its next step after a failure here.
  void ExpectPassingReport(const ProcessResult& result, const char* table)
  {
    ASSERT_EQ(0, result.exitCode) << Output(result);
    const std::string& report = result.standardOutput;
    EXPECT_TRUE(Contains(report, "Host version        mainline\n")) << report;
    EXPECT_TRUE(Contains(report, "Storage area        enabled; an operation is repeated up to ")) << report;
    // Ties the helper to configurations whose time bound comes to 120 s; a test that sets another
    // OperationTimeout cannot use it.
    EXPECT_TRUE(Contains(
        report, "Time bound          120 s (OperationTimeout); added to the connection string: Timeout=4000\n"))
        << report;
    // Only the major version is fixed, so that an update of the SQLite library does not break the
    // test.
    EXPECT_TRUE(std::regex_search(report, std::regex("\nDatabase            SQLite 3\\.[0-9]+"))) << report;
    EXPECT_TRUE(Contains(report, std::string("Table StorageArea   ") + table + "\n")) << report;
    // The three steps report a duration, which varies in value and unit, so "ok, 3.1 ms" and "ok,
    // 1.2 s" both match.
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
  // The macro is a string literal and joins the path at compile time. Only the status and the
  // result line are checked, which leaves the example free to change its settings.
  const ProcessResult result = RunTool({ "check", ODBC_STORAGE_SOURCE_DIR "/Examples/sqlite.json" });
  ASSERT_EQ(0, result.exitCode) << Output(result);
  EXPECT_TRUE(Contains(result.standardOutput, "Result              passed\n")) << result.standardOutput;
}


TEST(ToolCheck, ReportsTheTableCreatedThenFound)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string configuration =
      WriteConfiguration(directory.Path(), TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db")));

  // The order matters: both runs use the same database file, so the first must find no table and
  // create it, and the second must find the one that the first left.
  ExpectPassingReport(RunTool({ "check", configuration }), "created");
  ExpectPassingReport(RunTool({ "check", configuration }), "existed");
}


// The SQLite driver takes no password, and the check passes all the same
// The values the plug-in takes, defaults included, as the one table of settings reads them
TEST(ToolCheck, ReportsEverySettingAsThePluginTakesIt)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string database = TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db"));
  // Three settings are given and two left out, so the expected line shows both kinds: pool size 2,
  // range reads off and time bound 7 come from the file, 10 retries at an interval of 5 from the
  // defaults.
  const std::string configuration =
      WriteFile(directory.Path(), "configuration.json",
                "{ \"Odbc\" : { \"EnableStorage\" : true, \"StorageConnectionString\" : \"" + database +
                    "\", \"ConnectionPoolSize\" : 2, \"EnableRangeReads\" : false, \"OperationTimeout\" : 7 } }");

  const ProcessResult result = RunTool({ "check", configuration });
  ASSERT_EQ(0, result.exitCode) << Output(result);
  EXPECT_TRUE(Contains(result.standardOutput,
                       "Settings            MaxConnectionRetries 10, ConnectionRetryInterval 5, ConnectionPoolSize 2, "
                       "EnableRangeReads false, OperationTimeout 7\n"))
      << result.standardOutput;
}


TEST(ToolCheck, WarnsOfAPasswordTooShortToBeMaskedSafely)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  // Pwd must stay the last key, because the second run lengthens the password by appending to the
  // whole string.
  const std::string connectionString =
      TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db")) + ";Pwd=ab";
  const ProcessResult check = RunTool({ "check", WriteConfiguration(directory.Path(), connectionString) });
  EXPECT_EQ(0, check.exitCode) << Output(check);
  EXPECT_TRUE(Contains(check.standardOutput, "\nPassword            WARNING: the password has 2 characters, too few "
                                             "to tell it from parts of other words"))
      << check.standardOutput;
  // The word "enabled" contains "ab": masking every occurrence of this password would print
  // "en***led" in this line.
  EXPECT_TRUE(Contains(check.standardOutput, "Storage area        enabled")) << "a piece of a word is masked";

  // The password is now "ab-long-enough", 14 characters, which is long enough to be masked without
  // a warning.
  const ProcessResult longer =
      RunTool({ "check", WriteConfiguration(directory.Path(), connectionString + "-long-enough") });
  EXPECT_FALSE(Contains(longer.standardOutput, "Password  ")) << longer.standardOutput;
}


// A PostgreSQL server without TLS, as libpq meets one: it declines the SSL request with "N"
class ServerWithoutTls
{
public:
  // The address is zeroed, so the port is 0 and the system picks a free one, which getsockname
  // then reads back. A failed socket() gives -1, on which bind fails too, so the one test below
  // covers it.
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
    // Started last, when the socket listens and the port is known, because Serve uses the socket
    // from its first step.
    thread_ = std::thread([this] { Serve(); });
  }

  // The order matters: shutdown wakes the thread blocked in accept, join waits until it no longer
  // uses the descriptor, and only then is the descriptor closed, so that its number cannot be
  // reused under the thread.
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
  // Serves one client at a time until accept fails, which the destructor brings about by shutting
  // the socket down. The loop's last clause closes each client, answered or not, so libpq sees the
  // connection end after the refusal.
  void Serve()
  {
    for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0; close(client))
    {
      // libpq opens with an SSL request of exactly 8 bytes, a length and a code. MSG_WAITALL
      // collects them even when they arrive in pieces, and a client that leaves earlier gets no
      // answer. MSG_NOSIGNAL on the reply keeps a client already gone from killing the test with
      // SIGPIPE.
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
  // Each case changes a working connection string in one respect, so that the cause and the fix
  // that check reports can be put down to that change.
  TolvaneTestSupport::ScopedPostgreSQLDatabase database;
  const TolvaneTestSupport::TestServers& servers = TolvaneTestSupport::TestServers::Get();
  const std::string password = servers.Value("PG_PASSWORD");
  const std::string good = database.ConnectionString();
  // Contains up to 8 characters of the real password but differs from it, and is long enough to be
  // told from other text when the output is searched for it.
  const std::string wrongPassword = "Wrong-" + password.substr(0, 8) + "-x";
  // Left open on purpose: a case appends the CA file and the closing brace.
  const std::string verified = good + ";SSLmode=verify-full;pqopt={sslrootcert=";
  // Declared before the cases, which take its port, and alive to the end of the test, since its
  // thread must answer while check runs.
  const ServerWithoutTls withoutTls;
  const std::string mariadbWithoutTls = TolvaneTestSupport::MariaDBWithoutTlsConnectionString();
  const std::string mariadbPassword = servers.Value("MARIADB_PASSWORD");

  // Two patterns rely on the form of the connection string: "Pwd=.*$" replaces everything to the
  // end, so Pwd must be the last key, while "Database=[^;]+" stops at the next semicolon. The case
  // where nothing listens uses port 1 and counts on no server there.
  const struct
  {
    const char* name;
    std::string connectionString;
    // The password in this case's connection string, which must not show anywhere in the output.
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
    // MariaDB's driver goes on in clear, unless told to verify the server
    { "MariaDB server without TLS, asked for it", mariadbWithoutTls + ";FORCETLS=1", mariadbPassword,
      "The connection string asks for TLS (FORCETLS=1) and the server offers none",
      "the server's TLS: the connection string asks MariaDB for TLS, and the server has none;\n"
      "                    set ssl_cert and ssl_key",
      false },
    { "MariaDB server without TLS, asked to verify it",
      mariadbWithoutTls + ";SSLVERIFY=1;SSLCA=" + servers.Value("TLS_CA_FILE"), mariadbPassword,
      "TLS/SSL error: SSL is required, but the server does not support it",
      "the server's TLS: the connection string asks MariaDB for TLS", false },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    TolvaneTestSupport::TemporaryDirectory directory;
    // The configuration allows 1 retry without a pause, so a check that followed it would log
    // "retrying..." and fail the test below.
    const ProcessResult result = RunTool({ "check", WriteConfiguration(directory.Path(), c.connectionString, 1, 0) });
    const std::string output = Output(result);

    // The exit status is the plug-in's error code: 36 for a database that may come back, 11 for an
    // error that another attempt would not cure.
    EXPECT_EQ(c.retried ? 36 : 11, result.exitCode) << output;
    EXPECT_TRUE(Contains(output, "Start-up            FAILED after ")) << output;
    EXPECT_TRUE(Contains(
        output, c.retried ? "error 36 (The database is currently not available (probably a transient situation))" :
                            "error 11 (Error with the database engine)"))
        << output;
    EXPECT_TRUE(Contains(output, c.cause)) << output;
    // The label and its padding take 20 columns, and further lines of a fix are indented by as
    // many, which is why the expected text of one case holds 20 spaces after its line feed.
    EXPECT_TRUE(Contains(output, std::string("\nLikely fix          ") + c.fix)) << output;
    // One attempt, whatever the configuration says: the cause comes at once
    EXPECT_FALSE(Contains(output, "retrying...")) << output;
    // Checked both ways: the message about giving up must be there for a transient cause and
    // absent for a permanent one.
    EXPECT_EQ(c.retried, Contains(output, "[ERROR] Timeout when connecting to the database, giving up")) << output;
    EXPECT_TRUE(Contains(output, "Result              FAILED at start-up\n")) << output;
    // Shows that the connection string was printed with its password masked; without this, the
    // next check would also pass on an output that does not show the string at all.
    EXPECT_TRUE(Contains(output, "Pwd=***")) << output;
    EXPECT_FALSE(Contains(output, c.secret)) << "the password is printed";
  }
}


// A user without rights on the database: permanent, and the fix is the statement to run
TEST(ToolCheck, AMariaDbUserWithoutRightsOnTheDatabaseGetsTheGrantToRun)
{
  TolvaneTestSupport::TestDatabase database(TolvaneTestSupport::Product::MariaDB);
  // Accounts belong to the whole server, not to one database, so the process id keeps tests that
  // run side by side from creating the same user.
  const std::string user = "tool_no_rights_" + std::to_string(getpid());
  database.RunClient("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'No-Rights-1';");
  // The inner replacement changes the user, the outer one the password. Both stop at the next
  // semicolon, so server, port and database stay those of a connection that works.
  const std::string connectionString =
      std::regex_replace(std::regex_replace(database.GetConnectionString(), std::regex("Uid=[^;]*"), "Uid=" + user),
                         std::regex("Pwd=[^;]*"), "Pwd=No-Rights-1");
  TolvaneTestSupport::TemporaryDirectory directory;
  const ProcessResult check = RunTool({ "check", WriteConfiguration(directory.Path(), connectionString) });
  // Dropped as soon as check has ended, since the account would outlive the test's database.
  database.RunClient("DROP USER '" + user + "'@'%';");

  EXPECT_EQ(11, check.exitCode) << Output(check);
  // 1044 is MariaDB's error for a user denied access to a database, under SQLSTATE 42000; it tells
  // missing rights from a wrong password.
  EXPECT_TRUE(Contains(check.standardOutput, "42000 : 1/1044 ")) << check.standardOutput;
  // Takes the database name out of the connection string: the pattern matches the whole string and
  // keeps only the part between "Database=" and the next semicolon.
  const std::string name = std::regex_replace(connectionString, std::regex(".*Database=([^;]*).*"), "$1");
  // The backslashes make the dot and the star of the GRANT literal. The account's host is left
  // open in the pattern, as the test is about the rights and the names of the database and the
  // user.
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
  // The file is not used again; the folder "open" has to exist before SQLite can create a database
  // in it.
  WriteFile(directory.Path("open"), "unused", "");
  // A first check creates the database and its table while the file is still writable. Start-up
  // then succeeds on the read-only file later, and the failure comes at the create step, as the
  // second case expects.
  ASSERT_EQ(0, RunTool({ "check", WriteConfiguration(directory.Path("first"),
                                                     TolvaneTestSupport::SQLiteConnectionString(readOnlyFile)) })
                   .exitCode);
  std::filesystem::create_directory(lockedFolder);

  // Root writes anywhere: the program then runs as nobody
  std::vector<std::string> command;
  // Permission bits do not stop root, so a run as root would pass where it must fail.
  const bool asNobody = (geteuid() == 0);
  if (asNobody)
  {
    command = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    // The files so far belong to root, so they are opened to everyone for the user nobody: folders
    // with 0777, which includes entering them, files with 0666. The walk does not yield its own
    // starting folder, which therefore gets its mode after the loop.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory.Path()))
    {
      std::filesystem::permissions(entry.path(), std::filesystem::perms(entry.is_directory() ? 0777 : 0666));
    }
    std::filesystem::permissions(directory.Path(), std::filesystem::perms(0777));
  }
  // Must come after the loop above, which would undo both modes. 0555 still lets the user enter
  // and list the folder but not create a file in it; 0444 lets the file be read but not written.
  std::filesystem::permissions(lockedFolder, std::filesystem::perms(0555));
  std::filesystem::permissions(readOnlyFile, std::filesystem::perms(0444));
  // The user as check is expected to print it: uid 65534 with its number when the test switches
  // users, else the name of the account that runs the test.
  const std::string user = asNobody ? "nobody (uid 65534)" : getpwuid(geteuid())->pw_name;

  // The two cases fail at different steps: without a writable folder no database file can be made,
  // so start-up fails, whereas the read-only file already has its table and fails at the first
  // write.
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
    // The configuration is written anew for each case, by the test's own user, so it is made
    // readable each time for the user that check runs as.
    std::filesystem::permissions(directory.Path("configuration.json"), std::filesystem::perms(0644));
    // Started through RunProcess, because as root the command line begins with setpriv and not
    // with the tool.
    const ProcessResult check = TolvaneTestSupport::RunProcess(arguments, {}, "");
    EXPECT_EQ(11, check.exitCode) << Output(check);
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
  // Two folders, because the second configuration written below would otherwise replace the first
  // under the same file name.
  TolvaneTestSupport::TemporaryDirectory directory, noPause;
  const std::string nothingListens = WithPort(database.ConnectionString(), "1");
  // 2 retries, 1 second apart; each run below either ignores these retries or overrides them on
  // the command line.
  const std::string configuration = WriteConfiguration(directory.Path(), nothingListens, 2, 1);

  // One attempt unless asked, whatever the configuration's retries
  const std::string uuid = "00000000-0000-4000-8000-000000000001";
  for (const char* command : { "get", "rm", "ls" })
  {
    std::vector<std::string> arguments = { command, configuration };
    // ls takes the configuration alone, the other two also need the file's UUID.
    if (std::string(command) != "ls")
    {
      arguments.push_back(uuid);
    }
    const ProcessResult once = RunTool(arguments);
    EXPECT_EQ(36, once.exitCode) << Output(once);
    EXPECT_FALSE(Contains(Output(once), "Waiting for the database")) << Output(once);
    EXPECT_TRUE(Contains(once.standardError, "after 1 failed connection attempts")) << Output(once);
  }

  // A wait in seconds is the attempts that fit in it, one every ConnectionRetryInterval
  const ProcessResult waited = RunTool({ "rm", configuration, uuid, "--wait-for-database", "1.5" });
  EXPECT_EQ(36, waited.exitCode) << Output(waited);
  EXPECT_TRUE(Contains(waited.standardError, "The database stayed unavailable through 3 attempts\n")) << Output(waited);
  // The two options exclude each other, even when both ask for the same number of attempts: the
  // command ends with status 2, unlike the 36 of an unavailable database.
  EXPECT_EQ(2, RunTool({ "rm", configuration, uuid, "--wait-for-database", "2", "--retries", "2" }).exitCode);

  const ProcessResult get = RunTool({ "get", configuration, uuid, "--retries", "2" });
  EXPECT_EQ(36, get.exitCode) << Output(get);
  const std::string& error = get.standardError;
  EXPECT_TRUE(Contains(error, "The database refuses the connection: ")) << error;
  // Searched for as one block, so nothing may be printed between these lines. 2 retries make 3
  // attempts with 2 pauses, hence two lines that announce a next attempt and a last one that does
  // not.
  EXPECT_TRUE(Contains(error, "Waiting for the database: attempt 1 of 3 failed, next in 1 second\n"
                              "Waiting for the database: attempt 2 of 3 failed, next in 1 second\n"
                              "The database stayed unavailable through 3 attempts\n"))
      << error;
  EXPECT_TRUE(Contains(error,
                       "error 36 (The database is currently not available (probably a transient situation)) after "
                       "3 failed connection attempts; the driver's cause is above"))
      << error;
  // The first and the last occurrence are at the same place, so the driver's cause is not repeated
  // for each attempt.
  EXPECT_EQ(error.find("Connection refused"), error.rfind("Connection refused")) << error;

  // check makes the configuration's attempts only with --retries, and then says the cause at the first
  const std::string noPauseConfiguration = WriteConfiguration(noPause.Path(), nothingListens, 2, 0);
  const ProcessResult once = RunTool({ "check", noPauseConfiguration });
  EXPECT_EQ(36, once.exitCode) << Output(once);
  EXPECT_FALSE(Contains(Output(once), "retrying")) << Output(once);
  // Without retries the cause belongs to the report on standard output; on standard error as well
  // it would appear twice.
  EXPECT_FALSE(Contains(once.standardError, "Connection refused")) << "the cause is printed twice\n" << Output(once);

  const ProcessResult retried = RunTool({ "check", noPauseConfiguration, "--retries", "2" });
  EXPECT_EQ(36, retried.exitCode) << Output(retried);
  EXPECT_TRUE(Contains(retried.standardError, "The database refuses the connection: ")) << Output(retried);
  // The 2 retries log the same warning twice, and the report folds them into one line with a
  // count.
  EXPECT_TRUE(
      Contains(retried.standardOutput, "[WARNING] Database is currently unavailable, retrying... (logged 2 times)"))
      << Output(retried);
}


// A server that takes the connection and never answers: check says that it waits, and how long at most
TEST(ToolCheck, AServerThatNeverAnswersIsWaitedForVisiblyWithinTheBound)
{
  const TolvaneTestSupport::SilentLoopbackListener listener;
  TolvaneTestSupport::TemporaryDirectory directory;
  // The port is replaced by the listener's, so the database named here is not reached.
  const std::string silent =
      WithPort(TolvaneTestSupport::PostgreSQLConnectionString("postgres"), std::to_string(listener.GetPort()));
  // No retries, and a bound of 3 seconds in place of the default, which keeps the test short and
  // gives the message below a number of its own to show.
  const std::string configuration =
      WriteFile(directory.Path(), "silent.json",
                "{ \"Odbc\": { \"EnableStorage\": true, \"OperationTimeout\": 3, \"MaxConnectionRetries\": 0, "
                "\"StorageConnectionString\": \"" +
                    silent + "\" } }");
  const ProcessResult check = RunTool({ "check", configuration });

  // The status is left open, as the test is about the message shown during the wait.
  EXPECT_NE(0, check.exitCode) << Output(check);
  EXPECT_TRUE(Contains(check.standardError,
                       "Waiting for the database to answer, at most 3 s (OperationTimeout) for the start-up\n"))
      << Output(check);
}


// One cause, one status: interrupted while waiting is 130 for SIGTERM as for SIGINT
TEST(ToolCheck, ASignalWhileWaitingForTheDatabaseEndsWithTheStatusOfAnInterruption)
{
  TolvaneTestSupport::ScopedPostgreSQLDatabase database;
  TolvaneTestSupport::TemporaryDirectory directory;
  // The configuration asks for no retry; the command line raises that to 100, one second apart, so
  // the tool is still waiting when the signal comes.
  const std::string configuration =
      WriteConfiguration(directory.Path(), WithPort(database.ConnectionString(), "1"), 0, 1);
  const std::string file = WriteFile(directory.Path(), "in", "content");

  // One command that stores a file and one that only checks, so that both ways of waiting for the
  // database are interrupted.
  for (const std::vector<std::string>& arguments :
       { std::vector<std::string>{ "put", configuration, "00000000-0000-4000-8000-000000000001", file },
         { "check", configuration } })
  {
    for (const int signal : { SIGTERM, SIGINT })
    {
      std::vector<std::string> waiting = arguments;
      waiting.insert(waiting.end(), { "--retries", "100" });
      RunningTool tool(waiting);
      std::string line;
      // Reads until the first failed attempt is announced, so that the signal meets the tool in
      // its wait and not during its start. The loop also ends when the tool closes its output, and
      // the checks below then show what it said.
      while (tool.ReadLine(line) && !Contains(line, "Waiting for the database: attempt 1 of 101 failed"))
      {
      }
      tool.Signal(signal);
      std::string rest;
      // 130 is 128 + 2, the shell's status for SIGINT. SIGTERM by the same rule would give 143,
      // but the tool reports both as one kind of interruption.
      EXPECT_EQ(130, tool.Wait(rest)) << arguments[0] << " " << signal << "\n" << line << "\n" << rest;
      EXPECT_TRUE(Contains(rest, std::string("odbc-storage-tool: interrupted by ") +
                                     (signal == SIGTERM ? "SIGTERM" : "SIGINT") + ": stopped at once"))
          << rest;
    }
  }
}


// No right on an existing table: the same status from check and put, and the GRANT to run
class ToolCheckRights : public testing::TestWithParam<TolvaneTestSupport::Product>
{
};


TEST_P(ToolCheckRights, AUserWithoutRightsOnTheTableGetsTheSameStatusAndTheGrantFromEveryCommand)
{
  TolvaneTestSupport::TestDatabase database(GetParam());
  // One folder for each user's configuration, since both files get the same name.
  TolvaneTestSupport::TemporaryDirectory directory, reader;
  // The owner's run has to come first: it creates the table, without which the GRANT on it would
  // fail.
  ASSERT_EQ(0, RunTool({ "check", WriteConfiguration(directory.Path(), database.GetConnectionString()) }).exitCode);
  TolvaneTestSupport::DatabaseUser user(database, "Reader-Only-1");
  // With SELECT alone the start-up finds the table and passes, so the first refusal comes from the
  // INSERT at the create step.
  user.Grant("SELECT", "StorageArea");
  const std::string configuration = WriteConfiguration(
      reader.Path(),
      TolvaneTestSupport::ConnectionAttributes(database, TolvaneTestSupport::ServerPort(database), user.Name()) +
          ";Pwd=Reader-Only-1");

  const ProcessResult check = RunTool({ "check", configuration });
  // The configuration file serves as the content to store; any readable file would do, as the
  // database is expected to refuse it.
  const ProcessResult put = RunTool({ "put", configuration, "00000000-0000-4000-8000-000000000001", configuration });

  EXPECT_EQ(11, check.exitCode) << Output(check);
  EXPECT_TRUE(Contains(check.standardOutput, "Result              FAILED at create\n")) << Output(check);
  EXPECT_EQ(11, put.exitCode) << Output(put);

  // MariaDB's driver gives no words on the refused statement, so only PostgreSQL's tell the fix
  if (GetParam() == TolvaneTestSupport::Product::PostgreSQL)
  {
    const std::string grant = "GRANT SELECT, INSERT, DELETE ON StorageArea TO \"" + user.Name() + "\";";
    // The same statement in two layouts: check's report indents it by 20 columns under its label,
    // put's message on standard error by 4.
    EXPECT_TRUE(Contains(check.standardOutput, "Likely fix          the user's rights on the table: as the table's "
                                               "owner, run\n                    " +
                                                   grant))
        << Output(check);
    EXPECT_TRUE(Contains(put.standardError,
                         "Likely fix: the user's rights on the table: as the table's owner, run\n    " + grant))
        << Output(put);
  }
}

// SQLite is left out because it has no users to grant rights to.
INSTANTIATE_TEST_SUITE_P(Products,
                         ToolCheckRights,
                         testing::Values(TolvaneTestSupport::Product::PostgreSQL, TolvaneTestSupport::Product::MariaDB),
                         [](const testing::TestParamInfo<TolvaneTestSupport::Product>& info)
                         { return TolvaneTestSupport::ToString(info.param); });


// Nothing refused: the server took the connection and said nothing within the connect time-out
TEST(ToolCheck, AServerThatNeverAnswersIsSaidNotToAnswerInTimeAtTheConnectTimeout)
{
  TolvaneTestSupport::ScopedPostgreSQLDatabase database;
  TolvaneTestSupport::TemporaryDirectory directory;
  const TolvaneTestSupport::SilentLoopbackListener silent;
  // 1 retry without a pause, so that the time the test takes is nearly all spent in the connect
  // time-outs.
  const std::string configuration = WriteConfiguration(
      directory.Path(), WithPort(database.ConnectionString(), std::to_string(silent.GetPort())), 1, 0);

  // The option given here, not the configuration, makes get try twice: 1 retry after the first
  // attempt, hence "of 2" in the messages below.
  const ProcessResult get = RunTool({ "get", configuration, "00000000-0000-4000-8000-000000000001", "--retries", "1" });
  EXPECT_EQ(36, get.exitCode) << Output(get);
  EXPECT_TRUE(Contains(get.standardError, "The database server did not answer in time:\n    08001 : 1/101 "))
      << Output(get);
  // A refused connection is reported as "The database refuses the connection"; that wording would
  // be untrue of a server that is merely silent.
  EXPECT_FALSE(Contains(get.standardError, "refuses")) << Output(get);
  EXPECT_TRUE(Contains(get.standardError, "Waiting for the database: attempt 1 of 2 failed, next in 0 seconds\n"
                                          "The database stayed unavailable through 2 attempts\n"))
      << Output(get);
  EXPECT_TRUE(Contains(get.standardError, " after 2 failed connection attempts")) << Output(get);

  // One attempt, over by the connect time-out of 10 s, whatever is left of the bound of 120 s
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult check = RunTool({ "check", configuration });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(36, check.exitCode) << Output(check);
  EXPECT_TRUE(Contains(check.standardOutput, "\nLikely fix          the server: it did not answer within the connect "
                                             "time-out"))
      << Output(check);
  // The 3 seconds above the time-out allow for starting the program on a busy machine. A second
  // attempt would take about 20 seconds and a wait for the whole bound 120, so both would fail
  // here.
  EXPECT_LE(took, std::chrono::seconds(10 + 3)) << Output(check);

  // A bound too short for the configuration's attempts: what was done is said, not what was announced
  const std::string bounded =
      WriteFile(directory.Path(), "bounded.json",
                TolvaneTestSupport::WithOdbcOption(
                    TolvaneTestSupport::MakeConfiguration(
                        WithPort(database.ConnectionString(), std::to_string(silent.GetPort())), 10, 5),
                    "OperationTimeout", 8));
  const ProcessResult cut = RunTool({ "get", bounded, "00000000-0000-4000-8000-000000000001", "--retries", "10" });
  EXPECT_EQ(36, cut.exitCode) << Output(cut);
  EXPECT_TRUE(Contains(cut.standardError, "The database stayed unavailable through 1 of the 11 attempts: the time "
                                          "bound (OperationTimeout) left no time for more\n"))
      << Output(cut);
}


// An administrator's sqlite3 shell holds the file's lock for a few seconds: check passes, saying what it waited for
TEST(ToolCheck, AStartUpThatWaitedForALockHeldElsewhereSaysWhatItWaitedFor)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string file = directory.Path("storage.db");
  const std::string configuration =
      WriteFile(directory.Path(), "configuration.json",
                TolvaneTestSupport::WithOdbcOption(
                    TolvaneTestSupport::MakeConfiguration(TolvaneTestSupport::SQLiteConnectionString(file), 10, 1),
                    "OperationTimeout", 10));
  // Runs in a thread of its own because RunSqlite3 returns only when the shell has ended. The
  // shell keeps the exclusive lock for 5 seconds, and its time-out of 5000 ms lets it wait for a
  // probe that happens to be reading. The future's destructor waits for the thread, so the path it
  // refers to outlives it.
  std::future<std::string> shell = std::async(
      std::launch::async,
      [&] { return TolvaneTestSupport::RunSqlite3(file, ".timeout 5000\nBEGIN EXCLUSIVE;\n.shell sleep 5\nCOMMIT;"); });
  // The shell holds the lock once a reader is refused (the shell waits out the probe's own moment)
  const auto isLocked = [&]
  {
    try
    {
      TolvaneTestSupport::RunSqlite3(file, "SELECT count(*) FROM sqlite_master;");
      return false;
    }
    catch (const std::exception&)
    {
      return true;
    }
  };
  const auto lockLimit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The limit keeps the test from waiting for ever if the other shell fails to start; the short
  // pause makes sure that most of the 5 seconds of the lock are left for check.
  while (!isLocked() && std::chrono::steady_clock::now() < lockLimit)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Probed once more, because the loop also ends at its limit; check must start while the lock is
  // still held.
  ASSERT_TRUE(isLocked()) << "the sqlite3 shell never took the lock";

  // With the configuration's repetitions, as the server starts
  const ProcessResult check = RunTool({ "check", configuration, "--retries", "10" });
  // Waits for the shell to end, and throws here if it failed, before the results of check are
  // judged.
  shell.get();
  EXPECT_EQ(0, check.exitCode) << Output(check);
  EXPECT_TRUE(Contains(check.standardOutput, "\nStart-up            ok, ")) << check.standardOutput;
  // Native error 5 is SQLite's "busy". The total of 10 comes from --retries, and the number 1
  // shows that the first refusal is what was logged.
  EXPECT_TRUE(Contains(check.standardOutput, "[WARNING] Serialization conflict, repeating the set-up of the table "
                                             "StorageArea (repetition 1 of 10): SQLSTATE HY000, native error 5: "
                                             "[SQLite]database is locked"))
      << check.standardOutput;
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
    { "out of range", "{ \"Odbc\" : { \"EnableStorage\" : true, \"ConnectionPoolSize\" : 100 } }",
      ": The configuration option \"Odbc.ConnectionPoolSize\" is above the largest pool of 64 connections" },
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
    // A case without text gets the path of a file that is not written, in a folder that does
    // exist.
    const std::string path =
        c.text == nullptr ? directory.Path("absent.json") : WriteFile(directory.Path(), "c.json", c.text);

    const ProcessResult check = RunTool({ "check", path });
    // Status 78 stands for a configuration that has to be corrected, apart from 11 and 36, which
    // come from the database.
    EXPECT_EQ(78, check.exitCode) << Output(check);
    EXPECT_TRUE(Contains(check.standardOutput, path + c.expected)) << Output(check);
    // The step is left open, because a file that cannot be parsed and a setting that is refused
    // may fail at different ones.
    EXPECT_TRUE(Contains(check.standardOutput, "Result              FAILED at ")) << Output(check);

    // Every command that needs the storage area says the same
    const ProcessResult get = RunTool({ "get", path, "00000000-0000-4000-8000-000000000001" });
    // get has no report, so the same words are expected on its standard error, with the same
    // status.
    EXPECT_EQ(78, get.exitCode) << Output(get);
    EXPECT_TRUE(Contains(get.standardError, path + c.expected)) << Output(get);
  }
}


// The section may hold other plug-ins' keys; only a near miss of one of the storage area's is a mistake
TEST(ToolCheck, ListsUnknownKeysAndFailsOnALikelyMisspelling)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string connection = TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db"));
  // Both foreign keys are written in reverse alphabetical order and expected in alphabetical
  // order. EnableOtherPlugin begins like EnableStorage, yet must not be taken for a misspelling of
  // it.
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

  // Four kinds of slip: another ending, another case of the first letter, two letters swapped and
  // a letter too many.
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
    // The correct EnableStorage and a working connection string are always present, so the
    // misspelt key is the one thing that can make check fail.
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

  // The same foreign keys that check merely lists must not make the plug-in warn at all.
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
  // psql ends each row with a line feed, which would break the pattern built below.
  limit = limit.substr(0, limit.find('\n'));
  // The limit is compared exactly, but the sessions open and left are matched as any number,
  // because other tests use the same server at the same time.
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
    // The session lives in this block: at its end the transaction, the session and the environment
    // are destroyed in that order, so the second check runs after the connection has gone.
    TolvaneDatabases::OdbcEnvironment environment;
    TolvaneDatabases::OdbcDatabase session(environment, database.ConnectionString());
    std::unique_ptr<TolvaneDatabases::ITransaction> transaction(
        session.CreateTransaction(TolvaneDatabases::TransactionType_ReadOnly));
    // The server sees a session as idle in transaction once a statement has ended and its
    // transaction stays open, so a harmless query is enough.
    session.ExecuteMultiLines("SELECT 1");

    const ProcessResult check = RunTool({ "check", configuration });
    ASSERT_EQ(0, check.exitCode) << Output(check);
    // The pattern accepts a single PID, so a second session of the user counted by mistake would
    // fail the test as well.
    EXPECT_TRUE(std::regex_search(
        check.standardOutput,
        std::regex("\nIdle in transaction WARNING: 1 of this user's sessions in this database, for up to [0-9]+ "
                   "s \\(PIDs [0-9]+\\)\n +each holds its locks until it ends")))
        << check.standardOutput;
  }

  // The same configuration again: the line must still be there and say that no session is left,
  // rather than be missing.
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
        // 1,000,000,000 - 1024 = 999,998,976 bytes, which divided by 1,048,576 is 953.67 and is
        // shown as 953.7 MiB.
        expected = "953.7 MiB (999998976 B), set by SQLite's largest row of 1,000,000,000 bytes, less 1 KiB";
        break;
      case Product::PostgreSQL:
        // 1,073,741,824 - 1024 = 1,073,740,800 bytes, so little below 1 GiB that one decimal still
        // shows 1024.0 MiB.
        expected = "1024.0 MiB (1073740800 B), set by PostgreSQL's largest message of 1 GiB, less 1 KiB";
        break;
      default:
      {
        // This limit is a server setting, so it is asked for: a packet of 16,777,216 bytes would
        // give 16,776,192. The expected text starts at the bytes, which leaves the rounded MiB
        // figure unchecked. stoull stops at the line feed that the client prints.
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
  // The connection itself succeeds and the refusal comes from the CREATE TABLE, so nothing is left
  // behind in this shared database.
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
  // unixODBC looks for odbcinst.ini in the folder that ODBCSYSINI names, so this is the
  // registration that the other tests use.
  const std::string drivers = std::string(getenv("ODBCSYSINI")) + "/odbcinst.ini";
  // Works on a copy in a folder of the test, so that the drivers of other tests go on without a
  // log. If the text CommLog=0 were not there, the copy would be unchanged and the search for the
  // warning below would fail.
  WriteFile(directory.Path("odbc"), "odbcinst.ini",
            std::regex_replace(OdbcStorageTool::ReadWholeFile(drivers), std::regex("CommLog=0"), "CommLog=1"));
  const std::string configuration = WriteConfiguration(directory.Path(), database.ConnectionString());

  const ProcessResult check = TolvaneTestSupport::RunProcess({ ODBC_STORAGE_TOOL, "check", configuration },
                                                             { { "ODBCSYSINI", directory.Path("odbc") } }, "");
  EXPECT_EQ(0, check.exitCode) << Output(check);
  std::smatch match;
  // The group captures the path of the log, so that the file itself can be looked for next. The
  // match refers to the text in check, which therefore has to stay alive.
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

  // RunTool gets no changed ODBCSYSINI here, so the driver's log is off and the report must not
  // mention one.
  const ProcessResult quiet = RunTool({ "check", configuration });
  EXPECT_FALSE(Contains(quiet.standardOutput, "Driver log")) << quiet.standardOutput;

  // Every other command takes its own away without a word; the shell gives its process id
  for (const auto& [command, rest] :
       { std::make_pair("ls", ""), std::make_pair("rm", "00000000-0000-4000-8000-000000000001 --missing-ok") })
  {
    // The shell starts the tool in the background to learn its process id, waits for it and prints
    // the status and the id. The tool's own output goes to standard error, so standard output
    // holds nothing but that one line, such as "0 4711".
    const ProcessResult run =
        TolvaneTestSupport::RunProcess({ "bash", "-c", "\"$0\" \"$1\" \"$2\" $3 >&2 & wait $! ; echo $? $!",
                                         ODBC_STORAGE_TOOL, command, configuration, rest },
                                       { { "ODBCSYSINI", directory.Path("odbc") } }, "");
    std::smatch ended;
    // The leading 0 is the tool's status, so this also requires that the command succeeded.
    ASSERT_TRUE(std::regex_search(run.standardOutput, ended, std::regex("^0 ([0-9]+)\n$"))) << Output(run);
    const std::string pid = ended[1];
    for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
    {
      const std::string name = entry.path().filename().string();
      // A log left behind would begin with psqlodbc_ and end with the process id and ".log"; rfind
      // from position 0 tests the beginning. Logs of other processes in /tmp are passed over.
      EXPECT_FALSE(name.rfind("psqlodbc_", 0) == 0 && Contains(name, pid + ".log")) << command << " left " << name;
    }
  }
}


// Such a log holds the password or every statement: refused before any connection, so that nothing is written
TEST(ToolCheck, AConnectionStringThatTurnsOnADriversLogFailsAtStartUpNamingTheSetting)
{
  TolvaneTestSupport::ScopedPostgreSQLDatabase postgresql;
  TolvaneTestSupport::ScopedMariaDBDatabase mariadb;
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string trace = directory.Path("trace.log");
  // The servers and the file behind these connection strings can be reached, so the setting added
  // to each is the only ground for a refusal.
  const struct
  {
    const char* name;
    std::string connectionString;
    const char* setting;
  } cases[] = {
    { "psqlODBC's communication log", postgresql.ConnectionString() + ";CommLog=1",
      "CommLog=1: psqlODBC then writes its whole exchange with the server, the password included" },
    { "psqlODBC's debug log", postgresql.ConnectionString() + ";Debug=1", "Debug=1: psqlODBC then writes every call" },
    { "MariaDB's trace", mariadb.ConnectionString() + ";OPTION=4", "OPTION=4: flag 4 of OPTION" },
    { "SQLite's trace",
      TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db")) + ";Tracefile=" + trace, "Tracefile=" },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // MariaDB's driver writes its trace in the home folder
    const ProcessResult check = TolvaneTestSupport::RunProcess(
        { ODBC_STORAGE_TOOL, "check", WriteConfiguration(directory.Path(c.name), c.connectionString) },
        { { "HOME", directory.Path() } }, "");
    const std::string output = Output(check);

    // Reported as a configuration to correct, status 78, although the result line names the
    // start-up as the step that failed.
    EXPECT_EQ(78, check.exitCode) << output;
    EXPECT_TRUE(Contains(output, "The connection string turns on a log of the driver's own")) << output;
    EXPECT_TRUE(Contains(output, c.setting)) << output;
    EXPECT_TRUE(Contains(output, "\nLikely fix          the driver's log: remove the setting")) << output;
    EXPECT_TRUE(Contains(output, "Result              FAILED at start-up\n")) << output;
    EXPECT_FALSE(Contains(output, "Driver log")) << "the driver wrote its log\n" << output;
    // With the check of the report above, these two look for the files that a driver would have
    // left had it been given the connection string.
    EXPECT_FALSE(std::filesystem::exists(trace));
    EXPECT_FALSE(std::filesystem::exists(directory.Path("maodbc.log")));
  }
}
