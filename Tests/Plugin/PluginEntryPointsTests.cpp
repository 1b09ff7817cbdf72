/*
 * Runs the real ODBC plug-in through its entry points in a substitute host and checks what it
 * logs, publishes, registers and returns. The fixture loads the library, and its Initialize sets
 * the host version and configuration before calling the plug-in, which reads both during that
 * call. The parameterised suites follow the start-up in order: version check, reading the
 * configuration, then looking for the ODBC section. Tests that reach the configuration also check
 * that every text handed out was released.
 */
#include "TestNames.h"

#include <Host/PluginHost.h>
#include <TestHostServices.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <ltdl.h>

#include <cstring>
#include <memory>

using namespace TolvaneHost;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using TolvaneTestSupport::TestHostServices;

namespace
{
  const char* const DESCRIPTION = "Stores the Tolvane storage area into a ODBC database";
  const char* const NO_ODBC_SECTION = "No available configuration for the ODBC storage area plugin";

  // Test names may hold only letters, digits and underscores and must not be empty: "2.0.0-beta"
  // becomes "2_0_0_beta" and the empty version becomes "Empty".
  std::string GetVersionTestName(const ::testing::TestParamInfo<const char*>& info)
  {
    return ToTestName(info.param);
  }


  // Every test runs in a fresh process: the plug-in keeps the first context it
  // is given for the life of the process, so one initialization per test.
  class PluginEntryPoints : public ::testing::Test
  {
  protected:
    PluginEntryPoints() :
      PluginEntryPoints(std::make_unique<TestHostServices>("mainline"))
    {
    }

    // Members are initialised in the order they are declared, not listed. services_ must therefore
    // stay declared before host_: the other way round, the pointer would already be moved from
    // when it is dereferenced.
    explicit PluginEntryPoints(std::unique_ptr<TestHostServices> services) :
      services_(*services),
      host_(std::move(services))
    {
      host_.Load(ODBC_STORAGE_PLUGIN);
    }

    // Returns the plug-in's own code, so a test can expect 0 or -1.
    int32_t Initialize(const std::string& hostVersion, const std::string& configuration)
    {
      services_.SetHostVersion(hostVersion);
      services_.SetConfiguration(configuration);
      return host_.Initialize();
    }

    // Equal counts alone could hide a pointer the host never handed out, or one released twice;
    // the foreign count must be zero for that reason.
    void ExpectEveryConfigurationGivenBack() const
    {
      EXPECT_EQ(services_.GetConfigurationHandOuts(), services_.GetConfigurationReleases());
      EXPECT_EQ(0u, HostServices::GetForeignReleases());
    }

    TestHostServices& services_; // owned by host_
    PluginHost host_;
  };
}


TEST_F(PluginEntryPoints, NameAndVersionAreAnsweredBeforeInitialization)
{
  // Initialize is deliberately not called: both answers must be available once the library is
  // loaded.
  EXPECT_EQ("odbc-storage", host_.GetPluginName());
  EXPECT_EQ("1.2", host_.GetPluginVersion());
}


class AcceptedHostVersion : public PluginEntryPoints, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(AcceptedHostVersion, PublishesTheDescription)
{
  ASSERT_EQ(0, Initialize(GetParam(), "{}"));

  const std::vector<PropertyEntry> properties = services_.GetProperties();
  ASSERT_EQ(1u, properties.size());
  EXPECT_EQ("odbc-storage", properties[0].plugin);
  EXPECT_EQ(PluginProperty_Description, properties[0].property);
  EXPECT_EQ(DESCRIPTION, properties[0].value);
  // The empty configuration still causes a warning, so only errors are ruled out.
  EXPECT_THAT(services_.GetLogMessages(LogLevel::Error), IsEmpty());
}

// The values include the lowest accepted version, a suffix after the third number, and "mainline",
// which has no numbers at all.
INSTANTIATE_TEST_SUITE_P(Versions,
                         AcceptedHostVersion,
                         ::testing::Values("0.9.5", "1.3.99", "1.4.0", "2.0.0-beta", "mainline", "1.12.0"),
                         GetVersionTestName);


