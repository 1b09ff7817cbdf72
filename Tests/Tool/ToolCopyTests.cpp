// copy of a whole storage area from one product to another: every file with
// its content type, a rerun, an interruption, either database gone for a
// while, and a destination that holds other content under the same uuids.

#include "PortForwarder.h"
#include "ToolProcess.h"
#include "ToolTestFiles.h"

#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include <sys/resource.h>

using namespace ToolTests;
using TolvaneTestSupport::ProcessResult;
using TolvaneTestSupport::Product;
using TolvaneTestSupport::TestDatabase;

namespace
{
  // With the big file this makes 301 files of type 1, and 303 rows with the two of type 2. The
  // tests spell out 301 in the messages they expect, so a change here has to be carried there.
  const size_t FILE_COUNT = 300;
  const size_t BIG_FILE_SIZE = 17 * 1024 * 1024; // above MariaDB's default packet and a piece of 16 MiB
  const char* const BIG_FILE_UUID = "80000000-0000-4000-8000-000000000000";
  const char* const OTHER_TYPE_UUIDS[] = { "90000000-0000-4000-8000-000000000001",
                                           "90000000-0000-4000-8000-000000000002" };

  // "uuid|type|md5" of each row
  std::vector<std::string> ListRows(const TestDatabase& database)
  {
    // The digest is computed by the database, so a whole area can be compared without fetching its
    // contents. Only destinations are listed this way, and those are PostgreSQL or MariaDB here;
    // SQLite has no md5 function built in.
    return ListStored(database, "uuid, type, md5(content)");
  }


  // Builds in the test the same text that ListRows gets from the database, so the two can be
  // compared as strings. The order of the fields and the bars between them have to stay the same
  // in both.
  std::string Row(const std::string& uuid, int type, const std::string& content)
  {
    return uuid + "|" + std::to_string(type) + "|" + TolvaneTestSupport::Md5(content);
  }


  // The port of a connection string replaced by a forwarder's
  std::string Through(const PortForwarder& forwarder, const std::string& connectionString)
  {
    return WithPort(connectionString, forwarder.GetPort());
  }


  // "  N/301 files, " of a progress line, or -1
  long FilesDone(const std::string& line)
  {
    // The first number is the one captured: "  50/301 files, " gives 50. Any other line gives -1,
    // which lies below every threshold, so callers that wait for a count simply read on.
    static const std::regex progress("  ([0-9]+)/[0-9]+ files, ");
    std::smatch match;
    return std::regex_search(line, match, progress) ? std::stol(match[1]) : -1;
  }


  // A storage area on one product, filled through the tool, and an empty one on another
  class CopyRoute
  {
  public:
    CopyRoute(Product source, Product destination) :
      source_(source),
      destination_(destination)
    {
    }

    // A configuration of its own folder, failing fast so that the copy's own waiting shows
    std::string Configure(const std::string& name, const std::string& connectionString)
    {
      // The name becomes a folder of its own, so that the configurations "from" and "to" of one
      // route do not overwrite each other.
      return WriteConfiguration(directory_.Path(name), connectionString, 1, 1);
    }

    // FILE_COUNT files of type 1 of mixed sizes, one over 16 MiB, and two of type 2; returns the rows expected
    std::vector<std::string> Fill(const std::string& configuration, size_t count = FILE_COUNT)
    {
      // The count covers only the imported tree; the big file and the two of type 2 come on top.
      // Fill(from, 8) thus returns 11 rows, 9 of them of type 1.
      const std::vector<TreeFile> files = MakeFileTree(directory_.Path("storage"), count);
      // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand in
      // a function that returns the rows.
      const ProcessResult import = RunTool({ "import", configuration, directory_.Path("storage") });
      EXPECT_EQ(0, import.exitCode) << Output(import);

      std::vector<std::string> rows;
      for (const TreeFile& file : files)
      {
        rows.push_back(Row(file.uuid, 1, file.content));
      }
      Put(configuration, BIG_FILE_UUID, TolvaneTestSupport::MakeContent(BIG_FILE_SIZE, 7), 1, rows);
      for (const char* uuid : OTHER_TYPE_UUIDS)
      {
        Put(configuration, uuid, "of another content type " + std::string(uuid), 2, rows);
      }
      // Callers rely on the sorted order: they compare the result with ListRows element by
      // element, and one searches it with binary_search.
      std::sort(rows.begin(), rows.end());
      return rows;
    }

    ProcessResult Copy(const std::string& from, const std::string& to, const std::vector<std::string>& options)
    {
      std::vector<std::string> arguments = { "copy", from, to };
      arguments.insert(arguments.end(), options.begin(), options.end());
      return RunTool(arguments);
    }

    // The tests reach into these members directly, to take the connection strings, to run SQL as
    // another program would, and to list what arrived.
    TolvaneTestSupport::TemporaryDirectory directory_;
    TestDatabase source_;
    TestDatabase destination_;

