// Every ODBC call that a create, a read or a remove makes is failed in turn,
// through the real shared object loaded by the substitute host, over a real
// database: the callback must return a code that says what happened, the table
// must hold the whole file or nothing, and the plug-in must serve again by itself.

#include "OdbcFaultInjection.h"

#include <Operation.h>
#include <StoragePluginHost.h>
#include <StoredContent.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace TolvaneTestSupport;
using OdbcFaultInjection::DiagnosticRecord;
using OdbcFaultInjection::ScriptedCall;

namespace
{

  // Two pieces, read back or sent where the driver takes a file at execution
  const size_t FILE_SIZE = 1024 * 1024 + 1;

  // Read by PostgreSQL in three slices cut by the server (StorageAreaReads)
  const size_t SLICED_FILE_SIZE = 16 * 1024 * 1024 + 1;

  // Where the operation under test starts from
  enum class Start
  {
    PreparedConnection, // every statement already prepared on the open connection
    LostConnection      // the previous operation lost the link: reconnect, then prepare
  };

  const char* ToString(Start start)
  {
    return (start == Start::PreparedConnection ? "on a prepared connection" : "after a lost connection");
  }


  enum class CallKind
  {
    Local,   // answered by the driver manager or the driver
    Release, // frees a handle: the real call runs, so that a leak found is the library's
    Database // does work in the database, whose answer may be lost on the way back
  };

  struct Function
  {
    const char* name;
    CallKind kind;
  };

  // Every interposed function that can be scripted
  const Function FUNCTIONS[] = { { "SQLAllocHandle", CallKind::Local },    { "SQLFreeHandle", CallKind::Release },
                                 { "SQLDriverConnect", CallKind::Local },  { "SQLDisconnect", CallKind::Release },
                                 { "SQLSetConnectAttr", CallKind::Local }, { "SQLGetConnectAttr", CallKind::Local },
                                 { "SQLGetInfo", CallKind::Local },        { "SQLEndTran", CallKind::Database },
                                 { "SQLPrepare", CallKind::Local },        { "SQLBindParameter", CallKind::Local },
                                 { "SQLExecute", CallKind::Database },     { "SQLParamData", CallKind::Database },
                                 { "SQLPutData", CallKind::Database },     { "SQLExecDirect", CallKind::Database },
                                 { "SQLTables", CallKind::Local },         { "SQLNumResultCols", CallKind::Local },
                                 { "SQLColAttribute", CallKind::Local },   { "SQLFetch", CallKind::Database },
                                 { "SQLGetData", CallKind::Database },     { "SQLCloseCursor", CallKind::Local } };


  const int32_t DATABASE_ENGINE = 11;
  const int32_t DATABASE_UNAVAILABLE = 36;
  const int32_t CANNOT_SERIALIZE = 42;

  const DiagnosticRecord LINK_FAILURE = { "08S01", 0, "Injected communication link failure" };

  struct Fault
  {
    const char* name;
    DiagnosticRecord diagnostic;
    bool linkLost;           // from the failing call on, the driver reports the connection dead
    bool workDone;           // the database did the work; only its answer is lost
    std::set<int32_t> codes; // what the host may be told
    int32_t atExecution;     // what it is told when SQLExecute fails so
  };

  // A conflict is repeated (it never reaches the host with retries left); one
  // at the end of a read that has its whole content keeps the read.
  const Fault FAULTS[] = {
    { "engine error", { "HY000", 1, "Injected engine error" }, false, false, { 0, DATABASE_ENGINE }, DATABASE_ENGINE },
    { "serialization conflict",
      { "40001", 0, "Injected serialization failure" },
      false,
      false,
      { 0, DATABASE_ENGINE },
      0 },
    { "lost link", LINK_FAILURE, true, false, { 0, DATABASE_ENGINE, DATABASE_UNAVAILABLE }, DATABASE_UNAVAILABLE },
    { "lost reply", LINK_FAILURE, true, true, { 0, DATABASE_ENGINE, DATABASE_UNAVAILABLE }, DATABASE_UNAVAILABLE }
  };

