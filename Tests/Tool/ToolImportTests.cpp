// import of a server's file storage into each product, a second run over
// what is stored already, and an import cut short by a signal.

#include "PortForwarder.h"
#include "ToolProcess.h"
#include "ToolTestFiles.h"

#include <HostLoad.h>
#include <TestDatabase.h>

#include <Tool/Batch.h>
#include <Tool/Files.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace ToolTests;
using OdbcStorageTool::ReadWholeFile;
using TolvaneTestSupport::ProcessResult;
using TolvaneTestSupport::Product;
using TolvaneTestSupport::TestDatabase;

namespace
{
  // The expected messages and progress patterns below spell this number out as 200, so a change
  // here has to be made in those strings too.
  const size_t FILE_COUNT = 200;

  // Gives rows of uuid and MD5 that the tests compare with ListMd5(files). Both lists need the
  // same row format and the same sorted order, since they are compared whole and searched by
  // bisection.
  std::vector<std::string> ListStoredMd5(const TestDatabase& database)
  {
    return ListStored(database, "uuid, md5(content)");
  }


  // Each test gets its own folder, database, configuration file and tree of 200 files, for the
  // product given as its parameter.
  class ToolImport : public testing::TestWithParam<Product>
  {
  protected:
    // The configuration file carries the connection string of the database created just before it,
    // and both it and the tree are written into the temporary folder. The initializers thus depend
    // on directory_ and database_ being there first.
    ToolImport() :
      database_(GetParam()),
      configuration_(WriteConfiguration(directory_.Path(), database_.GetConnectionString())),
      files_(MakeFileTree(directory_.Path("storage"), FILE_COUNT))
    {
    }

    // Runs the tool with the same configuration and folder on each call, so a second call in a
    // test is a rerun over what the first one stored. The options go after the two positional
    // arguments.
    ProcessResult Import(const std::vector<std::string>& options)
    {
      std::vector<std::string> arguments = { "import", configuration_, directory_.Path("storage") };
      arguments.insert(arguments.end(), options.begin(), options.end());
      return RunTool(arguments);
    }

    // Members are initialized in the order of declaration, not in that of the constructor's list:
    // directory_ and database_ must stay above configuration_ and files_, which are built from
    // them.
    TolvaneTestSupport::TemporaryDirectory directory_;
    TestDatabase database_;
    std::string configuration_;
    std::vector<TreeFile> files_;
  };


  // A trigger that fails every insert into the table
  std::string RefuseInserts(Product product)
  {
    // The triggers run before the row is inserted, so even an insert that would only have hit an
    // existing uuid raises the error. A rerun passes only if it finds out what is stored without
    // trying to insert.
    switch (product)
    {
      case Product::PostgreSQL:
        // PostgreSQL triggers can only call a function, so the function that raises the error is
        // created first, in the same batch of statements.
        return "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'no insert'; END "
               "$$; "
               "CREATE TRIGGER refuse BEFORE INSERT ON StorageArea FOR EACH ROW EXECUTE FUNCTION refuse();";
      // SQLSTATE 45000 is the general state for an error raised by the user's own SQL; it makes
      // the insert fail.
      case Product::MariaDB:
        return "CREATE TRIGGER refuse BEFORE INSERT ON StorageArea FOR EACH ROW SIGNAL SQLSTATE '45000' "
               "SET MESSAGE_TEXT = 'no insert';";
      // SQLite comes here: RAISE(ABORT, ...) exists only inside its triggers, and undoes the
      // statement that fired them.
      default:
        return "CREATE TRIGGER refuse BEFORE INSERT ON StorageArea BEGIN SELECT RAISE(ABORT, 'no insert'); END;";
    }
  }


  // GoogleTest appends this text to the test's name in place of an index, so it must be unique in
  // the suite and made of letters, digits and underscores.
  std::string ParameterName(const testing::TestParamInfo<Product>& info)
  {
    return TolvaneTestSupport::ToString(info.param);
  }
}


