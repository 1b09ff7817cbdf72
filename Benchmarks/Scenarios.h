// The measurements, each run in a process of its own so that every plug-in
// instance starts fresh and a crash costs one scenario, not the run. Each
// writes its records to standard output; failures throw.

#pragma once

#include "Plan.h"
#include "Workload.h"

#include <string>

namespace TolvaneBenchmarks
{
  // The four contenders, interleaved, at every object size
  void MeasureThroughput(const Plan& plan, Product product);

  // Host threads calling the plug-in at once, beside files written by as many threads
  void MeasureThreads(const Plan& plan, Product product);

  // One repetition of the plug-in and the bare driver under one set of connection options
  void MeasureOptions(const Plan& plan, Product product, size_t variant, size_t repetition);

  // Peak resident memory of one create or read of one large object
  void MeasureMemory(const Plan& plan, Product product, const std::string& contender, Operation operation,
                     const std::string& uuid);

  // The plug-in on a pool of connections at every thread count, and the bare driver on as many connections
  // as threads
  void MeasurePool(const Plan& plan, Product product, unsigned int poolSize);

  // Latencies of small creates from many threads, beside one thread storing large objects or alone, through
  // the named contender: the plug-in, the plan's baseline build of it, or the bare driver
  void MeasureBigWriter(const Plan& plan, Product product, unsigned int poolSize, bool beside,
                        const std::string& contender);

  // Peak resident memory of one large read per connection, all at once
  void MeasurePoolMemory(const Plan& plan, Product product);

  // "4 connections, 16 threads": the variant of the pool scenario's samples
  std::string PoolVariantName(unsigned int connections, unsigned int threads);

  // "pool 8, beside a writer of 200 MiB objects": the variant of the big writer's samples
  std::string BigWriterVariantName(const Plan& plan, unsigned int poolSize, bool beside);

  // The plug-in on one server (SETUP SingleServerName) or on the replicated servers of the same
  // product (ReplicatedName), the settings file of which the parent names in the child's environment
  void MeasureReplication(const Plan& plan, Product product, const std::string& setup, size_t repetition);

  // Time per operation as the table grows, bulk-loaded through the native API
  void MeasureTableSize(const Plan& plan, Product product);

  // One contender alone, repeating one kind of operation, for a profiler to watch: count creates
  // (then removed untimed), or count reads of one object
  void MeasureAlone(const Plan& plan, Product product, const std::string& contender, Operation operation,
                    size_t objectSize, size_t count);

  // Contender names as the report shows them
  extern const char* const PluginName;
  extern const char* const DriverName;
  extern const char* const BaselineName;
  extern const char* const NativeName;
  extern const char* const FilesName;

  // The setups of the replication scenario
  extern const char* const SingleServerName;
  std::string ReplicatedName(Product product);

  // Names the settings file of the replicated servers (Scripts/test-servers.sh start-replication)
  extern const char* const ReplicationServersVariable;
}
