#!/usr/bin/env bash
# Tests scripts/check-platform-bodies (run by scripts/check-format) on a
# small shared file: it names exactly the _WIN32 conditions inside function
# bodies, past braces in literals and comments, and leaves platform files
# alone.
#
#   platform_bodies_test.sh SOURCE_DIR
set -euo pipefail

check=${1:?usage: platform_bodies_test.sh SOURCE_DIR}/scripts/check-platform-bodies
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

cat >shared.cpp <<'EOF'
#ifdef _WIN32
#include <windows.h>
#endif

extern "C" {
#ifdef _WIN32
int Bound();
#endif
}

namespace demo {

#ifndef _WIN32
using Handle = int;
#endif

const char* kText = "} {{"; /* { */
const char kBrace = '}';
const char* kRaw = R"x(}"{)x";
constexpr long kBig = 1'000 + '{';  // a { in a comment

struct Row {
  int a;
#ifdef _WIN32
  int b;
#endif
  void Member() {
#if defined(_WIN32)
    a = 1;
#endif
  }
};

const Row kRows[] = {
    {1},
#ifdef _WIN32
    {2},
#endif
};

auto kLambda = [] {
#ifdef _WIN32
  return 1;
#endif
};

int (*const kCalls[])() = {
    [] {
#ifdef _WIN32
      return 1;
#endif
    },
};

int Plain(int x) {
  const char* s = "{";
  if (x) {
#  ifndef _WIN32
    return 1;
#  elif defined(_WIN32)
    return 2;
#  endif  // _WIN32
  }
#if HUB_OTHER  // not _WIN32
#endif
  return s[0];
}

}  // namespace demo
EOF
cp shared.cpp demo_windows.cpp
cp shared.cpp demo_posix_test.cpp

status=0
out=$("$check" shared.cpp demo_windows.cpp demo_posix_test.cpp 2>/dev/null) || status=$?
want="shared.cpp:28: _WIN32 condition inside a function of a shared file
shared.cpp:42: _WIN32 condition inside a function of a shared file
shared.cpp:49: _WIN32 condition inside a function of a shared file
shared.cpp:58: _WIN32 condition inside a function of a shared file
shared.cpp:60: _WIN32 condition inside a function of a shared file"
if [[ $status -ne 1 || $out != "$want" ]]; then
  printf 'exit %s, want 1; output:\n%s\nwant:\n%s\n' "$status" "$out" "$want" >&2
  exit 1
fi

# The platform files alone pass.
"$check" demo_windows.cpp demo_posix_test.cpp
echo "platform_bodies_test: ok"
