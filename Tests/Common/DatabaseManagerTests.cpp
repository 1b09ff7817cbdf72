/*
 * Runs DatabaseManager on a backend in memory that records connection, transaction and statement
 * calls as text and can be told to fail one of them. ManagerOnMemory joins the backend, the log
 * and the manager; a test prepares a state, calls Forget() to drop what was recorded so far, acts,
 * and compares the events and log entries in order. Two helpers run the same removal with and
 * without an explicit transaction. Together the tests pin down which errors cost the transaction,
 * which cost the whole connection, and what the next operation finds afterwards.
 */
#include "ManagerOnMemory.h"
#include <ExpectThrows.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace TolvaneDatabases;
using Tolvane::ErrorCode;
using Tolvane::Logging::LogLevel_ERROR;
using Tolvane::Logging::LogLevel_INFO;
using Tolvane::Logging::LogLevel_TRACE;
using TolvaneTestSupport::CatchTolvaneException;
using TolvaneTestSupport::LogEntry;

// Compared whole and in order, so an empty list asserts that the backend was not called at all.
typedef std::vector<std::string> Events;
typedef std::vector<LogEntry> Entries;

namespace
{
  const char* const DELETE_SQL = "DELETE FROM StorageArea WHERE uuid=${uuid}";
  // The cache finds a statement by this location. Both removal helpers use it, so a second removal
  // on the same connection reuses the statement of the first.
  const StatementLocation DELETE_LOCATION("Storage.cpp", 20);

  const char* const CACHING = "Caching statement from Storage.cpp:20";
  const char* const REUSING = "Reusing cached statement from Storage.cpp:20";
  const char* const NOT_AVAILABLE = "The database is not available, closing the connection";
  const char* const CLOSING = "Closing the connection to the database";
  const char* const CLOSED = "Connection to the database is closed";
  // Takes the place of NOT_AVAILABLE when a commit or rollback fails for a reason other than a
  // lost connection.
  const char* const NOT_ENDED = "A transaction could not be ended, closing the connection";
  const char* const NO_ROLLBACK = "Cannot rollback a non-existing transaction";
  // Follows NO_ROLLBACK when a Transaction object is destroyed after the manager has already
  // dropped its transaction: the rollback is refused, and the destructor logs that error instead
  // of throwing it.
  const char* const UNCATCHED = "Uncatched error during some transaction rollback: Bad sequence of calls";
  const char* const CREATING_IMPLICIT = "Automatically creating an implicit database transaction";
  const char* const COMMITTING_IMPLICIT = "Committing an implicit database transaction";

  // The backend numbers the statements it compiles, and the execute and free events repeat the
  // number. The count goes on after a reconnection, where the same SQL becomes #2.
  const char* const COMPILE_DELETE = "compile #1: DELETE FROM StorageArea WHERE uuid=$1 [uuid:Utf8String]";


  // One removal as the storage backend runs it
  void RemoveInTransaction(DatabaseManager& manager, const std::string& uuid)
  {
    // Must come before the statement, which would otherwise open an implicit transaction of its
    // own.
    DatabaseManager::Transaction transaction(manager, TransactionType_ReadWrite);

    {
      // The inner block ends the use of the cached statement before the commit.
      DatabaseManager::CachedStatement statement(DELETE_LOCATION, manager, DELETE_SQL);
      statement.SetParameterType("uuid", ValueType_Utf8String);

      Dictionary parameters;
      parameters.SetUtf8Value("uuid", uuid);
      statement.ExecuteWithoutResult(parameters);
    }

    transaction.Commit();
  }


  // With no transaction open, the statement creates an implicit one and commits it in its
  // destructor, so a failing commit can only be logged. Inside an explicit transaction it simply
  // joins that one.
  void RemoveWithoutTransaction(DatabaseManager& manager, const std::string& uuid)
  {
    DatabaseManager::CachedStatement statement(DELETE_LOCATION, manager, DELETE_SQL);
    statement.SetParameterType("uuid", ValueType_Utf8String);

    Dictionary parameters;
    parameters.SetUtf8Value("uuid", uuid);
    statement.ExecuteWithoutResult(parameters);
  }
}


