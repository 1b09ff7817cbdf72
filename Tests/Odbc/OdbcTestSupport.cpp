/*
 * Shared helpers that hide the steps between an SQL string and a plain C++ value: build a query,
 * compile it, execute it, and copy or unwrap the outcome. Reading goes through Prepare and Copy,
 * so a returned value outlives its statement and result. The rest sends log output to the test
 * log, finds a port that refuses connections, and makes reproducible content of a given size.
 */
#include "OdbcTestSupport.h"

#include <Core/TolvaneException.h>
#include <Framework/Common/BinaryStringValue.h>
#include <Framework/Common/Integer64Value.h>
#include <Framework/Common/NullValue.h>
#include <Framework/Common/Query.h>
#include <Framework/Common/Utf8StringValue.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

using namespace TolvaneDatabases;

namespace OdbcTests
{
  namespace
  {
    class StandardErrorLogInstaller : public testing::Environment
    {
    public:
      // Called by GoogleTest before the first test runs.
      void SetUp() override
      {
        Tolvane::Logging::SetOutput(&TolvaneTestSupport::StandardErrorLog());
      }
    };

    // Registered during static initialisation, ahead of main. GoogleTest takes ownership of the
    // object, so it must not be deleted here.
    const testing::Environment* const installer_ = testing::AddGlobalTestEnvironment(new StandardErrorLogInstaller);
  }


  unsigned int GetClosedLoopbackPort()
  {
    const int socketDescriptor = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one in bind.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The order counts: getsockname can report the chosen port only after bind has succeeded.
    if (socketDescriptor < 0 || bind(socketDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(socketDescriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
      throw std::runtime_error("cannot find a free loopback port");
    }
    // Bound but never listening, then released: connections are refused
    close(socketDescriptor);
    return ntohs(address.sin_port);
  }


  // Returns a compiled statement owned by the caller. Parameter types have to be set before
  // Compile, which reads the query.
  std::unique_ptr<OdbcPreparedStatement>
  Prepare(OdbcDatabase& database, const std::string& sql, const std::map<std::string, ValueType>& types)
  {
    Query query(sql);
    for (const auto& type : types)
    {
      query.SetType(type.first, type.second);
    }
    return std::unique_ptr<OdbcPreparedStatement>(dynamic_cast<OdbcPreparedStatement*>(database.Compile(query)));
  }


  // For statements without parameters or rows; the work is committed before returning.
  void ExecuteImplicitly(OdbcDatabase& database, const std::string& sql)
  {
    std::unique_ptr<OdbcPreparedStatement> statement = Prepare(database, sql);
    std::unique_ptr<ITransaction> transaction(database.CreateTransaction(TransactionType_Implicit));
    transaction->ExecuteWithoutResult(*statement, Dictionary());
    transaction->Commit();
  }


  // Makes an independent value of the same type. Types other than these four throw.
  static std::unique_ptr<IValue> Copy(const IValue& value)
  {
    switch (value.GetType())
    {
      case ValueType_Null:
        return std::make_unique<NullValue>();
      case ValueType_Integer64:
        return std::make_unique<Integer64Value>(dynamic_cast<const Integer64Value&>(value).GetValue());
      case ValueType_Utf8String:
        return std::make_unique<Utf8StringValue>(dynamic_cast<const Utf8StringValue&>(value).GetContent());
      case ValueType_BinaryString:
        return std::make_unique<BinaryStringValue>(dynamic_cast<const BinaryStringValue&>(value).GetContent());
      default:
        throw std::logic_error("unexpected value type in a result");
    }
  }


  std::unique_ptr<IValue> ReadFirstField(OdbcDatabase& database, const std::string& sql)
  {
    std::unique_ptr<OdbcPreparedStatement> statement = Prepare(database, sql);
    std::unique_ptr<IResult> result(statement->Execute());
    if (result->IsDone())
    {
      throw std::runtime_error("no row: " + sql);
    }
    // Copied while the statement and result still exist, since both are destroyed on return.
    return Copy(result->GetField(0));
  }


  // The reference points into the value, so the value must outlive its use.
  const std::string& GetContent(const IValue& value)
  {
    switch (value.GetType())
    {
      case ValueType_Utf8String:
        return dynamic_cast<const Utf8StringValue&>(value).GetContent();
      case ValueType_BinaryString:
        return dynamic_cast<const BinaryStringValue&>(value).GetContent();
      default:
        throw std::logic_error(std::string("not a text or binary value but ") + EnumerationToString(value.GetType()));
    }
  }


  // Casting a reference throws std::bad_cast for any other type, null values included.
  int64_t GetInteger(const IValue& value)
  {
    return dynamic_cast<const Integer64Value&>(value).GetValue();
  }


  std::string MakeBinary(size_t size)
  {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; i++)
    {
      // The i / 251 term shifts the pattern so that it doesn't simply repeat after 256 bytes:
      // position 0 gives 0, position 256 gives (1792 + 1) & 255 = 1. Misplaced pieces thus show up
      // in a comparison.
      content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return content;
  }


  std::string MakeText(size_t size)
  {
    std::string content(size, ' ');
    for (size_t i = 0; i < size; i++)
    {
      // Stays within the 94 printable ASCII characters from '!' to '~', one byte each. Position 0
      // gives '!', position 94 gives 659 % 94 = 1, the next character.
      content[i] = static_cast<char>('!' + (i * 7 + i / 89) % 94);
    }
    return content;
  }
}
