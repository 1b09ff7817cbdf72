#include "StorageBackend.h"

#include <Core/Deadline.h>
#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <Framework/Common/BinaryStringValue.h>
#include <Framework/Common/ResultFileValue.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

namespace TolvaneDatabases
{
  using Tolvane::TolvaneException;
  typedef Tolvane::Deadline::Clock Clock;

  namespace
  {
    void CheckAttachmentWasRead(const StorageBackend::IFileContentVisitor& visitor)
    {
      if (!visitor.IsSuccess())
      {
        throw TolvaneException(Tolvane::ErrorCode_DatabaseEngine, "Could not read attachment from the storage area",
                               true);
      }
    }


    // The one field of the selected row, checked for what a read needs.
    const IValue& GetContentField(DatabaseManager::CachedStatement& statement)
    {
      if (statement.IsDone())
      {
        throw TolvaneException(Tolvane::ErrorCode_UnknownResource);
      }

      if (statement.GetResultFieldsCount() != 1)
      {
        throw TolvaneException(Tolvane::ErrorCode_DatabaseEngine);
      }

      return statement.GetResultField(0);
    }


    void DeclareKeyParameters(DatabaseManager::StatementBase& statement,
                              Dictionary& args,
                              const std::string& uuid,
                              TolvanePluginContentType type)
    {
      statement.SetParameterType("uuid", ValueType_Utf8String);
      statement.SetParameterType("type", ValueType_Integer64);
      args.SetUtf8Value("uuid", uuid);
      args.SetIntegerValue("type", type);
    }


    DatabaseManagerPool::Factories OneFactory(IDatabaseFactory* factory)
    {
      std::unique_ptr<IDatabaseFactory> owned(factory);
      DatabaseManagerPool::Factories factories;
      factories.push_back(std::move(owned));
      return factories;
    }


    // Tenths of a second, for the log
    std::string FormatSeconds(Clock::duration duration)
    {
      const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() / 100;
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    }


    const char* GetSizeFunction(Dialect dialect)
    {
      switch (dialect)
      {
        case Dialect_PostgreSQL:
          return "octet_length";
        case Dialect_MSSQL:
          return "DATALENGTH";
        default:
          return "LENGTH"; // bytes for a binary value in MySQL and SQLite
      }
    }


    // On a new connection if the last one was lost; false when it cannot tell
    bool IsStoredWithSize(DatabaseManager& manager, const std::string& uuid, TolvanePluginContentType type, size_t size)
    {
      try
      {
        DatabaseManager::Transaction transaction(manager, TransactionType_ReadOnly);
        bool stored = false;
        {
          DatabaseManager::StandaloneStatement statement(
              manager, std::string("SELECT ") + GetSizeFunction(manager.GetDialect()) +
                           "(content) FROM StorageArea WHERE uuid=${uuid} AND type=${type}");
          Dictionary args;
          DeclareKeyParameters(statement, args, uuid, type);
          statement.Execute(args);
          stored = (!statement.IsDone() && statement.ReadInteger64(0) == static_cast<int64_t>(size));
        }
        transaction.Commit();
        return stored;
      }
      catch (TolvaneException& e)
      {
        LOG(WARNING) << "Cannot tell whether a create whose commit lost its link is stored: " << e.What();
        return false;
      }
    }


    void SleepMilliseconds(unsigned int milliseconds)
    {
      boost::this_thread::sleep_for(boost::chrono::milliseconds(milliseconds));
    }
  }


  StorageBackend::AccessorBase::AccessorBase(StorageBackend& backend) :
    lease_(backend.pool_),
    manager_(lease_.GetManager())
  {
  }


  void StorageBackend::AccessorBase::Create(const std::string& uuid,
                                            const void* content,
                                            size_t size,
                                            TolvanePluginContentType type)
  {
    bool committing = false;
    try
    {
      DatabaseManager::Transaction transaction(manager_, TransactionType_ReadWrite);

      {
        DatabaseManager::CachedStatement statement(
            STATEMENT_FROM_HERE, manager_,
            "INSERT INTO StorageArea(uuid, content, type) VALUES (${uuid}, ${content}, ${type})");

        Dictionary args;
        DeclareKeyParameters(statement, args, uuid, type);
        statement.SetParameterType("content", ValueType_InputFile);
        args.SetFileValue("content", content, size);

        statement.ExecuteWithoutResult(args);
      }

      committing = true;
      transaction.Commit();
    }
    catch (TolvaneException& e)
    {
      // The commit may have reached the database before the link broke: a
      // host that stores the file again would then meet its own duplicate
      if (!committing || e.GetErrorCode() != Tolvane::ErrorCode_DatabaseUnavailable ||
          !IsStoredWithSize(manager_, uuid, type, size))
      {
        throw;
      }

      LOG(WARNING) << "The link to the database was lost while a create was being committed, "
                   << "and the file is stored with its size: the create succeeded";
    }
  }


