// End-to-end: the real `hub` binary with its window, on a private X server
// (xvfb-run), with a private HOME holding complete credentials. The window
// is driven with xdotool, finding its controls through the widget map that
// the window writes when HUB_GUI_WIDGETS is set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "base/base64.h"
#include "base/json.h"
#include "base/process.h"
#include "support/cups_server.h"
#include "support/eventually.h"
#include "support/fake_printer.h"
#include "support/headless_hub.h"
#include "support/http_client.h"
#include "support/hub_process.h"
#include "support/temp_dir.h"

// The X side (gui_x11.cpp): closing and resizing the window as a window
// manager does, its size, and the clipboard's text.
bool SendCloseRequest(unsigned long window);
bool RequestResize(unsigned long window, int width, int height);
bool WindowSize(unsigned long window, int* width, int* height);
bool ReadClipboard(std::string* text, int timeout_ms);

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::FreePort;
using testsupport::HttpClient;
using testsupport::HubProcess;
using testsupport::TempDir;

// Checks a condition until it holds; false after the guard. The window is
// read through X tools and screenshots: every 100 ms is often enough.
bool Eventually(const std::function<bool()>& cond, std::chrono::seconds guard) {
  return testsupport::Eventually(cond, guard, std::chrono::milliseconds(100));
}

struct Rgb {
  int r, g, b;
};

// A binary PPM (P6, maxval 255), as ImageMagick writes it.
struct Image {
  int w = 0, h = 0;
  std::string px;
  Rgb At(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
    return {static_cast<unsigned char>(px[i]), static_cast<unsigned char>(px[i + 1]),
            static_cast<unsigned char>(px[i + 2])};
  }
  // Pixels within 3 of c in each channel, in rows [y0, y1) and columns
  // [x0, x1).
  int Count(Rgb c, int y0, int y1, int x0 = 0, int x1 = INT_MAX) const {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, h); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) {
        Rgb p = At(x, y);
        if (std::abs(p.r - c.r) <= 3 && std::abs(p.g - c.g) <= 3 && std::abs(p.b - c.b) <= 3) ++n;
      }
    }
    return n;
  }
};

std::optional<Image> ReadPpm(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string magic;
  Image img;
  int maxval = 0;
  if (!(in >> magic >> img.w >> img.h >> maxval) || magic != "P6" || maxval != 255) {
    return std::nullopt;
  }
  in.get();
  img.px.resize(static_cast<std::size_t>(img.w) * img.h * 3);
  if (!in.read(img.px.data(), static_cast<std::streamsize>(img.px.size()))) return std::nullopt;
  return img;
}

bool Installed(const char* path) { return access(path, X_OK) == 0; }

bool Tools(std::initializer_list<const char*> tools, std::string* missing) {
  for (const char* tool : tools) {
    if (!Installed(tool)) {
      *missing = tool;
      return false;
    }
  }
  return true;
}

constexpr std::initializer_list<const char*> kWindowTools = {"/usr/bin/xvfb-run", "/usr/bin/Xvfb",
                                                             "/usr/bin/xauth", "/usr/bin/import",
                                                             "/usr/bin/xdotool"};

std::optional<base::process::Exit> RunTool(const std::string& program,
                                           const std::vector<std::string>& args) {
  auto r = base::process::Run(program, args, base::process::Capture::kSeparate);
  if (!r) return std::nullopt;
  return *r;
}

// One control as the window's widget map gives it.
struct Widget {
  std::string kind, name, value;
  int x = 0, y = 0, w = 0, h = 0;
};

// The widget map of the window's last frame.
struct WidgetMapFile {
  long frame = 0;
  bool mouseDown = false;
  int mouseX = -1, mouseY = -1;
  std::vector<Widget> widgets;

  static std::optional<WidgetMapFile> Read(const fs::path& p) {
    std::ifstream in(p);
    std::string head;
    WidgetMapFile m;
    std::string frame, mouse, state;
    if (!std::getline(in, head) ||
        !(std::istringstream(head) >> frame >> m.frame >> mouse >> state >> m.mouseX >> m.mouseY) ||
        frame != "frame") {
      return std::nullopt;
    }
    m.mouseDown = state == "down";
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      Widget w;
      std::string rect;
      if (!std::getline(fields, w.kind, '\t') || !std::getline(fields, w.name, '\t') ||
          !std::getline(fields, rect, '\t')) {
        continue;
      }
      std::getline(fields, w.value);
      std::istringstream(rect) >> w.x >> w.y >> w.w >> w.h;
      m.widgets.push_back(std::move(w));
    }
    return m;
  }
  const Widget* Find(std::string_view kind, std::string_view name) const {
    for (const Widget& w : widgets) {
      if (w.kind == kind && w.name == name) return &w;
    }
    return nullptr;
  }
};

// The hub with its window on a private X server: xvfb-run runs a shell that
// records its PID (which the hub keeps through exec) and the X server's
// address, then becomes the hub. DISPLAY and XAUTHORITY are then set in
// this process for the X tools.
class WindowSession {
 public:
  WindowSession(const fs::path& home, std::uint16_t port,
                std::map<std::string, std::string> env = {})
      : home_(home),
        port_(port),
        xvfb_("/usr/bin/xvfb-run",
              {"-a", "-s", "-screen 0 1024x768x24", "/bin/sh", "-c",
               "echo \"$$ $DISPLAY $XAUTHORITY\" > '" + (home / "display").string() + "'; exec '" +
                   HUB_BINARY + "' -host 127.0.0.1 -port " + std::to_string(port)},
              WithHome(std::move(env), home), home / "stderr.log") {}
  // On a failed assertion: end the hub, and let xvfb-run stop its X server.
  ~WindowSession() {
    if (hub_pid_ <= 0) return;
    kill(hub_pid_, SIGKILL);
    (void)xvfb_.Wait(std::chrono::seconds(30));
  }

