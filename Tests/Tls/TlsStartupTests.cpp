// The storage area over TLS as the servers' TLS-only user: a verified
// connection works, and a server that cannot be verified, or a login without
// TLS, is refused at start-up at once with the driver's reason.

#include <StoragePluginHost.h>
#include <TestDatabase.h>
#include <TestServers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace TolvaneTestSupport;
using TolvaneHost::LogLevel;

namespace
{

  // Enough retries that a refusal taken for a transient failure shows in the time and the log
  const unsigned int RETRIES = 3;
  // A retry would cost that much, far more than a refusal on a busy machine
  const unsigned int RETRY_INTERVAL_SECONDS = 10;

  // One row of the parameter table: how to connect to the product over TLS, and a fragment of the
  // driver's message for each refusal. The fragments are searched for within logged errors, so
  // they need not be whole messages.
  struct TlsProduct
  {
    Product product;
    std::string (*connectionString)(const std::string& database, const TlsClient& client);
    // What the driver says of each refusal
    const char* wrongCa;
    const char* wrongHostName;
    const char* withoutTls;
    const char* missingCaFile;
  };

  // The drivers differ in what they reveal: PostgreSQL's message quotes the host name it was asked
  // for, MariaDB's says only that validation failed. The host name and the user in the fragments
  // must match those that the cases below connect with.
  const TlsProduct PRODUCTS[] = {
    { Product::PostgreSQL, &PostgreSQLTlsConnectionString, "SSL error: certificate verify failed",
      "does not match host name \"localhost\"",
      "pg_hba.conf rejects connection for host \"127.0.0.1\", user \"tolvane_tls\"",
      "root certificate file \"/nonexistent/ca.crt\" does not exist" },
    { Product::MariaDB, &MariaDBTlsConnectionString, "TLS/SSL error: self-signed certificate in certificate chain",
      "TLS/SSL error: Validation of SSL server certificate failed", "Access denied for user 'tolvane_tls'@'127.0.0.1'",
      "TLS/SSL error: No such file or directory" },
  };


  // GoogleTest builds a new fixture for each test and product, so each test starts with a database
  // of its own.
  class TlsStartup : public testing::TestWithParam<TlsProduct>
  {
  protected:
    TlsStartup() :
      database_(GetParam().product)
    {
      // The PostgreSQL database belongs to the servers' own user, so without this grant the
      // TLS-only user could not create the storage area's table. It needs database_ to exist,
      // hence the constructor's body.
      if (GetParam().product == Product::PostgreSQL)
      {
        GrantPostgreSQLDatabaseToTlsUser(DatabaseName());
      }
    }

    std::string DatabaseName() const
    {
      return database_.GetName();
    }

    std::string ConnectionString(const TlsClient& client) const
    {
      return GetParam().connectionString(DatabaseName(), client);
    }

    // Looks at errors alone: a reason that was logged merely as a warning does not count.
    bool HasLoggedContaining(StoragePluginHost& plugin, const std::string& text)
    {
      for (const std::string& message : plugin.GetServices().GetLogMessages(LogLevel::Error))
      {
        if (message.find(text) != std::string::npos)
        {
          return true;
        }
      }
      return false;
    }

    TestDatabase database_;
  };


  std::string ProductName(const testing::TestParamInfo<TlsProduct>& info)
  {
    return ToString(info.param.product);
  }


  // GoogleTest finds this overload by the argument's namespace; without it a failure would show
  // the row as raw bytes, pointers included.
  void PrintTo(const TlsProduct& product, std::ostream* stream)
  {
    *stream << ToString(product.product);
  }
}


TEST_P(TlsStartup, FilesMakeTheRoundTripOverAVerifiedConnection)
{
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(ConnectionString(TlsClient::Verified())))) << plugin.DumpLog();

  const std::string content = MakeContent(100000, 16);
  ASSERT_EQ(0, plugin.Get().Create("over-tls", content, DICOM)) << plugin.DumpLog();
  const TolvaneHost::ReadResult read = plugin.Get().Read("over-tls", DICOM);
  ASSERT_EQ(0, read.code) << plugin.DumpLog();
  // Compared inside EXPECT_TRUE, so that a mismatch does not print both contents.
  EXPECT_TRUE(content == read.content);
  EXPECT_EQ(0, plugin.Get().Remove("over-tls", DICOM));
  // Error 17 is "Unknown resource": the removed file must be reported as missing, not as a
  // database failure.
  EXPECT_EQ(17, plugin.Get().Read("over-tls", DICOM).code);
}


