#include <DatabaseUser.h>

#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

using TolvaneTestSupport::BracedAttribute;
using TolvaneTestSupport::DatabaseUser;
using TolvaneTestSupport::MakeConfiguration;
using TolvaneTestSupport::Product;
using TolvaneTestSupport::StoragePluginHost;
using TolvaneTestSupport::TestDatabase;

namespace
{
  using TolvaneTestSupport::DICOM;

  // Characters that a connection string has to brace, and a brace to escape
  const char PASSWORD[] = "Pq7;w=E}r{t 9%Yu";
  const char WRONG_PASSWORD[] = "Zx4;c=V}b{n 1&Mk";

  const char* const KEYWORDS[] = { "PWD", "pwd", "Pwd", "Password", "PASSWORD", "password", "pAsSwOrD" };

  const size_t PIECE = 6;

  // What a failure may show of a line: its pieces of the secret hidden.
  std::string Hidden(std::string line, const std::string& secret)
  {
    for (size_t start = 0; start + PIECE <= secret.size(); start++)
    {
      for (size_t at = line.find(secret.substr(start, PIECE)); at != std::string::npos;
           at = line.find(secret.substr(start, PIECE), at))
      {
        line.replace(at, PIECE, std::string(PIECE, '#'));
      }
    }
    return line;
  }

  // Every piece of a few characters, so that a password cut at a separator is caught too.
  void ExpectNoPieceOf(const std::string& secret, const std::vector<std::string>& lines)
  {
    for (const std::string& line : lines)
    {
      // Not EXPECT_EQ, which would print the line as it is
      const std::string hidden = Hidden(line, secret);
      EXPECT_TRUE(hidden == line) << "A piece of a password, shown as ######, in:\n" << hidden;
    }
  }


  class PasswordsInTheLog : public testing::TestWithParam<Product>
  {
  protected:
    PasswordsInTheLog() :
      database_(GetParam()),
      user_(database_, PASSWORD)
    {
      database_.RunNative("CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content " +
                          std::string(GetParam() == Product::PostgreSQL ? "BYTEA" : "LONGBLOB") +
                          " NOT NULL, type INTEGER NOT NULL);");
      user_.Grant("SELECT, INSERT, DELETE", "StorageArea");
    }

    // One whole life cycle: start, a create, a read and a remove when it started, finalization.
    int32_t RunLifeCycle(const std::string& connectionString)
    {
      StoragePluginHost plugin;
      const int32_t result = plugin.Start(MakeConfiguration(connectionString, 0, 0));
      if (result == 0)
      {
        EXPECT_EQ(0, plugin.Get().Create("file", "content", DICOM)) << plugin.DumpLog();
        EXPECT_EQ("content", plugin.Get().Read("file", DICOM).content);
        EXPECT_EQ(0, plugin.Get().Remove("file", DICOM));
      }
      plugin.Get().Unload();

      for (const TolvaneHost::LogEntry& entry : plugin.GetServices().GetLogEntries())
      {
        lines_.push_back(entry.message);
      }
      return result;
    }

    TestDatabase database_;
    DatabaseUser user_;
    std::vector<std::string> lines_;
  };
}


// Successful and refused logins, and a server that cannot be reached, with
// the password keyword in every case, braced or not, and with blanks around
// it: not one log line holds a piece of a password.
TEST_P(PasswordsInTheLog, NoLineOfAnyLifeCycleShowsAPieceOfAPassword)
{
  const std::string serverPassword = TolvaneTestSupport::TestServers::Get().Value(
      GetParam() == Product::PostgreSQL ? "PG_PASSWORD" : "MARIADB_PASSWORD");
  const std::string serverUser =
      TolvaneTestSupport::TestServers::Get().Value(GetParam() == Product::PostgreSQL ? "PG_USER" : "MARIADB_USER");
  const std::string ours = ConnectionAttributes(database_, ServerPort(database_), user_.Name());
  const std::string unreachable = ConnectionAttributes(database_, "1", user_.Name());
  const std::string servers = ConnectionAttributes(database_, ServerPort(database_), serverUser);

  for (const std::string keyword : KEYWORDS)
  {
    SCOPED_TRACE(keyword);
    EXPECT_EQ(0, RunLifeCycle(ours + ";" + BracedAttribute(keyword, PASSWORD)));
    EXPECT_EQ(0, RunLifeCycle(BracedAttribute(keyword, PASSWORD) + ";" + ours));
    EXPECT_EQ(-1, RunLifeCycle(ours + ";" + BracedAttribute(keyword, WRONG_PASSWORD)));
    EXPECT_EQ(-1, RunLifeCycle(unreachable + ";" + BracedAttribute(" " + keyword + " ", PASSWORD) + ";"));

    // The servers' own password needs no braces
    EXPECT_EQ(0, RunLifeCycle(servers + ";" + keyword + "=" + serverPassword));
    EXPECT_EQ(0, RunLifeCycle(keyword + "=" + serverPassword + ";" + servers));
  }

  ASSERT_FALSE(lines_.empty());
  ExpectNoPieceOf(PASSWORD, lines_);
  ExpectNoPieceOf(WRONG_PASSWORD, lines_);
  ExpectNoPieceOf(serverPassword, lines_);
}


INSTANTIATE_TEST_SUITE_P(Servers,
                         PasswordsInTheLog,
                         testing::Values(Product::PostgreSQL, Product::MariaDB),
                         [](const testing::TestParamInfo<Product>& info) { return ToString(info.param); });
