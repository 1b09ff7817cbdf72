#include "OdbcStatement.h"

#include "OdbcCalls.h"
#include "OdbcEnvironment.h"

#include <Core/TolvaneException.h>

namespace TolvaneDatabases
{
  OdbcStatement::OdbcStatement(SQLHDBC connection) :
    connection_(connection),
    handle_(SQL_NULL_HSTMT)
  {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_)))
    {
      // Some drivers talk to the server here, and meet a dead link first
      OdbcCalls::CheckRecoverable(SQL_HANDLE_DBC, connection, connection, Dialect_Unknown);
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine, "Cannot allocate statement", true);
    }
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
    OdbcCalls::CheckRecoverable(SQL_HANDLE_STMT, handle_, connection_, dialect);
  }


  void OdbcStatement::CheckConnectionAlive() const
  {
    OdbcCalls::CheckConnectionAlive(connection_);
  }
}
