#include "OdbcTestSupport.h"

#include <Core/TolvaneException.h>
#include <Framework/Common/BinaryStringValue.h>
#include <Framework/Common/Integer64Value.h>
#include <Framework/Common/NullValue.h>
#include <Framework/Common/Query.h>
#include <Framework/Common/Utf8StringValue.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <stdexcept>

using namespace TolvaneDatabases;

namespace OdbcTests
{
  const char* GetProductName(Product product)
  {
    switch (product)
    {
      case Product_SQLite:
        return "SQLite";
      case Product_PostgreSQL:
        return "PostgreSQL";
      case Product_MariaDB:
        return "MariaDB";
      default:
        throw std::logic_error("unknown product");
    }
  }


  std::string PrintProduct(const testing::TestParamInfo<Product>& info)
  {
    return GetProductName(info.param);
  }


  const std::vector<Product>& GetAllProducts()
  {
    static const std::vector<Product> products = { Product_SQLite, Product_PostgreSQL, Product_MariaDB };
    return products;
  }


  TestDatabase::TestDatabase(Product product) :
    product_(product)
  {
    switch (product)
    {
      case Product_SQLite:
        directory_.reset(new TolvaneTestSupport::TemporaryDirectory);
        name_ = directory_->Path("test.db");
        connectionString_ = TolvaneTestSupport::SQLiteConnectionString(name_);
        break;

      case Product_PostgreSQL:
        postgresql_.reset(new TolvaneTestSupport::ScopedPostgreSQLDatabase);
        name_ = postgresql_->Name();
        connectionString_ = postgresql_->ConnectionString();
        break;

      case Product_MariaDB:
        mariadb_.reset(new TolvaneTestSupport::ScopedMariaDBDatabase);
        name_ = mariadb_->Name();
        connectionString_ = mariadb_->ConnectionString();
        break;
    }
  }


  const char* TestDatabase::GetBinaryType() const
  {
    switch (product_)
    {
      case Product_SQLite:
        return "BLOB";
      case Product_PostgreSQL:
        return "BYTEA";
      default:
        return "LONGBLOB";
    }
  }


  std::string TestDatabase::RunNative(const std::string& sql) const
  {
    switch (product_)
    {
      case Product_SQLite:
        return TolvaneTestSupport::RunSqlite3(name_, sql);
      case Product_PostgreSQL:
        return TolvaneTestSupport::RunPsql(name_, sql);
      default:
        return TolvaneTestSupport::RunMariaDB(name_, sql);
    }
  }


  namespace
  {
    // Outside a capture, errors and warnings go to the test's standard error
    class StandardErrorLog : public Tolvane::Logging::ILogOutput
    {
    public:
      void Write(Tolvane::Logging::LogLevel level,
                 const std::string& message) override
      {
        if (level == Tolvane::Logging::LogLevel_ERROR ||
            level == Tolvane::Logging::LogLevel_WARNING)
        {
          std::cerr << Tolvane::Logging::EnumerationToString(level) << " " << message << std::endl;
        }
      }
    };

    StandardErrorLog standardErrorLog_;

    class StandardErrorLogInstaller : public testing::Environment
    {
    public:
      void SetUp() override
      {
        Tolvane::Logging::SetOutput(&standardErrorLog_);
      }
    };

    const testing::Environment* const installer_ = testing::AddGlobalTestEnvironment(new StandardErrorLogInstaller);
  }


  LogCapture::LogCapture()
  {
    Tolvane::Logging::EnableInfoLevel(true);
    Tolvane::Logging::SetOutput(this);
  }


  LogCapture::~LogCapture()
  {
    Tolvane::Logging::SetOutput(&standardErrorLog_);
  }


  void LogCapture::Write(Tolvane::Logging::LogLevel level,
                         const std::string& message)
  {
    entries_.emplace_back(level, message);
  }


  bool LogCapture::Contains(Tolvane::Logging::LogLevel level,
                            const std::string& message) const
  {
    for (const auto& entry : entries_)
    {
      if (entry.first == level &&
          entry.second == message)
      {
        return true;
      }
    }
    return false;
  }


  std::string LogCapture::FindFirst(Tolvane::Logging::LogLevel level,
                                    const std::string& prefix) const
  {
    for (const auto& entry : entries_)
    {
      if (entry.first == level &&
          entry.second.compare(0, prefix.size(), prefix) == 0)
      {
        return entry.second;
      }
    }
    return std::string();
  }


  std::string LogCapture::GetText() const
  {
    std::ostringstream text;
    for (const auto& entry : entries_)
    {
      text << Tolvane::Logging::EnumerationToString(entry.first) << " " << entry.second << "\n";
    }
    return text.str();
  }


  unsigned int GetClosedLoopbackPort()
  {
    const int socketDescriptor = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (socketDescriptor < 0 ||
        bind(socketDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(socketDescriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
      throw std::runtime_error("cannot find a free loopback port");
    }
    // Bound but never listening, then released: connections are refused
    close(socketDescriptor);
    return ntohs(address.sin_port);
  }


  std::unique_ptr<OdbcPreparedStatement> Prepare(OdbcDatabase& database,
                                                 const std::string& sql,
                                                 const std::map<std::string, ValueType>& types)
  {
    Query query(sql);
    for (const auto& type : types)
    {
      query.SetType(type.first, type.second);
    }
    return std::unique_ptr<OdbcPreparedStatement>(dynamic_cast<OdbcPreparedStatement*>(database.Compile(query)));
  }


  void ExecuteImplicitly(OdbcDatabase& database,
                         const std::string& sql)
  {
    std::unique_ptr<OdbcPreparedStatement> statement = Prepare(database, sql);
    std::unique_ptr<ITransaction> transaction(database.CreateTransaction(TransactionType_Implicit));
    transaction->ExecuteWithoutResult(*statement, Dictionary());
    transaction->Commit();
  }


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


  std::unique_ptr<IValue> ReadFirstField(OdbcDatabase& database,
                                         const std::string& sql)
  {
    std::unique_ptr<OdbcPreparedStatement> statement = Prepare(database, sql);
    std::unique_ptr<IResult> result(statement->Execute());
    if (result->IsDone())
    {
      throw std::runtime_error("no row: " + sql);
    }
    return Copy(result->GetField(0));
  }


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


  int64_t GetInteger(const IValue& value)
  {
    return dynamic_cast<const Integer64Value&>(value).GetValue();
  }


  std::string MakeBinary(size_t size)
  {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; i++)
    {
      content[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return content;
  }


  std::string MakeText(size_t size)
  {
    std::string content(size, ' ');
    for (size_t i = 0; i < size; i++)
    {
      content[i] = static_cast<char>('!' + (i * 7 + i / 89) % 94);
    }
    return content;
  }
}
