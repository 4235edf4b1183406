# Writes OUT, a C++ source holding each of FILES as a byte array named by
# NAMES (see hub_embed_files in CMakeLists.txt). The bytes are written as
# string literals of hex escapes, 32 bytes a line: much faster to compile
# than a list of integers.
set(text "// Generated at build time from font files; do not edit.\n#include <cstddef>\n\n#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n\nnamespace gui::embedded {\n")
foreach(name path IN ZIP_LISTS NAMES FILES)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "(................................................................)" "\\1\"\n\"" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
  string(APPEND text "\nextern const unsigned char ${name}[] =\n\"${hex}\";\nextern const std::size_t ${name}Size = ${size};\n")
endforeach()
string(APPEND text "\n}  // namespace gui::embedded\n")
file(WRITE "${OUT}" "${text}")