class RejectedHostVersion : public PluginEntryPoints, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(RejectedHostVersion, LogsTheOldestVersionAndPublishesNothing)
{
  EXPECT_EQ(-1, Initialize(GetParam(), "{}"));

  const std::string expected =
      std::string("Your version of Tolvane (") + GetParam() + ") must be above 0.9.5 to run this plugin";
  // Matches the whole log, so a second message of any level would fail the test.
  EXPECT_THAT(services_.GetLogEntries(), ElementsAre(LogEntry{ LogLevel::Error, expected }));
  EXPECT_THAT(services_.GetProperties(), IsEmpty());
  // Zero hand-outs show that the version is checked before the configuration is requested.
  EXPECT_EQ(0u, services_.GetConfigurationHandOuts());
}

// Two numbers, no number, and a first number cut after four digits
INSTANTIATE_TEST_SUITE_P(Versions,
                         RejectedHostVersion,
                         ::testing::Values("0.9.4", "1.4", "unknown", "", "10000.1.1"),
                         GetVersionTestName);


// Carries a separate name because the configuration text is unsuited to a test name.
struct NamedConfiguration
{
  const char* name;
  const char* configuration;
};

class ConfigurationWithoutOdbcSection : public PluginEntryPoints,
                                        public ::testing::WithParamInterface<NamedConfiguration>
{
};

TEST_P(ConfigurationWithoutOdbcSection, WarnsAndRegistersNothing)
{
  // A missing section is not a failure: the plug-in answers 0 and leaves storage to the host.
  EXPECT_EQ(0, Initialize("mainline", GetParam().configuration));

  EXPECT_THAT(services_.GetLogEntries(), ElementsAre(LogEntry{ LogLevel::Warning, NO_ODBC_SECTION }));
  EXPECT_THAT(services_.GetRegistrations(), IsEmpty());
  // Exactly one request, so the text is not fetched again to look for the section.
  EXPECT_EQ(1u, services_.GetConfigurationHandOuts());
  ExpectEveryConfigurationGivenBack();
}

// The section must be an object, and its name is case-sensitive
INSTANTIATE_TEST_SUITE_P(
    Configurations,
    ConfigurationWithoutOdbcSection,
    ::testing::Values(NamedConfiguration{ "Empty", "{}" },
                      NamedConfiguration{ "OtherSectionsAndComments",
                                          "// Server\n{ \"Other\" : \"x\", /* no storage */ \"OtherList\" : [] }" },
                      NamedConfiguration{ "OdbcArray", "{ \"Odbc\" : [ 1 ] }" },
                      NamedConfiguration{ "OdbcBoolean", "{ \"Odbc\" : true }" },
                      NamedConfiguration{ "LowerCaseOdbc", "{ \"odbc\" : {} }" }),
    [](const ::testing::TestParamInfo<NamedConfiguration>& info) { return info.param.name; });


TEST_F(PluginEntryPoints, OdbcSectionGoesOnToTheStorageStartUp)
{
  // An empty object is enough to count as a section. The test only rules out the missing-section
  // warning and errors; it does not expect a registration.
  EXPECT_EQ(0, Initialize("mainline", "{ \"Odbc\" : {} }"));

  EXPECT_THAT(services_.GetLogMessages(LogLevel::Warning), Not(Contains(NO_ODBC_SECTION)));
  EXPECT_THAT(services_.GetLogMessages(LogLevel::Error), IsEmpty());
  ExpectEveryConfigurationGivenBack();
}


struct ConfigurationFailure
{
  const char* name;
  const char* configuration; // null: the host refuses to give one
  const char* reason;
  const char* errorDescription;
};

class UnusableConfiguration : public PluginEntryPoints, public ::testing::WithParamInterface<ConfigurationFailure>
{
};

