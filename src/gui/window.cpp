#include "gui/window.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/commands.h"
#include "config/config.h"
#include "gui/controller.h"
#include "gui/theme.h"

namespace gui {

namespace embedded {
extern const unsigned char kDejaVuSans[];
extern const std::size_t kDejaVuSansSize;
extern const unsigned char kDejaVuSansBold[];
extern const std::size_t kDejaVuSansBoldSize;
extern const unsigned char kFontAwesome[];
extern const std::size_t kFontAwesomeSize;
}  // namespace embedded

namespace {

// Icons of Font Awesome 4.7, merged into the text font.
constexpr const char* kIconComputer = "\uf108";
constexpr const char* kIconRedo = "\uf01e";
constexpr const char* kIconList = "\uf03a";
constexpr const char* kIconSettings = "\uf013";
constexpr const char* kIconPlay = "\uf04b";
constexpr const char* kIconStop = "\uf04d";
constexpr const char* kIconRefresh = "\uf021";
constexpr const char* kIconAccount = "\uf2bd";
constexpr const char* kIconClear = "\uf00d";
// Each icon as a one-glyph range, zero-terminated, for the atlas.
constexpr ImWchar kIconRanges[] = {0xf00d, 0xf00d, 0xf013, 0xf013, 0xf01e, 0xf01e,
                                   0xf021, 0xf021, 0xf03a, 0xf03a, 0xf04b, 0xf04b,
                                   0xf04d, 0xf04d, 0xf108, 0xf108, 0xf2bd, 0xf2bd, 0};
// Latin, Latin-1, Latin Extended-A and general punctuation ("…", dashes).
constexpr ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x205E, 0};

// Pixels per toolkit unit of the layout's text sizes: body text of 16
// pixels at a content scale of 1, the other sizes in proportion.
constexpr float kTextUnit = 16.0f / 14.0f;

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

// The ImGui context and its two backends, set up and torn down together.
class ImGuiSession {
 public:
  explicit ImGuiSession(GLFWwindow* w) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the working directory
    ImGui::GetIO().ConfigInputTextCursorBlink = false;  // a blinking cursor never idles
    ImGui_ImplGlfw_InitForOpenGL(w, true);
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

struct Fonts {
  ImFont* body = nullptr;     // with the icons merged
  ImFont* status = nullptr;   // status text
  ImFont* count = nullptr;    // command count
  ImFont* title = nullptr;    // header title, bold
  ImFont* section = nullptr;  // section titles, bold
};

ImFont* AddFont(const unsigned char* data, std::size_t size, float pixels,
                const ImWchar* ranges, bool merge = false) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the bytes are part of the program
  cfg.MergeMode = merge;
  cfg.OversampleH = 2;
  if (merge) {
    cfg.GlyphMinAdvanceX = pixels;  // icons of one width line up
    cfg.GlyphOffset.y = pixels * 0.05f;
  }
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data),
                                                    static_cast<int>(size), pixels, &cfg,
                                                    ranges);
}

Fonts LoadFonts(float scale) {
  using namespace embedded;
  Fonts f;
  auto px = [scale](float units) { return std::round(units * kTextUnit * scale); };
  f.body = AddFont(kDejaVuSans, kDejaVuSansSize, px(14), kTextRanges);
  AddFont(kFontAwesome, kFontAwesomeSize, px(13), kIconRanges, true);
  f.status = AddFont(kDejaVuSans, kDejaVuSansSize, px(13), kTextRanges);
  f.count = AddFont(kDejaVuSans, kDejaVuSansSize, px(11), kTextRanges);
  f.title = AddFont(kDejaVuSansBold, kDejaVuSansBoldSize, px(18), kTextRanges);
  f.section = AddFont(kDejaVuSansBold, kDejaVuSansBoldSize, px(14), kTextRanges);
  return f;
}

// Draws the controller's state and calls its actions. UI thread only.
class View {
 public:
  View(Controller& c, const Fonts& fonts, float scale) : c_(c), fonts_(fonts), scale_(scale) {}

