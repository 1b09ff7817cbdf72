/*
 * Checks how ODBC columns turn into values, from the type a column is given to the end of the
 * rows. The parameterised tests run against a real database per product: they create their tables
 * through the fixture's connection, prepare a SELECT, execute it and read fields from the result.
 * A statement is declared before its result, so the result is destroyed first. Two further tests
 * hold for PostgreSQL alone and open their own connection, while the last one calls the
 * classification function directly and needs no database.
 */
#include "OdbcTestSupport.h"

#include <Core/TolvaneException.h>
#include <Framework/Odbc/OdbcResult.h>

#include <boost/lexical_cast.hpp>

#include <gtest/gtest.h>

using namespace OdbcTests;
using namespace TolvaneTestSupport;
using namespace TolvaneDatabases;
using Tolvane::ErrorCode;
using Tolvane::TolvaneException;

namespace
{
  // Gives a test its own environment, database and open connection, for the product passed as the
  // parameter.
  class OdbcResults : public testing::TestWithParam<Product>
  {
  protected:
    // The connection needs both the environment and the connection string, so it is initialised
    // last.
    OdbcResults() :
      database_(GetParam()),
      connection_(environment_, database_.GetConnectionString())
    {
    }

    // Runs a statement with one parameter and commits it. The SQL can be any that returns no rows:
    // the long value test passes UPDATE statements.
    void Insert(const std::string& sql, const std::string& name, ValueType type, const std::string& value)
    {
      // The parameter's type goes into the query before it is compiled, while its value follows at
      // execution.
      std::unique_ptr<OdbcPreparedStatement> insert = Prepare(connection_, sql, { { name, type } });
      Dictionary parameters;
      // A file parameter is set through its own setter; the other types used here travel as UTF-8
      // text.
      if (type == ValueType_InputFile)
      {
        parameters.SetFileValue(name, value);
      }
      else
      {
        parameters.SetUtf8Value(name, value);
      }
      std::unique_ptr<ITransaction> transaction(connection_.CreateTransaction(TransactionType_Implicit));
      transaction->ExecuteWithoutResult(*insert, parameters);
      transaction->Commit();
    }

    // Declaration order matters: members are built from top to bottom and destroyed in reverse, so
    // the connection closes before the database and the environment go away.
    OdbcEnvironment environment_;
    TestDatabase database_;
    OdbcDatabase connection_;
  };


  // One column type to try: how to declare it, a literal to store in it, and the value type
  // expected on reading.
  struct ColumnCase
  {
    const char* sqlType;
    const char* literal;
    ValueType read;
  };

  // The test compares with fixed contents, so a literal here must stand for 42, the word "text" or
  // the two bytes 00 FF, matching its expected type.
  std::vector<ColumnCase> GetColumnCases(Product product)
  {
    switch (product)
    {
      case Product::SQLite:
        return { { "INTEGER", "42", ValueType_Integer64 },
                 { "VARCHAR(10)", "'text'", ValueType_Utf8String },
                 { "TEXT", "'text'", ValueType_Utf8String },
                 { "BLOB", "X'00FF'", ValueType_BinaryString } };
      case Product::PostgreSQL:
        // NUMERIC(20) is expected to read as an integer although it arrives as decimal text. The
        // doubled backslash of the BYTEA literal reaches the server as a single one, giving
        // PostgreSQL's hexadecimal notation for 00 FF.
        return { { "INTEGER", "42", ValueType_Integer64 },        { "BIGINT", "42", ValueType_Integer64 },
                 { "BIGSERIAL", "42", ValueType_Integer64 },      { "VARCHAR(10)", "'text'", ValueType_Utf8String },
                 { "TEXT", "'text'", ValueType_Utf8String },      { "NUMERIC(20)", "42", ValueType_Integer64 },
                 { "BYTEA", "'\\x00ff'", ValueType_BinaryString } };
      default:
        return { { "INTEGER", "42", ValueType_Integer64 },
                 { "BIGINT", "42", ValueType_Integer64 },
                 { "VARCHAR(10)", "'text'", ValueType_Utf8String },
                 { "LONGBLOB", "X'00FF'", ValueType_BinaryString } };
    }
  }
}


