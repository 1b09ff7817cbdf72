/*
 * Builds hexadecimal and Base64 text from raw bytes in local variables alone.
 */
#include "TextForms.h"

#include <algorithm>
#include <cstdint>

namespace TolvaneTestSupport
{
  std::string EncodeHexadecimal(const std::string& bytes)
  {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Read as unsigned, so that the shift cannot give a negative index: 0xE9 becomes "e9".
    for (unsigned char byte : bytes)
    {
      text += digits[byte >> 4];
      text += digits[byte & 0xf];
    }
    return text;
  }


  std::string EncodeBase64Lines(const std::string& bytes)
  {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    size_t line = 0;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
      const size_t count = std::min<size_t>(3, bytes.size() - i);
      uint32_t group = 0;
      for (size_t j = 0; j < 3; j++)
      {
        group = (group << 8) | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0);
      }
      for (size_t j = 0; j < 4; j++)
      {
        // A group of n bytes fills n + 1 characters: the single byte "M" gives "TQ==".
        text += (j <= count ? alphabet[(group >> (18 - 6 * j)) & 0x3f] : '=');
      }
      line += 4;
      // 57 bytes end in a line feed; 56, whose 76th character is padding, do not.
      if (line == 76 && count == 3)
      {
        text += '\n';
        line = 0;
      }
    }
    return text;
  }
}
