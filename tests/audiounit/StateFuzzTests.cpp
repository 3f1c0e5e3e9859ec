// Crafted, mutated and random state files through the property-list reader
// and the audio unit: each file is read, restored into a unit that then
// renders, saved again and read back, in a child process under a time limit,
// so that a crash or a hang is reported with the file that caused it. The
// cases are made from fixed seeds: every run feeds the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "UnitFixture.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace {

// Sizes across the file are measured against the reader's file-size limit, so the cases land just
// under it, exactly at it, one byte over, or far beyond it.
constexpr std::size_t kCap = PropertyList::kMaxFileBytes;
// The prefix of every well-formed case: the XML declaration, the DOCTYPE and the plist opening
// tag.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                          "\"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n";
const std::string kTail = "</plist>\n";

// The name is used only in failure messages, next to the byte count.
struct Case {
    std::string name;
    std::string bytes;
};

std::string repeat(const std::string& s, std::size_t times) {
    std::string out;
    // One allocation for the whole result, since some cases repeat a token hundreds of thousands
    // of times.
    out.reserve(s.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += s;
    return out;
}

// How many copies of `unit` fit into `bytes` beside `fixed` bytes of other text.
std::size_t fitting(std::size_t bytes, std::size_t fixed, const std::string& unit) {
    // The min keeps the subtraction from wrapping when the fixed part is larger than the budget,
    // giving 0 copies. Example: bytes 100, fixed 30 and a 7-byte unit give (100 - 30) / 7 = 10.
    return (bytes - std::min(bytes, fixed)) / unit.size();
}

// A saved state of the unit, as a host writes it.
std::string savedState() {
    auto unit = makeUnit();
    // Applies factory preset number 4, so the saved state holds that row's values rather than the
    // initial ones.
    unit->setCurrentPreset(unit->factoryPresets()[4]);
    return PropertyList(*unit->fullState()).toXML();
}

// A state whose parameter dictionary holds `params` (entries as XML).
std::string stateWithParams(const std::string& params) {
    // Only the type entry and the parameter dictionary are written; the unit's other base entries
    // are left out.
    return kHead + "<dict><key>type</key><integer>1635083896</integer>" +
           "<key>VantrelParams</key><dict>" + params + "</dict></dict>" + kTail;
}

std::vector<Case> craftedCases() {
    std::vector<Case> cases;
    // Appends one named case; the name and bytes are moved into place.
    auto add = [&](std::string name, std::string bytes) {
        cases.push_back({std::move(name), std::move(bytes)});
    };
    // Deep nesting, plain and behind text whose closing tags the parser skips,
    // both just under the size cap and far over it.
    const struct {
        const char* name;
        std::string before, after;
    } hiding[] = {
        {"plain", "", ""},
        {"comment", "<!--", "-->"},
        {"comment in a string", "<array><string>x<!--", "--></string>"},
        {"CDATA", "<array><string><![CDATA[", "]]></string>"},
        {"processing instruction", "<?x a=\"", "\"?>"},
        {"attribute", "<array a=\"", "\">"},
    };
    for (const auto& h : hiding) {
        for (const std::size_t size : {kCap, 8 * kCap}) {
            // Each level costs one "</array>" before the hidden text plus one "<array>" and one
            // "</array>" after it, 23 bytes in all. So for the cap, the file ends up about 200
            // bytes plus the header under the limit. The dictionary variant uses the same level
            // count but only levels/3 dictionaries, so it stays smaller.
            const std::size_t levels = fitting(size, kHead.size() + 200, "</array><array></array>");
            const std::string label = std::string(h.name) + (size > kCap ? " (large)" : "");
            add("deep arrays behind " + label, kHead + h.before + repeat("</array>", levels) +
                                                   h.after + repeat("<array>", levels) +
                                                   repeat("</array>", levels) + kTail);
            add("deep dictionaries behind " + label,
                kHead + h.before + repeat("</dict>", levels) + h.after +
                    repeat("<dict><key>k</key>", levels / 3) + "<true/>" +
                    repeat("</dict>", levels / 3) + kTail);
        }
    }
    // The closing tags sit inside an entity value in an internal DTD subset, and that value itself
    // contains "]>". The regular header with its own DOCTYPE follows, then 60000 balanced arrays.
    add("DOCTYPE subset hiding closing tags",
        "<!DOCTYPE plist [ <!ENTITY a \"]>" + repeat("</array>", 60000) + "\"> ]>" + kHead +
            repeat("<array>", 60000) + repeat("</array>", 60000) + kTail);
    add("unterminated nesting", kHead + repeat("<array>", fitting(kCap, kHead.size(), "<array>")));
    add("unterminated dictionaries",
        kHead + repeat("<dict>", fitting(kCap, kHead.size(), "<dict>")));
    // Depths straddle the reader's limit: two below it, one below it, at it, and one over.
    for (int levels : {PropertyList::kMaxDepth - 2, PropertyList::kMaxDepth - 1,
                       PropertyList::kMaxDepth, PropertyList::kMaxDepth + 1}) {
        // The outer state dictionary and the parameter dictionary make up two of the levels, so
        // levels - 2 arrays bring the total to `levels`.
        add("nesting of " + std::to_string(levels) + " levels",
            stateWithParams("<key>grunt</key>" + repeat("<array>", levels - 2) + "<real>1</real>" +
                            repeat("</array>", levels - 2)));
    }

    // Huge dictionaries: many keys, one key many times, long keys and values.
    const std::string entry = "<key>k0000000</key><real>0.5</real>";
    std::string many;
    // The generated keys have the same width as `entry` for indices below 10^7, so entry.size() is
    // the true length of each appended entry. The 300-byte margin leaves room for the header and
    // the wrapping dictionaries.
    for (std::size_t i = 0; many.size() + entry.size() + 300 < kCap; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "k%07zu", i);
        many += std::string("<key>") + key + "</key><real>0.5</real>";
    }
    add("parameters among many keys", stateWithParams("<key>volume</key><real>0.5</real>" + many));
    add("many keys at the top", kHead + "<dict>" + many + "</dict>" + kTail);
    // The 400 bytes set aside cover the header, the type entry and the closing tags, so the
    // repeated entries fill the file to just under the cap.
    add("one key many times",
        stateWithParams(repeat("<key>grunt</key><real>0.25</real>",
                               fitting(kCap, 400, "<key>grunt</key><real>0.25</real>"))));
    add("a long key",
        stateWithParams("<key>" + std::string(kCap - 400, 'g') + "</key><real>1</real>"));
    add("a long string",
        stateWithParams("<key>grunt</key><string>" + std::string(kCap - 400, 's') + "</string>"));
    add("long data",
        stateWithParams("<key>grunt</key><data>" + std::string(kCap - 400, 'A') + "</data>"));
    add("many arrays",
        kHead + "<array>" +
            repeat("<array><dict/></array>", fitting(kCap, 200, "<array><dict/></array>")) +
            "</array>" + kTail);

    // Wrong types and values the unit takes as they stand.
    const char* values[] = {
        "<string>0.5</string>",
        "<data>AAAA</data>",
        "<array/>",
        "<dict/>",
        "<date>2020-01-01T00:00:00Z</date>",
        "<true/>",
        "<false/>",
        "<real>nan</real>",
        "<real>inf</real>",
        "<real>-inf</real>",
        "<real>1e308</real>",
        "<real>-1e308</real>",
        "<real>1e-320</real>",
        "<integer>99999999999999999999999</integer>",
        "<integer>-9223372036854775808</integer>",
        "<integer>18446744073709551615</integer>",
        "<real>0x1p3</real>",
        "<real></real>",
        "<integer></integer>",
        "<real>1.5.5</real>",
        "<integer>12abc</integer>",
        "<real>   0.5   </real>",
    };
    // Each of the 22 values goes under four parameter keys and once as the whole parameter entry,
    // which makes 110 cases.
    for (const char* v : values) {
        for (const char* key : {"grunt", "volume", "bypass", "extra"})
            add(std::string(key) + " = " + v,
                stateWithParams(std::string("<key>") + key + "</key>" + v));
        add(std::string("VantrelParams = ") + v,
            kHead + "<dict><key>VantrelParams</key>" + v + "</dict>" + kTail);
    }

    // Text the reader must refuse, or take without trouble.
    add("empty", "");
    add("only white space", std::string(1000, ' '));
    add("byte-order mark alone", "\xEF\xBB\xBF");
    add("byte-order mark and a state", "\xEF\xBB\xBF" + savedState());
    add("two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + savedState());
    add("binary property-list header", "bplist00" + std::string(100, '\x01'));
    add("entities",
        stateWithParams("<key>gr&#117;nt</key><real>0.5</real><key>&#0;</key><real>1</real>"
                        "<key>&#1114112;&#xD800;&bogus;&amp</key><real>1</real>"));
    add("a plist in a plist", kHead + "<plist><dict/></plist>" + kTail);
    add("mismatched closing tags", kHead + "<dict><array></dict></array>" + kTail);
    add("a closing tag first", kHead + "</array>" + repeat("<array>", 1000) + kTail);
    add("a tag without an end", kHead + "<dict" + std::string(kCap - 500, ' '));
    add("an attribute without an end", kHead + "<dict a=\"" + std::string(kCap - 500, '>'));
    add("a comment without an end", kHead + "<!--" + repeat("<array>", 100000));
    add("a key without a value", stateWithParams("<key>grunt</key>"));
    add("a value without a key", stateWithParams("<real>0.5</real>"));
    // Pads a real saved state with spaces to kCap + 1 bytes, exactly one past the limit; the next
    // case pads it to exactly kCap. Both rely on the saved state being shorter than the cap.
    add("one byte over the cap", savedState() + std::string(kCap + 1 - savedState().size(), ' '));
    add("exactly the cap", savedState() + std::string(kCap - savedState().size(), ' '));
    return cases;
}

// Mutations of a real saved state: flipped bytes, inserted markup, cut and
// repeated stretches.
std::vector<Case> mutatedCases(int count) {
    // Every mutation starts from the same saved state of a unit set to factory preset 4.
    const std::string base = savedState();
    const std::string tokens[] = {"<array>",
                                  "</array>",
                                  "<dict>",
                                  "</dict>",
                                  "<key>grunt</key>",
                                  "<real>nan</real>",
                                  "<!--",
                                  "-->",
                                  "<![CDATA[",
                                  "]]>",
                                  "<?",
                                  "?>",
                                  "\"",
                                  "<",
                                  ">",
                                  "&",
                                  "<string>",
                                  "</string>",
                                  "<integer>",
                                  "<key>VantrelParams</key>",
                                  "\xEF\xBB\xBF",
                                  std::string(1, '\0')};
    // A fixed seed, so each run produces the same 150 files.
    std::mt19937 random(20261214);
    std::vector<Case> cases;
    for (int n = 0; n < count; ++n) {
        std::string s = base;
        // Each file gets between 1 and 8 edits; the loop stops early if a truncation has emptied
        // the string.
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits && !s.empty(); ++e) {
            // Always inside the string, since the string is non-empty here.
            const std::size_t at = random() % s.size();
            // Five equally likely edits: overwrite a byte, insert a token, erase up to 63 bytes
            // (erase clamps at the end), repeat a stretch, or truncate at `at`.
            switch (random() % 5) {
            case 0:
                s[at] = static_cast<char>(random());
                break;
            case 1:
                s.insert(at, tokens[random() % std::size(tokens)]);
                break;
            case 2:
                s.erase(at, random() % 64);
                break;
            case 3: { // a stretch repeated, up to the cap
                const std::size_t length = 1 + random() % 40;
                const std::string piece = s.substr(at, length);
                // The piece is 1 to 40 bytes; the divisor caps one insertion at about half the
                // cap. Example: a 40-byte piece allows up to kCap / 41 / 2 copies.
                const std::size_t times = 1 + random() % (kCap / (piece.size() + 1) / 2);
                s.insert(at, repeat(piece, times));
                break;
            }
            default:
                s.resize(at);
                break;
            }
        }
        // A file longer than kCap + 1 is cut back, so every case stays within one byte of the
        // limit while the over-limit rejection is still exercised.
        if (s.size() > kCap + 1)
            s.resize(kCap + 1);
        cases.push_back({"mutation " + std::to_string(n), std::move(s)});
    }
    return cases;
}

