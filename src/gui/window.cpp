#include "gui/window.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl2.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "commands/commands.h"
#include "commands/devices.h"
#include "commands/status.h"
#include "config/config.h"
#include "fonts/fonts.h"
#include "gui/controller.h"
#include "gui/pacing.h"
#include "gui/textfit.h"
#include "gui/theme.h"

namespace gui {

namespace embedded {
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
constexpr const char* kIconAdd = "\uf067";
constexpr const char* kIconSave = "\uf0c7";
constexpr const char* kIconDelete = "\uf1f8";
constexpr const char* kIconEdit = "\uf040";
constexpr const char* kIconCopy = "\uf0c5";
// Each icon as a one-glyph range, zero-terminated, for the atlas.
constexpr ImWchar kIconRanges[] = {0xf00d, 0xf00d, 0xf013, 0xf013, 0xf01e, 0xf01e, 0xf021, 0xf021,
                                   0xf03a, 0xf03a, 0xf040, 0xf040, 0xf04b, 0xf04b, 0xf04d, 0xf04d,
                                   0xf067, 0xf067, 0xf0c5, 0xf0c5, 0xf0c7, 0xf0c7, 0xf108, 0xf108,
                                   0xf1f8, 0xf1f8, 0xf2bd, 0xf2bd, 0};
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

// Key events from GLFW, fed to ImGui frame by frame. UI thread only (GLFW
// calls its callbacks from glfwPollEvents and the waits).
KeyQueue& PendingKeys() {
  static KeyQueue keys;
  return keys;
}

// Set by the window's event callbacks when an event arrives; taken by the
// loop after each poll or wait. UI thread only.
bool input_seen = false;

bool TakeInputSeen() { return std::exchange(input_seen, false); }

template <typename... Args>
void SawInput(GLFWwindow*, Args...) {
  input_seen = true;
}

// Marks every kind of event the window draws for. Installed before ImGui's
// backend, which calls the callbacks it finds in place after its own.
void InstallInputMarks(GLFWwindow* w) {
  glfwSetWindowFocusCallback(w, SawInput<int>);
  glfwSetCursorEnterCallback(w, SawInput<int>);
  glfwSetMouseButtonCallback(w, SawInput<int, int, int>);
  glfwSetScrollCallback(w, SawInput<double, double>);
  glfwSetCharCallback(w, SawInput<unsigned int>);
  glfwSetCursorPosCallback(w, SawInput<double, double>);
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

struct Fonts {
  ImFont* body = nullptr;     // with the icons merged
  ImFont* status = nullptr;   // status text
  ImFont* count = nullptr;    // command count
  ImFont* title = nullptr;    // header title, bold
  ImFont* section = nullptr;  // section titles and active printers' names, bold
  ImFont* tag = nullptr;      // printer rows' tags
  ImFont* hint = nullptr;     // the empty lists' hints
};

ImFont* AddFont(const unsigned char* data, std::size_t size, float pixels, const ImWchar* ranges,
                bool merge = false) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the bytes are part of the program
  cfg.MergeMode = merge;
  cfg.OversampleH = 2;
  if (merge) {
    cfg.GlyphMinAdvanceX = pixels;  // icons of one width line up
    cfg.GlyphOffset.y = pixels * 0.05f;
  }
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data),
                                                    static_cast<int>(size), pixels, &cfg, ranges);
}

Fonts LoadFonts(float scale) {
  using namespace embedded;
  Fonts f;
  auto px = [scale](float units) { return std::round(units * kTextUnit * scale); };
  // The regular face is the program's built-in default font.
  const std::string_view regular = fonts::DefaultFont();
  const auto* data = reinterpret_cast<const unsigned char*>(regular.data());
  const std::size_t size = regular.size();
  f.body = AddFont(data, size, px(14), kTextRanges);
  AddFont(kFontAwesome, kFontAwesomeSize, px(13), kIconRanges, true);
  f.status = AddFont(data, size, px(13), kTextRanges);
  f.count = AddFont(data, size, px(11), kTextRanges);
  f.tag = AddFont(data, size, px(10), kTextRanges);
  f.hint = AddFont(data, size, px(12), kTextRanges);
  f.title = AddFont(kDejaVuSansBold, kDejaVuSansBoldSize, px(18), kTextRanges);
  f.section = AddFont(kDejaVuSansBold, kDejaVuSansBoldSize, px(14), kTextRanges);
  return f;
}

