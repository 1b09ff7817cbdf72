/*
 * Starts the tool as a child process and hands its output to the tests, either whole after it ends
 * or line by line while it runs. For a running tool, the constructor opens a pipe or
 * pseudo-terminal, spawns the child on one end and keeps the other. ReadLine and Wait both draw on
 * the same buffer of bytes read but not yet returned, so Wait yields only what ReadLine has not.
 * Wait also reaps the child and clears its pid, which tells the destructor that nothing is left to
 * kill.
 */
#include "ToolProcess.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ToolTests
{
  namespace
  {
    // The pointers lead into the given strings, which must stay alive and unchanged until the
    // spawn. The null pointer marks the end of the list.
    std::vector<char*> MakeArgv(std::vector<std::string>& arguments)
    {
      std::vector<char*> argv;
      for (std::string& argument : arguments)
      {
        argv.push_back(&argument[0]);
      }
      argv.push_back(nullptr);
      return argv;
    }


    std::vector<std::string> WithProgram(const std::vector<std::string>& arguments)
    {
      std::vector<std::string> command = { ODBC_STORAGE_TOOL };
      command.insert(command.end(), arguments.begin(), arguments.end());
      return command;
    }
  }


  TolvaneTestSupport::ProcessResult RunTool(const std::vector<std::string>& arguments)
  {
    return TolvaneTestSupport::RunProcess(WithProgram(arguments), {}, "");
  }


  RunningTool::RunningTool(const std::vector<std::string>& arguments, unsigned short terminalColumns) :
    pid_(-1),
    output_(-1)
  {
    // [0] read by the test, [1] given to the program
    int ends[2];
    const winsize size = { 24, terminalColumns, 0, 0 };
    // Zero columns selects the pipe. O_CLOEXEC keeps its original descriptors out of the spawned
    // program; the copies made by dup2 below do not inherit that flag, so standard output and
    // error stay open.
    const bool opened =
        terminalColumns == 0 ? pipe2(ends, O_CLOEXEC) == 0 : openpty(&ends[0], &ends[1], nullptr, nullptr, &size) == 0;
    if (!opened)
    {
      throw std::runtime_error(std::string("Cannot open the program's output: ") + std::strerror(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);

    std::vector<std::string> command = WithProgram(arguments);
    std::vector<char*> argv = MakeArgv(command);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the writing end, or ReadLine would never see the end of the
    // output.
    close(ends[1]);
    output_ = ends[0];
    // posix_spawn returns the error number instead of setting errno. The output is closed here
    // because a constructor that throws never gets its destructor run.
    if (spawned != 0)
    {
      close(output_);
      throw std::runtime_error(std::string("Cannot start ") + ODBC_STORAGE_TOOL + ": " + std::strerror(spawned));
    }
  }


  RunningTool::~RunningTool()
  {
    // Skipped after Wait, which leaves -1 here: kill would take that as every process it may
    // signal.
    if (pid_ > 0)
    {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0)
    {
      close(output_);
    }
  }


  bool RunningTool::ReadLine(std::string& line)
  {
    for (;;)
    {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos)
      {
        line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return true;
      }

      char buffer[4096];
      const ssize_t count = read(output_, buffer, sizeof(buffer));
      if (count > 0)
      {
        pending_.append(buffer, static_cast<size_t>(count));
      }
      else if (count == 0 || errno != EINTR)
      {
        return false;
      }
    }
  }


  // Needs a child that Wait has not reaped yet, since Wait resets pid_.
  void RunningTool::Signal(int signal)
  {
    if (kill(pid_, signal) != 0)
    {
      throw std::runtime_error(std::string("kill: ") + std::strerror(errno));
    }
  }


  int RunningTool::Wait(std::string& rest)
  {
    // Reading comes before waiting: a child blocked on a full pipe would never exit.
    for (std::string line; ReadLine(line);)
    {
      rest += line + "\n";
    }
    // A last line without a newline makes ReadLine return false but stays in pending_, so it is
    // added here.
    rest += pending_;

    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR)
    {
    }
    pid_ = -1;
    // For example, a child ended by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}