// Random bytes, bare or behind a plist opening, of sizes up to the cap.
std::vector<Case> randomCases(int count) {
    // A fixed seed, so each run produces the same 60 files.
    std::mt19937 random(4242);
    std::vector<Case> cases;
    for (int n = 0; n < count; ++n) {
        // Sizes spread over every scale from a few bytes to 1 MiB.
        const double scale = static_cast<double>(random() % 1000) / 1000.0;
        // scale is in [0, 0.999], so sizes run from 1 byte (scale 0) to just under kCap, spread
        // evenly on a logarithmic scale.
        std::size_t size = static_cast<std::size_t>(std::pow(static_cast<double>(kCap), scale));
        // The first four files are exactly at the cap, one of each kind below.
        if (n < 4)
            size = kCap;
        // Even-numbered files start with the plist header; odd-numbered files are bare.
        std::string s = n % 2 == 0 ? kHead : "";
        const std::size_t start = s.size();
        // A size smaller than the header still keeps the whole header, so such a file is the
        // header alone.
        s.resize(std::max(size, start));
        for (std::size_t i = start; i < s.size(); ++i) {
            // Half the files mostly markup characters, half any byte.
            const char markup[] = "<>/!-[]?\"adkeyrt ";
            // n % 4 picks the kind: 0 is header plus markup, 1 is bare markup, 2 is header plus
            // any byte, 3 is bare bytes.
            s[i] = n % 4 < 2 ? markup[random() % (sizeof markup - 1)] : static_cast<char>(random());
        }
        cases.push_back({"random " + std::to_string(n), std::move(s)});
    }
    return cases;
}

