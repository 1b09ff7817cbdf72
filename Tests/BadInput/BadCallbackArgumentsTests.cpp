/*
 * Drives the storage plug-in through a test host with arguments and uuids that it must either
 * refuse or keep exactly, and checks its numeric answers, its error log and the rows left in the
 * database. One fixture calls the registered callbacks directly, so that null pointers and
 * impossible sizes reach them; the other goes through the host's create, read and remove on three
 * products. Tests that need a special table create it with the database's client before the
 * plug-in starts. Among the answers, 0 is success, 35 a null pointer, 3 a parameter out of range,
 * 17 a file that is not found and 11 a refusal by the database.
 */
#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

using namespace TolvaneTestSupport;
using TolvaneHost::LogLevel;
using TolvaneHost::StorageRegistration;

namespace
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // These allocators abort the process on a size no memory can hold
  const bool ALLOCATOR_FAILS_IMPOSSIBLE_SIZES = false;
#else
  // Only the create of 2^50 bytes depends on this; the other sizes are tried in every build.
  const bool ALLOCATOR_FAILS_IMPOSSIBLE_SIZES = true;
#endif

  // Repeats a piece of several bytes, which the count constructor of std::string cannot do:
  // "\xc3\xa9" 64 times is 128 bytes but 64 characters, which shows that the uuid limit counts
  // characters.
  std::string Repeat(const std::string& piece, size_t count)
  {
    std::string result;
    for (size_t i = 0; i < count; i++)
    {
      result += piece;
    }
    return result;
  }


  class BadCallbackArguments : public testing::TestWithParam<const char*>
  {
  protected:
    void SetUp() override
    {
      // A fatal failure in SetUp keeps the test body from running, so no test calls into a plug-in
      // that did not start.
      ASSERT_EQ(0, plugin_.Start(MakeConfiguration(database_.GetConnectionString()))) << plugin_.DumpLog();
      plugin_.GetServices().ClearLogEntries();
    }

    // The plug-in must have registered its callbacks by now, because back() on an empty list is
    // undefined.
    StorageRegistration Registration()
    {
      return plugin_.GetServices().GetRegistrations().back();
    }

    // Members are destroyed in reverse order: declared first, the database outlives the plug-in
    // that is connected to it.
    TestDatabase database_{ Product::SQLite };
    StoragePluginHost plugin_{ GetParam() };
  };
}


// What the plug-in cannot trust is refused before any database work, a size
// larger than the product stores included, before anything copies it.
TEST_P(BadCallbackArguments, NullPointersAndImpossibleSizesAreRefused)
{
  const StorageRegistration callbacks = Registration();
  const int64_t huge = int64_t(1) << 50; // more than any address space
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // The three outputs start null or zero and are passed to reads that must fail, so a pointer
  // found in them after the loop was written by a refused call.
  TolvanePluginMemoryBuffer64 target = { nullptr, 0 };
  void* content = nullptr;
  int64_t size = 0;

  struct Case
  {
    const char* call;
    std::function<TolvanePluginErrorCode()> run;
    TolvanePluginErrorCode expected;
    const char* error; // the one error log line, if any
  };

  // Null pointers are answered before the size is judged: the largest size gives 35 without
  // content and 3 with it. A negative size is refused without an error line, one above the limit
  // with a line that names both numbers. The limit is 1,000,000,000 - 1,024 = 999,998,976 bytes.
  // The content "x" is far shorter than the sizes claimed for it, so a create that copied first
  // would read past its end.
  std::vector<Case> cases = {
    { "create without uuid", [&] { return callbacks.create(nullptr, "x", 1, DICOM); }, 35, nullptr },
    { "create without uuid nor content", [&] { return callbacks.create(nullptr, nullptr, 0, DICOM); }, 35, nullptr },
    { "create without content", [&] { return callbacks.create("a", nullptr, 1, DICOM); }, 35, nullptr },
    { "create of a huge size without content", [&] { return callbacks.create("a", nullptr, max, DICOM); }, 35,
      nullptr },
    { "create of size -1", [&] { return callbacks.create("a", "x", -1, DICOM); }, 3, nullptr },
    { "create of the most negative size", [&] { return callbacks.create("a", "x", min, DICOM); }, 3, nullptr },
    { "create of the largest size", [&] { return callbacks.create("a", "x", max, DICOM); }, 3,
      "Parameter out of range: Cannot store a file of 9223372036854775807 bytes, larger than SQLite's largest row of "
      "1,000,000,000 bytes, less 1 KiB (999998976 bytes)" },
    { "remove without uuid", [&] { return callbacks.remove(nullptr, DICOM); }, 35, nullptr },
  };
  if (ALLOCATOR_FAILS_IMPOSSIBLE_SIZES)
  {
    cases.push_back({ "create of 2^50 bytes", [&] { return callbacks.create("a", "x", huge, DICOM); }, 3,
                      "Parameter out of range: Cannot store a file of 1125899906842624 bytes, larger than "
                      "SQLite's largest row of 1,000,000,000 bytes, less 1 KiB (999998976 bytes)" });
  }
  // Reads go through readWhole where the registration has it, otherwise through read, which takes
  // content and size as two pointers and so has one more null to refuse.
  if (callbacks.readWhole != nullptr)
  {
    cases.push_back({ "read without target", [&] { return callbacks.readWhole(nullptr, "a", DICOM); }, 35, nullptr });
    cases.push_back({ "read without uuid", [&] { return callbacks.readWhole(&target, nullptr, DICOM); }, 35, nullptr });
  }
  else
  {
    cases.push_back(
        { "read without content", [&] { return callbacks.read(nullptr, &size, "a", DICOM); }, 35, nullptr });
    cases.push_back(
        { "read without size", [&] { return callbacks.read(&content, nullptr, "a", DICOM); }, 35, nullptr });
    cases.push_back(
        { "read without uuid", [&] { return callbacks.read(&content, &size, nullptr, DICOM); }, 35, nullptr });
  }

  for (const auto& c : cases)
  {
    // Without this, the exact comparison below would also see the errors of the cases before.
    plugin_.GetServices().ClearLogEntries();
    EXPECT_EQ(c.expected, c.run()) << c.call;

    const std::vector<std::string> errors = plugin_.GetServices().GetLogMessages(LogLevel::Error);
    // A null error stands for an empty list: such a case must log no error at all, not merely a
    // different one.
    EXPECT_EQ(c.error == nullptr ? std::vector<std::string>() : std::vector<std::string>{ c.error }, errors) << c.call;
  }

  EXPECT_EQ(nullptr, content);
  EXPECT_EQ(nullptr, target.data);
  EXPECT_EQ(0u, database_.CountRows());

  // Nothing of the above left the connection or its transaction unusable
  ASSERT_EQ(0, plugin_.Get().Create("a", "after", DICOM)) << plugin_.DumpLog();
  EXPECT_EQ("after", plugin_.Get().Read("a", DICOM).content);
  // Counted after a successful read too, so neither that read nor the refused calls may keep a
  // buffer taken from the host.
  EXPECT_EQ(0u, plugin_.GetServices().GetOutstandingMemoryBuffers());
}


