/*
 * Runs prepared statements through ODBC and checks both what the database ends up holding and
 * which errors are raised. One fixture repeats its tests for each product, the other uses SQLite
 * alone for refused parameters; both create a table before the test body starts. Writes go through
 * a prepared statement inside a committed transaction, and the outcome is then read back with the
 * database's own client, with a second prepared statement, or with both. The commit has to come
 * first, because the native client does not share the test's transaction.
 */
#include "OdbcTestSupport.h"

#include <Core/TolvaneException.h>
#include <Framework/Common/NullValue.h>

#include <gtest/gtest.h>

using namespace OdbcTests;
using namespace TolvaneTestSupport;
using namespace TolvaneDatabases;
using Tolvane::ErrorCode;
using Tolvane::TolvaneException;

namespace
{
  class OdbcPreparedStatements : public testing::TestWithParam<Product>
  {
  protected:
    OdbcPreparedStatements() :
      database_(GetParam()),
      connection_(environment_, database_.GetConnectionString())
    {
      // The binary column type differs between products, so its name comes from the test database.
      connection_.ExecuteMultiLines(std::string("CREATE TABLE files(id BIGINT, name VARCHAR(64), content ") +
                                    database_.GetBinaryType() + ")");
    }

    std::unique_ptr<OdbcPreparedStatement> PrepareInsert()
    {
      return Prepare(
          connection_, "INSERT INTO files VALUES(${id}, ${name}, ${content})",
          { { "id", ValueType_Integer64 }, { "name", ValueType_Utf8String }, { "content", ValueType_InputFile } });
    }

    // When execution throws, the commit is skipped and the exception reaches the caller, so a
    // refused row is not committed.
    void Execute(OdbcPreparedStatement& statement, const Dictionary& parameters)
    {
      std::unique_ptr<ITransaction> transaction(connection_.CreateTransaction(TransactionType_ReadWrite));
      transaction->ExecuteWithoutResult(statement, parameters);
      transaction->Commit();
    }

    // The order matters: the connection is built from the environment and the database, so it
    // comes last and is destroyed first.
    OdbcEnvironment environment_;
    TestDatabase database_;
    OdbcDatabase connection_;
  };


  // One row to insert and to look up again. When a null flag is set, the matching value is ignored
  // and NULL is bound instead.
  struct Row
  {
    const char* label;
    bool isIdNull;
    int64_t id;
    bool isNameNull;
    std::string name;
    std::string content;
    // Differs from the bound name when text contains a NUL: the five bytes of "ab", NUL, "cd" are
    // expected back as "ab". A NULL name is expected back as an empty string.
    std::string storedName; // what the database holds
  };
}


TEST_P(OdbcPreparedStatements, EveryKindOfBoundValueReachesTheDatabaseIntact)
{
  // Ids must be distinct, since the lookups below expect one row for each. The large binary is
  // 3145735 bytes, an odd size that no even chunk size divides, so its last piece is a partial
  // one. The negative id is one above the lowest 64-bit value.
  const Row rows[] = { { "integer, text and binary", false, 1, false, "abc", "\x01\x00\x02", "abc" },
                       { "NULL text", false, 2, true, "", "x", "" },
                       { "empty text", false, 3, false, "", "x", "" },
                       { "text with a NUL inside", false, 4, false, std::string("ab\0cd", 5), "x", "ab" },
                       { "empty binary", false, 5, false, "e", "", "e" },
                       { "large binary", false, 6, false, "l", MakeBinary(3 * 1024 * 1024 + 7), "l" },
                       { "negative integer", false, -9223372036854775807LL, false, "n", "x", "n" },
                       { "NULL integer", true, 0, false, "null id", "x", "null id" } };

  // A single statement serves all rows, so a value or NULL flag left over from one execution would
  // show up in the next, as when the NULL name is followed by an empty one.
  std::unique_ptr<OdbcPreparedStatement> insert = PrepareInsert();
  for (const Row& row : rows)
  {
    Dictionary parameters;
    row.isIdNull ? parameters.SetNullValue("id") : parameters.SetIntegerValue("id", row.id);
    row.isNameNull ? parameters.SetNullValue("name") : parameters.SetUtf8Value("name", row.name);
    parameters.SetFileValue("content", row.content);
    Execute(*insert, parameters);
  }

  // The database's own client tells NULL from empty, which a read through ODBC does not
  EXPECT_EQ("2\n", database_.RunNative("SELECT id FROM files WHERE name IS NULL;"));
  EXPECT_EQ("3\n", database_.RunNative("SELECT id FROM files WHERE name = '';"));
  EXPECT_EQ("5\n", database_.RunNative("SELECT id FROM files WHERE content IS NOT NULL AND LENGTH(content) = 0;"));
  // The row without an id can only be checked here, since the range query below cannot find it.
  EXPECT_EQ("null id\n", database_.RunNative("SELECT name FROM files WHERE id IS NULL;"));

  // Each id is bound twice here: both markers must get it
  std::unique_ptr<OdbcPreparedStatement> select =
      Prepare(connection_, "SELECT name, content FROM files WHERE id >= ${id} AND id <= ${id}",
              { { "id", ValueType_Integer64 } });
  std::unique_ptr<ITransaction> transaction(connection_.CreateTransaction(TransactionType_ReadOnly));
  for (const Row& row : rows)
  {
    // Comparing with NULL is never true in SQL, so no bound id would select this row.
    if (row.isIdNull)
    {
      continue;
    }

    Dictionary parameters;
    parameters.SetIntegerValue("id", row.id);
    std::unique_ptr<IResult> result(transaction->Execute(*select, parameters));
    ASSERT_FALSE(result->IsDone()) << row.label;
    EXPECT_EQ(row.storedName, GetContent(result->GetField(0))) << row.label;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(row.content == GetContent(result->GetField(1))) << row.label;
    // Moving past the first row must reach the end, which proves that both markers received the
    // same id: a wrong bound would match no row or several.
    result->Next();
    EXPECT_TRUE(result->IsDone()) << row.label;
  }
  transaction->Commit();
}


