#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <Framework/Plugins/StorageAreaReads.h>

#include <boost/algorithm/string/replace.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

using namespace TolvaneTestSupport;

namespace
{

  // Each uuid holds this marker, to be looked for in whatever the driver manager saw
  const char MARKER[] = "Qx7m";

  const std::string SQL_UUIDS[] = {
    "Qx7m' OR '1'='1",        "Qx7m'; DELETE FROM StorageArea; --", "Qx7m\" OR \"\"=\"", "Qx7m') OR ('a'='a",
    "Qx7m%' OR uuid LIKE '%",
  };

  std::string ReadFile(const std::string& path)
  {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }

  struct TracedSql
  {
    std::string function; // the source file of the driver manager that traced it, e.g. SQLPrepare.c
    std::string text;
  };

  // The SQL texts of a trace of the driver manager, whose entries read
  // [ODBC][pid][time][SQLPrepare.c][line] ... SQL = [text][length = n]
  std::vector<TracedSql> ReadTracedSql(const std::string& trace)
  {
    std::vector<TracedSql> found;
    std::string function;
    for (size_t at = 0; at < trace.size();)
    {
      const size_t header = trace.find("[ODBC][", at);
      const size_t sql = trace.find("SQL = [", at);
      if (sql == std::string::npos)
      {
        break;
      }
      if (header != std::string::npos && header < sql)
      {
        const size_t end = trace.find(".c]", header);
        const size_t start = trace.rfind('[', end) + 1;
        function = trace.substr(start, end + 2 - start);
        at = end;
        continue;
      }
      const size_t end = trace.find("][length = ", sql);
      found.push_back({ function, trace.substr(sql + 7, end - sql - 7) });
      at = end;
    }
    return found;
  }

  // The trace cuts long texts and marks the cut with "...".
  bool IsOneOf(const std::string& traced, const std::set<std::string>& texts)
  {
    const std::string cut = "...";
    const bool isCut = (traced.size() > cut.size() && traced.compare(traced.size() - cut.size(), cut.size(), cut) == 0);
    const std::string known = (isCut ? traced.substr(0, traced.size() - cut.size()) : traced);
    for (const std::string& text : texts)
    {
      if (isCut ? text.compare(0, known.size(), known) == 0 : text == known)
      {
        return true;
      }
    }
    return false;
  }

  // The pieces of the compiled-in schema as the plug-in runs them on SQLite.
  std::set<std::string> SchemaPieces()
  {
    std::string schema = ReadFile(ODBC_STORAGE_SCHEMA_FILE);
    schema.replace(schema.find("${BINARY}"), 9, "BLOB");
    std::set<std::string> pieces;
    std::istringstream stream(schema);
    for (std::string piece; std::getline(stream, piece, ';');)
    {
      const size_t first = piece.find_first_not_of(" \t\r\n");
      if (first != std::string::npos)
      {
        pieces.insert(piece.substr(first, piece.find_last_not_of(" \t\r\n") + 1 - first));
      }
    }
    return pieces;
  }
}