TEST_P(OdbcResults, ColumnsOfTheProductsTypesReadAsTheirValues)
{
  for (const ColumnCase& c : GetColumnCases(GetParam()))
  {
    SCOPED_TRACE(c.sqlType);
    // The table name is reused by all cases, so the table of the previous case is dropped first.
    connection_.ExecuteMultiLines(std::string("DROP TABLE IF EXISTS typed; CREATE TABLE typed(v ") + c.sqlType +
                                  "); INSERT INTO typed VALUES(" + c.literal + ")");

    std::unique_ptr<IValue> value = ReadFirstField(connection_, "SELECT v FROM typed");
    // Must stop the test on a mismatch, because the switch below casts the value according to the
    // expected type.
    ASSERT_EQ(c.read, value->GetType());
    switch (c.read)
    {
      case ValueType_Integer64:
        EXPECT_EQ(42, GetInteger(*value));
        break;
      case ValueType_Utf8String:
        EXPECT_EQ("text", GetContent(*value));
        break;
      default:
        // The length is explicit because the content begins with a zero byte, at which a plain C
        // string would end.
        EXPECT_EQ(std::string("\x00\xff", 2), GetContent(*value));
    }
  }
}


// The column's type decides what NULL becomes: the integer column yields a null value, while text
// and binary columns keep their type with empty content. A reader therefore can't tell NULL from
// an empty string in those two.
TEST_P(OdbcResults, SqlNullReadsAsNullIntegerButEmptyTextAndBinary)
{
  connection_.ExecuteMultiLines(std::string("CREATE TABLE nulls(i INTEGER, t VARCHAR(10), b ") +
                                database_.GetBinaryType() + "); INSERT INTO nulls VALUES(NULL, NULL, NULL)");

  std::unique_ptr<OdbcPreparedStatement> select = Prepare(connection_, "SELECT i, t, b FROM nulls");
  std::unique_ptr<IResult> result(select->Execute());
  ASSERT_FALSE(result->IsDone());
  EXPECT_EQ(ValueType_Null, result->GetField(0).GetType());
  EXPECT_EQ(ValueType_Utf8String, result->GetField(1).GetType());
  EXPECT_EQ("", GetContent(result->GetField(1)));
  EXPECT_EQ(ValueType_BinaryString, result->GetField(2).GetType());
  EXPECT_EQ("", GetContent(result->GetField(2)));
}


