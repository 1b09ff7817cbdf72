// put, get, rm, export and demo: one operation each, through the real
// program, with the exit status of the error code.

#include "ToolProcess.h"
#include "ToolTestFiles.h"

#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <Tool/PasswordMask.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace ToolTests;
using TolvaneTestSupport::ProcessResult;

namespace
{
  // The stream state is not checked: a file that cannot be opened reads as an empty string, so a
  // comparison with non-empty content also fails for an absent file. On a named pipe the opening
  // blocks until a writer comes, which PipeReader relies on.
  std::string ReadFile(const std::string& path)
  {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
  }


  // Gives the bare names of one level, folders included. They are sorted because a
  // directory_iterator follows no set order, so that a test can compare the whole vector. An
  // absent folder throws, which googletest reports as a failure of the test.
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


  // Fixture of the tests that need a storage area. googletest builds a new one for each test, so
  // each starts with its own folder, a database without the plug-in's table and a configuration
  // that points to it, and no test sees the rows of another.
  class ToolCommands : public testing::Test
  {
  protected:
    // The configuration file is written into directory_ and holds the connection string of
    // database_, so both have to be constructed before it.
    ToolCommands() :
      database_(TolvaneTestSupport::Product::SQLite),
      configuration_(WriteConfiguration(directory_.Path(), database_.GetConnectionString()))
    {
    }

    // Puts the configuration where the tool expects it, right after the command: { "get", "u" }
    // runs as get CONFIG u. The list must hold at least the command, since the insertion point is
    // begin() + 1. A test that needs another configuration, or none, calls RunTool itself.
    ProcessResult Run(std::vector<std::string> arguments)
    {
      arguments.insert(arguments.begin() + 1, configuration_);
      return RunTool(arguments);
    }

    // Members are constructed in the order of their declaration, and configuration_ is made from
    // the other two: it has to stay last. The folder, declared first, is also the last to be
    // destroyed.
    TolvaneTestSupport::TemporaryDirectory directory_;
    TolvaneTestSupport::TestDatabase database_;
    std::string configuration_;
  };
}


// The steps build on each other: uuid-large has content type 1 and uuid-empty content type 2 from
// the first two puts to the end, and the later exit codes and counts depend on that state.
TEST_F(ToolCommands, PutGetExportAndRemoveRoundTrip)
{
  // Five bytes over 1 MiB, so the size is no round number of blocks, while it still prints as 1.0
  // MiB.
  const std::string large = TolvaneTestSupport::MakeContent(1024 * 1024 + 5, 1);
  const std::string largePath = WriteFile(directory_.Path(), "in/large", large);
  const std::string emptyPath = WriteFile(directory_.Path(), "in/empty", "");

  // Without --type the content type is 1, as the output says. --any-uuid is needed because
  // uuid-large is not in the form the server gives.
  const ProcessResult put = Run({ "put", "uuid-large", largePath, "--any-uuid" });
  ASSERT_EQ(0, put.exitCode) << Output(put);
  EXPECT_TRUE(Contains(put.standardOutput, "Stored " + largePath + " (1.0 MiB) as uuid-large (content type 1) in "))
      << Output(put);
  ASSERT_EQ(0, Run({ "put", "uuid-empty", emptyPath, "--type", "2", "--any-uuid" }).exitCode);

  // The table's key is the uuid alone, whatever the type: said in the tool's words, not the driver's
  const ProcessResult again = Run({ "put", "uuid-large", emptyPath, "--type", "3", "--any-uuid" });
  EXPECT_EQ(11, again.exitCode) << Output(again);
  // The row has type 1 and the put asked for type 3, so the tool cannot describe the stored file
  // as the one asked for: it sends the reader to ls, and to rm with a type to fill in.
  EXPECT_TRUE(Contains(again.standardError,
                       "uuid uuid-large is stored already, under another content type than 3, left as it is: ls shows "
                       "its content type, and odbc-storage-tool rm " +
                           configuration_ + " uuid-large --type N removes it"))
      << Output(again);
  // The same conflict under the same type: now the tool can tell what is stored, its size
  // included, and the rm it proposes needs no --type.
  const ProcessResult sameType = Run({ "put", "uuid-large", emptyPath, "--any-uuid" });
  EXPECT_EQ(11, sameType.exitCode) << Output(sameType);
  EXPECT_TRUE(Contains(sameType.standardError, "uuid uuid-large is stored already, as uuid-large (content type 1) of "
                                               "1.0 MiB, left as it is: remove it first (odbc-storage-tool rm " +
                                                   configuration_ + " uuid-large) to store another content under it"))
      << Output(sameType);
  EXPECT_FALSE(Contains(Output(again) + Output(sameType), "UNIQUE constraint")) << Output(again);
  EXPECT_TRUE(Contains(sameType.standardError, "or give --force to replace it")) << Output(sameType);
  const std::string replacement = WriteFile(directory_.Path(), "in/replacement", "replaced");
  // --force turns the conflict into a replacement. The sizes of both contents are reported: 0 B
  // for the empty file, 8 B for the eight letters of "replaced".
  const ProcessResult replaced = Run({ "put", "uuid-empty", replacement, "--type", "2", "--force", "--any-uuid" });
  EXPECT_EQ(0, replaced.exitCode) << Output(replaced);
  EXPECT_TRUE(Contains(replaced.standardOutput,
                       "Replaced the 0 B stored under uuid-empty (content type 2) by the 8 B of the file, in "))
      << Output(replaced);
  EXPECT_EQ("replaced", Run({ "get", "uuid-empty", "--type", "2", "--any-uuid" }).standardOutput);
  // Puts the empty content back, because the get into got-empty below expects a file of 0 bytes.
  ASSERT_EQ(0, Run({ "put", "uuid-empty", emptyPath, "--type", "2", "--force", "--any-uuid" }).exitCode);

  const ProcessResult toStandardOutput = Run({ "get", "uuid-large", "--any-uuid" });
  ASSERT_EQ(0, toStandardOutput.exitCode) << toStandardOutput.standardError;
  // Compared with == inside EXPECT_TRUE, not with EXPECT_EQ, which would print over 1 MiB of
  // content on a failure.
  EXPECT_TRUE(large == toStandardOutput.standardOutput) << "what get printed differs from the file";

  const ProcessResult toFile =
      Run({ "get", "uuid-empty", "--type", "2", "-o", directory_.Path("got-empty"), "--any-uuid" });
  ASSERT_EQ(0, toFile.exitCode) << Output(toFile);
  // An empty content still has to create its file: no bytes to write is not the same as nothing
  // stored.
  EXPECT_TRUE(std::filesystem::exists(directory_.Path("got-empty")));
  EXPECT_EQ(0u, std::filesystem::file_size(directory_.Path("got-empty")));

  // The blank line of the list names nothing. With the uuid of the command line that makes three
  // files: uuid-large is written, uuid-empty fails because it has type 2 and the export asks for
  // type 1, and not-stored fails because it does not exist.
  const std::string list = WriteFile(directory_.Path(), "list", "uuid-large\n\nnot-stored\n");
  const ProcessResult exported = Run({ "export", directory_.Path("out"), "uuid-empty", "--list", list, "--type", "1" });
  // A command on many files ends with 1 when some fail, not with the 17 that a single get gives
  // for the same cause.
  EXPECT_EQ(1, exported.exitCode) << Output(exported);
  EXPECT_TRUE(Contains(exported.standardError, "FAILED  uuid-empty: Reading failed with error 17 (Unknown resource)"))
      << Output(exported);
  EXPECT_TRUE(Contains(exported.standardError, "FAILED  not-stored: Reading failed with error 17")) << Output(exported);
  EXPECT_TRUE(Contains(exported.standardOutput, "Wrote 1 file (1.0 MiB), skipped 0, failed 2, in "))
      << exported.standardOutput;
  // No partial file, under its final name or a temporary one
  EXPECT_EQ(std::vector<std::string>{ "uuid-large" }, ListDirectory(directory_.Path("out")));
  EXPECT_TRUE(large == ReadFile(directory_.Path("out/uuid-large")));

  // The file of the first export is still there with the same content, so the rerun skips it and
  // succeeds; --verbose is given to see the line about it.
  const ProcessResult rerun = Run({ "export", directory_.Path("out"), "uuid-large", "--verbose" });
  EXPECT_EQ(0, rerun.exitCode) << Output(rerun);
  EXPECT_TRUE(Contains(rerun.standardOutput, "Skipped uuid-large: ")) << rerun.standardOutput;

  const ProcessResult removed = Run({ "rm", "uuid-large", "--any-uuid" });
  EXPECT_EQ(0, removed.exitCode) << Output(removed);
  const ProcessResult gone = Run({ "get", "uuid-large", "-o", directory_.Path("gone"), "--any-uuid" });
  // For a single file the exit status is the error code itself, 17 for an unknown resource.
  EXPECT_EQ(17, gone.exitCode) << Output(gone);
  EXPECT_TRUE(Contains(gone.standardError, "Nothing is stored under uuid-large (content type 1), so nothing was "
                                           "written (a file stored under uuid-large with another content type is "
                                           "read with its --type; ls lists the content types)"))
      << Output(gone);
  EXPECT_FALSE(std::filesystem::exists(directory_.Path("gone")));
  // Only uuid-empty is left: the refused puts added no row, and the replacement under --force did
  // not add a second one.
  EXPECT_EQ(1u, database_.CountRows());
}


