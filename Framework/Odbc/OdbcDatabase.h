// One open ODBC connection at the serializable isolation level, with the
// dialect recognised from the product the driver names. Owns its connection
// handle; the environment outlives it, and whatever it returns (transactions,
// statements, results) is owned by the caller and dies before it. One thread at a time.

#pragma once

#include "OdbcCalls.h"
#include "OdbcConnectionSocket.h"
#include "OdbcContentLimit.h"
#include "OdbcEnvironment.h"

#include <Framework/Common/IDatabase.h>
#include <Framework/Common/IDatabaseFactory.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace TolvaneDatabases
{
  class OdbcDiagnostics;

  class OdbcDatabase : public IDatabase
  {
  public:
    // Throws ErrorCode_DatabaseUnavailable when the database cannot be reached,
    // ErrorCode_DatabaseEngine when its product is not supported or TLS asked
    // for is missing, ErrorCode_ParameterOutOfRange when the connection string
    // turns on a log of the driver's own.
    OdbcDatabase(OdbcEnvironment& environment, const std::string& connectionString);

    // The connection string is made once this connect's turn has come, so
    // that a time-out in it counts from then. onNodeNotReady, if given, is
    // called before the constructor throws for a Galera node not ready.
    OdbcDatabase(OdbcEnvironment& environment,
                 const std::function<std::string()>& makeConnectionString,
                 const std::function<void()>& onNodeNotReady = {});

    OdbcDatabase(const OdbcDatabase&) = delete;
    OdbcDatabase& operator=(const OdbcDatabase&) = delete;

    ~OdbcDatabase() override;

    Dialect GetDialect() const override
    {
      return dialect_;
    }

    IPrecompiledStatement* Compile(const Query& query) override;

    ITransaction* CreateTransaction(TransactionType type) override;

    void CheckContentSize(uint64_t size) const override
    {
      contentLimit_.Check(size);
    }

    SQLHDBC GetHandle() const
    {
      return connection_.GetHandle();
    }

    // Non-zero only for MySQL and Microsoft SQL Server.
    uint32_t GetDbmsMajorVersion() const
    {
      return dbmsMajorVersion_;
    }

    // The largest file this connection stores and reads back, and what sets it.
    const OdbcContentLimit& GetContentLimit() const
    {
      return contentLimit_;
    }

    // Statements separated by ";", none of them returning rows.
    void ExecuteMultiLines(const std::string& sql);

    // How many sessions the server accepts from all its clients; 0 when it does not tell.
    // Asked outside any transaction, as ReadOpenSessions(): each switches autocommit on.
    uint64_t ReadMaxConnections();

    // The clients' sessions open on the server now, this one included; 0 when it does not tell.
    uint64_t ReadOpenSessions();

    // A column of the first row, as text; false without a row, or when the
    // statement fails for another cause than a conflict or a lost link.
    bool ReadSingleValue(std::string& target, const std::string& sql, SQLUSMALLINT column);

    // Lower-case names.
    void ListTables(std::set<std::string>& target);

    // The database the connection works in; empty when the driver does not tell.
    std::string GetCurrentCatalog() const;

    // The name is compared as given with the lower-case names of ListTables().
    bool DoesTableExist(const std::string& name);

    // A factory that owns a new environment and retries while the database
    // is unavailable; the caller owns it. With an operation time-out (seconds),
    // each connection gets the driver's own time-outs for it (AddDriverTimeouts).
    static IDatabaseFactory* CreateDatabaseFactory(unsigned int maxConnectionRetries,
                                                   unsigned int connectionRetryInterval,
                                                   const std::string& connectionString,
                                                   bool checkEncodings,
                                                   unsigned int operationTimeout = 0);

  private:
    class OdbcImplicitTransaction;
    class OdbcExplicitTransaction;

    // Owner of the connection handle, connected by its constructor (which
    // throws ErrorCode_DatabaseUnavailable); disconnects and frees it, logging failures.
    class ConnectionHandle
    {
    public:
      ConnectionHandle(SQLHENV environment, const std::function<std::string()>& makeConnectionString);

      ConnectionHandle(const ConnectionHandle&) = delete;
      ConnectionHandle& operator=(const ConnectionHandle&) = delete;

      ~ConnectionHandle();

      SQLHDBC GetHandle() const
      {
        return handle_;
      }

      // The setting by which the connection string asks MariaDB's driver for TLS; "" for none.
      const std::string& GetTlsRequest() const
      {
        return tlsRequest_;
      }

    private:
      SQLHDBC handle_;
      bool connected_;
      std::string tlsRequest_;
    };

    // Where the connection's own calls fail (OdbcCalls)
    OdbcCalls::Site GetSite() const
    {
      return { SQL_HANDLE_DBC, GetHandle(), GetHandle(), dialect_ };
    }

    SQLRETURN GetInfo(std::string& target, SQLUSMALLINT infoType) const;

    void DetectDialect(const std::string& dbmsName, const std::string& dbmsVersion);

    OdbcContentLimit FindContentLimit();

    // Through the session's two ends as the server reports them (PostgreSQL
    // over TCP); unknown elsewhere.
    OdbcConnectionSocket FindSocket();

    // Warns, naming the folder or file and the user, when SQLite can read the
    // database but store nothing in it.
    void CheckFileWritable();

    // Zero when the server does not tell.
    uint64_t ReadMaxAllowedPacket();

    // A number in a column of the first row of the query, which autocommits; 0
    // without a query, or when the server does not tell.
    uint64_t ReadCount(const char* sql, SQLUSMALLINT column);

    // Throws ErrorCode_DatabaseUnavailable for a Galera node that is not
    // ready (not synced, or cut off from the cluster), which accepts
    // connections but refuses statements, calling onNodeNotReady first.
    void CheckClusterNodeReady(const std::function<void()>& onNodeNotReady);

    // MariaDB's driver goes on in clear with a server that offers no TLS, even
    // when asked for it: throws ErrorCode_DatabaseEngine then.
    void CheckEncrypted();

    // Without it the server cuts a value too long for its column, or changes
    // a character its column cannot hold, and reports success.
    void SetStrictMode();

    // Sends the attribute only when the mode changes: some drivers make a
    // round trip to the server for every switch, even to the current mode.
    void SetAutocommit(bool enabled);

    // Commits or rolls back an explicit transaction.
    void EndTransaction(SQLSMALLINT completion, const char* errorDetails);

    // For a transaction destroyed while active: logs, never throws.
    void RollbackDismissedTransaction();

    // SQLite rolls back by itself a transaction whose commit or statement
    // failed (a full disk), while its driver still counts it as open: the driver
    // then refuses every rollback and every disconnect, keeping the file's
    // descriptors, and runs the next statements outside any transaction. A
    // transaction begun and rolled back ends the driver's count too. True when
    // that is what the failed rollback meant.
    bool EndStaleTransaction(const OdbcDiagnostics& failedRollback);

    enum AutocommitMode
    {
      AutocommitMode_Unknown, // until set, or after a failed switch
      AutocommitMode_On,
      AutocommitMode_Off
    };

    ConnectionHandle connection_;
    Dialect dialect_;
    uint32_t dbmsMajorVersion_;
    OdbcContentLimit contentLimit_;
    OdbcConnectionSocket socket_;
    AutocommitMode autocommit_;
    std::string serverSession_; // PostgreSQL's, as OdbcSessionsLeftBehind names it; else empty
  };
}
