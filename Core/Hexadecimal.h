// Bytes written as hexadecimal text, two digits each, as a database hands out
// a binary value in text form. No shared state; any thread.

#pragma once

#include <cstddef>
#include <cstdint>

namespace Tolvane
{
  namespace Hexadecimal
  {
    // The length / 2 bytes that the digits at text (either case) stand for,
    // into target; false, with target's content unspecified, when length is odd
    // or a character is not a digit, so that a corrupt value never reads as bytes.
    bool Decode(uint8_t* target, const char* text, size_t length);
  }
}
