/*
 * Times creates, reads and removes of equally sized objects through a contender. The constructor
 * fills one random payload, and an object's content is a prefix of it, so reads can be verified
 * without keeping copies. RunBatch draws fresh uuids and passes the same list through the three
 * phases, whose times are sums over single calls.
 */
#include "Workload.h"

#include "Statistics.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace TolvaneBenchmarks
{
  double BatchTimes::Seconds(Operation operation) const
  {
    switch (operation)
    {
      case Operation::Create:
        return create;
      case Operation::Read:
        return read;
      case Operation::Remove:
        return remove;
    }
    throw std::logic_error("Unknown operation");
  }


  Workload::Workload(size_t largestObject) :
    random_(std::random_device()()),
    payload_(largestObject)
  {
    // Fills eight bytes at a time and cuts the last word to fit: with 20 bytes, the steps at 0 and
    // 8 copy 8 bytes and the one at 16 copies 4.
    for (size_t i = 0; i < payload_.size(); i += sizeof(uint64_t))
    {
      const uint64_t word = random_();
      std::memcpy(payload_.data() + i, &word, std::min(sizeof(word), payload_.size() - i));
    }
  }


  std::string Workload::NewUuid()
  {
    const uint64_t high = random_();
    const uint64_t low = random_();
    char text[37];
    // The 36 characters and the terminator fill the array exactly. A high of 0x0123456789abcdef
    // gives 01234567-89ab-cdef, and a low of 0x0011223344556677 gives 0011-223344556677. No
    // version or variant bits are set.
    std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned int>(high >> 32),
                  static_cast<unsigned int>((high >> 16) & 0xffff), static_cast<unsigned int>(high & 0xffff),
                  static_cast<unsigned int>(low >> 48), static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
  }


  std::vector<std::string> Workload::NewUuids(size_t count)
  {
    std::vector<std::string> uuids;
    uuids.reserve(count);
    for (size_t i = 0; i < count; i++)
    {
      uuids.push_back(NewUuid());
    }
    return uuids;
  }


  void Workload::Verify(const Buffer& content, size_t objectSize, const std::string& uuid) const
  {
    // Sizes are compared first, so memcmp never reads past the content. objectSize must not exceed
    // the payload, which CreateAll enforces when the objects are stored.
    if (content.Size() != objectSize ||
        (objectSize > 0 && std::memcmp(content.Data(), payload_.data(), objectSize) != 0))
    {
      throw std::runtime_error("Object " + uuid + " came back with other content (" + std::to_string(content.Size()) +
                               " bytes instead of " + std::to_string(objectSize) + ")");
    }
  }


  double Workload::CreateAll(IContender& contender, const std::vector<std::string>& uuids, size_t objectSize) const
  {
    if (objectSize > payload_.size())
    {
      throw std::logic_error("Object larger than the payload");
    }
    double seconds = 0;
    for (const std::string& uuid : uuids)
    {
      const Stopwatch stopwatch;
      contender.Create(uuid, payload_.data(), objectSize);
      seconds += stopwatch.Seconds();
    }
    return seconds;
  }


  double Workload::ReadAll(IContender& contender, const std::vector<std::string>& uuids, size_t objectSize) const
  {
    double seconds = 0;
    for (const std::string& uuid : uuids)
    {
      const Stopwatch stopwatch;
      const Buffer content = contender.Read(uuid);
      seconds += stopwatch.Seconds();
      // Verification comes after the time is taken, so comparing bytes does not count as reading.
      Verify(content, objectSize, uuid);
    }
    return seconds;
  }


  double Workload::RemoveAll(IContender& contender, const std::vector<std::string>& uuids) const
  {
    double seconds = 0;
    for (const std::string& uuid : uuids)
    {
      const Stopwatch stopwatch;
      contender.Remove(uuid);
      seconds += stopwatch.Seconds();
    }
    return seconds;
  }


  BatchTimes Workload::RunBatch(IContender& contender, size_t objectSize, size_t count)
  {
    // Reads and removes need the objects created just before, so the order is fixed; a completed
    // batch removes what it added. The times are totals: 0.5 seconds for a count of 10 means 0.05
    // per object.
    const std::vector<std::string> uuids = NewUuids(count);
    BatchTimes times;
    times.count = count;
    times.create = CreateAll(contender, uuids, objectSize);
    times.read = ReadAll(contender, uuids, objectSize);
    times.remove = RemoveAll(contender, uuids);
    return times;
  }
} // namespace TolvaneBenchmarks
