#include "platform/foundation/PropertyList.hpp"

#include <plist/plist.h>

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/NSError.hpp"
#include "platform/foundation/AtomicFileWriter.hpp"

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
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

PropertyList* PropertyListDictionary::find(const std::string& key) {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void PropertyListDictionary::set(const std::string& key, PropertyList value) {
    const auto [it, added] = index_.try_emplace(key, entries_.size());
    if (!added) {
        entries_[it->second].second = std::move(value);
        return;
    }
    try {
        entries_.emplace_back(key, std::move(value));
    } catch (...) {
        index_.erase(it);
        throw;
    }
}

bool PropertyListDictionary::erase(const std::string& key) {
    const auto it = index_.find(key);
    if (it == index_.end())
        return false;
    const std::size_t position = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    for (std::size_t i = position; i < entries_.size(); ++i)
        index_[entries_[i].first] = i;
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

// Calls f(key, item) for each entry of a dictionary node, in order, until f
// returns false; whether every entry was visited.
template <class F> bool forEachDictItem(plist_t dict, F&& f) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    bool visitedAll = true;
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(dict, it, &key, &item);
        if (item == nullptr) {
            std::free(key);
            break;
        }
        const bool more = f(key != nullptr ? key : "", item);
        std::free(key);
        if (!more) {
            visitedAll = false;
            break;
        }
    }
    std::free(it);
    return visitedAll;
}

// Converts a libplist node whose depth has been checked; none for node kinds
// this layer does not carry (dates, UIDs).
std::optional<PropertyList> fromNode(plist_t node) {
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
            auto item = fromNode(plist_array_get_item(node, i));
            if (!item)
                return std::nullopt;
            array.push_back(std::move(*item));
        }
        return PropertyList(std::move(array));
    }
    case PLIST_DICT: {
        PropertyList::Dictionary dict;
        const bool complete = forEachDictItem(node, [&](const char* key, plist_t item) {
            auto value = fromNode(item);
            if (!value)
                return false;
            dict.set(key, std::move(*value));
            return true;
        });
        if (!complete)
            return std::nullopt;
        return PropertyList(std::move(dict));
    }
    default:
        return std::nullopt;
    }
}

// The parser builds trees of any depth but frees them recursively, also when
// it fails, so text that could nest very deeply must not reach it; a tree
// parsed from text within the bound is as safely freed the library's way
// once used. This bound follows the parser's reading of the text and can
// only be too high, never too low: it skips what the parser skips (comments
// and CDATA up to their end marks, processing instructions and DOCTYPE
// declarations past double-quoted strings, double-quoted attribute values),
// counts the <array> and <dict> opening tags inside skipped text as well, and
// stops no later than the parser at any point where the parser fails.
constexpr int kParserDepthBound = 4 * PropertyList::kMaxDepth;

constexpr std::size_t npos = std::string_view::npos;

// The first of `marks` at or after `from`, past double-quoted strings; npos
// when there is none (or a quote is not closed).
std::size_t findPastQuotes(std::string_view xml, std::size_t from,
                           std::initializer_list<std::string_view> marks) {
    for (std::size_t k = from; k < xml.size(); ++k) {
        const std::string_view rest = xml.substr(k);
        if (std::any_of(marks.begin(), marks.end(),
                        [&](std::string_view mark) { return rest.starts_with(mark); }))
            return k;
        if (xml[k] == '"') {
            k = xml.find('"', k + 1);
            if (k == npos)
                return npos;
        }
    }
    return npos;
}

// Where the text skipped from the '<' at `i` ends (the position after which
// reading goes on), or npos when `i` starts no skipped text.
std::size_t skippedTextEnd(std::string_view xml, std::size_t i) {
    const std::string_view rest = xml.substr(i);
    auto after = [&](std::size_t found, std::size_t length) {
        return found == npos ? xml.size() : found + length;
    };
    if (rest.starts_with("<!--"))
        return after(xml.find("-->", i + 4), 3);
    if (rest.starts_with("<![CDATA["))
        return after(xml.find("]]>", i + 9), 3);
    if (rest.starts_with("<?"))
        return after(findPastQuotes(xml, i + 1, {"?>"}), 2);
    if (rest.starts_with("<!DOCTYPE")) {
        const std::size_t stop = findPastQuotes(xml, i + 9, {"[", ">"});
        if (stop != npos && xml[stop] == '[')
            return after(findPastQuotes(xml, stop, {"]>"}), 2);
        return after(stop, 1);
    }
    if (rest.starts_with("<!")) // the parser fails here
        return xml.size();
    return npos;
}

