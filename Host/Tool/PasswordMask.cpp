#include "PasswordMask.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace OdbcStorageTool
{
  namespace
  {
    const char MASK[] = "***";

    std::string Trim(const std::string& text)
    {
      const size_t first = text.find_first_not_of(" \t");
      const size_t last = text.find_last_not_of(" \t");
      return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }


    bool IsPasswordKeyword(std::string keyword)
    {
      keyword = Trim(keyword);
      std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return keyword == "pwd" || keyword == "password";
    }


    // Where the value starting at "start" ends: at its ";" or the end of the
    // text; a braced value may hold ";", and "}}" inside braces stands for "}".
    size_t FindEndOfValue(const std::string& text,
                          size_t start)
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


    void ReplaceAll(std::string& text,
                    const std::string& secret)
    {
      for (size_t position = text.find(secret); position != std::string::npos;
           position = text.find(secret, position + sizeof(MASK) - 1))
      {
        text.replace(position, secret.size(), MASK);
      }
    }
  }


  std::vector<std::string> FindPasswords(const std::string& connectionString)
  {
    std::vector<std::string> passwords;

    for (size_t position = 0; position < connectionString.size(); )
    {
      const size_t equal = connectionString.find('=', position);
      const size_t separator = connectionString.find(';', position);
      if (equal == std::string::npos || (separator != std::string::npos && separator < equal))
      {
        position = (separator == std::string::npos ? connectionString.size() : separator + 1);
        continue;
      }

      const size_t end = FindEndOfValue(connectionString, equal + 1);
      const std::string value = Trim(connectionString.substr(equal + 1, end - equal - 1));
      if (IsPasswordKeyword(connectionString.substr(position, equal - position)) && !value.empty())
      {
        passwords.push_back(value);
        passwords.push_back(Unbrace(value));
      }

      position = end + 1;
    }

    return passwords;
  }


  std::string MaskPasswords(const std::string& text,
                            const std::vector<std::string>& passwords)
  {
    // Longest first, so that a password inside another leaves no piece of the longer one
    std::vector<std::string> secrets(passwords);
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

    std::string masked = text;
    for (const std::string& secret : secrets)
    {
      if (!secret.empty())
      {
        ReplaceAll(masked, secret);
      }
    }

    static const std::regex assignment("(^|[^A-Za-z0-9_])(pwd|password)(\\s*=\\s*)(\\{(?:[^}]|\\}\\})*\\}?|[^;\\r\\n]*)",
                                       std::regex::ECMAScript | std::regex::icase);
    return std::regex_replace(masked, assignment, std::string("$1$2$3") + MASK);
  }
}