  // Waits for the endpoint and the window; false with the reason in *why.
  bool Open(std::string* why) {
    if (!xvfb_.WaitListening(port_, std::chrono::seconds(90))) {
      *why = "the hub does not listen: " + xvfb_.Stderr();
      return false;
    }
    std::ifstream in(home_ / "display");
    std::string display, xauthority;
    if (!(in >> hub_pid_ >> display >> xauthority)) {
      *why = "no display recorded";
      return false;
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("XAUTHORITY", xauthority.c_str(), 1);
    bool found = Eventually(
        [&] {
          auto out = RunTool("/usr/bin/xdotool", {"search", "--name", "^Varend Hub$"});
          return out && out->ok() && (std::istringstream(out->out) >> window_);
        },
        std::chrono::seconds(60));
    if (!found) *why = "no window";
    return found;
  }

  unsigned long window() const { return window_; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return hub_pid_; }

  // The window's screenshot as PPM; nullopt when it cannot be taken.
  std::optional<Image> Shot(const fs::path& ppm) {
    auto out = RunTool("/usr/bin/import",
                       {"-window", std::to_string(window_), "-depth", "8", "ppm:" + ppm.string()});
    if (!out || !out->ok()) return std::nullopt;
    return ReadPpm(ppm);
  }

  // A screenshot kept as a test artefact, GUI_ARTEFACT_DIR/<name>.png.
  bool Keep(const std::string& name) {
    const fs::path ppm = home_ / (name + ".ppm");
    if (!Shot(ppm)) return false;
    auto out = RunTool("/usr/bin/convert",
                       {ppm.string(), std::string(GUI_ARTEFACT_DIR) + "/" + name + ".png"});
    return out && out->ok();
  }

  // Closes the window as a window manager does; the hub's exit status.
  std::optional<int> Close() {
    if (!SendCloseRequest(window_)) return std::nullopt;
    std::optional<int> status = xvfb_.Wait(std::chrono::seconds(60));
    if (status) hub_pid_ = -1;
    return status;
  }
  std::string Stderr() const { return xvfb_.Stderr(); }

 private:
  static std::map<std::string, std::string> WithHome(std::map<std::string, std::string> env,
                                                     const fs::path& home) {
    env["HOME"] = home.string();
    return env;
  }

  fs::path home_;
  std::uint16_t port_;
  HubProcess xvfb_;
  pid_t hub_pid_ = -1;
  unsigned long window_ = 0;
};

TEST(GuiE2E, WithoutDisplayTellsHowToRunHeadlessAndExitsOne) {
  TempDir home;
  testsupport::WriteTestSettings(home.path(), "");
  std::uint16_t port = FreePort();
  HubProcess hub(HUB_BINARY, {"-host", "127.0.0.1", "-port", std::to_string(port)},
                 {{"HOME", home.path().string()}}, home / "stderr.log");
  EXPECT_EQ(hub.Wait(std::chrono::seconds(60)), 1);
  EXPECT_THAT(hub.Stderr(), HasSubstr("window cannot be opened"));
  EXPECT_THAT(hub.Stderr(), HasSubstr("-show-gui=false"));
  HttpClient c;
  EXPECT_FALSE(c.Connect("127.0.0.1", port));
}

// The window starts the server by itself with complete credentials, shows
// the theme and the running state, and closing it ends the program with
// status 0 and the server shut down.
TEST(GuiE2E, WindowServesAndClosingEndsTheProgram) {
  std::string missing;
  if (!Tools(kWindowTools, &missing)) GTEST_SKIP() << missing << " is not installed";
  TempDir home;
  testsupport::WriteTestSettings(home.path(), "");
  std::uint16_t port = FreePort();
  WindowSession session(home.path(), port);
  std::string why;
  ASSERT_TRUE(session.Open(&why)) << why;

  // The endpoint answers while the window runs.
  HttpClient c;
  ASSERT_TRUE(c.Connect("127.0.0.1", port));
  auto r = c.Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr(" - pong\""));