// GoogleTest allows only letters, digits and underscores in these names, so "1.8.2" cannot serve
// as one itself.
INSTANTIATE_TEST_SUITE_P(HostVersions,
                         BadCallbackArguments,
                         testing::Values("mainline", "1.8.2"),
                         [](const testing::TestParamInfo<const char*>& info)
                         { return std::string(info.param) == "mainline" ? "Mainline" : "Older"; });


namespace
{
  // What each product answers to the create, read and remove of one uuid,
  // and a piece of the error log line that explains a refusal.
  struct Outcome
  {
    TolvanePluginErrorCode create;
    TolvanePluginErrorCode read;
    TolvanePluginErrorCode remove;
    // Used only where the create is refused, and must not be null there, since a std::string is
    // built from it.
    const char* explanation;
  };

  const Outcome STORED = { 0, 0, 0, nullptr };

  struct UuidCase
  {
    const char* name;
    std::string uuid;
    Outcome sqlite;
    Outcome postgresql;
    Outcome mariadb;
  };


  // Each test starts with its own database and plug-in, once for each product listed at the end of
  // the file.
  class FileKeys : public testing::TestWithParam<Product>
  {
  protected:
    void SetUp() override
    {
      ASSERT_EQ(0, plugin_.Start(MakeConfiguration(database_.GetConnectionString()))) << plugin_.DumpLog();
    }

    const Outcome& Expected(const UuidCase& c) const
    {
      switch (GetParam())
      {
        case Product::SQLite:
          return c.sqlite;
        case Product::PostgreSQL:
          return c.postgresql;
        // Stands for MariaDB, the one remaining product of the instantiation; a fourth product
        // added there would silently be held to MariaDB's outcomes.
        default:
          return c.mariadb;
      }
    }

    // Compares literally, without wildcards: the dots in an expected explanation must stand in the
    // log as dots.
    bool HasLoggedErrorContaining(const std::string& piece)
    {
      for (const std::string& message : plugin_.GetServices().GetLogMessages(LogLevel::Error))
      {
        if (message.find(piece) != std::string::npos)
        {
          return true;
        }
      }
      return false;
    }

    TestDatabase database_{ GetParam() };
    StoragePluginHost plugin_;
  };
}


