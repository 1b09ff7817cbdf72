/*
 * Puts itself between a program and the ODBC driver manager by defining functions of the same
 * names, so that tests can count calls and make chosen ones fail. A wrapper finds the real
 * function once through dlsym, then goes through Intercept, which counts the call and either
 * forwards it or plays a script. Diagnostics of a script are kept under the call's handle and
 * handed out by the two SQLGetDiag functions until the next intercepted call on that handle. One
 * State, guarded by its mutex, holds everything. This object must precede the driver manager in
 * the symbol search order.
 */
#include "OdbcFaultInjection.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>

namespace OdbcFaultInjection
{
  namespace
  {
    // What the tests have set up and what the wrappers have seen, for all handles and threads
    // together. The mutex guards every other field.
    struct State
    {
      std::mutex mutex;
      std::map<std::string, unsigned int> counts;
      // Keyed by function name and call number, counted from 1 since the last Reset(). An entry is
      // removed when it is played.
      std::map<std::pair<std::string, unsigned int>, ScriptedCall> scripts;
      // An entry here hides the driver's own diagnostics for that handle.
      std::map<SQLHANDLE, std::vector<DiagnosticRecord>> diagnostics;
      std::map<SQLUSMALLINT, std::string> infoAnswers;
      // Tells whether dead holds an answer at all; while false, the question goes to the driver.
      bool isDeadAnswered = false;
      bool dead = false;
      // Texts passed to SQLExecDirect, in order of their calls; prepared statements are not among
      // them.
      std::vector<std::string> executed;
    };

    State& GetState()
    {
      // Created on first use, so it is ready even if an ODBC call comes during the start-up of
      // other static objects.
      static State state;
      return state;
    }

    // The function of the next object in the search order: the driver manager's
    template <typename Function>
    Function LookupReal(const char* name)
    {
      // RTLD_NEXT searches only behind this object. An ordinary lookup could find the wrapper
      // itself, which would then call itself without end.
      void* symbol = dlsym(RTLD_NEXT, name);
      if (symbol == nullptr)
      {
        std::cerr << "Fault injection: the driver manager has no " << name << std::endl;
        // Stops here, because a null pointer would otherwise be called by the wrapper.
        abort();
      }
      return reinterpret_cast<Function>(symbol);
    }

    // Counts the call and clears the injected diagnostics of its handle, as
    // every ODBC call replaces them; true if a script is due for this call.
    bool TakeScript(ScriptedCall& script, const char* function, SQLHANDLE handle)
    {
      State& state = GetState();
      std::lock_guard<std::mutex> lock(state.mutex);

      state.diagnostics.erase(handle);
      // Counted before the lookup, so the first call after a Reset() is number 1.
      const unsigned int call = ++state.counts[function];

      auto found = state.scripts.find(std::make_pair(std::string(function), call));
      if (found == state.scripts.end())
      {
        return false;
      }

      // Copied before the entry is erased, since erasing invalidates the iterator. A script is
      // played once: the same function called again reaches the driver unless another script is
      // due.
      script = found->second;
      state.scripts.erase(found);
      return true;
    }

    // Returns the driver's result when no script is due, and the script's result otherwise. The
    // mutex is free again when normalCall runs, which matters because some of the wrappers lock it
    // inside that call and a std::mutex cannot be locked twice by one thread.
    template <typename Call>
    SQLRETURN Intercept(const char* function, SQLHANDLE handle, Call normalCall)
    {
      ScriptedCall script;
      if (!TakeScript(script, function, handle))
      {
        return normalCall();
      }

      // The real call takes effect but its result is dropped. This plays a call that worked
      // although its caller is told otherwise, such as a commit whose answer got lost.
      if (script.forwarded)
      {
        normalCall();
      }

      // Stored after the forwarded call. A script without diagnostics stores nothing, so the
      // caller then sees whatever the driver has to say about the handle.
      if (!script.diagnostics.empty())
      {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.diagnostics[handle] = script.diagnostics;
      }

      return script.result;
    }

    // Reading diagnostics must not erase them, so these calls are counted without TakeScript. For
    // the same reason a script set for them is never played.
    void CountDiagnosticCall(const char* function)
    {
      State& state = GetState();
      std::lock_guard<std::mutex> lock(state.mutex);
      ++state.counts[function];
    }

