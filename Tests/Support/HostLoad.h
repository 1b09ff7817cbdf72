// Host threads that create, read and remove files of their own through the
// real shared object, each keeping a ledger of what it was told; and the check
// of every ledger against the rows a server holds. A load belongs to the test
// thread that made it; its ledgers are read once it is stopped.

#pragma once

#include "ContentTypes.h"
#include "TestDatabase.h"

#include <Host/PluginHost.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace TolvaneTestSupport
{
  typedef std::chrono::steady_clock Clock;

  const unsigned int THREADS = 8;
  const size_t MIB = 1024 * 1024;


  // Mostly small files; some on the edges of the 1 MiB pieces of a read; some of a few pieces
  size_t PickSize(std::mt19937& random);


  struct File
  {
    size_t size;
    unsigned int seed;
  };

  std::string ContentOf(const File& file);


  struct Timing
  {
    Clock::time_point start;
    Clock::time_point end;
    bool succeeded;
  };


  // What one host thread was told, and what it saw
  struct Ledger
  {
    std::map<std::string, File> stored;  // the host was told it is stored
    std::map<std::string, File> inDoubt; // a create or a remove failed: whole file or nothing
    std::set<std::string> removed;       // the host was told it is removed
    unsigned int created = 0;
    unsigned int lostReads = 0;               // a stored file was not found
    unsigned int corruptedReads = 0;          // a stored file came back with other bytes
    std::map<int32_t, unsigned int> failures; // code -> count
    std::vector<Timing> operations;
  };


  // The host threads, each with files of its own, from construction to Stop()
  class Load
  {
  public:
    Load(TolvaneHost::PluginHost& host, unsigned int seed) :
      host_(host),
      seed_(seed),
      stopping_(false),
      latestSuccessfulStart_(Clock::time_point::min().time_since_epoch().count()),
      ledgers_(THREADS)
    {
      for (unsigned int thread = 0; thread < THREADS; thread++)
      {
        threads_.emplace_back(&Load::Run, this, thread);
      }
    }

    ~Load()
    {
      Stop();
    }

    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    void Stop()
    {
      stopping_ = true;
      for (std::thread& thread : threads_)
      {
        if (thread.joinable())
        {
          thread.join();
        }
      }
    }

    // Whether an operation that started after this moment has succeeded
    bool HasSucceededSince(Clock::time_point moment) const
    {
      return latestSuccessfulStart_ > moment.time_since_epoch().count();
    }

    // Once stopped
    const std::vector<Ledger>& GetLedgers() const
    {
      return ledgers_;
    }

  private:
    void Run(unsigned int thread);

    int32_t RunOperation(Ledger& ledger, std::mt19937& random, const std::string& newUuid);

    int32_t Create(Ledger& ledger, std::mt19937& random, const std::string& uuid);

    int32_t Read(Ledger& ledger, const std::pair<const std::string, File>& file);

    int32_t Remove(Ledger& ledger, std::map<std::string, File>::iterator file);

    void NoteSuccess(Clock::time_point start);

    TolvaneHost::PluginHost& host_;
    const unsigned int seed_;
    std::atomic<bool> stopping_;
    std::atomic<Clock::rep> latestSuccessfulStart_;
    std::vector<Ledger> ledgers_; // one per thread, written by it alone
    std::vector<std::thread> threads_;
  };


  bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout);

  double Seconds(Clock::duration duration);


  struct Figures
  {
    unsigned int created = 0;
    unsigned int lost = 0;
    unsigned int corrupted = 0;
    unsigned int failedLeftWholeFile = 0; // though the host was told of a failure
    unsigned int failedLeftNothing = 0;
    std::map<int32_t, unsigned int> failures;
  };


  // Every file of the ledgers against the rows a server holds (uuid -> digest,
  // as ListStored reads them), and every stored file read back through the
  // plug-in, byte for byte.
  Figures CheckEveryFile(Product product,
                         std::map<std::string, std::string> rows,
                         TolvaneHost::PluginHost& host,
                         const std::vector<Ledger>& ledgers);
} // namespace TolvaneTestSupport