// The column holds 64 characters: a longer uuid is refused before anything is
// sent, on every product, SQLite too, which would keep it whole. Text that is
// not UTF-8 is refused by the products that check encodings, and kept byte for
// byte by SQLite.
TEST_P(FileKeys, UuidsAreStoredWholeOrRefusedWithAnExplanation)
{
  // PostgreSQL refuses even to compare with text that is not UTF-8
  const Outcome tooLong = { 3, 17, 0, "Parameter out of range: Cannot store a file under a uuid of " };
  // The uuid is an argument of the read and the remove as well, so all three answer 11 here.
  // MariaDB refuses only the create; its read then finds no file (17), and its remove of an absent
  // file succeeds (0).
  const Outcome notUtf8ForPostgreSQL = { 11, 11, 11, "invalid byte sequence for encoding \"...\": 0x..." };
  const Outcome notUtf8ForMariaDB = { 11, 17, 0, "Incorrect string value" };

  // The literal "a\xff" "b" is in two parts because a hexadecimal escape takes every hexadecimal
  // digit that follows, and b is one. The last four uuids would change or break a statement that
  // had them pasted into its text; they must come back as plain data.
  const UuidCase cases[] = {
    { "empty", "", STORED, STORED, STORED },
    { "64 characters", std::string(64, 'u'), STORED, STORED, STORED },
    { "65 characters", std::string(65, 'u'), tooLong, tooLong, tooLong },
    { "10000 characters", std::string(10000, 'u'), tooLong, tooLong, tooLong },
    { "64 two-byte characters", Repeat("\xc3\xa9", 64), STORED, STORED, STORED },
    { "65 two-byte characters", Repeat("\xc3\xa9", 65), tooLong, tooLong, tooLong },
    { "byte 0xff",
      "a\xff"
      "b",
      STORED, notUtf8ForPostgreSQL, notUtf8ForMariaDB },
    { "lone continuation byte", "\x80", STORED, notUtf8ForPostgreSQL, notUtf8ForMariaDB },
    { "truncated sequence", "a\xc3", STORED, notUtf8ForPostgreSQL, notUtf8ForMariaDB },
    { "overlong slash", "\xc0\xaf", STORED, notUtf8ForPostgreSQL, notUtf8ForMariaDB },
    { "quotes", "'\"''\"\"`", STORED, STORED, STORED },
    { "semicolons", ";;a;", STORED, STORED, STORED },
    { "placeholders", "? $1 ${uuid} :uuid %s", STORED, STORED, STORED },
    { "backslash before a quote", "\\'; SELECT 1; --", STORED, STORED, STORED },
  };

  for (const UuidCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Outcome& expected = Expected(c);
    // Differs from case to case, so a read that returned another case's file would show.
    const std::string content = "content of " + std::string(c.name);
    plugin_.GetServices().ClearLogEntries();

    EXPECT_EQ(expected.create, plugin_.Get().Create(c.uuid, content, DICOM)) << plugin_.DumpLog();
    const TolvaneHost::ReadResult read = plugin_.Get().Read(c.uuid, DICOM);
    EXPECT_EQ(expected.read, read.code) << plugin_.DumpLog();
    if (expected.create == 0)
    {
      EXPECT_EQ(content, read.content);
    }
    else
    {
      // The log was cleared before the create, so the explanation comes from this case's create or
      // read.
      EXPECT_TRUE(HasLoggedErrorContaining(expected.explanation)) << plugin_.DumpLog();
    }

    EXPECT_EQ(expected.remove, plugin_.Get().Remove(c.uuid, DICOM)) << plugin_.DumpLog();
    // Holds for both kinds of outcome: a refused create wrote nothing, and a stored file was
    // removed. The next case thus starts on an empty table.
    EXPECT_EQ(0u, database_.CountRows());
  }
}


// Earlier versions kept longer uuids on SQLite: those files still read and go.
TEST(LongUuids, FileStoredEarlierOnSqliteUnderALongerUuidStillReadsAndIsRemoved)
{
  TestDatabase database(Product::SQLite);
  const std::string uuid(65, 'u');
  // SQLite does not enforce the length in VARCHAR(64), so the 65 characters inserted next are kept
  // whole.
  database.RunClient("CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content BLOB NOT NULL, "
                     "type INTEGER NOT NULL);");
  // Written by the client because the plug-in refuses to create a uuid this long. The type is part
  // of what identifies a file, so the 1 has to equal DICOM for the read below to find the row.
  database.RunClient("INSERT INTO StorageArea VALUES ('" + uuid + "', x'0102', 1);");

  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString()))) << plugin.DumpLog();
  EXPECT_EQ(std::string("\x01\x02"), plugin.Get().Read(uuid, DICOM).content) << plugin.DumpLog();
  EXPECT_EQ(0, plugin.Get().Remove(uuid, DICOM));
  EXPECT_EQ(0u, database.CountRows());
}


