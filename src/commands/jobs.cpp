#include "commands/jobs.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/base64.h"
#include "base/files.h"
#include "commands/commands.h"
#include "commands/outcomes.h"
#include "commands/params.h"
#include "printers/spooler_status.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using base::json::Array;
using base::json::Value;
using hub::Outcome;
using hub::Params;

Value JobAnswer(std::int64_t id, jobs::State state) {
  return base::json::Record{{"id", id}, {"state", std::string(jobs::StateName(state))}};
}

// The settings' bounds over the journal's defaults (unset: -1).
jobs::Limits LimitsOf(const config::JobHistory& h) {
  jobs::Limits l;
  if (h.MaxJobs >= 0) l.max_jobs = static_cast<std::size_t>(h.MaxJobs);
  if (h.MaxDays >= 0) l.max_age = std::chrono::hours(24 * std::min<std::int64_t>(h.MaxDays, 36500));
  if (h.KeptPayloads >= 0) l.payload_jobs = static_cast<std::size_t>(h.KeptPayloads);
  if (h.KeptPayloadMB >= 0)
    l.payload_bytes = static_cast<std::uint64_t>(std::min<std::int64_t>(h.KeptPayloadMB, 1 << 20))
                      << 20;
  return l;
}

std::string NoSuchJob(std::int64_t id) { return "no job with id " + std::to_string(id); }

// The id parameter: a positive whole number.
base::Result<std::int64_t> ParamId(const Params& params) {
  if (!params.contains("id") || params.at("id").is_null())
    return base::Fail(
        base::Error("missing required parameter: id", base::ErrorKind::kMissingParameter));
  auto id = ParamInt(params, "id");
  if (!id || *id < 1)
    return base::Fail("invalid id: want a job's id, a whole number from 1",
                      base::ErrorKind::kInvalidParameter);
  return *id;
}

Outcome JobStatus(jobs::Journal& journal, const Params& params) {
  const std::string key = ParamStr(params, "job_key");
  if (!key.empty()) {
    if (auto j = journal.FindByKey(key)) return Outcome::Ok(jobs::ToJson(*j));
    return Outcome::Fail(
        base::Error("no job with key " + jobs::QuoteKey(key), base::ErrorKind::kInvalidParameter));
  }
  if (!params.contains("id")) return Missing("missing required parameter: id or job_key");
  auto id = ParamId(params);
  if (!id) return Outcome::Fail(id.error());
  if (auto j = journal.Find(*id)) return Outcome::Ok(jobs::ToJson(*j));
  return Outcome::Fail(base::Error(NoSuchJob(*id), base::ErrorKind::kInvalidParameter));
}

Outcome ListJobs(jobs::Journal& journal, const Params& params) {
  jobs::Query q;
  q.printer = ParamStr(params, "printer");
  if (const std::string state = ParamStr(params, "state"); !state.empty()) {
    q.state = jobs::ParseState(state);
    if (!q.state) {
      return Invalid("invalid state: " + state +
                     " (accepted: queued, sending, sent, printed, failed, unknown)");
    }
  }
  if (const std::string since = ParamStr(params, "since"); !since.empty()) {
    q.since = jobs::ParseTime(since);
    if (!q.since) return Invalid("invalid since: want an RFC 3339 time, e.g. 2026-12-16T13:03:07Z");
  }
  if (params.contains("limit") && !params.at("limit").is_null()) {
    auto limit = ParamInt(params, "limit");
    if (!limit || *limit < 1 || *limit > static_cast<std::int64_t>(jobs::kMaxList))
      return Invalid("invalid limit: want a whole number from 1 to 500");
    q.limit = static_cast<std::size_t>(*limit);
  }
  Array out;
  for (const jobs::Job& j : journal.List(q)) out.push_back(jobs::ToJson(j));
  return Outcome::Ok(Value(std::move(out)));
}

// Why a job that is not waiting in a spooler's queue cannot be cancelled.
std::optional<std::string> NotCancellable(const jobs::Job& j) {
  switch (j.state) {
    case jobs::State::kQueued:
    case jobs::State::kSending: return "it is being sent to the printer";
    case jobs::State::kPrinted: return "it has already printed";
    case jobs::State::kFailed: return "it did not print: " + j.reason;
    case jobs::State::kUnknown: return "it was cut off while sending; its state is unknown";
    case jobs::State::kSent: break;
  }
  if (!j.spooler_job_id) {
    return "it went straight to the printer (" + std::string(jobs::RoadName(j.road)) +
           "), which holds no queue to take it from";
  }
  return std::nullopt;
}

