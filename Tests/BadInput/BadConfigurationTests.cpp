/*
 * Starts the storage plug-in with broken or unusable configuration texts and checks the result
 * code, the logged messages and what was registered. Tests of the text itself go through Start(),
 * which runs one text on a host of its own and copies what can be observed into a StartOutcome.
 * ExpectRefused() then compares a refusal as a whole, the error messages and their order included.
 * The tests that get as far as connecting keep the host themselves, because they look for
 * particular log lines.
 */
#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

#include <vector>

using namespace TolvaneTestSupport;
using TolvaneHost::LogLevel;

namespace
{
  const char UNAVAILABLE[] = "The database is currently not available (probably a transient situation)";
  const char ENGINE[] = "Error with the database engine";

  // A fresh host and plug-in for one configuration text.
  struct StartOutcome
  {
    int32_t result;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    bool registered;
    bool connected;
    // True when the configuration texts handed to the plug-in and those it released match once it
    // is unloaded.
    bool everyTextGivenBack;
    std::string log;
  };

  // The host is local and gone on return, so the outcome holds copies. The log and registrations
  // are read before Unload(), which keeps whatever unloading does out of them.
  StartOutcome Start(const std::string& configuration)
  {
    StoragePluginHost plugin;
    StartOutcome outcome;
    outcome.result = plugin.Start(configuration);
    outcome.errors = plugin.GetServices().GetLogMessages(LogLevel::Error);
    outcome.warnings = plugin.GetServices().GetLogMessages(LogLevel::Warning);
    outcome.registered = !plugin.GetServices().GetRegistrations().empty();
    // Only this log line tells that a connection was tried, so the prefix has to follow the
    // plug-in's wording.
    outcome.connected = plugin.HasLoggedStartingWith("Creating an ODBC connection");
    outcome.log = plugin.DumpLog();
    plugin.Get().Unload();
    // Compared after Unload(), so that texts released only while unloading still count.
    outcome.everyTextGivenBack =
        (plugin.GetServices().GetConfigurationHandOuts() == plugin.GetServices().GetConfigurationReleases());
    return outcome;
  }

  // The members are pasted in as they are, so the caller writes the quotes and commas, and may
  // pass malformed JSON on purpose.
  std::string OdbcSection(const std::string& members)
  {
    return "{ \"Odbc\" : { " + members + " } }";
  }

  // The error list must match in full and in order: an extra message fails the check as much as an
  // absent one.
  void ExpectRefused(const StartOutcome& outcome, const std::vector<std::string>& errors)
  {
    EXPECT_EQ(-1, outcome.result);
    EXPECT_EQ(errors, outcome.errors) << outcome.log;
    EXPECT_FALSE(outcome.registered);
    EXPECT_FALSE(outcome.connected);
    EXPECT_TRUE(outcome.everyTextGivenBack);
  }
}


TEST(BadConfiguration, TextThatIsNotJsonIsRefused)
{
  // The 5000 brackets are balanced, so it is the depth of nesting that is refused here. The string
  // needs a name because the table below keeps a pointer into it.
  const std::string deepArrays = std::string(5000, '[') + std::string(5000, ']');
  const char* texts[] = {
    "{",
    "not json",
    "{ \"Odbc\" : { \"EnableStorage\" : tru } }",
    "{ \"Odbc\" : { , } }",
    "{ \"Odbc\" : { \"EnableStorage\" true } }",
    "{ 'Odbc' : {} }",
    "\xef\xbb\xbf\xff\xfe{}",
    "/* an unclosed comment {}",
    deepArrays.c_str(),
  };

  for (const char* text : texts)
  {
    // Cut to 40 characters, as the nested arrays alone would print 10000.
    SCOPED_TRACE(std::string(text).substr(0, 40));
    ExpectRefused(Start(text), { "Cannot convert some memory buffer to JSON", "Bad file format" });
  }
}


TEST(BadConfiguration, RootThatIsNotAnObjectIsRefused)
{
  // Each text is valid JSON, so it passes the parser and fails on the type of its root, hence
  // other messages than for a syntax error. The last one wraps a usable section in an array, which
  // must not be searched.
  const char* texts[] = {
    "null", "true", "42", "\"Odbc\"", "[ { \"Odbc\" : { \"EnableStorage\" : true } } ]",
  };

  for (const char* text : texts)
  {
    SCOPED_TRACE(text);
    ExpectRefused(Start(text), { "Unable to read the Tolvane configuration", "Internal error" });
  }
}


