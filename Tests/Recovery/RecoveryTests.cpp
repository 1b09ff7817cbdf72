// What a hospital's database really meets, through the real shared object:
// a full disk, a lost link seen only by reads, a lock held by another process,
// hosts starting together, files larger than the product takes. Whatever
// happens, every acknowledged file reads back byte for byte, a refused file is
// not stored, and the storage area serves again without a restart.

#include <HostLoad.h>
#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace TolvaneTestSupport;
using TolvaneHost::LogLevel;

namespace
{
  const size_t KIB = 1024;

  const char CONFLICT_WARNING[] = "Serialization conflict, repeating the ";


  // A client of the server runs the statement, having taken the locks of its transaction before it
  bool IsSessionSleeping(const TestDatabase& database, const std::string& statement)
  {
    return database.RunClient(database.GetProduct() == Product::PostgreSQL ?
                                  "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                                  "state = 'active' AND query LIKE '%" +
                                      statement + "%' AND pid <> pg_backend_pid();" :
                                  "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND "
                                  "INFO LIKE '%" +
                                      statement + "%' AND ID <> CONNECTION_ID();") == "1";
  }

  // The largest file sent to PostgreSQL, whose server takes a message of less than 1 GiB
  const size_t POSTGRESQL_LIMIT = 1024 * 1024 * 1024 - 1024;


  std::string UuidOf(unsigned int thread, unsigned int file)
  {
    return "file-" + std::to_string(thread) + "-" + std::to_string(file);
  }


  // The files that the host was told are stored, with their seeds.
  class Acknowledged
  {
  public:
    void Add(const std::string& uuid, size_t size, unsigned int seed)
    {
      std::lock_guard<std::mutex> lock(mutex_);
      files_.push_back({ uuid, size, seed });
    }

    size_t Count() const
    {
      return files_.size();
    }

    // Every one reads back whole and unchanged.
    void ExpectReadable(TolvaneHost::PluginHost& host) const
    {
      for (const File& file : files_)
      {
        const TolvaneHost::ReadResult read = host.Read(file.uuid, DICOM);
        ASSERT_EQ(0, read.code) << file.uuid;
        EXPECT_TRUE(read.content == MakeContent(file.size, file.seed)) << file.uuid << " differs";
      }
    }

  private:
    struct File
    {
      std::string uuid;
      size_t size;
      unsigned int seed;
    };

    std::mutex mutex_;
    std::vector<File> files_;
  };


  // A small tmpfs of its own, for a disk that fills up; needs root.
  class SmallDisk
  {
  public:
    SmallDisk(const std::string& path, size_t size) :
      path_(path),
      mounted_(mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::to_string(size)).c_str()) == 0)
    {
    }

    ~SmallDisk()
    {
      if (mounted_)
      {
        umount2(path_.c_str(), MNT_DETACH);
      }
    }

    bool IsMounted() const
    {
      return mounted_;
    }

  private:
    std::string path_;
    bool mounted_;
  };


  void WriteFiller(const std::string& path, size_t size)
  {
    std::ofstream filler(path, std::ios::binary);
    filler << std::string(size, 'f');
    ASSERT_TRUE(filler.good()) << "cannot write " << path;
  }


  size_t FreeSpace(const std::string& path)
  {
    struct statvfs disk;
    return (statvfs(path.c_str(), &disk) == 0 ? disk.f_bavail * disk.f_frsize : 0);
  }


  int HighestOpenDescriptor()
  {
    int highest = -1;
    DIR* directory = opendir("/proc/self/fd");
    for (struct dirent* entry = readdir(directory); entry != nullptr; entry = readdir(directory))
    {
      highest = std::max(highest, atoi(entry->d_name));
    }
    closedir(directory);
    return highest;
  }


  // The process may open only a few more descriptors while it lives.
  class DescriptorLimit
  {
  public:
    explicit DescriptorLimit(rlim_t limit)
    {
      getrlimit(RLIMIT_NOFILE, &previous_);
      struct rlimit lowered = previous_;
      lowered.rlim_cur = limit;
      setrlimit(RLIMIT_NOFILE, &lowered);
    }

    ~DescriptorLimit()
    {
      setrlimit(RLIMIT_NOFILE, &previous_);
    }

  private:
    struct rlimit previous_;
  };
}