  // Screenshots until the status row shows the running dot (it is drawn
  // right after the start, which may trail the first answer a little).
  const fs::path ppm = home / "window.ppm";
  std::optional<Image> shot;
  bool running_dot = Eventually(
      [&] {
        shot = session.Shot(ppm);
        return shot && shot->Count({40, 200, 80}, 0, 80) >= 40;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(shot);
  (void)base::process::Run("/usr/bin/convert",
                           {ppm.string(), std::string(GUI_ARTEFACT_DIR) + "/gui_window.png"},
                           base::process::Capture::kSeparate);
  EXPECT_TRUE(running_dot) << "no running dot in the status row";
  EXPECT_EQ(shot->w, 780);
  EXPECT_EQ(shot->h, 620);
  // The ground is brandDark, under the header and in the empty tab area.
  for (auto [x, y] : {std::pair{shot->w - 4, shot->h - 4}, {shot->w / 2, shot->h - 60}, {4, 4}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    Rgb p = shot->At(x, y);
    EXPECT_EQ(p.r, 1);
    EXPECT_EQ(p.g, 50);
    EXPECT_EQ(p.b, 32);
  }
  // The gold title in the header.
  EXPECT_GE(shot->Count({212, 175, 55}, 0, 40), 50);

  // Closing the window ends the program with status 0, server shut down.
  EXPECT_EQ(session.Close(), 0) << session.Stderr();
  HttpClient after;
  EXPECT_FALSE(after.Connect("127.0.0.1", port));
}

// Drives the window through its widget map with xdotool.
class Operator {
 public:
  Operator(WindowSession& session, fs::path map) : session_(session), map_(std::move(map)) {}

  // Waits until the widget map satisfies cond; the last map read in *out.
  bool WaitFor(const std::function<bool(const WidgetMapFile&)>& cond,
               WidgetMapFile* out = nullptr) {
    return Eventually(
        [&] {
          auto m = WidgetMapFile::Read(map_);
          if (!m || !cond(*m)) return false;
          if (out) *out = std::move(*m);
          return true;
        },
        std::chrono::seconds(60));
  }
  // Waits until the control is shown with the value.
  bool WaitValue(std::string_view kind, std::string_view name, std::string_view value) {
    return WaitFor([&](const WidgetMapFile& m) {
      const Widget* w = m.Find(kind, name);
      return w && w->value == value;
    });
  }
  // Clicks the middle of a control once it is shown, as a hand does: the
  // pointer arrives, then the press and the release, each seen by the
  // window in a frame of its own.
  bool Click(std::string_view kind, std::string_view name) {
    if (!Hover(kind, name)) return false;
    if (!Xdotool({"mousedown", "1"}) ||
        !WaitFor([](const WidgetMapFile& f) { return f.mouseDown; })) {
      return false;
    }
    return Xdotool({"mouseup", "1"}) &&
           WaitFor([](const WidgetMapFile& f) { return !f.mouseDown; });
  }
  // Taps the middle of a control as a touchscreen does: the pointer jumps
  // there and presses and releases at once, with no frame seeing it hover
  // first.
  bool Tap(std::string_view kind, std::string_view name) {
    WidgetMapFile m;
    if (!WaitFor([&](const WidgetMapFile& f) { return f.Find(kind, name) && !f.mouseDown; }, &m)) {
      return false;
    }
    const Widget* w = m.Find(kind, name);
    return Xdotool({"mousemove", "--window", std::to_string(session_.window()),
                    std::to_string(w->x + w->w / 2), std::to_string(w->y + w->h / 2), "click",
                    "1"});
  }
  bool Type(const std::string& text) { return Xdotool({"type", "--delay", "20", text}); }
  // One tap of a key (press and release sent back to back).
  bool Key(const std::string& key) { return Xdotool({"key", key}); }
  // Moves the pointer over the middle of a control once it is shown, and
  // waits until the window has seen it there. A control may still move in
  // the frames after it first shows (a dialog fitting its size), so the
  // pointer follows it until a frame drawn with the pointer in place has
  // the control under it.
  bool Hover(std::string_view kind, std::string_view name) {
    WidgetMapFile m;
    if (!WaitFor([&](const WidgetMapFile& f) { return f.Find(kind, name) && !f.mouseDown; }, &m)) {
      return false;
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
      const Widget* w = m.Find(kind, name);
      if (!w) return false;
      const int x = w->x + w->w / 2, y = w->y + w->h / 2;
      if (!Xdotool({"mousemove", "--window", std::to_string(session_.window()), std::to_string(x),
                    std::to_string(y)}) ||
          !WaitFor([&](const WidgetMapFile& f) { return f.mouseX == x && f.mouseY == y; }, &m)) {
        return false;
      }
      const Widget* now = m.Find(kind, name);
      if (now && x >= now->x && x < now->x + now->w && y >= now->y && y < now->y + now->h) {
        return true;
      }
    }
    return false;
  }
  // The frame number of the last map written.
  long Frame() {
    auto m = WidgetMapFile::Read(map_);
    return m ? m->frame : -1;
  }

 private:
  static bool Xdotool(const std::vector<std::string>& args) {
    auto out = RunTool("/usr/bin/xdotool", args);
    return out && out->ok();
  }
  WindowSession& session_;
  fs::path map_;
};

// The type stored for an active printer; "" when it is not active.
std::string ActiveType(const fs::path& config, const std::string& name) {
  std::ifstream in(config);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto v = base::json::Parse(text);
  if (!v || !v->is_object()) return "";
  const auto& top = v->as_object();
  auto active = top.find("active_printers");
  if (active == top.end() || !active->second.is_object()) return "";
  auto p = active->second.as_object().find(name);
  if (p == active->second.as_object().end() || !p->second.is_object()) return "";
  auto type = p->second.as_object().find("type");
  return type != p->second.as_object().end() && type->second.is_string() ? type->second.as_string()
                                                                         : "";
}

// The printers tab lists the queues of a real CUPS server; a printer ticked
// as Receipt and saved by clicking is an active printer of that type in the
// configuration file; an alias added in the aliases tab is served over HTTP.
// Leaves gui_printers.png and gui_aliases.png next to the test program.
TEST(GuiE2E, PrintersAndAliasesTabsByClicking) {
  std::string missing;
  if (!Tools(kWindowTools, &missing) ||
      !Tools({"/usr/sbin/cupsd", "/usr/sbin/lpadmin"}, &missing)) {
    GTEST_SKIP() << missing << " is not installed";
  }
  TempDir home;
  const fs::path config = home / ".zanto_config.json";
  testsupport::WriteTestSettings(home.path(),
                                 R"("socket_printers":{"Bar":{"ip":"127.0.0.1","port":9100}})");
  testsupport::CupsServer cups;
  ASSERT_TRUE(cups.Start(home / "cups"));
  // Nothing is printed: the queues only need to exist.
  ASSERT_TRUE(cups.AddQueue("FrontDesk", "socket://127.0.0.1:9"));
  ASSERT_TRUE(cups.AddQueue("Kitchen", "socket://127.0.0.1:9"));

  std::uint16_t port = FreePort();
  const fs::path map = home / "widgets.txt";
  WindowSession session(home.path(), port,
                        {{"CUPS_SERVER", cups.socket()}, {"HUB_GUI_WIDGETS", map.string()}});
  std::string why;
  ASSERT_TRUE(session.Open(&why)) << why;
  Operator op(session, map);

  // Both queues and the socket printer are listed, none ticked.
  ASSERT_TRUE(op.WaitFor([](const WidgetMapFile& m) {
    return m.Find("tick", "FrontDesk") && m.Find("tick", "Kitchen") && m.Find("tick", "Bar");
  })) << session.Stderr();

  ASSERT_TRUE(op.Click("tick", "Kitchen"));
  ASSERT_TRUE(op.WaitValue("tick", "Kitchen", "1"));
  ASSERT_TRUE(op.Click("choice", "Kitchen"));
  ASSERT_TRUE(op.Click("option", "Receipt"));
  ASSERT_TRUE(op.WaitValue("choice", "Kitchen", "Receipt"));
  ASSERT_TRUE(op.Click("button", "Save Printer Config"));
  ASSERT_TRUE(op.WaitFor([](const WidgetMapFile& m) { return m.Find("dialog", "Saved"); }));
  EXPECT_EQ(ActiveType(config, "Kitchen"), "receipt");  // as the API stores it
  EXPECT_EQ(ActiveType(config, "FrontDesk"), "");
  ASSERT_TRUE(op.Click("button", "OK"));
  ASSERT_TRUE(op.WaitFor([](const WidgetMapFile& m) { return !m.Find("dialog", "Saved"); }));
  ASSERT_TRUE(session.Keep("gui_printers"));

  ASSERT_TRUE(op.Click("tab", "Aliases"));
  ASSERT_TRUE(op.WaitValue("tab", "Aliases", "open"));
  ASSERT_TRUE(op.Click("entry", "Alias name"));
  ASSERT_TRUE(op.Type("POS"));
  ASSERT_TRUE(op.WaitValue("entry", "Alias name", "POS"));
  ASSERT_TRUE(op.Click("choice", "Alias printer"));
  ASSERT_TRUE(op.Click("option", "Kitchen"));
  ASSERT_TRUE(op.WaitValue("choice", "Alias printer", "Kitchen"));
  ASSERT_TRUE(op.Click("button", "Add Alias"));
  ASSERT_TRUE(op.WaitValue("alias", "POS", "Kitchen"));

  HttpClient c;
  ASSERT_TRUE(c.Connect("127.0.0.1", port));
  auto r = c.Post("/commands/list_printer_aliases", "Bearer tok", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr(R"("output":{"POS":"Kitchen"})"));

  ASSERT_TRUE(session.Keep("gui_aliases"));
  EXPECT_EQ(session.Close(), 0) << session.Stderr();
}

// CPU ticks (user and system) of a process, from /proc; -1 when unknown.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = -1, stime = -1;
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// What the window did over a stretch of idle time.
struct IdleUse {
  long ticks = 0;   // CPU ticks of the hub
  long frames = 0;  // frames drawn
};

IdleUse MeasureIdle(Operator& op, pid_t pid, std::chrono::seconds span) {
  const long c0 = CpuTicks(pid), f0 = op.Frame();
  std::this_thread::sleep_for(span);  // the measured stretch, not a synchronisation
  return {CpuTicks(pid) - c0, op.Frame() - f0};
}

// Waits until the window has stopped drawing: the frame number stays put
// for half a second. False after the guard.
bool Quiet(Operator& op) {
  long last = -2;
  return Eventually(
      [&] {
        long now = op.Frame();
        bool still = now == last;
        last = now;
        return still;
      },
      std::chrono::seconds(20));
}

// The window with complete credentials (and extra configuration entries),
// its widget map on, and an Operator at it. Skips without the X tools.
class GuiE2EWindow : public ::testing::Test {
 protected:
  // extra: further members of the configuration's JSON object, after a comma.
  void OpenWindow(const std::string& extra = "", std::map<std::string, std::string> env = {}) {
    std::string missing;
    if (!Tools(kWindowTools, &missing)) GTEST_SKIP() << missing << " is not installed";
    testsupport::WriteTestSettings(home.path(), extra);
    env["HUB_GUI_WIDGETS"] = map.string();
    session.emplace(home.path(), FreePort(), std::move(env));
    std::string why;
    ASSERT_TRUE(session->Open(&why)) << why;
    op.emplace(*session, map);
  }

  TempDir home;
  const fs::path map = home / "widgets.txt";
  std::optional<WindowSession> session;
  std::optional<Operator> op;
};

// A dialog opened and cancelled leaves the window as idle as before it: the
// loop waits for events again instead of drawing on. Measured against an
// idle baseline of the same window in the same run.
TEST_F(GuiE2EWindow, IdleAfterADialogAsBefore) {
  OpenWindow();
  if (IsSkipped() || HasFatalFailure()) return;
  Operator& op = *this->op;
  WindowSession& session = *this->session;
  ASSERT_TRUE(op.WaitFor([](const WidgetMapFile& m) { return m.Find("button", "Add Socket"); }));
  ASSERT_GT(CpuTicks(session.pid()), -1);

  EXPECT_TRUE(Quiet(op)) << "the window draws on before any dialog";
  const IdleUse before = MeasureIdle(op, session.pid(), std::chrono::seconds(3));

  ASSERT_TRUE(op.Click("button", "Add Socket"));
  auto dialog_shown = [](const WidgetMapFile& m) { return m.Find("dialog", "Add Socket Printer"); };
  ASSERT_TRUE(op.WaitFor(dialog_shown));
  ASSERT_TRUE(op.Click("button", "Cancel"));
  ASSERT_TRUE(op.WaitFor([&](const WidgetMapFile& m) { return !dialog_shown(m); }));
  EXPECT_TRUE(Quiet(op)) << "the window draws on after the dialog";
  const IdleUse after = MeasureIdle(op, session.pid(), std::chrono::seconds(3));

  // Idle means no frames; the CPU figure may differ from the baseline by
  // the machine's noise only (a few ticks), not by a redraw loop's hundreds.
  EXPECT_LE(after.frames, before.frames + 1) << "before " << before.frames;
  EXPECT_LE(after.ticks, 2 * before.ticks + 10) << "before " << before.ticks;
  EXPECT_EQ(session.Close(), 0) << session.Stderr();
}

constexpr const char* kLongName = "Front Counter Receipt Printer Left Side Near The Main Door 1";

// A 60-character printer name is cut before the type choice and shown whole
// on hover; an open drop-down list is opaque and in the brand's colours.
// Leaves gui_long_name.png, gui_long_name_cut.png and gui_dropdown.png next
// to the test program.
TEST_F(GuiE2EWindow, LongNamesAndDropDownList) {
  const std::string name = kLongName;
  ASSERT_EQ(name.size(), 60u);
  OpenWindow(R"("socket_printers":{")" + name +
             R"(":{"ip":"127.0.0.1","port":9101},"Bar":{"ip":"127.0.0.1","port":9100}},)"
             R"("printer_aliases":{"POS":")" +
             name + R"("})");
  if (IsSkipped() || HasFatalFailure()) return;
  Operator& op = *this->op;
  WindowSession& session = *this->session;

  // The name (and its tag, if any of it shows) end before the type choice.
  WidgetMapFile m;
  ASSERT_TRUE(op.WaitFor(
      [&](const WidgetMapFile& f) { return f.Find("name", name) && f.Find("choice", name); }, &m));
  const Widget* choice = m.Find("choice", name);
  for (const char* kind : {"name", "tag"}) {
    if (const Widget* w = m.Find(kind, name)) {
      SCOPED_TRACE(kind);
      EXPECT_LT(w->x + w->w, choice->x);
    }
  }
  // A short name shows whole, with its tag, on the line's text baseline.
  const Widget* bar = m.Find("name", "Bar");
  const Widget* bar_tag = m.Find("tag", "Bar");
  ASSERT_TRUE(bar && bar_tag);
  EXPECT_LE(bar_tag->y + bar_tag->h, bar->y + bar->h);
  EXPECT_GE(bar_tag->y, bar->y);

  ASSERT_TRUE(session.Keep("gui_long_name"));

  // At the least width the name is cut; hovering shows it whole.
  ASSERT_TRUE(RequestResize(session.window(), 400, 300));
  ASSERT_TRUE(op.WaitFor(
      [&](const WidgetMapFile& f) {
        const Widget* n = f.Find("name", name);
        const Widget* c = f.Find("choice", name);
        return n && c && c->x + c->w < 700;
      },
      &m));
  choice = m.Find("choice", name);
  EXPECT_LT(m.Find("name", name)->x + m.Find("name", name)->w, choice->x);
  ASSERT_TRUE(op.Hover("name", name));
  EXPECT_TRUE(op.WaitFor([&](const WidgetMapFile& f) {
    const Widget* t = f.Find("tooltip", name);
    return t && t->value.find(name) != std::string::npos;
  }));
  ASSERT_TRUE(session.Keep("gui_long_name_cut"));

  // The drop-down list: opaque, on the pop-up ground, a gold hairline.
  ASSERT_TRUE(op.Click("choice", name));
  ASSERT_TRUE(op.WaitFor([&](const WidgetMapFile& f) { return f.Find("option", "Receipt"); }));
  ASSERT_TRUE(Quiet(op));
  ASSERT_TRUE(op.WaitFor([&](const WidgetMapFile& f) { return f.Find("option", "Receipt"); }, &m));
  const Widget* first = m.Find("option", "Label");  // a socket printer: no A4
  const Widget* last = m.Find("option", "Receipt");
  ASSERT_TRUE(first && last);
  std::optional<Image> shot = session.Shot(home / "dropdown.ppm");
  ASSERT_TRUE(shot);
  ASSERT_TRUE(session.Keep("gui_dropdown"));
  // Right of the first option's text the list's ground shows, nothing from
  // behind. (The chosen option, the last, has its highlight.)
  const int x0 = first->x + first->w * 3 / 4, x1 = first->x + first->w - 2;
  const int cells = (x1 - x0) * first->h;
  const int ground = shot->Count({1, 35, 22}, first->y, first->y + first->h, x0, x1);
  EXPECT_GT(ground, cells / 2) << ground << " of " << cells;
  // The list's top edge, just above its first option, is a gold line.
  EXPECT_GE(shot->Count({212, 175, 55}, first->y - 16, first->y, first->x, first->x + first->w),
            first->w / 2);
  ASSERT_TRUE(op.Click("option", "Label"));
  EXPECT_TRUE(op.WaitFor([](const WidgetMapFile& f) { return !f.Find("option", "Receipt"); }));

  // The alias line: its long target ends before the edit button.
  ASSERT_TRUE(op.Click("tab", "Aliases"));
  ASSERT_TRUE(op.WaitFor(
      [&](const WidgetMapFile& f) { return f.Find("target", "POS") && f.Find("edit", "POS"); },
      &m));
  EXPECT_LT(m.Find("target", "POS")->x + m.Find("target", "POS")->w, m.Find("edit", "POS")->x);
  EXPECT_EQ(session.Close(), 0) << session.Stderr();
}

