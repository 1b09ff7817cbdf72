// The table that decides what a driver's diagnostics mean, on the records the
// real drivers were seen to return: whether waiting can heal a failed
// connection, and which failures of an open one are repeated or reconnected.

#include <Framework/Odbc/OdbcDiagnostics.h>

#include <gtest/gtest.h>

using namespace TolvaneDatabases;
using ErrorCode = Tolvane::ErrorCode;

namespace
{
  // Expected where another attempt would meet the same answer, such as a wrong password or a
  // driver that is not registered.
  const ErrorCode PERMANENT = Tolvane::ErrorCode_DatabaseEngine;
  // Used by two tests: for a failed connect it means that another attempt may succeed, for an open
  // connection that the link is gone and a new one is needed.
  const ErrorCode RETRIED = Tolvane::ErrorCode_DatabaseUnavailable;
}


// No dialect is passed here, and neither the SQLSTATE nor the native code settles the matter
// alone. psqlODBC gives 08001 with 101 both for a wrong password and for a refused connection, so
// the message has to tell them apart; MariaDB gives HY000 both with 2002, which is retried, and
// with 2026, which is not.
TEST(OdbcDiagnostics, ConnectionFailuresThatWaitingCannotHealAreNotRetried)
{
  // Records are SQLSTATE, native code and message. An empty list expects a retry, so silence from
  // the driver is not read as a permanent fault. In the last row 01000 with "warning" says nothing
  // and the search moves on to 28000, while the same 01000 with "Can't open lib" is permanent by
  // itself.
  const struct
  {
    const char* label;
    std::vector<OdbcDiagnostics::Record> records;
    ErrorCode code;
  } cases[] = {
    { "psqlODBC, wrong password",
      { { "08001", 101,
          "connection to server at \"127.0.0.1\", port 5432 failed: "
          "FATAL:  password authentication failed for user \"u\"" } },
      PERMANENT },
    { "psqlODBC, unknown database", { { "08001", 101, "FATAL:  database \"x\" does not exist" } }, PERMANENT },
    { "psqlODBC, refused",
      { { "08001", 101,
          "connection to server at \"127.0.0.1\", port 1 failed: "
          "Connection refused" } },
      RETRIED },
    { "psqlODBC, starting up", { { "08001", 101, "FATAL:  the database system is starting up" } }, RETRIED },
    { "psqlODBC, a standby while the primary fails over",
      { { "08001", 101,
          "connection to server at \"127.0.0.1\", "
          "port 5432 failed: session is read-only" } },
      RETRIED },
    { "MariaDB, access denied", { { "28000", 1045, "Access denied for user 'u'@'localhost'" } }, PERMANENT },
    { "psqlODBC, invalid sslmode", { { "08001", 101, "invalid sslmode value: \"verify_ful\"" } }, PERMANENT },
    { "psqlODBC, invalid number",
      { { "08001", 101, "invalid integer value \"abc\" for connection option \"port\"" } },
      PERMANENT },
    { "psqlODBC, unknown libpq option",
      { { "08001", 202, "libpq connection parameter error:invalid connection option \"foo\"" } },
      PERMANENT },
    { "psqlODBC, TLS asked of a server without it",
      { { "08001", 101, "server does not support SSL, but SSL was required" } },
      PERMANENT },
    { "MariaDB, unknown database", { { "42000", 1049, "Unknown database 'x'" } }, PERMANENT },
    { "MariaDB, no rights on the database",
      { { "42000", 1044, "[ma-3.1.15]Access denied for user 'u'@'127.0.0.1' to database 'x'" } },
      PERMANENT },
    { "MariaDB, cannot connect", { { "HY000", 2002, "Can't connect to server on '127.0.0.1' (111)" } }, RETRIED },
    { "MariaDB, TLS asked of a server without it",
      { { "HY000", 2026, "[ma-3.1.15]TLS/SSL error: SSL is required, but the server does not support it" } },
      PERMANENT },
    { "driver manager, unregistered driver",
      { { "01000", 0,
          "[unixODBC][Driver Manager]Can't open lib 'X' : "
          "file not found" } },
      PERMANENT },
    { "driver manager, no such DSN", { { "IM002", 0, "Data source name not found" } }, PERMANENT },
    { "SQLite, folder missing", { { "HY000", 14, "[SQLite]connect failed" } }, PERMANENT },
    { "no diagnostics", {}, RETRIED },
    { "the first known record decides", { { "01000", 0, "warning" }, { "28000", 1045, "denied" } }, PERMANENT },
  };

  // The records are handed over directly, so no driver or server takes part, and another message
  // can be covered by adding a row.
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.code, OdbcDiagnostics(c.records).ClassifyConnectionFailure()) << c.label;
  }
}


