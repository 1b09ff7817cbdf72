#include "OdbcConnectionString.h"

#include <Core/Toolbox.h>

#include <boost/lexical_cast.hpp>

#include <strings.h>

#include <vector>

namespace TolvaneDatabases
{
  bool ParseThreePartsVersion(unsigned int& major, const std::string& version)
  {
    std::vector<std::string> parts;
    Tolvane::Toolbox::TokenizeString(parts, version, '.');
    if (parts.size() != 3)
    {
      return false;
    }

    int32_t value = 0;
    if (!boost::conversion::try_lexical_convert(parts[0], value) || value < 0)
    {
      return false;
    }

    major = static_cast<unsigned int>(value);
    return true;
  }


  namespace
  {
    std::string Trim(const std::string& text)
    {
      const size_t first = text.find_first_not_of(" \t");
      const size_t last = text.find_last_not_of(" \t");
      return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }


    // Where the value starting at "start" ends: at its ";" or the end of the text
    size_t FindEndOfValue(const std::string& text, size_t start)
    {
      size_t position = text.find_first_not_of(" \t", start);
      if (position != std::string::npos && text[position] == '{')
      {
        for (position++; position < text.size(); position++)
        {
          if (text[position] == '}')
          {
            if (position + 1 < text.size() && text[position + 1] == '}')
            {
              position++;
            }
            else
            {
              break;
            }
          }
        }
      }

      const size_t end = text.find(';', position == std::string::npos ? text.size() : position);
      return end == std::string::npos ? text.size() : end;
    }
  }


  std::vector<ConnectionStringEntry> SplitConnectionString(const std::string& connectionString)
  {
    std::vector<ConnectionStringEntry> entries;

    for (size_t position = 0; position < connectionString.size();)
    {
      const size_t equal = connectionString.find('=', position);
      const size_t separator = connectionString.find(';', position);
      if (equal == std::string::npos || (separator != std::string::npos && separator < equal))
      {
        position = (separator == std::string::npos ? connectionString.size() : separator + 1);
        continue;
      }

      const size_t end = FindEndOfValue(connectionString, equal + 1);
      entries.push_back({ Trim(connectionString.substr(position, equal - position)),
                          Trim(connectionString.substr(equal + 1, end - equal - 1)) });
      position = end + 1;
    }

    return entries;
  }


  std::string Unbrace(const std::string& value)
  {
    if (value.size() < 2 || value.front() != '{' || value.back() != '}')
    {
      return value;
    }

    std::string inner = value.substr(1, value.size() - 2);
    for (size_t position = inner.find("}}"); position != std::string::npos; position = inner.find("}}", position + 1))
    {
      inner.erase(position, 1);
    }
    return inner;
  }


  bool IsKeyword(const ConnectionStringEntry& entry, const std::string& keyword)
  {
    return strcasecmp(entry.keyword.c_str(), keyword.c_str()) == 0;
  }


  std::string FindConnectionStringValue(const std::string& connectionString, const std::string& keyword)
  {
    std::string value;
    for (const ConnectionStringEntry& entry : SplitConnectionString(connectionString))
    {
      if (IsKeyword(entry, keyword))
      {
        value = Unbrace(entry.value);
      }
    }
    return value;
  }
}
