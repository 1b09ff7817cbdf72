// put, get, rm, export and demo: one operation each, through the real
// program, with the exit status of the error code.

#include "ToolProcess.h"
#include "ToolTestFiles.h"

#include "StoragePluginHost.h"
#include "StorageTestDatabase.h"

#include <Host/Tool/PasswordMask.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ToolTests;
using TolvaneTestSupport::ProcessResult;

namespace
{
  std::string Output(const ProcessResult& result)
  {
    return result.standardOutput + result.standardError;
  }


  std::string ReadFile(const std::string& path)
  {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
  }


  std::vector<std::string> ListDirectory(const std::string& path)
  {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
    {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }


  class ToolCommands : public testing::Test
  {
  protected:
    ToolCommands() :
      database_(StorageTests::Product::SQLite),
      configuration_(WriteConfiguration(directory_.Path(), database_.GetConnectionString()))
    {
    }

    ProcessResult Run(std::vector<std::string> arguments)
    {
      arguments.insert(arguments.begin() + 1, configuration_);
      return RunTool(arguments);
    }

    TolvaneTestSupport::TemporaryDirectory  directory_;
    StorageTests::StorageTestDatabase       database_;
    std::string                             configuration_;
  };
}


TEST_F(ToolCommands, PutGetExportAndRemoveRoundTrip)
{
  const std::string large = StorageTests::MakeContent(1024 * 1024 + 5, 1);
  const std::string largePath = WriteFile(directory_.Path(), "in/large", large);
  const std::string emptyPath = WriteFile(directory_.Path(), "in/empty", "");

  const ProcessResult put = Run({ "put", "uuid-large", largePath });
  ASSERT_EQ(0, put.exitCode) << Output(put);
  EXPECT_TRUE(Contains(put.standardOutput, "Stored " + largePath + " (1.0 MiB) as uuid-large (content type 1) in ")) << Output(put);
  ASSERT_EQ(0, Run({ "put", "uuid-empty", emptyPath, "--type", "2" }).exitCode);

  // The table's key is the uuid alone, whatever the type
  const ProcessResult again = Run({ "put", "uuid-large", emptyPath, "--type", "3" });
  EXPECT_EQ(11, again.exitCode) << Output(again);
  EXPECT_TRUE(Contains(again.standardError, "failed with error 11 (Error with the database engine)")) << Output(again);
  EXPECT_TRUE(Contains(again.standardError, "UNIQUE constraint failed")) << Output(again);

  const ProcessResult toStandardOutput = Run({ "get", "uuid-large" });
  ASSERT_EQ(0, toStandardOutput.exitCode) << toStandardOutput.standardError;
  EXPECT_TRUE(large == toStandardOutput.standardOutput) << "what get printed differs from the file";

  const ProcessResult toFile = Run({ "get", "uuid-empty", "--type", "2", "-o", directory_.Path("got-empty") });
  ASSERT_EQ(0, toFile.exitCode) << Output(toFile);
  EXPECT_TRUE(std::filesystem::exists(directory_.Path("got-empty")));
  EXPECT_EQ(0u, std::filesystem::file_size(directory_.Path("got-empty")));

  const std::string list = WriteFile(directory_.Path(), "list", "uuid-large\n\nnot-stored\n");
  const ProcessResult exported = Run({ "export", directory_.Path("out"), "uuid-empty", "--list", list, "--type", "1" });
  EXPECT_EQ(1, exported.exitCode) << Output(exported);
  EXPECT_TRUE(Contains(exported.standardOutput, "FAILED  uuid-empty: Reading failed with error 17 (Unknown resource)"))
    << exported.standardOutput;
  EXPECT_TRUE(Contains(exported.standardOutput, "FAILED  not-stored: Reading failed with error 17")) << exported.standardOutput;
  EXPECT_TRUE(Contains(exported.standardOutput, "Wrote 1 files (1.0 MiB), skipped 0, failed 2, in "))
    << exported.standardOutput;
  // No partial file, under its final name or a temporary one
  EXPECT_EQ(std::vector<std::string>{ "uuid-large" }, ListDirectory(directory_.Path("out")));
  EXPECT_TRUE(large == ReadFile(directory_.Path("out/uuid-large")));

  const ProcessResult rerun = Run({ "export", directory_.Path("out"), "uuid-large" });
  EXPECT_EQ(0, rerun.exitCode) << Output(rerun);
  EXPECT_TRUE(Contains(rerun.standardOutput, "Skipped uuid-large: ")) << rerun.standardOutput;

  const ProcessResult removed = Run({ "rm", "uuid-large" });
  EXPECT_EQ(0, removed.exitCode) << Output(removed);
  const ProcessResult gone = Run({ "get", "uuid-large", "-o", directory_.Path("gone") });
  EXPECT_EQ(17, gone.exitCode) << Output(gone);
  EXPECT_TRUE(Contains(gone.standardError, "Reading uuid-large (content type 1) failed with error 17 (Unknown resource)"))
    << Output(gone);
  EXPECT_FALSE(std::filesystem::exists(directory_.Path("gone")));
  EXPECT_EQ(1u, database_.CountRows());
}


TEST_F(ToolCommands, ArgumentsThatCannotWorkAreRefusedBeforeAnyStorageCall)
{
  const struct
  {
    std::vector<std::string>  arguments;
    int                       exitCode;
    const char*               message;
  } cases[] = {
    { { "put", "u", directory_.Path("absent") }, 1, "Cannot read " },
    { { "put", std::string(65, 'a'), configuration_ }, 2, "longer than the 64 characters of the uuid column" },
    { { "get", "u", "--type", "x" }, 2, "The content type of --type must be an integer, not \"x\"" },
    { { "get", "u", "--colour", "red" }, 2, "Unknown option: --colour" },
    { { "rm" }, 2, "Wrong number of arguments for rm" },
    { { "export", directory_.Path("out") }, 2, "No uuid to export" },
    { { "import", directory_.Path("absent") }, 1, ": not a directory" },
  };

  for (const auto& c : cases)
  {
    const ProcessResult result = Run(c.arguments);
    EXPECT_EQ(c.exitCode, result.exitCode) << c.message << "\n" << Output(result);
    EXPECT_TRUE(Contains(result.standardError, c.message)) << Output(result);
  }
  // The plug-in would have created its table
  EXPECT_EQ("0", database_.RunClient("SELECT COUNT(*) FROM sqlite_master;"));
}


TEST_F(ToolCommands, DemoStoresReadsAndRemovesItsFiles)
{
  const ProcessResult demo = Run({ "demo" });
  ASSERT_EQ(0, demo.exitCode) << Output(demo);
  for (const char* line : { "Stored    an empty file (0 B) as ", "Read back a file over 1 MiB (1.5 MiB): identical",
                            "Removed   a short text (24 B) in ", "Demo passed: 4 files stored, read back identical and removed" })
  {
    EXPECT_TRUE(Contains(demo.standardOutput, line)) << line << "\n" << demo.standardOutput;
  }
  EXPECT_EQ(0u, database_.CountRows());
}


TEST(ToolHelp, EveryCommandExplainsItselfAndTheProgramListsThemAll)
{
  const ProcessResult program = RunTool({ "--help" });
  ASSERT_EQ(0, program.exitCode);

  for (const char* command : { "check", "put", "get", "rm", "import", "export", "demo", "load" })
  {
    EXPECT_TRUE(Contains(program.standardOutput, std::string("\n  ") + command + " CONFIG")) << program.standardOutput;
    const ProcessResult help = RunTool({ command, "--help" });
    EXPECT_EQ(0, help.exitCode) << command;
    EXPECT_TRUE(Contains(help.standardOutput, std::string("Usage: odbc-storage-tool ") + command + " CONFIG")) << help.standardOutput;
  }

  EXPECT_EQ(2, RunTool({}).exitCode);
  EXPECT_EQ(2, RunTool({ "frobnicate" }).exitCode);
}


TEST(ToolPasswordMask, HidesEveryPasswordOfAConnectionStringWhereverItAppears)
{
  const struct
  {
    const char*  connectionString;
    const char*  printed;
    const char*  expected;
  } cases[] = {
    { "Driver={X};Pwd=s3cret", "Driver={X};Pwd=s3cret", "Driver={X};Pwd=***" },
    { "Uid=u;PASSWORD = s3cret ;Port=1", "Uid=u;PASSWORD = s3cret ;Port=1", "Uid=u;PASSWORD = ***;Port=1" },
    { "Pwd={a;b}}c};Port=1", "Pwd={a;b}}c};Port=1", "Pwd=***;Port=1" },
    { "Pwd={a;b}}c}", "the driver said: login a;b}c refused", "the driver said: login *** refused" },
    { "Pwd=hunter2", "echo: hunter2 and hunter2", "echo: *** and ***" },
    { "", "Returned connection string: DSN=;pwd=other;Server=x", "Returned connection string: DSN=;pwd=***;Server=x" },
    { "Driver={X};Uid=pwd", "Driver={X};Uid=pwd;Database=pwd", "Driver={X};Uid=pwd;Database=pwd" },
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, OdbcStorageTool::MaskPasswords(c.printed, OdbcStorageTool::FindPasswords(c.connectionString)))
      << c.printed;
  }
}
