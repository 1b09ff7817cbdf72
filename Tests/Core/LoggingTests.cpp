/*
 * Checks where log entries go and which of them are let through. A fake host context records what
 * the logging engine sends to it, and the tests compare those records with what was logged. Others
 * look at standard error when no output has been installed, at the level masks of the categories,
 * and at the names of categories and levels. The engine's state is global to the process, so the
 * expectations hold only from a fresh start.
 */
#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <ExpectThrows.h>
#include <TolvaneCPlugin.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tolvane;

// The host context is installed once per process and never cleared: every
// test runs in a process of its own.
namespace
{
  std::vector<std::pair<int32_t, std::string>> hostEntries_;

  int32_t RecordService(TolvanePluginContext*, int32_t service, const void* parameters)
  {
    // The text is copied into a std::string, so the record does not depend on the caller's buffer
    // after the call returns.
    hostEntries_.emplace_back(service, static_cast<const char*>(parameters));
    return 0;
  }

  TolvanePluginContext hostContext_ = { nullptr, "mainline", nullptr, RecordService };
}


TEST(Logging, HostReceivesBareTextOnTheServiceOfEachLevelButNeverTrace)
{
  Logging::InitializePluginContext(&hostContext_);
  // Trace is switched on so that the absence of "d" below comes from the route to the host and not
  // from a disabled level.
  Logging::EnableTraceLevel(true);

  LOG(ERROR) << "a";
  LOG(WARNING) << "b" << 42;
  LOG(INFO) << "c";
  LOG(TRACE) << "d";
  // An entry with nothing streamed into it still reaches the host, as an empty text.
  LOG(INFO);

  const std::vector<std::pair<int32_t, std::string>> expected = {
    { HostService_LogError, "a" },
    { HostService_LogWarning, "b42" },
    { HostService_LogInfo, "c" },
    { HostService_LogInfo, "" },
  };
  EXPECT_EQ(expected, hostEntries_);
}


TEST(Logging, DisabledInfoLevelDropsInfoButKeepsErrorsAndWarnings)
{
  Logging::InitializePluginContext(&hostContext_);
  Logging::EnableInfoLevel(false);

  LOG(INFO) << "dropped";
  LOG(WARNING) << "w";
  LOG(ERROR) << "e";

  // ASSERT stops here on a wrong count, since the lines below index the vector.
  ASSERT_EQ(2u, hostEntries_.size());
  EXPECT_EQ("w", hostEntries_[0].second);
  EXPECT_EQ("e", hostEntries_[1].second);
}


// Nothing is installed in this process, so the error is replaced by a fixed line: "lost" itself is
// not written, and the 76 bytes include the newline.
TEST(Logging, EntriesBeforeAnyOutputWriteTheFixedLineToStandardError)
{
  testing::internal::CaptureStderr();
  LOG(ERROR) << "lost";
  LOG(INFO) << "disabled, writes nothing";
  const std::string written = testing::internal::GetCapturedStderr();

  EXPECT_EQ("ERROR: Trying to log a message after the finalization of the logging engine\n", written);
  EXPECT_EQ(76u, written.size());
}


TEST(Logging, CategoryMasksFollowTheLevelRules)
{
  // Enabling TRACE for a category brings INFO along for it, and leaves INFO of the generic
  // category off.
  Logging::SetCategoryEnabled(Logging::LogLevel_TRACE, Logging::LogCategory_SQLITE, true);
  EXPECT_TRUE(Logging::IsCategoryEnabled(Logging::LogLevel_INFO, Logging::LogCategory_SQLITE));
  EXPECT_TRUE(Logging::IsCategoryEnabled(Logging::LogLevel_TRACE, Logging::LogCategory_SQLITE));
  EXPECT_FALSE(Logging::IsCategoryEnabled(Logging::LogLevel_INFO, Logging::LogCategory_GENERIC));

  // In the other direction, disabling INFO takes TRACE away too, while warnings stay enabled.
  Logging::SetCategoryEnabled(Logging::LogLevel_INFO, Logging::LogCategory_SQLITE, false);
  EXPECT_FALSE(Logging::IsInfoLevelEnabled());
  EXPECT_FALSE(Logging::IsTraceLevelEnabled());
  EXPECT_TRUE(Logging::IsCategoryEnabled(Logging::LogLevel_WARNING, Logging::LogCategory_SQLITE));

  TolvaneTestSupport::ExpectThrows(
      ErrorCode_ParameterOutOfRange, "Can only modify the parameters of the INFO and TRACE levels",
      [] { Logging::SetCategoryEnabled(Logging::LogLevel_WARNING, Logging::LogCategory_GENERIC, true); });
}


TEST(Logging, NamesOfCategoriesAndLevels)
{
  EXPECT_EQ(7u, Logging::GetCategoriesCount());
  EXPECT_STREQ("lua", Logging::GetCategoryName(6u));
  EXPECT_THROW(Logging::GetCategoryName(7u), TolvaneException);
  EXPECT_STREQ("sqlite", Logging::GetCategoryName(Logging::LogCategory_SQLITE));
  // 3 is below the count of 7, but as a LogCategory value it names no category.
  EXPECT_THROW(Logging::GetCategoryName(static_cast<Logging::LogCategory>(3)), TolvaneException);

  // Starts from a known value to show that a failed look-up leaves the target untouched.
  Logging::LogCategory category = Logging::LogCategory_LUA;
  EXPECT_FALSE(Logging::LookupCategory(category, "Generic"));
  EXPECT_EQ(Logging::LogCategory_LUA, category);
  EXPECT_TRUE(Logging::LookupCategory(category, "http"));
  EXPECT_EQ(Logging::LogCategory_HTTP, category);

  EXPECT_EQ(Logging::LogLevel_TRACE, Logging::StringToLogLevel("TRACE"));
  EXPECT_THROW(Logging::StringToLogLevel("trace"), TolvaneException);
  EXPECT_STREQ("WARNING", Logging::EnumerationToString(Logging::LogLevel_WARNING));
  EXPECT_THROW(Logging::EnumerationToString(static_cast<Logging::LogLevel>(4)), TolvaneException);
}