  bool Applies(const Fault& fault, const Function& function)
  {
    return !fault.workDone || function.kind == CallKind::Database;
  }


  struct Injection
  {
    const Fault* fault;
    const Function* function;
    unsigned int call; // counted from 1 within the operation
  };

  std::string Describe(Operation operation, Start start, const Injection* injection)
  {
    std::ostringstream text;
    text << ToString(operation) << " " << ToString(start);
    if (injection == nullptr)
    {
      text << ", without fault";
    }
    else
    {
      text << ", " << injection->fault->name << " at call " << injection->call << " of " << injection->function->name;
    }
    return text.str();
  }


  typedef std::map<std::string, unsigned int> CallCounts;

  CallCounts CountCalls()
  {
    CallCounts counts;
    for (const Function& function : FUNCTIONS)
    {
      counts[function.name] = OdbcFaultInjection::GetCallCount(function.name);
    }
    return counts;
  }


  int CountFailures()
  {
    const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int i = 0; i < result.total_part_count(); i++)
    {
      failures += (result.GetTestPartResult(i).failed() ? 1 : 0);
    }
    return failures;
  }


  class StorageFaultInjection : public testing::TestWithParam<Product>
  {
  protected:
    StorageFaultInjection() :
      database_(GetParam())
    {
    }

    // A run without fault counts the calls of each function; then call N of
    // each function fails in turn, N = 1 ... that count, with each fault. An
    // injected run is the clean run up to its fault, so call count + 1 is
    // never reached: the clean run is that last case.
    void FailEveryCallOf(Operation operation, const std::string& hostVersion = "mainline")
    {
      hostVersion_ = hostVersion;
      for (Start start : { Start::PreparedConnection, Start::LostConnection })
      {
        const CallCounts calls = RunCase(operation, start, nullptr);

        for (const Fault& fault : FAULTS)
        {
          for (const Function& function : FUNCTIONS)
          {
            for (unsigned int call = 1; Applies(fault, function) && call <= calls.at(function.name); call++)
            {
              if (HasFatalFailure())
              {
                return; // the start itself fails: every further case would repeat it
              }

              const Injection injection = { &fault, &function, call };
              RunCase(operation, start, &injection);
            }
          }
        }
      }

      // The layer is worthless if the plug-in's calls bypass it
      EXPECT_GT(faultsInjected_, 0u);

      std::cout << "Faults injected into " << ToString(operation) << "s on " << ToString(GetParam()) << " (host "
                << hostVersion << ")"
                << ": " << faultsInjected_ << "; codes returned:";
      for (const auto& code : codes_)
      {
        std::cout << " " << code.first << " (" << code.second << " times)";
      }
      std::cout << std::endl;
    }

  private:
    // One life of the plug-in around the operation; returns its calls per function
    CallCounts RunCase(Operation operation, Start start, const Injection* injection)
    {
      const std::string label = Describe(operation, start, injection) + ", host " + hostVersion_;
      SCOPED_TRACE(label);
      const int failuresBefore = CountFailures();

      const unsigned int number = ++cases_;
      const std::string uuid = "file-" + std::to_string(number);
      const std::string content = MakeContent(FILE_SIZE, number);

      CallCounts calls;
      StoragePluginHost plugin(hostVersion_);
      TestHostServices& services = plugin.GetServices();

      OdbcFaultInjection::Reset();
      EXPECT_EQ(0, plugin.Start(MakeConfiguration(database_.GetConnectionString(), 1, 0))) << plugin.DumpLog();
      if (OdbcFaultInjection::GetCallCount("SQLDriverConnect") == 0)
      {
        ADD_FAILURE() << "The plug-in's ODBC calls bypass the fault-injection layer";
        return calls;
      }

      PrepareStart(plugin.Get(), operation, start, uuid, content);
      if (HasFatalFailure())
      {
        std::cout << label << ": the start failed\n" << plugin.DumpLog();
        return calls;
      }

      OdbcFaultInjection::Reset();
      if (injection != nullptr)
      {
        Arm(*injection);
      }

      const TolvaneHost::ReadResult result = Run(plugin.Get(), operation, uuid, content);
      calls = CountCalls();
      OdbcFaultInjection::Reset();
      CheckCode(injection, calls, result.code);

      if (operation == Operation::Read && result.code == 0)
      {
        EXPECT_TRUE(result.content == content) << "a read that succeeded gave other bytes";
      }

      CheckStored(operation, result.code, uuid, content);

      // Until the plug-in disconnects, a lost link stays lost
      const bool linkStillLost = (injection != nullptr && injection->fault->linkLost && calls["SQLDisconnect"] == 0);
      CheckServesAgain(plugin.Get(), number, linkStillLost);
      EXPECT_EQ(0u, services.GetOutstandingMemoryBuffers());

      if (CountFailures() != failuresBefore)
      {
        std::cout << label << ": code " << result.code << "\n" << plugin.DumpLog();
      }

      plugin.Get().Unload();
      EXPECT_EQ(services.GetConfigurationHandOuts(), services.GetConfigurationReleases());
      EXPECT_EQ(0u, TolvaneHost::HostServices::GetForeignReleases());
      return calls;
    }


    static void Arm(const Injection& injection)
    {
      const Fault& fault = *injection.fault;
      const bool forwarded = (fault.workDone || injection.function->kind == CallKind::Release);
      OdbcFaultInjection::ScriptCall(injection.function->name, injection.call,
                                     ScriptedCall{ SQL_ERROR, { fault.diagnostic }, forwarded });
      if (fault.linkLost)
      {
        OdbcFaultInjection::AnswerConnectionDead(true);
      }
    }


    void CheckCode(const Injection* injection, const CallCounts& calls, int32_t code)
    {
      if (injection == nullptr)
      {
        EXPECT_EQ(0, code);
        return;
      }

      EXPECT_GE(calls.at(injection->function->name), injection->call) << "the fault was not reached";
      EXPECT_EQ(1u, injection->fault->codes.count(code)) << "code " << code;
      if (std::string(injection->function->name) == "SQLExecute")
      {
        EXPECT_EQ(injection->fault->atExecution, code);
      }
      faultsInjected_++;
      codes_[code]++;
    }


    // The call's code once it answers anything but a conflict, or a conflict a few times over
    template <typename Call>
    static int32_t RepeatedAfterConflicts(Call call)
    {
      int32_t code = call();
      for (unsigned int repetition = 0; code == CANNOT_SERIALIZE && repetition < 5; repetition++)
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * (repetition + 1)));
        code = call();
      }
      return code;
    }


    // Statements prepared, the file in place for a read or a remove, and for a
    // lost connection, an operation that lost its link just before
    static void PrepareStart(TolvaneHost::PluginHost& host,
                             Operation operation,
                             Start start,
                             const std::string& uuid,
                             const std::string& content)
    {
      // Not under test: a conflict that the server reports when other tests' serializable
      // transactions fill its memory of them is repeated, as a host repeats a 42
      ASSERT_EQ(0, RepeatedAfterConflicts([&] { return host.Create("warm-up", "warm-up", DICOM); }));
      ASSERT_EQ(0, RepeatedAfterConflicts([&] { return host.Read("warm-up", DICOM).code; }));
      ASSERT_EQ(0, RepeatedAfterConflicts([&] { return host.Remove("warm-up", DICOM); }));

      if (operation != Operation::Create)
      {
        ASSERT_EQ(0, host.Create(uuid, content, DICOM));
      }

      if (start == Start::LostConnection)
      {
        OdbcFaultInjection::ScriptNextCall("SQLExecute", ScriptedCall{ SQL_ERROR, { LINK_FAILURE }, false });
        OdbcFaultInjection::AnswerConnectionDead(true);
        ASSERT_EQ(DATABASE_UNAVAILABLE, host.Read("warm-up", DICOM).code);
      }
    }


    static TolvaneHost::ReadResult
    Run(TolvaneHost::PluginHost& host, Operation operation, const std::string& uuid, const std::string& content)
    {
      switch (operation)
      {
        case Operation::Create:
          return { host.Create(uuid, content, DICOM), "" };
        case Operation::Read:
          return host.Read(uuid, DICOM);
        default:
          return { host.Remove(uuid, DICOM), "" };
      }
    }


    void CheckStored(Operation operation, int32_t code, const std::string& uuid, const std::string& content) const
    {
      const Stored stored = LookupStored(database_, uuid, content);
      if (operation == Operation::Remove && code == 0)
      {
        EXPECT_EQ(Stored::Nothing, stored) << "a remove that succeeded left " << ToString(stored);
      }
      else if (operation == Operation::Read || (operation == Operation::Create && code == 0))
      {
        EXPECT_EQ(Stored::WholeFile, stored) << "code " << code << " left " << ToString(stored);
      }
      else
      {
        EXPECT_NE(Stored::OtherBytes, stored) << "code " << code;
      }
    }


    // Create, read and remove a small file; the first code that is not 0
    static int32_t RunProbe(TolvaneHost::PluginHost& host, const std::string& uuid, unsigned int seed)
    {
      const std::string content = MakeContent(1000, seed);
      int32_t code = host.Create(uuid, content, DICOM);
      if (code == 0)
      {
        const TolvaneHost::ReadResult read = host.Read(uuid, DICOM);
        EXPECT_TRUE(read.code != 0 || read.content == content) << "a read that succeeded gave other bytes";
        code = read.code;
      }
      return (code == 0 ? host.Remove(uuid, DICOM) : code);
    }


    // Without a restart, the next operations succeed. A link that the plug-in
    // has not dropped yet stays lost for the driver: the plug-in may need one
    // failed operation (36) to find out, as it would on a real network.
    static void CheckServesAgain(TolvaneHost::PluginHost& host, unsigned int number, bool linkStillLost)
    {
      const std::string uuid = "probe-" + std::to_string(number);
      if (linkStillLost)
      {
        OdbcFaultInjection::AnswerConnectionDead(true);
        const int32_t code = RunProbe(host, uuid + "-lost", number);
        OdbcFaultInjection::Reset();
        EXPECT_TRUE(code == 0 || code == DATABASE_UNAVAILABLE) << "code " << code << " while the link was lost";
      }

      EXPECT_EQ(0, RunProbe(host, uuid, number)) << "the plug-in does not serve again";
    }

  protected:
    TestDatabase database_;

  private:
    std::string hostVersion_;
    unsigned int cases_ = 0;
    unsigned int faultsInjected_ = 0;
    std::map<int32_t, unsigned int> codes_;
  };
}