// The first import has to store the whole tree. The table is then made to refuse inserts, so a
// rerun that sent even one file again would fail instead of exiting with 0.
TEST_P(ToolImport, StoresAndVerifiesEveryFileThenARerunSkipsThemAll)
{
  const ProcessResult first = Import({ "--verify", "--progress-interval", "0" });
  ASSERT_EQ(0, first.exitCode) << Output(first);
  EXPECT_TRUE(Contains(first.standardOutput, "Importing 200 files (")) << first.standardOutput;
  // Off a terminal, each progress line has its time
  EXPECT_TRUE(std::regex_search(first.standardOutput,
                                std::regex("\n[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  200/200 files, ")))
      << first.standardOutput;
  // Size and duration vary from run to run and are matched loosely, while the three counts are
  // fixed.
  EXPECT_TRUE(std::regex_search(first.standardOutput,
                                std::regex("\nStored 200 files \\([0-9.]+ MiB\\), skipped 0, failed 0, in ")))
      << first.standardOutput;

  EXPECT_EQ(FILE_COUNT, database_.CountRows());
  const size_t samples[] = { 0, 7, 15, FILE_COUNT - 1 }; // empty, over 1 MiB, over 1 MiB, 200 KiB
  // The row count alone would not show damaged content, so a few files of different sizes are also
  // compared by MD5 with what was generated.
  for (size_t i : samples)
  {
    EXPECT_EQ(TolvaneTestSupport::Md5(files_[i].content), database_.GetContentMd5(files_[i].uuid)) << files_[i].path;
  }

  // Nothing is sent again: the table now refuses every insert
  database_.RunClient(RefuseInserts(GetParam()));
  // This run has no --verify: the plain import must recognize the stored files by itself.
  const ProcessResult second = Import({});
  ASSERT_EQ(0, second.exitCode) << Output(second);
  EXPECT_TRUE(Contains(second.standardOutput, "\nStored 0 files (0 B), skipped 200, failed 0, in "))
      << second.standardOutput;
  // Counted, and listed only when asked, so that a rerun's failures stand out
  EXPECT_FALSE(Contains(second.standardOutput, "Skipped ")) << second.standardOutput;
  // The trigger is still in place, so this third run also has nothing it could insert; it only
  // checks that --verbose names the skipped files and why.
  const ProcessResult listed = Import({ "--verbose" });
  EXPECT_TRUE(
      Contains(listed.standardOutput, "Skipped " + files_[0].path + ": already stored, with the same size and content"))
      << listed.standardOutput;
  EXPECT_EQ(FILE_COUNT, database_.CountRows());
}


