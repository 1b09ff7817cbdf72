/*
 * Checks how a plugin reads its JSON configuration from the host through the C++ wrapper. The
 * fixture installs a test host as the wrapper's global context. A test gives that host a
 * configuration text, and a default-constructed TolvaneConfiguration fetches and parses it, while
 * one built with false loads nothing and waits for GetSection to fill it. Failures are judged by
 * the error code thrown and by the message logged in the host, which TakeErrors reads and then
 * clears. The host also counts the texts it hands out and those it gets back, so that tests can
 * compare the two.
 */
#include <Core/TolvaneException.h>
#include <Framework/Plugins/TolvanePluginCppWrapper.h>
#include <TestHostServices.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace TolvanePlugins;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using TolvaneHost::HostServices;
using TolvaneHost::LogLevel;
using TolvaneTestSupport::TestHostServices;

namespace
{
  // The wrapper's context is process-wide: installed for each test and removed after it
  class ConfigurationReader : public ::testing::Test
  {
  protected:
    ConfigurationReader() :
      services_("mainline")
    {
      // Has to come before a test builds a default-constructed TolvaneConfiguration, which asks
      // for its text through this context.
      SetGlobalContext(services_.GetContext());
    }

    ~ConfigurationReader() override
    {
      // The body of the destructor runs before the members are destroyed, so the wrapper lets go
      // of the context while services_ still exists.
      ResetGlobalContext();
    }

    // The code of the TolvaneException that the call throws; ErrorCode_Success when none
    template <typename Call>
    static Tolvane::ErrorCode GetErrorCode(Call call)
    {
      // Just TolvaneException is caught; an exception of another type passes through and fails the
      // test.
      try
      {
        call();
        return Tolvane::ErrorCode_Success;
      }
      catch (Tolvane::TolvaneException& e)
      {
        return e.GetErrorCode();
      }
    }

    std::vector<std::string> TakeErrors()
    {
      // Copied before the log is cleared, so that a later call returns just the errors logged
      // since this one. Without the clearing, the exact lists that the tests expect would also
      // contain earlier messages.
      std::vector<std::string> errors = services_.GetLogMessages(LogLevel::Error);
      services_.ClearLogEntries();
      return errors;
    }

    // Built anew for each test, so its counters and its log do not carry over from one test to the
    // next.
    TestHostServices services_;
  };


  enum class Kind
  {
    String,
    Integer,
    UnsignedInteger,
    Boolean,
    Float
  };

  // The two ways to read an option: Lookup writes into a target and tells whether the option was
  // found, Get returns the value or the given default.
  enum class Form
  {
    Lookup,
    Get
  };

  // The value found for "Option", as text; Get is given a default that no case expects
  std::string ReadOption(const TolvaneConfiguration& configuration, Kind kind, Form form)
  {
    const std::string key = "Option";
    std::ostringstream text;

    switch (kind)
    {
      case Kind::String:
      {
        // Serves both forms: it is the default passed to Get and the starting content of the
        // target passed to Lookup. The other kinds do the same.
        std::string value = "default";
        if (form == Form::Get)
        {
          value = configuration.GetStringValue(key, value);
        }
        else
        {
          // An option of the wrong type throws inside the call, so this expectation is reached
          // just when the lookup returns; the exception travels on to GetErrorCode.
          EXPECT_TRUE(configuration.LookupStringValue(value, key));
        }
        return value;
      }

      case Kind::Integer:
      {
        int value = -7;
        if (form == Form::Get)
        {
          value = configuration.GetIntegerValue(key, value);
        }
        else
        {
          EXPECT_TRUE(configuration.LookupIntegerValue(value, key));
        }
        text << value;
        break;
      }

      case Kind::UnsignedInteger:
      {
        unsigned int value = 7;
        if (form == Form::Get)
        {
          value = configuration.GetUnsignedIntegerValue(key, value);
        }
        else
        {
          EXPECT_TRUE(configuration.LookupUnsignedIntegerValue(value, key));
        }
        text << value;
        break;
      }

      case Kind::Boolean:
      {
        bool value = true;
        if (form == Form::Get)
        {
          value = configuration.GetBooleanValue(key, value);
        }
        else
        {
          EXPECT_TRUE(configuration.LookupBooleanValue(value, key));
        }
        // Spelled out because a stream would print a bool as 1 or 0, while the table expects
        // words.
        text << (value ? "true" : "false");
        break;
      }

      case Kind::Float:
      {
        float value = -7.5f;
        if (form == Form::Get)
        {
          value = configuration.GetFloatValue(key, value);
        }
        else
        {
          EXPECT_TRUE(configuration.LookupFloatValue(value, key));
        }
        // A stream prints six significant digits by default, which is why the table expects
        // 1.84467e+19 for 18446744073709551615.
        text << value;
        break;
      }
    }

    return text.str();
  }