TEST_P(StorageFaultInjection, CreateHitByAFailingCallStoresTheWholeFileOrNothing)
{
  FailEveryCallOf(Operation::Create);
}


TEST_P(StorageFaultInjection, ReadHitByAFailingCallGivesTheFileOrACodeAndAltersNothing)
{
  FailEveryCallOf(Operation::Read);
}


// Older hosts get a buffer from malloc: the sanitizer build finds one that a failure leaks
TEST_P(StorageFaultInjection, OlderReadHitByAFailingCallGivesTheFileOrACodeAndAltersNothing)
{
  FailEveryCallOf(Operation::Read, "1.8.2");
}


// Every call of a read in three slices failed in turn is too slow a table: the
// link lost between two slices stands for them
TEST_P(StorageFaultInjection, LinkLostBetweenSlicesHandsOutNothingAndTheNextReadSucceeds)
{
  if (GetParam() != Product::PostgreSQL)
  {
    GTEST_SKIP() << "only PostgreSQL reads in slices";
  }

  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database_.GetConnectionString(), 1, 0))) << plugin.DumpLog();
  const std::string content = MakeContent(SLICED_FILE_SIZE, 7);
  ASSERT_EQ(0, plugin.Get().Create("sliced", content, DICOM)) << plugin.DumpLog();

  // The length with the small files' content, the first slice, then the second one
  OdbcFaultInjection::Reset();
  OdbcFaultInjection::ScriptCall("SQLExecute", 3, ScriptedCall{ SQL_ERROR, { LINK_FAILURE }, false });
  OdbcFaultInjection::AnswerConnectionDead(true);
  const TolvaneHost::ReadResult lost = plugin.Get().ReadWhole("sliced", DICOM);
  const unsigned int executions = OdbcFaultInjection::GetCallCount("SQLExecute");
  OdbcFaultInjection::Reset();

  EXPECT_EQ(DATABASE_UNAVAILABLE, lost.code) << plugin.DumpLog();
  EXPECT_TRUE(lost.content.empty());
  EXPECT_EQ(3u, executions);
  EXPECT_EQ(0u, plugin.GetServices().GetOutstandingMemoryBuffers());

  const TolvaneHost::ReadResult read = plugin.Get().ReadWhole("sliced", DICOM);
  ASSERT_EQ(0, read.code) << plugin.DumpLog();
  EXPECT_TRUE(content == read.content);
}


