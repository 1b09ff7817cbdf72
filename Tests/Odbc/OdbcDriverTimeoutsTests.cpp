// What the plug-in adds to a connection string for a bound: each driver's own
// settings, never over one that the string holds already.

#include <Framework/Odbc/OdbcDriverTimeouts.h>

#include <gtest/gtest.h>

using namespace TolvaneDatabases;

#define PG_WAITS_60 "tcp_user_timeout=60000 keepalives=1 keepalives_idle=30 keepalives_interval=1"

TEST(OdbcDriverTimeouts, EachDriverGetsItsOwnSettingsAndTheConnectionStringWins)
{
  const struct
  {
    const char* connectionString;
    unsigned int operation;
    unsigned int connect;
    const char* expected;
    const char* added;
  } cases[] = {
    // The connect time-out is spent twice by the drivers: half of it each time
    { "Driver={PostgreSQL Unicode};Server=db;Pwd={a;b}}c}", 60, 10,
      "Driver={PostgreSQL Unicode};Server=db;Pwd={a;b}}c};pqopt={" PG_WAITS_60 " connect_timeout=5}",
      "pqopt={" PG_WAITS_60 " connect_timeout=5}" },
    // libpq's own options are kept, and one that is set wins
    { "Driver={PostgreSQL Unicode};pqopt={sslrootcert=/ca.crt keepalives=0};Server=db", 60, 10,
      "Driver={PostgreSQL Unicode};pqopt={sslrootcert=/ca.crt keepalives=0 tcp_user_timeout=60000 keepalives_idle=30 "
      "keepalives_interval=1 connect_timeout=5};Server=db",
      "pqopt={tcp_user_timeout=60000 keepalives_idle=30 keepalives_interval=1 connect_timeout=5}" },
    { "Driver={PostgreSQL Unicode};pqopt={connect_timeout=3 " PG_WAITS_60 "}", 60, 10,
      "Driver={PostgreSQL Unicode};pqopt={connect_timeout=3 " PG_WAITS_60 "}", "" },
    // libpq takes no connect time-out below 2 s
    { "DRIVER={PostgreSQL ANSI};Server=db", 5, 1,
      "DRIVER={PostgreSQL ANSI};Server=db;pqopt={tcp_user_timeout=5000 keepalives=1 keepalives_idle=2 "
      "keepalives_interval=1 connect_timeout=2}",
      "pqopt={tcp_user_timeout=5000 keepalives=1 keepalives_idle=2 keepalives_interval=1 connect_timeout=2}" },
    { "Driver={MariaDB Unicode};Server=db;", 60, 10,
      "Driver={MariaDB Unicode};Server=db;READ_TIMEOUT=60;WRITE_TIMEOUT=60;CONN_TIMEOUT=5",
      "READ_TIMEOUT=60;WRITE_TIMEOUT=60;CONN_TIMEOUT=5" },
    { "Driver=MySQL;Server=db;read_timeout=5", 60, 10,
      "Driver=MySQL;Server=db;read_timeout=5;WRITE_TIMEOUT=60;CONN_TIMEOUT=5", "WRITE_TIMEOUT=60;CONN_TIMEOUT=5" },
    // SQLite waits for a lock up to three times its Timeout in a statement: a tenth of the bound
    { "Driver={SQLite3};Database=/x.db", 60, 10, "Driver={SQLite3};Database=/x.db;Timeout=4000", "Timeout=4000" },
    { "Driver=SQLite3;Database=/x.db;timeout=300", 60, 10, "Driver=SQLite3;Database=/x.db;timeout=300", "" },
    // Nothing measured for these: the plug-in's own deadline only
    { "Driver={FreeTDS};Server=db", 60, 10, "Driver={FreeTDS};Server=db", "" },
    { "DSN=storage", 60, 10, "DSN=storage", "" },
    // No bound
    { "Driver={MariaDB Unicode};Server=db", 0, 0, "Driver={MariaDB Unicode};Server=db", "" },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.connectionString);
    const DriverTimeouts timeouts = AddDriverTimeouts(c.connectionString, c.operation, c.connect);
    EXPECT_EQ(c.expected, timeouts.connectionString);
    EXPECT_EQ(c.added, timeouts.added);
  }
}
