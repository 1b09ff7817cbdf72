#include "OdbcDiagnostics.h"

#include <boost/regex.hpp>

namespace TolvaneDatabases
{
  namespace
  {
    const int32_t ANY_NATIVE_ERROR = INT32_MIN;

    // One row of a table: a record matches when every field that is set
    // matches. Dialect_Unknown stands for every product.
    struct Rule
    {
      Dialect dialect;
      const char* sqlState;    // null: any
      int32_t nativeError;     // ANY_NATIVE_ERROR: any
      const char* messagePart; // null: any
      Tolvane::ErrorCode code;
    };

    // Causes of a failed connection that no amount of waiting heals. Anything
    // else (refused, timed out, "the database system is starting up") is retried.
    const Rule CONNECTION_FAILURES[] = {
      // Invalid authorization: MariaDB 1045, Microsoft SQL Server 18456
      { Dialect_Unknown, "28000", ANY_NATIVE_ERROR, nullptr, Tolvane::ErrorCode_DatabaseEngine },
      // psqlODBC answers 08001 for every failure: only libpq's text tells them apart
      { Dialect_Unknown, "08001", ANY_NATIVE_ERROR, "password authentication failed",
        Tolvane::ErrorCode_DatabaseEngine },
      { Dialect_Unknown, "08001", ANY_NATIVE_ERROR, "no pg_hba.conf entry", Tolvane::ErrorCode_DatabaseEngine },
      { Dialect_Unknown, "08001", ANY_NATIVE_ERROR, "does not exist", Tolvane::ErrorCode_DatabaseEngine },
      // TLS: a user refused without it, a certificate of another CA, or not issued for the host name
      { Dialect_Unknown, "08001", ANY_NATIVE_ERROR, "pg_hba.conf rejects connection",
        Tolvane::ErrorCode_DatabaseEngine },
      { Dialect_Unknown, "08001", ANY_NATIVE_ERROR, "certificate verify failed", Tolvane::ErrorCode_DatabaseEngine },
      { Dialect_Unknown, "08001", ANY_NATIVE_ERROR, "does not match host name", Tolvane::ErrorCode_DatabaseEngine },
      // MariaDB's TLS errors about the server's certificate (chain, host name, fingerprint) or the CA file
      { Dialect_Unknown, "HY000", 2026, "certificate", Tolvane::ErrorCode_DatabaseEngine },
      { Dialect_Unknown, "HY000", 2026, "No such file or directory", Tolvane::ErrorCode_DatabaseEngine },
      // MariaDB: TLS asked for (SSLVERIFY, TLSPEERFP), and a server that has none
      { Dialect_Unknown, "HY000", 2026, "SSL is required", Tolvane::ErrorCode_DatabaseEngine },
      // psqlODBC: libpq refused the connection string itself (an unknown option, a missing "=")
      { Dialect_Unknown, "08001", 202, nullptr, Tolvane::ErrorCode_DatabaseEngine },
      // libpq: a value it does not take, "invalid sslmode value: ...", "invalid integer value ..."
      { Dialect_Unknown, "08001", ANY_NATIVE_ERROR, " value: \"", Tolvane::ErrorCode_DatabaseEngine },
      { Dialect_Unknown, "08001", ANY_NATIVE_ERROR, "invalid integer value", Tolvane::ErrorCode_DatabaseEngine },
      // libpq: TLS asked for, and a server that has none
      { Dialect_Unknown, "08001", ANY_NATIVE_ERROR, "server does not support SSL", Tolvane::ErrorCode_DatabaseEngine },
      // MariaDB: unknown database, and a user without rights on it
      { Dialect_Unknown, "42000", 1049, nullptr, Tolvane::ErrorCode_DatabaseEngine },
      { Dialect_Unknown, "42000", 1044, nullptr, Tolvane::ErrorCode_DatabaseEngine },
      // The driver manager: driver not registered, or its library missing
      { Dialect_Unknown, "01000", ANY_NATIVE_ERROR, "Can't open lib", Tolvane::ErrorCode_DatabaseEngine },
      { Dialect_Unknown, "IM002", ANY_NATIVE_ERROR, nullptr, Tolvane::ErrorCode_DatabaseEngine },
      // SQLite: the file cannot be opened (SQLITE_CANTOPEN), e.g. its folder does not exist
      { Dialect_Unknown, "HY000", 14, nullptr, Tolvane::ErrorCode_DatabaseEngine }
    };