// A second windowed launch in the same session (the same home, the same
// display) finds the first window, brings it to the front and ends with
// status 0 without serving; the first one serves on.
TEST_F(GuiE2EWindow, ASecondLaunchShowsTheFirstWindowAndEnds) {
  OpenWindow();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::uint16_t other = FreePort();
  HubProcess second(HUB_BINARY, {"-host", "127.0.0.1", "-port", std::to_string(other)},
                    {{"HOME", home.path().string()},
                     {"DISPLAY", std::getenv("DISPLAY")},
                     {"XAUTHORITY", std::getenv("XAUTHORITY")}},
                    home / "second.log");
  EXPECT_EQ(second.Wait(std::chrono::seconds(60)), 0) << second.Stderr();
  EXPECT_THAT(second.Stderr(),
              HasSubstr("INFO Hub already running in this session window_shown=true"));
  HttpClient c;
  EXPECT_FALSE(c.Connect("127.0.0.1", other));
  auto windows = RunTool("/usr/bin/xdotool", {"search", "--name", "^Varend Hub$"});
  ASSERT_TRUE(windows && windows->ok());
  EXPECT_EQ(windows->out, std::to_string(session->window()) + "\n");
  EXPECT_TRUE(op->WaitFor([](const WidgetMapFile& m) { return m.Find("button", "Add Socket"); }));
}

