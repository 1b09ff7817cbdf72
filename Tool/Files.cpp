/*
 * Reads whole sources into memory and writes whole contents out. Writing takes two steps:
 * InspectOutput looks at the path and settles what may happen there, changing nothing, then
 * WriteOutput acts on that result. The rules are split between them: force, followSymlink and
 * writeIntoDevice count during inspection, newFileMode only when writing. System failures go
 * through ThrowSystemError, which reads errno and so has to follow the failed call directly.
 */
#include "Files.h"

#include "Glossary.h"
#include "ToolError.h"

#include <Host/FileDescriptor.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OdbcStorageTool
{
  namespace
  {
    [[noreturn]] void ThrowSystemError(const std::string& what, const std::string& path)
    {
      // Copied first, since building the message may itself change errno.
      const int error = errno;
      const std::string message = DescribeCannot(what, path, std::strerror(error));
      // NoSpaceLeft derives from ToolError, so a caller that tells them apart must catch it first.
      if (error == ENOSPC || error == EDQUOT)
      {
        throw NoSpaceLeft(message);
      }
      throw ToolError(message);
    }


    using TolvaneHost::FileDescriptor;


    // write may take only part of the data: if 4 of 10 bytes go out, the next call starts at
    // offset 4 with 6 left. An interrupted call adds 0 and is repeated; empty content writes
    // nothing.
    void WriteAll(const FileDescriptor& file, const std::string& content, const std::string& path)
    {
      for (size_t written = 0; written < content.size();)
      {
        const ssize_t count = write(file.Get(), content.data() + written, content.size() - written);
        if (count < 0 && errno != EINTR)
        {
          ThrowSystemError("write to", path);
        }

        written += (count > 0 ? static_cast<size_t>(count) : 0);
      }
    }


    // A file that disappears unless it is given its final name. Its messages
    // name the target: the temporary name means nothing to the reader.
    class TemporaryFile
    {
    public:
      // O_EXCL makes the creation fail if the name exists, so no other file is overwritten. The
      // file starts as 0600 and gets its final mode before any content.
      TemporaryFile(const std::string& target, mode_t mode) :
        target_(target),
        path_(MakeName(target)),
        file_(open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)),
        renamed_(false)
      {
        // Set explicitly: the umask may only take bits away, and a kept mode must be exact
        if (file_.Get() < 0 || fchmod(file_.Get(), mode) != 0)
        {
          ThrowSystemError("create", target_);
        }
      }

      TemporaryFile(const TemporaryFile&) = delete;
      TemporaryFile& operator=(const TemporaryFile&) = delete;

      ~TemporaryFile()
      {
        // Leaving without a successful Rename, as when Write throws, takes the partial file away.
        if (!renamed_)
        {
          unlink(path_.c_str());
        }
      }

      void Write(const std::string& content)
      {
        WriteAll(file_, content, target_);
      }

      void Rename()
      {
        // The order matters: the data reaches the disk and the close reports any late error before
        // the target is replaced. The first step that fails skips the rest, so the old target
        // stays.
        if (fsync(file_.Get()) != 0 || !file_.Close() || rename(path_.c_str(), target_.c_str()) != 0)
        {
          ThrowSystemError("write to", target_);
        }

        renamed_ = true;
      }

    private:
      // Hidden, and unique among the writers of this process and of others
      static std::string MakeName(const std::string& target)
      {
        // The name lies in the target's own folder because rename cannot cross file systems. For
        // /data/a.txt in process 42, the first is /data/.a.txt.partial-42-0.
        static std::atomic<unsigned int> counter(0);
        const std::filesystem::path path(target);
        return (path.parent_path() / ("." + path.filename().string() + ".partial-" + std::to_string(getpid()) + "-" +
                                      std::to_string(counter++)))
            .string();
      }

      // file_ is opened from path_ during construction, so path_ must stay declared before it.
      std::string target_;
      std::string path_;
      FileDescriptor file_;
      bool renamed_;
    };
  }


  std::string DescribeSource(const std::string& path)
  {
    return path == STANDARD_STREAM ? "standard input" : path;
  }


  std::string ReadWholeFile(const std::string& path)
  {
    // A pipe or a FIFO says nothing of its size: every source is read to its end
    const bool standardInput = (path == STANDARD_STREAM);
    // dup gives a separate descriptor, so closing it leaves standard input open.
    FileDescriptor file(standardInput ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const std::string name = DescribeSource(path);
    struct stat status;
    if (file.Get() < 0 || fstat(file.Get(), &status) != 0)
    {
      ThrowSystemError("read", name);
    }

    std::string content;
    if (S_ISREG(status.st_mode))
    {
      content.reserve(static_cast<size_t>(status.st_size));
    }

    char buffer[64 * 1024];
    for (;;)
    {
      const ssize_t count = read(file.Get(), buffer, sizeof(buffer));
      // An interrupted read is no failure: it appends nothing and the loop tries again.
      if (count < 0 && errno != EINTR)
      {
        ThrowSystemError("read", name);
      }
      else if (count == 0)
      {
        break;
      }
      content.append(buffer, count > 0 ? static_cast<size_t>(count) : 0);
    }

    // Catches a regular file that grew or shrank meanwhile: 1000 bytes at fstat but 1500 read is
    // refused rather than returned as a mixture.
    if (S_ISREG(status.st_mode) && content.size() != static_cast<size_t>(status.st_size))
    {
      throw ToolError(
          DescribeCannot("read", name + " whole", "it changed size while being read; try again once it is complete"));
    }
    return content;
  }


  OutputTarget InspectOutput(const std::string& path, const OutputRules& rules)
  {
    OutputTarget target;
    target.path = path;

    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
    {
      // Only a missing entry counts as Absent, the default kind. A missing parent folder looks the
      // same here and fails later, when the temporary file is created.
      if (errno != ENOENT)
      {
        ThrowSystemError("write to", path);
      }
      return target;
    }

    if (S_ISLNK(status.st_mode))
    {
      if (!rules.followSymlink)
      {
        target.kind = OutputTarget::Kind::Refused;
        target.refusal = DescribeCannot("write to", path, std::string("it is a symbolic link, ") + LEFT_AS_IT_IS);
        return target;
      }

      // The real path is needed because renaming onto the link would replace the link itself, not
      // the file it points to.
      char* resolved = realpath(path.c_str(), nullptr);
      if (resolved == nullptr)
      {
        target.kind = OutputTarget::Kind::Refused;
        target.refusal =
            DescribeCannot("write to", path,
                           std::string("it is a symbolic link to nothing that exists (") + std::strerror(errno) + ")");
        return target;
      }
      target.path = resolved;
      free(resolved);

      // status still describes the link; the checks below need the type and mode of the file
      // behind it.
      if (stat(target.path.c_str(), &status) != 0)
      {
        ThrowSystemError("write to", target.path);
      }
    }

    if (S_ISREG(status.st_mode))
    {
      // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100640
      // becomes 0640.
      target.mode = status.st_mode & 07777;
      // The mode itself decides: root may write anywhere, but a read-only file says it must not change
      const bool writable =
          (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && access(target.path.c_str(), W_OK) == 0;
      // Rename needs write permission on the folder, not on the file, so without this test a
      // read-only file would be replaced.
      if (writable || rules.force)
      {
        target.kind = OutputTarget::Kind::RegularFile;
      }
      else
      {
        target.kind = OutputTarget::Kind::Refused;
        target.refusal =
            DescribeCannot("write to", target.path,
                           std::string("it is not writable, ") + LEFT_AS_IT_IS + " (" + FORCE_REPLACES_IT + ")");
      }
    }
    else if ((S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) && rules.writeIntoDevice)
    {
      // Renaming would put a regular file in the place of the device or FIFO, so it is written
      // into directly.
      target.kind = OutputTarget::Kind::Device;
    }
    else
    {
      target.kind = OutputTarget::Kind::Refused;
      target.refusal =
          DescribeCannot("write to", target.path,
                         std::string(S_ISDIR(status.st_mode) ? "it is a directory" : "it is not a regular file") +
                             ", " + LEFT_AS_IT_IS);
    }

    return target;
  }


  void WriteOutput(const OutputTarget& target, const std::string& content, const OutputRules& rules)
  {
    switch (target.kind)
    {
      case OutputTarget::Kind::Refused:
        throw ToolError(target.refusal);

      case OutputTarget::Kind::Device:
      {
        // Without O_CREAT, a device that vanished since the inspection is an error, not a new
        // file. O_NOCTTY keeps a terminal from becoming the controlling one.
        FileDescriptor device(open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (device.Get() < 0)
        {
          ThrowSystemError("write to", target.path);
        }
        WriteAll(device, content, target.path);
        if (!device.Close())
        {
          ThrowSystemError("write to", target.path);
        }
        return;
      }

      default:
      {
        // Absent and RegularFile both come here; if Write throws, the destructor removes the
        // temporary file and the target is untouched.
        TemporaryFile file(target.path, target.kind == OutputTarget::Kind::Absent ? rules.newFileMode : target.mode);
        file.Write(content);
        file.Rename();
      }
    }
  }
}