// An integer is bound to the text parameter first, which must throw. The same statement then runs
// with valid values, and the final query expects only that second row, so the failed attempt must
// leave neither a row nor a broken statement behind.
TEST_P(OdbcPreparedStatements, StatementIsReusableAfterAFailedExecution)
{
  std::unique_ptr<OdbcPreparedStatement> insert = PrepareInsert();

  Dictionary wrong;
  wrong.SetIntegerValue("id", 1);
  wrong.SetIntegerValue("name", 2);
  wrong.SetFileValue("content", "x");
  EXPECT_THROW(Execute(*insert, wrong), TolvaneException);

  Dictionary right;
  right.SetIntegerValue("id", 1);
  right.SetUtf8Value("name", "kept");
  right.SetFileValue("content", "x");
  Execute(*insert, right);

  EXPECT_EQ("kept\n", database_.RunNative("SELECT name FROM files;"));
}


TEST_P(OdbcPreparedStatements, DeletingNoRowSucceedsWithAnEmptyResult)
{
  std::unique_ptr<OdbcPreparedStatement> remove =
      Prepare(connection_, "DELETE FROM files WHERE id=${id}", { { "id", ValueType_Integer64 } });
  Dictionary parameters;
  parameters.SetIntegerValue("id", 42);

  std::unique_ptr<ITransaction> transaction(connection_.CreateTransaction(TransactionType_ReadWrite));
  std::unique_ptr<IResult> result(transaction->Execute(*remove, parameters));
  EXPECT_EQ(0u, result->GetFieldsCount());
  // The result is released before the commit, so it does not outlive the transaction that produced
  // it.
  result.reset();
  transaction->Commit();
}


TEST_P(OdbcPreparedStatements, AutoincrementArgumentIsWrittenForTheProductAndParametersStayMarkers)
{
  // Indexed by the numeric value of the product, so the entries must keep the order of the
  // enumeration, and a new product needs its own entry.
  const char* const creations[] = { "CREATE TABLE numbered(id INTEGER PRIMARY KEY, name VARCHAR(64))",
                                    "CREATE TABLE numbered(id SERIAL PRIMARY KEY, name VARCHAR(64))",
                                    "CREATE TABLE numbered(id INTEGER AUTO_INCREMENT PRIMARY KEY, name VARCHAR(64))" };
  connection_.ExecuteMultiLines(creations[static_cast<size_t>(GetParam())]);

  // No comma follows the autoincrement argument, so its replacement has to bring one along with
  // the value for the id column. It is not declared as a parameter either; only the name is bound.
  std::unique_ptr<OdbcPreparedStatement> insert = Prepare(
      connection_, "INSERT INTO numbered VALUES(${AUTOINCREMENT} ${name})", { { "name", ValueType_Utf8String } });
  for (const char* name : { "first", "second" })
  {
    Dictionary parameters;
    parameters.SetUtf8Value("name", name);
    Execute(*insert, parameters);
  }

  // No id was bound, so 1 and 2 come from the database's own numbering. For MariaDB the query
  // joins the columns with a bar itself, to give the same text as the other clients.
  EXPECT_EQ("1|first\n2|second\n", database_.RunNative(GetParam() == Product::MariaDB ?
                                                           "SELECT CONCAT(id, '|', name) FROM numbered ORDER BY id;" :
                                                           "SELECT id, name FROM numbered ORDER BY id;"));
}


