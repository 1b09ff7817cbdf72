// The work every scenario gives a contender: fresh random uuids, contents cut
// from one random payload, and a batch that creates objects, reads each back
// (checked against what was written, outside the timed calls) and removes
// them, timing each call. One thread per Workload.

#pragma once

#include "IContender.h"

#include <Operation.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace TolvaneBenchmarks
{
  using TolvaneTestSupport::AllOperations;
  using TolvaneTestSupport::Operation;
  using TolvaneTestSupport::ToString;

  // Seconds spent inside each kind of call, over count objects
  struct BatchTimes
  {
    size_t count = 0;
    double create = 0;
    double read = 0;
    double remove = 0;

    double Seconds(Operation operation) const;
  };

  class Workload
  {
  public:
    // Incompressible bytes, enough for the largest object; uuids that no other process draws
    explicit Workload(size_t largestObject);

    std::string NewUuid();

    std::vector<std::string> NewUuids(size_t count);

    const uint8_t* Content() const
    {
      return payload_.data();
    }

    BatchTimes RunBatch(IContender& contender, size_t objectSize, size_t count);

    // The phases of a batch on their own, for work shared between threads
    double CreateAll(IContender& contender, const std::vector<std::string>& uuids, size_t objectSize) const;
    double ReadAll(IContender& contender, const std::vector<std::string>& uuids, size_t objectSize) const;
    double RemoveAll(IContender& contender, const std::vector<std::string>& uuids) const;

    // Throws when a read gave other bytes than were written
    void Verify(const Buffer& content, size_t objectSize, const std::string& uuid) const;

  private:
    std::mt19937_64 random_;
    std::vector<uint8_t> payload_;
  };
} // namespace TolvaneBenchmarks
