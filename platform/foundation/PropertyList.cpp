#include "platform/foundation/PropertyList.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/NSError.hpp"

// ---- dictionary ---------------------------------------------------------

PropertyListDictionary::PropertyListDictionary() = default;
PropertyListDictionary::PropertyListDictionary(std::initializer_list<Entry> entries) {
    for (const auto& e : entries)
        set(e.first, e.second);
}
PropertyListDictionary::PropertyListDictionary(const PropertyListDictionary&) = default;
PropertyListDictionary::PropertyListDictionary(PropertyListDictionary&&) noexcept = default;
PropertyListDictionary& PropertyListDictionary::operator=(const PropertyListDictionary&) = default;
PropertyListDictionary&
PropertyListDictionary::operator=(PropertyListDictionary&&) noexcept = default;
PropertyListDictionary::~PropertyListDictionary() = default;

std::size_t PropertyListDictionary::size() const {
    return entries_.size();
}
bool PropertyListDictionary::empty() const {
    return entries_.empty();
}

const PropertyList* PropertyListDictionary::find(const std::string& key) const {
    for (const auto& e : entries_) {
        if (e.first == key)
            return &e.second;
    }
    return nullptr;
}

PropertyList* PropertyListDictionary::find(const std::string& key) {
    for (auto& e : entries_) {
        if (e.first == key)
            return &e.second;
    }
    return nullptr;
}

void PropertyListDictionary::set(const std::string& key, PropertyList value) {
    if (PropertyList* existing = find(key)) {
        *existing = std::move(value);
    } else {
        entries_.emplace_back(key, std::move(value));
    }
}

bool PropertyListDictionary::erase(const std::string& key) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end())
        return false;
    entries_.erase(it);
    return true;
}

std::vector<PropertyListDictionary::Entry>::const_iterator PropertyListDictionary::begin() const {
    return entries_.begin();
}
std::vector<PropertyListDictionary::Entry>::const_iterator PropertyListDictionary::end() const {
    return entries_.end();
}

bool PropertyListDictionary::operator==(const PropertyListDictionary& other) const {
    if (size() != other.size())
        return false;
    for (const auto& e : entries_) {
        const PropertyList* v = other.find(e.first);
        if (v == nullptr || !(*v == e.second))
            return false;
    }
    return true;
}

// ---- values -------------------------------------------------------------

PropertyList::PropertyList() : value_(Dictionary{}) {}
PropertyList::PropertyList(bool value) : value_(value) {}
PropertyList::PropertyList(std::string value) : value_(std::move(value)) {}
PropertyList::PropertyList(const char* value) : value_(std::string(value)) {}
PropertyList::PropertyList(Data value) : value_(std::move(value)) {}
PropertyList::PropertyList(Array value) : value_(std::move(value)) {}
PropertyList::PropertyList(Dictionary value) : value_(std::move(value)) {}

PropertyList::Kind PropertyList::kind() const {
    return static_cast<Kind>(value_.index());
}

bool PropertyList::isNumber() const {
    return kind() == Kind::Integer || kind() == Kind::Real || kind() == Kind::Boolean;
}

const int64_t* PropertyList::integer() const {
    return std::get_if<int64_t>(&value_);
}
const double* PropertyList::real() const {
    return std::get_if<double>(&value_);
}
const bool* PropertyList::boolean() const {
    return std::get_if<bool>(&value_);
}
const std::string* PropertyList::string() const {
    return std::get_if<std::string>(&value_);
}
const PropertyList::Data* PropertyList::data() const {
    return std::get_if<Data>(&value_);
}
const PropertyList::Array* PropertyList::array() const {
    return std::get_if<Array>(&value_);
}
const PropertyList::Dictionary* PropertyList::dictionary() const {
    return std::get_if<Dictionary>(&value_);
}
PropertyList::Dictionary* PropertyList::dictionary() {
    return std::get_if<Dictionary>(&value_);
}

std::optional<float> PropertyList::floatValue() const {
    if (const auto* i = integer())
        return static_cast<float>(*i);
    if (const auto* r = real())
        return static_cast<float>(*r);
    if (const auto* b = boolean())
        return *b ? 1.0f : 0.0f;
    return std::nullopt;
}

bool PropertyList::operator==(const PropertyList& other) const {
    return value_ == other.value_;
}

// ---- conversion to and from libplist nodes --------------------------------

