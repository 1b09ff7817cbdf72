#include "OdbcPreparedStatement.h"

#include "OdbcCalls.h"
#include "OdbcDiagnostics.h"
#include "OdbcResult.h"
#include "OdbcWatchdog.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <Framework/Common/InputFileValue.h>
#include <Framework/Common/Integer64Value.h>
#include <Framework/Common/Utf8StringValue.h>

#include <algorithm>
#include <cstdint>

namespace TolvaneDatabases
{
  // Drivers refuse a null data pointer for a zero-length binary, taking it for NULL
  static const char EMPTY_CONTENT[1] = { 0 };


  // MariaDB's driver sends a file given at execution in pieces as they come
  // and keeps none of it, where a bound one is copied whole into its packet
  // first (256 MiB: 1.4 s and 1 MiB more than the file, against 2.2 s and
  // twice the file; 1 MiB: 1.4 to 2.0 ms against 4.8 to 5.4 ms; 4 KiB no
  // slower). The other drivers gather the pieces into a copy of their own.
  static bool SendsFilesAtExecution(Dialect dialect)
  {
    return dialect == Dialect_MySQL;
  }

  static const size_t FILE_PIECE = 1024 * 1024;


  OdbcPreparedStatement::OdbcPreparedStatement(SQLHDBC connection,
                                               Dialect dialect,
                                               const Query& query,
                                               const OdbcContentLimit& contentLimit,
                                               const OdbcConnectionSocket& socket) :
    statement_(connection, dialect),
    formatter_(dialect),
    contentLimit_(contentLimit),
    socket_(socket)
  {
    Setup(query);
  }


  OdbcPreparedStatement::OdbcPreparedStatement(SQLHDBC connection, Dialect dialect, const std::string& sql) :
    OdbcPreparedStatement(connection, dialect, Query(sql))
  {
  }


  void OdbcPreparedStatement::Setup(const Query& query)
  {
    // Every parameter becomes "?", while AUTOINCREMENT is still written for the real product
    formatter_.SetNamedDialect(Dialect_MSSQL);

    query.Format(sql_, formatter_);
    Prepare();

    markerIndex_.resize(formatter_.GetParametersCount());
    indicators_.resize(formatter_.GetParametersCount());
    files_.resize(formatter_.GetParametersCount());

    size_t integers = 0;
    size_t texts = 0;
    for (size_t i = 0; i < markerIndex_.size(); i++)
    {
      switch (formatter_.GetParameterType(i))
      {
        case ValueType_Integer64:
          markerIndex_[i] = integers++;
          break;

        case ValueType_Utf8String:
          markerIndex_[i] = texts++;
          break;

        case ValueType_InputFile:
          break; // bound from the dictionary itself

        default:
          throw Tolvane::TolvaneException(Tolvane::ErrorCode_NotImplemented);
      }
    }

    integerCells_.resize(integers);
    textCells_.resize(texts);
  }


  void OdbcPreparedStatement::Prepare()
  {
    LOG(INFO) << "Preparing ODBC statement: " << sql_;

    // Drivers that prepare on the server meet a dead link here first
    if (!SQL_SUCCEEDED(SQLPrepare(statement_.GetHandle(), reinterpret_cast<SQLCHAR*>(&sql_[0]), SQL_NTS)))
    {
      OdbcCalls::Fail(statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot prepare ODBC statement: " + sql_,
                      OdbcCalls::Records_Omitted);
    }
  }


  void OdbcPreparedStatement::BindNull(SQLUSMALLINT marker)
  {
    const SQLUSMALLINT number = marker + 1;
    indicators_[marker] = SQL_NULL_DATA;

    switch (formatter_.GetParameterType(marker))
    {
      case ValueType_Integer64:
        OdbcCalls::Check(SQLBindParameter(statement_.GetHandle(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0,
                                          0, nullptr, 0, &indicators_[marker]),
                         statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot bind NULL parameter: ");
        break;

      case ValueType_Utf8String:
        OdbcCalls::Check(SQLBindParameter(statement_.GetHandle(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0,
                                          0, nullptr, 0, &indicators_[marker]),
                         statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot bind NULL parameter: ");
        break;

      default:
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_NotImplemented);
    }
  }


  void OdbcPreparedStatement::Bind(SQLUSMALLINT marker, const IValue& value)
  {
    const SQLUSMALLINT number = marker + 1;

    switch (value.GetType())
    {
      case ValueType_Integer64:
      {
        int64_t& cell = integerCells_[markerIndex_[marker]];
        cell = dynamic_cast<const Integer64Value&>(value).GetValue();
        OdbcCalls::Check(SQLBindParameter(statement_.GetHandle(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0,
                                          0, &cell, sizeof(cell), nullptr),
                         statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot bind integer parameter: ");
        break;
      }

      case ValueType_Utf8String:
      {
        std::string& cell = textCells_[markerIndex_[marker]];
        cell = dynamic_cast<const Utf8StringValue&>(value).GetContent();
        // Without a length/indicator, the driver reads up to the terminating NUL
        OdbcCalls::Check(SQLBindParameter(statement_.GetHandle(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0,
                                          0, const_cast<char*>(cell.c_str()), cell.size(), nullptr),
                         statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot bind UTF-8 parameter: ");
        break;
      }

      case ValueType_InputFile:
      {
        const InputFileValue& content = dynamic_cast<const InputFileValue&>(value);
        contentLimit_.Check(content.GetSize());
        BindFile(marker, (content.GetSize() == 0 ? EMPTY_CONTENT : content.GetData()), content.GetSize());
        break;
      }

      default:
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_NotImplemented);
    }
  }


  // No copy of a file: the dictionary outlives the execution, and every
  // execution binds each marker again before the driver reads it
  void OdbcPreparedStatement::BindFile(SQLUSMALLINT marker, const char* data, size_t size)
  {
    SQLPOINTER target = const_cast<char*>(data);
    indicators_[marker] = size;
    files_[marker] = { nullptr, 0 };
    if (SendsFilesAtExecution(statement_.GetDialect()))
    {
      // SQLParamData hands this token back when the driver wants the file
      target = reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(marker) + 1);
      indicators_[marker] = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size));
      files_[marker] = { data, size };
    }

    OdbcCalls::Check(SQLBindParameter(statement_.GetHandle(), marker + 1, SQL_PARAM_INPUT, SQL_C_BINARY,
                                      SQL_LONGVARBINARY, size, 0, target, 0, &indicators_[marker]),
                     statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot bind binary parameter: ");
  }


  void OdbcPreparedStatement::BindAll(const Dictionary& parameters)
  {
    for (size_t i = 0; i < markerIndex_.size(); i++)
    {
      const std::string& name = formatter_.GetParameterName(i);
      if (!parameters.HasKey(name))
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_InexistentItem,
                                        "Missing parameter to SQL prepared statement: " + name, true);
      }

      const IValue& value = parameters.GetValue(name);
      const ValueType declared = formatter_.GetParameterType(i);

      if (value.GetType() == ValueType_Null)
      {
        BindNull(i);
      }
      else if (value.GetType() != declared)
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadParameterType,
                                        "Parameter \"" + name + "\" should be of type \"" +
                                            EnumerationToString(declared) + "\", found \"" +
                                            EnumerationToString(value.GetType()) + "\"",
                                        true);
      }
      else
      {
        Bind(i, value);
      }
    }
  }


