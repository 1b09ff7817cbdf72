// What the ODBC suites share beside the test toolkit: short ways to run SQL
// through the library and to make test data. One test thread; every object
// lives within one test.

#pragma once

#include <Core/Logging.h>
#include <Framework/Common/IValue.h>
#include <Framework/Odbc/OdbcDatabase.h>
#include <Framework/Odbc/OdbcPreparedStatement.h>

#include <ExpectThrows.h>
#include <LogRecorder.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace OdbcTests
{
  // A loopback port on which nothing listens.
  unsigned int GetClosedLoopbackPort();

  // A loopback port that takes connections and never answers: a server that
  // is stuck, so that a driver waits out its connect time-out.
  class SilentLoopbackListener
  {
  public:
    SilentLoopbackListener();
    ~SilentLoopbackListener();

    SilentLoopbackListener(const SilentLoopbackListener&) = delete;
    SilentLoopbackListener& operator=(const SilentLoopbackListener&) = delete;

    unsigned int GetPort() const
    {
      return port_;
    }

    // Whether a client's connection waits in the backlog, never to be answered.
    bool HasWaitingClient() const;

  private:
    int socket_;
    unsigned int port_;
  };

  // Compiles the SQL with the declared parameter types.
  std::unique_ptr<TolvaneDatabases::OdbcPreparedStatement>
  Prepare(TolvaneDatabases::OdbcDatabase& database,
          const std::string& sql,
          const std::map<std::string, TolvaneDatabases::ValueType>& types = {});

  // Runs a statement without parameters in an implicit transaction.
  void ExecuteImplicitly(TolvaneDatabases::OdbcDatabase& database, const std::string& sql);

  // The first field of the first row of a statement without parameters.
  std::unique_ptr<TolvaneDatabases::IValue> ReadFirstField(TolvaneDatabases::OdbcDatabase& database,
                                                           const std::string& sql);

  // The content of a text or binary value; throws on another type.
  const std::string& GetContent(const TolvaneDatabases::IValue& value);

  int64_t GetInteger(const TolvaneDatabases::IValue& value);

  // Bytes 0..255 in a pattern that does not repeat at 1 MiB boundaries.
  std::string MakeBinary(size_t size);

  // Printable ASCII, same property.
  std::string MakeText(size_t size);
}
