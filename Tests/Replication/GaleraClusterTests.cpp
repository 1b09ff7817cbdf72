// A three-node Galera cluster through the real shared object: a node killed
// and restarted under load, two hosts storing the same files through two
// nodes, and reads through one node of files just stored through another.
// Two hosts are two processes (HostProcess), the plug-in's state being
// process-wide. Every wait is bounded: a hang fails the test.

#include "HostProcess.h"
#include "ReplicatedServers.h"

#include <HostLoad.h>
#include <HostLog.h>
#include <StoragePluginHost.h>
#include <StoredContent.h>
#include <Watchdog.h>

#include <TestServers.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <iostream>
#include <sstream>

#include <unistd.h>

using namespace TolvaneTestSupport;
using namespace ReplicationTests;

namespace
{
  // Both go into every plug-in configuration built here. The first isolation test waits for their
  // product, 10 x 1 s = 10 s, and the last one divides its measured window by the interval, so the
  // unit must stay seconds.
  const unsigned int RETRY_INTERVAL = 1; // seconds
  const unsigned int MAX_CONNECTION_RETRIES = 10;
  // Creates are spaced 20 ms apart, so the last of 30 is due 29 x 20 = 580 ms after the common
  // start.
  const unsigned int FILES_PER_THREAD = 30;
  // Without waiting for the cluster's writes, 6 to 11% of these reads found nothing
  const unsigned int CROSS_NODE_FILES_PER_THREAD = 150;
  // Counted from the moment each Wait is called: two waits in a row may take up to twice this.
  const std::chrono::seconds HOSTS_TIMEOUT(60);
  // Long enough for the cluster to evict the killed node, so that it rejoins at once
  const std::chrono::seconds NODE_DOWN(7);


  // Maps each uuid to the digest of its content as the given node holds it, for comparison with
  // Digest() of the expected bytes.
  std::map<std::string, std::string> ListStoredOnNode(const std::string& database, unsigned int node)
  {
    // A node applies the others' commits after they are acknowledged: wait for them
    return ListStored(Product::MariaDB,
                      [&](const std::string& sql) {
                        // The setting belongs to the session, so it travels in the same call as
                        // each statement that ListStored asks for.
                        return TolvaneTestSupport::RunMariaDBOn(GaleraPort(node), database,
                                                                "SET SESSION wsrep_sync_wait=1; " + sql);
                      });
  }


  std::string HostConfiguration(const std::string& database, unsigned int node)
  {
    // A single node in the list: the host cannot move to another one, so a test knows which node
    // served it.
    return MakeConfiguration(GaleraConnectionString(database, { node }), MAX_CONNECTION_RETRIES, RETRY_INTERVAL);
  }


  // The table is made by the plug-in on first use: once, before two hosts race for it
  void CreateTable(const std::string& database)
  {
    // The body stores nothing: the host's start with this configuration is all that is relied on
    // to make the table.
    HostProcess creator(HostConfiguration(database, 1), [](TolvaneHost::PluginHost&) { return std::string(); });
    // Callers start their two hosts after this returns, so the wait is what puts the table before
    // the race.
    creator.Wait(Clock::now() + HOSTS_TIMEOUT);
  }


  // Processes build the same names independently instead of exchanging them. A name must contain
  // no white space, since reports are split on it, and the second dash keeps pairs apart: (1, 12)
  // gives "f-1-12" and (11, 2) gives "f-11-2".
  std::string FileUuid(unsigned int thread, unsigned int file)
  {
    return "f-" + std::to_string(thread) + "-" + std::to_string(file);
  }


  // What a host stores under a uuid: its own bytes, so that the row tells which host won
  std::string FileContent(const std::string& uuid, unsigned int host)
  {
    // Whoever knows the uuid and the host number can rebuild the bytes, which are therefore never
    // sent between processes; this needs std::hash to give the same value in each of them. The sum
    // may wrap around, which is well defined for unsigned numbers.
    const unsigned int seed = static_cast<unsigned int>(std::hash<std::string>()(uuid)) + host;
    // Sizes run from 500 to 20499 bytes. If the hash is 40000, host 1 gets seed 40001 and 501
    // bytes, host 2 gets seed 40002 and 502 bytes.
    return MakeContent(500 + seed % 20000, seed);
  }


