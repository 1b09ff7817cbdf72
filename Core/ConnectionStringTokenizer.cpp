#include "ConnectionStringTokenizer.h"

#include <strings.h>

namespace Tolvane
{
  namespace
  {
    const char BLANKS[] = " \t";

    std::string Trim(const std::string& text)
    {
      const size_t first = text.find_first_not_of(BLANKS);
      const size_t last = text.find_last_not_of(BLANKS);
      // Text of blanks alone has no first character to keep and gives an empty string.
      return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }
  }


  size_t FindEndOfConnectionStringValue(const std::string& text, size_t start)
  {
    size_t position = start;
    if (position < text.size() && text[position] == '{')
    {
      for (position++; position < text.size(); position++)
      {
        if (text[position] == '}')
        {
          // A doubled brace is a literal one, so both characters are stepped over and the value
          // goes on. In "{a}};b};c" the first ";" is part of the value and the second ends it.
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

    // Anything between the closing brace and the next ";" still belongs to the value. A brace that
    // is never closed makes the value run to the end of the text.
    const size_t end = text.find(';', position < text.size() ? position : text.size());
    return end == std::string::npos ? text.size() : end;
  }


  std::vector<ConnectionStringAttribute> TokenizeConnectionString(const std::string& connectionString)
  {
    std::vector<ConnectionStringAttribute> attributes;

    for (size_t position = 0; position < connectionString.size();)
    {
      const size_t equal = connectionString.find('=', position);
      const size_t separator = connectionString.find(';', position);
      // In "abc;Uid=x" the ";" comes before the "=", so "abc" is skipped instead of becoming part
      // of the keyword.
      if (equal == std::string::npos || (separator != std::string::npos && separator < equal))
      {
        // A piece without "=" holds no attribute
        position = (separator == std::string::npos ? connectionString.size() : separator + 1);
        continue;
      }

      // Blanks after "=" are skipped so that a brace behind them is recognised as the value's
      // first character. When nothing but blanks follows, the search starts right after the "="
      // and the trimmed value is empty.
      const size_t valueStart = connectionString.find_first_not_of(BLANKS, equal + 1);
      const size_t end =
          FindEndOfConnectionStringValue(connectionString, valueStart == std::string::npos ? equal + 1 : valueStart);
      attributes.push_back({ Trim(connectionString.substr(position, equal - position)),
                             Trim(connectionString.substr(equal + 1, end - equal - 1)) });
      // Steps over the ";". At the end of the text this lands one past the size, which ends the
      // loop.
      position = end + 1;
    }

    return attributes;
  }


  std::string JoinConnectionString(const std::vector<ConnectionStringAttribute>& attributes)
  {
    std::string text;
    for (const ConnectionStringAttribute& attribute : attributes)
    {
      text += (text.empty() ? "" : ";") + attribute.keyword + "=" + attribute.value;
    }
    return text;
  }


  std::string UnbraceConnectionStringValue(const std::string& value)
  {
    if (value.size() < 2 || value.front() != '{' || value.back() != '}')
    {
      return value;
    }

    std::string inner = value.substr(1, value.size() - 2);
    // Each pair loses one brace and the search resumes after the one kept, so it is not paired
    // again: "}}}}" becomes "}}", not "}".
    for (size_t position = inner.find("}}"); position != std::string::npos; position = inner.find("}}", position + 1))
    {
      inner.erase(position, 1);
    }
    return inner;
  }


  bool HasKeyword(const ConnectionStringAttribute& attribute, const std::string& keyword)
  {
    return strcasecmp(attribute.keyword.c_str(), keyword.c_str()) == 0;
  }


  std::string FindConnectionStringValue(const std::string& connectionString, const std::string& keyword)
  {
    std::string value;
    for (const ConnectionStringAttribute& attribute : TokenizeConnectionString(connectionString))
    {
      if (HasKeyword(attribute, keyword))
      {
        // No early exit, so a later attribute replaces an earlier one, even with an empty value:
        // "Uid=a;Uid=b" gives "b".
        value = UnbraceConnectionStringValue(attribute.value);
      }
    }
    return value;
  }
}
