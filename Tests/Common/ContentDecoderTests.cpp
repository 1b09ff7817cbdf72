/*
 * Checks that the decoder turns the hexadecimal or base 64 text of a stored file back into its
 * bytes, in whatever pieces the text arrives, and fails on text that does not fit. Helpers make
 * the bytes, encode them and feed the text piece by piece into memory that the caller sized
 * beforehand.
 */
#include <Core/Base64.h>
#include <Core/TolvaneException.h>
#include <Framework/Common/ContentDecoder.h>

#include <ExpectThrows.h>
#include <TextForms.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TolvaneDatabases;
using namespace TolvaneTestSupport;

namespace
{
  const char* const CORRUPT = "The text form of a stored file is not the text of its bytes";


  std::string MakeBytes(size_t size)
  {
    std::string bytes;
    for (size_t i = 0; i < size; i++)
    {
      // As 151 is odd, 256 bytes in a row take every value once, zero included; the first are 3,
      // 154 and 49.
      bytes.push_back(static_cast<char>((i * 151 + 3) & 0xff));
    }
    return bytes;
  }


  std::string Encode(ContentForm form, const std::string& bytes)
  {
    return (form == ContentForm_Base64 ? EncodeBase64Lines(bytes) : EncodeHexadecimal(bytes));
  }


  // The text in pieces of at most largest characters, as a driver hands them out
  std::string DecodeInPieces(ContentForm form, const std::string& text, size_t size, size_t largest)
  {
    std::string bytes(size, '\0');
    ContentDecoder decoder(form, size, &bytes[0]);
    // The decoder chooses the length, since a piece may not end just anywhere. It must be above
    // zero whenever there is text, or the loop would not end; the last piece may be shorter.
    const size_t piece = decoder.GetPieceLength(largest);
    for (size_t done = 0; done < text.size(); done += piece)
    {
      decoder.Decode(text.data() + done, std::min(piece, text.size() - done));
    }
    return bytes;
  }
}


TEST(ContentDecoder, TextsInPiecesAroundTheirBoundsComeBackByteForByte)
{
  const size_t line = Tolvane::Base64::LINE_BYTES;
  for (ContentForm form : { ContentForm_Hexadecimal, ContentForm_Base64 })
  {
    for (size_t size : { size_t(0), size_t(1), size_t(2), line - 1, line, line + 1, 3 * line - 1, 3 * line,
                         3 * line + 1, 3 * line + 2 })
    {
      const std::string bytes = MakeBytes(size);
      const std::string text = Encode(form, bytes);
      // Pieces smaller than a line, of one line, and around two lines of text
      for (size_t largest : { size_t(1), size_t(3), size_t(77), size_t(153), size_t(154), size_t(155), text.size() })
      {
        EXPECT_TRUE(bytes == DecodeInPieces(form, text, size, largest))
            << "form " << form << ", " << size << " bytes, pieces of at most " << largest;
      }
    }
  }
}


TEST(ContentDecoder, TextOfAnotherLengthOrContentFailsTheRead)
{
  const std::string bytes = MakeBytes(100);
  for (ContentForm form : { ContentForm_Hexadecimal, ContentForm_Base64 })
  {
    const std::string text = Encode(form, bytes);
    std::string corrupt = text;
    // An asterisk is neither a hexadecimal digit nor a base 64 character, and the length stays
    // right, so only the content can give it away.
    corrupt[10] = '*';

    const struct
    {
      const char* name;
      std::string text;
      // The size given to the decoder, not that of the text. In base 64, 100 and 101 bytes both
      // take 34 groups of four characters, so there only the padding tells them apart.
      size_t bytes;
    } cases[] = {
      { "text of one byte more", text, bytes.size() - 1 },
      { "text of one byte less", text, bytes.size() + 1 },
      { "empty text", "", bytes.size() },
      { "character outside the form", corrupt, bytes.size() },
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> memory(c.bytes + 1);
      ExpectThrows(Tolvane::ErrorCode_DatabaseEngine, CORRUPT,
                   [&] { ContentDecoder(form, c.bytes, memory.data()).DecodeWhole(c.text.data(), c.text.size()); });
    }

    // A piece that the driver cut elsewhere than where a piece may end
    std::vector<uint8_t> memory(bytes.size());
    ContentDecoder decoder(form, bytes.size(), memory.data());
    // Three characters are one and a half hexadecimal pairs and less than one base 64 group of
    // four.
    ExpectThrows(Tolvane::ErrorCode_DatabaseEngine, CORRUPT, [&] { decoder.Decode(text.data(), 3); });
  }
}


TEST(ContentDecoder, BinaryIsNoTextForm)
{
  uint8_t memory[1];
  // The constructor itself must throw, as nothing is decoded here.
  EXPECT_EQ(Tolvane::ErrorCode_ParameterOutOfRange,
            CatchTolvaneException([&] { ContentDecoder(ContentForm_Binary, 1, memory); }).GetErrorCode());
}
