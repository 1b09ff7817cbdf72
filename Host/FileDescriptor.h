// Owns one open file descriptor and closes it when destroyed. A plain value
// holder: not thread-safe.

#pragma once

#include <unistd.h>

namespace TolvaneHost
{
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
      fd_ = -1;
      return close(fd) == 0;
    }

  private:
    int fd_; // -1 once closed
  };
}
