/*
 * Manages one block of memory together with the function that frees it, and lets blocks from
 * malloc change size in place or by moving.
 */
#include "Buffer.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace TolvaneBenchmarks
{
  namespace
  {
    void* Allocate(size_t size)
    {
      // malloc may return null for size 0, which would look like a failure, so an empty buffer
      // gets one byte.
      void* data = std::malloc(size == 0 ? 1 : size);
      if (data == nullptr)
      {
        throw std::bad_alloc();
      }
      return data;
    }
  } // namespace


  Buffer::Buffer(size_t size) :
    data_(Allocate(size), std::free),
    size_(size),
    resizable_(true)
  {
  }


  Buffer::Buffer(void* data, size_t size, Release release) :
    data_(data, std::move(release)),
    size_(size)
  {
  }


  void Buffer::Resize(size_t size)
  {
    if (!resizable_)
    {
      throw std::logic_error("Only a buffer allocated by the benchmark can be resized");
    }
    if (size == size_)
    {
      return;
    }
    void* moved = std::realloc(data_.get(), size == 0 ? 1 : size);
    if (moved == nullptr)
    {
      throw std::bad_alloc();
    }
    // realloc has already disposed of the old block, so the pointer is given up without freeing it
    // a second time. Had realloc failed, the old block would still be owned and unchanged.
    data_.release();
    data_ = std::unique_ptr<void, Release>(moved, std::free);
    size_ = size;
  }
} // namespace TolvaneBenchmarks