// Each TEST_P above runs once for every product that AllProducts() returns.
INSTANTIATE_TEST_SUITE_P(Products, OdbcPreparedStatements, testing::ValuesIn(AllProducts()), PrintProduct);


namespace
{
  // The table has one column for each parameter type that the error cases bind: integer, text and
  // file.
  class OdbcPreparedStatementErrors : public testing::Test
  {
  protected:
    OdbcPreparedStatementErrors() :
      database_(Product::SQLite),
      connection_(environment_, database_.GetConnectionString())
    {
      connection_.ExecuteMultiLines("CREATE TABLE t(a INTEGER, b TEXT, c BLOB)");
    }

    OdbcEnvironment environment_;
    TestDatabase database_;
    OdbcDatabase connection_;
  };


  // The function pointer accepts the lambdas below because they capture nothing. Null details mean
  // that the exception must carry none, not that they go unchecked.
  struct ExecutionErrorCase
  {
    const char* label;
    void (*fill)(Dictionary&);
    ErrorCode code;
    const char* details; // null: none
  };
}


// All cases share one statement, so a refusal must not spoil the next case. Each one has a single
// fault, and returning from the execution at all counts as a failure. The closing query confirms
// that no case wrote a row.
TEST_F(OdbcPreparedStatementErrors, ExecutionRefusesMissingAndMistypedValues)
{
  const ExecutionErrorCase cases[] = {
    { "missing parameter",
      [](Dictionary& d)
      {
        d.SetIntegerValue("a", 1);
        d.SetFileValue("c", "x");
      },
      ErrorCode::ErrorCode_InexistentItem, "Missing parameter to SQL prepared statement: b" },
    { "integer for a text",
      [](Dictionary& d)
      {
        d.SetIntegerValue("a", 1);
        d.SetIntegerValue("b", 2);
        d.SetFileValue("c", "x");
      },
      ErrorCode::ErrorCode_BadParameterType, "Parameter \"b\" should be of type \"Utf8String\", found \"Integer64\"" },
    { "text for a file",
      [](Dictionary& d)
      {
        d.SetIntegerValue("a", 1);
        // An empty string is a valid text value, which leaves the third parameter as the only
        // wrong one.
        d.SetUtf8Value("b", "");
        d.SetUtf8Value("c", "x");
      },
      ErrorCode::ErrorCode_BadParameterType, "Parameter \"c\" should be of type \"InputFile\", found \"Utf8String\"" },
    { "NULL for a file",
      [](Dictionary& d)
      {
        d.SetIntegerValue("a", 1);
        d.SetUtf8Value("b", "");
        // NULL is accepted for integers and texts, as the insertion test shows, but a file
        // parameter refuses it with its own error code.
        d.SetNullValue("c");
      },
      ErrorCode::ErrorCode_NotImplemented, nullptr }
  };

  std::unique_ptr<OdbcPreparedStatement> insert =
      Prepare(connection_, "INSERT INTO t VALUES(${a}, ${b}, ${c})",
              { { "a", ValueType_Integer64 }, { "b", ValueType_Utf8String }, { "c", ValueType_InputFile } });

  for (const ExecutionErrorCase& c : cases)
  {
    Dictionary parameters;
    c.fill(parameters);
    try
    {
      std::unique_ptr<IResult> result(insert->Execute(parameters));
      ADD_FAILURE() << c.label << ": executed";
    }
    catch (const TolvaneException& e)
    {
      EXPECT_EQ(c.code, e.GetErrorCode()) << c.label;
      EXPECT_EQ(c.details != nullptr, e.HasDetails()) << c.label;
      if (c.details != nullptr && e.HasDetails())
      {
        EXPECT_STREQ(c.details, e.GetDetails()) << c.label;
      }
    }
  }

  EXPECT_EQ("", database_.RunNative("SELECT * FROM t;"));
}


// Here the refusal must come from compiling, before any value is supplied. The SQL stays the same
// on each pass and only the declared type changes, so the type alone causes the error.
TEST_F(OdbcPreparedStatementErrors, CompilationRefusesParametersThatCannotBeBound)
{
  for (ValueType type : { ValueType_BinaryString, ValueType_Null, ValueType_ResultFile })
  {
    Query query("SELECT * FROM t WHERE c=${c}");
    query.SetType("c", type);
    try
    {
      std::unique_ptr<IPrecompiledStatement> statement(connection_.Compile(query));
      ADD_FAILURE() << "compiled a parameter of type " << EnumerationToString(type);
    }
    catch (const TolvaneException& e)
    {
      EXPECT_EQ(ErrorCode::ErrorCode_NotImplemented, e.GetErrorCode()) << EnumerationToString(type);
    }
  }
}