  // The content is a committed row, read whole: a conflict reported when the
  // read-only transaction ends cannot change it, and a repetition would hand it
  // over twice. The transaction is then rolled back, and the read stands.
  static void CommitRead(DatabaseManager::Transaction& transaction, const StorageBackend::IFileContentVisitor& visitor)
  {
    try
    {
      transaction.Commit();
    }
    catch (TolvaneException& e)
    {
      if (e.GetErrorCode() != Tolvane::ErrorCode_DatabaseCannotSerialize || !visitor.IsSuccess())
      {
        throw;
      }

      LOG(WARNING) << "Serialization conflict at the end of a read that had read the whole file, keeping it";
    }
  }


  // Both reads select the whole row, each through the statement of its own
  // call site; deliver() gets the content field, and the visitor must then hold it.
  template <typename Deliver>
  static void ReadContent(DatabaseManager& manager,
                          const StatementLocation& location,
                          StorageBackend::IFileContentVisitor& visitor,
                          const std::string& uuid,
                          TolvanePluginContentType type,
                          Deliver deliver)
  {
    DatabaseManager::Transaction transaction(manager, TransactionType_ReadOnly);

    {
      DatabaseManager::CachedStatement statement(location, manager,
                                                 "SELECT content FROM StorageArea WHERE uuid=${uuid} AND type=${type}");

      Dictionary args;
      DeclareKeyParameters(statement, args, uuid, type);
      statement.Execute(args);

      deliver(GetContentField(statement));
    }

    CommitRead(transaction, visitor);
    CheckAttachmentWasRead(visitor);
  }


  void StorageBackend::AccessorBase::ReadWhole(IFileContentVisitor& visitor,
                                               const std::string& uuid,
                                               TolvanePluginContentType type)
  {
    ReadContent(manager_, STATEMENT_FROM_HERE, visitor, uuid, type,
                [&](const IValue& content)
                {
                  switch (content.GetType())
                  {
                    case ValueType_BinaryString:
                      visitor.Assign(dynamic_cast<const BinaryStringValue&>(content).GetContent());
                      break;

                    case ValueType_ResultFile:
                    {
                      std::string whole;
                      dynamic_cast<const ResultFileValue&>(content).ReadWhole(whole);
                      visitor.Assign(whole);
                      break;
                    }

                    default:
                      throw TolvaneException(Tolvane::ErrorCode_DatabaseEngine);
                  }
                });
  }


  void StorageBackend::AccessorBase::ReadRange(IFileContentVisitor& visitor,
                                               const std::string& uuid,
                                               TolvanePluginContentType type,
                                               uint64_t start,
                                               uint64_t length)
  {
    ReadContent(manager_, STATEMENT_FROM_HERE, visitor, uuid, type,
                [&](const IValue& content)
                {
                  // The range is cut by the result value, never in SQL
                  if (content.GetType() != ValueType_ResultFile)
                  {
                    throw TolvaneException(Tolvane::ErrorCode_DatabaseEngine);
                  }

                  std::string range;
                  dynamic_cast<const ResultFileValue&>(content).ReadRange(range, start, length);
                  visitor.Assign(range);
                });
  }


  void StorageBackend::AccessorBase::Remove(const std::string& uuid, TolvanePluginContentType type)
  {
    DatabaseManager::Transaction transaction(manager_, TransactionType_ReadWrite);

    {
      DatabaseManager::CachedStatement statement(STATEMENT_FROM_HERE, manager_,
                                                 "DELETE FROM StorageArea WHERE uuid=${uuid} AND type=${type}");

      Dictionary args;
      DeclareKeyParameters(statement, args, uuid, type);
      statement.ExecuteWithoutResult(args);
    }

    transaction.Commit();
  }


  void StorageBackend::SingleAssignmentVisitor::Assign(const std::string& content)
  {
    if (success_)
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }

