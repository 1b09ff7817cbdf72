/*
 * Handles SIGINT and SIGTERM in two ways. EndAtOnceOnInterrupt installs a handler that prints a
 * notice and exits; while an InterruptWatcher lives, both signals are blocked and its thread
 * collects them with sigwait, recording the first and ending the process at the second.
 * InterruptionsDeferred only holds the signals back for a scope. The atomics and the function
 * under lastWordsMutex_ are what the watcher's thread shares with the others.
 */
#include "InterruptWatcher.h"

#include "ToolError.h"

#include <pthread.h>
#include <unistd.h>

namespace OdbcStorageTool
{
  namespace
  {
    const char FIRST_NOTICE[] =
        "\nodbc-storage-tool: interrupted: stopping after the file in progress (interrupt again to stop at once)\n";
    const char SECOND_NOTICE[] =
        "\nodbc-storage-tool: interrupted again: stopping now; the file in progress was not committed\n";

    const char AT_ONCE_NOTICE_SIGINT[] =
        "\nodbc-storage-tool: interrupted by SIGINT: stopped at once; nothing in progress was committed\n";
    const char AT_ONCE_NOTICE_SIGTERM[] =
        "\nodbc-storage-tool: interrupted by SIGTERM: stopped at once; nothing in progress was committed\n";

    sigset_t MakeSignalSet()
    {
      sigset_t signals;
      sigemptyset(&signals);
      sigaddset(&signals, SIGINT);
      sigaddset(&signals, SIGTERM);
      return signals;
    }


    // Also runs inside the signal handler, where write is allowed but streams and memory
    // allocation are not.
    void Say(const char* text, size_t length)
    {
      // Nothing can be done when standard error is gone
      const ssize_t written = write(STDERR_FILENO, text, length);
      (void)written;
    }
  }


  namespace
  {
    void EndAtOnce(int signal)
    {
      if (signal == SIGTERM)
      {
        Say(AT_ONCE_NOTICE_SIGTERM, sizeof(AT_ONCE_NOTICE_SIGTERM) - 1);
      }
      else
      {
        Say(AT_ONCE_NOTICE_SIGINT, sizeof(AT_ONCE_NOTICE_SIGINT) - 1);
      }
      // _exit skips static destructors and exit handlers, which must not run inside a signal
      // handler.
      _exit(EXIT_INTERRUPTED);
    }
  }


  void EndAtOnceOnInterrupt()
  {
    struct sigaction action = {};
    action.sa_handler = &EndAtOnce;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }


  InterruptionsDeferred::InterruptionsDeferred()
  {
    const sigset_t signals = MakeSignalSet();
    pthread_sigmask(SIG_BLOCK, &signals, &previousMask_);
  }


  InterruptionsDeferred::~InterruptionsDeferred()
  {
    // Puts the saved mask back instead of unblocking, so signals that were blocked before this
    // object stay blocked.
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }


  InterruptWatcher::InterruptWatcher() :
    signals_(MakeSignalSet()),
    signal_(0),
    stopping_(false)
  {
    // Blocked here, and so in every thread started later: only sigwait below takes them
    pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);
    thread_ = std::thread(&InterruptWatcher::Watch, this);
  }


  InterruptWatcher::~InterruptWatcher()
  {
    // Set before the signal is sent: the SIGTERM only wakes sigwait, and Watch would take it for a
    // real interruption if it still read false.
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }


  const char* InterruptWatcher::GetSignalName() const
  {
    // Says "SIGINT" also before any signal has come, so the answer means something only once
    // IsInterrupted is true.
    return signal_ == SIGTERM ? "SIGTERM" : "SIGINT";
  }


  void InterruptWatcher::SetLastWords(std::function<std::string()> lastWords) const
  {
    std::lock_guard<std::mutex> lock(lastWordsMutex_);
    lastWords_ = std::move(lastWords);
  }


  void InterruptWatcher::Watch()
  {
    for (;;)
    {
      int received = 0;
      if (sigwait(&signals_, &received) != 0 || stopping_)
      {
        return;
      }

      if (signal_ == 0)
      {
        signal_ = received;
        Say(FIRST_NOTICE, sizeof(FIRST_NOTICE) - 1);
      }
      else
      {
        // A transaction that is not committed is rolled back by the database
        Say(SECOND_NOTICE, sizeof(SECOND_NOTICE) - 1);
        // Held until _exit, so the function cannot be replaced while it runs. It must not call
        // SetLastWords itself, since the mutex is not recursive.
        std::lock_guard<std::mutex> lock(lastWordsMutex_);
        if (lastWords_)
        {
          const std::string words = lastWords_();
          const ssize_t written = write(STDOUT_FILENO, words.data(), words.size());
          (void)written;
        }
        _exit(EXIT_INTERRUPTED);
      }
    }
  }
}
