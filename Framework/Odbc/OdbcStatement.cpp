#include "OdbcStatement.h"

namespace TolvaneDatabases
{
  OdbcStatement::OdbcStatement(SQLHDBC connection, Dialect dialect) :
    connection_(connection),
    dialect_(dialect),
    handle_(SQL_NULL_HSTMT)
  {
    // Some drivers talk to the server here, and meet a dead link first
    OdbcCalls::Check(SQLAllocHandle(SQL_HANDLE_STMT, connection, &handle_),
                     { SQL_HANDLE_DBC, connection, connection, dialect }, Tolvane::ErrorCode_DatabaseEngine,
                     "Cannot allocate statement", OdbcCalls::Records_Omitted);
  }


  OdbcStatement::~OdbcStatement()
  {
    OdbcCalls::FreeHandle(SQL_HANDLE_STMT, handle_, "Cannot destruct statement");
  }
}