// With HUB_GUI_WIDGETS naming a file, each frame writes into it where the
// controls were drawn, so that a program driving the window from outside
// (the end-to-end test, with xdotool) finds them without knowing the
// layout. The first line is "frame N mouse up|down X Y" (N counts frames,
// the mouse state is the left button as that frame saw it, X Y where it saw
// the pointer, -1 -1 when outside the window); then one line per
// control: kind, name, "x y w h" in window pixels, and its value, separated
// by tabs. The file is replaced in one step. Off when the variable is unset.
class WidgetMap {
 public:
  WidgetMap() {
    if (const char* p = std::getenv("HUB_GUI_WIDGETS"); p && *p) path_ = p;
  }
  bool On() const { return !path_.empty(); }

  // The item drawn last.
  void Item(std::string_view kind, std::string_view name, std::string_view value = {}) {
    if (On()) Rect(kind, name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), value);
  }
  // Controls of a window in its first frame are left out: ImGui lays out a
  // pop-up that frame without showing it, and places it only afterwards.
  void Rect(std::string_view kind, std::string_view name, ImVec2 a, ImVec2 b,
            std::string_view value = {}) {
    if (!On() || ImGui::IsWindowAppearing()) return;
    lines_ += std::string(kind) + "\t" + std::string(name) + "\t" + std::to_string(int(a.x)) + " " +
              std::to_string(int(a.y)) + " " + std::to_string(int(b.x - a.x)) + " " +
              std::to_string(int(b.y - a.y)) + "\t" + std::string(value) + "\n";
  }

  void EndFrame() {
    if (!On()) return;
    const ImGuiIO& io = ImGui::GetIO();
    const bool inside = ImGui::IsMousePosValid();
    std::string text =
        "frame " + std::to_string(++frame_) + " mouse " + (io.MouseDown[0] ? "down " : "up ") +
        std::to_string(inside ? static_cast<int>(io.MousePos.x) : -1) + " " +
        std::to_string(inside ? static_cast<int>(io.MousePos.y) : -1) + "\n" + lines_;
    lines_.clear();
    (void)base::files::WriteAtomic(path_, text);
  }

 private:
  std::filesystem::path path_;
  std::string lines_;
  long frame_ = 0;
};

// Draws the controller's state and calls its actions. UI thread only.
class View {
 public:
  View(Controller& c, const Fonts& fonts, float scale) : c_(c), fonts_(fonts), scale_(scale) {}

  // Called once the frame has been rendered.
  void EndFrame() { map_.EndFrame(); }

  // The smallest window that holds the layout: the Printers toolbar side by
  // side, and the Aliases list at its least height with the add row under
  // it. Known once a frame has been drawn (it measures text).
  std::optional<ImVec2> MinSize() const { return min_size_; }

  // The Printers tab was drawn in the last frame (its dots then want a
  // frame at least every status period).
  bool PrintersShown() const { return printersShown_; }

