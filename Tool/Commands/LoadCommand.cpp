/*
 * Runs the plug-in through one start and finalization and prints what can be seen of it from the
 * host's side. RunLoad prints in the order of events: the log and result of the start, the
 * properties and storage callbacks that the host services recorded, then the log of the
 * finalization. A start that fails does not cut this short; it decides the exit status at the end.
 */
#include "LoadCommand.h"

#include <Tool/LogLines.h>
#include <Tool/PluginSession.h>
#include <Tool/ToolError.h>

namespace OdbcStorageTool
{
  namespace
  {
    const char* GetPropertyName(int32_t property)
    {
      // One property has a name here; PrintProperties adds the number as well, so that an unknown
      // one can still be told from another.
      return property == PluginProperty_Description ? "description" : "unknown property";
    }


    void PrintLog(Console& console, const std::vector<TolvaneHost::LogEntry>& log)
    {
      for (const TolvaneHost::LogEntry& entry : log)
      {
        console.Line(FormatLine(entry));
      }
    }


    void PrintProperties(Console& console, const TolvaneHost::HostServices& services)
    {
      for (const TolvaneHost::PropertyEntry& property : services.GetProperties())
      {
        console.Line("Property " + std::string(GetPropertyName(property.property)) + " (" +
                     std::to_string(property.property) + ") of " + property.plugin + ": " + property.value);
      }
    }


    void PrintRegistrations(Console& console, const TolvaneHost::HostServices& services)
    {
      const std::vector<TolvaneHost::StorageRegistration> registrations = services.GetRegistrations();
      if (registrations.empty())
      {
        console.Line("No storage area registered");
      }

      for (const TolvaneHost::StorageRegistration& registration : registrations)
      {
        // Pairs each callback's label with whether the plug-in supplied it. The order here is the
        // order printed: with create, readWhole and remove set, the line ends in "with: [create]
        // [read whole] [remove]".
        const std::pair<const char*, bool> callbacks[] = {
          { "create", registration.create != nullptr },
          { "read", registration.read != nullptr },
          { "free", registration.free != nullptr },
          { "read whole", registration.readWhole != nullptr },
          { "read range", registration.readRange != nullptr },
          { "remove", registration.remove != nullptr },
        };

        std::string line = "Storage area registered through service " + std::to_string(registration.service) + " with:";
        for (const auto& callback : callbacks)
        {
          if (callback.second)
          {
            line += std::string(" [") + callback.first + "]";
          }
        }
        console.Line(line);
      }

      // Reported whether or not a storage area was registered.
      for (int32_t service : services.GetUnknownServices())
      {
        console.Line("Unknown service invoked: " + std::to_string(service));
      }
    }


    int RunLoad(const Arguments& arguments, Console& console)
    {
      const ConfigurationFile configuration = ReadConfiguration(arguments.positional[0], console);
      PluginSession session(configuration, arguments, console);
      // Set ahead of Start, whose log PrintLog prints below.
      session.SetEchoesLog(false); // every line is printed anyway
      console.Line("Loaded " + session.DescribePlugin() + " with host version " + session.GetHostVersion());

      // Read again after Finalize, for the exit status, so it must stay valid until the return.
      const Startup& startup = session.Start();
      PrintLog(console, startup.log);
      console.Line("Initialization returned " + std::to_string(startup.result));

      PrintProperties(console, session.GetServices());
      PrintRegistrations(console, session.GetServices());

      // Finalized by hand, not left to the end of the scope, because the log it returns is part of
      // the output.
      PrintLog(console, session.Finalize());
      return startup.result == 0 ? 0 : EXIT_FAILED;
    }
  }


  const Command& GetLoadCommand()
  {
    static const Command command = {
      "load",
      "CONFIG",
      "Initializes the plug-in with the configuration file CONFIG, prints what it logs,\npublishes and registers, then finalizes it. The host version is \"mainline\"\nunless given as \"x.y.z\".",
      1,
      1,
      WithSessionOptions({}),
      &RunLoad
    };
    return command;
  }
}
