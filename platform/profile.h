// The application profile: a settings file in place of the user's registry.
//
// Where the values live: $XDG_CONFIG_HOME/<company>/<app>.ini, or
// ~/.config/<company>/<app>.ini when XDG_CONFIG_HOME is unset or empty.
//
// The file is a plain INI file. Sections keep the registry's key names
// ("Settings", "Settings\CSV", ...). Section and value names are compared
// without regard to ASCII case, as registry names are. Values carry no type
// tag: an integer is written in decimal (a 32-bit value, read back signed or
// unsigned), a string as it is with "\\", "\n" and "\r" escaped so that any
// text survives one line, a binary value as upper-case hex digits. A value
// that cannot be read as the type asked for counts as missing, as a registry
// value of another type does.
//
// Each write saves the whole file at once: to a temporary file in the same
// folder, then renamed over the old one, so a crash never leaves half a file.
// A write that cannot be saved reports false and changes nothing on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

class profile {
 public:
  // Opens the profile at `path` (the file need not exist yet).
  explicit profile(std::string path);

  // The profile file of `app` for `company`, following the rule above.
  static std::string default_path(const std::string& company, const std::string& app);

  const std::string& path() const { return path_; }

  int get_int(const std::string& section, const std::string& name, int fallback) const;
  std::string get_string(const std::string& section, const std::string& name,
                         const std::string& fallback = std::string()) const;
  std::optional<std::vector<std::uint8_t>> get_binary(const std::string& section,
                                                      const std::string& name) const;

  bool write_int(const std::string& section, const std::string& name, int value);
  bool write_string(const std::string& section, const std::string& name, const std::string& value);
  bool write_binary(const std::string& section, const std::string& name,
                    const std::vector<std::uint8_t>& value);

 private:
  struct entry {
    std::string name;
    std::string value;  // as stored in the file, escapes undone
  };
  struct section_entries {
    std::string name;
    std::vector<entry> entries;
  };

  const std::string* find(const std::string& section, const std::string& name) const;
  bool store(const std::string& section, const std::string& name, std::string value);
  void load();
  bool save() const;

  std::string path_;
  std::vector<section_entries> sections_;
};

}  // namespace plat
