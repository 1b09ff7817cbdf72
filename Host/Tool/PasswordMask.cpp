#include "PasswordMask.h"

#include "ConnectionString.h"

#include <algorithm>
#include <regex>

namespace OdbcStorageTool
{
  namespace
  {
    const char MASK[] = "***";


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
    for (const ConnectionStringEntry& entry : SplitConnectionString(connectionString))
    {
      if ((IsKeyword(entry, "pwd") || IsKeyword(entry, "password")) && !entry.value.empty())
      {
        passwords.push_back(entry.value);
        passwords.push_back(Unbrace(entry.value));
      }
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
