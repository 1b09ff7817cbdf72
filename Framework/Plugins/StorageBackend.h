// Keeps the host's attachments in the table StorageArea through one database
// manager. Operations of all host threads run one after the other under the
// backend's mutex, and are repeated after a serialization conflict.
// The host registration owns the backend from Register() to Finalize().

#pragma once

#include <Framework/Common/DatabaseManager.h>
#include <TolvaneCPlugin.h>

#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <string>

namespace TolvaneDatabases
{
  class StorageBackend
  {
  public:
    // Receives the bytes of a file that was read.
    class IFileContentVisitor
    {
    public:
      virtual ~IFileContentVisitor() = default;

      virtual void Assign(const std::string& content) = 0;

      virtual bool IsSuccess() const = 0;
    };

    class IAccessor
    {
    public:
      virtual ~IAccessor() = default;

      virtual void Create(const std::string& uuid,
                          const void* content,
                          size_t size,
                          TolvanePluginContentType type) = 0;

      virtual void ReadWhole(IFileContentVisitor& visitor,
                             const std::string& uuid,
                             TolvanePluginContentType type) = 0;

      virtual void ReadRange(IFileContentVisitor& visitor,
                             const std::string& uuid,
                             TolvanePluginContentType type,
                             uint64_t start,
                             uint64_t length) = 0;

      virtual void Remove(const std::string& uuid,
                          TolvanePluginContentType type) = 0;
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

    // Holds the backend's mutex from construction to destruction: an
    // operation must never build a second accessor of the same backend.
    class AccessorBase : public IAccessor
    {
    public:
      explicit AccessorBase(StorageBackend& backend);

      DatabaseManager& GetManager() const
      {
        return manager_;
      }

      void Create(const std::string& uuid,
                  const void* content,
                  size_t size,
                  TolvanePluginContentType type) override;

      void ReadWhole(IFileContentVisitor& visitor,
                     const std::string& uuid,
                     TolvanePluginContentType type) override;

      void ReadRange(IFileContentVisitor& visitor,
                     const std::string& uuid,
                     TolvanePluginContentType type,
                     uint64_t start,
                     uint64_t length) override;

      void Remove(const std::string& uuid,
                  TolvanePluginContentType type) override;

    private:
      boost::mutex::scoped_lock  lock_;
      DatabaseManager&           manager_;
    };

    class ReadWholeOperation : public IDatabaseOperation
    {
    public:
      ReadWholeOperation(IFileContentVisitor& visitor,
                         const char* uuid,
                         TolvanePluginContentType type) :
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
      IFileContentVisitor&      visitor_;
      const char*               uuid_;   // the host's text, alive during the call
      TolvanePluginContentType  type_;
    };

    // Copies the content into a string; a second assignment is a fault.
    class StringVisitor : public IFileContentVisitor
    {
    public:
      explicit StringVisitor(std::string& target) :
        target_(target),
        success_(false)
      {
      }

      void Assign(const std::string& content) override;

      bool IsSuccess() const override
      {
        return success_;
      }

    private:
      std::string&  target_;
      bool          success_;
    };

    // Takes ownership of the factory.
    StorageBackend(IDatabaseFactory* factory,
                   unsigned int maxRetries);

    StorageBackend(const StorageBackend&) = delete;
    StorageBackend& operator=(const StorageBackend&) = delete;

    virtual bool HasReadRange() const = 0;

    virtual ~StorageBackend() = default;

    // A new accessor owned by the caller; waits until the mutex is free.
    virtual IAccessor* CreateAccessor();

    unsigned int GetMaxRetries() const
    {
      return maxRetries_;
    }

    // Runs the operation, repeated up to maxRetries times after a conflict.
    void Execute(IDatabaseOperation& operation);

    static void ReadWholeToString(std::string& target,
                                  IAccessor& accessor,
                                  const std::string& uuid,
                                  TolvanePluginContentType type);

    static void ReadRangeToString(std::string& target,
                                  IAccessor& accessor,
                                  const std::string& uuid,
                                  TolvanePluginContentType type,
                                  uint64_t start,
                                  uint64_t length);

    // Takes ownership of the backend and announces the callbacks to the host.
    static void Register(TolvanePluginContext* context,
                         StorageBackend* backend);

    // Destroys the registered backend, if any.
    static void Finalize();

  private:
    boost::mutex     mutex_;      // guards manager_; held by every accessor
    DatabaseManager  manager_;
    unsigned int     maxRetries_;
  };
}