// Each host thread stores 256 KiB files until the disk refuses one; then the
// refused files are absent, the acknowledged ones intact, and freeing space
// is enough for the next files to be stored.
class SqliteFullDisk : public testing::TestWithParam<const char*>
{
};


TEST_P(SqliteFullDisk, RefusedFilesAreNotStoredAndFreedSpaceServesAgain)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  SmallDisk disk(directory.Path(), 8 * MIB);
  if (!disk.IsMounted())
  {
    GTEST_SKIP() << "mounting a tmpfs needs root; this test fills a disk of its own";
  }

  const std::string filler = directory.Path("filler");
  WriteFiller(filler, 2 * MIB);

  const std::string database = directory.Path("storage.db");
  StoragePluginHost plugin;
  ASSERT_EQ(0,
            plugin.Start(MakeConfiguration(TolvaneTestSupport::SQLiteConnectionString(database) + GetParam(), 10, 1)))
      << plugin.DumpLog();

  Acknowledged acknowledged;
  std::vector<std::string> refused(THREADS);
  std::vector<std::thread> threads;
  for (unsigned int t = 0; t < THREADS; t++)
  {
    threads.emplace_back(
        [&, t]
        {
          for (unsigned int f = 0; f < 64; f++)
          {
            const std::string uuid = UuidOf(t, f);
            const unsigned int seed = t * 1000 + f;
            if (plugin.Get().Create(uuid, MakeContent(256 * KIB, seed), DICOM) == 0)
            {
              acknowledged.Add(uuid, 256 * KIB, seed);
            }
            else
            {
              refused[t] = uuid;
              return;
            }
          }
        });
  }

  for (std::thread& thread : threads)
  {
    thread.join();
  }

  ASSERT_GT(acknowledged.Count(), 0u);
  ASSERT_LT(acknowledged.Count(), THREADS * 64u) << "the disk never filled up";
  acknowledged.ExpectReadable(plugin.Get());
  for (const std::string& uuid : refused)
  {
    if (!uuid.empty())
    {
      EXPECT_EQ(17, plugin.Get().Read(uuid, DICOM).code) << uuid << " was refused, yet is stored";
    }
  }

  ASSERT_EQ(0, unlink(filler.c_str()));
  for (unsigned int t = 0; t < THREADS; t++)
  {
    const std::string uuid = "after-" + std::to_string(t);
    ASSERT_EQ(0, plugin.Get().Create(uuid, MakeContent(64 * KIB, t), DICOM)) << plugin.DumpLog();
    acknowledged.Add(uuid, 64 * KIB, t);
  }

  acknowledged.ExpectReadable(plugin.Get());
  EXPECT_EQ("ok", TolvaneTestSupport::RunSqlite3(database, "PRAGMA integrity_check;").substr(0, 2));
}

// SQLite rolls back a transaction whose commit (256 KiB, held in its cache)
// or statement (4 MiB, spilt to the disk) meets a full disk, while its driver
// still counts it open. Each such connection must still be released: under a
// limit of a dozen more descriptors, 40 refusals would otherwise exhaust them
// and the storage area stay down once the space returns.
TEST_P(SqliteFullDisk, RefusedFilesReleaseTheirConnections)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  SmallDisk disk(directory.Path(), 16 * MIB);
  if (!disk.IsMounted())
  {
    GTEST_SKIP() << "mounting a tmpfs needs root; this test fills a disk of its own";
  }

  const std::string database = directory.Path("storage.db");
  StoragePluginHost plugin;
  ASSERT_EQ(0,
            plugin.Start(MakeConfiguration(TolvaneTestSupport::SQLiteConnectionString(database) + GetParam(), 10, 1)))
      << plugin.DumpLog();
  ASSERT_EQ(0, plugin.Get().Create("before", MakeContent(KIB, 1), DICOM));

  const std::string filler = directory.Path("filler");
  WriteFiller(filler, FreeSpace(directory.Path()) - 64 * KIB);

  {
    DescriptorLimit limit(HighestOpenDescriptor() + 12);
    for (unsigned int f = 0; f < 40; f++)
    {
      const size_t size = (f % 2 == 0 ? 256 * KIB : 4 * MIB);
      ASSERT_EQ(11, plugin.Get().Create(UuidOf(0, f), MakeContent(size, f), DICOM)) << f << "\n" << plugin.DumpLog();
    }

    ASSERT_EQ(0, unlink(filler.c_str()));
    ASSERT_EQ(0, plugin.Get().Create("after", MakeContent(KIB, 2), DICOM)) << plugin.DumpLog();
  }

  EXPECT_FALSE(plugin.HasLoggedStartingWith("Cannot disconnect from driver")) << plugin.DumpLog();
  EXPECT_TRUE(plugin.Get().Read("after", DICOM).content == MakeContent(KIB, 2));
  EXPECT_TRUE(plugin.Get().Read("before", DICOM).content == MakeContent(KIB, 1));
  EXPECT_EQ("2", TolvaneTestSupport::RunSqlite3(database, "SELECT COUNT(*) FROM StorageArea;").substr(0, 1));
}

