/*
 * Asks Windows for the text of an error code, trims it and hands it on as UTF-8.
 */
#include "base/system_message.h"

#include <windows.h>

#include "base/utf16.h"

namespace base {

std::string SystemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  // IGNORE_INSERTS leaves placeholders such as %1 as they stand; no arguments are passed to fill
  // them.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::u16string msg;
  if (n != 0 && text != nullptr) msg.assign(reinterpret_cast<const char16_t*>(text), n);
  // The system allocated this buffer, so it is freed once msg holds a copy.
  if (text != nullptr) LocalFree(text);
  while (!msg.empty() && (msg.back() == u'\r' || msg.back() == u'\n' || msg.back() == u' '))
    msg.pop_back();
  if (msg.empty()) return "Windows error " + std::to_string(code);
  return ToUtf8(msg);
}

}  // namespace base
