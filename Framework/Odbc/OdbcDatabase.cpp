/*
 * Opens one ODBC connection, prepares its session for the product found at the other end, and runs
 * statements and transactions on it. The constructor connects while it holds a process-wide turn,
 * asks for the product's name and version, and derives from the dialect the checks, the content
 * limit and the socket that later calls rely on. Queries for one value share a helper that creates
 * a statement, reads one column and drops the statement. Where a handle's diagnostics are needed
 * after further calls on it, they are read first.
 */
#include "OdbcDatabase.h"

#include "OdbcCalls.h"
#include "OdbcConnectionString.h"
#include "OdbcDiagnostics.h"
#include "OdbcPreparedStatement.h"
#include "OdbcResult.h"
#include "OdbcSessionsLeftBehind.h"
#include "OdbcStatement.h"
#include "OdbcWatchdog.h"

#include <Core/Deadline.h>
#include <Core/Logging.h>
#include <Core/PasswordMask.h>
#include <Core/TolvaneException.h>
#include <Core/Toolbox.h>
#include <Framework/Common/Utf8StringValue.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

namespace TolvaneDatabases
{
  namespace
  {
    // psqlODBC switches the process's locale while it connects and then sets
    // back the name it saved: two connects at once can restore a name that the
    // other already freed. A pool's connections therefore open one at a time,
    // and a connect waits for the others no longer than its deadline. (A
    // flag under a condition: a timed mutex's timed lock escapes ThreadSanitizer.)
    class ConnectTurn
    {
    public:
      // The mutex is held only to test and set the flag, not during the connect; the flag is what
      // keeps the others waiting. When this throws, no destructor runs, so the flag stays with the
      // connection that holds the turn.
      ConnectTurn()
      {
        const Tolvane::Deadline& deadline = Tolvane::Deadline::Current();
        std::unique_lock<std::mutex> lock(mutex_);
        const auto free = [] { return !connecting_; };
        if (!deadline.IsBounded())
        {
          free_.wait(lock, free);
        }
        else if (!free_.wait_until(lock, deadline.GetTime(), free))
        {
          throw Tolvane::TolvaneException(
              Tolvane::ErrorCode_DatabaseUnavailable,
              "The other connection attempts of this process did not end within the bound of " +
                  std::to_string(deadline.GetSeconds()) + " s (OperationTimeout)",
              true);
        }
        connecting_ = true;
      }

      ~ConnectTurn()
      {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          connecting_ = false;
        }
        free_.notify_all(); // one waiter may be leaving at its deadline
      }

      ConnectTurn(const ConnectTurn&) = delete;
      ConnectTurn& operator=(const ConnectTurn&) = delete;

    private:
      static std::mutex mutex_; // guards connecting_
      static std::condition_variable free_;
      static bool connecting_;
    };

    std::mutex ConnectTurn::mutex_;
    std::condition_variable ConnectTurn::free_;
    bool ConnectTurn::connecting_ = false;