INSTANTIATE_TEST_SUITE_P(JournalModes,
                         SqliteFullDisk,
                         testing::Values("", ";JournalMode=WAL;SyncPragma=FULL"),
                         [](const testing::TestParamInfo<const char*>& info)
                         { return std::string(info.index == 0 ? "DefaultJournal" : "WriteAheadLog"); });


// A database that SQLite can read but never write to: the connection says
// which folder must be writable, and by whom, and the stored files still read.
TEST(ReadOnlyFolder, SqliteOnAReadOnlyFileSystemNamesTheFolderAndTheUser)
{
  TolvaneTestSupport::TemporaryDirectory directory;
  SmallDisk disk(directory.Path(), MIB);
  if (!disk.IsMounted())
  {
    GTEST_SKIP() << "mounting a tmpfs needs root; this test makes a file system of its own read-only";
  }

  const std::string configuration =
      MakeConfiguration(TolvaneTestSupport::SQLiteConnectionString(directory.Path("storage.db")), 0, 0);
  {
    StoragePluginHost writable;
    ASSERT_EQ(0, writable.Start(configuration)) << writable.DumpLog();
    ASSERT_EQ(0, writable.Get().Create("stored", "x", DICOM));
  }
  ASSERT_EQ(0, mount(nullptr, directory.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr));

  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(configuration)) << plugin.DumpLog();
  EXPECT_TRUE(plugin.HasLogged(LogLevel::Warning, "The folder " + directory.Path() +
                                                      " of the SQLite database must be writable by the user the "
                                                      "server runs as (user root, uid 0), for SQLite writes its "
                                                      "journal beside the database; until then nothing can be stored "
                                                      "or removed: Read-only file system"))
      << plugin.DumpLog();
  EXPECT_EQ("x", plugin.Get().Read("stored", DICOM).content);
  EXPECT_EQ(11, plugin.Get().Create("refused", "x", DICOM));
}


// A link killed on the server side, then only reads: the first read that meets
// the dead link fails as unavailable, the next ones reconnect and succeed.
class LostLink : public testing::TestWithParam<Product>
{
protected:
  static void KillPluginSessions(const TestDatabase& database)
  {
    if (database.GetProduct() == Product::PostgreSQL)
    {
      database.RunClient("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                         "WHERE datname = current_database() AND pid <> pg_backend_pid();");
    }
    else
    {
      const std::string ids = database.RunClient("SELECT ID FROM information_schema.PROCESSLIST "
                                                 "WHERE DB = DATABASE() AND ID <> CONNECTION_ID();");
      std::istringstream lines(ids);
      for (std::string id; std::getline(lines, id);)
      {
        database.RunClient("KILL " + id + ";");
      }
    }
  }
};


TEST_P(LostLink, ReadsAloneReconnect)
{
  TestDatabase database(GetParam());
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString(), 10, 1))) << plugin.DumpLog();

  Acknowledged acknowledged;
  for (unsigned int f = 0; f < THREADS; f++)
  {
    ASSERT_EQ(0, plugin.Get().Create(UuidOf(0, f), MakeContent(100 * KIB, f), DICOM));
    acknowledged.Add(UuidOf(0, f), 100 * KIB, f);
  }

  KillPluginSessions(database);

  std::atomic<unsigned int> failures(0);
  std::vector<std::thread> threads;
  for (unsigned int t = 0; t < THREADS; t++)
  {
    threads.emplace_back(
        [&, t]
        {
          for (unsigned int i = 0; i < 5; i++)
          {
            const TolvaneHost::ReadResult read = plugin.Get().Read(UuidOf(0, (t + i) % THREADS), DICOM);
            if (read.code != 0)
            {
              EXPECT_EQ(36, read.code);
              failures++;
            }
          }
        });
  }

  for (std::thread& thread : threads)
  {
    thread.join();
  }

  EXPECT_LE(failures.load(), 1u) << plugin.DumpLog();
  acknowledged.ExpectReadable(plugin.Get());
}