// Reads the file, restores it into an allocated unit, renders a block, saves
// and reads the state back. 0 when all went as it should.
int throughReaderAndUnit(const std::string& path) {
    std::shared_ptr<NSError> error;
    auto value = PropertyList::readFromFile(path, &error);
    // A refused file passes only if the reader reported an error with a non-empty description. A
    // silent failure exits with 1.
    if (!value)
        return error && !error->localizedDescription().empty() ? 0 : 1;
    (void)PropertyList::fromXML(value->toXML(), nullptr);
    const auto* state = value->dictionary();
    // A file whose top level is not a dictionary passes without reaching the unit.
    if (state == nullptr)
        return 0;

    std::shared_ptr<NSError> unitError;
    auto unit = AUAudioUnit::instantiate<VantrelAudioUnit>(effectDescription(), &unitError);
    if (!unit)
        return 2;
    // Matches the 64-frame buffers and the frame count passed to the render block below.
    unit->setMaximumFramesToRender(64);
    if (!unit->allocateRenderResourcesAndReturnError(nullptr))
        return 3;
    unit->setFullState(*state);
    std::vector<float> left(64, 0.5f), right(64, -0.5f);
    AudioBufferListOwner list(2);
    list.setBuffer(0, 1, left.data(), 64);
    list.setBuffer(1, 1, right.data(), 64);
    // Reports success without touching any buffer, so rendering runs over the preset buffer
    // contents.
    const AURenderPullInputBlock pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                           AUAudioFrameCount, NSInteger,
                                           AudioBufferList*) { return AUAudioUnitStatus{noErr}; };
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    if (unit->renderBlock()(&flags, &ts, 64, 0, list.get(), pull) != noErr)
        return 4;
    auto saved = unit->fullState();
    // The state saved after restoring and rendering must still hold the parameter entry, whatever
    // the file held.
    if (!saved || !saved->find(VantrelAudioUnit::kStateParamsKey))
        return 5;
    // The saved state must also survive writing to XML and reading back; failure gives exit code
    // 6.
    return PropertyList::fromXML(PropertyList(*saved).toXML(), nullptr) ? 0 : 6;
}

void runAll(const std::vector<Case>& cases) {
    // Each case gets its own file in a temporary directory, written in binary so NUL and high
    // bytes reach the reader unchanged.
    TempDir dir;
    int failures = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = dir.file("case-" + std::to_string(i) + ".plist");
        std::ofstream(path, std::ios::binary) << cases[i].bytes;
        // The reader and the unit run in a child process, so a crash or a hang is reported as that
        // child's outcome rather than taking the test process down.
        const ChildOutcome outcome = runInChild([&] { return throughReaderAndUnit(path); });
        if (!outcome.exitedWith(0)) {
            ADD_FAILURE() << cases[i].name << " (" << cases[i].bytes.size()
                          << " bytes): " << outcome.describe();
            // Stops after ten failures so a widespread breakage does not run every remaining case.
            // A failing case's file is not removed here.
            if (++failures >= 10)
                return;
        }
        std::remove(path.c_str());
    }
}

} // namespace

TEST(StateFuzz, CraftedFiles) {
    runAll(craftedCases());
}

TEST(StateFuzz, MutatedStates) {
    runAll(mutatedCases(150));
}

TEST(StateFuzz, RandomBytes) {
    runAll(randomCases(60));
}
