/*
 * Checks how the statements of DatabaseManager compile, cache, execute, read and clean up, using a
 * memory back-end that records its calls as text. A test builds a scene, creates a statement,
 * declares its parameter types, executes it with a Dictionary and reads the rows. It often calls
 * Forget() to drop what was recorded so far, then compares the exact order of the remaining events
 * and log entries. The scene is declared first in each test, so it outlives the statements and
 * transactions that use its manager.
 */
#include "ManagerOnMemory.h"
#include <ExpectThrows.h>

#include <Framework/Common/ImplicitTransaction.h>

#include <gtest/gtest.h>

#include <limits>

using namespace TolvaneDatabases;
using Tolvane::ErrorCode;
using Tolvane::Logging::LogLevel_ERROR;
using Tolvane::Logging::LogLevel_TRACE;
using TolvaneTestSupport::CatchTolvaneException;
using TolvaneTestSupport::ExpectThrows;
using TolvaneTestSupport::LogEntry;

typedef std::vector<std::string> Events;
typedef std::vector<LogEntry> Entries;

namespace
{
  const char* const SELECT_SQL = "SELECT content FROM StorageArea WHERE uuid=${uuid} AND type=${type}";
  // The form in which the back-end sees SELECT_SQL, with the named parameters numbered in order of
  // appearance. Rows are registered under this text, so it has to change together with SELECT_SQL.
  const char* const SELECT_RENDERED = "SELECT content FROM StorageArea WHERE uuid=$1 AND type=$2";
  // Both locations name the same file and differ only by line, which is enough to make them
  // separate cache keys.
  const StatementLocation SELECT_LOCATION("Storage.cpp", 30);
  const StatementLocation OTHER_SELECT_LOCATION("Storage.cpp", 31);

  // The number after # is given by the back-end in order of compilation and returns in the execute
  // and free events. The brackets show the declared types, so this text matches only if
  // DeclareSelectTypes() ran before the first execution.
  const char* const COMPILE_SELECT_1 =
      "compile #1: SELECT content FROM StorageArea WHERE uuid=$1 AND type=$2 [uuid:Utf8String, type:Integer64]";

  const char* const CREATING_IMPLICIT = "Automatically creating an implicit database transaction";
  const char* const COMMITTING_IMPLICIT = "Committing an implicit database transaction";
  const char* const NOT_EXECUTED = "Accessing the results of a statement without having executed it";


  // Has to run before the first execution: compiling consumes the query, and types declared later
  // have no effect.
  void DeclareSelectTypes(DatabaseManager::StatementBase& statement)
  {
    statement.SetParameterType("uuid", ValueType_Utf8String);
    statement.SetParameterType("type", ValueType_Integer64);
  }


  // The type is the same everywhere, so the uuid alone tells one execution from another in the
  // events.
  void FillSelect(Dictionary& parameters, const std::string& uuid)
  {
    parameters.SetUtf8Value("uuid", uuid);
    parameters.SetIntegerValue("type", 1);
  }


  // One read at SELECT_LOCATION, with the statement left to the caller
  std::unique_ptr<DatabaseManager::CachedStatement> Select(DatabaseManager& manager, const std::string& uuid)
  {
    // Returned by pointer so that the test decides when the destructor runs, since that is when an
    // implicit transaction is committed and the result is freed.
    std::unique_ptr<DatabaseManager::CachedStatement> statement(
        new DatabaseManager::CachedStatement(SELECT_LOCATION, manager, SELECT_SQL));
    DeclareSelectTypes(*statement);

    Dictionary parameters;
    FillSelect(parameters, uuid);
    statement->Execute(parameters);
    return statement;
  }


  // The first compilation fails with each code; the second execution never
  // compiles the consumed query again
  template <typename MakeStatement>
  void ExpectNoSecondExecutionAfterAFailedCompilation(MakeStatement makeStatement)
  {
    // The failure code decides what the second execution meets. After a serialization failure the
    // transaction is still open and is ended by the refusal; after an engine error it is already
    // gone, so the refusal causes no event.
    const struct
    {
      ErrorCode code;
      const char* details;
      Events events;
    } cases[] = {
      // The transaction was kept for its rollback; the refusal goes through the error reaction
      { Tolvane::ErrorCode_DatabaseCannotSerialize, "No compiled statement to execute", { "end ReadWrite" } },
      // The error reaction has already ended the statement's transaction
      { Tolvane::ErrorCode_DatabaseEngine, "The transaction of this statement has ended", {} },
    };

    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.code);
      ManagerOnMemory scene;
      DatabaseManager::Transaction transaction(*scene.manager, TransactionType_ReadWrite);
      auto statement = makeStatement(*scene.manager);
      DeclareSelectTypes(*statement);
      scene.backend.Fail(MemoryCall_Compile, c.code);

