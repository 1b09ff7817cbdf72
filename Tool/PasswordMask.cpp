#include "PasswordMask.h"

#include <Core/ConnectionStringTokenizer.h>
#include <Core/PasswordMask.h>

#include <algorithm>

namespace OdbcStorageTool
{
  namespace
  {
    // Whether the occurrence of the secret at this position is the password, not a piece of other text
    bool StandsAsPassword(const std::string& text, size_t position, const std::string& secret)
    {
      const char before = (position > 0 ? text[position - 1] : '\0');
      const size_t end = position + secret.size();
      const char after = (end < text.size() ? text[end] : '\0');
      if (secret.size() < MIN_SAFELY_MASKED_PASSWORD)
      {
        return (before == '\'' || before == '"') && after == before;
      }

      using Tolvane::IsWordCharacter;
      return !(IsWordCharacter(secret.front()) && IsWordCharacter(before)) &&
             !(IsWordCharacter(secret.back()) && IsWordCharacter(after));
    }


    void ReplaceWhereItStandsAsPassword(std::string& text, const std::string& secret)
    {
      for (size_t position = text.find(secret); position != std::string::npos; position = text.find(secret, position))
      {
        if (StandsAsPassword(text, position, secret))
        {
          text.replace(position, secret.size(), Tolvane::PASSWORD_MASK);
          position += sizeof(Tolvane::PASSWORD_MASK) - 1;
        }
        else
        {
          position++;
        }
      }
    }
  }


  std::vector<std::string> FindPasswords(const std::string& connectionString)
  {
    std::vector<std::string> passwords;
    for (const Tolvane::ConnectionStringAttribute& attribute : Tolvane::TokenizeConnectionString(connectionString))
    {
      if ((Tolvane::HasKeyword(attribute, "pwd") || Tolvane::HasKeyword(attribute, "password")) &&
          !attribute.value.empty())
      {
        passwords.push_back(attribute.value);
        passwords.push_back(Tolvane::UnbraceConnectionStringValue(attribute.value));
      }
    }
    return passwords;
  }


  std::string MaskPasswords(const std::string& text, const std::vector<std::string>& passwords)
  {
    // Longest first, so that a password inside another leaves no piece of the longer one
    std::vector<std::string> secrets(passwords);
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

    // The values of the keywords first: what is left of a password is then elsewhere
    std::string masked = Tolvane::MaskPasswords(text);
    for (const std::string& secret : secrets)
    {
      if (!secret.empty())
      {
        ReplaceWhereItStandsAsPassword(masked, secret);
      }
    }
    return masked;
  }
}
