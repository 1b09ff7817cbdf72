/*
 * Checks what a Dictionary stores under a key and who owns it. Values handed over as pointers
 * belong to the dictionary, and TrackedValue makes their destruction visible through a counter in
 * the test. The remaining tests cover the typed setters, absent keys, null pointers, and the
 * difference between file contents that are copied and those that are only referenced.
 */
#include <ExpectThrows.h>
#include <LogRecorder.h>

#include <Framework/Common/BinaryStringValue.h>
#include <Framework/Common/Dictionary.h>
#include <Framework/Common/InputFileValue.h>
#include <Framework/Common/Integer64Value.h>
#include <Framework/Common/Utf8StringValue.h>

#include <gtest/gtest.h>

using namespace TolvaneDatabases;
using Tolvane::Logging::LogLevel_ERROR;
using TolvaneTestSupport::CatchTolvaneException;
using TolvaneTestSupport::LogEntry;
using TolvaneTestSupport::LogRecorder;

namespace
{
  // Counts its own destruction
  class TrackedValue : public IValue
  {
  public:
    // The counter is held by reference and must outlive the value, so the tests declare it before
    // the dictionary.
    explicit TrackedValue(int& destroyed) :
      destroyed_(destroyed)
    {
    }

    ~TrackedValue() override
    {
      destroyed_++;
    }

    ValueType GetType() const override
    {
      return ValueType_Null;
    }

    // Needed to make the class concrete; these tests do not convert values.
    IValue* Convert(ValueType) const override
    {
      return nullptr;
    }

  private:
    int& destroyed_;
  };
}


TEST(Dictionary, TypedSettersStoreValuesOfTheirType)
{
  Dictionary dictionary;
  dictionary.SetUtf8Value("utf8", "text");
  // The explicit length of 3 keeps the zero byte, at which a plain literal would end as "a".
  dictionary.SetBinaryValue("binary", std::string("a\0b", 3));
  dictionary.SetFileValue("file", "content");
  // The size counts, not the terminator: 2 of the 3 characters are stored.
  dictionary.SetFileValue("buffer", "xyz", 2);
  dictionary.SetIntegerValue("integer", -5);
  dictionary.SetNullValue("null");

  EXPECT_EQ(ValueType_Utf8String, dictionary.GetValue("utf8").GetType());
  // A cast of a reference throws std::bad_cast on the wrong type, so these lines check the class
  // as well as the content.
  EXPECT_EQ("text", dynamic_cast<const Utf8StringValue&>(dictionary.GetValue("utf8")).GetContent());
  EXPECT_EQ(std::string("a\0b", 3), dynamic_cast<const BinaryStringValue&>(dictionary.GetValue("binary")).GetContent());
  EXPECT_EQ("content", dynamic_cast<const InputFileValue&>(dictionary.GetValue("file")).GetContent());
  EXPECT_EQ("xy", dynamic_cast<const InputFileValue&>(dictionary.GetValue("buffer")).GetContent());
  EXPECT_EQ(-5, dynamic_cast<const Integer64Value&>(dictionary.GetValue("integer")).GetValue());
  EXPECT_EQ(ValueType_Null, dictionary.GetValue("null").GetType());
}


TEST(Dictionary, SettingAKeyTwiceKeepsTheSecondValueAndDestroysTheFirst)
{
  int firstDestroyed = 0;
  int secondDestroyed = 0;

  {
    Dictionary dictionary;
    dictionary.SetValue("key", new TrackedValue(firstDestroyed));
    // The pointer is kept only to compare addresses; the dictionary owns the object after the next
    // line.
    IValue* second = new TrackedValue(secondDestroyed);
    dictionary.SetValue("key", second);

    // The first value is destroyed at the replacement itself, not later with the dictionary.
    EXPECT_EQ(1, firstDestroyed);
    EXPECT_EQ(0, secondDestroyed);
    EXPECT_EQ(second, &dictionary.GetValue("key"));
  }

  // Exactly 1 after the dictionary is gone: a leak would leave 0.
  EXPECT_EQ(1, secondDestroyed);
}