      Dictionary parameters;
      FillSelect(parameters, "a");
      EXPECT_EQ(c.code, CatchTolvaneException([&] { statement->Execute(parameters); }).GetErrorCode());
      // The back-end records the call even though it fails, so one event means one attempt to
      // compile.
      EXPECT_EQ(1u, scene.backend.CountEvents(COMPILE_SELECT_1));

      scene.Forget();
      ExpectThrows(Tolvane::ErrorCode_BadSequenceOfCalls, c.details, [&] { statement->Execute(parameters); });

      // A renewed compilation would show up in this list, which is why the events were cleared
      // just before the second execution.
      EXPECT_EQ(c.events, scene.backend.GetEvents());
    }
  }


  // Reaches the protected part of the statements
  class BareStatement : public DatabaseManager::StatementBase
  {
  public:
    explicit BareStatement(DatabaseManager& manager) :
      StatementBase(manager)
    {
    }

    using StatementBase::SetQuery;
    using StatementBase::SetResult;

  private:
    // The test with this class only sets queries, types and results; reaching this throw would
    // mean that one of those calls started to compile.
    IPrecompiledStatement& Compile(const Query*) override
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_NotImplemented);
    }
  };
}


TEST(StatementLocation, OrdersByLineThenByFileText)
{
  // A separate array gives the same text at an address other than that of the literal. Comparing
  // pointers instead of text would put one of the two before the other, and one of the last two
  // order checks would fail.
  const char sameText[] = "a.cpp";

  // The line decides first: z.cpp at 1 comes before a.cpp at 2 although its name sorts later.
  EXPECT_TRUE(StatementLocation("z.cpp", 1) < StatementLocation("a.cpp", 2));
  EXPECT_TRUE(StatementLocation("a.cpp", 2) < StatementLocation("b.cpp", 2));
  EXPECT_FALSE(StatementLocation("b.cpp", 2) < StatementLocation("a.cpp", 2));
  EXPECT_FALSE(StatementLocation(sameText, 2) < StatementLocation("a.cpp", 2));
  EXPECT_FALSE(StatementLocation("a.cpp", 2) < StatementLocation(sameText, 2));

  // The check of the line counts back from its own position to this macro, so nothing may be
  // inserted between here and that check.
  const StatementLocation here = STATEMENT_FROM_HERE;
  EXPECT_STREQ(__FILE__, here.GetFile());
  EXPECT_EQ(__LINE__ - 2, here.GetLine());
}


TEST(CachedStatement, CompilesOncePerLocationAndReusesTheCacheAfterwards)
{
  ManagerOnMemory scene;
  // The returned pointer is dropped at once, so the statement is destroyed here and its implicit
  // transaction committed. The compiled statement stays behind in the cache.
  Select(*scene.manager, "a");

  {
    DatabaseManager::CachedStatement statement(SELECT_LOCATION, *scene.manager, SELECT_SQL);
    // With a cache hit there is no query left to change, so even the unknown name is accepted. On
    // a statement that still holds its query, an unknown name throws InexistentItem.
    statement.SetParameterType("uuid", ValueType_Integer64); // no effect on the compiled statement
    statement.SetParameterType("missing", ValueType_Integer64);
    statement.SetReadOnly(true);

    Dictionary parameters;
    FillSelect(parameters, "b");
    statement.Execute(parameters);
  }

  EXPECT_EQ(1u, scene.backend.CountEvents(COMPILE_SELECT_1));
  // The second object runs #1, the statement compiled for the first object, with its own
  // parameters.
  EXPECT_EQ(1u, scene.backend.CountEvents("execute #1 (uuid='b', type=1)"));
  EXPECT_EQ(Entries({ { LogLevel_TRACE, CREATING_IMPLICIT },
                      { LogLevel_TRACE, "Caching statement from Storage.cpp:30" },
                      { LogLevel_TRACE, COMMITTING_IMPLICIT },
                      { LogLevel_TRACE, CREATING_IMPLICIT },
                      { LogLevel_TRACE, "Reusing cached statement from Storage.cpp:30" },
                      { LogLevel_TRACE, COMMITTING_IMPLICIT } }),
            scene.log.GetEntries());
}


