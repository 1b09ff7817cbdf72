/*
 * Checks how database values convert into one another and how their types are named. A table pairs
 * six source types with six targets: for a row, MakeSource builds a value, Convert is called on
 * it, and DescribeContent turns the result into text to compare with the table. The later tests
 * cover what the table leaves out, such as zero bytes, the limits of 64-bit integers, the grammar
 * of integer text and copying from a caller's buffer. Convert hands back a raw pointer that the
 * caller must delete, so results go into a unique_ptr or are deleted on the spot.
 */
#include <ExpectThrows.h>
#include <LogRecorder.h>

#include <Framework/Common/BinaryStringValue.h>
#include <Framework/Common/InputFileValue.h>
#include <Framework/Common/Integer64Value.h>
#include <Framework/Common/NullValue.h>
#include <Framework/Common/ResultFileValue.h>
#include <Framework/Common/Utf8StringValue.h>

#include <Core/TolvaneException.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

using namespace TolvaneDatabases;
using Tolvane::ErrorCode;
using TolvaneTestSupport::CatchTolvaneException;
using TolvaneTestSupport::LogRecorder;

namespace
{
  // A result file whose bytes sit in a string, so that conversions of this type can be tested
  // without a database behind them.
  class WholeFileValue : public ResultFileValue
  {
  public:
    explicit WholeFileValue(const std::string& content) :
      content_(content)
    {
    }

    void ReadWhole(std::string& target) const override
    {
      target = content_;
    }

    void ReadRange(std::string& target, uint64_t start, size_t length) const override
    {
      // substr cuts the length at the end of the content: start 6 and length 100 on "whole file"
      // give "file". A start beyond the end throws std::out_of_range.
      target = content_.substr(start, length);
    }

  private:
    std::string content_;
  };


  // The bytes of a converted value, or its integer as text
  std::string DescribeContent(const IValue& value)
  {
    // The casts below are to references, so a value whose GetType disagrees with its class throws
    // std::bad_cast instead of being misread.
    switch (value.GetType())
    {
      case ValueType_Null:
        return "";

      case ValueType_Integer64:
        return std::to_string(dynamic_cast<const Integer64Value&>(value).GetValue());

      case ValueType_Utf8String:
        return dynamic_cast<const Utf8StringValue&>(value).GetContent();

      case ValueType_BinaryString:
        return dynamic_cast<const BinaryStringValue&>(value).GetContent();

      default:
        // No row of the table expects a conversion to a file type, so arriving here fails the
        // test, which then goes on with an empty text.
        ADD_FAILURE() << "Unexpected conversion to " << EnumerationToString(value.GetType());
        return "";
    }
  }


  const ErrorCode CONVERTED = Tolvane::ErrorCode_Success;
  const ErrorCode OUT_OF_RANGE = Tolvane::ErrorCode_ParameterOutOfRange;
  const ErrorCode BAD_TYPE = Tolvane::ErrorCode_BadParameterType;

  // One row of the table. A refused conversion gives OUT_OF_RANGE when the source is a null, an
  // integer or a text, and BAD_TYPE when it is a binary string or a file, so the code depends on
  // the source and not on the target.
  struct ConversionCase
  {
    ValueType source;
    ValueType target;
    ErrorCode outcome;
    // Compared as a C string, so it cannot express a zero byte; those are checked in a test of
    // their own. Refused rows leave it empty and it is not looked at.
    const char* content; // of the converted value
  };

  // The explicit length keeps the three bytes; without it the string would end at the zero and
  // hold just "a".
  const std::string BINARY_WITH_ZERO("a\0b", 3);

  std::unique_ptr<IValue> MakeSource(ValueType type)
  {
    switch (type)
    {
      case ValueType_Null:
        return std::unique_ptr<IValue>(new NullValue);

      case ValueType_Integer64:
        return std::unique_ptr<IValue>(new Integer64Value(-42));

      case ValueType_Utf8String:
        return std::unique_ptr<IValue>(new Utf8StringValue("17"));

      case ValueType_BinaryString:
        return std::unique_ptr<IValue>(new BinaryStringValue(BINARY_WITH_ZERO));

      case ValueType_InputFile:
        return std::unique_ptr<IValue>(new InputFileValue("file bytes"));

      // Meant for ValueType_ResultFile. Another type would land here too, and the check of GetType
      // in the table test would then stop the run.
      default:
        return std::unique_ptr<IValue>(new WholeFileValue("whole file"));
    }
  }