// The same refusal on every attempt: retrying would only delay the start-up
TEST_P(TlsStartup, UnverifiableServerOrLoginWithoutTlsIsRefusedAtOnce)
{
  const TlsClient verified = TlsClient::Verified();
  // Each case changes one field of the verified client, host or CA file, and leaves the other as
  // it is, so the refusal can be put down to that field.
  const struct
  {
    const char* name;
    TlsClient client;
    std::string reason;
  } cases[] = {
    { "certificate of another CA",
      { verified.host, TestServers::Get().Value("TLS_OTHER_CA_FILE") },
      GetParam().wrongCa },
    { "host name not in the certificate", { "localhost", verified.caFile }, GetParam().wrongHostName },
    { "TLS-only user without TLS", { verified.host, "" }, GetParam().withoutTls },
    { "CA file that does not exist", { verified.host, "/nonexistent/ca.crt" }, GetParam().missingCaFile },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    StoragePluginHost plugin;
    const auto start = std::chrono::steady_clock::now();
    // With 3 retries 10 seconds apart, a single retry would already take the start past the 10,000
    // ms allowed below.
    EXPECT_EQ(-1, plugin.Start(MakeConfiguration(ConnectionString(c.client), RETRIES, RETRY_INTERVAL_SECONDS)));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    EXPECT_TRUE(HasLoggedContaining(plugin, c.reason)) << plugin.DumpLog();
    EXPECT_FALSE(plugin.HasLogged(LogLevel::Warning, "Database is currently unavailable, retrying..."))
        << plugin.DumpLog();
    EXPECT_LT(elapsed.count(), RETRY_INTERVAL_SECONDS * 1000) << "milliseconds to refuse";
    // A refused start must not leave a storage area registered with the host.
    EXPECT_TRUE(plugin.GetServices().GetRegistrations().empty());
    // Called after a failed start too, so Start must leave the plug-in in a state that Unload can
    // handle.
    plugin.Get().Unload();
  }
}


INSTANTIATE_TEST_SUITE_P(EachServer, TlsStartup, testing::ValuesIn(PRODUCTS), ProductName);


// MariaDB's driver goes on in clear with a server that offers no TLS, unless it
// verifies the server: every setting that asks for TLS is refused there alike
TEST(TlsStartupWithoutTls, MariaDBServerWithoutTlsIsRefusedAtOnceWhateverSettingAskedForTls)
{
  const std::string connectionString = MariaDBWithoutTlsConnectionString();
  const std::string caFile = TestServers::Get().Value("TLS_CA_FILE");
  // The common end of the refusal for the first two cases, which quotes the setting that asked for
  // TLS. In the third case SSLVERIFY makes the driver refuse by itself, so the text expected there
  // is the driver's.
  const std::string refusal = "and the server offers none: the connection is refused";
  const struct
  {
    std::string request;
    std::string reason;
  } cases[] = {
    { "FORCETLS=1", "asks for TLS (FORCETLS=1) " + refusal },
    { "SSLCA=" + caFile, "asks for TLS (SSLCA=" + caFile + ") " + refusal },
    { "SSLVERIFY=1;SSLCA=" + caFile, "SSL is required, but the server does not support it" },
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.request);
    StoragePluginHost plugin;
    const auto start = std::chrono::steady_clock::now();
    // The base string asks for no TLS; the setting under test is appended as further keys, so it
    // alone decides the outcome.
    EXPECT_EQ(-1, plugin.Start(MakeConfiguration(connectionString + ";" + c.request, RETRIES, RETRY_INTERVAL_SECONDS)));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    const std::vector<std::string> errors = plugin.GetServices().GetLogMessages(LogLevel::Error);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [&](const std::string& message) { return message.find(c.reason) != std::string::npos; }))
        << plugin.DumpLog();
    EXPECT_FALSE(plugin.HasLogged(LogLevel::Warning, "Database is currently unavailable, retrying..."))
        << plugin.DumpLog();
    EXPECT_LT(elapsed.count(), RETRY_INTERVAL_SECONDS * 1000) << "milliseconds to refuse";
    EXPECT_TRUE(plugin.GetServices().GetRegistrations().empty());
    plugin.Get().Unload();
  }
}
