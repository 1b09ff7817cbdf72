/*
 * Drives a plug-in with random creates, reads and removes, then compares what each thread was told
 * with the rows a server holds. A ledger keeps just a size and a seed per file, from which the
 * same bytes are built again for the write, the reads and the final check. Each thread writes to
 * its own ledger; the host, the stop flag and the latest successful start are shared. The load
 * must be stopped before CheckEveryFile gets the ledgers, because they are read without a lock.
 */
#include "HostLoad.h"

#include "StoragePluginHost.h"
#include "StoredContent.h"

#include <gtest/gtest.h>

namespace TolvaneTestSupport
{
  size_t PickSize(std::mt19937& random)
  {
    static const size_t EDGES[] = { 0, 1, MIB - 1, MIB, MIB + 1 };
    switch (random() % 4)
    {
      // A quarter of the picks land on an edge, a quarter anywhere below 3 MiB, and the remaining
      // half below 64 KiB.
      case 0:
        return EDGES[random() % (sizeof(EDGES) / sizeof(EDGES[0]))];
      case 1:
        return random() % (3 * MIB);
      default:
        return random() % (64 * 1024);
    }
  }


  std::string ContentOf(const File& file)
  {
    return MakeContent(file.size, file.seed);
  }


  void Load::Run(unsigned int thread)
  {
    Ledger& ledger = ledgers_[thread];
    // Each thread gets its own repeatable sequence of choices: seed 100 gives thread 3 the
    // generator seed 103.
    std::mt19937 random(seed_ + thread);
    unsigned int files = 0;

    while (!stopping_)
    {
      const Clock::time_point start = Clock::now();
      const int32_t code = RunOperation(ledger, random, "t" + std::to_string(thread) + "-" + std::to_string(files));
      ledger.operations.push_back({ start, Clock::now(), code == 0 });
      // Counts operations, not creates, so names can skip numbers but never repeat within a
      // thread: t3-0, then perhaps t3-5.
      files++;

      if (code == 0)
      {
        NoteSuccess(start);
      }
      else
      {
        ledger.failures[code]++;
      }
    }
  }

  int32_t Load::RunOperation(Ledger& ledger, std::mt19937& random, const std::string& newUuid)
  {
    const unsigned int choice = random() % 10;
    // Below 4 stored files it always creates, so the pick below never meets an empty map. From 4
    // to 23 files, choices 0-3 create, 4-7 read and 8-9 remove; from 24 on, 0-7 read, which stops
    // the growth.
    if (ledger.stored.size() < 4 || (choice < 4 && ledger.stored.size() < 24))
    {
      return Create(ledger, random, newUuid);
    }

    auto file = ledger.stored.begin();
    std::advance(file, random() % ledger.stored.size());
    return (choice < 8 ? Read(ledger, *file) : Remove(ledger, file));
  }

  int32_t Load::Create(Ledger& ledger, std::mt19937& random, const std::string& uuid)
  {
    const File file = { PickSize(random), static_cast<unsigned int>(random()) };
    const int32_t code = host_.Create(uuid, ContentOf(file), DICOM);
    if (code == 0)
    {
      ledger.stored[uuid] = file;
      ledger.created++;
    }
    else
    {
      // A failed create may still have reached the server, so the file is set aside and not read
      // again during the load.
      ledger.inDoubt[uuid] = file;
    }
    return code;
  }

  int32_t Load::Read(Ledger& ledger, const std::pair<const std::string, File>& file)
  {
    const TolvaneHost::ReadResult read = host_.Read(file.first, DICOM);
    if (read.code == 0 && read.content != ContentOf(file.second))
    {
      ledger.corruptedReads++;
    }
    else if (read.code == 17)
    {
      ledger.lostReads++;
    }
    return read.code;
  }

  int32_t Load::Remove(Ledger& ledger, std::map<std::string, File>::iterator file)
  {
    const int32_t code = host_.Remove(file->first, DICOM);
    if (code == 0)
    {
      ledger.removed.insert(file->first);
    }
    else
    {
      // Copied before the erase below, which invalidates the iterator. The file leaves the stored
      // set even on failure, since a later read could rightly find it or not.
      ledger.inDoubt.insert(*file);
    }
    ledger.stored.erase(file);
    return code;
  }

  void Load::NoteSuccess(Clock::time_point start)
  {
    const Clock::rep moment = start.time_since_epoch().count();
    Clock::rep latest = latestSuccessfulStart_;
    // Raises the shared maximum without a lock. A failed exchange reloads the current value into
    // latest, so the loop ends once this thread has written its moment or another has written a
    // later one.
    while (latest < moment && !latestSuccessfulStart_.compare_exchange_weak(latest, moment))
    {
    }
  }


  bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout)
  {
    const Clock::time_point deadline = Clock::now() + timeout;
    // The condition is tested before the deadline, so it runs at least once, even with a zero
    // timeout.
    while (!condition())
    {
      if (Clock::now() > deadline)
      {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }


  double Seconds(Clock::duration duration)
  {
    return std::chrono::duration<double>(duration).count();
  }


  Figures CheckEveryFile(Product product,
                         std::map<std::string, std::string> rows,
                         TolvaneHost::PluginHost& host,
                         const std::vector<Ledger>& ledgers)
  {
    Figures figures;

    for (const Ledger& ledger : ledgers)
    {
      figures.created += ledger.created;
      // Counts failed reads, not files: one lost file read three times during the load adds three
      // here, and one more below.
      figures.lost += ledger.lostReads;
      figures.corrupted += ledger.corruptedReads;
      for (const auto& failure : ledger.failures)
      {
        figures.failures[failure.first] += failure.second;
      }

      for (const auto& file : ledger.stored)
      {
        const std::string content = ContentOf(file.second);
        auto row = rows.find(file.first);
        const TolvaneHost::ReadResult read = host.Read(file.first, DICOM);
        if (row == rows.end() || read.code == 17)
        {
          ADD_FAILURE() << "lost: " << file.first << ", read code " << read.code;
          figures.lost++;
        }
        else if (row->second != Digest(product, content) || read.content != content)
        {
          ADD_FAILURE() << "corrupted: " << file.first << " of " << file.second.size << " bytes, read code "
                        << read.code;
          figures.corrupted++;
        }
        EXPECT_EQ(0, read.code) << file.first;
        // The map is this function's own copy and each ledger strikes out its rows, so what
        // remains at the end belongs to no thread.
        rows.erase(file.first);
      }

      for (const std::string& uuid : ledger.removed)
      {
        EXPECT_EQ(0u, rows.count(uuid)) << "removed, yet still stored: " << uuid;
        rows.erase(uuid);
      }

      for (const auto& file : ledger.inDoubt)
      {
        auto row = rows.find(file.first);
        if (row == rows.end())
        {
          figures.failedLeftNothing++;
        }
        else if (row->second == Digest(product, ContentOf(file.second)))
        {
          figures.failedLeftWholeFile++;
          rows.erase(row);
        }
        else
        {
          ADD_FAILURE() << "a failed operation left part of " << file.first << " (" << file.second.size << " bytes)";
          figures.corrupted++;
          rows.erase(row);
        }
      }
    }

    for (const auto& row : rows)
    {
      ADD_FAILURE() << "a row that no host thread created: " << row.first;
    }

    return figures;
  }
} // namespace TolvaneTestSupport
