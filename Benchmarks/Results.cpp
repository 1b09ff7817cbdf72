/*
 * Carries benchmark records across a text stream and answers questions about them. Each Write
 * overload turns one record into a tagged, tab-separated line, and Results::Parse turns such a
 * line back into a record in the vector of its kind. Field order is therefore a contract between
 * each Write, its branch in Parse and the member order of the struct. The queries run over the
 * timed samples alone: Select filters them by key, and the other queries reduce what it returns to
 * rates, ratios or distinct values.
 */
#include "Results.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>

namespace TolvaneBenchmarks
{
  namespace
  {
    const char* const SampleTag = "@sample";
    const char* const MemoryTag = "@memory";
    const char* const LatencyTag = "@latency";
    const char* const NoteTag = "@note";

    // Empty fields between two tabs are kept, so later fields hold their positions and the counts
    // that Parse checks stay right.
    std::vector<std::string> Fields(const std::string& line)
    {
      std::vector<std::string> fields;
      std::istringstream stream(line);
      std::string field;
      while (std::getline(stream, field, '\t'))
      {
        fields.push_back(field);
      }
      return fields;
    }

    // Nine significant digits, so a third of a second is written as 0.333333333. The buffer has
    // room for the sign, point and exponent as well.
    std::string Exact(double value)
    {
      char text[32];
      std::snprintf(text, sizeof(text), "%.9g", value);
      return text;
    }

    // An empty string or zero bytes in the key is a wildcard, so a default key matches every
    // sample. Repetition is not part of the key, which is why one key usually selects several
    // samples.
    bool Matches(const SampleKey& key, const Sample& sample)
    {
      return (key.scenario.empty() || key.scenario == sample.scenario) &&
             (key.product.empty() || key.product == sample.product) &&
             (key.contender.empty() || key.contender == sample.contender) &&
             (key.variant.empty() || key.variant == sample.variant) &&
             (key.operation.empty() || key.operation == sample.operation) &&
             (key.bytes == 0 || key.bytes == sample.bytes);
    }
  }

  double Sample::OperationsPerSecond() const
  {
    return static_cast<double>(count) / seconds;
  }

  double Sample::MebibytesPerSecond() const
  {
    // For example, 500 calls in 0.25 seconds are 2000 per second; with objects of 524288 bytes
    // that makes 1000 MiB per second.
    return OperationsPerSecond() * static_cast<double>(bytes) / (1024.0 * 1024.0);
  }

  double MemorySample::Multiple() const
  {
    // The subtraction is unsigned, so the baseline is capped at the peak; a peak below the
    // baseline gives 0 instead of wrapping to a huge number. A baseline of 10240 KiB, a peak of
    // 30720 KiB and an object of 10485760 bytes give 2.0.
    return static_cast<double>(peakKiB - std::min(peakKiB, baselineKiB)) * 1024.0 / static_cast<double>(bytes);
  }

  void Write(std::ostream& output, const Sample& sample)
  {
    // std::endl flushes after each record, so finished records do not wait in this stream's
    // buffer.
    output << SampleTag << '\t' << sample.scenario << '\t' << sample.product << '\t' << sample.contender << '\t'
           << sample.variant << '\t' << sample.operation << '\t' << sample.bytes << '\t' << sample.repetition << '\t'
           << sample.count << '\t' << Exact(sample.seconds) << std::endl;
  }

  void Write(std::ostream& output, const MemorySample& sample)
  {
    output << MemoryTag << '\t' << sample.product << '\t' << sample.contender << '\t' << sample.operation << '\t'
           << sample.bytes << '\t' << sample.baselineKiB << '\t' << sample.peakKiB << '\t' << sample.afterKiB
           << std::endl;
  }

  void Write(std::ostream& output, const LatencySample& sample)
  {
    output << LatencyTag << '\t' << sample.product << '\t' << sample.variant << '\t' << sample.operation << '\t'
           << sample.bytes << '\t' << sample.count << '\t' << Exact(sample.median) << '\t' << Exact(sample.p99) << '\t'
           << Exact(sample.maximum) << std::endl;
  }

  void Write(std::ostream& output, const Note& note)
  {
    output << NoteTag << '\t' << note.product << '\t' << note.text << std::endl;
  }

