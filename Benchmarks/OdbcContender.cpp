/*
 * Stores, reads and deletes objects through an ODBC driver, with statements prepared once and
 * bound again for each operation. Writes go through ExecuteAndCommit, which repeats a transaction
 * the server cancelled for a serialization conflict. Reads execute, fetch one row, pull the
 * content out with SQLGetData, close the cursor and commit. Range reads share ExecuteRange, which
 * leaves the cursor open on the row for its caller to finish. Bound values are read by the driver
 * at execution, so they live in members or in the caller's arguments until then.
 */
#include "OdbcContender.h"

#include <sqlext.h>

#include <algorithm>
#include <stdexcept>

namespace TolvaneBenchmarks
{
  namespace
  {
    // 1 MiB: the most that one SQLPutData sends, or that one SQLGetData of ReadContent asks for,
    // and the step by which a read buffer of unknown final size grows.
    const size_t PieceSize = 1024 * 1024;

    // Counts attempts, the first included: the conflict of attempt 100 is passed on.
    const int MaxRepetitions = 100;

    // Collects the handle's diagnostic records, numbered from 1, until there are no more. One
    // record with SQLSTATE 40001, a serialization failure, is enough to set conflict. A state is
    // five characters and a NUL; a message longer than the buffer is cut, which still counts as
    // success, so the loop goes on.
    std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, bool& conflict)
    {
      std::string text;
      conflict = false;
      SQLCHAR state[6];
      SQLCHAR message[1024];
      SQLINTEGER native;
      SQLSMALLINT length;
      for (SQLSMALLINT record = 1;
           SQL_SUCCEEDED(SQLGetDiagRec(type, handle, record, state, &native, message, sizeof(message), &length));
           record++)
      {
        text += std::string(" [") + reinterpret_cast<char*>(state) + "] " + reinterpret_cast<char*>(message);
        conflict = conflict || std::string(reinterpret_cast<char*>(state)) == "40001";
      }
      return text;
    }
  } // namespace


  // If the allocation fails, the constructor throws and the destructor does not run, so there is
  // no handle to free.
  OdbcContender::Handle::Handle(SQLSMALLINT type, SQLHANDLE parent) :
    type_(type),
    handle_(SQL_NULL_HANDLE)
  {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_)))
    {
      throw std::runtime_error("Cannot allocate an ODBC handle of type " + std::to_string(type));
    }
  }


  OdbcContender::Handle::~Handle()
  {
    SQLFreeHandle(type_, handle_);
  }


  // SQL_SUCCESS and SQL_SUCCESS_WITH_INFO pass. SQL_NO_DATA and SQL_NEED_DATA count as failures,
  // so callers that expect them must sort them out first. The handle has to be the one the call
  // was made on, as its diagnostics are read here. Conflicts get a type of their own, by which
  // ExecuteAndCommit recognises what it may repeat.
  void OdbcContender::Handle::Check(SQLRETURN code, const std::string& what) const
  {
    if (!SQL_SUCCEEDED(code))
    {
      bool conflict = false;
      const std::string message = "ODBC: " + what + " failed:" + Diagnostics(type_, handle_, conflict);
      if (conflict)
      {
        throw Conflict(message);
      }
      throw std::runtime_error(message);
    }
  }


  OdbcContender::Environment::Environment() :
    handle_(SQL_HANDLE_ENV, SQL_NULL_HANDLE)
  {
    // The version has to be declared before a connection handle can be allocated from the
    // environment.
    handle_.Check(SQLSetEnvAttr(handle_.Get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  "SQLSetEnvAttr");
  }


  OdbcContender::Connection::Connection(const Environment& environment, const std::string& connectionString) :
    handle_(SQL_HANDLE_DBC, environment.GetHandle().Get())
  {
    SQLCHAR completed[2048];
    SQLSMALLINT length;
    // With SQL_DRIVER_NOPROMPT an incomplete connection string is an error and does not open a
    // dialog.
    handle_.Check(SQLDriverConnect(handle_.Get(), nullptr,
                                   reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())), SQL_NTS,
                                   completed, sizeof(completed), &length, SQL_DRIVER_NOPROMPT),
                  "SQLDriverConnect");
  }


  OdbcContender::Connection::~Connection()
  {
    // Runs before the member handle is destroyed: a connection must be disconnected before its
    // handle can be freed.
    SQLDisconnect(handle_.Get());
  }


  OdbcContender::OdbcContender(const std::string& connectionString) :
    connection_(environment_, connectionString),
    type_(ContentType),
    contentLength_(0),
    sendsContentAtExecution_(false),
    content_(nullptr),
    contentSize_(0),
    rangeStart_(0),
    rangeLength_(0)
  {
    const Handle& connection = connection_.GetHandle();
    // Set while no transaction is open, as the isolation level cannot be changed within one.
    connection.Check(SQLSetConnectAttr(connection.Get(), SQL_ATTR_TXN_ISOLATION,
                                       reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), SQL_NTS),
                     "setting the isolation level");
    connection.Check(SQLSetConnectAttr(connection.Get(), SQL_ATTR_AUTOCOMMIT,
                                       reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
                     "switching autocommit off");
    SQLCHAR product[64] = { 0 };
    connection.Check(SQLGetInfo(connection.Get(), SQL_DBMS_NAME, product, sizeof(product), nullptr), "SQLGetInfo");
    const std::string name = reinterpret_cast<const char*>(product);
    // Decides how Create passes the content: for these two names in pieces during execution, for
    // other products as one block of memory bound in advance.
    sendsContentAtExecution_ = (name == "MariaDB" || name == "MySQL");
    insert_ = Prepare("INSERT INTO StorageArea VALUES (?, ?, ?)");
    select_ = Prepare("SELECT content FROM StorageArea WHERE uuid=? AND type=?");
    delete_ = Prepare("DELETE FROM StorageArea WHERE uuid=? AND type=?");
  }


  // If preparing fails, the unique_ptr frees the new handle while the exception passes.
  std::unique_ptr<OdbcContender::Handle> OdbcContender::Prepare(const std::string& sql)
  {
    auto statement = std::make_unique<Handle>(SQL_HANDLE_STMT, connection_.GetHandle().Get());
    statement->Check(SQLPrepare(statement->Get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
                     "SQLPrepare of " + sql);
    return statement;
  }


  // Bound as the plug-in binds them: the uuid read up to its NUL, the type as a 64-bit integer
  void OdbcContender::BindUuid(const Handle& statement, SQLUSMALLINT number, const std::string& uuid)
  {
    // Only the address is bound, so uuid must outlive the execution. Each operation binds again
    // because its string lies elsewhere.
    statement.Check(SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0,
                                     const_cast<char*>(uuid.c_str()), uuid.size(), nullptr),
                    "binding the uuid");
  }


  void OdbcContender::BindType(const Handle& statement, SQLUSMALLINT number)
  {
    // type_ is a member, so its address stays valid from binding to execution.
    statement.Check(SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &type_,
                                     sizeof(type_), nullptr),
                    "binding the type");
  }


  void OdbcContender::Execute(const Handle& statement)
  {
    SQLRETURN code = SQLExecute(statement.Get());
    // Returned when a parameter was bound as data at execution; the statement has not run yet and
    // waits for its content.
    if (code == SQL_NEED_DATA)
    {
      code = SendContent(statement);
    }
    // A DELETE that matches no row answers SQL_NO_DATA in ODBC 3. It is accepted, so removing an
    // object that does not exist is no error here.
    if (code != SQL_NO_DATA)
    {
      statement.Check(code, "SQLExecute");
    }
  }


  // The first SQLParamData asks for the content; the call after the last piece runs the statement
  // and returns its real result, which Execute checks. The token is not looked at, since only the
  // content is bound this way.
  SQLRETURN OdbcContender::SendContent(const Handle& statement)
  {
    SQLPOINTER token;
    SQLRETURN code;
    while ((code = SQLParamData(statement.Get(), &token)) == SQL_NEED_DATA)
    {
      size_t sent = 0;
      // Runs at least once, so empty content is still sent, as one piece of 0 bytes. 2.5 MiB goes
      // out as pieces of 1, 1 and 0.5 MiB.
      do
      {
        const size_t piece = std::min(PieceSize, contentSize_ - sent);
        statement.Check(SQLPutData(statement.Get(), const_cast<char*>(content_ + sent), static_cast<SQLLEN>(piece)),
                        "SQLPutData");
        sent += piece;
      } while (sent < contentSize_);
    }
    return code;
  }


  void OdbcContender::Commit()
  {
    const Handle& connection = connection_.GetHandle();
    // A server may report a serialization conflict only at commit; checked on the connection, it
    // becomes a Conflict like one raised by the statement.
    connection.Check(SQLEndTran(SQL_HANDLE_DBC, connection.Get(), SQL_COMMIT), "SQLEndTran");
  }


  // A serializable server may cancel a writer of its own uuid as a pivot of
  // other transactions: like any correct client, and like the plug-in, repeat it
  void OdbcContender::ExecuteAndCommit(const Handle& statement)
  {
    for (int repetition = 1;; repetition++)
    {
      try
      {
        // Repeating needs no new binding: the parameters still point to the same values, and
        // SendContent starts again from the first byte.
        Execute(statement);
        Commit();
        return;
      }
      catch (const Conflict&)
      {
        const Handle& connection = connection_.GetHandle();
        // The cancelled transaction has to be ended before the statement can run in a new one.
        SQLEndTran(SQL_HANDLE_DBC, connection.Get(), SQL_ROLLBACK);
        if (repetition == MaxRepetitions)
        {
          throw;
        }
      }
    }
  }


  void OdbcContender::Create(const std::string& uuid, const void* content, size_t size)
  {
    // Stands in for the content of an empty object, whose pointer may be null, so that the driver
    // gets a valid address. Static, as it is read after binding.
    static const char empty[1] = { 0 };
    content_ = (size == 0 ? empty : static_cast<const char*>(content));
    contentSize_ = size;
    // For data at execution the macro encodes the size as a negative number: 3 bytes become -103,
    // 0 bytes -100. Otherwise it is the plain size. The driver reads it at execution, hence a
    // member and not a local variable.
    contentLength_ =
        (sendsContentAtExecution_ ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size)) : static_cast<SQLLEN>(size));
    BindUuid(*insert_, 1, uuid);
    insert_->Check(SQLBindParameter(insert_->Get(), 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, size, 0,
                                    const_cast<char*>(content_), 0, &contentLength_),
                   "binding the content");
    BindType(*insert_, 3);
    ExecuteAndCommit(*insert_);
  }


  // Takes a reference and not a copy, because the address of the caller's variable is what gets
  // bound.
  void OdbcContender::BindInteger(const Handle& statement, SQLUSMALLINT number, SQLBIGINT& value)
  {
    statement.Check(SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &value,
                                     sizeof(value), nullptr),
                    "binding an integer");
  }


  // Reads the column into target, which may start too small, and leaves it at exactly the size
  // received. With a 1 MiB buffer and a 3 MiB value, the first call fills 1 MiB and reports 3, the
  // buffer grows to 3, and two more calls fill it. The buffer has to be a resizable one.
  void OdbcContender::ReadContent(const Handle& statement, Buffer& target, SQLUSMALLINT column)
  {
    size_t filled = 0;
    for (;;)
    {
      // Reached when the driver does not tell the length, and when the caller passes an empty
      // buffer, so that SQLGetData has room to write into.
      if (target.Size() == filled)
      {
        target.Resize(filled + PieceSize);
      }
      const size_t room = std::min(PieceSize, target.Size() - filled);
      SQLLEN indicator = 0;
      const SQLRETURN code = SQLGetData(statement.Get(), column, SQL_C_BINARY, target.Data() + filled,
                                        static_cast<SQLLEN>(room), &indicator);
      if (code == SQL_SUCCESS)
      {
        // On the last call the indicator is the number of bytes just delivered, so this trims what
        // was not used. SQL NULL adds nothing.
        target.Resize(filled + (indicator == SQL_NULL_DATA ? 0 : static_cast<size_t>(indicator)));
        return;
      }
      if (code != SQL_SUCCESS_WITH_INFO)
      {
        statement.Check(code == SQL_NO_DATA ? SQL_ERROR : code, "SQLGetData");
      }
      // Once the driver tells the whole length, the rest lands in place
      if (indicator != SQL_NO_TOTAL && filled + static_cast<size_t>(indicator) > target.Size())
      {
        target.Resize(filled + static_cast<size_t>(indicator));
      }
      filled += room;
    }
  }


  void OdbcContender::FetchRow(const Handle& statement, const std::string& uuid)
  {
    const SQLRETURN fetched = SQLFetch(statement.Get());
    if (fetched == SQL_NO_DATA)
    {
      // A missing row still leaves a cursor and a transaction open. Both are ended before the
      // throw, so the prepared statement can be executed again.
      SQLCloseCursor(statement.Get());
      Commit();
      throw std::runtime_error("ODBC: no object " + uuid);
    }
    statement.Check(fetched, "SQLFetch");
  }


  Buffer OdbcContender::Read(const std::string& uuid)
  {
    BindUuid(*select_, 1, uuid);
    BindType(*select_, 2);
    Execute(*select_);
    FetchRow(*select_, uuid);
    // Objects of up to 1 MiB fit at once and need a single SQLGetData; ReadContent cuts the buffer
    // to the real size.
    Buffer content(PieceSize);
    ReadContent(*select_, content);
    // An open cursor would make the next execution of the same prepared statement fail.
    select_->Check(SQLCloseCursor(select_->Get()), "SQLCloseCursor");
    Commit();
    return content;
  }


  // Runs a range query and returns its statement with the cursor on the row, column 1, the file's
  // length, already read. The caller reads column 2, then closes the cursor and commits. The names
  // in parameters tell, in order, what each question mark of the SQL stands for.
  const OdbcContender::Handle& OdbcContender::ExecuteRange(const std::string& sql,
                                                           const std::vector<std::string>& parameters,
                                                           const std::string& uuid,
                                                           uint64_t start,
                                                           uint64_t length)
  {
    // Statements are kept by their SQL text, so a query is prepared on its first use only.
    std::unique_ptr<Handle>& range = ranges_[sql];
    if (range == nullptr)
    {
      range = Prepare(sql);
    }
    // SQL counts positions from 1, so start 0 becomes 1. Both values are members because the
    // driver reads them through bound addresses.
    rangeStart_ = static_cast<SQLBIGINT>(start + 1);
    rangeLength_ = static_cast<SQLBIGINT>(length);
    for (size_t i = 0; i < parameters.size(); i++)
    {
      const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
      const std::string& name = parameters[i];
      if (name == "uuid" || name == "asciiUuid") // the benchmark's uuids are ASCII
      {
        BindUuid(*range, number, uuid);
      }
      else if (name == "type")
      {
        BindType(*range, number);
      }
      else
      {
        // A name other than the ones tested, not just "length", gets the length.
        BindInteger(*range, number, name == "start" ? rangeStart_ : rangeLength_);
      }
    }
    Execute(*range);
    FetchRow(*range, uuid);
    SQLBIGINT fileLength = 0;
    SQLLEN indicator = 0;
    // Read before column 2, since many drivers deliver columns in ascending order only.
    range->Check(SQLGetData(range->Get(), 1, SQL_C_SBIGINT, &fileLength, sizeof(fileLength), &indicator),
                 "SQLGetData of the length");
    // For a file of 100 bytes, start 90 with length 10 passes, as the range may end exactly at the
    // end, and length 20 is refused.
    if (start + length > static_cast<uint64_t>(fileLength))
    {
      SQLCloseCursor(range->Get());
      Commit();
      throw std::runtime_error("ODBC: the range of " + uuid + " ends past the end of the file");
    }
    return *range;
  }


  Buffer OdbcContender::ReadRange(const std::string& sql,
                                  const std::vector<std::string>& parameters,
                                  const std::string& uuid,
                                  uint64_t start,
                                  uint64_t length)
  {
    const Handle& range = ExecuteRange(sql, parameters, uuid, start, length);
    Buffer content(static_cast<size_t>(length));
    ReadContent(range, content, 2);
    range.Check(SQLCloseCursor(range.Get()), "SQLCloseCursor");
    Commit();
    // ReadContent has set the size to what really arrived, so a short or overlong answer shows
    // here.
    if (content.Size() != length)
    {
      throw std::runtime_error("ODBC: the range of " + uuid + " came back with another length");
    }
    return content;
  }


  // Hands column 2 to a sink without a buffer of its own. With piece 0 the length is asked first
  // and the value then fetched whole; otherwise it comes in steps of piece bytes. The terminator
  // is the space a driver needs for the NUL after character data: it is added to the size given to
  // SQLGetData, so the memory from Room must have it on top of room.
  void OdbcContender::ReadColumn(const std::string& sql,
                                 const std::vector<std::string>& parameters,
                                 const std::string& uuid,
                                 uint64_t start,
                                 uint64_t length,
                                 SQLSMALLINT cType,
                                 SQLLEN terminator,
                                 size_t piece,
                                 IColumnSink& sink)
  {
    const Handle& range = ExecuteRange(sql, parameters, uuid, start, length);
    SQLLEN indicator = 0;
    SQLRETURN code = SQL_SUCCESS_WITH_INFO;
    SQLLEN total = SQL_NO_TOTAL;
    if (piece == 0)
    {
      char empty[1];
      // A buffer of size 0 takes no data but makes the driver report the length. A negative
      // indicator, for an unknown length or SQL NULL, is refused because the fetch below needs a
      // size.
      code = SQLGetData(range.Get(), 2, cType, empty, 0, &indicator);
      // SQLite's driver answers SQL_SUCCESS with the length, and keeps the value for the next call
      if (!SQL_SUCCEEDED(code) || indicator < 0)
      {
        range.Check(SQL_SUCCEEDED(code) ? SQL_ERROR : code, "SQLGetData of the length");
      }
      // Makes the loop run at least once, also when the driver answered the length query with
      // SQL_SUCCESS.
      code = SQL_SUCCESS_WITH_INFO;
      total = indicator;
    }
    while (code == SQL_SUCCESS_WITH_INFO)
    {
      const size_t room = (piece == 0 ? static_cast<size_t>(total) : piece);
      char* memory = sink.Room(room, total);
      code = SQLGetData(range.Get(), 2, cType, memory, static_cast<SQLLEN>(room) + terminator, &indicator);
      if (!SQL_SUCCEEDED(code))
      {
        range.Check(code == SQL_NO_DATA ? SQL_ERROR : code, "SQLGetData");
      }
      // What is still to come, as far as it is known. With pieces of 1000 bytes and a value of
      // 2500, the indicators 2500, 1500 and 500 give totals of 1500, 500 and then none.
      total = (code == SQL_SUCCESS || indicator == SQL_NO_TOTAL ? SQL_NO_TOTAL : indicator - static_cast<SQLLEN>(room));
      // A call that was cut short filled exactly room bytes; the last one delivered indicator
      // bytes, and SQL NULL, being negative, counts as 0.
      sink.Filled(code == SQL_SUCCESS ? static_cast<size_t>(std::max<SQLLEN>(indicator, 0)) : room);
    }
    range.Check(SQLCloseCursor(range.Get()), "SQLCloseCursor");
    Commit();
  }


  void OdbcContender::Remove(const std::string& uuid)
  {
    BindUuid(*delete_, 1, uuid);
    BindType(*delete_, 2);
    ExecuteAndCommit(*delete_);
  }


  // Returns the first column of the first row. A query without rows fails at the fetch, SQL NULL
  // gives an empty string, and text beyond 255 characters is cut, as the driver reports that as
  // success with information.
  std::string OdbcContender::QueryText(const std::string& sql)
  {
    Handle statement(SQL_HANDLE_STMT, connection_.GetHandle().Get());
    statement.Check(SQLExecDirect(statement.Get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
                    sql);
    statement.Check(SQLFetch(statement.Get()), "SQLFetch of " + sql);
    char text[256];
    SQLLEN indicator = 0;
    statement.Check(SQLGetData(statement.Get(), 1, SQL_C_CHAR, text, sizeof(text), &indicator), "SQLGetData of " + sql);
    SQLCloseCursor(statement.Get());
    Commit();
    return indicator == SQL_NULL_DATA ? "" : std::string(text);
  }
} // namespace TolvaneBenchmarks
