// HAProxy in front of the three Galera nodes, without a failover manager:
// writes go through node 1 while its port answers, else through a standby
// node. Under 8 host threads on a pool of 4, node 1 is killed and later
// restarted: the operations in flight fail with 36 (or a repeated conflict)
// and nothing else, the plug-in serves again through the next node by itself,
// and every file the host was told is stored is on every node, byte for byte.

#include "PluginUnderLoad.h"

#include <HostLog.h>
#include <StoredContent.h>
#include <Watchdog.h>

#include <TestServers.h>

#include <gtest/gtest.h>

#include <iostream>

using namespace TolvaneTestSupport;
using namespace TopologyTests;

namespace
{
  const unsigned int MAX_CONNECTION_RETRIES = 10;
  const std::chrono::seconds RECOVERY_TIMEOUT(MAX_CONNECTION_RETRIES* RETRY_INTERVAL);
  // Long enough for the cluster to evict the killed node, so that it rejoins at once
  const std::chrono::seconds NODE_DOWN(7);
  const unsigned int GALERA_NODES = 3;


  std::string ProxiedConnectionString(const std::string& database)
  {
    const TestServers& servers = TestServers::Get();
    return "Driver={MariaDB Unicode};Server=" + servers.Value("MARIADB_HOST") +
           ";Port=" + servers.Value("GALERA_PROXY_PORT") + ";Database=" + database +
           ";Uid=" + servers.Value("MARIADB_USER") + ";Pwd=" + servers.Value("MARIADB_PASSWORD") +
           ";InitStmt={SET SESSION wsrep_sync_wait=1}";
  }


  std::map<std::string, std::string> ListStoredOnNode(const std::string& database, unsigned int node)
  {
    // A node applies the others' commits after they are acknowledged: wait for them
    return ListStored(Product::MariaDB,
                      [&](const std::string& sql)
                      {
                        return RunMariaDBOn(TestServers::Get().Value("GALERA_PORT_" + std::to_string(node)), database,
                                            "SET SESSION wsrep_sync_wait=1; " + sql);
                      });
  }
}


TEST(GaleraBehindHAProxy, ActiveNodeKilledAndRestartedUnderLoadLosesNothingOnAnyNode)
{
  Watchdog watchdog(std::chrono::seconds(150), "the Galera node outage behind HAProxy");
  ScopedMariaDBDatabase database;
  PluginUnderLoad loaded(ProxiedConnectionString(database.Name()), MAX_CONNECTION_RETRIES);
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // The clock starts once the node is gone, whatever the script's own time
  RunTestServersScript("kill-galera-node", { "1" });
  const Clock::time_point killed = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return loaded.GetLoad().HasSucceededSince(killed); }, RECOVERY_TIMEOUT))
      << "no operation succeeded through the standby nodes\n"
      << loaded.GetPlugin().DumpLog();
  const double servedAgain = Seconds(Clock::now() - killed);
  std::this_thread::sleep_for(NODE_DOWN);
  RunTestServersScript("start-galera-node", { "1" });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  loaded.GetLoad().Stop();

  for (unsigned int node = 1; node <= GALERA_NODES; node++)
  {
    SCOPED_TRACE("node " + std::to_string(node));
    const Figures figures = CheckEveryFile(Product::MariaDB, ListStoredOnNode(database.Name(), node),
                                           loaded.GetPlugin().Get(), loaded.GetLoad().GetLedgers());
    EXPECT_EQ(0u, figures.lost);
    EXPECT_EQ(0u, figures.corrupted);
    EXPECT_GT(figures.created, 0u);
    if (node == GALERA_NODES)
    {
      loaded.ExpectOnlyTransientFailures(figures);
      std::cout << "Galera behind HAProxy, node 1 killed (seed " << loaded.GetSeed() << "): " << figures.created
                << " files acknowledged, " << figures.lost
                << " lost; failed operations:" << PluginUnderLoad::DescribeFailures(figures) << "; served again "
                << servedAgain << " s after the kill; errors:\n"
                << DistinctErrors(loaded.GetPlugin().GetServices()) << std::endl;
    }
  }
}
