/*
 * Asks the database server over short-lived ODBC connections of its own how the storage area's
 * connection travels, whether a pooler shares server sessions, and which sessions sit idle in a
 * transaction, and turns the answers into report rows. Each public Describe function first returns
 * no rows for products it does not handle, then opens a Connection, runs its queries and lets the
 * destructors close everything. Handle::Check turns ODBC failures into std::runtime_error, which
 * those functions catch and report as a row. How the certificate is checked comes from the
 * connection string alone.
 */
#include "ConnectionSecurity.h"

#include <Core/ConnectionStringTokenizer.h>
#include <Framework/Odbc/OdbcDiagnostics.h>

#include <sql.h>
#include <sqlext.h>

#include <stdexcept>
#include <strings.h>

namespace OdbcStorageTool
{
  namespace
  {
    const char WITHOUT_TLS_WARNING[] =
        "WARNING: the database server is not on this machine and the connection is not encrypted: what is stored travels in clear over the network (see the TLS sections of docs/Reference.md)";

    const char TRANSACTION_POOLING_WARNING[] =
        "WARNING: the driver's prepared statements outlive the transaction, which the pooler may run on another server session: set UseServerSidePrepare=0 in the connection string";

    const char IDLE_IN_TRANSACTION_WARNING[] =
        "each holds its locks until it ends: see idle_in_transaction_session_timeout in docs/Reference.md";

    bool IsPostgreSQL(const std::string& dbmsName)
    {
      return dbmsName == "PostgreSQL";
    }


    bool IsMySQL(const std::string& dbmsName)
    {
      return dbmsName == "MySQL" || dbmsName == "MariaDB";
    }


    // A key with an empty value counts as not given, so "SSLCA=" does not pass for a certificate
    // check.
    bool HasValue(const std::string& connectionString, const char* keyword)
    {
      return !Tolvane::FindConnectionStringValue(connectionString, keyword).empty();
    }


