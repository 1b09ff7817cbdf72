// check says whether the connection is encrypted and the server's certificate
// verified: asked of the real servers for what they see, read from the
// connection string for what the driver checks.

#include "ToolProcess.h"
#include "ToolTestFiles.h"

#include <TestDatabase.h>
#include <TestServers.h>
#include <Tool/ConnectionSecurity.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>

using namespace OdbcStorageTool;
using namespace ToolTests;
using namespace TolvaneTestSupport;


// No server is asked here: GetCertificateCheck works from the text of the connection string and
// the product's name alone, so each case pins one rule of how a driver's options are read.
TEST(ToolConnectionSecurity, CertificateCheckIsReadFromEachDriversOptions)
{
  // The last SSLmode wins, so verify-full followed by require gives None, and neither the case of
  // letters nor braces around a value matter. Options count only for the product whose driver
  // knows them: SSLVERIFY=1 gives AuthorityAndHost for MariaDB and None for PostgreSQL, while
  // SSLmode=verify-full does the reverse. For MariaDB a CA without SSLVERIFY=1 still gives
  // Authority, and FORCETLS=1 alone checks nothing.
  const struct
  {
    const char* dbmsName;
    const char* options;
    CertificateCheck expected;
  } cases[] = {
    { "PostgreSQL", "SSLmode=verify-full;pqopt={sslrootcert=/ca.crt}", CertificateCheck::AuthorityAndHost },
    { "PostgreSQL", "sslmode={VERIFY-FULL}", CertificateCheck::AuthorityAndHost },
    { "PostgreSQL", "SSLmode=verify-ca", CertificateCheck::Authority },
    { "PostgreSQL", "SSLmode=require", CertificateCheck::None },
    { "PostgreSQL", "SSLmode=verify-full;SSLmode=require", CertificateCheck::None },
    { "PostgreSQL", "SSLCA=/ca.crt;SSLVERIFY=1", CertificateCheck::None },
    { "MariaDB", "SSLCA=/ca.crt;SSLVERIFY=1", CertificateCheck::AuthorityAndHost },
    { "MySQL", "sslverify=1", CertificateCheck::AuthorityAndHost },
    { "MariaDB", "SSLCA=/ca.crt", CertificateCheck::Authority },
    { "MariaDB", "SSLCAPATH=/certs;SSLVERIFY=0", CertificateCheck::Authority },
    { "MariaDB", "FORCETLS=1;TLSPEERFP=AB:CD", CertificateCheck::Fingerprint },
    { "MariaDB", "FORCETLS=1", CertificateCheck::None },
    { "MariaDB", "SSLmode=verify-full", CertificateCheck::None },
  };

  for (const auto& c : cases)
  {
    // The password is a braced value with a semicolon inside, so every case puts its options
    // behind a value that has to be read as one piece instead of being cut at each semicolon.
    const std::string connectionString = std::string("Driver={X};Server=db;Pwd={a;b};") + c.options;
    EXPECT_EQ(c.expected, GetCertificateCheck(connectionString, c.dbmsName)) << c.dbmsName << ": " << c.options;
  }
}


TEST(ToolConnectionSecurity, OnlyLoopbackAndSocketsCountAsThisMachine)
{
  const struct
  {
    const char* address;
    bool local;
  } cases[] = {
    { "", true },
    { "localhost", true },
    { "127.0.0.1", true },
    { "127.0.0.1:38454", true },
    { "127.3.4.5", true },
    { "::1", true },
    { "::1:5432", true },
    { "[::1]:3306", true },
    { "::ffff:127.0.0.1", true },
    { "localhost:3306", true },
    { "10.0.0.7", false },
    { "10.0.0.7:38454", false },
    { "192.168.1.127", false },
    { "::ffff:10.0.0.7", false },
    { "db.hospital.example", false },
    { "localhost.hospital.example", false },
    { "fe80::1", false },
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.local, IsLocalAddress(c.address)) << "\"" << c.address << "\"";
  }
}