namespace {

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

plist_t toNode(const PropertyList& value) {
    switch (value.kind()) {
    case PropertyList::Kind::Integer:
        return plist_new_uint(static_cast<uint64_t>(*value.integer()));
    case PropertyList::Kind::Real:
        return plist_new_real(*value.real());
    case PropertyList::Kind::Boolean:
        return plist_new_bool(*value.boolean() ? 1 : 0);
    case PropertyList::Kind::String:
        return plist_new_string(value.string()->c_str());
    case PropertyList::Kind::Data: {
        const auto& d = *value.data();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case PropertyList::Kind::Array: {
        plist_t node = plist_new_array();
        for (const auto& item : *value.array())
            plist_array_append_item(node, toNode(item));
        return node;
    }
    case PropertyList::Kind::Dictionary: {
        plist_t node = plist_new_dict();
        for (const auto& [key, item] : *value.dictionary()) {
            plist_dict_set_item(node, key.c_str(), toNode(item));
        }
        return node;
    }
    }
    return nullptr;
}

// Deepest nesting of arrays and dictionaries accepted from a file; deeper
// input (never written by this layer) is refused rather than recursed into.
constexpr int kMaxDepth = 256;

// Converts a libplist node; none for node kinds this layer does not carry
// (dates, UIDs) and for nesting deeper than kMaxDepth.
std::optional<PropertyList> fromNode(plist_t node, int depth = 0) {
    if (depth > kMaxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PropertyList(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return PropertyList(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double r = 0;
        plist_get_real_val(node, &r);
        return PropertyList(r);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return PropertyList(std::string(s != nullptr ? s : "", s != nullptr ? length : 0));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        const auto* bytes = reinterpret_cast<const uint8_t*>(p);
        return PropertyList(PropertyList::Data(bytes, bytes + (p != nullptr ? length : 0)));
    }
    case PLIST_ARRAY: {
        PropertyList::Array array;
        uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto item = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!item)
                return std::nullopt;
            array.push_back(std::move(*item));
        }
        return PropertyList(std::move(array));
    }
    case PLIST_DICT: {
        PropertyList::Dictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (item == nullptr) {
                std::free(key);
                break;
            }
            auto value = fromNode(item, depth + 1);
            std::string keyString = key != nullptr ? key : "";
            std::free(key);
            if (!value) {
                std::free(it);
                return std::nullopt;
            }
            dict.set(keyString, std::move(*value));
        }
        std::free(it);
        return PropertyList(std::move(dict));
    }
    default:
        return std::nullopt;
    }
}

// The deepest nesting of <array> and <dict> elements in XML text, counted
// before parsing: the XML library frees trees recursively, so very deep input
// must be refused before it is built. Text inside comments counts too, which
// can only make odd files look deeper than they are.
int xmlNestingDepth(const std::string& xml) {
    int depth = 0;
    int deepest = 0;
    for (std::size_t i = xml.find('<'); i != std::string::npos; i = xml.find('<', i + 1)) {
        const bool closing = i + 1 < xml.size() && xml[i + 1] == '/';
        const std::size_t nameStart = i + (closing ? 2 : 1);
        std::size_t nameEnd = nameStart;
        while (nameEnd < xml.size() && std::isalpha(static_cast<unsigned char>(xml[nameEnd]))) {
            ++nameEnd;
        }
        const std::string name = xml.substr(nameStart, nameEnd - nameStart);
        if (name != "array" && name != "dict")
            continue;
        const std::size_t close = xml.find('>', nameEnd);
        const bool selfClosing = close != std::string::npos && close > 0 && xml[close - 1] == '/';
        if (closing) {
            --depth;
        } else if (!selfClosing) {
            deepest = std::max(deepest, ++depth);
        }
    }
    return deepest;
}

} // namespace

std::string PropertyList::toXML() const {
    PlistPtr node(toNode(*this));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(node.get()), &xml, &length);
    std::string result(xml != nullptr ? xml : "", xml != nullptr ? length : 0);
    plist_to_xml_free(xml);
    return result;
}

std::optional<PropertyList> PropertyList::fromXML(const std::string& xml,
                                                  std::shared_ptr<NSError>* outError) {
    if (xmlNestingDepth(xml) > kMaxDepth) {
        setError(outError, NSCocoaErrorDomain, NSFileReadCorruptFileError,
                 "the property list is nested too deeply");
        return std::nullopt;
    }
    plist_t raw = nullptr;
    if (!xml.empty() && xml.size() <= std::numeric_limits<uint32_t>::max() &&
        xml.find("<plist") != std::string::npos) {
        plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &raw);
    }
    PlistPtr node(raw);
    if (raw == nullptr) {
        setError(outError, NSCocoaErrorDomain, NSFileReadCorruptFileError,
                 "not a well-formed XML property list");
        return std::nullopt;
    }
    auto value = fromNode(raw);
    if (!value) {
        setError(outError, NSCocoaErrorDomain, NSFileReadCorruptFileError,
                 "the property list holds a kind of value that is not supported");
    }
    return value;
}

std::optional<PropertyList> PropertyList::readFromFile(const std::string& path,
                                                       std::shared_ptr<NSError>* outError) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int err = errno;
        setError(outError, NSCocoaErrorDomain,
                 err == ENOENT ? NSFileNoSuchFileError : NSFileReadUnknownError,
                 path + ": " + std::strerror(err));
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        setError(outError, NSCocoaErrorDomain, NSFileReadUnknownError,
                 path + ": could not be read");
        return std::nullopt;
    }
    std::shared_ptr<NSError> parseError;
    auto value = fromXML(text.str(), &parseError);
    if (!value) {
        setError(outError, parseError->domain(), parseError->code(),
                 path + ": " + parseError->localizedDescription());
    }
    return value;
}

bool PropertyList::writeToFile(const std::string& path, std::shared_ptr<NSError>* outError) const {
    const std::string xml = toXML();
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        return setError(outError, NSCocoaErrorDomain, NSFileWriteUnknownError,
                        path + ": " + std::strerror(errno));
    }
    fchmod(fd, 0644);
    const char* p = xml.data();
    std::size_t left = xml.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return setError(outError, NSCocoaErrorDomain, NSFileWriteUnknownError,
                            path + ": " + std::strerror(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    bool ok = ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return setError(outError, NSCocoaErrorDomain, NSFileWriteUnknownError,
                        path + ": " + std::strerror(err));
    }
    return true;
}
