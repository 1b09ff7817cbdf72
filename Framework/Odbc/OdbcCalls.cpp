#include "OdbcCalls.h"

#include "OdbcDiagnostics.h"
#include "OdbcEnvironment.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>

namespace TolvaneDatabases
{
  namespace OdbcCalls
  {
    void Check(SQLRETURN result, Tolvane::ErrorCode code)
    {
      if (!SQL_SUCCEEDED(result))
      {
        throw Tolvane::TolvaneException(code);
      }
    }


    void Check(SQLRETURN result, Tolvane::ErrorCode code, const char* details)
    {
      if (!SQL_SUCCEEDED(result))
      {
        throw Tolvane::TolvaneException(code, details, true);
      }
    }


    void Check(SQLRETURN result, Tolvane::ErrorCode code, const char* details, SQLSMALLINT handleType, SQLHANDLE handle)
    {
      if (!SQL_SUCCEEDED(result))
      {
        throw Tolvane::TolvaneException(code, details + OdbcEnvironment::FormatError(handle, handleType), true);
      }
    }


    void FreeHandle(SQLSMALLINT handleType, SQLHANDLE handle, const char* errorMessage)
    {
      if (!SQL_SUCCEEDED(SQLFreeHandle(handleType, handle)))
      {
        LOG(ERROR) << errorMessage;
      }
    }


    void CheckConnectionAlive(SQLHDBC connection)
    {
      SQLUINTEGER dead = SQL_CD_FALSE;
      if (SQL_SUCCEEDED(SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr)) &&
          dead == SQL_CD_TRUE)
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseUnavailable,
                                        "The driver reports the connection to the database as lost", true);
      }
    }


    void CheckRecoverable(SQLSMALLINT handleType, SQLHANDLE handle, SQLHDBC connection, Dialect dialect)
    {
      OdbcDiagnostics(handleType, handle).ThrowIfRecoverable(dialect);
      CheckConnectionAlive(connection);
    }
  }
}
