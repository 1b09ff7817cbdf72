/*
 * Turns each named parameter into a placeholder and appends its name and type to two parallel
 * vectors, whose shared index gives the order for binding. Two dialects are held: one shapes the
 * placeholders, the other picks the text for AUTOINCREMENT. They start equal, and
 * SetNamedDialect() can make them differ.
 */
#include "GenericFormatter.h"

#include <Core/TolvaneException.h>

namespace TolvaneDatabases
{
  static const char* const AUTOINCREMENT = "AUTOINCREMENT";


  // The comma is part of the text because the MSSQL form is empty: a query must not write a comma
  // of its own after the marker.
  static std::string FormatAutoincrement(Dialect dialect)
  {
    switch (dialect)
    {
      case Dialect_MySQL:
      case Dialect_SQLite:
        return "NULL, ";

      case Dialect_PostgreSQL:
        return "DEFAULT, ";

      case Dialect_MSSQL:
        return "";

      default:
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_NotImplemented);
    }
  }


  // position counts from 1
  static std::string FormatPlaceholder(Dialect dialect, size_t position)
  {
    switch (dialect)
    {
      case Dialect_PostgreSQL:
        return "$" + std::to_string(position);

      case Dialect_MySQL:
      case Dialect_SQLite:
      case Dialect_MSSQL:
        return "?";

      default:
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_NotImplemented);
    }
  }


  Dialect GenericFormatter::GetDialect() const
  {
    if (autoincrementDialect_ != namedDialect_)
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    return namedDialect_;
  }


  void GenericFormatter::Format(std::string& target, const std::string& source, ValueType type)
  {
    if (source.empty())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
    }
    else if (source == AUTOINCREMENT)
    {
      // The marker is not recorded and takes no position, so on PostgreSQL the first name after it
      // still becomes $1.
      if (!parametersName_.empty())
      {
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls,
                                        "The AUTOINCREMENT argument must always be the first", true);
      }

      target = FormatAutoincrement(autoincrementDialect_);
    }
    else
    {
      // With two names recorded, the next becomes $3 on PostgreSQL and ? on the others; a repeated
      // name gets a new entry and position. The text is built before the pushes, so an unsupported
      // dialect throws with nothing recorded.
      std::string placeholder = FormatPlaceholder(namedDialect_, parametersName_.size() + 1);
      parametersName_.push_back(source);
      parametersType_.push_back(type);
      target = std::move(placeholder);
    }
  }


  const std::string& GenericFormatter::GetParameterName(size_t index) const
  {
    if (index >= parametersName_.size())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
    }

    return parametersName_[index];
  }


  ValueType GenericFormatter::GetParameterType(size_t index) const
  {
    if (index >= parametersType_.size())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange);
    }

    return parametersType_[index];
  }
}