TEST(DatabaseManager, ConstructionWithoutFactoryThrowsNullPointer)
{
  // Refused on construction, not at the first use of the connection.
  EXPECT_EQ(Tolvane::ErrorCode_NullPointer,
            CatchTolvaneException([] { DatabaseManager manager(nullptr); }).GetErrorCode());
}


TEST(DatabaseManager, ConnectionOpensLazilyAndOnlyOnce)
{
  ManagerOnMemory scene;
  // Building the manager alone must not touch the backend.
  EXPECT_EQ(Events(), scene.backend.GetEvents());

  IDatabase& first = scene.manager->GetDatabase();
  IDatabase& second = scene.manager->GetDatabase();

  EXPECT_EQ(&first, &second);
  EXPECT_EQ(Events({ "open" }), scene.backend.GetEvents());
  EXPECT_EQ(Dialect_PostgreSQL, scene.manager->GetDialect());
}


TEST(DatabaseManager, FailedOpenLeavesTheManagerClosedWithoutReaction)
{
  ManagerOnMemory scene;
  scene.backend.Fail(MemoryCall_Open, Tolvane::ErrorCode_DatabaseUnavailable);

  EXPECT_EQ(Tolvane::ErrorCode_DatabaseUnavailable,
            CatchTolvaneException([&] { scene.manager->GetDatabase(); }).GetErrorCode());
  // A failed open is not handled like a lost connection: there is nothing to close, so nothing is
  // logged.
  EXPECT_EQ(Entries(), scene.log.GetEntries());
  EXPECT_EQ(Tolvane::ErrorCode_InternalError,
            CatchTolvaneException([&] { scene.manager->GetDialect(); }).GetErrorCode());

  // Fail() holds for one call, so this attempt succeeds. The count is 2 because the failed open
  // was recorded as well.
  scene.manager->GetDatabase();
  EXPECT_EQ(2u, scene.backend.CountEvents("open"));
}


TEST(DatabaseManager, NullConnectionFromTheFactoryThrowsInternalError)
{
  ManagerOnMemory scene;
  scene.backend.OpenNullConnections();

  // The manager returns a reference, so a null connection has to end in an exception.
  EXPECT_EQ(Tolvane::ErrorCode_InternalError,
            CatchTolvaneException([&] { scene.manager->GetDatabase(); }).GetErrorCode());
}


TEST(DatabaseManager, UnknownDialectThrowsInternalErrorOnceAndKeepsTheConnection)
{
  ManagerOnMemory scene;
  scene.backend.SetDialect(Dialect_Unknown);

  EXPECT_EQ(Tolvane::ErrorCode_InternalError,
            CatchTolvaneException([&] { scene.manager->GetDatabase(); }).GetErrorCode());

  // The connection was stored before its dialect was checked, so this call finds it open and
  // returns without checking again; hence the single "open".
  scene.manager->GetDatabase();
  EXPECT_EQ(Events({ "open" }), scene.backend.GetEvents());
  EXPECT_EQ(Dialect_Unknown, scene.manager->GetDialect());
}


TEST(DatabaseManager, DialectIsKnownOnlyWhileAConnectionIsOpen)
{
  ManagerOnMemory scene;
  scene.backend.SetDialect(Dialect_MSSQL);

  EXPECT_EQ(Tolvane::ErrorCode_InternalError,
            CatchTolvaneException([&] { scene.manager->GetDialect(); }).GetErrorCode());
  // Asking for the dialect must not open a connection as a side effect.
  EXPECT_EQ(Events(), scene.backend.GetEvents());

  scene.manager->GetDatabase();
  EXPECT_EQ(Dialect_MSSQL, scene.manager->GetDialect());

  scene.manager->Close();
  EXPECT_EQ(Tolvane::ErrorCode_InternalError,
            CatchTolvaneException([&] { scene.manager->GetDialect(); }).GetErrorCode());
}


