/*
 * Runs the plug-in as a database user that holds only the rights a test grants it, on PostgreSQL
 * and MariaDB. The fixture makes the database and the user but does not start the plug-in, so a
 * test first prepares the table and the grants through database_ and user_ and only then calls
 * Start(). One test shows that three rights on a ready table carry a file through create, read and
 * remove; the other leaves the table out and expects start-up to fail with the server's reason in
 * the log.
 */
#include <DatabaseUser.h>

#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

using TolvaneHost::LogLevel;
using TolvaneTestSupport::DatabaseUser;
using TolvaneTestSupport::MakeConfiguration;
using TolvaneTestSupport::Product;
using TolvaneTestSupport::StoragePluginHost;
using TolvaneTestSupport::TestDatabase;

namespace
{
  using TolvaneTestSupport::DICOM;
  const char PASSWORD[] = "least-privilege-7";

  class LeastPrivilege : public testing::TestWithParam<Product>
  {
  protected:
    LeastPrivilege() :
      database_(GetParam()),
      user_(database_, PASSWORD)
    {
    }

    int32_t Start()
    {
      // Zero retries and a zero interval: a refused start-up is reported at once instead of being
      // tried again.
      return plugin_.Start(MakeConfiguration(
          ConnectionAttributes(database_, ServerPort(database_), user_.Name()) + ";Pwd=" + PASSWORD, 0, 0));
    }

    // The order of these members matters: user_ is built from database_, and plugin_, declared
    // last, is destroyed before both.
    TestDatabase database_;
    DatabaseUser user_;
    StoragePluginHost plugin_;
  };
}


TEST_P(LeastPrivilege, SelectInsertAndDeleteOnAnExistingTableAreEnough)
{
  database_.RunNative("CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content " +
                      std::string(GetParam() == Product::PostgreSQL ? "BYTEA" : "LONGBLOB") +
                      " NOT NULL, type INTEGER NOT NULL);");
  user_.Grant("SELECT, INSERT, DELETE", "StorageArea");

  ASSERT_EQ(0, Start()) << plugin_.DumpLog();
  EXPECT_FALSE(plugin_.HasLoggedStartingWith("Running ODBC SQL: CREATE TABLE"));

  ASSERT_EQ(0, plugin_.Get().Create("file", "content", DICOM)) << plugin_.DumpLog();
  EXPECT_EQ("content", plugin_.Get().Read("file", DICOM).content);
  EXPECT_EQ(0, plugin_.Get().Remove("file", DICOM)) << plugin_.DumpLog();
  // 17 is the code of a read that finds no file.
  EXPECT_EQ(17, plugin_.Get().Read("file", DICOM).code);
  EXPECT_EQ("0\n", database_.RunNative("SELECT COUNT(*) FROM StorageArea;"));
}


// PostgreSQL grants nobody CREATE on the public schema; the MariaDB user may
// do everything to tables but create them.
TEST_P(LeastPrivilege, UserWhoCannotCreateTheTableFailsAtStartUpSayingWhy)
{
  if (GetParam() == Product::MariaDB)
  {
    user_.Grant("SELECT, INSERT, DELETE, UPDATE", "*");
  }
  const char* refusal =
      (GetParam() == Product::PostgreSQL ? "permission denied for schema public" : "CREATE command denied to user");

  EXPECT_EQ(-1, Start());

  const std::vector<std::string> errors = plugin_.GetServices().GetLogMessages(LogLevel::Error);
  ASSERT_EQ(2u, errors.size()) << plugin_.DumpLog();
  const std::string explanation = "Error with the database engine: Cannot execute multi-line SQL:\n";
  // Only the start is compared, as the server's own words follow it.
  EXPECT_EQ(explanation, errors[0].substr(0, explanation.size()));
  EXPECT_NE(std::string::npos, errors[0].find(refusal)) << errors[0];
  EXPECT_EQ("Error with the database engine", errors[1]);
  EXPECT_TRUE(plugin_.GetServices().GetRegistrations().empty());
}


INSTANTIATE_TEST_SUITE_P(Servers,
                         LeastPrivilege,
                         testing::Values(Product::PostgreSQL, Product::MariaDB),
                         [](const testing::TestParamInfo<Product>& info) { return ToString(info.param); });