// A pipe has no size to read up to: every source is read to its end, or nothing is stored
TEST_F(ToolCommands, PutReadsAnySourceToItsEndOrStoresNothing)
{
  const std::string content = TolvaneTestSupport::MakeContent(300 * 1024, 2); // more than a pipe holds at once
  const std::string file = WriteFile(directory_.Path(), "in", content);
  const std::string fromSubstitution = "00000000-0000-4000-8000-000000000001";
  const std::string fromStandardInput = "00000000-0000-4000-8000-000000000002";

  // Process substitution is a feature of bash, not of sh. The tool, the configuration, the uuid
  // and the file are passed as $0 to $3 instead of being pasted into the script, so their
  // characters need no quoting. The tool sees a path that leads to a pipe, and the exit status is
  // the tool's, not that of cat.
  const ProcessResult substituted =
      TolvaneTestSupport::RunProcess({ "bash", "-c", "\"$0\" put \"$1\" \"$2\" <(cat \"$3\")", ODBC_STORAGE_TOOL,
                                       configuration_, fromSubstitution, file },
                                     {}, "");
  EXPECT_EQ(0, substituted.exitCode) << Output(substituted);
  // The source "-" is standard input, which RunProcess fills with its third argument. Run has no
  // such parameter, so the configuration is placed by hand.
  const ProcessResult piped =
      TolvaneTestSupport::RunProcess({ ODBC_STORAGE_TOOL, "put", configuration_, fromStandardInput, "-" }, {}, content);
  EXPECT_EQ(0, piped.exitCode) << Output(piped);
  EXPECT_TRUE(Contains(piped.standardOutput, "Stored standard input (300.0 KiB)")) << Output(piped);
  for (const std::string& uuid : { fromSubstitution, fromStandardInput })
  {
    // The digest is taken from the database, not from a get, so a content cut short by put cannot
    // be hidden by the way it is read back.
    EXPECT_EQ(TolvaneTestSupport::Md5(content), database_.GetContentMd5(uuid)) << uuid;
  }

  // A directory exists but has no bytes to read. The row count below stays at the two files stored
  // above, so a failed read leaves no empty or partial row.
  const ProcessResult unreadable = Run({ "put", "00000000-0000-4000-8000-000000000003", directory_.Path() });
  EXPECT_EQ(1, unreadable.exitCode) << Output(unreadable);
  EXPECT_TRUE(Contains(unreadable.standardError, "Cannot read " + directory_.Path() + ": Is a directory"))
      << Output(unreadable);
  EXPECT_EQ(2u, database_.CountRows());
}


TEST_F(ToolCommands, ArgumentsThatCannotWorkAreRefusedBeforeAnyStorageCall)
{
  // The message is a std::string, not a literal, because some of them are built from the paths of
  // this test. It is looked for as a part of standard error.
  const struct
  {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  } cases[] = {
    { { "put", "u", directory_.Path("absent"), "--any-uuid" }, 1, "Cannot read " },
    { { "put", std::string(65, 'a'), configuration_ }, 2, "longer than the 64 characters of the uuid column" },
    { { "get", "u", "--type", "x", "--any-uuid" },
      2,
      "The content type of --type must be an integer from -2147483648 to 2147483647, not \"x\"" },
    { { "get", "u", "--colour", "red", "--any-uuid" }, 2, "Unknown option: --colour" },
    { { "rm" }, 2, "Wrong number of arguments for rm" },
    { { "export", directory_.Path("out") }, 2, "No uuid to export" },
    { { "import", directory_.Path("absent") },
      1,
      "Cannot import " + directory_.Path("absent") + ": it does not exist" },
    { { "import", configuration_ }, 1, "configuration.json: it is not a directory" },
  };

  // Run adds the configuration, so "rm" alone runs as rm CONFIG and lacks its uuid, and the last
  // case tries to import the configuration file itself. A wrong command line ends with 2, a source
  // that cannot be used with 1. The name of 65 letters is one over the limit of 64.
  for (const auto& c : cases)
  {
    const ProcessResult result = Run(c.arguments);
    EXPECT_EQ(c.exitCode, result.exitCode) << c.message << "\n" << Output(result);
    EXPECT_TRUE(Contains(result.standardError, c.message)) << Output(result);
  }
  // The plug-in would have created its table
  EXPECT_EQ("0", database_.RunClient("SELECT COUNT(*) FROM sqlite_master;"));
}


// A uuid the server never gives is stored as written, and the server never finds it
TEST_F(ToolCommands, UuidsInAFormTheServerNeverGivesAreRefusedUnlessAsked)
{
  // The file exists and can be read, so the uuid is the only reason left for a refusal of put.
  const std::string file = WriteFile(directory_.Path(), "in", "content");
  // One form per rule: capitals, no hyphens, braces around it. Each is the same uuid to a person,
  // but another key to the database.
  for (const std::string uuid : { "3C0E8A27-5A4B-4F7E-9D2C-0F6A1B2C3D4E", "3c0e8a275a4b4f7e9d2c0f6a1b2c3d4e",
                                  "{3c0e8a27-5a4b-4f7e-9d2c-0f6a1b2c3d4e}" })
  {
    // The first element names its type, because the element type of the list cannot be deduced
    // from bare braces; the others are then converted to it.
    for (const std::vector<std::string>& arguments :
         { std::vector<std::string>{ "put", uuid, file }, { "get", uuid }, { "rm", uuid } })
    {
      const ProcessResult refused = Run(arguments);
      // 2 is the status of a wrong command line: get and rm also give it instead of 17, because
      // the form of the uuid is judged before anything is looked up.
      EXPECT_EQ(2, refused.exitCode) << Output(refused);
      EXPECT_TRUE(Contains(refused.standardError, "Cannot use this uuid: \"" + uuid +
                                                      "\" is not in the form the server gives its files, 8-4-4-4-12 "
                                                      "lower-case hexadecimal digits such as "))
          << Output(refused);
    }
  }
  EXPECT_EQ("0", database_.RunClient("SELECT COUNT(*) FROM sqlite_master;")) << "the plug-in was started";

  // With --any-uuid the name is kept as written, in capitals, and get and rm have to be given the
  // same spelling to find it.
  const std::string upper = "3C0E8A27-5A4B-4F7E-9D2C-0F6A1B2C3D4E";
  EXPECT_EQ(0, Run({ "put", upper, file, "--any-uuid" }).exitCode);
  EXPECT_EQ("content", Run({ "get", upper, "--any-uuid" }).standardOutput);
  EXPECT_EQ(0, Run({ "rm", upper, "--any-uuid" }).exitCode);
}