TEST_P(OdbcResults, RowsEndWithNullValuesAndNoCurrentRow)
{
  connection_.ExecuteMultiLines("CREATE TABLE two(i INTEGER); INSERT INTO two VALUES(1); INSERT INTO two VALUES(2)");

  std::unique_ptr<OdbcPreparedStatement> select = Prepare(connection_, "SELECT i FROM two ORDER BY i");
  std::unique_ptr<IResult> result(select->Execute());
  EXPECT_EQ(1u, result->GetFieldsCount());
  // There is one column, so index 1 is already out of range.
  EXPECT_THROW(result->SetExpectedType(1, ValueType_Integer64), TolvaneException);
  // Accepted without converting anything: the column still reads as an integer below, where
  // GetInteger would throw on a text value.
  result->SetExpectedType(0, ValueType_Utf8String);

  ASSERT_FALSE(result->IsDone());
  EXPECT_EQ(1, GetInteger(result->GetField(0)));
  // Execution already stands on the first row, so Next is called after reading a row and not
  // before.
  result->Next();
  ASSERT_FALSE(result->IsDone());
  EXPECT_EQ(2, GetInteger(result->GetField(0)));
  result->Next();
  EXPECT_TRUE(result->IsDone());

  try
  {
    // Column 0 exists, so the missing row is what fails here.
    result->GetField(0);
    FAIL() << "a field after the last row";
  }
  catch (const TolvaneException& e)
  {
    EXPECT_EQ(ErrorCode::ErrorCode_BadSequenceOfCalls, e.GetErrorCode());
  }

  try
  {
    // Both the row and the column are missing now. The expected error is the one for the column,
    // so the index has to be checked before the row.
    result->GetField(1);
    FAIL() << "a field past the last column";
  }
  catch (const TolvaneException& e)
  {
    EXPECT_EQ(ErrorCode::ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  }
}


// IsDone must be true straight after execution, without a call to Next, and reading a field then
// throws instead of giving a null value.
TEST_P(OdbcResults, SelectWithoutRowsIsDoneAtOnce)
{
  connection_.ExecuteMultiLines("CREATE TABLE empty(i INTEGER)");

  std::unique_ptr<OdbcPreparedStatement> select = Prepare(connection_, "SELECT i FROM empty");
  std::unique_ptr<IResult> result(select->Execute());
  EXPECT_TRUE(result->IsDone());
  EXPECT_THROW(result->GetField(0), TolvaneException);
}


TEST_P(OdbcResults, LongValuesAreReadWholeAcrossPieceBoundaries)
{
  const size_t MiB = 1024 * 1024;
  // Lengths one below, at and one above a MiB, then an exact multiple and one with a short
  // remainder: 1048575, 1048576, 1048577, 2097152 and 3145735 bytes.
  const size_t sizes[] = { MiB - 1, MiB, MiB + 1, 2 * MiB, 3 * MiB + 7 };

  // MariaDB's driver names its long text columns "text", which is no text type of MySQL's
  const bool hasLongText = (GetParam() != Product::MariaDB);
  // Without long text, t becomes an integer column that stays NULL, so b keeps index 1 in the
  // SELECT. The single row inserted here is what the updates below overwrite for each size.
  connection_.ExecuteMultiLines(std::string("CREATE TABLE longs(id INTEGER, t ") + (hasLongText ? "TEXT" : "INTEGER") +
                                ", b " + database_.GetBinaryType() + "); INSERT INTO longs(id) VALUES(1)");

  for (size_t size : sizes)
  {
    SCOPED_TRACE(size);
    const std::string text = MakeText(size);
    const std::string binary = MakeBinary(size);

    if (hasLongText)
    {
      Insert("UPDATE longs SET t=${t}", "t", ValueType_Utf8String, text);
    }
    Insert("UPDATE longs SET b=${b}", "b", ValueType_InputFile, binary);

    std::unique_ptr<OdbcPreparedStatement> select = Prepare(connection_, "SELECT t, b FROM longs");
    std::unique_ptr<IResult> result(select->Execute());
    ASSERT_FALSE(result->IsDone());
    if (hasLongText)
    {
      EXPECT_EQ(ValueType_Utf8String, result->GetField(0).GetType());
      // Compared inside EXPECT_TRUE so that a failure prints a short message and not megabytes of
      // content.
      EXPECT_TRUE(text == GetContent(result->GetField(0))) << "text differs";
    }
    EXPECT_EQ(ValueType_BinaryString, result->GetField(1).GetType());
    EXPECT_TRUE(binary == GetContent(result->GetField(1))) << "binary differs";
  }
}


namespace
{
  // Receives content in a string. The reader asks for the whole size once and writes straight into
  // the returned buffer.
  class StringTarget : public IContentTarget
  {
  public:
    void* Reserve(uint64_t size) override
    {
      // Replaces earlier content. With size 0 the address is that of the string's terminator, so
      // the pointer is still not null.
      content.assign(size, '\0');
      return &content[0];
    }

    std::string content;
  };
}


// The text of a content as the driver hands it out, decoded in the result
// itself; any text that is not exactly the one of the bytes fails the read
TEST_P(OdbcResults, TextFormsAreDecodedAndAnyOtherTextFailsTheRead)
{
  const char* const corrupt = "The text form of a stored file is not the text of its bytes";
  // Valid forms come first: hexadecimal in mixed case, then Base64 without and with padding, where
  // AP9/ is 00 FF 7F and AP8= is 00 FF. The failing ones hold a character outside the alphabet
  // (0g, AP9*), lack the fourth Base64 character (AP9), or disagree with the stated length: 00ff
  // is two bytes, not 1, and AP9/ is three, not 4.
  const struct
  {
    const char* text;
    ContentForm form;
    // The number of decoded bytes the caller claims, not the length of the text.
    uint64_t length;
    const char* bytes; // nullptr: the read fails
  } cases[] = {
    { "00ff7F", ContentForm_Hexadecimal, 3, "\x00\xff\x7f" },
    { "AP9/", ContentForm_Base64, 3, "\x00\xff\x7f" },
    { "AP8=", ContentForm_Base64, 2, "\x00\xff" },
    { "", ContentForm_Base64, 0, "" },
    { "0g", ContentForm_Hexadecimal, 1, nullptr },
    { "00ff", ContentForm_Hexadecimal, 1, nullptr },
    { "00", ContentForm_Hexadecimal, 2, nullptr },
    { "AP9/", ContentForm_Base64, 4, nullptr },
    { "AP9", ContentForm_Base64, 3, nullptr },
    { "AP9*", ContentForm_Base64, 3, nullptr },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string("text '") + c.text + "', " + std::to_string(c.length) + " bytes");
    // The integer in front of the text lets the test read column 0 after column 1 has been
    // consumed.
    std::unique_ptr<OdbcPreparedStatement> select = Prepare(connection_, std::string("SELECT 42, '") + c.text + "'");
    std::unique_ptr<IResult> result(select->Execute());
    ASSERT_FALSE(result->IsDone());
    StringTarget target;
    if (c.bytes != nullptr)
    {
      result->ReadEncodedContent(1, c.form, c.length, target);
      // Built with the length because the expected bytes contain zeros.
      EXPECT_EQ(std::string(c.bytes, c.length), target.content);
      EXPECT_EQ(42, GetInteger(result->GetField(0)));
    }
    else
    {
      ExpectThrows(ErrorCode::ErrorCode_DatabaseEngine, corrupt,
                   [&] { result->ReadEncodedContent(1, c.form, c.length, target); });
    }
  }
}


