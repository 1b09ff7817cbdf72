// odbc-storage-tool: drives the ODBC storage plug-in from the command line,
// through the substitute host, as the imaging server would.

#include "PluginHost.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
  const char* const PROGRAM = "odbc-storage-tool";

  const int EXIT_FAILED = 1;
  const int EXIT_USAGE = 2;

  struct Arguments
  {
    std::vector<std::string>            positional;
    std::map<std::string, std::string>  options;    // "--name" -> value

    std::string GetOption(const std::string& name,
                          const std::string& defaultValue) const
    {
      auto found = options.find(name);
      return found == options.end() ? defaultValue : found->second;
    }
  };

  struct Subcommand
  {
    const char*            name;
    const char*            usage;        // what follows the name
    const char*            summary;
    size_t                 positionalCount;
    std::set<std::string>  options;
    int                  (*run) (const Arguments& arguments);
  };


  class UsageError : public std::runtime_error
  {
  public:
    using std::runtime_error::runtime_error;
  };


  // Next to the program in the build tree first, then where it is installed
  std::string FindDefaultPlugin()
  {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
    {
      const std::filesystem::path candidate =
        (program.parent_path() / ODBC_STORAGE_PLUGIN_BUILD_PATH).lexically_normal();
      if (std::filesystem::exists(candidate, error))
      {
        return candidate.string();
      }
    }

    return ODBC_STORAGE_PLUGIN_INSTALL_PATH;
  }


  const char* GetPropertyName(int32_t property)
  {
    return property == PluginProperty_Description ? "description" : "unknown property";
  }


  void PrintProperties(const TolvaneHost::HostServices& services)
  {
    for (const TolvaneHost::PropertyEntry& property : services.GetProperties())
    {
      std::cout << "Property " << GetPropertyName(property.property) << " (" << property.property
                << ") of " << property.plugin << ": " << property.value << std::endl;
    }
  }


  void PrintRegistrations(const TolvaneHost::HostServices& services)
  {
    const std::vector<TolvaneHost::StorageRegistration> registrations = services.GetRegistrations();
    if (registrations.empty())
    {
      std::cout << "No storage area registered" << std::endl;
    }

    for (const TolvaneHost::StorageRegistration& registration : registrations)
    {
      const std::pair<const char*, bool> callbacks[] = {
        { "create", registration.create != nullptr },
        { "read", registration.read != nullptr },
        { "free", registration.free != nullptr },
        { "read whole", registration.readWhole != nullptr },
        { "read range", registration.readRange != nullptr },
        { "remove", registration.remove != nullptr },
      };

      std::cout << "Storage area registered through service " << registration.service << " with:";
      for (const auto& callback : callbacks)
      {
        if (callback.second)
        {
          std::cout << " [" << callback.first << "]";
        }
      }
      std::cout << std::endl;
    }

    for (int32_t service : services.GetUnknownServices())
    {
      std::cout << "Unknown service invoked: " << service << std::endl;
    }
  }


  int RunLoad(const Arguments& arguments)
  {
    TolvaneHost::PluginHost host(arguments.GetOption("--host-version", "mainline"));
    host.GetServices().LoadConfigurationFile(arguments.positional[0]);
    host.GetServices().SetEcho(TolvaneHost::Echo::StandardOutput);

    host.Load(arguments.GetOption("--plugin", FindDefaultPlugin()));
    std::cout << "Loaded " << host.GetPluginName() << " " << host.GetPluginVersion()
              << " with host version " << host.GetServices().GetHostVersion() << std::endl;

    const int32_t result = host.Initialize();
    std::cout << "Initialization returned " << result << std::endl;

    PrintProperties(host.GetServices());
    PrintRegistrations(host.GetServices());

    host.Finalize();
    return result == 0 ? 0 : EXIT_FAILED;
  }


  const std::vector<Subcommand>& GetSubcommands()
  {
    static const std::vector<Subcommand> subcommands = {
      { "load", "CONFIG [--host-version V] [--plugin PATH]",
        "Initializes the plug-in with the configuration file CONFIG, prints what it logs,\n"
        "publishes and registers, then finalizes it. The host version is \"mainline\"\n"
        "unless given as \"x.y.z\".",
        1, { "--host-version", "--plugin" }, &RunLoad },
    };

    return subcommands;
  }


  void PrintUsage(std::ostream& stream)
  {
    stream << "Usage: " << PROGRAM << " COMMAND ARGUMENTS" << std::endl
           << "       " << PROGRAM << " COMMAND --help" << std::endl
           << std::endl << "Commands:" << std::endl;

    for (const Subcommand& subcommand : GetSubcommands())
    {
      stream << "  " << subcommand.name << " " << subcommand.usage << std::endl;
    }

    stream << std::endl << "The plug-in is " << FindDefaultPlugin() << " unless given with --plugin." << std::endl;
  }


  void PrintUsage(std::ostream& stream,
                  const Subcommand& subcommand)
  {
    stream << "Usage: " << PROGRAM << " " << subcommand.name << " " << subcommand.usage << std::endl
           << std::endl << subcommand.summary << std::endl;
  }


  const Subcommand& FindSubcommand(const std::string& name)
  {
    for (const Subcommand& subcommand : GetSubcommands())
    {
      if (name == subcommand.name)
      {
        return subcommand;
      }
    }

    throw UsageError("Unknown command: " + name);
  }


  Arguments ParseArguments(const Subcommand& subcommand,
                           const std::vector<std::string>& words)
  {
    Arguments arguments;

    for (size_t i = 0; i < words.size(); i++)
    {
      const std::string& word = words[i];
      if (word.compare(0, 2, "--") != 0)
      {
        arguments.positional.push_back(word);
      }
      else if (subcommand.options.count(word) == 0)
      {
        throw UsageError("Unknown option: " + word);
      }
      else if (i + 1 == words.size())
      {
        throw UsageError("Missing value after " + word);
      }
      else
      {
        arguments.options[word] = words[++i];
      }
    }

    if (arguments.positional.size() != subcommand.positionalCount)
    {
      throw UsageError(std::string("Wrong number of arguments for ") + subcommand.name);
    }

    return arguments;
  }


  bool AsksForHelp(const std::vector<std::string>& words)
  {
    for (const std::string& word : words)
    {
      if (word == "--help" || word == "-h")
      {
        return true;
      }
    }

    return false;
  }


  int Run(const std::vector<std::string>& words)
  {
    if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help")
    {
      PrintUsage(words.empty() ? std::cerr : std::cout);
      return words.empty() ? EXIT_USAGE : 0;
    }

    const Subcommand& subcommand = FindSubcommand(words[0]);
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (AsksForHelp(rest))
    {
      PrintUsage(std::cout, subcommand);
      return 0;
    }

    try
    {
      return subcommand.run(ParseArguments(subcommand, rest));
    }
    catch (UsageError& e)
    {
      std::cerr << PROGRAM << ": " << e.what() << std::endl << std::endl;
      PrintUsage(std::cerr, subcommand);
      return EXIT_USAGE;
    }
  }
}


int main(int argc, char* argv[])
{
  try
  {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  }
  catch (UsageError& e)
  {
    std::cerr << PROGRAM << ": " << e.what() << std::endl << std::endl;
    PrintUsage(std::cerr);
    return EXIT_USAGE;
  }
  catch (std::exception& e)
  {
    std::cerr << PROGRAM << ": " << e.what() << std::endl;
    return EXIT_FAILED;
  }
}