TEST(ToolConnectionSecurity, CheckReportsWhatTheServerSaysOfTheConnection)
{
  // The TLS user's table is not the servers' user's
  TolvaneTestSupport::TestDatabase postgresql(TolvaneTestSupport::Product::PostgreSQL);
  TolvaneTestSupport::TestDatabase plainPostgresql(TolvaneTestSupport::Product::PostgreSQL);
  TolvaneTestSupport::TestDatabase mariadb(TolvaneTestSupport::Product::MariaDB);
  GrantPostgreSQLDatabaseToTlsUser(postgresql.GetName());

  const std::string verified = "Certificate         verified: signed by a trusted CA and issued for the host";
  const struct
  {
    const char* name;
    std::string connectionString;
    // Matched as a regular expression because the TLS version and the cipher depend on what server
    // and client agree on: 1.2 and 1.3 both pass, older versions do not.
    const char* encryption;  // a pattern
    std::string certificate; // empty: no such row
  } cases[] = {
    { "PostgreSQL over verified TLS", PostgreSQLTlsConnectionString(postgresql.GetName(), TlsClient::Verified()),
      "Encryption          TLSv1\\.[23], [A-Z0-9_-]+ \\(loopback\\)\n", verified + " (SSLmode=verify-full)\n" },
    { "MariaDB over verified TLS", MariaDBTlsConnectionString(mariadb.GetName(), TlsClient::Verified()),
      "Encryption          TLSv1\\.[23], [A-Z0-9_-]+ \\(loopback\\)\n", verified + " (SSLVERIFY=1)\n" },
    { "MariaDB encrypted, unverified", mariadb.GetConnectionString() + ";FORCETLS=1",
      "Encryption          TLSv1\\.[23], [A-Z0-9_-]+ \\(loopback\\)\n",
      "Certificate         NOT verified: any certificate is accepted" },
    { "PostgreSQL without TLS on loopback", plainPostgresql.GetConnectionString() + ";SSLmode=disable",
      "Encryption          none \\(loopback\\)\n", "" },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory;
    const ProcessResult result = RunTool({ "check", WriteConfiguration(directory.Path(), c.connectionString) });
    const std::string& report = result.standardOutput;
    // An unverified certificate, or no encryption on loopback, is reported and not failed: exit
    // code 0 and the absence of a WARNING are expected of all the cases alike.
    EXPECT_EQ(0, result.exitCode) << report << result.standardError;
    EXPECT_TRUE(std::regex_search(report, std::regex(c.encryption))) << report;
    // Checks both directions: the row must be there when a text is expected and absent when none
    // is, as in the case without TLS. The newline in front ties the match to the start of a row.
    EXPECT_EQ(!c.certificate.empty(), Contains(report, "\nCertificate ")) << report;
    EXPECT_TRUE(c.certificate.empty() || Contains(report, c.certificate)) << report;
    EXPECT_FALSE(Contains(report, "WARNING")) << report;
  }
}


// Pointed at the test servers, the examples' own TLS options verify the server
TEST(ToolConnectionSecurity, TheTlsExamplesPassWithTheCertificateVerified)
{
  TolvaneTestSupport::TestDatabase postgresql(TolvaneTestSupport::Product::PostgreSQL);
  TolvaneTestSupport::TestDatabase mariadb(TolvaneTestSupport::Product::MariaDB);
  GrantPostgreSQLDatabaseToTlsUser(postgresql.GetName());
  const TestServers& servers = TestServers::Get();

  const struct
  {
    const char* example;
    std::string port;
    std::string database;
    std::string user;
    std::string password;
  } cases[] = {
    { "postgresql-tls.json", servers.Value("PG_PORT"), postgresql.GetName(), servers.Value("PG_TLS_USER"),
      servers.Value("PG_TLS_PASSWORD") },
    { "mariadb-tls.json", servers.Value("MARIADB_PORT"), mariadb.GetName(), servers.Value("MARIADB_TLS_USER"),
      servers.Value("MARIADB_TLS_PASSWORD") },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.example);
    std::ifstream file(std::string(ODBC_STORAGE_SOURCE_DIR "/Examples/") + c.example);
    std::string configuration((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as an empty string, so this stops the test before the
    // tool is handed an empty configuration.
    ASSERT_FALSE(configuration.empty());
    for (const auto& [keyword, value] : std::map<std::string, std::string>{ { "Server", "127.0.0.1" },
                                                                            { "Port", c.port },
                                                                            { "Database", c.database },
                                                                            { "Uid", c.user },
                                                                            { "Pwd", c.password } })
    {
      // Only the value is exchanged: the match starts at the semicolon before the keyword and ends
      // at the next semicolon or at the quote that closes the JSON string. A ;Port=5432; would
      // become ;Port=38454; for instance, while the TLS options, which are what is tested, stay as
      // the example has them.
      configuration =
          std::regex_replace(configuration, std::regex(";" + keyword + "=[^;\"]*"), ";" + keyword + "=" + value);
    }
    // The CA path is the one TLS setting exchanged, because the test servers' certificate has to
    // be checked against the test servers' own CA.
    configuration =
        std::regex_replace(configuration, std::regex("/etc/tolvane/db-ca\\.crt"), servers.Value("TLS_CA_FILE"));

    TemporaryDirectory directory;
    const ProcessResult result = RunTool({ "check", WriteFile(directory.Path(), c.example, configuration) });
    EXPECT_EQ(0, result.exitCode) << result.standardOutput << result.standardError;
    EXPECT_TRUE(std::regex_search(result.standardOutput, std::regex("\nEncryption          TLSv1\\.[23], ")))
        << result.standardOutput;
    EXPECT_TRUE(Contains(result.standardOutput, "\nCertificate         verified: ")) << result.standardOutput;
  }
}