// ls, export --all --nested, and import of what was exported finds it all stored
TEST_P(ToolImport, WhatIsListedAndExportedWholeImportsBackAsStored)
{
  ASSERT_EQ(0, Import({}).exitCode);

  const ProcessResult listed = RunTool({ "ls", configuration_ });
  ASSERT_EQ(0, listed.exitCode) << Output(listed);
  // Standard output must hold exactly one line per file, 200 newlines in all. A heading or total
  // there would break the count, which is why the totals are looked for in standard error below.
  EXPECT_EQ(FILE_COUNT,
            static_cast<size_t>(std::count(listed.standardOutput.begin(), listed.standardOutput.end(), '\n')));
  // 1048579 is 1024 * 1024 + 3, so the rounded size reads 1.0 MiB and the exact one follows in
  // brackets. The empty file below has just 0 B, with nothing in brackets.
  EXPECT_TRUE(Contains(listed.standardOutput, files_[7].uuid + "  type 1  1.0 MiB (1048579 B)\n"))
      << listed.standardOutput;
  EXPECT_TRUE(Contains(listed.standardOutput, files_[0].uuid + "  type 1  0 B\n")) << listed.standardOutput;
  const TreeFile& largest =
      *std::max_element(files_.begin(), files_.end(),
                        [](const TreeFile& a, const TreeFile& b) { return a.content.size() < b.content.size(); });
  EXPECT_TRUE(Contains(listed.standardError, "200 files, ")) << listed.standardError;
  EXPECT_TRUE(Contains(listed.standardError, "; largest " + largest.uuid + ", ")) << listed.standardError;
  EXPECT_TRUE(Contains(listed.standardError, "(" + std::to_string(largest.content.size()) + " B)\n"))
      << listed.standardError;
  const ProcessResult bySize = RunTool({ "ls", configuration_, "--sort", "size" });
  ASSERT_EQ(0, bySize.exitCode) << Output(bySize);
  // Position 0 means that the listing begins with the largest file, so --sort size puts big files
  // first.
  EXPECT_EQ(0u, bySize.standardOutput.find(largest.uuid + "  type 1  ")) << bySize.standardOutput.substr(0, 200);
  EXPECT_TRUE(Contains(bySize.standardOutput, files_[0].uuid + "  type 1  0 B\n")) << "every file, not the first";

  const std::string out = directory_.Path("out");
  const ProcessResult exported = RunTool({ "export", configuration_, out, "--all", "--nested" });
  ASSERT_EQ(0, exported.exitCode) << Output(exported);
  EXPECT_TRUE(Contains(exported.standardOutput, "Wrote 200 files (")) << exported.standardOutput;
  for (const TreeFile& file : { files_[0], files_[7], files_[FILE_COUNT - 1] })
  {
    // --nested makes two folder levels from the first four characters of the uuid:
    // 00000000-0000-4000-8000-00000000dddd would be written to out/00/00/ under its full uuid.
    const std::string path = out + "/" + file.uuid.substr(0, 2) + "/" + file.uuid.substr(2, 2) + "/" + file.uuid;
    EXPECT_EQ(TolvaneTestSupport::Md5(file.content), TolvaneTestSupport::Md5(ReadWholeFile(path))) << path;
  }

  // The exported folder is imported in place of the original one. Skipping all 200 shows that the
  // names still give the uuids and that the contents match what is stored.
  const ProcessResult back = RunTool({ "import", configuration_, out });
  EXPECT_EQ(0, back.exitCode) << Output(back);
  EXPECT_TRUE(Contains(back.standardOutput, "\nStored 0 files (0 B), skipped 200, failed 0, in "))
      << back.standardOutput;
}


// Two uuids are taken before the import, one by other content and one by the same content under
// another type. Both must be reported, and neither row may change.
TEST_P(ToolImport, AnotherContentStoredUnderAUuidIsAConflictLeftAsItIs)
{
  const TreeFile& differs = files_[3];
  const TreeFile& otherType = files_[5];
  // This text is 28 bytes long, the size that the conflict message below must give for the stored
  // content.
  const std::string other = WriteFile(directory_.Path(), "other", "what the server stored first");
  ASSERT_EQ(0, RunTool({ "put", configuration_, differs.uuid, other }).exitCode);
  // The file's own content goes in, so the type is the only difference: the import stores type 1,
  // as the ls test shows, and here the row has type 2.
  ASSERT_EQ(0, RunTool({ "put", configuration_, otherType.uuid, otherType.path, "--type", "2" }).exitCode);

  // The conflicts are not resolved by the first pass, so the second one meets the same two, this
  // time with --verify and with the other 198 files stored already.
  for (const std::vector<std::string>& options : { std::vector<std::string>(), std::vector<std::string>{ "--verify" } })
  {
    const ProcessResult import = Import(options);
    EXPECT_EQ(1, import.exitCode) << Output(import);
    EXPECT_TRUE(Contains(import.standardError, "FAILED  " + differs.path +
                                                   ": conflict: another content is stored under uuid " + differs.uuid +
                                                   " (28 B stored, "))
        << Output(import);
    EXPECT_TRUE(Contains(import.standardError, "FAILED  " + otherType.path + ": conflict: uuid " + otherType.uuid +
                                                   " is stored already under another content type, left as it is"))
        << Output(import);
    // Conflicts print a FAILED line and make the exit code 1, yet the summary counts them apart:
    // two conflicts and failed 0.
    EXPECT_TRUE(Contains(import.standardOutput, ", conflicts 2, failed 0, in ")) << import.standardOutput;
  }

  // After both imports the row must still hold the content that was put there first.
  EXPECT_EQ(TolvaneTestSupport::Md5("what the server stored first"), database_.GetContentMd5(differs.uuid));
  EXPECT_EQ("2", database_.RunClient("SELECT type FROM StorageArea WHERE uuid = '" + otherType.uuid + "';"));
}