  // One JSON value placed under "Odbc.Option" and read as the given kind. The flag isError decides
  // how the expected text is understood.
  struct OptionCase
  {
    const char* json;
    Kind kind;
    const char* expected; // the value as text, or the end of the error message
    bool isError;
  };

  // These begin with a blank because the test puts the name of the option in front of them, as in:
  // The configuration option "Odbc.Option" is not a string as expected.
  const char* const NOT_A_STRING = " is not a string as expected";
  const char* const NOT_AN_INTEGER = " is not an integer as expected";
  const char* const NOT_POSITIVE = " is not a positive integer as expected";
  const char* const NOT_A_BOOLEAN = " is not a Boolean as expected";

  // No kind converts from another JSON type: "5" in quotes is no integer, 1 is no Boolean, and
  // null is refused for the five kinds. A number with a decimal point is no integer even when its
  // value is whole, as with 3.0. Unsigned options accept 0 despite the wording of their message,
  // and a negative number gets a message of its own. They also refuse 4294967295, which would fit
  // an unsigned 32-bit integer, with the message for non-integers.
  const OptionCase OPTION_CASES[] = {
    { "\"Driver=x;Database=y\"", Kind::String, "Driver=x;Database=y", false },
    { "\"\"", Kind::String, "", false },
    { "5", Kind::String, NOT_A_STRING, true },
    { "null", Kind::String, NOT_A_STRING, true },

    { "7", Kind::Integer, "7", false },
    { "-3", Kind::Integer, "-3", false },
    { "2147483647", Kind::Integer, "2147483647", false },
    { "-2147483648", Kind::Integer, "-2147483648", false },
    { "2.5", Kind::Integer, NOT_AN_INTEGER, true },
    { "3.0", Kind::Integer, NOT_AN_INTEGER, true },
    { "\"5\"", Kind::Integer, NOT_AN_INTEGER, true },
    { "true", Kind::Integer, NOT_AN_INTEGER, true },
    { "null", Kind::Integer, NOT_AN_INTEGER, true },
    // Beyond the signed 32-bit range: refused rather than wrapped
    { "2147483648", Kind::Integer, NOT_AN_INTEGER, true },
    { "-2147483649", Kind::Integer, NOT_AN_INTEGER, true },
    { "99999999999999999999", Kind::Integer, NOT_AN_INTEGER, true },

    { "0", Kind::UnsignedInteger, "0", false },
    { "10", Kind::UnsignedInteger, "10", false },
    { "-1", Kind::UnsignedInteger, NOT_POSITIVE, true },
    { "2.5", Kind::UnsignedInteger, NOT_AN_INTEGER, true },
    { "4294967295", Kind::UnsignedInteger, NOT_AN_INTEGER, true },

    { "true", Kind::Boolean, "true", false },
    { "false", Kind::Boolean, "false", false },
    { "\"true\"", Kind::Boolean, NOT_A_BOOLEAN, true },
    { "null", Kind::Boolean, NOT_A_BOOLEAN, true },
    { "1", Kind::Boolean, NOT_A_BOOLEAN, true },

    { "2.5", Kind::Float, "2.5", false },
    { "3", Kind::Float, "3", false },
    { "-4", Kind::Float, "-4", false },
    { "18446744073709551615", Kind::Float, "1.84467e+19", false },
    // The host's wording for any number
    { "\"2.5\"", Kind::Float, NOT_AN_INTEGER, true },
    { "null", Kind::Float, NOT_AN_INTEGER, true },
  };
}