TEST(DatabaseManager, CloseWritesItsTwoTraceLinesEvenWhenAlreadyClosed)
{
  ManagerOnMemory scene;
  scene.manager->GetDatabase();
  scene.Forget();

  scene.manager->Close();
  scene.manager->Close();

  // The second Close() has no connection to release, yet writes its two lines like the first.
  EXPECT_EQ(Events({ "close" }), scene.backend.GetEvents());
  EXPECT_EQ(Entries({ { LogLevel_TRACE, CLOSING },
                      { LogLevel_TRACE, CLOSED },
                      { LogLevel_TRACE, CLOSING },
                      { LogLevel_TRACE, CLOSED } }),
            scene.log.GetEntries());
}


TEST(DatabaseManager, DestructionClosesTheTransactionTheCacheAndTheConnection)
{
  ManagerOnMemory scene;
  DatabaseManager::Transaction transaction(*scene.manager, TransactionType_ReadOnly);
  RemoveWithoutTransaction(*scene.manager, "a"); // runs in the explicit transaction
  // Committed here because this object outlives the manager, which is reset below; its destructor
  // must have nothing left to roll back.
  transaction.Commit();
  // Started on the manager directly, so that a transaction is open at destruction without a
  // Transaction object that would later reach for a deleted manager.
  scene.manager->StartTransaction(TransactionType_ReadWrite);
  scene.Forget();

  scene.manager.reset();

  // The connection goes last, as the transaction and the cached statement both belong to it. The
  // open transaction is ended without a rollback call.
  EXPECT_EQ(Events({ "end ReadWrite", "free #1", "close" }), scene.backend.GetEvents());
}


TEST(DatabaseManager, ErrorReactionDropsTheTransactionOrTheConnectionByCode)
{
  // Three outcomes: success and a serialization conflict change nothing, other errors discard the
  // transaction but keep the connection, and a lost connection takes the transaction, the cached
  // statements and the connection with it. A conflict leaves the transaction to its owner, who can
  // still roll it back.
  const struct
  {
    ErrorCode code;
    Events events;
    Entries log;
    // False only where the connection closes, since a compiled statement cannot outlive it.
    bool cacheKept;
  } cases[] = {
    { Tolvane::ErrorCode_Success, {}, {}, true },
    { Tolvane::ErrorCode_DatabaseCannotSerialize, {}, {}, true },
    { Tolvane::ErrorCode_DatabaseEngine, { "end ReadWrite" }, {}, true },
    { Tolvane::ErrorCode_InexistentItem, { "end ReadWrite" }, {}, true },
    { Tolvane::ErrorCode_DatabaseUnavailable,
      { "end ReadWrite", "free #1", "close" },
      { { LogLevel_ERROR, NOT_AVAILABLE }, { LogLevel_TRACE, CLOSING }, { LogLevel_TRACE, CLOSED } },
      false },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.code);
    ManagerOnMemory scene;
    // Fills the cache with statement #1. Its implicit transaction is committed before the next
    // line, which would be refused otherwise.
    RemoveWithoutTransaction(*scene.manager, "a");
    scene.manager->StartTransaction(TransactionType_ReadWrite);
    scene.Forget();

    scene.manager->CloseIfUnavailable(c.code);

    EXPECT_EQ(c.events, scene.backend.GetEvents());
    EXPECT_EQ(c.log, scene.log.GetEntries());
    EXPECT_EQ(c.cacheKept, scene.manager->LookupCachedStatement(DELETE_LOCATION) != nullptr);
  }
}