// Runs each ToolImport test once per product, with the product's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Products,
                         ToolImport,
                         testing::Values(Product::SQLite, Product::PostgreSQL, Product::MariaDB),
                         ParameterName);


// Each create is one transaction: what a signal interrupts is stored whole or not at all
class ToolInterruptedImport : public testing::TestWithParam<int>
{
};


// The signal is sent once at least 20 files are reported, so the run is cut in the middle. What is
// in the table is then checked row by row, and a rerun has to add exactly the rest.
TEST_P(ToolInterruptedImport, LeavesEveryFileWholeOrAbsentAndARerunCompletesIt)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  TestDatabase database(Product::PostgreSQL);
  const std::string configuration = WriteConfiguration(directory.Path(), database.GetConnectionString());
  const std::vector<TreeFile> files = MakeFileTree(directory.Path("storage"), FILE_COUNT);
  // Must be sorted, as the check of the stored rows uses std::binary_search on it.
  const std::vector<std::string> expected = ListMd5(files);

  RunningTool tool({ "import", configuration, directory.Path("storage"), "--progress-interval", "0" });
  std::string output, line;
  const std::regex progress("  ([0-9]+)/200 files, ");
  std::smatch match;
  // Also ends when the tool closes its output before reaching 20 files, so an early failure does
  // not hang the test; the checks below then report it with the output.
  while (tool.ReadLine(line))
  {
    output += line + "\n";
    // The count is parsed only after a successful search. match points into line, so it has to be
    // read before the next ReadLine changes that string.
    if (std::regex_search(line, match, progress) && std::stoul(match[1]) >= 20)
    {
      break;
    }
  }
  tool.Signal(GetParam());
  // The messages printed after the signal are collected into output here, and the checks below
  // need them.
  const int status = tool.Wait(output);

  // 130 is 128 + 2, the usual shell code for SIGINT. The tool is expected to return it for SIGTERM
  // too, not 143.
  ASSERT_EQ(130, status) << output;
  EXPECT_TRUE(
      Contains(output, std::string("Interrupted by ") + (GetParam() == SIGINT ? "SIGINT" : "SIGTERM") + " with "))
      << output;

  const std::vector<std::string> stored = ListStoredMd5(database);
  // Files reported as done must be in the table, hence at least 20. Fewer than 200 shows that the
  // signal did cut the import, without which the test would prove nothing.
  ASSERT_GE(stored.size(), 20u) << output;
  ASSERT_LT(stored.size(), FILE_COUNT) << "the import ended before the signal\n" << output;
  for (const std::string& row : stored)
  {
    // A file stored in part would have another MD5, so its row would not be found among the
    // expected ones.
    EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), row)) << "stored, but not whole: " << row;
  }

  const ProcessResult rerun = RunTool({ "import", configuration, directory.Path("storage") });
  ASSERT_EQ(0, rerun.exitCode) << Output(rerun);
  // The two counts must add up to 200: with 37 files stored before the signal, the rerun stores
  // 163 and skips 37.
  EXPECT_TRUE(Contains(rerun.standardOutput, "\nStored " + std::to_string(FILE_COUNT - stored.size()) + " files ("))
      << rerun.standardOutput;
  EXPECT_TRUE(Contains(rerun.standardOutput, ", skipped " + std::to_string(stored.size()) + ", failed 0, in "))
      << rerun.standardOutput;
  EXPECT_EQ(expected, ListStoredMd5(database));
}


INSTANTIATE_TEST_SUITE_P(Signals,
                         ToolInterruptedImport,
                         testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info)
                         { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });


