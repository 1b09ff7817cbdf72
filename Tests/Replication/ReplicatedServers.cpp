/*
 * Builds ODBC connection strings from the test servers' settings; the servers of the PostgreSQL
 * pair share one host and differ by port, as do the Galera nodes.
 */
#include "ReplicatedServers.h"

#include <TestServers.h>

namespace ReplicationTests
{
  namespace
  {
    const std::string& Server(const std::string& key)
    {
      return TolvaneTestSupport::TestServers::Get().Value(key);
    }
  }


  std::string PostgreSQLPairConnectionString(const std::string& database)
  {
    // libpq pairs hosts and ports by position, so the host is named twice, once for each port;
    // read-write makes it pass over a server that refuses writes.
    const std::string& host = Server("PG_HOST");
    // The driver cuts Port= to 9 characters, so two ports of 5 digits go to libpq
    // in pqopt, which it refuses beside a Port=
    return "Driver={PostgreSQL Unicode};Server=" + host + "," + host + ";Database=" + database +
           ";Uid=" + Server("PG_USER") + ";Pwd=" + Server("PG_PASSWORD") + ";pqopt={port=" + Server("PG_PORT") + "," +
           PostgreSQLStandbyPort() + " target_session_attrs=read-write}";
  }


  std::string GaleraConnectionString(const std::string& database, const std::vector<unsigned int>& nodes)
  {
    const std::string& host = Server("MARIADB_HOST");
    std::string servers;
    // With ports 1111 and 2222 on host h, one node gives Server=h;Port=1111 and two give
    // Server=h:1111,h:2222.
    if (nodes.size() == 1)
    {
      servers = "Server=" + host + ";Port=" + GaleraPort(nodes[0]);
    }
    else
    {
      for (unsigned int node : nodes)
      {
        servers += (servers.empty() ? "Server=" : ",") + host + ":" + GaleraPort(node);
      }
    }
    return "Driver={MariaDB Unicode};" + servers + ";Database=" + database + ";Uid=" + Server("MARIADB_USER") +
           ";Pwd=" + Server("MARIADB_PASSWORD") + ";InitStmt={SET SESSION wsrep_sync_wait=1}";
  }


  const std::string& PostgreSQLStandbyPort()
  {
    return Server("PG_STANDBY_PORT");
  }


  const std::string& GaleraPort(unsigned int node)
  {
    // Node 2 reads the setting GALERA_PORT_2.
    return Server("GALERA_PORT_" + std::to_string(node));
  }
}
