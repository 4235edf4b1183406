/*
 * Looks up named commands and runs them, with counting and logging around each call. A request
 * enters through Process, which logs it, lets SendCommand check the parameters and run the
 * handler, then counts and logs the outcome. QueueOf and LaneOf tell a caller beforehand where a
 * job waits and runs, and the queue found that way can be handed back to Process. Handlers run
 * with no lock held: one mutex covers the counters, another the identity.
 */
#include "hub/hub.h"

#include "base/log.h"

namespace hub {
namespace log = base::log;
using base::json::Value;

Value Stats::ToJson() const {
  base::json::Object cmds;
  for (const auto& [name, n] : Commands) cmds.emplace(name, n);
  // Record keeps the order written here; sorted by key, "commands" would come before "total".
  return base::json::Record{{"total", Total}, {"commands", std::move(cmds)}};
}

void MaskPassword(Params& params) {
  if (auto it = params.find("password"); it != params.end()) it->second = kMaskedPassword;
}

// Fills a separate map, so the handler still receives the real values after this one is logged.
Value LoggedParams(const Params& params) {
  Params logged;
  for (const auto& [name, value] : params) {
    // Tested before any measuring, so not even the password's length reaches the log.
    if (name == "password") {
      logged.emplace(name, kMaskedPassword);
      continue;
    }
    const std::size_t size = value.is_string() ? value.as_string().size()
                                               : base::json::Encode(value).size();
    if (name == "content" && value.is_string()) {
      logged.emplace(name, PayloadPreview(value.as_string()));
    } else if (size > kLoggedValueBytes) {
      // The limit itself still passes: 1024 bytes are shown in full, 1025 become "1025 bytes".
      logged.emplace(name, std::to_string(size) + " bytes");
    } else {
      logged.emplace(name, value);
    }
  }
  return logged;
}

std::string PayloadPreview(std::string_view payload) {
  return payload.empty() ? "" : std::to_string(payload.size()) + " bytes";
}

void Hub::SetIdentity(std::string companySlug, std::string hubID) {
  std::lock_guard lock(identity_mu_);
  company_slug_ = std::move(companySlug);
  hub_id_ = std::move(hubID);
}

std::string Hub::CompanySlug() const {
  std::lock_guard lock(identity_mu_);
  return company_slug_;
}

std::string Hub::HubID() const {
  std::lock_guard lock(identity_mu_);
  return hub_id_;
}

void Hub::Register(const std::string& name, CommandMeta meta) { registry_[name] = std::move(meta); }

std::string_view ErrorCode(const base::Error& e) {
  using K = base::ErrorKind;
  for (const base::Error* at = &e; at != nullptr; at = at->cause()) {
    switch (at->kind()) {
      case K::kUnknownPrinter: return "unknown_printer";
      case K::kUnreachable: return "printer_unreachable";
      case K::kInvalidParameter: return "invalid_parameter";
      case K::kMissingParameter: return "missing_parameter";
      case K::kPayloadInvalid: return "payload_invalid";
      // A wait that ran out with the job still in the spooler's queue.
      case K::kTimedOut:
      case K::kPending: return "timeout";
      // A program or file the hub needs for this is not there.
      case K::kNotFound:
      case K::kNotSupported: return "not_supported";
      case K::kBusy: return "busy";
      case K::kInternal: return "internal";
      case K::kOther:
      case K::kClosed:
      // This leaves the switch, not the loop, so the search goes on with the cause: a kOther error
      // wrapping a kBusy one gives "busy".
      case K::kAddressInUse: break;
    }
  }
  return "internal";
}

Outcome Hub::SendCommand(const std::string& command, const Params& params,
                         const std::string& payload, const JobQueue* queue) {
  auto it = registry_.find(command);
  if (it == registry_.end()) {
    log::Error("Unknown command", {{"command", command}});
    return Outcome::Fail(
        base::Error("unknown command: " + command, base::ErrorKind::kNotSupported));
  }
  // Comes ahead of both run functions below, so a job with its queue's own run is checked too.
  if (input_check_) {
    if (auto refused = input_check_(it->second.param_names, params)) return Outcome::Fail(*refused);
  }
  // A handler's fault must not take the hub down with it: report it as this
  // command's error and keep serving.
  try {
    if (queue != nullptr && queue->run) return queue->run(params, payload);
    return it->second.run(params, payload);
  } catch (const std::exception& e) {
    return Outcome::Fail(
        base::Error(std::string("internal error: ") + e.what(), base::ErrorKind::kInternal));
  }
}

JobQueue Hub::QueueOf(const std::string& command, const Params& params) const {
  auto it = registry_.find(command);
  if (it == registry_.end() || !it->second.queue) return {};
  // A fault in finding the queue leaves the job unqueued; the command
  // itself then reports what is wrong.
  try {
    return it->second.queue(params);
  } catch (const std::exception&) {
    return {};
  }
}

Lane Hub::LaneOf(const std::string& command) const {
  auto it = registry_.find(command);
  return it == registry_.end() ? Lane::kMain : it->second.lane;
}

const Reprint* Hub::ReprintOf(const std::string& command) const {
  auto it = registry_.find(command);
  return it == registry_.end() || !it->second.reprint ? nullptr : &*it->second.reprint;
}

Outcome Hub::Process(const std::string& command, const Params& params, const std::string& payload,
                     const std::optional<base::Error>& input_fault, const JobQueue* queue) {
  log::Info("Command received", {{"cmd", command},
                                 {"params", LoggedParams(params)},
                                 {"payload", PayloadPreview(payload)}});

  Outcome out = SendCommand(command, params, payload, queue);
  // The kind decides here, not the text. The new error is given kMissingParameter again, so
  // ErrorCode still answers "missing_parameter" and does not go on to the cause.
  if (input_fault && out.error && out.error->kind() == base::ErrorKind::kMissingParameter) {
    out.error = base::Error::WithCause(out.error->text() + " (" + input_fault->text() + ")",
                                       *input_fault, base::ErrorKind::kMissingParameter);
  }
  const bool known = registry_.contains(command);

  std::int64_t total;
  {
    // Taken only once the handler has returned, so a slow one does not hold up counting in other
    // threads. total is copied out for the log line written after the lock is released.
    std::lock_guard lock(mu_);
    total = ++stats_.Total;
    auto it = stats_.Commands.find(command);
    // A new unknown name under the limit only raises unknown_names_ here and gets its key below.
    // From the 257th distinct one on, the iterator points at the shared entry, so the insert below
    // is skipped.
    if (it == stats_.Commands.end() && !known) {
      if (unknown_names_ < kMaxUnknownNames) {
        ++unknown_names_;
      } else {
        it = stats_.Commands.try_emplace(kOtherUnknown, 0).first;
      }
    }
    if (it == stats_.Commands.end()) it = stats_.Commands.emplace(command, 0).first;
    ++it->second;
  }
  if (out.error) {
    log::Error("Command failed", {{"cmd", command}, {"error", *out.error}});
  } else {
    log::Info("Command OK", {{"cmd", command}, {"total", total}});
  }
  return out;
}

Stats Hub::GetStats() const {
  // Copying under the lock keeps Total equal to the sum of the counts in Commands.
  std::lock_guard lock(mu_);
  return stats_;
}

std::map<std::string, std::optional<std::vector<std::string>>> Hub::ListCommands() const {
  std::map<std::string, std::optional<std::vector<std::string>>> out;
  for (const auto& [name, meta] : registry_) out.emplace(name, meta.param_names);
  return out;
}

}  // namespace hub
