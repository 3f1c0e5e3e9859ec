// The process locale for a scope: set on construction, the one before put
// back at scope end, also when a failed assertion leaves the test early.
//
//   ScopedLocale german(LC_ALL, "de_DE.UTF-8");
//   ASSERT_TRUE(german.set());
#pragma once

#include <clocale>
#include <string>

class ScopedLocale {
  public:
    ScopedLocale(int category, const char* name)
        : category_(category), before_(std::setlocale(category, nullptr)) {
        set_ = std::setlocale(category, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(category_, before_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    // Whether the locale asked for is in force.
    bool set() const { return set_; }

  private:
    int category_;
    std::string before_;
    bool set_ = false;
};
