/*
 * Turns font names into files of one per-user directory and back. Resolve, Install and Remove pass
 * a name through UsableName before joining it to FontsDir() with an ending, while List goes from
 * file names to font names. No state is shared, so each call works out the directory again.
 */
#include "fonts/fonts.h"

#include <algorithm>
#include <system_error>

#include "base/files.h"
#include "base/log.h"

namespace fonts {
namespace detail {
// Defined in the generated default_font_data.cpp.
const unsigned char* DefaultFontBegin();
std::size_t DefaultFontSize();
}  // namespace detail

namespace fs = std::filesystem;

namespace {

// Changes only ASCII letters, so the bytes of UTF-8 characters pass through untouched.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Both endings are four bytes long, and List cuts exactly four bytes from each name accepted here.
bool HasFontEnding(std::string_view name) {
  std::string l = Lower(name);
  return l.ends_with(".ttf") || l.ends_with(".otf");
}

}  // namespace

std::string_view DefaultFont() {
  return {reinterpret_cast<const char*>(detail::DefaultFontBegin()), detail::DefaultFontSize()};
}

fs::path FontsDir() {
  std::string home = base::files::HomeDir();
  if (home.empty()) return fs::path(".zanto_fonts");
  return base::files::PathFromUtf8(home) / ".zanto_fonts";
}

bool UsableName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 4 keeps the NUL in the set; without it the view would end before the NUL
  // and such names would pass.
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return !base::files::NamesDevice(name);
}

base::Result<FontData> Resolve(const std::string& name) {
  if (name.empty()) return FontData(DefaultFont());
  const fs::path dir = FontsDir();
  if (UsableName(name)) {
    for (const char* ending : {"", ".ttf", ".TTF", ".otf"}) {
      auto read = base::files::ReadIfExists(dir / base::files::PathFromUtf8(name + ending));
      if (read && *read) return FontData(std::move(**read));
    }
  }
  return base::Fail("font " + base::log::Quote(name) + " not found in " +
                    base::files::PathToUtf8(dir));
}

std::vector<std::string> List() {
  std::vector<std::string> out{"(default)"};
  std::error_code ec;
  fs::directory_iterator it(FontsDir(), ec);
  if (ec) return out;
  std::vector<std::string> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // A separate error code keeps one unreadable entry from ending the listing; such an entry
    // counts as not a directory and stays in.
    if (it->is_directory(type_ec)) continue;
    files.push_back(base::files::PathToUtf8(it->path().filename()));
  }
  std::sort(files.begin(), files.end());
  // Different files can give the same name: Roboto.OTF and Roboto.ttf both add "Roboto".
  for (const std::string& f : files)
    if (HasFontEnding(f)) out.push_back(f.substr(0, f.size() - 4));
  return out;
}

base::Status Install(const std::string& name, std::string_view data) {
  if (!UsableName(name))
    return base::Fail("invalid font name " + base::log::Quote(name) +
                      ": must be a plain file name");
  // WriteAtomic makes the directory when it is missing.
  const fs::path path = FontsDir() /
                        base::files::PathFromUtf8(HasFontEnding(name) ? name : name + ".ttf");
  if (auto s = base::files::WriteAtomic(path, data); !s) return s;
  std::error_code ec;
  // Replacing the mode makes it 0644 whatever the umask was. A failure here is ignored, as the
  // font is already stored.
  fs::permissions(path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  fs::perm_options::replace, ec);
  return base::Ok();
}

base::Status Remove(const std::string& name) {
  if (UsableName(name)) {
    const fs::path dir = FontsDir();
    for (const char* ending : {"", ".ttf", ".otf"}) {
      std::error_code ec;
      // The result is false both for a missing file and for a failed deletion, so either leads to
      // the next ending.
      if (fs::remove(dir / base::files::PathFromUtf8(name + ending), ec)) return base::Ok();
    }
  }
  return base::Fail("font " + base::log::Quote(name) + " not found");
}

}  // namespace fonts
