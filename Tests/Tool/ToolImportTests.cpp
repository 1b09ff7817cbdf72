// import of a server's file storage into each product, a second run over
// what is stored already, and an import cut short by a signal.

#include "ToolProcess.h"
#include "ToolTestFiles.h"

#include "StorageTestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

using namespace ToolTests;
using StorageTests::Product;
using StorageTests::StorageTestDatabase;
using TolvaneTestSupport::ProcessResult;

namespace
{
  const size_t FILE_COUNT = 200;

  std::string Output(const ProcessResult& result)
  {
    return result.standardOutput + result.standardError;
  }


  // Every stored row as "uuid|md5", sorted, computed by the product itself
  std::vector<std::string> ListStoredMd5(const StorageTestDatabase& database)
  {
    std::vector<std::string> rows;
    std::istringstream lines(database.RunClient("SELECT uuid, md5(content) FROM StorageArea;"));
    for (std::string line; std::getline(lines, line); )
    {
      if (!line.empty())
      {
        rows.push_back(line);
      }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }


  class ToolImport : public testing::TestWithParam<Product>
  {
  protected:
    ToolImport() :
      database_(GetParam()),
      configuration_(WriteConfiguration(directory_.Path(), database_.GetConnectionString())),
      files_(MakeFileTree(directory_.Path("storage"), FILE_COUNT))
    {
    }

    ProcessResult Import(const std::vector<std::string>& options)
    {
      std::vector<std::string> arguments = { "import", configuration_, directory_.Path("storage") };
      arguments.insert(arguments.end(), options.begin(), options.end());
      return RunTool(arguments);
    }

    TolvaneTestSupport::TemporaryDirectory  directory_;
    StorageTestDatabase                     database_;
    std::string                             configuration_;
    std::vector<TreeFile>                   files_;
  };


  std::string ParameterName(const testing::TestParamInfo<Product>& info)
  {
    return StorageTests::ToString(info.param);
  }
}


TEST_P(ToolImport, StoresAndVerifiesEveryFileThenARerunSkipsThemAll)
{
  const ProcessResult first = Import({ "--verify", "--progress-interval", "0" });
  ASSERT_EQ(0, first.exitCode) << Output(first);
  EXPECT_TRUE(Contains(first.standardOutput, "Importing 200 files (")) << first.standardOutput;
  EXPECT_TRUE(Contains(first.standardOutput, "\n200/200 files, ")) << first.standardOutput;
  EXPECT_TRUE(std::regex_search(first.standardOutput, std::regex("\nStored 200 files \\([0-9.]+ MiB\\), skipped 0, failed 0, in ")))
    << first.standardOutput;

  EXPECT_EQ(FILE_COUNT, database_.CountRows());
  const size_t samples[] = { 0, 7, 15, FILE_COUNT - 1 };   // empty, over 1 MiB, over 1 MiB, 200 KiB
  for (size_t i : samples)
  {
    EXPECT_EQ(StorageTests::Md5(files_[i].content), database_.GetContentMd5(files_[i].uuid)) << files_[i].path;
  }

  const ProcessResult second = Import({});
  ASSERT_EQ(0, second.exitCode) << Output(second);
  EXPECT_TRUE(Contains(second.standardOutput, "\nStored 0 files (0 B), skipped 200, failed 0, in ")) << second.standardOutput;
  EXPECT_TRUE(Contains(second.standardOutput, "Skipped " + files_[0].path + ": ")) << second.standardOutput;
  EXPECT_EQ(FILE_COUNT, database_.CountRows());
}


TEST_P(ToolImport, AUuidStoredAlreadyIsNeverOverwritten)
{
  const TreeFile& file = files_[3];
  const std::string other = WriteFile(directory_.Path(), "other", "what the server stored first");
  ASSERT_EQ(0, RunTool({ "put", configuration_, file.uuid, other }).exitCode);

  const ProcessResult plain = Import({});
  EXPECT_EQ(0, plain.exitCode) << Output(plain);
  EXPECT_TRUE(Contains(plain.standardOutput, "Skipped " + file.path + ": ")) << plain.standardOutput;
  EXPECT_TRUE(Contains(plain.standardOutput, "\nStored 199 files (")) << plain.standardOutput;

  // A verification cannot pass on a uuid whose content is not the file's
  const ProcessResult verified = Import({ "--verify" });
  EXPECT_EQ(1, verified.exitCode) << Output(verified);
  EXPECT_TRUE(Contains(verified.standardOutput, "FAILED  " + file.path + ": already stored with a different content"))
    << verified.standardOutput;
  EXPECT_TRUE(Contains(verified.standardOutput, ", skipped 199, failed 1, in ")) << verified.standardOutput;

  EXPECT_EQ(StorageTests::Md5("what the server stored first"), database_.GetContentMd5(file.uuid));
}


INSTANTIATE_TEST_SUITE_P(Products, ToolImport,
                         testing::Values(Product::SQLite, Product::PostgreSQL, Product::MariaDB), ParameterName);


// Each create is one transaction: what a signal interrupts is stored whole or not at all
class ToolInterruptedImport : public testing::TestWithParam<int>
{
};


TEST_P(ToolInterruptedImport, LeavesEveryFileWholeOrAbsentAndARerunCompletesIt)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  StorageTestDatabase database(Product::PostgreSQL);
  const std::string configuration = WriteConfiguration(directory.Path(), database.GetConnectionString());
  const std::vector<TreeFile> files = MakeFileTree(directory.Path("storage"), FILE_COUNT);
  const std::vector<std::string> expected = ListMd5(files);

  RunningTool tool({ "import", configuration, directory.Path("storage"), "--progress-interval", "0" });
  std::string output, line;
  const std::regex progress("^([0-9]+)/200 files, ");
  std::smatch match;
  while (tool.ReadLine(line))
  {
    output += line + "\n";
    if (std::regex_search(line, match, progress) && std::stoul(match[1]) >= 20)
    {
      break;
    }
  }
  tool.Signal(GetParam());
  const int status = tool.Wait(output);

  ASSERT_EQ(130, status) << output;
  EXPECT_TRUE(Contains(output, std::string("Interrupted by ") + (GetParam() == SIGINT ? "SIGINT" : "SIGTERM") + " with "))
    << output;

  const std::vector<std::string> stored = ListStoredMd5(database);
  ASSERT_GE(stored.size(), 20u) << output;
  ASSERT_LT(stored.size(), FILE_COUNT) << "the import ended before the signal\n" << output;
  for (const std::string& row : stored)
  {
    EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), row)) << "stored, but not whole: " << row;
  }

  const ProcessResult rerun = RunTool({ "import", configuration, directory.Path("storage") });
  ASSERT_EQ(0, rerun.exitCode) << Output(rerun);
  EXPECT_TRUE(Contains(rerun.standardOutput, "\nStored " + std::to_string(FILE_COUNT - stored.size()) + " files (")) <<
    rerun.standardOutput;
  EXPECT_TRUE(Contains(rerun.standardOutput, ", skipped " + std::to_string(stored.size()) + ", failed 0, in ")) <<
    rerun.standardOutput;
  EXPECT_EQ(expected, ListStoredMd5(database));
}


INSTANTIATE_TEST_SUITE_P(Signals, ToolInterruptedImport, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });
