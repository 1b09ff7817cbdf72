// Owner of the one ODBC environment handle of a connection factory. The
// environment outlives every connection allocated from it; it holds no lock
// and does not change after construction.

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
