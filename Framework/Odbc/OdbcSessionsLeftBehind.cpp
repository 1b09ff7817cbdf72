/*
 * Keeps a process-wide list of the server sessions behind closed connections, and has a later
 * PostgreSQL connection terminate those still idle in a transaction. A session's text goes in with
 * the moment of its close; the ending step takes the whole list at once, turns each readable entry
 * into one SQL statement and runs it on the connection it was given. One mutex guards the list and
 * is released before the SQL runs, so a slow server does not hold up threads that are closing
 * connections.
 */
#include "OdbcSessionsLeftBehind.h"

#include "OdbcDiagnostics.h"
#include "OdbcStatement.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace TolvaneDatabases
{
  namespace
  {
    struct Closed
    {
      std::string session;
      std::chrono::steady_clock::time_point moment;
    };

    struct Registry
    {
      std::mutex mutex; // guards closed
      std::vector<Closed> closed;
    };

    Registry& GetRegistry()
    {
      static Registry registry;
      return registry;
    }


    // A session is named by its backend's PID and start, since PIDs are reused
    bool Parse(const std::string& session, long long& pid, long long& start)
    {
      return sscanf(session.c_str(), "%lld %lld", &pid, &start) == 2;
    }


    // Only a session idle in the transaction it had at its close: behind a
    // pooler, the server session may serve another client since then
    std::string MakeEndingQuery(long long pid, long long start, std::chrono::steady_clock::duration sinceClose)
    {
      // The server compares its own clock with an elapsed time, so the two machines' clocks need
      // not agree. For a connection closed 5 s ago, micros is 5000000, and only a session that
      // entered its idle state over 5 s ago, thus before the close, matches.
      const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceClose).count();
      return "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = " + std::to_string(pid) +
             " AND (extract(epoch FROM backend_start) * 1000000)::bigint = " + std::to_string(start) +
             " AND state IN ('idle in transaction', 'idle in transaction (aborted)')" +
             " AND state_change < now() - interval '" + std::to_string(micros) + " microseconds'";
    }


    // True when the server ended the session
    bool Terminate(SQLHDBC connection, Dialect dialect, const std::string& sql)
    {
      OdbcStatement statement(connection, dialect);
      SQLRETURN result =
          SQLExecDirect(statement.GetHandle(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
      if (SQL_SUCCEEDED(result))
      {
        result = SQLFetch(statement.GetHandle());
        // No row means that no session matched: it is gone, its PID has a new owner, or it has
        // left that idle state. This is no failure, so nothing is logged.
        if (result == SQL_NO_DATA)
        {
          return false;
        }
      }

      char ended[8] = { 0 };
      SQLLEN indicator = 0;
      if (!SQL_SUCCEEDED(result) ||
          !SQL_SUCCEEDED(SQLGetData(statement.GetHandle(), 1, SQL_C_CHAR, ended, sizeof(ended), &indicator)))
      {
        // The role may lack the right, or this connection is lost as well
        LOG(WARNING) << OdbcDiagnostics(statement.GetSite().handleType, statement.GetHandle())
                            .Append("Cannot end the server's session of a connection given up earlier");
        return false;
      }
      // The server's boolean is fetched as text, and both "1" and "t" are taken as true. An SQL
      // NULL leaves the zeroed buffer as it was and counts as not ended.
      return ended[0] == '1' || ended[0] == 't';
    }
  }


  const char* OdbcSessionsLeftBehind::GetIdentifyingQuery()
  {
    return "SELECT pg_backend_pid() || ' ' || (extract(epoch FROM backend_start) * 1000000)::bigint FROM pg_stat_activity WHERE pid = pg_backend_pid()";
  }


  void OdbcSessionsLeftBehind::Add(const std::string& session)
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.closed.push_back({ session, std::chrono::steady_clock::now() });
  }


  void OdbcSessionsLeftBehind::End(SQLHDBC connection, Dialect dialect)
  {
    if (dialect != Dialect_PostgreSQL)
    {
      return;
    }

    std::vector<Closed> closed;
    {
      Registry& registry = GetRegistry();
      std::lock_guard<std::mutex> lock(registry.mutex);
      // Swapping under the lock hands each entry to one caller only, even when several connections
      // get here together.
      closed.swap(registry.closed);
    }

    for (const Closed& session : closed)
    {
      long long pid = 0, start = 0;
      try
      {
        if (Parse(session.session, pid, start) &&
            Terminate(connection, dialect,
                      MakeEndingQuery(pid, start, std::chrono::steady_clock::now() - session.moment)))
        {
          LOG(WARNING) << "Ended the server's session of a connection given up, idle in its transaction: backend "
                       << pid;
        }
      }
      catch (Tolvane::TolvaneException&)
      {
        // Logged where raised; the next connection does not try again
      }
    }
  }
}
