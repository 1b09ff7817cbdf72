/*
 * Moves one field of the current row into memory that the caller supplies. Both default reads
 * fetch the field through GetField() and refuse a wrong type before the target is asked for
 * anything, so a failed type check reserves nothing. They then reserve the exact size once and
 * fill it, by a plain copy for bytes or through ContentDecoder for text.
 */
#include "IResult.h"

#include "BinaryStringValue.h"
#include "ContentDecoder.h"
#include "ResultFileValue.h"
#include "Utf8StringValue.h"

#include <Core/TolvaneException.h>

#include <cstring>

namespace TolvaneDatabases
{
  bool IResult::ReadContent(size_t index, IContentTarget& target)
  {
    const IValue& field = GetField(index);

    std::string delivered; // a content delivered on demand
    switch (field.GetType())
    {
      case ValueType_Null:
        return false;

      case ValueType_BinaryString:
        break;

      case ValueType_ResultFile:
        dynamic_cast<const ResultFileValue&>(field).ReadWhole(delivered);
        break;

      default:
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine,
                                        std::string("A column read as a file's content holds no bytes, but ") +
                                            (field.GetType() == ValueType_Utf8String ? "a text" : "an integer"),
                                        true);
    }

    const std::string& content =
        (field.GetType() == ValueType_BinaryString ? dynamic_cast<const BinaryStringValue&>(field).GetContent() :
                                                     delivered);
    void* memory = target.Reserve(content.size());
    // Reserve(0) may give null, which memcpy must not receive even for a size of 0.
    if (!content.empty())
    {
      memcpy(memory, content.data(), content.size());
    }
    return true;
  }


  void IResult::ReadEncodedContent(size_t index, ContentForm form, uint64_t length, IContentTarget& target)
  {
    const IValue& field = GetField(index);
    if (field.GetType() != ValueType_Utf8String && field.GetType() != ValueType_Null)
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine);
    }

    // An SQL NULL reads as an empty text, as it does for a text field
    static const std::string empty;
    const std::string& text =
        (field.GetType() == ValueType_Utf8String ? dynamic_cast<const Utf8StringValue&>(field).GetContent() : empty);
    // length is the size after decoding, which may differ from text.size(); the memory is reserved
    // from it before anything is decoded.
    ContentDecoder(form, length, target.Reserve(length)).DecodeWhole(text.data(), text.size());
  }
}