TEST(DatabaseManager, FailedExecutionInsideATransactionReactsByCode)
{
  // The execute event belongs here because the backend records a call before failing it.
  const Events prefix = { "open", "begin ReadWrite", COMPILE_DELETE, "execute #1 without result (uuid='a')" };

  // Where the error leaves the transaction open, the destructor rolls it back normally and logs
  // nothing. Where the manager has already ended it, there is no rollback event, and the
  // destructor's futile attempt leaves the two log lines.
  const struct
  {
    ErrorCode code;
    Events events; // after the prefix, until the Transaction is destroyed
    Entries log;   // after the caching line
  } cases[] = {
    { Tolvane::ErrorCode_Success, { "rollback ReadWrite", "end ReadWrite" }, {} },
    { Tolvane::ErrorCode_DatabaseCannotSerialize, { "rollback ReadWrite", "end ReadWrite" }, {} },
    { Tolvane::ErrorCode_DatabaseEngine,
      { "end ReadWrite" },
      { { LogLevel_INFO, NO_ROLLBACK }, { LogLevel_ERROR, UNCATCHED } } },
    { Tolvane::ErrorCode_BadParameterType,
      { "end ReadWrite" },
      { { LogLevel_INFO, NO_ROLLBACK }, { LogLevel_ERROR, UNCATCHED } } },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.code);
    ManagerOnMemory scene;
    scene.backend.Fail(MemoryCall_Execute, c.code);

    // The caller gets the code of the execution, not the bad sequence of calls that the destructor
    // may meet on the way out.
    EXPECT_EQ(c.code, CatchTolvaneException([&] { RemoveInTransaction(*scene.manager, "a"); }).GetErrorCode());

    Events events = prefix;
    events.insert(events.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(events, scene.backend.GetEvents());

    Entries log = { { LogLevel_TRACE, CACHING } };
    log.insert(log.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(log, scene.log.GetEntries());

    // The connection and its cache survive: the next removal reuses both
    scene.Forget();
    // The failure was used up by the first removal. No "open" and no "compile" may appear now, and
    // the statement is still #1.
    RemoveInTransaction(*scene.manager, "b");
    EXPECT_EQ(
        Events({ "begin ReadWrite", "execute #1 without result (uuid='b')", "commit ReadWrite", "end ReadWrite" }),
        scene.backend.GetEvents());
    EXPECT_EQ(Entries({ { LogLevel_TRACE, REUSING } }), scene.log.GetEntries());
  }
}


TEST(DatabaseManager, LostConnectionInsideATransactionClosesItAndTheNextOperationReconnects)
{
  ManagerOnMemory scene;
  scene.backend.Fail(MemoryCall_Execute, Tolvane::ErrorCode_DatabaseUnavailable);

  EXPECT_EQ(Tolvane::ErrorCode_DatabaseUnavailable,
            CatchTolvaneException([&] { RemoveInTransaction(*scene.manager, "a"); }).GetErrorCode());

  // The whole teardown happens while the execution fails, before the Transaction object is
  // destroyed, which is why no rollback event is seen.
  EXPECT_EQ(Events({ "open", "begin ReadWrite", COMPILE_DELETE, "execute #1 without result (uuid='a')", "end ReadWrite",
                     "free #1", "close" }),
            scene.backend.GetEvents());
  // The first three lines after the caching come from the manager closing the connection, the last
  // two from the destructor that finds no transaction.
  EXPECT_EQ(Entries({ { LogLevel_TRACE, CACHING },
                      { LogLevel_ERROR, NOT_AVAILABLE },
                      { LogLevel_TRACE, CLOSING },
                      { LogLevel_TRACE, CLOSED },
                      { LogLevel_INFO, NO_ROLLBACK },
                      { LogLevel_ERROR, UNCATCHED } }),
            scene.log.GetEntries());

  scene.Forget();
  RemoveInTransaction(*scene.manager, "b");

  // The statement has to be compiled again as #2, because the cache was emptied with the old
  // connection; the log accordingly says caching, not reusing.
  EXPECT_EQ(Events({ "open", "begin ReadWrite", "compile #2: DELETE FROM StorageArea WHERE uuid=$1 [uuid:Utf8String]",
                     "execute #2 without result (uuid='b')", "commit ReadWrite", "end ReadWrite" }),
            scene.backend.GetEvents());
  EXPECT_EQ(Entries({ { LogLevel_TRACE, CACHING } }), scene.log.GetEntries());
}


TEST(DatabaseManager, ForeignExceptionPassesWithoutErrorReaction)
{
  ManagerOnMemory scene;
  // The manager reacts to the error code of a TolvaneException. A std::runtime_error carries none,
  // so the transaction stays open until its owner is destroyed.
  scene.backend.FailWithForeignException(MemoryCall_Execute);

  EXPECT_THROW(RemoveInTransaction(*scene.manager, "a"), std::runtime_error);

  // The Transaction object still found its transaction to roll back
  EXPECT_EQ(1u, scene.backend.CountEvents("rollback ReadWrite"));
  EXPECT_FALSE(scene.log.Contains(LogLevel_INFO, NO_ROLLBACK));
}


TEST(DatabaseManager, SecondTransactionIsRefusedAndDiscardsTheFirst)
{
  ManagerOnMemory scene;
  DatabaseManager::Transaction first(*scene.manager, TransactionType_ReadWrite);
  scene.Forget();

  EXPECT_EQ(
      Tolvane::ErrorCode_DatabaseEngine,
      CatchTolvaneException([&] { DatabaseManager::Transaction second(*scene.manager, TransactionType_ReadOnly); })
          .GetErrorCode());

  // The refusal is itself a database engine error, and the reaction to that code discards the open
  // transaction. The first transaction is therefore lost, without a rollback call.
  EXPECT_EQ(Events({ "end ReadWrite" }), scene.backend.GetEvents());
  EXPECT_EQ(
      Entries({ { LogLevel_ERROR, "Cannot start another transaction while there is an uncommitted transaction" } }),
      scene.log.GetEntries());

  scene.Forget();
  // The first object does not know that its transaction is gone: it passes the commit on, and the
  // manager refuses it.
  EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls, CatchTolvaneException([&] { first.Commit(); }).GetErrorCode());
  EXPECT_EQ(Entries({ { LogLevel_ERROR, "Cannot commit a non-existing transaction" } }), scene.log.GetEntries());
}


