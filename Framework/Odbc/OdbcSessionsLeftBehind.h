// The server sessions of the process's closed connections, kept until its next
// connection ends what is left of them. A PostgreSQL server whose client lost
// its link keeps the session idle in its transaction, with its locks, until the
// server's keepalive gives up (two hours by default): the next connection, of
// the same user, ends it. Process-wide, since a pool's connections replace each
// other; thread-safe.

#pragma once

#include <Framework/Common/DatabasesEnumerations.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace TolvaneDatabases
{
  namespace OdbcSessionsLeftBehind
  {
    // The SQL that names the session of a connection ("PID START"), on PostgreSQL.
    const char* GetIdentifyingQuery();

    // The session of a connection that closes now.
    void Add(const std::string& session);

    // On the connection given, ends each session added that is still idle in a
    // transaction since before its close, and forgets them all. Never throws.
    void End(SQLHDBC connection, Dialect dialect);
  }
}