// The dialect matters as much as the record: HY000 with 1205 is repeated for MySQL and left alone
// for PostgreSQL. Conflicts and locks are repeated, whereas ended sessions, 57P01 and 57P02 among
// them, need a new connection.
TEST(OdbcDiagnostics, FailuresOfAnOpenConnectionAreRepeatedReconnectedOrLeftToTheCaller)
{
  const ErrorCode REPEATED = Tolvane::ErrorCode_DatabaseCannotSerialize;
  // Success does not say that the statement worked: it is what ClassifyFailure returns when the
  // records fit neither group, as for a duplicate key.
  const ErrorCode CALLERS = Tolvane::ErrorCode_Success;

  // Both SQLite rows carry HY000, so the native code has to separate a busy database, 5, from a
  // full disk, 13.
  const struct
  {
    const char* label;
    Dialect dialect;
    std::vector<OdbcDiagnostics::Record> records;
    ErrorCode code;
  } cases[] = {
    { "psqlODBC, serialization failure",
      Dialect_PostgreSQL,
      { { "40001", 7, "could not serialize access due to concurrent update" } },
      REPEATED },
    { "psqlODBC, socket closed",
      Dialect_PostgreSQL,
      { { "08S01", 113, "server closed the connection unexpectedly" } },
      RETRIED },
    { "psqlODBC, session ended by the server",
      Dialect_PostgreSQL,
      { { "57P01", -1, "FATAL: terminating connection due to administrator command" } },
      RETRIED },
    { "psqlODBC, another backend crashed",
      Dialect_PostgreSQL,
      { { "57P02", -1, "FATAL: terminating connection because of crash of another server process" } },
      RETRIED },
    { "psqlODBC, duplicate key",
      Dialect_PostgreSQL,
      { { "23505", 1, "duplicate key value violates unique constraint" } },
      CALLERS },
    { "MariaDB, deadlock", Dialect_MySQL, { { "40001", 1213, "Deadlock found" } }, REPEATED },
    { "MariaDB, lock wait timeout", Dialect_MySQL, { { "HY000", 1205, "Lock wait timeout exceeded" } }, REPEATED },
    { "a native code of another product means nothing",
      Dialect_PostgreSQL,
      { { "HY000", 1205, "Lock wait timeout exceeded" } },
      CALLERS },
    { "Galera, node not ready",
      Dialect_MySQL,
      { { "08S01", 1047, "WSREP has not yet prepared node for application use" } },
      RETRIED },
    { "SQLite, busy", Dialect_SQLite, { { "HY000", 5, "database is locked" } }, REPEATED },
    { "SQLite, disk full", Dialect_SQLite, { { "HY000", 13, "database or disk is full" } }, CALLERS },
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.code, OdbcDiagnostics(c.records).ClassifyFailure(c.dialect)) << c.label;
  }
}


// SQLSTATE and dialect must both fit. 26000 from PostgreSQL gives true, the same state under the
// SQL Server dialect gives false, and 42P05 reports the reverse situation, a name that is already
// taken, so it must not count as lost.
TEST(OdbcDiagnostics, OnlyAPreparedStatementThatTheServerNoLongerHasIsPreparedAgain)
{
  const struct
  {
    const char* label;
    Dialect dialect;
    std::vector<OdbcDiagnostics::Record> records;
    bool lost;
  } cases[] = {
    { "psqlODBC behind a pooler in transaction mode",
      Dialect_PostgreSQL,
      { { "26000", 1,
          "ERROR: prepared statement \"_PLAN0x7ff5c400fcd0\" does not exist;\nError while executing the query" } },
      true },
    { "psqlODBC, a name the pooler's other connection has already",
      Dialect_PostgreSQL,
      { { "42P05", 1, "ERROR: prepared statement \"_PLAN0x7f3b44022e10\" already exists" } },
      false },
    { "another product's 26000", Dialect_MSSQL, { { "26000", 0, "Invalid statement name: does not exist" } }, false },
    { "a duplicate key",
      Dialect_PostgreSQL,
      { { "23505", 1, "duplicate key value violates unique constraint" } },
      false },
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.lost, OdbcDiagnostics(c.records).IsPreparedStatementLost(c.dialect)) << c.label;
  }
}


TEST(OdbcDiagnostics, FormatIsOneLinePerRecordWithoutATrailingNewline)
{
  EXPECT_EQ("", OdbcDiagnostics({}).Format());
  // The colon and line break that introduce the records are left out when there are none, and the
  // text comes back unchanged.
  EXPECT_EQ("Cannot commit", OdbcDiagnostics({}).Append("Cannot commit"));
  // In 1/13 the 1 is the record's position, counted from one, and 13 the native code. The second
  // record becomes 2/-5, so a negative code keeps its sign.
  EXPECT_EQ("Cannot commit:\nHY000 : 1/13 disk full\n01000 : 2/-5 second",
            OdbcDiagnostics({ { "HY000", 13, "disk full" }, { "01000", -5, "second" } }).Append("Cannot commit"));
}