// Only an object counts as the section: anything else leaves the storage area off.
TEST(BadConfiguration, OdbcValueThatIsNotAnObjectCountsAsNoSection)
{
  const char* values[] = { "[]", "[ { \"EnableStorage\" : true } ]", "\"\"", "1", "true", "null" };

  for (const char* value : values)
  {
    SCOPED_TRACE(value);
    const StartOutcome outcome = Start(std::string("{ \"Odbc\" : ") + value + " }");
    // Unlike a bad root, this is no failure: the plug-in starts with 0, warns once and registers
    // nothing.
    EXPECT_EQ(0, outcome.result);
    EXPECT_EQ(std::vector<std::string>{ "No available configuration for the ODBC storage area plugin" },
              outcome.warnings)
        << outcome.log;
    EXPECT_TRUE(outcome.errors.empty()) << outcome.log;
    EXPECT_FALSE(outcome.registered);
    EXPECT_FALSE(outcome.connected);
  }
}


namespace
{
  // How the retry count and interval take a JSON value.
  enum class AsUnsigned
  {
    Accepted,
    NotAnInteger, // not an integer of 32 bits
    // Fits 32 bits but lies below zero. Smaller numbers such as -2147483649 are NotAnInteger
    // instead, so the range is judged before the sign.
    Negative
  };

  struct JsonValue
  {
    const char* json;
    // Set for the values that EnableStorage takes, which therefore have no type error to expect;
    // isString does the same for StorageConnectionString.
    bool isBoolean;
    bool isString;
    AsUnsigned asUnsigned;
  };

  // The large numbers sit around the limits of 32 and 64 bits, to catch a value that is cut down
  // instead of refused: 4294967296 is 2^32 and would become an acceptable 0 in 32 bits, and
  // -2147483649 would become 2147483647. 1e3 is a whole number but is refused for its notation.
  const JsonValue VALUES[] = {
    { "null", false, false, AsUnsigned::NotAnInteger },
    { "true", true, false, AsUnsigned::NotAnInteger },
    { "false", true, false, AsUnsigned::NotAnInteger },
    { "\"true\"", false, true, AsUnsigned::NotAnInteger },
    { "\"10\"", false, true, AsUnsigned::NotAnInteger },
    { "0", false, false, AsUnsigned::Accepted },
    { "1", false, false, AsUnsigned::Accepted },
    { "-1", false, false, AsUnsigned::Negative },
    { "2.5", false, false, AsUnsigned::NotAnInteger },
    { "1e3", false, false, AsUnsigned::NotAnInteger },
    { "[]", false, false, AsUnsigned::NotAnInteger },
    { "[ true ]", false, false, AsUnsigned::NotAnInteger },
    { "{}", false, false, AsUnsigned::NotAnInteger },
    { "2147483647", false, false, AsUnsigned::Accepted },
    { "2147483648", false, false, AsUnsigned::NotAnInteger },
    { "-2147483648", false, false, AsUnsigned::Negative },
    { "-2147483649", false, false, AsUnsigned::NotAnInteger },
    { "4294967296", false, false, AsUnsigned::NotAnInteger },
    { "18446744073709551615", false, false, AsUnsigned::NotAnInteger },
    { "-9223372036854775808", false, false, AsUnsigned::NotAnInteger },
  };

  // With "EnableStorage" and "a Boolean" this gives: The configuration option "Odbc.EnableStorage"
  // is not a Boolean as expected.
  std::string OptionMessage(const std::string& key, const std::string& expected)
  {
    return "The configuration option \"Odbc." + key + "\" is not " + expected + " as expected";
  }
}


