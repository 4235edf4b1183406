#!/usr/bin/env bash
# Compiles every Windows body (src/**/*_windows.cpp) with the mingw-w64
# cross compiler as a syntax and type check, so that code which only the
# Windows build uses cannot rot unseen. Nothing is linked or run.
#
#   windows_check.sh SOURCE_DIR
set -euo pipefail

src=${1:?usage: windows_check.sh SOURCE_DIR}/src
cxx=x86_64-w64-mingw32-g++-posix  # the posix-threads variant has std::mutex and std::thread
command -v "$cxx" >/dev/null || { echo "windows_check: $cxx not found (package g++-mingw-w64-x86-64-posix)" >&2; exit 1; }

# Header-only libraries from the system, without putting /usr/include on
# the cross compiler's path (that would pull in glibc's headers).
inc=$(mktemp -d)
trap 'rm -rf "$inc"' EXIT
for lib in boost nlohmann; do
  [[ -d /usr/include/$lib ]] && ln -s "/usr/include/$lib" "$inc/$lib"
done

mapfile -t files < <(find "$src" -name '*_windows.cpp' | sort)
if ((${#files[@]} == 0)); then
  echo "windows_check: no *_windows.cpp under $src" >&2
  exit 1
fi
failed=0
for f in "${files[@]}"; do
  if "$cxx" -std=c++23 -fsyntax-only -Wall -Wextra -Wpedantic -Werror \
      -D_WIN32_WINNT=0x0A00 \
      -I "$src" -isystem "$inc" "$f"; then
    echo "ok   ${f#"$src"/}"
  else
    echo "FAIL ${f#"$src"/}"
    failed=1
  fi
done
exit $failed
