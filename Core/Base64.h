// Bytes written as base64 text of the standard alphabet in lines of 76
// characters, as a database hands out a binary value in that form: a line
// feed after each full line (the last one included), padding in the last
// group. No shared state; any thread.

#pragma once

#include <cstddef>
#include <cstdint>

namespace Tolvane
{
  namespace Base64
  {
    // The bytes of one full line
    const size_t LINE_BYTES = 57;

    // The characters of one full line, its line feed included
    const size_t LINE_CHARACTERS = 77;

    // The length of the text that stands for this many bytes.
    size_t GetTextLength(size_t bytes);

    // The bytes that the length characters at text stand for, into target;
    // false, with target's content unspecified, unless the text is exactly
    // the one of that many bytes: a character outside the alphabet, a line
    // feed or a padding elsewhere, or bits that no byte takes and that are not
    // zero, so that a corrupt value never reads as bytes.
    bool Decode(uint8_t* target, size_t bytes, const char* text, size_t length);
  }
}
