// How tests reach the replicated servers that the fixture ReplicationServers
// starts (Scripts/test-servers.sh start-replication): connection strings that
// name several servers, and the clients and script commands of each server.
// Throws std::runtime_error when the servers' settings lack a value.

#pragma once

#include <string>
#include <vector>

namespace ReplicationTests
{
  const unsigned int GALERA_NODES = 3;

  // Both servers of the PostgreSQL pair; only the one that accepts writes is used.
  std::string PostgreSQLPairConnectionString(const std::string& database);

  // Galera nodes as one host list (Server=host:port,...), or one node alone when
  // NODES holds one. Each session waits for the cluster's writes before it reads.
  std::string GaleraConnectionString(const std::string& database, const std::vector<unsigned int>& nodes);

  const std::string& PostgreSQLStandbyPort();

  const std::string& GaleraPort(unsigned int node);
}
