#pragma once

#include <map>
#include <string>
#include <vector>

// What tests need to reach the database servers that the CTest fixture
// TestServers starts: connection strings, fresh databases, and the products'
// own command-line clients. Every failure throws std::runtime_error with an
// explanation, so that a test without its server fails instead of skipping.
// Safe to call from one thread at a time; tests run in processes of their own.
namespace TolvaneTestSupport
{
  // The settings that Scripts/test-servers.sh writes to the file named by the
  // environment variable ODBC_STORAGE_TEST_SERVERS. Read once, then cached.
  class TestServers
  {
  public:
    static const TestServers& Get();

    // Reads one env file; throws when it cannot be read.
    explicit TestServers(const std::string& path);

    // Throws when the key is absent or empty.
    const std::string& Value(const std::string& key) const;

  private:
    std::string path_;
    std::map<std::string, std::string> values_;
  };

  std::string PostgreSQLConnectionString(const std::string& database);
  std::string MariaDBConnectionString(const std::string& database);
  std::string SQLiteConnectionString(const std::string& path);

  // The second MariaDB of the servers, which offers no TLS, started on the
  // first call of the process; its database "mysql", as the servers' user.
  std::string MariaDBWithoutTlsConnectionString();

  // How a test connects as the servers' TLS-only user: the host name it asks
  // for and the CA it trusts, or no TLS option at all.
  struct TlsClient
  {
    std::string host;
    std::string caFile; // empty: the connection string asks for no TLS

    // 127.0.0.1, the name in the servers' certificate, and the test CA that signed it.
    static TlsClient Verified();
  };

  // The TLS-only user, with the driver's options that verify the server's
  // certificate and host name (psqlODBC: SSLmode=verify-full and the CA
  // through pqopt; MariaDB: SSLCA and SSLVERIFY).
  std::string PostgreSQLTlsConnectionString(const std::string& database, const TlsClient& client);
  std::string MariaDBTlsConnectionString(const std::string& database, const TlsClient& client);

  // Lets the TLS-only user create tables in a database of the servers' own user.
  void GrantPostgreSQLDatabaseToTlsUser(const std::string& database);

  // A database name that no other test uses: the current test's name and the
  // process id, lower case, valid unquoted in both products.
  std::string UniqueDatabaseName();

  void CreatePostgreSQLDatabase(const std::string& name);
  void DropPostgreSQLDatabase(const std::string& name); // also ends its sessions
  void CreateMariaDBDatabase(const std::string& name);
  void DropMariaDBDatabase(const std::string& name);

  // psql with the options of every run here (no psqlrc, unaligned rows, stop
  // at the first error), on the server at host (an address or a socket folder).
  std::vector<std::string>
  PsqlCommand(const std::string& host, const std::string& port, const std::string& user, const std::string& database);

  // Run SQL through the product's own client and return what it printed:
  // one line per row, fields separated by '|' (psql) or a tab (mariadb,
  // sqlite3 prints '|'), no headers. A non-zero exit throws with its stderr.
  std::string RunPsql(const std::string& database, const std::string& sql);
  std::string RunMariaDB(const std::string& database, const std::string& sql);
  std::string RunSqlite3(const std::string& path, const std::string& sql);

  // The same on another server of the settings, named by its port (a standby, a cluster node).
  std::string RunPsqlOn(const std::string& port, const std::string& database, const std::string& sql);
  std::string RunMariaDBOn(const std::string& port, const std::string& database, const std::string& sql);

  // Runs Scripts/test-servers.sh COMMAND STATE_DIR ARGUMENTS... on the servers of the
  // settings (a kill, a restart, a promotion); a non-zero exit throws with its stderr.
  void RunTestServersScript(const std::string& command, const std::vector<std::string>& arguments = {});

  // A database created for the lifetime of the object, dropped at its end.
  class ScopedPostgreSQLDatabase
  {
  public:
    ScopedPostgreSQLDatabase();
    ~ScopedPostgreSQLDatabase();
    ScopedPostgreSQLDatabase(const ScopedPostgreSQLDatabase&) = delete;
    ScopedPostgreSQLDatabase& operator=(const ScopedPostgreSQLDatabase&) = delete;

    const std::string& Name() const
    {
      return name_;
    }
    std::string ConnectionString() const
    {
      return PostgreSQLConnectionString(name_);
    }

  private:
    std::string name_;
  };

  class ScopedMariaDBDatabase
  {
  public:
    ScopedMariaDBDatabase();
    ~ScopedMariaDBDatabase();
    ScopedMariaDBDatabase(const ScopedMariaDBDatabase&) = delete;
    ScopedMariaDBDatabase& operator=(const ScopedMariaDBDatabase&) = delete;

    const std::string& Name() const
    {
      return name_;
    }
    std::string ConnectionString() const
    {
      return MariaDBConnectionString(name_);
    }

  private:
    std::string name_;
  };

  // A fresh directory under $TMPDIR (or /tmp), removed with its content.
  class TemporaryDirectory
  {
  public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& Path() const
    {
      return path_;
    }
    std::string Path(const std::string& name) const
    {
      return path_ + "/" + name;
    }

  private:
    std::string path_;
  };

  struct ProcessResult
  {
    int exitCode; // 128 + signal number when killed by a signal
    std::string standardOutput;
    std::string standardError;
  };

  // Runs a program found on PATH with extra environment variables (which keep
  // secrets off the command line) and the given standard input.
  ProcessResult RunProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& extraEnvironment,
                           const std::string& standardInput);
} // namespace TolvaneTestSupport
