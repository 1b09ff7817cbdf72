/*
 * Turns failed ODBC calls into exceptions, in a fixed order. The diagnostic records are read first
 * and classified by dialect, then the connection is asked whether it is dead, and only when
 * neither explains the failure is the caller's own code thrown. Check() with a Site tests the
 * return code and leaves the rest to Fail(), which passes through ThrowIfRecoverable(). Failures
 * while connecting skip the classification, and FreeHandle() logs instead of throwing.
 */
#include "OdbcCalls.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>

namespace TolvaneDatabases
{
  namespace OdbcCalls
  {
    namespace
    {
      // A dead link whose records name no known cause still makes the
      // connection drop, so that the next operation reconnects
      void CheckConnectionAlive(SQLHDBC connection)
      {
        // Starts as alive: a driver that cannot answer the question proves nothing, so the caller
        // goes on to report the original failure.
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (SQL_SUCCEEDED(SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr)) &&
            dead == SQL_CD_TRUE)
        {
          throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseUnavailable,
                                          "The driver reports the connection to the database as lost", true);
        }
      }


      std::string Compose(const OdbcDiagnostics& diagnostics, const std::string& details, Records records)
      {
        switch (records)
        {
          case Records_Follow:
            return details + diagnostics.Format();

          case Records_Appended:
            return diagnostics.Append(details);

          default:
            return details;
        }
      }
    }


    OdbcDiagnostics ThrowIfRecoverable(const Site& site)
    {
      // Copied out before the connection is probed, because a further ODBC call on the same handle
      // discards its records. The returned object still serves for the caller's message.
      OdbcDiagnostics diagnostics(site.handleType, site.handle);
      ThrowIfRecoverable(diagnostics, site);
      return diagnostics;
    }


    void ThrowIfRecoverable(const OdbcDiagnostics& diagnostics, const Site& site)
    {
      OdbcDiagnostics::Record cause;
      const Tolvane::ErrorCode code = diagnostics.ClassifyFailure(site.dialect, &cause);
      if (code == Tolvane::ErrorCode_DatabaseCannotSerialize)
      {
        // For the log line of the repetition, which says what was waited for
        // ("database is locked"); what a driver echoes of a value is cut
        throw Tolvane::TolvaneException(code,
                                        "SQLSTATE " + cause.sqlState + ", native error " +
                                            std::to_string(cause.nativeError) + ": " +
                                            OdbcDiagnostics::CutEchoedValues(cause.message),
                                        false);
      }
      else if (code != Tolvane::ErrorCode_Success)
      {
        throw Tolvane::TolvaneException(code);
      }

      // Reached only when the records were classified as ErrorCode_Success, meaning no known
      // recoverable cause.
      CheckConnectionAlive(site.connection);
    }


    void Fail(const Site& site, Tolvane::ErrorCode code, const std::string& details, Records records)
    {
      Fail(OdbcDiagnostics(site.handleType, site.handle), site, code, details, records);
    }


    void Fail(const OdbcDiagnostics& diagnostics,
              const Site& site,
              Tolvane::ErrorCode code,
              const std::string& details,
              Records records)
    {
      // Comes before the caller's code so that a conflict or a lost link is not hidden behind it:
      // a conflict passed in with ErrorCode_DatabaseEngine still leaves as
      // ErrorCode_DatabaseCannotSerialize, and details is never used.
      ThrowIfRecoverable(diagnostics, site);

      const std::string text = Compose(diagnostics, details, records);
      // Happens for instance with empty details and Records_Omitted; the exception then carries
      // the code alone.
      if (text.empty())
      {
        throw Tolvane::TolvaneException(code);
      }
      throw Tolvane::TolvaneException(code, text, true);
    }


    void Check(SQLRETURN result, const Site& site, Tolvane::ErrorCode code, const char* details, Records records)
    {
      // Return codes 0 and 1 pass, everything else fails. That includes SQL_NO_DATA (100), so a
      // caller for which it is a normal outcome must handle it before coming here. details becomes
      // a std::string only on failure.
      if (!SQL_SUCCEEDED(result))
      {
        Fail(site, code, details, records);
      }
    }


    void FailConnecting(const OdbcDiagnostics& diagnostics, Tolvane::ErrorCode code)
    {
      // Nothing refused the connection: say so before the driver's words
      const char* timeout = (diagnostics.IsConnectionTimeout() ? " the server did not answer in time:" : "");
      throw Tolvane::TolvaneException(
          code, "Error in SQLDriverConnect():" + std::string(timeout) + "\n" + diagnostics.Format(), true);
    }


    void CheckConnecting(SQLRETURN result, SQLHDBC connection)
    {
      if (!SQL_SUCCEEDED(result))
      {
        FailConnecting(OdbcDiagnostics(SQL_HANDLE_DBC, connection), Tolvane::ErrorCode_DatabaseUnavailable);
      }
    }


    void Check(SQLRETURN result, Tolvane::ErrorCode code, const char* details)
    {
      if (!SQL_SUCCEEDED(result))
      {
        throw Tolvane::TolvaneException(code, details, true);
      }
    }


    void FreeHandle(SQLSMALLINT handleType, SQLHANDLE handle, const char* errorMessage)
    {
      // Logged rather than thrown, since an exception leaving a destructor would by default end
      // the process.
      if (!SQL_SUCCEEDED(SQLFreeHandle(handleType, handle)))
      {
        LOG(ERROR) << errorMessage;
      }
    }
  }
}
