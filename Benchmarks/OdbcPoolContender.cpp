/*
 * Lends each call one of several OdbcContender connections, all opened by the constructor.
 * Borrowed takes one from free_ under the mutex and its destructor puts it back, so the database
 * work itself runs unlocked.
 */
#include "OdbcPoolContender.h"

#include <stdexcept>

namespace TolvaneBenchmarks
{
  OdbcPoolContender::OdbcPoolContender(const std::string& connectionString, size_t connections)
  {
    for (size_t i = 0; i < connections; i++)
    {
      connections_.push_back(std::make_unique<OdbcContender>(connectionString));
      free_.push_back(connections_.back().get());
    }
  }


  OdbcContender& OdbcPoolContender::Take()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty())
    {
      throw std::logic_error("More threads than bare ODBC connections");
    }
    OdbcContender* connection = free_.back();
    free_.pop_back();
    return *connection;
  }


  OdbcPoolContender::Borrowed::Borrowed(OdbcPoolContender& pool) :
    pool_(pool),
    connection_(pool.Take())
  {
  }


  OdbcPoolContender::Borrowed::~Borrowed()
  {
    std::lock_guard<std::mutex> lock(pool_.mutex_);
    pool_.free_.push_back(&connection_);
  }


  void OdbcPoolContender::Create(const std::string& uuid, const void* content, size_t size)
  {
    // The temporary lives until the end of the full expression, so the connection goes back once
    // the operation is over, also when it throws.
    Borrowed(*this).Get().Create(uuid, content, size);
  }


  Buffer OdbcPoolContender::Read(const std::string& uuid)
  {
    return Borrowed(*this).Get().Read(uuid);
  }


  void OdbcPoolContender::Remove(const std::string& uuid)
  {
    Borrowed(*this).Get().Remove(uuid);
  }
} // namespace TolvaneBenchmarks
