// The real shared object behind PgBouncer, in session and in transaction
// pooling mode, 8 host threads on a pool of 4 (in transaction mode on 2 server
// connections): every file the host was told is stored reads back, and every
// operation works where the connection string turns off server-side prepare;
// and what check says of each.

#include "PluginUnderLoad.h"

#include <HostLog.h>
#include <StoredContent.h>
#include <Tool/ConnectionSecurity.h>
#include <Watchdog.h>

#include <TestServers.h>

#include <gtest/gtest.h>

#include <iostream>

using namespace TolvaneTestSupport;
using namespace TopologyTests;

namespace
{
  const std::chrono::seconds LOAD_TIME(4);

  struct PoolerCase
  {
    const char* name;
    const char* portKey;
    const char* setting; // appended to the connection string
    bool everyOperationWorks;
  };

  const PoolerCase CASES[] = {
    { "Session", "PGBOUNCER_SESSION_PORT", "", true },
    { "TransactionWithoutServerSidePrepare", "PGBOUNCER_TRANSACTION_PORT", ";UseServerSidePrepare=0", true },
    // The driver's default: its prepared statements outlive the transaction
    // that the pooler ran on a server session, and the next may run on another.
    // A statement the server lost is prepared again; one whose name a server
    // session already holds fails (42P05), which only the setting prevents
    { "TransactionWithServerSidePrepare", "PGBOUNCER_TRANSACTION_PORT", "", false },
  };

  class PgBouncer : public ::testing::TestWithParam<PoolerCase>
  {
  };

  std::string PooledConnectionString(const std::string& database, const PoolerCase& pooler)
  {
    const TestServers& servers = TestServers::Get();
    return "Driver={PostgreSQL Unicode};Server=" + servers.Value("PG_HOST") + ";Port=" + servers.Value(pooler.portKey) +
           ";Database=" + database + ";Uid=" + servers.Value("PG_USER") + ";Pwd=" + servers.Value("PG_PASSWORD") +
           pooler.setting;
  }
}


TEST_P(PgBouncer, EveryOperationOfEightThreadsWorksAndEveryFileReadsBack)
{
  Watchdog watchdog(std::chrono::seconds(90), "the load through PgBouncer");
  ScopedPostgreSQLDatabase database;
  PluginUnderLoad loaded(PooledConnectionString(database.Name(), GetParam()), 10);
  StoragePluginHost& plugin = loaded.GetPlugin();
  std::this_thread::sleep_for(LOAD_TIME);
  loaded.GetLoad().Stop();

  const Figures figures = CheckEveryFile(
      Product::PostgreSQL,
      ListStored(Product::PostgreSQL, [&](const std::string& sql) { return RunPsql(database.Name(), sql); }),
      plugin.Get(), loaded.GetLoad().GetLedgers());

  std::cout << GetParam().name << " (seed " << loaded.GetSeed() << "): " << figures.created << " files acknowledged, "
            << figures.lost << " lost, " << figures.corrupted
            << " corrupted; failed operations:" << PluginUnderLoad::DescribeFailures(figures) << "; errors:\n"
            << DistinctErrors(plugin.GetServices()) << std::endl;

  EXPECT_GT(figures.created, 0u);
  EXPECT_EQ(0u, figures.lost);
  EXPECT_EQ(0u, figures.corrupted);
  if (GetParam().everyOperationWorks)
  {
    EXPECT_TRUE(figures.failures.empty()) << DistinctErrors(plugin.GetServices());
  }
  else
  {
    EXPECT_TRUE(plugin.HasLoggedStartingWith("The database server has lost a prepared statement, preparing it again"));
    EXPECT_EQ(std::string::npos, DistinctErrors(plugin.GetServices()).find("does not exist"))
        << "a lost statement was not prepared again";
  }
}


TEST_P(PgBouncer, CheckWarnsOfTransactionPoolingWithServerSidePrepare)
{
  ScopedPostgreSQLDatabase database;
  const std::vector<OdbcStorageTool::ReportRow> rows =
      OdbcStorageTool::DescribePooler(PooledConnectionString(database.Name(), GetParam()), "PostgreSQL");

  if (std::string(GetParam().portKey) == "PGBOUNCER_SESSION_PORT")
  {
    EXPECT_TRUE(rows.empty());
  }
  else
  {
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("Pooler", rows[0].label);
    EXPECT_EQ(0u, rows[0].text.find("transaction pooling")) << rows[0].text;
    EXPECT_EQ(GetParam().everyOperationWorks, rows[0].text.find("WARNING") == std::string::npos) << rows[0].text;
  }
}


TEST(PgBouncerDirect, CheckSeesNoPoolerOnADirectConnection)
{
  ScopedPostgreSQLDatabase database;
  EXPECT_TRUE(OdbcStorageTool::DescribePooler(database.ConnectionString(), "PostgreSQL").empty());
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         PgBouncer,
                         ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<PoolerCase>& info) { return info.param.name; });