// Binary content garbles a terminal: only -o - or --force writes it there
TEST_F(ToolCommands, GetWritesToATerminalOnlyWhenAskedTo)
{
  const std::string uuid = "00000000-0000-4000-8000-000000000001";
  ASSERT_EQ(0, Run({ "put", uuid, WriteFile(directory_.Path(), "in", "stored content") }).exitCode);

  // For get to a terminal, naming "-" as the output counts as a request, as --force does. In the
  // first case the output is the refusal, in the others the stored content.
  const struct
  {
    std::vector<std::string> options;
    int exitCode;
    const char* output;
  } cases[] = {
    { {}, 1, "Not writing the file to standard output, which is a terminal that binary content would garble" },
    { { "-o", "-" }, 0, "stored content" },
    { { "--force" }, 0, "stored content" },
  };

  for (const auto& c : cases)
  {
    // RunningTool takes the complete command line, so the configuration is placed here and not by
    // Run.
    std::vector<std::string> arguments = { "get", configuration_, uuid };
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    // Run would not show the refusal, since it captures standard output and the tool then sees no
    // terminal: the other tests get content that way without asking. Wait hands over what the tool
    // printed as one text, messages and content together.
    RunningTool tool(arguments, 80);
    std::string output;
    EXPECT_EQ(c.exitCode, tool.Wait(output)) << output;
    EXPECT_TRUE(Contains(output, c.output)) << output;
  }
}


// What the administrator needs by default; the plug-in's own lines, info ones too, with --verbose
TEST_F(ToolCommands, ThePluginsLinesComeOnlyWithVerbose)
{
  const std::string uuid = "00000000-0000-4000-8000-000000000001";
  const std::string file = WriteFile(directory_.Path(), "in", "content");
  // The order matters: get and rm need the file that put stored, and rm frees the uuid for the put
  // with --verbose below, which would otherwise end in a conflict.
  for (const std::vector<std::string>& arguments :
       { std::vector<std::string>{ "put", uuid, file }, { "get", uuid, "-o", directory_.Path("out") }, { "rm", uuid } })
  {
    const ProcessResult quiet = Run(arguments);
    EXPECT_EQ(0, quiet.exitCode) << Output(quiet);
    // Both streams are searched, so a log line on either of them fails the test.
    EXPECT_FALSE(Contains(Output(quiet), "[INFO]")) << Output(quiet);
    EXPECT_FALSE(Contains(Output(quiet), "[WARNING] DBMS Name")) << Output(quiet);
  }

  const ProcessResult verbose = Run({ "put", uuid, file, "--verbose" });
  EXPECT_EQ(0, verbose.exitCode) << Output(verbose);
  // The plug-in's lines go to standard error and the command's own result to standard output, so
  // --verbose does not mix the log into what a script reads.
  EXPECT_TRUE(Contains(verbose.standardError, "[INFO] Creating an ODBC connection: Driver={SQLite3}"))
      << Output(verbose);
  EXPECT_TRUE(Contains(verbose.standardError, "[WARNING] DBMS Name: SQLite\n")) << Output(verbose);
  EXPECT_TRUE(Contains(verbose.standardOutput, "Stored " + file)) << Output(verbose);
}


// One glossary: a stored file, a refusal and a conflict read the same whichever command reports them
TEST_F(ToolCommands, TheSameThingReadsTheSameInEveryCommand)
{
  const std::string uuid = "00000000-0000-4000-8000-000000000001";
  const std::string stored = uuid + " (content type 1)";
  const std::string file = WriteFile(directory_.Path("storage"), uuid, "stored");
  ASSERT_EQ(0, Run({ "put", uuid, file }).exitCode);
  // Files of the same name as the stored one but with another content: "other" is the source of
  // the import conflict, "out" the target of the export conflict.
  WriteFile(directory_.Path("other"), uuid, "another content");
  WriteFile(directory_.Path("out"), uuid, "another content");

  // The expected texts are built from the uuid and the paths, since it is the exact wording around
  // them that has to agree. 6 B is the length of "stored".
  const struct
  {
    std::vector<std::string> arguments;
    std::string said;
  } cases[] = {
    { { "put", uuid, file }, "uuid " + uuid + " is stored already, as " + stored + " of 6 B, left as it is" },
    { { "get", uuid, "-o", directory_.Path() },
      "Cannot write to " + directory_.Path() + ": it is a directory, left as it is" },
    { { "put", "00000000-0000-4000-8000-000000000002", directory_.Path() },
      "Cannot read " + directory_.Path() + ": Is a directory" },
    { { "import", directory_.Path("absent") }, "Cannot import " + directory_.Path("absent") + ": it does not exist" },
    { { "import", directory_.Path("other") },
      "FAILED  " + directory_.Path("other") + "/" + uuid + ": conflict: another content is stored under uuid " + uuid },
    { { "export", directory_.Path("out"), uuid },
      "FAILED  " + uuid + ": conflict: " + directory_.Path("out") + "/" + uuid + " holds another content (" },
    { { "rm", "00000000-0000-4000-8000-000000000003" },
      "Nothing is stored under 00000000-0000-4000-8000-000000000003 (content type 1), so nothing was removed" },
  };

  // Each case has to fail and leave things as they are, so the file stored above is there for all
  // of them and their order is free. Only a status other than 0 is asked for here;
  // EveryCommandEndsWithTheStatusOfTheTable checks the numbers.
  for (const auto& c : cases)
  {
    const ProcessResult result = Run(c.arguments);
    EXPECT_NE(0, result.exitCode) << Output(result);
    EXPECT_TRUE(Contains(result.standardError, c.said)) << c.said << "\n" << Output(result);
  }
}


TEST_F(ToolCommands, DemoStoresReadsAndRemovesItsFiles)
{
  const ProcessResult demo = Run({ "demo" });
  ASSERT_EQ(0, demo.exitCode) << Output(demo);
  // One line of each step and the summary, not the whole output: storing, reading back, removing,
  // and the count of four files. Each is only the start or a part of a printed line, so times and
  // places may vary.
  for (const char* line :
       { "Stored    an empty file (0 B) as ", "Read back a file over 1 MiB (1.5 MiB): identical",
         "Removed   a short text (24 B) in ", "Demo passed: 4 files stored, read back identical and removed" })
  {
    EXPECT_TRUE(Contains(demo.standardOutput, line)) << line << "\n" << demo.standardOutput;
  }
  // Counting works only once the table exists, so zero shows that the demo reached the database
  // and cleaned up after itself.
  EXPECT_EQ(0u, database_.CountRows());
}


TEST(ToolHelp, EveryCommandExplainsItselfAndTheProgramListsThemAll)
{
  // RunTool, not Run: help needs no configuration, and these tests have no database.
  const ProcessResult program = RunTool({ "--help" });
  ASSERT_EQ(0, program.exitCode);
  EXPECT_TRUE(Contains(program.standardOutput, "\nExit status:\n  0    success\n")) << program.standardOutput;

  for (const char* command : { "check", "put", "get", "rm", "import", "export", "demo", "load" })
  {
    // The line break and the two blanks tie the name to the start of a line of the list, so a
    // mention of the command inside another sentence does not count.
    EXPECT_TRUE(Contains(program.standardOutput, std::string("\n  ") + command + " CONFIG")) << program.standardOutput;
    const ProcessResult help = RunTool({ command, "--help" });
    EXPECT_EQ(0, help.exitCode) << command;
    EXPECT_TRUE(Contains(help.standardOutput, std::string("Usage: odbc-storage-tool ") + command + " CONFIG"))
        << help.standardOutput;
    // One table for all, the program's own
    const std::string table = program.standardOutput.substr(program.standardOutput.find("\nExit status:"));
    EXPECT_TRUE(Contains(help.standardOutput, table)) << help.standardOutput;
  }

  const ProcessResult version = RunTool({ "--version" });
  EXPECT_EQ(0, version.exitCode);
  EXPECT_EQ("odbc-storage-tool 1.2\n", version.standardOutput);
}