// The window's log goes to a file in the state directory as well, in
// standard error's line format, and stays there after the window closed.
TEST_F(GuiE2EWindow, TheLogFileOutlivesTheWindow) {
  // "Open log folder" shows the folder with xdg-open: a stand-in that
  // notes its argument.
  const fs::path bin = home / "bin", seen = home / "xdg-open.seen";
  fs::create_directories(bin);
  testsupport::WriteAll(bin / "xdg-open",
                        "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  OpenWindow("", {{"PATH", bin.string() + ":/usr/bin:/bin"}});
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(op->Click("tab", "Logs"));
  ASSERT_TRUE(op->Click("button", "Open log folder"));
  EXPECT_TRUE(session->Keep("gui_logs"));
  const fs::path state = home / ".local/state/varend-hub";
  EXPECT_TRUE(Eventually([&] { return testsupport::ReadAll(seen) == state.string(); },
                         std::chrono::seconds(30)));
  EXPECT_EQ(session->Close(), 0);
  const std::string log = testsupport::ReadAll(state / "hub.log");
  EXPECT_THAT(log,
              ::testing::ContainsRegex("(^|\n)[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:"
                                       "[0-9]{2} INFO Starting server addr=127.0.0.1:[0-9]+\n"));
  // Written while the window closed: the server's end, as asked.
  EXPECT_THAT(log, ::testing::ContainsRegex(" INFO Server stopped addr=127.0.0.1:[0-9]+\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Server error")));
}

// Lines that arrived while another tab was open: opening the Logs tab
// shows the last of them whole, not cut by the view's lower edge.
TEST_F(GuiE2EWindow, OpeningTheLogsTabShowsTheWholeLastLine) {
  OpenWindow();
  if (IsSkipped() || HasFatalFailure()) return;
  // The Logs tab seen once, then another tab while the lines come.
  ASSERT_TRUE(op->Click("tab", "Logs"));
  ASSERT_TRUE(op->WaitValue("logview", "Logs", "end"));
  ASSERT_TRUE(op->Click("tab", "Printers"));
  ASSERT_TRUE(op->WaitFor([](const WidgetMapFile& m) { return m.Find("button", "Add Socket"); }));
  // Long lines of short words, each wrapped over several rows close to the
  // view's edge (where a scroll bar's coming changes the rows).
  HttpClient c;
  ASSERT_TRUE(c.Connect("127.0.0.1", session->port()));
  std::string long_param;
  for (int i = 0; i < 150; ++i) long_param += "ab ";
  for (int i = 0; i < 30; ++i) {
    auto r =
        c.Post("/commands/ping", "Bearer tok",
               R"({"params":{"n":)" + std::to_string(i) + R"(,"text":")" + long_param + R"("}})");
    ASSERT_TRUE(r && r->status == 200);
  }
  ASSERT_TRUE(op->Click("tab", "Logs"));
  EXPECT_TRUE(op->WaitValue("logview", "Logs", "end"));
  EXPECT_TRUE(session->Keep("gui_logs_opened"));
}