// <array and <dict opening tags in `text`, wherever they stand.
int openingTags(std::string_view text) {
    int n = 0;
    for (std::size_t k = text.find('<'); k != npos; k = text.find('<', k + 1)) {
        const std::string_view rest = text.substr(k + 1);
        if (rest.starts_with("array") || rest.starts_with("dict"))
            ++n;
    }
    return n;
}

// A tag from the '<' at `i`: its element's name, whether it closes one, and
// where it ends: at the next '>', or at a '<' where the parser fails, past
// quoted values. None when a quoted value runs to the end (the parser fails).
struct Tag {
    std::string_view name;
    bool closing;
    std::size_t end;
};

std::optional<Tag> tagAt(std::string_view xml, std::size_t i) {
    const bool closing = i + 1 < xml.size() && xml[i + 1] == '/';
    std::size_t j = i + (closing ? 2 : 1);
    const std::size_t nameStart = j;
    while (j < xml.size() && std::isalpha(static_cast<unsigned char>(xml[j])))
        ++j;
    const std::string_view name = xml.substr(nameStart, j - nameStart);
    for (; j < xml.size() && xml[j] != '>' && xml[j] != '<'; ++j) {
        if (xml[j] == '"') {
            j = xml.find('"', j + 1);
            if (j == npos)
                return std::nullopt;
        }
    }
    return Tag{name, closing, j};
}

bool mayNestTooDeeply(std::string_view xml) {
    int depth = 0;
    std::size_t i = 0;
    while ((i = xml.find('<', i)) != npos) {
        if (const std::size_t end = skippedTextEnd(xml, i); end != npos) {
            depth += openingTags(xml.substr(i + 1, end - i - 1));
            if (depth > kParserDepthBound)
                return true;
            i = end;
            continue;
        }
        const auto tag = tagAt(xml, i);
        if (!tag)
            return false; // the parser fails here
        const auto [name, closing, j] = *tag;
        if (name == "array" || name == "dict") {
            const bool selfClosing = j < xml.size() && xml[j] == '>' && xml[j - 1] == '/';
            if (closing) {
                depth = std::max(0, depth - 1);
            } else if (!selfClosing && ++depth > kParserDepthBound) {
                return true;
            }
        }
        i = j;
    }
    return false;
}

