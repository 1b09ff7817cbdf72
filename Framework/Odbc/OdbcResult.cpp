#include "OdbcResult.h"

#include "OdbcCalls.h"

#include <Core/ChunkedBuffer.h>
#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <Core/Toolbox.h>
#include <Framework/Common/BinaryStringValue.h>
#include <Framework/Common/Integer64Value.h>
#include <Framework/Common/NullValue.h>
#include <Framework/Common/Utf8StringValue.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cstring>

namespace TolvaneDatabases
{
  static const SQLLEN READ_BUFFER_SIZE = 1024 * 1024;


  static bool IsText(SQLLEN type, const std::string& name, Dialect dialect)
  {
    switch (dialect)
    {
      case Dialect_MSSQL:
        return name == "nvarchar";
      case Dialect_MySQL:
        return name == "longtext" || (name.empty() && type == SQL_WVARCHAR);
      case Dialect_PostgreSQL:
        return name == "text";
      case Dialect_SQLite:
        return name == "text" || name == "wvarchar";
      default:
        return false;
    }
  }


  static bool IsBinary(const std::string& name, Dialect dialect)
  {
    switch (dialect)
    {
      case Dialect_PostgreSQL:
        return name == "bytea";
      case Dialect_MySQL:
        // MariaDB's driver names a LONGBLOB column "blob"
        return name == "longblob" || name == "blob";
      case Dialect_MSSQL:
        return name == "varbinary";
      default:
        return false;
    }
  }


  OdbcResult::ColumnKind OdbcResult::ClassifyColumn(SQLLEN type, const std::string& typeName, Dialect dialect)
  {
    if (type == SQL_INTEGER)
    {
      return ColumnKind_Integer32;
    }
    else if (type == SQL_BIGINT || (dialect == Dialect_PostgreSQL && typeName == "bigserial"))
    {
      return ColumnKind_Integer64;
    }
    else if (type == SQL_VARCHAR || typeName == "varchar" || IsText(type, typeName, dialect))
    {
      return ColumnKind_Text;
    }
    else if (type == SQL_NUMERIC)
    {
      return ColumnKind_DecimalText;
    }
    else if (type == SQL_BINARY || IsBinary(typeName, dialect))
    {
      return ColumnKind_Binary;
    }
    else
    {
      return ColumnKind_Unknown;
    }
  }


