/*
 * Drives the state machine of the implicit transaction through a subclass that puts a counter in
 * place of the database, which shows whether a call was let through or refused first. A table
 * gives, for each starting state and action, the expected error code, log entry, execution count
 * and final state. Reach brings a fresh transaction to the starting state, Perform applies the
 * action, and Probe reads the final state by committing, which changes it and so has to come last.
 * The double execution flag is static, so a test that turns it on turns it off again at its end.
 */
#include <ExpectThrows.h>
#include <LogRecorder.h>

#include <Framework/Common/ImplicitTransaction.h>

#include <gtest/gtest.h>

using namespace TolvaneDatabases;
using Tolvane::Logging::LogLevel_ERROR;
using TolvaneTestSupport::CatchTolvaneException;
using TolvaneTestSupport::LogEntry;
using TolvaneTestSupport::LogRecorder;

namespace
{
  // Carries nothing, because CountingTransaction ignores the statement it is given.
  class NoStatement : public IPrecompiledStatement
  {
  };


  class EmptyResult : public IResult
  {
  public:
    void SetExpectedType(size_t, ValueType) override
    {
    }

    bool IsDone() const override
    {
      return true;
    }

    void Next() override
    {
    }

    size_t GetFieldsCount() const override
    {
      return 0;
    }

    const IValue& GetField(size_t) const override
    {
      // There is no value to return a reference to, so any access is refused.
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }
  };


  // Counts the executions that reach the database
  class CountingTransaction : public ImplicitTransaction
  {
  public:
    unsigned int executions_ = 0;
    // One-shot: the next execution throws and clears the flag, so the one after it succeeds.
    bool failNext_ = false;

    bool DoesTableExist(const std::string&) override
    {
      return false;
    }

    bool DoesTriggerExist(const std::string&) override
    {
      return false;
    }

    void ExecuteMultiLines(const std::string&) override
    {
    }

  protected:
    IResult* ExecuteInternal(IPrecompiledStatement&, const Dictionary&) override
    {
      Reach();
      return new EmptyResult;
    }

    void ExecuteWithoutResultInternal(IPrecompiledStatement&, const Dictionary&) override
    {
      Reach();
    }

  private:
    // Counts before failing, so an execution that throws still shows in executions_.
    void Reach()
    {
      executions_++;
      if (failNext_)
      {
        failNext_ = false;
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine);
      }
    }
  };


  enum State
  {
    Ready,
    Executed,
    Committed
  };

  enum Action
  {
    Execute,
    ExecuteWithoutResult,
    Commit,
    Rollback
  };

  const char* const NOT_EXECUTED = "Cannot commit an implicit transaction that has not been executed yet";
  const char* const TWICE = "Cannot commit twice an implicit transaction";
  const char* const DOUBLE_EXECUTION = "Cannot execute more than one statement in an implicit transaction";
  const char* const ROLLBACK = "Cannot rollback an implicit transaction";

  // Means that no exception is expected; the table test compares with it to choose between a plain
  // call and a caught one.
  const Tolvane::ErrorCode SUCCEEDS = Tolvane::ErrorCode_Success;
  const Tolvane::ErrorCode REFUSED = Tolvane::ErrorCode_BadSequenceOfCalls;

  struct StateCase
  {
    State state;
    Action action;
    bool errorOnDoubleExecution;
    Tolvane::ErrorCode outcome;
    const char* error; // the ERROR entry written, or null
    bool reachesDatabase;
    State after;
  };

  // All twelve pairs of state and action appear. Executing from Executed is listed with the flag
  // both off and on, since there the flag decides: off lets a second execution through, on gives
  // DOUBLE_EXECUTION and leaves the database alone.
  const StateCase STATE_CASES[] = {
    { Ready, Execute, false, SUCCEEDS, nullptr, true, Executed },
    { Ready, ExecuteWithoutResult, true, SUCCEEDS, nullptr, true, Executed },
    { Ready, Commit, false, REFUSED, NOT_EXECUTED, false, Ready },
    { Ready, Rollback, false, REFUSED, ROLLBACK, false, Ready },
    { Executed, Execute, false, SUCCEEDS, nullptr, true, Executed },
    { Executed, ExecuteWithoutResult, false, SUCCEEDS, nullptr, true, Executed },
    { Executed, Execute, true, REFUSED, DOUBLE_EXECUTION, false, Executed },
    { Executed, ExecuteWithoutResult, true, REFUSED, DOUBLE_EXECUTION, false, Executed },
    { Executed, Commit, true, SUCCEEDS, nullptr, false, Committed },
    { Executed, Rollback, false, REFUSED, ROLLBACK, false, Executed },
    { Committed, Execute, false, REFUSED, TWICE, false, Committed },
    { Committed, ExecuteWithoutResult, true, REFUSED, TWICE, false, Committed },
    { Committed, Commit, false, REFUSED, TWICE, false, Committed },
    { Committed, Rollback, false, REFUSED, ROLLBACK, false, Committed },
  };


  void Perform(CountingTransaction& transaction, Action action)
  {
    NoStatement statement;
    Dictionary parameters;

    switch (action)
    {
      case Execute:
        // The result belongs to the caller, and its content does not matter here.
        delete transaction.Execute(statement, parameters);
        break;

      case ExecuteWithoutResult:
        transaction.ExecuteWithoutResult(statement, parameters);
        break;

      case Commit:
        transaction.Commit();
        break;

      case Rollback:
        transaction.Rollback();
        break;
    }
  }


  // Uses the public calls with at most one execution, so it works even while double execution is
  // an error.
  void Reach(CountingTransaction& transaction, State state)
  {
    if (state != Ready)
    {
      Perform(transaction, Execute);
    }

    if (state == Committed)
    {
      Perform(transaction, Commit);
    }
  }


  // Tells the state by committing, which only an executed transaction accepts
  State Probe(CountingTransaction& transaction)
  {
    // Needed to tell two refusals apart: Ready and Committed both throw on a commit, and the
    // logged text differs.
    LogRecorder log;
    try
    {
      transaction.Commit();
      return Executed;
    }
    catch (Tolvane::TolvaneException&)
    {
      return (log.Contains(LogLevel_ERROR, NOT_EXECUTED) ? Ready : Committed);
    }
  }
}