  void Frame() {
    printersShown_ = false;
    if (!min_size_) min_size_ = MeasureMinSize();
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

  ImVec2 MeasureMinSize() const {
    const ImGuiStyle& st = ImGui::GetStyle();
    float toolbar = 0;
    for (const char* label : {"Refresh", "Add Socket", "Add SMB", "Save Printer Config"}) {
      toolbar += ButtonWidth(label) + st.ItemSpacing.x;
    }
    // Room for the body's scroll bar, which shows when the window is low.
    const float width = toolbar + 2 * st.WindowPadding.x + st.ScrollbarSize + U(24);
    return ImVec2(std::ceil(width), std::ceil(U(kMinHeight)));
  }

  void Header() {
    ImGui::PushFont(fonts_.title);
    ImGui::TextColored(ToImVec4(brandGold), "VAREND HUB");
    ImGui::PopFont();

    // Status row: the dot centred on the status text's line, the text, and
    // the count at the trailing edge.
    c_.server.PollListenFailure();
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
    Tab(kIconComputer, "Printers", [this] { PrintersPage(); });
    Tab(kIconRedo, "Aliases", [this] { AliasesPage(); });
    Tab(kIconList, "Logs", [this] { LogsTab(); });
    Tab(kIconSettings, "Settings", [this] { SettingsPage(); });
    ImGui::EndTabBar();
  }

  template <typename F>
  void Tab(const char* icon, const char* label, F body) {
    std::string text = std::string(icon) + "  " + label + "###" + label;
    bool open = ImGui::BeginTabItem(text.c_str());
    map_.Item("tab", label, open ? "open" : "");
    if (open) {
      ImGui::Dummy(ImVec2(0, U(4)));
      // The body scrolls when the window is lower than its content.
      ImGui::BeginChild("##body", ImVec2(0, 0), false);
      body();
      ImGui::EndChild();
      ImGui::EndTabItem();
    }
  }

  // The text cut with "…" to width in font; nothing is drawn here.
  static std::string Fit(const std::string& text, ImFont* font, float width) {
    return Ellipsize(text, width, [font](std::string_view s) {
      return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
    });
  }
  static float TextWidth(const std::string& text, ImFont* font) {
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.c_str()).x;
  }

