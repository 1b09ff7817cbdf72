// The measurements, each run in a process of its own so that every plug-in
// instance starts fresh and a crash costs one scenario, not the run. Each
// appends its samples to the run's sample file; failures throw.

#pragma once

#include "Plan.h"
#include "SampleFile.h"
#include "Workload.h"

#include <string>

namespace TolvaneBenchmarks
{
  // The plug-in, the bare driver and the native API, interleaved, at every object size
  void MeasureThroughput(const Plan& plan, Product product, SampleFile& samples);

  // One repetition of the plug-in and the bare driver under one set of connection options
  void MeasureOptions(const Plan& plan, Product product, size_t variant, size_t repetition, SampleFile& samples);

  // Ranges of one large object at its start, middle and end through the plug-in and the bare driver, with the
  // same statement, against reads of the object whole
  void MeasureRanges(const Plan& plan, Product product, SampleFile& samples);

  // Peak resident memory of one create or read of one large object
  void MeasureMemory(const Plan& plan,
                     Product product,
                     const std::string& contender,
                     Operation operation,
                     const std::string& uuid,
                     SampleFile& samples);

  // The plug-in on a pool of connections at every thread count, and the bare driver on as many connections
  // as threads
  void MeasurePool(const Plan& plan, Product product, unsigned int poolSize, SampleFile& samples);

  // The plug-in with an operation time-out of that many seconds (0: no bound), one repetition.
  void MeasureBound(
      const Plan& plan, Product product, unsigned int operationTimeout, size_t repetition, SampleFile& samples);

  // Latencies of small creates from many threads, beside one thread storing large objects or alone
  void MeasureBigWriter(const Plan& plan, Product product, unsigned int poolSize, bool beside, SampleFile& samples);

  // Peak resident memory of one large read per connection, all at once
  void MeasurePoolMemory(const Plan& plan, Product product, SampleFile& samples);

  // The plug-in on one server (setup SingleServerName) or on the replicated servers of the same
  // product (ReplicatedName), the settings file of which the parent names in the child's environment
  void MeasureReplication(
      const Plan& plan, Product product, const std::string& setup, size_t repetition, SampleFile& samples);

  // One setup of the topology scenario: the plug-in through a pooler or a
  // proxy, or directly to the server behind it
  void
  MeasureTopology(const Plan& plan, Product product, const std::string& setup, size_t repetition, SampleFile& samples);

  struct TopologySetup
  {
    const char* name;
    const char* serversVariable; // the settings file to use, null for the test servers
    const char* portKey;         // of the settings; "" for the product's own, "primary" for the Patroni primary's
    const char* options;         // appended to the connection string
  };

  // The setups of the topology scenario, each direct one first among those on its servers
  std::vector<TopologySetup> TopologySetups(Product product);

  // Time per operation as the table grows, bulk-loaded through the native API
  void MeasureTableSize(const Plan& plan, Product product, SampleFile& samples);

  // Scenario "partitions": the plug-in on one table against the plug-in on a
  // table partitioned by uuid (PostgreSQL's hash, MariaDB's key), each holding
  // the plan's rows, bulk-loaded through the native API; interleaved.
  void MeasurePartitions(const Plan& plan, Product product, SampleFile& samples);

  // Contender names as the samples give them
  extern const char* const PluginName;
  extern const char* const DriverName;

  // The setups of the replication scenario
  extern const char* const SingleServerName;
  std::string ReplicatedName(Product product);

  // Names the settings file of the replicated servers (Scripts/test-servers.sh start-replication)
  extern const char* const ReplicationServersVariable;

  // Names the settings file of the Patroni cluster behind HAProxy (Scripts/test-servers.sh start-failover)
  extern const char* const FailoverServersVariable;
} // namespace TolvaneBenchmarks