INSTANTIATE_TEST_SUITE_P(Products,
                         LostLink,
                         testing::Values(Product::PostgreSQL, Product::MariaDB),
                         [](const testing::TestParamInfo<Product>& info) { return ToString(info.param); });


// Another process holds the lock for a few seconds: the storage area repeats
// the operation as after a conflict, logs each repetition, and succeeds.
TEST(LockedDatabase, SqliteLockOfAnotherProcessIsWaitedFor)
{
  TestDatabase database(Product::SQLite);
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString() + ";Timeout=300", 10, 1)))
      << plugin.DumpLog();

  // The administrator's shell, holding the write lock for 3 s; it says when it holds it
  const std::string locked = database.GetName() + ".locked";
  std::future<std::string> shell =
      std::async(std::launch::async,
                 [&]
                 {
                   return database.RunClient("BEGIN IMMEDIATE; INSERT INTO StorageArea VALUES ('shell', x'00', 1);\n"
                                             ".shell touch '" +
                                             locked + "'\n.shell sleep 3\nCOMMIT;");
                 });
  ASSERT_TRUE(WaitFor([&] { return access(locked.c_str(), F_OK) == 0; }, std::chrono::seconds(10)))
      << "the shell took no lock";

  EXPECT_EQ(0, plugin.Get().Create("host", "content", DICOM)) << plugin.DumpLog();
  shell.get();

  EXPECT_TRUE(plugin.HasLoggedStartingWith(std::string(CONFLICT_WARNING) + "create (repetition 1 of 10): "
                                                                           "SQLSTATE HY000, native error 5"))
      << plugin.DumpLog();
  EXPECT_EQ("content", plugin.Get().Read("host", DICOM).content);
}


TEST(LockedDatabase, MariaDBLockWaitTimeoutIsRepeated)
{
  TestDatabase database(Product::MariaDB);
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(
                   database.GetConnectionString() + ";InitStmt={SET SESSION innodb_lock_wait_timeout=1}", 10, 1)))
      << plugin.DumpLog();
  ASSERT_EQ(0, plugin.Get().Create("locked", "content", DICOM));

  std::future<std::string> client =
      std::async(std::launch::async,
                 [&]
                 {
                   return database.RunClient("BEGIN; SELECT uuid FROM StorageArea WHERE uuid = 'locked' FOR UPDATE; "
                                             "SELECT SLEEP(2.5); COMMIT;");
                 });
  ASSERT_TRUE(WaitFor([&] { return IsSessionSleeping(database, "SLEEP(2.5)"); }, std::chrono::seconds(10)))
      << "the client took no lock";

  EXPECT_EQ(0, plugin.Get().Remove("locked", DICOM)) << plugin.DumpLog();
  client.get();

  EXPECT_TRUE(plugin.HasLoggedStartingWith(std::string(CONFLICT_WARNING) + "remove (repetition 1 of 10): "
                                                                           "SQLSTATE HY000, native error 1205"))
      << plugin.DumpLog();
  EXPECT_EQ(17, plugin.Get().Read("locked", DICOM).code);
}


// A statement waiting for a lock that another session holds is no network
// failure: no driver time-out fires. The watchdog cancels it once its bound
// (4 s, and the 2 s of the drivers' own wait after it began) has passed, the
// call answers 36 on a replaced connection, and the next one is served.
TEST(LockedDatabase, PostgreSQLStatementWaitingForALockIsCancelledPastItsBound)
{
  TestDatabase database(Product::PostgreSQL);
  StoragePluginHost plugin;
  ASSERT_EQ(
      0, plugin.Start(WithOdbcOption(MakeConfiguration(database.GetConnectionString(), 1, 1), "OperationTimeout", 4)))
      << plugin.DumpLog();
  ASSERT_EQ(0, plugin.Get().Create("locked", "content", DICOM));

  std::future<std::string> client = std::async(
      std::launch::async,
      [&]
      {
        return database.RunClient("BEGIN; LOCK TABLE StorageArea IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(9); "
                                  "COMMIT;");
      });
  ASSERT_TRUE(WaitFor([&] { return IsSessionSleeping(database, "pg_sleep(9)"); }, std::chrono::seconds(10)))
      << "the client took no lock";

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(36, plugin.Get().Read("locked", DICOM).code) << plugin.DumpLog();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(5));
  EXPECT_LE(took, std::chrono::seconds(8));
  EXPECT_TRUE(plugin.HasLogged(LogLevel::Warning, "Cancelling a statement still running at the bound of 4 s "
                                                  "(OperationTimeout)"))
      << plugin.DumpLog();

  client.get();
  EXPECT_EQ("content", plugin.Get().Read("locked", DICOM).content) << plugin.DumpLog();
}


