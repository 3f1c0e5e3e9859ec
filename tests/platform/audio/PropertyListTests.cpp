/*
 * Checks the property-list value type end to end: building values of each kind, writing them as
 * XML files and reading them back, and the dictionary's insertion order and lookup. It also checks
 * the refusals for bad files, malformed numbers, excessive nesting and oversized input, reported
 * through NSError with the file or the place of the fault named. File writes are checked for
 * leftover temporaries, kept permissions and followed links. Cases that could exhaust the stack or
 * run long go through runInChild, so a crash or hang fails only that case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/foundation/NSError.hpp"
#include "platform/foundation/OwnedTemporaryFiles.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "support/ChildProcess.hpp"
#include "support/ScopedLocale.hpp"
#include "support/TempDir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Keys are not in alphabetical order ("z" comes before "a" in the nested dictionary), so a round
// trip that sorted them would fail the order checks below.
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

// Writes the bytes unchanged in binary mode and closes the file at the end of the statement,
// before anything reads it.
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
    // Keys come back in insertion order, not sorted, at both levels.
    EXPECT_EQ(keys, (std::vector<std::string>{"integer", "real", "tiny", "yes", "text", "bytes",
                                              "list", "nested"}));
    EXPECT_EQ(nestedKeys, (std::vector<std::string>{"z", "a"}));
    // Only the target is left behind: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Wraps the number in 100 arrays, one layer at a time, and expects toXML followed by fromXML to
// give back an equal value.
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
    // floatValue gives a float for numbers and booleans, with true as 1 and false as 0. It gives
    // nothing for strings, data, arrays and dictionaries, even a string that reads as a number. A
    // double too large for a float, 1e300 here, becomes infinity.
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
    // Setting an existing key replaces its value in place, so "a" stays first, and a new key goes
    // at the end. erase reports whether the key was there, so a second erase of "b" gives false.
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
    // Every case must fail with an error in NSCocoaErrorDomain whose message contains the path,
    // from a missing or empty file to an unclosed dictionary; the date element is refused too.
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

// Numbers are read as written or refused: a malformed one is never read as
// zero or as its leading part.
TEST(PropertyList, NumbersAreReadAsWrittenOrRefusedNamingWhereTheyStand) {
    // Makes the value the only entry, under the key "volume", of a top-level dictionary, so the
    // error can name that key.
    auto document = [](const std::string& value) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>volume</key>" + value +
               "</dict></plist>";
    };
    // Each must be refused with a message quoting the key and the exact XML, e.g. "'volume' is
    // <real>0,5</real>". The cases cover a decimal comma, empty and blank text, trailing junk, hex
    // reals, character references, fractions in integers, a leading zero, and integers one past
    // the 64-bit range on either side.
    const std::string refused[] = {
        "<real>0,5</real>",
        "<real></real>",
        "<real/>",
        "<real>.</real>",
        "<real>   </real>",
        "<real>0.5abc</real>",
        "<real>1e</real>",
        "<real>0x1p3</real>",
        "<real>--1</real>",
        "<real>&#48;.5</real>",
        "<integer/>",
        "<integer></integer>",
        "<integer>0.5</integer>",
        "<integer>-</integer>",
        "<integer>12abc</integer>",
        "<integer>010</integer>", // octal to one reader, ten to another
        "<integer>99999999999999999999999</integer>",
        "<integer>9223372036854775808</integer>",
        "<integer>-9223372036854775809</integer>",
    };
    for (const auto& value : refused) {
        SCOPED_TRACE(value);
        std::shared_ptr<NSError> error;
        EXPECT_FALSE(PropertyList::fromXML(document(value), &error).has_value());
        ASSERT_NE(error, nullptr);
        const std::string message = error->localizedDescription();
        EXPECT_NE(message.find("'volume' is " + value), std::string::npos) << message;
    }

    struct Fine {
        std::string value;
        PropertyList expected;
    };
    // Accepted forms include surrounding whitespace, signs, exponents, a point with no digit on
    // one side, infinity written long or short, CDATA and comments inside the element, hex
    // integers, and both ends of the int64_t range.
    const Fine fine[] = {
        {"<real>0.5</real>", 0.5},
        {"<real> 0.25\n</real>", 0.25},
        {"<real>-1.5e-3</real>", -1.5e-3},
        {"<real>5</real>", 5.0},
        {"<real>.5</real>", 0.5},
        {"<real>2.</real>", 2.0},
        {"<real>+infinity</real>", std::numeric_limits<double>::infinity()},
        {"<real>-inf</real>", -std::numeric_limits<double>::infinity()},
        {"<real><![CDATA[0.75]]></real>", 0.75},
        {"<real><!-- a note -->0.125</real>", 0.125},
        {"<integer>0</integer>", 0},
        {"<integer>-42</integer>", -42},
        {"<integer>+7</integer>", 7},
        {"<integer>0x10</integer>", 16},
        {"<integer>9223372036854775807</integer>", std::numeric_limits<int64_t>::max()},
        {"<integer>-9223372036854775808</integer>", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& f : fine) {
        SCOPED_TRACE(f.value);
        std::shared_ptr<NSError> error;
        auto value = PropertyList::fromXML(document(f.value), &error);
        ASSERT_TRUE(value && value->dictionary()) << (error ? error->localizedDescription() : "");
        EXPECT_EQ(*value->dictionary()->find("volume"), f.expected);
    }
    std::shared_ptr<NSError> error;
    // NaN is unequal to itself, so EXPECT_EQ cannot compare it and std::isnan is used instead.
    auto nan = PropertyList::fromXML(document("<real>nan</real>"), &error);
    ASSERT_TRUE(nan && nan->dictionary());
    EXPECT_TRUE(std::isnan(*nan->dictionary()->find("volume")->real()));

    // Where a number stands: in an array, in a nested dictionary, at the
    // top; text that only looks like one (in a string, a comment) is text.
    struct Where {
        std::string body;
        std::string says;
    };
    // The message says where the number stands: its 1-based item in a named array, the innermost
    // key with entities decoded (a&amp;b shows as a&b), or the whole list when the number is the
    // top value. A value too long to quote is cut and ends in "...</real>".
    const Where where[] = {
        {"<dict><key>list</key><array><integer>1</integer><real>x</real></array></dict>",
         "item 2 of 'list' is <real>x</real>"},
        {"<dict><key>outer</key><dict><key>a&amp;b</key><integer>1.5</integer></dict></dict>",
         "'a&b' is <integer>1.5</integer>"},
        {"<real>oops</real>", "the property list is <real>oops</real>"},
        {"<dict><key>k</key><real>" + std::string(100, '9') + "x</real></dict>", "...</real>"},
    };
    for (const auto& w : where) {
        SCOPED_TRACE(w.body);
        std::shared_ptr<NSError> e;
        EXPECT_FALSE(PropertyList::fromXML("<plist version=\"1.0\">" + w.body + "</plist>", &e));
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->localizedDescription().find(w.says), std::string::npos)
            << e->localizedDescription();
    }
    // Number-like text inside CDATA, an escaped string or a comment is not parsed as a number, so
    // these documents read without error.
    for (const std::string body :
         {"<dict><key>s</key><string><![CDATA[<real>x</real>]]></string></dict>",
          "<dict><!-- <real>x</real> --><key>s</key><string>&lt;real&gt;x</string></dict>"}) {
        EXPECT_TRUE(PropertyList::fromXML("<plist version=\"1.0\">" + body + "</plist>", nullptr))
            << body;
    }
}

// A program may take on its user's locale (a window toolkit does): numbers
// in property lists are still read with a decimal point, whatever the
// locale's decimal sign. The locale with a comma is made for the test where
// the system has its source.
TEST(PropertyList, NumbersReadTheSameUnderALocaleWithADecimalComma) {
    // Builds the de_DE.UTF-8 locale into a private folder and points LOCPATH at it, so nothing
    // depends on locales installed system-wide; without localedef or the locale source the test is
    // skipped.
    TempDir locales;
    const std::string make =
        "localedef -i de_DE -f UTF-8 " + locales.file("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "localedef or the de_DE locale source is missing";
    ScopedEnv path("LOCPATH", locales.path());
    ScopedLocale comma(LC_ALL, "de_DE.UTF-8");
    ASSERT_TRUE(comma.set());
    // Confirms the switch took effect: locale-dependent C parsing such as strtod would now stop at
    // the point in "0.5".
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    const auto value = PropertyList::fromXML(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>volume</key>"
        "<real>0.5</real><key>tiny</key><real>1.5e-3</real></dict></plist>",
        nullptr);
    ASSERT_TRUE(value && value->dictionary());
    EXPECT_EQ(value->dictionary()->find("volume")->floatValue(), std::optional<float>(0.5f));
    EXPECT_EQ(value->dictionary()->find("tiny")->floatValue(), std::optional<float>(1.5e-3f));
}

TEST(PropertyList, WriteIntoAMissingFolderFails) {
    TempDir dir;
    std::shared_ptr<NSError> error;
    // A missing parent folder makes the write fail with NSFileWriteUnknownError; the folders are
    // not created.
    EXPECT_FALSE(PropertyList(2).writeToFile(dir.file("no/such/folder.plist"), &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), NSFileWriteUnknownError);
}

// A write removes the temporaries that killed writers left in the folder:
// those whose lock it can take, never a live writer's.
TEST(PropertyList, WriteRemovesAbandonedTemporaryFilesOnly) {
    TempDir dir;
    // Both names have the form a dot, the prefix "plist", a process id and a six-character tail.
    // The third name lacks a process id, so it is not taken for a temporary and stays.
    const std::string live = ".plist-1-a1B2c3", abandoned = ".plist-1-d4E5f6";
    const int fd = ::open(dir.file(live).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Holding the lock marks the live temporary as in use, so the cleanup inside writeToFile must
    // keep it while it removes the abandoned one whose lock nobody holds.
    ASSERT_EQ(OwnedTemporaryFiles::lock(fd), 0);
    for (const auto& name : {abandoned, std::string(".plist-x1Y2z3")})
        std::ofstream(dir.file(name)) << "partial";

    ASSERT_TRUE(PropertyList(2).writeToFile(dir.file("a.plist"), nullptr));
    ::close(fd);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::vector<std::string> expected{".plist-x1Y2z3", live, "a.plist"};
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// Saved states and presets are replaced as every file is: a private one stays
// private, a link leads to the file replaced.
TEST(PropertyList, WriteKeepsPermissionsAndFollowsLinks) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    std::ofstream(dir.file("real/a.plist")) << "old";
    std::filesystem::create_symlink("real/a.plist", dir.file("a.plist"));

    // Modes unlike the temporary's own 0600 (a superuser may write 0444).
    for (const mode_t mode : {0644, 0640, 0444, 0600}) {
        if (mode == 0444 && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(mode);
        // The mode is set on the target through its real path. After each write through the link,
        // the target must carry that mode again, the link must still be a link, and the value must
        // read back through it.
        ASSERT_EQ(::chmod(dir.file("real/a.plist").c_str(), mode), 0);
        ASSERT_TRUE(PropertyList(int64_t(mode)).writeToFile(dir.file("a.plist"), nullptr));
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("a.plist")));
        struct stat st {};
        ASSERT_EQ(::stat(dir.file("real/a.plist").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(PropertyList::readFromFile(dir.file("a.plist"), nullptr),
                  PropertyList(int64_t(mode)));
    }
}

namespace {

const std::string kHead = "<?xml version=\"1.0\"?><plist version=\"1.0\">";

// `levels` nested arrays around a number.
std::string nested(int levels) {
    return repeat("<array>", levels) + "<integer>1</integer>" + repeat("</array>", levels);
}

} // namespace

// Text that the parser skips may hold closing tags; none of it hides depth.
// (Each case runs in a child: a reader that builds the tree crashes freeing it.)
TEST(PropertyList, DeepNestingIsRefusedWhereverClosingTagsHide) {
    // The same run of 200,000 closing tags is put into text the parser skips, ahead of the deep
    // nesting; a reader that counted those tags would take the depth as already closed.
    const int n = 200000;
    const std::string closers = repeat("</array>", n);
    const std::string deep = nested(n);
    const struct {
        const char* name;
        std::string xml;
    } cases[] = {
        {"plain", kHead + deep + "</plist>"},
        {"comment", kHead + "<!--" + closers + "-->" + deep + "</plist>"},
        {"comment inside a string",
         kHead + "<array><string>a<!--" + closers + "-->b</string>" + deep + "</array></plist>"},
        {"CDATA",
         kHead + "<array><string><![CDATA[" + closers + "]]></string>" + deep + "</array></plist>"},
        {"processing instruction", kHead + "<?x a=\"?>" + closers + "\"?>" + deep + "</plist>"},
        {"DOCTYPE subset",
         "<!DOCTYPE plist [ <!ENTITY a \"]>" + closers + "\"> ]>" + kHead + deep + "</plist>"},
        {"attribute values", kHead + "<array a=\"" + closers + "\">" + deep + "</array></plist>"},
        {"dictionaries",
         kHead + repeat("<dict><key>k</key>", n) + "<true/>" + repeat("</dict>", n) + "</plist>"},
        {"unterminated", kHead + repeat("<array>", n)},
    };
    for (const auto& c : cases) {
        const ChildOutcome outcome = runInChild(
            [&] {
                std::shared_ptr<NSError> error;
                // The child returns 0 only when parsing fails and the error says "nested too
                // deeply"; the unterminated document may fail for being unterminated instead.
                if (PropertyList::fromXML(c.xml, &error))
                    return 1;
                const bool said =
                    error->localizedDescription().find("nested too deeply") != std::string::npos ||
                    std::string(c.name) == "unterminated";
                return said ? 0 : 2;
            },
            testsupport::kPatience);
        EXPECT_TRUE(outcome.exitedWith(0)) << c.name << ": " << outcome.describe();
    }
}

TEST(PropertyList, NestingUpToTheLimitReads) {
    const int limit = PropertyList::kMaxDepth;
    // Opening tags in a comment do not count against a file.
    const std::string comment = "<!--" + repeat("<array>", 100) + "-->";
    // Exactly kMaxDepth arrays around the number read, and one more is refused; the 100 opening
    // tags in the comment do not count.
    EXPECT_TRUE(PropertyList::fromXML(kHead + comment + nested(limit) + "</plist>", nullptr));
    EXPECT_FALSE(PropertyList::fromXML(kHead + nested(limit + 1) + "</plist>", nullptr));
}

TEST(PropertyList, FilesLargerThanTheCapAreRefusedUnread) {
    TempDir dir;
    const std::size_t cap = PropertyList::kMaxFileBytes;
    // Exactly at the cap: a valid file padded with a comment.
    std::string fits = kHead + "<dict><key>a</key><integer>1</integer></dict><!--";
    // Pads so the total is exactly the cap: the 12 reserved bytes are the closing "-->" (3),
    // "</plist>" (8) and the newline (1).
    fits += std::string(cap - fits.size() - 12, 'x') + "--></plist>\n";
    ASSERT_EQ(fits.size(), cap);
    writeText(dir.file("fits.plist"), fits);
    EXPECT_TRUE(PropertyList::readFromFile(dir.file("fits.plist"), nullptr));

    // One byte past the cap must give NSFileReadTooLargeError, although the padded content would
    // otherwise read fine.
    writeText(dir.file("big.plist"), fits + " ");
    std::shared_ptr<NSError> error;
    EXPECT_FALSE(PropertyList::readFromFile(dir.file("big.plist"), &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), NSFileReadTooLargeError);
    EXPECT_NE(error->localizedDescription().find("big.plist"), std::string::npos);

    // A stream of unknown length is read no further than one byte past the cap.
    std::signal(SIGPIPE, SIG_IGN); // the feeder's writes fail once reading stops
    // A FIFO has no size to check in advance, so the reader can only count bytes as they arrive;
    // taken counts only the blocks the feeder managed to write.
    const std::string fifo = dir.file("fifo.plist");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::size_t taken = 0;
    std::thread feeder([&] {
        std::ofstream out(fifo, std::ios::binary);
        const std::string block(4096, ' ');
        while (out && taken < 4 * cap) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            out.flush();
            if (out)
                taken += block.size();
        }
    });
    error.reset();
    EXPECT_FALSE(PropertyList::readFromFile(fifo, &error));
    feeder.join();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), NSFileReadTooLargeError);
    // Because reading stops one byte past the cap, the feeder stays under twice the cap, including
    // what the pipe buffers; otherwise it would go on to 4 * cap.
    EXPECT_LT(taken, 2 * cap);
}

TEST(PropertyList, ByteOrderMarkIsSkipped) {
    const std::string xml = PropertyList(PropertyList::Dictionary{{"a", 1}}).toXML();
    // The three bytes before the XML must be skipped rather than refused as junk ahead of the
    // declaration.
    auto value = PropertyList::fromXML("\xEF\xBB\xBF" + xml, nullptr);
    ASSERT_TRUE(value && value->dictionary());
    EXPECT_EQ(*value->dictionary()->find("a")->integer(), 1);
}

// 200,000 keys, set, found, replaced and read back from text. How the cost
// grows with the number of keys is the property-list benchmark's to measure;
// the bound here only keeps a hang from stalling the suite.
TEST(PropertyList, LargeDictionariesKeepEveryKeyAndTheirOrder) {
    const int n = 200000;
    const ChildOutcome outcome = runInChild(
        [&] {
            // Every key is set, then every even key is replaced with its negation, and then every
            // key is looked up, so set and find are exercised at scale.
            PropertyList::Dictionary d;
            for (int i = 0; i < n; ++i)
                d.set("key" + std::to_string(i), i);
            for (int i = 0; i < n; i += 2)
                d.set("key" + std::to_string(i), -i);
            for (int i = 0; i < n; ++i) {
                const PropertyList* v = d.find("key" + std::to_string(i));
                if (v == nullptr || *v->integer() != (i % 2 == 0 ? -i : i))
                    return 1;
            }
            auto back = PropertyList::fromXML(PropertyList(d).toXML(), nullptr);
            if (!back || !(*back->dictionary() == d))
                return 2;
            // Order is kept, also across erasing.
            if (!d.erase("key5") || d.find("key5") != nullptr || d.size() != n - 1u)
                return 3;
            // After key5 is erased, the first six keys must be key0 to key4 and then key6: erasing
            // closes the gap without reordering the rest.
            auto it = d.begin();
            for (int i = 0; i < 6; ++i, ++it) {
                if (it->first != "key" + std::to_string(i < 5 ? i : 6))
                    return 4;
            }
            // key6 is even, so its replaced value of -6 must survive the erase of its neighbour.
            return *d.find("key6")->integer() == -6 ? 0 : 5;
        },
        std::chrono::minutes(10));
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe();
}
