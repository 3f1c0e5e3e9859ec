/*
 * Vets a saved state against an audio unit before it is restored, then verifies afterwards that
 * the unit took it. Check walks every dictionary of the state and returns the first problem it
 * finds. For each entry named after a parameter, it records the identifier, the value and the
 * dictionary holding it in entries_. Confirm reads those records back against the unit's
 * parameters, so it reports on the most recent check, which clears entries_ before it starts.
 */
#include "host/StateCheck.hpp"

#include <charconv>
#include <cmath>
#include <map>

namespace {

const char* kindName(const PropertyList& value) {
    switch (value.kind()) {
    case PropertyList::Kind::String:
        return "a string";
    case PropertyList::Kind::Data:
        return "data";
    case PropertyList::Kind::Array:
        return "an array";
    case PropertyList::Kind::Dictionary:
        return "a dictionary";
    // Any kind not named above is described as a number.
    default:
        return "a number";
    }
}

// A number as the file holds it: shortest exact form for reals.
std::string numberText(const PropertyList& value) {
    // Reached only for items that floatValue accepted, so an item that is neither an integer nor a
    // boolean is taken to be a real.
    if (const auto* i = value.integer())
        return std::to_string(*i);
    if (const auto* b = value.boolean())
        return *b ? "true" : "false";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value.real());
    return std::string(buffer, result.ptr);
}

std::string floatText(float v) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

} // namespace

std::string StateCheck::check(AUAudioUnit& unit, const PropertyList::Dictionary& state) {
    entries_.clear();
    // An entry the unit itself saves as a dictionary must be one: a unit
    // passes over an entry of another kind without a word.
    if (const auto own = unit.fullState()) {
        for (const auto& [key, mine] : *own) {
            const PropertyList* theirs = state.find(key);
            if (mine.dictionary() != nullptr && theirs != nullptr &&
                theirs->dictionary() == nullptr)
                return "'" + key + "' is " + kindName(*theirs) + ", not a dictionary";
        }
    }
    // Parameters are indexed by identifier; with duplicate identifiers, emplace keeps the first.
    std::map<std::string, std::shared_ptr<AUParameter>> parameters;
    if (auto tree = unit.parameterTree()) {
        for (const auto& p : tree->allParameters())
            parameters.emplace(p->identifier(), p);
    }
    // Every dictionary of the state, inside arrays too, without recursion.
    std::vector<const PropertyList*> pending;
    std::string problem;
    // Every item is queued, and arrays and dictionaries are opened later from the stack. Returning
    // from the lambda stops only this dictionary, so the while loop also tests problem.
    auto visit = [&](const PropertyList::Dictionary& dict) {
        for (const auto& [key, item] : dict) {
            pending.push_back(&item);
            const auto found = parameters.find(key);
            if (found == parameters.end())
                continue;
            const AUParameter& p = *found->second;
            const auto number = item.floatValue();
            if (!number) {
                problem = "'" + key + "' is " + kindName(item) + ", not a number";
                return;
            }
            // NaN fails isfinite, and both bounds are allowed. For example, 1.5 for a parameter
            // ranged 0 to 1 gives "'x' is 1.5, outside 0 to 1".
            if (!std::isfinite(*number) || *number < p.minValue() || *number > p.maxValue()) {
                problem = "'" + key + "' is " + numberText(item) + ", outside " +
                          floatText(p.minValue()) + " to " + floatText(p.maxValue());
                return;
            }
            entries_.push_back({key, *number, &dict});
        }
    };
    visit(state);
    // The stack is last in, first out, so entries_ is not in the file's order, and the first
    // problem found may not be the first in the file.
    while (problem.empty() && !pending.empty()) {
        const PropertyList* value = pending.back();
        pending.pop_back();
        if (const auto* array = value->array()) {
            for (const auto& item : *array)
                pending.push_back(&item);
        } else if (const auto* dict = value->dictionary()) {
            visit(*dict);
        }
    }
    return problem;
}

std::string StateCheck::confirm(AUAudioUnit& unit) const {
    auto tree = unit.parameterTree();
    for (const auto& e : entries_) {
        std::shared_ptr<AUParameter> parameter;
        // Looked up linearly on each entry; the last parameter with that identifier wins.
        for (const auto& p :
             tree ? tree->allParameters() : std::vector<std::shared_ptr<AUParameter>>{}) {
            if (p->identifier() == e.identifier)
                parameter = p;
        }
        // Compared as exact floats; a parameter that is no longer in the tree counts as not taken.
        if (parameter && parameter->value() == e.value)
            continue;
        // The usual reason: an entry beside the values that is no number.
        for (const auto& [key, item] : *e.holder) {
            if (!item.floatValue()) {
                return "'" + key + "' beside '" + e.identifier + "' is " + kindName(item) +
                       ", not a number, and the audio unit took none of the values";
            }
        }
        return "the audio unit did not take '" + e.identifier + "' = " + floatText(e.value);
    }
    return {};
}