TEST(CachedStatement, EqualSqlAtTwoLocationsGetsTwoCacheEntries)
{
  ManagerOnMemory scene;
  DatabaseManager::Transaction transaction(*scene.manager, TransactionType_ReadOnly);

  // The first pass compiles #1, the second compiles #2 for its own location, and the third finds
  // #1 again. Each object is destroyed before the next is built, so the third pass can look up
  // what the first one cached.
  for (const StatementLocation& location : { SELECT_LOCATION, OTHER_SELECT_LOCATION, SELECT_LOCATION })
  {
    DatabaseManager::CachedStatement statement(location, *scene.manager, SELECT_SQL);
    DeclareSelectTypes(statement);
    Dictionary parameters;
    FillSelect(parameters, "a");
    statement.Execute(parameters);
  }

  transaction.Commit();

  EXPECT_EQ(1u, scene.backend.CountEvents(COMPILE_SELECT_1));
  EXPECT_EQ(
      1u,
      scene.backend.CountEvents(
          "compile #2: SELECT content FROM StorageArea WHERE uuid=$1 AND type=$2 [uuid:Utf8String, type:Integer64]"));
  // The lookup comes after the commit: cached statements outlive the transaction in which they
  // were compiled.
  EXPECT_NE(scene.manager->LookupCachedStatement(SELECT_LOCATION),
            scene.manager->LookupCachedStatement(OTHER_SELECT_LOCATION));
}


TEST(CachedStatement, OutsideATransactionRunsInAnImplicitOneCommittedAtDestruction)
{
  ManagerOnMemory scene;
  std::unique_ptr<DatabaseManager::CachedStatement> statement(Select(*scene.manager, "a"));

  EXPECT_EQ(Events({ "open", "begin Implicit", COMPILE_SELECT_1, "execute #1 (uuid='a', type=1)" }),
            scene.backend.GetEvents());

  scene.Forget();
  statement.reset();

  // The commit comes before the result is freed. A StandaloneStatement does it the other way
  // round, so this order belongs to the cached kind.
  EXPECT_EQ(Events({ "commit Implicit", "end Implicit", "free result" }), scene.backend.GetEvents());
  EXPECT_EQ(Entries({ { LogLevel_TRACE, COMMITTING_IMPLICIT } }), scene.log.GetEntries());
}


TEST(CachedStatement, InsideATransactionRunsInItAndCommitsNothingAtDestruction)
{
  ManagerOnMemory scene;
  DatabaseManager::Transaction transaction(*scene.manager, TransactionType_ReadOnly);

  // The statement is destroyed at the end of this line. That frees its result but leaves the
  // surrounding transaction open for the explicit commit below.
  Select(*scene.manager, "a");

  EXPECT_EQ(Events({ "open", "begin ReadOnly", COMPILE_SELECT_1, "execute #1 (uuid='a', type=1)", "free result" }),
            scene.backend.GetEvents());
  EXPECT_FALSE(scene.log.Contains(LogLevel_TRACE, CREATING_IMPLICIT));

  scene.Forget();
  transaction.Commit();
  EXPECT_EQ(Events({ "commit ReadOnly", "end ReadOnly" }), scene.backend.GetEvents());
}


TEST(CachedStatement, ReadingBeforeExecutionLogsThrowsAndDropsTheTransaction)
{
  ManagerOnMemory scene;
  DatabaseManager::Transaction transaction(*scene.manager, TransactionType_ReadOnly);
  DatabaseManager::CachedStatement statement(SELECT_LOCATION, *scene.manager, SELECT_SQL);
  scene.Forget();

  // The reason is written to the log only; the exception carries just the code.
  Tolvane::TolvaneException e = CatchTolvaneException([&] { statement.IsDone(); });

  EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls, e.GetErrorCode());
  EXPECT_FALSE(e.HasDetails());
  EXPECT_EQ(Entries({ { LogLevel_ERROR, NOT_EXECUTED } }), scene.log.GetEntries());
  // An end without a commit before it: the misuse costs the caller the open transaction, although
  // no statement had run.
  EXPECT_EQ(Events({ "end ReadOnly" }), scene.backend.GetEvents());
}


