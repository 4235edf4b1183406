#include "gui/window.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/log_file.h"
#include "commands/commands.h"
#include "commands/devices.h"
#include "commands/jobs.h"
#include "commands/status.h"
#include "config/config.h"
#include "dispatch/queues.h"
#include "gui/controller.h"
#include "gui/frame.h"
#include "gui/instance.h"
#include "gui/pacing.h"
#include "gui/theme.h"

namespace gui {

namespace {

constexpr const char* kCannotOpen =
    "The window cannot be opened (%s).\n"
    "To run the hub without its window, start it with -show-gui=false; the credentials then "
    "come from the environment (COMPANY_SLUG, HUB_ID, HUB_TOKEN) or the configuration file.\n";

// The last GLFW error, for the message when the window cannot open. GLFW may
// report from any thread that calls it (glfwPostEmptyEvent).
std::mutex glfw_error_mu;
std::string glfw_error;

void OnGlfwError(int, const char* description) {
  std::lock_guard lock(glfw_error_mu);
  glfw_error = description ? description : "unknown error";
}

int CannotOpen() {
  std::string why;
  {
    std::lock_guard lock(glfw_error_mu);
    why = glfw_error.empty() ? "no display" : glfw_error;
  }
  std::fprintf(stderr, kCannotOpen, why.c_str());
  return 1;
}

struct GlfwSession {
  ~GlfwSession() { glfwTerminate(); }
};

struct WindowDeleter {
  void operator()(GLFWwindow* w) const { glfwDestroyWindow(w); }
};

// Key events from GLFW, fed to ImGui frame by frame. UI thread only (GLFW
// calls its callbacks from glfwPollEvents and the waits).
KeyQueue& PendingKeys() {
  static KeyQueue keys;
  return keys;
}

// Pointer events from GLFW, fed to ImGui frame by frame (FeedMouse). UI
// thread only.
MouseQueue& PendingMouse() {
  static MouseQueue mouse;
  return mouse;
}

// Set by the window's event callbacks when an event arrives; taken by the
// loop after each poll or wait. UI thread only.
bool input_seen = false;

bool TakeInputSeen() { return std::exchange(input_seen, false); }

template <typename... Args>
void SawInput(GLFWwindow*, Args...) {
  input_seen = true;
}

void OnCursorPos(GLFWwindow*, double x, double y) {
  PendingMouse().Move(static_cast<float>(x), static_cast<float>(y));
  input_seen = true;
}

void OnCursorEnter(GLFWwindow* w, int entered) {
  if (entered) {
    double x = 0, y = 0;
    glfwGetCursorPos(w, &x, &y);
    OnCursorPos(w, x, y);
  } else {
    PendingMouse().Leave();
  }
  input_seen = true;
}

void OnMouseButton(GLFWwindow* w, int button, int action, int) {
  // Where the press was made, as GLFW knows it now.
  double x = 0, y = 0;
  glfwGetCursorPos(w, &x, &y);
  PendingMouse().Button(button, action == GLFW_PRESS, static_cast<float>(x), static_cast<float>(y));
  input_seen = true;
}

// Marks every kind of event the window draws for, and queues the pointer's
// events. Installed before ImGui's backend, which calls the callbacks it
// finds in place after its own.
void InstallInputMarks(GLFWwindow* w) {
  glfwSetWindowFocusCallback(w, SawInput<int>);
  glfwSetCursorEnterCallback(w, OnCursorEnter);
  glfwSetMouseButtonCallback(w, OnMouseButton);
  glfwSetScrollCallback(w, SawInput<double, double>);
  glfwSetCharCallback(w, SawInput<unsigned int>);
  glfwSetCursorPosCallback(w, OnCursorPos);
  glfwSetWindowSizeCallback(w, SawInput<int, int>);
  glfwSetWindowRefreshCallback(w, SawInput<>);
}

void OnKey(GLFWwindow*, int key, int scancode, int action, int mods) {
  PendingKeys().Push({key, scancode, static_cast<KeyAction>(action), mods});
  input_seen = true;
}

// Hands ImGui this frame's share of the key events; true when more wait.
bool FeedKeys(GLFWwindow* w) {
  for (const KeyEvent& e : PendingKeys().TakeFrame()) {
    ImGui_ImplGlfw_KeyCallback(w, e.key, e.scancode, static_cast<int>(e.action), e.mods);
  }
  return !PendingKeys().Empty();
}

// Puts this frame's pointer (MouseQueue) in place of what the backend
// polled; true when more events wait.
bool FeedMouse() {
  const MouseState m = PendingMouse().TakeFrame();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = m.valid ? ImVec2(m.x, m.y) : ImVec2(-FLT_MAX, -FLT_MAX);
  for (int i = 0; i < MouseState::kButtons; ++i) io.MouseDown[i] = m.down[i];
  return !PendingMouse().Empty();
}

// The ImGui context and its two backends, set up and torn down together.
class ImGuiSession {
 public:
  explicit ImGuiSession(GLFWwindow* w) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;               // no imgui.ini in the working directory
    ImGui::GetIO().ConfigInputTextCursorBlink = false;  // a blinking cursor never idles
    InstallInputMarks(w);
    ImGui_ImplGlfw_InitForOpenGL(w, true);
    // Key events are queued and fed to ImGui per frame (FeedKeys); ImGui's
    // own callback takes them from the queue.
    glfwSetKeyCallback(w, OnKey);
    ImGui_ImplOpenGL2_Init();
  }
  ~ImGuiSession() {
    ImGui_ImplOpenGL2_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }
  ImGuiSession(const ImGuiSession&) = delete;
  ImGuiSession& operator=(const ImGuiSession&) = delete;
};

// Brings the window back to its least size when it has been made smaller
// (a window manager honours the limits itself; without one, or with one
// that ignores them, the window restores them).
void KeepMinSize(GLFWwindow* w, ImVec2 min) {
  int width = 0, height = 0;
  glfwGetWindowSize(w, &width, &height);
  const int min_w = static_cast<int>(min.x), min_h = static_cast<int>(min.y);
  if (width > 0 && height > 0 && (width < min_w || height < min_h)) {
    glfwSetWindowSize(w, std::max(width, min_w), std::max(height, min_h));
  }
}

}  // namespace