TEST(Dictionary, RemoveDestroysTheValueAndIgnoresAMissingKey)
{
  int destroyed = 0;
  Dictionary dictionary;
  dictionary.SetValue("key", new TrackedValue(destroyed));

  dictionary.Remove("missing");
  EXPECT_TRUE(dictionary.HasKey("key"));
  EXPECT_EQ(0, destroyed);

  dictionary.Remove("key");
  EXPECT_FALSE(dictionary.HasKey("key"));
  EXPECT_EQ(1, destroyed);
}


TEST(Dictionary, ClearDestroysEveryValue)
{
  int destroyed = 0;
  Dictionary dictionary;
  // Both values share one counter, so clearing has to bring it to 2.
  dictionary.SetValue("a", new TrackedValue(destroyed));
  dictionary.SetValue("b", new TrackedValue(destroyed));

  dictionary.Clear();

  EXPECT_EQ(2, destroyed);
  EXPECT_FALSE(dictionary.HasKey("a"));
  EXPECT_FALSE(dictionary.HasKey("b"));
}


TEST(Dictionary, GetValueOfAMissingKeyLogsTheKeyAndThrowsInexistentItem)
{
  LogRecorder log;
  Dictionary dictionary;

  Tolvane::TolvaneException e = CatchTolvaneException([&] { dictionary.GetValue("uuid"); });

  EXPECT_EQ(Tolvane::ErrorCode_InexistentItem, e.GetErrorCode());
  // The key is named in the log only; the exception carries just its code.
  EXPECT_FALSE(e.HasDetails());
  EXPECT_EQ(std::vector<LogEntry>({ { LogLevel_ERROR, "Inexistent value in a dictionary: uuid" } }), log.GetEntries());
}


TEST(Dictionary, SettingANullValueThrowsNullPointerAndKeepsThePreviousValue)
{
  Dictionary dictionary;
  dictionary.SetIntegerValue("key", 3);

  // The null check has to come before the old value is released, or the key would lose its 3.
  EXPECT_EQ(Tolvane::ErrorCode_NullPointer,
            CatchTolvaneException([&] { dictionary.SetValue("key", nullptr); }).GetErrorCode());
  EXPECT_EQ(3, dynamic_cast<const Integer64Value&>(dictionary.GetValue("key")).GetValue());

  EXPECT_EQ(Tolvane::ErrorCode_NullPointer,
            CatchTolvaneException([&] { dictionary.SetValue("other", nullptr); }).GetErrorCode());
  // The refused call must not leave an empty entry behind for a new key.
  EXPECT_FALSE(dictionary.HasKey("other"));
}


TEST(Dictionary, FileValueFromABufferIsACopy)
{
  std::string buffer("original");
  Dictionary dictionary;
  dictionary.SetFileValue("file", buffer.data(), buffer.size());
  // Changed after storing, so a dictionary that kept the pointer would show "Xriginal".
  buffer[0] = 'X';

  EXPECT_EQ("original", dynamic_cast<const InputFileValue&>(dictionary.GetValue("file")).GetContent());
}


TEST(Dictionary, FileReferenceBorrowsTheCallersBytes)
{
  std::string buffer("original");
  Dictionary dictionary;
  // The caller's buffer has to stay alive and in place while the dictionary refers to it.
  dictionary.SetFileReference("file", buffer.data(), buffer.size());
  // A null pointer is accepted with a size of 0 and reads as empty content.
  dictionary.SetFileReference("empty", nullptr, 0);
  // Overwriting one character does not move the string's storage, so the borrowed pointer remains
  // valid.
  buffer[0] = 'X';

  const InputFileValue& file = dynamic_cast<const InputFileValue&>(dictionary.GetValue("file"));
  // The same address proves that nothing was copied, and the changed first letter shows through.
  EXPECT_EQ(buffer.data(), file.GetData());
  EXPECT_EQ("Xriginal", file.GetContent());
  EXPECT_EQ("", dynamic_cast<const InputFileValue&>(dictionary.GetValue("empty")).GetContent());
}