TEST(DatabaseManager, TransactionEndsOnceByCommitRollbackOrDestruction)
{
  const struct
  {
    const char* name;
    bool commit;
    bool rollback;
    Events events;
  } cases[] = {
    { "commit", true, false, { "begin ReadWrite", "commit ReadWrite", "end ReadWrite" } },
    { "rollback", false, true, { "begin ReadWrite", "rollback ReadWrite", "end ReadWrite" } },
    { "destruction", false, false, { "begin ReadWrite", "rollback ReadWrite", "end ReadWrite" } },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    ManagerOnMemory scene;
    // Opened in advance, so that "open" does not appear among the events compared.
    scene.manager->GetDatabase();
    scene.Forget();

    {
      DatabaseManager::Transaction transaction(*scene.manager, TransactionType_ReadWrite);
      // The transaction works on the manager's own connection and does not open another.
      EXPECT_EQ(&scene.manager->GetDatabase(), &transaction.GetDatabase());

      if (c.commit)
      {
        transaction.Commit();
      }

      if (c.rollback)
      {
        transaction.Rollback();
      }

      // After a successful end, a further call of either kind is refused without reaching the
      // manager, as the empty log checked below shows; the manager would have logged an error.
      if (c.commit || c.rollback)
      {
        EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls,
                  CatchTolvaneException([&] { transaction.Commit(); }).GetErrorCode());
        EXPECT_EQ(Tolvane::ErrorCode_BadSequenceOfCalls,
                  CatchTolvaneException([&] { transaction.Rollback(); }).GetErrorCode());
      }
    }

    // Checked after the block, so that the destructor has run: it adds a rollback only if neither
    // call was made.
    EXPECT_EQ(c.events, scene.backend.GetEvents());
    EXPECT_EQ(Entries(), scene.log.GetEntries());
  }
}