int Run(hub::Hub& h, const std::string& host, std::int64_t port, Fleet fleet) {
  // A second launch in the session (the Run entry and a Start-menu click)
  // shows the first window rather than a second server that cannot bind.
  SessionClaim claim = SessionClaim::Take();
  if (!claim.First()) {
    const bool shown = BringClaimHolderToFront();
    base::log::Info("Hub already running in this session", {{"window_shown", shown}});
    return 0;
  }
  glfwSetErrorCallback(OnGlfwError);
  if (!glfwInit()) return CannotOpen();
  GlfwSession glfw;

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  std::unique_ptr<GLFWwindow, WindowDeleter> window(
      glfwCreateWindow(780, 620, "Varend Hub", nullptr, nullptr));
  if (!window) return CannotOpen();
  glfwMakeContextCurrent(window.get());
  glfwSwapInterval(1);

  float scale = 1.0f;
  {
    float xs = 1.0f, ys = 1.0f;
    glfwGetWindowContentScale(window.get(), &xs, &ys);
    if (xs > 0) scale = xs;
  }

  ImGuiSession imgui(window.get());
  BaseTheme base;
  HubTheme theme = NewHubTheme(base);
  ImGuiStyle& style = ImGui::GetStyle();
  ApplyStyle(style, theme);
  style.FrameRounding = 4.0f;
  style.PopupRounding = 6.0f;
  style.WindowRounding = 6.0f;
  style.TabRounding = 4.0f;
  style.FrameBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  style.FramePadding = ImVec2(10, 6);
  style.ItemSpacing = ImVec2(8, 8);
  style.WindowPadding = ImVec2(14, 12);
  style.ScaleAllSizes(scale);
  FontSet fonts = LoadFonts(scale);

  // Lives for the rest of the process: a command still running after the
  // window has gone may log into it. Its wake-up stops reaching GLFW once
  // the window is torn down.
  static auto* alive = new std::atomic<bool>(true);
  static auto* queue = new UiQueue([] {
    if (alive->load()) glfwPostEmptyEvent();
  });

  GLFWwindow* w = window.get();
  config::Store& store = config::Default();
  int result = 0;
  {
    Controller c(
        h, store, host, port, *queue,
        [&store, &fleet](hub::Hub& hub) {
          commands::RegisterAll(hub, store);
          // Once the credentials are known, which name the broker topics.
          if (fleet.register_commands) fleet.register_commands(hub);
          if (fleet.restart) fleet.restart();
        },
        [w] { glfwSetWindowShouldClose(w, GLFW_TRUE); }, commands::DiscoverPrinters,
        kPrinterQueryLimit,
        [&store](const std::string& name) {
          return commands::PrinterStatus(store.Read().value_or(config::ConfigData{}), name,
                                         commands::StatusProbes::Default());
        },
        HubJobsSource(h, commands::JournalFor(store)), HubTestPrint(h, store));
    c.settings.jobsWaiting = [] { return dispatch::PrinterQueues().Waiting(); };
    c.fleet.status = fleet.status;
    c.fleet.restart = fleet.restart;
    LogHandlerInstall logging(c.MakeLogHandler());
    c.logs.folder = base::log::LogFilePath().parent_path();
    Frame frame(c, fonts, scale);
    c.FillLists();
    c.StartTasks();
    glfwShowWindow(w);

    // Draw only when something may change on screen (see FramePacer): after
    // an input event, a posted task or an empty event a few frames let ImGui
    // settle; a new dialog's fade draws at most 60 frames a second; then the
    // loop blocks until the next event.
    FramePacer pacer;
    bool min_size_set = false;
    while (!glfwWindowShouldClose(w)) {
      const FramePacer::Step step = pacer.Next(glfwGetTime());
      switch (step.wait) {
        case FramePacer::Wait::kPoll: glfwPollEvents(); break;
        case FramePacer::Wait::kTimeout:
          glfwWaitEventsTimeout(step.timeout);
          pacer.Woken();
          break;
        case FramePacer::Wait::kEvents:
          // The status dots, and the jobs, ask again once a period has passed.
          if (frame.PrintersShown()) {
            glfwWaitEventsTimeout(static_cast<double>(kStatusPeriod.count()));
          } else if (frame.JobsShown()) {
            glfwWaitEventsTimeout(static_cast<double>(kJobsPeriod.count()));
          } else {
            glfwWaitEvents();
          }
          pacer.Woken();
          break;
      }
      // Events or tasks that arrived while polling owe frames of their own
      // (a tooltip, say, shows only in the second frame it is drawn).
      const bool tasks_ran = queue->Drain() > 0;
      if (TakeInputSeen() || tasks_ran) pacer.Woken();
      if (glfwWindowShouldClose(w)) break;
      if (std::optional<ImVec2> min = frame.MinSize()) {
        if (!min_size_set) {
          glfwSetWindowSizeLimits(w, static_cast<int>(min->x), static_cast<int>(min->y),
                                  GLFW_DONT_CARE, GLFW_DONT_CARE);
          min_size_set = true;
        }
        KeepMinSize(w, *min);
      }
      // Key events left for later frames keep the frames coming.
      if (FeedKeys(w)) pacer.Woken();

      ImGui_ImplOpenGL2_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      // Pointer events left for later frames keep the frames coming.
      if (FeedMouse()) pacer.Woken();
      ImGui::NewFrame();
      frame.Draw();
      ImGui::Render();
      int fw = 0, fh = 0;
      glfwGetFramebufferSize(w, &fw, &fh);
      glViewport(0, 0, fw, fh);
      const ImVec4 ground = style.Colors[ImGuiCol_WindowBg];
      glClearColor(ground.x, ground.y, ground.z, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(w);
      frame.EndFrame();
      // A dialog that came up in this frame fades in over the next ones.
      const Dialog* front = c.dialogs.Front();
      pacer.FrontDialog(front ? front->serial : 0, glfwGetTime());
      pacer.Drew();
      // The font texture is in GL now; the atlas's CPU copy is not needed.
      if (ImGui::GetIO().Fonts->TexPixelsRGBA32) ImGui::GetIO().Fonts->ClearTexData();
    }
    // The window-closed handler; the listen tasks then end, still logging
    // into the (hidden) log view rather than onto standard error.
    c.server.WindowClosed();
    glfwHideWindow(w);
    c.server.JoinListenTasks();
  }
  alive->store(false);
  return result;
}

}  // namespace gui