// Runs the parameterised tests once for each product in the list, with PrintProduct supplying the
// readable part of the test names.
INSTANTIATE_TEST_SUITE_P(Products, OdbcResults, testing::ValuesIn(AllProducts()), PrintProduct);


// Covers the edges of the conversion: a leading plus sign and the lowest 64-bit value are
// accepted, a fraction is not, and neither is 9223372036854775808, one more than the highest
// value. The failure surfaces as Boost's exception, not as a TolvaneException.
TEST(OdbcPostgreSQLResult, NumericTextConvertsOnlyWhenItIsA64BitInteger)
{
  TestDatabase database(Product::PostgreSQL);
  OdbcEnvironment environment;
  OdbcDatabase connection(environment, database.GetConnectionString());

  EXPECT_EQ(42, GetInteger(*ReadFirstField(connection, "SELECT CAST('+42' AS NUMERIC)")));
  EXPECT_EQ(INT64_MIN, GetInteger(*ReadFirstField(connection, "SELECT CAST('-9223372036854775808' AS NUMERIC)")));
  EXPECT_THROW(ReadFirstField(connection, "SELECT CAST('4.5' AS NUMERIC)"), boost::bad_lexical_cast);
  EXPECT_THROW(ReadFirstField(connection, "SELECT CAST('9223372036854775808' AS NUMERIC)"), boost::bad_lexical_cast);
}


TEST(OdbcPostgreSQLResult, ColumnOfAnUnknownTypeIsNotImplemented)
{
  TestDatabase database(Product::PostgreSQL);
  OdbcEnvironment environment;
  OdbcDatabase connection(environment, database.GetConnectionString());

  // The message carries the driver's type name and the ODBC type code, 7 being SQL_REAL.
  ExpectThrows(ErrorCode::ErrorCode_NotImplemented, "Unknown type in result: float4 (7)",
               [&] { ReadFirstField(connection, "SELECT CAST(1.5 AS REAL)"); });
}


