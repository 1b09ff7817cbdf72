// A query rendered once with "?" markers and prepared once on its connection;
// each execution binds a dictionary by position and returns a result that the
// caller destroys before the statement; prepared again, once, when the server
// has lost it. Owns its statement handle; one thread at a time.

#pragma once

#include "OdbcConnectionSocket.h"
#include "OdbcContentLimit.h"
#include "OdbcStatement.h"

#include <Framework/Common/Dictionary.h>
#include <Framework/Common/GenericFormatter.h>
#include <Framework/Common/IPrecompiledStatement.h>
#include <Framework/Common/IResult.h>

#include <utility>
#include <vector>

namespace TolvaneDatabases
{
  class OdbcPreparedStatement : public IPrecompiledStatement
  {
  public:
    OdbcPreparedStatement(SQLHDBC connection,
                          Dialect dialect,
                          const Query& query,
                          const OdbcContentLimit& contentLimit = OdbcContentLimit(),
                          const OdbcConnectionSocket& socket = OdbcConnectionSocket());

    OdbcPreparedStatement(SQLHDBC connection, Dialect dialect, const std::string& sql);

    OdbcPreparedStatement(const OdbcPreparedStatement&) = delete;
    OdbcPreparedStatement& operator=(const OdbcPreparedStatement&) = delete;

    IResult* Execute(const Dictionary& parameters);

    IResult* Execute();

  private:
    void Setup(const Query& query);

    void Prepare();

    void BindAll(const Dictionary& parameters);

    void Bind(SQLUSMALLINT marker, const IValue& value);

    void BindNull(SQLUSMALLINT marker);

    void BindFile(SQLUSMALLINT marker, const char* data, size_t size);

    // Whether SQLExecute did all it was asked: SQL_SUCCESS, or SQL_NO_DATA
    bool Run();

    // The files bound at execution, piece by piece: SQLParamData's answer
    SQLRETURN SendFiles();

    // After a failure while the files went: the statement waits for the rest
    void AbandonFiles();

    [[noreturn]] void FailExecution(const OdbcDiagnostics& failure) const;

    OdbcStatement statement_;
    std::string sql_;                    // as prepared, for preparing it again
    GenericFormatter formatter_;         // after Setup(): the name and declared type of each marker
    OdbcContentLimit contentLimit_;      // of every file bound
    OdbcConnectionSocket socket_;        // of the connection, cut by the watchdog when the server does not end a call
    std::vector<int64_t> integerCells_;  // one per Integer64 marker
    std::vector<std::string> textCells_; // one per Utf8String marker
    std::vector<size_t> markerIndex_;    // per Integer64 or Utf8String marker: its cell in the vector of its type
    std::vector<SQLLEN> indicators_;     // per marker: its length/indicator, read by SQLExecute
    std::vector<std::pair<const char*, size_t>> files_; // per marker: the file sent at execution, if any
    bool sendingFiles_ = false;                         // from SQLExecute's SQL_NEED_DATA until SQLParamData's success
    bool mustPrepare_ = false;                          // before the next execution
  };
}