// The keys are read in this order before anything connects; each earlier key
// gets a valid value so that the one under test is the one reported.
TEST(BadConfiguration, EveryKeyOfTheWrongTypeIsNamedWithItsPath)
{
  const char* const enabled = "\"EnableStorage\" : true";
  // Needs only to be a string: the bad key after it stops the start before this path is opened.
  const char* const connection = "\"StorageConnectionString\" : \"Driver={SQLite3};Database=/nonexistent/x.db\"";

  for (const JsonValue& value : VALUES)
  {
    SCOPED_TRACE(value.json);
    const std::string json = value.json;

    if (!value.isBoolean)
    {
      ExpectRefused(Start(OdbcSection("\"EnableStorage\" : " + json)),
                    { OptionMessage("EnableStorage", "a Boolean"), "Bad file format" });
    }

    if (!value.isString)
    {
      ExpectRefused(Start(OdbcSection(std::string(enabled) + ", \"StorageConnectionString\" : " + json)),
                    { OptionMessage("StorageConnectionString", "a string"), "Bad file format" });
    }

    // Each of the three is given without the other two, so leaving one out must not raise an error
    // of its own.
    for (const char* key : { "MaxConnectionRetries", "ConnectionRetryInterval", "OperationTimeout" })
    {
      if (value.asUnsigned != AsUnsigned::Accepted)
      {
        const char* expected = (value.asUnsigned == AsUnsigned::Negative ? "a positive integer" : "an integer");
        ExpectRefused(Start(OdbcSection(std::string(enabled) + ", " + connection + ", \"" + key + "\" : " + json)),
                      { OptionMessage(key, expected), "Bad file format" });
      }
    }
  }
}


TEST(BadConfiguration, LargestRetryCountAndIntervalAreAccepted)
{
  // Declared before the plug-in and so destroyed after it, which keeps the directory there while
  // a.db may be in use.
  TolvaneTestSupport::TemporaryDirectory directory;
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(TolvaneTestSupport::SQLiteConnectionString(directory.Path("a.db")),
                                              2147483647, 2147483647)))
      << plugin.DumpLog();
  // The number in the message shows that 2^31 - 1 arrives unchanged and does not wrap.
  EXPECT_TRUE(plugin.HasLogged(
      LogLevel::Warning, "The storage area plugin will retry up to 2147483647 time(s) in the case of a collision"));
}


// A cause that waiting cannot heal fails at once, with the default retries,
// and the log names it once; a server that does not answer is retried.
TEST(BadConfiguration, ConnectionThatCannotBeMadeFailsWithItsCause)
{
  const struct
  {
    const char* connectionString;
    // Wording of the ODBC driver manager or driver, so it is searched for within the message and
    // not compared whole.
    const char* cause;
    // Selects the retry settings, the error code and the number of messages to expect.
    bool permanent;
  } cases[] = {
    { "Database=x.db", "Data source name not found and no default driver specified", true },
    { "Driver={No Such Driver};Database=x.db", "Can't open lib 'No Such Driver' : file not found", true },
    { "Driver=/nonexistent/libdriver.so;Database=x.db", "Can't open lib '/nonexistent/libdriver.so' : file not found",
      true },
    { "Driver={SQLite3};Database=/nonexistent/directory/x.db", "[SQLite]connect failed", true },
    { "Driver={MariaDB Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=u;Pwd=p",
      "Can't connect to server on '127.0.0.1'", false },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.connectionString);
    StoragePluginHost plugin;
    // Retried, a permanent cause would take 50 s and log the retry warning
    EXPECT_EQ(-1, plugin.Start(c.permanent ? MakeConfiguration(c.connectionString) :
                                             MakeConfiguration(c.connectionString, 1, 0)));

    const std::vector<std::string> errors = plugin.GetServices().GetLogMessages(LogLevel::Error);
    const std::string code = (c.permanent ? ENGINE : UNAVAILABLE);
    // What follows the failed attempts: giving up on retries adds a timeout message, then the
    // code's text alone ends both kinds of failure.
    const std::vector<std::string> after =
        (c.permanent ? std::vector<std::string>{ code } :
                       std::vector<std::string>{ "Timeout when connecting to the database, giving up", code });
    // One retry without a wait makes two attempts. The error list is then 2 + 2 = 4 long for the
    // silent server and 1 + 1 = 2 for a permanent cause.
    const size_t attempts = (c.permanent ? 1 : 2);
    // Must stop the test on a mismatch, since the indexing and the iterator arithmetic below rely
    // on this length.
    ASSERT_EQ(attempts + after.size(), errors.size()) << plugin.DumpLog();

    const std::string prefix = code + ": Error in SQLDriverConnect():\n";
    for (size_t i = 0; i < attempts; i++)
    {
      EXPECT_EQ(prefix, errors[i].substr(0, prefix.size()));
      EXPECT_NE(std::string::npos, errors[i].find(c.cause)) << errors[i];
    }
    EXPECT_EQ(after, std::vector<std::string>(errors.begin() + attempts, errors.end()));
    EXPECT_EQ(!c.permanent, plugin.HasLogged(LogLevel::Warning, "Database is currently unavailable, retrying..."));
    EXPECT_TRUE(plugin.GetServices().GetRegistrations().empty());
  }
}
