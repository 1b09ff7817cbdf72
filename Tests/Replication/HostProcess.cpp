/*
 * Runs a test body in a forked child and brings its result back as text through a pipe. The child
 * writes the body's string or an error text into the pipe and exits with 0 or 1. Wait reads until
 * end of file, then reaps the child, whose exit status decides whether the text is returned or
 * thrown.
 */
#include "HostProcess.h"

#include <StoragePluginHost.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ReplicationTests
{
  namespace
  {
    void WriteAll(int fd, const std::string& text)
    {
      size_t written = 0;
      while (written < text.size())
      {
        // write may take just a part: if 4096 of 10000 bytes go out, the next call starts at 4096
        // with 5904 left. An interrupted call adds 0 and is repeated.
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno != EINTR)
        {
          return;
        }
        written += (n > 0 ? static_cast<size_t>(n) : 0);
      }
    }


    // Never returns into the test framework of the parent's copy
    [[noreturn]] void RunChild(int report, const std::string& configuration, const HostProcess::Body& body)
    {
      // Becomes 0 after the report is written, so a refused start or an exception leaves 1.
      int status = 1;
      try
      {
        TolvaneTestSupport::StoragePluginHost plugin;
        const int32_t code = plugin.Start(configuration);
        if (code == 0)
        {
          WriteAll(report, body(plugin.Get()));
          status = 0;
        }
        else
        {
          WriteAll(report, "the plug-in did not start (" + std::to_string(code) + "):\n" + plugin.DumpLog());
        }
      }
      catch (const std::exception& e)
      {
        WriteAll(report, e.what());
      }
      close(report);
      // _exit leaves unflushed the stdio buffers copied from the parent, which exit would print a
      // second time.
      _exit(status);
    }
  }


  HostProcess::HostProcess(const std::string& configuration, const Body& body, const std::vector<int>& closeInChild) :
    pid_(0),
    report_(-1)
  {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
    {
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }

    pid_ = fork();
    if (pid_ < 0)
    {
      pid_ = 0;
      close(pipeEnds[0]);
      close(pipeEnds[1]);
      throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }

    if (pid_ == 0)
    {
      close(pipeEnds[0]);
      for (int fd : closeInChild)
      {
        close(fd);
      }
      RunChild(pipeEnds[1], configuration, body);
    }

    // If the parent kept this write end, read would never return 0 and Wait would run to its
    // deadline.
    close(pipeEnds[1]);
    report_ = pipeEnds[0];
  }


  HostProcess::~HostProcess()
  {
    if (pid_ != 0)
    {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0)
    {
      close(report_);
    }
  }


  std::string HostProcess::Wait(std::chrono::steady_clock::time_point deadline)
  {
    std::string report;
    char buffer[4096];
    while (report_ >= 0)
    {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd fd = { report_, POLLIN, 0 };
      // A negative timeout would make poll wait forever, so left is tested first. The throw keeps
      // pid_ set, and the destructor then kills and reaps the child.
      if (left <= 0 || (poll(&fd, 1, static_cast<int>(left)) == 0))
      {
        throw std::runtime_error("the host process " + std::to_string(pid_) +
                                 " did not finish in time (killed); it had reported: " + report);
      }
      const ssize_t n = read(report_, buffer, sizeof(buffer));
      if (n > 0)
      {
        report.append(buffer, static_cast<size_t>(n));
      }
      else if (n == 0 || errno != EINTR)
      {
        close(report_);
        report_ = -1;
      }
    }

    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Cleared before the throw below, so that the destructor can't signal a process id the system
    // has given out again.
    pid_ = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
      throw std::runtime_error("the host process failed: " + report);
    }
    return report;
  }
}