  // A line counts as a record only if both its tag and its number of fields, tag included, fit. A
  // numeric field that does not start with a number makes std::stoull or std::stod throw, and
  // nothing is added then.
  bool Results::Parse(const std::string& line)
  {
    const std::vector<std::string> fields = Fields(line);
    if (fields.size() == 10 && fields[0] == SampleTag)
    {
      // The braces fill the struct by position, so reordering its members means changing this list
      // and Write too.
      samples_.push_back({fields[1], fields[2], fields[3], fields[4], fields[5], std::stoull(fields[6]),
                          std::stoull(fields[7]), std::stoull(fields[8]), std::stod(fields[9])});
      return true;
    }
    if (fields.size() == 8 && fields[0] == MemoryTag)
    {
      memory_.push_back({fields[1], fields[2], fields[3], std::stoull(fields[4]), std::stoull(fields[5]),
                         std::stoull(fields[6]), std::stoull(fields[7])});
      return true;
    }
    if (fields.size() == 9 && fields[0] == LatencyTag)
    {
      latencies_.push_back({fields[1], fields[2], fields[3], std::stoull(fields[4]), std::stoull(fields[5]),
                            std::stod(fields[6]), std::stod(fields[7]), std::stod(fields[8])});
      return true;
    }
    if (fields.size() == 3 && fields[0] == NoteTag)
    {
      notes_.push_back({fields[1], fields[2]});
      return true;
    }
    return false;
  }

  void Results::Add(const Note& note)
  {
    notes_.push_back(note);
  }

  // Returns copies in the order the samples were parsed.
  std::vector<Sample> Results::Select(const SampleKey& key) const
  {
    std::vector<Sample> selected;
    std::copy_if(samples_.begin(), samples_.end(), std::back_inserter(selected),
                 [&key](const Sample& sample) { return Matches(key, sample); });
    return selected;
  }

  // Each matching sample contributes its own rate, so the summary shows the spread between
  // repetitions rather than one overall average. Without a match the result is nullopt and
  // Summarize is not called.
  std::optional<Summary> Results::Throughput(const SampleKey& key) const
  {
    std::vector<double> values;
    for (const Sample& sample : Select(key))
    {
      values.push_back(sample.OperationsPerSecond());
    }
    return values.empty() ? std::nullopt : std::optional<Summary>(Summarize(values));
  }

  // Works from the timed batches, as time divided by calls, and not from the LatencySample
  // records.
  std::optional<Summary> Results::Latency(const SampleKey& key) const
  {
    std::vector<double> values;
    for (const Sample& sample : Select(key))
    {
      values.push_back(sample.seconds / static_cast<double>(sample.count));
    }
    return values.empty() ? std::nullopt : std::optional<Summary>(Summarize(values));
  }

  // Pairs samples by repetition number before dividing. Rates of 2000 and 900 over 1000 and 600
  // give the ratios 2 and 1.5, and those are summarized.
  std::optional<Summary> Results::Ratio(const SampleKey& numerator, const SampleKey& denominator) const
  {
    std::map<uint64_t, double> below;
    for (const Sample& sample : Select(denominator))
    {
      // A later sample of the same repetition replaces the earlier one, so the denominator key
      // should be narrow enough to select one per repetition.
      below[sample.repetition] = sample.OperationsPerSecond();
    }
    std::vector<double> ratios;
    for (const Sample& sample : Select(numerator))
    {
      auto found = below.find(sample.repetition);
      // Repetitions without a partner in the denominator are left out.
      if (found != below.end())
      {
        ratios.push_back(sample.OperationsPerSecond() / found->second);
      }
    }
    return ratios.empty() ? std::nullopt : std::optional<Summary>(Summarize(ratios));
  }

  // Keeps the order in which the variants first appeared, unlike Sizes, which sorts ascending.
  std::vector<std::string> Results::Variants(const SampleKey& key) const
  {
    std::vector<std::string> variants;
    for (const Sample& sample : Select(key))
    {
      if (std::find(variants.begin(), variants.end(), sample.variant) == variants.end())
      {
        variants.push_back(sample.variant);
      }
    }
    return variants;
  }

  std::vector<uint64_t> Results::Sizes(const SampleKey& key) const
  {
    std::vector<uint64_t> sizes;
    for (const Sample& sample : Select(key))
    {
      if (std::find(sizes.begin(), sizes.end(), sample.bytes) == sizes.end())
      {
        sizes.push_back(sample.bytes);
      }
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
  }
}