    // A failed connection whose server took no connection, or did not answer, within the connect time-out
    const Rule CONNECTION_TIMEOUTS[] = {
      // libpq's connect_timeout, and the kernel's own time-out of a connect
      { Dialect_Unknown, "08001", ANY_NATIVE_ERROR, "timeout expired", Tolvane::ErrorCode_DatabaseUnavailable },
      { Dialect_Unknown, "08001", ANY_NATIVE_ERROR, "Connection timed out", Tolvane::ErrorCode_DatabaseUnavailable },
      // MariaDB: no greeting within CONN_TIMEOUT (ETIMEDOUT, 110), or no connection
      { Dialect_Unknown, "08S01", 2013, "system error: 110", Tolvane::ErrorCode_DatabaseUnavailable },
      { Dialect_Unknown, "HY000", 2002, "(110)", Tolvane::ErrorCode_DatabaseUnavailable },
    };

    // Failures on an open connection that the upper layers recover from.
    const Rule RECOVERABLE_FAILURES[] = {
      { Dialect_Unknown, "40001", ANY_NATIVE_ERROR, nullptr, Tolvane::ErrorCode_DatabaseCannotSerialize },
      // Deadlock, and lock wait timeout
      { Dialect_MySQL, nullptr, 1213, nullptr, Tolvane::ErrorCode_DatabaseCannotSerialize },
      { Dialect_MySQL, nullptr, 1205, nullptr, Tolvane::ErrorCode_DatabaseCannotSerialize },
      { Dialect_MSSQL, nullptr, 1205, nullptr, Tolvane::ErrorCode_DatabaseCannotSerialize },
      // SQLITE_BUSY and SQLITE_LOCKED: another connection holds the lock
      { Dialect_SQLite, nullptr, 5, nullptr, Tolvane::ErrorCode_DatabaseCannotSerialize },
      { Dialect_SQLite, nullptr, 6, nullptr, Tolvane::ErrorCode_DatabaseCannotSerialize },
      { Dialect_Unknown, "08S01", ANY_NATIVE_ERROR, nullptr, Tolvane::ErrorCode_DatabaseUnavailable },
      // The server ended the session (pg_terminate_backend, shutdown, another backend's crash)
      // and psqlODBC read its last word before noticing the closed socket
      { Dialect_PostgreSQL, "57P01", ANY_NATIVE_ERROR, nullptr, Tolvane::ErrorCode_DatabaseUnavailable },
      { Dialect_PostgreSQL, "57P02", ANY_NATIVE_ERROR, nullptr, Tolvane::ErrorCode_DatabaseUnavailable },
      // A foreign table's server (postgres_fdw) that cannot be reached, or whose link was lost:
      // the main server answers, but the operation waits for that one as for an outage
      { Dialect_PostgreSQL, "08001", ANY_NATIVE_ERROR, "could not connect to server",
        Tolvane::ErrorCode_DatabaseUnavailable },
      { Dialect_PostgreSQL, "08006", ANY_NATIVE_ERROR, nullptr, Tolvane::ErrorCode_DatabaseUnavailable },
      // Spider: "Unable to connect to foreign data source"
      { Dialect_MySQL, nullptr, 1429, nullptr, Tolvane::ErrorCode_DatabaseUnavailable },
      // A cluster node that is not ready for clients yet, or cut off from the cluster at commit
      { Dialect_MySQL, nullptr, 1047, nullptr, Tolvane::ErrorCode_DatabaseUnavailable },
      { Dialect_MySQL, nullptr, 1180, "Not connected to Primary Component", Tolvane::ErrorCode_DatabaseUnavailable }
    };


    // psqlODBC names its server-side statements "_PLAN0x..."; the code here is the
    // one the failure would carry, were the statement not prepared again.
    const Rule LOST_PREPARED_STATEMENTS[] = { { Dialect_PostgreSQL, "26000", ANY_NATIVE_ERROR, "does not exist",
                                                Tolvane::ErrorCode_DatabaseEngine } };


    bool Matches(const Rule& rule, Dialect dialect, const OdbcDiagnostics::Record& record)
    {
      return ((rule.dialect == Dialect_Unknown || rule.dialect == dialect) &&
              (rule.sqlState == nullptr || record.sqlState == rule.sqlState) &&
              (rule.nativeError == ANY_NATIVE_ERROR || record.nativeError == rule.nativeError) &&
              (rule.messagePart == nullptr || record.message.find(rule.messagePart) != std::string::npos));
    }


