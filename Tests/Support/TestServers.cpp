/*
 * Connects the tests to the database servers: settings read from the file that an environment
 * variable names are turned into connection strings and into command lines for the products' own
 * clients. SQL for these clients goes through RunClient() to RunProcess(), which starts the child,
 * feeds its standard input and collects both outputs; a non-zero exit code becomes an exception.
 * The scoped classes build on this to create a database in their constructor and drop it in their
 * destructor. The settings are loaded at the first lookup and kept, so the variable has to be set
 * before then.
 */
#include "TestServers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace TolvaneTestSupport
{
  namespace
  {
    const char* const ServersVariable = "ODBC_STORAGE_TEST_SERVERS";

    // Reads errno, so call it before anything else can change it.
    [[noreturn]] void SystemError(const std::string& what)
    {
      throw std::runtime_error(what + ": " + std::strerror(errno));
    }

    // Both products accept such a name unquoted, which keeps the SQL below simple.
    void CheckDatabaseName(const std::string& name)
    {
      // name[0] is read only once the name is known not to be empty. The casts matter: islower()
      // and isdigit() are undefined for a negative char. PostgreSQL cuts identifiers off after 63
      // bytes, so a longer name would not be the one created.
      bool valid = !name.empty() && name.size() <= 63 && std::islower(static_cast<unsigned char>(name[0]));
      for (char c : name)
      {
        valid = valid && (std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                          c == '_');
      }
      if (!valid)
      {
        throw std::runtime_error("Not a test database name (lower-case letters, digits and _, 63 at most): \"" + name +
                                 "\"");
      }
    }

    std::string Abbreviated(const std::string& text)
    {
      return text.size() <= 300 ? text : text.substr(0, 300) + "...";
    }

    // The SQL travels through standard input, so its size is not bound by the limit on a command
    // line. Only the exit code decides between success and failure, so each client has to be
    // started with options that turn an SQL error into a non-zero code.
    std::string RunClient(const std::string& client,
                          const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment,
                          const std::string& target,
                          const std::string& sql)
    {
      ProcessResult result = RunProcess(arguments, environment, sql);
      if (result.exitCode != 0)
      {
        throw std::runtime_error(client + " failed with exit code " + std::to_string(result.exitCode) + " on " +
                                 target + "\nSQL: " + Abbreviated(sql) + "\n" + result.standardError);
      }
      return result.standardOutput;
    }

    // Writes the whole input and reads both outputs at once, so that no pipe fills up.
    void ExchangeWithChild(int input, int output, int error, const std::string& standardInput, ProcessResult& result)
    {
      size_t written = 0;
      // With nothing to send, the pipe is closed at once: a client that reads to the end of its
      // input would otherwise wait for ever.
      if (standardInput.empty())
      {
        close(input);
        input = -1;
      }
      char buffer[65536];
      // A descriptor is set to -1 once closed, and the loop ends when all three are. The outputs
      // close when the child's side of them does, normally at its exit.
      while (output >= 0 || error >= 0 || input >= 0)
      {
        // The three arrays run in parallel and are rebuilt each round from the descriptors still
        // open: owners[i] is the variable to reset, sinks[i] the text to append to, null for the
        // input. Once the input is closed, the output moves to index 0 and the error output to
        // index 1.
        pollfd fds[3];
        int* owners[3];
        std::string* sinks[3];
        nfds_t count = 0;
        if (input >= 0)
        {
          fds[count] = { input, POLLOUT, 0 };
          owners[count] = &input;
          sinks[count++] = nullptr;
        }
        if (output >= 0)
        {
          fds[count] = { output, POLLIN, 0 };
          owners[count] = &output;
          sinks[count++] = &result.standardOutput;
        }
        if (error >= 0)
        {
          fds[count] = { error, POLLIN, 0 };
          owners[count] = &error;
          sinks[count++] = &result.standardError;
        }
        if (poll(fds, count, -1) < 0)
        {
          if (errno == EINTR)
          {
            continue;
          }
          SystemError("poll");
        }
        for (nfds_t i = 0; i < count; i++)
        {
          // POLLHUP and POLLERR are reported without being asked for. They go on to the read or
          // write below, whose result then closes the descriptor.
          if (fds[i].revents == 0)
          {
            continue;
          }
          int& fd = *owners[i];
          if (sinks[i] == nullptr)
          {
            ssize_t n = write(fd, standardInput.data() + written, standardInput.size() - written);
            if (n > 0)
            {
              written += static_cast<size_t>(n);
            }
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == standardInput.size())
            {
              close(fd); // EPIPE: the child stopped reading, and its exit code tells why
              fd = -1;
            }
          }
          else
          {
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n > 0)
            {
              sinks[i]->append(buffer, static_cast<size_t>(n));
            }
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            {
              close(fd);
              fd = -1;
            }
          }
        }
      }
    }

    std::string Sanitized(const std::string& text)
    {
      // Works byte by byte, so the length stays the same: "Suite/Reads.0" becomes "suite_reads_0".
      std::string result;
      for (char c : text)
      {
        result += std::isalnum(static_cast<unsigned char>(c)) ?
                      static_cast<char>(std::tolower(static_cast<unsigned char>(c))) :
                      '_';
      }
      return result;
    }

    // Throws for a missing or empty setting, so no connection string or command is built with a
    // blank in its place. The reference points into the settings that Get() keeps until the
    // program ends.
    const std::string& Server(const std::string& key)
    {
      return TestServers::Get().Value(key);
    }

    std::map<std::string, std::string> PsqlEnvironment()
    {
      // Passed by environment, the password stays out of the argument list, which process listings
      // show. The time-out is in seconds.
      return { { "PGPASSWORD", Server("PG_PASSWORD") }, { "PGCONNECT_TIMEOUT", "10" } };
    }

    std::vector<std::string> MariaDBCommand(const std::string& port, const std::string& database)
    {
      // The client accepts --no-defaults only as its first option. Without --protocol=TCP, a host
      // of "localhost" would mean the Unix socket, and the port would be ignored.
      std::vector<std::string> command = { "mariadb",
                                           "--no-defaults",
                                           "--batch",
                                           "--skip-column-names",
                                           "--protocol=TCP",
                                           "--connect-timeout=10",
                                           "-h",
                                           Server("MARIADB_HOST"),
                                           "-P",
                                           port,
                                           "-u",
                                           Server("MARIADB_USER") };
      // With no name the client connects without selecting a database, which is enough to create
      // or drop one.
      if (!database.empty())
      {
        command.push_back(database);
      }
      return command;
    }

    std::map<std::string, std::string> MariaDBEnvironment()
    {
      return { { "MYSQL_PWD", Server("MARIADB_PASSWORD") } };
    }
  } // namespace

  TestServers::TestServers(const std::string& path) :
    path_(path)
  {
    std::ifstream file(path);
    if (!file)
    {
      throw std::runtime_error("Cannot read the test servers' settings " + path +
                               ": the servers are not running (Scripts/test-servers.sh start)");
    }
    std::string line;
    while (std::getline(file, line))
    {
      // Splits at the first '=', so a value may contain more of them: "KEY=a=b" gives KEY the
      // value "a=b". Blanks and quotes are kept as they are, and the last of several lines with
      // the same key wins.
      size_t equal = line.find('=');
      if (line.empty() || line[0] == '#' || equal == std::string::npos)
      {
        continue;
      }
      values_[line.substr(0, equal)] = line.substr(equal + 1);
    }
  }

  const TestServers& TestServers::Get()
  {
    // If the constructor throws, the pointer stays empty and the next call tries again. The check
    // takes no lock, so the first call belongs to one thread alone.
    static std::unique_ptr<TestServers> servers;
    if (!servers)
    {
      const char* path = std::getenv(ServersVariable);
      if (path == nullptr || *path == '\0')
      {
        throw std::runtime_error(std::string(ServersVariable) +
                                 " is not set: run this test through ctest, whose fixture TestServers starts the "
                                 "database servers, or export it as the servers.env of Scripts/test-servers.sh start");
      }
      servers.reset(new TestServers(path));
    }
    return *servers;
  }

  // A line "KEY=" counts as no value and throws just as an absent key does.
  const std::string& TestServers::Value(const std::string& key) const
  {
    auto found = values_.find(key);
    if (found == values_.end() || found->second.empty())
    {
      throw std::runtime_error("The test servers' settings " + path_ + " have no value for " + key);
    }
    return found->second;
  }

  std::string PostgreSQLConnectionString(const std::string& database)
  {
    return "Driver={PostgreSQL Unicode};Server=" + Server("PG_HOST") + ";Port=" + Server("PG_PORT") +
           ";Database=" + database + ";Uid=" + Server("PG_USER") + ";Pwd=" + Server("PG_PASSWORD");
  }

  std::string MariaDBConnectionString(const std::string& database)
  {
    return "Driver={MariaDB Unicode};Server=" + Server("MARIADB_HOST") + ";Port=" + Server("MARIADB_PORT") +
           ";Database=" + database + ";Uid=" + Server("MARIADB_USER") + ";Pwd=" + Server("MARIADB_PASSWORD");
  }

  std::string MariaDBWithoutTlsConnectionString()
  {
    // The flag is set only after the script has succeeded, so a failed start is tried again at the
    // next call. The settings are not read anew afterwards: the port has to be in the file when
    // they are first loaded.
    static bool started = false;
    if (!started)
    {
      RunTestServersScript("start-mariadb-without-tls");
      started = true;
    }
    return "Driver={MariaDB Unicode};Server=" + Server("MARIADB_HOST") + ";Port=" + Server("MARIADB_WITHOUT_TLS_PORT") +
           ";Database=mysql;Uid=" + Server("MARIADB_USER") + ";Pwd=" + Server("MARIADB_PASSWORD");
  }

  std::string SQLiteConnectionString(const std::string& path)
  {
    return "Driver={SQLite3};Database=" + path;
  }

  TlsClient TlsClient::Verified()
  {
    // One host serves both products: a client made here takes PG_HOST to
    // MariaDBTlsConnectionString() too, so the MariaDB server has to be reachable under that name.
    return { Server("PG_HOST"), Server("TLS_CA_FILE") };
  }

  std::string PostgreSQLTlsConnectionString(const std::string& database, const TlsClient& client)
  {
    // An empty caFile adds no TLS option and leaves the choice to the driver's defaults.
    // verify-full checks both the certificate's issuer and the host name; the braces keep the
    // libpq option, with its own '=', together as one value.
    const std::string tls =
        client.caFile.empty() ? "" : ";SSLmode=verify-full;pqopt={sslrootcert=" + client.caFile + "}";
    return "Driver={PostgreSQL Unicode};Server=" + client.host + ";Port=" + Server("PG_PORT") +
           ";Database=" + database + ";Uid=" + Server("PG_TLS_USER") + ";Pwd=" + Server("PG_TLS_PASSWORD") + tls;
  }

  std::string MariaDBTlsConnectionString(const std::string& database, const TlsClient& client)
  {
    const std::string tls = client.caFile.empty() ? "" : ";SSLCA=" + client.caFile + ";SSLVERIFY=1";
    return "Driver={MariaDB Unicode};Server=" + client.host + ";Port=" + Server("MARIADB_PORT") +
           ";Database=" + database + ";Uid=" + Server("MARIADB_TLS_USER") + ";Pwd=" + Server("MARIADB_TLS_PASSWORD") +
           tls;
  }

  void GrantPostgreSQLDatabaseToTlsUser(const std::string& database)
  {
    // A schema belongs to one database, so the grant has to run inside that database and not in
    // "postgres".
    RunPsql(database, "GRANT CREATE ON SCHEMA public TO " + Server("PG_TLS_USER"));
  }

  std::string UniqueDatabaseName()
  {
    static unsigned int counter = 0;
    std::string test = "support";
    if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
    {
      test = std::string(info->test_suite_name()) + "_" + info->name();
    }
    // The process ID keeps apart tests that run side by side, the counter the databases of one
    // process. Only the test's name is shortened, never the suffix that makes the result unique:
    // with "_12345_1", 8 characters, at most 53 of the name remain, and 2 + 53 + 8 = 63, the limit
    // of CheckDatabaseName(). The leading "t_" provides the letter it wants first.
    std::string suffix = "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    return "t_" + Sanitized(test).substr(0, 61 - suffix.size()) + suffix;
  }

  void CreatePostgreSQLDatabase(const std::string& name)
  {
    // The name goes into the SQL unquoted, so the check has to come before the statement is built,
    // here and in the three functions below.
    CheckDatabaseName(name);
    // A client has to connect to a database that already exists, hence "postgres". template0
    // accepts an encoding that differs from the template's own.
    RunPsql("postgres", "CREATE DATABASE " + name + " ENCODING 'UTF8' TEMPLATE template0");
  }

  void DropPostgreSQLDatabase(const std::string& name)
  {
    CheckDatabaseName(name);
    // FORCE ends sessions still open on the database, which would otherwise make the drop fail; IF
    // EXISTS allows for a test that has dropped it already.
    RunPsql("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  }

  void CreateMariaDBDatabase(const std::string& name)
  {
    CheckDatabaseName(name);
    RunMariaDB("", "CREATE DATABASE " + name + " CHARACTER SET utf8mb4");
  }

  void DropMariaDBDatabase(const std::string& name)
  {
    CheckDatabaseName(name);
    RunMariaDB("", "DROP DATABASE IF EXISTS " + name);
  }

  std::vector<std::string>
  PsqlCommand(const std::string& host, const std::string& port, const std::string& user, const std::string& database)
  {
    // -X skips the user's start-up file, and -q, -A and -t leave bare rows without headers or
    // padding. ON_ERROR_STOP is essential: without it psql carries on after a failed statement and
    // exits with 0, which RunClient() takes for success.
    return { Server("PG_BIN") + "/psql",
             "-X",
             "-q",
             "-A",
             "-t",
             "-v",
             "ON_ERROR_STOP=1",
             "-h",
             host,
             "-p",
             port,
             "-U",
             user,
             "-d",
             database };
  }

  std::string RunPsql(const std::string& database, const std::string& sql)
  {
    return RunPsqlOn(Server("PG_PORT"), database, sql);
  }

  std::string RunMariaDB(const std::string& database, const std::string& sql)
  {
    return RunMariaDBOn(Server("MARIADB_PORT"), database, sql);
  }

  // Only the port varies: a second server reached this way has to share the host, user and
  // password of the first.
  std::string RunPsqlOn(const std::string& port, const std::string& database, const std::string& sql)
  {
    return RunClient("psql", PsqlCommand(Server("PG_HOST"), port, Server("PG_USER"), database), PsqlEnvironment(),
                     "PostgreSQL database \"" + database + "\" on port " + port, sql);
  }

  std::string RunMariaDBOn(const std::string& port, const std::string& database, const std::string& sql)
  {
    return RunClient("mariadb", MariaDBCommand(port, database), MariaDBEnvironment(),
                     "MariaDB database \"" + database + "\" on port " + port, sql);
  }

  void RunTestServersScript(const std::string& command, const std::vector<std::string>& arguments)
  {
    const char* path = std::getenv(ServersVariable);
    if (path == nullptr || *path == '\0')
    {
      throw std::runtime_error(std::string(ServersVariable) + " is not set: no test servers to run " + command + " on");
    }
    const std::string settings(path);
    // The script gets the directory of the settings file, "/tmp/x" for "/tmp/x/servers.env", so
    // the variable has to hold a path with a slash. Further arguments follow it.
    std::vector<std::string> line = { "bash", ODBC_STORAGE_TEST_SERVERS_SCRIPT, command,
                                      settings.substr(0, settings.rfind('/')) };
    line.insert(line.end(), arguments.begin(), arguments.end());
    const ProcessResult result = RunProcess(line, {}, "");
    if (result.exitCode != 0)
    {
      throw std::runtime_error("test-servers.sh " + command + " failed with exit code " +
                               std::to_string(result.exitCode) + ": " + result.standardError);
    }
  }

  std::string RunSqlite3(const std::string& path, const std::string& sql)
  {
    // -bail stops at the first error, so that a failed statement shows in the exit code.
    return RunClient("sqlite3", { "sqlite3", "-batch", "-bail", path }, {}, "SQLite database " + path, sql);
  }

  // If the creation fails, the constructor throws and the destructor does not run, so no drop is
  // attempted.
  ScopedPostgreSQLDatabase::ScopedPostgreSQLDatabase() :
    name_(UniqueDatabaseName())
  {
    CreatePostgreSQLDatabase(name_);
  }

  ScopedPostgreSQLDatabase::~ScopedPostgreSQLDatabase()
  {
    // An exception that left a destructor would end the program, so a failed drop is only reported
    // and the database may stay on the server.
    try
    {
      DropPostgreSQLDatabase(name_);
    }
    catch (const std::exception& e)
    {
      std::cerr << "Cannot drop the test database " << name_ << ": " << e.what() << std::endl;
    }
  }

  ScopedMariaDBDatabase::ScopedMariaDBDatabase() :
    name_(UniqueDatabaseName())
  {
    CreateMariaDBDatabase(name_);
  }

  ScopedMariaDBDatabase::~ScopedMariaDBDatabase()
  {
    try
    {
      DropMariaDBDatabase(name_);
    }
    catch (const std::exception& e)
    {
      std::cerr << "Cannot drop the test database " << name_ << ": " << e.what() << std::endl;
    }
  }

  TemporaryDirectory::TemporaryDirectory()
  {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/odbc-storage-test.XXXXXX";
    // mkdtemp() replaces the six X in place, so afterwards pattern holds the path of the directory
    // it made.
    if (mkdtemp(pattern.data()) == nullptr)
    {
      SystemError("Cannot create a temporary directory from " + pattern);
    }
    path_ = pattern;
  }

  TemporaryDirectory::~TemporaryDirectory()
  {
    // The overload with an error code reports failures there instead of throwing them out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  ProcessResult RunProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& extraEnvironment,
                           const std::string& standardInput)
  {
    if (arguments.empty())
    {
      throw std::invalid_argument("RunProcess needs a program");
    }

    // An inherited variable that the caller also sets is left out first: with two entries of one
    // name, it would be up to the child which one counts.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; entry++)
    {
      std::string variable(*entry);
      if (extraEnvironment.count(variable.substr(0, variable.find('='))) == 0)
      {
        environment.push_back(variable);
      }
    }
    for (const auto& [key, value] : extraEnvironment)
    {
      environment.push_back(key + "=" + value);
    }

    // The pointers lead into the strings' own buffers, so both vectors have to stay alive and
    // unchanged until posix_spawnp() has returned. The null at the end marks where the list stops.
    auto pointers = [](std::vector<std::string>& strings)
    {
      std::vector<char*> result;
      for (std::string& s : strings)
      {
        result.push_back(s.data());
      }
      result.push_back(nullptr);
      return result;
    };
    std::vector<std::string> argumentCopy(arguments);
    std::vector<char*> argv = pointers(argumentCopy);
    std::vector<char*> envp = pointers(environment);

    // Close-on-exec, so that a child started by another thread keeps none of them open.
    int input[2], output[2], error[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0)
    {
      SystemError("pipe2");
    }

    // dup2 leaves close-on-exec off on the copies, so the child keeps its three standard streams
    // while the original pipe ends close when the program starts.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);

    pid_t pid;
    // Searches PATH when the program's name has no slash. It returns its error number instead of
    // setting errno, hence strerror(spawned) below.
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends have to be closed here: while this process held a writing end of the
    // outputs, ExchangeWithChild() would never see their end.
    close(input[0]);
    close(output[1]);
    close(error[1]);
    if (spawned != 0)
    {
      close(input[1]);
      close(output[0]);
      close(error[0]);
      throw std::runtime_error("Cannot start " + arguments[0] + ": " + std::strerror(spawned));
    }

    // A child that exits before reading its input must not kill this process with SIGPIPE.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    ProcessResult result{ -1, "", "" };
    ExchangeWithChild(input[1], output[0], error[0], standardInput, result);

    // A SIGPIPE raised while blocked stays pending and would strike as soon as the old mask is
    // back, so it is taken off first. The zero time-out ends the loop when none is left.
    const timespec noWait = { 0, 0 };
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) > 0)
    {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    int status = 0;
    // Reaps the child, which would otherwise remain as a zombie; a wait cut short by a signal is
    // repeated.
    while (waitpid(pid, &status, 0) < 0)
    {
      if (errno != EINTR)
      {
        SystemError("waitpid");
      }
    }
    // Follows the shell's convention for a child ended by a signal: SIGKILL, 9, gives 137. Callers
    // thus see a crash as a non-zero code too.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }
} // namespace TolvaneTestSupport
