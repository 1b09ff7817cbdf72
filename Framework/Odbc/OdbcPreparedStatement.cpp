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

namespace TolvaneDatabases
{
  // Drivers refuse a null data pointer for a zero-length binary, taking it for NULL
  static const char EMPTY_CONTENT[1] = { 0 };


  // SQLExecute, cancelled by the watchdog past its bound
  static SQLRETURN ExecuteWatched(SQLHSTMT statement)
  {
    OdbcWatchdog::Watch watch(statement);
    const SQLRETURN result = SQLExecute(statement);
    watch.End();
    return result;
  }


  OdbcPreparedStatement::OdbcPreparedStatement(SQLHDBC connection,
                                               Dialect dialect,
                                               const Query& query,
                                               const OdbcContentLimit& contentLimit) :
    statement_(connection, dialect),
    formatter_(dialect),
    contentLimit_(contentLimit)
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
        // No copy of a file: the dictionary outlives SQLExecute, and every
        // execution binds each marker again before the driver reads it
        const InputFileValue& content = dynamic_cast<const InputFileValue&>(value);
        contentLimit_.Check(content.GetSize());
        indicators_[marker] = content.GetSize();
        const char* data = (content.GetSize() == 0 ? EMPTY_CONTENT : content.GetData());
        OdbcCalls::Check(SQLBindParameter(statement_.GetHandle(), number, SQL_PARAM_INPUT, SQL_C_BINARY,
                                          SQL_LONGVARBINARY, content.GetSize(), 0, const_cast<char*>(data), 0,
                                          &indicators_[marker]),
                         statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot bind binary parameter: ");
        break;
      }

      default:
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_NotImplemented);
    }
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
    // Not SQL_SUCCESS_WITH_INFO; SQL_NO_DATA is a searched statement that touched no row
    const SQLRETURN result = ExecuteWatched(statement_.GetHandle());
    return result == SQL_SUCCESS || result == SQL_NO_DATA;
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

    BindAll(parameters);
    if (!Run())
    {
      const OdbcDiagnostics failure(SQL_HANDLE_STMT, statement_.GetHandle());
      if (!failure.IsPreparedStatementLost(statement_.GetDialect()))
      {
        FailExecution(failure);
      }

      // The driver keeps the transaction usable: the statement runs again in it
      LOG(WARNING) << "The database server has lost a prepared statement, preparing it again (behind a pooler in "
                      "transaction mode, set UseServerSidePrepare=0 in the connection string)";
      Prepare();
      BindAll(parameters);
      if (!Run())
      {
        FailExecution(OdbcDiagnostics(SQL_HANDLE_STMT, statement_.GetHandle()));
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