TEST(CachedStatement, ReadsTheRowsOfItsResult)
{
  ManagerOnMemory scene;
  // The rows mix types to cover each kind of read. The binary value gets its length of 3
  // explicitly, because a string built from the bare literal would stop at the embedded zero byte.
  scene.backend.SetRows(SELECT_RENDERED,
                        {
                            { MemoryInteger(42), MemoryText("first"), MemoryNull() },
                            { MemoryInteger(-7), MemoryBinary(std::string("b\0n", 3)), MemoryInteger(0) },
                        });

  std::unique_ptr<DatabaseManager::CachedStatement> statement(Select(*scene.manager, "a"));

  // Executing leaves the result on its first row, so reading starts without a call to Next().
  ASSERT_FALSE(statement->IsDone());
  EXPECT_EQ(3u, statement->GetResultFieldsCount());
  EXPECT_EQ(42, statement->ReadInteger64(0));
  EXPECT_EQ(42, statement->ReadInteger32(0));
  EXPECT_EQ("first", statement->ReadString(1));
  EXPECT_FALSE(statement->IsNull(0));
  EXPECT_TRUE(statement->IsNull(2));
  EXPECT_EQ(ValueType_Null, statement->GetResultField(2).GetType());

  statement->Next();
  ASSERT_FALSE(statement->IsDone());
  EXPECT_EQ(-7, statement->ReadInteger64(0));
  EXPECT_EQ(std::string("b\0n", 3), statement->ReadString(1));

  statement->Next();
  EXPECT_TRUE(statement->IsDone());
}


TEST(CachedStatement, ReadInteger32RefusesValuesOutsideThe32BitRange)
{
  // The limits are -2147483648 and 2147483647, each tried together with its neighbour outside. The
  // largest 64-bit value has all of its low 32 bits set and would turn into -1 if it were merely
  // truncated.
  const struct
  {
    int64_t value;
    bool fits;
  } cases[] = {
    { 2147483647, true },
    { -2147483648LL, true },
    { 2147483648LL, false },
    { -2147483649LL, false },
    { std::numeric_limits<int64_t>::max(), false },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.value);
    ManagerOnMemory scene;
    // The scene is new for each value, so a refused read cannot influence the next case.
    scene.backend.SetRows(SELECT_RENDERED, { { MemoryInteger(c.value) } });
    std::unique_ptr<DatabaseManager::CachedStatement> statement(Select(*scene.manager, "a"));

    if (c.fits)
    {
      EXPECT_EQ(c.value, statement->ReadInteger32(0));
    }
    else
    {
      ExpectThrows(Tolvane::ErrorCode_InternalError, "Integer overflow", [&] { statement->ReadInteger32(0); });
    }
  }
}


TEST(CachedStatement, TypedReadsRefuseFieldsOfAnotherType)
{
  const struct
  {
    MemoryValue field;
    bool readsAsInteger;
    bool readsAsString;
  } cases[] = {
    { MemoryInteger(1), true, false },
    { MemoryText("t"), false, true },
    { MemoryBinary("b"), false, true },
    { MemoryNull(), false, false },
  };

  // Only the refusals are checked here. For the null field both of them run on the same statement,
  // so the first refusal has to leave the result readable for the second.
  for (const auto& c : cases)
  {
    SCOPED_TRACE(EnumerationToString(c.field->GetType()));
    ManagerOnMemory scene;
    scene.backend.SetRows(SELECT_RENDERED, { { c.field } });
    std::unique_ptr<DatabaseManager::CachedStatement> statement(Select(*scene.manager, "a"));

    if (!c.readsAsInteger)
    {
      ExpectThrows(Tolvane::ErrorCode_InternalError, "The returned field is not of the correct type (Integer64)",
                   [&] { statement->ReadInteger64(0); });
    }

    if (!c.readsAsString)
    {
      ExpectThrows(Tolvane::ErrorCode_InternalError, "The returned field is not of the correct type (String)",
                   [&] { statement->ReadString(0); });
    }
  }
}


TEST(CachedStatement, TypedReadsPastTheLastRowThrowDatabaseEngineWithoutErrorReaction)
{
  ManagerOnMemory scene;
  DatabaseManager::Transaction transaction(*scene.manager, TransactionType_ReadOnly);
  std::unique_ptr<DatabaseManager::CachedStatement> statement(Select(*scene.manager, "a"));
  // No rows were registered for this query, so the result is already past its end after the
  // execution.
  ASSERT_TRUE(statement->IsDone());

  // These three reads run one after the other on the same statement and get the same code each
  // time, so none of them spoils the statement for the next.
  EXPECT_EQ(Tolvane::ErrorCode_DatabaseEngine,
            CatchTolvaneException([&] { statement->ReadInteger64(0); }).GetErrorCode());
  EXPECT_EQ(Tolvane::ErrorCode_DatabaseEngine,
            CatchTolvaneException([&] { statement->ReadInteger32(0); }).GetErrorCode());
  EXPECT_EQ(Tolvane::ErrorCode_DatabaseEngine, CatchTolvaneException([&] { statement->IsNull(0); }).GetErrorCode());

  // The back-end's own refusal goes through the error reaction
  EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls,
            CatchTolvaneException([&] { statement->ReadString(0); }).GetErrorCode());
  // The transaction was ended by the failed ReadString(), which leaves nothing to commit.
  EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls, CatchTolvaneException([&] { transaction.Commit(); }).GetErrorCode());
}


