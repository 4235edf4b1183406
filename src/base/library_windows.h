// Functions of a system library found by name at run time, so that the
// program still starts where the library or one of its functions is
// missing (and the call that needs it fails instead).
#pragma once

#include <windows.h>

namespace base {

// Sets fn to the function name of lib, as fn's type; to nullptr when lib
// is null or has no such function.
template <typename Fn>
void BindProc(HMODULE lib, const char* name, Fn& fn) {
  fn = lib ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name))) : nullptr;
}

}  // namespace base