// The window keeps a least size that holds its layout; a key tapped between
// two frames reaches the field; the log can be copied.
TEST_F(GuiE2EWindow, MinimumSizeKeyTapsAndCopyingTheLog) {
  OpenWindow();
  if (IsSkipped() || HasFatalFailure()) return;
  Operator& op = *this->op;
  WindowSession& session = *this->session;
  ASSERT_TRUE(op.WaitFor([](const WidgetMapFile& m) { return m.Find("button", "Add SMB"); }));

  // Shrunk to 400 x 300, it comes back to its least size, where the
  // toolbar's buttons stand apart.
  ASSERT_TRUE(RequestResize(session.window(), 400, 300));
  int w = 0, h = 0;
  EXPECT_TRUE(Eventually([&] { return WindowSize(session.window(), &w, &h) && w > 400 && h > 300; },
                         std::chrono::seconds(30)))
      << w << "x" << h;
  WidgetMapFile m;
  ASSERT_TRUE(op.WaitFor(
      [&](const WidgetMapFile& f) {
        const Widget* save = f.Find("button", "Save Printer Config");
        return save && save->x + save->w <= w;
      },
      &m));
  const Widget* smb = m.Find("button", "Add SMB");
  const Widget* save = m.Find("button", "Save Printer Config");
  ASSERT_TRUE(smb && save);
  EXPECT_LT(smb->x + smb->w, save->x);
  // Asked once more, it stays where it is.
  int w2 = 0, h2 = 0;
  ASSERT_TRUE(RequestResize(session.window(), 400, 300));
  EXPECT_TRUE(
      Eventually([&] { return WindowSize(session.window(), &w2, &h2) && w2 == w && h2 == h; },
                 std::chrono::seconds(30)));
  ASSERT_TRUE(session.Keep("gui_min_size"));

  // The Aliases add row is on screen at the least size; a BackSpace tap
  // (press and release together) deletes one character.
  ASSERT_TRUE(op.Click("tab", "Aliases"));
  ASSERT_TRUE(
      op.WaitFor([&](const WidgetMapFile& f) { return f.Find("button", "Add Alias"); }, &m));
  const Widget* add = m.Find("button", "Add Alias");
  EXPECT_LE(add->y + add->h, h);
  ASSERT_TRUE(op.Click("entry", "Alias name"));
  ASSERT_TRUE(op.Type("POSX"));
  ASSERT_TRUE(op.WaitValue("entry", "Alias name", "POSX"));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(op.Key("BackSpace"));
  EXPECT_TRUE(op.WaitValue("entry", "Alias name", "PO"));

  // "Copy all" puts the log on the clipboard.
  ASSERT_TRUE(op.Click("tab", "Logs"));
  ASSERT_TRUE(op.Click("button", "Copy all"));
  std::string text;
  EXPECT_TRUE(Eventually([&] { return ReadClipboard(&text, 2000) && !text.empty(); },
                         std::chrono::seconds(30)));
  EXPECT_THAT(text, HasSubstr("Starting server"));
}

// An active printer's status dot: green for a receipt printer that reports
// itself ready, red for one that cannot be reached, with the state in the
// widget map and the colour on screen next to the name.
TEST(GuiE2E, StatusDotsShowEachActivePrintersState) {
  std::string missing;
  if (!Tools(kWindowTools, &missing)) GTEST_SKIP() << missing << " is not installed";
  testsupport::StatusPrinter ready;
  sockaddr_in closed;
  ::close(testsupport::ListenLoopback(1, &closed, "closed port"));
  TempDir home;
  testsupport::WriteTestSettings(
      home.path(), R"("socket_printers":{)"
                   R"("Bar":{"ip":"127.0.0.1","port":)" +
                       std::to_string(ready.port()) +
                       R"(},)"
                       R"("Gone":{"ip":"127.0.0.1","port":)" +
                       std::to_string(ntohs(closed.sin_port)) +
                       R"(},)"
                       R"("Idle":{"ip":"127.0.0.1","port":9}},)"
                       R"("active_printers":{"Bar":{"type":"Receipt"},"Gone":{"type":"Receipt"}})");
  std::uint16_t port = FreePort();
  const fs::path map = home / "widgets.txt";
  WindowSession session(home.path(), port,
                        {{"CUPS_SERVER", (home / "no-cups.sock").string()},
                         {"HUB_GUI_WIDGETS", map.string()}});
  std::string why;
  ASSERT_TRUE(session.Open(&why)) << why;
  Operator op(session, map);
  WidgetMapFile m;
  ASSERT_TRUE(op.WaitFor(
      [](const WidgetMapFile& f) {
        const Widget* bar = f.Find("dot", "Bar");
        const Widget* gone = f.Find("dot", "Gone");
        return bar && gone && bar->value == "ready" && gone->value == "offline";
      },
      &m))
      << session.Stderr();
  EXPECT_EQ(m.Find("dot", "Idle"), nullptr);  // not active: no dot

  auto shot = session.Shot(home / "dots.ppm");
  ASSERT_TRUE(shot);
  auto centre = [&](const char* name) {
    const Widget* w = m.Find("dot", name);
    return shot->At(w->x + w->w / 2, w->y + w->h / 2);
  };
  const Rgb green = centre("Bar"), red = centre("Gone");
  EXPECT_TRUE(green.g > 150 && green.r < 100 && green.b < 130)
      << green.r << "," << green.g << "," << green.b;
  EXPECT_TRUE(red.r > 180 && red.g < 90 && red.b < 90) << red.r << "," << red.g << "," << red.b;
  // The dot sits left of the name, on its line.
  const Widget* name = m.Find("name", "Bar");
  ASSERT_NE(name, nullptr);
  EXPECT_LT(m.Find("dot", "Bar")->x, name->x);
  EXPECT_LT(std::abs((m.Find("dot", "Bar")->y + m.Find("dot", "Bar")->h / 2) -
                     (name->y + name->h / 2)),
            name->h / 2);
  ASSERT_TRUE(session.Keep("gui_status_dots"));
  EXPECT_EQ(session.Close(), 0) << session.Stderr();
}

}  // namespace