    // The first record that a rule matches decides, by the first rule it matches.
    template <size_t N>
    const Rule* Classify(const Rule (&rules)[N],
                         Dialect dialect,
                         const std::vector<OdbcDiagnostics::Record>& records,
                         const OdbcDiagnostics::Record*& matched)
    {
      for (const OdbcDiagnostics::Record& record : records)
      {
        for (const Rule& rule : rules)
        {
          if (Matches(rule, dialect, record))
          {
            matched = &record;
            return &rule;
          }
        }
      }

      return nullptr;
    }
  }


  OdbcDiagnostics::OdbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, bool echoesParameters) :
    echoesParameters_(echoesParameters)
  {
    for (SQLSMALLINT number = 1;; number++)
    {
      SQLCHAR sqlState[6] = { 0 };
      SQLINTEGER nativeError = 0;
      SQLCHAR message[256] = { 0 };
      SQLSMALLINT messageLength = 0;

      const SQLRETURN result =
          SQLGetDiagRec(handleType, handle, number, sqlState, &nativeError, message, sizeof(message), &messageLength);
      if (!SQL_SUCCEEDED(result))
      {
        return;
      }

      Record record;
      record.sqlState = reinterpret_cast<const char*>(sqlState);
      record.nativeError = nativeError;
      record.message = reinterpret_cast<const char*>(message);
      records_.push_back(record);
    }
  }


  std::string OdbcDiagnostics::CutEchoedValues(const std::string& message)
  {
    // PostgreSQL writes the bytes of a text that is not UTF-8 as "0xc3 0x28",
    // and the values of a row in its details: "Key (uuid)=(...)", "Failing row contains (...)"
    static const boost::regex BYTES("0x[0-9a-fA-F]+( 0x[0-9a-fA-F]+)*");
    static const boost::regex ROW("(\\)=|Failing row contains )\\([^\n]*\\)");
    std::string cut = boost::regex_replace(boost::regex_replace(message, ROW, "$1(...)"), BYTES, "0x...");

    // A value may hold quotes of its own, and a message cut at 255 characters
    // may lack the closing one: everything from the first quote to the last goes
    const size_t first = cut.find_first_of("'\"");
    if (first != std::string::npos)
    {
      const size_t last = cut.find_last_of("'\"");
      cut.replace(first, (last > first ? last + 1 : cut.size()) - first,
                  std::string(1, cut[first]) + "..." + cut[first]);
    }

    return cut;
  }


  std::string OdbcDiagnostics::Format() const
  {
    std::string text;

    for (size_t i = 0; i < records_.size(); i++)
    {
      if (i > 0)
      {
        text += "\n";
      }

      const Record& record = records_[i];
      text += record.sqlState + " : " + std::to_string(i + 1) + "/" + std::to_string(record.nativeError) + " " +
              (echoesParameters_ ? CutEchoedValues(record.message) : record.message);
    }

    return text;
  }


  std::string OdbcDiagnostics::Append(const std::string& text) const
  {
    return (records_.empty() ? text : text + ":\n" + Format());
  }


  Tolvane::ErrorCode OdbcDiagnostics::ClassifyConnectionFailure() const
  {
    const Record* matched = nullptr;
    const Rule* rule = Classify(CONNECTION_FAILURES, Dialect_Unknown, records_, matched);
    return (rule == nullptr ? Tolvane::ErrorCode_DatabaseUnavailable : rule->code);
  }


  bool OdbcDiagnostics::IsConnectionTimeout() const
  {
    const Record* matched = nullptr;
    return Classify(CONNECTION_TIMEOUTS, Dialect_Unknown, records_, matched) != nullptr;
  }


  Tolvane::ErrorCode OdbcDiagnostics::ClassifyFailure(Dialect dialect, Record* cause) const
  {
    const Record* matched = nullptr;
    const Rule* rule = Classify(RECOVERABLE_FAILURES, dialect, records_, matched);
    if (rule == nullptr)
    {
      return Tolvane::ErrorCode_Success;
    }

    if (cause != nullptr)
    {
      *cause = *matched;
    }
    return rule->code;
  }


  bool OdbcDiagnostics::IsPreparedStatementLost(Dialect dialect) const
  {
    const Record* matched = nullptr;
    return Classify(LOST_PREPARED_STATEMENTS, dialect, records_, matched) != nullptr;
  }
}
