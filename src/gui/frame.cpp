#include "gui/frame.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "base/files.h"
#include "fonts/fonts.h"
#include "gui/controller.h"
#include "gui/jobs.h"
#include "gui/textfit.h"

namespace gui {

namespace embedded {
extern const unsigned char kDejaVuSansBold[];
extern const std::size_t kDejaVuSansBoldSize;
extern const unsigned char kFontAwesome[];
extern const std::size_t kFontAwesomeSize;
}  // namespace embedded

namespace {

// Each icon as a one-glyph range, zero-terminated, for the atlas.
constexpr ImWchar kIconRanges[] = {0xf00d, 0xf00d, 0xf013, 0xf013, 0xf01e, 0xf01e, 0xf021,
                                   0xf021, 0xf02f, 0xf02f, 0xf03a, 0xf03a, 0xf040, 0xf040,
                                   0xf04b, 0xf04b, 0xf04d, 0xf04d, 0xf067, 0xf067, 0xf07c,
                                   0xf07c, 0xf0c5, 0xf0c5, 0xf0c7, 0xf0c7, 0xf108, 0xf108,
                                   0xf1da, 0xf1da, 0xf1f8, 0xf1f8, 0xf2bd, 0xf2bd, 0};
// Latin, Latin-1, Latin Extended-A and general punctuation ("…", dashes).
constexpr ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x205E, 0};

// Pixels per toolkit unit of the layout's text sizes: body text of 16
// pixels at a content scale of 1, the other sizes in proportion.
constexpr float kTextUnit = 16.0f / 14.0f;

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

}  // namespace

FontSet LoadFonts(float scale) {
  using namespace embedded;
  FontSet f;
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

WidgetMap::WidgetMap() {
  if (const char* p = std::getenv("HUB_GUI_WIDGETS"); p && *p) path_ = p;
}

void WidgetMap::Item(std::string_view kind, std::string_view name, std::string_view value) {
  if (On()) Rect(kind, name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), value);
}

void WidgetMap::Rect(std::string_view kind, std::string_view name, ImVec2 a, ImVec2 b,
                     std::string_view value) {
  if (!On() || ImGui::IsWindowAppearing()) return;
  lines_ += std::string(kind) + "\t" + std::string(name) + "\t" + std::to_string(int(a.x)) + " " +
            std::to_string(int(a.y)) + " " + std::to_string(int(b.x - a.x)) + " " +
            std::to_string(int(b.y - a.y)) + "\t" + std::string(value) + "\n";
}

void WidgetMap::EndFrame() {
  if (!On()) return;
  const ImGuiIO& io = ImGui::GetIO();
  const bool inside = ImGui::IsMousePosValid();
  std::string text = "frame " + std::to_string(++frame_) + " mouse " +
                     (io.MouseDown[0] ? "down " : "up ") +
                     std::to_string(inside ? static_cast<int>(io.MousePos.x) : -1) + " " +
                     std::to_string(inside ? static_cast<int>(io.MousePos.y) : -1) + "\n" + lines_;
  lines_.clear();
  (void)base::files::WriteAtomic(path_, text);
}

bool Widgets::Button(const char* icon, const char* label, bool enabled, float width) {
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
  map_.Item("button", label);
  return pressed && enabled;
}

float Widgets::ButtonWidth(const char* label) {
  return ImGui::CalcTextSize(label).x + ImGui::GetFontSize() * 2.5f +
         ImGui::GetStyle().FramePadding.x * 2;
}

bool Widgets::TextButton(const std::string& text, float width) {
  bool pressed = ImGui::Button(text.c_str(), ImVec2(width, 0));
  map_.Item("button", text);
  return pressed;
}

bool Widgets::IconButton(const char* icon, const char* id, std::string_view kind,
                         std::string_view name) {
  std::string text = std::string(icon) + "##" + id;
  float side = ImGui::GetFrameHeight();
  bool pressed = ImGui::Button(text.c_str(), ImVec2(side, side));
  map_.Item(kind, name);
  return pressed;
}

bool Widgets::Tick(const char* id, std::string_view name, bool* checked) {
  bool changed = ImGui::Checkbox(id, checked);
  map_.Item("tick", name, *checked ? "1" : "0");
  return changed;
}

bool Widgets::Entry(const char* id, std::string_view name, const char* hint, std::string* text,
                    ImGuiInputTextFlags flags) {
  bool changed = hint ? ImGui::InputTextWithHint(id, hint, text, flags)
                      : ImGui::InputText(id, text, flags);
  map_.Item("entry", name, flags & ImGuiInputTextFlags_Password ? "" : *text);
  return changed;
}

std::optional<std::string> Widgets::Choice(const char* id, std::string_view name,
                                           const std::string& current, const char* placeholder,
                                           const std::vector<std::string>& options, float width,
                                           bool loading) {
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

void Widgets::Text(ImFont* font, std::optional<NRGBA> colour, const std::string& text,
                   std::string_view kind, std::string_view name, std::string_view value, bool cut,
                   const std::string& whole) {
  if (font) ImGui::PushFont(font);
  if (colour) {
    ImGui::TextColored(ToImVec4(*colour), "%s", text.c_str());
  } else {
    ImGui::TextUnformatted(text.c_str());
  }
  if (font) ImGui::PopFont();
  map_.Item(kind, name, value);
  TooltipIfCut(cut, name, whole);
}

std::string Widgets::Fit(const std::string& text, ImFont* font, float width) {
  return Ellipsize(text, width, [font](std::string_view s) {
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
  });
}

float Widgets::TextWidth(const std::string& text, ImFont* font) {
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.c_str()).x;
}

void Widgets::TooltipIfCut(bool cut, std::string_view name, const std::string& whole) {
  if (cut && ImGui::IsItemHovered()) Tooltip(name, whole);
}