// What a server's storage folder holds besides its files: links to other disks, loops, a folder that cannot be read
TEST(ToolImportLeftOut, FollowsLinksToEachRealFolderOnceAndNamesEveryEntryLeftOut)
{
  // Two runs share one database: the first with --no-follow, the second following links. The tree
  // holds one example of each kind of entry that is left out, and one folder that fails.
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string storage = directory.Path("storage");
  const std::vector<TreeFile> files = MakeFileTree(storage, 4);
  WriteFile(storage, "README.txt", "notes");
  WriteFile(storage, "00/.hidden", "hidden");
  const std::string otherDisk = directory.Path("other-disk");
  WriteFile(otherDisk, "00000000-0000-4000-8000-00000000dddd", "on the other disk");
  const std::string locked = storage + "/locked";
  WriteFile(locked, "00000000-0000-4000-8000-00000000eeee", "unreadable");

  // Root reads any folder: the program then runs as nobody, on files nobody may use
  std::vector<std::string> command;
  // Permission bits do not stop root, so the locked folder would be read and the expected error
  // would never come. setpriv starts the tool under an unprivileged id instead.
  if (geteuid() == 0)
  {
    command = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    // This must come before the links are made and before the folder is locked: permissions()
    // follows links and throws on a dangling one, and the loop would open the locked folder again.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory.Path()))
    {
      std::filesystem::permissions(entry.path(), std::filesystem::perms(entry.is_directory() ? 0777 : 0644));
    }
    // The iterator does not yield the folder it starts from. The unprivileged user needs to write
    // there, as SQLite creates files beside storage.db.
    std::filesystem::permissions(directory.Path(), std::filesystem::perms(0777));
  }
  std::filesystem::permissions(locked, std::filesystem::perms(0));

  // The link has a uuid for its name and leads to a regular file, so when links are followed it is
  // stored as one more file.
  std::filesystem::create_symlink(files[0].path, storage + "/00000000-0000-4000-8000-00000000ffff");
  std::filesystem::create_symlink(otherDisk, storage + "/a-disk");
  // Both links lead to the same folder. The one that comes first by name, a-disk, is read, and
  // this one is then reported as read already.
  std::filesystem::create_symlink(otherDisk, storage + "/b-same-disk");
  // Lies inside the other disk's folder and leads back to it, so following it blindly would never
  // end. It is reached through a-disk, which is why the message names a-disk/loop.
  std::filesystem::create_symlink(otherDisk, otherDisk + "/loop");
  std::filesystem::create_symlink(directory.Path("nowhere"), storage + "/dangling");
  // Opening a FIFO for reading blocks until someone writes to it, so an import that tried would
  // hang here.
  ASSERT_EQ(0, mkfifo((storage + "/fifo").c_str(), 0644));

  const std::string configuration =
      WriteConfiguration(directory.Path(), TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db")));
  // command is empty unless the test runs as root; then the setpriv words come first and the tool
  // is started through them.
  auto import = [&](const std::vector<std::string>& options)
  {
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.end(), { ODBC_STORAGE_TOOL, "import", configuration, storage });
    arguments.insert(arguments.end(), options.begin(), options.end());
    return TolvaneTestSupport::RunProcess(arguments, {}, "");
  };

  // The order of the cases matters, as the second works on the database the first has filled. It
  // stores only 2 more: the linked file ffff and the file dddd found through a-disk.
  const struct
  {
    std::vector<std::string> options;
    const char* stored;
    std::vector<std::string> leftOut;
  } cases[] = {
    { { "--no-follow" },
      "\nStored 4 files (",
      { "/00/.hidden: not named by a uuid (--any-name imports it)",
        "/00000000-0000-4000-8000-00000000ffff: a symbolic link, not followed (--no-follow)",
        "/README.txt: not named by a uuid (--any-name imports it)",
        "/a-disk: a symbolic link, not followed (--no-follow)",
        "/b-same-disk: a symbolic link, not followed (--no-follow)",
        "/dangling: a symbolic link, not followed (--no-follow)", "/fifo: not a regular file" } },
    { {},
      "\nStored 2 files (",
      { "/00/.hidden: not named by a uuid (--any-name imports it)",
        "/README.txt: not named by a uuid (--any-name imports it)",
        "/a-disk/loop: a loop: it leads back to the folder " + storage + "/a-disk",
        "/b-same-disk: it leads to a folder read already, " + storage + "/a-disk",
        "/dangling: a symbolic link to nothing that exists", "/fifo: not a regular file" } },
  };

  for (const auto& c : cases)
  {
    const ProcessResult result = import(c.options);
    // The exit code is 1 because of the locked folder, which counts as the one failure. Entries
    // left out are listed but not counted as failed.
    EXPECT_EQ(1, result.exitCode) << Output(result);
    EXPECT_TRUE(Contains(result.standardError, "FAILED  Cannot read the folder " + locked + ": Permission denied"))
        << Output(result);
    EXPECT_TRUE(Contains(result.standardOutput, c.stored)) << result.standardOutput;
    EXPECT_TRUE(Contains(result.standardOutput, ", failed 1, in ")) << result.standardOutput;
    // The count and the lines are matched as one block, so the order counts too. It is by byte
    // value: 00/.hidden comes before 00000000-..., since '/' sorts before '0', and README.txt
    // before a-disk, since capitals sort before small letters.
    std::string list = "; left out " + std::to_string(c.leftOut.size()) + " entries\n";
    for (const std::string& entry : c.leftOut)
    {
      list += "Left out " + storage + entry + "\n";
    }
    EXPECT_TRUE(Contains(result.standardOutput, list)) << result.standardOutput;
  }
  // 4 files from the first run and 2 from the second. This helper's result keeps the final
  // newline, unlike the one compared with "2" above.
  EXPECT_EQ("6\n", TolvaneTestSupport::RunSqlite3(directory.Path("storage.db"), "SELECT COUNT(*) FROM StorageArea;"));
}