// What drivers were seen to echo of a statement's values, and what is kept.
TEST(OdbcDiagnostics, EchoedValuesAreCutAndTheWordsAroundThemKept)
{
  // A single-quoted value may hold quotes itself, so the cut runs from the first quote to the
  // last: 'jane' for key 'PRIMARY' shrinks to one '...', and the key name goes too. If the closing
  // quote is missing, all that follows the first goes and a quote is put back. Names in backticks
  // stay.
  const struct
  {
    const char* label;
    const char* message;
    // In PostgreSQL's details the brackets are matched to the last one, so (jane (2)) leaves
    // nothing behind, and a lone quote inside, as in (it's), does not swallow the words after it.
    // After 0x the remaining bytes go as well: 0xc3 0x28 becomes 0x... in the result.
    const char* cut;
  } cases[] = {
    { "MariaDB, a file in an integer column",
      "Incorrect integer value: 'Doe^Jane' for column `t`.`StorageArea`.`type` at row 1",
      "Incorrect integer value: '...' for column `t`.`StorageArea`.`type` at row 1" },
    { "MariaDB, a uuid already stored", "Duplicate entry 'jane' for key 'PRIMARY'", "Duplicate entry '...'" },
    { "a value with quotes of its own", "Incorrect string value: 'a'b\"c' for column 'uuid' at row 1",
      "Incorrect string value: '...' at row 1" },
    { "a message cut before its closing quote", "Incorrect integer value: 'Doe^Ja", "Incorrect integer value: '...'" },
    { "PostgreSQL, text in an integer", "ERROR: invalid input syntax for type integer: \"Doe^Jane\";",
      "ERROR: invalid input syntax for type integer: \"...\";" },
    { "PostgreSQL, bytes that are not UTF-8", "ERROR: invalid byte sequence for encoding \"UTF8\": 0xc3 0x28",
      "ERROR: invalid byte sequence for encoding \"...\": 0x..." },
    { "PostgreSQL, the key in the details",
      "ERROR: duplicate key value violates unique constraint \"storagearea_pkey\"\n"
      "DETAIL: Key (uuid)=(jane (2)) already exists.;",
      "ERROR: duplicate key value violates unique constraint \"...\"\nDETAIL: Key (uuid)=(...) already exists.;" },
    { "PostgreSQL, the row in the details",
      "ERROR: null value in column \"type\" violates not-null constraint\nDETAIL: Failing row contains (jane, \\x44, "
      "null).",
      "ERROR: null value in column \"...\" violates not-null constraint\nDETAIL: Failing row contains (...)." },
    { "PostgreSQL, a key with a quote of its own",
      "ERROR: duplicate key value violates unique constraint \"storagearea_pkey\"\nDETAIL: Key (uuid)=(it's) already "
      "exists.",
      "ERROR: duplicate key value violates unique constraint \"...\"\nDETAIL: Key (uuid)=(...) already exists." },
    { "nothing quoted", "[SQLite]database or disk is full", "[SQLite]database or disk is full" },
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.cut, OdbcDiagnostics::CutEchoedValues(c.message)) << c.label;
  }
}


// The codes can be the same on both sides: psqlODBC gives 08001 with 101, and MariaDB HY000 with
// 2002, for a refusal and for a silent server alike. The message decides, by "timeout expired" or
// by the system error at its end, 110 for a time-out and 111 for a refusal.
TEST(OdbcDiagnostics, AConnectionThatTimedOutIsToldFromOneThatWasRefused)
{
  const struct
  {
    const char* label;
    OdbcDiagnostics::Record record;
    bool timedOut;
  } cases[] = {
    { "psqlODBC, no answer", { "08001", 101, "connection to server at \"h\", port 1 failed: timeout expired" }, true },
    { "psqlODBC, refused",
      { "08001", 101, "connection to server at \"h\", port 1 failed: Connection refused" },
      false },
    { "MariaDB, no greeting",
      { "08S01", 2013,
        "[ma-3.1.15]Lost connection to server at 'handshake: reading initial communication packet', system error: "
        "110" },
      true },
    { "MariaDB, refused", { "HY000", 2002, "[ma-3.1.15]Can't connect to server on '127.0.0.1' (111)" }, false },
    { "MariaDB, no connection in time", { "HY000", 2002, "[ma-3.1.15]Can't connect to server on 'h' (110)" }, true },
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.timedOut, OdbcDiagnostics({ c.record }).IsConnectionTimeout()) << c.label;
  }
}
