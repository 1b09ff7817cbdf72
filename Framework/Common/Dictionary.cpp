/*
 * Holds the parameters of an execution in a map from name to owned value. The typed setters
 * allocate a value object and pass it to SetValue(), the one place that inserts or replaces, so
 * the null check and the transfer of ownership sit there. GetValue() hands out a reference into
 * the map, and an unknown name is logged and thrown.
 */
#include "Dictionary.h"

#include "BinaryStringValue.h"
#include "InputFileValue.h"
#include "Integer64Value.h"
#include "NullValue.h"
#include "Utf8StringValue.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>

namespace TolvaneDatabases
{
  Dictionary::~Dictionary()
  {
    Clear();
  }


  void Dictionary::Clear()
  {
    values_.clear();
  }


  bool Dictionary::HasKey(const std::string& key) const
  {
    return values_.find(key) != values_.end();
  }


  void Dictionary::Remove(const std::string& key)
  {
    // An absent key is no error: erase then removes nothing.
    values_.erase(key);
  }


  void Dictionary::SetValue(const std::string& key, IValue* value)
  {
    if (value == nullptr)
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_NullPointer);
    }

    // Ownership is taken before the map is touched, so that the value is still freed if emplace
    // throws.
    std::unique_ptr<IValue> owned(value);

    Values::iterator found = values_.find(key);
    if (found == values_.end())
    {
      values_.emplace(key, std::move(owned));
    }
    else
    {
      found->second = std::move(owned);
    }
  }


  void Dictionary::SetUtf8Value(const std::string& key, const std::string& utf8)
  {
    SetValue(key, new Utf8StringValue(utf8));
  }


  void Dictionary::SetBinaryValue(const std::string& key, const std::string& binary)
  {
    SetValue(key, new BinaryStringValue(binary));
  }


  void Dictionary::SetFileValue(const std::string& key, const std::string& file)
  {
    SetValue(key, new InputFileValue(file));
  }


  void Dictionary::SetFileValue(const std::string& key, const void* content, size_t size)
  {
    SetValue(key, new InputFileValue(content, size));
  }


  void Dictionary::SetFileReference(const std::string& key, const void* content, size_t size)
  {
    SetValue(key, new InputFileValue(content, size, InputFileValue::Borrowed()));
  }


  void Dictionary::SetIntegerValue(const std::string& key, int64_t value)
  {
    SetValue(key, new Integer64Value(value));
  }


  void Dictionary::SetNullValue(const std::string& key)
  {
    SetValue(key, new NullValue);
  }


  const IValue& Dictionary::GetValue(const std::string& key) const
  {
    Values::const_iterator found = values_.find(key);
    if (found == values_.end())
    {
      LOG(ERROR) << "Inexistent value in a dictionary: " << key;
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_InexistentItem);
    }

    // The dereference relies on SetValue() having refused null pointers.
    return *found->second;
  }
}