  // Every source against every target
  const ConversionCase CONVERSION_CASES[] = {
    { ValueType_Null, ValueType_BinaryString, OUT_OF_RANGE, "" },
    { ValueType_Null, ValueType_InputFile, OUT_OF_RANGE, "" },
    { ValueType_Null, ValueType_Integer64, OUT_OF_RANGE, "" },
    { ValueType_Null, ValueType_Null, CONVERTED, "" },
    { ValueType_Null, ValueType_ResultFile, OUT_OF_RANGE, "" },
    { ValueType_Null, ValueType_Utf8String, CONVERTED, "(null)" },

    { ValueType_Integer64, ValueType_BinaryString, CONVERTED, "-42" },
    { ValueType_Integer64, ValueType_InputFile, OUT_OF_RANGE, "" },
    { ValueType_Integer64, ValueType_Integer64, OUT_OF_RANGE, "" },
    { ValueType_Integer64, ValueType_Null, CONVERTED, "" },
    { ValueType_Integer64, ValueType_ResultFile, OUT_OF_RANGE, "" },
    { ValueType_Integer64, ValueType_Utf8String, CONVERTED, "-42" },

    { ValueType_Utf8String, ValueType_BinaryString, CONVERTED, "17" },
    { ValueType_Utf8String, ValueType_InputFile, OUT_OF_RANGE, "" },
    { ValueType_Utf8String, ValueType_Integer64, CONVERTED, "17" },
    { ValueType_Utf8String, ValueType_Null, CONVERTED, "" },
    { ValueType_Utf8String, ValueType_ResultFile, OUT_OF_RANGE, "" },
    { ValueType_Utf8String, ValueType_Utf8String, CONVERTED, "17" },

    { ValueType_BinaryString, ValueType_BinaryString, BAD_TYPE, "" },
    { ValueType_BinaryString, ValueType_InputFile, BAD_TYPE, "" },
    { ValueType_BinaryString, ValueType_Integer64, BAD_TYPE, "" },
    { ValueType_BinaryString, ValueType_Null, CONVERTED, "" },
    { ValueType_BinaryString, ValueType_ResultFile, BAD_TYPE, "" },
    { ValueType_BinaryString, ValueType_Utf8String, BAD_TYPE, "" },

    { ValueType_InputFile, ValueType_BinaryString, CONVERTED, "file bytes" },
    { ValueType_InputFile, ValueType_InputFile, BAD_TYPE, "" },
    { ValueType_InputFile, ValueType_Integer64, BAD_TYPE, "" },
    { ValueType_InputFile, ValueType_Null, BAD_TYPE, "" },
    { ValueType_InputFile, ValueType_ResultFile, BAD_TYPE, "" },
    { ValueType_InputFile, ValueType_Utf8String, BAD_TYPE, "" },

    { ValueType_ResultFile, ValueType_BinaryString, CONVERTED, "whole file" },
    { ValueType_ResultFile, ValueType_InputFile, BAD_TYPE, "" },
    { ValueType_ResultFile, ValueType_Integer64, BAD_TYPE, "" },
    { ValueType_ResultFile, ValueType_Null, BAD_TYPE, "" },
    { ValueType_ResultFile, ValueType_ResultFile, BAD_TYPE, "" },
    { ValueType_ResultFile, ValueType_Utf8String, BAD_TYPE, "" },
  };
}


TEST(Values, ConversionsFollowTheTableOfSourceAndTargetTypes)
{
  for (const ConversionCase& c : CONVERSION_CASES)
  {
    SCOPED_TRACE(std::string(EnumerationToString(c.source)) + " to " + EnumerationToString(c.target));

    std::unique_ptr<IValue> source(MakeSource(c.source));
    ASSERT_EQ(c.source, source->GetType());

    if (c.outcome == CONVERTED)
    {
      // The result is a new object that the caller owns. Were it the source itself, two unique_ptr
      // would delete the same object, hence the comparison of addresses below.
      std::unique_ptr<IValue> converted(source->Convert(c.target));
      // An assertion that ends the test, because the lines after it dereference the pointer.
      ASSERT_NE(nullptr, converted);
      EXPECT_NE(source.get(), converted.get());
      EXPECT_EQ(c.target, converted->GetType());
      EXPECT_EQ(c.content, DescribeContent(*converted));
    }
    else
    {
      // The delete matters when no exception comes: the unexpected result is then freed instead of
      // leaked.
      Tolvane::TolvaneException e = CatchTolvaneException([&] { delete source->Convert(c.target); });
      EXPECT_EQ(c.outcome, e.GetErrorCode());
      EXPECT_FALSE(e.HasDetails());
    }
  }
}


TEST(Values, BinarySourceIsCopiedWithItsZeroBytesAndLeftUnchanged)
{
  InputFileValue file(BINARY_WITH_ZERO);
  std::unique_ptr<IValue> converted(file.Convert(ValueType_BinaryString));

  // Both sides are std::string, so the comparison covers the three bytes, including the one after
  // the zero.
  EXPECT_EQ(BINARY_WITH_ZERO, dynamic_cast<const BinaryStringValue&>(*converted).GetContent());
  EXPECT_EQ(BINARY_WITH_ZERO, file.GetContent());
}