Outcome CancelJob(jobs::Journal& journal, const JobDesk& desk, const Params& params) {
  auto id = ParamId(params);
  if (!id) return Outcome::Fail(id.error());
  auto j = journal.Find(*id);
  if (!j) return Outcome::Fail(base::Error(NoSuchJob(*id), base::ErrorKind::kInvalidParameter));
  const std::string cannot = "job " + std::to_string(*id) + " cannot be cancelled: ";
  if (auto why = NotCancellable(*j))
    return Outcome::Fail(base::Error(cannot + *why, base::ErrorKind::kInvalidParameter));
  base::Status s =
      desk.cancel ? desk.cancel(j->destination, static_cast<std::uint32_t>(*j->spooler_job_id))
                  : base::Fail("cancelling is not supported here", base::ErrorKind::kNotSupported);
  if (!s) return Outcome::Fail(base::Error::Wrap("job " + std::to_string(*id), s.error()));
  journal.Cancelled(*id);
  Outcome out = Outcome::Ok(true);
  out.job = JobAnswer(*id, jobs::State::kFailed);
  return out;
}

Outcome Reprint(jobs::Journal& journal, const JobDesk& desk, const Params& params) {
  auto id = ParamId(params);
  if (!id) return Outcome::Fail(id.error());
  auto j = journal.Find(*id);
  if (!j) return Outcome::Fail(base::Error(NoSuchJob(*id), base::ErrorKind::kInvalidParameter));
  auto payload = journal.Payload(*id);
  if (!payload) return Outcome::Fail(payload.error());
  if (!desk.reprint)
    return Outcome::Fail(
        base::Error("reprinting is not supported here", base::ErrorKind::kNotSupported));
  return desk.reprint(*j, std::move(*payload), params);
}

}  // namespace

jobs::Journal& JournalFor(const config::Store& store) {
  // Deliberately leaked, like the log's sink: command threads may still
  // record a job while static destructors run.
  static auto* mu = new std::mutex;
  static auto* open = new std::map<std::filesystem::path, std::unique_ptr<jobs::Journal>>;
  std::lock_guard lock(*mu);
  auto& slot = (*open)[store.path()];
  if (!slot) {
    const jobs::Paths paths = jobs::PathsBeside(store.path());
    jobs::Options o;
    o.path = paths.journal;
    o.payload_dir = paths.payloads;
    if (auto cfg = store.Read()) o.limits = LimitsOf(cfg->JobHistory);
    slot = jobs::Journal::Open(std::move(o));
  }
  return *slot;
}

base::Status HoldStateLock(const config::Store& store) {
  const jobs::Paths paths = jobs::PathsBeside(store.path());
  std::error_code ec;
  fs::create_directories(paths.lock.parent_path(), ec);
  auto lock = jobs::file::Lock::Take(paths.lock);
  if (!lock) {
    return base::Fail(base::Error::Wrap("another hub is already running with the state in " +
                                            base::files::PathToUtf8(paths.lock.parent_path()) +
                                            " (stop it, or give this one another HOME)",
                                        lock.error()));
  }
  // Held until the process ends, however it ends.
  (void)lock->release();
  return base::Ok();
}

base::Result<std::string> ParamJobKey(const Params& params) {
  if (!params.contains("job_key") || params.at("job_key").is_null()) return std::string();
  const Value& v = params.at("job_key");
  if (!v.is_string())
    return base::Fail("invalid job_key: want a text of 1 to 128 printable ASCII characters",
                      base::ErrorKind::kInvalidParameter);
  if (auto s = jobs::ValidateKey(v.as_string()); !s)
    return base::Fail("invalid job_key: " + s.error().text(), base::ErrorKind::kInvalidParameter);
  return v.as_string();
}

JobPayload DecodeJobPayload(const std::string& base64) {
  auto data = base::base64::DecodePayload(base64);
  if (!data) return {base64, data.error()};
  return {std::move(*data), std::nullopt};
}

base::Result<std::string> NothingSent(printers::JobTrace& trace, const base::Error& fault) {
  return printers::Unsent(&trace, fault);
}

jobs::Road RoadOf(const printers::Destination& d) {
  // One name for one road: a destination's kind is its job's road.
  return jobs::ParseRoad(printers::KindName(d.kind)).value_or(jobs::Road::kNone);
}

std::string DestinationText(const printers::Destination& d) {
  const std::string place = printers::Place(d);
  return d.kind == printers::Destination::Kind::SMB ? "//" + place : place;
}

