/*
 * Enforces the order of calls on an implicit transaction through a state that goes from ready to
 * executed to committed. Both execution methods check the state, run the statement through an
 * internal method and then mark the transaction executed. Commit() just advances the state and
 * sends nothing to the database itself, while Rollback() is refused in any state. A flag shared by
 * all instances decides whether a second execution before the commit is an error.
 */
#include "ImplicitTransaction.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>

#include <atomic>

namespace TolvaneDatabases
{
  // Written once at start-up, before any transaction exists
  static std::atomic<bool> isErrorOnDoubleExecution_(false);


  ImplicitTransaction::~ImplicitTransaction()
  {
    // Logged rather than thrown, since an exception leaving a destructor would end the program. A
    // transaction that ran nothing is destroyed silently.
    if (state_ == State_Executed)
    {
      LOG(ERROR) << "An implicit transaction has not been committed";
    }
  }


  void ImplicitTransaction::Rollback()
  {
    LOG(ERROR) << "Cannot rollback an implicit transaction";
    throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
  }


  void ImplicitTransaction::Commit()
  {
    switch (state_)
    {
      case State_Executed:
        state_ = State_Committed;
        return;

      case State_Committed:
        LOG(ERROR) << "Cannot commit twice an implicit transaction";
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);

      default:
        LOG(ERROR) << "Cannot commit an implicit transaction that has not been executed yet";
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }
  }


  void ImplicitTransaction::CheckStateForExecution() const
  {
    switch (state_)
    {
      case State_Ready:
        return;

      case State_Executed:
        // The flag starts as false, so unless it is set, several statements may run before one
        // commit.
        if (isErrorOnDoubleExecution_)
        {
          LOG(ERROR) << "Cannot execute more than one statement in an implicit transaction";
          throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
        }
        return;

      default:
        LOG(ERROR) << "Cannot commit twice an implicit transaction";
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }
  }


  IResult* ImplicitTransaction::Execute(IPrecompiledStatement& statement, const Dictionary& parameters)
  {
    CheckStateForExecution();
    IResult* result = ExecuteInternal(statement, parameters);
    // Set after the call, so a first statement that throws leaves the state ready, and a later
    // Commit() is refused.
    state_ = State_Executed;
    return result;
  }


  void ImplicitTransaction::ExecuteWithoutResult(IPrecompiledStatement& statement, const Dictionary& parameters)
  {
    CheckStateForExecution();
    ExecuteWithoutResultInternal(statement, parameters);
    state_ = State_Executed;
  }


  void ImplicitTransaction::SetErrorOnDoubleExecution(bool isError)
  {
    isErrorOnDoubleExecution_ = isError;
  }


  bool ImplicitTransaction::IsErrorOnDoubleExecution()
  {
    return isErrorOnDoubleExecution_;
  }
}
