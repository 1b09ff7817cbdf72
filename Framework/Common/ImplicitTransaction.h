// Base of the transactions in which the database commits every statement by
// itself: only the state machine, nothing is sent at commit time.
// The double-execution flag is process-wide, written once at start-up.

#pragma once

#include "ITransaction.h"

namespace TolvaneDatabases
{
  class ImplicitTransaction : public ITransaction
  {
  public:
    ImplicitTransaction() :
      state_(State_Ready)
    {
    }

    ~ImplicitTransaction() override;

    bool IsImplicit() const override
    {
      return true;
    }

    void Rollback() override;

    void Commit() override;

    IResult* Execute(IPrecompiledStatement& statement, const Dictionary& parameters) override;

    void ExecuteWithoutResult(IPrecompiledStatement& statement, const Dictionary& parameters) override;

    static void SetErrorOnDoubleExecution(bool isError);

    static bool IsErrorOnDoubleExecution();

  protected:
    virtual IResult* ExecuteInternal(IPrecompiledStatement& statement, const Dictionary& parameters) = 0;

    virtual void ExecuteWithoutResultInternal(IPrecompiledStatement& statement, const Dictionary& parameters) = 0;

  private:
    enum State : int32_t
    {
      State_Ready = 0,
      State_Executed = 1,
      State_Committed = 2
    };

    void CheckStateForExecution() const;

    State state_;
  };
}
