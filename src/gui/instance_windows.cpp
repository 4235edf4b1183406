#include <windows.h>

#include <utility>

#include "gui/instance.h"

namespace gui {
namespace {

constexpr const wchar_t* kMutexName = L"Local\\VarendHub.Window";
constexpr const wchar_t* kTitle = L"Varend Hub";

struct Search {
  DWORD self;
  HWND found = nullptr;
};

// The first visible top-level window titled kTitle of another process (the
// holder: this session has no other hub window).
BOOL CALLBACK Visit(HWND w, LPARAM arg) {
  auto* s = reinterpret_cast<Search*>(arg);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == s->self || !IsWindowVisible(w)) return TRUE;
  wchar_t title[32] = {};
  if (GetWindowTextW(w, title, 32) <= 0 || lstrcmpW(title, kTitle) != 0) return TRUE;
  s->found = w;
  return FALSE;
}

}  // namespace

SessionClaim SessionClaim::Take() {
  HANDLE m = CreateMutexW(nullptr, FALSE, kMutexName);
  if (m == nullptr) return SessionClaim(-1, true);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(m);
    return SessionClaim(-1, false);
  }
  return SessionClaim(reinterpret_cast<std::intptr_t>(m), true);
}

SessionClaim::SessionClaim(SessionClaim&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), first_(other.first_) {}

SessionClaim::~SessionClaim() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool BringClaimHolderToFront() {
  Search s{GetCurrentProcessId()};
  EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
  if (s.found == nullptr) return false;
  if (IsIconic(s.found)) ShowWindow(s.found, SW_RESTORE);
  // This process was started by the operator's click and may hand the
  // foreground on; the window is raised too where the foreground alone
  // does not restack it (Wine without a window manager).
  BringWindowToTop(s.found);
  SetForegroundWindow(s.found);
  return true;
}

}  // namespace gui
