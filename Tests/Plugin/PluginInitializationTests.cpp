/*
 * Calls the shared start-up code directly, without loading a plug-in library, and checks how the
 * host version steers it. Each case builds HostServices with a version text and passes its context
 * to InitializePlugin or IsHostVersionAtLeast. The results are read from the return value, the
 * published properties, the log and the static flag of ImplicitTransaction. That flag and the
 * installed context belong to the process, which is why order and isolation matter here.
 */
#include "TestNames.h"

#include <Core/TolvaneException.h>
#include <Framework/Common/ImplicitTransaction.h>
#include <Framework/Plugins/PluginInitialization.h>
#include <Host/HostServices.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace TolvaneDatabases;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using TolvaneHost::HostServices;
using TolvaneHost::LogLevel;

// The start-up names the plug-in that links it
extern "C" const char* TolvanePluginGetName()
{
  return "initialization-test";
}


namespace
{
  // The two results are separate because some accepted hosts still get the flag switched off.
  struct VersionCase
  {
    const char* hostVersion;
    bool accepted;
    bool errorOnDoubleExecution;
  };

  // Every test runs in a fresh process: InitializePlugin installs the context
  // for good, so each case gets a process of its own.
  class DoubleExecutionFlag : public ::testing::TestWithParam<VersionCase>
  {
  };
}


TEST_P(DoubleExecutionFlag, FollowsTheHostVersion)
{
  const VersionCase& version = GetParam();
  HostServices services(version.hostVersion);

  // Left over from an earlier start-up: the host decides afresh
  ImplicitTransaction::SetErrorOnDoubleExecution(true);

  EXPECT_EQ(version.accepted, InitializePlugin(services.GetContext(), "ODBC", false));
  // The flag was true beforehand, so each expected false proves that the start-up cleared it. This
  // holds for refused versions too, where InitializePlugin returns false.
  EXPECT_EQ(version.errorOnDoubleExecution, ImplicitTransaction::IsErrorOnDoubleExecution());
  // A refused host must not receive the description.
  EXPECT_EQ(version.accepted ? 1u : 0u, services.GetProperties().size());
}

// 1.3.99 and 1.4.0 lie on either side of the point where the flag turns on. "1.4" is refused for
// having only two numbers, not for being too old.
INSTANTIATE_TEST_SUITE_P(Versions,
                         DoubleExecutionFlag,
                         ::testing::Values(VersionCase{ "0.9.4", false, false },
                                           VersionCase{ "1.4", false, false },
                                           VersionCase{ "0.9.5", true, false },
                                           VersionCase{ "1.3.99", true, false },
                                           VersionCase{ "1.4.0", true, true },
                                           VersionCase{ "2.0.0-beta", true, true },
                                           VersionCase{ "mainline", true, true }),
                         [](const ::testing::TestParamInfo<VersionCase>& info)
                         { return ToTestName(info.param.hostVersion); });


namespace
{
  struct IndexCase
  {
    const char* hostVersion;
    const char* warning; // null when none
  };

  class IndexPlugin : public ::testing::TestWithParam<IndexCase>
  {
  };
}


TEST_P(IndexPlugin, IsDescribedAsAnIndexAndWarnsOnOlderHosts)
{
  HostServices services(GetParam().hostVersion);

  // The last argument selects the index wording; the ODBC cases above pass false for it. An older
  // host is still accepted here and only warned.
  ASSERT_TRUE(InitializePlugin(services.GetContext(), "PostgreSQL", true));

  const std::vector<TolvaneHost::PropertyEntry> properties = services.GetProperties();
  ASSERT_EQ(1u, properties.size());
  // This name comes from the TolvanePluginGetName defined at the top of this file.
  EXPECT_EQ("initialization-test", properties[0].plugin);
  EXPECT_EQ("Stores the Tolvane index into a PostgreSQL database", properties[0].value);

  if (GetParam().warning == nullptr)
  {
    EXPECT_THAT(services.GetLogMessages(LogLevel::Warning), IsEmpty());
  }
  else
  {
    EXPECT_THAT(services.GetLogMessages(LogLevel::Warning), ElementsAre(GetParam().warning));
  }
}

// The two versions are neighbours around 1.12.0, so a threshold off by one step fails one of them.
INSTANTIATE_TEST_SUITE_P(
    Versions,
    IndexPlugin,
    ::testing::Values(IndexCase{ "1.11.9", "Performance warning in PostgreSQL index: Your version of Tolvane (1.11.9) "
                                           "should be upgraded to 1.12.0 to benefit from best performance" },
                      IndexCase{ "1.12.0", nullptr }),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return ToTestName(info.param.hostVersion); });


TEST(PluginInitialization, NullContextIsRefused)
{
  // A plain try block gives access to the error code, which EXPECT_THROW would not check.
  try
  {
    InitializePlugin(nullptr, "ODBC", false);
    FAIL() << "A null context was accepted";
  }
  catch (Tolvane::TolvaneException& e)
  {
    EXPECT_EQ(Tolvane::ErrorCode_NullPointer, e.GetErrorCode());
  }
}


// Compares through the context passed in, so no InitializePlugin is needed and many versions can
// be tried in one process.
TEST(PluginInitialization, HostVersionThresholdsCompareNumberByNumber)
{
  struct ThresholdCase
  {
    const char* hostVersion;
    int major;
    int minor;
    int revision;
    bool passes;
  };

  // The first differing number decides: 1.13.0 passes 1.12.5 although its revision is lower, and
  // 0.10.0 passes 0.9.5 because 10 > 9, where comparing text would fail. "mainline" passes even
  // 99.0.0. A version that cannot be read, such as "1.9" or "v1.9.0", fails even against 0.0.0.
  const ThresholdCase cases[] = {
    { "1.9.0", 1, 9, 0, true },      { "1.8.2", 1, 9, 0, false },    { "2.0.0", 1, 12, 0, true },
    { "1.13.0", 1, 12, 5, true },    { "1.12.4", 1, 12, 5, false },  { "0.10.0", 0, 9, 5, true },
    { "1.9.0.7", 1, 9, 0, true },    { "1.9.0beta", 1, 9, 0, true }, { "mainline", 99, 0, 0, true },
    { "MAINLINE", 0, 0, 0, false },  { "1.9", 0, 0, 0, false },      { "v1.9.0", 0, 0, 0, false },
    { "10000.1.1", 0, 0, 0, false },
  };

  for (const ThresholdCase& c : cases)
  {
    HostServices services(c.hostVersion);
    // A non-fatal check, so the loop goes on and the message names each case that fails.
    EXPECT_EQ(c.passes, IsHostVersionAtLeast(services.GetContext(), c.major, c.minor, c.revision))
        << c.hostVersion << " against " << c.major << "." << c.minor << "." << c.revision;
  }
}