  [[noreturn]] static void ThrowReadError()
  {
    throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine, "Cannot read text field", true);
  }


  static std::unique_ptr<IValue> IntegerOrNull(int64_t value, SQLLEN indicator)
  {
    if (indicator == SQL_NULL_DATA)
    {
      return std::make_unique<NullValue>();
    }
    else
    {
      return std::make_unique<Integer64Value>(value);
    }
  }


  OdbcResult::OdbcResult(OdbcStatement& statement) :
    statement_(statement),
    dialect_(statement.GetDialect()),
    first_(true),
    done_(false)
  {
    SQLSMALLINT count = 0;
    OdbcCalls::Check(SQLNumResultCols(statement_.GetHandle(), &count), statement_.GetSite(),
                     Tolvane::ErrorCode_DatabaseEngine, "", OdbcCalls::Records_Omitted);

    types_.resize(count);
    typeNames_.resize(count);
    values_.resize(count);

    for (SQLUSMALLINT column = 1; column <= count; column++)
    {
      OdbcCalls::Check(
          SQLColAttribute(statement_.GetHandle(), column, SQL_DESC_TYPE, nullptr, -1, nullptr, &types_[column - 1]),
          statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "", OdbcCalls::Records_Omitted);

      char name[1024];
      SQLSMALLINT nameLength = 0;
      OdbcCalls::Check(SQLColAttribute(statement_.GetHandle(), column, SQL_DESC_TYPE_NAME, name, sizeof(name) - 1,
                                       &nameLength, nullptr),
                       statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "", OdbcCalls::Records_Omitted);

      const size_t length = std::min<size_t>(std::max<SQLSMALLINT>(nameLength, 0), sizeof(name) - 1);
      Tolvane::Toolbox::ToLowerCase(typeNames_[column - 1], std::string(name, length));
    }
  }


  OdbcResult::~OdbcResult()
  {
    values_.clear();

    if (!first_ && !SQL_SUCCEEDED(SQLCloseCursor(statement_.GetHandle())))
    {
      LOG(WARNING) << "Cannot close the ODBC cursor: \n"
                   << OdbcDiagnostics(SQL_HANDLE_STMT, statement_.GetHandle()).Format();
    }
  }


  void OdbcResult::SetExpectedType(size_t field, ValueType /* ignored */)
  {
    if (field >= GetFieldsCount())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
    }
  }


  bool OdbcResult::IsDone() const
  {
    // The first row is fetched lazily, which the caller does not see as a change
    const_cast<OdbcResult&>(*this).LoadFirst();
    return done_;
  }


  void OdbcResult::LoadFirst()
  {
    if (first_)
    {
      Next();
      first_ = false;
    }
  }


  void OdbcResult::Next()
  {
    const SQLRETURN result = SQLFetch(statement_.GetHandle());

    if (result == SQL_NO_DATA)
    {
      done_ = true;
    }
    else if (result == SQL_SUCCESS)
    {
      done_ = false;
    }
    else
    {
      OdbcCalls::Fail(statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot fetch new row",
                      OdbcCalls::Records_Omitted);
    }

    for (size_t i = 0; i < values_.size(); i++)
    {
      if (done_)
      {
        values_[i].reset(new NullValue);
      }
      else
      {
        values_[i] = ReadValue(i);
      }
    }
  }


  const IValue& OdbcResult::GetField(size_t index) const
  {
    if (index >= GetFieldsCount())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
    }
    else if (IsDone())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }
    else if (!values_[index])
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_InternalError);
    }
    else
    {
      return *values_[index];
    }
  }


  std::unique_ptr<IValue> OdbcResult::ReadValue(size_t index)
  {
    switch (ClassifyColumn(types_[index], typeNames_[index], dialect_))
    {
      case ColumnKind_Integer32:
        return ReadInteger32(index);

      case ColumnKind_Integer64:
        return ReadInteger64(index);

      case ColumnKind_Text:
        return std::make_unique<Utf8StringValue>(ReadString(index, false));

      case ColumnKind_DecimalText:
        return std::make_unique<Integer64Value>(boost::lexical_cast<int64_t>(ReadString(index, false)));

      case ColumnKind_Binary:
        return std::make_unique<BinaryStringValue>(ReadString(index, true));

      default:
        throw Tolvane::TolvaneException(
            Tolvane::ErrorCode_NotImplemented,
            "Unknown type in result: " + typeNames_[index] + " (" + std::to_string(types_[index]) + ")", true);
    }
  }


  std::unique_ptr<IValue> OdbcResult::ReadInteger32(size_t index)
  {
    int32_t value = 0;
    SQLLEN indicator = 0;
    OdbcCalls::Check(SQLGetData(statement_.GetHandle(), index + 1, SQL_C_LONG, &value, sizeof(value), &indicator),
                     statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot get int32_t field",
                     OdbcCalls::Records_Omitted);

    return IntegerOrNull(value, indicator);
  }


  std::unique_ptr<IValue> OdbcResult::ReadInteger64(size_t index)
  {
    int64_t value = 0;
    SQLLEN indicator = 0;
    OdbcCalls::Check(SQLGetData(statement_.GetHandle(), index + 1, SQL_C_SBIGINT, &value, sizeof(value), &indicator),
                     statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot get int64_t field",
                     OdbcCalls::Records_Omitted);

    return IntegerOrNull(value, indicator);
  }


  void OdbcResult::FailReading() const
  {
    OdbcCalls::Fail(statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot read text field",
                    OdbcCalls::Records_Omitted);
  }


  // A binary whose whole length the driver announced goes piece by piece
  // straight into its final string, which saves joining the pieces
  std::string OdbcResult::ReadBinaryOfKnownLength(size_t index, const char* firstPiece, size_t length)
  {
    std::string content(length, '\0');
    memcpy(&content[0], firstPiece, READ_BUFFER_SIZE);

    for (size_t offset = READ_BUFFER_SIZE;;)
    {
      const size_t piece = std::min<size_t>(READ_BUFFER_SIZE, length - offset);
      SQLLEN indicator = 0;
      const SQLRETURN result =
          SQLGetData(statement_.GetHandle(), index + 1, SQL_C_BINARY, &content[offset], piece, &indicator);
      if (result == SQL_SUCCESS && indicator == static_cast<SQLLEN>(length - offset))
      {
        return content;
      }
      else if (result == SQL_SUCCESS_WITH_INFO && offset + piece < length)
      {
        offset += piece;
      }
      else if (!SQL_SUCCEEDED(result))
      {
        FailReading();
      }
      else
      {
        // Not the length announced: never hand out a partial file
        ThrowReadError();
      }
    }
  }


  std::string OdbcResult::ReadString(size_t index, bool binary)
  {
    std::unique_ptr<char[]> buffer(new char[READ_BUFFER_SIZE]);
    const SQLSMALLINT cType = (binary ? SQL_C_BINARY : SQL_C_CHAR);
    SQLLEN indicator = 0;

    const auto getData = [&]()
    { return SQLGetData(statement_.GetHandle(), index + 1, cType, buffer.get(), READ_BUFFER_SIZE, &indicator); };

    // A length the buffer cannot hold would make us read past its end
    const auto checkLength = [&](SQLLEN minimum)
    {
      if (indicator < minimum || indicator > READ_BUFFER_SIZE)
      {
        ThrowReadError();
      }
    };

    SQLRETURN result = getData();

    if (result == SQL_NO_DATA || (result == SQL_SUCCESS && indicator == SQL_NULL_DATA))
    {
      return std::string();
    }
    else if (result == SQL_SUCCESS)
    {
      checkLength(0);
      return std::string(buffer.get(), indicator);
    }
    else if (result != SQL_SUCCESS_WITH_INFO)
    {
      FailReading();
    }

    if (binary && indicator > READ_BUFFER_SIZE)
    {
      return ReadBinaryOfKnownLength(index, buffer.get(), indicator);
    }

    // The value did not fit, and its length is not known: a text piece ends with the driver's NUL
    const size_t pieceSize = (binary ? READ_BUFFER_SIZE : READ_BUFFER_SIZE - 1);

    Tolvane::ChunkedBuffer chunks;
    while (result == SQL_SUCCESS_WITH_INFO)
    {
      chunks.AddChunk(buffer.get(), pieceSize);
      result = getData();
    }

    if (result != SQL_SUCCESS)
    {
      FailReading();
    }

    checkLength(1);
    chunks.AddChunk(buffer.get(), indicator);

    std::string content;
    chunks.Flatten(content);
    return content;
  }
}
