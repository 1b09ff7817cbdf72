// The configuration reader on any text the host may hand over, and every
// typed look-up of every key it holds: each either answers or throws the
// library's own exception, the answers agree with each other, and every text
// goes back to the host.

#include "SilentLog.h"

#include <Core/TolvaneException.h>
#include <Framework/Plugins/TolvanePluginCppWrapper.h>

#include <json/reader.h>

#include <cstdlib>
#include <cstring>

using TolvanePlugins::TolvaneConfiguration;

namespace
{
  FuzzTargets::SilentLog silentLog;

  std::string text_;
  unsigned int handedOut_ = 0;
  unsigned int givenBack_ = 0;

  int32_t InvokeService(TolvanePluginContext*, int32_t service, const void* parameters)
  {
    if (service == HostService_GetConfiguration)
    {
      *static_cast<const HostParameters_GetConfiguration*>(parameters)->result = strdup(text_.c_str());
      handedOut_++;
    }
    return 0;
  }

  void FreeBuffer(void* buffer)
  {
    givenBack_++;
    free(buffer);
  }

  void InstallHost()
  {
    static TolvanePluginContext context = { nullptr, "mainline", FreeBuffer, InvokeService };
    if (!TolvanePlugins::HasGlobalContext())
    {
      TolvanePlugins::SetGlobalContext(&context);
    }
  }

  void Check(bool condition)
  {
    if (!condition)
    {
      abort();
    }
  }

  // The look-up throws the library's exception for a wrong kind, or answers.
  template <typename T>
  bool Lookup(bool (TolvaneConfiguration::*lookup)(T&, const std::string&) const,
              const TolvaneConfiguration& configuration,
              const std::string& key,
              T& value)
  {
    try
    {
      return (configuration.*lookup)(value, key);
    }
    catch (Tolvane::TolvaneException& e)
    {
      Check(e.GetErrorCode() == Tolvane::ErrorCode_BadFileFormat);
      return false;
    }
  }

  void LookUpEveryKind(const TolvaneConfiguration& configuration, const std::string& key)
  {
    std::string text;
    bool boolean = false;
    float real = 0;
    int integer = 0;
    unsigned int positive = 0;
    Lookup(&TolvaneConfiguration::LookupStringValue, configuration, key, text);
    Lookup(&TolvaneConfiguration::LookupBooleanValue, configuration, key, boolean);
    const bool isInteger = Lookup(&TolvaneConfiguration::LookupIntegerValue, configuration, key, integer);
    const bool isPositive = Lookup(&TolvaneConfiguration::LookupUnsignedIntegerValue, configuration, key, positive);
    const bool isNumber = Lookup(&TolvaneConfiguration::LookupFloatValue, configuration, key, real);

    Check(isPositive == (isInteger && integer >= 0));
    Check(!isPositive || positive == static_cast<unsigned int>(integer));
    Check(!isInteger || isNumber);
  }

  // Sections and options of the object at the path, and of the objects below it.
  void Explore(const TolvaneConfiguration& configuration, const Json::Value& value, unsigned int depth)
  {
    for (const std::string& key : value.getMemberNames())
    {
      LookUpEveryKind(configuration, key);
      Check(configuration.IsSection(key) == value[key].isObject());
      if (value[key].isObject() && depth < 3)
      {
        TolvaneConfiguration section(false);
        configuration.GetSection(section, key);
        Check(section.GetPath("x") == TolvaneConfiguration(Json::Value(), configuration.GetPath(key)).GetPath("x"));
        Explore(section, value[key], depth + 1);
      }
    }
  }
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  InstallHost();
  text_.assign(reinterpret_cast<const char*>(data), size);
  handedOut_ = givenBack_ = 0;

  try
  {
    TolvaneConfiguration configuration;

    // What the reader saw, to know the keys
    Json::Value root;
    Check(TolvanePlugins::ReadJsonWithoutComments(root, text_.c_str(), strlen(text_.c_str())) && root.isObject());
    Explore(configuration, root, 0);
  }
  catch (Tolvane::TolvaneException& e)
  {
    Check(e.GetErrorCode() == Tolvane::ErrorCode_BadFileFormat || e.GetErrorCode() == Tolvane::ErrorCode_InternalError);
  }

  Check(handedOut_ == 1 && givenBack_ == 1);
  return 0;
}
