// The plug-in's side of the host interface: the process-wide host context and
// typed access to the host's JSON configuration. The context is written once
// during initialization and only read afterwards.

#pragma once

#include <TolvaneCPlugin.h>

#include <json/value.h>

#include <cstddef>
#include <string>
#include <vector>

namespace TolvanePlugins
{
  // Throws ErrorCode_NullPointer on null, ErrorCode_BadSequenceOfCalls when already set.
  void SetGlobalContext(TolvanePluginContext* context);

  // Throws ErrorCode_BadSequenceOfCalls when none is set.
  TolvanePluginContext* GetGlobalContext();

  bool HasGlobalContext();

  // Forgets the context: for a program that runs this code as its own host (the tool).
  void ResetGlobalContext();

  // Straight to the host's error log, whatever the log masks say; dropped without a context.
  void LogError(const std::string& message);

  // The same, through the given context instead of the global one.
  void LogError(TolvanePluginContext* context, const std::string& message);

  // Comments and any kind of root are accepted; comments are not kept.
  bool ReadJsonWithoutComments(Json::Value& target, const void* data, size_t size);

  bool ReadJsonWithoutComments(Json::Value& target, const std::string& source);


  // One NUL-terminated text allocated by the host, released through the
  // global context's freeBuffer. Not copyable; not thread-safe.
  class TolvaneString
  {
  public:
    TolvaneString() :
      text_(nullptr)
    {
    }

    TolvaneString(const TolvaneString&) = delete;
    TolvaneString& operator=(const TolvaneString&) = delete;

    ~TolvaneString();

    // Takes ownership of the text; null holds nothing.
    void Assign(char* text);

    void Clear();

    void ToString(std::string& target) const;

    void ToJsonWithoutComments(Json::Value& target) const;

  private:
    char* text_; // null when nothing is held
  };


  // One object of the host configuration (the root or a copy of a section) and
  // its dotted path. Wrong kinds are logged on the host's error log and thrown
  // as ErrorCode_BadFileFormat. Read during start-up only; not thread-safe.
  class TolvaneConfiguration
  {
  public:
    TolvaneConfiguration();

    // Without loading, an empty object.
    explicit TolvaneConfiguration(bool load);

    TolvaneConfiguration(const Json::Value& configuration, const std::string& path);

    void LoadConfiguration();

    std::string GetPath(const std::string& key) const;

    bool IsSection(const std::string& key) const;

    // The keys of this object, sorted.
    std::vector<std::string> GetMemberNames() const;

    // A missing key gives an empty object; the target's path changes in every case.
    void GetSection(TolvaneConfiguration& target, const std::string& key) const;

    // Every Lookup gives false and leaves the target untouched when the key is absent.
    bool LookupStringValue(std::string& target, const std::string& key) const;

    bool LookupIntegerValue(int& target, const std::string& key) const;

    bool LookupUnsignedIntegerValue(unsigned int& target, const std::string& key) const;

    bool LookupBooleanValue(bool& target, const std::string& key) const;

    // A JSON number of any kind, as single precision.
    bool LookupFloatValue(float& target, const std::string& key) const;

    // Every Get gives the default only when the key is absent.
    std::string GetStringValue(const std::string& key, const std::string& defaultValue) const;

    int GetIntegerValue(const std::string& key, int defaultValue) const;

    unsigned int GetUnsignedIntegerValue(const std::string& key, unsigned int defaultValue) const;

    // As GetUnsignedIntegerValue, with 0 refused by the same message.
    unsigned int GetPositiveIntegerValue(const std::string& key, unsigned int defaultValue) const;

    bool GetBooleanValue(const std::string& key, bool defaultValue) const;

    float GetFloatValue(const std::string& key, float defaultValue) const;

  private:
    // Null when the key is not a member
    const Json::Value* Find(const std::string& key) const;

    [[noreturn]] void ThrowBadOption(const std::string& key, const char* expected) const;

    Json::Value configuration_; // an object, except when built from a given value
    std::string path_;          // empty for the root
  };
}
