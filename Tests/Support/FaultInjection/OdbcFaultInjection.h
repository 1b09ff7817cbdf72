// Scripted answers of the ODBC API for tests, between the library and the
// driver manager: the test executable defines the SQL* functions the library
// calls, and each forwards to the real driver manager unless a script says
// otherwise. Calls are counted per function from the last Reset(), so that a
// test can make the Nth call of an operation fail with chosen diagnostics,
// which the interposed SQLGetDiagRec/SQLGetDiagField then serve for that
// handle until its next call. Guarded by one mutex; meant for one test thread.

#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace OdbcFaultInjection
{
  struct DiagnosticRecord
  {
    std::string sqlState;
    SQLINTEGER nativeError;
    std::string message;
  };

  struct ScriptedCall
  {
    SQLRETURN result;
    std::vector<DiagnosticRecord> diagnostics; // for the handle the call was made on
    bool forwarded = false;                    // the real call runs, its result is replaced
  };

  // Forgets every script, answer, count and recorded text.
  void Reset();

  // Calls of the function since the last Reset().
  unsigned int GetCallCount(const std::string& function);

  // Call number "call" of the function (counted from 1 since the last Reset()).
  void ScriptCall(const std::string& function, unsigned int call, const ScriptedCall& script);

  void ScriptNextCall(const std::string& function, const ScriptedCall& script);

  // Until Reset(), SQLGetInfo of this type answers the text.
  void AnswerInfo(SQLUSMALLINT infoType, const std::string& text);

  // Until Reset(), SQLGetConnectAttr(SQL_ATTR_CONNECTION_DEAD) answers this.
  void AnswerConnectionDead(bool dead);

  // The texts that reached SQLExecDirect since the last Reset(), in order.
  std::vector<std::string> GetDirectlyExecuted();
}
