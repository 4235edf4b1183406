# The libraries of the complete Windows cross build (window and text
# labels, pictures and text on receipts), for the mingw-w64 toolchain
# (cmake/mingw-w64-x86_64.cmake): at configure time scripts/windows-libs
# builds FreeType, libpng, libjpeg-turbo, HarfBuzz, FriBidi and GLFW from
# Debian's source packages into HUB_WINDOWS_LIBS_DIR (once; later configures
# find them finished) and unpacks Dear ImGui, whose parts the hub uses are
# compiled here as the static library imgui::imgui, laid out as Debian's
# libimgui-dev is (imgui.h, imgui_stdlib.h, backends/...).
#
# Defines: Freetype::Freetype, PNG::PNG, JPEG::JPEG (through the usual find
# modules), hub::harfbuzz, hub::fribidi, glfw, imgui::imgui, OpenSSL::SSL and OpenSSL::Crypto (static), and
# hub::mosquitto (the static libmosquitto over them), hub::poppler-cpp
# (static poppler-cpp and Poppler, with the iconv shim poppler-cpp needs).
set(HUB_WINDOWS_LIBS_DIR ${CMAKE_BINARY_DIR}/windows-libs CACHE PATH
    "Where the Windows builds of FreeType, libpng, GLFW and the Dear ImGui sources are made")

# Poppler has its own script and stamp: it builds over the others, and a
# change to it rebuilds Poppler alone.
foreach(_script windows-libs windows-poppler)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/${_script} ${HUB_WINDOWS_LIBS_DIR}
                  RESULT_VARIABLE _libs_result)
  if(NOT _libs_result EQUAL 0)
    message(FATAL_ERROR "scripts/${_script} failed (${_libs_result}); see its messages above")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/scripts/windows-libs ${HUB_WINDOWS_LIBS_DIR}/.stamp
             ${PROJECT_SOURCE_DIR}/scripts/windows-poppler ${HUB_WINDOWS_LIBS_DIR}/.stamp-poppler)

list(PREPEND CMAKE_FIND_ROOT_PATH ${HUB_WINDOWS_LIBS_DIR})
list(PREPEND CMAKE_PREFIX_PATH ${HUB_WINDOWS_LIBS_DIR})

# Debian's mingw zlib also has an import library; the programs stay static.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Freetype REQUIRED)
# The static FreeType reads gzip-compressed fonts through zlib.
set_property(TARGET Freetype::Freetype APPEND PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
# HarfBuzz's own CMake export names no usable include directory; both
# shaping libraries are taken as plain static libraries.
foreach(_lib harfbuzz fribidi)
  set(_header hb.h)
  if(_lib STREQUAL "fribidi")
    set(_header fribidi.h)
  endif()
  find_path(HUB_${_lib}_INCLUDE ${_header} PATH_SUFFIXES ${_lib} REQUIRED NO_DEFAULT_PATH
            PATHS ${HUB_WINDOWS_LIBS_DIR}/include)
  find_library(HUB_${_lib}_LIB NAMES lib${_lib}.a REQUIRED NO_DEFAULT_PATH
               PATHS ${HUB_WINDOWS_LIBS_DIR}/lib)
  add_library(hub::${_lib} STATIC IMPORTED)
  set_target_properties(hub::${_lib} PROPERTIES IMPORTED_LOCATION ${HUB_${_lib}_LIB}
                        INTERFACE_INCLUDE_DIRECTORIES ${HUB_${_lib}_INCLUDE})
endforeach()
find_package(glfw3 3.3 CONFIG REQUIRED)

# Dear ImGui: the core, std::string input (imgui_stdlib), the FreeType font
# builder (imgui_freetype), and the GLFW and OpenGL 2 backends. Font
# rasterising stays with ImGui's own stb_truetype, as in the Linux build.
set(_imgui ${HUB_WINDOWS_LIBS_DIR}/src/imgui)
add_library(hub_imgui STATIC
  ${_imgui}/imgui.cpp ${_imgui}/imgui_draw.cpp ${_imgui}/imgui_tables.cpp ${_imgui}/imgui_widgets.cpp
  ${_imgui}/misc/cpp/imgui_stdlib.cpp ${_imgui}/misc/freetype/imgui_freetype.cpp
  ${_imgui}/backends/imgui_impl_glfw.cpp ${_imgui}/backends/imgui_impl_opengl2.cpp)
target_include_directories(hub_imgui SYSTEM PUBLIC ${_imgui} ${_imgui}/misc/cpp ${_imgui}/misc/freetype)
# Third-party code, compiled as its authors wrote it.
target_compile_options(hub_imgui PRIVATE -w)
# imm32: ImGui places the input method's window beside the text cursor.
target_link_libraries(hub_imgui PUBLIC glfw Freetype::Freetype opengl32 imm32)
add_library(imgui::imgui ALIAS hub_imgui)

# libmosquitto, static (LIBMOSQUITTO_STATIC: no dllimport), over the static
# OpenSSL; Windows's pthreads are mingw-w64's winpthreads.
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3.0 REQUIRED)
add_library(hub::mosquitto STATIC IMPORTED)
set_target_properties(hub::mosquitto PROPERTIES
  IMPORTED_LOCATION ${HUB_WINDOWS_LIBS_DIR}/lib/libmosquitto.a
  INTERFACE_INCLUDE_DIRECTORIES ${HUB_WINDOWS_LIBS_DIR}/include
  INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ws2_32;crypt32;pthread")

# Poppler's C++ interface over its core, both static (no dllimport); as
# targets, so that the link names each library after those that use it.
add_library(hub::iconv STATIC IMPORTED)
set_target_properties(hub::iconv PROPERTIES IMPORTED_LOCATION ${HUB_WINDOWS_LIBS_DIR}/lib/libiconv.a)
add_library(hub::poppler STATIC IMPORTED)
set_target_properties(hub::poppler PROPERTIES
  IMPORTED_LOCATION ${HUB_WINDOWS_LIBS_DIR}/lib/libpoppler.a
  INTERFACE_LINK_LIBRARIES "Freetype::Freetype;PNG::PNG;JPEG::JPEG;ZLIB::ZLIB")
add_library(hub::poppler-cpp STATIC IMPORTED)
set_target_properties(hub::poppler-cpp PROPERTIES
  IMPORTED_LOCATION ${HUB_WINDOWS_LIBS_DIR}/lib/libpoppler-cpp.a
  INTERFACE_INCLUDE_DIRECTORIES ${HUB_WINDOWS_LIBS_DIR}/include/poppler/cpp
  INTERFACE_COMPILE_DEFINITIONS POPPLER_CPP_STATIC_DEFINE
  INTERFACE_LINK_LIBRARIES "hub::poppler;hub::iconv")