// The Jobs tab shows a receipt printed over HTTP, and Reprint on its row
// prints the kept bytes again as a new job. Leaves gui_jobs.png next to the
// test program.
TEST(GuiE2E, JobsTabShowsAJobAndReprintPrintsItAgain) {
  std::string missing;
  if (!Tools(kWindowTools, &missing)) GTEST_SKIP() << missing << " is not installed";
  testsupport::FakePrinter printer;
  TempDir home;
  testsupport::WriteTestSettings(home.path(),
                                 R"("socket_printers":{"Bar":{"ip":"127.0.0.1","port":)" +
                                     std::to_string(printer.port()) +
                                     R"(}},"active_printers":{"Bar":{"type":"Receipt"}})");
  std::uint16_t port = FreePort();
  const fs::path map = home / "widgets.txt";
  WindowSession session(home.path(), port, {{"HUB_GUI_WIDGETS", map.string()}});
  std::string why;
  ASSERT_TRUE(session.Open(&why)) << why;
  Operator op(session, map);

  const std::string receipt = "\x1b@Table 12\n\n\n";
  // The receipts among the printer's connections, once n of them came:
  // the Printers tab's status dots ask the printer too, on connections of
  // their own.
  const auto receipts = [&](std::size_t n) {
    std::vector<std::string> got;
    for (std::size_t seen = n;; ++seen) {
      const std::vector<std::string> all = printer.WaitJobs(seen);
      got.clear();
      for (const std::string& job : all) {
        if (job == receipt) got.push_back(job);
      }
      if (got.size() >= n || all.size() < seen) return got;
    }
  };
  auto printed = testsupport::CallCommand(port, "tok", "print", {{"name", "Bar"}},
                                          base::base64::Encode(receipt));
  ASSERT_TRUE(printed) << printed.error().text();
  ASSERT_EQ(printed->error, "");
  ASSERT_EQ(receipts(1), std::vector<std::string>{receipt});

  // The job's row, found by its kind: the journal gives its id.
  auto job_rows = [](const WidgetMapFile& m) {
    std::vector<const Widget*> rows;
    for (const Widget& w : m.widgets) {
      if (w.kind == "job") rows.push_back(&w);
    }
    return rows;
  };
  ASSERT_TRUE(op.Click("tab", "Jobs"));
  WidgetMapFile m;
  ASSERT_TRUE(op.WaitFor([&](const WidgetMapFile& f) { return job_rows(f).size() == 1; }, &m))
      << session.Stderr();
  const std::string first = job_rows(m)[0]->name;
  EXPECT_EQ(job_rows(m)[0]->value, "sent");
  ASSERT_NE(m.Find("printer", first), nullptr);
  EXPECT_EQ(m.Find("printer", first)->value, "Bar");

  ASSERT_TRUE(op.Click("job", first));
  ASSERT_TRUE(op.WaitValue("selected", "jobs", first));
  ASSERT_TRUE(op.Click("button", "Reprint"));
  WidgetMapFile done;
  EXPECT_TRUE(op.WaitFor(
      [&](const WidgetMapFile& f) {
        const Widget* o = f.Find("outcome", "jobs");
        return o && o->value.starts_with("Job " + first + " printed again as job ");
      },
      &done));
  EXPECT_EQ(receipts(2), (std::vector<std::string>{receipt, receipt}));

  // The reprint is a job of its own, newest first, under the id the message
  // named.
  ASSERT_TRUE(op.WaitFor([&](const WidgetMapFile& f) { return job_rows(f).size() == 2; }, &m));
  EXPECT_NE(job_rows(m)[0]->name, first);
  EXPECT_EQ(done.Find("outcome", "jobs")->value,
            "Job " + first + " printed again as job " + job_rows(m)[0]->name + ": Sent");
  EXPECT_EQ(job_rows(m)[0]->value, "sent");
  EXPECT_EQ(job_rows(m)[1]->name, first);
  ASSERT_TRUE(session.Keep("gui_jobs"));
  EXPECT_EQ(session.Close(), 0) << session.Stderr();
}

namespace {

// The controls of one kind in the last map read.
std::vector<const Widget*> OfKind(const WidgetMapFile& m, std::string_view kind) {
  std::vector<const Widget*> out;
  for (const Widget& w : m.widgets) {
    if (w.kind == kind) out.push_back(&w);
  }
  return out;
}

}  // namespace

// A receipt printer's paper chosen in the window reaches the store and the
// printers command over HTTP; at the least window size the paper and
// language line fits under the printer's name. Leaves
// gui_receipt_profile.png next to the test program.
TEST_F(GuiE2EWindow, ReceiptPaperChosenInTheWindowReachesTheStore) {
  OpenWindow(R"("socket_printers":{"Bar":{"ip":"127.0.0.1","port":9}},)"
             R"("active_printers":{"Bar":{"type":"receipt"}})");
  if (IsSkipped() || HasFatalFailure()) return;
  Operator& op = *this->op;
  WindowSession& session = *this->session;
  ASSERT_TRUE(op.WaitValue("choice", "Bar paper", "80 mm")) << session.Stderr();
  ASSERT_TRUE(op.Click("choice", "Bar paper"));
  ASSERT_TRUE(op.Click("option", "58 mm"));
  ASSERT_TRUE(op.WaitValue("dots", "Bar dots", "384"));
  EXPECT_TRUE(op.WaitFor([](const WidgetMapFile& m) { return m.Find("unsaved", "Bar"); }));
  ASSERT_TRUE(op.Click("button", "Save Printer Config"));
  ASSERT_TRUE(op.WaitFor([](const WidgetMapFile& m) { return m.Find("dialog", "Saved"); }));
  ASSERT_TRUE(op.Click("button", "OK"));

  auto listed = testsupport::CallCommand(session.port(), "tok", "printers", {});
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->error, "");
  EXPECT_EQ(base::json::Encode(listed->output.as_object().at("Bar").as_object().at("profile")),
            R"({"band_lines":256,"cut":true,"dpi":203,"feed_lines":4,"language":"escpos",)"
            R"("width_dots":384,"width_mm":48})");

  // "Other" shows the dots as an entry; the line fits the least size.
  ASSERT_TRUE(RequestResize(session.window(), 400, 300));
  ASSERT_TRUE(op.Click("choice", "Bar paper"));
  ASSERT_TRUE(op.Click("option", "Other"));
  WidgetMapFile m;
  ASSERT_TRUE(op.WaitFor(
      [](const WidgetMapFile& f) {
        const Widget* entry = f.Find("entry", "Bar dots");
        const Widget* c = f.Find("choice", "Bar");
        return entry && entry->value == "384" && c && c->x + c->w < 700;
      },
      &m));
  const Widget* type = m.Find("choice", "Bar");
  const Widget* name = m.Find("name", "Bar");
  const Widget* language = m.Find("choice", "Bar language");
  ASSERT_TRUE(type && name && language && m.Find("choice", "Bar paper"));
  for (const Widget* w : {m.Find("choice", "Bar paper"), m.Find("entry", "Bar dots"), language}) {
    EXPECT_GE(w->y, type->y + type->h);         // a line of its own, under the row's
    EXPECT_LE(w->x + w->w, type->x + type->w);  // within the row
  }
  EXPECT_GE(m.Find("choice", "Bar paper")->x, name->x - 1);
  ASSERT_TRUE(session.Keep("gui_receipt_profile"));
  EXPECT_EQ(session.Close(), 0) << session.Stderr();
}