TEST_F(ConfigurationReader, TypedOptionsAreReadOrNamedByTheirPathInTheError)
{
  for (const OptionCase& option : OPTION_CASES)
  {
    // The fragment is pasted in as raw JSON, so 2.5 gives { "Odbc" : { "Option" : 2.5 } } and a
    // string needs its own quotes in the table.
    services_.SetConfiguration(std::string("{ \"Odbc\" : { \"Option\" : ") + option.json + " } }");
    const TolvaneConfiguration root;
    // Passing false avoids a second request to the host; GetSection then supplies the content and
    // the path that the error messages show.
    TolvaneConfiguration section(false);
    root.GetSection(section, "Odbc");

    for (Form form : { Form::Lookup, Form::Get })
    {
      SCOPED_TRACE(std::string(option.json) + (form == Form::Get ? " (Get)" : " (Lookup)"));

      std::string value;
      // When the call throws, the assignment does not take place and value stays empty, so it is
      // compared only in the branch without an error.
      const Tolvane::ErrorCode code = GetErrorCode([&]() { value = ReadOption(section, option.kind, form); });

      if (option.isError)
      {
        EXPECT_EQ(Tolvane::ErrorCode_BadFileFormat, code);
        // Exactly one message is expected for each form. Since TakeErrors empties the log, the Get
        // pass does not see what the Lookup pass logged.
        EXPECT_THAT(TakeErrors(),
                    ElementsAre(std::string("The configuration option \"Odbc.Option\"") + option.expected));
      }
      else
      {
        EXPECT_EQ(Tolvane::ErrorCode_Success, code);
        EXPECT_EQ(option.expected, value);
        EXPECT_THAT(TakeErrors(), IsEmpty());
      }
    }
  }

  // By now the root objects of the loop are destroyed, and the texts fetched for them must have
  // gone back to the host.
  EXPECT_EQ(services_.GetConfigurationHandOuts(), services_.GetConfigurationReleases());
}


TEST_F(ConfigurationReader, AbsentOptionsLeaveTheTargetAndGiveTheDefault)
{
  // Built straight from a JSON object and a path, without a configuration text from the host.
  TolvaneConfiguration configuration(Json::Value(Json::objectValue), "Odbc");

  // The starting values differ from what an empty or zeroed target would hold, so a lookup that
  // resets its target before failing would be noticed.
  std::string text = "kept";
  int integer = 5;
  unsigned int positive = 6;
  bool boolean = true;
  float real = 1.5f;
  EXPECT_FALSE(configuration.LookupStringValue(text, "Missing"));
  EXPECT_FALSE(configuration.LookupIntegerValue(integer, "Missing"));
  EXPECT_FALSE(configuration.LookupUnsignedIntegerValue(positive, "Missing"));
  EXPECT_FALSE(configuration.LookupBooleanValue(boolean, "Missing"));
  EXPECT_FALSE(configuration.LookupFloatValue(real, "Missing"));
  EXPECT_EQ("kept", text);
  EXPECT_EQ(5, integer);
  EXPECT_EQ(6u, positive);
  EXPECT_TRUE(boolean);
  EXPECT_EQ(1.5f, real);

  EXPECT_EQ("default", configuration.GetStringValue("Missing", "default"));
  EXPECT_EQ(-1, configuration.GetIntegerValue("Missing", -1));
  EXPECT_EQ(10u, configuration.GetUnsignedIntegerValue("Missing", 10));
  EXPECT_FALSE(configuration.GetBooleanValue("Missing", false));
  EXPECT_EQ(0.25f, configuration.GetFloatValue("Missing", 0.25f));
}


