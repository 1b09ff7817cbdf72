/*
 * Stores each object as a file named by its uuid, using plain POSIX calls. Create goes through a
 * temporary file, so a reader finds either no file or a complete one under the final name.
 * Descriptor closes the file on every way out, and the two loops carry on after partial transfers
 * until the whole size is done.
 */
#include "FileContender.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TolvaneBenchmarks
{
  namespace
  {
    // Reads errno, so it must be called directly after the failed call, before anything else can
    // overwrite it.
    [[noreturn]] void Fail(const std::string& what, const std::string& path)
    {
      throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
    }

    // A file descriptor, closed when destroyed
    class Descriptor
    {
    public:
      Descriptor(const std::string& path, int flags) :
        descriptor_(open(path.c_str(), flags | O_CLOEXEC, 0600))
      {
        // Throwing from the constructor means the destructor does not run, so close only ever gets
        // a valid descriptor.
        if (descriptor_ < 0)
        {
          Fail("Cannot open", path);
        }
      }

      ~Descriptor()
      {
        close(descriptor_);
      }

      Descriptor(const Descriptor&) = delete;
      Descriptor& operator=(const Descriptor&) = delete;

      int Get() const
      {
        return descriptor_;
      }

    private:
      int  descriptor_;
    };

    void WriteAll(const Descriptor& file, const uint8_t* data, size_t size, const std::string& path)
    {
      while (size > 0)
      {
        const ssize_t written = write(file.Get(), data, size);
        if (written < 0 && errno != EINTR)
        {
          Fail("Cannot write", path);
        }
        // One write may take only a part: of 10 bytes it may accept 4, and the loop goes on with
        // the remaining 6. An interrupted call returns -1 and counts as no progress, so it is
        // repeated.
        data += written > 0 ? written : 0;
        size -= written > 0 ? static_cast<size_t>(written) : 0;
      }
    }

    void ReadAll(const Descriptor& file, uint8_t* data, size_t size, const std::string& path)
    {
      while (size > 0)
      {
        const ssize_t got = read(file.Get(), data, size);
        // The file ended before the expected size. Without this check the loop would repeat a read
        // of zero bytes forever.
        if (got == 0)
        {
          throw std::runtime_error("Unexpected end of " + path);
        }
        if (got < 0 && errno != EINTR)
        {
          Fail("Cannot read", path);
        }
        data += got > 0 ? got : 0;
        size -= got > 0 ? static_cast<size_t>(got) : 0;
      }
    }
  }

  FileContender::FileContender(const std::string& directory) :
    directory_(directory)
  {
    std::filesystem::create_directories(directory);
  }

  std::string FileContender::PathOf(const std::string& uuid) const
  {
    return directory_ + "/" + uuid;
  }

  void FileContender::Create(const std::string& uuid, const void* content, size_t size)
  {
    const std::string path = PathOf(uuid);
    const std::string temporary = path + ".tmp";
    {
      // The inner block closes the file before it is renamed.
      Descriptor file(temporary, O_WRONLY | O_CREAT | O_TRUNC);
      WriteAll(file, static_cast<const uint8_t*>(content), size, temporary);
      // The flush has to come before the rename, otherwise the final name could point to content
      // that is not on the disk yet.
      if (fsync(file.Get()) != 0)
      {
        Fail("Cannot flush", temporary);
      }
    }
    // Replaces an existing file of the same uuid in one step.
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
      Fail("Cannot rename", temporary);
    }
  }

  Buffer FileContender::Read(const std::string& uuid)
  {
    const std::string path = PathOf(uuid);
    Descriptor file(path, O_RDONLY);
    struct stat status;
    // Asks the open descriptor rather than the path, so the size belongs to the very file that is
    // read, even if another is renamed over it meanwhile.
    if (fstat(file.Get(), &status) != 0)
    {
      Fail("Cannot stat", path);
    }
    Buffer content(static_cast<size_t>(status.st_size));
    ReadAll(file, content.Data(), content.Size(), path);
    return content;
  }

  void FileContender::Remove(const std::string& uuid)
  {
    const std::string path = PathOf(uuid);
    // An object that is already gone counts as removed.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
    {
      Fail("Cannot remove", path);
    }
  }
}
