/*
 * Creates the ODBC environment handle and declares ODBC 3 behaviour on it, so that a constructed
 * object holds a usable handle until its destructor releases it.
 */
#include "OdbcEnvironment.h"

#include "OdbcCalls.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>

#include <clocale>

namespace TolvaneDatabases
{
  void OdbcEnvironment::GlobalInitialization()
  {
    setlocale(LC_ALL, "C");
  }


  OdbcEnvironment::OdbcEnvironment() :
    handle_(SQL_NULL_HENV)
  {
    LOG(INFO) << "Creating the ODBC environment";

    OdbcCalls::Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle_), Tolvane::ErrorCode_DatabaseEngine,
                     "Cannot create ODBC environment");

    // The version must be set before any connection handle is allocated from the environment.
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(handle_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
    {
      // A constructor that throws never gets its destructor run, so the handle is released here.
      SQLFreeHandle(SQL_HANDLE_ENV, handle_);
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine, "Your environment doesn't support ODBC 3.x",
                                      true);
    }
  }


  OdbcEnvironment::~OdbcEnvironment()
  {
    LOG(INFO) << "Destructing the ODBC environment";
    OdbcCalls::FreeHandle(SQL_HANDLE_ENV, handle_, "Cannot tear down ODBC environment");
  }
}