    // Distinguishes two kinds of failure through hasRecords: false means that nothing was injected
    // and the driver should be asked, true that the record number lies outside the injected list.
    // With two records injected, record 3 returns false with hasRecords true.
    bool LookupDiagnostics(DiagnosticRecord& target, bool& hasRecords, SQLHANDLE handle, SQLSMALLINT record)
    {
      State& state = GetState();
      std::lock_guard<std::mutex> lock(state.mutex);

      auto found = state.diagnostics.find(handle);
      hasRecords = (found != state.diagnostics.end());
      // Numbers below 1 are ruled out before the cast, which would turn a negative one into a huge
      // size.
      if (!hasRecords || record < 1 || static_cast<size_t>(record) > found->second.size())
      {
        return false;
      }

      // ODBC counts records from 1, the vector from 0.
      target = found->second[record - 1];
      return true;
    }

    bool LookupInfoAnswer(std::string& target, SQLUSMALLINT infoType)
    {
      State& state = GetState();
      std::lock_guard<std::mutex> lock(state.mutex);

      auto found = state.infoAnswers.find(infoType);
      if (found == state.infoAnswers.end())
      {
        return false;
      }

      // Copied while the lock is held, so the caller can use the text without locking.
      target = found->second;
      return true;
    }

    // As drivers do: cut to the buffer, NUL-terminated, the full length reported
    SQLRETURN CopyText(const std::string& text, SQLPOINTER buffer, SQLSMALLINT bufferLength, SQLSMALLINT* length)
    {
      // The length leaves out the terminating NUL and is that of the whole text even when it gets
      // cut, so the caller can tell how large a buffer it needs.
      if (length != nullptr)
      {
        *length = static_cast<SQLSMALLINT>(text.size());
      }

      // Without room even for the NUL nothing is written, and only the length is reported.
      if (buffer == nullptr || bufferLength <= 0)
      {
        return SQL_SUCCESS_WITH_INFO;
      }

      // One byte is kept for the NUL: ten characters into a buffer of 6 give five characters, a
      // reported length of 10 and SQL_SUCCESS_WITH_INFO.
      const size_t copied = std::min(text.size(), static_cast<size_t>(bufferLength - 1));
      memcpy(buffer, text.data(), copied);
      static_cast<char*>(buffer)[copied] = '\0';
      return (copied < text.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
    }
  }


  // Call numbers start again from 1 afterwards, and scripts that were never played are dropped
  // with the rest.
  void Reset()
  {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.counts.clear();
    state.scripts.clear();
    state.diagnostics.clear();
    state.infoAnswers.clear();
    // Enough to withdraw the answer, since dead is read only while this is set.
    state.isDeadAnswered = false;
    state.executed.clear();
  }


  unsigned int GetCallCount(const std::string& function)
  {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Uses find() so that asking about a function never called adds no entry.
    auto found = state.counts.find(function);
    return (found == state.counts.end() ? 0 : found->second);
  }


  // The number is absolute since the last Reset(): after three calls, a script for call 3 is never
  // played. A second script for the same call replaces the first. The name has to be spelled as
  // the wrapper passes it to Intercept, or it matches nothing.
  void ScriptCall(const std::string& function, unsigned int call, const ScriptedCall& script)
  {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.scripts[std::make_pair(function, call)] = script;
  }


  void ScriptNextCall(const std::string& function, const ScriptedCall& script)
  {
    // After four calls this scripts the fifth. The count is read and the script stored under
    // separate locks, so the function must not be called from another thread in between.
    ScriptCall(function, GetCallCount(function) + 1, script);
  }


  // Unlike a script, the answer is not used up: it holds for every connection until Reset().
  void AnswerInfo(SQLUSMALLINT infoType, const std::string& text)
  {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.infoAnswers[infoType] = text;
  }


  // Holds for all connections until Reset() and can be changed in between, for instance from dead
  // to alive.
  void AnswerConnectionDead(bool dead)
  {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.isDeadAnswered = true;
    state.dead = dead;
  }


