// The one place where the return code of an ODBC call becomes an exception or
// a log line, so that every check reads the same and every message is fixed.
// Stateless; safe from any thread that may use the handle concerned.

#pragma once

#include <Core/Enumerations.h>
#include <Framework/Common/DatabasesEnumerations.h>

#include <sql.h>
#include <sqlext.h>

namespace TolvaneDatabases
{
  namespace OdbcCalls
  {
    // Throws the code, without details, unless the call succeeded
    // (SQL_SUCCESS or SQL_SUCCESS_WITH_INFO).
    void Check(SQLRETURN result, Tolvane::ErrorCode code);

    // The same, with the details, logged when raised.
    void Check(SQLRETURN result, Tolvane::ErrorCode code, const char* details);

    // The same, the diagnostics of the handle following the details.
    void
    Check(SQLRETURN result, Tolvane::ErrorCode code, const char* details, SQLSMALLINT handleType, SQLHANDLE handle);

    // For destructors: logs the message at level ERROR if the handle cannot be freed.
    void FreeHandle(SQLSMALLINT handleType, SQLHANDLE handle, const char* errorMessage);

    // After a failed call whose diagnostics name no known cause: a link that
    // the driver reports as dead raises ErrorCode_DatabaseUnavailable, so that
    // the connection is dropped and the next operation reconnects.
    void CheckConnectionAlive(SQLHDBC connection);

    // Right after a failed call on the handle, before anything else reads its
    // diagnostics: throws what the upper layers recover from (a conflict, a
    // lost link, a link the driver reports as dead); returns otherwise.
    void CheckRecoverable(SQLSMALLINT handleType, SQLHANDLE handle, SQLHDBC connection, Dialect dialect);
  }
}