// Classification looks at the SQL type code, the driver's type name and the dialect together.
TEST(OdbcResultClassification, TypeNamesCountOnlyInTheirDialect)
{
  struct Case
  {
    SQLLEN type;
    const char* name;
    Dialect dialect;
    OdbcResult::ColumnKind kind;
  };

  // The integer codes settle the kind by themselves: SQL_INTEGER named bigserial stays 32 bits
  // wide. For other codes the name counts per dialect, so SQL_CHAR named bigserial is a 64-bit
  // integer in PostgreSQL but unknown in MySQL, and bytea is binary in PostgreSQL but unknown in
  // MySQL. An empty name on SQL_WVARCHAR passes as text in MySQL and not in MSSQL.
  const Case cases[] = { { SQL_INTEGER, "int4", Dialect_PostgreSQL, OdbcResult::ColumnKind_Integer32 },
                         { SQL_INTEGER, "bigserial", Dialect_PostgreSQL, OdbcResult::ColumnKind_Integer32 },
                         { SQL_BIGINT, "", Dialect_SQLite, OdbcResult::ColumnKind_Integer64 },
                         { SQL_CHAR, "bigserial", Dialect_PostgreSQL, OdbcResult::ColumnKind_Integer64 },
                         { SQL_CHAR, "bigserial", Dialect_MySQL, OdbcResult::ColumnKind_Unknown },
                         { SQL_VARCHAR, "whatever", Dialect_MSSQL, OdbcResult::ColumnKind_Text },
                         { SQL_WVARCHAR, "varchar", Dialect_MySQL, OdbcResult::ColumnKind_Text },
                         { SQL_WVARCHAR, "nvarchar", Dialect_MSSQL, OdbcResult::ColumnKind_Text },
                         { SQL_WVARCHAR, "nvarchar", Dialect_PostgreSQL, OdbcResult::ColumnKind_Unknown },
                         { SQL_WLONGVARCHAR, "longtext", Dialect_MySQL, OdbcResult::ColumnKind_Text },
                         { SQL_WVARCHAR, "", Dialect_MySQL, OdbcResult::ColumnKind_Text },
                         { SQL_WVARCHAR, "", Dialect_MSSQL, OdbcResult::ColumnKind_Unknown },
                         { SQL_WLONGVARCHAR, "text", Dialect_PostgreSQL, OdbcResult::ColumnKind_Text },
                         { SQL_LONGVARCHAR, "text", Dialect_SQLite, OdbcResult::ColumnKind_Text },
                         { SQL_WVARCHAR, "wvarchar", Dialect_SQLite, OdbcResult::ColumnKind_Text },
                         { SQL_LONGVARCHAR, "text", Dialect_MySQL, OdbcResult::ColumnKind_Unknown },
                         { SQL_LONGVARCHAR, "text", Dialect_MSSQL, OdbcResult::ColumnKind_Unknown },
                         { SQL_NUMERIC, "numeric", Dialect_PostgreSQL, OdbcResult::ColumnKind_DecimalText },
                         { SQL_BINARY, "blob", Dialect_SQLite, OdbcResult::ColumnKind_Binary },
                         { SQL_VARBINARY, "varbinary", Dialect_SQLite, OdbcResult::ColumnKind_Binary },
                         { SQL_LONGVARBINARY, "longvarbinary", Dialect_SQLite, OdbcResult::ColumnKind_Binary },
                         { SQL_LONGVARBINARY, "bytea", Dialect_PostgreSQL, OdbcResult::ColumnKind_Binary },
                         { SQL_LONGVARBINARY, "bytea", Dialect_MySQL, OdbcResult::ColumnKind_Unknown },
                         { SQL_LONGVARBINARY, "longblob", Dialect_MySQL, OdbcResult::ColumnKind_Binary },
                         { SQL_LONGVARBINARY, "blob", Dialect_MySQL, OdbcResult::ColumnKind_Binary },
                         { SQL_LONGVARBINARY, "blob", Dialect_PostgreSQL, OdbcResult::ColumnKind_Unknown },
                         { SQL_VARBINARY, "varbinary", Dialect_MSSQL, OdbcResult::ColumnKind_Binary },
                         { SQL_VARBINARY, "varbinary", Dialect_MySQL, OdbcResult::ColumnKind_Binary },
                         { SQL_LONGVARBINARY, "mediumblob", Dialect_MySQL, OdbcResult::ColumnKind_Binary },
                         { SQL_VARBINARY, "varbinary", Dialect_PostgreSQL, OdbcResult::ColumnKind_Unknown },
                         { SQL_REAL, "float4", Dialect_PostgreSQL, OdbcResult::ColumnKind_Unknown } };

  for (const Case& c : cases)
  {
    EXPECT_EQ(c.kind, OdbcResult::ClassifyColumn(c.type, c.name, c.dialect))
        << c.name << " (" << c.type << ") in dialect " << c.dialect;
  }
}