  std::vector<std::string> GetDirectlyExecuted()
  {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Copied under the lock, so later calls do not alter what the caller holds.
    return state.executed;
  }
}


using namespace OdbcFaultInjection;

// The static variable makes the lookup happen once per wrapper, at its first call. The type comes
// from the ODBC header's declaration and the symbol from the same name, so the two cannot diverge.
#define REAL_FUNCTION(name) static const auto real = LookupReal<decltype(&::name)>(#name)

// C linkage gives these functions the plain names that callers of the driver manager are linked
// against; with C++ names nothing would be intercepted.
extern "C"
{
  SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT handleType, SQLHANDLE inputHandle, SQLHANDLE* outputHandle)
  {
    // The output handle is set to null before anything else, because a script that is not
    // forwarded would otherwise leave it unset.
    REAL_FUNCTION(SQLAllocHandle);
    *outputHandle = SQL_NULL_HANDLE;
    // Injected diagnostics belong to the parent handle, where ODBC reports a failed allocation;
    // there is no new handle to ask.
    return Intercept("SQLAllocHandle", inputHandle, [&] { return real(handleType, inputHandle, outputHandle); });
  }


  SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT handleType, SQLHANDLE handle)
  {
    REAL_FUNCTION(SQLFreeHandle);
    // Also clears the injected diagnostics of the handle, so a later handle with the same value
    // does not inherit them. If the script is not forwarded, the real handle stays allocated.
    return Intercept("SQLFreeHandle", handle, [&] { return real(handleType, handle); });
  }


  SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
  {
    REAL_FUNCTION(SQLSetEnvAttr);
    return Intercept("SQLSetEnvAttr", environment, [&] { return real(environment, attribute, value, length); });
  }


  SQLRETURN SQL_API SQLDriverConnect(SQLHDBC connection,
                                     SQLHWND window,
                                     SQLCHAR* connectionString,
                                     SQLSMALLINT connectionStringLength,
                                     SQLCHAR* completed,
                                     SQLSMALLINT completedMaxLength,
                                     SQLSMALLINT* completedLength,
                                     SQLUSMALLINT completion)
  {
    REAL_FUNCTION(SQLDriverConnect);
    // A script that is not forwarded makes connecting fail without contacting any server.
    return Intercept("SQLDriverConnect", connection,
                     [&]
                     {
                       return real(connection, window, connectionString, connectionStringLength, completed,
                                   completedMaxLength, completedLength, completion);
                     });
  }


  SQLRETURN SQL_API SQLDisconnect(SQLHDBC connection)
  {
    REAL_FUNCTION(SQLDisconnect);
    // The real connection stays open when a script answers without forwarding.
    return Intercept("SQLDisconnect", connection, [&] { return real(connection); });
  }


  SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
  {
    REAL_FUNCTION(SQLSetConnectAttr);
    return Intercept("SQLSetConnectAttr", connection, [&] { return real(connection, attribute, value, length); });
  }


  SQLRETURN SQL_API SQLGetConnectAttr(
      SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* length)
  {
    REAL_FUNCTION(SQLGetConnectAttr);
    return Intercept("SQLGetConnectAttr", connection,
                     [&]
                     {
                       State& state = GetState();
                       std::unique_lock<std::mutex> lock(state.mutex);
                       // Only this attribute can have a prepared answer; the others are asked of
                       // the driver.
                       if (attribute == SQL_ATTR_CONNECTION_DEAD && state.isDeadAnswered)
                       {
                         *static_cast<SQLUINTEGER*>(value) = (state.dead ? SQL_CD_TRUE : SQL_CD_FALSE);
                         // The cast gives both return statements of the lambda the same type,
                         // without which its return type could not be deduced.
                         return static_cast<SQLRETURN>(SQL_SUCCESS);
                       }
                       // Released before the driver is called, so that a slow answer does not hold
                       // up the ODBC calls of other threads.
                       lock.unlock();
                       return real(connection, attribute, value, bufferLength, length);
                     });
  }


  SQLRETURN SQL_API
  SQLGetInfo(SQLHDBC connection, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* length)
  {
    REAL_FUNCTION(SQLGetInfo);
    return Intercept("SQLGetInfo", connection,
                     [&]
                     {
                       // Prepared answers stand in for the driver only. A script due for this call
                       // still decides the result, and suppresses the answer unless it is
                       // forwarded.
                       std::string answer;
                       if (LookupInfoAnswer(answer, infoType))
                       {
                         return CopyText(answer, value, bufferLength, length);
                       }
                       return real(connection, infoType, value, bufferLength, length);
                     });
  }


  SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completion)
  {
    REAL_FUNCTION(SQLEndTran);
    // Forwarding decides what a scripted failure means: with it the transaction has really ended,
    // without it the transaction is still open in the driver.
    return Intercept("SQLEndTran", handle, [&] { return real(handleType, handle, completion); });
  }


  SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT handleType,
                                  SQLHANDLE handle,
                                  SQLSMALLINT record,
                                  SQLCHAR* sqlState,
                                  SQLINTEGER* nativeError,
                                  SQLCHAR* message,
                                  SQLSMALLINT bufferLength,
                                  SQLSMALLINT* messageLength)
  {
    REAL_FUNCTION(SQLGetDiagRec);
    CountDiagnosticCall("SQLGetDiagRec");

    DiagnosticRecord injected;
    bool hasInjected = false;
    if (!LookupDiagnostics(injected, hasInjected, handle, record))
    {
      // Injected records replace the driver's list entirely: behind the last one comes
      // SQL_NO_DATA, never a record of the driver.
      return (hasInjected ?
                  SQL_NO_DATA :
                  real(handleType, handle, record, sqlState, nativeError, message, bufferLength, messageLength));
    }

    // An SQLSTATE has five characters, which with the NUL fill the 6 bytes that ODBC requires of
    // this buffer.
    CopyText(injected.sqlState, sqlState, 6, nullptr);
    *nativeError = injected.nativeError;
    // The result concerns the message alone, so a caller learns when its text was cut.
    return CopyText(injected.message, message, bufferLength, messageLength);
  }


  SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT handleType,
                                    SQLHANDLE handle,
                                    SQLSMALLINT record,
                                    SQLSMALLINT field,
                                    SQLPOINTER value,
                                    SQLSMALLINT bufferLength,
                                    SQLSMALLINT* length)
  {
    REAL_FUNCTION(SQLGetDiagField);
    CountDiagnosticCall("SQLGetDiagField");

    DiagnosticRecord injected;
    bool hasInjected = false;
    // Header fields are asked for with record 0, which is never an injected record: they give
    // SQL_NO_DATA while diagnostics are injected and come from the driver otherwise.
    if (!LookupDiagnostics(injected, hasInjected, handle, record))
    {
      return (hasInjected ? SQL_NO_DATA : real(handleType, handle, record, field, value, bufferLength, length));
    }

    switch (field)
    {
      case SQL_DIAG_SQLSTATE:
        return CopyText(injected.sqlState, value, bufferLength, length);
      case SQL_DIAG_NATIVE:
        *static_cast<SQLINTEGER*>(value) = injected.nativeError;
        return SQL_SUCCESS;
      case SQL_DIAG_MESSAGE_TEXT:
        return CopyText(injected.message, value, bufferLength, length);
      // An injected record has just the three parts above, so a request for another field fails.
      default:
        return SQL_ERROR;
    }
  }


  SQLRETURN SQL_API SQLPrepare(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER textLength)
  {
    REAL_FUNCTION(SQLPrepare);
    return Intercept("SQLPrepare", statement, [&] { return real(statement, text, textLength); });
  }


  SQLRETURN SQL_API SQLBindParameter(SQLHSTMT statement,
                                     SQLUSMALLINT number,
                                     SQLSMALLINT inputOutputType,
                                     SQLSMALLINT valueType,
                                     SQLSMALLINT parameterType,
                                     SQLULEN columnSize,
                                     SQLSMALLINT decimalDigits,
                                     SQLPOINTER value,
                                     SQLLEN bufferLength,
                                     SQLLEN* indicator)
  {
    REAL_FUNCTION(SQLBindParameter);
    // Only the addresses are passed on. The driver reads the value and its indicator when the
    // statement is executed, so the caller must keep both alive until then.
    return Intercept("SQLBindParameter", statement,
                     [&]
                     {
                       return real(statement, number, inputOutputType, valueType, parameterType, columnSize,
                                   decimalDigits, value, bufferLength, indicator);
                     });
  }


  SQLRETURN SQL_API SQLExecute(SQLHSTMT statement)
  {
    REAL_FUNCTION(SQLExecute);
    // SQL_NEED_DATA from the driver passes through unchanged, and the caller goes on with
    // SQLParamData and SQLPutData.
    return Intercept("SQLExecute", statement, [&] { return real(statement); });
  }


  SQLRETURN SQL_API SQLParamData(SQLHSTMT statement, SQLPOINTER* token)
  {
    REAL_FUNCTION(SQLParamData);
    return Intercept("SQLParamData", statement, [&] { return real(statement, token); });
  }


  SQLRETURN SQL_API SQLPutData(SQLHSTMT statement, SQLPOINTER data, SQLLEN length)
  {
    REAL_FUNCTION(SQLPutData);
    // Each piece of a long value counts as one call, so a script for call 3 fails the third piece
    // sent since the last Reset().
    return Intercept("SQLPutData", statement, [&] { return real(statement, data, length); });
  }


  SQLRETURN SQL_API SQLExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER textLength)
  {
    REAL_FUNCTION(SQLExecDirect);
    {
      // Noted before any script is looked up, so a statement that a script keeps from the driver
      // is listed too. The block ends the lock before Intercept takes it again.
      State& state = GetState();
      std::lock_guard<std::mutex> lock(state.mutex);
      // SQL_NTS marks a NUL-terminated text; any other length is taken as the number of bytes.
      state.executed.push_back(textLength == SQL_NTS ? std::string(reinterpret_cast<const char*>(text)) :
                                                       std::string(reinterpret_cast<const char*>(text), textLength));
    }
    return Intercept("SQLExecDirect", statement, [&] { return real(statement, text, textLength); });
  }


  SQLRETURN SQL_API SQLTables(SQLHSTMT statement,
                              SQLCHAR* catalog,
                              SQLSMALLINT catalogLength,
                              SQLCHAR* schema,
                              SQLSMALLINT schemaLength,
                              SQLCHAR* table,
                              SQLSMALLINT tableLength,
                              SQLCHAR* tableType,
                              SQLSMALLINT tableTypeLength)
  {
    REAL_FUNCTION(SQLTables);
    return Intercept("SQLTables", statement,
                     [&]
                     {
                       return real(statement, catalog, catalogLength, schema, schemaLength, table, tableLength,
                                   tableType, tableTypeLength);
                     });
  }


  SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT statement, SQLSMALLINT* count)
  {
    REAL_FUNCTION(SQLNumResultCols);
    return Intercept("SQLNumResultCols", statement, [&] { return real(statement, count); });
  }


  SQLRETURN SQL_API SQLColAttribute(SQLHSTMT statement,
                                    SQLUSMALLINT column,
                                    SQLUSMALLINT field,
                                    SQLPOINTER text,
                                    SQLSMALLINT bufferLength,
                                    SQLSMALLINT* textLength,
                                    SQLLEN* number)
  {
    REAL_FUNCTION(SQLColAttribute);
    // Text and number are filled by the driver alone, so a script that is not forwarded leaves
    // them as the caller had them.
    return Intercept("SQLColAttribute", statement,
                     [&] { return real(statement, column, field, text, bufferLength, textLength, number); });
  }


  SQLRETURN SQL_API SQLFetch(SQLHSTMT statement)
  {
    REAL_FUNCTION(SQLFetch);
    // Calls are counted over all statements together, not per result set. A script returning
    // SQL_NO_DATA ends a result early.
    return Intercept("SQLFetch", statement, [&] { return real(statement); });
  }


  SQLRETURN SQL_API SQLGetData(SQLHSTMT statement,
                               SQLUSMALLINT column,
                               SQLSMALLINT targetType,
                               SQLPOINTER target,
                               SQLLEN bufferLength,
                               SQLLEN* indicator)
  {
    REAL_FUNCTION(SQLGetData);
    // Long values are read by repeated calls, so a script can let the first pieces through and
    // fail a later one.
    return Intercept("SQLGetData", statement,
                     [&] { return real(statement, column, targetType, target, bufferLength, indicator); });
  }


  SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT statement)
  {
    REAL_FUNCTION(SQLCloseCursor);
    return Intercept("SQLCloseCursor", statement, [&] { return real(statement); });
  }
}