  private:
    void Put(const std::string& configuration,
             const std::string& uuid,
             const std::string& content,
             int type,
             std::vector<std::string>& rows)
    {
      // Each call writes to the same path, which works because RunTool has finished with the file
      // before the next call replaces it.
      const std::string path = WriteFile(directory_.Path(), "put", content);
      const ProcessResult put = RunTool({ "put", configuration, uuid, path, "--type", std::to_string(type) });
      EXPECT_EQ(0, put.exitCode) << Output(put);
      rows.push_back(Row(uuid, type, content));
    }
  };


  // The number is looked for between two bars. A row has the form uuid|type|md5, so only the type
  // field has a bar on both sides, and type 1 does not match a type 11. The order of the rows is
  // kept, so a sorted list stays sorted.
  std::vector<std::string> OfType(const std::vector<std::string>& rows, int type)
  {
    std::vector<std::string> kept;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(kept),
                 [&](const std::string& row)
                 { return row.find("|" + std::to_string(type) + "|") != std::string::npos; });
    return kept;
  }


  struct Route
  {
    Product source;
    Product destination;
  };


  class ToolCopy : public testing::TestWithParam<Route>
  {
  protected:
    ToolCopy() :
      route_(GetParam().source, GetParam().destination),
      from_(route_.Configure("from", route_.source_.GetConnectionString())),
      to_(route_.Configure("to", route_.destination_.GetConnectionString()))
    {
    }

    // Has to stay declared before from_ and to_: members are initialized in the order of their
    // declaration, and both configurations are written from the databases and the directory that
    // route_ holds.
    CopyRoute route_;
    std::string from_;
    std::string to_;
  };
}


TEST_P(ToolCopy, CopiesEveryFileWithItsTypeThenARerunSkipsWhatIsThere)
{
  const std::vector<std::string> expected = route_.Fill(from_);

  // Copies without a type option, so only content type 1 is taken. --verify is what makes the tool
  // announce that each file is read back and compared.
  const ProcessResult first = route_.Copy(from_, to_, { "--verify", "--progress-interval", "0" });
  ASSERT_EQ(0, first.exitCode) << Output(first);
  EXPECT_TRUE(Contains(first.standardOutput, "Copying 301 files (")) << first.standardOutput;
  EXPECT_TRUE(Contains(first.standardOutput,
                       " of content type 1 from " + from_ + " to " + to_ + ", each read back and compared\n"))
      << first.standardOutput;
  // The 301 files are the 300 imported ones and the big one. The two of type 2 count as left out,
  // not as skipped or failed, and leave the exit code at 0.
  EXPECT_TRUE(std::regex_search(first.standardOutput,
                                std::regex("\nCopied 301 files \\([0-9.]+ MiB\\), skipped 0, failed 0, in [^;]+; "
                                           "left out 2 entries\n")))
      << first.standardOutput;
  EXPECT_TRUE(
      Contains(first.standardOutput, "\nLeft out " + std::string(OTHER_TYPE_UUIDS[1]) +
                                         " (content type 2): of another content type (--all-types copies it)\n"))
      << first.standardOutput;
  EXPECT_EQ(OfType(expected, 1), ListRows(route_.destination_));

  // The rerun asks for all types: the 301 files already stored are skipped and just the two of
  // type 2 are copied, after which the destination holds all 303 rows.
  const ProcessResult second = route_.Copy(from_, to_, { "--all-types" });
  ASSERT_EQ(0, second.exitCode) << Output(second);
  EXPECT_TRUE(Contains(second.standardOutput, "\nCopied 2 files (")) << second.standardOutput;
  EXPECT_TRUE(Contains(second.standardOutput, "), skipped 301, failed 0, in ")) << second.standardOutput;
  // With the capital letter and the space this matches the line that names a single skipped file,
  // not the "skipped 301" of the summary. Those lines are expected only under --verbose, as in the
  // race test below.
  EXPECT_FALSE(Contains(second.standardOutput, "Skipped ")) << second.standardOutput;
  EXPECT_EQ(expected, ListRows(route_.destination_));
}


INSTANTIATE_TEST_SUITE_P(Routes,
                         ToolCopy,
                         testing::Values(Route{ Product::SQLite, Product::PostgreSQL },
                                         Route{ Product::PostgreSQL, Product::MariaDB }),
                         [](const testing::TestParamInfo<Route>& info)
                         {
                           // Names each instance after its route instead of a number. The two
                           // parts are joined by a plain "To" because a test name may hold only
                           // letters, digits and underscores.
                           return std::string(TolvaneTestSupport::ToString(info.param.source)) + "To" +
                                  TolvaneTestSupport::ToString(info.param.destination);
                         });