  void Frame() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##hub", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(2);
    Header();
    Tabs();
    ImGui::End();
    DialogFrame();
  }

 private:
  float U(float units) const { return units * scale_; }

  void Header() {
    ImGui::PushFont(fonts_.title);
    ImGui::TextColored(ToImVec4(brandGold), "VAREND HUB");
    ImGui::PopFont();

    // Status row: the dot centred on the status text's line, the text, and
    // the count at the trailing edge.
    ImGui::PushFont(fonts_.status);
    const float line = ImGui::GetTextLineHeight();
    const float dot = U(12);
    ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddCircleFilled(
        ImVec2(p.x + dot / 2, p.y + line / 2), dot / 2,
        ToImU32(c_.server.statusRunning ? kRunningColor : kStoppedColor), 24);
    ImGui::Dummy(ImVec2(dot, line));
    ImGui::SameLine();
    ImGui::TextColored(ToImVec4(brandGold), "%s", c_.server.statusText.c_str());
    ImGui::PopFont();

    ImGui::SameLine();
    ImGui::PushFont(fonts_.count);
    float w = ImGui::CalcTextSize(c_.statsText.c_str()).x;
    float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - w));
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (line - ImGui::GetTextLineHeight()) * 0.7f);
    ImGui::TextColored(ToImVec4(dimGold), "%s", c_.statsText.c_str());
    ImGui::PopFont();
    ImGui::Separator();
  }

  void Tabs() {
    if (!ImGui::BeginTabBar("##tabs")) return;
    Tab(kIconComputer, "Printers", [this] { Placeholder("The printers list is coming soon."); });
    Tab(kIconRedo, "Aliases", [this] { Placeholder("Printer aliases are coming soon."); });
    Tab(kIconList, "Logs", [this] { LogsTab(); });
    Tab(kIconSettings, "Settings", [this] { SettingsPage(); });
    ImGui::EndTabBar();
  }

  template <typename F>
  void Tab(const char* icon, const char* label, F body) {
    std::string text = std::string(icon) + "  " + label + "###" + label;
    if (ImGui::BeginTabItem(text.c_str())) {
      ImGui::Dummy(ImVec2(0, U(4)));
      body();
      ImGui::EndTabItem();
    }
  }

  void Placeholder(const char* text) {
    ImGui::Dummy(ImVec2(0, U(24)));
    float w = ImGui::CalcTextSize(text).x;
    ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetWindowContentRegionMax().x - w) / 2));
    ImGui::TextColored(ToImVec4(dimGold), "%s", text);
  }

  // A button with an icon; disabled ones show the theme's disabled colour.
  bool Button(const char* icon, const char* label, bool enabled = true, float width = 0) {
    std::string text = std::string(icon) + "  " + label;
    if (!enabled) {
      ImGui::BeginDisabled();
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    }
    bool pressed = ImGui::Button(text.c_str(), ImVec2(width, 0));
    if (!enabled) {
      ImGui::PopStyleColor();
      ImGui::EndDisabled();
    }
    return pressed && enabled;
  }

  void LogsTab() {
    const char* clear = "Clear";
    float bw = ImGui::CalcTextSize(clear).x + ImGui::GetFontSize() * 2.5f +
               ImGui::GetStyle().FramePadding.x * 2;
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - bw);
    if (Button(kIconClear, clear, true, bw)) c_.logs.Clear();

    // The read-only view: wrapped lines in the disabled colour on the input
    // ground, at least eight rows high, following the newest line.
    float min_h = ImGui::GetTextLineHeightWithSpacing() * 8 + ImGui::GetStyle().WindowPadding.y * 2;
    float h = std::max(min_h, ImGui::GetContentRegionAvail().y);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_FrameBg));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::BeginChild("##logview", ImVec2(0, h), true);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::PushTextWrapPos(0.0f);
    for (const std::string& l : c_.logs.Lines()) ImGui::TextUnformatted(l.data(), l.data() + l.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    if (c_.logs.scrollToEnd) {
      ImGui::SetScrollHereY(1.0f);
      c_.logs.scrollToEnd = false;
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
  }

  void SectionHeader(const char* text) {
    ImGui::Dummy(ImVec2(0, U(4)));
    ImGui::PushFont(fonts_.section);
    ImGui::TextColored(ToImVec4(brandGold), "%s", text);
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, U(4)));
  }

  // A form row: the label, then the entry filling the rest of the line.
  void FormRow(const char* label, const char* id, const char* hint, std::string* text,
               ImGuiInputTextFlags flags = 0) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (hint) {
      ImGui::InputTextWithHint(id, hint, text, flags);
    } else {
      ImGui::InputText(id, text, flags);
    }
  }

  bool BeginForm(const char* id, float label_width) {
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingStretchProp)) return false;
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, label_width);
    ImGui::TableSetupColumn("entry", ImGuiTableColumnFlags_WidthStretch);
    return true;
  }

  void SettingsPage() {
    gui::SettingsTab& s = c_.settings;
    SectionHeader("Server Binding");
    if (BeginForm("##binding", U(90))) {
      FormRow("Bind IP", "##host", "0.0.0.0", &s.hostEntry);
      FormRow("Port", "##port", "5000", &s.portEntry);
      ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, U(4)));
    float spacing = ImGui::GetStyle().ItemSpacing.x;
    float w = (ImGui::GetContentRegionAvail().x - 2 * spacing) / 3;
    if (Button(kIconPlay, "Start Server", s.startEnabled, w)) s.onStart();
    ImGui::SameLine();
    if (Button(kIconStop, "Stop Server", s.stopEnabled, w)) s.onStop();
    ImGui::SameLine();
    if (Button(kIconRefresh, "Apply & Restart", true, w)) s.applyAndRestart();
    ImGui::Dummy(ImVec2(0, U(6)));
    ImGui::Separator();
    SectionHeader("Credentials");
    if (Button(kIconAccount, "Update Credentials", true, -FLT_MIN)) s.onUpdateCredentials();
  }

  // The front dialog as a modal popup. Its outcome runs after the popup has
  // ended, so that it may open the next dialog.
  void DialogFrame() {
    Dialog* d = c_.dialogs.Front();
    if (!d) return;
    std::string id = d->title + "###dialog" + std::to_string(d->serial);
    if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
    ImVec2 center = ImGui::GetMainViewport()->GetCenter();
    ImGui::SetNextWindowPos(center, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoResize;
    if (d->kind == Dialog::Kind::kCredentials) {
      ImGui::SetNextWindowSize(ImVec2(U(480), U(280)), ImGuiCond_Appearing);
    } else {
      flags |= ImGuiWindowFlags_AlwaysAutoResize;
    }
    std::optional<bool> closed;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(U(16), U(14)));
    if (ImGui::BeginPopupModal(id.c_str(), nullptr, flags)) {
      closed = d->kind == Dialog::Kind::kCredentials ? CredentialsForm(*d) : Message(*d);
      if (closed) ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    if (closed) c_.dialogs.Close(*closed);
  }

  std::optional<bool> Message(const Dialog& d) {
    ImGui::PushTextWrapPos(U(380));
    ImGui::TextUnformatted(d.message.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, U(8)));
    float bw = U(90);
    float x = std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - bw);
    ImGui::SetCursorPosX(x);
    if (ImGui::Button("OK", ImVec2(bw, 0)) || ImGui::IsKeyPressed(ImGuiKey_Enter)) return true;
    return std::nullopt;
  }

  std::optional<bool> CredentialsForm(Dialog& d) {
    if (BeginForm("##credentials", U(120))) {
      FormRow("Company Slug", "##slug", d.placeholders ? "Company Slug" : nullptr, &d.slug);
      FormRow("Hub ID", "##hubid", d.placeholders ? "Hub ID" : nullptr, &d.hubID);
      FormRow("Hub Token", "##token", d.placeholders ? "Hub Token" : nullptr, &d.token,
              ImGuiInputTextFlags_Password);
      ImGui::EndTable();
    }
    // The buttons at the bottom: dismiss, then confirm, centred.
    float bw = U(110);
    float spacing = ImGui::GetStyle().ItemSpacing.x;
    float bottom = ImGui::GetWindowContentRegionMax().y - ImGui::GetFrameHeight();
    ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), bottom));
    ImGui::SetCursorPosX((ImGui::GetWindowContentRegionMax().x - 2 * bw - spacing) / 2 +
                         ImGui::GetStyle().WindowPadding.x / 2);
    std::optional<bool> result;
    if (ImGui::Button(d.dismiss.c_str(), ImVec2(bw, 0))) result = false;
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, ToImVec4(brandDark));
    ImGui::PushStyleColor(ImGuiCol_Button, ToImVec4(brandGold));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ToImVec4({226, 194, 90, 255}));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ToImVec4({190, 155, 40, 255}));
    if (ImGui::Button(d.confirm.c_str(), ImVec2(bw, 0))) result = true;
    ImGui::PopStyleColor(4);
    return result;
  }

  Controller& c_;
  const Fonts& fonts_;
  float scale_;
};

}  // namespace

