// What a connection string asks of its driver that the plug-in refuses or
// checks: a log of the driver's own, and TLS of MariaDB's driver, read as the
// drivers read their settings.

#include <Framework/Odbc/OdbcConnectionString.h>

#include <gtest/gtest.h>

using namespace TolvaneDatabases;

TEST(OdbcConnectionString, SettingsThatTurnOnADriversLogAreFoundAsTheDriverReadsThem)
{
  // Keys match in any case and blanks around key and value are dropped, yet the key is reported as
  // it was spelled: "commlog = 2 " gives "commlog=2". For OPTION it is a bit that counts, not the
  // size of the number: 4 and 6 contain the bit of value 4 and are found, 3 does not and is passed
  // over.
  const struct
  {
    const char* connectionString;
    const char* setting; // "" for none
  } cases[] = {
    { "Driver={PostgreSQL Unicode};Server=db;CommLog=1", "CommLog=1" },
    { "Driver={PostgreSQL Unicode};commlog = 2 ;Server=db", "commlog=2" },
    { "Driver={PostgreSQL Unicode};Debug=1", "Debug=1" },
    { "Driver={PostgreSQL Unicode};B3=1", "B3=1" },
    { "Driver={PostgreSQL Unicode};B2=1", "B2=1" },
    // The driver takes the last one, and a number's leading digits
    { "Driver={PostgreSQL Unicode};CommLog=1;CommLog=0", "" },
    { "Driver={PostgreSQL Unicode};CommLog=0;Debug=0;Logdir=/tmp", "" },
    { "Driver={PostgreSQL Unicode};CommLog=yes", "" },
    { "Driver={MariaDB Unicode};OPTION=4", "OPTION=4" },
    { "Driver={MariaDB Unicode};OPTIONS=6", "OPTIONS=6" },
    { "Driver={MariaDB Unicode};OPTION=3", "" },
    { "Driver=SQLite3;Database=/s.db;Tracefile=/tmp/t.log", "Tracefile=/tmp/t.log" },
    { "Driver=SQLite3;Database=/s.db;Tracefile=", "" },
    // A password is no setting, whatever it holds
    { "Driver={PostgreSQL Unicode};Pwd={x;CommLog=1}", "" },
  };

  for (const auto& c : cases)
  {
    // The result may go on after the setting with a colon and more text, of which only the part
    // before the first colon is compared. Without a colon, find() gives npos and substr() keeps
    // the whole string, so an empty result stays empty. An expected setting must therefore contain
    // no colon itself.
    const std::string found = FindDriverLogSetting(c.connectionString);
    EXPECT_EQ(c.setting, found.substr(0, found.find(':'))) << c.connectionString;
  }
}


TEST(OdbcConnectionString, EveryMariaDBSettingThatAsksForTlsIsFound)
{
  // A value of 0 or an empty one asks for nothing, so a string can name several TLS settings and
  // still give "". Where two settings ask, as with SSLVERIFY and SSLCA, a single one is returned.
  const struct
  {
    const char* connectionString;
    const char* request;
  } cases[] = {
    { "Server=db;FORCETLS=1", "FORCETLS=1" },
    { "Server=db;SSLVERIFY=1;SSLCA=/ca.crt", "SSLVERIFY=1" },
    { "Server=db;SSLCA=/ca.crt", "SSLCA=/ca.crt" },
    { "Server=db;sslcert=/c.crt;SSLKEY=/c.key", "sslcert=/c.crt" },
    { "Server=db;TLSPEERFP=ab12", "TLSPEERFP=ab12" },
    { "Server=db;FORCETLS=0;SSLVERIFY=0;SSLCA=", "" },
    { "Server=db", "" },
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.request, FindMariaDBTlsRequest(c.connectionString)) << c.connectionString;
  }
}


TEST(OdbcConnectionString, AHostListIsBegunLaterAndAnythingElseKept)
{
  // The list is rotated to the left by the number of hosts modulo the length of the list: of three
  // hosts, 4 moves on by 1 and 3 leaves the list as it was. Ports travel with their hosts. The
  // semicolon inside the braces of Pwd must not split the value, and a single host or a string
  // without a server comes back unchanged.
  const struct
  {
    const char* connectionString;
    unsigned int hosts;
    const char* expected;
  } cases[] = {
    { "Driver={MariaDB Unicode};Server=a:1,b:2,c:3;Pwd={x;y}", 1,
      "Driver={MariaDB Unicode};Server=b:2,c:3,a:1;Pwd={x;y}" },
    { "Driver={MariaDB Unicode};Server=a:1,b:2,c:3", 2, "Driver={MariaDB Unicode};Server=c:3,a:1,b:2" },
    { "Driver={MariaDB Unicode};Server=a:1,b:2,c:3", 4, "Driver={MariaDB Unicode};Server=b:2,c:3,a:1" },
    { "Driver={MariaDB Unicode};Server=a:1,b:2,c:3", 3, "Driver={MariaDB Unicode};Server=a:1,b:2,c:3" },
    { "Driver={MariaDB Unicode};SERVER=a,b", 1, "Driver={MariaDB Unicode};SERVER=b,a" },
    { "Driver={MariaDB Unicode};Server=a;Port=3306", 1, "Driver={MariaDB Unicode};Server=a;Port=3306" },
    { "Driver={SQLite3};Database=/x.db", 1, "Driver={SQLite3};Database=/x.db" },
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.expected, RotateHostList(c.connectionString, c.hosts)) << c.connectionString << ", " << c.hosts;
  }
}