// What a web service changes over HTTP reaches both tabs while the window
// runs: a new alias, and an active label printer whose name only the
// command gave, listed with its type and a status dot. The status row
// names the hub.
TEST_F(GuiE2EWindow, ChangesOverHttpReachThePrintersAndAliasesTabs) {
  OpenWindow(R"("socket_printers":{"Bar":{"ip":"127.0.0.1","port":9}})");
  if (IsSkipped() || HasFatalFailure()) return;
  Operator& op = *this->op;
  ASSERT_TRUE(op.WaitFor([](const WidgetMapFile& m) { return m.Find("tick", "Bar"); }));
  // The hub's identity and version, once the start-up task has set it.
  EXPECT_TRUE(op.WaitFor([](const WidgetMapFile& m) {
    const Widget* id = m.Find("identity", "hub");
    return id && id->value.starts_with("Hub ") && id->value.find(" \u00b7 v") != std::string::npos;
  }));

  const std::uint16_t port = session->port();
  auto alias = testsupport::CallCommand(port, "tok", "set_printer_alias",
                                        {{"alias", "POS"}, {"printer", "Bar"}});
  ASSERT_TRUE(alias) << alias.error().text();
  ASSERT_EQ(alias->error, "");
  auto label = testsupport::CallCommand(
      port, "tok", "set_printer_type",
      {{"name", "Labels"}, {"ptype", "label"}, {"model", "Brother|QL-800"}});
  ASSERT_TRUE(label) << label.error().text();
  ASSERT_EQ(label->error, "");

  WidgetMapFile m;
  ASSERT_TRUE(op.WaitFor(
      [](const WidgetMapFile& f) {
        const Widget* choice = f.Find("choice", "Labels");
        return f.Find("tick", "Labels") && f.Find("dot", "Labels") && choice &&
               choice->value == "Label";
      },
      &m))
      << session->Stderr();
  EXPECT_EQ(m.Find("tick", "Labels")->value, "1");
  EXPECT_EQ(m.Find("name", "Labels")->value, "bold");

  ASSERT_TRUE(op.Click("tab", "Aliases"));
  EXPECT_TRUE(op.WaitValue("alias", "POS", "Bar"));
  // And a change while the tab is open.
  auto gone = testsupport::CallCommand(port, "tok", "remove_printer_alias", {{"alias", "POS"}});
  ASSERT_TRUE(gone && gone->error.empty());
  EXPECT_TRUE(op.WaitFor(
      [](const WidgetMapFile& f) { return f.Find("tab", "Aliases") && !f.Find("alias", "POS"); }));
  EXPECT_EQ(session->Close(), 0) << session->Stderr();
}

// Taps (no hover before the press) choose tabs and press buttons; a test
// print reaches the printer in its language and is listed in the Jobs tab.
TEST_F(GuiE2EWindow, TapsAndATestPrintThatIsListedAsAJob) {
  testsupport::FakePrinter printer;
  OpenWindow(R"("socket_printers":{"Bar":{"ip":"127.0.0.1","port":)" +
             std::to_string(printer.port()) + R"(}},"active_printers":{"Bar":{"type":"receipt"}})");
  if (IsSkipped() || HasFatalFailure()) return;
  Operator& op = *this->op;
  for (const char* tab : {"Jobs", "Logs", "Aliases", "Settings", "Printers"}) {
    SCOPED_TRACE(tab);
    ASSERT_TRUE(op.Tap("tab", tab));
    EXPECT_TRUE(op.WaitValue("tab", tab, "open"));
  }
  ASSERT_TRUE(op.Tap("button", "Test print Bar"));
  WidgetMapFile m;
  ASSERT_TRUE(op.WaitFor([](const WidgetMapFile& f) { return f.Find("dialog", "Test Print"); }, &m))
      << session->Stderr();
  // The page in ESC/POS, among the printer's connections (the status dot
  // asks it too).
  bool page = false;
  for (std::size_t n = 1; !page; ++n) {
    const std::vector<std::string> jobs = printer.WaitJobs(n);
    for (const std::string& j : jobs) {
      page = page ||
             (j.starts_with("\x1b@") && j.find("Varend Hub test print") != std::string::npos);
    }
    if (jobs.size() < n) break;
  }
  EXPECT_TRUE(page);
  ASSERT_TRUE(op.Tap("button", "OK"));
  ASSERT_TRUE(op.WaitFor([](const WidgetMapFile& f) { return !f.Find("dialog", "Test Print"); }));
  ASSERT_TRUE(op.Tap("tab", "Jobs"));
  ASSERT_TRUE(op.WaitFor([](const WidgetMapFile& f) { return OfKind(f, "job").size() == 1; }, &m));
  EXPECT_EQ(m.Find("printer", OfKind(m, "job")[0]->name)->value, "Bar");
  EXPECT_EQ(OfKind(m, "job")[0]->value, "sent");
  EXPECT_EQ(session->Close(), 0) << session->Stderr();
}

// A label printer without a model is not saved: the window asks for the
// model, as set_printer_type would refuse it. A socket printer is offered
// no A4 type.
TEST_F(GuiE2EWindow, TheWindowRefusesALabelPrinterWithoutAModel) {
  OpenWindow(R"("socket_printers":{"Bar":{"ip":"127.0.0.1","port":9}})");
  if (IsSkipped() || HasFatalFailure()) return;
  Operator& op = *this->op;
  const fs::path config = home / ".zanto_config.json";
  ASSERT_TRUE(op.WaitValue("choice", "Bar", "Receipt"));
  ASSERT_TRUE(op.Click("tick", "Bar"));
  ASSERT_TRUE(op.WaitValue("unsaved", "Bar", "1"));
  ASSERT_TRUE(op.Click("choice", "Bar"));
  WidgetMapFile m;
  ASSERT_TRUE(op.WaitFor([](const WidgetMapFile& f) { return f.Find("option", "Label"); }, &m));
  EXPECT_EQ(m.Find("option", "A4"), nullptr);
  ASSERT_TRUE(op.Click("option", "Label"));
  ASSERT_TRUE(op.WaitValue("choice", "Bar", "Label"));
  ASSERT_TRUE(op.Click("button", "Save Printer Config"));
  ASSERT_TRUE(
      op.WaitFor([](const WidgetMapFile& f) { return f.Find("dialog", "Label Printer Model"); }));
  EXPECT_EQ(ActiveType(config, "Bar"), "");
  ASSERT_TRUE(op.Click("button", "Cancel"));
  ASSERT_TRUE(
      op.WaitFor([](const WidgetMapFile& f) { return !f.Find("dialog", "Label Printer Model"); }));
  EXPECT_EQ(ActiveType(config, "Bar"), "");
  EXPECT_EQ(session->Close(), 0) << session->Stderr();
}
