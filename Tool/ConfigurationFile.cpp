/*
 * Loads the configuration file and gathers what is wrong with its "Odbc" section before a plug-in
 * is started with it. The constructor throws a ToolError when the file cannot be read or is not a
 * JSON object; problems inside a readable object are collected in lists instead, for the caller to
 * report. The text is kept beside the settings read from it, and WithConnections makes a changed
 * copy in which both must agree.
 */
#include "ConfigurationFile.h"

#include "ConnectionAdvice.h"
#include "LogsToHost.h"
#include "ToolError.h"

#include <Core/TolvaneException.h>
#include <Framework/Plugins/StorageAreaKeys.h>
#include <Host/HostServices.h>

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace OdbcStorageTool
{
  namespace
  {
    std::string ReadText(const std::string& path)
    {
      std::error_code ignored;
      // Asked first because opening a directory as a stream can succeed and fail only at the read.
      // The error code overload does not throw: a path that does not exist gives false, and the
      // open below reports it.
      if (std::filesystem::is_directory(path, ignored))
      {
        throw ToolError(path + ": is a directory, not a configuration file", EXIT_CONFIGURATION);
      }

      std::ifstream file(path, std::ios::binary);
      if (!file)
      {
        throw ToolError(path + ": cannot read the configuration file: " + std::strerror(errno), EXIT_CONFIGURATION);
      }

      std::ostringstream content;
      content << file.rdbuf();
      // Tests the input stream, not content: an empty file sets the fail bit of content alone, and
      // gives an empty text that Parse then refuses.
      if (file.bad())
      {
        throw ToolError(path + ": cannot read the configuration file", EXIT_CONFIGURATION);
      }

      return content.str();
    }


    // As strict as the reader of the plug-in, which takes comments but no trailing comma
    Json::Value Parse(const std::string& path, const std::string& text)
    {
      Json::CharReaderBuilder builder;
      builder["allowComments"] = true;
      builder["allowTrailingCommas"] = false;
      const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());

      Json::Value root;
      std::string errors;
      if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
      {
        // "* Line 3, Column 1\n  Missing ',' or '}' ..." on one line
        std::string message = path + ": the configuration file is not JSON";
        std::istringstream lines(errors);
        for (std::string line; std::getline(lines, line);)
        {
          const size_t start = line.find_first_not_of("* ");
          if (start != std::string::npos)
          {
            message += ": " + line.substr(start);
          }
        }
        throw ToolError(message, EXIT_CONFIGURATION);
      }

      // Needed because a bare array or number is also accepted by the reader, while the code below
      // looks up members by name.
      if (!root.isObject())
      {
        throw ToolError(path + ": the configuration file is JSON but not an object ({ ... })", EXIT_CONFIGURATION);
      }

      return root;
    }


    const char* DescribeKind(const Json::Value& value)
    {
      switch (value.type())
      {
        case Json::nullValue:
          return "null";
        case Json::booleanValue:
          return "a Boolean";
        case Json::stringValue:
          return "a string";
        case Json::arrayValue:
          return "an array";
        // Covers signed, unsigned and real numbers. An object would end here too, so callers must
        // rule it out first, as FindSectionMistake does.
        default:
          return "a number";
      }
    }


    // The plug-in starts no storage area without an object named exactly "Odbc", and says so only as a warning
    std::string FindSectionMistake(const std::string& path, const Json::Value& root)
    {
      // find gives a null pointer for a missing section and a value for one written as null, two
      // cases that get different messages.
      const Json::Value* odbc = root.find("Odbc", "Odbc" + 4);
      if (odbc != nullptr && !odbc->isObject())
      {
        return path + ": \"Odbc\" is " + DescribeKind(*odbc) +
               ", not a section ({ ... }): the plug-in ignores it and the server keeps its own storage";
      }

      // Near misses matter only when no "Odbc" exists, and the first one found is reported. A file
      // with neither gives an empty text, so it is not counted as a mistake here.
      for (const std::string& name : root.getMemberNames())
      {
        if (odbc == nullptr && TolvaneDatabases::IsNearMiss(name, "Odbc"))
        {
          return path + ": there is no \"Odbc\" section, but a section \"" + name +
                 "\": the name must be \"Odbc\" exactly, else the server keeps its own storage";
        }
      }
      return "";
    }


    // The plug-in's own reader of the section, logging to a host of the tool's
    // own, so that a value it refuses is named in the plug-in's words
    TolvaneDatabases::StorageAreaSettings ReadSettings(const Json::Value& odbc, std::vector<std::string>& refusals)
    {
      TolvaneHost::HostServices host("mainline");
      const LogsToHost logs(host);
      TolvaneDatabases::StorageAreaSettings settings;
      try
      {
        // If this throws, the assignment does not happen and settings keeps its default values;
        // the caller then has to look at refusals to know that they were not read from the file.
        settings = TolvaneDatabases::ReadStorageAreaSettings(TolvanePlugins::TolvaneConfiguration(odbc, "Odbc"));
      }
      catch (const Tolvane::TolvaneException& e)
      {
        // A value out of bounds is explained by the exception, a wrong type only by the log
        refusals = (e.HasDetails() ? std::vector<std::string>{ e.GetDetails() } :
                                     host.GetLogMessages(TolvaneHost::LogLevel::Error));
      }
      return settings;
    }
  }


  ConfigurationFile::ConfigurationFile(const std::string& path) :
    path_(path),
    text_(ReadText(path))
  {
    const Json::Value root = Parse(path, text_);
    const std::string sectionMistake = FindSectionMistake(path, root);
    if (!sectionMistake.empty())
    {
      mistakes_.push_back(sectionMistake);
    }

    // root is const, so a missing section gives a null value here and is not added. The return
    // below then leaves the connection string empty and the settings at their defaults.
    const Json::Value& odbc = root["Odbc"];
    if (!odbc.isObject())
    {
      return;
    }

    if (odbc["StorageConnectionString"].isString())
    {
      connectionString_ = odbc["StorageConnectionString"].asString();
    }
    // Runs also when the string is missing or not a string, and then examines an empty one.
    for (const std::string& mistake : FindConnectionStringMistakes(connectionString_))
    {
      connectionStringMistakes_.push_back(path + ": " + mistake);
    }
    settings_ = ReadSettings(odbc, refusals_);

    const std::vector<std::string>& known = TolvaneDatabases::GetStorageAreaKeys();
    for (const std::string& key : odbc.getMemberNames())
    {
      if (std::find(known.begin(), known.end(), key) != known.end())
      {
        continue;
      }

      // Each unknown key is recorded, but only one that resembles a known key also becomes a
      // mistake with a suggestion.
      unknownKeys_.push_back(key);
      const std::string intended = TolvaneDatabases::FindMisspeltStorageAreaKey(key);
      if (!intended.empty())
      {
        mistakes_.push_back(path + ": \"Odbc." + key + "\" is probably a misspelling of \"Odbc." + intended +
                            "\": the plug-in ignores it and uses the default");
      }
    }
  }


  ConfigurationFile ConfigurationFile::WithConnections(unsigned int retries, bool oneConnection) const
  {
    // Starts again from the kept text, since the parsed tree is not stored; the object itself is
    // left unchanged.
    Json::Value root = Parse(path_, text_);
    const Json::Value* section = root.find("Odbc", "Odbc" + 4);
    // A section the plug-in refuses stays as it is, for the plug-in to name what it refuses
    if (section == nullptr || !section->isObject() || !refusals_.empty())
    {
      return *this;
    }

    Json::Value& odbc = root["Odbc"];
    ConfigurationFile copy(*this);
    // Each value is set twice, in the JSON and in the settings, so that the two do not disagree.
    // With retries 0 and oneConnection true, both hold 0 retries and a pool of 1; with
    // oneConnection false the pool size stays as the file has it.
    odbc["MaxConnectionRetries"] = retries;
    copy.settings_.maxConnectionRetries = retries;
    if (oneConnection)
    {
      odbc["ConnectionPoolSize"] = 1;
      copy.settings_.connectionPoolSize = 1;
    }
    // Written afresh from the tree, so positions in this text need not match those in the file
    // that the path still names.
    copy.text_ = Json::writeString(Json::StreamWriterBuilder(), root);
    return copy;
  }
}
