// Owner of one ODBC statement handle, allocated on a connection of a known
// product, and the site its failed calls are read at (OdbcCalls). Lives no
// longer than its connection; one thread at a time.

#pragma once

#include "OdbcCalls.h"

#include <Framework/Common/DatabasesEnumerations.h>

#include <sql.h>
#include <sqlext.h>

namespace TolvaneDatabases
{
  class OdbcStatement
  {
  public:
    OdbcStatement(SQLHDBC connection, Dialect dialect);

    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    ~OdbcStatement();

    SQLHSTMT GetHandle() const
    {
      return handle_;
    }

    // The product of the connection, whose table reads the records of a failure
    Dialect GetDialect() const
    {
      return dialect_;
    }

    OdbcCalls::Site GetSite() const
    {
      return { SQL_HANDLE_STMT, handle_, connection_, dialect_ };
    }

  private:
    SQLHDBC connection_; // not owned; asked whether the link is dead
    Dialect dialect_;
    SQLHSTMT handle_;
  };
}
