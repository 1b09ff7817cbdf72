// Bytes read back by a contender, held as a host holds them: allocated
// uninitialised, released by whoever allocated them. Owns its memory;
// movable, not copyable; one thread at a time.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace TolvaneBenchmarks
{
  class Buffer
  {
  public:
    using Release = std::function<void(void*)>;

    Buffer() = default;

    // malloc'd, released with free
    explicit Buffer(size_t size);

    // Takes memory that another allocator handed out
    Buffer(void* data, size_t size, Release release);

    // Keeps the first bytes; may move them. Only for malloc'd buffers.
    void Resize(size_t size);

    uint8_t* Data() const
    {
      return static_cast<uint8_t*>(data_.get());
    }

    size_t Size() const
    {
      return size_;
    }

  private:
    std::unique_ptr<void, Release> data_{ nullptr, Release() };
    size_t size_ = 0;
    bool resizable_ = false; // malloc'd here
  };
} // namespace TolvaneBenchmarks