    SQLRETURN DriverConnect(SQLHDBC handle,
                            const std::string& connectionString,
                            SQLCHAR* completed,
                            SQLSMALLINT completedSize,
                            SQLSMALLINT& completedLength)
    {
      // With completion, one driver hides the cause of a failure behind "Dialog failed"
      return SQLDriverConnect(handle, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
                              SQL_NTS, completed, completedSize, &completedLength, SQL_DRIVER_NOPROMPT);
    }
  }


  // The turn is taken first and lasts to the end of this constructor, so makeConnectionString also
  // runs for one connection at a time, and only once the wait is over. The statements that
  // OdbcDatabase sends afterwards run outside the turn.
  OdbcDatabase::ConnectionHandle::ConnectionHandle(SQLHENV environment,
                                                   const std::function<std::string()>& makeConnectionString) :
    handle_(SQL_NULL_HDBC),
    connected_(false)
  {
    const ConnectTurn turn;
    const std::string connectionString = makeConnectionString();
    LOG(INFO) << "Creating an ODBC connection: " << Tolvane::MaskPasswords(connectionString);

    const std::string driverLog = FindDriverLogSetting(connectionString);
    // Refused before the handle is allocated and the driver sees the string: no log is begun, and
    // the throw leaves nothing to free.
    if (!driverLog.empty())
    {
      throw Tolvane::TolvaneException(
          Tolvane::ErrorCode_ParameterOutOfRange,
          "The connection string turns on a log of the driver's own, which would keep the password or the stored data in clear: remove the setting, or set it to 0: " +
              driverLog,
          true);
    }
    // Kept for CheckEncrypted, which can compare the request with the session only once there is
    // one.
    tlsRequest_ = FindMariaDBTlsRequest(connectionString);

    OdbcCalls::Check(SQLAllocHandle(SQL_HANDLE_DBC, environment, &handle_), Tolvane::ErrorCode_DatabaseUnavailable,
                     "Cannot create ODBC connection");

    SQLCHAR completed[2048] = { 0 };
    SQLSMALLINT completedLength = 0;

    const SQLRETURN result = DriverConnect(handle_, connectionString, completed, sizeof(completed), completedLength);
    if (!SQL_SUCCEEDED(result))
    {
      // The records belong to the handle, so they are read before it is freed. It is freed here
      // because the destructor does not run for an object whose constructor throws.
      const OdbcDiagnostics diagnostics(SQL_HANDLE_DBC, handle_);
      OdbcCalls::FreeHandle(SQL_HANDLE_DBC, handle_, "Cannot destruct the ODBC connection");
      // A cause that waiting cannot heal fails at once instead of being retried
      OdbcCalls::FailConnecting(diagnostics, diagnostics.ClassifyConnectionFailure());
    }

    connected_ = true;
    LOG(INFO) << "Returned connection string: " << Tolvane::MaskPasswords(reinterpret_cast<const char*>(completed));
  }


  OdbcDatabase::ConnectionHandle::~ConnectionHandle()
  {
    // A failed disconnect is only logged, as a destructor must not throw, and the handle is still
    // given up below.
    if (connected_ && !SQL_SUCCEEDED(SQLDisconnect(handle_)))
    {
      LOG(ERROR) << OdbcDiagnostics(SQL_HANDLE_DBC, handle_).Append("Cannot disconnect from driver");
    }

    OdbcCalls::FreeHandle(SQL_HANDLE_DBC, handle_, "Cannot destruct the ODBC connection");
  }


  // The lambda may capture by reference: it is called while this constructor runs, when the
  // caller's string still exists.
  OdbcDatabase::OdbcDatabase(OdbcEnvironment& environment, const std::string& connectionString) :
    OdbcDatabase(environment, [&] { return connectionString; })
  {
  }


  // The dialect has to be known before the first statement, as each OdbcStatement is given it, and
  // before the limit and the socket, which are chosen by it. When a step throws, connection_ is
  // already built, so its destructor disconnects; the destructor of OdbcDatabase does not run.
  OdbcDatabase::OdbcDatabase(OdbcEnvironment& environment,
                             const std::function<std::string()>& makeConnectionString,
                             const std::function<void()>& onNodeNotReady) :
    connection_(environment.GetHandle(), makeConnectionString),
    dialect_(Dialect_Unknown),
    dbmsMajorVersion_(0),
    autocommit_(AutocommitMode_Unknown)
  {
    // ODBC lets the isolation level change only while no transaction is open, so it is set before
    // any statement of this class.
    OdbcCalls::CheckConnecting(SQLSetConnectAttr(GetHandle(), SQL_ATTR_TXN_ISOLATION,
                                                 reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), SQL_NTS),
                               GetHandle());

    std::string dbmsName, dbmsVersion;
    OdbcCalls::CheckConnecting(GetInfo(dbmsName, SQL_DBMS_NAME), GetHandle());
    OdbcCalls::CheckConnecting(GetInfo(dbmsVersion, SQL_DBMS_VER), GetHandle());

    LOG(WARNING) << "DBMS Name: " << dbmsName;
    LOG(WARNING) << "DBMS Version: " << dbmsVersion;

    DetectDialect(dbmsName, dbmsVersion);
    // Encryption is settled before the other MySQL statements go out, and the node's readiness
    // before the mode is set, which a node that is not synced would refuse.
    if (dialect_ == Dialect_MySQL)
    {
      CheckEncrypted();
      CheckClusterNodeReady(onNodeNotReady);
      SetStrictMode();
    }

    contentLimit_ = FindContentLimit();
    socket_ = FindSocket();
    if (dialect_ == Dialect_PostgreSQL)
    {
      // Stays empty when the query yields nothing; the destructor then has nothing to hand over.
      ReadSingleValue(serverSession_, OdbcSessionsLeftBehind::GetIdentifyingQuery(), 1);
    }
  }


  // Members are destroyed after this body, so the session is recorded before connection_
  // disconnects from it.
  OdbcDatabase::~OdbcDatabase()
  {
    LOG(INFO) << "Destructing an ODBC connection";
    if (!serverSession_.empty())
    {
      OdbcSessionsLeftBehind::Add(serverSession_);
    }
  }


  SQLRETURN OdbcDatabase::GetInfo(std::string& target, SQLUSMALLINT infoType) const
  {
    char buffer[2048];
    SQLSMALLINT length = 0;

    const SQLRETURN result = SQLGetInfo(GetHandle(), infoType, buffer, sizeof(buffer) - 1, &length);
    if (SQL_SUCCEEDED(result))
    {
      // On truncation a driver reports the full length, not what it wrote. It was told 2047 bytes,
      // terminator included, so at most 2046 characters are there: a reported 3000 is cut to 2046,
      // and a negative length counts as 0.
      target.assign(buffer, std::min<size_t>(std::max<SQLSMALLINT>(length, 0), sizeof(buffer) - 2));
    }

    return result;
  }


  // The names are compared exactly, and an unknown one is refused, so the dialect is set once this
  // returns. The major version is parsed for MySQL and SQL Server only and stays 0 for the others.
  void OdbcDatabase::DetectDialect(const std::string& dbmsName, const std::string& dbmsVersion)
  {
    if (dbmsName == "PostgreSQL")
    {
      dialect_ = Dialect_PostgreSQL;
    }
    else if (dbmsName == "SQLite")
    {
      dialect_ = Dialect_SQLite;
      ExecuteMultiLines("PRAGMA FOREIGN_KEYS=ON");
      ExecuteMultiLines("PRAGMA ENCODING=\"UTF-8\"");
      CheckFileWritable();
    }
    else if (dbmsName == "MySQL" || dbmsName == "MariaDB") // the name MariaDB's own driver reports
    {
      dialect_ = Dialect_MySQL;
      if (!ParseThreePartsVersion(dbmsMajorVersion_, dbmsVersion))
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine,
                                        "Cannot parse the version of MySQL: " + dbmsVersion, true);
      }
    }
    else if (dbmsName == "Microsoft SQL Server")
    {
      dialect_ = Dialect_MSSQL;
      if (!ParseThreePartsVersion(dbmsMajorVersion_, dbmsVersion))
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine,
                                        "Cannot parse the version of SQL Server: " + dbmsVersion, true);
      }
    }
    else
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine, "Unknown SQL dialect for DBMS: " + dbmsName,
                                      true);
    }
  }


  // The fixed limits stay under the measured sizes: 1,073,740,800 bytes for PostgreSQL, 922 below
  // the file that was stored, and 999,998,976 for SQLite, 980 below the largest that fits.
  OdbcContentLimit OdbcDatabase::FindContentLimit()
  {
    switch (dialect_)
    {
      case Dialect_PostgreSQL:
        // The server takes a statement's parameters in one message, and the
        // row in one allocation, of less than 1 GiB: measured with a
        // 36-character uuid, a file of 1,073,741,722 bytes was stored, one of
        // 1,073,741,730 refused ("invalid memory alloc request size
        // 1073741828", the file and 98 bytes), larger ones dropped the
        // connection. Reads above 16 MiB go in slices.
        return OdbcContentLimit(1024 * 1024 * 1024 - 1024, "PostgreSQL's largest message of 1 GiB, less 1 KiB");

      case Dialect_MySQL:
      {
        // The whole statement travels in one packet: keep room for the rest of it
        const uint64_t packet = ReadMaxAllowedPacket();
        const uint64_t room = 1024;
        // A packet of 16,777,216 bytes gives a limit of 16,776,192. A packet of 1024 or less,
        // which includes the 0 of a failed read, sets no limit; subtracting there would give 0 or
        // wrap round to a huge number.
        return (packet > room ? OdbcContentLimit(packet - room, "the server's max_allowed_packet, less 1 KiB") :
                                OdbcContentLimit());
      }

      case Dialect_MSSQL:
        return OdbcContentLimit(0x7fffffff, "the largest VARBINARY(MAX)");

      case Dialect_SQLite:
        // SQLite's largest value, 1,000,000,000 bytes, is also its largest row:
        // measured, a 36-character uuid of type 1 leaves 999,999,956 bytes
        return OdbcContentLimit(1000000000 - 1024, "SQLite's largest row of 1,000,000,000 bytes, less 1 KiB");

      default:
        return OdbcContentLimit();
    }
  }


  OdbcConnectionSocket OdbcDatabase::FindSocket()
  {
    // NULL on a local socket
    std::string ends;
    // In SQL a NULL operand makes the whole concatenation NULL. ReadSingleValue then returns true
    // with an empty text, and it is the extraction below that fails and leaves the socket unknown.
    if (dialect_ != Dialect_PostgreSQL ||
        !ReadSingleValue(
            ends,
            "SELECT host(inet_client_addr()) || ' ' || inet_client_port() || ' ' || host(inet_server_addr()) || ' ' || inet_server_port()",
            1))
    {
      return OdbcConnectionSocket();
    }

    // The four parts are split at spaces, not colons, because an IPv6 address contains colons
    // itself.
    OdbcConnectionSocket::End client{ "", 0 }, server{ "", 0 };
    std::istringstream read(ends);
    return (read >> client.address >> client.port >> server.address >> server.port ?
                OdbcConnectionSocket::Find(client, server) :
                OdbcConnectionSocket());
  }


  // Returns true with an empty target for a NULL, and false, with target untouched, when there is
  // no row or the read fails. Callers that must tell a value from a NULL test for empty as well.
  // Columns count from 1, as in ODBC.
  bool OdbcDatabase::ReadSingleValue(std::string& target, const std::string& sql, SQLUSMALLINT column)
  {
    OdbcStatement statement(GetHandle(), dialect_);

    char buffer[4096]; // a path, at most
    SQLLEN indicator = 0;
    const SQLRETURN executed =
        SQLExecDirect(statement.GetHandle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    // A failed execution is carried over as the fetch's result, so one test below covers both and
    // no fetch is tried on a statement without a result.
    const SQLRETURN fetched = (SQL_SUCCEEDED(executed) ? SQLFetch(statement.GetHandle()) : executed);
    if (fetched == SQL_NO_DATA)
    {
      return false;
    }

    if (!SQL_SUCCEEDED(fetched) ||
        !SQL_SUCCEEDED(SQLGetData(statement.GetHandle(), column, SQL_C_CHAR, buffer, sizeof(buffer), &indicator)))
    {
      // Gives the recoverable failures the chance to leave as an exception; what is left counts as
      // a setting that cannot be read, and the caller goes on with its default.
      const OdbcDiagnostics failure = OdbcCalls::ThrowIfRecoverable(statement.GetSite());
      LOG(WARNING) << "Cannot read a setting of the server (" << sql << "):\n" << failure.Format();
      return false;
    }

    // The indicator serves only to detect NULL: after a truncation it can hold the full length or
    // "no total", whereas the buffer holds at most 4095 characters and a terminator.
    target.assign(buffer, (indicator == SQL_NULL_DATA ? 0 : strnlen(buffer, sizeof(buffer))));
    return true;
  }


  void OdbcDatabase::CheckFileWritable()
  {
    std::string file;
    if (!ReadSingleValue(file, "PRAGMA database_list", 3) || file.empty())
    {
      return; // in memory
    }

    // SQLite writes its journal (and in WAL mode two more files) beside the database
    const size_t slash = file.find_last_of('/');
    // "/data/index.db" gives "/data", "/index.db" gives "/", and a bare "index.db" gives ".".
    const std::string folder = (slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash));
    const bool folderWritable = (access(folder.c_str(), W_OK) == 0);
    // The file is tested only when the folder passed, so errno belongs to the test that failed,
    // the one the message names. It is turned into text before the user lookup, which can
    // overwrite it.
    if (!folderWritable || access(file.c_str(), W_OK) != 0)
    {
      // Reads still work; every store and removal will fail with the driver's own, vaguer words
      const std::string cause = std::generic_category().message(errno);

      // Connections of a pool may open at once: the reentrant lookup
      struct passwd entry;
      struct passwd* user = nullptr;
      char names[1024];
      // Without an entry, or when names is too small for it, user stays null and the message shows
      // the uid alone.
      getpwuid_r(geteuid(), &entry, names, sizeof(names), &user);

      LOG(WARNING)
          << (folderWritable ? "The SQLite database " + file : "The folder " + folder + " of the SQLite database")
          << " must be writable by the user the server runs as ("
          << (user != nullptr ? "user " + std::string(user->pw_name) + ", " : std::string()) << "uid " << geteuid()
          << "), for SQLite writes its journal beside the database; until then nothing can be stored or removed: "
          << cause;
    }
  }


  uint64_t OdbcDatabase::ReadMaxAllowedPacket()
  {
    std::string value;
    // 0 stands for "not readable", which FindContentLimit takes as no limit.
    return (ReadSingleValue(value, "SELECT @@max_allowed_packet", 1) ? strtoull(value.c_str(), nullptr, 10) : 0);
  }


  // Call it between transactions only: ODBC commits an open transaction when autocommit is
  // switched on. The result is 0 when sql is null, when no row comes back and when the read fails,
  // so a caller must take 0 as unknown, not as a count.
  uint64_t OdbcDatabase::ReadCount(const char* sql, SQLUSMALLINT column)
  {
    // With autocommit off the question would open a transaction that stays
    // until the connection's next operation: a serializable snapshot held
    // that long makes the server keep every serializable transaction since
    SetAutocommit(true);
    std::string value;
    return (sql != nullptr && ReadSingleValue(value, sql, column) ? strtoull(value.c_str(), nullptr, 10) : 0);
  }


  // SQLite has no such setting: its null query makes ReadCount return 0.
  uint64_t OdbcDatabase::ReadMaxConnections()
  {
    return ReadCount(dialect_ == Dialect_PostgreSQL ? "SHOW max_connections" :
                     dialect_ == Dialect_MySQL      ? "SELECT @@max_connections" :
                     dialect_ == Dialect_MSSQL      ? "SELECT @@MAX_CONNECTIONS" :
                                                      nullptr,
                     1);
  }


  // MySQL answers with a name and a value, so the count is in column 2. The count includes this
  // connection's own session, and PostgreSQL's filter leaves out the server's background
  // processes.
  uint64_t OdbcDatabase::ReadOpenSessions()
  {
    return (dialect_ == Dialect_MySQL ?
                ReadCount("SHOW STATUS LIKE 'Threads_connected'", 2) :
                ReadCount(dialect_ == Dialect_PostgreSQL ?
                              "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'" :
                          dialect_ == Dialect_MSSQL ?
                              "SELECT COUNT(*) FROM sys.dm_exec_sessions WHERE is_user_process = 1" :
                              nullptr,
                          1));
  }


  void OdbcDatabase::CheckEncrypted()
  {
    const std::string& request = connection_.GetTlsRequest();
    std::string cipher;
    // The status is asked for only when the string requests TLS. An unencrypted session has an
    // empty cipher; a status that cannot be read is refused too, as encryption is then unproven.
    if (!request.empty() && (!ReadSingleValue(cipher, "SHOW SESSION STATUS LIKE 'Ssl_cipher'", 2) || cipher.empty()))
    {
      throw Tolvane::TolvaneException(
          Tolvane::ErrorCode_DatabaseEngine,
          "The connection string asks for TLS (" + request +
              ") and the server offers none: the connection is refused, as it would not be encrypted",
          true);
    }
  }


  // A server without clustering returns no row or a value other than ON for wsrep_on, and passes.
  // If wsrep_ready cannot be read, the node passes as well. Otherwise the callback, which may be
  // empty, runs before the throw, so the caller learns of the node before the connection is
  // dropped.
  void OdbcDatabase::CheckClusterNodeReady(const std::function<void()>& onNodeNotReady)
  {
    // A cluster node that is not synced yet accepts connections but refuses
    // statements: wait for it like for a server that is down
    std::string replicated, ready;
    if (ReadSingleValue(replicated, "SHOW VARIABLES LIKE 'wsrep_on'", 2) && replicated == "ON" &&
        ReadSingleValue(ready, "SHOW STATUS LIKE 'wsrep_ready'", 2) && ready != "ON")
    {
      if (onNodeNotReady)
      {
        onNodeNotReady();
      }
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseUnavailable,
                                      "The cluster node is not ready for clients yet (wsrep_ready is " + ready + ")",
                                      true);
    }
  }


  // Without a strict mode MySQL cuts a value that is too long and only warns. NULLIF turns an
  // empty mode into NULL, which CONCAT_WS skips, so no stray comma appears: "" gives
  // "STRICT_ALL_TABLES", and "ANSI_QUOTES" gives "ANSI_QUOTES,STRICT_ALL_TABLES".
  void OdbcDatabase::SetStrictMode()
  {
    // The server's other modes stay as the administrator chose them
    ExecuteMultiLines("SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'STRICT_ALL_TABLES')");
  }


  // The caller owns the returned statement. It is given this connection's handle, so it has to be
  // deleted before this object.
  IPrecompiledStatement* OdbcDatabase::Compile(const Query& query)
  {
    return new OdbcPreparedStatement(GetHandle(), dialect_, query, contentLimit_, socket_);
  }


  // The text is cut at each ';', even one inside a quoted literal or a trigger's body, so the SQL
  // passed here must have none there. The pieces run in order on one statement, and the first
  // failure throws, with the earlier pieces already executed.
  void OdbcDatabase::ExecuteMultiLines(const std::string& sql)
  {
    OdbcStatement statement(GetHandle(), dialect_);

    std::vector<std::string> pieces;
    Tolvane::Toolbox::TokenizeString(pieces, sql, ';');

    for (const std::string& piece : pieces)
    {
      std::string stripped = Tolvane::Toolbox::StripSpaces(piece);
      if (stripped.empty())
      {
        continue;
      }

      LOG(INFO) << "Running ODBC SQL: " << stripped;

      const SQLRETURN result = SQLExecDirect(statement.GetHandle(), reinterpret_cast<SQLCHAR*>(&stripped[0]), SQL_NTS);
      // ODBC 3 returns SQL_NO_DATA for an UPDATE or DELETE that touched no row, which is no
      // failure here.
      if (result != SQL_NO_DATA)
      {
        OdbcCalls::Check(result, statement.GetSite(), Tolvane::ErrorCode_DatabaseEngine,
                         "Cannot execute multi-line SQL:\n");
      }
    }
  }


  // Fills target with names in lower case, whatever case the server keeps. After a failure that
  // does not throw, target is empty, just as for a database without tables.
  void OdbcDatabase::ListTables(std::set<std::string>& target)
  {
    target.clear();

    // MariaDB's driver lists the tables of every database when no catalog is given
    std::string catalog = (dialect_ == Dialect_MySQL ? GetCurrentCatalog() : "");

    OdbcStatement statement(GetHandle(), dialect_);

    SQLCHAR tableType[] = "'TABLE'";
    // A null catalog means no filter, so an unknown current catalog lists what the driver gives by
    // default.
    if (!SQL_SUCCEEDED(SQLTables(statement.GetHandle(),
                                 catalog.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(&catalog[0]),
                                 catalog.empty() ? 0 : SQL_NTS, nullptr, 0, nullptr, 0, tableType, SQL_NTS)))
    {
      OdbcCalls::ThrowIfRecoverable(statement.GetSite());
      return;
    }

    OdbcResult result(statement);
    while (!result.IsDone())
    {
      // SQLTables() returns catalog, schema, name, type and remarks in its first five columns.
      // GetField counts from 0, so the name is field 2 and the type field 3.
      if (result.GetFieldsCount() < 5)
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine, "Invalid result for SQLTables()", true);
      }

      const IValue& name = result.GetField(2);
      const IValue& type = result.GetField(3);
      if (name.GetType() == ValueType_Utf8String && type.GetType() == ValueType_Utf8String &&
          dynamic_cast<const Utf8StringValue&>(type).GetContent() == "TABLE")
      {
        std::string lower;
        Tolvane::Toolbox::ToLowerCase(lower, dynamic_cast<const Utf8StringValue&>(name).GetContent());
        target.insert(lower);
      }

      result.Next();
    }
  }


  std::string OdbcDatabase::GetCurrentCatalog() const
  {
    std::string catalog;
    return (SQL_SUCCEEDED(GetInfo(catalog, SQL_DATABASE_NAME)) ? catalog : "");
  }


  // The name must be given in lower case, as ListTables stores it. Each call lists the tables
  // anew, so a table just created is seen.
  bool OdbcDatabase::DoesTableExist(const std::string& name)
  {
    std::set<std::string> tables;
    ListTables(tables);
    return tables.find(name) != tables.end();
  }


  void OdbcDatabase::SetAutocommit(bool enabled)
  {
    const AutocommitMode wanted = (enabled ? AutocommitMode_On : AutocommitMode_Off);
    if (autocommit_ == wanted)
    {
      return;
    }

    // Forgotten before the switch: if it throws, the mode stays unknown and the next call asks the
    // driver again instead of trusting a stale value.
    autocommit_ = AutocommitMode_Unknown;

    const SQLULEN mode = (enabled ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
    OdbcCalls::Check(
        SQLSetConnectAttr(GetHandle(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), SQL_IS_UINTEGER),
        GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot switch the autocommit mode", OdbcCalls::Records_Omitted);

    autocommit_ = wanted;
  }


  // SQLite can end a transaction by itself while the driver still believes in it, and the driver's
  // rollback then fails. A BEGIN that succeeds proves that SQLite has none open; the rollback
  // after it ends the new, empty transaction and clears the driver's state with it. True only when
  // both succeed.
  bool OdbcDatabase::EndStaleTransaction(const OdbcDiagnostics& failedRollback)
  {
    // Elsewhere a BEGIN could commit a transaction that is still open
    if (dialect_ != Dialect_SQLite)
    {
      return false;
    }

    try
    {
      // Fails, changing nothing, inside a transaction that SQLite still has
      OdbcStatement begin(GetHandle(), dialect_);
      SQLCHAR sql[] = "BEGIN";
      if (!SQL_SUCCEEDED(SQLExecDirect(begin.GetHandle(), sql, SQL_NTS)) ||
          !SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, GetHandle(), SQL_ROLLBACK)))
      {
        return false;
      }
    }
    catch (Tolvane::TolvaneException&)
    {
      // Swallowed, so that the caller reports the failed rollback it started from and not this
      // attempt.
      return false;
    }

    LOG(WARNING) << failedRollback.Append(
        "The database had already rolled back the transaction that its driver kept open, ended it in the driver as well");
    return true;
  }


  // Unlike EndTransaction, this logs a failed rollback instead of reporting it to the caller.
  void OdbcDatabase::RollbackDismissedTransaction()
  {
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, GetHandle(), SQL_ROLLBACK)))
    {
      // Copied before EndStaleTransaction, whose calls on the same connection would replace the
      // records.
      const OdbcDiagnostics diagnostics(SQL_HANDLE_DBC, GetHandle(), true);
      if (!EndStaleTransaction(diagnostics))
      {
        LOG(ERROR) << diagnostics.Append("Cannot rollback transaction");
      }
    }
  }


  // The watch gets no statement to cancel, only the socket, and ends as soon as the driver
  // returns, so the handling of a failure below is not under it. A failure that remains is thrown
  // with errorDetails.
  void OdbcDatabase::EndTransaction(SQLSMALLINT completion, const char* errorDetails)
  {
    // No cancel reaches a commit: a stopped session's is cut
    OdbcWatchdog::Watch watch(SQL_NULL_HSTMT, socket_);
    const SQLRETURN ended = SQLEndTran(SQL_HANDLE_DBC, GetHandle(), completion);
    watch.End();
    if (SQL_SUCCEEDED(ended))
    {
      return;
    }

    const OdbcDiagnostics diagnostics(SQL_HANDLE_DBC, GetHandle(), true);
    // Only for a rollback: if a commit fails, treating the transaction as merely stale would
    // report success for changes that SQLite has discarded.
    if (completion == SQL_ROLLBACK && EndStaleTransaction(diagnostics))
    {
      return;
    }

    OdbcCalls::Fail(diagnostics, GetSite(), Tolvane::ErrorCode_DatabaseEngine, errorDetails,
                    OdbcCalls::Records_Appended);
  }
}
