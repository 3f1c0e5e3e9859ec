#include "platform/quartzcore/CATransaction.hpp"

#include <vector>

namespace {

// The disable-actions flag of each open transaction of the thread, outermost
// first; the first entry stands for the implicit transaction outside any.
std::vector<bool>& stack() {
    thread_local std::vector<bool> flags{false};
    return flags;
}

} // namespace

void CATransaction::begin() {
    auto& s = stack();
    s.push_back(s.back()); // a nested transaction starts with the outer setting
}

void CATransaction::commit() {
    auto& s = stack();
    if (s.size() > 1)
        s.pop_back();
}

bool CATransaction::disableActions() {
    return stack().back();
}

void CATransaction::setDisableActions(bool flag) {
    stack().back() = flag;
}

int CATransaction::depth() {
    return static_cast<int>(stack().size()) - 1;
}
