/*
 * Carries one SQL statement of a DatabaseManager from its query to the reading of its rows.
 * SetQuery() comes first and once, then the read-only flag and parameter types, then an execution,
 * whose result stays in result_ for the readers. Executions go through RunExecution(), which
 * supplies the transaction and the prepared statement. Cursor calls go through
 * WithErrorReaction(), so that the manager sees an error raised while rows are read, not just one
 * raised by the execution.
 */
#include "DatabaseManager.h"

#include "BinaryStringValue.h"
#include "Integer64Value.h"
#include "Utf8StringValue.h"

#include <Core/Logging.h>

#include <limits>

namespace TolvaneDatabases
{
  using Tolvane::TolvaneException;


  DatabaseManager::StatementBase::StatementBase(DatabaseManager& manager) :
    manager_(manager),
    transaction_(&manager.GetTransaction())
  {
    // Registered last: if GetTransaction() throws, the destructor does not run, and no pointer to
    // a dead statement stays in statements_.
    manager_.statements_.insert(this);
  }


  DatabaseManager::StatementBase::~StatementBase()
  {
    manager_.statements_.erase(this);
    manager_.ReleaseImplicitTransaction();
    result_.reset();
    query_.reset();
  }


  // Drops the result but keeps query_. Until another result is set, the readers fail in
  // GetResult() as if nothing had been executed.
  void DatabaseManager::StatementBase::ReleaseConnectionObjects()
  {
    result_.reset();
  }


  void DatabaseManager::StatementBase::Execute(const Dictionary& parameters)
  {
    // The result is stored inside the callback, so a null one is refused while RunExecution() is
    // still in charge.
    RunExecution([&](ITransaction& transaction, IPrecompiledStatement& statement)
                 { SetResult(transaction.Execute(statement, parameters)); });
  }


  void DatabaseManager::StatementBase::ExecuteWithoutResult(const Dictionary& parameters)
  {
    RunExecution([&](ITransaction& transaction, IPrecompiledStatement& statement)
                 { transaction.ExecuteWithoutResult(statement, parameters); });
  }


  ITransaction& DatabaseManager::StatementBase::GetTransaction() const
  {
    if (transaction_ == nullptr)
    {
      throw TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls, "The transaction of this statement has ended",
                             true);
    }

    return *transaction_;
  }


  void DatabaseManager::StatementBase::SetQuery(Query* query)
  {
    // Owned before the checks, so that a refused query is deleted when an exception leaves.
    std::unique_ptr<Query> owned(query);

    if (query_ != nullptr)
    {
      LOG(ERROR) << "Cannot set twice a query";
      throw TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    if (owned == nullptr)
    {
      throw TolvaneException(Tolvane::ErrorCode_NullPointer);
    }

    query_ = std::move(owned);
  }


  void DatabaseManager::StatementBase::SetReadOnly(bool readOnly)
  {
    // Without a query the call is ignored and not remembered, so it has to follow SetQuery(). The
    // same holds for SetParameterType().
    if (query_ != nullptr)
    {
      query_->SetReadOnly(readOnly);
    }
  }


  void DatabaseManager::StatementBase::SetParameterType(const std::string& parameter, ValueType type)
  {
    if (query_ != nullptr)
    {
      query_->SetType(parameter, type);
    }
  }


  void DatabaseManager::StatementBase::SetResult(IResult* result)
  {
    // Checked before the reset, so that a refused null leaves the previous result in place.
    if (result == nullptr)
    {
      throw TolvaneException(Tolvane::ErrorCode_NullPointer);
    }

    result_.reset(result);
  }


  IResult& DatabaseManager::StatementBase::GetResult() const
  {
    if (result_ == nullptr)
    {
      LOG(ERROR) << "Accessing the results of a statement without having executed it";
      throw TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    return *result_;
  }


  bool DatabaseManager::StatementBase::IsDone() const
  {
    return manager_.WithErrorReaction([&] { return GetResult().IsDone(); });
  }


  void DatabaseManager::StatementBase::Next()
  {
    manager_.WithErrorReaction([&] { GetResult().Next(); });
  }


  size_t DatabaseManager::StatementBase::GetResultFieldsCount() const
  {
    return manager_.WithErrorReaction([&] { return GetResult().GetFieldsCount(); });
  }


  void DatabaseManager::StatementBase::SetResultFieldType(size_t field, ValueType type)
  {
    manager_.WithErrorReaction(
        [&]
        {
          // A result without rows has no field to convert, so the type is dropped silently and
          // callers need not test for an empty result first.
          if (!GetResult().IsDone())
          {
            GetResult().SetExpectedType(field, type);
          }
        });
  }


  const IValue& DatabaseManager::StatementBase::GetResultField(size_t index) const
  {
    // The return type is spelled out because the lambda would otherwise deduce IValue by value,
    // which is abstract. The reference dies with the next call of Next() or with the result.
    return manager_.WithErrorReaction([&]() -> const IValue& { return GetResult().GetField(index); });
  }


  bool DatabaseManager::StatementBase::ReadResultContent(size_t index, IContentTarget& target)
  {
    return manager_.WithErrorReaction([&] { return GetResult().ReadContent(index, target); });
  }


  void DatabaseManager::StatementBase::ReadResultContent(size_t index,
                                                         ContentForm form,
                                                         uint64_t length,
                                                         IContentTarget& target)
  {
    // The binary form ignores length, since ReadContent() takes the size from the field itself;
    // for an SQL NULL the target is never asked for memory.
    if (form == ContentForm_Binary)
    {
      ReadResultContent(index, target);
    }
    else
    {
      manager_.WithErrorReaction([&] { GetResult().ReadEncodedContent(index, form, length, target); });
    }
  }


  int32_t DatabaseManager::StatementBase::ReadInteger32(size_t field) const
  {
    if (IsDone())
    {
      throw TolvaneException(Tolvane::ErrorCode_DatabaseEngine);
    }

    const int64_t value = ReadInteger64(field);
    // Compared as 64 bits before the cast, which would otherwise change the value: 2147483647
    // passes, 2147483648 throws.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError, "Integer overflow", true);
    }

    return static_cast<int32_t>(value);
  }


  int64_t DatabaseManager::StatementBase::ReadInteger64(size_t field) const
  {
    if (IsDone())
    {
      throw TolvaneException(Tolvane::ErrorCode_DatabaseEngine);
    }

    const IValue& value = GetResultField(field);
    // An SQL NULL has another type and throws here too, so a nullable column needs IsNull() first.
    if (value.GetType() != ValueType_Integer64)
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError,
                             "The returned field is not of the correct type (Integer64)", true);
    }

    return dynamic_cast<const Integer64Value&>(value).GetValue();
  }


  std::string DatabaseManager::StatementBase::ReadString(size_t field) const
  {
    const IValue& value = GetResultField(field);

    // Text and binary fields both come back as a copy of their bytes; a null, an integer or a file
    // delivered on demand throws.
    switch (value.GetType())
    {
      case ValueType_Utf8String:
        return dynamic_cast<const Utf8StringValue&>(value).GetContent();

      case ValueType_BinaryString:
        return dynamic_cast<const BinaryStringValue&>(value).GetContent();

      default:
        throw TolvaneException(Tolvane::ErrorCode_InternalError,
                               "The returned field is not of the correct type (String)", true);
    }
  }


  bool DatabaseManager::StatementBase::IsNull(size_t field) const
  {
    // Past the last row there is no field to judge: that is an error, not a null.
    if (IsDone())
    {
      throw TolvaneException(Tolvane::ErrorCode_DatabaseEngine);
    }

    return GetResultField(field).GetType() == ValueType_Null;
  }
}
