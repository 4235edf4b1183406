# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads
# variant: the win32 one has no std::thread, std::mutex or std::future).
# The programs run here under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Static programs need only KERNEL32 and msvcrt (and the system DLLs they
# load by name), so they run from any directory.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian packages no Windows builds of the libraries; the header-only ones
# (Boost.Asio/Beast, and Boost.JSON, whose compiled part src/base builds
# itself) are taken from the build host,
# GoogleTest is built from its sources, and FreeType, libpng, GLFW and Dear
# ImGui from Debian's source packages (cmake/windows-libs.cmake). The top
# CMakeLists.txt reads these.
set(HUB_HOST_HEADER_LIBS /usr/include/boost)
set(HUB_GTEST_SOURCE_DIR /usr/src/googletest)
set(HUB_WINDOWS_LIBS ON)
