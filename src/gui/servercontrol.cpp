/*
 * Runs the command server on background threads while the UI thread keeps the status row. A start
 * launches a listen task holding its own reference to the server, so a stop can drop srv without
 * waiting for the thread. A failed listen travels back through failed_srv_ and fail_text_, which
 * the UI thread polls, so the task never writes the row itself.
 */
#include "gui/servercontrol.h"

#include "base/log.h"

namespace gui {

namespace log = base::log;

ServerControl::ServerControl(hub::Hub& hub, config::Store& s, std::string host, std::int64_t port)
    : h(hub), store(s), currentHost(std::move(host)), currentPort(port) {}

ServerControl::~ServerControl() {
  // The shutdown must come first: a task still serving would keep the join waiting.
  WindowClosed();
  JoinListenTasks();
}

void ServerControl::StartServer() {
  std::string text;
  {
    std::lock_guard lock(srvMu);
    if (srv) return;
    std::shared_ptr<server::Server> s = server::Server::New(h, store);
    srv = s;
    std::string addr = server::NormalizeAddr(currentHost, currentPort);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The task may use this: the destructor joins every task.
    std::thread t([this, s, addr, done] {
      base::Status st = s->ListenAndServe(addr);
      // A stop (Stop Server, the window closing) ends serving as asked: no error.
      if (!st && server::IsServerClosed(st.error())) {
        log::Info("Server stopped", {{"addr", addr}});
      } else if (!st) {
        log::Error("Server error", {{"error", st.error()}});
        std::lock_guard fail(fail_mu_);
        failed_srv_ = s;
        fail_text_ = server::ListenFailureText(addr, st.error());
      }
      // Set last, after any failure is recorded, so a reaper that sees true has almost nothing
      // left to wait for in join.
      done->store(true);
    });
    ReapEndedTasks();
    tasks_.push_back({std::move(t), std::move(done)});
    everStarted = true;
  }
  statusRunning = true;
  statusText = "Running on " + currentHost + ":" + std::to_string(currentPort);
}

void ServerControl::StopServer() {
  {
    std::lock_guard lock(srvMu);
    if (srv) {
      (void)srv->Shutdown();
      srv.reset();
    }
  }
  statusRunning = false;
  statusText = "Stopped";
}

void ServerControl::PollListenFailure() {
  std::shared_ptr<server::Server> current;
  {
    std::lock_guard lock(srvMu);
    current = srv;
  }
  std::lock_guard fail(fail_mu_);
  std::shared_ptr<server::Server> failed = failed_srv_.lock();
  if (!failed) return;
  // A failure from a server already stopped or replaced doesn't match, so it is dropped and leaves
  // the row alone.
  if (failed == current) {
    statusRunning = false;
    statusText = fail_text_;
  }
  // Each failure is handled once; later frames return early.
  failed_srv_.reset();
}

void ServerControl::WindowClosed() {
  std::lock_guard lock(srvMu);
  if (srv) (void)srv->Shutdown();
}

bool ServerControl::Running() {
  std::lock_guard lock(srvMu);
  return srv != nullptr;
}

bool ServerControl::EverStarted() {
  std::lock_guard lock(srvMu);
  return everStarted;
}

std::string ServerControl::ListenAddr() {
  std::lock_guard lock(srvMu);
  return srv ? srv->Addr() : std::string();
}

void ServerControl::ReapEndedTasks() {
  std::erase_if(tasks_, [](ListenTask& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
}

void ServerControl::JoinListenTasks() {
  // Blocks while a server is still serving, so shut it down beforehand.
  for (auto& t : tasks_) t.thread.join();
  tasks_.clear();
}

}  // namespace gui