// A wrong command line gets its usage line, not the whole help
TEST(ToolHelp, AWrongCommandLineShowsTheUsageLine)
{
  // The usage is given only up to where the options begin, so adding an option does not break
  // these cases.
  const struct
  {
    std::vector<std::string> arguments;
    const char* message;
    const char* usage;
  } cases[] = {
    { {}, "no command given", "Usage: odbc-storage-tool COMMAND ARGUMENTS\n" },
    { { "frobnicate" }, "Unknown command: frobnicate", "Usage: odbc-storage-tool COMMAND ARGUMENTS\n" },
    { { "rm" }, "Wrong number of arguments for rm", "Usage: odbc-storage-tool rm CONFIG UUID " },
    { { "get", "c", "u", "--force=yes" },
      "The option --force takes no value",
      "Usage: odbc-storage-tool get CONFIG UUID " },
  };

  // RunTool takes the arguments as they are, and the first case needs that: Run cannot insert a
  // configuration into an empty list. In the last case "c" stands where the configuration goes,
  // yet the status is 2 for the option and not 78 for a configuration that cannot be used.
  for (const auto& c : cases)
  {
    const ProcessResult result = RunTool(c.arguments);
    EXPECT_EQ(2, result.exitCode) << c.message;
    // One joined text, so the usage line has to follow the message directly, with nothing printed
    // between them.
    EXPECT_TRUE(Contains(result.standardError, std::string("odbc-storage-tool: ") + c.message + "\n" + c.usage))
        << result.standardError;
    EXPECT_FALSE(Contains(result.standardError, "Exit status:")) << result.standardError;
  }
}


// Where it stands as the password, and nowhere else: a short one is also a piece of many words
TEST(ToolPasswordMask, HidesEveryPasswordWhereItStandsAsThePasswordAndChangesNothingElse)
{
  const struct
  {
    // Where FindPasswords looks for the secrets. In braces a semicolon belongs to the value and }}
    // stands for one }, so Pwd={a;b}}c-long} gives the password a;b}c-long, which is the form in
    // which a driver would repeat it.
    const char* connectionString;
    // The text to mask, which need not be the connection string. With an empty connection string
    // no password is known, yet pwd=other is still hidden, because the key in the text is enough.
    const char* printed;
    // After a key the whole value becomes ***, with its braces and the blanks behind it: "PASSWORD
    // = s3cret ;Port=1" gives "PASSWORD = ***;Port=1". Elsewhere a password is hidden only when it
    // stands apart: (hunter22) is masked, while xhunter22 and hunter22_ are longer words and stay.
    const char* expected;
  } cases[] = {
    { "Driver={X};Pwd=s3cret", "Driver={X};Pwd=s3cret", "Driver={X};Pwd=***" },
    { "Uid=u;PASSWORD = s3cret ;Port=1", "Uid=u;PASSWORD = s3cret ;Port=1", "Uid=u;PASSWORD = ***;Port=1" },
    { "Pwd={a;b}}c};Port=1", "Pwd={a;b}}c};Port=1", "Pwd=***;Port=1" },
    { "Pwd={a;b}}c-long}", "the driver said: login a;b}c-long refused", "the driver said: login *** refused" },
    { "Pwd=hunter22", "echo: hunter22 and (hunter22)", "echo: *** and (***)" },
    { "Pwd=hunter22", "xhunter22 hunter22x hunter22_", "xhunter22 hunter22x hunter22_" },
    { "", "Returned connection string: DSN=;pwd=other;Server=x", "Returned connection string: DSN=;pwd=***;Server=x" },
    { "Driver={X};Uid=pwd", "Driver={X};Uid=pwd;Database=pwd", "Driver={X};Uid=pwd;Database=pwd" },
    { "Pwd=x", "Waiting for the database: attempt 1 of 3 failed, next in 1 second",
      "Waiting for the database: attempt 1 of 3 failed, next in 1 second" },
    { "Pwd=ab", "Pwd=ab; the value 'ab' or \"ab\" of a table", "Pwd=***; the value '***' or \"***\" of a table" },
  };

  // The short passwords show what must not change: x occurs in "next" and ab in "table", and both
  // words survive, while 'ab' in quotes is hidden. A value that reads pwd, as in Uid=pwd, is no
  // key and hides nothing.
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, OdbcStorageTool::MaskPasswords(c.printed, OdbcStorageTool::FindPasswords(c.connectionString)))
        << c.printed;
  }
}


namespace
{
  // Keeps the nine permission bits only, so the result compares with an octal number such as
  // 0640u. status() follows a symbolic link: the mode is that of the file it leads to.
  unsigned int ModeOf(const std::string& path)
  {
    return static_cast<unsigned int>(std::filesystem::status(path).permissions()) & 0777;
  }


  // Reads a named pipe on its own thread while the tool writes into it
  class PipeReader
  {
  public:
    // The path is captured by value, because the thread may still need it after the constructor
    // has returned and the caller's string is gone.
    explicit PipeReader(const std::string& path) :
      thread_([this, path] { content_ = ReadFile(path); })
    {
    }

    // To be called exactly once: the content may be read only after the thread has ended, and
    // destroying a std::thread that was not joined terminates the program. It returns when the
    // writer has closed the pipe, so a run that opens the pipe has to come before it.
    std::string Join()
    {
      thread_.join();
      return content_;
    }

  private:
    // Declared before thread_, so that the string is constructed when the thread starts and
    // assigns to it. In the other order the thread could write to an object that does not exist
    // yet.
    std::string content_;
    std::thread thread_;
  };
}