TEST_P(StorageFaultInjection, RemoveHitByAFailingCallRemovesTheWholeFileOrNothing)
{
  FailEveryCallOf(Operation::Remove);
}


// A commit whose answer is lost may have been done: the plug-in looks on a new
// connection, and a create whose file is there with its size succeeded, so
// that a host trying again never meets its own file as a duplicate. The look-up
// is repeated after a conflict as any operation is.
TEST_P(StorageFaultInjection, CreateWhoseCommitLostItsLinkSucceedsOnlyWhenTheFileIsStored)
{
  const DiagnosticRecord CONFLICT = { "40001", 0, "Injected serialization failure" };
  // With one repetition after a conflict
  const struct
  {
    const char* uuid;
    bool committed;
    unsigned int lookUpConflicts; // the look-up's first executions fail so
    int32_t code;
    Stored stored;
    unsigned int executions; // the create's and the look-ups'
  } cases[] = { { "committed", true, 0, 0, Stored::WholeFile, 2 },
                { "not-committed", false, 0, DATABASE_UNAVAILABLE, Stored::Nothing, 2 },
                { "look-up-conflicting-once", true, 1, 0, Stored::WholeFile, 3 },
                { "look-up-conflicting-twice", true, 2, DATABASE_UNAVAILABLE, Stored::WholeFile, 3 } };

  TestDatabase database(GetParam());
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString(), 1, 0))) << plugin.DumpLog();

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.uuid);
    const std::string uuid = c.uuid;
    const std::string content = MakeContent(FILE_SIZE, c.committed);

    OdbcFaultInjection::Reset();
    OdbcFaultInjection::ScriptNextCall("SQLEndTran", ScriptedCall{ SQL_ERROR, { LINK_FAILURE }, c.committed });
    for (unsigned int conflict = 0; conflict < c.lookUpConflicts; conflict++)
    {
      // After the create's own execution
      OdbcFaultInjection::ScriptCall("SQLExecute", 2 + conflict, ScriptedCall{ SQL_ERROR, { CONFLICT }, false });
    }
    EXPECT_EQ(c.code, plugin.Get().Create(uuid, content, DICOM)) << plugin.DumpLog();
    EXPECT_EQ(1u, OdbcFaultInjection::GetCallCount("SQLDriverConnect")) << "the connection was not replaced";
    EXPECT_EQ(c.executions, OdbcFaultInjection::GetCallCount("SQLExecute"));
    OdbcFaultInjection::Reset();
    EXPECT_EQ(c.stored, LookupStored(database, uuid, content));
  }
  EXPECT_TRUE(plugin.HasLogged(TolvaneHost::LogLevel::Warning,
                               "The link to the database was lost while a create was being committed, and the file "
                               "is stored with its size: the create succeeded"))
      << plugin.DumpLog();
  EXPECT_TRUE(plugin.HasLoggedStartingWith(
      "Serialization conflict, repeating the look-up of a create whose commit lost its link (repetition 1 of 1)"))
      << plugin.DumpLog();
}


INSTANTIATE_TEST_SUITE_P(Products,
                         StorageFaultInjection,
                         testing::Values(Product::SQLite, Product::PostgreSQL, Product::MariaDB),
                         [](const testing::TestParamInfo<Product>& info) { return ToString(info.param); });