TEST_P(UnusableConfiguration, FailsAfterLoggingWhy)
{
  const ConfigurationFailure& failure = GetParam();
  // The refusal comes from the service, not from the text. The "{}" passed further down is never
  // handed out; it is there because a std::string cannot be built from null.
  if (failure.configuration == nullptr)
  {
    services_.SetServiceFailing(HostService_GetConfiguration, true);
  }

  EXPECT_EQ(-1, Initialize("mainline", failure.configuration == nullptr ? "{}" : failure.configuration));

  // Two errors in this order: first the specific reason, then the general description of the error
  // code.
  EXPECT_THAT(services_.GetLogMessages(LogLevel::Error), ElementsAre(failure.reason, failure.errorDescription));
  EXPECT_THAT(services_.GetRegistrations(), IsEmpty());
  ExpectEveryConfigurationGivenBack();
}

// The cases stop at different points: no text given, valid JSON whose root is not an object, and
// text that does not parse, either cut short or empty.
INSTANTIATE_TEST_SUITE_P(
    Failures,
    UnusableConfiguration,
    ::testing::Values(
        ConfigurationFailure{ "Refused", nullptr, "Cannot access the Tolvane configuration", "Internal error" },
        ConfigurationFailure{ "ArrayRoot", "[]", "Unable to read the Tolvane configuration", "Internal error" },
        ConfigurationFailure{ "Truncated", "{ \"Odbc\" : ", "Cannot convert some memory buffer to JSON",
                              "Bad file format" },
        ConfigurationFailure{ "EmptyText", "", "Cannot convert some memory buffer to JSON", "Bad file format" }),
    [](const ::testing::TestParamInfo<ConfigurationFailure>& info) { return info.param.name; });


TEST_F(PluginEntryPoints, SecondInitializationInOneProcessIsRefused)
{
  ASSERT_EQ(0, Initialize("mainline", "{}"));
  services_.ClearLogEntries();

  // Calls the host directly, so version and configuration are unchanged and only the repetition
  // can be the cause of the refusal.
  EXPECT_EQ(-1, host_.Initialize());

  EXPECT_THAT(services_.GetLogEntries(), ElementsAre(LogEntry{ LogLevel::Error, "Bad sequence of calls" }));
  // The one property is from the first call; the refused one must not publish the description
  // again.
  EXPECT_EQ(1u, services_.GetProperties().size());
  ExpectEveryConfigurationGivenBack();
}


TEST_F(PluginEntryPoints, FinalizationOnlyLogs)
{
  ASSERT_EQ(0, Initialize("mainline", "{}"));
  // Clears the start-up messages, among them the missing-section warning, so the match below
  // covers finalization alone.
  services_.ClearLogEntries();

  host_.Finalize();

  EXPECT_THAT(services_.GetLogEntries(), ElementsAre(LogEntry{ LogLevel::Warning, "ODBC storage area is finalizing" }));
}


TEST_F(PluginEntryPoints, ModuleLoaderGetsExactlyOneDlopenLoader)
{
  ASSERT_EQ(0, Initialize("mainline", "{}"));

  // The plug-in's own libltdl, shared with the ODBC driver manager
  void* ltdl = dlopen("libltdl.so.7", RTLD_NOW | RTLD_NOLOAD);
  // Null here means that the plug-in did not bring the library into the process.
  ASSERT_NE(nullptr, ltdl);
  // Both functions are looked up through this handle, so they walk the loader list of that very
  // copy of the library. A copy linked into the test would have a list of its own.
  auto next = reinterpret_cast<lt_dlloader (*)(lt_dlloader)>(dlsym(ltdl, "lt_dlloader_next"));
  auto get = reinterpret_cast<const lt_dlvtable* (*)(lt_dlloader)>(dlsym(ltdl, "lt_dlloader_get"));
  ASSERT_NE(nullptr, next);
  ASSERT_NE(nullptr, get);

  int dlopenLoaders = 0;
  // Passing null asks for the first loader, and null comes back after the last.
  for (lt_dlloader loader = next(nullptr); loader != nullptr; loader = next(loader))
  {
    dlopenLoaders += (strcmp(get(loader)->name, "lt_dlopen") == 0 ? 1 : 0);
  }

  // Zero would leave no loader of that name for opening drivers, and two would mean that it was
  // registered twice.
  EXPECT_EQ(1, dlopenLoaders);
  // Gives back the reference that dlopen took, even though it loaded nothing.
  dlclose(ltdl);
}