// The database goes away during an import (its port closes, its connections are cut) and comes back, or not
class ToolImportOutage : public testing::Test
{
protected:
  // The tool's configuration names the forwarder's port, while database_ keeps its direct
  // connection string. Stopping the forwarder therefore cuts off the tool, and the test can still
  // query the table.
  ToolImportOutage() :
    database_(Product::PostgreSQL),
    forwarder_(TolvaneTestSupport::TestServers::Get().Value("PG_HOST"),
               TolvaneTestSupport::TestServers::Get().Value("PG_PORT")),
    configuration_(
        WriteConfiguration(directory_.Path(), WithPort(database_.GetConnectionString(), forwarder_.GetPort()), 1, 1)),
    files_(MakeFileTree(directory_.Path("storage"), 60))
  {
  }

  // Runs the import until 20 files are stored, then takes the database away
  void ImportUntilTheDatabaseGoes(RunningTool& tool, std::string& output)
  {
    const std::regex progress("  ([0-9]+)/60 files, ");
    std::smatch match;
    for (std::string line; tool.ReadLine(line);)
    {
      output += line + "\n";
      if (std::regex_search(line, match, progress) && std::stoul(match[1]) >= 20)
      {
        break;
      }
    }
    // Reached as well when the tool ends before 20 files; the callers' checks on status and output
    // then show it.
    forwarder_.Stop();
  }

  // The order of declaration matters here too: the configuration needs the folder, the database's
  // connection string and the forwarder's port.
  TolvaneTestSupport::TemporaryDirectory directory_;
  TestDatabase database_;
  PortForwarder forwarder_;
  std::string configuration_;
  std::vector<TreeFile> files_;
};


TEST_F(ToolImportOutage, WaitsForTheDatabaseOnceAndCarriesOnWhenItIsBack)
{
  RunningTool tool({ "import", configuration_, directory_.Path("storage"), "--progress-interval", "0" });
  std::string output;
  ImportUntilTheDatabaseGoes(tool, output);
  // Contains is tested first, so no more lines are read once the message has come. Another
  // ReadLine could block, with the tool waiting for a database that only this test brings back.
  for (std::string line; !Contains(output, " is unavailable: waiting up to ") && tool.ReadLine(line);)
  {
    output += line + "\n";
  }
  // Starting only after the message makes sure that the tool has noticed the outage. The
  // configuration file still names the port read at construction, so the forwarder has to listen
  // on that one again.
  forwarder_.Start();
  const int status = tool.Wait(output);

  ASSERT_EQ(0, status) << output;
  // No --wait-for-database is given in this test, so the 10 minutes are the tool's default bound.
  EXPECT_TRUE(Contains(output, "The database of " + configuration_ +
                                   " is unavailable: waiting up to 10 min 00 s for it (--wait-for-database), "
                                   "trying every 1.0 s\n"))
      << output;
  EXPECT_TRUE(Contains(output, ": carrying on\n")) << output;
  EXPECT_TRUE(Contains(output, ", failed 0, in ")) << output;
  // Waited once, not a cycle of the plug-in's per file left
  EXPECT_EQ(output.find("waiting up to"), output.rfind("waiting up to")) << output;
  // The files stored before the outage, the one it interrupted and those after it must all be
  // there, whole.
  EXPECT_EQ(ListMd5(files_), ListStoredMd5(database_));
}