// What is at -o FILE is never replaced by anything but the file, and only when it may be
TEST_F(ToolCommands, GetWritesToWhatIsThereByItsKind)
{
  const std::string content = "the stored file\n";
  ASSERT_EQ(0, Run({ "put", "u", WriteFile(directory_.Path(), "in", content), "--any-uuid" }).exitCode);

  const ProcessResult toDash = Run({ "get", "u", "-o", "-", "--any-uuid" });
  EXPECT_EQ(0, toDash.exitCode) << Output(toDash);
  EXPECT_EQ(content, toDash.standardOutput);
  // "-" means standard output and must not be taken for a file name: that would leave a file
  // called - in the working directory.
  EXPECT_FALSE(std::filesystem::exists("-"));

  const std::string created = directory_.Path("created");
  ASSERT_EQ(0, Run({ "get", "u", "-o", created, "--any-uuid" }).exitCode);
  // A new file is readable by its owner alone unless --mode says otherwise; --mode 644 is read as
  // octal.
  EXPECT_EQ(0600u, ModeOf(created));
  ASSERT_EQ(0, Run({ "get", "u", "-o", directory_.Path("shared"), "--mode", "644", "--any-uuid" }).exitCode);
  EXPECT_EQ(0644u, ModeOf(directory_.Path("shared")));

  const std::string writable = WriteFile(directory_.Path(), "writable", "old");
  // 0640 differs from the 0600 of a new file, so the check below would notice a file that was
  // replaced without taking over the mode.
  std::filesystem::permissions(writable, std::filesystem::perms(0640));
  ASSERT_EQ(0, Run({ "get", "u", "-o", writable, "--any-uuid" }).exitCode);
  EXPECT_EQ(content, ReadFile(writable));
  EXPECT_EQ(0640u, ModeOf(writable)) << "the mode is kept";

  const std::string readOnly = WriteFile(directory_.Path(), "read-only", "old");
  std::filesystem::permissions(readOnly, std::filesystem::perms(0444));
  const ProcessResult refused = Run({ "get", "u", "-o", readOnly, "--any-uuid" });
  EXPECT_EQ(1, refused.exitCode) << Output(refused);
  EXPECT_TRUE(Contains(refused.standardError, readOnly + ": it is not writable, left as it is (--force replaces it)"))
      << Output(refused);
  EXPECT_EQ("old", ReadFile(readOnly));
  // --force replaces the content of a read-only file but not its mode: it is 0444 again
  // afterwards.
  ASSERT_EQ(0, Run({ "get", "u", "-o", readOnly, "--force", "--any-uuid" }).exitCode);
  EXPECT_EQ(content, ReadFile(readOnly));
  EXPECT_EQ(0444u, ModeOf(readOnly));

  const std::string link = directory_.Path("link");
  std::filesystem::create_symlink(writable, link);
  // Puts the old content back behind the link. Without it the comparison below would pass on what
  // the former get wrote, even if this one wrote nothing there.
  WriteFile(directory_.Path(), "writable", "old");
  ASSERT_EQ(0, Run({ "get", "u", "-o", link, "--any-uuid" }).exitCode);
  // get writes through the link: the link stays a link and its target receives the content.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(content, ReadFile(writable));

  const std::string dangling = directory_.Path("dangling");
  // A link to nothing is refused: neither is its target created nor the link replaced by a file.
  std::filesystem::create_symlink(directory_.Path("nowhere"), dangling);
  const ProcessResult toDangling = Run({ "get", "u", "-o", dangling, "--any-uuid" });
  EXPECT_EQ(1, toDangling.exitCode) << Output(toDangling);
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_FALSE(std::filesystem::exists(directory_.Path("nowhere")));

  const std::string pipe = directory_.Path("pipe");
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  // The reader has to be started before the tool, as opening a pipe for writing normally waits for
  // a reader. Run returns only when the tool has ended, so reading in this thread afterwards would
  // be too late.
  PipeReader reader(pipe);
  EXPECT_EQ(0, Run({ "get", "u", "-o", pipe, "--any-uuid" }).exitCode);
  EXPECT_EQ(content, reader.Join());
  // The pipe is still a pipe: the content went into it, and no regular file was moved over its
  // name.
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));

  EXPECT_EQ(0, Run({ "get", "u", "-o", "/dev/null", "--any-uuid" }).exitCode);
  // The same for a device. It matters most in a run as root, where a rename over /dev/null would
  // succeed and harm the whole system.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  const ProcessResult toDirectory = Run({ "get", "u", "-o", directory_.Path(), "--any-uuid" });
  EXPECT_EQ(1, toDirectory.exitCode);
  EXPECT_TRUE(Contains(toDirectory.standardError, ": it is a directory, left as it is")) << Output(toDirectory);

  // Named as given, never by the temporary name it is written under
  const ProcessResult toNowhere = Run({ "get", "u", "-o", directory_.Path("nonexistent/dir/x"), "--any-uuid" });
  EXPECT_EQ(1, toNowhere.exitCode) << Output(toNowhere);
  EXPECT_TRUE(Contains(toNowhere.standardError,
                       "Cannot create " + directory_.Path("nonexistent/dir/x") + ": No such file or directory"))
      << Output(toNowhere);
  EXPECT_FALSE(Contains(Output(toNowhere), ".partial-")) << Output(toNowhere);
}


// A file of DIR is compared as import compares: the same content is a former run's, another one a conflict
TEST_F(ToolCommands, ExportReplacesNothingButWhatForceAllows)
{
  // Each file holds its own name as content, so each is 1 B long and a file written under a wrong
  // name would be noticed.
  for (const char* uuid : { "a", "b", "c", "d", "e" })
  {
    ASSERT_EQ(
        0, Run({ "put", uuid, WriteFile(directory_.Path(), std::string("in/") + uuid, uuid), "--any-uuid" }).exitCode);
  }
  const std::string out = directory_.Path("out");
  WriteFile(out, "b", "written before");
  // The target of the link does not exist: an export that followed it would create "elsewhere",
  // which is checked below.
  std::filesystem::create_symlink(directory_.Path("elsewhere"), out + "/c");
  // The same content as the stored one, but read-only: it has to be skipped as a former run's, not
  // refused because it cannot be written.
  std::filesystem::permissions(WriteFile(out, "e", "e"), std::filesystem::perms(0444));
  // Lines that start with # are comments, also after blanks. Four uuids remain, a, b, c and e; d
  // is kept for the second export.
  const std::string list =
      WriteFile(directory_.Path(), "list", "# the first batch\na\nb\n  # not a uuid either\nc\ne\n");

  const ProcessResult exported = Run({ "export", out, "--list", list, "--verbose" });
  EXPECT_EQ(1, exported.exitCode) << Output(exported);
  EXPECT_EQ("a", ReadFile(out + "/a"));
  EXPECT_EQ(0600u, ModeOf(out + "/a"));
  EXPECT_TRUE(Contains(exported.standardError, "FAILED  b: conflict: " + out +
                                                   "/b holds another content (14 B in the file, 1 B stored), left "
                                                   "as it is (--force replaces it)"))
      << Output(exported);
  EXPECT_EQ("written before", ReadFile(out + "/b"));
  // export is stricter than get -o: a link in its folder is not written through but counted as a
  // failure, apart from the conflicts.
  EXPECT_TRUE(Contains(exported.standardError,
                       "FAILED  c: Cannot write to " + out + "/c: it is a symbolic link, left as it is"))
      << Output(exported);
  EXPECT_TRUE(std::filesystem::is_symlink(out + "/c"));
  EXPECT_FALSE(std::filesystem::exists(directory_.Path("elsewhere")));
  EXPECT_TRUE(Contains(exported.standardOutput, "Skipped e: " + out + "/e holds the same content already"))
      << Output(exported);
  // Each of the four files has another outcome: a is written, e skipped, b is a conflict and c a
  // failure.
  EXPECT_TRUE(Contains(exported.standardOutput, "Wrote 1 file (1 B), skipped 1, conflicts 1, failed 1, in "))
      << Output(exported);

  // Makes the conflicting file read-only too, so that --force has to overcome both the other
  // content and the missing permission.
  std::filesystem::permissions(out + "/b", std::filesystem::perms(0444));
  // --mode applies to files that are created: d gets 0640, while b, which was there, keeps its
  // 0444.
  const ProcessResult forced = Run({ "export", out, "b", "d", "--force", "--mode", "640" });
  EXPECT_EQ(0, forced.exitCode) << Output(forced);
  EXPECT_EQ("b", ReadFile(out + "/b"));
  EXPECT_EQ(0444u, ModeOf(out + "/b"));
  EXPECT_EQ(0640u, ModeOf(out + "/d"));
}


// A uuid of the database or of the command line never places a file outside DIR
TEST_F(ToolCommands, ExportNestedWritesNothingOutsideItsFolder)
{
  // With --nested the first two characters name a folder and the next two one inside it:
  // abcd-nested goes to ab/cd/abcd-nested. A pair of dots would name the parent instead: "..ab"
  // leads to ../ab, "...." to ../.., and "ab.." back to the top of the export folder.
  for (const char* uuid : { "..ab-one-level-up", "....-two-levels-up", "ab..-beside-the-layout", "abcd-nested" })
  {
    ASSERT_EQ(
        0, Run({ "put", uuid, WriteFile(directory_.Path(), std::string("in/") + uuid, uuid), "--any-uuid" }).exitCode);
  }
  // Two folders below the test's own one, so that even the file that climbs two levels would land
  // inside the temporary folder, where it can be found and is removed with it.
  const std::string out = directory_.Path("deep/er/out");

  const ProcessResult exported = Run({ "export", out, "--all", "--nested" });
  EXPECT_EQ(1, exported.exitCode) << Output(exported);
  EXPECT_EQ("abcd-nested", ReadFile(out + "/ab/cd/abcd-nested"));
  // 11 B is the length of the text "abcd-nested". The three refused uuids do not stop the good one
  // from being written.
  EXPECT_TRUE(Contains(exported.standardOutput, "Wrote 1 file (11 B), skipped 0, failed 3, in ")) << Output(exported);
  for (const char* uuid : { "..ab-one-level-up", "....-two-levels-up", "ab..-beside-the-layout" })
  {
    EXPECT_TRUE(Contains(exported.standardError,
                         std::string("FAILED  ") + uuid + ": the uuid cannot name the folders of --nested"))
        << Output(exported);
  }
  // The places the three names would lead to if their dots were followed, starting from
  // deep/er/out: one level up, two levels up, and directly in the export folder.
  for (const std::string& outside : { directory_.Path("deep/er/ab/..ab-one-level-up"),
                                      directory_.Path("deep/....-two-levels-up"), out + "/ab..-beside-the-layout" })
  {
    EXPECT_FALSE(std::filesystem::exists(outside)) << outside;
  }
  // Beyond the three files, no folder such as deep/er/ab may be left behind either.
  EXPECT_EQ(std::vector<std::string>{ "out" }, ListDirectory(directory_.Path("deep/er")));
  EXPECT_EQ(std::vector<std::string>{ "er" }, ListDirectory(directory_.Path("deep")));
}


