#include "Hexadecimal.h"

#include <array>

namespace Tolvane
{
  namespace
  {
    // A character's value, or a bit above any value for one that is not a digit
    const uint16_t NOT_A_DIGIT = 0x100;

    std::array<uint16_t, 256> MakeDigitValues()
    {
      std::array<uint16_t, 256> values;
      values.fill(NOT_A_DIGIT);
      for (int i = 0; i < 10; i++)
      {
        values['0' + i] = i;
      }
      for (int i = 0; i < 6; i++)
      {
        values['a' + i] = 10 + i;
        values['A' + i] = 10 + i;
      }
      return values;
    }

    const std::array<uint16_t, 256> DIGIT_VALUES = MakeDigitValues();
  }


  bool Hexadecimal::Decode(uint8_t* target, const char* text, size_t length)
  {
    if (length % 2 != 0)
    {
      return false;
    }

    // No branch per byte: a character that is not a digit leaves its bit in
    // the union of all pairs, looked at once at the end
    const unsigned char* digits = reinterpret_cast<const unsigned char*>(text);
    uint16_t invalid = 0;
    for (size_t i = 0; i < length / 2; i++)
    {
      const uint16_t pair = static_cast<uint16_t>((DIGIT_VALUES[digits[2 * i]] << 4) | DIGIT_VALUES[digits[2 * i + 1]]);
      invalid |= pair;
      target[i] = static_cast<uint8_t>(pair);
    }

    return (invalid & (NOT_A_DIGIT | (NOT_A_DIGIT << 4))) == 0;
  }
}
