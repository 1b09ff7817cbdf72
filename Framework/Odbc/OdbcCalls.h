// The one place where the return code of an ODBC call becomes an exception or
// a log line: the records of a failed call are read once, classified by the
// product's table, and either thrown as what the upper layers recover from or
// carried in the call's own fixed message. Stateless; safe from any thread
// that may use the handle concerned.

#pragma once

#include "OdbcDiagnostics.h"

#include <Core/Enumerations.h>
#include <Framework/Common/DatabasesEnumerations.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace TolvaneDatabases
{
  namespace OdbcCalls
  {
    // The handle a call was made on, whose records tell why it failed; the
    // connection it belongs to, asked whether the link is dead; the product,
    // whose table reads the records.
    struct Site
    {
      SQLSMALLINT handleType;
      SQLHANDLE handle;
      SQLHDBC connection;
      Dialect dialect;
    };

    // Where the records of a failure go in its details.
    enum Records
    {
      Records_Follow,   // right after the details, which end in ": " or ":\n"
      Records_Appended, // after a ":" and a newline, when there are any
      Records_Omitted   // nowhere: the details say all there is to say
    };

    // Right after a failed call, before any other call on its handle: reads the
    // records once and throws a conflict (its SQLSTATE and native code as
    // details, not logged) or a lost link, by the records or because the driver
    // reports the link as dead; returns the records otherwise.
    OdbcDiagnostics ThrowIfRecoverable(const Site& site);

    // The same on the records of the failed call, read already.
    void ThrowIfRecoverable(const OdbcDiagnostics& diagnostics, const Site& site);

    // The end of a failed call: what ThrowIfRecoverable throws, else the code
    // with the details (and the records where they go), logged when raised.
    [[noreturn]] void
    Fail(const Site& site, Tolvane::ErrorCode code, const std::string& details, Records records = Records_Follow);

    [[noreturn]] void Fail(const OdbcDiagnostics& diagnostics,
                           const Site& site,
                           Tolvane::ErrorCode code,
                           const std::string& details,
                           Records records = Records_Follow);

    // Returns when the call succeeded (SQL_SUCCESS or SQL_SUCCESS_WITH_INFO);
    // fails as Fail() otherwise.
    void Check(SQLRETURN result,
               const Site& site,
               Tolvane::ErrorCode code,
               const char* details,
               Records records = Records_Follow);

    // A failed call while connecting, before there is a product to read the
    // records by: the code with "Error in SQLDriverConnect():" and the records,
    // logged; with "the server did not answer in time:" between them for a time-out.
    [[noreturn]] void FailConnecting(const OdbcDiagnostics& diagnostics, Tolvane::ErrorCode code);

    // After a call of the set-up of a new connection: a failure is ErrorCode_DatabaseUnavailable,
    // so that the attempt is repeated.
    void CheckConnecting(SQLRETURN result, SQLHDBC connection);

    // For a call that leaves no handle to read: the allocation of an
    // environment or of a connection.
    void Check(SQLRETURN result, Tolvane::ErrorCode code, const char* details);

    // For destructors: logs the message at level ERROR if the handle cannot be freed.
    void FreeHandle(SQLSMALLINT handleType, SQLHANDLE handle, const char* errorMessage);
  }
}
