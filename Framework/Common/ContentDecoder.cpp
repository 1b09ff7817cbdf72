/*
 * Decodes hexadecimal or base64 text piece by piece into the caller's buffer. The constructor
 * works out the text length that the byte count implies. Each Decode() then checks its piece
 * against what is left, writes behind the bytes already decoded and advances both counters.
 */
#include "ContentDecoder.h"

#include <Core/Base64.h>
#include <Core/Hexadecimal.h>
#include <Core/TolvaneException.h>

#include <algorithm>

namespace TolvaneDatabases
{
  namespace
  {
    [[noreturn]] void ThrowCorrupt()
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine,
                                      "The text form of a stored file is not the text of its bytes", true);
    }


    // Characters that stand for whole bytes: a digit pair, or a line of base64
    size_t GetUnit(ContentForm form)
    {
      switch (form)
      {
        case ContentForm_Hexadecimal:
          return 2;
        case ContentForm_Base64:
          return Tolvane::Base64::LINE_CHARACTERS;
        default:
          throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
      }
    }
  }


  ContentDecoder::ContentDecoder(ContentForm form, uint64_t length, void* memory) :
    form_(form),
    length_(length),
    memory_(static_cast<uint8_t*>(memory)),
    textLength_(form == ContentForm_Base64 ? Tolvane::Base64::GetTextLength(length) : 2 * length),
    decodedText_(0),
    decoded_(0)
  {
    // Called only for its check: a form that is not a text form throws here, before anything is
    // decoded.
    GetUnit(form);
  }


  void ContentDecoder::CheckTextLength(int64_t length) const
  {
    if (length < 0 || static_cast<uint64_t>(length) != textLength_)
    {
      ThrowCorrupt();
    }
  }


  size_t ContentDecoder::GetPieceLength(size_t largest) const
  {
    const size_t unit = GetUnit(form_);
    // Rounds down to whole units but gives at least one: in hexadecimal 7 becomes 6, while 1
    // becomes 2 and so exceeds largest.
    return std::max(largest / unit, static_cast<size_t>(1)) * unit;
  }


  void ContentDecoder::Decode(const char* text, size_t size)
  {
    // decodedText_ never passes textLength_, so this unsigned subtraction cannot wrap.
    if (size > textLength_ - decodedText_)
    {
      ThrowCorrupt();
    }

    const bool last = (size == textLength_ - decodedText_);
    const size_t unit = GetUnit(form_);
    // Only the last piece may end inside a unit, as the final base64 line can be shorter than the
    // others.
    if (!last && size % unit != 0)
    {
      ThrowCorrupt();
    }

    // Whole units before the last piece, so that each piece's bytes are known
    const uint64_t bytes =
        (last ? length_ - decoded_ :
                (form_ == ContentForm_Base64 ? size / unit * Tolvane::Base64::LINE_BYTES : size / 2));
    const bool decoded = (form_ == ContentForm_Base64 ? Tolvane::Base64::Decode(memory_ + decoded_, bytes, text, size) :
                                                        Tolvane::Hexadecimal::Decode(memory_ + decoded_, text, size));
    if (!decoded)
    {
      ThrowCorrupt();
    }

    decodedText_ += size;
    decoded_ += bytes;
  }


  void ContentDecoder::DecodeWhole(const char* text, size_t size)
  {
    // If pieces were decoded before, the length becomes -1, which CheckTextLength() refuses.
    CheckTextLength(decodedText_ == 0 ? static_cast<int64_t>(size) : -1);
    Decode(text, size);
  }
}