  // Runs BODY(thread) on THREADS threads and joins them
  void OnEveryThread(const std::function<void(unsigned int thread)>& body)
  {
    // Each thread gets its own copy of the function, but what the function captured by reference
    // is still the caller's: it stays alive because all threads are joined before the return. An
    // exception that leaves the body ends the whole process.
    std::vector<std::thread> threads;
    for (unsigned int thread = 0; thread < THREADS; thread++)
    {
      threads.emplace_back(body, thread);
    }
    for (std::thread& thread : threads)
    {
      thread.join();
    }
  }


  // One line per create: uuid, a space, the code the host got. Both hosts
  // send each file at the same moment, so that their commits meet.
  std::string CreateEveryFile(TolvaneHost::PluginHost& host, unsigned int hostNumber, Clock::time_point startAt)
  {
    // One string per thread, so that the threads append without a lock; they are put together once
    // all have been joined.
    std::vector<std::string> lines(THREADS);
    OnEveryThread(
        [&](unsigned int thread)
        {
          for (unsigned int file = 0; file < FILES_PER_THREAD; file++)
          {
            // The times are absolute: file 5 is due at startAt + 100 ms whatever the earlier
            // creates took, so one slow create does not shift the rest. A thread that is late goes
            // on at once.
            std::this_thread::sleep_until(startAt + file * std::chrono::milliseconds(20));
            const std::string uuid = FileUuid(thread, file);
            lines[thread] +=
                uuid + " " + std::to_string(host.Create(uuid, FileContent(uuid, hostNumber), DICOM)) + "\n";
          }
        });
    unsigned int repeated = 0;
    for (const std::string& message : host.GetServices().GetLogMessages(TolvaneHost::LogLevel::Warning))
    {
      // rfind with position 0 can match only at the start of the message, which makes it a prefix
      // test; the count depends on the exact wording of the plug-in's log.
      repeated += (message.rfind("Serialization conflict", 0) == 0);
    }
    // Written to stderr and kept out of the returned report, which ParseCodes splits strictly into
    // pairs of uuid and code.
    std::cerr << "Host " << hostNumber << " repeated " << repeated << " operations after a conflict; errors:\n"
              << DistinctErrors(host.GetServices());
    std::string report;
    for (const std::string& line : lines)
    {
      report += line;
    }
    return report;
  }


  // Each pair starts with a space, so the text can be appended directly to a number: counts of 40
  // for code 0 and 2 for code 17 give " 0 40 17 2". An empty map gives an empty string.
  // ParseCodeCounts reads it back.
  std::string FormatCodes(const std::map<int32_t, unsigned int>& codes)
  {
    std::string text;
    for (const auto& code : codes)
    {
      text += " " + std::to_string(code.first) + " " + std::to_string(code.second);
    }
    return text;
  }


  // Reads from the stream's current position to its end, so a caller must first extract the
  // numbers that its report puts before the pairs.
  std::map<int32_t, unsigned int> ParseCodeCounts(std::istream& text)
  {
    std::map<int32_t, unsigned int> codes;
    int32_t code;
    unsigned int count;
    while (text >> code >> count)
    {
      codes[code] = count;
    }
    return codes;
  }


  // Operations of THREADS threads, each counting the codes it got, until DEADLINE
  std::map<int32_t, unsigned int> RepeatOnEveryThread(Clock::time_point deadline,
                                                      const std::function<int32_t(std::mt19937& random)>& operation)
  {
    // A map per thread avoids a lock around the counting; the maps are summed after the join.
    std::vector<std::map<int32_t, unsigned int>> codes(THREADS);
    OnEveryThread(
        [&](unsigned int thread)
        {
          // Seeded with the thread's number: thread 3 draws the same sequence on each run, and the
          // same one in both hosts, so their choices start out alike. What varies is the timing.
          std::mt19937 random(thread);
          // The deadline is looked at between operations and does not interrupt one that hangs;
          // for that, the parent relies on the deadline it gives to HostProcess::Wait.
          while (Clock::now() < deadline)
          {
            codes[thread][operation(random)]++;
          }
        });
    std::map<int32_t, unsigned int> total;
    for (const auto& threadCodes : codes)
    {
      for (const auto& code : threadCodes)
      {
        total[code.first] += code.second;
      }
    }
    return total;
  }