// The driver's state is unknown after a commit or rollback that failed for
// any other reason than a conflict: the connection goes, the next use reconnects.
TEST(DatabaseManager, FailedCommitOrRollbackClosesTheConnectionUnlessACommitConflicts)
{
  // A Transaction object counts as open until its commit or rollback succeeds, so after a failure
  // its destructor tries a rollback. After a conflict on commit, the transaction still exists and
  // that rollback works silently. In the other cases the connection is already closed, and the
  // attempt gives NO_ROLLBACK and UNCATCHED. A conflict reported by the rollback itself gets no
  // exception: it closes the connection too.
  const struct
  {
    MemoryCall call;
    ErrorCode code;
    Events events; // from the failing call to the Transaction's destruction
    Entries log;
  } cases[] = {
    { MemoryCall_Commit,
      Tolvane::ErrorCode_DatabaseCannotSerialize,
      { "commit ReadWrite", "rollback ReadWrite", "end ReadWrite" },
      {} },
    { MemoryCall_Commit,
      Tolvane::ErrorCode_DatabaseEngine,
      { "commit ReadWrite", "end ReadWrite", "close" },
      { { LogLevel_ERROR, NOT_ENDED },
        { LogLevel_TRACE, CLOSING },
        { LogLevel_TRACE, CLOSED },
        { LogLevel_INFO, NO_ROLLBACK },
        { LogLevel_ERROR, UNCATCHED } } },
    { MemoryCall_Commit,
      Tolvane::ErrorCode_DatabaseUnavailable,
      { "commit ReadWrite", "end ReadWrite", "close" },
      { { LogLevel_ERROR, NOT_AVAILABLE },
        { LogLevel_TRACE, CLOSING },
        { LogLevel_TRACE, CLOSED },
        { LogLevel_INFO, NO_ROLLBACK },
        { LogLevel_ERROR, UNCATCHED } } },
    { MemoryCall_Rollback,
      Tolvane::ErrorCode_DatabaseEngine,
      { "rollback ReadWrite", "end ReadWrite", "close" },
      { { LogLevel_ERROR, NOT_ENDED },
        { LogLevel_TRACE, CLOSING },
        { LogLevel_TRACE, CLOSED },
        { LogLevel_INFO, NO_ROLLBACK },
        { LogLevel_ERROR, UNCATCHED } } },
    { MemoryCall_Rollback,
      Tolvane::ErrorCode_DatabaseCannotSerialize,
      { "rollback ReadWrite", "end ReadWrite", "close" },
      { { LogLevel_ERROR, NOT_ENDED },
        { LogLevel_TRACE, CLOSING },
        { LogLevel_TRACE, CLOSED },
        { LogLevel_INFO, NO_ROLLBACK },
        { LogLevel_ERROR, UNCATCHED } } },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.call) + " failing with " + std::to_string(c.code));
    ManagerOnMemory scene;
    // Stays pending while the transaction begins, since it applies to the chosen call only.
    scene.backend.Fail(c.call, c.code);

    {
      DatabaseManager::Transaction transaction(*scene.manager, TransactionType_ReadWrite);
      // Drops "open" and "begin", so that the events start with the failing call.
      scene.Forget();

      EXPECT_EQ(c.code, CatchTolvaneException(
                            [&]
                            {
                              if (c.call == MemoryCall_Commit)
                              {
                                transaction.Commit();
                              }
                              else
                              {
                                transaction.Rollback();
                              }
                            })
                            .GetErrorCode());
    }

    EXPECT_EQ(c.events, scene.backend.GetEvents());
    EXPECT_EQ(c.log, scene.log.GetEntries());
  }
}


TEST(DatabaseManager, TransactionThatCannotBeginDoesNotExistAndIsNotRolledBack)
{
  ManagerOnMemory scene;
  scene.backend.Fail(MemoryCall_CreateTransaction, Tolvane::ErrorCode_DatabaseUnavailable);

  EXPECT_EQ(Tolvane::ErrorCode_DatabaseUnavailable,
            CatchTolvaneException(
                [&] { DatabaseManager::Transaction transaction(*scene.manager, TransactionType_ReadWrite); })
                .GetErrorCode());

  // "begin" is the failed attempt. There is no "end", as no transaction came into being.
  EXPECT_EQ(Events({ "open", "begin ReadWrite", "close" }), scene.backend.GetEvents());
  // No rollback lines follow: the constructor threw, and C++ does not run the destructor of an
  // object that was never completed.
  EXPECT_EQ(Entries({ { LogLevel_ERROR, NOT_AVAILABLE }, { LogLevel_TRACE, CLOSING }, { LogLevel_TRACE, CLOSED } }),
            scene.log.GetEntries());
}


