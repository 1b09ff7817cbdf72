#include "OdbcConnectionString.h"

#include <Core/Toolbox.h>

#include <boost/lexical_cast.hpp>

#include <cctype>
#include <vector>

namespace TolvaneDatabases
{
  static const char* const PASSWORD_MASK = "***";


  static bool IsPasswordKeyword(const std::string& keyword)
  {
    std::string lower;
    Tolvane::Toolbox::ToLowerCase(lower, Tolvane::Toolbox::StripSpaces(keyword));
    return lower == "pwd" || lower == "password";
  }


  // The end of a value that starts at "start": its ";", or the end of the text.
  // A braced value may hold ";", and "}}" inside braces stands for "}".
  static size_t FindEndOfValue(const std::string& connectionString,
                               size_t start)
  {
    size_t position = start;
    while (position < connectionString.size() &&
           isspace(static_cast<unsigned char>(connectionString[position])))
    {
      position++;
    }

    if (position < connectionString.size() &&
        connectionString[position] == '{')
    {
      position++;
      while (position < connectionString.size())
      {
        if (connectionString[position] != '}')
        {
          position++;
        }
        else if (position + 1 < connectionString.size() &&
                 connectionString[position + 1] == '}')
        {
          position += 2;
        }
        else
        {
          break;
        }
      }
    }

    const size_t end = connectionString.find(';', position);
    return (end == std::string::npos ? connectionString.size() : end);
  }


  std::string MaskPasswords(const std::string& connectionString)
  {
    std::string masked;

    size_t position = 0;
    while (position < connectionString.size())
    {
      const size_t separator = connectionString.find(';', position);
      const size_t equal = connectionString.find('=', position);

      size_t end;
      if (equal == std::string::npos ||
          (separator != std::string::npos && separator < equal))
      {
        end = (separator == std::string::npos ? connectionString.size() : separator);
        masked += connectionString.substr(position, end - position);
      }
      else
      {
        const std::string keyword = connectionString.substr(position, equal - position);
        end = FindEndOfValue(connectionString, equal + 1);
        masked += (IsPasswordKeyword(keyword) ?
                   keyword + "=" + PASSWORD_MASK :
                   connectionString.substr(position, end - position));
      }

      if (end < connectionString.size())
      {
        masked += ';';
      }

      position = end + 1;
    }

    return masked;
  }


  bool ParseThreePartsVersion(unsigned int& major,
                                     const std::string& version)
  {
    std::vector<std::string> parts;
    Tolvane::Toolbox::TokenizeString(parts, version, '.');
    if (parts.size() != 3)
    {
      return false;
    }

    int32_t value = 0;
    if (!boost::conversion::try_lexical_convert(parts[0], value) ||
        value < 0)
    {
      return false;
    }

    major = static_cast<unsigned int>(value);
    return true;
  }
}
