/*
 * Checks how a query template is cut at its ${name} marks and how a formatter turns the pieces
 * into SQL. A formatter that writes names in brackets makes the cuts visible; the GenericFormatter
 * tests then compare the placeholders of four dialects and the parameter list recorded beside
 * them. Query::Format hands parameters to the formatter from left to right, so recorded names and
 * types follow the order of the placeholders, repeated names included. Refusals are checked by
 * error code, and in places also by what had been rendered or recorded before the throw.
 */
#include <ExpectThrows.h>
#include <LogRecorder.h>

#include <Framework/Common/GenericFormatter.h>
#include <Framework/Common/Query.h>

#include <gtest/gtest.h>

using namespace TolvaneDatabases;
using TolvaneTestSupport::CatchTolvaneException;
using TolvaneTestSupport::ExpectThrows;
using TolvaneTestSupport::LogRecorder;

namespace
{
  // Writes each parameter occurrence as <name>, so that the tokens show
  class BracketFormatter : public Query::IParameterFormatter
  {
  public:
    void Format(std::string& target, const std::string& source, ValueType type) override
    {
      // Replaces the target instead of appending. The surrounding text survives because Query
      // supplies a string for the parameter alone and joins it to the rest.
      target = "<" + source + ">";
      names_.push_back(source);
      types_.push_back(type);
    }

    std::vector<std::string> names_;
    std::vector<ValueType> types_;
  };


  std::vector<std::string> GetRecordedNames(const GenericFormatter& formatter)
  {
    std::vector<std::string> names;
    for (size_t i = 0; i < formatter.GetParametersCount(); i++)
    {
      names.push_back(formatter.GetParameterName(i));
    }
    return names;
  }


  const char* const STORAGE_INSERT = "INSERT INTO StorageArea VALUES (${uuid}, ${content}, ${type})";
}


// A name runs from "${" to the first "}", which is why "${${a}}" gives the name "${a" and leaves
// the last "}" as text. Blanks and line breaks inside belong to the name, a "$" without "{" right
// after it is text, and an opening that is never closed stays as written.
TEST(Query, ParsingSplitsTheTemplateIntoTextAndParameterOccurrences)
{
  const struct
  {
    const char* sql;
    const char* tokens;                   // parameters shown as <name>
    std::vector<std::string> occurrences; // in order of appearance
  } cases[] = {
    { STORAGE_INSERT, "INSERT INTO StorageArea VALUES (<uuid>, <content>, <type>)", { "uuid", "content", "type" } },
    { "${x}${y}", "<x><y>", { "x", "y" } },
    { "", "", {} },
    { "SELECT 1", "SELECT 1", {} },
    { "a ${ x } b", "a < x > b", { " x " } },
    { "${}", "<>", { "" } },
    { "${${a}}", "<${a>}", { "${a" } },
    { "$ {a} $a {b}", "$ {a} $a {b}", {} },
    { "unclosed ${a", "unclosed ${a", {} },
    { "${a} ${a}", "<a> <a>", { "a", "a" } },
    { "a ${line\nbreak} b", "a <line\nbreak> b", { "line\nbreak" } },
    { "${x\r\n}", "<x\r\n>", { "x\r\n" } },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.sql);
    Query query(c.sql);

    // New for each case, because the recorded names and types accumulate.
    BracketFormatter formatter;
    std::string rendered;
    query.Format(rendered, formatter);

    EXPECT_EQ(c.tokens, rendered);
    EXPECT_EQ(c.occurrences, formatter.names_);

    for (size_t i = 0; i < c.occurrences.size(); i++)
    {
      EXPECT_TRUE(query.HasParameter(c.occurrences[i]));
      // No type has been declared, so the query and the formatter both see ValueType_Null.
      EXPECT_EQ(ValueType_Null, query.GetType(c.occurrences[i]));
      EXPECT_EQ(ValueType_Null, formatter.types_[i]);
    }
  }
}


TEST(Query, SetTypeDeclaresEveryOccurrenceOfTheParameter)
{
  Query query("${a} ${b} ${a}");
  query.SetType("a", ValueType_Integer64);

  BracketFormatter formatter;
  std::string rendered;
  query.Format(rendered, formatter);

  // The types follow the occurrences a, b, a; the undeclared b keeps the null type.
  EXPECT_EQ(std::vector<ValueType>({ ValueType_Integer64, ValueType_Null, ValueType_Integer64 }), formatter.types_);
  EXPECT_FALSE(query.HasParameter("c"));
}


