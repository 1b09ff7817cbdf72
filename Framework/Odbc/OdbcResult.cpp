#include "OdbcResult.h"

#include "OdbcCalls.h"

#include <Core/ChunkedBuffer.h>
#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <Core/Toolbox.h>
#include <Framework/Common/BinaryStringValue.h>
#include <Framework/Common/ContentDecoder.h>
#include <Framework/Common/Integer64Value.h>
#include <Framework/Common/NullValue.h>
#include <Framework/Common/Utf8StringValue.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cstring>

namespace TolvaneDatabases
{
  // For text this size includes the NUL that the driver appends, so a full piece carries 1048575
  // characters.
  static const SQLLEN READ_BUFFER_SIZE = 1024 * 1024;

  // For a driver that does not tell the length of a binary value
  static const SQLLEN UNKNOWN_LENGTH_PIECE_SIZE = 64 * 1024;

  // The text of a content in pieces of about this length, which the C library's
  // allocator reuses from one read to the next (at 1 MiB, PostgreSQL's reads
  // in a batch ran 1.25 times as fast as the bare driver with pieces of the
  // whole text, 1.64 times with these)
  static const size_t TEXT_PIECE_SIZE = 1024 * 1024;


  // Catches text columns whose type code is not SQL_VARCHAR, by the name each product gives them.
  // The comparisons are exact, so the name must already be in lower case.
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
      // The size test comes first because size() - 4 would wrap around on a shorter name and
      // compare would throw. For "mediumblob", 10 characters, the comparison starts at 6 and finds
      // "blob".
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


  // The first match wins, so the order matters: the text tests run before the binary ones, and a
  // column reported as SQL_VARCHAR is text whatever its name. A pair that matches nothing is only
  // refused when ReadValue meets it, not when the result is created.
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


  // A content comes as its bytes, or in a text form
  static bool MayHoldContent(OdbcResult::ColumnKind kind)
  {
    return kind == OdbcResult::ColumnKind_Binary || kind == OdbcResult::ColumnKind_Text;
  }


