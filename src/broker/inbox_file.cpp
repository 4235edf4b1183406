#include "broker/inbox_file.h"

#include <map>

#include "base/base64.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "jobs/job.h"

namespace broker {
namespace {

namespace fs = std::filesystem;
namespace chrono = std::chrono;
using base::json::Value;
namespace log = base::log;

// An inbox with nothing pending is emptied once it is this large.
constexpr std::uint64_t kEmptyAt = 1024 * 1024;

std::string AddLine(const Kept& m) {
  base::json::Record r{{"id", static_cast<std::int64_t>(m.id)},
                       {"command", m.command},
                       {"payload", base::base64::Encode(m.payload)},
                       {"response_topic", m.response_topic},
                       {"correlation", base::base64::Encode(m.correlation)}};
  if (m.expires_at) {
    r.emplace_back("expires_at",
                   jobs::FormatTime(chrono::floor<chrono::milliseconds>(*m.expires_at)));
  }
  if (m.service_expires_at) r.emplace_back("service_expires_at", *m.service_expires_at);
  if (m.service_deadline_ms) r.emplace_back("service_deadline_ms", *m.service_deadline_ms);
  return base::json::Encode(Value(std::move(r))) + "\n";
}

std::string DoneLine(std::uint64_t id) {
  return base::json::Encode(Value(base::json::Record{{"done", static_cast<std::int64_t>(id)}})) +
         "\n";
}

std::optional<std::uint64_t> IdAt(const base::json::Object& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->second.is_number()) return std::nullopt;
  const double d = it->second.is_int() ? static_cast<double>(it->second.as_int())
                                       : it->second.as_double();
  if (!(d >= 1 && d <= 9007199254740992.0)) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

std::optional<std::string> TextAt(const base::json::Object& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->second.is_string()) return std::nullopt;
  return it->second.as_string();
}

// A message line read back; nullopt when the line is not one.
std::optional<Kept> ReadAdd(const base::json::Object& o) {
  Kept m;
  auto id = IdAt(o, "id");
  auto command = TextAt(o, "command");
  auto payload = TextAt(o, "payload");
  if (!id || !command || !payload) return std::nullopt;
  auto bytes = base::base64::Decode(*payload);
  if (!bytes) return std::nullopt;
  m.id = *id;
  m.command = std::move(*command);
  m.payload = std::move(*bytes);
  m.response_topic = TextAt(o, "response_topic").value_or("");
  if (auto c = TextAt(o, "correlation")) {
    auto corr = base::base64::Decode(*c);
    if (!corr) return std::nullopt;
    m.correlation = std::move(*corr);
  }
  if (auto e = TextAt(o, "expires_at")) {
    auto t = jobs::ParseTime(*e);
    if (!t) return std::nullopt;
    m.expires_at = *t;
  }
  m.service_expires_at = TextAt(o, "service_expires_at");
  m.service_deadline_ms = TextAt(o, "service_deadline_ms");
  return m;
}

}  // namespace

std::unique_ptr<InboxFile> InboxFile::Open(fs::path path, chrono::milliseconds sync_interval) {
  std::unique_ptr<InboxFile> inbox(new InboxFile(std::move(path), sync_interval));
  {
    std::lock_guard lock(inbox->mu_);
    inbox->load();
  }
  inbox->syncer_ = std::thread([p = inbox.get()] { p->syncer(); });
  return inbox;
}

InboxFile::~InboxFile() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  sync_cv_.notify_all();
  syncer_.join();
}

void InboxFile::syncer() {
  std::unique_lock lock(mu_);
  for (;;) {
    sync_cv_.wait(lock, [this] { return dirty_ || stop_; });
    const auto start = chrono::steady_clock::now();
    if (std::exchange(dirty_, false) && file_ && !failed_) {
      syncing_ = true;
      jobs::file::AppendFile* f = file_.get();
      lock.unlock();
      const base::Status s = f->Sync();
      lock.lock();
      syncing_ = false;
      ++syncs_;
      if (!s && !failed_) {
        log::Error("Broker inbox write failed",
                   {{"path", base::files::PathToUtf8(path_)}, {"error", s.error()}});
        failed_ = true;
      }
    }
    if (stop_) return;  // what was written is synced
    sync_cv_.wait_until(lock, start + sync_interval_, [this] { return stop_; });
  }
}