TEST(DatabaseManager, ImplicitTransactionThatCannotBeginClosesALostConnection)
{
  ManagerOnMemory scene;
  scene.backend.Fail(MemoryCall_CreateTransaction, Tolvane::ErrorCode_DatabaseUnavailable);

  EXPECT_EQ(Tolvane::ErrorCode_DatabaseUnavailable,
            CatchTolvaneException([&] { RemoveWithoutTransaction(*scene.manager, "a"); }).GetErrorCode());

  // The implicit transaction comes before the compilation, so the statement never reaches the
  // backend.
  EXPECT_EQ(Events({ "open", "begin Implicit", "close" }), scene.backend.GetEvents());
  // The line about creating the transaction is written before the attempt, so it appears although
  // the attempt fails.
  EXPECT_EQ(Entries({ { LogLevel_TRACE, CREATING_IMPLICIT },
                      { LogLevel_ERROR, NOT_AVAILABLE },
                      { LogLevel_TRACE, CLOSING },
                      { LogLevel_TRACE, CLOSED } }),
            scene.log.GetEntries());
}


TEST(DatabaseManager, FailedImplicitCommitIsLoggedAndTheTransactionServesTheNextStatement)
{
  ManagerOnMemory scene;
  scene.backend.Fail(MemoryCall_Commit, Tolvane::ErrorCode_DatabaseEngine);

  // Returns normally: the commit runs while the statement is destroyed, and its error goes to the
  // log, not to the caller.
  RemoveWithoutTransaction(*scene.manager, "a");

  EXPECT_EQ(Entries({ { LogLevel_TRACE, CREATING_IMPLICIT },
                      { LogLevel_TRACE, CACHING },
                      { LogLevel_TRACE, COMMITTING_IMPLICIT },
                      { LogLevel_ERROR,
                        "Error while committing an implicit database transaction: Error with the database engine" } }),
            scene.log.GetEntries());

  scene.Forget();
  RemoveWithoutTransaction(*scene.manager, "b");

  // No "begin Implicit" here: the transaction left by the failed commit is taken over, then
  // committed and ended. The connection also survives, unlike after a failed explicit commit.
  EXPECT_EQ(Events({ "execute #1 without result (uuid='b')", "commit Implicit", "end Implicit" }),
            scene.backend.GetEvents());
  EXPECT_EQ(Entries({ { LogLevel_TRACE, REUSING }, { LogLevel_TRACE, COMMITTING_IMPLICIT } }), scene.log.GetEntries());
}


TEST(DatabaseManager, StatementNeverExecutedLeavesItsImplicitTransactionInPlace)
{
  ManagerOnMemory scene;

  {
    // Construction is enough to open the implicit transaction. Nothing is compiled or cached, as
    // that waits for the execution.
    DatabaseManager::CachedStatement statement(DELETE_LOCATION, *scene.manager, DELETE_SQL);
  }

  EXPECT_EQ(
      Entries({ { LogLevel_TRACE, CREATING_IMPLICIT },
                { LogLevel_TRACE, COMMITTING_IMPLICIT },
                { LogLevel_ERROR, "Cannot commit an implicit transaction that has not been executed yet" },
                { LogLevel_ERROR, "Error while committing an implicit database transaction: Bad sequence of calls" } }),
      scene.log.GetEntries());
  // The refused commit leaves the transaction open on the manager.
  EXPECT_EQ(0u, scene.backend.CountEvents("end Implicit"));

  // An explicit transaction is then refused once, which discards the leftover
  scene.Forget();
  EXPECT_EQ(Tolvane::ErrorCode_DatabaseEngine,
            CatchTolvaneException([&] { RemoveInTransaction(*scene.manager, "a"); }).GetErrorCode());
  EXPECT_EQ(Events({ "end Implicit" }), scene.backend.GetEvents());

  // The refusal above cleared the way, so the same removal now goes through.
  RemoveInTransaction(*scene.manager, "a");
  EXPECT_EQ(1u, scene.backend.CountEvents("commit ReadWrite"));
}
