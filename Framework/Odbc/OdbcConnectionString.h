// Texts around an ODBC connection: the reading of a product's version, and
// what a connection string asks of its driver that the plug-in must check
// (a log of the driver's own, TLS), and the order of its hosts. Pure
// functions; safe from any thread.

#pragma once

#include <string>

namespace TolvaneDatabases
{
  // The first of three dot-separated numbers: "15.00.2000" gives 15.
  bool ParseThreePartsVersion(unsigned int& major, const std::string& version);

  // Why the connection string may not be used because it turns on a log of
  // the driver's own, which holds the password or every statement: the
  // setting as written and what the driver then writes, e.g. "CommLog=1: ...".
  // "" when it turns on none.
  std::string FindDriverLogSetting(const std::string& connectionString);

  // The connection string with its list of hosts (MariaDB's
  // "Server=a:3306,b:3306,c:3306") begun that many hosts later, the hosts
  // before put at its end: with 1, "Server=b:3306,c:3306,a:3306". As it is
  // without a list.
  std::string RotateHostList(const std::string& connectionString, unsigned int hosts);

  // The setting by which the connection string asks MariaDB's driver for TLS,
  // e.g. "FORCETLS=1", which that driver leaves unencrypted against a server
  // without TLS; "" when none asks.
  std::string FindMariaDBTlsRequest(const std::string& connectionString);
}