TEST(CachedStatement, ExpectedFieldTypesReachTheResultOnlyOnARow)
{
  ManagerOnMemory scene;
  scene.backend.SetRows(SELECT_RENDERED, { { MemoryBinary("content") } });
  std::unique_ptr<DatabaseManager::CachedStatement> statement(Select(*scene.manager, "a"));
  scene.Forget();

  // There is one row, so this call is made on a row and reaches the back-end. Next() then moves
  // past the end, and the same call is dropped without an exception: one event for two calls.
  statement->SetResultFieldType(0, ValueType_BinaryString);
  statement->Next();
  statement->SetResultFieldType(0, ValueType_BinaryString);

  EXPECT_EQ(Events({ "expect field 0 as BinaryString" }), scene.backend.GetEvents());
}


TEST(CachedStatement, FailedReadReactsByCode)
{
  // A serialization failure leaves the transaction open, so no end appears. An engine error ends
  // the transaction, and a lost connection also frees the compiled statement and closes.
  const struct
  {
    MemoryCall call;
    ErrorCode code;
    Events events; // from the failure to the statement's destruction
  } cases[] = {
    { MemoryCall_Next, Tolvane::ErrorCode_DatabaseCannotSerialize, { "free result" } },
    { MemoryCall_IsDone, Tolvane::ErrorCode_DatabaseEngine, { "end ReadOnly", "free result" } },
    // The result goes before the statement and the connection that it reads from
    { MemoryCall_Next, Tolvane::ErrorCode_DatabaseUnavailable, { "end ReadOnly", "free result", "free #1", "close" } },
    { MemoryCall_IsDone,
      Tolvane::ErrorCode_DatabaseUnavailable,
      { "end ReadOnly", "free result", "free #1", "close" } },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.call) + " failing with " + std::to_string(c.code));
    ManagerOnMemory scene;
    scene.backend.SetRows(SELECT_RENDERED, { { MemoryBinary("content") } });
    // Started on the manager directly, so no Transaction object is there whose destructor would
    // have to be considered in the events.
    scene.manager->StartTransaction(TransactionType_ReadOnly);
    std::unique_ptr<DatabaseManager::CachedStatement> statement(Select(*scene.manager, "a"));
    // Set after Select(), so that the failure hits the read below and not the preparation.
    scene.backend.Fail(c.call, c.code);
    scene.Forget();

    EXPECT_EQ(c.code, CatchTolvaneException(
                          [&]
                          {
                            if (c.call == MemoryCall_Next)
                            {
                              statement->Next();
                            }
                            else
                            {
                              statement->IsDone();
                            }
                          })
                          .GetErrorCode());

    // The destructor must run before the comparison, because in the cases that keep the connection
    // this is where the result is freed.
    statement.reset();
    EXPECT_EQ(c.events, scene.backend.GetEvents());
  }
}


TEST(CachedStatement, LostConnectionReleasesTheResultsOfEveryLiveStatement)
{
  ManagerOnMemory scene;
  scene.backend.SetRows(SELECT_RENDERED, { { MemoryBinary("content") } });
  std::unique_ptr<DatabaseManager::CachedStatement> reader(Select(*scene.manager, "a"));
  // Armed only after the reader has executed, so the failure hits the other statement.
  scene.backend.Fail(MemoryCall_Execute, Tolvane::ErrorCode_DatabaseUnavailable);
  scene.Forget();

  {
    DatabaseManager::CachedStatement other(OTHER_SELECT_LOCATION, *scene.manager, SELECT_SQL);
    DeclareSelectTypes(other);
    Dictionary parameters;
    FillSelect(parameters, "b");
    EXPECT_EQ(Tolvane::ErrorCode_DatabaseUnavailable,
              CatchTolvaneException([&] { other.Execute(parameters); }).GetErrorCode());
  }

  // No second begin appears: the other statement runs in the implicit transaction that the reader
  // still holds open. Its own execution failed and left no result, so the single freed result is
  // the reader's, released while the reader object is alive.
  EXPECT_EQ(
      Events(
          { "compile #2: SELECT content FROM StorageArea WHERE uuid=$1 AND type=$2 [uuid:Utf8String, type:Integer64]",
            "execute #2 (uuid='b', type=1)", "end Implicit", "free result", "free #1", "free #2", "close" }),
      scene.backend.GetEvents());

  // What is left of the first statement can only be destroyed
  EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls, CatchTolvaneException([&] { reader->IsDone(); }).GetErrorCode());
  Dictionary parameters;
  FillSelect(parameters, "c");
  EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls,
            CatchTolvaneException([&] { reader->Execute(parameters); }).GetErrorCode());
}