void Widgets::Tooltip(std::string_view name, const std::string& whole) {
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

void Widgets::GoldHairline() {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetWindowPos();
  const ImVec2 b(a.x + ImGui::GetWindowWidth(), a.y + ImGui::GetWindowHeight());
  dl->PushClipRectFullScreen();
  dl->AddRect(a, b, ToImU32(brandGold), ImGui::GetStyle().PopupRounding, 0, 1.0f);
  dl->PopClipRect();
}

void Widgets::CentredHint(const char* text) {
  ImGui::PushFont(fonts_.hint);
  float w = ImGui::CalcTextSize(text).x;
  ImGui::SetCursorPosX(
      std::max(ImGui::GetCursorPosX(), (ImGui::GetWindowContentRegionMax().x - w) / 2));
  ImGui::TextColored(ToImVec4(dimGold), "%s", text);
  ImGui::PopFont();
}

void Widgets::RowSeparator() {
  ImGui::PushStyleColor(ImGuiCol_Separator, ToImVec4(dimGold));
  ImGui::Separator();
  ImGui::PopStyleColor();
}

void Widgets::SectionHeader(const char* text) {
  ImGui::Dummy(ImVec2(0, U(4)));
  ImGui::PushFont(fonts_.section);
  ImGui::TextColored(ToImVec4(brandGold), "%s", text);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, U(4)));
}

bool Widgets::BeginForm(const char* id, float label_width) {
  if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingStretchProp)) return false;
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, label_width);
  ImGui::TableSetupColumn("entry", ImGuiTableColumnFlags_WidthStretch);
  return true;
}

void Widgets::FormLabel(const char* label) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::TableNextColumn();
  ImGui::SetNextItemWidth(-FLT_MIN);
}

void Widgets::FormRow(const char* label, const char* id, const char* hint, std::string* text,
                      ImGuiInputTextFlags flags) {
  FormLabel(label);
  Entry(id, label, hint, text, flags);
}

void Frame::Draw() {
  printers_shown_ = false;
  jobs_shown_ = false;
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
  DialogFrame(ui_, c_.dialogs);
}

ImVec2 Frame::MeasureMinSize() const {
  const ImGuiStyle& st = ImGui::GetStyle();
  // Room for the body's scroll bar, which shows when the window is low.
  const float width = PrintersToolbarWidth() + 2 * st.WindowPadding.x + st.ScrollbarSize +
                      ui_.U(24);
  return ImVec2(std::ceil(width), std::ceil(ui_.U(kMinHeight)));
}

void Frame::Header() {
  const FontSet& fonts = ui_.Fonts();
  ImGui::PushFont(fonts.title);
  ImGui::TextColored(ToImVec4(brandGold), "VAREND HUB");
  ImGui::PopFont();

  c_.server.PollListenFailure();
  ImGui::PushFont(fonts.status);
  const float line = ImGui::GetTextLineHeight();
  const float dot = ui_.U(12);
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddCircleFilled(
      ImVec2(p.x + dot / 2, p.y + line / 2), dot / 2,
      ToImU32(c_.server.statusRunning ? kRunningColor : kStoppedColor), 24);
  ImGui::Dummy(ImVec2(dot, line));
  ImGui::SameLine();
  ImGui::TextColored(ToImVec4(brandGold), "%s", c_.server.statusText.c_str());
  ImGui::SameLine(0, ui_.U(16));
  ImGui::TextColored(ToImVec4(c_.fleet.connected ? brandGold : dimGold), "%s",
                     c_.fleet.statusText.c_str());
  if (!c_.fleet.lastError.empty() && ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s", c_.fleet.lastError.c_str());
  }
  if (!c_.journalError.empty()) {
    // Keyed prints are refused until the journal takes records again.
    ImGui::SameLine(0, ui_.U(16));
    ImGui::TextColored(ToImVec4(kStoppedColor), "Jobs not recorded");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", c_.journalError.c_str());
  }
  ImGui::PopFont();

  ImGui::SameLine();
  ImGui::PushFont(fonts.count);
  float w = ImGui::CalcTextSize(c_.statsText.c_str()).x;
  float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - w));
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (line - ImGui::GetTextLineHeight()) * 0.7f);
  ImGui::TextColored(ToImVec4(dimGold), "%s", c_.statsText.c_str());
  ImGui::PopFont();
  ImGui::Separator();
}

template <typename F>
void Frame::Tab(const char* icon, const char* label, F page) {
  std::string text = std::string(icon) + "  " + label + "###" + label;
  bool open = ImGui::BeginTabItem(text.c_str());
  ui_.Mark("tab", label, open ? "open" : "");
  if (open) {
    ImGui::Dummy(ImVec2(0, ui_.U(4)));
    // The body scrolls when the window is lower than its content.
    ImGui::BeginChild("##body", ImVec2(0, 0), false);
    page();
    ImGui::EndChild();
    ImGui::EndTabItem();
  }
}

void Frame::Tabs() {
  if (!ImGui::BeginTabBar("##tabs")) return;
  Tab(kIconComputer, "Printers", [this] {
    printers_shown_ = true;
    PrintersPage(ui_, c_.printers, c_.statusDots);
  });
  Tab(kIconRedo, "Aliases", [this] { AliasesPage(ui_, c_.aliases); });
  Tab(kIconList, "Logs", [this] { LogsPage(ui_, c_.logs); });
  Tab(kIconSettings, "Settings", [this] { SettingsPage(ui_, c_.settings, c_.fleet); });
  Tab(kIconHistory, "Jobs", [this] {
    jobs_shown_ = true;
    JobsPage(ui_, c_.jobs);
  });
  ImGui::EndTabBar();
}

}  // namespace gui
