// The table that decides what a driver's diagnostics mean, on the records the
// real drivers were seen to return: whether waiting can heal a failed
// connection, and which failures of an open one are repeated or reconnected.

#include <Framework/Odbc/OdbcDiagnostics.h>

#include <gtest/gtest.h>

using TolvaneDatabases::OdbcDiagnostics;
using ErrorCode = Tolvane::ErrorCode;

namespace
{
  const ErrorCode PERMANENT = Tolvane::ErrorCode_DatabaseEngine;
  const ErrorCode RETRIED = Tolvane::ErrorCode_DatabaseUnavailable;
}


TEST(OdbcDiagnostics, ConnectionFailuresThatWaitingCannotHealAreNotRetried)
{
  const struct
  {
    const char*                           label;
    std::vector<OdbcDiagnostics::Record>  records;
    ErrorCode                             code;
  } cases[] = {
    { "psqlODBC, wrong password", { { "08001", 101, "connection to server at \"127.0.0.1\", port 5432 failed: "
                                      "FATAL:  password authentication failed for user \"u\"" } }, PERMANENT },
    { "psqlODBC, unknown database", { { "08001", 101, "FATAL:  database \"x\" does not exist" } }, PERMANENT },
    { "psqlODBC, refused", { { "08001", 101, "connection to server at \"127.0.0.1\", port 1 failed: "
                               "Connection refused" } }, RETRIED },
    { "psqlODBC, starting up", { { "08001", 101, "FATAL:  the database system is starting up" } }, RETRIED },
    { "psqlODBC, a standby while the primary fails over", { { "08001", 101, "connection to server at \"127.0.0.1\", "
                                                             "port 5432 failed: session is read-only" } }, RETRIED },
    { "MariaDB, access denied", { { "28000", 1045, "Access denied for user 'u'@'localhost'" } }, PERMANENT },
    { "MariaDB, unknown database", { { "42000", 1049, "Unknown database 'x'" } }, PERMANENT },
    { "MariaDB, cannot connect", { { "HY000", 2002, "Can't connect to server on '127.0.0.1' (111)" } }, RETRIED },
    { "driver manager, unregistered driver", { { "01000", 0, "[unixODBC][Driver Manager]Can't open lib 'X' : "
                                                 "file not found" } }, PERMANENT },
    { "driver manager, no such DSN", { { "IM002", 0, "Data source name not found" } }, PERMANENT },
    { "SQLite, folder missing", { { "HY000", 14, "[SQLite]connect failed" } }, PERMANENT },
    { "no diagnostics", {}, RETRIED },
    { "the first known record decides", { { "01000", 0, "warning" }, { "28000", 1045, "denied" } }, PERMANENT },
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.code, OdbcDiagnostics(c.records).ClassifyConnectionFailure()) << c.label;
  }
}


TEST(OdbcDiagnostics, FormatIsOneLinePerRecordWithoutATrailingNewline)
{
  EXPECT_EQ("", OdbcDiagnostics({}).Format());
  EXPECT_EQ("Cannot commit", OdbcDiagnostics({}).Append("Cannot commit"));
  EXPECT_EQ("Cannot commit:\nHY000 : 1/13 disk full\n01000 : 2/-5 second",
            OdbcDiagnostics({ { "HY000", 13, "disk full" }, { "01000", -5, "second" } }).Append("Cannot commit"));
}
