/*
 * Turns the collected results into a Markdown report, a tab-separated file of raw samples and data
 * files for gnuplot. WriteReport calls one writer per section, and the writers share no state:
 * each looks up its figures in the results with keys built by Key and passes them to small text
 * functions. The strings in those keys must match the ones the samples were recorded under, or the
 * figure counts as not measured. A missing figure becomes a dash in a table, NaN in a chart, and
 * no row at all among the goals. Sections for scenarios that left no samples are skipped, heading
 * included.
 */
#include "Report.h"

#include "Scenarios.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace TolvaneBenchmarks
{
  namespace
  {
    const double MiB = 1024.0 * 1024.0;
    // Fills a cell that has no figure, so that each table row keeps its number of columns.
    const char* const NotMeasured = "—";

    // The lowest acceptable ratio of throughputs at one object size. A size that was not measured
    // simply yields no goal row.
    struct SizeGoal
    {
      size_t  bytes;
      double  minimum;
    };

    // The plug-in against the bare driver
    const SizeGoal ThroughputGoals[] = {{4 * 1024, 0.85}, {1024 * 1024, 0.95}, {16 * 1024 * 1024, 0.95}};
    // An upper limit, unlike the throughput goals: the peak may be at most this multiple of the
    // object's size.
    const double MemoryGoal = 3.2;
    // With 8 connections and 8 threads against the plug-in's one thread on the same pool
    const double PoolReadScalingGoal = 4;
    const double PoolCreateScalingGoal = 3;
    // The plug-in on N connections against the bare driver on N connections, with N threads
    const double PoolDriverGoal = 0.85;
    // The small creates' p99 beside the big writer against their p99 without it
    const double BigWriterGoal = 2;
    const uint64_t KiB4 = 4 * 1024;
    const uint64_t MiB1 = 1024 * 1024;
    // Also an upper limit: an operation taking 1.00 ms on the smallest table may take 1.30 ms on
    // the largest.
    const double TableSizeGoal = 1.3;

    // The order here is the column order of the throughput table and of its charts. Headings and
    // values both loop over this list, so they stay aligned when it changes.
    const std::vector<std::string>& Contenders()
    {
      static const std::vector<std::string> contenders = {PluginName, DriverName, NativeName, FilesName};
      return contenders;
    }

    // Digits grouped by thousands
    std::string Count(uint64_t value)
    {
      std::string digits = std::to_string(value);
      // Works from the right, so the positions still to come are not shifted: 1234567 gets a comma
      // at 4, then at 1, giving 1,234,567. With three digits or fewer the index starts at 0 or
      // below and no comma is added, which is why it is signed.
      for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
      {
        digits.insert(static_cast<size_t>(i), ",");
      }
      return digits;
    }

    // Three significant digits or more
    std::string Number(double value)
    {
      // The larger the value, the fewer decimals: 1234.4 gives 1,234, then 12.34 gives 12.3 and
      // 0.5 gives 0.50. The branch is chosen before rounding, so 99.96 comes out as 100.0.
      if (value >= 100)
      {
        return Count(static_cast<uint64_t>(std::llround(value)));
      }
      char text[64];
      std::snprintf(text, sizeof(text), value >= 10 ? "%.1f" : "%.2f", value);
      return text;
    }

    // Takes a fraction, not a percentage: 0.034 gives ±3%.
    std::string Percent(double fraction)
    {
      char text[32];
      std::snprintf(text, sizeof(text), "±%.0f%%", fraction * 100);
      return text;
    }

    // The range beside the median shows whether a goal was met in every repetition or only in the
    // middle one, as in 0.97 (0.91–1.02).
    std::string RatioText(const std::optional<Summary>& ratio)
    {
      if (!ratio)
      {
        return NotMeasured;
      }
      char text[64];
      std::snprintf(text, sizeof(text), "%.2f (%.2f–%.2f)", ratio->median, ratio->minimum, ratio->maximum);
      return text;
    }

    std::string ThroughputText(const std::optional<Summary>& throughput, uint64_t bytes)
    {
      if (!throughput)
      {
        return NotMeasured;
      }
      // MiB/s is derived from the median rate, not measured apart: 50 ops/s on objects of 16 MiB
      // gives 50.0 ops/s, 800 MiB/s. The spread is relative, so one figure holds for both units.
      return Number(throughput->median) + " ops/s, " + Number(throughput->median * static_cast<double>(bytes) / MiB) +
             " MiB/s " + Percent(throughput->RelativeSpread());
    }

    std::string Milliseconds(const std::optional<Summary>& latency)
    {
      if (!latency)
      {
        return NotMeasured;
      }
      // Latencies are kept in seconds: 0.0025 is printed as 2.50 ms.
      return Number(latency->median * 1000) + " ms " + Percent(latency->RelativeSpread());
    }

    std::string Verdict(bool met)
    {
      return met ? "yes" : "**no**";
    }

    // Five of the six arguments are strings, so the compiler cannot catch two that are swapped;
    // such a key just finds other samples or none. Checks whether a scenario ran fill in the
    // scenario alone.
    SampleKey Key(const std::string& scenario, const std::string& product, const std::string& contender,
                  const std::string& variant, const std::string& operation, uint64_t bytes)
    {
      return SampleKey{scenario, product, contender, variant, operation, bytes};
    }

    // std::localtime returns storage shared by the whole process, so no other thread may convert a
    // time while this runs.
    std::string Now()
    {
      char text[64];
      const std::time_t now = std::time(nullptr);
      std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S %Z", std::localtime(&now));
      return text;
    }

    // The text states how the measurements are made, so it has to change along with the scenarios.
    // The number of cores is printed as 0 where the platform cannot tell it.
    void WriteHeader(std::ostream& out, const Plan& plan, double elapsedSeconds)
    {
      out << "# Storage benchmark\n\n"
          << (plan.smoke ? "Smoke run (tiny sizes, few repetitions: the figures mean nothing). " : "")
          << "Finished " << Now() << " after " << Number(elapsedSeconds / 60) << " minutes on "
          << std::thread::hardware_concurrency() << " cores. Each figure is the median of " << plan.repetitions
          << " repetitions (" << plan.poolRepetitions << " for the pool of connections); ± is half the range between the slowest and the fastest, relative to the median. "
          << "In each repetition the contenders run one after the other in a rotating order, on the same table, "
          << "each a batch of creates, then reads of the same objects (checked byte for byte outside the timed "
          << "calls), then removes. Ratios are taken repetition by repetition and give the median (lowest–highest). "
          << "Contenders: **plug-in** through the substitute host's callbacks, **bare ODBC** the same driver in a "
          << "loop of prepared statements, **native** the product's own C API (the floor), **files** one file per "
          << "object (write, fsync, rename; read; unlink). The plug-in's registered callbacks are called directly "
          << "with the host's context, and a read lands in a buffer of the host's memory service, as a server "
          << "would use it. **bare ODBC / native** is what the driver alone costs: only a driver change could "
          << "recover it. The test servers run without flushing commits to disk (see the notes); the files "
          << "contender and SQLite do flush.\n\n";
    }

    // Gives a copy of the first match. Nothing found is no error: the caller then leaves out the
    // goal that needs the sample.
    std::optional<LatencySample> FindLatency(const Results& results, const std::string& product,
                                             const std::string& variant)
    {
      for (const LatencySample& sample : results.GetLatencySamples())
      {
        if (sample.product == product && sample.variant == variant)
        {
          return sample;
        }
      }
      return std::nullopt;
    }

    // The contender is compared as a whole, so the plug-in's plain name does not find the samples
    // whose contender also names a pool size.
    std::optional<MemorySample> FindMemory(const Results& results, const std::string& product,
                                           const std::string& contender, const std::string& operation)
    {
      for (const MemorySample& sample : results.GetMemorySamples())
      {
        if (sample.product == product && sample.contender == contender && sample.operation == operation)
        {
          return sample;
        }
      }
      return std::nullopt;
    }

    // Writes rows into the table WriteGoals has opened, so it must run between that table's header
    // and its closing blank line. The goals are scaling with threads, the plug-in against the bare
    // driver, small creates beside a big writer, and memory for reads at once.
    void WritePoolGoals(std::ostream& out, const Plan& plan, const Results& results, Product value)
    {
      const std::string product = ToString(value);
      // The last entry is taken as the largest, so the plan must list its pool sizes in ascending
      // order. The list must not be empty even when no pool was measured, as back() has no value
      // to give then.
      const unsigned int largest = plan.poolSizes.back();
      // The last field says whether the goal holds for SQLite as well. Creates are exempt there,
      // since SQLite lets only one connection write at a time and more threads cannot speed them
      // up.
      const struct
      {
        const char*  operation;
        uint64_t     bytes;
        double       minimum;
        bool         sqlite;
      } scaling[] = {{"read", MiB1, PoolReadScalingGoal, true}, {"create", KiB4, PoolCreateScalingGoal, false}};
      for (const auto& goal : scaling)
      {
        // The first key is the numerator. Both sides use the same pool and differ only in threads:
        // with a pool of 8, the rate of 8 threads over the rate of 1, so a read ratio of 4.20
        // meets the goal of 4.
        const std::optional<Summary> ratio =
          results.Ratio(Key("pool", product, PluginName, PoolVariantName(largest, largest), goal.operation, goal.bytes),
                        Key("pool", product, PluginName, PoolVariantName(largest, 1), goal.operation, goal.bytes));
        if (ratio && (goal.sqlite || value != Product::SQLite))
        {
          out << "| " << product << " | " << goal.operation << " " << SizeText(goal.bytes) << ", pool " << largest
              << ": " << largest << " threads ≥ " << goal.minimum << " × 1 thread | " << RatioText(ratio) << " | "
              << Verdict(ratio->median >= goal.minimum) << " |\n";
        }
      }

      for (unsigned int connections : plan.poolSizes)
      {
        for (uint64_t bytes : plan.poolObjectSizes)
        {
          for (const char* operation : {"create", "read"})
          {
            // As many threads as connections, because the bare driver has one connection per
            // thread and is comparable only there.
            const std::string variant = PoolVariantName(connections, connections);
            const std::optional<Summary> ratio =
              results.Ratio(Key("pool", product, PluginName, variant, operation, bytes),
                            Key("pool", product, DriverName, variant, operation, bytes));
            // A pool of one connection gets no goal here, though its figures still appear in the
            // pool table.
            if (ratio && connections > 1)
            {
              out << "| " << product << " | " << operation << " " << SizeText(bytes) << ", " << variant
                  << ": plug-in ≥ " << PoolDriverGoal << " × bare ODBC | " << RatioText(ratio) << " | "
                  << Verdict(ratio->median >= PoolDriverGoal) << " |\n";
            }
          }
        }
      }

      // As with the pool sizes, the last entry counts as the largest and the list must not be
      // empty.
      const unsigned int bigWriterPool = plan.bigWriterPoolSizes.back();
      const auto alone = FindLatency(results, product, BigWriterVariantName(plan, bigWriterPool, false));
      const auto beside = FindLatency(results, product, BigWriterVariantName(plan, bigWriterPool, true));
      // The goal is a comparison, so one run without the other gives no row.
      if (alone && beside)
      {
        char text[96];
        // The strings returned by Number are temporaries that last until the end of this
        // statement, which is long enough for their c_str() pointers.
        std::snprintf(text, sizeof(text), "%.2f × (%s ms against %s ms)", beside->p99 / alone->p99,
                      Number(beside->p99 * 1000).c_str(), Number(alone->p99 * 1000).c_str());
        // The verdict uses the unrounded times: 5 ms alone and 9 ms beside the writer is 1.80 and
        // passes, 11 ms is 2.20 and fails. A ratio of 2.004 is printed as 2.00 and still fails.
        out << "| " << product << " | p99 of " << SizeText(plan.bigWriterSmallSize) << " creates from "
            << plan.bigWriterSmallThreads << " threads, pool " << bigWriterPool << ", beside a writer of "
            << SizeText(plan.bigWriterObjectSize) << " objects: ≤ " << BigWriterGoal << " × without it | " << text
            << " | " << Verdict(beside->p99 <= BigWriterGoal * alone->p99) << " |\n";
      }

      // Serves both as the operation name to look up and as text in the row, so rewording it for
      // the reader would also lose the sample. With 8 reads it is: 8 reads at once.
      const std::string reads = std::to_string(plan.poolMemoryReads) + " reads at once";
      const auto concurrent =
        FindMemory(results, product, std::string(PluginName) + ", pool " + std::to_string(plan.poolMemoryReads), reads);
      const auto single = FindMemory(results, product, PluginName, "read");
      // The single read is the yardstick: reading several objects at once should cost no more
      // memory per object than reading one.
      if (concurrent && single)
      {
        char text[64];
        std::snprintf(text, sizeof(text), "%.2f × each (one read: %.2f ×)", concurrent->Multiple(), single->Multiple());
        // Five percent is allowed for the noise of memory figures: if one read peaks at 2.00 times
        // its object, the concurrent reads pass up to 2.10 times each.
        out << "| " << product << " | peak memory, " << reads << " of " << SizeText(plan.memoryObjectSize)
            << ", pool " << plan.poolMemoryReads << ": per object ≤ one read's | " << text << " | "
            << Verdict(concurrent->Multiple() <= single->Multiple() * 1.05) << " |\n";
      }
    }

    // Rows are written only for what was measured, so a partial run gives a shorter table and not
    // failed goals. Each verdict compares the unrounded figure, not the printed one.
    void WriteGoals(std::ostream& out, const Plan& plan, const Results& results)
    {
      out << "## Goals\n\n| Product | Goal | Measured | Met |\n|---|---|---|---|\n";
      for (Product value : plan.products)
      {
        const std::string product = ToString(value);
        for (const SizeGoal& goal : ThroughputGoals)
        {
          for (const char* operation : {"create", "read"})
          {
            // The variant is empty because the throughput scenario has none. The plug-in is the
            // numerator, so 0.90 means it reaches 90% of the driver's rate: enough at 4 KiB, where
            // 0.85 is asked, but not at 1 MiB, where 0.95 is.
            const std::optional<Summary> ratio =
              results.Ratio(Key("throughput", product, PluginName, "", operation, goal.bytes),
                            Key("throughput", product, DriverName, "", operation, goal.bytes));
            if (ratio)
            {
              out << "| " << product << " | " << operation << " " << SizeText(goal.bytes) << ": plug-in ≥ "
                  << goal.minimum << " × bare ODBC | " << RatioText(ratio) << " | "
                  << Verdict(ratio->median >= goal.minimum) << " |\n";
            }
          }
        }
        WritePoolGoals(out, plan, results, value);
        for (const MemorySample& sample : results.GetMemorySamples())
        {
          // Only the plug-in's plain name passes. Samples of reads on a pool carry the pool size
          // in the contender and are judged in WritePoolGoals instead.
          if (sample.product == product && sample.contender == PluginName)
          {
            char text[32];
            std::snprintf(text, sizeof(text), "%.2f ×", sample.Multiple());
            out << "| " << product << " | peak memory, " << sample.operation << " of " << SizeText(sample.bytes)
                << ": ≤ " << MemoryGoal << " × object | " << text << " | " << Verdict(sample.Multiple() <= MemoryGoal)
                << " |\n";
          }
        }
        // With a single table size the first and the last would be the same and the ratio would
        // mean nothing.
        if (plan.tableRows.size() >= 2)
        {
          // Part of the sample key as well as of the row's text, hence plain digits: Count would
          // turn 100000 into 100,000 and the lookup would fail. The first and last entries are
          // taken as the smallest and largest tables.
          const std::string first = std::to_string(plan.tableRows.front()) + " rows";
          const std::string last = std::to_string(plan.tableRows.back()) + " rows";
          for (Operation operation : AllOperations())
          {
            const auto small = results.Latency(Key("tablesize", product, PluginName, first, ToString(operation), 0));
            const auto large = results.Latency(Key("tablesize", product, PluginName, last, ToString(operation), 0));
            const auto nativeSmall = results.Latency(Key("tablesize", product, NativeName, first, ToString(operation), 0));
            const auto nativeLarge = results.Latency(Key("tablesize", product, NativeName, last, ToString(operation), 0));
            // The native figures decide nothing, but the row prints them to show how much of the
            // growth is the database's own, so they are required too.
            if (small && large && nativeSmall && nativeLarge)
            {
              // A ratio of two medians, not one taken repetition by repetition as elsewhere, so it
              // carries no range.
              const double ratio = large->median / small->median;
              char text[64];
              std::snprintf(text, sizeof(text), "%.2f × (native API: %.2f ×)", ratio,
                            nativeLarge->median / nativeSmall->median);
              out << "| " << product << " | " << ToString(operation) << " at " << last << ": ≤ " << TableSizeGoal
                  << " × time at " << first << " | " << text << " | " << Verdict(ratio <= TableSizeGoal) << " |\n";
            }
          }
        }
      }
      out << "\n";
    }

    void WriteThroughput(std::ostream& out, const Plan& plan, const Results& results)
    {
      out << "## Throughput\n\n";
      for (Product value : plan.products)
      {
        const std::string product = ToString(value);
        out << "### " << product << "\n\n| Size | Operation |";
        for (const std::string& contender : Contenders())
        {
          out << " " << contender << " |";
        }
        out << " plug-in / bare ODBC | plug-in / native | plug-in / files | bare ODBC / native |\n|---|---|";
        // The 4 stands for the ratio columns named in the heading above; the two cells for size
        // and operation are already written. A new ratio needs its heading, its cell in the rows
        // and this number changed together.
        for (size_t i = 0; i < Contenders().size() + 4; i++)
        {
          out << "---|";
        }
        out << "\n";
        // The sizes are taken from the results and not from the plan, so there are no rows of
        // dashes for sizes that were never run.
        for (uint64_t bytes : results.Sizes(Key("throughput", product, "", "", "", 0)))
        {
          // This value hides the product of the outer loop; the product's name was taken
          // beforehand.
          for (Operation value : AllOperations())
          {
            const std::string operation = ToString(value);
            out << "| " << SizeText(bytes) << " | " << operation << " |";
            for (const std::string& contender : Contenders())
            {
              out << " " << ThroughputText(results.Throughput(Key("throughput", product, contender, "", operation, bytes)),
                                           bytes)
                  << " |";
            }
            // Fills the first three ratio columns, so the order must follow the heading: bare
            // ODBC, native, files.
            for (const char* other : {DriverName, NativeName, FilesName})
            {
              out << " "
                  << RatioText(results.Ratio(Key("throughput", product, PluginName, "", operation, bytes),
                                             Key("throughput", product, other, "", operation, bytes)))
                  << " |";
            }
            // The fourth ratio leaves the plug-in out: it shows what the ODBC driver costs against
            // the native API.
            out << " "
                << RatioText(results.Ratio(Key("throughput", product, DriverName, "", operation, bytes),
                                           Key("throughput", product, NativeName, "", operation, bytes)))
                << " |\n";
          }
        }
        out << "\n";
      }
    }

    void WriteMemory(std::ostream& out, const Results& results)
    {
      // Returning before the heading keeps an empty section out of the report.
      if (results.GetMemorySamples().empty())
      {
        return;
      }
      out << "## Peak resident memory\n\nEach row is a process of its own: VmRSS once connected and warmed up, then "
             "the peak (VmHWM, reset through /proc/self/clear_refs) during one operation. For a create the host's "
             "own copy of the object is allocated after the baseline and counts; for a read, the buffer the object "
             "arrives in counts.\n\n"
             "\"Kept\" is what stays resident above the baseline once the operation has returned and the "
             "object is gone from the host.\n\n"
             "| Product | Contender | Operation | Object | Baseline | Peak | Peak − baseline | × object | Kept |\n"
             "|---|---|---|---|---|---|---|---|---|\n";
      for (const MemorySample& sample : results.GetMemorySamples())
      {
        char multiple[32];
        std::snprintf(multiple, sizeof(multiple), "%.2f", sample.Multiple());
        // The samples are in KiB and the table in MiB. A baseline of 40,960 KiB and a peak of
        // 92,160 KiB give a difference of 50.0 MiB. Resident memory can also end below the
        // baseline; std::min then makes the difference 0.00 instead of letting it drop below zero.
        out << "| " << sample.product << " | " << sample.contender << " | " << sample.operation << " | "
            << SizeText(sample.bytes) << " | " << Number(static_cast<double>(sample.baselineKiB) / 1024) << " MiB | "
            << Number(static_cast<double>(sample.peakKiB) / 1024) << " MiB | "
            << Number(static_cast<double>(sample.peakKiB - std::min(sample.peakKiB, sample.baselineKiB)) / 1024)
            << " MiB | " << multiple << " | "
            << Number(static_cast<double>(sample.afterKiB - std::min(sample.afterKiB, sample.baselineKiB)) / 1024)
            << " MiB |\n";
      }
      out << "\n";
    }

    // Shows times and not rates, as the question is whether an operation slows down while the
    // table grows. The files contender is not among the rows.
    void WriteTableSize(std::ostream& out, const Plan& plan, const Results& results)
    {
      if (results.Select(Key("tablesize", "", "", "", "", 0)).empty())
      {
        return;
      }
      out << "## Time per operation against table size\n\nObjects of " << SizeText(plan.tableObjectSize)
          << "; the rows present (" << SizeText(plan.tableRowSize) << " each) were bulk-loaded through the native "
             "API, then the table was analysed.\n\n| Product | Contender | Operation |";
      for (size_t rows : plan.tableRows)
      {
        out << " " << Count(rows) << " rows |";
      }
      out << " last / first |\n|---|---|---|";
      // One cell more than there are table sizes, for the closing last / first column: three sizes
      // give four.
      for (size_t i = 0; i <= plan.tableRows.size(); i++)
      {
        out << "---|";
      }
      out << "\n";
      for (Product value : plan.products)
      {
        const std::string product = ToString(value);
        for (const char* contender : {PluginName, DriverName, NativeName})
        {
          for (Operation operation : AllOperations())
          {
            out << "| " << product << " | " << contender << " | " << ToString(operation) << " |";
            // Kept for the whole row, because the last column needs the first and the last figure
            // again after the cells are written.
            std::vector<std::optional<Summary>> latencies;
            for (size_t rows : plan.tableRows)
            {
              latencies.push_back(results.Latency(
                Key("tablesize", product, contender, std::to_string(rows) + " rows", ToString(operation), 0)));
              out << " " << Milliseconds(latencies.back()) << " |";
            }
            // Needs at least one table size in the plan, or front() has nothing to refer to. If
            // either end was not measured, the row still gets its last cell, with a dash.
            if (latencies.front() && latencies.back())
            {
              char text[32];
              std::snprintf(text, sizeof(text), "%.2f", latencies.back()->median / latencies.front()->median);
              out << " " << text << " |\n";
            }
            else
            {
              out << " " << NotMeasured << " |\n";
            }
          }
        }
      }
      out << "\n";
    }

    void WriteThreads(std::ostream& out, const Plan& plan, const Results& results)
    {
      // The question is whether the scenario left samples, not whether it was planned, so a run
      // without it gets no table of dashes.
      if (results.Select(Key("threads", "", "", "", "", 0)).empty())
      {
        return;
      }
      out << "## Host threads\n\nThe objects of a batch are shared among the threads; each phase (create, read, "
             "remove) is timed from the start of the first thread to the end of the last. Aggregate figures.\n\n"
             "| Product | Contender | Size | Operation |";
      for (unsigned int threads : plan.threadCounts)
      {
        out << " " << threads << (threads == 1 ? " thread" : " threads") << " |";
      }
      out << "\n|---|---|---|---|";
      for (size_t i = 0; i < plan.threadCounts.size(); i++)
      {
        out << "---|";
      }
      out << "\n";
      for (Product value : plan.products)
      {
        const std::string product = ToString(value);
        // The files contender stands beside the plug-in to show how far plain storage gains from
        // more threads on the same machine.
        for (const char* contender : {PluginName, FilesName})
        {
          for (size_t bytes : plan.threadObjectSizes)
          {
            for (Operation operation : AllOperations())
            {
              out << "| " << product << " | " << contender << " | " << SizeText(bytes) << " | " << ToString(operation)
                  << " |";
              for (unsigned int threads : plan.threadCounts)
              {
                // The key says 1 threads for a single thread too; only the column heading uses the
                // singular. Making the two alike here would lose the samples of the first column.
                out << " "
                    << ThroughputText(results.Throughput(Key("threads", product, contender,
                                                             std::to_string(threads) + " threads",
                                                             ToString(operation), bytes)),
                                      bytes)
                    << " |";
              }
              out << "\n";
            }
          }
        }
      }
      out << "\n";
    }

    // Each row is one pool size and each column one thread count, so a row shows where more
    // threads stop helping a given pool.
    void WritePool(std::ostream& out, const Plan& plan, const Results& results)
    {
      if (results.Select(Key("pool", "", "", "", "", 0)).empty())
      {
        return;
      }
      out << "## Pool of connections\n\nThe plug-in with \"ConnectionPoolSize\" set to each pool size, in a process "
             "of its own, driven by each number of host threads as in the previous section; the bare driver on as many "
             "connections as threads, one per thread, interleaved with the plug-in at that thread count. SQLite runs "
             "with the options the reference page recommends for a pool (see the notes). Aggregate figures.\n\n"
             "| Product | Contender | Connections | Size | Operation |";
      for (unsigned int threads : plan.poolThreadCounts)
      {
        out << " " << threads << (threads == 1 ? " thread" : " threads") << " |";
      }
      out << "\n|---|---|---|---|---|";
      for (size_t i = 0; i < plan.poolThreadCounts.size(); i++)
      {
        out << "---|";
      }
      out << "\n";
      for (Product value : plan.products)
      {
        const std::string product = ToString(value);
        for (const char* contender : {PluginName, DriverName})
        {
          for (unsigned int connections : plan.poolSizes)
          {
            for (size_t bytes : plan.poolObjectSizes)
            {
              for (Operation operation : AllOperations())
              {
                out << "| " << product << " | " << contender << " | " << connections << " | " << SizeText(bytes)
                    << " | " << ToString(operation) << " |";
                for (unsigned int threads : plan.poolThreadCounts)
                {
                  // The bare driver runs with as many connections as threads, so its rows have
                  // figures only where the two numbers agree and dashes elsewhere.
                  out << " "
                      << ThroughputText(results.Throughput(Key("pool", product, contender,
                                                               PoolVariantName(connections, threads),
                                                               ToString(operation), bytes)),
                                        bytes)
                      << " |";
                }
                out << "\n";
              }
            }
          }
        }
      }
      out << "\n";

      // The pool may have been measured without the big-writer runs, in which case only this
      // subsection is left out. It is reached only when the pool scenario itself left samples.
      if (results.GetLatencySamples().empty())
      {
        return;
      }
      out << "### Small creates beside a big writer\n\n" << plan.bigWriterSmallThreads << " threads create objects of "
          << SizeText(plan.bigWriterSmallSize) << " (each removed again, untimed) for " << plan.bigWriterSeconds
          << " s, alone or while one more thread stores objects of " << SizeText(plan.bigWriterObjectSize)
          << " in a loop.\n\n| Product | Variant | Creates | Median | p99 | Maximum |\n|---|---|---|---|---|---|\n";
      // Follows the order of recording. The raw count is printed because a p99 says little when it
      // rests on few creates.
      for (const LatencySample& sample : results.GetLatencySamples())
      {
        out << "| " << sample.product << " | " << sample.variant << " | " << Count(sample.count) << " | "
            << Number(sample.median * 1000) << " ms | " << Number(sample.p99 * 1000) << " ms | "
            << Number(sample.maximum * 1000) << " ms |\n";
      }
      out << "\n";
    }

    // The rows come from OptionVariants, so a set of options added there appears here by itself,
    // with dashes until it has been measured.
    void WriteOptions(std::ostream& out, const Plan& plan, const Results& results)
    {
      if (results.Select(Key("options", "", "", "", "", 0)).empty())
      {
        return;
      }
      out << "## Connection-string options\n\nEach repetition runs every set of options once, in a rotating order, "
             "each in a fresh process with the plug-in and the bare driver interleaved. \"vs defaults\" is the "
             "plug-in's throughput under the options divided by its throughput under the driver's defaults, "
             "repetition by repetition. The test servers themselves run without flushing to disk (see the notes): "
             "for PostgreSQL and MariaDB the client options change no durability.\n\n";
      for (Product value : plan.products)
      {
        const std::string product = ToString(value);
        out << "### " << product << "\n\n| Options | A committed file | Size | Operation | plug-in | bare ODBC | "
               "plug-in / bare ODBC | plug-in vs defaults |\n|---|---|---|---|---|---|---|---|\n";
        for (const ConnectionOptions& options : OptionVariants(value))
        {
          // The driver's defaults have empty settings, which would give a blank cell. The word
          // replaces them in the sample key too, and the last column looks up its denominator
          // under the same word.
          const std::string variant = options.settings.empty() ? "defaults" : options.settings;
          for (size_t bytes : plan.optionObjectSizes)
          {
            for (Operation operation : AllOperations())
            {
              const std::string kind = ToString(operation);
              // The last two columns answer different questions: the first sets the plug-in
              // against the driver under the same options, the second sets the options against the
              // defaults for the plug-in alone. In the defaults row the second divides a figure by
              // itself.
              out << "| " << variant << " | " << options.meaning << " | " << SizeText(bytes) << " | " << kind << " | "
                  << ThroughputText(results.Throughput(Key("options", product, PluginName, variant, kind, bytes)), bytes)
                  << " | "
                  << ThroughputText(results.Throughput(Key("options", product, DriverName, variant, kind, bytes)), bytes)
                  << " | "
                  << RatioText(results.Ratio(Key("options", product, PluginName, variant, kind, bytes),
                                             Key("options", product, DriverName, variant, kind, bytes)))
                  << " | "
                  << RatioText(results.Ratio(Key("options", product, PluginName, variant, kind, bytes),
                                             Key("options", product, PluginName, "defaults", kind, bytes)))
                  << " |\n";
            }
          }
        }
        out << "\n";
      }
    }

    void WriteReplication(std::ostream& out, const Plan& plan, const Results& results)
    {
      if (results.Select(Key("replication", "", "", "", "", 0)).empty())
      {
        return;
      }
      out << "## Replicated servers\n\nThe plug-in alone, one host thread, on one server and on the replicated "
             "servers of the same product on this machine (Scripts/test-servers.sh start-replication): a PostgreSQL "
             "primary whose commits wait for its synchronous standby, and a three-node MariaDB Galera cluster "
             "reached through one node, reads waiting for the cluster's writes (wsrep_sync_wait=1). Each "
             "repetition runs both setups in a rotating order, each in a fresh process. \"replicated / single\" "
             "is the ratio of the throughputs, repetition by repetition.\n\n"
             "| Product | Replicated | Size | Operation | single server | replicated | replicated / single |\n"
             "|---|---|---|---|---|---|---|\n";
      for (Product value : plan.products)
      {
        // SQLite is a library working on a file, with no server to replicate.
        if (value == Product::SQLite)
        {
          continue;
        }
        const std::string product = ToString(value);
        const std::string replicated = ReplicatedName(value);
        for (size_t bytes : plan.replicationObjectSizes)
        {
          for (Operation operation : AllOperations())
          {
            const std::string kind = ToString(operation);
            // Both keys are for the plug-in and differ only in the variant, which names the setup.
            const SampleKey single = Key("replication", product, PluginName, SingleServerName, kind, bytes);
            const SampleKey cluster = Key("replication", product, PluginName, replicated, kind, bytes);
            // The cluster comes first in the ratio, so a value below 1 is the price of
            // replication: 300 ops/s against 400 gives 0.75.
            out << "| " << product << " | " << replicated << " | " << SizeText(bytes) << " | " << kind << " | "
                << ThroughputText(results.Throughput(single), bytes) << " | "
                << ThroughputText(results.Throughput(cluster), bytes) << " | "
                << RatioText(results.Ratio(cluster, single)) << " |\n";
          }
        }
      }
      out << "\n";
    }

    void WriteNotes(std::ostream& out, const Results& results)
    {
      out << "## Notes\n\n";
      for (const Note& note : results.GetNotes())
      {
        out << "- " << note.product << ": " << note.text << "\n";
      }
      out << "\n";
    }

    // One line per sample, before any median is taken, so other tools can work the figures out
    // again. Fields are neither quoted nor escaped, so no name may contain a tab or a line break.
    void WriteSamples(const std::string& path, const Results& results)
    {
      std::ofstream out(path);
      out << "scenario\tproduct\tcontender\tvariant\toperation\tbytes\trepetition\tcount\tseconds\n";
      for (const Sample& sample : results.GetSamples())
      {
        out << sample.scenario << '\t' << sample.product << '\t' << sample.contender << '\t' << sample.variant << '\t'
            << sample.operation << '\t' << sample.bytes << '\t' << sample.repetition << '\t' << sample.count << '\t'
            << sample.seconds << '\n';
      }
    }

    // A tab, then the median times scale, or NaN for gnuplot when there is none
    void WriteChartValue(std::ostream& out, const std::optional<Summary>& throughput, double scale)
    {
      out << '\t';
      if (throughput)
      {
        out << throughput->median * scale;
      }
      else
      {
        // A zero would be drawn as a real measurement, while gnuplot leaves NaN out of the curve.
        out << "NaN";
      }
    }

    // One file per product and operation: the size in KiB, then the median MiB/s of each contender
    void WriteChartData(const std::string& directory, const Plan& plan, const Results& results)
    {
      // Without this check, files with a heading and no data would be created, replacing those of
      // an earlier run in the same directory.
      if (results.Select(Key("throughput", "", "", "", "", 0)).empty())
      {
        return;
      }
      for (Product value : plan.products)
      {
        const std::string product = ToString(value);
        for (Operation operation : AllOperations())
        {
          // Uses the lower-case key for the product, as in chart-sqlite-create.dat. Plot scripts
          // depend on this pattern and on the column order.
          std::ofstream out(directory + "/chart-" + ToKey(value) + "-" + ToString(operation) + ".dat");
          out << "KiB";
          for (const std::string& contender : Contenders())
          {
            // The quotes keep a name with a space, such as bare ODBC, together as one column
            // heading.
            out << "\t\"" << contender << "\"";
          }
          out << "\n";
          for (uint64_t bytes : results.Sizes(Key("throughput", product, "", "", "", 0)))
          {
            out << static_cast<double>(bytes) / 1024;
            for (const std::string& contender : Contenders())
            {
              const auto throughput =
                results.Throughput(Key("throughput", product, contender, "", ToString(operation), bytes));
              // The scale turns ops/s into MiB/s: at 4,096 bytes it is 0.00390625, so 1,000 ops/s
              // is plotted as 3.90625.
              WriteChartValue(out, throughput, static_cast<double>(bytes) / MiB);
            }
            out << "\n";
          }
        }
      }
    }
    // One file per product, operation and size: the threads, then the median ops/s of the plug-in on each pool and
    // of the bare driver on one connection per thread
    void WritePoolChartData(const std::string& directory, const Plan& plan, const Results& results)
    {
      if (results.Select(Key("pool", "", "", "", "", 0)).empty())
      {
        return;
      }
      for (Product value : plan.products)
      {
        const std::string product = ToString(value);
        // Removes are not charted, though the pool table in the report has them.
        for (const char* operation : {"create", "read"})
        {
          for (size_t bytes : plan.poolObjectSizes)
          {
            // Whole KiB from an integer division: 4,096 bytes gives 4. Sizes must differ in whole
            // KiB, since 1,024 and 1,500 would both give 1 and the later file would replace the
            // earlier.
            std::ofstream out(directory + "/pool-chart-" + ToKey(value) + "-" + operation + "-" +
                              std::to_string(bytes / 1024) + ".dat");
            out << "threads";
            for (unsigned int connections : plan.poolSizes)
            {
              out << "\t\"plug-in, pool " << connections << "\"";
            }
            out << "\t\"bare ODBC, one connection per thread\"\n";
            for (unsigned int threads : plan.poolThreadCounts)
            {
              out << threads;
              for (unsigned int connections : plan.poolSizes)
              {
                const auto throughput =
                  results.Throughput(Key("pool", product, PluginName, PoolVariantName(connections, threads), operation, bytes));
                // A scale of 1 leaves the figure in ops/s. The size is fixed within a file, so
                // MiB/s would give the same curve.
                WriteChartValue(out, throughput, 1);
              }
              // Threads stands for both numbers, as the driver has a connection for each thread.
              // The figure does not depend on a pool size, so one column serves beside all the
              // pools.
              const auto driver =
                results.Throughput(Key("pool", product, DriverName, PoolVariantName(threads, threads), operation, bytes));
              WriteChartValue(out, driver, 1);
              out << "\n";
            }
          }
        }
      }
    }
  }

  // Replaces the files of an earlier run in the same directory. Goals come first so that the
  // outcome is read before the details; the sample and chart files are separate outputs and do not
  // depend on the report's text.
  void WriteReport(const Plan& plan, const Results& results, double elapsedSeconds)
  {
    // Must come before the stream is opened, since std::ofstream does not create directories. A
    // directory that already exists is no error.
    std::filesystem::create_directories(plan.outputDirectory);
    std::ofstream out(plan.outputDirectory + "/results.md");
    // Stops before anything is written, so an unusable output directory is reported with the path
    // instead of ending in a silent loss of the results.
    if (!out)
    {
      throw std::runtime_error("Cannot write " + plan.outputDirectory + "/results.md");
    }
    WriteHeader(out, plan, elapsedSeconds);
    WriteGoals(out, plan, results);
    WriteThroughput(out, plan, results);
    WriteMemory(out, results);
    WriteTableSize(out, plan, results);
    WriteThreads(out, plan, results);
    WritePool(out, plan, results);
    WriteOptions(out, plan, results);
    WriteReplication(out, plan, results);
    WriteNotes(out, results);
    WriteSamples(plan.outputDirectory + "/samples.tsv", results);
    WriteChartData(plan.outputDirectory, plan, results);
    WritePoolChartData(plan.outputDirectory, plan, results);
  }
}