TEST_F(ConfigurationReader, CommentsAreReadAsIfAbsent)
{
  // The comments hide two settings. Were they read, "Hidden" would be found, and "EnableStorage"
  // would appear twice with opposite values.
  services_.SetConfiguration("// The server's configuration\n"
                             "{\n"
                             "  // \"Hidden\" : 1,\n"
                             "  \"Odbc\" : { /* \"EnableStorage\" : false, */ \"EnableStorage\" : true }\n"
                             "}\n");

  const TolvaneConfiguration root;
  TolvaneConfiguration odbc(false);
  root.GetSection(odbc, "Odbc");

  int hidden = 0;
  EXPECT_FALSE(root.LookupIntegerValue(hidden, "Hidden"));
  // The default is false, so a result of true has to come from the text.
  EXPECT_TRUE(odbc.GetBooleanValue("EnableStorage", false));
  EXPECT_THAT(TakeErrors(), IsEmpty());
}


TEST_F(ConfigurationReader, SectionsCarryTheirDottedPath)
{
  services_.SetConfiguration("{ \"Odbc\" : { \"Inner\" : { \"X\" : 1 } }, \"List\" : [ 1 ] }");
  const TolvaneConfiguration root;
  EXPECT_EQ("X", root.GetPath("X"));
  EXPECT_TRUE(root.IsSection("Odbc"));
  // An array does not count as a section, although the key exists.
  EXPECT_FALSE(root.IsSection("List"));

  TolvaneConfiguration odbc(false);
  root.GetSection(odbc, "Odbc");
  EXPECT_EQ("Odbc.X", odbc.GetPath("X"));

  TolvaneConfiguration inner(false);
  odbc.GetSection(inner, "Inner");
  EXPECT_EQ("Odbc.Inner.X", inner.GetPath("X"));
  EXPECT_EQ(1, inner.GetIntegerValue("X", 0));

  // A missing section is an empty one
  TolvaneConfiguration missing(false);
  // Logs no error and throws nothing. The path still changes, so later messages about its options
  // would name the section that was asked for.
  root.GetSection(missing, "Missing");
  EXPECT_EQ("Missing.X", missing.GetPath("X"));
  EXPECT_FALSE(missing.IsSection("Odbc"));
  EXPECT_EQ("none", missing.GetStringValue("X", "none"));
  EXPECT_THAT(TakeErrors(), IsEmpty());

  // A section that is no object is refused, once the path has changed
  TolvaneConfiguration list(false);
  EXPECT_EQ(Tolvane::ErrorCode_BadFileFormat, GetErrorCode([&]() { root.GetSection(list, "List"); }));
  // The target has already taken the new path when the exception leaves GetSection, so after a
  // failure it is not in its former state.
  EXPECT_EQ("List.X", list.GetPath("X"));
  EXPECT_THAT(TakeErrors(), ElementsAre("The configuration section \"List\" is not an associative array as expected"));
}


TEST_F(ConfigurationReader, UnusableHostConfigurationsAreRefusedAndGivenBack)
{
  struct LoadCase
  {
    const char* configuration; // null: the host refuses to give one
    const char* error;
    Tolvane::ErrorCode code;
  };

  // There are two kinds of failure after a successful request: text that parses but has no object
  // at its root gives InternalError, and text that does not parse gives BadFileFormat.
  const LoadCase cases[] = {
    { nullptr, "Cannot access the Tolvane configuration", Tolvane::ErrorCode_InternalError },
    { "[]", "Unable to read the Tolvane configuration", Tolvane::ErrorCode_InternalError },
    { "\"text\"", "Unable to read the Tolvane configuration", Tolvane::ErrorCode_InternalError },
    { "{ \"Odbc\" : ", "Cannot convert some memory buffer to JSON", Tolvane::ErrorCode_BadFileFormat },
    { "", "Cannot convert some memory buffer to JSON", Tolvane::ErrorCode_BadFileFormat },
  };

  for (const LoadCase& c : cases)
  {
    SCOPED_TRACE(c.configuration == nullptr ? "(refused)" : c.configuration);
    // Set on each round, so the refusal of the first case is switched off again for the others.
    services_.SetServiceFailing(HostService_GetConfiguration, c.configuration == nullptr);
    services_.SetConfiguration(c.configuration == nullptr ? "{}" : c.configuration);

    EXPECT_EQ(c.code, GetErrorCode([]() { TolvaneConfiguration configuration; }));
    EXPECT_THAT(TakeErrors(), ElementsAre(c.error));
  }

  // Of the five cases the first is refused by the host and yields no text, which leaves four. They
  // must be given back even though the constructor throws.
  EXPECT_EQ(4u, services_.GetConfigurationHandOuts());
  EXPECT_EQ(4u, services_.GetConfigurationReleases());
}


