// Turns SIGINT and SIGTERM into a flag that a long run checks between two
// files, so that a file in progress is finished, never cut; a second signal
// ends the program at once. Create it before the plug-in is loaded, so that no
// thread of a driver receives the signals. One per process, on the main thread.

#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace OdbcStorageTool
{
  // Until an InterruptWatcher takes them, SIGINT and SIGTERM end the program at
  // once with EXIT_INTERRUPTED, saying so; a storage call in progress is not
  // committed. Called once, first thing in main.
  void EndAtOnceOnInterrupt();

  // While it lives, SIGINT and SIGTERM wait on this thread, so that two steps
  // that only make sense together are not cut between them; a signal that came
  // meanwhile is handled at its end. The program has no other thread then.
  class InterruptionsDeferred
  {
  public:
    InterruptionsDeferred();

    InterruptionsDeferred(const InterruptionsDeferred&) = delete;
    InterruptionsDeferred& operator=(const InterruptionsDeferred&) = delete;

    ~InterruptionsDeferred();

  private:
    sigset_t previousMask_;
  };

  class InterruptWatcher
  {
  public:
    InterruptWatcher();

    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    // Stops watching and gives the signals back to their default handling.
    ~InterruptWatcher();

    bool IsInterrupted() const
    {
      return signal_ != 0;
    }

    // "SIGINT" or "SIGTERM"
    const char* GetSignalName() const;

    // What a second signal prints before the program ends, composed on the
    // watcher's thread at that moment; empty for nothing. Safe from any thread.
    void SetLastWords(std::function<std::string()> lastWords) const;

  private:
    void Watch();

    sigset_t signals_;
    sigset_t previousMask_;
    std::atomic<int> signal_; // the first one received, 0 before
    std::atomic<bool> stopping_;
    mutable std::mutex lastWordsMutex_;
    mutable std::function<std::string()> lastWords_; // guarded by lastWordsMutex_
    std::thread thread_;                             // started last: it reads every member above
  };
}