TEST_F(ToolCommands, RemoveSaysWhetherSomethingWasRemoved)
{
  ASSERT_EQ(0, Run({ "put", "u", WriteFile(directory_.Path(), "in", "12345"), "--type", "2", "--any-uuid" }).exitCode);

  // The order of the cases matters: the file with type 2 has to survive the rm that asks for type
  // 1 by default, is removed by the fourth case, and is missing for the fifth. --missing-ok
  // changes the status from 17 to 0, not the message.
  const struct
  {
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
  } cases[] = {
    { { "rm", "never-stored", "--any-uuid" },
      17,
      "Nothing is stored under never-stored (content type 1), so nothing was removed" },
    { { "rm", "u", "--any-uuid" }, 17, "Nothing is stored under u (content type 1), so nothing was removed" },
    { { "rm", "never-stored", "--missing-ok", "--any-uuid" },
      0,
      "Nothing is stored under never-stored (content type 1)" },
    { { "rm", "u", "--type", "2", "--any-uuid" }, 0, "Removed the 5 B stored under u (content type 2) in " },
    { { "rm", "u", "--type", "2", "--any-uuid" }, 17, "Nothing is stored under u (content type 2)" },
  };

  for (const auto& c : cases)
  {
    const ProcessResult result = Run(c.arguments);
    EXPECT_EQ(c.exitCode, result.exitCode) << c.message << "\n" << Output(result);
    // Both streams are searched, since the table mixes successes and failures.
    EXPECT_TRUE(Contains(Output(result), c.message)) << Output(result);
  }
  EXPECT_EQ(0u, database_.CountRows());
}


TEST_F(ToolCommands, EveryCommandEndsWithTheStatusOfTheTable)
{
  ASSERT_EQ(0, Run({ "put", "u", WriteFile(directory_.Path(), "in", "x"), "--any-uuid" }).exitCode);
  const std::string storage = directory_.Path("storage");
  WriteFile(storage, "00000000-0000-4000-8000-000000000001", "x");
  // A name that is no uuid is left out without counting as a failure: the import of this folder is
  // expected to end with 0.
  WriteFile(storage, "u", "not named by a uuid, left out");
  WriteFile(directory_.Path("conflicting"), "u", "not x");
  // A server that is configured but cannot be reached: only the port is changed, to 1. It has a
  // status of its own, 36, apart from other database errors.
  const std::string unreachable =
      WriteFile(directory_.Path(), "unreachable.json",
                TolvaneTestSupport::MakeConfiguration(
                    WithPort(TolvaneTestSupport::PostgreSQLConnectionString("postgres"), "1"), 0, 0));
  // The folder "none" does not exist and NoCreat=1 keeps the driver from creating a database, so
  // the connection fails at once with the general database error, 11.
  const std::string noFile =
      WriteFile(directory_.Path(), "no-file.json",
                TolvaneTestSupport::MakeConfiguration(
                    "Driver={SQLite3};Database=" + directory_.Path("none/x.db") + ";NoCreat=1", 0, 0));
  // Valid JSON without the settings of a storage area. It counts as a configuration that cannot be
  // used, 78, like an absent file.
  const std::string disabled = WriteFile(directory_.Path(), "disabled.json", "{ \"Odbc\" : { } }");

  const struct
  {
    std::vector<std::string> arguments; // the configuration is inserted second, unless given
    int exitCode;
  } cases[] = {
    { { "get", "u", "--type=2", "--any-uuid" }, 17 },
    { { "get", "u", "--type", "x", "--any-uuid" }, 2 },
    { { "put", "u", directory_.Path("in"), "--any-uuid" }, 11 },
    { { "rm", "never-stored", "--any-uuid" }, 17 },
    { { "import", storage }, 0 },
    { { "import", directory_.Path("conflicting"), "--any-name" }, 1 },
    { { "export", directory_.Path("out"), "never-stored" }, 1 },
  };

  // Single-file commands end with the code of their error, 17 or 11, while import and export end
  // with 1 for a conflict or a failed file. The cases leave "u" stored, which the second table
  // needs as well.
  for (const auto& c : cases)
  {
    const ProcessResult result = Run(c.arguments);
    EXPECT_EQ(c.exitCode, result.exitCode) << c.arguments[0] << " " << c.arguments[1] << "\n" << Output(result);
  }

  // The rest of the connection string works, so only the unfilled <password> can be the reason for
  // the 78 expected below.
  const std::string placeholder =
      WriteFile(directory_.Path(), "placeholder.json",
                TolvaneTestSupport::MakeConfiguration(database_.GetConnectionString() + ";Pwd=<password>", 0, 0));

  // The arguments that follow the configuration, complete for each command, so that a failure
  // comes from the cause under test and not from a missing argument. For copy the working
  // configuration is the second one, and the first is replaced by each cause.
  const std::map<std::string, std::vector<std::string>> commands = {
    { "check", {} },
    { "ls", {} },
    { "put", { "u", directory_.Path("in"), "--any-uuid" } },
    { "get", { "u", "--any-uuid" } },
    { "rm", { "u", "--any-uuid" } },
    { "import", { storage } },
    { "export", { directory_.Path("not-made"), "u" } },
    { "copy", { configuration_ } },
  };
  for (const auto& [command, rest] : commands)
  {
    // The first five causes replace the configuration, the last three keep the good one and add a
    // wrong option. 99999999999 is beyond the 2147483647 a content type can have, and --verbose
    // takes no value. Eight commands with eight causes make 64 runs.
    const struct
    {
      std::string configuration;
      std::vector<std::string> options;
      int exitCode;
    } causes[] = {
      { unreachable, {}, 36 },
      { noFile, {}, 11 },
      { disabled, {}, 78 },
      { directory_.Path("absent.json"), {}, 78 },
      { placeholder, {}, 78 },
      { configuration_, { "--host-version", "abc" }, 2 },
      { configuration_, { "--type", "99999999999" }, 2 },
      { configuration_, { "--verbose=yes" }, 2 },
    };
    for (const auto& cause : causes)
    {
      // Built by hand, since Run would insert the working configuration: command, configuration,
      // its own arguments, then the wrong option.
      std::vector<std::string> arguments = { command, cause.configuration };
      arguments.insert(arguments.end(), rest.begin(), rest.end());
      arguments.insert(arguments.end(), cause.options.begin(), cause.options.end());
      const ProcessResult result = RunTool(arguments);
      EXPECT_EQ(cause.exitCode, result.exitCode) << command << " " << cause.configuration << "\n" << Output(result);
      // The start-up's time bound is no explanation of a failure: it comes with --verbose only
      EXPECT_FALSE(Contains(Output(result), "Each operation of the storage area is answered within")) << Output(result);
    }
  }
  // The folder may be created only once the storage area answers, and none of the causes above
  // lets it get that far.
  EXPECT_FALSE(std::filesystem::exists(directory_.Path("not-made"))) << "export made its folder without a storage area";
}


