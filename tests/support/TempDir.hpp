// Scratch folders, environment overrides and file contents for tests.
//
//   TempDir dir;                                   // fresh folder, removed at scope end
//   ScopedEnv data("XDG_DATA_HOME", dir.path());   // restored at scope end
#pragma once

#include <optional>
#include <string>

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Sets (or, with no value, unsets) an environment variable for its lifetime.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The whole contents of a file (empty when it cannot be read).
std::string fileBytes(const std::string& path);