  // A uuid reported twice keeps its last code and counts once, so the size of the map is the
  // number of distinct uuids reported.
  std::map<std::string, int32_t> ParseCodes(const std::string& report)
  {
    std::map<std::string, int32_t> codes;
    std::istringstream lines(report);
    std::string uuid;
    int32_t code;
    while (lines >> uuid >> code)
    {
      codes[uuid] = code;
    }
    return codes;
  }


  // One pipe per host thread, from the thread that stores to the thread that reads
  class UuidPipes
  {
  public:
    // The pipes must exist before the hosts are started, as both hosts use the same descriptors.
    // Pipe N serves thread N of each host, which leaves one thread writing to it and one reading
    // from it.
    UuidPipes() :
      ends_(THREADS)
    {
      for (auto& ends : ends_)
      {
        if (pipe(ends.data()) != 0)
        {
          throw std::runtime_error("pipe failed");
        }
      }
    }

    ~UuidPipes()
    {
      CloseAll();
    }

    // A copy would close the same descriptors a second time.
    UuidPipes(const UuidPipes&) = delete;
    UuidPipes& operator=(const UuidPipes&) = delete;

    int ReadEnd(unsigned int thread) const
    {
      return ends_[thread][0];
    }
    int WriteEnd(unsigned int thread) const
    {
      return ends_[thread][1];
    }

    // The side is the index that pipe() uses: 0 for the read ends, 1 for the write ends. A host is
    // given the side it does not use.
    std::vector<int> Ends(int side) const
    {
      std::vector<int> result;
      for (const auto& ends : ends_)
      {
        result.push_back(ends[side]);
      }
      return result;
    }

    // May be called again, as the destructor does after an explicit call. From then on ReadEnd and
    // WriteEnd return -1 in this process.
    void CloseAll()
    {
      for (auto& ends : ends_)
      {
        for (int& end : ends)
        {
          if (end >= 0)
          {
            close(end);
            // Marks the end as closed: the system may hand the same number out again, and a second
            // close would then hit an unrelated descriptor.
            end = -1;
          }
        }
      }
    }

  private:
    std::vector<std::array<int, 2>> ends_;
  };


  // Blocks until a whole line has come. An empty result stands for the end of the data, so no
  // empty line may be sent.
  std::string ReadLine(int fd)
  {
    std::string line;
    char c;
    // One byte at a time, because anything read beyond the line break would be lost to the next
    // call.
    while (read(fd, &c, 1) == 1 && c != '\n')
    {
      line += c;
    }
    return line;
  }


  class GaleraCluster : public testing::Test
  {
  protected:
    // GoogleTest makes a new fixture for each test, so each has its own database object. It
    // outlives the plug-in and the load, which are locals of the test body.
    TolvaneTestSupport::ScopedMariaDBDatabase database_;
  };
}


