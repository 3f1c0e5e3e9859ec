// Property-list values: integer, real, boolean, string, data, array and
// dictionary, read and written as XML property-list files.
//
// Values have value semantics (copying a dictionary copies its contents).
// A dictionary keeps its entries in insertion order (the order of the file
// when read); setting an existing key replaces its value in place. Finding,
// setting and replacing take the same time whatever the dictionary's size.
//
//   PropertyList::Dictionary d;
//   d.set("gain", 0.5);
//   d.set("name", "Warm");
//   PropertyList(d).writeToFile(path, &error);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

class NSError;
class PropertyList;

// Insertion-ordered map from strings to property-list values.
class PropertyListDictionary {
  public:
    using Entry = std::pair<std::string, PropertyList>;

    PropertyListDictionary();
    PropertyListDictionary(std::initializer_list<Entry> entries);
    PropertyListDictionary(const PropertyListDictionary&);
    PropertyListDictionary(PropertyListDictionary&&) noexcept;
    PropertyListDictionary& operator=(const PropertyListDictionary&);
    PropertyListDictionary& operator=(PropertyListDictionary&&) noexcept;
    ~PropertyListDictionary();

    std::size_t size() const;
    bool empty() const;
    // The value under `key`, or null.
    const PropertyList* find(const std::string& key) const;
    PropertyList* find(const std::string& key);
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    // Adds the entry at the end, or replaces the value of an existing key.
    void set(const std::string& key, PropertyList value);
    // Removes the entry, keeping the order of the others; true when there was
    // one. (Takes time in proportion to the entries after it.)
    bool erase(const std::string& key);

    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    // Equal when both hold the same keys with equal values, in any order.
    bool operator==(const PropertyListDictionary& other) const;

  private:
    std::vector<Entry> entries_;
    // Position of each key in entries_.
    std::unordered_map<std::string, std::size_t> index_;
};

class PropertyList {
  public:
    enum class Kind { Integer, Real, Boolean, String, Data, Array, Dictionary };
    using Data = std::vector<uint8_t>;
    using Array = std::vector<PropertyList>;
    using Dictionary = PropertyListDictionary;

    // An empty dictionary.
    PropertyList();
    PropertyList(bool value);
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) PropertyList(T value)
        : value_(static_cast<int64_t>(value)) {}
    template <class T>
    requires std::is_floating_point_v<T> PropertyList(T value)
        : value_(static_cast<double>(value)) {}
    PropertyList(std::string value);
    PropertyList(const char* value);
    PropertyList(Data value);
    PropertyList(Array value);
    PropertyList(Dictionary value);

    Kind kind() const;
    bool isNumber() const; // integer, real or boolean

    // Typed access: null when the value is of another kind.
    const int64_t* integer() const;
    const double* real() const;
    const bool* boolean() const;
    const std::string* string() const;
    const Data* data() const;
    const Array* array() const;
    const Dictionary* dictionary() const;
    Dictionary* dictionary();

    // The value as a 32-bit float when it is a number of any kind (integer,
    // real, or boolean as 0/1), rounded to the nearest float; none for
    // strings, data and containers.
    std::optional<float> floatValue() const;

    bool operator==(const PropertyList& other) const;

    // XML property-list text of this value (with the XML header and DOCTYPE).
    std::string toXML() const;
    // Parses XML property-list text (a leading UTF-8 byte-order mark is
    // skipped); none with the error set when it is not one, or when arrays
    // and dictionaries nest more than kMaxDepth levels deep.
    static std::optional<PropertyList> fromXML(const std::string& xml,
                                               std::shared_ptr<NSError>* outError);

    // Deepest nesting of arrays and dictionaries that is read.
    static constexpr int kMaxDepth = 256;
    // Largest file that readFromFile reads: far more than any settings need.
    static constexpr std::size_t kMaxFileBytes = 1 << 20;

    // What readFromFile takes.
    enum class FileKind {
        // Any file that can be read: a FIFO or a device is read to its end
        // (at most one byte past kMaxFileBytes).
        Any,
        // Only a regular file: a FIFO or a device is refused at once, never
        // waited on or read (for information that only ever lies in a file).
        Regular,
    };
    // Reads an XML property-list file. Fails (none, error set) when the file
    // cannot be read, is not of the kind asked for, is larger than
    // kMaxFileBytes (refused before it is read), or is not a well-formed
    // property list.
    static std::optional<PropertyList> readFromFile(const std::string& path,
                                                    std::shared_ptr<NSError>* outError,
                                                    FileKind kind = FileKind::Any);
    // Writes the XML form to `path` through an AtomicFileWriter (see
    // AtomicFileWriter.hpp): whole or not at all, a symbolic link followed,
    // the permission bits, owner, group, ACL and extended attributes of a
    // replaced file kept; what may not be written or replaced is refused
    // before anything is written.
    bool writeToFile(const std::string& path, std::shared_ptr<NSError>* outError) const;

  private:
    std::variant<int64_t, double, bool, std::string, Data, Array, Dictionary> value_;
};