int Run(hub::Hub& h, const std::string& host, std::int64_t port) {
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
  hubTheme theme = newHubTheme(base);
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
  Fonts fonts = LoadFonts(scale);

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
    Controller c(h, store, host, port, *queue,
                 [&store](hub::Hub& hub) { commands::RegisterAll(hub, store); },
                 [w] { glfwSetWindowShouldClose(w, GLFW_TRUE); });
    LogHandlerInstall logging(c.MakeLogHandler());
    View view(c, fonts, scale);
    c.StartTasks();
    glfwShowWindow(w);

    // Draw only when something happened: after an input event, a posted
    // task or an empty event, a few frames let ImGui settle (hover, popups
    // opening, scrolling); then wait again.
    // A dialog that opens fades the window behind it in over a fraction of
    // a second; frames keep coming (at most 60 a second) until it is done.
    constexpr int kFramesPerWake = 3;
    constexpr double kFadeSeconds = 0.3;
    int frames = kFramesPerWake;
    int shown_dialog = 0;
    double animate_until = 0;
    while (!glfwWindowShouldClose(w)) {
      if (glfwGetTime() < animate_until) {
        glfwWaitEventsTimeout(1.0 / 60);
      } else if (frames == 0) {
        glfwWaitEvents();
        frames = kFramesPerWake;
      } else {
        glfwPollEvents();
      }
      queue->Drain();
      if (glfwWindowShouldClose(w)) break;
      const Dialog* front = c.dialogs.Front();
      if (front && front->serial != shown_dialog) animate_until = glfwGetTime() + kFadeSeconds;
      shown_dialog = front ? front->serial : 0;

      ImGui_ImplOpenGL2_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      view.Frame();
      ImGui::Render();
      int fw = 0, fh = 0;
      glfwGetFramebufferSize(w, &fw, &fh);
      glViewport(0, 0, fw, fh);
      const ImVec4 ground = style.Colors[ImGuiCol_WindowBg];
      glClearColor(ground.x, ground.y, ground.z, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
      glfwSwapBuffers(w);
      --frames;
      // The font texture is in GL now; the atlas's CPU copy is not needed.
      if (ImGui::GetIO().Fonts->TexPixelsRGBA32) ImGui::GetIO().Fonts->ClearTexData();
    }
    // The window-closed handler; the listen tasks then end, still logging
    // into the (hidden) view rather than onto standard error.
    c.server.windowClosed();
    glfwHideWindow(w);
    c.server.JoinListenTasks();
  }
  alive->store(false);
  return result;
}

}  // namespace gui
