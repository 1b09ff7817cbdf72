/*
 * Keeps the pointer to the host's context and turns the host's JSON configuration into typed
 * options. SetGlobalContext has to run first, because loading asks the host for its text through
 * that context. LoadConfiguration puts the text in a TolvaneString, which hands it back to the
 * host on leaving scope, and parses it into a JSON object. The Lookup methods then search that
 * object through Find and refuse a wrong type through ThrowBadOption, while the Get methods add a
 * default for an absent key.
 */
#include "TolvanePluginCppWrapper.h"

#include <Core/TolvaneException.h>

#include <json/reader.h>

#include <cstring>

namespace TolvanePlugins
{
  namespace
  {
    // Written once during initialization, before any host thread calls back
    TolvanePluginContext* globalContext_ = nullptr;


    // Runs the given Lookup and falls back to the default only when it returns false. An exception
    // for a wrong type passes through, so a mistyped option is never replaced by its default
    // without notice.
    template <typename T>
    T GetOrDefault(const TolvaneConfiguration& configuration,
                   bool (TolvaneConfiguration::*lookup)(T&, const std::string&) const,
                   const std::string& key,
                   const T& defaultValue)
    {
      // Stays uninitialized for plain types such as int; it is read only after a lookup that
      // returned true and so has filled it.
      T value;
      return (configuration.*lookup)(value, key) ? value : defaultValue;
    }
  }


