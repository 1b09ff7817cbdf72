// Collects bytes that arrive in pieces of unknown number and hands them out
// as one string, allocated once at its exact length. One thread at a time.

#pragma once

#include <list>
#include <string>

namespace Tolvane
{
  class ChunkedBuffer
  {
  public:
    ChunkedBuffer();

    ChunkedBuffer(const ChunkedBuffer&) = delete;
    ChunkedBuffer& operator=(const ChunkedBuffer&) = delete;

    void AddChunk(const void* data, size_t size);

    void AddChunk(const std::string& chunk);

    void AddChunk(std::string::const_iterator begin, std::string::const_iterator end);

    // The length that Flatten() would produce.
    size_t GetNumBytes() const
    {
      return numBytes_ + pendingPos_;
    }

    void SetPendingBufferSize(size_t size);

    size_t GetPendingBufferSize() const
    {
      return pendingBuffer_.size();
    }

    // Moves the whole content into result; the buffer is empty afterwards.
    void Flatten(std::string& result);

    void Clear();

  private:
    void AddChunkInternal(const void* data, size_t size);

    void FlushPendingBuffer();

    size_t numBytes_;               // bytes in chunks_, pending ones excluded
    std::list<std::string> chunks_; // never holds an empty string
    std::string pendingBuffer_;     // staging area for small pieces
    size_t pendingPos_;             // <= pendingBuffer_.size()
  };
}