TEST(CachedStatement, ExecutingAgainRunsTheSameCompiledStatementWithNewParameters)
{
  ManagerOnMemory scene;
  scene.backend.SetRows(SELECT_RENDERED, { { MemoryText("row") } });
  DatabaseManager::Transaction transaction(*scene.manager, TransactionType_ReadOnly);
  DatabaseManager::CachedStatement statement(SELECT_LOCATION, *scene.manager, SELECT_SQL);
  DeclareSelectTypes(statement);

  Dictionary parameters;
  FillSelect(parameters, "a");
  statement.Execute(parameters);
  ASSERT_FALSE(statement.IsDone());
  // Moves past the only row, so that the next execution has to start again from the first row to
  // pass the checks below.
  statement.Next();

  scene.Forget();
  FillSelect(parameters, "b");
  statement.Execute(parameters);

  // The last result is gone before the statement runs again
  EXPECT_EQ(Events({ "free result", "execute #1 (uuid='b', type=1)" }), scene.backend.GetEvents());
  ASSERT_FALSE(statement.IsDone());
  EXPECT_EQ("row", statement.ReadString(0));

  // This also discards the result of the execution before it, so reading afterwards is refused
  // just as it is before a first execution.
  statement.ExecuteWithoutResult(parameters);
  EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls, CatchTolvaneException([&] { statement.IsDone(); }).GetErrorCode());
}


TEST(CachedStatement, ExecutingAgainInAnImplicitTransactionFollowsTheDoubleExecutionRule)
{
  // The switch is static and affects every implicit transaction in the process, so it has to be
  // turned off again at the end. The inner block makes sure that the statement and the scene are
  // destroyed while it is still on.
  ImplicitTransaction::SetErrorOnDoubleExecution(true);

  {
    ManagerOnMemory scene;
    std::unique_ptr<DatabaseManager::CachedStatement> statement(Select(*scene.manager, "a"));
    scene.Forget();

    Dictionary parameters;
    FillSelect(parameters, "b");
    EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls,
              CatchTolvaneException([&] { statement->Execute(parameters); }).GetErrorCode());

    // The old result is released before the rule is checked, so it is lost even though the second
    // execution is refused. The transaction ends without a commit.
    EXPECT_EQ(Events({ "free result", "end Implicit" }), scene.backend.GetEvents());
    // One misuse gives two entries: the refusal itself, then the complaint of the transaction that
    // is dropped without having been committed.
    EXPECT_EQ(Entries({ { LogLevel_ERROR, "Cannot execute more than one statement in an implicit transaction" },
                        { LogLevel_ERROR, "An implicit transaction has not been committed" } }),
              scene.log.GetEntries());
  }

  ImplicitTransaction::SetErrorOnDoubleExecution(false);
}