  bool OdbcPreparedStatement::Run()
  {
    // The watchdog ends the execution past its bound, the files' pieces included
    OdbcWatchdog::Watch watch(statement_.GetHandle(), socket_);
    SQLRETURN result = SQLExecute(statement_.GetHandle());
    if (result == SQL_NEED_DATA)
    {
      result = SendFiles();
      sendingFiles_ = !(SQL_SUCCEEDED(result) || result == SQL_NO_DATA);
    }

    try
    {
      watch.End();
    }
    catch (const Tolvane::TolvaneException&)
    {
      AbandonFiles();
      throw;
    }

    // Not SQL_SUCCESS_WITH_INFO; SQL_NO_DATA is a searched statement that touched no row
    return result == SQL_SUCCESS || result == SQL_NO_DATA;
  }


  SQLRETURN OdbcPreparedStatement::SendFiles()
  {
    SQLPOINTER token;
    SQLRETURN result;
    while ((result = SQLParamData(statement_.GetHandle(), &token)) == SQL_NEED_DATA)
    {
      const std::pair<const char*, size_t>& file = files_[reinterpret_cast<uintptr_t>(token) - 1];

      // An empty file is one empty piece, not NULL
      size_t sent = 0;
      do
      {
        const size_t piece = std::min(FILE_PIECE, file.second - sent);
        const SQLRETURN put =
            SQLPutData(statement_.GetHandle(), const_cast<char*>(file.first + sent), static_cast<SQLLEN>(piece));
        if (!SQL_SUCCEEDED(put))
        {
          return put;
        }
        sent += piece;
      } while (sent < file.second);
    }
    return result;
  }


  void OdbcPreparedStatement::AbandonFiles()
  {
    if (sendingFiles_)
    {
      // MariaDB's driver keeps the pieces sent and puts them before the next
      // execution's file: only preparing the statement again forgets them
      (void)SQLCancel(statement_.GetHandle());
      mustPrepare_ = true;
      sendingFiles_ = false;
    }
  }


  void OdbcPreparedStatement::FailExecution(const OdbcDiagnostics& failure) const
  {
    OdbcCalls::Fail(failure, statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine,
                    "Cannot execute ODBC statement:\n");
  }


  IResult* OdbcPreparedStatement::Execute(const Dictionary& parameters)
  {
    // A result that failed before its first row, or whose cursor would not
    // close, must not keep the statement from ever executing again
    (void)SQLFreeStmt(statement_.GetHandle(), SQL_CLOSE);
    if (mustPrepare_)
    {
      Prepare();
      mustPrepare_ = false;
    }

    BindAll(parameters);
    if (!Run())
    {
      const OdbcDiagnostics failure(SQL_HANDLE_STMT, statement_.GetHandle());
      AbandonFiles();
      if (!failure.IsPreparedStatementLost(statement_.GetDialect()))
      {
        FailExecution(failure);
      }

      // The driver keeps the transaction usable: the statement runs again in it
      LOG(WARNING)
          << "The database server has lost a prepared statement, preparing it again (behind a pooler in transaction mode, set UseServerSidePrepare=0 in the connection string)";
      Prepare();
      BindAll(parameters);
      if (!Run())
      {
        const OdbcDiagnostics again(SQL_HANDLE_STMT, statement_.GetHandle());
        AbandonFiles();
        FailExecution(again);
      }
    }

    return new OdbcResult(statement_);
  }


  IResult* OdbcPreparedStatement::Execute()
  {
    Dictionary parameters;
    return Execute(parameters);
  }
}
