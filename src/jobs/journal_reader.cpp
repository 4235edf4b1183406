#include "jobs/journal_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>

#include "base/files.h"
#include "base/json.h"
#include "jobs/record_format.h"

namespace jobs {
namespace {

namespace fs = std::filesystem;

// Takes the file's lines one at a time; a line longer than kMaxLine is
// kept to its first kMaxLine bytes and marked long.
class Lines {
 public:
  explicit Lines(std::ifstream& in) : in_(in) {}

  // The next line without its line feed; false at the end of the file.
  bool Next(std::string& line, bool& ended, bool& long_line) {
    line.clear();
    ended = long_line = false;
    for (;;) {
      if (pos_ == len_ && !Fill()) return !line.empty() || long_line;
      const char* start = buf_.data() + pos_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      const std::size_t n = nl ? static_cast<std::size_t>(nl - start) : len_ - pos_;
      const std::size_t room = kMaxLine - std::min(kMaxLine, line.size());
      line.append(start, std::min(n, room));
      if (n > room) long_line = true;
      pos_ += n;
      if (nl) {
        ++pos_;
        ended = true;
        return true;
      }
    }
  }

 private:
  bool Fill() {
    in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    len_ = static_cast<std::size_t>(in_.gcount());
    pos_ = 0;
    return len_ > 0;
  }
  std::ifstream& in_;
  std::vector<char> buf_ = std::vector<char>(64 * 1024);
  std::size_t pos_ = 0, len_ = 0;
};

}  // namespace

base::Result<Reading> ReadJournal(const fs::path& path) {
  Reading r;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return r;
  r.found = true;
  const auto fail = [&path](std::string what) {
    return base::Fail("read " + base::files::PathToUtf8(path) + ": " + what);
  };
  if (fs::is_directory(status)) return fail("is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(base::files::ErrnoText(errno));
  Lines lines(in);
  std::string line;
  bool ended = false, long_line = false;
  std::optional<std::size_t> last_bad;  // the latest unreadable line: torn when it is the last
  for (std::size_t n = 1; lines.Next(line, ended, long_line); ++n) {
    r.size += line.size() + (ended ? 1 : 0);
    if (last_bad && !r.foreign) r.bad.push_back(*last_bad);
    last_bad.reset();
    std::optional<base::json::Value> v;
    if (!long_line) {
      if (auto parsed = base::json::Parse(line)) v = std::move(*parsed);
    }
    if (v) {
      if (auto id = PositiveAt(*v, "id")) r.next_id = std::max(r.next_id, *id + 1);
      std::int64_t next = 0;
      const Opening o = ReadHeader(*v, &next);
      if (n == 1 && o == Opening::kHeader) {
        r.next_id = std::max(r.next_id, next);
        r.headed = true;
        continue;
      }
      if (n == 1 && o == Opening::kForeign) {
        r.foreign = "the first line is the header of another format or version";
      }
      if (auto next_at = PositiveAt(*v, "next_id")) r.next_id = std::max(r.next_id, *next_at);
      if (r.foreign) continue;  // only its ids are read
      if (o == Opening::kOther && ended) {
        if (auto j = FromJson(*v)) {
          r.jobs[j->id] = std::move(*j);
          continue;
        }
      }
    }
    last_bad = n;
    if (!ended) break;  // the end of the file
  }
  if (in.bad()) return fail(base::files::ErrnoText(errno));
  // An unreadable last line is what a crash in the middle of a write leaves.
  if (last_bad && !r.foreign) r.torn = true;
  return r;
}

std::string LineNumbers(const std::vector<std::size_t>& bad) {
  std::string out;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    if (i == 20) return out + ", ...";
    if (i > 0) out += ", ";
    out += std::to_string(bad[i]);
  }
  return out;
}

std::optional<std::int64_t> ReadHighWater(const fs::path& path) {
  auto text = base::files::ReadIfExists(path);
  if (!text || !*text) return std::nullopt;
  const std::string& s = **text;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || v < 1 || (p != s.data() + s.size() && *p != '\n')) return std::nullopt;
  return v;
}

}  // namespace jobs
