/*
 * Checks Base64::Decode against text from the test support's encoder, which closes each full line
 * with a line feed. Valid text must give back its bytes and have the size GetTextLength foretells,
 * while the encoder itself is held to literal server output. The refusal cases start from one
 * valid text and alter it or the byte count. Decoding goes through DecodeInto, which owns the
 * target buffer.
 */
#include <Core/Base64.h>

#include <TextForms.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tolvane;
using TolvaneTestSupport::EncodeBase64Lines;

namespace
{
  const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";


  std::string MakeBytes(size_t size)
  {
    std::string bytes;
    for (size_t i = 0; i < size; i++)
    {
      // 131 is odd, so 256 successive bytes are all different before the sequence repeats: 7, 138,
      // 13 and so on.
      bytes.push_back(static_cast<char>((i * 131 + 7) & 0xff));
    }
    return bytes;
  }


  bool DecodeInto(std::string& bytes, size_t size, const std::string& text)
  {
    // The spare byte keeps the storage non-empty when size is 0; it is neither offered to Decode
    // nor copied out.
    std::vector<uint8_t> target(size + 1);
    const bool decoded = Base64::Decode(target.data(), size, text.data(), text.size());
    bytes.assign(target.begin(), target.begin() + static_cast<long>(size));
    return decoded;
  }
}


TEST(Base64, EveryByteValueAndEveryLengthAroundTheLinesDecode)
{
  std::string everyValue;
  for (int value = 0; value < 256; value++)
  {
    everyValue.push_back(static_cast<char>(value));
  }

  // 256, 255 and 254 bytes leave 1, 0 and 2 over after groups of three, so the texts end in two,
  // no and one padding characters.
  std::vector<std::string> cases = { everyValue, everyValue.substr(1), everyValue.substr(2) };
  for (size_t size = 0; size <= 3 * Base64::LINE_BYTES + 4; size++)
  {
    cases.push_back(MakeBytes(size));
  }

  for (const std::string& bytes : cases)
  {
    const std::string text = EncodeBase64Lines(bytes);
    EXPECT_EQ(text.size(), Base64::GetTextLength(bytes.size())) << bytes.size() << " bytes";
    std::string decoded;
    EXPECT_TRUE(DecodeInto(decoded, bytes.size(), text)) << bytes.size() << " bytes";
    EXPECT_EQ(bytes, decoded) << bytes.size() << " bytes";
  }
}


TEST(Base64, TheTextOfTheServerAsItWritesIt)
{
  // From PostgreSQL's encode(), 57 bytes 0xab: a full line keeps its line feed
  const std::string line = "q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6ur";
  EXPECT_EQ(line + "\n", EncodeBase64Lines(std::string(57, '\xab')));
  EXPECT_EQ(line + "\nqw==", EncodeBase64Lines(std::string(58, '\xab')));
  EXPECT_EQ("q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s=",
            EncodeBase64Lines(std::string(56, '\xab')));
}


TEST(Base64, AnyTextOtherThanTheOneOfTheBytesIsRefused)
{
  const std::string bytes = MakeBytes(2 * Base64::LINE_BYTES + 2); // two full lines and a padded group
  const std::string text = EncodeBase64Lines(bytes);
  const size_t lineFeed = Base64::LINE_CHARACTERS - 1;
  ASSERT_EQ('\n', text[lineFeed]);

  struct Case
  {
    const char* name;
    std::string text;
    size_t bytes;
  };
  // Where the line feed is taken out, an A is appended to keep the length, so the length alone
  // cannot give that case away.
  std::vector<Case> cases = {
    { "one byte less", text, bytes.size() - 1 },
    { "one byte more", text, bytes.size() + 1 },
    { "text cut short", text.substr(0, text.size() - 1), bytes.size() },
    { "line feed missing", text.substr(0, lineFeed) + text.substr(lineFeed + 1) + "A", bytes.size() },
    { "padding replaced", text.substr(0, text.size() - 1) + "A", bytes.size() },
    { "bits beyond the last byte", text.substr(0, text.size() - 3) + "B==", bytes.size() },
    { "padding in the first group", "A=" + text.substr(2), bytes.size() },
  };
  for (int value = 0; value < 256; value++)
  {
    const char character = static_cast<char>(value);
    // The std::string leaves out the array's closing zero, so character 0 counts as outside the
    // alphabet, as do '=' and the line feed.
    if (std::string(ALPHABET).find(character) == std::string::npos)
    {
      for (size_t place : { size_t(0), size_t(1), size_t(2), size_t(3), lineFeed - 1, text.size() - 4 })
      {
        std::string corrupt = text;
        corrupt[place] = character;
        cases.push_back({ "character outside the alphabet", corrupt, bytes.size() });
      }
    }
    // A line feed put here would leave the text valid.
    if (character != '\n')
    {
      std::string corrupt = text;
      corrupt[lineFeed] = character;
      cases.push_back({ "no line feed at the end of a line", corrupt, bytes.size() });
    }
  }

  for (const Case& c : cases)
  {
    std::string decoded;
    EXPECT_FALSE(DecodeInto(decoded, c.bytes, c.text)) << c.name << ": " << c.text;
  }
}
