// What the measuring processes report and the parent collects: timed batches,
// peak memory and notes, each written as one tab-separated line on the
// child's standard output and parsed back by the parent. Value types; the
// collection is filled by one thread.

#pragma once

#include "Statistics.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace TolvaneBenchmarks
{
  // count calls of one kind, taking seconds in all
  struct Sample
  {
    std::string  scenario;
    std::string  product;
    std::string  contender;
    std::string  variant;      // rows present, threads, connection options; "-" when none
    std::string  operation;
    uint64_t     bytes = 0;    // object size
    uint64_t     repetition = 0;
    uint64_t     count = 0;
    double       seconds = 0;

    double OperationsPerSecond() const;

    double MebibytesPerSecond() const;
  };

  // Resident memory of a process around one operation on one large object
  struct MemorySample
  {
    std::string  product;
    std::string  contender;
    std::string  operation;
    uint64_t     bytes = 0;
    uint64_t     baselineKiB = 0;   // VmRSS before the object existed in the process
    uint64_t     peakKiB = 0;       // VmHWM after the operation
    uint64_t     afterKiB = 0;      // VmRSS once the operation returned and its result was released

    double Multiple() const;
  };

  // Seconds per call of many calls of one kind, as their distribution
  struct LatencySample
  {
    std::string  product;
    std::string  variant;      // the pool and what ran beside the measured calls
    std::string  operation;
    uint64_t     bytes = 0;
    uint64_t     count = 0;
    double       median = 0;
    double       p99 = 0;
    double       maximum = 0;
  };

  struct Note
  {
    std::string  product;
    std::string  text;    // no tab, no newline
  };

  // Writes one record as a line of the protocol
  void Write(std::ostream& output, const Sample& sample);
  void Write(std::ostream& output, const MemorySample& sample);
  void Write(std::ostream& output, const LatencySample& sample);
  void Write(std::ostream& output, const Note& note);

  // Selects samples; an empty field matches anything
  struct SampleKey
  {
    std::string  scenario;
    std::string  product;
    std::string  contender;
    std::string  variant;
    std::string  operation;
    uint64_t     bytes = 0;
  };

  class Results
  {
  public:
    // Takes a line of the protocol; other lines are not records and are ignored (false)
    bool Parse(const std::string& line);

    void Add(const Note& note);

    const std::vector<Sample>& GetSamples() const
    {
      return samples_;
    }

    const std::vector<MemorySample>& GetMemorySamples() const
    {
      return memory_;
    }

    const std::vector<LatencySample>& GetLatencySamples() const
    {
      return latencies_;
    }

    const std::vector<Note>& GetNotes() const
    {
      return notes_;
    }

    std::vector<Sample> Select(const SampleKey& key) const;

    // Operations per second over the repetitions
    std::optional<Summary> Throughput(const SampleKey& key) const;

    // Seconds per operation over the repetitions
    std::optional<Summary> Latency(const SampleKey& key) const;

    // Throughput of one selection divided by another's, repetition by repetition
    std::optional<Summary> Ratio(const SampleKey& numerator, const SampleKey& denominator) const;

    // Distinct values of a field among the samples that match
    std::vector<std::string> Variants(const SampleKey& key) const;
    std::vector<uint64_t> Sizes(const SampleKey& key) const;

  private:
    std::vector<Sample>        samples_;
    std::vector<MemorySample>  memory_;
    std::vector<LatencySample> latencies_;
    std::vector<Note>          notes_;
  };
}