TEST_F(ConfigurationReader, UnloadedConfigurationAsksTheHostNothing)
{
  const TolvaneConfiguration configuration(false);
  EXPECT_FALSE(configuration.IsSection("Odbc"));
  EXPECT_EQ(0u, services_.GetConfigurationHandOuts());
}


TEST_F(ConfigurationReader, HostTextsGoBackThroughTheHost)
{
  // Asks the host directly, past the wrapper. The caller then owns the text and must see that it
  // goes back to the host, here by handing it to a TolvaneString.
  auto takeText = [this]()
  {
    char* text = nullptr;
    HostParameters_GetConfiguration request = { &text, nullptr };
    services_.GetContext()->invokeService(services_.GetContext(), HostService_GetConfiguration, &request);
    return text;
  };

  services_.SetConfiguration("/* c */ { \"A\" : 1 }");

  {
    TolvaneString holder;
    holder.Assign(takeText());
    // Assigning over a held text releases the former one first or in passing, which accounts for
    // the first release counted below.
    holder.Assign(takeText());
    EXPECT_EQ(1u, services_.GetConfigurationReleases());

    std::string text;
    holder.ToString(text);
    // ToString keeps the comment; it is dropped by the JSON conversion alone.
    EXPECT_EQ("/* c */ { \"A\" : 1 }", text);

    Json::Value json;
    holder.ToJsonWithoutComments(json);
    EXPECT_EQ(1, json["A"].asInt());

    holder.Clear();
    EXPECT_EQ(2u, services_.GetConfigurationReleases());
    holder.ToString(text);
    // An empty holder gives an empty string here, whereas its conversion to JSON throws.
    EXPECT_EQ("", text);

    EXPECT_EQ(Tolvane::ErrorCode_InternalError, GetErrorCode([&]() { holder.ToJsonWithoutComments(json); }));
    EXPECT_THAT(TakeErrors(), ElementsAre("Cannot convert an empty memory buffer to JSON"));

    // Left in the holder on purpose: the destructor at the end of the block must make the third
    // release, after those of the second Assign and of Clear.
    holder.Assign(takeText());
  }

  EXPECT_EQ(3u, services_.GetConfigurationReleases());
  EXPECT_EQ(0u, HostServices::GetForeignReleases());
}


TEST_F(ConfigurationReader, JsonIsReadWithAnyRootAndWithoutComments)
{
  Json::Value value;
  // A bare number is accepted as the root, unlike in a host configuration, which must be an
  // object. The comment is also not kept on the value, as the check of commentBefore shows.
  EXPECT_TRUE(ReadJsonWithoutComments(value, "/* leading */ 5 // trailing"));
  EXPECT_EQ(5, value.asInt());
  EXPECT_FALSE(value.hasComment(Json::commentBefore));

  EXPECT_TRUE(ReadJsonWithoutComments(value, "[ 1, 2 ]"));
  EXPECT_EQ(2u, value.size());

  // Bad text is reported by the return value and not by an exception.
  EXPECT_FALSE(ReadJsonWithoutComments(value, ""));
  EXPECT_FALSE(ReadJsonWithoutComments(value, "{"));
}
