/*
 * Checks how ODBC transactions begin, end and fail. The first suite runs for each product and
 * compares what commit, rollback, dismissal and implicit mode leave in a table, reading it through
 * the test database instead of the connection under test. The PostgreSQL suites then provoke
 * serialization conflicts between two connections, and cut a connection from the server side, to
 * check which error code reaches the caller.
 */
#include "OdbcTestSupport.h"

#include <Core/TolvaneException.h>

#include <gtest/gtest.h>

#include <functional>

using namespace OdbcTests;
using namespace TolvaneTestSupport;
using namespace TolvaneDatabases;
using Tolvane::ErrorCode;
using Tolvane::TolvaneException;
using Tolvane::Logging::LogLevel_INFO;

namespace
{
  class OdbcTransactions : public testing::TestWithParam<Product>
  {
  protected:
    OdbcTransactions() :
      database_(GetParam()),
      connection_(environment_, database_.GetConnectionString())
    {
      connection_.ExecuteMultiLines("CREATE TABLE items(id INTEGER)");
      // Compiled once, after its table exists, and reused by each transaction that a test opens on
      // this connection.
      insert_ = Prepare(connection_, "INSERT INTO items VALUES(${id})", { { "id", ValueType_Integer64 } });
    }

    // Returns the transaction still open with its row inserted. The caller decides its fate:
    // Commit, Rollback, or just letting it go.
    std::unique_ptr<ITransaction> BeginAndInsert(TransactionType type, int64_t id)
    {
      std::unique_ptr<ITransaction> transaction(connection_.CreateTransaction(type));
      Dictionary parameters;
      parameters.SetIntegerValue("id", id);
      transaction->ExecuteWithoutResult(*insert_, parameters);
      return transaction;
    }

    // Reads outside connection_, so an insert still pending in its transaction is not counted. The
    // output has one id per line, such as "1\n", and is empty without rows.
    std::string ReadCommittedIds() const
    {
      return database_.RunNative("SELECT id FROM items ORDER BY id;");
    }

    // Destruction runs upwards from the last member: first the statement, then its connection,
    // then the database and the environment.
    OdbcEnvironment environment_;
    TestDatabase database_;
    OdbcDatabase connection_;
    std::unique_ptr<OdbcPreparedStatement> insert_;
  };


  void ExpectFinalizedError(const std::function<void()>& end)
  {
    ExpectThrows(ErrorCode::ErrorCode_BadSequenceOfCalls, "Transaction is already finalized", end);
  }
}


TEST_P(OdbcTransactions, CommitKeepsAndRollbackDiscardsAndBothEndTheTransaction)
{
  LogRecorder log;

  std::unique_ptr<ITransaction> committed = BeginAndInsert(TransactionType_ReadWrite, 1);
  EXPECT_FALSE(committed->IsImplicit());
  committed->Commit();
  ExpectFinalizedError([&] { committed->Commit(); });
  ExpectFinalizedError([&] { committed->Rollback(); });
  // Destroyed while the recorder is listening, because the last check wants no dismissal message
  // from a transaction that was properly ended.
  committed.reset();

  // Row 2 is inserted although the type is read-only, so it is the rollback that keeps it out of
  // the final "1\n".
  std::unique_ptr<ITransaction> rolledBack = BeginAndInsert(TransactionType_ReadOnly, 2);
  rolledBack->Rollback();
  ExpectFinalizedError([&] { rolledBack->Commit(); });
  rolledBack.reset();

  EXPECT_EQ("1\n", ReadCommittedIds());
  EXPECT_FALSE(log.Contains(LogLevel_INFO, "An active ODBC transaction was dismissed")) << log.GetText();
}


TEST_P(OdbcTransactions, DismissedTransactionIsRolledBack)
{
  LogRecorder log;
  // The reset destroys the transaction while it is still active, with neither Commit nor Rollback
  // called; row 1 must vanish and the log must say so.
  BeginAndInsert(TransactionType_ReadWrite, 1).reset();

  EXPECT_TRUE(log.Contains(LogLevel_INFO, "An active ODBC transaction was dismissed")) << log.GetText();
  EXPECT_EQ("", ReadCommittedIds());

  // The connection is usable again, autocommit switched back on by the next transaction
  BeginAndInsert(TransactionType_Implicit, 2)->Commit();
  EXPECT_EQ("2\n", ReadCommittedIds());
}


