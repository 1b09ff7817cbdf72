// How much the benchmark measures: the full run, or the smoke run that CI
// uses to keep the benchmark building and running. Value type.

#pragma once

#include "Products.h"

#include <cstddef>
#include <string>
#include <vector>

namespace TolvaneBenchmarks
{
  struct Plan
  {
    bool smoke = false;
    std::string pluginPath;
    std::string workDirectory;
    std::string outputDirectory;
    std::vector<Product> products;
    std::vector<std::string> scenarios;

    size_t repetitions = 0;
    std::vector<size_t> objectSizes;
    size_t memoryObjectSize = 0;
    std::vector<size_t> tableRows;
    size_t tableObjectSize = 0;
    size_t tableRowSize = 0; // content of the rows bulk-loaded beforehand
    // One table against one partitioned by uuid, each holding as many rows of the objects' size
    size_t partitionRows = 0;
    unsigned int partitionCount = 0;
    size_t partitionObjectSize = 0;
    std::vector<size_t> optionObjectSizes;
    std::vector<size_t> replicationObjectSizes;
    std::vector<size_t> topologyObjectSizes;

    // A pool of connections in the plug-in against as many bare connections
    std::vector<unsigned int> poolSizes;
    std::vector<unsigned int> poolThreadCounts;
    std::vector<size_t> poolObjectSizes;
    std::vector<size_t> boundObjectSizes; // with and without an operation time-out
    size_t poolRepetitions = 0;
    // Small creates timed while one thread stores large objects, and without it
    std::vector<unsigned int> bigWriterPoolSizes;
    unsigned int bigWriterSmallThreads = 0;
    size_t bigWriterSmallSize = 0;
    size_t bigWriterObjectSize = 0;
    unsigned int bigWriterSeconds = 0;
    // Reads of memoryObjectSize at once, one per connection
    unsigned int poolMemoryReads = 0;
    // Ranges of rangeLength at the start, at rangeMiddle and at the end of one file, against reads of it whole
    size_t rangeObjectSize = 0;
    size_t rangeLength = 0;
    size_t rangeMiddle = 0;
    size_t rangeReadsPerBatch = 0;

    static Plan Full();

    static Plan Smoke();

    // Objects per timed batch: enough calls for small objects, enough bytes for large ones
    size_t OperationsPerBatch(size_t objectSize) const;

    // The same, with enough for each of many threads
    size_t OperationsPerBatch(size_t objectSize, unsigned int threads) const;

    bool Runs(const std::string& scenario) const;
  };

  // The scenarios, in the order they run
  const std::vector<std::string>& AllScenarios();

  // "4 KiB", "16 MiB"
  std::string SizeText(size_t bytes);
} // namespace TolvaneBenchmarks