TEST(CachedStatement, SecondStatementOfALocationDisplacesTheCacheEntryUntilClose)
{
  ManagerOnMemory scene;
  DatabaseManager::Transaction transaction(*scene.manager, TransactionType_ReadOnly);
  // Both objects are built before either executes, so neither finds a cache entry and each
  // compiles its own statement. Building the second after the first execution would make it reuse
  // #1.
  DatabaseManager::CachedStatement first(SELECT_LOCATION, *scene.manager, SELECT_SQL);
  DatabaseManager::CachedStatement second(SELECT_LOCATION, *scene.manager, SELECT_SQL);
  DeclareSelectTypes(first);
  DeclareSelectTypes(second);

  Dictionary parameters;
  FillSelect(parameters, "a");
  first.ExecuteWithoutResult(parameters);
  // Kept for a comparison of addresses. The displaced statement stays allocated until Close(), so
  // its address cannot be given to the new one.
  IPrecompiledStatement* displaced = scene.manager->LookupCachedStatement(SELECT_LOCATION);
  second.ExecuteWithoutResult(parameters);

  EXPECT_NE(displaced, scene.manager->LookupCachedStatement(SELECT_LOCATION));
  EXPECT_EQ(2u, scene.log.Count(LogLevel_TRACE, "Caching statement from Storage.cpp:30"));

  // The first object still runs the statement it compiled
  scene.Forget();
  FillSelect(parameters, "b");
  first.ExecuteWithoutResult(parameters);
  second.ExecuteWithoutResult(parameters);
  EXPECT_EQ(Events({ "execute #1 without result (uuid='b', type=1)", "execute #2 without result (uuid='b', type=1)" }),
            scene.backend.GetEvents());

  scene.Forget();
  scene.manager->Close();
  // The current cache entry is freed first and the displaced one after it, both before the
  // connection closes. No result is freed, because these executions asked for none.
  EXPECT_EQ(Events({ "end ReadOnly", "free #2", "free #1", "close" }), scene.backend.GetEvents());
}


TEST(CachedStatement, FailedCompilationLeavesNothingToExecuteAgain)
{
  // The scenario is shared with the standalone kind; only the way to build the statement differs.
  ExpectNoSecondExecutionAfterAFailedCompilation(
      [](DatabaseManager& manager)
      {
        return std::unique_ptr<DatabaseManager::CachedStatement>(
            new DatabaseManager::CachedStatement(SELECT_LOCATION, manager, SELECT_SQL));
      });
}


TEST(CachedStatement, StatementWhoseTransactionEndedIsRefusedWithoutTouchingTheCurrentOne)
{
  // The transaction can end by a failure or by a normal commit, and the statement must be refused
  // in the same way after both.
  const struct
  {
    const char* ending;
    bool byCommit;
  } cases[] = {
    { "error reaction", false },
    { "commit", true },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.ending);
    ManagerOnMemory scene;
    std::unique_ptr<DatabaseManager::Transaction> first(
        new DatabaseManager::Transaction(*scene.manager, TransactionType_ReadWrite));
    // The statement is tied to the first transaction from its construction. It has not executed
    // when that transaction ends, and it is still refused afterwards.
    DatabaseManager::CachedStatement statement(SELECT_LOCATION, *scene.manager, SELECT_SQL);
    DeclareSelectTypes(statement);

    if (c.byCommit)
    {
      first->Commit();
    }
    else
    {
      // Calling Next() before any execution is the misuse that triggers the error reaction and
      // ends the first transaction.
      EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls, CatchTolvaneException([&] { statement.Next(); }).GetErrorCode());
    }

    DatabaseManager::Transaction second(*scene.manager, TransactionType_ReadWrite);
    scene.Forget();

    Dictionary parameters;
    FillSelect(parameters, "a");
    ExpectThrows(Tolvane::ErrorCode_BadSequenceOfCalls, "The transaction of this statement has ended",
                 [&] { statement.Execute(parameters); });

    // The refusal must not run the error reaction, as this would end the second transaction, which
    // has nothing to do with the old statement. The commit below proves that it survived.
    EXPECT_EQ(Events(), scene.backend.GetEvents());

    second.Commit();
    EXPECT_EQ(Events({ "commit ReadWrite", "end ReadWrite" }), scene.backend.GetEvents());
  }
}


TEST(StandaloneStatement, CompilesItsOwnStatementAtEachObjectAndFreesItFirst)
{
  ManagerOnMemory scene;

  // Each pass destroys its statement before the next one begins, so equal SQL is compiled twice,
  // as #1 and #2.
  for (const char* uuid : { "a", "b" })
  {
    DatabaseManager::StandaloneStatement statement(*scene.manager, SELECT_SQL);
    DeclareSelectTypes(statement);
    Dictionary parameters;
    FillSelect(parameters, uuid);
    statement.Execute(parameters);
  }

  // The result and then the compiled statement are freed before the commit, because the object
  // owns both and no cache keeps the statement alive.
  EXPECT_EQ(
      Events(
          { "open", "begin Implicit", COMPILE_SELECT_1, "execute #1 (uuid='a', type=1)", "free result", "free #1",
            "commit Implicit", "end Implicit", "begin Implicit",
            "compile #2: SELECT content FROM StorageArea WHERE uuid=$1 AND type=$2 [uuid:Utf8String, type:Integer64]",
            "execute #2 (uuid='b', type=1)", "free result", "free #2", "commit Implicit", "end Implicit" }),
      scene.backend.GetEvents());
  EXPECT_EQ(0u, scene.log.Count(LogLevel_TRACE, "Caching statement from Storage.cpp:30"));
}