// What a run would store, skip or find in conflict, with nothing written; a run's notes as asked
TEST_F(ToolCommands, DryRunWritesNothingAndQuietPrintsOnlyTheSummaryAndFailures)
{
  // One uuid for each outcome of the import: stored with the same content, not stored, and stored
  // with another content.
  const std::string skipped = "00000000-0000-4000-8000-000000000001";
  const std::string added = "00000000-0000-4000-8000-000000000002";
  const std::string conflicting = "00000000-0000-4000-8000-000000000003";
  ASSERT_EQ(0, Run({ "put", skipped, WriteFile(directory_.Path(), "in/1", "same") }).exitCode);
  ASSERT_EQ(0, Run({ "put", conflicting, WriteFile(directory_.Path(), "in/3", "stored") }).exitCode);
  const std::string storage = directory_.Path("storage");
  WriteFile(storage, skipped, "same");
  WriteFile(storage, added, "new");
  WriteFile(storage, conflicting, "another");

  const ProcessResult dryRun = Run({ "import", storage, "--dry-run", "--verbose" });
  // A dry run ends with the status of the real run: the conflict gives 1, so a script can test a
  // folder before it imports it.
  EXPECT_EQ(1, dryRun.exitCode) << Output(dryRun);
  EXPECT_TRUE(Contains(dryRun.standardOutput, "Would store " + storage + "/" + added + "\n")) << Output(dryRun);
  EXPECT_TRUE(Contains(dryRun.standardOutput, "Skipped " + storage + "/" + skipped + ": already stored"))
      << Output(dryRun);
  EXPECT_TRUE(Contains(dryRun.standardError, "FAILED  " + storage + "/" + conflicting + ": conflict: "))
      << Output(dryRun);
  EXPECT_TRUE(Contains(dryRun.standardOutput, "Would store 1 file (3 B), skipped 1, conflicts 1, failed 0, in "))
      << Output(dryRun);
  EXPECT_TRUE(Contains(dryRun.standardOutput, "; nothing was written (--dry-run)\n")) << Output(dryRun);
  EXPECT_EQ(2u, database_.CountRows());

  const std::string out = directory_.Path("out");
  // -n is the short form of --dry-run. The dry import stored nothing, so the uuid in "added" is
  // unknown here and fails, while the other one counts with the 4 B of "same".
  const ProcessResult exported = Run({ "export", out, skipped, added, "-n" });
  EXPECT_EQ(1, exported.exitCode) << Output(exported);
  EXPECT_TRUE(Contains(exported.standardOutput, "Would write 1 file (4 B), skipped 0, failed 1, in "))
      << Output(exported);
  EXPECT_FALSE(std::filesystem::exists(out));

  const ProcessResult quiet = Run({ "import", storage, "--quiet" });
  EXPECT_EQ(1, quiet.exitCode) << Output(quiet);
  // regex_match has to match the whole text, unlike a search: one more line on standard output
  // fails it. The part after "in " varies from run to run and is left open up to the line break.
  EXPECT_TRUE(std::regex_match(quiet.standardOutput,
                               std::regex("Stored 1 file \\(3 B\\), skipped 1, conflicts 1, failed 0, in [^\n]*\n")))
      << Output(quiet);
  EXPECT_TRUE(Contains(quiet.standardError, "FAILED  " + storage + "/" + conflicting + ": conflict: "))
      << Output(quiet);
  // This import was a real one and added its file. The conflicting row is still there, and --force
  // was not given to replace it.
  EXPECT_EQ(3u, database_.CountRows());
  // --quiet and --verbose contradict each other, which is a wrong command line.
  EXPECT_EQ(2, Run({ "import", storage, "--quiet", "--verbose" }).exitCode);
}


// A folder of no file the server would name: said, and no success
TEST_F(ToolCommands, ImportOfAFolderWithoutUuidNamesFailsAndSaysWhyCapitalsAreLeftOut)
{
  const std::string capitals = "3C0E8A27-5A4B-4F7E-9D2C-0F6A1B2C3D4E";
  const std::string storage = directory_.Path("storage");
  WriteFile(storage, capitals, "x");
  WriteFile(storage, "README", "x");
  std::filesystem::create_directories(directory_.Path("empty"));

  // A folder with unsuitable names and an empty one get the same sentence and the status 1: an
  // import that found nothing to do is not reported as done.
  for (const std::string& folder : { storage, directory_.Path("empty") })
  {
    const ProcessResult imported = Run({ "import", folder });
    EXPECT_EQ(1, imported.exitCode) << Output(imported);
    EXPECT_TRUE(Contains(imported.standardError, "Found no file to import under " + folder +
                                                     ": none is named by a uuid as the server names its files"))
        << Output(imported);
  }
  const ProcessResult imported = Run({ "import", storage });
  EXPECT_TRUE(Contains(imported.standardOutput, "Left out " + storage + "/" + capitals +
                                                    ": named by a uuid in capitals, under which the server never "
                                                    "looks a file up: it names its files in lower case"))
      << Output(imported);
  // Looks only at the rest of the line about the name in capitals. The option may well be proposed
  // for other files, such as README, but here it would lead to a row the server cannot find.
  const size_t line = imported.standardOutput.find(capitals);
  EXPECT_FALSE(
      Contains(imported.standardOutput.substr(line, imported.standardOutput.find('\n', line) - line), "--any-name"))
      << "--any-name would store a name the server never finds\n"
      << Output(imported);
  EXPECT_TRUE(Contains(imported.standardOutput, "Left out " + storage + "/README: not named by a uuid"))
      << Output(imported);
  // The count works because the storage area was started and its table exists; no file went into
  // it.
  EXPECT_EQ(0u, database_.CountRows());
}


namespace
{
  // A small file system of its own, as root only
  class SmallDisk
  {
  public:
    // Creates the folder, then mounts the tmpfs over it. The user is checked first, so mount is
    // not even tried without root, and a mount that fails, as in a container without the right,
    // leaves mounted_ false instead of failing the test.
    explicit SmallDisk(const std::string& path) :
      path_(path),
      mounted_(false)
    {
      std::filesystem::create_directories(path);
      mounted_ = geteuid() == 0 &&
                 TolvaneTestSupport::RunProcess({ "mount", "-t", "tmpfs", "-o", "size=600k", "tmpfs", path }, {}, "")
                         .exitCode == 0;
    }

    ~SmallDisk()
    {
      // Unmounts only what the constructor mounted. The object is a local of the test, so this
      // runs before the fixture removes the folder that contains the mount point.
      if (mounted_)
      {
        TolvaneTestSupport::RunProcess({ "umount", path_ }, {}, "");
      }
    }

    // A copy would unmount the same path a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool IsMounted() const
    {
      return mounted_;
    }

  private:
    std::string path_;
    bool mounted_;
  };
}


// Every file after the first that finds the disk full would fail the same: one sentence, and a rerun resumes
TEST_F(ToolCommands, ExportStopsAtTheFirstFullDiskAndNamesTheFileNotItsTemporaryName)
{
  const SmallDisk disk(directory_.Path("small"));
  if (!disk.IsMounted())
  {
    GTEST_SKIP() << "mounting a tmpfs takes root";
  }
  std::vector<std::string> uuids;
  // Five files of 250 KiB for a disk of 600 KiB: two take 500 KiB, and the third would need 750
  // KiB. The loop must stay below 10, as its number is the last digit of the uuid.
  for (int i = 1; i <= 5; i++)
  {
    uuids.push_back("00000000-0000-4000-8000-00000000000" + std::to_string(i));
    const std::string content = TolvaneTestSupport::MakeContent(250 * 1024, i);
    ASSERT_EQ(0, Run({ "put", uuids.back(), WriteFile(directory_.Path(), "in", content) }).exitCode);
  }

  const std::string out = directory_.Path("small/exp");
  const ProcessResult exported = Run({ "export", out, "--all" });
  EXPECT_EQ(1, exported.exitCode) << Output(exported);
  // The third uuid is the one that fails, so --all has to export in the order of the uuids.
  EXPECT_TRUE(Contains(exported.standardError, "FAILED  " + uuids[2] + ": Cannot write to " + out + "/" + uuids[2] +
                                                   ": No space left on device\n"))
      << Output(exported);
  // The first and the last occurrence are the same one: the word is printed once, although three
  // files were not written.
  EXPECT_EQ(exported.standardError.find("FAILED"), exported.standardError.rfind("FAILED")) << Output(exported);
  // The file that met the full disk is not counted as failed but among the 3 of 5 that are left,
  // since the same command can still write it later.
  EXPECT_TRUE(Contains(exported.standardOutput, "Wrote 2 files (500.0 KiB), skipped 0, failed 0, in "))
      << Output(exported);
  EXPECT_TRUE(Contains(exported.standardOutput, "Stopped: no space is left in " + out +
                                                    ", with 3 of 5 files left: each file was handled whole or not "
                                                    "at all; the same command continues\n"))
      << Output(exported);
  EXPECT_FALSE(Contains(Output(exported), ".partial-")) << Output(exported);
  // What had been written of the third file is gone, under any name. The extra parentheses keep
  // the macro from taking the comma between the braces for the end of its argument.
  EXPECT_EQ((std::vector<std::string>{ uuids[0], uuids[1] }), ListDirectory(out));
}