// A load runs through a plug-in that knows all three nodes while node 1 is killed and brought
// back; the load's ledgers are then compared with the table as each node holds it.
TEST_F(GaleraCluster, NodeKilledAndRestartedUnderLoadThroughAHostListLosesNothingOnAnyNode)
{
  // The plug-in runs in the test's own process here, so no HostProcess deadline applies: the
  // watchdog bounds the test instead.
  Watchdog watchdog(std::chrono::seconds(150), "the Galera node outage");
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(GaleraConnectionString(database_.Name(), { 1, 2, 3 }),
                                              MAX_CONNECTION_RETRIES, RETRY_INTERVAL)))
      << plugin.DumpLog();

  const unsigned int seed = std::random_device()();
  // Declared after the plug-in and thus destroyed before it, also when an ASSERT leaves the test
  // early.
  Load load(plugin.Get(), seed);
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // The host list is tried in order: node 1 holds the connection. The clock
  // starts once the node is gone, whatever the script's own time
  TolvaneTestSupport::RunTestServersScript("kill-galera-node", { "1" });
  const Clock::time_point killed = Clock::now();
  // Only a success later than the kill counts: one from before it would say nothing about the
  // other nodes.
  ASSERT_TRUE(WaitFor([&] { return load.HasSucceededSince(killed); }, std::chrono::seconds(10)))
      << "no operation succeeded through the other nodes\n"
      << plugin.DumpLog();
  const Clock::time_point servedAgain = Clock::now();
  std::this_thread::sleep_for(NODE_DOWN);
  TolvaneTestSupport::RunTestServersScript("start-galera-node", { "1" });
  // Taken when the script returns. The printed rejoin time leaves out the deliberate pause: a
  // script that returns 11 s after servedAgain gives 11 - 7 = 4 s.
  const Clock::time_point rejoined = Clock::now();
  // Keeps the load going for a moment with the node back, so that the restart too happens under
  // load.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The ledgers must no longer grow while they are compared with the rows.
  load.Stop();

  unsigned int failed = 0;
  for (unsigned int node = 1; node <= GALERA_NODES; node++)
  {
    SCOPED_TRACE("node " + std::to_string(node));
    const Figures figures =
        CheckEveryFile(Product::MariaDB, ListStoredOnNode(database_.Name(), node), plugin.Get(), load.GetLedgers());
    EXPECT_EQ(0u, figures.lost);
    EXPECT_EQ(0u, figures.corrupted);
    EXPECT_GT(figures.created, 0u);
    // Each round starts from the same ledgers, so without this reset the limit after the loop
    // would be compared with the sum over three nodes.
    failed = 0;
    for (const auto& failure : figures.failures)
    {
      failed += failure.second;
    }
    if (node == GALERA_NODES)
    {
      std::cout << "Galera node killed (seed " << seed << "): " << figures.created << " files acknowledged, " << failed
                << " operations failed (codes:";
      for (const auto& failure : figures.failures)
      {
        std::cout << " " << failure.first << " x" << failure.second;
      }
      std::cout << "), " << figures.lost << " lost; served again within " << Seconds(servedAgain - killed)
                << " s; the node rejoined in " << Seconds(rejoined - servedAgain - NODE_DOWN) << " s; errors:\n"
                << DistinctErrors(plugin.GetServices()) << std::endl;
    }
  }
  // A thread can lose the operation it had under way when the node died, hence one failure per
  // thread at most; later operations must get through on another node.
  EXPECT_LE(failed, THREADS) << "more than the operations in flight failed\n" << plugin.DumpLog();
}


// Node 1, first of the host list, is cut off from the others: it still takes
// every connection and refuses every statement. Refused as not ready, it is
// skipped, the other nodes serve while it is out, and nothing is lost.
TEST_F(GaleraCluster, NodeCutOffFirstInAHostListIsSkippedForTheOtherNodes)
{
  Watchdog watchdog(std::chrono::seconds(120), "the isolation of the first Galera node of the host list");
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(GaleraConnectionString(database_.Name(), { 1, 2, 3 }),
                                              MAX_CONNECTION_RETRIES, RETRY_INTERVAL)))
      << plugin.DumpLog();

  const unsigned int seed = std::random_device()();
  Load load(plugin.Get(), seed);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  TolvaneTestSupport::RunTestServersScript("isolate-galera-node", { "1" });
  const Clock::time_point isolated = Clock::now();
  // The result is kept rather than asserted here, so that the figures and errors are printed in
  // either case. The limit is 10 x 1 = 10 s.
  const bool servedMeanwhile = WaitFor([&] { return load.HasSucceededSince(isolated); },
                                       std::chrono::seconds(MAX_CONNECTION_RETRIES * RETRY_INTERVAL));
  const Clock::time_point served = Clock::now();
  std::cout << "First Galera node of the host list cut off (seed " << seed << "): served "
            << (servedMeanwhile ? "again after " + std::to_string(Seconds(served - isolated)) + " s" : "never")
            << " while it was out; errors:\n"
            << DistinctErrors(plugin.GetServices()) << std::endl;
  // Not an ASSERT: the test must go on to restart node 1, which the other tests use as well.
  EXPECT_TRUE(servedMeanwhile) << "nodes 2 and 3 served nothing while node 1 was out\n" << plugin.DumpLog();
  load.Stop();
  // A node that missed the others' writes while cut off fails to rejoin in place
  // here (its state transfer is cancelled): it is restarted instead
  TolvaneTestSupport::RunTestServersScript("kill-galera-node", { "1" });
  TolvaneTestSupport::RunTestServersScript("start-galera-node", { "1" });

  // Node 2 was never cut off or killed in this test, so its table is the one to hold against the
  // ledgers.
  const Figures figures =
      CheckEveryFile(Product::MariaDB, ListStoredOnNode(database_.Name(), 2), plugin.Get(), load.GetLedgers());
  EXPECT_EQ(0u, figures.lost);
  EXPECT_EQ(0u, figures.corrupted);
}