Outcome PrintAndRecord(jobs::Journal& journal, const jobs::NewJob& job, bool answer_job,
                       const Delivery& deliver) {
  auto begun = journal.Begin(job);
  if (!begun) return Outcome::Fail(begun.error());
  Outcome out;
  if (!begun->is_new()) {
    // The key's earlier job: its answer, and nothing printed.
    const jobs::Answer a = jobs::AnswerOf(begun->job);
    out.result = Value(a.output);
    if (a.error) out.error = base::Error(*a.error);
    out.job = JobAnswer(begun->job.id, begun->job.state);
    return out;
  }
  jobs::Ticket& ticket = *begun->ticket;
  printers::JobTrace trace;
  base::Result<std::string> r = deliver(trace);
  if (trace.fallback) ticket.Sending(jobs::Road::kLabelFallback, job.destination);
  std::optional<std::int64_t> spooler_id;
  if (trace.spooler_job_id) spooler_id = *trace.spooler_job_id;
  jobs::State state;
  if (!r && trace.still_queued) {
    ticket.Sent("", spooler_id, r.error().text());
    state = jobs::State::kSent;
  } else if (!r) {
    ticket.Failed(r.error().text(), {}, trace.nothing_sent);
    state = jobs::State::kFailed;
  } else if (trace.confirmed) {
    ticket.Printed(*r, spooler_id);
    state = jobs::State::kPrinted;
  } else {
    ticket.Sent(*r, spooler_id);
    state = jobs::State::kSent;
  }
  out = Printed(r);
  if (answer_job) out.job = JobAnswer(ticket.id(), state);
  return out;
}

hub::Params ReprintParams(hub::Params params, const hub::Params& request) {
  for (const char* k : {"job_key", "wait"})
    if (request.contains(k)) params[k] = request.at(k);
  return params;
}

JobDesk HubJobDesk(hub::Hub& hub) {
  JobDesk desk;
  // The hook the job's own command registered; the registry holds still
  // while commands run.
  desk.reprint = [&hub](const jobs::Job& job, std::string bytes, const Params& request) {
    const hub::Reprint* again = hub.ReprintOf(job.command);
    if (again == nullptr) {
      return Outcome::Fail(base::Error("job " + std::to_string(job.id) +
                                           " cannot be printed again: " + job.command +
                                           " does not print",
                                       base::ErrorKind::kInvalidParameter));
    }
    return again->run(hub::KeptJob{job.id, job.printer, job.options, std::move(bytes)}, request);
  };
  desk.queue_of = [&hub](const jobs::Job& job) {
    const hub::Reprint* again = hub.ReprintOf(job.command);
    return again ? again->queue(hub::KeptJob{job.id, job.printer, job.options, {}}).key
                 : std::string();
  };
  desk.cancel = [](const std::string& queue, std::uint32_t id) {
    return printers::CancelSpoolerJob(queue, id);
  };
  return desk;
}

void RegisterJobs(hub::Hub& hub, config::Store& store) {
  RegisterJobs(hub, JournalFor(store), HubJobDesk(hub));
}

void RegisterJobs(hub::Hub& hub, jobs::Journal& journal, JobDesk desk) {
  auto d = std::make_shared<JobDesk>(std::move(desk));
  jobs::Journal* j = &journal;
  auto quick = [](std::vector<std::string> params, hub::CommandFunc fn) {
    hub::CommandMeta m;
    m.param_names = std::move(params);
    m.run = std::move(fn);
    m.lane = hub::Lane::kQuick;
    return m;
  };
  hub.Register("job_status", quick({"id", "job_key"}, [j](const Params& p, const std::string&) {
                 return JobStatus(*j, p);
               }));
  hub.Register("list_jobs",
               quick({"printer", "state", "since", "limit"},
                     [j](const Params& p, const std::string&) { return ListJobs(*j, p); }));
  hub::CommandMeta cancel;
  cancel.param_names = std::vector<std::string>{"id"};
  cancel.run = [j, d](const Params& p, const std::string&) { return CancelJob(*j, *d, p); };
  hub.Register("cancel_job", std::move(cancel));
  hub::CommandMeta reprint;
  reprint.param_names = std::vector<std::string>{"id", "job_key", "wait"};
  reprint.run = [j, d](const Params& p, const std::string&) { return Reprint(*j, *d, p); };
  reprint.queue = [j, d](const Params& p) {
    auto id = ParamInt(p, "id");
    auto job = id ? j->Find(*id) : std::nullopt;
    return job ? hub::JobQueue{d->queue_of(*job), job->printer} : hub::JobQueue{};
  };
  hub.Register("reprint", std::move(reprint));
}

}  // namespace commands