// Each create is one transaction: what a signal interrupts is stored whole or not at all
TEST(ToolCopyInterrupted, LeavesEveryFileWholeOrAbsentAndARerunCompletesIt)
{
  CopyRoute route(Product::SQLite, Product::PostgreSQL);
  const std::string from = route.Configure("from", route.source_.GetConnectionString());
  const std::string to = route.Configure("to", route.destination_.GetConnectionString());
  // The copy runs without --all-types, so the rows of type 2 are no part of what has to arrive.
  const std::vector<std::string> expected = OfType(route.Fill(from), 1);

  RunningTool tool({ "copy", from, to, "--progress-interval", "0" });
  std::string output;
  // Reads until the first progress line that reports 50 files or more, so the signal meets a copy
  // that is well under way. The loop also ends if the output does, so a tool that stops early
  // cannot hang the test. The line that ends the loop is not added to the output.
  for (std::string line; tool.ReadLine(line) && FilesDone(line) < 50;)
  {
    output += line + "\n";
  }
  tool.Signal(SIGTERM);
  const int status = tool.Wait(output);

  // The tool ends by itself with 130. A process killed by SIGTERM would show as 128 + 15 = 143 in
  // a shell.
  ASSERT_EQ(130, status) << output;
  EXPECT_TRUE(Contains(output, "Interrupted by SIGTERM with ")) << output;
  const std::vector<std::string> stored = ListRows(route.destination_);
  // The progress line had reported at least 50 files done, so at least as many must be stored. The
  // upper bound below makes sure that the signal really cut the copy short, without which the rest
  // would prove nothing.
  ASSERT_GE(stored.size(), 50u) << output;
  ASSERT_LT(stored.size(), expected.size()) << "the copy ended before the signal\n" << output;
  for (const std::string& row : stored)
  {
    // A row carries the digest of its content, so a file stored in part would have another md5 and
    // not be found. The search needs the sorted order that Fill and OfType give.
    EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), row)) << "stored, but not whole: " << row;
  }

  // Skipped and copied have to add up to the whole: with 60 files stored before the signal, the
  // rerun copies 301 - 60 = 241 and skips 60.
  const ProcessResult rerun = route.Copy(from, to, {});
  ASSERT_EQ(0, rerun.exitCode) << Output(rerun);
  EXPECT_TRUE(
      Contains(rerun.standardOutput, "\nCopied " + std::to_string(expected.size() - stored.size()) + " files ("))
      << rerun.standardOutput;
  EXPECT_TRUE(Contains(rerun.standardOutput, ", skipped " + std::to_string(stored.size()) + ", failed 0, in "))
      << rerun.standardOutput;
  EXPECT_EQ(expected, ListRows(route.destination_));
}


// Each database goes away in turn, its port closed and its connections cut, and comes back; fewer
// files, since the forwarders carry them slowly
TEST(ToolCopyOutage, WaitsForTheDestinationAndTheSourceAndCarriesOnWhenTheyAreBack)
{
  CopyRoute route(Product::PostgreSQL, Product::MariaDB);
  const TolvaneTestSupport::TestServers& servers = TolvaneTestSupport::TestServers::Get();
  // Each database gets its own forwarder, so one can be cut while the other stays reachable. Only
  // the tool's configurations go through them; ListRows at the end uses the destination's own
  // connection string and so does not depend on them.
  PortForwarder source(servers.Value("PG_HOST"), servers.Value("PG_PORT"));
  PortForwarder destination(servers.Value("MARIADB_HOST"), servers.Value("MARIADB_PORT"));
  const std::string from = route.Configure("from", Through(source, route.source_.GetConnectionString()));
  const std::string to = route.Configure("to", Through(destination, route.destination_.GetConnectionString()));
  // Filling goes through the source's forwarder as well. 150 imported files and the big one make
  // the 151 that the summary has to account for.
  const std::vector<std::string> expected = OfType(route.Fill(from, 150), 1);

  RunningTool tool({ "copy", from, to, "--progress-interval", "0" });
  std::string output;
  // Collects every line read, including the one that matched, since the checks at the end search
  // the whole output. If the tool ends before the line comes, this returns as well, and the checks
  // below fail with the output shown instead of the test hanging.
  const auto readUntil = [&](const std::function<bool(const std::string&)>& seen)
  {
    for (std::string line; tool.ReadLine(line);)
    {
      output += line + "\n";
      if (seen(line))
      {
        return;
      }
    }
  };

  readUntil([](const std::string& line) { return FilesDone(line) >= 50; });
  destination.Stop();
  // Waits until the tool itself has noticed the outage. Only then does the pause start, so its
  // length can be compared with the time the tool reports.
  readUntil([&](const std::string& line) { return Contains(line, "The database of " + to + " is unavailable"); });
  // Twenty seconds of outage are what the pattern 2[0-9] below rests on: the tool has to report
  // between 20.0 and 29.9 s. A change here has to be made there too.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  destination.Start();
  // Going from 50 to 100 files shows that the copy really carried on after the first outage, and
  // leaves about 50 files to be read when the source goes away.
  readUntil([](const std::string& line) { return FilesDone(line) >= 100; });
  source.Stop();
  readUntil([&](const std::string& line) { return Contains(line, "The database of " + from + " is unavailable"); });
  // The source comes back as soon as its outage is reported, so no length is checked for this one,
  // only that it was noticed and that the copy ended well.
  source.Start();
  const int status = tool.Wait(output);

  ASSERT_EQ(0, status) << output;
  EXPECT_TRUE(Contains(output, "The database of " + to +
                                   " is unavailable: waiting up to 10 min 00 s for it (--wait-for-database), "
                                   "trying every 1.0 s\n"))
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("The database answers again after 2[0-9]\\.[0-9] s: carrying on\n")))
      << output;
  EXPECT_TRUE(Contains(output, "The database of " + from + " is unavailable: waiting up to ")) << output;
  // A create whose commit lost its link is tried again and found stored: it
  // counts as skipped, since the tool cannot tell it was its own. One file at
  // most, the one in flight when the destination went away (the source's
  // outage only delays reads).
  std::smatch summary;
  ASSERT_TRUE(std::regex_search(output, summary,
                                std::regex("\nCopied ([0-9]+) files \\([^)]*\\), skipped ([0-9]+), failed 0, in ")))
      << output;
  const unsigned long copied = std::stoul(summary[1]), skipped = std::stoul(summary[2]);
  // Nothing may be lost or counted twice over the two outages: 150 files and the big one are
  // either copied or, in the case described above, skipped.
  EXPECT_EQ(151u, copied + skipped) << output;
  EXPECT_LE(skipped, 1u) << output;
  EXPECT_EQ(expected, ListRows(route.destination_));
}