  // While the item drawn last is hovered, the whole of a text that was cut
  // shows as a tooltip (and in the widget map, as "tooltip").
  void TooltipIfCut(bool cut, std::string_view name, const std::string& whole) {
    if (!cut || !ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 40);
    ImGui::TextUnformatted(whole.c_str());
    ImGui::PopTextWrapPos();
    std::string one_line = whole;  // the map has one line per control
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    map_.Rect("tooltip", name, ImGui::GetWindowPos(),
              ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                     ImGui::GetWindowPos().y + ImGui::GetWindowHeight()),
              one_line);
    ImGui::EndTooltip();
  }

  // A gold hairline around the current pop-up window (a dialog or an open
  // drop-down list), over the border the style draws.
  static void GoldHairline() {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 a = ImGui::GetWindowPos();
    const ImVec2 b(a.x + ImGui::GetWindowWidth(), a.y + ImGui::GetWindowHeight());
    dl->PushClipRectFullScreen();
    dl->AddRect(a, b, ToImU32(brandGold), ImGui::GetStyle().PopupRounding, 0, 1.0f);
    dl->PopClipRect();
  }

  // A hint in the hint font and dimGold, centred on its own line.
  void CentredHint(const char* text) {
    ImGui::PushFont(fonts_.hint);
    float w = ImGui::CalcTextSize(text).x;
    ImGui::SetCursorPosX(
        std::max(ImGui::GetCursorPosX(), (ImGui::GetWindowContentRegionMax().x - w) / 2));
    ImGui::TextColored(ToImVec4(dimGold), "%s", text);
    ImGui::PopFont();
  }

  // The line under a printer row or an alias line: 1 unit, dimGold.
  void RowSeparator() {
    ImGui::PushStyleColor(ImGuiCol_Separator, ToImVec4(dimGold));
    ImGui::Separator();
    ImGui::PopStyleColor();
  }

  // A button showing only an icon, square, as high as a frame.
  bool IconButton(const char* icon, const char* id, bool enabled = true) {
    std::string text = std::string(icon) + "##" + id;
    float side = ImGui::GetFrameHeight();
    if (!enabled) ImGui::BeginDisabled();
    bool pressed = ImGui::Button(text.c_str(), ImVec2(side, side));
    if (!enabled) ImGui::EndDisabled();
    return pressed && enabled;
  }

  // A choice among options showing current (or, when empty, placeholder in
  // the disabled colour); returns the option picked in this frame. While
  // loading, the list says that more printers are being looked for.
  std::optional<std::string> Choice(const char* id, std::string_view name,
                                    const std::string& current, const char* placeholder,
                                    const std::vector<std::string>& options, float width,
                                    bool loading = false) {
    ImGui::SetNextItemWidth(width);
    // The frame's place, taken before an open popup becomes the current window.
    ImDrawList* frame_list = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end(at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight());
    bool open = ImGui::BeginCombo(id, current.c_str());
    if (current.empty()) {
      // The placeholder in the disabled colour; the arrow keeps its own.
      const ImVec2 pad = ImGui::GetStyle().FramePadding;
      frame_list->PushClipRect(at, ImVec2(end.x - ImGui::GetFrameHeight(), end.y), true);
      frame_list->AddText(ImVec2(at.x + pad.x, at.y + pad.y),
                          ImGui::GetColorU32(ImGuiCol_TextDisabled), placeholder);
      frame_list->PopClipRect();
    }
    map_.Rect("choice", name, at, end, current);
    std::optional<std::string> picked;
    if (!open) return picked;
    if (loading) ImGui::TextDisabled("Looking for printers\u2026");
    if (options.empty() && !loading) ImGui::TextDisabled("(no printers known)");
    for (const std::string& o : options) {
      bool selected = o == current;
      if (ImGui::Selectable(o.c_str(), selected)) picked = o;
      map_.Item("option", o);
      if (selected) ImGui::SetItemDefaultFocus();
    }
    GoldHairline();
    ImGui::EndCombo();
    return picked;
  }

  void PrintersPage() {
    PrintersTab& p = c_.printers;
    printersShown_ = true;
    std::vector<std::string> active;
    for (const PrinterRow& r : p.rows) {
      if (r.active) active.push_back(r.name);
    }
    c_.statusDots.Shown(active, std::chrono::steady_clock::now());
    const bool busy = p.Querying();
    if (Button(kIconRefresh, "Refresh", !busy)) p.RefreshPrinters();
    map_.Item("button", "Refresh");
    ImGui::SameLine();
    if (Button(kIconAdd, "Add Socket")) p.ShowAddSocketDialog();
    map_.Item("button", "Add Socket");
    ImGui::SameLine();
    if (Button(kIconAdd, "Add SMB")) p.ShowAddSMBDialog();
    map_.Item("button", "Add SMB");
    const char* save = "Save Printer Config";
    const float sw = ButtonWidth(save);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - sw);
    if (Button(kIconSave, save, !busy, sw)) p.Save();
    map_.Item("button", save);

    if (!p.queryNote.empty()) {
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextColored(ToImVec4(brandGold), "%s", p.queryNote.c_str());
      ImGui::PopTextWrapPos();
    }

    ImGui::BeginChild("##printerScroll",
                      ImVec2(0, std::max(U(300), ImGui::GetContentRegionAvail().y)), false);
    if (busy) {
      ImGui::Dummy(ImVec2(0, U(4)));
      CentredHint("Looking for printers\u2026");
      ImGui::Dummy(ImVec2(0, U(4)));
    } else if (p.rows.empty()) {
      ImGui::Dummy(ImVec2(0, U(24)));
      CentredHint("No printers found. Add a socket or SMB printer above.");
    }
    std::optional<std::size_t> to_delete;
    const ImGuiStyle& st = ImGui::GetStyle();
    const float type_w = U(130);
    const float del_w = ImGui::GetFrameHeight();
    // While the query runs the rows are about to be replaced: shown, not changed.
    if (busy) ImGui::BeginDisabled();
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
      PrinterRow& r = p.rows[i];
      ImGui::PushID(static_cast<int>(i));
      const float top = ImGui::GetCursorPosY();
      bool checked = r.checked;
      if (ImGui::Checkbox("##tick", &checked)) p.SetChecked(i, checked);
      map_.Item("tick", r.name, r.checked ? "1" : "0");
      ImGui::SameLine();
      StatusDot(r);
      ImGui::SameLine();
      // The type choices line up in one column, with room for the delete
      // button at the right edge whether the row has one or not.
      const float right = ImGui::GetWindowContentRegionMax().x;
      NameAndTag(r, top, right - del_w - st.ItemSpacing.x - type_w - st.ItemSpacing.x);
      ImGui::SameLine(right - del_w - st.ItemSpacing.x - type_w);
      ImGui::SetCursorPosY(top);
      if (auto t = Choice("##type", r.name, r.ptype, "(Select one)", kPrinterTypes, type_w)) {
        p.SetType(i, *t);
      }
      if (r.source != PrinterRow::Source::kSystem) {
        ImGui::SameLine(right - del_w);
        if (IconButton(kIconDelete, "delete")) to_delete = i;
        map_.Item("delete", r.name);
      }
      RowSeparator();
      ImGui::PopID();
    }
    if (busy) ImGui::EndDisabled();
    ImGui::EndChild();
    if (to_delete) p.DeleteRow(*to_delete);
  }

  // A printer row's name (bold when active) and its tag on the name's
  // baseline, both cut with "…" before end (a window x position); the whole
  // name and tag as a tooltip when cut.
  void NameAndTag(const PrinterRow& r, float top, float end) {
    ImFont* name_font = r.active ? fonts_.section : fonts_.body;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float avail = std::max(0.0f, end - ImGui::GetCursorPosX());
    const std::string name = Fit(r.name, name_font, avail);
    const float tag_room = avail - TextWidth(name, name_font) - spacing;
    const std::string tag = name == r.name ? Fit(r.tag, fonts_.tag, tag_room) : std::string();
    const bool cut = name != r.name || tag != r.tag;
    const std::string whole = r.name + "\n" + r.tag;

    ImGui::AlignTextToFramePadding();
    ImGui::PushFont(name_font);
    ImGui::TextUnformatted(name.c_str());
    ImGui::PopFont();
    map_.Item("name", r.name, r.active ? "bold" : "");
    TooltipIfCut(cut, r.name, whole);
    if (tag.empty()) return;
    ImGui::SameLine();
    ImGui::PushFont(fonts_.tag);
    // The line's text offset (the frame padding) applies to the tag as to
    // the name, so only the fonts' ascents differ.
    ImGui::SetCursorPosY(top + name_font->Ascent - fonts_.tag->Ascent);
    ImGui::TextColored(ToImVec4(dimGold), "%s", tag.c_str());
    ImGui::PopFont();
    map_.Item("tag", r.name, r.tag);
    TooltipIfCut(cut, r.name, whole);
  }

  // An alias line's "alias -> printer", cut with "…" before end (a window x
  // position): the printer first, the alias down to half the room; the
  // whole line as a tooltip when cut.
  void AliasText(const AliasLine& l, float end) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float avail = std::max(0.0f, end - ImGui::GetCursorPosX());
    const float arrow_w = TextWidth("->", fonts_.body) + 2 * spacing;
    const float alias_room =
        std::max(avail / 2, avail - arrow_w - TextWidth(l.printer, fonts_.body));
    const std::string alias = Fit(l.alias, fonts_.section, alias_room);
    const std::string printer =
        Fit(l.printer, fonts_.body, avail - arrow_w - TextWidth(alias, fonts_.section));
    const bool cut = alias != l.alias || printer != l.printer;
    const std::string whole = l.alias + " -> " + l.printer;

    ImGui::AlignTextToFramePadding();
    ImGui::PushFont(fonts_.section);
    ImGui::TextUnformatted(alias.c_str());
    ImGui::PopFont();
    map_.Item("alias", l.alias, l.printer);
    TooltipIfCut(cut, l.alias, whole);
    ImGui::SameLine();
    ImGui::TextColored(ToImVec4(brandGold), "->");
    ImGui::SameLine();
    ImGui::TextUnformatted(printer.c_str());
    map_.Item("target", l.alias, l.printer);
    TooltipIfCut(cut, l.alias, whole);
  }

  // The status dot of an active printer, with its reasons as tooltip; an
  // inactive printer keeps the room empty, so the names line up.
  void StatusDot(const PrinterRow& r) {
    static const ImU32 kColours[] = {IM_COL32(140, 140, 140, 255), IM_COL32(46, 184, 92, 255),
                                     IM_COL32(240, 170, 30, 255), IM_COL32(220, 50, 47, 255)};
    const float d = U(10);
    ImGui::Dummy(ImVec2(d, ImGui::GetFrameHeight()));  // centred on the row's line
    if (!r.active) return;
    const printers::PrinterStatus* s = c_.statusDots.Find(r.name);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const DotColour colour = s ? ColourOf(*s) : DotColour::kGrey;
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), d / 2,
                                                kColours[static_cast<int>(colour)]);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s ? TooltipOf(*s).c_str() : "unknown");
    map_.Item("dot", r.name, s ? s->state : "");
  }

  void AliasesPage() {
    AliasesTab& a = c_.aliases;
    const ImGuiStyle& st = ImGui::GetStyle();
    // The add row at the bottom; the list fills the rest, at least 300 high.
    float add_h = ImGui::GetFrameHeight() + st.ItemSpacing.y;
    ImGui::BeginChild("##aliasScroll",
                      ImVec2(0, std::max(U(300), ImGui::GetContentRegionAvail().y - add_h)), false);
    if (a.lines.empty()) {
      ImGui::Dummy(ImVec2(0, U(24)));
      CentredHint("No aliases configured. Add one below.");
    }
    std::optional<AliasLine> to_edit, to_delete;
    const float side = ImGui::GetFrameHeight();
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
      const AliasLine& l = a.lines[i];
      ImGui::PushID(static_cast<int>(i));
      const float right = ImGui::GetWindowContentRegionMax().x;
      AliasText(l, right - 2 * side - 2 * st.ItemSpacing.x);
      ImGui::SameLine(right - 2 * side - st.ItemSpacing.x);
      if (IconButton(kIconEdit, "edit")) to_edit = l;
      map_.Item("edit", l.alias);
      ImGui::SameLine(right - side);
      if (IconButton(kIconDelete, "delete")) to_delete = l;
      map_.Item("delete", l.alias);
      RowSeparator();
      ImGui::PopID();
    }
    ImGui::EndChild();
    if (to_edit) a.ShowEditAliasDialog(to_edit->alias, to_edit->printer);
    if (to_delete) a.Delete(to_delete->alias);

    // Three equal columns: the name, the printer, the button.
    float w = (ImGui::GetContentRegionAvail().x - 2 * st.ItemSpacing.x) / 3;
    ImGui::SetNextItemWidth(w);
    ImGui::InputTextWithHint("##aliasName", "Alias name (e.g. POS)", &a.aliasNameEntry);
    map_.Item("entry", "Alias name", a.aliasNameEntry);
    ImGui::SameLine();
    if (auto pick = Choice("##aliasPrinter", "Alias printer", a.aliasPrinterChoice,
                           "Select printer...", a.printerOptions, w)) {
      a.aliasPrinterChoice = *pick;
    }
    ImGui::SameLine();
    if (Button(kIconAdd, "Add Alias", true, w)) a.Add();
    map_.Item("button", "Add Alias");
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

  // The width of a button made by Button() with an icon and label.
  static float ButtonWidth(const char* label) {
    return ImGui::CalcTextSize(label).x + ImGui::GetFontSize() * 2.5f +
           ImGui::GetStyle().FramePadding.x * 2;
  }

  void LogsTab() {
    // "Copy all" puts the whole log on the clipboard, for an operator asked
    // to send it; then "Clear" at the right end.
    const char* copy = "Copy all";
    const char* clear = "Clear";
    const float cw = ButtonWidth(copy);
    const float bw = ButtonWidth(clear);
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - bw -
                         ImGui::GetStyle().ItemSpacing.x - cw);
    if (Button(kIconCopy, copy, true, cw)) ImGui::SetClipboardText(c_.logs.Text().c_str());
    map_.Item("button", copy);
    ImGui::SameLine();
    if (Button(kIconClear, clear, true, bw)) c_.logs.Clear();
    map_.Item("button", clear);

    // The read-only view: wrapped lines in the disabled colour on the input
    // ground, at least eight rows high, following the newest line.
    float min_h = ImGui::GetTextLineHeightWithSpacing() * 8 + ImGui::GetStyle().WindowPadding.y * 2;
    float h = std::max(min_h, ImGui::GetContentRegionAvail().y);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_FrameBg));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    ImGui::BeginChild("##logview", ImVec2(0, h), true);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::PushTextWrapPos(0.0f);
    for (const std::string& l : c_.logs.Lines())
      ImGui::TextUnformatted(l.data(), l.data() + l.size());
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
    FormLabel(label);
    if (hint) {
      ImGui::InputTextWithHint(id, hint, text, flags);
    } else {
      ImGui::InputText(id, text, flags);
    }
    map_.Item("entry", label, flags & ImGuiInputTextFlags_Password ? "" : *text);
  }

  // A form row's label; the entry that follows fills the rest of the line.
  void FormLabel(const char* label) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-FLT_MIN);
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
    if (Button(kIconPlay, "Start Server", s.startEnabled, w)) s.OnStart();
    ImGui::SameLine();
    if (Button(kIconStop, "Stop Server", s.stopEnabled, w)) s.OnStop();
    ImGui::SameLine();
    if (Button(kIconRefresh, "Apply & Restart", true, w)) s.ApplyAndRestart();
    ImGui::Dummy(ImVec2(0, U(6)));
    ImGui::Separator();
    SectionHeader("Credentials");
    if (Button(kIconAccount, "Update Credentials", true, -FLT_MIN)) s.OnUpdateCredentials();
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
    } else if (d->kind == Dialog::Kind::kForm) {
      ImGui::SetNextWindowSize(ImVec2(U(d->width), U(d->height)), ImGuiCond_Appearing);
    } else {
      flags |= ImGuiWindowFlags_AlwaysAutoResize;
    }
    std::optional<bool> closed;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(U(16), U(14)));
    if (ImGui::BeginPopupModal(id.c_str(), nullptr, flags)) {
      GoldHairline();
      map_.Item("dialog", d->title);
      switch (d->kind) {
        case Dialog::Kind::kCredentials: closed = CredentialsForm(*d); break;
        case Dialog::Kind::kForm: closed = Form(*d); break;
        case Dialog::Kind::kConfirm: closed = Confirm(*d); break;
        default: closed = Message(*d); break;
      }
      if (closed) ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    if (closed) c_.dialogs.Close(*closed);
  }

  // A dialog's message, wrapped, and the space under it.
  void MessageText(const Dialog& d) {
    ImGui::PushTextWrapPos(U(380));
    ImGui::TextUnformatted(d.message.c_str());
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, U(8)));
  }

  std::optional<bool> Message(const Dialog& d) {
    MessageText(d);
    float bw = U(90);
    float x = std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - bw);
    ImGui::SetCursorPosX(x);
    bool ok = ImGui::Button("OK", ImVec2(bw, 0));
    map_.Item("button", "OK");
    if (ok || ImGui::IsKeyPressed(ImGuiKey_Enter)) return true;
    return std::nullopt;
  }

  // The message, then "No" and "Yes" at the trailing edge.
  std::optional<bool> Confirm(const Dialog& d) {
    MessageText(d);
    float bw = U(90);
    float spacing = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetCursorPosX(
        std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 2 * bw - spacing));
    return DialogButtons(d, bw);
  }

  // A form dialog: its rows, then the buttons at the bottom.
  std::optional<bool> Form(Dialog& d) {
    if (BeginForm("##form", U(90))) {
      for (std::size_t i = 0; i < d.fields.size(); ++i) {
        FormField& f = d.fields[i];
        std::string id = "##field" + std::to_string(i);
        if (i == 0 && !f.choice && ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        if (f.choice) {
          FormLabel(f.label.c_str());
          if (auto pick = Choice(id.c_str(), f.label, f.text, f.hint.c_str(), f.options, -FLT_MIN,
                                 f.loading)) {
            f.text = *pick;
          }
          continue;
        }
        FormRow(f.label.c_str(), id.c_str(), f.hint.empty() ? nullptr : f.hint.c_str(), &f.text,
                f.password ? ImGuiInputTextFlags_Password : 0);
      }
      ImGui::EndTable();
    }
    return BottomButtons(d);
  }

  std::optional<bool> CredentialsForm(Dialog& d) {
    if (BeginForm("##credentials", U(120))) {
      FormRow("Company Slug", "##slug", d.placeholders ? "Company Slug" : nullptr, &d.slug);
      FormRow("Hub ID", "##hubid", d.placeholders ? "Hub ID" : nullptr, &d.hubID);
      FormRow("Hub Token", "##token", d.placeholders ? "Hub Token" : nullptr, &d.token,
              ImGuiInputTextFlags_Password);
      ImGui::EndTable();
    }
    return BottomButtons(d);
  }

  // A form's buttons at the bottom: dismiss, then confirm, centred.
  std::optional<bool> BottomButtons(const Dialog& d) {
    float bw = U(110);
    float spacing = ImGui::GetStyle().ItemSpacing.x;
    float bottom = ImGui::GetWindowContentRegionMax().y - ImGui::GetFrameHeight();
    ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY(), bottom));
    ImGui::SetCursorPosX((ImGui::GetWindowContentRegionMax().x - 2 * bw - spacing) / 2 +
                         ImGui::GetStyle().WindowPadding.x / 2);
    return DialogButtons(d, bw);
  }

  // Dismiss, then confirm in the brand's gold, on the current line.
  std::optional<bool> DialogButtons(const Dialog& d, float bw) {
    std::optional<bool> result;
    if (ImGui::Button(d.dismiss.c_str(), ImVec2(bw, 0))) result = false;
    map_.Item("button", d.dismiss);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, ToImVec4(brandDark));
    ImGui::PushStyleColor(ImGuiCol_Button, ToImVec4(brandGold));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ToImVec4({226, 194, 90, 255}));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ToImVec4({190, 155, 40, 255}));
    if (ImGui::Button(d.confirm.c_str(), ImVec2(bw, 0))) result = true;
    map_.Item("button", d.confirm);
    ImGui::PopStyleColor(4);
    return result;
  }

  // In layout units: the header, the tab bar and the Aliases tab's list at
  // its least height with the add row under it.
  static constexpr float kMinHeight = 520;

  Controller& c_;
  const Fonts& fonts_;
  float scale_;
  WidgetMap map_;
  std::optional<ImVec2> min_size_;
  bool printersShown_ = false;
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
    Controller c(
        h, store, host, port, *queue,
        [&store](hub::Hub& hub) { commands::RegisterAll(hub, store); },
        [w] { glfwSetWindowShouldClose(w, GLFW_TRUE); }, commands::DiscoverPrinters,
        kPrinterQueryLimit,
        [&store](const std::string& name) {
          return commands::PrinterStatus(store.Read().value_or(config::ConfigData{}), name,
                                         commands::StatusProbes::Default());
        });
    LogHandlerInstall logging(c.MakeLogHandler());
    View view(c, fonts, scale);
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
          // The status dots ask again once a period has passed.
          if (view.PrintersShown()) {
            glfwWaitEventsTimeout(static_cast<double>(kStatusPeriod.count()));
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
      if (std::optional<ImVec2> min = view.MinSize()) {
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
      view.EndFrame();
      // A dialog that came up in this frame fades in over the next ones.
      const Dialog* front = c.dialogs.Front();
      pacer.FrontDialog(front ? front->serial : 0, glfwGetTime());
      pacer.Drew();
      // The font texture is in GL now; the atlas's CPU copy is not needed.
      if (ImGui::GetIO().Fonts->TexPixelsRGBA32) ImGui::GetIO().Fonts->ClearTexData();
    }
    // The window-closed handler; the listen tasks then end, still logging
    // into the (hidden) view rather than onto standard error.
    c.server.WindowClosed();
    glfwHideWindow(w);
    c.server.JoinListenTasks();
  }
  alive->store(false);
  return result;
}

}  // namespace gui
