/*
 * Reads whole files into memory and replaces files in one step, using POSIX calls directly. A
 * write goes to a temporary file in the target's own directory, which is flushed, closed and
 * renamed, in that order; leaving early by an exception removes it. Two small owner classes close
 * the descriptor and unlink the temporary name, so the functions at the end need no cleanup of
 * their own.
 */
#include "Files.h"

#include "ToolError.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OdbcStorageTool
{
  namespace
  {
    // Reads errno itself, so it must be called straight after the failed system call, before
    // anything else can change errno.
    [[noreturn]] void ThrowSystemError(const std::string& what,
                                       const std::string& path)
    {
      throw ToolError("Cannot " + what + " " + path + ": " + std::strerror(errno));
    }


    // Owns one open file descriptor
    class FileDescriptor
    {
    public:
      explicit FileDescriptor(int fd) :
        fd_(fd)
      {
      }

      FileDescriptor(const FileDescriptor&) = delete;
      FileDescriptor& operator=(const FileDescriptor&) = delete;

      ~FileDescriptor()
      {
        if (fd_ >= 0)
        {
          close(fd_);
        }
      }

      int Get() const
      {
        return fd_;
      }

      // Reports what the kernel says on closing: a write may fail only then.
      bool Close()
      {
        const int fd = fd_;
        // Cleared before closing, so that the destructor does not close the same number again,
        // which could by then belong to another file.
        fd_ = -1;
        return close(fd) == 0;
      }

    private:
      int fd_;
    };


    // A file that disappears unless it is given its final name
    class TemporaryFile
    {
    public:
      explicit TemporaryFile(const std::string& target) :
        path_(MakeName(target)),
        file_(open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)),
        renamed_(false)
      {
        if (file_.Get() < 0)
        {
          ThrowSystemError("create", path_);
        }
      }

      TemporaryFile(const TemporaryFile&) = delete;
      TemporaryFile& operator=(const TemporaryFile&) = delete;

      ~TemporaryFile()
      {
        if (!renamed_)
        {
          unlink(path_.c_str());
        }
      }

      void Write(const std::string& content)
      {
        for (size_t written = 0; written < content.size(); )
        {
          // A write may take only a part: of 10 bytes it may accept 6, and the next round offers
          // the 4 from offset 6. An interrupted call (EINTR) adds 0 and is repeated.
          const ssize_t count = write(file_.Get(), content.data() + written, content.size() - written);
          if (count < 0 && errno != EINTR)
          {
            ThrowSystemError("write to", path_);
          }

          written += (count > 0 ? static_cast<size_t>(count) : 0);
        }
      }

      void RenameTo(const std::string& target)
      {
        if (fsync(file_.Get()) != 0 || !file_.Close())
        {
          ThrowSystemError("write to", path_);
        }

        if (rename(path_.c_str(), target.c_str()) != 0)
        {
          ThrowSystemError("rename " + path_ + " to", target);
        }

        renamed_ = true;
      }

    private:
      // Hidden, and unique among the writers of this process and of others
      static std::string MakeName(const std::string& target)
      {
        static std::atomic<unsigned int> counter(0);
        const std::filesystem::path path(target);
        // For "out/a.bin" in process 1234 the first name is "out/.a.bin.partial-1234-0". It stays
        // in the target's directory because rename cannot move a file across file systems.
        return (path.parent_path() / ("." + path.filename().string() + ".partial-" + std::to_string(getpid()) +
                                      "-" + std::to_string(counter++))).string();
      }

      // Must stay declared before file_: members are initialized in this order, and file_ opens
      // path_.
      std::string     path_;
      FileDescriptor  file_;
      bool            renamed_;
    };
  }


  std::string ReadWholeFile(const std::string& path)
  {
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (file.Get() < 0 || fstat(file.Get(), &status) != 0)
    {
      ThrowSystemError("read", path);
    }

    // The size is fixed here: bytes appended later are not read, and an end of file before that
    // size throws rather than returning a short content.
    std::string content(static_cast<size_t>(status.st_size), '\0');
    size_t done = 0;
    while (done < content.size())
    {
      const ssize_t count = read(file.Get(), &content[done], content.size() - done);
      if (count < 0 && errno != EINTR)
      {
        ThrowSystemError("read", path);
      }
      else if (count == 0)
      {
        throw ToolError("Cannot read " + path + ": it shrank while being read");
      }

      done += (count > 0 ? static_cast<size_t>(count) : 0);
    }

    return content;
  }


  void WriteFileAtomically(const std::string& path,
                           const std::string& content)
  {
    TemporaryFile file(path);
    file.Write(content);
    file.RenameTo(path);
  }
}
