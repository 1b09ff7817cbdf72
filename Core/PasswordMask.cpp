#include "PasswordMask.h"

#include "ConnectionStringTokenizer.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace Tolvane
{
  bool IsWordCharacter(char c)
  {
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
  }


  namespace
  {
    size_t SkipBlanks(const std::string& text, size_t position, bool anyBlank)
    {
      while (position < text.size() && (anyBlank ? isspace(static_cast<unsigned char>(text[position])) != 0 :
                                                   text[position] == ' ' || text[position] == '\t'))
      {
        position++;
      }
      return position;
    }


    // Where the value of a password assignment starting at "position" begins, or npos
    size_t FindPasswordValue(const std::string& text, size_t position)
    {
      if (position > 0 && IsWordCharacter(text[position - 1]))
      {
        return std::string::npos;
      }

      for (const char* keyword : { "password", "pwd" })
      {
        const size_t length = strlen(keyword);
        if (text.size() - position < length || strncasecmp(text.c_str() + position, keyword, length) != 0)
        {
          continue;
        }

        const size_t equal = SkipBlanks(text, position + length, true);
        if (equal < text.size() && text[equal] == '=')
        {
          // Only spaces and tabs are kept after it: any other character may be the password's
          return SkipBlanks(text, equal + 1, false);
        }
      }

      return std::string::npos;
    }
  }


  std::string MaskPasswords(const std::string& text)
  {
    std::string masked;
    size_t copied = 0;
    size_t position = 0;
    while (position < text.size())
    {
      const size_t value = FindPasswordValue(text, position);
      if (value == std::string::npos)
      {
        position++;
      }
      else
      {
        masked.append(text, copied, value - copied);
        masked += PASSWORD_MASK;
        position = copied = FindEndOfConnectionStringValue(text, value);
      }
    }

    masked.append(text, copied, std::string::npos);
    return masked;
  }
}