// Setting and reading a type both refuse an unknown name, so a misspelt one does not silently add
// a parameter.
TEST(Query, UnknownParameterThrowsInexistentItemNamingIt)
{
  LogRecorder log;
  Query query(STORAGE_INSERT);

  Tolvane::TolvaneException setType = CatchTolvaneException([&] { query.SetType("missing", ValueType_Integer64); });
  Tolvane::TolvaneException getType = CatchTolvaneException([&] { query.GetType("missing"); });

  // Pointers let the loop visit both exceptions without copying them.
  for (const Tolvane::TolvaneException* e : { &setType, &getType })
  {
    EXPECT_EQ(Tolvane::ErrorCode_InexistentItem, e->GetErrorCode());
    EXPECT_STREQ("Inexistent parameter in a SQL query: missing", e->GetDetails());
  }

  EXPECT_TRUE(log.Contains(Tolvane::Logging::LogLevel_ERROR,
                           "Accessing an inexistent item: Inexistent parameter in a SQL query: missing"));
  EXPECT_FALSE(query.HasParameter("missing"));
}


TEST(Query, ReadOnlyFlagIsAHintThatDefaultsToFalse)
{
  Query query("SELECT 1");
  EXPECT_FALSE(query.IsReadOnly());
  query.SetReadOnly(true);
  EXPECT_TRUE(query.IsReadOnly());
  EXPECT_TRUE(Query("SELECT 1", true).IsReadOnly());
}


// PostgreSQL numbers the occurrences, so "${a} ${a}" becomes "$1 $2" and counts as two parameters;
// the other three dialects write "?". ${AUTOINCREMENT} turns into literal text with its own comma,
// or into nothing for MSSQL, and is not recorded, so the parameter after it is still $1.
TEST(GenericFormatter, RendersPlaceholdersPerDialectAndRecordsEachOccurrence)
{
  const struct
  {
    const char* sql;
    Dialect dialect;
    const char* rendered;
    std::vector<std::string> names;
  } cases[] = {
    { STORAGE_INSERT,
      Dialect_PostgreSQL,
      "INSERT INTO StorageArea VALUES ($1, $2, $3)",
      { "uuid", "content", "type" } },
    { STORAGE_INSERT, Dialect_MSSQL, "INSERT INTO StorageArea VALUES (?, ?, ?)", { "uuid", "content", "type" } },
    { STORAGE_INSERT, Dialect_MySQL, "INSERT INTO StorageArea VALUES (?, ?, ?)", { "uuid", "content", "type" } },
    { STORAGE_INSERT, Dialect_SQLite, "INSERT INTO StorageArea VALUES (?, ?, ?)", { "uuid", "content", "type" } },
    { "${a} ${a}", Dialect_PostgreSQL, "$1 $2", { "a", "a" } },
    { "SELECT 1", Dialect_PostgreSQL, "SELECT 1", {} },
    // The AUTOINCREMENT text brings its own blank, and the template's blank stays
    { "VALUES(${AUTOINCREMENT} ${a})", Dialect_SQLite, "VALUES(NULL,  ?)", { "a" } },
    { "VALUES(${AUTOINCREMENT} ${a})", Dialect_MySQL, "VALUES(NULL,  ?)", { "a" } },
    { "VALUES(${AUTOINCREMENT} ${a})", Dialect_PostgreSQL, "VALUES(DEFAULT,  $1)", { "a" } },
    { "VALUES(${AUTOINCREMENT}${a})", Dialect_PostgreSQL, "VALUES(DEFAULT, $1)", { "a" } },
    { "VALUES(${AUTOINCREMENT} ${a})", Dialect_MSSQL, "VALUES( ?)", { "a" } },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.sql) + " for dialect " + std::to_string(c.dialect));
    Query query(c.sql);

    GenericFormatter formatter(c.dialect);
    std::string rendered;
    query.Format(rendered, formatter);

    EXPECT_EQ(c.rendered, rendered);
    EXPECT_EQ(c.names, GetRecordedNames(formatter));
    EXPECT_EQ(c.dialect, formatter.GetDialect());
  }
}


