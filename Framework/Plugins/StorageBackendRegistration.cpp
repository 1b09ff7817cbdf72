// The storage callbacks registered with the host: the one place where
// exceptions become the error numbers the host receives.

#include "StorageBackend.h"

#include "PluginInitialization.h"
#include "TolvanePluginCppWrapper.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace TolvaneDatabases
{
  using Tolvane::TolvaneException;

  namespace
  {
    // A host may unload the library without finalizing it: the backend must
    // then not be destroyed by static destruction, which would log through a
    // host context that may be gone and call drivers that may be unloaded.
    class AbandonedAtExit
    {
    public:
      // Release gives up the pointer without deleting it. The member's own destructor runs after
      // this body and then finds null, so the backend stays undestroyed unless Finalize() has
      // already reset it.
      ~AbandonedAtExit()
      {
        (void)backend_.release();
      }

      explicit operator bool() const
      {
        return static_cast<bool>(backend_);
      }

      StorageBackend* operator->() const
      {
        return backend_.get();
      }

      // Destroys the backend held before, so calling it without an argument ends the backend's
      // life and closes the gate in CheckRegistered().
      void reset(StorageBackend* backend = nullptr)
      {
        backend_.reset(backend);
      }

    private:
      std::unique_ptr<StorageBackend> backend_;
    };


    // Written during initialization and finalization only, read by the callbacks
    TolvanePluginContext* context_ = nullptr;
    AbandonedAtExit backend_;


    // Covers calls before Register() and after Finalize(), when the callback bodies would
    // otherwise go through a null backend_.
    void CheckRegistered()
    {
      if (!backend_)
      {
        throw TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
      }
    }


    // Needed for text as well as buffers: the operations turn the uuid into a std::string, and
    // building one from a null pointer is undefined behaviour.
    void CheckNotNull(const void* pointer)
    {
      if (pointer == nullptr)
      {
        throw TolvaneException(Tolvane::ErrorCode_NullPointer);
      }
    }


    // Runs one callback body and turns whatever it throws into a host error code.
    template <typename Body>
    TolvanePluginErrorCode Guard(Body body)
    {
      try
      {
        // Inside the try, so that its exception also becomes a return code, and before the body,
        // which uses backend_ without testing it.
        CheckRegistered();
        body();
        return Tolvane::ErrorCode_Success;
      }
      catch (TolvaneException& e)
      {
        // The exception carries its own code, which goes to the host unchanged; no log entry is
        // written here.
        return e.GetErrorCode();
      }
      catch (std::runtime_error& e)
      {
        // The host receives the same general code for every such error, so the text of the
        // exception survives in the log alone.
        TolvanePlugins::LogError(context_, std::string("Exception in storage area back-end: ") + e.what());
        return Tolvane::ErrorCode_DatabasePluginInterface;
      }
      catch (...)
      {
        // Also reached by std::bad_alloc and std::logic_error, which do not derive from
        // std::runtime_error. Nothing may leave a callback as an exception, because the host calls
        // it through a plain function pointer.
        TolvanePlugins::LogError(context_, "Native exception");
        return Tolvane::ErrorCode_DatabasePluginInterface;
      }
    }


    // Borrows the host's pointers instead of copying the content. This works because the operation
    // lives on the stack of StorageCreate() and is executed before that returns. Execute() changes
    // no field, so a repetition sends the same data.
    class CreateOperation : public StorageBackend::IDatabaseOperation
    {
    public:
      CreateOperation(const char* uuid, const void* content, int64_t size, TolvanePluginContentType type) :
        uuid_(uuid),
        content_(content),
        size_(size),
        type_(type)
      {
      }

      void Execute(StorageBackend::IAccessor& accessor) override
      {
        // The cast relies on StorageCreate() having refused negative sizes.
        accessor.Create(uuid_, content_, static_cast<size_t>(size_), type_);
      }

      const char* GetName() const override
      {
        return "create";
      }

    private:
      const char* uuid_;
      const void* content_;
      int64_t size_;
      TolvanePluginContentType type_;
    };


    class RemoveOperation : public StorageBackend::IDatabaseOperation
    {
    public:
      RemoveOperation(const char* uuid, TolvanePluginContentType type) :
        uuid_(uuid),
        type_(type)
      {
      }

      void Execute(StorageBackend::IAccessor& accessor) override
      {
        accessor.Remove(uuid_, type_);
      }

      const char* GetName() const override
      {
        return "remove";
      }

    private:
      const char* uuid_;
      TolvanePluginContentType type_;
    };


    // The visitor is held by reference so that a repeated read meets the same object, which
    // remembers the memory it reserved the first time.
    class ReadRangeOperation : public StorageBackend::IDatabaseOperation
    {
    public:
      ReadRangeOperation(StorageBackend::IFileContentVisitor& visitor,
                         const char* uuid,
                         TolvanePluginContentType type,
                         uint64_t start,
                         uint64_t length) :
        visitor_(visitor),
        uuid_(uuid),
        type_(type),
        start_(start),
        length_(length)
      {
      }

      void Execute(StorageBackend::IAccessor& accessor) override
      {
        accessor.ReadRange(visitor_, uuid_, type_, start_, length_);
      }

      const char* GetName() const override
      {
        return "read of a range";
      }

    private:
      StorageBackend::IFileContentVisitor& visitor_;
      const char* uuid_;
      TolvanePluginContentType type_;
      uint64_t start_;
      uint64_t length_;
    };


    class ReadWholeVisitor : public StorageBackend::SingleAssignmentVisitor
    {
    public:
      explicit ReadWholeVisitor(TolvanePluginMemoryBuffer64* target) :
        target_(target)
      {
      }

    protected:
      // The host owns the buffer from its creation on, also if the read fails later
      void* Allocate(uint64_t size) override
      {
        // The service fills in the host's structure through target_, so the data pointer is valid
        // to read after the call has succeeded, not before.
        HostParameters_CreateMemoryBuffer64 parameters = { target_, size };
        if (context_->invokeService(context_, HostService_CreateMemoryBuffer64, &parameters) != 0)
        {
          throw TolvaneException(Tolvane::ErrorCode_OutOfMemory);
        }

        return target_->data;
      }

    private:
      TolvanePluginMemoryBuffer64* target_;
    };


    class ReadRangeVisitor : public StorageBackend::SingleAssignmentVisitor
    {
    public:
      explicit ReadRangeVisitor(TolvanePluginMemoryBuffer64* target) :
        target_(target)
      {
      }

    protected:
      // The host's own buffer, of the length it asked for
      void* Allocate(uint64_t size) override
      {
        // The buffer holds exactly target_->size bytes: a longer content would be written past its
        // end, a shorter one would leave a tail unfilled. With a buffer of 100 bytes, a
        // reservation of 120 or of 80 throws.
        if (size != target_->size)
        {
          throw TolvaneException(Tolvane::ErrorCode_InternalError);
        }

        return target_->data;
      }

    private:
      TolvanePluginMemoryBuffer64* target_;
    };


    // Older hosts: the buffer comes from malloc and the host frees it with free.
    class LegacyReadVisitor : public StorageBackend::SingleAssignmentVisitor
    {
    public:
      LegacyReadVisitor(void** content, int64_t* size) :
        content_(content),
        size_(size)
      {
      }

      // Releases the buffer if the callback fails after it was handed out.
      void ReleaseOnFailure()
      {
        // Freeing null does nothing, so this also suits a failure before the allocation or an
        // empty file, provided the caller set *content_ to null beforehand. Clearing both outputs
        // leaves the host no dangling pointer.
        free(*content_);
        *content_ = nullptr;
        *size_ = 0;
      }

    protected:
      void* Allocate(uint64_t size) override
      {
        *content_ = nullptr;
        *size_ = 0;
        // An empty file is answered with null and size 0. malloc(0) may itself return null, which
        // the test below would take for exhausted memory.
        if (size == 0)
        {
          return nullptr;
        }

        // The length is reported to the host as a signed number, so 9223372036854775807 is the
        // largest that fits; one more would turn negative.
        if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        {
          throw TolvaneException(Tolvane::ErrorCode_OutOfMemory, "File cannot be stored in a 63bit buffer", true);
        }

        *content_ = malloc(size);
        if (*content_ == nullptr)
        {
          throw TolvaneException(Tolvane::ErrorCode_OutOfMemory);
        }

        *size_ = static_cast<int64_t>(size);
        return *content_;
      }

    private:
      void** content_;
      int64_t* size_;
    };


    TolvanePluginErrorCode
    StorageCreate(const char* uuid, const void* content, int64_t size, TolvanePluginContentType type)
    {
      return Guard(
          [&]
          {
            // Nothing invalid may reach the database, nor crash the host
            CheckNotNull(uuid);
            // Checked before the cast to size_t, where -1 would become 18446744073709551615 on a
            // 64-bit platform.
            if (size < 0)
            {
              throw TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
            }
            // A null content is accepted for an empty file, which has no bytes to read.
            if (size > 0)
            {
              CheckNotNull(content);
            }

            CreateOperation operation(uuid, content, size, type);
            // Blocks the host's thread, including the pauses between repetitions: if the random
            // source gives 7 and then 12, the first two pauses last 135 and 210 ms.
            backend_->Execute(operation);
          });
    }


    TolvanePluginErrorCode
    StorageReadWhole(TolvanePluginMemoryBuffer64* target, const char* uuid, TolvanePluginContentType type)
    {
      return Guard(
          [&]
          {
            CheckNotNull(target);
            CheckNotNull(uuid);

            ReadWholeVisitor visitor(target);
            StorageBackend::ReadWholeOperation operation(visitor, uuid, type);
            // A failure needs no clean-up here, since a buffer already created belongs to the
            // host.
            backend_->Execute(operation);
          });
    }


    TolvanePluginErrorCode StorageReadRange(TolvanePluginMemoryBuffer64* target,
                                            const char* uuid,
                                            TolvanePluginContentType type,
                                            uint64_t rangeStart)
    {
      return Guard(
          [&]
          {
            CheckNotNull(target);
            CheckNotNull(uuid);

            ReadRangeVisitor visitor(target);
            // The host states the length through the size of its buffer, hence the null check
            // first. A rangeStart of 1000 with a size of 200 asks for bytes 1000 to 1199.
            ReadRangeOperation operation(visitor, uuid, type, rangeStart, target->size);
            backend_->Execute(operation);
          });
    }


    TolvanePluginErrorCode StorageRead(void** content, int64_t* size, const char* uuid, TolvanePluginContentType type)
    {
      return Guard(
          [&]
          {
            // Both output pointers are checked before anything is written through them.
            CheckNotNull(content);
            CheckNotNull(size);
            CheckNotNull(uuid);

            // Null until handed out, so that a failure frees exactly what was allocated
            *content = nullptr;

            LegacyReadVisitor visitor(content, size);
            StorageBackend::ReadWholeOperation operation(visitor, uuid, type);
            try
            {
              backend_->Execute(operation);
            }
            catch (...)
            {
              // The read can fail after the buffer was handed out, for example while its bytes are
              // being fetched. The exception is then passed on, so that Guard() still chooses the
              // error code.
              visitor.ReleaseOnFailure();
              throw;
            }
          });
    }


    TolvanePluginErrorCode StorageRemove(const char* uuid, TolvanePluginContentType type)
    {
      return Guard(
          [&]
          {
            CheckNotNull(uuid);

            RemoveOperation operation(uuid, type);
            backend_->Execute(operation);
          });
    }
  }


  // Runs outside Guard(), so its exceptions reach the caller of Register() instead of becoming
  // error numbers.
  void StorageBackend::Register(TolvanePluginContext* context, StorageBackend* backend)
  {
    if (context == nullptr || backend == nullptr)
    {
      throw TolvaneException(Tolvane::ErrorCode_NullPointer);
    }

    // One registration at a time: a second needs Finalize() in between, which empties both
    // variables.
    if (context_ != nullptr || backend_)
    {
      throw TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    // Context and backend are set before the callbacks are announced, so a callback that arrives
    // at once finds both.
    context_ = context;
    backend_.reset(backend);

    if (IsHostVersionAtLeast(context, 1, 9, 0))
    {
      // A null entry tells the host that this backend cannot read ranges.
      HostParameters_RegisterStorageArea2 parameters = { StorageCreate, StorageReadWhole,
                                                         backend->HasReadRange() ? StorageReadRange : nullptr,
                                                         StorageRemove };
      context->invokeService(context, HostService_RegisterStorageArea2, &parameters);
    }
    else
    {
      LOG(WARNING)
          << "Performance warning: Your version of the Tolvane core or SDK doesn't support reading of file ranges";

      // The host is given free to match the malloc in LegacyReadVisitor; the two must be changed
      // together.
      HostParameters_RegisterStorageArea parameters = { StorageCreate, StorageRead, StorageRemove, free };
      context->invokeService(context, HostService_RegisterStorageArea, &parameters);
    }

    LOG(WARNING) << "The storage area plugin will retry up to " << backend->GetMaxRetries()
                 << " time(s) in the case of a collision";
  }


  void StorageBackend::Finalize()
  {
    // The backend is destroyed while the context is still set; clearing both lets Register() be
    // called again.
    backend_.reset();
    context_ = nullptr;
  }
}
