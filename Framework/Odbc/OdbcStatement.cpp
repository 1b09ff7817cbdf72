#include "OdbcStatement.h"

#include "OdbcCalls.h"
#include "OdbcEnvironment.h"

#include <Core/TolvaneException.h>

#include <cstring>

namespace TolvaneDatabases
{
  static bool IsSerializationFailure(Dialect dialect,
                                     const char* sqlState,
                                     SQLINTEGER nativeError)
  {
    return (strcmp(sqlState, "40001") == 0 ||
            (dialect == Dialect_MySQL && nativeError == 1213) ||
            (dialect == Dialect_MSSQL && nativeError == 1205));
  }


  OdbcStatement::OdbcStatement(SQLHDBC connection) :
    connection_(connection),
    handle_(SQL_NULL_HSTMT)
  {
    OdbcCalls::Check(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_),
                     Tolvane::ErrorCode_DatabaseEngine, "Cannot allocate statement");
  }


  OdbcStatement::~OdbcStatement()
  {
    OdbcCalls::FreeHandle(SQL_HANDLE_STMT, handle_, "Cannot destruct statement");
  }


  std::string OdbcStatement::FormatError() const
  {
    return OdbcEnvironment::FormatError(handle_, SQL_HANDLE_STMT);
  }


  void OdbcStatement::CheckCollision(Dialect dialect) const
  {
    SQLINTEGER nativeError = -1;

    for (SQLSMALLINT record = 1; ; record++)
    {
      char sqlState[6] = { 0 };
      SQLSMALLINT sqlStateLength = 0;

      if (!SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, handle_, record, SQL_DIAG_NATIVE,
                                         &nativeError, SQL_IS_INTEGER, nullptr)) ||
          !SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, handle_, record, SQL_DIAG_SQLSTATE,
                                         sqlState, sizeof(sqlState), &sqlStateLength)))
      {
        break;
      }

      if (IsSerializationFailure(dialect, sqlState, nativeError))
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseCannotSerialize);
      }
      else if (strcmp(sqlState, "08S01") == 0)
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseUnavailable);
      }
    }

    CheckConnectionAlive();
  }


  void OdbcStatement::CheckConnectionAlive() const
  {
    OdbcCalls::CheckConnectionAlive(connection_);
  }
}
