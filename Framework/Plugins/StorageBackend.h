// Keeps the host's attachments in the table StorageArea through a pool of
// database managers, one connection each. Host threads run their operations at
// once, one per free connection, and wait in order of arrival when none is
// free; an operation is repeated after a serialization conflict on the
// connection it started on. Each host call is bounded by the operation
// time-out, and what it waits for with it. The host registration owns the
// backend from Register() to Finalize().

#pragma once

#include "DatabaseManagerPool.h"

#include <Core/Deadline.h>
#include <Framework/Common/IContentTarget.h>

#include <TolvaneCPlugin.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace TolvaneDatabases
{
  class StorageBackend
  {
  public:
    // Receives a file that is read: the memory for its bytes is asked for
    // once its length is known, and the read writes them there.
    class IFileContentVisitor : public IContentTarget
    {
    public:
      // The reserved memory holds the whole content.
      virtual void MarkComplete() = 0;

      virtual bool IsSuccess() const = 0;

      // For a content already in memory: reserve, copy, complete.
      void Assign(const std::string& content);
    };

    // Hands out the memory of one content: a read repeated after a conflict
    // gets the same memory again for the same length; any other second
    // reservation, or one after completion, is a fault.
    class SingleAssignmentVisitor : public IFileContentVisitor
    {
    public:
      void* Reserve(uint64_t size) final;

      void MarkComplete() final
      {
        success_ = true;
      }

      bool IsSuccess() const final
      {
        return success_;
      }

    protected:
      virtual void* Allocate(uint64_t size) = 0;

    private:
      bool reserved_ = false;
      bool success_ = false;
      uint64_t size_ = 0;
      void* memory_ = nullptr;
    };

    class IAccessor
    {
    public:
      virtual ~IAccessor() = default;

      virtual void Create(const std::string& uuid, const void* content, size_t size, TolvanePluginContentType type) = 0;

      virtual void ReadWhole(IFileContentVisitor& visitor, const std::string& uuid, TolvanePluginContentType type) = 0;

      // ErrorCode_BadRange when the range ends past the end of the file.
      virtual void ReadRange(IFileContentVisitor& visitor,
                             const std::string& uuid,
                             TolvanePluginContentType type,
                             uint64_t start,
                             uint64_t length) = 0;

      virtual void Remove(const std::string& uuid, TolvanePluginContentType type) = 0;
    };

    // One unit of work, run again as a whole after a serialization conflict.
    class IDatabaseOperation
    {
    public:
      virtual ~IDatabaseOperation() = default;

      virtual void Execute(IAccessor& accessor) = 0;

      // For the log, e.g. "create"
      virtual const char* GetName() const = 0;
    };

    // Holds one connection of the backend's pool from construction to
    // destruction: an operation must never build a second accessor of the
    // same backend, which could wait for its own connection.
    class AccessorBase : public IAccessor
    {
    public:
      explicit AccessorBase(StorageBackend& backend);

      DatabaseManager& GetManager() const
      {
        return manager_;
      }

      void Create(const std::string& uuid, const void* content, size_t size, TolvanePluginContentType type) override;

      void ReadWhole(IFileContentVisitor& visitor, const std::string& uuid, TolvanePluginContentType type) override;

      void ReadRange(IFileContentVisitor& visitor,
                     const std::string& uuid,
                     TolvanePluginContentType type,
                     uint64_t start,
                     uint64_t length) override;

      void Remove(const std::string& uuid, TolvanePluginContentType type) override;

    private:
      // On a new connection if the last one was lost, repeated after a
      // conflict as an operation is; false when it cannot tell
      bool IsStoredWithSize(const std::string& uuid, TolvanePluginContentType type, size_t size);

      StorageBackend& backend_;
      DatabaseManagerPool::Lease lease_;
      DatabaseManager& manager_;
    };

    class ReadWholeOperation : public IDatabaseOperation
    {
    public:
      ReadWholeOperation(IFileContentVisitor& visitor, const char* uuid, TolvanePluginContentType type) :
        visitor_(visitor),
        uuid_(uuid),
        type_(type)
      {
      }

      void Execute(IAccessor& accessor) override
      {
        accessor.ReadWhole(visitor_, uuid_, type_);
      }

      const char* GetName() const override
      {
        return "read";
      }

    private:
      IFileContentVisitor& visitor_;
      const char* uuid_; // the host's text, alive during the call
      TolvanePluginContentType type_;
    };

    // Reads the content into a string.
    class StringVisitor : public SingleAssignmentVisitor
    {
    public:
      explicit StringVisitor(std::string& target) :
        target_(target)
      {
      }

    protected:
      void* Allocate(uint64_t size) override
      {
        target_.assign(size, '\0');
        return &target_[0];
      }

    private:
      std::string& target_;
    };

    // One connection per factory, in a pool that owns the factories. Every
    // operation is answered within operationTimeout seconds, 0 for no bound.
    StorageBackend(DatabaseManagerPool::Factories factories,
                   unsigned int maxRetries,
                   unsigned int operationTimeout = 0);

    // A pool of one connection; takes ownership of the factory.
    StorageBackend(IDatabaseFactory* factory, unsigned int maxRetries, unsigned int operationTimeout = 0);

    StorageBackend(const StorageBackend&) = delete;
    StorageBackend& operator=(const StorageBackend&) = delete;

    // Whether the host is offered reads of a range (the read-range callback of service 1016).
    virtual bool HasReadRange() const = 0;

    virtual ~StorageBackend() = default;

    // A new accessor owned by the caller; waits for a free connection.
    virtual IAccessor* CreateAccessor();

    size_t GetPoolSize()
    {
      return pool_.GetSize();
    }

    // Drops the connections that could not be opened, keeping at least one; before Register().
    size_t KeepOpenConnections()
    {
      return pool_.KeepOpenManagers();
    }

    unsigned int GetOperationTimeout() const
    {
      return operationTimeout_;
    }

    unsigned int GetMaxRetries() const
    {
      return maxRetries_;
    }

    // Runs the operation within the operation time-out, repeated up to
    // maxRetries times after a conflict: repetition n comes after a pause of
    // 100 * n + 5 * (r % 10) ms, r the next number of the random source.
    void Execute(IDatabaseOperation& operation);

    typedef std::function<void(unsigned int milliseconds)> Sleeper;
    typedef std::function<int()> RandomSource; // non-negative, as rand()

    // By default a real sleep and rand(); tests replace them so that repetitions
    // run at once and pause the same every time. Set before the backend serves.
    void SetRetryPause(Sleeper sleeper, RandomSource random);

    static void
    ReadWholeToString(std::string& target, IAccessor& accessor, const std::string& uuid, TolvanePluginContentType type);

    static void ReadRangeToString(std::string& target,
                                  IAccessor& accessor,
                                  const std::string& uuid,
                                  TolvanePluginContentType type,
                                  uint64_t start,
                                  uint64_t length);

    // Takes ownership of the backend and announces the callbacks to the host.
    static void Register(TolvanePluginContext* context, StorageBackend* backend);

    // Destroys the registered backend, if any.
    static void Finalize();

  private:
    // The pause before repetition number attempt (from 1) after a conflict;
    // false when the repetitions are spent, or when the pause and another
    // attempt as long as the last would reach the deadline.
    bool PlanRepetition(unsigned int attempt, unsigned int& pause, Tolvane::Deadline::Clock::duration lastAttempt);

    // leased: when the connection was lent
    void ExecuteWithRepetitions(IDatabaseOperation& operation, Tolvane::Deadline::Clock::time_point& leased);

    // After the database failed to answer, the first success says how long
    // it was away; a call that waited out the network on its connection
    // (onConnection: from the lease on) makes every connection suspect.
    void NoteOutcome(Tolvane::ErrorCode code, Tolvane::Deadline::Clock::duration onConnection);

    // A WARNING when the operation took more than half its bound.
    static void WarnIfSlow(const IDatabaseOperation& operation,
                           const Tolvane::Deadline& deadline,
                           Tolvane::Deadline::Clock::time_point start,
                           Tolvane::Deadline::Clock::time_point leased);

    DatabaseManagerPool pool_;
    unsigned int maxRetries_;
    Sleeper sleeper_;
    RandomSource random_;
    const unsigned int operationTimeout_;
    std::atomic<int64_t> unavailableSince_; // steady clock in nanoseconds, 0 while the database answers
  };
}