void InboxFile::load() {
  const std::string shown = base::files::PathToUtf8(path_);
  std::map<std::uint64_t, Kept> pending;
  auto text = base::files::ReadIfExists(path_);
  if (!text) {
    // Writing over it would lose what it holds.
    log::Error("Broker inbox unreadable", {{"path", shown}, {"error", text.error()}});
    failed_ = true;
    return;
  }
  if (*text) {
    const std::string_view all = **text;
    std::string bad;
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < all.size();) {
      ++n;
      std::size_t nl = all.find('\n', pos);
      const bool ended = nl != std::string_view::npos;
      if (!ended) nl = all.size();
      auto v = base::json::Parse(all.substr(pos, nl - pos));
      pos = nl + 1;
      const base::json::Object* o = v && v->is_object() ? &v->as_object() : nullptr;
      std::optional<Kept> m = o && ended ? ReadAdd(*o) : std::nullopt;
      std::optional<std::uint64_t> done = o && ended ? IdAt(*o, "done") : std::nullopt;
      if (m) {
        next_id_ = std::max(next_id_, m->id + 1);
        pending[m->id] = std::move(*m);
      } else if (done) {
        next_id_ = std::max(next_id_, *done + 1);
        pending.erase(*done);
      } else {
        bad += (bad.empty() ? "" : ", ") + std::to_string(n);
      }
    }
    if (!bad.empty()) log::Warn("Broker inbox lines skipped", {{"path", shown}, {"lines", bad}});
  }
  // Written again with only what is pending.
  std::string content;
  for (auto& [id, m] : pending) {
    content += AddLine(m);
    pending_.push_back(std::move(m));
  }
  live_ = pending_.size();
  fs::path tmp = path_;
  tmp += ".new";
  base::Status s;
  {
    auto f = jobs::file::AppendFile::Open(tmp, true);
    s = f ? (*f)->Write(content) : base::Fail(f.error());
    if (s) s = (*f)->Sync();
  }
  if (s) s = jobs::file::RenameOver(tmp, path_);
  if (s) {
    auto f = jobs::file::AppendFile::Open(path_, false);
    if (f) file_ = std::move(*f);
    else s = base::Fail(f.error());
  }
  if (!s) {
    log::Error("Broker inbox write failed", {{"path", shown}, {"error", s.error()}});
    failed_ = true;
    return;
  }
  file_bytes_ = content.size();
}

std::vector<Kept> InboxFile::TakePending() {
  std::lock_guard lock(mu_);
  return std::exchange(pending_, {});
}

void InboxFile::append(const std::string& line) {
  if (!file_ || failed_) return;
  if (auto s = file_->Write(line); !s) {
    log::Error("Broker inbox write failed",
               {{"path", base::files::PathToUtf8(path_)}, {"error", s.error()}});
    failed_ = true;  // memory only from here on: a half line must not be followed
    return;
  }
  file_bytes_ += line.size();
  if (!std::exchange(dirty_, true)) sync_cv_.notify_one();
}

std::uint64_t InboxFile::Add(Kept m) {
  std::lock_guard lock(mu_);
  m.id = next_id_++;
  append(AddLine(m));
  ++live_;
  return m.id;
}

void InboxFile::Done(std::uint64_t id) {
  std::unique_lock lock(mu_);
  if (live_ > 0) --live_;
  // One that a power cut loses runs the message again, which its job key
  // makes harmless (see the header).
  append(DoneLine(id));
  if (live_ == 0 && file_ && !failed_ && file_bytes_ > kEmptyAt && !syncing_) {
    auto f = jobs::file::AppendFile::Open(path_, true);
    if (f) {
      file_ = std::move(*f);
      file_bytes_ = 0;
    }
  }
}

std::size_t InboxFile::Live() const {
  std::lock_guard lock(mu_);
  return live_;
}

std::size_t InboxFile::syncs() const {
  std::lock_guard lock(mu_);
  return syncs_;
}

InboxFile& InboxFor(const fs::path& settings_file) {
  // Deliberately leaked, like the job journal: workers may still finish a
  // message while static destructors run.
  static auto* mu = new std::mutex;
  static auto* open = new std::map<fs::path, std::unique_ptr<InboxFile>>;
  std::lock_guard lock(*mu);
  auto& slot = (*open)[settings_file];
  if (!slot) slot = InboxFile::Open(settings_file.parent_path() / ".zanto_broker.inbox");
  return *slot;
}

}  // namespace broker