    // One ODBC handle with its parent, freed when destroyed; a failed call throws with its diagnostics
    class Handle
    {
    public:
      // The parent must outlive this handle, as ODBC frees a child before its parent; the owner
      // ensures that by the order in which it declares them.
      Handle(SQLSMALLINT type, SQLHANDLE parent) :
        type_(type),
        handle_(SQL_NULL_HANDLE)
      {
        // A failure here has no handle of this type to read diagnostics from, hence the fixed
        // text. As the constructor throws, the destructor does not run for it and only meets a
        // handle that was allocated.
        if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_)))
        {
          throw std::runtime_error("cannot allocate an ODBC handle");
        }
      }

      ~Handle()
      {
        SQLFreeHandle(type_, handle_);
      }

      // A copy would free the same handle a second time.
      Handle(const Handle&) = delete;
      Handle& operator=(const Handle&) = delete;

      SQLHANDLE Get() const
      {
        return handle_;
      }

      // Success with information, such as a warning or a shortened field, passes. Everything else
      // throws, SQL_NO_DATA included, so a caller that expects the end of the rows must test for
      // it before calling this.
      void Check(SQLRETURN code) const
      {
        if (!SQL_SUCCEEDED(code))
        {
          throw std::runtime_error(TolvaneDatabases::OdbcDiagnostics(type_, handle_, false).Format());
        }
      }

    private:
      SQLSMALLINT type_;
      SQLHANDLE handle_;
    };


    // The environment must declare its ODBC version before a connection is allocated on it
    SQLHANDLE WithOdbc3(const Handle& environment)
    {
      // Returns the handle so that the call fits into Connection's initializer list, between the
      // allocation of the environment and that of the connection.
      environment.Check(
          SQLSetEnvAttr(environment.Get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
      return environment.Get();
    }


    // A connection that lives as long as the question; the rows of one query, every field as text
    class Connection
    {
    public:
      explicit Connection(const std::string& connectionString) :
        environment_(SQL_HANDLE_ENV, SQL_NULL_HANDLE),
        connection_(SQL_HANDLE_DBC, WithOdbc3(environment_))
      {
        // SQLDriverConnect takes a pointer to non-const characters, so it gets a copy of its own.
        std::string text(connectionString);
        // NOPROMPT makes an incomplete string an error instead of a dialogue. If the connect
        // fails, this constructor throws and ~Connection does not run, but the two Handle members
        // are still freed.
        connection_.Check(SQLDriverConnect(connection_.Get(), nullptr, reinterpret_cast<SQLCHAR*>(&text[0]), SQL_NTS,
                                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
      }

      // Runs before the members are destroyed, which is the order ODBC needs: disconnect, free the
      // connection, then free the environment.
      ~Connection()
      {
        SQLDisconnect(connection_.Get());
      }

      // Rows are copied into strings because the statement handle, and the cursor with it, ends
      // with this call. A query without rows gives an empty vector.
      std::vector<std::vector<std::string>> Query(const std::string& sql)
      {
        Handle statement(SQL_HANDLE_STMT, connection_.Get());
        std::string text(sql);
        statement.Check(SQLExecDirect(statement.Get(), reinterpret_cast<SQLCHAR*>(&text[0]), SQL_NTS));
        SQLSMALLINT columns = 0;
        statement.Check(SQLNumResultCols(statement.Get(), &columns));

        std::vector<std::vector<std::string>> rows;
        // The end of the rows is tested in the loop condition, before Check, which would throw on
        // SQL_NO_DATA.
        for (SQLRETURN fetched; (fetched = SQLFetch(statement.Get())) != SQL_NO_DATA;)
        {
          statement.Check(fetched);
          rows.emplace_back();
          for (SQLUSMALLINT column = 1; column <= columns; column++)
          {
            // Holds 255 characters and the closing zero. A longer value arrives shortened, with a
            // success code that Check accepts, so queries passed to Query should return short
            // fields.
            char field[256];
            SQLLEN length = 0;
            statement.Check(SQLGetData(statement.Get(), column, SQL_C_CHAR, field, sizeof(field), &length));
            // NULL becomes an empty string, and callers rely on it: a PostgreSQL session without
            // TLS has no version, and one over a local socket has no server address.
            rows.back().push_back(length == SQL_NULL_DATA ? "" : field);
          }
        }
        return rows;
      }

    private:
      // Declared before connection_ because members are built in this order and destroyed in
      // reverse: the environment has to exist first and go last.
      Handle environment_;
      Handle connection_;
    };


    struct ServerView
    {
      std::string protocol; // empty without TLS
      std::string cipher;
      std::string address; // PostgreSQL's own, MySQL's client's; empty for a socket
    };


    ServerView AskPostgreSQL(Connection& connection)
    {
      const auto rows = connection.Query(
          "SELECT version, cipher, host(inet_server_addr()) FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
      // The query selects this very session, so there is one row or the view cannot answer. The
      // exception ends up as the text of the "Encryption" row.
      if (rows.size() != 1)
      {
        throw std::runtime_error("pg_stat_ssl has no row for this session");
      }
      return { rows[0][0], rows[0][1], rows[0][2] };
    }


    // The server sees the client's address; a client on loopback reaches a server on loopback
    ServerView AskMySQL(Connection& connection)
    {
      ServerView view;
      // The two variables may come in either order, so each row is assigned by its name; any name
      // other than Ssl_version goes to the cipher.
      for (const auto& row :
           connection.Query("SHOW SESSION STATUS WHERE Variable_name IN ('Ssl_version', 'Ssl_cipher')"))
      {
        (strcasecmp(row[0].c_str(), "Ssl_version") == 0 ? view.protocol : view.cipher) = row[1];
      }
      const auto rows = connection.Query("SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()");
      view.address = (rows.size() == 1 ? rows[0][0] : "");
      return view;
    }


    // A text shorter than the prefix compares as different, so no length test is needed.
    bool StartsWith(const std::string& text, const std::string& prefix)
    {
      return text.compare(0, prefix.size(), prefix) == 0;
    }


    // How the connection travels, as the server reported its address
    std::string DescribeRoute(const std::string& address)
    {
      if (address.empty() || address == "localhost")
      {
        return "local socket";
      }
      return IsLocalAddress(address) ? "loopback" : "network, " + address;
    }


    std::string DescribeCheck(CertificateCheck check, const std::string& dbmsName)
    {
      const bool postgresql = IsPostgreSQL(dbmsName);
      switch (check)
      {
        case CertificateCheck::AuthorityAndHost:
          return postgresql ? "verified: signed by a trusted CA and issued for the host (SSLmode=verify-full)" :
                              "verified: signed by a trusted CA and issued for the host (SSLVERIFY=1)";
        case CertificateCheck::Authority:
          return postgresql ? "signed by a trusted CA; the host name is not checked (SSLmode=verify-ca)" :
                              "signed by a trusted CA; the host name is not checked (SSLCA without SSLVERIFY=1)";
        // Needs no wording per product, as GetCertificateCheck returns Fingerprint only for MySQL
        // and MariaDB.
        case CertificateCheck::Fingerprint:
          return "pinned by its fingerprint (TLSPEERFP)";
        default:
          return postgresql ? "NOT verified: any certificate is accepted (SSLmode=verify-full verifies it)" :
                              "NOT verified: any certificate is accepted (SSLCA and SSLVERIFY=1 verify it)";
      }
    }
  }


  CertificateCheck GetCertificateCheck(const std::string& connectionString, const std::string& dbmsName)
  {
    if (IsPostgreSQL(dbmsName))
    {
      // Modes other than these two, such as "require", encrypt at most and verify nothing, so they
      // count as None, as does a missing SSLmode.
      const std::string mode = Tolvane::FindConnectionStringValue(connectionString, "SSLmode");
      return strcasecmp(mode.c_str(), "verify-full") == 0 ? CertificateCheck::AuthorityAndHost :
             strcasecmp(mode.c_str(), "verify-ca") == 0   ? CertificateCheck::Authority :
                                                            CertificateCheck::None;
    }

    if (IsMySQL(dbmsName))
    {
      // The strongest check is tested first and decides: with both SSLVERIFY=1 and SSLCA the
      // answer is AuthorityAndHost, with SSLCA alone it is Authority, and a fingerprint counts
      // only when neither is present.
      if (Tolvane::FindConnectionStringValue(connectionString, "SSLVERIFY") == "1")
      {
        return CertificateCheck::AuthorityAndHost;
      }
      if (HasValue(connectionString, "SSLCA") || HasValue(connectionString, "SSLCAPATH"))
      {
        return CertificateCheck::Authority;
      }
      if (HasValue(connectionString, "TLSPEERFP") || HasValue(connectionString, "SSLFP") ||
          HasValue(connectionString, "TLSPEERFPLIST") || HasValue(connectionString, "SSLFPLIST"))
      {
        return CertificateCheck::Fingerprint;
      }
    }

    return CertificateCheck::None;
  }


  bool IsLocalAddress(const std::string& address)
  {
    // MySQL names a socket client "localhost", and adds the client's port to an address
    for (const char* local : { "localhost", "::1", "[::1]" })
    {
      // The colon keeps the match to whole names: "localhost:51234" is local, "localhost.example"
      // is not.
      if (address == local || StartsWith(address, std::string(local) + ":"))
      {
        return true;
      }
    }
    // An empty address is a local socket. All of 127.x.x.x is loopback, also in its IPv6-mapped
    // form, and a port at the end does not disturb a comparison of the beginning.
    return address.empty() || StartsWith(address, "127.") || StartsWith(address, "::ffff:127.");
  }


  std::vector<ReportRow> DescribeConnectionSecurity(const std::string& connectionString, const std::string& dbmsName)
  {
    if (!IsPostgreSQL(dbmsName) && !IsMySQL(dbmsName))
    {
      return {};
    }

    ServerView view;
    try
    {
      // Lives only within the try block, so the connection is closed before the rows are put
      // together.
      Connection connection(connectionString);
      view = IsPostgreSQL(dbmsName) ? AskPostgreSQL(connection) : AskMySQL(connection);
    }
    catch (std::runtime_error& e)
    {
      return { { "Encryption", std::string("could not be asked of the server:\n") + e.what() } };
    }

    const std::string route = " (" + DescribeRoute(view.address) + ")";
    // An empty protocol means no TLS, so there is no certificate to describe and one row is
    // enough. The warning is left out for a local address, where nothing crosses the network.
    if (view.protocol.empty())
    {
      return { { "Encryption",
                 IsLocalAddress(view.address) ? "none" + route : "NONE" + route + "\n" + WITHOUT_TLS_WARNING } };
    }

    return { { "Encryption", view.protocol + ", " + view.cipher + route },
             { "Certificate", DescribeCheck(GetCertificateCheck(connectionString, dbmsName), dbmsName) } };
  }


  std::vector<ReportRow> DescribePooler(const std::string& connectionString, const std::string& dbmsName)
  {
    if (!IsPostgreSQL(dbmsName))
    {
      return {};
    }

    try
    {
      // The first connection is idle between its transactions: a pooler in
      // transaction mode hands its server session to the next one that asks
      Connection first(connectionString);
      // The first connection must stay open while the second asks, or a server session could be
      // reused without any pooler in transaction mode.
      const auto firstSession = first.Query("SELECT pg_backend_pid()");
      Connection second(connectionString);
      // Direct connections each have a server process of their own, say 4711 and 4712, and give no
      // row. The same PID twice means that both ran on one server session.
      if (second.Query("SELECT pg_backend_pid()") != firstSession)
      {
        return {};
      }
    }
    catch (std::runtime_error& e)
    {
      return { { "Pooler", std::string("could not be asked of the server:\n") + e.what() } };
    }

    if (Tolvane::FindConnectionStringValue(connectionString, "UseServerSidePrepare") == "0")
    {
      return { { "Pooler", "transaction pooling: two connections ran on one server session; UseServerSidePrepare=0" } };
    }
    return { { "Pooler", std::string("transaction pooling: two connections ran on one server session\n") +
                             TRANSACTION_POOLING_WARNING } };
  }


  std::vector<ReportRow> DescribeSessionsIdleInTransaction(const std::string& connectionString,
                                                           const std::string& dbmsName)
  {
    if (!IsPostgreSQL(dbmsName))
    {
      return {};
    }

    try
    {
      Connection connection(connectionString);
      // The coalesce calls are there because max and string_agg give NULL when no session matches.
      // The trailing % also takes in sessions whose transaction was aborted, and this connection's
      // own process is left out.
      const auto rows = connection.Query(
          "SELECT count(*), coalesce(max(extract(epoch FROM now() - state_change))::bigint, 0), coalesce(string_agg(pid::text, ', ' ORDER BY pid), '') FROM pg_stat_activity WHERE usename = current_user AND datname = current_database() AND state LIKE 'idle in transaction%' AND pid <> pg_backend_pid()");
      // Finding none is reported as a row too, so that the reader sees the question was asked. The
      // count is compared as text because Query returns every field that way.
      if (rows.size() != 1 || rows[0][0] == "0")
      {
        return { { "Idle in transaction", "no session of this user in this database" } };
      }
      // With the fields "2", "340" and "811, 907" this reads: 2 of this user's sessions in this
      // database, for up to 340 s (PIDs 811, 907).
      return { { "Idle in transaction", "WARNING: " + rows[0][0] +
                                            " of this user's sessions in this database, for up to " + rows[0][1] +
                                            " s (PIDs " + rows[0][2] + ")\n" + IDLE_IN_TRANSACTION_WARNING } };
    }
    catch (std::runtime_error& e)
    {
      return { { "Idle in transaction", std::string("could not be asked of the server:\n") + e.what() } };
    }
  }
}