namespace
{
  // strictRoot accepts only an array or an object at the top, so a bare word or number is no valid
  // report. A parse error is recorded without ending the test: the caller goes on with whatever
  // was read, and its own checks may fail as well.
  Json::Value ParseJson(const std::string& text)
  {
    Json::CharReaderBuilder builder;
    builder["strictRoot"] = true;
    // newCharReader hands over ownership, hence the unique_ptr.
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
    {
      ADD_FAILURE() << "not JSON: " << errors << "\n" << text;
    }
    return root;
  }
}


// For scripts: what ls and check print, read by a JSON parser, with the passwords hidden before they are escaped
TEST_F(ToolCommands, LsAndCheckPrintJsonThatAParserReads)
{
  // b-uuid is stored before a-uuid, so the order expected below is that of the uuids and not that
  // of storing.
  ASSERT_EQ(
      0, Run({ "put", "b-uuid", WriteFile(directory_.Path(), "in/b", "12345"), "--type", "2", "--any-uuid" }).exitCode);
  ASSERT_EQ(0, Run({ "put", "a-uuid", WriteFile(directory_.Path(), "in/a", ""), "--any-uuid" }).exitCode);

  const ProcessResult listed = Run({ "ls", "--json" });
  ASSERT_EQ(0, listed.exitCode) << Output(listed);
  const Json::Value files = ParseJson(listed.standardOutput);
  ASSERT_TRUE(files.isArray()) << listed.standardOutput;
  ASSERT_EQ(2u, files.size()) << listed.standardOutput;
  EXPECT_EQ("a-uuid", files[0]["uuid"].asString());
  EXPECT_EQ(1, files[0]["type"].asInt());
  EXPECT_EQ(0u, files[0]["size"].asUInt64());
  EXPECT_EQ("b-uuid", files[1]["uuid"].asString());
  EXPECT_EQ(2, files[1]["type"].asInt());
  EXPECT_EQ(5u, files[1]["size"].asUInt64());
  // A type nobody stored gives a list without entries, which a parser still has to be able to
  // read, and not a sentence for people.
  EXPECT_TRUE(ParseJson(Run({ "ls", "--json", "--type", "7" }).standardOutput).empty());

  // The quotation mark is the point: JSON writes it as \", so the escaped text holds
  // se\"cret-long, in which a search for the password itself would find nothing.
  const std::string password = "se\"cret-long";
  const std::string quoted = WriteFile(
      directory_.Path(), "quoted.json",
      TolvaneTestSupport::MakeConfiguration(database_.GetConnectionString() + ";Pwd={" + password + "}", 0, 0));
  const ProcessResult checked = RunTool({ "check", quoted, "--json" });
  EXPECT_EQ(0, checked.exitCode) << Output(checked);
  const Json::Value report = ParseJson(checked.standardOutput);
  EXPECT_EQ("passed", report["Result"].asString()) << checked.standardOutput;
  // A position of 0 means that the text starts with these words; the version behind them is left
  // open.
  EXPECT_EQ(0u, report["Database"].asString().find("SQLite 3.")) << checked.standardOutput;
  EXPECT_EQ(0u, report["create"].asString().find("ok, ")) << checked.standardOutput;
  EXPECT_TRUE(Contains(report["Connection string"].asString(), "Pwd=***")) << checked.standardOutput;
  // Searched in the raw output. The piece after the quotation mark reads the same escaped or not,
  // so it would be found in either form.
  EXPECT_FALSE(Contains(checked.standardOutput, "cret-long")) << checked.standardOutput;

  // A failure is a report too: the log lines join the text of the row they explain
  const std::string noFile =
      WriteFile(directory_.Path(), "no-file.json",
                TolvaneTestSupport::MakeConfiguration(
                    "Driver={SQLite3};Database=" + directory_.Path("none/x.db") + ";NoCreat=1", 0, 0));
  const ProcessResult failed = RunTool({ "check", noFile, "--json" });
  // The status is still that of the error, 11, while standard output holds a complete report.
  EXPECT_EQ(11, failed.exitCode) << Output(failed);
  const Json::Value failure = ParseJson(failed.standardOutput);
  EXPECT_EQ("FAILED at start-up", failure["Result"].asString()) << failed.standardOutput;
  EXPECT_TRUE(Contains(failure["Start-up"].asString(), "FAILED after ")) << failed.standardOutput;
  // The log line stands inside the same JSON string, after a line break, instead of on a line of
  // its own that would make the output unreadable for a parser.
  EXPECT_TRUE(Contains(failure["Start-up"].asString(), "\n[ERROR] ")) << failed.standardOutput;
}


// The server's pool is the server's: one command on one file needs one connection
TEST_F(ToolCommands, ASingleFileCommandOpensOneConnectionWhateverThePool)
{
  // Written out here to set the pool size to 4. The connection string is put between the quotes as
  // it is, so it must not contain a character that JSON would escape.
  const std::string pooled =
      WriteFile(directory_.Path(), "pooled.json",
                "{ \"Odbc\": { \"EnableStorage\": true, \"ConnectionPoolSize\": 4, \"StorageConnectionString\": \"" +
                    database_.GetConnectionString() + "\" } }");
  const std::string uuid = "00000000-0000-4000-8000-000000000001";
  const std::string file = WriteFile(directory_.Path(), "in", "content");
  const std::regex opened("\\[INFO\\] Creating an ODBC connection");

  // In this order each command finds what the former one left: put stores the file, get reads it
  // and rm removes it. The configuration is already in place, so RunTool is used.
  for (const std::vector<std::string>& arguments : { std::vector<std::string>{ "put", pooled, uuid, file, "--verbose" },
                                                     { "get", pooled, uuid, "-o", directory_.Path("out"), "--verbose" },
                                                     { "rm", pooled, uuid, "--verbose" } })
  {
    const ProcessResult result = RunTool(arguments);
    EXPECT_EQ(0, result.exitCode) << Output(result);
    const std::string& log = result.standardError;
    // Counts the matches by walking from the first to the default-constructed iterator, which
    // marks the end. The iterators refer to the text and the expression without copying them, so
    // both are named objects that outlive the count.
    EXPECT_EQ(1, std::distance(std::sregex_iterator(log.begin(), log.end(), opened), std::sregex_iterator()))
        << Output(result);
  }

  // check opens them as the server would
  const ProcessResult check = RunTool({ "check", pooled, "--verbose" });
  // check prints the log within its report on standard output and folds equal lines into one with
  // a count: the pool of 4 shows as "(logged 4 times)".
  EXPECT_TRUE(std::regex_search(check.standardOutput,
                                std::regex("\\[INFO\\] Creating an ODBC connection[^\n]*\\(logged 4 times\\)")))
      << Output(check);
}