TEST(ToolCopyConflicts, OtherContentOrTypeUnderAUuidIsNamedAndLeftAsItIs)
{
  CopyRoute route(Product::SQLite, Product::PostgreSQL);
  const std::string from = route.Configure("from", route.source_.GetConnectionString());
  const std::string to = route.Configure("to", route.destination_.GetConnectionString());
  const std::vector<std::string> expected = route.Fill(from, 8);

  // The destination holds one uuid with another content, and the big file's uuid under another type
  const std::string differs = "00000000-0000-4000-8000-000000000003";
  const std::string other = WriteFile(route.directory_.Path(), "other", "what the destination held first");
  // Stored before the copy runs, without --type, which gives type 1. The uuid is one that the
  // imported tree holds too, so the same type meets a different content.
  ASSERT_EQ(0, RunTool({ "put", to, differs, other }).exitCode);
  ASSERT_EQ(0, RunTool({ "put", to, BIG_FILE_UUID, other, "--type", "3" }).exitCode);

  // The second round meets the same destination. The conflicts have to be reported again and
  // unchanged, with --verify as without it, while the 7 other files, copied in the first round,
  // are there already.
  for (const std::vector<std::string>& options : { std::vector<std::string>(), std::vector<std::string>{ "--verify" } })
  {
    const ProcessResult copy = route.Copy(from, to, options);
    EXPECT_EQ(1, copy.exitCode) << Output(copy);
    // The 31 B are the length of "what the destination held first", so the message gives the size
    // of what is stored and not of what was to be copied.
    EXPECT_TRUE(Contains(copy.standardError, "FAILED  " + differs +
                                                 " (content type 1): conflict: another content is stored under uuid " +
                                                 differs + " (31 B stored, "))
        << Output(copy);
    EXPECT_TRUE(Contains(copy.standardError, "FAILED  " + std::string(BIG_FILE_UUID) +
                                                 " (content type 1): conflict: uuid " + BIG_FILE_UUID +
                                                 " is stored already under another content type, left as it is"))
        << Output(copy);
    // Conflicts have a count of their own: failed stays 0, yet the exit code is 1.
    EXPECT_TRUE(Contains(copy.standardOutput, ", conflicts 2, failed 0, in ")) << copy.standardOutput;
  }

  std::vector<std::string> held = OfType(expected, 1);
  // rfind with position 0 tests whether the row starts with the uuid. The two rows in conflict are
  // taken out and put back with the destination's own content and type, then the list is sorted
  // again to match ListRows.
  held.erase(std::remove_if(held.begin(), held.end(),
                            [&](const std::string& row)
                            { return row.rfind(differs, 0) == 0 || row.rfind(BIG_FILE_UUID, 0) == 0; }),
             held.end());
  held.push_back(Row(differs, 1, "what the destination held first"));
  held.push_back(Row(BIG_FILE_UUID, 3, "what the destination held first"));
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, ListRows(route.destination_));
}