TEST(StandaloneStatement, SecondExecutionRunsTheStatementCompiledAtTheFirst)
{
  ManagerOnMemory scene;
  DatabaseManager::Transaction transaction(*scene.manager, TransactionType_ReadWrite);
  DatabaseManager::StandaloneStatement statement(*scene.manager, SELECT_SQL);
  DeclareSelectTypes(statement);

  Dictionary parameters;
  FillSelect(parameters, "a");
  // The two executions differ in whether they want a result, yet both run #1: the compiled
  // statement does not depend on that choice.
  statement.ExecuteWithoutResult(parameters);
  FillSelect(parameters, "b");
  statement.Execute(parameters);
  statement.SetParameterType("uuid", ValueType_Integer64); // the query is consumed: no effect

  EXPECT_EQ(Events({ "open", "begin ReadWrite", COMPILE_SELECT_1, "execute #1 without result (uuid='a', type=1)",
                     "execute #1 (uuid='b', type=1)" }),
            scene.backend.GetEvents());
  // No rows were registered, so the second execution gives an empty result, which can be queried
  // without an exception.
  EXPECT_TRUE(statement.IsDone());
}


TEST(StandaloneStatement, SecondExecutionAfterAFailedCompilationThrowsBadSequenceOfCalls)
{
  // Without a cache the compiled statement could only come from the object itself, so the consumed
  // query must lead to the same refusals.
  ExpectNoSecondExecutionAfterAFailedCompilation(
      [](DatabaseManager& manager)
      {
        return std::unique_ptr<DatabaseManager::StandaloneStatement>(
            new DatabaseManager::StandaloneStatement(manager, SELECT_SQL));
      });
}


TEST(StandaloneStatement, LostConnectionFreesItsOwnStatementBeforeTheConnection)
{
  ManagerOnMemory scene;
  scene.backend.SetRows(SELECT_RENDERED, { { MemoryBinary("content") } });
  DatabaseManager::StandaloneStatement statement(*scene.manager, SELECT_SQL);
  DeclareSelectTypes(statement);
  Dictionary parameters;
  FillSelect(parameters, "a");
  statement.Execute(parameters);
  scene.backend.Fail(MemoryCall_Next, Tolvane::ErrorCode_DatabaseUnavailable);
  scene.Forget();

  EXPECT_EQ(Tolvane::ErrorCode_DatabaseUnavailable, CatchTolvaneException([&] { statement.Next(); }).GetErrorCode());

  // The statement object still exists at this point, so the error reaction has freed what the
  // object owns. Its destructor later finds nothing left to release.
  EXPECT_EQ(Events({ "end Implicit", "free result", "free #1", "close" }), scene.backend.GetEvents());
}


TEST(StatementBase, QueryIsSetOnceAndNeverNull)
{
  ManagerOnMemory scene;
  BareStatement statement(*scene.manager);

  // The null is refused before anything is stored, so the real query can still be set afterwards.
  EXPECT_EQ(Tolvane::ErrorCode_NullPointer, CatchTolvaneException([&] { statement.SetQuery(nullptr); }).GetErrorCode());

  // The statement takes over the query, so nothing here deletes it.
  statement.SetQuery(new Query("SELECT ${a}"));
  statement.SetParameterType("a", ValueType_Integer64);
  EXPECT_EQ(Tolvane::ErrorCode_InexistentItem,
            CatchTolvaneException([&] { statement.SetParameterType("b", ValueType_Integer64); }).GetErrorCode());

  // Clears the log as well as the events, which leaves only the entry for the second query.
  scene.Forget();
  Tolvane::TolvaneException e = CatchTolvaneException([&] { statement.SetQuery(new Query("SELECT 2")); });
  EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls, e.GetErrorCode());
  EXPECT_FALSE(e.HasDetails());
  EXPECT_EQ(Entries({ { LogLevel_ERROR, "Cannot set twice a query" } }), scene.log.GetEntries());

  EXPECT_EQ(Tolvane::ErrorCode_NullPointer,
            CatchTolvaneException([&] { statement.SetResult(nullptr); }).GetErrorCode());
}
