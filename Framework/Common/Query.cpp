/*
 * Splits an SQL template into an ordered list of text and parameter tokens, then rebuilds the
 * statement with each parameter replaced by what the formatter writes. The constructors do the
 * parsing; SetType() can then move a parameter from its initial ValueType_Null to another type,
 * which Format() hands to the formatter with each occurrence.
 */
#include "Query.h"

#include <Core/TolvaneException.h>

#include <boost/regex.hpp>

namespace TolvaneDatabases
{
  static Tolvane::TolvaneException MakeInexistentParameter(const std::string& parameter)
  {
    return Tolvane::TolvaneException(Tolvane::ErrorCode_InexistentItem,
                                     "Inexistent parameter in a SQL query: " + parameter, true);
  }


  Query::Query(const std::string& sql) :
    readOnly_(false)
  {
    Setup(sql);
  }


  Query::Query(const std::string& sql, bool readOnly) :
    readOnly_(readOnly)
  {
    Setup(sql);
  }


  void Query::Setup(const std::string& sql)
  {
    // Perl syntax with default options: "." also matches a line break
    static const boost::regex PARAMETER("\\$\\{(.*?)\\}");

    std::string::const_iterator last = sql.begin();

    // The lazy group stops at the first "}": "a=${x} AND b=${x}" gives the tokens "a=", x, " AND
    // b=", x, and a single entry in parameters_. A "${" with no "}" after it stays text.
    for (boost::sregex_iterator match(sql.begin(), sql.end(), PARAMETER), end; match != end; ++match)
    {
      // No text token is made for a parameter at the very start or right after another one.
      if ((*match)[0].first != last)
      {
        tokens_.emplace_back(new Token(false, std::string(last, (*match)[0].first)));
      }

      const std::string parameter = (*match)[1].str();
      tokens_.emplace_back(new Token(true, parameter));
      parameters_[parameter] = ValueType_Null;

      last = (*match)[0].second;
    }

    if (last != sql.end())
    {
      tokens_.emplace_back(new Token(false, std::string(last, sql.end())));
    }
  }


  bool Query::HasParameter(const std::string& parameter) const
  {
    return parameters_.find(parameter) != parameters_.end();
  }


  ValueType Query::GetType(const std::string& parameter) const
  {
    std::map<std::string, ValueType>::const_iterator found = parameters_.find(parameter);
    if (found == parameters_.end())
    {
      throw MakeInexistentParameter(parameter);
    }

    return found->second;
  }


  void Query::SetType(const std::string& parameter, ValueType type)
  {
    std::map<std::string, ValueType>::iterator found = parameters_.find(parameter);
    if (found == parameters_.end())
    {
      throw MakeInexistentParameter(parameter);
    }

    found->second = type;
  }


  // Calls the formatter once per occurrence, in textual order, so a repeated name is formatted
  // again and a formatter can number its placeholders.
  void Query::Format(std::string& result, IParameterFormatter& formatter) const
  {
    result.clear();

    for (const std::unique_ptr<Token>& token : tokens_)
    {
      if (token->IsParameter())
      {
        std::string placeholder;
        formatter.Format(placeholder, token->GetContent(), GetType(token->GetContent()));
        result += placeholder;
      }
      else
      {
        result += token->GetContent();
      }
    }
  }
}
