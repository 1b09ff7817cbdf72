// A transaction on one connection. Destroyed before a successful Commit() or
// Rollback(), it leaves the database as if rolled back (an implicit one keeps
// what its statements committed). Returned results are owned by the caller.

#pragma once

#include "Dictionary.h"
#include "IPrecompiledStatement.h"
#include "IResult.h"

#include <string>

namespace TolvaneDatabases
{
  class ITransaction
  {
  public:
    virtual ~ITransaction() = default;

    virtual bool IsImplicit() const = 0;

    virtual void Rollback() = 0;

    virtual void Commit() = 0;

    virtual IResult* Execute(IPrecompiledStatement& statement, const Dictionary& parameters) = 0;

    virtual void ExecuteWithoutResult(IPrecompiledStatement& statement, const Dictionary& parameters) = 0;

    virtual bool DoesTableExist(const std::string& name) = 0;

    // Whether a trigger of that name exists, as DoesTableExist for a table.
    virtual bool DoesTriggerExist(const std::string& name) = 0;

    // A script of statements without parameters.
    virtual void ExecuteMultiLines(const std::string& query) = 0;
  };
}