TEST(ImplicitTransaction, StateTableDecidesWhatRunsAndWhatIsRefused)
{
  for (const StateCase& c : STATE_CASES)
  {
    SCOPED_TRACE("state " + std::to_string(c.state) + ", action " + std::to_string(c.action) +
                 (c.errorOnDoubleExecution ? ", error on double execution" : ""));

    ImplicitTransaction::SetErrorOnDoubleExecution(c.errorOnDoubleExecution);
    CountingTransaction transaction;
    EXPECT_TRUE(transaction.IsImplicit());
    Reach(transaction, c.state);
    // Reach has already executed once for Executed and Committed, so this is the baseline: a
    // permitted second execution goes from 1 to 2, a refused one stays at 1.
    const unsigned int before = transaction.executions_;

    // Installed after Reach, so that the entries come from the action alone; held by pointer so
    // that it can be removed before Probe.
    std::unique_ptr<LogRecorder> log(new LogRecorder);
    if (c.outcome == SUCCEEDS)
    {
      Perform(transaction, c.action);
    }
    else
    {
      Tolvane::TolvaneException e = CatchTolvaneException([&] { Perform(transaction, c.action); });
      EXPECT_EQ(c.outcome, e.GetErrorCode());
      EXPECT_FALSE(e.HasDetails());
    }

    EXPECT_EQ(c.reachesDatabase ? before + 1 : before, transaction.executions_);
    if (c.error == nullptr)
    {
      EXPECT_TRUE(log->GetEntries().empty());
    }
    else
    {
      EXPECT_EQ(std::vector<LogEntry>({ { LogLevel_ERROR, c.error } }), log->GetEntries());
    }

    // Probe installs a recorder of its own, and two at once would replace each other as the log
    // output.
    log.reset();
    EXPECT_EQ(c.after, Probe(transaction));
  }

  ImplicitTransaction::SetErrorOnDoubleExecution(false);
}


// The database error passes through to the caller, and the commit that follows is refused as
// NOT_EXECUTED: an attempt that threw does not count as an execution.
TEST(ImplicitTransaction, FailedExecutionLeavesTheTransactionReady)
{
  CountingTransaction transaction;
  transaction.failNext_ = true;

  EXPECT_EQ(Tolvane::ErrorCode_DatabaseEngine,
            CatchTolvaneException([&] { Perform(transaction, ExecuteWithoutResult); }).GetErrorCode());

  LogRecorder log;
  EXPECT_EQ(REFUSED, CatchTolvaneException([&] { Perform(transaction, Commit); }).GetErrorCode());
  EXPECT_TRUE(log.Contains(LogLevel_ERROR, NOT_EXECUTED));
}


TEST(ImplicitTransaction, DestructionComplainsOnlyWhenExecutedButNotCommitted)
{
  const struct
  {
    State state;
    bool complains;
  } cases[] = {
    { Ready, false },
    { Executed, true },
    { Committed, false },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.state);
    // On the heap, so that reset() can run the destructor while the recorder is installed.
    std::unique_ptr<CountingTransaction> transaction(new CountingTransaction);
    Reach(*transaction, c.state);

    LogRecorder log;
    transaction.reset();

    if (c.complains)
    {
      EXPECT_EQ(std::vector<LogEntry>({ { LogLevel_ERROR, "An implicit transaction has not been committed" } }),
                log.GetEntries());
    }
    else
    {
      EXPECT_TRUE(log.GetEntries().empty());
    }
  }
}


TEST(ImplicitTransaction, DoubleExecutionFlagIsProcessWide)
{
  // Depends on earlier tests in the same process having left the flag off.
  EXPECT_FALSE(ImplicitTransaction::IsErrorOnDoubleExecution());
  ImplicitTransaction::SetErrorOnDoubleExecution(true);
  EXPECT_TRUE(ImplicitTransaction::IsErrorOnDoubleExecution());
  ImplicitTransaction::SetErrorOnDoubleExecution(false);
}
