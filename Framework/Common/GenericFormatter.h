// Writes the placeholders of the four SQL dialects and records, in order,
// which parameter stands behind each. Meant for one rendering of one query.

#pragma once

#include "Query.h"

namespace TolvaneDatabases
{
  class GenericFormatter : public Query::IParameterFormatter
  {
  public:
    explicit GenericFormatter(Dialect dialect) :
      autoincrementDialect_(dialect),
      namedDialect_(dialect)
    {
    }

    // Changes how parameters are written; AUTOINCREMENT keeps the real dialect.
    void SetNamedDialect(Dialect dialect)
    {
      namedDialect_ = dialect;
    }

    Dialect GetAutoincrementDialect() const
    {
      return autoincrementDialect_;
    }

    // Throws ErrorCode_BadSequenceOfCalls when the two dialects differ.
    Dialect GetDialect() const;

    void Format(std::string& target, const std::string& source, ValueType type) override;

    size_t GetParametersCount() const
    {
      return parametersName_.size();
    }

    const std::string& GetParameterName(size_t index) const;

    ValueType GetParameterType(size_t index) const;

  private:
    Dialect autoincrementDialect_;
    Dialect namedDialect_;
    std::vector<std::string> parametersName_; // one entry per placeholder written
    std::vector<ValueType> parametersType_;   // same order
  };
}
