// The diagnostic records that the driver manager keeps for a handle after a
// failed call, and what they mean for recovery: repeat the operation
// (conflict), reconnect (unavailable), or give up at once (permanent). The one
// place that reads SQLSTATEs and native codes, from one table per product.
// A value read once, right after the failed call; safe to copy and share.

#pragma once

#include <Core/Enumerations.h>
#include <Framework/Common/DatabasesEnumerations.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TolvaneDatabases
{
  class OdbcDiagnostics
  {
  public:
    struct Record
    {
      std::string sqlState;
      int32_t nativeError;
      std::string message;
    };

    // Reads every record of the handle; must run before any other call on it.
    // Records that may echo the values of parameters (a statement's, a
    // transaction's end) are formatted with those values cut.
    OdbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, bool echoesParameters);

    OdbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) :
      OdbcDiagnostics(handleType, handle, handleType == SQL_HANDLE_STMT)
    {
    }

    explicit OdbcDiagnostics(const std::vector<Record>& records) :
      records_(records),
      echoesParameters_(false)
    {
    }

    const std::vector<Record>& GetRecords() const
    {
      return records_;
    }

    // One line per record, "SQLSTATE : n/native message"; empty without records.
    // Messages arrive cut to 255 characters. The records keep the driver's
    // words whole, for the classification.
    std::string Format() const;

    // The text, followed by ":" and the records on their own lines when there are any.
    std::string Append(const std::string& text) const;

    // What a failed SQLDriverConnect means: the code of a cause that waiting
    // cannot heal (bad credentials, unknown database, missing driver), else
    // ErrorCode_DatabaseUnavailable, so that the attempt is repeated.
    Tolvane::ErrorCode ClassifyConnectionFailure() const;

    // Whether a failed SQLDriverConnect ran out of time: the server took no
    // connection, or did not answer, within the driver's connect time-out.
    bool IsConnectionTimeout() const;

    // What a failed call on an open connection means: ErrorCode_DatabaseCannotSerialize,
    // ErrorCode_DatabaseUnavailable, or ErrorCode_Success when the table knows
    // none of the records and the caller's own error applies; and, if asked,
    // the record that decided.
    Tolvane::ErrorCode ClassifyFailure(Dialect dialect, Record* cause = nullptr) const;

    // Whether the server no longer has the statement that the driver prepared
    // on it: a pooler in transaction mode ran the transaction on another of
    // its server connections. Preparing it again cures it.
    bool IsPreparedStatementLost(Dialect dialect) const;

    // What a statement's driver echoes of a parameter (a uuid, the bytes of a
    // file, between quotes or as PostgreSQL's "0x.." bytes) is no word of its
    // own: it is cut before anything can log it, the words around it kept.
    static std::string CutEchoedValues(const std::string& message);

  private:
    std::vector<Record> records_;
    bool echoesParameters_;
  };
}
