#include "StorageBackend.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <Framework/Common/BinaryStringValue.h>
#include <Framework/Common/ResultFileValue.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace TolvaneDatabases
{
  using Tolvane::TolvaneException;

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


    void DeclareKeyParameters(DatabaseManager::CachedStatement& statement,
                              Dictionary& args,
                              const std::string& uuid,
                              TolvanePluginContentType type)
    {
      statement.SetParameterType("uuid", ValueType_Utf8String);
      statement.SetParameterType("type", ValueType_Integer64);
      args.SetUtf8Value("uuid", uuid);
      args.SetIntegerValue("type", type);
    }


    // Characters of UTF-8: every byte but those that continue a character
    size_t CountCharacters(const std::string& text)
    {
      return std::count_if(text.begin(), text.end(),
                           [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
    }


    // Before anything is sent, so that no product cuts it or keeps it longer
    // than another would; reads and removals still reach the longer uuids that
    // earlier versions stored on SQLite
    void CheckUuidLength(const std::string& uuid)
    {
      const size_t length = CountCharacters(uuid);
      if (length > StorageBackend::MAX_UUID_LENGTH)
      {
        throw TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange,
                               "Cannot store a file under a uuid of " + std::to_string(length) +
                                   " characters, longer than the " + std::to_string(StorageBackend::MAX_UUID_LENGTH) +
                                   " of the table's column",
                               true);
      }
    }


    // The condition on the key of one file. MySQL's usual collations compare
    // text without case, accents or trailing spaces: there the index finds the
    // candidate and a binary comparison of the same length keeps only the
    // uuid itself, whatever the character set of an existing table.
    std::string MatchKey(Dialect dialect)
    {
      return (dialect == Dialect_MySQL ? "uuid=${uuid} AND uuid=CONVERT(${uuid} USING utf8mb4) COLLATE utf8mb4_bin "
                                         "AND CHAR_LENGTH(uuid)=CHAR_LENGTH(${uuid}) AND type=${type}" :
                                         "uuid=${uuid} AND type=${type}");
    }


    DatabaseManagerPool::Factories OneFactory(IDatabaseFactory* factory)
    {
      std::unique_ptr<IDatabaseFactory> owned(factory);
      DatabaseManagerPool::Factories factories;
      factories.push_back(std::move(owned));
      return factories;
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
    CheckUuidLength(uuid);
    manager_.GetDatabase().CheckContentSize(size);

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

    transaction.Commit();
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
      DatabaseManager::CachedStatement statement(
          location, manager, "SELECT content FROM StorageArea WHERE " + MatchKey(manager.GetDialect()));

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
                                                 "DELETE FROM StorageArea WHERE " + MatchKey(manager_.GetDialect()));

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
    random_(std::rand)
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
    std::unique_ptr<IAccessor> accessor(CreateAccessor());
    if (!accessor)
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }

    for (unsigned int attempt = 0;;)
    {
      try
      {
        operation.Execute(*accessor);
        return;
      }
      catch (TolvaneException& e)
      {
        if (e.GetErrorCode() != Tolvane::ErrorCode_DatabaseCannotSerialize || attempt >= maxRetries_)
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
