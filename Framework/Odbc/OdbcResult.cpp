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

  // Small files come in one call; beside a large one it costs nothing
  static const SQLLEN FIRST_PIECE_SIZE = 64 * 1024;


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


  static bool IsBinary(SQLLEN type, const std::string& name, Dialect dialect)
  {
    switch (dialect)
    {
      case Dialect_SQLite:
        // The driver names a column by the type its table declares
        return type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
      case Dialect_PostgreSQL:
        return name == "bytea";
      case Dialect_MySQL:
        // MariaDB's driver names a LONGBLOB column "blob", and a slice of it
        // by the slice's length: "varbinary", "blob", "mediumblob", ...
        return name == "varbinary" || (name.size() >= 4 && name.compare(name.size() - 4, 4, "blob") == 0);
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
    else if (type == SQL_BINARY || IsBinary(type, typeName, dialect))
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


  // A length the buffer cannot hold would make us read past its end
  static void CheckPieceLength(SQLLEN indicator, SQLLEN minimum, SQLLEN bufferSize)
  {
    if (indicator < minimum || indicator > bufferSize)
    {
      ThrowReadError();
    }
  }


  static void CopyInto(IContentTarget& target, const char* data, size_t size)
  {
    void* memory = target.Reserve(size);
    if (size > 0)
    {
      memcpy(memory, data, size);
    }
  }


  // A binary column read as a value of its own
  class StringTarget : public IContentTarget
  {
  public:
    void* Reserve(uint64_t size) override
    {
      content_.assign(size, '\0');
      return &content_[0];
    }

    std::string Take()
    {
      return std::move(content_);
    }

  private:
    std::string content_;
  };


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
    done_(false),
    unread_(0)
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

    for (std::unique_ptr<IValue>& value : values_)
    {
      value.reset(done_ ? new NullValue : nullptr);
    }

    unread_ = (done_ ? values_.size() : 0);
    while (unread_ < values_.size() &&
           ClassifyColumn(types_[unread_], typeNames_[unread_], dialect_) != ColumnKind_Binary)
    {
      values_[unread_] = ReadValue(unread_);
      unread_++;
    }
  }


  void OdbcResult::ReadColumnsBefore(size_t end)
  {
    for (; unread_ < end; unread_++)
    {
      values_[unread_] = ReadValue(unread_);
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

    // Reading a column the caller asks for does not change what the result is
    const_cast<OdbcResult&>(*this).ReadColumnsBefore(index + 1);

    if (!values_[index])
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_InternalError);
    }

    return *values_[index];
  }


  bool OdbcResult::ReadContent(size_t index, IContentTarget& target)
  {
    if (index >= GetFieldsCount())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
    }
    else if (IsDone())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    if (index < unread_ || ClassifyColumn(types_[index], typeNames_[index], dialect_) != ColumnKind_Binary)
    {
      return IResult::ReadContent(index, target);
    }

    ReadColumnsBefore(index);
    unread_ = index + 1; // also on failure: the driver may have handed out a part already
    return ReadBinaryInto(index, target);
  }


  std::unique_ptr<IValue> OdbcResult::ReadValue(size_t index)
  {
    switch (ClassifyColumn(types_[index], typeNames_[index], dialect_))
    {
      case ColumnKind_Integer32:
        // An INTEGER column of SQLite holds 64 bits, which its driver cuts to 32 as SQL_C_LONG
        return (dialect_ == Dialect_SQLite ? ReadInteger64(index) : ReadInteger32(index));

      case ColumnKind_Integer64:
        return ReadInteger64(index);

      case ColumnKind_Text:
        return std::make_unique<Utf8StringValue>(ReadText(index));

      case ColumnKind_DecimalText:
        return std::make_unique<Integer64Value>(boost::lexical_cast<int64_t>(ReadText(index)));

      case ColumnKind_Binary:
      {
        StringTarget target;
        ReadBinaryInto(index, target); // an SQL NULL reads as empty here
        return std::make_unique<BinaryStringValue>(target.Take());
      }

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


  bool OdbcResult::ReadBinaryInto(size_t index, IContentTarget& target)
  {
    std::unique_ptr<char[]> first(new char[FIRST_PIECE_SIZE]);
    SQLLEN indicator = 0;
    const auto getData = [&](void* memory, SQLLEN size)
    { return SQLGetData(statement_.GetHandle(), index + 1, SQL_C_BINARY, memory, size, &indicator); };

    SQLRETURN result = getData(first.get(), FIRST_PIECE_SIZE);

    if (result == SQL_SUCCESS && indicator == SQL_NULL_DATA)
    {
      return false;
    }
    else if (result == SQL_NO_DATA)
    {
      target.Reserve(0);
      return true;
    }
    else if (result == SQL_SUCCESS)
    {
      CheckPieceLength(indicator, 0, FIRST_PIECE_SIZE);
      CopyInto(target, first.get(), indicator);
      return true;
    }
    else if (result != SQL_SUCCESS_WITH_INFO)
    {
      FailReading();
    }

    if (indicator > FIRST_PIECE_SIZE)
    {
      // The driver holds the whole value and told its length: the rest in one call
      const SQLLEN rest = indicator - FIRST_PIECE_SIZE;
      char* memory = static_cast<char*>(target.Reserve(indicator));
      memcpy(memory, first.get(), FIRST_PIECE_SIZE);
      result = getData(memory + FIRST_PIECE_SIZE, rest);
      if (!SQL_SUCCEEDED(result))
      {
        FailReading();
      }
      else if (result != SQL_SUCCESS || indicator != rest)
      {
        // Not the length announced: never hand out a partial file
        ThrowReadError();
      }
      return true;
    }

    // A driver that does not tell the length: pieces, joined once
    Tolvane::ChunkedBuffer chunks;
    while (result == SQL_SUCCESS_WITH_INFO)
    {
      chunks.AddChunk(first.get(), FIRST_PIECE_SIZE);
      result = getData(first.get(), FIRST_PIECE_SIZE);
    }

    if (result != SQL_SUCCESS)
    {
      FailReading();
    }

    CheckPieceLength(indicator, 1, FIRST_PIECE_SIZE);
    chunks.AddChunk(first.get(), indicator);
    std::string joined;
    chunks.Flatten(joined);
    CopyInto(target, joined.data(), joined.size());
    return true;
  }


  void OdbcResult::FailReading() const
  {
    OdbcCalls::Fail(statement_.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot read text field",
                    OdbcCalls::Records_Omitted);
  }


  std::string OdbcResult::ReadText(size_t index)
  {
    std::unique_ptr<char[]> buffer(new char[READ_BUFFER_SIZE]);
    SQLLEN indicator = 0;

    const auto getData = [&]()
    { return SQLGetData(statement_.GetHandle(), index + 1, SQL_C_CHAR, buffer.get(), READ_BUFFER_SIZE, &indicator); };

    SQLRETURN result = getData();

    if (result == SQL_NO_DATA || (result == SQL_SUCCESS && indicator == SQL_NULL_DATA))
    {
      return std::string();
    }
    else if (result == SQL_SUCCESS)
    {
      CheckPieceLength(indicator, 0, READ_BUFFER_SIZE);
      return std::string(buffer.get(), indicator);
    }
    else if (result != SQL_SUCCESS_WITH_INFO)
    {
      FailReading();
    }

    // Each piece that did not fit ends with the driver's NUL
    Tolvane::ChunkedBuffer chunks;
    while (result == SQL_SUCCESS_WITH_INFO)
    {
      chunks.AddChunk(buffer.get(), READ_BUFFER_SIZE - 1);
      result = getData();
    }

    if (result != SQL_SUCCESS)
    {
      FailReading();
    }

    CheckPieceLength(indicator, 1, READ_BUFFER_SIZE);
    chunks.AddChunk(buffer.get(), indicator);

    std::string content;
    chunks.Flatten(content);
    return content;
  }
}