// A server without strict mode changes a character its column cannot hold and
// says nothing: the plug-in's sessions are strict whatever the server's default.
TEST(LenientServer, MariaDBSessionWithoutStrictModeRefusesWhatItWouldChange)
{
  TestDatabase database(Product::MariaDB);
  database.RunClient("CREATE TABLE StorageArea(uuid VARCHAR(64) CHARACTER SET latin1 NOT NULL PRIMARY KEY, "
                     "content LONGBLOB NOT NULL, type INTEGER NOT NULL);");

  StoragePluginHost plugin;
  // The connection string itself makes the session lenient, and the braces keep the statement
  // together as one value. The refusal below therefore shows that the plug-in's own strict mode
  // prevails.
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString() + ";InitStmt={SET SESSION sql_mode=''}")))
      << plugin.DumpLog();
  // The bytes ce a9 are a Greek capital omega, which latin1 lacks; a lenient session would store a
  // question mark in its place.
  EXPECT_EQ(11, plugin.Get().Create("omega-\xce\xa9", "x", DICOM)) << plugin.DumpLog();
  EXPECT_EQ(0u, database.CountRows());
  // Shows that the refusal was about the character, not about the table or the session.
  EXPECT_EQ(0, plugin.Get().Create("plain", "x", DICOM)) << plugin.DumpLog();
}


// Many servers give a new table latin1_swedish_ci, which compares without
// case, accents or trailing spaces: a uuid still matches only itself. The
// table's key collides as its collation says, so such a create is refused.
TEST(UuidComparison, MariaDBMatchesAUuidOnlyByteForByteWhateverTheTablesCollation)
{
  TestDatabase database(Product::MariaDB);
  database.RunClient("CREATE TABLE StorageArea(uuid VARCHAR(64) CHARACTER SET latin1 COLLATE latin1_swedish_ci "
                     "NOT NULL PRIMARY KEY, content LONGBLOB NOT NULL, type INTEGER NOT NULL);");

  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString()))) << plugin.DumpLog();

  const struct
  {
    const char* stored;
    const char* other; // equal to the stored one under the collation
  } cases[] = { { "case-abc", "CASE-ABC" }, { "acc-\xc3\xa9", "acc-e" }, { "pad-x", "pad-x " } };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.stored);
    // The order matters: the remove under the other uuid answers 0 whether or not it deleted
    // anything, and only the colliding create and the final read of the stored uuid prove that the
    // row is still there.
    ASSERT_EQ(0, plugin.Get().Create(c.stored, c.stored, DICOM)) << plugin.DumpLog();
    EXPECT_EQ(17, plugin.Get().Read(c.other, DICOM).code);
    EXPECT_EQ(0, plugin.Get().Remove(c.other, DICOM));
    EXPECT_EQ(11, plugin.Get().Create(c.other, c.other, DICOM));
    EXPECT_EQ(c.stored, plugin.Get().Read(c.stored, DICOM).content) << plugin.DumpLog();
  }
  EXPECT_EQ(3u, database.CountRows());
}


// The content type is any 32-bit value and part of what identifies a file.
TEST_P(FileKeys, ContentTypesOfEveryRangeAreKeptAndTellFilesApart)
{
  // Both ends of the 32-bit range, where a narrower or unsigned column or parameter would change
  // the value.
  const TolvanePluginContentType types[] = { std::numeric_limits<int32_t>::min(), -1, 0, 3,
                                             std::numeric_limits<int32_t>::max() };

  for (TolvanePluginContentType type : types)
  {
    SCOPED_TRACE(type);
    const std::string uuid = "type" + std::to_string(type);
    // Flips the lowest bit, which always gives a different type and cannot overflow: 3 becomes 2,
    // and the largest value becomes the one below it, where adding 1 would overflow.
    const TolvanePluginContentType other = type ^ 1;

    ASSERT_EQ(0, plugin_.Get().Create(uuid, uuid, type)) << plugin_.DumpLog();
    // Asks the database directly, since a type altered the same way on writing and reading would
    // go unnoticed through the plug-in.
    EXPECT_EQ(std::to_string(type), database_.RunClient("SELECT type FROM StorageArea WHERE uuid = '" + uuid + "';"));
    EXPECT_EQ(uuid, plugin_.Get().Read(uuid, type).content);
    EXPECT_EQ(17, plugin_.Get().Read(uuid, other).code);
    // Succeeds without removing anything; the read that follows finds the file still there.
    EXPECT_EQ(0, plugin_.Get().Remove(uuid, other));
    EXPECT_EQ(0, plugin_.Get().Read(uuid, type).code);
  }

  EXPECT_EQ(5u, database_.CountRows());
}


INSTANTIATE_TEST_SUITE_P(Products,
                         FileKeys,
                         testing::Values(Product::SQLite, Product::PostgreSQL, Product::MariaDB),
                         [](const testing::TestParamInfo<Product>& info) { return ToString(info.param); });