// Hosts started together on a database without the table: whichever creates
// it, the others find it and start as well.
class SimultaneousStart : public testing::TestWithParam<Product>
{
};


TEST_P(SimultaneousStart, EveryHostStartsOnTheTableOneOfThemCreated)
{
  const unsigned int HOSTS = 4;

  for (unsigned int round = 0; round < 3; round++)
  {
    TestDatabase database(GetParam());
    const std::string configuration = MakeConfiguration(database.GetConnectionString(), 10, 1);

    int release[2];
    ASSERT_EQ(0, pipe(release));

    std::vector<pid_t> children;
    for (unsigned int i = 0; i < HOSTS; i++)
    {
      const pid_t child = fork();
      ASSERT_NE(-1, child);
      if (child == 0)
      {
        close(release[1]);
        char go;
        const bool released = (read(release[0], &go, 1) == 0); // all start when the pipe closes
        StoragePluginHost plugin;
        const bool started = (released && plugin.Start(configuration) == 0 &&
                              plugin.Get().Create("from-" + std::to_string(i), "x", DICOM) == 0);
        if (!started)
        {
          fprintf(stderr, "%s\n", plugin.DumpLog().c_str());
        }
        _exit(started ? 0 : 1);
      }
      children.push_back(child);
    }

    close(release[0]);
    close(release[1]);

    for (pid_t child : children)
    {
      int status = 0;
      ASSERT_EQ(child, waitpid(child, &status, 0));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a host failed to start in round " << round;
    }

    EXPECT_EQ(HOSTS, database.CountRows());
  }
}

INSTANTIATE_TEST_SUITE_P(Products,
                         SimultaneousStart,
                         testing::Values(Product::PostgreSQL, Product::MariaDB),
                         [](const testing::TestParamInfo<Product>& info) { return ToString(info.param); });


// Two hosts whose pools do not both fit in the database's slots, started
// together: neither fails at random; each starts with what it got and says so.
TEST(FullServer, TwoHostsOnTooFewSlotsBothStartWithTheConnectionsTheyGot)
{
  const unsigned int POOL = 8;
  const unsigned int SLOTS = 12;
  TestDatabase database(Product::PostgreSQL);
  database.RunNative("ALTER DATABASE " + database.GetName() + " CONNECTION LIMIT " + std::to_string(SLOTS));
  const std::string configuration = MakeConfiguration(database.GetConnectionString(), 1, 1, POOL);

  // Each host keeps its pool until both have started: on a busy machine the
  // first could otherwise be gone before the second connects
  int release[2], started[2], finish[2];
  ASSERT_EQ(0, pipe(release));
  ASSERT_EQ(0, pipe(started));
  ASSERT_EQ(0, pipe(finish));
  std::vector<pid_t> children;
  for (unsigned int i = 0; i < 2; i++)
  {
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
      close(release[1]);
      close(started[0]);
      close(finish[1]);
      char go;
      const bool released = (read(release[0], &go, 1) == 0);
      StoragePluginHost plugin;
      const bool running = (released && plugin.Start(configuration) == 0 &&
                            plugin.Get().Create("from-" + std::to_string(i), "x", DICOM) == 0);
      const bool said = plugin.HasLoggedStartingWith("The storage area starts with ");
      fprintf(stderr, "host %u: %s, %s\n%s\n", i, running ? "started" : "FAILED",
              said ? "with part of its pool" : "whole", plugin.DumpLog().c_str());
      const bool signalled = (write(started[1], "s", 1) == 1);
      const bool finished = signalled && (read(finish[0], &go, 1) == 0);
      _exit(running && finished ? (said ? 2 : 0) : 1);
    }
    children.push_back(child);
  }
  close(release[0]);
  close(release[1]);
  close(started[1]);
  close(finish[0]);
  char reported[2];
  for (size_t got = 0, now = 0; got < sizeof(reported); got += now)
  {
    const ssize_t count = read(started[0], reported + got, sizeof(reported) - got);
    now = (count > 0 ? static_cast<size_t>(count) : sizeof(reported)); // a host gone reports by its exit
  }
  close(started[0]);
  close(finish[1]);

  unsigned int partial = 0;
  for (pid_t child : children)
  {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 1) << "a host failed to start";
    partial += (WEXITSTATUS(status) == 2 ? 1 : 0);
  }
  EXPECT_GE(partial, 1u) << "both pools fitted in " << SLOTS << " slots";
  EXPECT_EQ(2u, database.CountRows());
}


