/*
 * Sorts the words of a command line into positional arguments, options with a value and flags,
 * checked against the option table of one command, and prints the usage from that same table.
 * ParseArguments checks names, missing or unwanted values and the number of positional arguments,
 * but leaves the values as text. The getters at the end convert that text when a command calls
 * them, so a malformed number comes to light there and not while parsing. What does not fit is
 * thrown as UsageError. No state is kept between calls.
 */
#include "CommandLine.h"

#include "ToolError.h"

#include <limits>
#include <sstream>

namespace OdbcStorageTool
{
  namespace
  {
    // The match is exact, with no abbreviations. The pointer returned points into command.options,
    // so it is good for as long as the command is.
    const OptionSpec* FindOption(const Command& command, const std::string& word)
    {
      for (const OptionSpec& option : command.options)
      {
        if (word == option.name || (option.alias != nullptr && word == option.alias))
        {
          return &option;
        }
      }

      return nullptr;
    }


    // A lone "-" counts as positional. A negative number standing by itself looks like an option
    // and is refused as unknown.
    bool LooksLikeOption(const std::string& word)
    {
      return word.size() > 1 && word[0] == '-';
    }


    // The whole text as one number, nothing before or after it
    template <typename Number>
    bool ParseWhole(const std::string& text, Number& value)
    {
      std::istringstream stream(text);
      // With noskipws a leading blank fails the extraction, and the peek for the end refuses
      // trailing text: "12" passes, " 12", "12x" and "" do not.
      stream >> std::noskipws >> value;
      return !stream.fail() && stream.peek() == std::char_traits<char>::eof();
    }


    void CheckPositionalCount(const Command& command, size_t count)
    {
      if (count < command.minPositional || count > command.maxPositional)
      {
        throw UsageError(std::string("Wrong number of arguments for ") + command.name);
      }
    }
  }


  std::string Arguments::GetOption(const std::string& name, const std::string& defaultValue) const
  {
    auto found = options.find(name);
    return found == options.end() ? defaultValue : found->second;
  }


  Arguments ParseArguments(const Command& command, const std::vector<std::string>& words)
  {
    Arguments arguments;

    for (size_t i = 0; i < words.size(); i++)
    {
      const std::string& word = words[i];
      if (!LooksLikeOption(word))
      {
        arguments.positional.push_back(word);
        continue;
      }

      // "--name=value" as well as "--name value"
      const size_t equals = word.compare(0, 2, "--") == 0 ? word.find('=') : std::string::npos;
      // Without a "=" the position is npos and the whole word is the name. It is not looked for
      // after a single dash, so "-x=1" is looked up as it stands.
      const std::string name = word.substr(0, equals);
      const OptionSpec* option = FindOption(command, name);
      if (option == nullptr)
      {
        throw UsageError("Unknown option: " + name);
      }
      else if (option->valueName == nullptr && equals != std::string::npos)
      {
        throw UsageError("The option " + name + " takes no value");
      }
      else if (option->valueName == nullptr)
      {
        // Stored under the long name even when the alias was given, so HasFlag and GetOption must
        // be asked with the long name.
        arguments.flags.insert(option->name);
      }
      else if (equals != std::string::npos)
      {
        // "--type=" stores an empty value. An option given twice keeps its last value.
        arguments.options[option->name] = word.substr(equals + 1);
      }
      else if (i + 1 == words.size())
      {
        throw UsageError("Missing value after " + word);
      }
      else
      {
        // The next word is consumed unseen by LooksLikeOption, which is how "--type -3" can pass a
        // negative number.
        arguments.options[option->name] = words[++i];
      }
    }

    CheckPositionalCount(command, arguments.positional.size());
    return arguments;
  }


  bool AsksForHelp(const std::vector<std::string>& words)
  {
    for (const std::string& word : words)
    {
      // Matches at any position, even where ParseArguments would take the word as the value of an
      // option.
      if (word == "--help" || word == "-h")
      {
        return true;
      }
    }

    return false;
  }


  std::string FormatUsage(const Command& command)
  {
    std::string usage = std::string(command.name) + " " + command.operands;
    for (const OptionSpec& option : command.options)
    {
      usage += std::string(" [") + (option.alias == nullptr ? option.name : option.alias) +
               (option.valueName == nullptr ? "" : std::string(" ") + option.valueName) + "]";
    }
    return usage;
  }


  void PrintUsage(std::ostream& stream, const Command& command, const char* program)
  {
    stream << "Usage: " << program << " " << FormatUsage(command) << std::endl
           << std::endl
           << command.summary << std::endl;

    if (!command.options.empty())
    {
      stream << std::endl << "Options:" << std::endl;
    }

    for (const OptionSpec& option : command.options)
    {
      std::string synopsis = option.alias == nullptr ? option.name : std::string(option.alias) + ", " + option.name;
      if (option.valueName != nullptr)
      {
        synopsis += std::string(" ") + option.valueName;
      }

      // Descriptions start in one column: "--type N" has 8 characters and gets 16 blanks, while a
      // synopsis of 24 or more gets a single one.
      stream << "  " << synopsis << std::string(synopsis.size() < 24 ? 24 - synopsis.size() : 1, ' ')
             << option.description << std::endl;
    }

    stream << std::endl;
    PrintExitStatuses(stream);
  }


  int32_t GetContentType(const Arguments& arguments)
  {
    const std::string text = arguments.GetOption("--type", "1");
    long long value = 0;
    // Read as long long so that 3000000000 parses and then fails the range check, instead of being
    // cut down to 32 bits.
    if (!ParseWhole(text, value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
    {
      throw UsageError("The content type of --type must be an integer from " +
                       std::to_string(std::numeric_limits<int32_t>::min()) + " to " +
                       std::to_string(std::numeric_limits<int32_t>::max()) + ", not \"" + text + "\"");
    }

    return static_cast<int32_t>(value);
  }


  unsigned int GetFileMode(const Arguments& arguments)
  {
    const std::string text = arguments.GetOption(MODE_OPTION.name, "600");
    std::istringstream stream(text);
    unsigned int mode = 0;
    // Read in base 8: "600" becomes 384, which is 0600. "8" is no octal digit and fails, and
    // "1000" is 512, above the 511 of 0777.
    stream >> std::oct >> std::noskipws >> mode;
    if (stream.fail() || stream.peek() != std::char_traits<char>::eof() || mode > 0777)
    {
      throw UsageError("The permissions of --mode must be octal, 0 to 777, not \"" + text + "\"");
    }
    return mode;
  }


  unsigned int GetCount(const Arguments& arguments, const std::string& name, unsigned int maximum)
  {
    const std::string text = arguments.GetOption(name, "0");
    unsigned long long value = 0;
    // The digits are checked first because extracting an unsigned number accepts "-1" and wraps it
    // round. Empty text passes that check but fails in ParseWhole.
    if (text.find_first_not_of("0123456789") != std::string::npos || !ParseWhole(text, value) || value > maximum)
    {
      throw UsageError(name + " must be a whole number from 0 to " + std::to_string(maximum) + ", not \"" + text +
                       "\"");
    }
    return static_cast<unsigned int>(value);
  }


  double GetSeconds(const Arguments& arguments, const std::string& name, double defaultValue)
  {
    const std::string text = arguments.GetOption(name, "");
    double value = defaultValue;
    // An absent option and an empty value both give the default. Fractions such as "0.5" are
    // accepted, negative numbers are not.
    if (!text.empty() && (!ParseWhole(text, value) || value < 0))
    {
      throw UsageError(name + " must be a number of seconds, not \"" + text + "\"");
    }

    return value;
  }
}
