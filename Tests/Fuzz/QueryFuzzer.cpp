// Query templates from any text: parsing loses nothing, and every dialect
// renders them or refuses with the library's own exception.

#include "SilentLog.h"

#include <Core/TolvaneException.h>
#include <Framework/Common/GenericFormatter.h>
#include <Framework/Common/Query.h>

#include <cstdlib>

using namespace TolvaneDatabases;

namespace
{
  FuzzTargets::SilentLog silentLog;

  // Writes each parameter back as the template wrote it.
  class EchoFormatter : public Query::IParameterFormatter
  {
  public:
    void Format(std::string& target, const std::string& source, ValueType) override
    {
      target = "${" + source + "}";
    }
  };
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string sql(reinterpret_cast<const char*>(data), size);
  Query query(sql);

  EchoFormatter echo;
  std::string rebuilt;
  query.Format(rebuilt, echo);
  if (rebuilt != sql)
  {
    abort();
  }

  for (Dialect dialect : { Dialect_MySQL, Dialect_PostgreSQL, Dialect_SQLite, Dialect_MSSQL, Dialect_Unknown })
  {
    GenericFormatter formatter(dialect);
    std::string rendered;
    try
    {
      query.Format(rendered, formatter);
    }
    catch (Tolvane::TolvaneException&)
    {
      continue; // an empty name, AUTOINCREMENT after a parameter, or no dialect
    }

    for (size_t i = 0; i < formatter.GetParametersCount(); i++)
    {
      const std::string& name = formatter.GetParameterName(i);
      if (!query.HasParameter(name) || name == "AUTOINCREMENT" || formatter.GetParameterType(i) != query.GetType(name))
      {
        abort();
      }
    }
  }

  return 0;
}