// Command lines that cannot make a copy, refused before anything is read
TEST(ToolCopyRefusals, ExcludedOptionsAndTheSameDatabaseTwice)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string database = TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db"));
  const std::string from = WriteConfiguration(directory.Path("from"), database);
  const std::string to =
      WriteConfiguration(directory.Path("to"), TolvaneTestSupport::SQLiteConnectionString(directory.Path("other.db")));

  struct Case
  {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  };
  // The two kinds of refusal have different exit codes: 2 for options that exclude each other, 78
  // for configurations that name the same database.
  const Case cases[] = {
    { { "copy", from, to, "--type", "2", "--all-types" }, 2, "--type and --all-types exclude each other" },
    { { "copy", from, from }, 78, from + " and " + from + " name the same database: nothing to copy" },
  };
  for (const Case& c : cases)
  {
    const ProcessResult result = RunTool(c.arguments);
    EXPECT_EQ(c.exitCode, result.exitCode) << Output(result);
    EXPECT_TRUE(Contains(result.standardError, c.message)) << Output(result);
  }
  // SQLite creates a missing database file when it opens one for writing, so its absence shows
  // that neither command got as far as setting up the source.
  EXPECT_FALSE(std::filesystem::exists(directory.Path("storage.db")));
}


// A copy that held the whole storage area, or a file per file copied, would need more than 192 MiB
TEST(ToolCopyMemory, HoldsAFewFilesAtATimeNotTheWholeStorageArea)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
  // 48 files of 4 MiB make 192 MiB. The limit of 128 MiB checked below lies well under that and
  // still leaves room for the process itself and a few files in flight.
  const size_t count = 48;
  const size_t size = 4 * 1024 * 1024;
  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string from = TolvaneTestSupport::SQLiteConnectionString(directory.Path("from.db"));
  {
    // The source is filled inside the test's own process and not with the tool, because a put run
    // as a child would count in the memory measured below. The block ends the host before the copy
    // opens the same database.
    TolvaneTestSupport::StoragePluginHost source;
    ASSERT_EQ(0, source.Start(TolvaneTestSupport::MakeConfiguration(from)));
    for (size_t i = 0; i < count; i++)
    {
      // Pads the number to the 12 digits of a uuid's last group: 7 gets eleven zeros in front, 42
      // gets ten.
      const std::string uuid =
          "00000000-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i);
      ASSERT_EQ(0, source.Get().Create(uuid, TolvaneTestSupport::MakeContent(size, static_cast<unsigned int>(i)), 1));
    }
  }

  // The copy is the test's only child, so the largest child is the copy
  const ProcessResult copy = RunTool(
      { "copy", WriteConfiguration(directory.Path("from"), from),
        WriteConfiguration(directory.Path("to"), TolvaneTestSupport::SQLiteConnectionString(directory.Path("to.db"))),
        "--verify" });
  ASSERT_EQ(0, copy.exitCode) << Output(copy);
  EXPECT_TRUE(Contains(copy.standardOutput, "\nCopied 48 files (192.0 MiB), skipped 0, failed 0, in "))
      << copy.standardOutput;

  // RUSAGE_CHILDREN covers children that have ended and been waited for, so it has to be asked
  // after RunTool returns. ru_maxrss is the peak of the largest one, not a sum, and Linux gives it
  // in KiB, hence the division by 1024.
  rusage usage{};
  ASSERT_EQ(0, getrusage(RUSAGE_CHILDREN, &usage));
  const long peakMiB = usage.ru_maxrss / 1024;
  EXPECT_LT(peakMiB, 128) << "peak resident memory of the copy, MiB";
}


