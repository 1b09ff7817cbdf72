#include "OdbcDatabase.h"

#include "OdbcCalls.h"
#include "OdbcConnectionString.h"
#include "OdbcDiagnostics.h"
#include "OdbcPreparedStatement.h"
#include "OdbcResult.h"
#include "OdbcStatement.h"

#include <Core/Logging.h>
#include <Core/PasswordMask.h>
#include <Core/TolvaneException.h>
#include <Core/Toolbox.h>
#include <Framework/Common/Utf8StringValue.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace TolvaneDatabases
{
  namespace
  {
    // psqlODBC switches the process's locale while it connects and then sets
    // back the name it saved: two connects at once can restore a name that the
    // other already freed. A pool's connections therefore open one at a time.
    std::mutex connectMutex;

    SQLRETURN DriverConnect(SQLHDBC handle,
                            const std::string& connectionString,
                            SQLCHAR* completed,
                            SQLSMALLINT completedSize,
                            SQLSMALLINT& completedLength)
    {
      std::lock_guard<std::mutex> lock(connectMutex);
      // With completion, one driver hides the cause of a failure behind "Dialog failed"
      return SQLDriverConnect(handle, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
                              SQL_NTS, completed, completedSize, &completedLength, SQL_DRIVER_NOPROMPT);
    }
  }


  OdbcDatabase::ConnectionHandle::ConnectionHandle(SQLHENV environment, const std::string& connectionString) :
    handle_(SQL_NULL_HDBC),
    connected_(false)
  {
    LOG(INFO) << "Creating an ODBC connection: " << Tolvane::MaskPasswords(connectionString);

    OdbcCalls::Check(SQLAllocHandle(SQL_HANDLE_DBC, environment, &handle_), Tolvane::ErrorCode_DatabaseUnavailable,
                     "Cannot create ODBC connection");

    SQLCHAR completed[2048] = { 0 };
    SQLSMALLINT completedLength = 0;

    const SQLRETURN result = DriverConnect(handle_, connectionString, completed, sizeof(completed), completedLength);
    if (!SQL_SUCCEEDED(result))
    {
      const OdbcDiagnostics diagnostics(SQL_HANDLE_DBC, handle_);
      OdbcCalls::FreeHandle(SQL_HANDLE_DBC, handle_, "Cannot destruct the ODBC connection");
      // A cause that waiting cannot heal fails at once instead of being retried
      throw Tolvane::TolvaneException(diagnostics.ClassifyConnectionFailure(),
                                      "Error in SQLDriverConnect():\n" + diagnostics.Format(), true);
    }

    connected_ = true;
    LOG(INFO) << "Returned connection string: " << Tolvane::MaskPasswords(reinterpret_cast<const char*>(completed));
  }


  OdbcDatabase::ConnectionHandle::~ConnectionHandle()
  {
    if (connected_ && !SQL_SUCCEEDED(SQLDisconnect(handle_)))
    {
      LOG(ERROR) << OdbcDiagnostics(SQL_HANDLE_DBC, handle_).Append("Cannot disconnect from driver");
    }

    OdbcCalls::FreeHandle(SQL_HANDLE_DBC, handle_, "Cannot destruct the ODBC connection");
  }


  OdbcDatabase::OdbcDatabase(OdbcEnvironment& environment, const std::string& connectionString) :
    connection_(environment.GetHandle(), connectionString),
    dialect_(Dialect_Unknown),
    dbmsMajorVersion_(0),
    autocommit_(AutocommitMode_Unknown)
  {
    CheckConnecting(SQLSetConnectAttr(GetHandle(), SQL_ATTR_TXN_ISOLATION,
                                      reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), SQL_NTS));

    std::string dbmsName, dbmsVersion;
    CheckConnecting(GetInfo(dbmsName, SQL_DBMS_NAME));
    CheckConnecting(GetInfo(dbmsVersion, SQL_DBMS_VER));

    LOG(WARNING) << "DBMS Name: " << dbmsName;
    LOG(WARNING) << "DBMS Version: " << dbmsVersion;

    DetectDialect(dbmsName, dbmsVersion);
    if (dialect_ == Dialect_MySQL)
    {
      CheckClusterNodeReady();
      SetStrictMode();
    }

    contentLimit_ = FindContentLimit();
  }


  OdbcDatabase::~OdbcDatabase()
  {
    LOG(INFO) << "Destructing an ODBC connection";
  }


  void OdbcDatabase::CheckConnecting(SQLRETURN result) const
  {
    OdbcCalls::Check(result, Tolvane::ErrorCode_DatabaseUnavailable, "Error in SQLDriverConnect():\n", SQL_HANDLE_DBC,
                     GetHandle());
  }


  SQLRETURN OdbcDatabase::GetInfo(std::string& target, SQLUSMALLINT infoType) const
  {
    char buffer[2048];
    SQLSMALLINT length = 0;

    const SQLRETURN result = SQLGetInfo(GetHandle(), infoType, buffer, sizeof(buffer) - 1, &length);
    if (SQL_SUCCEEDED(result))
    {
      target.assign(buffer, std::min<size_t>(std::max<SQLSMALLINT>(length, 0), sizeof(buffer) - 2));
    }

    return result;
  }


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


  OdbcContentLimit OdbcDatabase::FindContentLimit()
  {
    switch (dialect_)
    {
      case Dialect_PostgreSQL:
        // psqlODBC fetches a bytea as hexadecimal text; the server sends it in
        // one row message that must stay below 1 GiB - 1: a header of 6 bytes,
        // "\\x", two digits a byte
        return OdbcContentLimit((0x3fffffff - 6 - 2 - 1) / 2, "what PostgreSQL's ODBC driver can read back");

      case Dialect_MySQL:
      {
        // The whole statement travels in one packet: keep room for the rest of it
        const uint64_t packet = ReadMaxAllowedPacket();
        const uint64_t room = 1024;
        return (packet > room ? OdbcContentLimit(packet - room, "the server's max_allowed_packet, less 1 KiB") :
                                OdbcContentLimit());
      }

      case Dialect_MSSQL:
        return OdbcContentLimit(0x7fffffff, "the largest VARBINARY(MAX)");

      case Dialect_SQLite:
        // The library's own limit, 1,000,000,000 by default, cannot be read through the driver
        return OdbcContentLimit(0x7fffffff, "the largest value of any SQLite");

      default:
        return OdbcContentLimit();
    }
  }


  bool OdbcDatabase::ReadSingleValue(std::string& target, const std::string& sql, SQLUSMALLINT column)
  {
    OdbcStatement statement(GetHandle());

    char buffer[4096]; // a path, at most
    SQLLEN indicator = 0;
    const SQLRETURN executed =
        SQLExecDirect(statement.GetHandle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    const SQLRETURN fetched = (SQL_SUCCEEDED(executed) ? SQLFetch(statement.GetHandle()) : executed);
    if (fetched == SQL_NO_DATA)
    {
      return false;
    }

    if (!SQL_SUCCEEDED(fetched) ||
        !SQL_SUCCEEDED(SQLGetData(statement.GetHandle(), column, SQL_C_CHAR, buffer, sizeof(buffer), &indicator)))
    {
      statement.CheckCollision(dialect_);
      LOG(WARNING) << "Cannot read a setting of the server (" << sql << "):\n" << statement.FormatError();
      return false;
    }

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
    const std::string folder = (slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash));
    const bool folderWritable = (access(folder.c_str(), W_OK) == 0);
    if (!folderWritable || access(file.c_str(), W_OK) != 0)
    {
      // Reads still work; every store and removal will fail with the driver's own, vaguer words
      const std::string cause = strerror(errno);
      const struct passwd* user = getpwuid(geteuid());
      LOG(WARNING) << (folderWritable ? "The SQLite database " + file :
                                        "The folder " + folder + " of the SQLite database")
                   << " must be writable by the user the server runs as ("
                   << (user != nullptr ? "user " + std::string(user->pw_name) + ", " : std::string()) << "uid "
                   << geteuid() << "), for SQLite writes its journal beside the database; until then nothing can be "
                   << "stored or removed: " << cause;
    }
  }


  uint64_t OdbcDatabase::ReadMaxAllowedPacket()
  {
    std::string value;
    return (ReadSingleValue(value, "SELECT @@max_allowed_packet", 1) ? strtoull(value.c_str(), nullptr, 10) : 0);
  }


  void OdbcDatabase::CheckClusterNodeReady()
  {
    // A cluster node that is not synced yet accepts connections but refuses
    // statements: wait for it like for a server that is down
    std::string replicated, ready;
    if (ReadSingleValue(replicated, "SHOW VARIABLES LIKE 'wsrep_on'", 2) && replicated == "ON" &&
        ReadSingleValue(ready, "SHOW STATUS LIKE 'wsrep_ready'", 2) && ready != "ON")
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseUnavailable,
                                      "The cluster node is not ready for clients yet (wsrep_ready is " + ready + ")",
                                      true);
    }
  }


  void OdbcDatabase::SetStrictMode()
  {
    // The server's other modes stay as the administrator chose them
    ExecuteMultiLines("SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'STRICT_ALL_TABLES')");
  }


  std::string OdbcDatabase::FormatError() const
  {
    return OdbcEnvironment::FormatError(GetHandle(), SQL_HANDLE_DBC);
  }


  IPrecompiledStatement* OdbcDatabase::Compile(const Query& query)
  {
    return new OdbcPreparedStatement(GetHandle(), dialect_, query, contentLimit_);
  }


  void OdbcDatabase::ExecuteMultiLines(const std::string& sql)
  {
    OdbcStatement statement(GetHandle());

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
      if (result != SQL_NO_DATA && !SQL_SUCCEEDED(result))
      {
        statement.CheckCollision(dialect_);
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine,
                                        "Cannot execute multi-line SQL:\n" + statement.FormatError(), true);
      }
    }
  }


  void OdbcDatabase::ListTables(std::set<std::string>& target)
  {
    target.clear();

    // MariaDB's driver lists the tables of every database when no catalog is given
    std::string catalog = (dialect_ == Dialect_MySQL ? GetCurrentCatalog() : "");

    OdbcStatement statement(GetHandle());

    SQLCHAR tableType[] = "'TABLE'";
    if (!SQL_SUCCEEDED(SQLTables(statement.GetHandle(),
                                 catalog.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(&catalog[0]),
                                 catalog.empty() ? 0 : SQL_NTS, nullptr, 0, nullptr, 0, tableType, SQL_NTS)))
    {
      statement.CheckCollision(dialect_);
      return;
    }

    OdbcResult result(statement, dialect_);
    while (!result.IsDone())
    {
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

    autocommit_ = AutocommitMode_Unknown;

    const SQLULEN mode = (enabled ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
    const SQLRETURN result =
        SQLSetConnectAttr(GetHandle(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(mode), SQL_IS_UINTEGER);
    if (!SQL_SUCCEEDED(result))
    {
      OdbcCalls::CheckRecoverable(SQL_HANDLE_DBC, GetHandle(), GetHandle(), dialect_);
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine, "Cannot switch the autocommit mode", true);
    }

    autocommit_ = wanted;
  }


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
      OdbcStatement begin(GetHandle());
      SQLCHAR sql[] = "BEGIN";
      if (!SQL_SUCCEEDED(SQLExecDirect(begin.GetHandle(), sql, SQL_NTS)) ||
          !SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, GetHandle(), SQL_ROLLBACK)))
      {
        return false;
      }
    }
    catch (Tolvane::TolvaneException&)
    {
      return false;
    }

    LOG(WARNING) << failedRollback.Append("The database had already rolled back the transaction that its driver kept "
                                          "open, ended it in the driver as well");
    return true;
  }


  void OdbcDatabase::RollbackDismissedTransaction()
  {
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, GetHandle(), SQL_ROLLBACK)))
    {
      const OdbcDiagnostics diagnostics(SQL_HANDLE_DBC, GetHandle(), true);
      if (!EndStaleTransaction(diagnostics))
      {
        LOG(ERROR) << diagnostics.Append("Cannot rollback transaction");
      }
    }
  }


  void OdbcDatabase::EndTransaction(SQLSMALLINT completion, const char* errorDetails)
  {
    if (SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, GetHandle(), completion)))
    {
      return;
    }

    const OdbcDiagnostics diagnostics(SQL_HANDLE_DBC, GetHandle(), true);
    if (completion == SQL_ROLLBACK && EndStaleTransaction(diagnostics))
    {
      return;
    }

    diagnostics.ThrowIfRecoverable(dialect_);
    OdbcCalls::CheckConnectionAlive(GetHandle());
    throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine, diagnostics.Append(errorDetails), true);
  }
}