// The trace of the driver manager shows every SQL text the plug-in hands
// over: three prepared statements with markers, and fixed scripts run
// directly. No uuid is ever part of a text.
TEST(SqlStatements, EveryTextIsFixedAndUuidsTravelOnlyAsBoundParameters)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const char* drivers = std::getenv("ODBCSYSINI");
  ASSERT_NE(nullptr, drivers);
  {
    std::ofstream configuration(directory.Path("odbcinst.ini"));
    configuration << ReadFile(std::string(drivers) + "/odbcinst.ini")
                  << "\n[ODBC]\nTrace=Yes\nTraceFile=" << directory.Path("trace.log") << "\n";
  }
  std::ofstream(directory.Path("odbc.ini")).close();
  setenv("ODBCSYSINI", directory.Path().c_str(), 1);
  setenv("ODBCINI", directory.Path("odbc.ini").c_str(), 1);

  {
    StoragePluginHost plugin;
    ASSERT_EQ(0, plugin.Start(MakeConfiguration(TolvaneTestSupport::SQLiteConnectionString(directory.Path("a.db")))))
        << plugin.DumpLog();
    for (const std::string& uuid : SQL_UUIDS)
    {
      ASSERT_EQ(0, plugin.Get().Create(uuid, uuid, DICOM)) << plugin.DumpLog();
      EXPECT_EQ(uuid, plugin.Get().Read(uuid, DICOM).content);
      EXPECT_EQ(0, plugin.Get().Remove(uuid, DICOM));
    }
  }

  const std::string trace = ReadFile(directory.Path("trace.log"));
  EXPECT_EQ(std::string::npos, trace.find(MARKER));

  // A read of a small file asks for its length and its text in one statement
  const std::string read = boost::replace_all_copy(
      boost::replace_all_copy(
          TolvaneDatabases::StorageAreaReads(TolvaneDatabases::Dialect_SQLite).GetSelectLengthAndSmallContent(),
          "${uuid}", "?"),
      "${type}", "?");
  const std::set<std::string> statements = {
    "INSERT INTO StorageArea(uuid, content, type) VALUES (?, ?, ?)",
    read,
    "DELETE FROM StorageArea WHERE uuid=? AND type=?",
  };

  std::set<std::string> prepared;
  std::set<std::string> allowedDirect = SchemaPieces();
  allowedDirect.insert({ "PRAGMA FOREIGN_KEYS=ON", "PRAGMA ENCODING=\"UTF-8\"", "PRAGMA database_list" });
  for (const TracedSql& sql : ReadTracedSql(trace))
  {
    if (sql.function == "SQLPrepare.c")
    {
      EXPECT_TRUE(IsOneOf(sql.text, statements)) << sql.text;
      for (const std::string& statement : statements)
      {
        if (IsOneOf(sql.text, { statement }))
        {
          prepared.insert(statement);
        }
      }
    }
    else
    {
      EXPECT_EQ("SQLExecDirect.c", sql.function) << sql.text;
      EXPECT_TRUE(IsOneOf(sql.text, allowedDirect)) << sql.text;
    }
  }

  EXPECT_EQ(statements, prepared);
}


namespace
{
  class SqlInUuids : public testing::TestWithParam<Product>
  {
  };
}


// Reads and removes of uuids made of SQL reach no other row, and the table
// holds those uuids exactly as they were written.
TEST_P(SqlInUuids, ReachNoOtherRowAndAreStoredLiterally)
{
  TestDatabase database(GetParam());
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString()))) << plugin.DumpLog();
  ASSERT_EQ(0, plugin.Get().Create("victim", "kept", DICOM));

  for (const std::string& uuid : SQL_UUIDS)
  {
    SCOPED_TRACE(uuid);
    EXPECT_EQ(17, plugin.Get().Read(uuid, DICOM).code) << plugin.DumpLog();
    EXPECT_EQ(0, plugin.Get().Remove(uuid, DICOM)) << plugin.DumpLog();
    EXPECT_EQ("kept", plugin.Get().Read("victim", DICOM).content);
  }

  std::set<std::string> expected = { "victim" };
  for (const std::string& uuid : SQL_UUIDS)
  {
    ASSERT_EQ(0, plugin.Get().Create(uuid, "x", DICOM)) << plugin.DumpLog();
    expected.insert(uuid);
  }

  std::set<std::string> stored;
  std::istringstream rows(database.RunClient("SELECT uuid FROM StorageArea;"));
  for (std::string row; std::getline(rows, row);)
  {
    stored.insert(row);
  }
  EXPECT_EQ(expected, stored);
}


INSTANTIATE_TEST_SUITE_P(Products,
                         SqlInUuids,
                         testing::Values(Product::SQLite, Product::PostgreSQL, Product::MariaDB),
                         [](const testing::TestParamInfo<Product>& info) { return ToString(info.param); });