// Rows another program wrote that hold no file: ls names them, check counts
// them, copy and export fail each by name and carry on with the files
TEST(ToolCopyDamagedRows, AreNamedByEveryCommandWhileTheFilesAreCopied)
{
  const std::string file = "00000000-0000-4000-8000-000000000001";
  const std::string nullContent = "00000000-0000-4000-8000-000000000002";
  const std::string wideType = "00000000-0000-4000-8000-000000000003";
  for (const Product product : { Product::SQLite, Product::PostgreSQL })
  {
    SCOPED_TRACE(TolvaneTestSupport::ToString(product));
    CopyRoute route(product, product == Product::SQLite ? Product::PostgreSQL : Product::MariaDB);
    const std::string from = route.Configure("from", route.source_.GetConnectionString());
    const std::string to = route.Configure("to", route.destination_.GetConnectionString());
    // The table is made by hand so that it accepts what the test needs: content may be NULL, and
    // type is a BIGINT.
    route.source_.RunClient("CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content " +
                            std::string(route.source_.GetBinaryType()) + ", type BIGINT NOT NULL);");
    route.source_.RunClient("INSERT INTO StorageArea VALUES ('" + file + "', " + route.source_.BinaryLiteral("abc") +
                            ", 1), ('" + nullContent + "', NULL, 1);");
    // Only SQLite's INTEGER holds it, and its driver reads it as 32 bits
    const bool withWideType = (product == Product::SQLite);
    if (withWideType)
    {
      // 4294967297 is 2^32 + 1, so cut to 32 bits it would read as 1 and pass for an ordinary
      // file. That is why ls --type 1 is checked below for not listing this row.
      route.source_.RunClient("INSERT INTO StorageArea VALUES ('" + wideType + "', X'4142', 4294967297);");
    }
    // The messages inflect with the number of rows, so the texts are built for both cases: two
    // damaged rows on SQLite, one on PostgreSQL.
    const std::string count = withWideType ? "2" : "1";
    const std::string damaged = count + (withWideType ? " DAMAGED rows, which hold" : " DAMAGED row, which holds");

    const ProcessResult list = RunTool({ "ls", from });
    EXPECT_EQ(0, list.exitCode) << Output(list);
    EXPECT_TRUE(Contains(list.standardOutput,
                         file + "  type 1  3 B\n" + nullContent + "  type 1  DAMAGED: its content is NULL, not a file"))
        << Output(list);
    // Comparing with the flag checks both ways: the line has to appear on SQLite, and must not
    // appear on PostgreSQL, where no such row was inserted.
    EXPECT_EQ(withWideType,
              Contains(list.standardOutput, wideType + "  type 4294967297  DAMAGED: its content type is beyond the "
                                                       "32 bits of the server's"))
        << Output(list);
    EXPECT_TRUE(Contains(list.standardError, "1 file, 3 B; largest " + file + ", 3 B; " + damaged + " no file\n"))
        << Output(list);
    EXPECT_FALSE(Contains(RunTool({ "ls", from, "--type", "1" }).standardOutput, wideType));

    // Damaged rows are a warning to check and no failure, so it ends with 0 just as ls does. Copy
    // and export, which cannot deliver those rows, end with 1.
    const ProcessResult check = RunTool({ "check", from });
    EXPECT_EQ(0, check.exitCode) << Output(check);
    EXPECT_TRUE(Contains(check.standardOutput,
                         "Damaged rows        WARNING: " + count + (withWideType ? " rows hold" : " row holds") +
                             " no file (a NULL content, or a content type beyond 32 bits): ls lists them as DAMAGED\n"))
        << Output(check);

    // --all-types brings the row with the wide type into the copy, which otherwise takes type 1
    // only.
    const ProcessResult copy = route.Copy(from, to, { "--all-types" });
    EXPECT_EQ(1, copy.exitCode) << Output(copy);
    EXPECT_TRUE(Contains(copy.standardError, "FAILED  " + nullContent +
                                                 " (content type 1): Reading it from the "
                                                 "source failed with error 11"))
        << Output(copy);
    EXPECT_TRUE(Contains(copy.standardError, "A row of StorageArea holds NULL as its content, not a file (written "
                                             "by another program?): uuid " +
                                                 nullContent + ", content type 1"))
        << Output(copy);
    EXPECT_EQ(withWideType, Contains(copy.standardError, "FAILED  " + wideType +
                                                             " (content type 4294967297): Cannot copy it: its content "
                                                             "type is beyond the 32 bits of the server's"))
        << Output(copy);
    EXPECT_TRUE(Contains(copy.standardOutput, "\nCopied 1 file (")) << Output(copy);
    // The sound file arrives although its neighbours failed, and nothing is stored for the damaged
    // rows.
    EXPECT_EQ(std::vector<std::string>{ Row(file, 1, "abc") }, ListRows(route.destination_));

    const ProcessResult exported = RunTool({ "export", from, route.directory_.Path("exported"), "--all" });
    EXPECT_EQ(1, exported.exitCode) << Output(exported);
    EXPECT_TRUE(Contains(exported.standardError, "FAILED  " + nullContent)) << Output(exported);
    EXPECT_TRUE(std::filesystem::exists(route.directory_.Path("exported") + "/" + file)) << Output(exported);
  }
}