  void SetGlobalContext(TolvanePluginContext* context)
  {
    if (context == nullptr)
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_NullPointer);
    }

    // A second call is refused even with the same pointer; ResetGlobalContext has to come in
    // between.
    if (globalContext_ != nullptr)
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    // Only the pointer is kept, so the context must outlive its use here.
    globalContext_ = context;
  }


  TolvanePluginContext* GetGlobalContext()
  {
    if (globalContext_ == nullptr)
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadSequenceOfCalls);
    }

    return globalContext_;
  }


  bool HasGlobalContext()
  {
    return globalContext_ != nullptr;
  }


  // Clear any TolvaneString that still holds text before calling this, since its release needs the
  // context.
  void ResetGlobalContext()
  {
    globalContext_ = nullptr;
  }


  void LogError(const std::string& message)
  {
    // Reads the variable directly instead of calling GetGlobalContext, which would throw without a
    // context and so hide the error being reported.
    LogError(globalContext_, message);
  }


  void LogError(TolvanePluginContext* context, const std::string& message)
  {
    if (context != nullptr)
    {
      context->invokeService(context, HostService_LogError, message.c_str());
    }
  }


  bool ReadJsonWithoutComments(Json::Value& target, const void* data, size_t size)
  {
    Json::Reader reader;
    const char* begin = static_cast<const char*>(data);
    try
    {
      // The parser gets the two ends of the range, so the data needs no terminating NUL.
      return reader.parse(begin, begin + size, target, false /* collectComments */);
    }
    catch (Json::Exception&)
    {
      // Nesting deeper than the reader follows is thrown, not reported
      return false;
    }
  }


  bool ReadJsonWithoutComments(Json::Value& target, const std::string& source)
  {
    return ReadJsonWithoutComments(target, source.data(), source.size());
  }


  TolvaneString::~TolvaneString()
  {
    Clear();
  }


  void TolvaneString::Assign(char* text)
  {
    // Whatever was held before is released first, so one holder can be reused for several texts.
    Clear();
    text_ = text;
  }


  void TolvaneString::Clear()
  {
    if (text_ != nullptr)
    {
      // Without a context the text has no way back to the host; dropping it beats throwing from a destructor
      if (globalContext_ != nullptr)
      {
        globalContext_->freeBuffer(text_);
      }

      // Makes a second Clear, or the destructor after a Clear, do nothing instead of releasing the
      // same text twice.
      text_ = nullptr;
    }
  }


  void TolvaneString::ToString(std::string& target) const
  {
    // A std::string cannot be assigned from a null pointer, so holding nothing reads as an empty
    // string.
    target = (text_ == nullptr ? "" : text_);
  }


  void TolvaneString::ToJsonWithoutComments(Json::Value& target) const
  {
    // Holding nothing is an internal error, whereas text that does not parse is a bad file format;
    // callers can tell the two apart by the code.
    if (text_ == nullptr)
    {
      LogError("Cannot convert an empty memory buffer to JSON");
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_InternalError);
    }

    if (!ReadJsonWithoutComments(target, text_, strlen(text_)))
    {
      LogError("Cannot convert some memory buffer to JSON");
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadFileFormat);
    }
  }


  TolvaneConfiguration::TolvaneConfiguration()
  {
    LoadConfiguration();
  }


  TolvaneConfiguration::TolvaneConfiguration(bool load) :
    configuration_(load ? Json::nullValue : Json::objectValue)
  {
    if (load)
    {
      LoadConfiguration();
    }
  }


  // The value is taken as it is, without the check for an object that LoadConfiguration makes.
  TolvaneConfiguration::TolvaneConfiguration(const Json::Value& configuration, const std::string& path) :
    configuration_(configuration),
    path_(path)
  {
  }


  void TolvaneConfiguration::LoadConfiguration()
  {
    TolvanePluginContext* context = GetGlobalContext();

    // Starts as null so that a host that delivers nothing is noticed below.
    char* text = nullptr;
    HostParameters_GetConfiguration parameters = { &text, nullptr };
    const int32_t code = context->invokeService(context, HostService_GetConfiguration, &parameters);

    // Held before any check, so that whatever the host handed over goes back to it
    TolvaneString holder;
    holder.Assign(text);

    if (code != 0 || text == nullptr)
    {
      LogError("Cannot access the Tolvane configuration");
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_InternalError);
    }

    holder.ToJsonWithoutComments(configuration_);

    // Valid JSON may still have another root: [1, 2] parses but is refused here, because options
    // are looked up by name.
    if (!configuration_.isObject())
    {
      LogError("Unable to read the Tolvane configuration");
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_InternalError);
    }
  }


  const Json::Value* TolvaneConfiguration::Find(const std::string& key) const
  {
    // Gives null only for a missing member. A key whose value is JSON null is found, so the typed
    // lookups refuse it instead of falling back to a default. The pointer leads into
    // configuration_ and is valid only while that stays unchanged.
    return configuration_.find(key.data(), key.data() + key.size());
  }


  std::string TolvaneConfiguration::GetPath(const std::string& key) const
  {
    // With path "Storage" and key "Port" this gives "Storage.Port"; at the root it gives just
    // "Port".
    return path_.empty() ? key : path_ + "." + key;
  }


  bool TolvaneConfiguration::IsSection(const std::string& key) const
  {
    const Json::Value* value = Find(key);
    return value != nullptr && value->isObject();
  }


  std::vector<std::string> TolvaneConfiguration::GetMemberNames() const
  {
    // A value passed to the constructor need not be an object, and JsonCpp does not list the
    // members of, say, a string.
    return configuration_.isObject() ? configuration_.getMemberNames() : std::vector<std::string>();
  }


  void TolvaneConfiguration::GetSection(TolvaneConfiguration& target, const std::string& key) const
  {
    // Set before the checks because the error message below reports it.
    target.path_ = GetPath(key);

    const Json::Value* value = Find(key);
    if (value == nullptr)
    {
      target.configuration_ = Json::objectValue;
    }
    else if (!value->isObject())
    {
      LogError("The configuration section \"" + target.path_ + "\" is not an associative array as expected");
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadFileFormat);
    }
    else
    {
      // A full copy, so the section stays usable after this object is gone.
      target.configuration_ = *value;
    }
  }


  // Never returns, which is why the lookups carry on after it without a return of their own.
  void TolvaneConfiguration::ThrowBadOption(const std::string& key, const char* expected) const
  {
    LogError("The configuration option \"" + GetPath(key) + "\" is not " + expected + " as expected");
    throw Tolvane::TolvaneException(Tolvane::ErrorCode_BadFileFormat);
  }


  bool TolvaneConfiguration::LookupStringValue(std::string& target, const std::string& key) const
  {
    const Json::Value* value = Find(key);
    if (value == nullptr)
    {
      return false;
    }

    // The type is compared strictly because asString would also convert numbers and Booleans: 5 is
    // refused, "5" is accepted.
    if (value->type() != Json::stringValue)
    {
      ThrowBadOption(key, "a string");
    }

    target = value->asString();
    return true;
  }


  bool TolvaneConfiguration::LookupIntegerValue(int& target, const std::string& key) const
  {
    const Json::Value* value = Find(key);
    if (value == nullptr)
    {
      return false;
    }

    // Integers outside 32 bits would be wrapped or make the JSON library throw
    const bool isInteger = (value->type() == Json::intValue || value->type() == Json::uintValue);
    // 3000000000 has an integer type but fails isInt, and 5.0 is a real number even though its
    // value is whole; both are refused.
    if (!isInteger || !value->isInt())
    {
      ThrowBadOption(key, "an integer");
    }

    target = value->asInt();
    return true;
  }


  // Goes through the signed lookup, so the accepted range is 0 to 2147483647. Larger numbers are
  // refused there as "not an integer", and -1 is refused here.
  bool TolvaneConfiguration::LookupUnsignedIntegerValue(unsigned int& target, const std::string& key) const
  {
    int value;
    if (!LookupIntegerValue(value, key))
    {
      return false;
    }

    if (value < 0)
    {
      ThrowBadOption(key, "a positive integer");
    }

    target = static_cast<unsigned int>(value);
    return true;
  }


  bool TolvaneConfiguration::LookupBooleanValue(bool& target, const std::string& key) const
  {
    const Json::Value* value = Find(key);
    if (value == nullptr)
    {
      return false;
    }

    if (value->type() != Json::booleanValue)
    {
      ThrowBadOption(key, "a Boolean");
    }

    target = value->asBool();
    return true;
  }


  bool TolvaneConfiguration::LookupFloatValue(float& target, const std::string& key) const
  {
    const Json::Value* value = Find(key);
    if (value == nullptr)
    {
      return false;
    }

    // Whole numbers are accepted as well, so 2 gives 2.0f.
    switch (value->type())
    {
      case Json::intValue:
      case Json::uintValue:
      case Json::realValue:
        target = value->asFloat();
        return true;

      default:
        // The host's own wording for every numeric option
        ThrowBadOption(key, "an integer");
    }
  }


  std::string TolvaneConfiguration::GetStringValue(const std::string& key, const std::string& defaultValue) const
  {
    return GetOrDefault(*this, &TolvaneConfiguration::LookupStringValue, key, defaultValue);
  }


  int TolvaneConfiguration::GetIntegerValue(const std::string& key, int defaultValue) const
  {
    return GetOrDefault(*this, &TolvaneConfiguration::LookupIntegerValue, key, defaultValue);
  }


  unsigned int TolvaneConfiguration::GetUnsignedIntegerValue(const std::string& key, unsigned int defaultValue) const
  {
    return GetOrDefault(*this, &TolvaneConfiguration::LookupUnsignedIntegerValue, key, defaultValue);
  }


  unsigned int TolvaneConfiguration::GetPositiveIntegerValue(const std::string& key, unsigned int defaultValue) const
  {
    const unsigned int value = GetUnsignedIntegerValue(key, defaultValue);
    // Tested after the default is applied, so a default of 0 is refused too when the key is
    // absent.
    if (value == 0)
    {
      ThrowBadOption(key, "a positive integer");
    }
    return value;
  }


  bool TolvaneConfiguration::GetBooleanValue(const std::string& key, bool defaultValue) const
  {
    return GetOrDefault(*this, &TolvaneConfiguration::LookupBooleanValue, key, defaultValue);
  }


  float TolvaneConfiguration::GetFloatValue(const std::string& key, float defaultValue) const
  {
    return GetOrDefault(*this, &TolvaneConfiguration::LookupFloatValue, key, defaultValue);
  }
}