// psqlODBC reads a bytea as hexadecimal text that the server builds in one
// allocation of at most 1 GiB: a larger file could be stored and never read.
TEST(LargeFiles, PostgreSQLRefusesAFileAboveItsLargestMessage)
{
  TestDatabase database(Product::PostgreSQL);
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString(), 10, 1))) << plugin.DumpLog();

  EXPECT_EQ(3, plugin.Get().Create("too-large", std::string(POSTGRESQL_LIMIT + 1, 'x'), DICOM));
  EXPECT_TRUE(plugin.HasLogged(LogLevel::Error,
                               "Parameter out of range: Cannot store a file of 1073740801 bytes, "
                               "larger than PostgreSQL's largest message of 1 GiB, less 1 KiB (1073740800 bytes)"))
      << plugin.DumpLog();
  EXPECT_EQ(0u, database.CountRows());
  EXPECT_EQ(0, plugin.Get().Create("small", "x", DICOM)) << "the connection must still serve";
}


// The largest file sent to PostgreSQL is read back, in slices: whole, the driver fails above 512 MiB.
// A range of nearly all of it too, which as one slice the server cannot turn into text.
TEST(LargeFiles, PostgreSQLReadsBackAFileAtTheLimit)
{
  TestDatabase database(Product::PostgreSQL);
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString(), 10, 1))) << plugin.DumpLog();

  const std::string content = MakeContent(POSTGRESQL_LIMIT, 7);
  ASSERT_EQ(0, plugin.Get().Create("at-limit", content, DICOM)) << plugin.DumpLog();
  const TolvaneHost::ReadResult read = plugin.Get().Read("at-limit", DICOM);
  ASSERT_EQ(0, read.code) << plugin.DumpLog();
  EXPECT_TRUE(read.content == content);

  const TolvaneHost::ReadResult range = plugin.Get().ReadRange("at-limit", DICOM, 1, content.size() - 1);
  ASSERT_EQ(0, range.code) << plugin.DumpLog();
  EXPECT_TRUE(range.content == content.substr(1));
}


// The server's max_allowed_packet, read at connect time, bounds what is sent;
// a file above it fails for good instead of as a lost link. Changes a global
// setting of the shared server for new sessions, so it runs alone.
TEST(LargeFiles, MariaDBRefusesAFileAboveMaxAllowedPacket)
{
  TestDatabase database(Product::MariaDB);
  const std::string previous = database.RunClient("SELECT @@GLOBAL.max_allowed_packet;");
  database.RunClient("SET GLOBAL max_allowed_packet = 16777216;");

  StoragePluginHost plugin;
  const int32_t started = plugin.Start(MakeConfiguration(database.GetConnectionString(), 10, 1));
  database.RunClient("SET GLOBAL max_allowed_packet = " + previous + ";");
  ASSERT_EQ(0, started) << plugin.DumpLog();

  const size_t limit = 16777216 - 1024;
  EXPECT_EQ(3, plugin.Get().Create("too-large", std::string(limit + 1, 'x'), DICOM));
  EXPECT_TRUE(plugin.HasLogged(LogLevel::Error, "Parameter out of range: Cannot store a file of 16776193 bytes, larger "
                                                "than the server's max_allowed_packet, less 1 KiB (16776192 bytes)"))
      << plugin.DumpLog();

  const std::string content = MakeContent(limit, 3);
  ASSERT_EQ(0, plugin.Get().Create("at-limit", content, DICOM)) << plugin.DumpLog();
  EXPECT_TRUE(plugin.Get().Read("at-limit", DICOM).content == content);
  EXPECT_EQ(1u, database.CountRows());
}