// Both hosts send the same uuids with different bytes at the same moments. For each uuid exactly
// one create must succeed, and all nodes must hold that host's bytes.
TEST_F(GaleraCluster, TwoHostsStoringTheSameUuidsThroughTwoNodesAreEachAcknowledgedOnce)
{
  CreateTable(database_.Name());
  // Leaves the two hosts two seconds to start. Both get this same time point, from which
  // CreateEveryFile derives the moment of each create.
  const Clock::time_point startAt = Clock::now() + std::chrono::seconds(2);
  HostProcess first(HostConfiguration(database_.Name(), 1),
                    [&](TolvaneHost::PluginHost& host) { return CreateEveryFile(host, 1, startAt); });
  HostProcess second(HostConfiguration(database_.Name(), 2),
                     [&](TolvaneHost::PluginHost& host) { return CreateEveryFile(host, 2, startAt); });
  // Both hosts are already running, so waiting for them one after the other does not put their
  // work in sequence.
  const std::map<std::string, int32_t> firstCodes = ParseCodes(first.Wait(Clock::now() + HOSTS_TIMEOUT));
  const std::map<std::string, int32_t> secondCodes = ParseCodes(second.Wait(Clock::now() + HOSTS_TIMEOUT));
  // With both sizes right, both reports cover the same generated names, and the lookup of the
  // second code below finds each uuid.
  ASSERT_EQ(THREADS * FILES_PER_THREAD, firstCodes.size());
  ASSERT_EQ(THREADS * FILES_PER_THREAD, secondCodes.size());

  std::map<int32_t, unsigned int> refusals;
  for (unsigned int node = 1; node <= GALERA_NODES; node++)
  {
    const std::map<std::string, std::string> rows = ListStoredOnNode(database_.Name(), node);
    EXPECT_EQ(firstCodes.size(), rows.size()) << "node " << node;
    for (const auto& [uuid, firstCode] : firstCodes)
    {
      const int32_t secondCode = secondCodes.at(uuid);
      // The comparisons count as 0 or 1: codes 0 and 17 give 1, two successes give 2 and two
      // refusals give 0.
      ASSERT_EQ(1, (firstCode == 0) + (secondCode == 0)) << uuid << ": codes " << firstCode << " and " << secondCode;
      const auto row = rows.find(uuid);
      ASSERT_TRUE(row != rows.end()) << uuid << " missing on node " << node;
      // The host that got code 0 tells which content to expect, since FileContent differs between
      // hosts 1 and 2.
      EXPECT_EQ(Digest(Product::MariaDB, FileContent(uuid, firstCode == 0 ? 1 : 2)), row->second)
          << uuid << " on node " << node << " holds the bytes of the host that was refused";
      // The codes do not depend on the node being examined: counting them in each round would
      // triple the refusals.
      if (node == 1)
      {
        refusals[firstCode == 0 ? secondCode : firstCode]++;
      }
    }
  }

  std::cout << "Same uuids through two nodes: " << firstCodes.size() << " uuids, each acknowledged once; refusals:";
  for (const auto& refusal : refusals)
  {
    std::cout << " " << refusal.first << " x" << refusal.second;
  }
  std::cout << std::endl;
}


