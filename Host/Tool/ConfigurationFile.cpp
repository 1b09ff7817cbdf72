/*
 * Reads the configuration file into memory, parses it as JSON and picks out the connection string.
 * The constructor runs ReadText, then Parse, and either finishes or throws a ToolError that starts
 * with the path. The text is kept exactly as read; the parsed tree is dropped once the connection
 * string is copied.
 */
#include "ConfigurationFile.h"

#include "ToolError.h"

#include <json/json.h>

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
      // The overload with an error code does not throw for a missing path; that case goes on to
      // the open below, which reports it with the system's reason.
      if (std::filesystem::is_directory(path, ignored))
      {
        throw ToolError(path + ": is a directory, not a configuration file");
      }

      std::ifstream file(path, std::ios::binary);
      if (!file)
      {
        throw ToolError(path + ": cannot read the configuration file: " + std::strerror(errno));
      }

      std::ostringstream content;
      content << file.rdbuf();
      if (file.bad())
      {
        throw ToolError(path + ": cannot read the configuration file");
      }

      return content.str();
    }


    // The reader of the plug-in takes comments too
    Json::Value Parse(const std::string& path,
                      const std::string& text)
    {
      Json::CharReaderBuilder builder;
      builder["allowComments"] = true;
      const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());

      Json::Value root;
      std::string errors;
      if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
      {
        // "* Line 3, Column 1\n  Missing ',' or '}' ..." on one line
        std::string message = path + ": the configuration file is not JSON";
        std::istringstream lines(errors);
        for (std::string line; std::getline(lines, line); )
        {
          const size_t start = line.find_first_not_of("* ");
          if (start != std::string::npos)
          {
            message += ": " + line.substr(start);
          }
        }
        throw ToolError(message);
      }

      // The constructor looks up a member by name, which JsonCpp allows only on an object or null,
      // so an array or a plain value has to stop here.
      if (!root.isObject())
      {
        throw ToolError(path + ": the configuration file is JSON but not an object ({ ... })");
      }

      return root;
    }
  }


  ConfigurationFile::ConfigurationFile(const std::string& path) :
    path_(path),
    text_(ReadText(path))
  {
    const Json::Value root = Parse(path, text_);
    const Json::Value& odbc = root["Odbc"];
    if (odbc.isObject() && odbc["StorageConnectionString"].isString())
    {
      connectionString_ = odbc["StorageConnectionString"].asString();
    }
  }
}
