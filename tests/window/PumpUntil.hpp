// Runs GTK's main loop in a window test until a condition holds.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <thread>

namespace windowtest {

// Runs GTK's loop until `done` or five seconds have passed.
template <class F> bool pumpUntil(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace windowtest