TEST_P(OdbcTransactions, ImplicitTransactionCommitsEachStatementByItself)
{
  std::unique_ptr<ITransaction> transaction = BeginAndInsert(TransactionType_Implicit, 7);
  EXPECT_TRUE(transaction->IsImplicit());
  // Read before Commit is called: the row is already permanent because each statement commits by
  // itself.
  EXPECT_EQ("7\n", ReadCommittedIds());
  EXPECT_TRUE(transaction->DoesTableExist("items"));
  // The name belongs to a table, so the trigger lookup must not find it.
  EXPECT_FALSE(transaction->DoesTriggerExist("items"));

  transaction->ExecuteMultiLines("CREATE TABLE more_items(id INTEGER)");
  EXPECT_TRUE(connection_.DoesTableExist("more_items"));
  transaction->Commit();
}


TEST_P(OdbcTransactions, UnknownTransactionTypeIsOutOfRange)
{
  try
  {
    // The cast makes a value that CreateTransaction does not accept; it must be refused with an
    // error instead of being treated as one of the known types.
    std::unique_ptr<ITransaction> transaction(connection_.CreateTransaction(static_cast<TransactionType>(3)));
    FAIL() << "created a transaction of type 3";
  }
  catch (const TolvaneException& e)
  {
    EXPECT_EQ(ErrorCode::ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  }
}


INSTANTIATE_TEST_SUITE_P(Products, OdbcTransactions, testing::ValuesIn(AllProducts()), PrintProduct);


namespace
{
  // Two serializable connections to one PostgreSQL database, each in a transaction
  class OdbcPostgreSQLConflicts : public testing::Test
  {
  protected:
    OdbcPostgreSQLConflicts() :
      database_(Product::PostgreSQL),
      first_(environment_, database_.GetConnectionString()),
      second_(environment_, database_.GetConnectionString())
    {
      // Both tests start from a single row with id 1 and n 0.
      database_.RunNative("CREATE TABLE counters(id INTEGER, n INTEGER); INSERT INTO counters VALUES(1, 0);");
    }

    static void Run(OdbcDatabase& connection, ITransaction& transaction, const std::string& sql)
    {
      std::unique_ptr<OdbcPreparedStatement> statement = Prepare(connection, sql);
      std::unique_ptr<IResult> result(transaction.Execute(*statement, Dictionary()));
      // An INSERT or UPDATE yields no columns and is finished once executed. Only a SELECT has
      // rows to ask for.
      if (result->GetFieldsCount() > 0)
      {
        result->IsDone(); // reads the snapshot
      }
    }

    OdbcEnvironment environment_;
    TestDatabase database_;
    OdbcDatabase first_;
    OdbcDatabase second_;
  };


  // Takes the action as a function because PostgreSQL may report the conflict at a statement or
  // only at the commit; the error code must be the same either way.
  void ExpectCannotSerialize(const std::function<void()>& action)
  {
    try
    {
      action();
      ADD_FAILURE() << "no serialization failure";
    }
    catch (const TolvaneException& e)
    {
      EXPECT_EQ(ErrorCode::ErrorCode_DatabaseCannotSerialize, e.GetErrorCode());
    }
  }
}


TEST_F(OdbcPostgreSQLConflicts, ConcurrentUpdateOfOneRowCannotSerialize)
{
  std::unique_ptr<ITransaction> earlier(second_.CreateTransaction(TransactionType_ReadWrite));
  // This read comes before the winner's update on purpose: it fixes the snapshot at n = 0. Without
  // it, the later transaction could start from the committed 1 and succeed.
  Run(second_, *earlier, "SELECT n FROM counters");

  std::unique_ptr<ITransaction> winner(first_.CreateTransaction(TransactionType_ReadWrite));
  Run(first_, *winner, "UPDATE counters SET n = n + 1 WHERE id = 1");
  winner->Commit();

  // The row has changed since the snapshot, so the update fails and the +10 is lost. The final
  // value is 1, from the winner alone.
  ExpectCannotSerialize([&] { Run(second_, *earlier, "UPDATE counters SET n = n + 10 WHERE id = 1"); });
  earlier->Rollback();

  EXPECT_EQ("1\n", database_.RunNative("SELECT n FROM counters;"));
}


// Each transaction sums the table and then adds a row that the other's sum did not include. They
// touch no common row, so the statements all succeed and the conflict appears only when the second
// one commits.
TEST_F(OdbcPostgreSQLConflicts, WriteSkewFailsAtCommit)
{
  std::unique_ptr<ITransaction> a(first_.CreateTransaction(TransactionType_ReadWrite));
  std::unique_ptr<ITransaction> b(second_.CreateTransaction(TransactionType_ReadWrite));
  Run(first_, *a, "SELECT SUM(n) FROM counters");
  Run(second_, *b, "SELECT SUM(n) FROM counters");
  Run(first_, *a, "INSERT INTO counters VALUES(2, 1)");
  Run(second_, *b, "INSERT INTO counters VALUES(3, 1)");
  a->Commit();

  ExpectCannotSerialize([&] { b->Commit(); });
  // A failed commit leaves the transaction active, so destroying it still logs a dismissal. The
  // recorder starts here to catch just that message.
  LogRecorder log;
  b.reset();
  EXPECT_TRUE(log.Contains(LogLevel_INFO, "An active ODBC transaction was dismissed")) << log.GetText();

  EXPECT_EQ("1\n2\n", database_.RunNative("SELECT id FROM counters ORDER BY id;"));
}


namespace
{
  class OdbcPostgreSQLLostLink : public testing::Test
  {
  protected:
    OdbcPostgreSQLLostLink() :
      database_(Product::PostgreSQL),
      connection_(environment_, database_.GetConnectionString())
    {
      connection_.ExecuteMultiLines("CREATE TABLE items(id INTEGER)");
      // The backend's process id has to be asked for while the link still works, over the very
      // connection that will be cut.
      backend_ = GetInteger(*ReadFirstField(connection_, "SELECT pg_backend_pid()"));
    }

    void TerminateBackend()
    {
      // Issued through the test database, not through connection_, which is the session being
      // ended. The server answers "t" when the signal was sent.
      EXPECT_EQ("t\n", database_.RunNative("SELECT pg_terminate_backend(" + std::to_string(backend_) + ");"));
    }

    void ExpectUnavailable(const std::function<void()>& action)
    {
      try
      {
        action();
        ADD_FAILURE() << "no failure on a terminated connection";
      }
      catch (const TolvaneException& e)
      {
        EXPECT_EQ(ErrorCode::ErrorCode_DatabaseUnavailable, e.GetErrorCode());
      }
    }

    OdbcEnvironment environment_;
    TestDatabase database_;
    OdbcDatabase connection_;
    int64_t backend_;
  };
}


TEST_F(OdbcPostgreSQLLostLink, FirstExecutionAfterTheLinkIsLostIsUnavailable)
{
  // Compiled while the link is up, so the failure belongs to the execution. Creating the implicit
  // transaction afterwards is outside the expectation and must succeed on the dead link.
  std::unique_ptr<OdbcPreparedStatement> select = Prepare(connection_, "SELECT id FROM items");
  TerminateBackend();

  std::unique_ptr<ITransaction> transaction(connection_.CreateTransaction(TransactionType_Implicit));
  ExpectUnavailable([&] { std::unique_ptr<IResult> result(transaction->Execute(*select, Dictionary())); });
}


TEST_F(OdbcPostgreSQLLostLink, CommitAfterTheLinkIsLostIsUnavailable)
{
  std::unique_ptr<OdbcPreparedStatement> insert = Prepare(connection_, "INSERT INTO items VALUES(1)");
  std::unique_ptr<ITransaction> transaction(connection_.CreateTransaction(TransactionType_ReadWrite));
  transaction->ExecuteWithoutResult(*insert, Dictionary());
  TerminateBackend();

  // The insert had succeeded but was not committed when the session ended, so the server discards
  // it and the table is found empty.
  ExpectUnavailable([&] { transaction->Commit(); });
  EXPECT_EQ("", database_.RunNative("SELECT id FROM items;"));
}
