// An SQL template with named parameters ${name}, parsed once, rendered per
// dialect by a formatter. Not copyable; const after SetType().

#pragma once

#include "DatabasesEnumerations.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TolvaneDatabases
{
  class Query
  {
  public:
    class IParameterFormatter
    {
    public:
      virtual ~IParameterFormatter() = default;

      // Writes into target the SQL that replaces one occurrence of the parameter.
      virtual void Format(std::string& target, const std::string& source, ValueType type) = 0;
    };

    explicit Query(const std::string& sql);

    Query(const std::string& sql, bool readOnly);

    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    bool IsReadOnly() const
    {
      return readOnly_;
    }

    void SetReadOnly(bool readOnly)
    {
      readOnly_ = readOnly;
    }

    bool HasParameter(const std::string& parameter) const;

    ValueType GetType(const std::string& parameter) const;

    void SetType(const std::string& parameter, ValueType type);

    void Format(std::string& result, IParameterFormatter& formatter) const;

  private:
    class Token
    {
    public:
      Token(bool isParameter, const std::string& content) :
        isParameter_(isParameter),
        content_(content)
      {
      }

      bool IsParameter() const
      {
        return isParameter_;
      }

      const std::string& GetContent() const
      {
        return content_;
      }

    private:
      bool isParameter_;
      std::string content_; // literal text, or the parameter's name
    };

    void Setup(const std::string& sql);

    // Parameter names of the tokens are exactly the keys of parameters_;
    // no text token is empty and no two text tokens are adjacent.
    std::vector<std::unique_ptr<Token>> tokens_;
    std::map<std::string, ValueType> parameters_;
    bool readOnly_;
  };
}