    Deliver(content);
    success_ = true;
  }


  StorageBackend::StorageBackend(DatabaseManagerPool::Factories factories, unsigned int maxRetries) :
    pool_(std::move(factories)),
    maxRetries_(maxRetries),
    sleeper_(SleepMilliseconds),
    random_(std::rand),
    operationTimeout_(0),
    unavailableSince_(0)
  {
  }


  StorageBackend::StorageBackend(IDatabaseFactory* factory, unsigned int maxRetries) :
    StorageBackend(OneFactory(factory), maxRetries)
  {
  }


  StorageBackend::IAccessor* StorageBackend::CreateAccessor()
  {
    return new AccessorBase(*this);
  }


  void StorageBackend::Execute(IDatabaseOperation& operation)
  {
    const Tolvane::Deadline deadline = Tolvane::Deadline::After(operationTimeout_);
    const Tolvane::DeadlineScope scope(deadline);
    const Clock::time_point start = Clock::now();
    Clock::time_point leased = Clock::time_point::max();

    try
    {
      ExecuteWithRepetitions(operation, leased);
    }
    catch (TolvaneException& e)
    {
      NoteOutcome(e.GetErrorCode());
      WarnIfSlow(operation, deadline, start, leased);
      throw;
    }

    NoteOutcome(Tolvane::ErrorCode_Success);
    WarnIfSlow(operation, deadline, start, leased);
  }


  void StorageBackend::NoteOutcome(Tolvane::ErrorCode code)
  {
    const int64_t now = Clock::now().time_since_epoch().count();
    if (code == Tolvane::ErrorCode_DatabaseUnavailable)
    {
      int64_t available = 0;
      unavailableSince_.compare_exchange_strong(available, now);
      pool_.NoteLostConnection();
      return;
    }

    const int64_t since = unavailableSince_.exchange(0);
    if (since != 0)
    {
      LOG(WARNING) << "The database answers again, after " << FormatSeconds(Clock::duration(now - since))
                   << " s unavailable";
    }
  }


  void StorageBackend::WarnIfSlow(const IDatabaseOperation& operation,
                                  const Tolvane::Deadline& deadline,
                                  Clock::time_point start,
                                  Clock::time_point leased)
  {
    const Clock::time_point end = Clock::now();
    if (!deadline.IsBounded() || end - start <= std::chrono::seconds(deadline.GetSeconds()) / 2)
    {
      return;
    }

    const Clock::time_point waited = std::min(leased, end);
    LOG(WARNING) << "Slow storage operation: the " << operation.GetName() << " took " << FormatSeconds(end - start)
                 << " s, more than half its bound of " << deadline.GetSeconds()
                 << " s (OperationTimeout): " << FormatSeconds(waited - start) << " s waiting for a free connection, "
                 << FormatSeconds(end - waited) << " s connecting to and waiting for the database";
  }


  void StorageBackend::ExecuteWithRepetitions(IDatabaseOperation& operation, Clock::time_point& leased)
  {
    std::unique_ptr<IAccessor> accessor(CreateAccessor());
    if (!accessor)
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }
    leased = Clock::now();

    for (unsigned int attempt = 0;;)
    {
      try
      {
        operation.Execute(*accessor);
        return;
      }
      catch (TolvaneException& e)
      {
        // A conflict at the deadline is answered as it is: the host may try again
        if (e.GetErrorCode() != Tolvane::ErrorCode_DatabaseCannotSerialize || attempt >= maxRetries_ ||
            Tolvane::Deadline::Current().HasPassed())
        {
          throw;
        }

        // So that an administrator sees contention; never a uuid or content
        LOG(WARNING) << "Serialization conflict, repeating the " << operation.GetName() << " (repetition "
                     << attempt + 1 << " of " << maxRetries_ << ")"
                     << (e.HasDetails() ? std::string(": ") + e.GetDetails() : std::string());
      }

      attempt++;
      const unsigned int jitter = static_cast<unsigned int>(random_() % 10);
      sleeper_(100 * attempt + 5 * jitter); // still holding the connection, as the accessor does
    }
  }


  void StorageBackend::SetRetryPause(Sleeper sleeper, RandomSource random)
  {
    sleeper_ = std::move(sleeper);
    random_ = std::move(random);
  }


  void StorageBackend::ReadWholeToString(std::string& target,
                                         IAccessor& accessor,
                                         const std::string& uuid,
                                         TolvanePluginContentType type)
  {
    StringVisitor visitor(target);
    accessor.ReadWhole(visitor, uuid, type);
    if (!visitor.IsSuccess())
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }
  }


  void StorageBackend::ReadRangeToString(std::string& target,
                                         IAccessor& accessor,
                                         const std::string& uuid,
                                         TolvanePluginContentType type,
                                         uint64_t start,
                                         uint64_t length)
  {
    StringVisitor visitor(target);
    accessor.ReadRange(visitor, uuid, type, start, length);
    if (!visitor.IsSuccess())
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }
  }
}
