/*
 * Collects the passwords of a connection string and blanks them out of text to be printed.
 * MaskPasswords first replaces the known values, then lets the core's function treat what follows
 * a password keyword.
 */
#include "PasswordMask.h"

#include "ConnectionString.h"

#include <Core/PasswordMask.h>

#include <algorithm>

namespace OdbcStorageTool
{
  namespace
  {
    void ReplaceAll(std::string& text, const std::string& secret)
    {
      for (size_t position = text.find(secret); position != std::string::npos;
           position = text.find(secret, position + sizeof(Tolvane::PASSWORD_MASK) - 1))
      {
        text.replace(position, secret.size(), Tolvane::PASSWORD_MASK);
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
        // Both forms are needed: PWD={a;b} yields "{a;b}" and "a;b", and a message may quote
        // either.
        passwords.push_back(entry.value);
        passwords.push_back(Unbrace(entry.value));
      }
    }
    return passwords;
  }


  std::string MaskPasswords(const std::string& text, const std::vector<std::string>& passwords)
  {
    // Longest first, so that a password inside another leaves no piece of the longer one
    std::vector<std::string> secrets(passwords);
    // With "abc" before "abcdef", the text "abcdef" would become "***def".
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

    std::string masked = text;
    for (const std::string& secret : secrets)
    {
      // An empty secret would match at every position, and ReplaceAll would insert masks without
      // end.
      if (!secret.empty())
      {
        ReplaceAll(masked, secret);
      }
    }

    return Tolvane::MaskPasswords(masked);
  }
}
