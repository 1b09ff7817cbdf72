/*
 * Times libpq itself on the benchmark's table. The constructor connects, sets the isolation level,
 * then creates the table and prepares the named statements. Read and Remove open and close their
 * own transaction, while Insert relies on Begin and Commit around it. Each statement goes through
 * Execute or Run, and both pass their result to Check, which turns a failure into an exception;
 * Rollback alone drops its result unchecked.
 */
#include "PostgreSQLContender.h"

#include "StorageAreaTable.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace TolvaneBenchmarks
{
  namespace
  {
    const char* const InsertStatement = "insert_object";
    const char* const SelectStatement = "select_object";
    const char* const DeleteStatement = "delete_object";
  } // namespace


  PostgreSQLContender::PostgreSQLContender(const std::map<std::string, std::string>& parameters)
  {
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : parameters)
    {
      // The pointers borrow from the map's own strings, which the reference binding keeps in place
      // until the connection call returns.
      keywords.push_back(keyword.c_str());
      values.push_back(value.c_str());
    }
    // libpq takes no count: it stops at the null keyword.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The handle takes the connection before its status is known, because a failed attempt also
    // returns an object that holds the error text and needs PQfinish.
    connection_.reset(PQconnectdbParams(keywords.data(), values.data(), 0));
    if (PQstatus(connection_.get()) != CONNECTION_OK)
    {
      throw std::runtime_error(std::string("libpq: cannot connect: ") + PQerrorMessage(connection_.get()));
    }
    Execute("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL SERIALIZABLE");
    PrepareStatements();
  }


  PostgreSQLContender::Result
  PostgreSQLContender::Check(PGresult* result, ExecStatusType expected, const std::string& what) const
  {
    // Ownership comes first, so that the throw below still clears the result.
    Result owned(result);
    if (PQresultStatus(result) != expected)
    {
      throw std::runtime_error("libpq: " + what + " failed: " + PQerrorMessage(connection_.get()));
    }
    return owned;
  }


  void PostgreSQLContender::Execute(const std::string& sql)
  {
    Check(PQexec(connection_.get(), sql.c_str()), PGRES_COMMAND_OK, sql);
  }


  void PostgreSQLContender::PrepareStatements()
  {
    Execute(CreateStorageAreaSql(TolvaneDatabases::Dialect_PostgreSQL));
    // ResetTable comes here again on the same session, where the three names are still taken and
    // preparing them again would fail.
    Execute("DEALLOCATE ALL");
    // The server resolves the table while preparing, so the table must exist by now. No column
    // list is given: the columns must stand in the order in which Run sends them, uuid, content,
    // type.
    Check(PQprepare(connection_.get(), InsertStatement, "INSERT INTO StorageArea VALUES ($1, $2, $3)", 3, nullptr),
          PGRES_COMMAND_OK, "preparing the insertion");
    Check(PQprepare(connection_.get(), SelectStatement, "SELECT content FROM StorageArea WHERE uuid=$1 AND type=$2", 2,
                    nullptr),
          PGRES_COMMAND_OK, "preparing the selection");
    Check(
        PQprepare(connection_.get(), DeleteStatement, "DELETE FROM StorageArea WHERE uuid=$1 AND type=$2", 2, nullptr),
        PGRES_COMMAND_OK, "preparing the deletion");
  }


  // Every parameter in binary: the uuid's bytes, the content's bytes, the type in network order.
  // A null content means the statement has none: the type is then the second parameter.
  PostgreSQLContender::Result PostgreSQLContender::Run(
      const char* name, ExecStatusType expected, const std::string& uuid, const void* content, size_t size)
  {
    const uint32_t type = htonl(static_cast<uint32_t>(ContentType));
    std::vector<const char*> values = { uuid.c_str() };
    std::vector<int> lengths = { static_cast<int>(uuid.size()) };
    if (content != nullptr)
    {
      values.push_back(static_cast<const char*>(content));
      lengths.push_back(static_cast<int>(size));
    }
    // Only the address is stored, so type must live until PQexecPrepared returns.
    values.push_back(reinterpret_cast<const char*>(&type));
    lengths.push_back(sizeof(type));
    // Format 1 is binary for each parameter, and the last argument below asks for binary results,
    // which Read copies without decoding.
    const std::vector<int> formats(values.size(), 1);
    PGresult* result = PQexecPrepared(connection_.get(), name, static_cast<int>(values.size()), values.data(),
                                      lengths.data(), formats.data(), 1);
    return Check(result, expected, name);
  }


  void PostgreSQLContender::Begin()
  {
    Execute("BEGIN");
  }


  void PostgreSQLContender::Insert(const std::string& uuid, const void* content, size_t size)
  {
    // An empty file may come with a null pointer, which Run would take for a statement of two
    // parameters. Any other pointer does, as no byte is read at length 0.
    Run(InsertStatement, PGRES_COMMAND_OK, uuid, size == 0 ? "" : content, size);
  }


  void PostgreSQLContender::Commit()
  {
    Execute("COMMIT");
  }


  void PostgreSQLContender::Rollback() noexcept
  {
    PQclear(PQexec(connection_.get(), "ROLLBACK"));
  }


  Buffer PostgreSQLContender::Read(const std::string& uuid)
  {
    Execute("BEGIN");
    Result result = Run(SelectStatement, PGRES_TUPLES_OK, uuid, nullptr, 0);
    Execute("COMMIT");
    // Checked after COMMIT, so that a missing object leaves no transaction open. The result lives
    // in the client's memory and outlasts the transaction.
    if (PQntuples(result.get()) != 1)
    {
      throw std::runtime_error("libpq: no object " + uuid);
    }
    Buffer content(static_cast<size_t>(PQgetlength(result.get(), 0, 0)));
    std::memcpy(content.Data(), PQgetvalue(result.get(), 0, 0), content.Size());
    return content;
  }


  void PostgreSQLContender::Remove(const std::string& uuid)
  {
    Execute("BEGIN");
    Run(DeleteStatement, PGRES_COMMAND_OK, uuid, nullptr, 0);
    Execute("COMMIT");
  }


  void PostgreSQLContender::ResetTable()
  {
    Execute("DROP TABLE IF EXISTS StorageArea");
    PrepareStatements();
  }


  void PostgreSQLContender::Analyze()
  {
    // PostgreSQL refuses VACUUM inside a transaction block, so this must not run between Begin and
    // Commit.
    Execute("VACUUM ANALYZE StorageArea");
  }
} // namespace TolvaneBenchmarks
