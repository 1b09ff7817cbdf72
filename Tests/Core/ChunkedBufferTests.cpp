/*
 * Checks that a buffer filled piece by piece returns the same bytes in the same order. Pieces go
 * in through AddChunk, small ones may wait in a pending buffer, and Flatten joins them into one
 * string and leaves the buffer empty for further use.
 */
#include <Core/ChunkedBuffer.h>

#include <gtest/gtest.h>

using namespace Tolvane;

namespace
{
  std::string Pattern(size_t size, char seed)
  {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
    {
      // The period of 251 is no power of two, so blocks shifted by 256 bytes do not match: offset
      // 0 holds seed and offset 256 holds seed + 5.
      s[i] = static_cast<char>(seed + i % 251);
    }
    return s;
  }
}


TEST(ChunkedBuffer, PiecesComeOutInArrivalOrder)
{
  ChunkedBuffer buffer;
  const std::string a = Pattern(10000, 'a'), b = Pattern(10000, 'b'), c = Pattern(20000, 'c');
  buffer.AddChunk(a);
  buffer.AddChunk(b);
  buffer.AddChunk(c.begin(), c.end());
  EXPECT_EQ(40000u, buffer.GetNumBytes());

  std::string flat;
  buffer.Flatten(flat);
  EXPECT_EQ(a + b + c, flat);
  EXPECT_EQ(0u, buffer.GetNumBytes());
}


TEST(ChunkedBuffer, SmallPiecesAreGatheredAcrossThePendingBuffer)
{
  ChunkedBuffer buffer;
  std::string expected;
  for (int i = 0; i < 300; i++)
  {
    // Sizes stay between 1 and 500 and vary in steps: i = 71 gives 498, i = 72 gives 5.
    const std::string piece = Pattern(1 + i * 7 % 500, static_cast<char>(i));
    buffer.AddChunk(piece.data(), piece.size());
    expected += piece;
  }
  // Empty pieces, even from a null pointer, must add nothing.
  buffer.AddChunk(nullptr, 0);
  buffer.AddChunk(std::string());

  std::string flat;
  buffer.Flatten(flat);
  EXPECT_EQ(expected, flat);
}


TEST(ChunkedBuffer, FlattenOfEmptyBufferTwiceGivesEmptyStrings)
{
  ChunkedBuffer buffer;
  // Old content in the target must be replaced, not appended to.
  std::string flat = "stale";
  buffer.Flatten(flat);
  EXPECT_TRUE(flat.empty());
  buffer.Flatten(flat);
  EXPECT_TRUE(flat.empty());
}


TEST(ChunkedBuffer, PendingBufferResizeKeepsContentAndClearEmpties)
{
  ChunkedBuffer buffer;
  buffer.AddChunk("abc", 3);
  // Three bytes are still held at this point; they must survive the change and come out before
  // "de".
  buffer.SetPendingBufferSize(0);
  EXPECT_EQ(0u, buffer.GetPendingBufferSize());
  buffer.AddChunk("de", 2);
  EXPECT_EQ(5u, buffer.GetNumBytes());

  std::string flat;
  buffer.Flatten(flat);
  EXPECT_EQ("abcde", flat);

  buffer.AddChunk("xyz", 3);
  buffer.Clear();
  buffer.Flatten(flat);
  EXPECT_TRUE(flat.empty());
}