// ---- numbers as written ----------------------------------------------------
//
// The parser reads <real> and <integer> leniently: a malformed number reads
// as 0 or as its leading part, and a whole number too large reads as the
// largest there is. The text of every number is therefore checked as written,
// in a scan that follows the parser's reading (above), before the parsed
// values are used.

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view t) {
    while (!t.empty() && isSpace(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && isSpace(t.back()))
        t.remove_suffix(1);
    return t;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal real (digits with an optional point and exponent) or one of the
// written forms of infinity and not-a-number.
bool wellFormedReal(std::string_view t) {
    t = trimmed(t);
    std::string l(t);
    std::transform(l.begin(), l.end(), l.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* special :
         {"nan", "inf", "+inf", "-inf", "infinity", "+infinity", "-infinity"}) {
        if (l == special)
            return true;
    }
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    std::size_t digits = 0;
    for (; i < t.size() && isDigit(t[i]); ++i)
        ++digits;
    if (i < t.size() && t[i] == '.') {
        for (++i; i < t.size() && isDigit(t[i]); ++i)
            ++digits;
    }
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        std::size_t exponent = 0;
        for (; i < t.size() && isDigit(t[i]); ++i)
            ++exponent;
        if (exponent == 0)
            return false;
    }
    return i == t.size();
}

// Empty when `t` is a whole number that a 64-bit signed integer holds
// (decimal, or hexadecimal after 0x); otherwise what is wrong with it. A
// decimal number with a leading zero is refused: the parser would read it
// as octal.
std::string integerProblem(std::string_view t) {
    t = trimmed(t);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    } else if (t.size() > 1 && t[0] == '0') {
        return "not a whole number";
    }
    uint64_t magnitude = 0;
    const auto result = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
    if (t.empty() || result.ptr != t.data() + t.size() ||
        (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
        return "not a whole number";
    }
    const uint64_t limit =
        static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (result.ec == std::errc::result_out_of_range || magnitude > limit)
        return "a whole number too large (at most 64 bits)";
    return {};
}

// The five named character references resolved, for messages.
std::string withEntities(std::string_view t) {
    static const std::pair<std::string_view, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string s;
    for (std::size_t i = 0; i < t.size(); ++i) {
        bool replaced = false;
        for (const auto& [name, c] : entities) {
            if (t.substr(i).starts_with(name)) {
                s += c;
                i += name.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            s += t[i];
    }
    return s;
}

// The character data of the element whose content starts at `from`, as the
// parser reads it (comments dropped, CDATA sections unwrapped); `end` is
// where its closing tag starts.
std::string elementText(std::string_view xml, std::size_t from, std::size_t* end) {
    std::string text;
    std::size_t i = from;
    while (i < xml.size()) {
        const std::size_t open = xml.find('<', i);
        text.append(xml.substr(i, open == npos ? npos : open - i));
        if (open == npos) {
            i = xml.size();
            break;
        }
        const std::string_view rest = xml.substr(open);
        if (rest.starts_with("<!--")) {
            const std::size_t close = xml.find("-->", open + 4);
            i = close == npos ? xml.size() : close + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            const std::size_t close = xml.find("]]>", open + 9);
            text.append(xml.substr(open + 9, close == npos ? npos : close - open - 9));
            i = close == npos ? xml.size() : close + 3;
        } else {
            i = open;
            break;
        }
    }
    *end = i;
    return text;
}

// The first <real> or <integer> whose text is no number of its kind, as a
// message naming where it stands and the element as written; none when all
// are fine.
std::optional<std::string> malformedNumber(std::string_view xml) {
    struct Container {
        bool dictionary;
        std::string name;    // how a message names the container itself
        std::string key;     // a dictionary's key read last
        std::size_t items{}; // an array's items so far
    };
    std::vector<Container> open;
    // The name of a value that starts here (counted as an array's item).
    auto nameOfValue = [&]() -> std::string {
        if (open.empty())
            return "the property list";
        Container& c = open.back();
        if (c.dictionary)
            return "'" + c.key + "'";
        return "item " + std::to_string(++c.items) + " of " + c.name;
    };
    std::size_t i = 0;
    while ((i = xml.find('<', i)) != npos) {
        if (const std::size_t end = skippedTextEnd(xml, i); end != npos) {
            i = end;
            continue;
        }
        const auto tag = tagAt(xml, i);
        if (!tag)
            return std::nullopt;
        const auto [name, closing, j] = *tag;
        if (j >= xml.size() || xml[j] != '>')
            return std::nullopt;
        const bool selfClosing = xml[j - 1] == '/';
        const std::size_t content = j + 1;
        i = content;
        if (closing) {
            if ((name == "dict" || name == "array") && !open.empty())
                open.pop_back();
            continue;
        }
        if (name == "plist")
            continue;
        if (name == "key") {
            std::size_t end = content;
            const std::string key = selfClosing ? std::string() : elementText(xml, content, &end);
            if (!open.empty())
                open.back().key = withEntities(key);
            i = end;
            continue;
        }
        const std::string where = nameOfValue();
        if ((name == "dict" || name == "array") && !selfClosing) {
            open.push_back({name == "dict", where, {}, 0});
        } else if (name == "real" || name == "integer") {
            std::size_t end = content;
            const std::string text = selfClosing ? std::string() : elementText(xml, content, &end);
            i = end;
            std::string problem;
            if (name == "real")
                problem = wellFormedReal(text) ? "" : "not a number";
            else
                problem = integerProblem(text);
            if (problem.empty())
                continue;
            std::string written(xml.substr(content, end - content));
            if (written.size() > 40)
                written = written.substr(0, 40) + "...";
            const std::string element = selfClosing ? "<" + std::string(name) + "/>"
                                                    : "<" + std::string(name) + ">" + written +
                                                          "</" + std::string(name) + ">";
            return where + " is " + element + ", " + problem;
        }
    }
    return std::nullopt;
}

// Whether arrays and dictionaries nest deeper than `limit` below `root`,
// found without recursion (the parser itself builds any depth that way).
bool nestedDeeperThan(plist_t root, int limit) {
    std::vector<std::pair<plist_t, int>> pending{{root, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        const plist_type type = plist_get_node_type(node);
        if (type != PLIST_ARRAY && type != PLIST_DICT)
            continue;
        if (depth >= limit)
            return true;
        if (type == PLIST_ARRAY) {
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i)
                pending.emplace_back(plist_array_get_item(node, i), depth + 1);
            continue;
        }
        forEachDictItem(node, [&](const char*, plist_t item) {
            pending.emplace_back(item, depth + 1);
            return true;
        });
    }
    return false;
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

namespace {

// The parser converts reals with the C library, which follows the locale: in
// a program that has taken on its user's locale (a window toolkit does so as
// it starts), "0.5" would read as 0 wherever the decimal sign is a comma.
// While it parses, this thread uses the C locale's numbers.
class CLocaleOnThisThread {
  public:
    CLocaleOnThisThread() : previous_(c() != nullptr ? ::uselocale(c()) : nullptr) {}
    ~CLocaleOnThisThread() {
        if (previous_ != nullptr)
            ::uselocale(previous_);
    }
    CLocaleOnThisThread(const CLocaleOnThisThread&) = delete;
    CLocaleOnThisThread& operator=(const CLocaleOnThisThread&) = delete;

  private:
    static locale_t c() {
        static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
        return cLocale;
    }
    locale_t previous_;
};

} // namespace

std::optional<PropertyList> PropertyList::fromXML(const std::string& text,
                                                  std::shared_ptr<NSError>* outError) {
    std::string_view xml = text;
    if (xml.starts_with("\xEF\xBB\xBF"))
        xml.remove_prefix(3);
    if (mayNestTooDeeply(xml)) {
        setError(outError, NSCocoaErrorDomain, NSFileReadCorruptFileError,
                 "the property list is nested too deeply");
        return std::nullopt;
    }
    plist_t raw = nullptr;
    if (!xml.empty() && xml.size() <= std::numeric_limits<uint32_t>::max() &&
        xml.find("<plist") != std::string_view::npos) {
        CLocaleOnThisThread cNumbers;
        plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &raw);
    }
    if (raw == nullptr) {
        setError(outError, NSCocoaErrorDomain, NSFileReadCorruptFileError,
                 "not a well-formed XML property list");
        return std::nullopt;
    }
    PlistPtr node(raw);
    if (nestedDeeperThan(raw, kMaxDepth)) {
        setError(outError, NSCocoaErrorDomain, NSFileReadCorruptFileError,
                 "the property list is nested too deeply");
        return std::nullopt;
    }
    if (auto problem = malformedNumber(xml)) {
        setError(outError, NSCocoaErrorDomain, NSFileReadCorruptFileError, *problem);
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
                                                       std::shared_ptr<NSError>* outError,
                                                       FileKind kind) {
    // For a regular file only, opened without blocking (a FIFO would wait
    // for a writer, a device for its line), then checked on the descriptor.
    const int nonBlocking = kind == FileKind::Regular ? O_NONBLOCK : 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | nonBlocking);
    if (fd < 0) {
        const int err = errno;
        setError(outError, NSCocoaErrorDomain,
                 err == ENOENT ? NSFileNoSuchFileError : NSFileReadUnknownError,
                 path + ": " + std::strerror(err));
        return std::nullopt;
    }
    auto tooLarge = [&] {
        setError(outError, NSCocoaErrorDomain, NSFileReadTooLargeError,
                 path + ": larger than " + std::to_string(kMaxFileBytes / 1024) +
                     " KiB, too large for a property list of settings");
        return std::nullopt;
    };
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (kind == FileKind::Regular) {
        std::string problem;
        if (!known) {
            problem = std::strerror(errno);
        } else if (!S_ISREG(st.st_mode)) {
            problem = "not a regular file";
        } else if (const int flags = ::fcntl(fd, F_GETFL);
                   flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            problem = std::strerror(errno);
        }
        if (!problem.empty()) {
            ::close(fd);
            setError(outError, NSCocoaErrorDomain, NSFileReadUnknownError, path + ": " + problem);
            return std::nullopt;
        }
    }
    if (known && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return tooLarge();
    }
    // At most one byte past the limit, also from files of unknown size.
    std::string text;
    int err = 0;
    char buffer[65536];
    while (text.size() <= kMaxFileBytes) {
        const std::size_t want = std::min(sizeof buffer, kMaxFileBytes + 1 - text.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (err != 0) {
        setError(outError, NSCocoaErrorDomain, NSFileReadUnknownError,
                 path + ": " + std::strerror(err));
        return std::nullopt;
    }
    if (text.size() > kMaxFileBytes)
        return tooLarge();
    std::shared_ptr<NSError> parseError;
    auto value = fromXML(text, &parseError);
    if (!value) {
        setError(outError, parseError->domain(), parseError->code(),
                 path + ": " + parseError->localizedDescription());
    }
    return value;
}

bool PropertyList::writeToFile(const std::string& path, std::shared_ptr<NSError>* outError) const {
    const std::string xml = toXML();
    int err = 0;
    std::string reason;
    auto file = AtomicFileWriter::begin(path, "plist", &err, &reason);
    if (file && (err = file->write(xml.data(), xml.size())) == 0) {
        // Small: on disk before it takes the name.
        if (::fsync(file->fd()) != 0)
            err = errno;
        else
            err = file->commit(&reason);
    }
    if (err != 0) {
        return setError(outError, NSCocoaErrorDomain, NSFileWriteUnknownError,
                        path + ": " + (reason.empty() ? "" : reason + " (") + std::strerror(err) +
                            (reason.empty() ? "" : ")"));
    }
    return true;
}
