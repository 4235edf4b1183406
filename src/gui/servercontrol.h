// The window's command server: start, stop and the status row.
//
// Threads: StartServer, StopServer and WindowClosed run on the UI thread.
// srvMu guards srv and everStarted; the listen tasks take none of
// it. Each start creates a fresh Server and a listen task that works on that
// Server only. A stop that comes before the task has begun listening still
// ends that server: Shutdown marks the Server closed, and its later
// ListenAndServe returns at once without listening.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "hub/hub.h"
#include "server/server.h"

namespace gui {

class ServerControl {
 public:
  ServerControl(hub::Hub& h, config::Store& store, std::string host, std::int64_t port);
  // Shuts the current server down and waits for every listen task.
  ~ServerControl();
  ServerControl(const ServerControl&) = delete;
  ServerControl& operator=(const ServerControl&) = delete;

  // Starts a server on currentHost:currentPort unless one runs. The status
  // row reads running at once, before the address is bound; a failed listen
  // shows in the log ("Server error") and, at the next PollListenFailure,
  // in the row, which then no longer reads running. The state stays
  // running (Stop still applies) until a stop.
  void StartServer();
  // UI thread, once a frame: when the current server's listen failed (a
  // taken port, an address that cannot be bound), the row turns to the
  // stopped colour with server::ListenFailureText. Stop and start work as
  // before.
  void PollListenFailure();
  // Shuts the server down (if any) and always ends in the stopped state.
  void StopServer();
  // The window is closing: shut the server down, change nothing else.
  void WindowClosed();

  // True while a server is current: from its start to the next stop.
  bool Running();
  // True once any start has been issued (under srvMu).
  bool EverStarted();
  // The address the current server listens on, empty when none does yet.
  std::string ListenAddr();
  // Waits for the listen tasks that have been started so far. They end when
  // their server is shut down or fails to listen.
  void JoinListenTasks();

  hub::Hub& h;
  config::Store& store;

  // Shared with the Settings tab.
  std::mutex srvMu;
  std::shared_ptr<server::Server> srv;  // guarded by srvMu
  bool everStarted = false;             // guarded by srvMu
  std::string currentHost;              // UI thread
  std::int64_t currentPort;             // UI thread

  // The status row (UI thread): the dot's state and the text.
  bool statusRunning = false;
  std::string statusText = "Stopped";

 private:
  struct ListenTask {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapEndedTasks();

  std::vector<ListenTask> tasks_;  // UI thread

  // A listen task whose port was taken leaves its server and the text here.
  std::mutex fail_mu_;
  std::weak_ptr<server::Server> failed_srv_;  // guarded by fail_mu_
  std::string fail_text_;                     // guarded by fail_mu_
};

}  // namespace gui
