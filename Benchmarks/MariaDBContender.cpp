/*
 * Keeps objects as rows of the StorageArea table, over one MariaDB connection and three statements
 * prepared in advance. The constructor connects, sets up the session and prepares; after that an
 * operation binds its values, executes and ends its transaction. Inserts are driven by
 * NativeContender, which calls Insert and then Commit or Rollback, whereas Read and Remove commit
 * by themselves. The statements depend on the table, so replacing the table means closing and
 * preparing them again.
 */
#include "MariaDBContender.h"

#include "StorageAreaTable.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace TolvaneBenchmarks
{
  namespace
  {
    // As large as the test server allows, for the largest objects
    const unsigned long MaxPacketSize = 1024UL * 1024 * 1024;
  } // namespace


  MariaDBContender::MariaDBContender(const MariaDBServer& server) :
    connection_(mysql_init(nullptr))
  {
    Check(connection_ != nullptr, "mysql_init");
    // Must be set between mysql_init and mysql_real_connect, since the connection takes its limits
    // when it is opened.
    mysql_optionsv(connection_.get(), MYSQL_OPT_MAX_ALLOWED_PACKET, &MaxPacketSize);
    Check(mysql_real_connect(connection_.get(), server.host.c_str(), server.user.c_str(), server.password.c_str(),
                             server.database.c_str(), server.port, nullptr, 0) != nullptr,
          "connecting");
    // With autocommit off, a transaction lasts until an explicit commit or rollback, which lets a
    // bulk load put many inserts into one.
    Check(mysql_autocommit(connection_.get(), 0) == 0, "switching autocommit off");
    Execute("SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE");
    PrepareStatements();
  }


  // The handle is null only when mysql_init itself failed; there is then no connection to ask for
  // a message.
  void MariaDBContender::Check(bool succeeded, const std::string& what) const
  {
    if (!succeeded)
    {
      throw std::runtime_error("Connector/C: " + what +
                               " failed: " + (connection_ ? mysql_error(connection_.get()) : "out of memory"));
    }
  }


  // The statement calls return 0 on success and keep their error text in the statement, not in the
  // connection.
  void MariaDBContender::Check(const Statement& statement, int code, const std::string& what) const
  {
    if (code != 0)
    {
      throw std::runtime_error("Connector/C: " + what + " failed: " + mysql_stmt_error(statement.get()));
    }
  }


  // Whatever rows the statement returns are dropped, so that the connection stays usable
  void MariaDBContender::Execute(const std::string& sql)
  {
    Check(mysql_real_query(connection_.get(), sql.c_str(), sql.size()) == 0, sql);
    // ANALYZE TABLE returns rows, CREATE TABLE does not. In the second case the stored result is
    // null, and freeing null does nothing.
    mysql_free_result(mysql_store_result(connection_.get()));
  }


  MariaDBContender::Statement MariaDBContender::Prepare(const std::string& sql)
  {
    Statement statement(mysql_stmt_init(connection_.get()));
    Check(statement != nullptr, "mysql_stmt_init");
    Check(statement, mysql_stmt_prepare(statement.get(), sql.c_str(), sql.size()), sql);
    return statement;
  }


  void MariaDBContender::PrepareStatements()
  {
    // The table must exist before the statements are prepared, because the server resolves its
    // columns at that point.
    Execute(CreateStorageAreaSql(TolvaneDatabases::Dialect_MySQL));
    Commit();
    insert_ = Prepare("INSERT INTO StorageArea VALUES (?, ?, ?)");
    select_ = Prepare("SELECT content FROM StorageArea WHERE uuid=? AND type=?");
    delete_ = Prepare("DELETE FROM StorageArea WHERE uuid=? AND type=?");
  }


  // Autocommit is off: the first statement opens the transaction
  void MariaDBContender::Begin()
  {
  }


  void MariaDBContender::Commit()
  {
    Check(mysql_commit(connection_.get()) == 0, "commit");
  }


  void MariaDBContender::Rollback() noexcept
  {
    // The result is ignored, as the caller is already passing on the original failure.
    mysql_rollback(connection_.get());
  }


  void MariaDBContender::Bind(const Statement& statement, const std::string& uuid, const void* content, size_t size)
  {
    // Static because the statement keeps only the address and reads the value at execution, after
    // this method has returned. For the same reason uuid and content must stay alive until the
    // caller has executed.
    static const int type = ContentType;
    MYSQL_BIND parameters[3];
    // Zeroed fields stand for the defaults: not null, signed, and the length taken from
    // buffer_length.
    std::memset(parameters, 0, sizeof(parameters));
    unsigned int count = 0;
    parameters[count].buffer_type = MYSQL_TYPE_STRING;
    parameters[count].buffer = const_cast<char*>(uuid.data());
    parameters[count++].buffer_length = uuid.size();
    if (content != nullptr)
    {
      parameters[count].buffer_type = MYSQL_TYPE_LONG_BLOB;
      parameters[count].buffer = const_cast<void*>(content);
      parameters[count++].buffer_length = size;
    }
    parameters[count].buffer_type = MYSQL_TYPE_LONG;
    parameters[count++].buffer = const_cast<int*>(&type);
    Check(statement, mysql_stmt_bind_param(statement.get(), parameters), "binding");
  }


  void MariaDBContender::Insert(const std::string& uuid, const void* content, size_t size)
  {
    // A null content tells Bind to leave the parameter out, so an empty object, whose pointer may
    // be null, is given a non-null one. Three parameters are bound in either case.
    Bind(insert_, uuid, size == 0 ? "" : content, size);
    Check(insert_, mysql_stmt_execute(insert_.get()), "inserting");
  }


  Buffer MariaDBContender::Read(const std::string& uuid)
  {
    Bind(select_, uuid, nullptr, 0);
    Check(select_, mysql_stmt_execute(select_.get()), "selecting");
    unsigned long length = 0;
    MYSQL_BIND column;
    std::memset(&column, 0, sizeof(column));
    column.buffer_type = MYSQL_TYPE_LONG_BLOB;
    column.length = &length;
    Check(select_, mysql_stmt_bind_result(select_.get(), &column), "binding the result");
    // The column is bound with a buffer of size 0, so a non-empty value is reported as truncated
    // and only its length arrives. For an empty value the fetch returns 0.
    const int fetched = mysql_stmt_fetch(select_.get());
    Buffer content;
    if (fetched == 0 || fetched == MYSQL_DATA_TRUNCATED)
    {
      // The length is known once the row is there: the content is fetched straight into its buffer
      content = Buffer(length);
      column.buffer = content.Data();
      column.buffer_length = length;
      Check(select_, length == 0 ? 0 : mysql_stmt_fetch_column(select_.get(), &column, 0, 0), "fetching the content");
    }
    // The result is freed and the transaction ended before errors are reported, so a missing
    // object leaves the connection ready for the next operation.
    mysql_stmt_free_result(select_.get());
    Commit();
    if (fetched == MYSQL_NO_DATA)
    {
      throw std::runtime_error("Connector/C: no object " + uuid);
    }
    // Truncation is the expected outcome here; other non-zero codes are errors.
    Check(select_, fetched == MYSQL_DATA_TRUNCATED ? 0 : fetched, "fetching");
    return content;
  }


  void MariaDBContender::Remove(const std::string& uuid)
  {
    Bind(delete_, uuid, nullptr, 0);
    Check(delete_, mysql_stmt_execute(delete_.get()), "deleting");
    Commit();
  }


  void MariaDBContender::ResetTable()
  {
    // Closes the statements before their table is dropped; PrepareStatements then creates the
    // table and prepares all three anew.
    insert_.reset();
    select_.reset();
    delete_.reset();
    Execute("DROP TABLE IF EXISTS StorageArea");
    PrepareStatements();
  }


  void MariaDBContender::Analyze()
  {
    Execute("ANALYZE TABLE StorageArea");
  }
} // namespace TolvaneBenchmarks
