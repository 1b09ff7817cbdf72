#include "Base64.h"

#include <array>

namespace Tolvane
{
  namespace
  {
    // A character's six bits, or a bit above any of them for one outside the alphabet
    const uint32_t NOT_IN_ALPHABET = 0x100;

    std::array<uint32_t, 256> MakeCharacterValues()
    {
      static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      std::array<uint32_t, 256> values;
      values.fill(NOT_IN_ALPHABET);
      for (uint32_t i = 0; i < 64; i++)
      {
        values[static_cast<unsigned char>(alphabet[i])] = i;
      }
      return values;
    }

    const std::array<uint32_t, 256> CHARACTER_VALUES = MakeCharacterValues();


    // Groups of 4 characters into 3 bytes each; a character outside the
    // alphabet leaves its bit in invalid, looked at once at the end, so that
    // no byte takes a branch
    void DecodeGroups(uint8_t* target, const unsigned char* text, size_t groups, uint32_t& invalid)
    {
      for (size_t i = 0; i < groups; i++)
      {
        const unsigned char* group = text + 4 * i;
        const uint32_t a = CHARACTER_VALUES[group[0]];
        const uint32_t b = CHARACTER_VALUES[group[1]];
        const uint32_t c = CHARACTER_VALUES[group[2]];
        const uint32_t d = CHARACTER_VALUES[group[3]];
        invalid |= a | b | c | d;
        const uint32_t value = (a << 18) | (b << 12) | (c << 6) | d;
        target[3 * i] = static_cast<uint8_t>(value >> 16);
        target[3 * i + 1] = static_cast<uint8_t>(value >> 8);
        target[3 * i + 2] = static_cast<uint8_t>(value);
      }
    }


    // The last group of 1 or 2 bytes: 2 or 3 characters, then padding, with the bits beyond the bytes zero
    void DecodeLastGroup(uint8_t* target, const unsigned char* group, size_t bytes, uint32_t& invalid)
    {
      const size_t characters = bytes + 1;
      uint32_t value = 0;
      for (size_t i = 0; i < characters; i++)
      {
        const uint32_t character = CHARACTER_VALUES[group[i]];
        invalid |= character;
        value = (value << 6) | (character & 0x3f);
      }
      for (size_t i = characters; i < 4; i++)
      {
        invalid |= (group[i] == '=' ? 0 : NOT_IN_ALPHABET);
      }

      const size_t unused = 6 * characters - 8 * bytes;
      invalid |= (value & ((1u << unused) - 1)) << 8;
      for (size_t i = 0; i < bytes; i++)
      {
        target[i] = static_cast<uint8_t>(value >> (unused + 8 * (bytes - 1 - i)));
      }
    }
  }


  size_t Base64::GetTextLength(size_t bytes)
  {
    const size_t rest = bytes % LINE_BYTES;
    return bytes / LINE_BYTES * LINE_CHARACTERS + (rest + 2) / 3 * 4;
  }


  bool Base64::Decode(uint8_t* target, size_t bytes, const char* text, size_t length)
  {
    if (length != GetTextLength(bytes))
    {
      return false;
    }

    const unsigned char* characters = reinterpret_cast<const unsigned char*>(text);
    uint32_t invalid = 0;
    const size_t lines = bytes / LINE_BYTES;
    for (size_t line = 0; line < lines; line++)
    {
      const unsigned char* start = characters + line * LINE_CHARACTERS;
      DecodeGroups(target + line * LINE_BYTES, start, LINE_BYTES / 3, invalid);
      invalid |= (start[LINE_CHARACTERS - 1] == '\n' ? 0 : NOT_IN_ALPHABET);
    }

    const size_t rest = bytes % LINE_BYTES;
    const unsigned char* last = characters + lines * LINE_CHARACTERS;
    uint8_t* lastTarget = target + lines * LINE_BYTES;
    DecodeGroups(lastTarget, last, rest / 3, invalid);
    if (rest % 3 != 0)
    {
      DecodeLastGroup(lastTarget + rest / 3 * 3, last + rest / 3 * 4, rest % 3, invalid);
    }

    return (invalid & ~0x3fu) == 0;
  }
}
