// One open connection; closed by its destructor. Everything it returns is
// owned by the caller and destroyed before it. One thread at a time.
//
// Error contract of every back-end: ErrorCode_DatabaseUnavailable means the
// connection is lost, ErrorCode_DatabaseCannotSerialize a conflict with a
// concurrent transaction; the database manager acts on both.

#pragma once

#include "IPrecompiledStatement.h"
#include "ITransaction.h"
#include "Query.h"

#include <cstdint>

namespace TolvaneDatabases
{
  class IDatabase
  {
  public:
    virtual ~IDatabase() = default;

    // Constant for the life of the connection.
    virtual Dialect GetDialect() const = 0;

    virtual IPrecompiledStatement* Compile(const Query& query) = 0;

    virtual ITransaction* CreateTransaction(TransactionType type) = 0;

    // Throws ErrorCode_ParameterOutOfRange, logged, for a content larger than
    // the product stores and gives back, before anything copies it.
    virtual void CheckContentSize(uint64_t /* size */) const
    {
    }
  };
}
