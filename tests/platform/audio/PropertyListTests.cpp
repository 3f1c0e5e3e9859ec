#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/foundation/NSError.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "support/TempDir.hpp"

namespace {

PropertyList::Dictionary everyKind() {
    PropertyList::Dictionary nested{{"z", 1}, {"a", 2}};
    return PropertyList::Dictionary{
        {"integer", int64_t{-1234567890123}},
        {"real", 0.3162f}, // widened float: must come back to the same float
        {"tiny", 1e-30},
        {"yes", true},
        {"text", "a <b> & \"c\" \xc3\xa9"},
        {"bytes", PropertyList::Data{0, 1, 2, 255}},
        {"list", PropertyList::Array{1, "two", 3.5}},
        {"nested", nested},
    };
}

std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(PropertyList, RoundTripsEveryKindThroughAnXmlFileInOrder) {
    TempDir dir;
    const auto original = everyKind();
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(PropertyList(original).writeToFile(dir.file("a.plist"), &error));

    auto back = PropertyList::readFromFile(dir.file("a.plist"), &error);
    ASSERT_TRUE(back.has_value()) << error->localizedDescription();
    ASSERT_NE(back->dictionary(), nullptr);
    EXPECT_EQ(*back->dictionary(), original);
    EXPECT_EQ(back->dictionary()->find("real")->floatValue(), 0.3162f);

    std::vector<std::string> keys, nestedKeys;
    for (const auto& [k, v] : *back->dictionary())
        keys.push_back(k);
    for (const auto& [k, v] : *back->dictionary()->find("nested")->dictionary()) {
        nestedKeys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"integer", "real", "tiny", "yes", "text", "bytes",
                                              "list", "nested"}));
    EXPECT_EQ(nestedKeys, (std::vector<std::string>{"z", "a"}));
    // Only the target is left behind: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(PropertyList, ModerateNestingStillReads) {
    PropertyList value(1);
    for (int i = 0; i < 100; ++i)
        value = PropertyList(PropertyList::Array{value});
    auto back = PropertyList::fromXML(value.toXML(), nullptr);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, value);
}

TEST(PropertyList, FloatValueOnlyForNumbers) {
    struct Case {
        PropertyList value;
        std::optional<float> expected;
    };
    const Case cases[] = {
        {PropertyList(3), 3.0f},
        {PropertyList(0.1), 0.1f}, // rounded to the nearest float
        {PropertyList(1e300), std::numeric_limits<float>::infinity()},
        {PropertyList(true), 1.0f},
        {PropertyList(false), 0.0f},
        {PropertyList("0.5"), std::nullopt},
        {PropertyList(PropertyList::Data{1}), std::nullopt},
        {PropertyList(PropertyList::Array{1}), std::nullopt},
        {PropertyList(PropertyList::Dictionary{}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.floatValue(), c.expected) << c.value.toXML();
    }
}

TEST(PropertyList, DictionarySetReplacesInPlaceAndErases) {
    PropertyList::Dictionary d{{"a", 1}, {"b", 2}};
    d.set("a", "x");
    d.set("c", 3);
    ASSERT_TRUE(d.erase("b"));
    EXPECT_FALSE(d.erase("b"));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.begin()->first, "a");
    EXPECT_EQ(*d.find("a")->string(), "x");
    EXPECT_EQ(d.find("b"), nullptr);
}

TEST(PropertyList, BadFilesGiveErrors) {
    TempDir dir;
    struct Case {
        const char* name;
        std::optional<std::string> contents; // none: the file does not exist
    };
    const Case cases[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"garbage", "this is not a property list"},
        {"truncated", "<?xml version=\"1.0\"?><plist><dict><key>a</key><integer>1</integer>"},
        {"date", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>d</key>"
                 "<date>2020-01-01T00:00:00Z</date></dict></plist>"},
        // Deep enough to exhaust the stack of a recursive reader or freer.
        {"deep", "<?xml version=\"1.0\"?><plist version=\"1.0\">" + repeat("<array>", 300000) +
                     repeat("</array>", 300000) + "</plist>"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        if (c.contents)
            writeText(path, *c.contents);
        std::shared_ptr<NSError> error;
        EXPECT_FALSE(PropertyList::readFromFile(path, &error).has_value()) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
        EXPECT_NE(error->localizedDescription().find(path), std::string::npos) << c.name;
    }
}

TEST(PropertyList, WriteIntoAMissingFolderFails) {
    TempDir dir;
    std::shared_ptr<NSError> error;
    EXPECT_FALSE(PropertyList(2).writeToFile(dir.file("no/such/folder.plist"), &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), NSFileWriteUnknownError);
}
