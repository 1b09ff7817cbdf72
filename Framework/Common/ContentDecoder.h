// Turns the text form of a content of known length back into its bytes, in
// pieces as a driver hands them out, straight into the content's memory. A
// text that is not exactly the one of those bytes fails the read
// (ErrorCode_DatabaseEngine): a corrupt value is never read as other bytes.
// Does not own the memory; one thread at a time.

#pragma once

#include "DatabasesEnumerations.h"

#include <cstddef>
#include <cstdint>

namespace TolvaneDatabases
{
  class ContentDecoder
  {
  public:
    // form is a text form; memory has room for length bytes
    ContentDecoder(ContentForm form, uint64_t length, void* memory);

    // The length of the whole text.
    uint64_t GetTextLength() const
    {
      return textLength_;
    }

    // Fails the read unless a text of this length, as a driver tells it, is the one of the bytes.
    void CheckTextLength(int64_t length) const;

    // The longest piece of at most largest characters that ends where a
    // piece may end (whole digit pairs, whole lines), and never less than one.
    size_t GetPieceLength(size_t largest) const;

    // The next size characters of the text; the last piece, or a piece of GetPieceLength() characters.
    void Decode(const char* text, size_t size);

    // The whole text in one piece.
    void DecodeWhole(const char* text, size_t size);

  private:
    ContentForm form_;
    uint64_t length_;
    uint8_t* memory_;
    uint64_t textLength_;  // of the whole text
    uint64_t decodedText_; // characters so far
    uint64_t decoded_;     // bytes so far
  };
}
