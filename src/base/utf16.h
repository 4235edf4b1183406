// UTF-8, the encoding of every string inside the hub, to UTF-16, the
// encoding of the Windows API and of the spooler's interface, and back.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Invalid UTF-8 becomes U+FFFD (one per bad byte); unpaired surrogates
// become U+FFFD. Both stop at nothing: NUL passes through.
std::u16string ToUtf16(std::string_view s);
std::string ToUtf8(std::u16string_view s);

#ifdef _WIN32
// The same conversions for the Windows API's wchar_t strings.
inline std::wstring Wide(std::string_view s) {
  std::u16string u = ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}
inline std::string Narrow(std::wstring_view w) {
  return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}
#endif

}  // namespace base
