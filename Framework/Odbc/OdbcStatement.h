// Owner of one ODBC statement handle, and the reading of its diagnostics after
// a failed call into the two error codes that the upper layers recover from.
// Lives no longer than its connection; one thread at a time.

#pragma once

#include <Framework/Common/DatabasesEnumerations.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace TolvaneDatabases
{
  class OdbcStatement
  {
  public:
    explicit OdbcStatement(SQLHDBC connection);

    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    ~OdbcStatement();

    SQLHSTMT GetHandle() const
    {
      return handle_;
    }

    std::string FormatError() const;

    // Right after a failed call on the statement, before the diagnostics are
    // read for a message: throws ErrorCode_DatabaseCannotSerialize for a
    // conflict, ErrorCode_DatabaseUnavailable for a lost link; else returns.
    void CheckCollision(Dialect dialect) const;

    // After a failed call whose diagnostics are not examined: throws
    // ErrorCode_DatabaseUnavailable when the driver reports the link as dead.
    void CheckConnectionAlive() const;

  private:
    SQLHDBC connection_; // not owned; asked whether the link is dead
    SQLHSTMT handle_;
  };
}
