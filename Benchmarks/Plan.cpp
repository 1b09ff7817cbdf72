/*
 * Fixes how much work a benchmark run does: two factory functions fill every size and count of a
 * plan, and the remaining functions derive figures or text from them. The full plan uses large
 * objects and many repetitions, while the smoke plan runs the same products and scenarios with
 * small values. Batch sizes are computed on demand from the object size and the smoke flag, so
 * they follow whichever plan is in use.
 */
#include "Plan.h"

#include <algorithm>

namespace TolvaneBenchmarks
{
  namespace
  {
    const size_t KiB = 1024;
    const size_t MiB = 1024 * KiB;
  } // namespace


  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Both plans copy it, and a caller may shorten its copy without changing this list.
  const std::vector<std::string>& AllScenarios()
  {
    static const std::vector<std::string> scenarios = { "throughput", "options",   "ranges",     "memory",
                                                        "pool",       "bigwriter", "poolmemory", "replication",
                                                        "topology",   "tablesize", "bound",      "partitions" };
    return scenarios;
  }


  // Fields default to zero or empty, so a new field needs a value here and in Smoke. The three
  // paths stay empty for the caller to set.
  Plan Plan::Full()
  {
    Plan plan;
    plan.products = AllProducts();
    plan.scenarios = AllScenarios();
    plan.repetitions = 5;
    plan.objectSizes = { 4 * KiB, 64 * KiB, MiB, 16 * MiB };
    plan.memoryObjectSize = 256 * MiB;
    plan.tableRows = { 1000, 10000, 100000 };
    plan.tableObjectSize = 4 * KiB;
    // 100 MiB at the most rows: within the test servers' caches, so that the rows' count is what changes
    plan.tableRowSize = KiB;
    // 4 GiB in each table: past the test servers' caches (--partition-rows sets fewer)
    plan.partitionRows = 1000000;
    plan.partitionCount = 16;
    plan.partitionObjectSize = 4 * KiB;
    plan.optionObjectSizes = { 4 * KiB, MiB, 16 * MiB };
    plan.poolSizes = { 1, 4, 8 };
    plan.poolThreadCounts = { 1, 4, 8, 16 };
    plan.poolObjectSizes = { 4 * KiB, MiB };
    plan.boundObjectSizes = { 4 * KiB, MiB };
    plan.poolRepetitions = 3;
    plan.bigWriterPoolSizes = { 1, 8 };
    // With the one large writer this makes 16 threads, more than either pool has connections.
    plan.bigWriterSmallThreads = 15;
    plan.bigWriterSmallSize = 4 * KiB;
    plan.bigWriterObjectSize = 200 * MiB;
    plan.bigWriterSeconds = 20;
    // As many as the largest pool: 8 × 256 MiB and the drivers' copies fit in the machine's memory
    plan.poolMemoryReads = 8;
    plan.rangeObjectSize = 256 * MiB;
    plan.rangeLength = KiB;
    plan.rangeMiddle = 100 * MiB;
    plan.rangeReadsPerBatch = 5;
    plan.replicationObjectSizes = { 4 * KiB, MiB };
    plan.topologyObjectSizes = { 4 * KiB, MiB };
    return plan;
  }


  Plan Plan::Smoke()
  {
    Plan plan;
    plan.smoke = true;
    plan.products = AllProducts();
    plan.scenarios = AllScenarios();
    plan.repetitions = 2;
    plan.objectSizes = { 4 * KiB, 64 * KiB };
    plan.memoryObjectSize = MiB;
    plan.tableRows = { 10, 100 };
    plan.tableObjectSize = 4 * KiB;
    plan.tableRowSize = KiB;
    plan.partitionRows = 100;
    plan.partitionCount = 4;
    plan.partitionObjectSize = 4 * KiB;
    plan.optionObjectSizes = { 4 * KiB };
    plan.poolSizes = { 1, 2 };
    plan.poolThreadCounts = { 1, 2 };
    plan.poolObjectSizes = { 4 * KiB };
    plan.boundObjectSizes = { 4 * KiB };
    plan.poolRepetitions = 1;
    plan.bigWriterPoolSizes = { 2 };
    plan.bigWriterSmallThreads = 2;
    plan.bigWriterSmallSize = 4 * KiB;
    plan.bigWriterObjectSize = MiB;
    plan.bigWriterSeconds = 1;
    plan.poolMemoryReads = 2;
    plan.rangeObjectSize = MiB;
    plan.rangeLength = KiB;
    // The full plan's 100 MiB would lie beyond this plan's 1 MiB object; the range must end inside
    // it.
    plan.rangeMiddle = 400 * KiB;
    plan.rangeReadsPerBatch = 2;
    plan.replicationObjectSizes = { 4 * KiB };
    plan.topologyObjectSizes = { 4 * KiB };
    return plan;
  }


  size_t Plan::OperationsPerBatch(size_t objectSize) const
  {
    if (smoke)
    {
      return 3;
    }
    // Aims at 64 MiB per batch, within 6 to 300 operations: 4 KiB would give 16384 and is cut to
    // 300, 1 MiB gives 64, and 16 MiB gives 4, raised to 6. The inner max prevents a division by
    // zero for empty objects.
    return std::clamp<size_t>(64 * MiB / std::max<size_t>(objectSize, 1), 6, 300);
  }


  size_t Plan::OperationsPerBatch(size_t objectSize, unsigned int threads) const
  {
    // The integer division gives 0 for one thread, hence the minimum of 1. With 16 threads and 4
    // KiB objects the batch is 300 * 8 = 2400, or 150 per thread.
    return OperationsPerBatch(objectSize) * std::max<size_t>(1, threads / 2);
  }


  bool Plan::Runs(const std::string& scenario) const
  {
    return std::find(scenarios.begin(), scenarios.end(), scenario) != scenarios.end();
  }


  std::string SizeText(size_t bytes)
  {
    // A unit is used only when it divides the size exactly, so nothing is rounded: 1.5 MiB becomes
    // "1536 KiB" and 1000 stays "1000 B".
    if (bytes >= MiB && bytes % MiB == 0)
    {
      return std::to_string(bytes / MiB) + " MiB";
    }
    if (bytes >= KiB && bytes % KiB == 0)
    {
      return std::to_string(bytes / KiB) + " KiB";
    }
    return std::to_string(bytes) + " B";
  }
} // namespace TolvaneBenchmarks