// Another writer stores a file between the copy's read and its create: the
// refused create is judged by what is there then, as a rerun would judge it.
// Each writer is a client whose transaction holds its row uncommitted past the
// copy's read; one that commits before the copy gets there is met by the read,
// with the same verdict.
TEST(ToolCopyRace, AFileStoredMeanwhileIsJudgedByWhatIsThereThen)
{
  CopyRoute route(Product::SQLite, Product::PostgreSQL);
  const std::string from = route.Configure("from", route.source_.GetConnectionString());
  const std::string to = route.Configure("to", route.destination_.GetConnectionString());
  const std::string same = "00000000-0000-4000-8000-000000000001";
  const std::string other = "00000000-0000-4000-8000-000000000002";
  const std::string otherType = "00000000-0000-4000-8000-000000000003";
  for (const std::string& uuid : { same, other, otherType })
  {
    const std::string path = WriteFile(route.directory_.Path(), "file", "the copy's " + uuid);
    ASSERT_EQ(0, RunTool({ "put", from, uuid, path }).exitCode);
  }
  // The writers insert before the tool has ever opened this database, so the table has to be there
  // already.
  route.destination_.RunClient("CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content BYTEA NOT "
                               "NULL, type INTEGER NOT NULL);");

  // One writer for each verdict: the same content and type is a skip, another content is a
  // conflict, and so is another type, even with the same content.
  const struct
  {
    std::string uuid;
    std::string content;
    int type;
    // PostgreSQL hides an uncommitted row from the copy's read but makes an insert of the same key
    // wait for the other transaction, then refuses it once that commits. The growing delays let
    // the later rows stay uncommitted while the copy is held up at the earlier ones.
    const char* seconds; // until the writer commits: one file after the other
  } writers[] = { { same, "the copy's " + same, 1, "2" },
                  { other, "another writer's", 1, "4" },
                  { otherType, "the copy's " + otherType, 2, "6" } };
  std::vector<std::future<std::string>> running;
  for (const auto& writer : writers)
  {
    const std::string sql = "BEGIN; INSERT INTO StorageArea VALUES ('" + writer.uuid + "', " +
                            route.destination_.BinaryLiteral(writer.content) + ", " + std::to_string(writer.type) +
                            "); SELECT pg_sleep(" + writer.seconds + "); COMMIT;";
    // The SQL is captured by value, since it goes out of scope with each round, and the route by
    // reference. A future from std::async waits in its destructor, and the vector is destroyed
    // before the route, so the route outlives the writers even if an assertion returns early.
    running.push_back(std::async(std::launch::async, [&route, sql] { return route.destination_.RunClient(sql); }));
  }
  const auto sleeping = [&]
  {
    // The query text contains pg_sleep( itself, so it has to leave out its own connection by pid
    // to count only the writers. The database name keeps sessions of other tests out.
    return route.destination_.RunClient("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                        "AND state = 'active' AND query LIKE '%pg_sleep(%' AND "
                                        "pid <> pg_backend_pid();");
  };
  // Up to 100 pauses of 100 ms make the 10 s named below. The copy may start only when all three
  // writers are at work.
  for (int i = 0; i < 100 && sleeping() != "3"; i++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ("3", sleeping()) << "the writers did not begin within 10 s";

  const ProcessResult copy = route.Copy(from, to, { "--verbose" });
  for (std::future<std::string>& writer : running)
  {
    // Waits for the writer to end and rethrows here what its thread may have thrown.
    writer.get();
  }
  EXPECT_EQ(1, copy.exitCode) << Output(copy);
  // Named only because of --verbose. The create was meant to store this file, but what it finds is
  // equal in type and content, so it is no conflict.
  EXPECT_TRUE(Contains(copy.standardOutput,
                       "Skipped " + same + " (content type 1): already stored, with the same size and content\n"))
      << Output(copy);
  // The 16 B are the length of "another writer's", the content that the other client committed.
  EXPECT_TRUE(Contains(copy.standardError, "FAILED  " + other +
                                               " (content type 1): conflict: another content is stored under uuid " +
                                               other + " (16 B stored, "))
      << Output(copy);
  EXPECT_TRUE(Contains(copy.standardError, "FAILED  " + otherType + " (content type 1): conflict: uuid " + otherType +
                                               " is stored already under another content type"))
      << Output(copy);
  EXPECT_TRUE(Contains(copy.standardOutput, "\nCopied 0 files (0 B), skipped 1, conflicts 2, failed 0, in "))
      << Output(copy);
}


// Two copies of one source into one destination at once, as two
// administrators may run them: each file is stored once, by one of them, and
// skipped by the other
TEST(ToolCopyRace, TwoCopiesAtOnceStoreEachFileOnceAndReportNoConflict)
{
  CopyRoute route(Product::SQLite, Product::PostgreSQL);
  const std::string from = route.Configure("from", route.source_.GetConnectionString());
  const std::string to = route.Configure("to", route.destination_.GetConnectionString());
  const std::vector<std::string> expected = OfType(route.Fill(from, 300), 1);

  // Both are started before either is waited for, so that they run side by side over the same 301
  // files.
  RunningTool first({ "copy", from, to });
  RunningTool second({ "copy", from, to });
  std::string firstOutput, secondOutput;
  const int firstStatus = first.Wait(firstOutput);
  const int secondStatus = second.Wait(secondOutput);

  EXPECT_EQ(0, firstStatus) << firstOutput;
  EXPECT_EQ(0, secondStatus) << secondOutput;
  unsigned long copied = 0, skipped = 0;
  for (const std::string& output : { firstOutput, secondOutput })
  {
    EXPECT_FALSE(Contains(output, "FAILED")) << output;
    std::smatch summary;
    ASSERT_TRUE(std::regex_search(output, summary,
                                  std::regex("\nCopied ([0-9]+) files \\([^)]*\\), skipped ([0-9]+), failed 0, in ")))
        << output;
    copied += std::stoul(summary[1]);
    skipped += std::stoul(summary[2]);
  }
  // The split between the two is left to chance, but the sums are fixed. Each copy meets all 301
  // files, and each file is copied by one and skipped by the other: 180 and 121 copied go with 121
  // and 180 skipped.
  EXPECT_EQ(expected.size(), copied);
  EXPECT_EQ(expected.size(), skipped);
  EXPECT_EQ(expected, ListRows(route.destination_));
}


// The source's largest file is known before the first file is read: a destination that cannot store it
// refuses the copy at once, with the fix; --force copies what fits and names the rest
TEST(ToolCopyIntoASmallerDestination, IsRefusedBeforeTheFirstFileUnlessForceCopiesWhatFits)
{
  // A server set apart from the usual ones, with a max_allowed_packet of 1 MiB as the message
  // below shows: 1047552 B is 1048576 less 1024.
  const TolvaneTestSupport::TestServers small(ODBC_STORAGE_SMALL_MARIADB_SERVERS);
  const std::string name = TolvaneTestSupport::UniqueDatabaseName();
  const auto runClient = [&](const std::string& sql)
  {
    // --no-defaults keeps the option files of the machine out, and the batch options leave bare
    // values, one to a line, which the comparisons below rely on. The password goes through the
    // environment and so stays off the command line.
    const ProcessResult result = TolvaneTestSupport::RunProcess(
        { "mariadb", "--no-defaults", "--batch", "--skip-column-names", "--protocol=TCP", "-h", "127.0.0.1", "-P",
          small.Value("MARIADB_PORT"), "-u", small.Value("MARIADB_USER"), "-e", sql },
        { { "MYSQL_PWD", small.Value("MARIADB_PASSWORD") } }, "");
    EXPECT_EQ(0, result.exitCode) << Output(result);
    return result.standardOutput;
  };
  runClient("CREATE DATABASE " + name);

  TolvaneTestSupport::TemporaryDirectory directory;
  const std::string from = WriteConfiguration(directory.Path("from"),
                                              TolvaneTestSupport::SQLiteConnectionString(directory.Path("source.db")));
  const std::string to = WriteConfiguration(
      directory.Path("to"), "Driver={MariaDB Unicode};Server=127.0.0.1;Port=" + small.Value("MARIADB_PORT") +
                                ";Database=" + name + ";Uid=" + small.Value("MARIADB_USER") +
                                ";Pwd=" + small.Value("MARIADB_PASSWORD"));
  const std::string fits = "10000000-0000-4000-8000-000000000001";
  const std::string largest = "10000000-0000-4000-8000-000000000002";
  const std::string large = "10000000-0000-4000-8000-000000000003";
  // Only the first size lies below the limit of 1023 KiB. The largest file is neither first nor
  // last by uuid, so it cannot be found by position, and the third is also too large, so that
  // --force has two files to leave out.
  const std::vector<std::pair<std::string, size_t>> files = { { fits, 100 * 1024 },
                                                              { largest, 2 * 1024 * 1024 },
                                                              { large, 1536 * 1024 } };
  for (const auto& [uuid, size] : files)
  {
    const std::string path = WriteFile(directory.Path(), "in", TolvaneTestSupport::MakeContent(size, 1));
    ASSERT_EQ(0, RunTool({ "put", from, uuid, path }).exitCode);
  }

  const ProcessResult refused = RunTool({ "copy", from, to });
  EXPECT_EQ(1, refused.exitCode) << Output(refused);
  // The advice is checked to the number: the file of 2 MiB needs 1 KiB more than its own size, and
  // 3M, or 3145728, is the next whole MiB above that.
  EXPECT_TRUE(Contains(refused.standardError,
                       "Nothing copied: the source's largest file, " + largest +
                           " (content type 1) of 2.0 MiB (2097152 B), is larger than the largest file that " + to +
                           " stores, 1023.0 KiB (1047552 B), set by the server's max_allowed_packet, less 1 KiB: "
                           "raise max_allowed_packet to at least 3M in the [mysqld] section of the server's "
                           "configuration and restart the server, or run SET GLOBAL max_allowed_packet=3145728"))
      << Output(refused);
  EXPECT_FALSE(Contains(Output(refused), "Storing failed")) << Output(refused);
  // The count itself succeeds, so the table exists by now, but it holds nothing, not even the
  // small file that would have fitted.
  EXPECT_EQ("0\n", runClient("SELECT COUNT(*) FROM " + name + ".StorageArea"));

  const ProcessResult forced = RunTool({ "copy", from, to, "--force" });
  EXPECT_EQ(1, forced.exitCode) << Output(forced);
  // The two files that do not fit count as failed, so the exit code is 1 although the copy was
  // forced.
  EXPECT_TRUE(Contains(forced.standardOutput, "Copied 1 file (100.0 KiB), skipped 0, failed 2, in ")) << Output(forced);
  for (const std::string& uuid : { largest, large })
  {
    EXPECT_TRUE(Contains(forced.standardOutput, "Left out " + uuid + " (content type 1): ")) << Output(forced);
  }
  EXPECT_EQ(fits + "\n", runClient("SELECT uuid FROM " + name + ".StorageArea"));
  runClient("DROP DATABASE " + name);
}
