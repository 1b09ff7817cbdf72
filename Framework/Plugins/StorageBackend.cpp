/*
 * Stores, reads and removes files in the table StorageArea over a pool of database connections.
 * Execute puts a deadline in force, obtains an accessor that leases one connection for its
 * lifetime, and runs the operation on it, repeating it after a serialization conflict while
 * retries and time allow. The accessor's methods each open their own transaction, and the reads
 * write into a visitor that reserves its memory once. Afterwards the outcome is noted in a value
 * shared by the calls, which tells when the database was lost and when it answers again, and slow
 * operations are logged.
 */
#include "StorageBackend.h"

#include "StorageAreaReads.h"
#include "StorageAreaSql.h"

#include <Core/Deadline.h>
#include <Core/Logging.h>
#include <Core/TolvaneException.h>

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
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


    // The selected row, checked for what a read needs.
    void CheckContentRow(DatabaseManager::StatementBase& statement, size_t fields)
    {
      // A missing row is an unknown file, while a wrong number of columns is an engine error. The
      // callers read columns by index afterwards and rely on this check having passed.
      if (statement.IsDone())
      {
        throw TolvaneException(Tolvane::ErrorCode_UnknownResource);
      }

      if (statement.GetResultFieldsCount() != fields)
      {
        throw TolvaneException(Tolvane::ErrorCode_DatabaseEngine);
      }
    }


    // Written by another program: the table's check cannot see it, the key does not refuse it
    [[noreturn]] void ThrowNullContent(const std::string& uuid, TolvanePluginContentType type)
    {
      throw TolvaneException(
          Tolvane::ErrorCode_DatabaseEngine,
          "A row of StorageArea holds NULL as its content, not a file (written by another program?): uuid " + uuid +
              ", content type " + std::to_string(type),
          true);
    }


    // The length of the content in a column of the selected row. A NULL's
    // length is NULL, which SQLite's driver, typing a computed column by its
    // first row, hands over as an empty text
    uint64_t ReadLength(DatabaseManager::StatementBase& statement,
                        size_t field,
                        const std::string& uuid,
                        TolvanePluginContentType type)
    {
      const ValueType read = statement.GetResultField(field).GetType();
      if (read == ValueType_Null || read == ValueType_Utf8String)
      {
        ThrowNullContent(uuid, type);
      }
      return static_cast<uint64_t>(statement.ReadInteger64(field));
    }


    // One slice of the file, written at its place in the visitor's memory.
    class SliceTarget : public IContentTarget
    {
    public:
      SliceTarget(char* memory, uint64_t size) :
        memory_(memory),
        size_(size)
      {
      }

      // Hands out a place inside memory that the visitor owns. The size must match exactly: a
      // longer slice would run over what follows it, and a shorter one would leave a gap in the
      // file.
      void* Reserve(uint64_t size) override
      {
        if (size != size_)
        {
          throw TolvaneException(Tolvane::ErrorCode_DatabaseEngine, "A slice of a file came back with another length",
                                 true);
        }

        return memory_;
      }

    private:
      char* memory_;
      uint64_t size_;
    };


    // The products take slice bounds of 32 bits, and no file is larger: a
    // bound beyond stays beyond the end once 1 is added to a start
    int64_t SliceBound(uint64_t value)
    {
      // The largest result is 2147483646, so adding 1 gives 2147483647, which still fits in 32
      // signed bits.
      return static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max() - 1));
    }


    // Characters of UTF-8: every byte but those that continue a character
    size_t CountCharacters(const std::string& text)
    {
      // A continuation byte has 10 as its top two bits. The two bytes C3 A9 of one accented letter
      // count as 1: C3 masked gives C0 and is counted, A9 masked gives 80 and is not.
      return std::count_if(text.begin(), text.end(),
                           [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
    }


    // Before anything is sent, so that no product cuts it or keeps it longer
    // than another would; reads and removals still reach the longer uuids that
    // earlier versions stored on SQLite
    void CheckUuidLength(const std::string& uuid)
    {
      const size_t length = CountCharacters(uuid);
      // 64 characters pass and 65 are refused, however many bytes they take.
      if (length > StorageAreaSql::UUID_LENGTH)
      {
        throw TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange,
                               "Cannot store a file under a uuid of " + std::to_string(length) +
                                   " characters, longer than the " + std::to_string(StorageAreaSql::UUID_LENGTH) +
                                   " of the table's column",
                               true);
      }
    }


    DatabaseManagerPool::Factories OneFactory(IDatabaseFactory* factory)
    {
      // Owned before the container grows, so that a failed allocation cannot leak the factory.
      std::unique_ptr<IDatabaseFactory> owned(factory);
      DatabaseManagerPool::Factories factories;
      factories.push_back(std::move(owned));
      return factories;
    }


    // Tenths of a second, for the log
    std::string FormatSeconds(Clock::duration duration)
    {
      // Cut, not rounded: 1290 ms become 12 tenths and are written as "1.2".
      const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() / 100;
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    }


    // One look-up, in a transaction of its own. Only the length is compared, not the bytes, so a
    // row of the same key and size counts as the file. A conflict or a lost link leaves as an
    // exception for IsStoredWithSize to judge.
    bool
    IsStoredWithSizeOnce(DatabaseManager& manager, const std::string& uuid, TolvanePluginContentType type, size_t size)
    {
      DatabaseManager::Transaction transaction(manager, TransactionType_ReadOnly);
      bool stored = false;
      {
        // The inner block ends the statement before the transaction commits.
        DatabaseManager::StandaloneStatement statement(manager,
                                                       StorageAreaReads(manager.GetDialect()).GetSelectLength());
        Dictionary args;
        StorageAreaReads::DeclareMatchKey(manager.GetDialect(), statement, args, uuid, type);
        statement.Execute(args);
        stored = (!statement.IsDone() && statement.ReadInteger64(0) == static_cast<int64_t>(size));
      }
      transaction.Commit();
      return stored;
    }


    void SleepMilliseconds(unsigned int milliseconds)
    {
      // Boost's sleep is also an interruption point: a boost thread that is interrupted leaves it
      // by an exception.
      boost::this_thread::sleep_for(boost::chrono::milliseconds(milliseconds));
    }
  }


  // Taking the lease may wait for a free connection, and the connection is held until the accessor
  // is destroyed. The manager comes from the lease, so lease_ must stay declared before manager_
  // in the class: members are initialised in the order of their declaration.
  StorageBackend::AccessorBase::AccessorBase(StorageBackend& backend) :
    backend_(backend),
    lease_(backend.pool_),
    manager_(lease_.GetManager())
  {
  }


  void StorageBackend::AccessorBase::Create(const std::string& uuid,
                                            const void* content,
                                            size_t size,
                                            TolvanePluginContentType type)
  {
    // Both checks stand before the transaction opens, so that a refused file leaves nothing to
    // roll back.
    CheckUuidLength(uuid);
    manager_.GetDatabase().CheckContentSize(size);

    // Tells an error of the commit from an earlier one. Declared outside the try block because the
    // handler needs it.
    bool committing = false;
    try
    {
      // Lives inside the try block, so it is already destroyed when the handler runs. The look-up
      // there opens another transaction on the same manager.
      DatabaseManager::Transaction transaction(manager_, TransactionType_ReadWrite);

      {
        DatabaseManager::CachedStatement statement(STATEMENT_FROM_HERE, manager_, StorageAreaSql::GetInsertStatement());

        Dictionary args;
        StorageAreaReads::DeclareKey(statement, args, uuid, type);
        statement.SetParameterType("content", ValueType_InputFile);
        // The host's buffer is alive for the whole call: no copy of a file
        args.SetFileReference("content", content, size);

        statement.ExecuteWithoutResult(args);
      }

      // Must stay directly before the commit. Set earlier, it would let a failed insert be looked
      // up as if it might have been stored; set later, a commit that lost its link would be
      // reported without a look-up.
      committing = true;
      transaction.Commit();
    }
    catch (TolvaneException& e)
    {
      // The commit may have reached the database before the link broke: a
      // host that stores the file again would then meet its own duplicate
      if (!committing || e.GetErrorCode() != Tolvane::ErrorCode_DatabaseUnavailable ||
          !IsStoredWithSize(uuid, type, size))
      {
        // Also reached when the look-up finds no row, finds another size or cannot tell. The host
        // then gets the error of the commit, not that of the look-up.
        throw;
      }

      LOG(WARNING)
          << "The link to the database was lost while a create was being committed, and the file is stored with its size: the create succeeded";
    }
  }


  // Answers whether a create whose commit lost its link is in the table after all. Conflicts are
  // repeated under the same limits as a whole operation; another TolvaneException ends the look-up
  // with false, which makes Create report its original error instead of claiming a success.
  bool
  StorageBackend::AccessorBase::IsStoredWithSize(const std::string& uuid, TolvanePluginContentType type, size_t size)
  {
    for (unsigned int attempt = 1;; attempt++)
    {
      unsigned int pause = 0;
      const Clock::time_point begun = Clock::now();
      try
      {
        return IsStoredWithSizeOnce(manager_, uuid, type, size);
      }
      catch (TolvaneException& e)
      {
        // The order matters: PlanRepetition is asked only about conflicts, and it sets the pause
        // used below the handler.
        if (e.GetErrorCode() != Tolvane::ErrorCode_DatabaseCannotSerialize ||
            !backend_.PlanRepetition(attempt, pause, Clock::now() - begun))
        {
          LOG(WARNING) << "Cannot tell whether a create whose commit lost its link is stored: " << e.What();
          return false;
        }

        LOG(WARNING)
            << "Serialization conflict, repeating the look-up of a create whose commit lost its link (repetition "
            << attempt << " of " << backend_.maxRetries_ << ")";
      }

      // Outside the handler, so the caught exception is released before the wait.
      backend_.sleeper_(pause);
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
      // The visitor counts as successful here only because ReadInTransaction marks it complete
      // before committing. Errors other than a conflict are passed on even when the whole file was
      // read.
      if (e.GetErrorCode() != Tolvane::ErrorCode_DatabaseCannotSerialize || !visitor.IsSuccess())
      {
        throw;
      }

      LOG(WARNING) << "Serialization conflict at the end of a read that had read the whole file, keeping it";
    }
  }


  // A read holds what one snapshot of the table holds, also across its
  // slices: the read-only transaction of a connection that works at the
  // serializable level.
  template <typename ReadInto>
  static void ReadInTransaction(DatabaseManager& manager, StorageBackend::IFileContentVisitor& visitor, ReadInto read)
  {
    // Opened before the reading function runs, so that its statements share this transaction. If
    // that function throws, the visitor is not marked complete and nothing is committed.
    DatabaseManager::Transaction transaction(manager, TransactionType_ReadOnly);
    read(StorageAreaReads(manager.GetDatabase().GetDialect()));
    // Must come before the commit, since CommitRead asks the visitor whether the whole file was
    // read when it decides if a conflict may be ignored.
    visitor.MarkComplete();
    CommitRead(transaction, visitor);
    CheckAttachmentWasRead(visitor);
  }


  // A statement of computed columns, prepared for this read where the product needs it
  static std::unique_ptr<DatabaseManager::StatementBase> ComputedColumns(const StatementLocation& location,
                                                                         DatabaseManager& manager,
                                                                         const StorageAreaReads& reads,
                                                                         const std::string& sql)
  {
    // The two kinds of statement are different types, hence the pointer to their base. The
    // location is the caller's, so the two call sites do not share one cached statement.
    if (reads.PreparesComputedColumnsPerRead())
    {
      return std::make_unique<DatabaseManager::StandaloneStatement>(manager, sql);
    }
    else
    {
      return std::make_unique<DatabaseManager::CachedStatement>(location, manager, sql);
    }
  }


  static void
  SetSliceParameters(DatabaseManager::StatementBase& statement, Dictionary& args, uint64_t start, uint64_t length)
  {
    statement.SetParameterType("start", ValueType_Integer64);
    statement.SetParameterType("length", ValueType_Integer64);
    // SQL counts the bytes of a value from 1, and callers count from 0: a start of 4096 with a
    // length of 100 is sent as 4097 and 100. The length is a count and gets no 1 added.
    args.SetIntegerValue("start", SliceBound(start) + 1);
    args.SetIntegerValue("length", SliceBound(length));
  }


  static void ReadWholeContent(DatabaseManager& manager,
                               const StorageAreaReads& reads,
                               StorageBackend::IFileContentVisitor& visitor,
                               const std::string& uuid,
                               TolvanePluginContentType type)
  {
    DatabaseManager::CachedStatement statement(STATEMENT_FROM_HERE, manager, reads.GetSelectContent());
    Dictionary args;
    StorageAreaReads::DeclareMatchKey(manager.GetDialect(), statement, args, uuid, type);
    statement.Execute(args);
    CheckContentRow(statement, 1);
    // A false result is treated as a NULL content, which is an error and not an empty file.
    if (!statement.ReadResultContent(0, visitor))
    {
      ThrowNullContent(uuid, type);
    }
  }


  // The length bytes from start, which the caller found in the file
  static void ReadSlices(DatabaseManager& manager,
                         const StorageAreaReads& reads,
                         StorageBackend::IFileContentVisitor& visitor,
                         const std::string& uuid,
                         TolvanePluginContentType type,
                         uint64_t start,
                         uint64_t length)
  {
    // Reserved once for the whole range, so that the slices land side by side in one block. This
    // happens even for a length of 0, for which the loop below sends no query.
    char* memory = static_cast<char*>(visitor.Reserve(length));
    // With slices of 4 bytes, a length of 10 gives the offsets 0, 4 and 8 with sizes 4, 4 and 2.
    // The slice size must not be 0, or the loop would not end.
    for (uint64_t offset = 0; offset < length; offset += reads.GetSliceSize())
    {
      const uint64_t size = std::min(reads.GetSliceSize(), length - offset);
      DatabaseManager::CachedStatement statement(STATEMENT_FROM_HERE, manager, reads.GetSelectSlice());
      Dictionary args;
      StorageAreaReads::DeclareMatchKey(manager.GetDialect(), statement, args, uuid, type);
      SetSliceParameters(statement, args, start + offset, size);
      statement.Execute(args);
      CheckContentRow(statement, 1);

      // The visitor's own Reserve cannot serve here: it would refuse a size other than that of the
      // whole range.
      SliceTarget target(memory + offset, size);
      statement.ReadResultContent(0, reads.GetTextForm(), size, target);
    }
  }


  // Picks the way to fetch a file by its length. Where the product reads small contents first, one
  // query brings the length, a compression flag and the content if it is small, so a small file
  // needs no second query. A larger one is then fetched whole or in slices, within the same
  // transaction.
  void StorageBackend::AccessorBase::ReadWhole(IFileContentVisitor& visitor,
                                               const std::string& uuid,
                                               TolvanePluginContentType type)
  {
    ReadInTransaction(manager_, visitor,
                      [&](const StorageAreaReads& reads)
                      {
                        if (!reads.ReadsSmallContentFirst())
                        {
                          ReadWholeContent(manager_, reads, visitor, uuid, type);
                          return;
                        }

                        const std::unique_ptr<DatabaseManager::StatementBase> statement = ComputedColumns(
                            STATEMENT_FROM_HERE, manager_, reads, reads.GetSelectLengthAndSmallContent());
                        Dictionary args;
                        StorageAreaReads::DeclareMatchKey(manager_.GetDialect(), *statement, args, uuid, type);
                        statement->Execute(args);
                        // The three columns are the length, the compression flag and the small
                        // content, read below as 0, 1 and 2.
                        CheckContentRow(*statement, 3);

                        const uint64_t length = ReadLength(*statement, 0, uuid, type);
                        const bool compressed = (statement->ReadInteger64(1) != 0);
                        // The third column is used only under this test; beyond the threshold the
                        // content comes from another query.
                        if (length <= reads.GetSmallContentThreshold())
                        {
                          statement->ReadResultContent(2, reads.GetTextForm(), length, visitor);
                        }
                        else if (!reads.Slices() || (compressed && length <= reads.GetLargestWholeRead()))
                        {
                          // Taken when the product does not slice, or when the content is
                          // compressed and no longer than the largest whole read. A compressed
                          // content above that limit is sliced like an uncompressed one.
                          ReadWholeContent(manager_, reads, visitor, uuid, type);
                        }
                        else
                        {
                          ReadSlices(manager_, reads, visitor, uuid, type, 0, length);
                        }
                      });
  }


  void StorageBackend::AccessorBase::ReadRange(IFileContentVisitor& visitor,
                                               const std::string& uuid,
                                               TolvanePluginContentType type,
                                               uint64_t start,
                                               uint64_t length)
  {
    // Both statements that use this check have the length of the file as their first column, and
    // must keep it there.
    const auto checkRange = [&](DatabaseManager::StatementBase& statement)
    {
      const uint64_t fileLength = ReadLength(statement, 0, uuid, type);
      // Written as a subtraction because start + length could overflow 64 bits; the first test
      // keeps the subtraction from wrapping. In a file of 100 bytes, start 90 with length 10
      // passes and with length 11 is refused, while start 100 with length 0 passes as an empty
      // range.
      if (start > fileLength || length > fileLength - start)
      {
        throw TolvaneException(Tolvane::ErrorCode_BadRange);
      }
    };

    ReadInTransaction(
        manager_, visitor,
        [&](const StorageAreaReads& reads)
        {
          // A long range goes in slices, as a whole read does: the
          // driver cannot read one value as long as the longest files
          if (reads.Slices() && length > reads.GetSliceThreshold())
          {
            DatabaseManager::CachedStatement statement(STATEMENT_FROM_HERE, manager_, reads.GetSelectLength());
            Dictionary args;
            StorageAreaReads::DeclareMatchKey(manager_.GetDialect(), statement, args, uuid, type);
            statement.Execute(args);
            CheckContentRow(statement, 1);
            // Checked before ReadSlices reserves memory, so a range outside the file is refused
            // without allocating the length that was asked for.
            checkRange(statement);
            ReadSlices(manager_, reads, visitor, uuid, type, start, length);
            return;
          }

          // One slice, cut by the server
          const std::unique_ptr<DatabaseManager::StatementBase> statement =
              ComputedColumns(STATEMENT_FROM_HERE, manager_, reads, reads.GetSelectLengthAndSlice(length));
          Dictionary args;
          StorageAreaReads::DeclareMatchKey(manager_.GetDialect(), *statement, args, uuid, type);
          // The bounds are sent before the range is known to lie in the file. A start beyond 32
          // bits is clamped, so the query can still run and the check below answers with a bad
          // range.
          SetSliceParameters(*statement, args, start, length);
          statement->Execute(args);
          CheckContentRow(*statement, 2);
          // Compares the start and length as the caller gave them, not the clamped ones, and must
          // precede the reading of the slice, which expects exactly that length.
          checkRange(*statement);
          statement->ReadResultContent(1, reads.GetFormOf(length), length, visitor);
        });
  }


  // Whether a row matched is not looked at here, so this method raises no error of its own for a
  // file that is not stored.
  void StorageBackend::AccessorBase::Remove(const std::string& uuid, TolvanePluginContentType type)
  {
    DatabaseManager::Transaction transaction(manager_, TransactionType_ReadWrite);

    {
      DatabaseManager::CachedStatement statement(STATEMENT_FROM_HERE, manager_,
                                                 StorageAreaSql::GetDeleteStatement(manager_.GetDialect()));

      Dictionary args;
      StorageAreaReads::DeclareMatchKey(manager_.GetDialect(), statement, args, uuid, type);
      statement.ExecuteWithoutResult(args);
    }

    transaction.Commit();
  }


  void StorageBackend::IFileContentVisitor::Assign(const std::string& content)
  {
    void* memory = Reserve(content.size());
    // Reserve may have returned a null pointer for an empty content, and memcpy must not be given
    // one even for 0 bytes.
    if (!content.empty())
    {
      memcpy(memory, content.data(), content.size());
    }

    MarkComplete();
  }


  // Allocates once. Until the visitor has succeeded, another call with the same size returns the
  // same memory, so a read that starts over writes over its earlier bytes. Another size, or a call
  // after success, is an internal error: memory already handed out is not replaced.
  void* StorageBackend::SingleAssignmentVisitor::Reserve(uint64_t size)
  {
    if (success_ || (reserved_ && size != size_))
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }

    if (!reserved_)
    {
      // Allocated before the fields are set, so a failed allocation leaves the visitor unreserved.
      memory_ = Allocate(size);
      size_ = size;
      reserved_ = true;
    }

    return memory_;
  }


  // The sleeper and the random source are defaults that SetRetryPause can replace. A 0 in
  // unavailableSince_ means that no outage is being noted.
  StorageBackend::StorageBackend(DatabaseManagerPool::Factories factories,
                                 unsigned int maxRetries,
                                 unsigned int operationTimeout) :
    pool_(std::move(factories)),
    maxRetries_(maxRetries),
    sleeper_(SleepMilliseconds),
    random_(std::rand),
    operationTimeout_(operationTimeout),
    unavailableSince_(0)
  {
  }


  // Takes ownership of the factory and gives the pool that one alone.
  StorageBackend::StorageBackend(IDatabaseFactory* factory, unsigned int maxRetries, unsigned int operationTimeout) :
    StorageBackend(OneFactory(factory), maxRetries, operationTimeout)
  {
  }


  StorageBackend::IAccessor* StorageBackend::CreateAccessor()
  {
    // The caller owns the result. Constructing it leases a connection, so this call may wait for
    // one, and deleting it gives the connection back.
    return new AccessorBase(*this);
  }


  // Runs one operation under the time bound and reports on it whether it succeeds or throws. A
  // TolvaneException is noted and passed on unchanged.
  void StorageBackend::Execute(IDatabaseOperation& operation)
  {
    const Tolvane::Deadline deadline = Tolvane::Deadline::After(operationTimeout_);
    // Keeps the deadline in force until this method returns; PlanRepetition finds it through
    // Deadline::Current and is not handed it as a parameter.
    const Tolvane::DeadlineScope scope(deadline);
    const Clock::time_point start = Clock::now();
    // The largest time point stands for a connection not leased yet. ExecuteWithRepetitions
    // replaces it once it has its accessor.
    Clock::time_point leased = Clock::time_point::max();

    try
    {
      ExecuteWithRepetitions(operation, leased);
    }
    catch (TolvaneException& e)
    {
      // The wait in the pool's queue is no wait on the network
      const Clock::time_point now = Clock::now();
      // If no connection was leased, the smaller of the two is now and the time on a connection is
      // 0. Subtracting the unset value directly would give a meaningless duration.
      NoteOutcome(e.GetErrorCode(), now - std::min(leased, now));
      WarnIfSlow(operation, deadline, start, leased);
      throw;
    }

    // No such guard is needed here: a success implies that the lease was taken and its time set.
    NoteOutcome(Tolvane::ErrorCode_Success, Clock::now() - leased);
    WarnIfSlow(operation, deadline, start, leased);
  }


  // Follows outages across the calls of several threads through one atomic value, the clock's
  // ticks at the first failure or 0 when there is none.
  void StorageBackend::NoteOutcome(Tolvane::ErrorCode code, Clock::duration onConnection)
  {
    const int64_t now = Clock::now().time_since_epoch().count();
    if (code == Tolvane::ErrorCode_DatabaseUnavailable)
    {
      int64_t available = 0;
      // Stores the time only if the value is still 0, so later failures of the same outage do not
      // move its beginning.
      unavailableSince_.compare_exchange_strong(available, now);

      // A call that waited out the network means a network gone, which the
      // idle connections met as well; a session the server ended, at once, does not
      const unsigned int networkWait = Tolvane::Deadline::GetNetworkWaitSeconds(operationTimeout_);
      // A wait of 0 seconds switches this off; otherwise any failure, however quick, would put the
      // open connections under suspicion.
      if (networkWait > 0 && onConnection >= std::chrono::seconds(networkWait))
      {
        pool_.SuspectOpenConnections();
      }
      return;
    }

    // Any code but DatabaseUnavailable ends the outage, an unknown file included. Reading and
    // resetting are one step, so of several calls that finish together only one logs the recovery.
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
    // With a bound of 120 s, an operation of exactly 60 s is not logged and a longer one is.
    // Without a bound there is no half to compare with.
    if (!deadline.IsBounded() || end - start <= std::chrono::seconds(deadline.GetSeconds()) / 2)
    {
      return;
    }

    // An operation that got no connection has its whole time counted as waiting in the queue, and
    // 0.0 s for the database.
    const Clock::time_point waited = std::min(leased, end);
    LOG(WARNING) << "Slow storage operation: the " << operation.GetName() << " took " << FormatSeconds(end - start)
                 << " s, more than half its bound of " << deadline.GetSeconds()
                 << " s (OperationTimeout): " << FormatSeconds(waited - start) << " s waiting for a free connection, "
                 << FormatSeconds(end - waited) << " s connecting to and waiting for the database";
  }


  // Hands the time of the lease back by reference, so that Execute knows it even when the
  // operation throws.
  void StorageBackend::ExecuteWithRepetitions(IDatabaseOperation& operation, Clock::time_point& leased)
  {
    // One accessor serves all attempts, so a repetition does not queue for a connection again.
    std::unique_ptr<IAccessor> accessor(CreateAccessor());
    if (!accessor)
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }
    // Taken after the accessor is built, since the wait for a free connection happens in its
    // constructor.
    leased = Clock::now();

    // Attempts count from 1, so 10 retries allow 11 runs: the conflict of attempt 10 is still
    // repeated, that of attempt 11 is thrown.
    for (unsigned int attempt = 1;; attempt++)
    {
      unsigned int pause = 0;
      const Clock::time_point begun = Clock::now();
      try
      {
        // A repetition runs the operation from its beginning, so an operation must bear being
        // executed more than once.
        operation.Execute(*accessor);
        return;
      }
      catch (TolvaneException& e)
      {
        if (e.GetErrorCode() != Tolvane::ErrorCode_DatabaseCannotSerialize ||
            !PlanRepetition(attempt, pause, Clock::now() - begun))
        {
          throw;
        }

        // So that an administrator sees contention; never a uuid or content
        LOG(WARNING) << "Serialization conflict, repeating the " << operation.GetName() << " (repetition " << attempt
                     << " of " << maxRetries_ << ")"
                     << (e.HasDetails() ? std::string(": ") + e.GetDetails() : std::string());
      }

      sleeper_(pause); // still holding the connection, as the accessor does
    }
  }


  // Decides whether a conflict is worth another attempt and, if so, sets the pause before it. The
  // caller passes how long the failed attempt took and does the sleeping itself.
  bool StorageBackend::PlanRepetition(unsigned int attempt, unsigned int& pause, Clock::duration lastAttempt)
  {
    if (attempt > maxRetries_)
    {
      return false;
    }

    // A conflict that the pause, and another attempt as long as the last (a wait
    // for a lock another process holds), would carry past the deadline is
    // answered as it is: the host may try again
    const unsigned int jitter = static_cast<unsigned int>(random_() % 10);
    // The pause grows with the attempts: 100 to 145 ms after the first, 300 to 345 ms after the
    // third. The random part keeps two callers that collided from meeting again at the same
    // moment.
    pause = 100 * attempt + 5 * jitter;
    // With 2 s left, a pause of 200 ms and a last attempt of 1.9 s, the sum of 2.1 s is too long
    // and the conflict is thrown at once.
    return Tolvane::Deadline::Current().GetRemaining() > std::chrono::milliseconds(pause) + lastAttempt;
  }


  // Both are assigned without a lock, so this must be called before other threads run operations
  // on the backend.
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
    // The accessor is used through its interface, so completion is checked here too and does not
    // rest on one implementation's own check.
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
    // The target is handed to the visitor, not returned, so after an exception its content must
    // not be relied on.
    StringVisitor visitor(target);
    accessor.ReadRange(visitor, uuid, type, start, length);
    if (!visitor.IsSuccess())
    {
      throw TolvaneException(Tolvane::ErrorCode_InternalError);
    }
  }
}