// The writing host stores through node 1 and passes each acknowledged uuid down a pipe; the
// reading host reads it through node 2 at once. All reads must succeed with the right bytes.
TEST_F(GaleraCluster, ReadsThroughAnotherNodeOfFilesJustStoredNeverAnswerUnknown)
{
  CreateTable(database_.Name());
  UuidPipes pipes;

  HostProcess writer(
      HostConfiguration(database_.Name(), 1),
      [&](TolvaneHost::PluginHost& host)
      {
        unsigned int failed = 0;
        OnEveryThread(
            [&](unsigned int thread)
            {
              for (unsigned int file = 0; file < CROSS_NODE_FILES_PER_THREAD; file++)
              {
                const std::string uuid = FileUuid(thread, file);
                // A uuid is handed over only after its create was acknowledged, which is what
                // entitles the reader to expect code 0.
                if (host.Create(uuid, FileContent(uuid, 1), DICOM) == 0)
                {
                  const std::string line = uuid + "\n";
                  // A partial write counts as a failure too: the reader would take the fragment
                  // for a uuid.
                  if (write(pipes.WriteEnd(thread), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                  {
                    throw std::runtime_error("cannot hand over " + uuid);
                  }
                }
                else
                {
                  failed++;
                }
              }
              // Tells the reading thread that nothing more will come: ReadLine then returns an
              // empty string and its loop ends.
              close(pipes.WriteEnd(thread));
            });
        return std::to_string(failed);
      },
      pipes.Ends(0));

  // The reading host is given the write ends, which it does not use. A pipe reports its end only
  // when no process holds its write end any more, so one left open here would keep this host's own
  // threads waiting.
  HostProcess reader(
      HostConfiguration(database_.Name(), 2),
      [&](TolvaneHost::PluginHost& host)
      {
        std::vector<std::map<int32_t, unsigned int>> codes(THREADS);
        std::vector<unsigned int> otherBytes(THREADS, 0);
        OnEveryThread(
            [&](unsigned int thread)
            {
              for (std::string uuid = ReadLine(pipes.ReadEnd(thread)); !uuid.empty();
                   uuid = ReadLine(pipes.ReadEnd(thread)))
              {
                const TolvaneHost::ReadResult read = host.Read(uuid, DICOM);
                codes[thread][read.code]++;
                // The bytes are compared when the read succeeded; a failed read already shows in
                // the codes.
                otherBytes[thread] += (read.code == 0 && read.content != FileContent(uuid, 1));
              }
            });
        std::map<int32_t, unsigned int> total;
        unsigned int mismatched = 0;
        for (unsigned int thread = 0; thread < THREADS; thread++)
        {
          for (const auto& code : codes[thread])
          {
            total[code.first] += code.second;
          }
          mismatched += otherBytes[thread];
        }
        // The mismatches come first, then the pairs: no mismatch and 600 reads with code 0 give "0
        // 0 600".
        return std::to_string(mismatched) + FormatCodes(total);
      },
      pipes.Ends(1));

  // Must come after both hosts are started, which need the descriptors, and before the waits: a
  // write end still open in this process would keep the reader from ever seeing the end of its
  // pipe.
  pipes.CloseAll();
  const unsigned int failedCreates = static_cast<unsigned int>(std::stoul(writer.Wait(Clock::now() + HOSTS_TIMEOUT)));
  std::istringstream report(reader.Wait(Clock::now() + HOSTS_TIMEOUT));
  unsigned int mismatched = 0;
  // Takes the leading number off the stream, so that ParseCodeCounts starts at the first pair.
  report >> mismatched;
  const std::map<int32_t, unsigned int> codes = ParseCodeCounts(report);

  std::cout << "Cross-node reads: " << report.str() << " (mismatched, then code and count); " << failedCreates
            << " creates failed" << std::endl;
  EXPECT_EQ(0u, failedCreates);
  EXPECT_EQ(0u, mismatched);
  // Comparing the whole map catches a missing read as well as an unexpected code. An empty report
  // fails here too, as it gives an empty map.
  EXPECT_EQ((std::map<int32_t, unsigned int>{ { 0, THREADS * CROSS_NODE_FILES_PER_THREAD } }), codes);
}


// A statement that met a conflict and was executed again could hang the MariaDB
// driver for good, and a rollback that failed left the manager believing in an
// open transaction: reads through one node race removals and creations of the
// same files through another, under a time bound, and both hosts serve after.
TEST_F(GaleraCluster, ReadsRacingRemovalsAndCreationsOfTheSameFilesOnAnotherNodeNeitherHangNorStick)
{
  // Few files shared by all threads, so that reads often meet a removal or creation of the same
  // file.
  const unsigned int FILES = 16;
  // Stored before the race and left alone by it, so the reading host can ask for it afterwards and
  // expect an answer.
  const std::string KEPT = "kept";
  CreateTable(database_.Name());
  const Clock::time_point startAt = Clock::now() + std::chrono::seconds(2);
  const Clock::time_point endAt = startAt + std::chrono::seconds(4);

  HostProcess writer(HostConfiguration(database_.Name(), 2),
                     [&](TolvaneHost::PluginHost& host)
                     {
                       // Stored before startAt, so that the race begins with all files present.
                       // The thread part of the name is 0 throughout: the files belong to no
                       // thread in particular.
                       for (unsigned int file = 0; file < FILES; file++)
                       {
                         host.Create(FileUuid(0, file), FileContent(FileUuid(0, file), 2), DICOM);
                       }
                       host.Create(KEPT, FileContent(KEPT, 2), DICOM);
                       std::this_thread::sleep_until(startAt);
                       const std::map<int32_t, unsigned int> codes = RepeatOnEveryThread(
                           endAt,
                           [&](std::mt19937& random)
                           {
                             const std::string uuid = FileUuid(0, random() % FILES);
                             const int32_t removed = host.Remove(uuid, DICOM);
                             // A failed removal is counted under its own code and nothing is
                             // created; otherwise the code of the creation is counted. The bytes
                             // are those of host 2 each time, so the reader can check them
                             // whichever creation it sees.
                             return (removed != 0 ? removed : host.Create(uuid, FileContent(uuid, 2), DICOM));
                           });
                       std::this_thread::sleep_for(std::chrono::seconds(1));
                       std::cerr << "The writing host's errors:\n" << DistinctErrors(host.GetServices());
                       // A uuid used nowhere else, so the outcome of the race on the shared files
                       // has no bearing on this code. It leads the report.
                       return std::to_string(host.Create("after-the-race", FileContent("after-the-race", 2), DICOM)) +
                              FormatCodes(codes);
                     });

  HostProcess reader(HostConfiguration(database_.Name(), 1),
                     [&](TolvaneHost::PluginHost& host)
                     {
                       std::this_thread::sleep_until(startAt);
                       // Atomic because all reading threads add to this one counter, unlike the
                       // codes, which are kept per thread.
                       std::atomic<unsigned int> otherBytes(0);
                       const std::map<int32_t, unsigned int> codes =
                           RepeatOnEveryThread(endAt,
                                               [&](std::mt19937& random)
                                               {
                                                 const std::string uuid = FileUuid(0, random() % FILES);
                                                 const TolvaneHost::ReadResult read = host.Read(uuid, DICOM);
                                                 otherBytes += (read.code == 0 && read.content != FileContent(uuid, 2));
                                                 return read.code;
                                               });
                       std::this_thread::sleep_for(std::chrono::seconds(1));
                       std::cerr << "The reading host's errors:\n" << DistinctErrors(host.GetServices());
                       const TolvaneHost::ReadResult kept = host.Read(KEPT, DICOM);
                       return std::to_string(kept.code == 0 && kept.content == FileContent(KEPT, 2) ? 0 : kept.code) +
                              " " + std::to_string(otherBytes) + FormatCodes(codes);
                     });

  // One deadline for both waits, 30 s after the race ends: a host that hangs fails the test, and
  // the second wait gets no extra time.
  const Clock::time_point deadline = endAt + std::chrono::seconds(30);
  std::istringstream writerReport(writer.Wait(deadline));
  std::istringstream readerReport(reader.Wait(deadline));
  // An empty report leaves these at -1, so that a host that said nothing does not pass for one
  // that still serves.
  int32_t writerAfter = -1, readerAfter = -1;
  unsigned int otherBytes = 0;
  writerReport >> writerAfter;
  readerReport >> readerAfter >> otherBytes;
  const std::map<int32_t, unsigned int> writerCodes = ParseCodeCounts(writerReport);
  const std::map<int32_t, unsigned int> readerCodes = ParseCodeCounts(readerReport);

  std::cout << "Racing hosts, codes and counts: removals and creations" << FormatCodes(writerCodes) << "; reads"
            << FormatCodes(readerCodes) << std::endl;
  EXPECT_EQ(0, writerAfter) << "the writing host no longer serves";
  EXPECT_EQ(0, readerAfter) << "the reading host no longer serves";
  EXPECT_EQ(0u, otherBytes);
  for (const auto& code : readerCodes)
  {
    // 42 once the repetitions are spent; anything else is a fault
    EXPECT_TRUE(code.first == 0 || code.first == 17 || code.first == 42)
        << code.second << " reads answered " << code.first;
  }
  // The loop above passes on an empty map as well; this makes sure that reads took place and that
  // some succeeded.
  EXPECT_GT(readerCodes.count(0), 0u);
}


// A node cut off from the others runs on outside the primary component and
// answers "node not ready" (1047) to every statement on the table: through it
// alone, the plug-in must wait its retry interval between attempts rather than
// fail every operation at once, and serve again once the node has rejoined.
TEST_F(GaleraCluster, NodeCutOffUnderLoadThroughItAloneFailsAtMostOnceARetryInterval)
{
  Watchdog watchdog(std::chrono::seconds(120), "the isolation of the only Galera node of the connection");
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(HostConfiguration(database_.Name(), 1))) << plugin.DumpLog();

  const unsigned int seed = std::random_device()();
  Load load(plugin.Get(), seed);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Taken before the script, whereas rejoined is taken after its own: the window thus covers the
  // whole isolation, the scripts' time included.
  const Clock::time_point isolating = Clock::now();
  TolvaneTestSupport::RunTestServersScript("isolate-galera-node", { "1" });
  // Three retry intervals, enough for the plug-in to go through several attempts while the node is
  // out.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  TolvaneTestSupport::RunTestServersScript("rejoin-galera-node", { "1" });
  const Clock::time_point rejoined = Clock::now();
  // The full run of retries plus a margin: 10 x 1 + 5 = 15 s. The node has already been told to
  // rejoin, so a failure here does not leave it isolated.
  ASSERT_TRUE(WaitFor([&] { return load.HasSucceededSince(rejoined); },
                      std::chrono::seconds(MAX_CONNECTION_RETRIES * RETRY_INTERVAL + 5)))
      << "no operation succeeded after the node rejoined\n"
      << plugin.DumpLog();
  const Clock::time_point recovered = Clock::now();
  load.Stop();

  // Read through node 2, which stayed with the majority during the isolation.
  const Figures figures =
      CheckEveryFile(Product::MariaDB, ListStoredOnNode(database_.Name(), 2), plugin.Get(), load.GetLedgers());
  unsigned int failed = 0;
  for (const auto& failure : figures.failures)
  {
    failed += failure.second;
  }
  const double window = Seconds(recovered - isolating);
  std::cout << "Galera node cut off under a connection to it alone: " << failed << " operations failed (codes:";
  for (const auto& failure : figures.failures)
  {
    std::cout << " " << failure.first << " x" << failure.second;
  }
  std::cout << ") in " << window << " s from the isolation to the first success after the rejoin; errors:\n"
            << DistinctErrors(plugin.GetServices()) << std::endl;
  EXPECT_EQ(0u, figures.lost);
  EXPECT_EQ(0u, figures.corrupted);
  // Without a single failure the load never met the isolated node, and the upper limit below would
  // prove nothing.
  EXPECT_GT(failed, 0u) << "the isolation went unnoticed";
  // One failure per thread for the operations under way, plus one for each whole interval of the
  // window: 6.7 s allows THREADS + 6, as the cast drops the fraction. Failing at once without
  // waiting would soon exceed this.
  EXPECT_LE(failed, THREADS + static_cast<unsigned int>(window / RETRY_INTERVAL))
      << DistinctErrors(plugin.GetServices());
}
