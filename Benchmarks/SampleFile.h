// The samples of a run, one tab-separated line each in samples.tsv of the
// output directory: timed batches in the columns of the file's header, the
// other records behind a tag (@memory, @latency, @option, @setting, @note).
// Benchmarks/report.py turns the file into the report. Every process of a run
// appends its own lines, one process at a time; one thread per SampleFile.

#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace TolvaneBenchmarks
{
  // count calls of one kind, taking seconds in all
  struct Sample
  {
    std::string scenario;
    std::string product;
    std::string contender;
    std::string variant; // rows present, connections and threads, connection options; "-" when none
    std::string operation;
    uint64_t bytes = 0; // object size
    uint64_t repetition = 0;
    uint64_t count = 0;
    double seconds = 0;
  };

  // Resident memory of a process around one operation on one large object
  struct MemorySample
  {
    std::string product;
    std::string contender;
    std::string operation;
    uint64_t bytes = 0;
    uint64_t baselineKiB = 0; // VmRSS before the object existed in the process
    uint64_t peakKiB = 0;     // VmHWM after the operation
    uint64_t afterKiB = 0;    // VmRSS once the operation returned and its result was released
  };

  // Seconds per call of the small creates of the big writer scenario, as their distribution
  struct LatencySample
  {
    std::string product;
    unsigned int poolSize = 0;
    uint64_t largeBytes = 0; // the objects stored beside the measured calls; 0 when alone
    unsigned int threads = 0;
    unsigned int seconds = 0;
    uint64_t bytes = 0;
    uint64_t count = 0;
    double median = 0;
    double p99 = 0;
    double maximum = 0;
  };

  class SampleFile
  {
  public:
    // Replaces what an earlier run left with the header alone
    static void Start(const std::string& outputDirectory);

    // Appends to the file that Start began
    explicit SampleFile(const std::string& outputDirectory);

    void Write(const Sample& sample);
    void Write(const MemorySample& sample);
    void Write(const LatencySample& sample);

    // What a set of connection options means for a committed file
    void WriteOption(const std::string& product, const std::string& settings, const std::string& meaning);

    // A parameter of the run the report quotes
    void WriteSetting(const std::string& name, const std::string& value);

    // text holds no tab and no newline
    void WriteNote(const std::string& product, const std::string& text);

  private:
    std::ofstream file_;
  };
} // namespace TolvaneBenchmarks
