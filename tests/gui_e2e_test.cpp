// End-to-end: the real `hub` binary with its window, on a private X server
// (xvfb-run), with a private HOME holding complete credentials.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/process.h"
#include "base/test_util.h"
#include "support/http_client.h"
#include "support/hub_process.h"

// Asks the window to close as a window manager does (gui_x11.cpp).
bool SendCloseRequest(unsigned long window);

namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using testsupport::FreePort;
using testsupport::HttpClient;
using testsupport::HubProcess;
using ::testing::HasSubstr;

// Checks a condition until it holds; false after the guard.
bool Eventually(const std::function<bool()>& cond, std::chrono::seconds guard) {
  auto end = std::chrono::steady_clock::now() + guard;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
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
  // Pixels within 3 of c in each channel, in rows [y0, y1).
  int Count(Rgb c, int y0, int y1) const {
    int n = 0;
    for (int y = y0; y < std::min(y1, h); ++y) {
      for (int x = 0; x < w; ++x) {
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

TEST(GuiE2E, WithoutDisplayTellsHowToRunHeadlessAndExitsOne) {
  TempDir home;
  base::testing::WriteAll(home / ".zanto_config.json",
                          R"({"company_slug":"acme","hub_id":"h1","hub_token":"tok"})");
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
  for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/Xvfb", "/usr/bin/xauth",
                           "/usr/bin/import", "/usr/bin/xdotool"}) {
    if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir home;
  base::testing::WriteAll(home / ".zanto_config.json",
                          R"({"company_slug":"acme","hub_id":"h1","hub_token":"tok"})");
  const fs::path info = home / "display";
  std::uint16_t port = FreePort();
  // The shell records its PID (which the hub keeps through exec) and the X
  // server's address for this test.
  std::string script = "echo \"$$ $DISPLAY $XAUTHORITY\" > '" + info.string() + "'; exec '" +
                       HUB_BINARY + "' -host 127.0.0.1 -port " + std::to_string(port);
  HubProcess xvfb("/usr/bin/xvfb-run",
                  {"-a", "-s", "-screen 0 1024x768x24", "/bin/sh", "-c", script},
                  {{"HOME", home.path().string()}}, home / "stderr.log");
  pid_t hub_pid = -1;
  // On a failed assertion: end the hub, and let xvfb-run stop its X server.
  struct KillHub {
    pid_t& pid;
    HubProcess& xvfb;
    ~KillHub() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      (void)xvfb.Wait(std::chrono::seconds(30));
    }
  } kill_hub{hub_pid, xvfb};

  ASSERT_TRUE(xvfb.WaitListening(port, std::chrono::seconds(90))) << xvfb.Stderr();
  {
    std::ifstream in(info);
    std::string display, xauthority;
    ASSERT_TRUE(in >> hub_pid >> display >> xauthority);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("XAUTHORITY", xauthority.c_str(), 1);
  }

  // The endpoint answers while the window runs.
  HttpClient c;
  ASSERT_TRUE(c.Connect("127.0.0.1", port));
  auto r = c.Post("/commands/ping", "Bearer tok", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr(" - pong\""));

  unsigned long window = 0;
  ASSERT_TRUE(Eventually(
      [&] {
        auto out = base::process::Run("/usr/bin/xdotool", {"search", "--name", "^Varend Hub$"},
                                      base::process::Capture::kSeparate);
        return out && out->ok() && (std::istringstream(out->out) >> window);
      },
      std::chrono::seconds(60)));

  // Screenshots until the status row shows the running dot (it is drawn
  // right after the start, which may trail the first answer a little).
  const fs::path ppm = home / "window.ppm";
  std::optional<Image> shot;
  bool running_dot = Eventually(
      [&] {
        auto out = base::process::Run(
            "/usr/bin/import", {"-window", std::to_string(window), "-depth", "8", "ppm:" + ppm.string()},
            base::process::Capture::kSeparate);
        if (!out || !out->ok()) return false;
        shot = ReadPpm(ppm);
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
  ASSERT_TRUE(SendCloseRequest(window));
  std::optional<int> status = xvfb.Wait(std::chrono::seconds(60));
  EXPECT_EQ(status, 0) << xvfb.Stderr();
  if (status) hub_pid = -1;
  HttpClient after;
  EXPECT_FALSE(after.Connect("127.0.0.1", port));
}

}  // namespace
