// The settings file's safety: readings known by the file's stamp, whole-file
// replacement, waiting out a half-written file, and setting aside a file
// that does not parse before a change writes over it.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "config/config.h"

namespace config {
namespace fs = std::filesystem;

namespace {

bool IsBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Store::Store(fs::path path, EnvLookup env, Patience patience)
    : path_(std::move(path)), env_(std::move(env)), patience_(std::move(patience)) {}

const std::shared_ptr<const Store::Reading>& Store::missing() {
  static const auto none = std::make_shared<const Reading>(
      Reading{false, std::nullopt, false, std::make_shared<const Decoded>()});
  return none;
}

Result<std::shared_ptr<const Store::Reading>> Store::load() const {
  std::shared_ptr<const Reading> last;
  {
    std::lock_guard lock(last_mu_);
    last = last_;
  }
  std::optional<base::files::FileStamp> unless;
  if (last && last->stamp && last->settled) unless = last->stamp;
  auto read = base::files::ReadIfChanged(path_, unless, kMaxFileSize);
  if (!read) return base::Fail(read.error());
  if (!*read) {
    noteReading(nullptr);
    return missing();
  }
  base::files::FileContent& file = **read;
  if (!file.data) return last;  // the stamp vouches for the last reading
  auto next = std::make_shared<Reading>(Reading{true, file.stamp, file.settled, nullptr});
  if (last && last->exists && last->decoded->text == *file.data) {
    next->decoded = last->decoded;
  } else {
    auto d = std::make_shared<Decoded>();
    if (auto cfg = Decode(*file.data)) {
      d->cfg = std::move(*cfg);
    } else {
      d->error = cfg.error();
    }
    d->text = std::move(*file.data);
    next->decoded = std::move(d);
  }
  noteReading(next->decoded);
  remember(next);
  return next;
}

void Store::noteReading(const std::shared_ptr<const Decoded>& d) const {
  const bool broken = d && d->error && !IsBlank(d->text);
  std::lock_guard lock(logged_mu_);
  if (!broken) {
    logged_broken_.reset();
    return;
  }
  if (logged_broken_ && logged_broken_->text == d->text) return;
  logged_broken_ = d;
  // The error names a position and a kind of fault, never the text, which
  // holds the token and passwords.
  base::log::Error("Configuration file does not parse",
                   {{"path", base::files::PathToUtf8(path_)}, {"error", *d->error}});
}

void Store::remember(std::shared_ptr<const Reading> r) const {
  std::lock_guard lock(last_mu_);
  // A reading that shares the last one's decoded form holds the same text.
  if (!last_ || last_->decoded != r->decoded) ++revision_;
  last_ = std::move(r);
}

std::uint64_t Store::Revision() const {
  if (auto r = load(); r && *r == missing()) remember(missing());
  std::lock_guard lock(last_mu_);
  return revision_;
}

Status Store::save(const ConfigData& cfg, const std::function<Status()>& before_replace) {
  auto d = std::make_shared<Decoded>(Decoded{Encode(cfg), cfg, std::nullopt});
  if (auto s =
          base::files::WriteAtomic(path_, d->text, base::files::Links::kFollow, before_replace);
      !s) {
    return s;
  }
  // Published only now that the file holds it. The next look reads the file
  // back and, finding this text, keeps the decoded form instead of decoding
  // it again.
  remember(std::make_shared<const Reading>(Reading{true, std::nullopt, false, std::move(d)}));
  return base::Ok();
}

Result<bool> Store::unchanged(const Reading& seen) const {
  // A settled stamp vouches for the content; a recent one may be shared by
  // an in-place rewrite of the same size within the clock's tick, so the
  // content is compared too.
  auto read =
      base::files::ReadIfChanged(path_, seen.settled ? seen.stamp : std::nullopt, kMaxFileSize);
  if (!read) return base::Fail(read.error());
  if (!*read || !seen.exists) return !*read && !seen.exists;
  const base::files::FileContent& file = **read;
  return !file.data || (file.stamp == seen.stamp && *file.data == seen.decoded->text);
}

bool Store::halfWritten(const Reading& seen, std::chrono::system_clock::time_point start) const {
  if (!seen.stamp) return false;
  const auto now = patience_.now ? patience_.now() : std::chrono::system_clock::now();
  if (now - start >= patience_.wait) return false;
  const std::chrono::nanoseconds last(std::max(seen.stamp->modified, seen.stamp->changed));
  return now.time_since_epoch() - last < patience_.wait;
}

Status Store::setAside(const Decoded& broken) {
  // Keep what a person or an older program wrote: move it out of the way
  // before the change replaces the file (the link's target, when the path
  // is a link, so that the link stays).
  auto target = base::files::LinkTarget(path_);
  if (!target) return base::Fail(target.error());
  auto aside = base::files::SetAside(*target);
  if (!aside) {
    return base::Fail(base::Error::Wrap("configuration file does not parse and cannot be set aside",
                                        aside.error()));
  }
  base::log::Error("Configuration file set aside", {{"path", base::files::PathToUtf8(path_)},
                                                    {"saved_as", base::files::PathToUtf8(*aside)},
                                                    {"error", *broken.error}});
  return base::Ok();
}

Result<ConfigData> Store::Read() const {
  auto r = load();
  if (!r) return base::Fail(r.error());
  return (*r)->decoded->cfg;
}

Status Store::Change(const std::function<void(ConfigData&)>& fn) {
  return ChangeIf([&](ConfigData& c) {
    fn(c);
    return base::Ok();
  });
}

Status Store::ChangeIf(const std::function<Status(ConfigData&)>& fn) {
  std::lock_guard lock(change_mu_);
  const auto start = patience_.now ? patience_.now() : std::chrono::system_clock::now();
  for (int attempt = 1;;) {
    auto r = load();
    if (!r) return base::Fail(r.error());
    std::shared_ptr<const Reading> seen = *r;
    const Decoded& now = *seen->decoded;
    const bool blank = seen->exists && IsBlank(now.text);
    const bool broken = seen->exists && !blank && now.error;
    if ((blank || broken) && halfWritten(*seen, start)) {
      if (patience_.pause) {
        patience_.pause(patience_.poll);
      } else {
        std::this_thread::sleep_for(patience_.poll);
      }
      continue;
    }
    // Set when the file is found changed since it was read.
    bool moved = false;
    const auto still = [&](const Reading& as) -> Status {
      auto same = unchanged(as);
      if (!same) return base::Fail(same.error());
      if (*same) return base::Ok();
      moved = true;
      return base::Fail("write " + base::files::PathToUtf8(path_) +
                        ": another program changed the file " + std::to_string(attempt) +
                        " times during the change");
    };
    ConfigData cfg;
    Status s = base::Ok();
    if (broken) {
      s = still(*seen);
      if (s) s = setAside(now);
      if (s) seen = missing();
    } else if (!blank) {
      cfg = now.cfg;
    }
    if (s) {
      if (Status refused = fn(cfg); !refused) return refused;
      s = save(cfg, [&] { return still(*seen); });
    }
    if (s || !moved || attempt == kChangeAttempts) return s;
    ++attempt;
  }
}

}  // namespace config
