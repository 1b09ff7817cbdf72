// Owner of the one ODBC environment handle of a connection factory, and the
// reading of ODBC diagnostics. The environment outlives every connection
// allocated from it; it holds no lock and does not change after construction.

#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace TolvaneDatabases
{
  class OdbcEnvironment
  {
  public:
    // Sets the process locale to "C"; run once at start-up, before any ODBC call.
    static void GlobalInitialization();

    // The diagnostic records of a handle, one line each: "SQLSTATE : n/native message".
    static std::string FormatError(SQLHANDLE handle, SQLSMALLINT handleType);

    OdbcEnvironment();

    OdbcEnvironment(const OdbcEnvironment&) = delete;
    OdbcEnvironment& operator=(const OdbcEnvironment&) = delete;

    virtual ~OdbcEnvironment();

    SQLHENV GetHandle() const
    {
      return handle_;
    }

  private:
    SQLHENV handle_;
  };
}
