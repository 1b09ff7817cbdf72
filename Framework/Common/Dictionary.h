// The parameters of one execution: parameter name -> owned value.
// Not copyable, no lock: filled and used by one thread.

#pragma once

#include "IValue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace TolvaneDatabases
{
  class Dictionary
  {
  public:
    Dictionary() = default;

    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    ~Dictionary();

    void Clear();

    bool HasKey(const std::string& key) const;

    void Remove(const std::string& key);

    // Takes ownership of value, which replaces (and destroys) a previous one.
    void SetValue(const std::string& key, IValue* value);

    void SetUtf8Value(const std::string& key, const std::string& utf8);

    void SetBinaryValue(const std::string& key, const std::string& binary);

    void SetFileValue(const std::string& key, const std::string& file);

    void SetFileValue(const std::string& key, const void* content, size_t size);

    // The bytes are not copied: they must outlive the dictionary's use.
    void SetFileReference(const std::string& key, const void* content, size_t size);

    void SetIntegerValue(const std::string& key, int64_t value);

    void SetNullValue(const std::string& key);

    // Valid until the entry is replaced, removed or cleared.
    const IValue& GetValue(const std::string& key) const;

  private:
    typedef std::map<std::string, std::unique_ptr<IValue>> Values;

    Values values_; // never null
  };
}