TEST_F(ToolImportOutage, StopsWithASummaryWhenTheDatabaseStaysAway)
{
  // The forwarder is never started again in this test. The bound of 2 seconds keeps the wait short
  // and comes back as 2.0 s in the message.
  RunningTool tool(
      { "import", configuration_, directory_.Path("storage"), "--progress-interval", "0", "--wait-for-database", "2" });
  std::string output;
  ImportUntilTheDatabaseGoes(tool, output);
  const int status = tool.Wait(output);

  EXPECT_EQ(36, status) << output;
  // Files not reached because of the outage are reported as left, not as failed, hence failed 0.
  EXPECT_TRUE(std::regex_search(output, std::regex("\nStored [0-9]+ files \\([^)]*\\), skipped 0, failed 0, in ")))
      << output;
  EXPECT_TRUE(
      std::regex_search(output, std::regex("\nStopped: the database stayed unavailable for 2\\.0 s, with [0-9]+ of 60 "
                                           "files left: each file was handled whole or not at all; the same "
                                           "command continues\n")))
      << output;
}


// On a narrow terminal the progress is redrawn within the width, and a failure's line stays whole above it
TEST(ToolImportOnATerminal, RedrawsTheProgressWithinTheWidthAndPrintsFailuresWhole)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::vector<TreeFile> files = MakeFileTree(directory.Path("storage"), FILE_COUNT);
  const std::string configuration =
      WriteConfiguration(directory.Path(), TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db")));
  // The last one imported, when the progress is on the screen
  const TreeFile& last = *std::max_element(files.begin(), files.end(),
                                           [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
  // Another content under the last file's uuid makes that file a conflict, so its FAILED line has
  // to be printed over a progress line that is already drawn.
  ASSERT_EQ(0, RunTool({ "put", configuration, last.uuid, WriteFile(directory.Path(), "other", "other") }).exitCode);

  // The second argument gives the tool a terminal 60 columns wide, where the other tests read its
  // plain output.
  RunningTool tool({ "import", configuration, directory.Path("storage") }, 60);
  std::string output;
  EXPECT_EQ(1, tool.Wait(output)) << output;

  size_t redraws = 0;
  // Carriage return and ESC [K go back to the start of the line and clear it. The group takes the
  // text up to the next control character, which is what one redraw shows.
  const std::regex status("\r\033\\[K([0-9]+/200 files[^\r\n\033]*)");
  for (std::sregex_iterator it(output.begin(), output.end(), status), end; it != end; ++it, redraws++)
  {
    // One column less than the 60 of the terminal: a line that fills the last column may wrap, and
    // a carriage return would then no longer reach its start.
    EXPECT_LE((*it)[1].length(), 59u) << (*it)[1];
  }
  // Without a single match the loop above would check nothing and still pass.
  EXPECT_GE(redraws, 1u) << output;
  // The progress line must be cleared right before the failure is printed, or its remains would
  // mix with the message.
  EXPECT_TRUE(Contains(output, "\r\033[KFAILED  " + last.path + ": conflict: another content is stored under uuid "))
      << output;
  EXPECT_TRUE(Contains(output, "\nStored 199 files (")) << output;
}


// A second signal ends the program at once, with the summary all the same
TEST(ToolInterruptedImportTwice, StopsAtOnceAndStillPrintsTheSummary)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  // The test depends on PostgreSQL's LOCK TABLE, pg_sleep and pg_stat_activity.
  TestDatabase database(Product::PostgreSQL);
  const std::string configuration = WriteConfiguration(directory.Path(), database.GetConnectionString());
  MakeFileTree(directory.Path("storage"), FILE_COUNT);

  RunningTool tool({ "import", configuration, directory.Path("storage"), "--progress-interval", "0" });
  std::string output, line;
  const std::regex progress("  ([0-9]+)/200 files, ");
  std::smatch match;
  // The line that reaches 20 files ends the loop without being added to output; the checks at the
  // end look only for later messages.
  while (tool.ReadLine(line) && !(std::regex_search(line, match, progress) && std::stoul(match[1]) >= 20))
  {
    output += line + "\n";
  }

  // The next file waits for this lock, so that both signals come while it is in progress
  std::future<std::string> locker =
      std::async(std::launch::async,
                 [&] {
                   // ACCESS EXCLUSIVE conflicts with every other lock mode, so even reads of the
                   // table wait until the COMMIT, about 4 seconds later. The call blocks for that
                   // long and so runs on its own thread.
                   return database.RunClient(
                       "BEGIN; LOCK TABLE StorageArea IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(4); COMMIT;");
                 });
  ASSERT_TRUE(TolvaneTestSupport::WaitFor(
      [&]
      {
        // This query contains the text it searches for, so it would count itself without the
        // condition on pg_backend_pid().
        return database.RunClient("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                                  "state = 'active' AND query LIKE '%pg_sleep(4)%' AND pid <> pg_backend_pid();") ==
               "1";
      },
      std::chrono::seconds(10)))
      << "the lock was not taken";
  tool.Signal(SIGINT);
  // The second signal waits for the answer to the first: two pending signals of the same kind can
  // merge into one, and the tool would then see a single interruption.
  while (tool.ReadLine(line) && !Contains(line, "interrupted: stopping after the file in progress"))
  {
    output += line + "\n";
  }
  tool.Signal(SIGINT);
  const int status = tool.Wait(output);
  // The locking session must be over before the database object is destroyed at the end of the
  // test.
  locker.wait();

  EXPECT_EQ(130, status) << output;
  EXPECT_TRUE(Contains(output, "interrupted again: stopping now")) << output;
  // The summary line must be followed directly by the line on the files left, so the immediate
  // stop still reports both.
  EXPECT_TRUE(
      std::regex_search(output, std::regex("\nStored [0-9]+ files \\([^)]*\\), skipped 0, failed 0, in [^\n]+\n"
                                           "Stopped at once with [0-9]+ of 200 files left: the file in progress "
                                           "was rolled back; the same command continues\n")))
      << output;
}


// A database that takes connections while a file's operation keeps answering 36 (a lock held
// elsewhere, cancelled at OperationTimeout) is waited for up to the bound, not retried forever
TEST(ToolBatchOutage, AFileThatKeepsFindingTheDatabaseUnavailableStopsAtTheBound)
{
  // This test calls RunBatch directly, with a made-up step in place of a real file operation, so
  // that the step can go on reporting an outage.
  TolvaneTestSupport::TemporaryDirectory directory;
  const OdbcStorageTool::ConfigurationFile database(WriteConfiguration(
      directory.Path(), TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db")), 1, 1));
  OdbcStorageTool::Console console;
  const OdbcStorageTool::InterruptWatcher interrupts;
  // The values are given by position, so they depend on the order of the fields in BatchSettings.
  const OdbcStorageTool::BatchSettings settings = {
    "Stored", 1, 0, std::chrono::seconds(10), std::chrono::seconds(2), {}, 0, false
  };

  // Done at last, so that a batch without the bound ends too, having tried the file on and on
  unsigned int tries = 0;
  const int status = OdbcStorageTool::RunBatch(console, interrupts, settings,
                                               [&](size_t, OdbcStorageTool::ProgressReporter&)
                                               {
                                                 ++tries;
                                                 // The first seven calls report the database as
                                                 // unavailable and the eighth would succeed.
                                                 return tries < 8 ?
                                                            OdbcStorageTool::Unavailable(database) :
                                                            OdbcStorageTool::FileStep{ OdbcStorageTool::Fate::Done, 1 };
                                               });

  // The same code that the import returns when its database stays away.
  EXPECT_EQ(36, status);
  // At most 4 tries, well short of the eighth that would succeed, shows that the batch was ended
  // by its time bound.
  EXPECT_LE(tries, 4u);
}
