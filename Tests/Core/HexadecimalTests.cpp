/*
 * Checks Hexadecimal::Decode on every byte value, as encoded and in upper case, on each non-digit
 * character in each place of a short text, and on odd lengths. DecodeInto sizes the buffer from
 * the text, as Decode is told only the text's length.
 */
#include <Core/Hexadecimal.h>

#include <TextForms.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cctype>
#include <string>
#include <vector>

using namespace Tolvane;

namespace
{
  std::string EveryByteValue()
  {
    std::string bytes;
    for (int value = 0; value < 256; value++)
    {
      bytes.push_back(static_cast<char>(value));
    }
    return bytes;
  }


  bool DecodeInto(std::string& bytes, const std::string& text)
  {
    // Half the length rounds down, so "abc" leaves one byte to copy out; the extra byte keeps the
    // buffer non-empty for "" and "0".
    std::vector<uint8_t> target(text.size() / 2 + 1);
    const bool decoded = Hexadecimal::Decode(target.data(), text.data(), text.size());
    bytes.assign(target.begin(), target.begin() + static_cast<long>(text.size() / 2));
    return decoded;
  }
}


TEST(Hexadecimal, EveryByteValueDecodesFromEitherCase)
{
  const std::string bytes = EveryByteValue();
  std::string upper = TolvaneTestSupport::EncodeHexadecimal(bytes);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  for (const std::string& text : { TolvaneTestSupport::EncodeHexadecimal(bytes), upper })
  {
    std::string decoded;
    EXPECT_TRUE(DecodeInto(decoded, text)) << text;
    EXPECT_EQ(bytes, decoded) << text;
  }

  std::string empty = "stale";
  EXPECT_TRUE(DecodeInto(empty, ""));
  EXPECT_EQ("", empty);
}


TEST(Hexadecimal, EveryCharacterThatIsNoDigitIsRefusedInEitherPlaceOfAPair)
{
  for (int value = 0; value < 256; value++)
  {
    if (std::isxdigit(value))
    {
      continue;
    }
    // Six places cover both halves of three pairs; the text is rebuilt for each, so one bad
    // character alone must cause the refusal.
    for (size_t place = 0; place < 6; place++)
    {
      std::string text = "0a1B2c";
      text[place] = static_cast<char>(value);
      std::string decoded;
      EXPECT_FALSE(DecodeInto(decoded, text)) << "character " << value << " at " << place;
    }
  }
}


TEST(Hexadecimal, OddLengthIsRefused)
{
  std::string decoded;
  EXPECT_FALSE(DecodeInto(decoded, "abc"));
  EXPECT_FALSE(DecodeInto(decoded, "0"));
}