TEST(GenericFormatter, RecordsTheDeclaredTypeBehindEachPlaceholder)
{
  Query query(STORAGE_INSERT);
  query.SetType("uuid", ValueType_Utf8String);
  query.SetType("content", ValueType_InputFile);
  query.SetType("type", ValueType_Integer64);

  GenericFormatter formatter(Dialect_MySQL);
  std::string rendered;
  query.Format(rendered, formatter);

  // Stops the test here on a mismatch, because with fewer parameters the indexes below would be
  // out of range.
  ASSERT_EQ(3u, formatter.GetParametersCount());
  EXPECT_EQ(ValueType_Utf8String, formatter.GetParameterType(0));
  EXPECT_EQ(ValueType_InputFile, formatter.GetParameterType(1));
  EXPECT_EQ(ValueType_Integer64, formatter.GetParameterType(2));
}


TEST(GenericFormatter, AutoincrementAfterAnotherParameterThrowsBadSequenceOfCalls)
{
  LogRecorder log;
  Query query("VALUES(${a}, ${AUTOINCREMENT})");

  GenericFormatter formatter(Dialect_PostgreSQL);
  std::string rendered;
  // Rendering happens in place: "VALUES(", "$1" and ", " are already written when the second
  // parameter is refused, and a is already recorded.
  ExpectThrows(Tolvane::ErrorCode_BadSequenceOfCalls, "The AUTOINCREMENT argument must always be the first",
               [&] { query.Format(rendered, formatter); });

  EXPECT_EQ("VALUES($1, ", rendered); // the part rendered so far
  EXPECT_EQ(std::vector<std::string>({ "a" }), GetRecordedNames(formatter));
}


// Parsing accepts an empty name, so the refusal comes from the formatter, before it records
// anything.
TEST(GenericFormatter, EmptyParameterNameThrowsParameterOutOfRange)
{
  Query query("SELECT ${}");
  GenericFormatter formatter(Dialect_SQLite);
  std::string rendered;

  EXPECT_EQ(Tolvane::ErrorCode_ParameterOutOfRange,
            CatchTolvaneException([&] { query.Format(rendered, formatter); }).GetErrorCode());
  EXPECT_EQ(0u, formatter.GetParametersCount());
}


// Two dialects are in play: MSSQL gives the "?" placeholders, while PostgreSQL still gives
// "DEFAULT, ". GetDialect() then has no single answer and throws.
TEST(GenericFormatter, NamedDialectChangesPlaceholdersButNotAutoincrement)
{
  Query query("VALUES(${AUTOINCREMENT} ${a}, ${b})");

  GenericFormatter formatter(Dialect_PostgreSQL);
  formatter.SetNamedDialect(Dialect_MSSQL);
  std::string rendered;
  query.Format(rendered, formatter);

  EXPECT_EQ("VALUES(DEFAULT,  ?, ?)", rendered);
  EXPECT_EQ(Dialect_PostgreSQL, formatter.GetAutoincrementDialect());
  EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls,
            CatchTolvaneException([&] { formatter.GetDialect(); }).GetErrorCode());
}


TEST(GenericFormatter, UnknownDialectThrowsNotImplementedAndRecordsNothing)
{
  // Ordinary parameters and AUTOINCREMENT are rendered differently, so the refusal is checked for
  // both.
  for (const char* sql : { "${a}", "${AUTOINCREMENT}" })
  {
    SCOPED_TRACE(sql);
    GenericFormatter formatter(Dialect_Unknown);
    std::string rendered;

    EXPECT_EQ(Tolvane::ErrorCode_NotImplemented,
              CatchTolvaneException([&] { Query(sql).Format(rendered, formatter); }).GetErrorCode());
    EXPECT_EQ(0u, formatter.GetParametersCount());
  }
}


TEST(GenericFormatter, PlaceholderIndexAtTheCountThrowsParameterOutOfRange)
{
  GenericFormatter formatter(Dialect_PostgreSQL);
  std::string placeholder;
  // Calls the formatter directly, without a Query. One call records one parameter, so index 0 is
  // valid and index 1, equal to the count, is the first to be refused.
  formatter.Format(placeholder, "a", ValueType_Utf8String);

  EXPECT_EQ("a", formatter.GetParameterName(0));
  EXPECT_EQ(Tolvane::ErrorCode_ParameterOutOfRange,
            CatchTolvaneException([&] { formatter.GetParameterName(1); }).GetErrorCode());
  EXPECT_EQ(Tolvane::ErrorCode_ParameterOutOfRange,
            CatchTolvaneException([&] { formatter.GetParameterType(1); }).GetErrorCode());
}
