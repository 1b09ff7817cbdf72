// Whether the storage area's connection is encrypted and its server's
// certificate verified, as the administrator needs to know before patient data
// travel, and whether it goes through a pooler that shares server sessions. The server is asked over a connection of
// its own, opened with the same connection string and closed at once; what the driver verifies is read from that
// string, since the server cannot know it. One thread.

#pragma once

#include <string>
#include <vector>

namespace OdbcStorageTool
{
  enum class CertificateCheck
  {
    None,            // encrypted, but any certificate would do
    Fingerprint,     // pinned: this one certificate only
    Authority,       // signed by a trusted CA, for whatever host name
    AuthorityAndHost // signed by a trusted CA and issued for the host connected to
  };

  // What the connection string asks the driver of this product to check.
  CertificateCheck GetCertificateCheck(const std::string& connectionString, const std::string& dbmsName);

  // The server's address as the server reports it: empty for a local socket,
  // else an IP address or a host name, possibly with ":port".
  bool IsLocalAddress(const std::string& address);

  struct ReportRow
  {
    std::string label;
    std::string text;
  };

  // Rows "Encryption" and "Certificate" for PostgreSQL and MySQL/MariaDB,
  // with a warning when a server off this machine is reached without TLS;
  // no row for the other products. Never throws: a failed question is a row.
  std::vector<ReportRow> DescribeConnectionSecurity(const std::string& connectionString, const std::string& dbmsName);

  // Row "Pooler" when two connections to PostgreSQL ran on one server session,
  // as behind a pooler in transaction mode, with a warning unless the connection
  // string turns off the driver's server-side prepare, which that mode needs.
  // No row otherwise. Never throws.
  std::vector<ReportRow> DescribePooler(const std::string& connectionString, const std::string& dbmsName);

  // Row "Idle in transaction" for PostgreSQL: the sessions of the connection's
  // user in its database, other than its own, that are idle in a transaction,
  // with a warning when there are. No row otherwise. Never throws.
  std::vector<ReportRow> DescribeSessionsIdleInTransaction(const std::string& connectionString,
                                                           const std::string& dbmsName);
}