TEST(Values, IntegersConvertToTheirDecimalText)
{
  // The minimum is the delicate case: it has no positive counterpart in 64 bits, so code that
  // negates first and prints digits afterwards would overflow.
  const struct
  {
    int64_t value;
    const char* text;
  } cases[] = {
    { -42, "-42" },
    { 0, "0" },
    { 7, "7" },
    { std::numeric_limits<int64_t>::min(), "-9223372036854775808" },
    { std::numeric_limits<int64_t>::max(), "9223372036854775807" },
  };

  for (const auto& c : cases)
  {
    Integer64Value value(c.value);
    std::unique_ptr<IValue> text(value.Convert(ValueType_Utf8String));
    std::unique_ptr<IValue> bytes(value.Convert(ValueType_BinaryString));

    EXPECT_EQ(c.text, dynamic_cast<const Utf8StringValue&>(*text).GetContent());
    EXPECT_EQ(c.text, dynamic_cast<const BinaryStringValue&>(*bytes).GetContent());
  }
}


TEST(Values, TextParsesIntoAnIntegerOnlyWhenWhollyASignedDecimalThatFits)
{
  // A sign and leading zeros are allowed, and both ends of the 64-bit range are included.
  const struct
  {
    const char* text;
    int64_t value;
  } accepted[] = {
    { "+17", 17 },
    { "-0", 0 },
    { "0007", 7 },
    { "42", 42 },
    { "-9223372036854775808", std::numeric_limits<int64_t>::min() },
    { "9223372036854775807", std::numeric_limits<int64_t>::max() },
  };

  for (const auto& c : accepted)
  {
    std::unique_ptr<IValue> parsed(Utf8StringValue(c.text).Convert(ValueType_Integer64));
    EXPECT_EQ(c.value, dynamic_cast<const Integer64Value&>(*parsed).GetValue()) << c.text;
  }

  // The first two are one step beyond each end of the range. The others show that the whole text
  // must be a number: blanks on either side, a lone or doubled sign, a fraction, an exponent, a
  // hexadecimal prefix and a digit separator are refused, as is an empty text.
  const char* const refused[] = { "9223372036854775808",
                                  "-9223372036854775809",
                                  "",
                                  " 1",
                                  "1 ",
                                  "1.0",
                                  "-",
                                  "+",
                                  "0x10",
                                  "+-1",
                                  "--1",
                                  "1e3",
                                  "12,345" };

  // Set up ahead of the loop, so that the check after it covers the refusals: a bad text is
  // reported by the exception and leaves no log entry.
  LogRecorder log;

  for (const char* text : refused)
  {
    SCOPED_TRACE(text);
    Tolvane::TolvaneException e =
        CatchTolvaneException([&] { delete Utf8StringValue(text).Convert(ValueType_Integer64); });
    // Text to integer is a permitted pair in the table, so it is the content that fails here, with
    // another code than the one for a refused pair.
    EXPECT_EQ(Tolvane::ErrorCode_BadFileFormat, e.GetErrorCode());
    EXPECT_FALSE(e.HasDetails());
  }

  EXPECT_TRUE(log.GetEntries().empty());
}


TEST(Values, InputFileCopiesTheCallersBytesAndReadsNothingForAnEmptySize)
{
  char buffer[] = { 'x', '\0', 'y' };
  InputFileValue copy(buffer, sizeof(buffer));
  // Changed after construction: the value must still begin with 'x', which shows that it holds its
  // own copy and not the caller's pointer.
  buffer[0] = 'z';

  EXPECT_EQ(std::string("x\0y", 3), copy.GetContent());
  // With size 0 the null pointer must not be read.
  EXPECT_EQ("", InputFileValue(nullptr, 0).GetContent());
}


TEST(Values, ValueTypeTextsAndOutOfRangeValues)
{
  EXPECT_STREQ("BinaryString", EnumerationToString(ValueType_BinaryString));
  EXPECT_STREQ("InputFile", EnumerationToString(ValueType_InputFile));
  EXPECT_STREQ("Integer64", EnumerationToString(ValueType_Integer64));
  EXPECT_STREQ("Null", EnumerationToString(ValueType_Null));
  EXPECT_STREQ("ResultFile", EnumerationToString(ValueType_ResultFile));
  EXPECT_STREQ("Utf8String", EnumerationToString(ValueType_Utf8String));

  // Neither number belongs to the six types named above. The cast does not check this, so
  // EnumerationToString has to refuse them itself.
  for (int32_t value : { 6, -1 })
  {
    EXPECT_EQ(Tolvane::ErrorCode_ParameterOutOfRange,
              CatchTolvaneException([&] { EnumerationToString(static_cast<ValueType>(value)); }).GetErrorCode());
  }
}
