// The font store: the per-user directory of extra fonts for text labels, and
// the default font built into the program.
//
// A font in the store is a file in FontsDir() whose name ends in .ttf or .otf
// (any letter case); its font name is the file name without that ending.
// Names come from requests: every operation first checks that a name is a
// plain file name (see UsableName), so nothing outside the fonts directory
// is ever read, written or deleted.
//
// The operations hold no lock and keep no state; the directory is read
// afresh by each call. Concurrent operations on one name are not ordered.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace fonts {

// The bytes of DejaVu Sans Book 2.37 (TrueType), built into the program;
// valid for the life of the process.
std::string_view DefaultFont();

// A font file's bytes: either a view of the built-in font or an owned copy
// of a file's contents.
class FontData {
 public:
  explicit FontData(std::string_view builtin) : v_(builtin) {}
  explicit FontData(std::string owned) : v_(std::move(owned)) {}
  std::string_view bytes() const {
    return std::visit([](const auto& b) { return std::string_view(b); }, v_);
  }
  bool IsDefault() const { return std::holds_alternative<std::string_view>(v_); }

 private:
  std::variant<std::string_view, std::string> v_;
};

// The home directory joined with ".zanto_fonts", or the bare relative name
// when there is no home directory.
std::filesystem::path FontsDir();

// A plain file name: not empty, no '/', '\\', ':' or NUL byte, not "." or
// "..". On Windows, DOS device names (CON, NUL, COM1, ...) are refused too,
// since they name devices in any directory.
bool UsableName(std::string_view name);

// The bytes of the named font: the built-in font for the empty name (the
// disk is not touched); otherwise the first readable file of NAME,
// NAME.ttf, NAME.TTF, NAME.otf in the fonts directory. The bytes are not
// checked to be a font. Fails with "font %q not found in %s" when none can
// be read or the name is not usable.
base::Result<FontData> Resolve(const std::string& name);

// "(default)" followed by the font names in the directory, in byte order of
// their file names. Never fails: an unreadable directory lists "(default)".
std::vector<std::string> List();

// Stores data as a font: creates the directory (0755) when missing, then
// writes NAME, with ".ttf" appended unless it ends in .ttf or .otf in any
// letter case, mode 0644. An existing file of that name is replaced in one
// step, so a failed write leaves the old font intact. Refuses an unusable
// name before creating anything.
base::Status Install(const std::string& name, std::string_view data);

// Deletes the first of NAME, NAME.ttf, NAME.otf that can be deleted; fails
// with "font %q not found" when none can (or the name is not usable).
base::Status Remove(const std::string& name);

}  // namespace fonts