  // For lengths that do not add up although the driver reported no error, so there are no
  // diagnostics to read. FailReading serves the calls that failed.
  [[noreturn]] static void ThrowReadError()
  {
    throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine, "Cannot read text field", true);
  }


  // A length the buffer cannot hold would make us read past its end
  static void CheckPieceLength(SQLLEN indicator, SQLLEN minimum, SQLLEN bufferSize)
  {
    // The minimum is 0 or 1, so the negative indicators SQL_NULL_DATA and SQL_NO_TOTAL are refused
    // here too, before they could be converted to a huge size.
    if (indicator < minimum || indicator > bufferSize)
    {
      ThrowReadError();
    }
  }


  static void CopyInto(IContentTarget& target, const char* data, size_t size)
  {
    // Reserve is called for an empty content as well, so that the target learns its size; the
    // memory it returns is then left untouched.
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
      // Valid for a size of 0 too: it then points to the string's terminator, to which nothing may
      // be written.
      return &content_[0];
    }

    std::string Take()
    {
      return std::move(content_);
    }

  private:
    std::string content_;
  };


  // The value variable stays 0 on an SQL NULL, so only the indicator tells a NULL from a stored 0.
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

    // ODBC numbers columns from 1 and the vectors from 0, hence the - 1 here and the index + 1 in
    // each SQLGetData.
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

      // The driver reports the full length of the name even if it had to cut it. A reported 2000
      // becomes 1023 and a negative length 0, so the string is never built from beyond the buffer.
      const size_t length = std::min<size_t>(std::max<SQLSMALLINT>(nameLength, 0), sizeof(name) - 1);
      Tolvane::Toolbox::ToLowerCase(typeNames_[column - 1], std::string(name, length));
    }
  }


  OdbcResult::~OdbcResult()
  {
    values_.clear();

    // SQLCloseCursor fails on a statement without an open cursor, such as an INSERT whose result
    // nobody reads, so it is called only after LoadFirst has completed. A failure is logged
    // because a destructor must not throw.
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
      // Cleared only after Next returns: if the fetch throws, the result still counts as not
      // started.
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
    while (unread_ < values_.size() && !MayHoldContent(ClassifyColumn(types_[unread_], typeNames_[unread_], dialect_)))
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

    // ReadContent moves unread_ past a binary column without storing a value, so a column already
    // handed to a target cannot be had again from GetField.
    if (!values_[index])
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_InternalError);
    }

    return *values_[index];
  }


  bool OdbcResult::ComesUnread(size_t index, bool text)
  {
    if (index >= GetFieldsCount())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
    }
    else if (IsDone())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    const ColumnKind kind = ClassifyColumn(types_[index], typeNames_[index], dialect_);
    if (index < unread_ || kind != (text ? ColumnKind_Text : ColumnKind_Binary))
    {
      return false;
    }

    ReadColumnsBefore(index);
    unread_ = index + 1; // also on failure: the driver may have handed out a part already
    return true;
  }


  bool OdbcResult::ReadContent(size_t index, IContentTarget& target)
  {
    return ComesUnread(index, false) ? ReadBinaryInto(index, target) : IResult::ReadContent(index, target);
  }


  void OdbcResult::ReadEncodedContent(size_t index, ContentForm form, uint64_t length, IContentTarget& target)
  {
    if (ComesUnread(index, true))
    {
      DecodeTextInto(index, form, length, target);
    }
    else
    {
      IResult::ReadEncodedContent(index, form, length, target);
    }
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
    SQLLEN indicator = 0;
    const auto getData = [&](void* memory, SQLLEN size)
    { return SQLGetData(statement_.GetHandle(), index + 1, SQL_C_BINARY, memory, size, &indicator); };

    // A call without room tells the length at no cost: the value then goes
    // in one call, where a first piece would cost its own round of the driver
    char none[1];
    SQLRETURN result = getData(none, 0);

    if (SQL_SUCCEEDED(result) && indicator == SQL_NULL_DATA)
    {
      return false;
    }
    else if (result == SQL_NO_DATA || (SQL_SUCCEEDED(result) && indicator == 0))
    {
      target.Reserve(0);
      return true;
    }
    else if (!SQL_SUCCEEDED(result))
    {
      FailReading();
    }
    else if (indicator == SQL_NO_TOTAL)
    {
      ReadPiecesInto(index, target);
      return true;
    }

    // SQLite's driver answers SQL_SUCCESS with the length and keeps the value for the next call
    const SQLLEN length = indicator;
    if (length < 0)
    {
      ThrowReadError();
    }
    result = getData(target.Reserve(length), length);
    if (!SQL_SUCCEEDED(result))
    {
      FailReading();
    }
    else if (result != SQL_SUCCESS || indicator != length)
    {
      // Not the length announced: never hand out a partial file
      ThrowReadError();
    }
    return true;
  }


  void OdbcResult::ReadPiecesInto(size_t index, IContentTarget& target)
  {
    std::unique_ptr<char[]> piece(new char[UNKNOWN_LENGTH_PIECE_SIZE]);
    SQLLEN indicator = 0;
    const auto getData = [&]()
    {
      return SQLGetData(statement_.GetHandle(), index + 1, SQL_C_BINARY, piece.get(), UNKNOWN_LENGTH_PIECE_SIZE,
                        &indicator);
    };

    Tolvane::ChunkedBuffer chunks;
    SQLRETURN result = getData();
    while (result == SQL_SUCCESS_WITH_INFO)
    {
      chunks.AddChunk(piece.get(), UNKNOWN_LENGTH_PIECE_SIZE);
      result = getData();
    }

    if (result != SQL_SUCCESS)
    {
      FailReading();
    }

    CheckPieceLength(indicator, chunks.GetNumBytes() > 0 ? 1 : 0, UNKNOWN_LENGTH_PIECE_SIZE);
    chunks.AddChunk(piece.get(), indicator);
    std::string joined;
    chunks.Flatten(joined);
    CopyInto(target, joined.data(), joined.size());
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
      // The length comes from the indicator and not from a search for the NUL, so a text
      // containing NUL characters keeps its full length.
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
      // The NUL must be left out, or it would end up inside the joined text. 2500000 characters
      // give two pieces of 1048575 and a last one of 402850, whose indicator does not count the
      // NUL.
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


  void OdbcResult::DecodeTextInto(size_t index, ContentForm form, uint64_t length, IContentTarget& target)
  {
    ContentDecoder decoder(form, length, target.Reserve(length));

    // The length is known: no call without room first (through the plug-in,
    // 16 MiB on PostgreSQL took 122.7 ms with one, 112.4 ms without). SQLite's
    // driver measures the rest of a text at every call: there one call (8 MiB:
    // 12.4 ms, in pieces 15.3 ms)
    const uint64_t textLength = decoder.GetTextLength();
    const size_t pieceLength = decoder.GetPieceLength(
        dialect_ == Dialect_SQLite ? textLength : std::min<uint64_t>(textLength, TEXT_PIECE_SIZE));
    std::unique_ptr<char[]> piece(new char[pieceLength + 1]);

    // Each piece ends with the driver's NUL beyond it; the first call also
    // tells what a text of no other length must have
    uint64_t done = 0;
    do
    {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(pieceLength, textLength - done));
      SQLLEN indicator = 0;
      const SQLRETURN result = SQLGetData(statement_.GetHandle(), index + 1, SQL_C_CHAR, piece.get(),
                                          static_cast<SQLLEN>(size + 1), &indicator);
      if (result == SQL_NO_DATA || (SQL_SUCCEEDED(result) && indicator == SQL_NULL_DATA))
      {
        decoder.CheckTextLength(done == 0 ? 0 : -1); // an empty text, as ReadText reads it
        return;
      }
      else if (!SQL_SUCCEEDED(result))
      {
        FailReading();
      }

      // What the driver says is left counts from here; where it does not say,
      // only the last piece may end the text
      const bool last = (done + size == textLength);
      const int64_t told =
          (indicator >= 0 ? static_cast<int64_t>(done) + indicator :
                            (indicator == SQL_NO_TOTAL && result != SQL_SUCCESS && !last ? textLength : -1));
      decoder.CheckTextLength(told);
      decoder.Decode(piece.get(), size);
      done += size;
    } while (done < textLength);
  }
}
