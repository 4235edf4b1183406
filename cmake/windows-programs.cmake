# The Windows programs and their installer (read by the top CMakeLists.txt
# after the hub target exists).
#
# With the window, the program comes twice from the same sources:
# - hub.exe, a windowed program (GUI subsystem): started from Explorer, a
#   shortcut or the Run key it opens its window and no console; started with
#   -show-gui=false (a scheduled task) it serves without any window.
# - hub-console.exe, a console program: the headless hub for a console. The
#   console waits for it, shows its log lines, and Ctrl+C or closing the
#   console ends it.
# A single windowed program that attaches to its parent's console would
# leave the shell at its prompt while the hub runs (the shell does not wait
# for a windowed program), so log lines and the shell's own input would mix
# and the exit status would be lost.
if(HUB_GUI)
  set_target_properties(hub PROPERTIES WIN32_EXECUTABLE ON)
  add_executable(hub-console src/main.cpp)
  target_link_libraries(hub-console PRIVATE hub_core)
endif()

# The hub's icon: the Debian package's PNGs (packaging/icons) packed into one
# .ico by icotool (icoutils), the 256-pixel one kept as PNG. It is the first
# icon resource of hub.exe and hub-console.exe (what Explorer, the taskbar
# and the Start-menu shortcut show) and the installer's and uninstaller's
# icon.
find_program(ICOTOOL icotool REQUIRED)
set(HUB_ICON ${CMAKE_BINARY_DIR}/hub.ico)
set(_icon_dir ${PROJECT_SOURCE_DIR}/packaging/icons)
set(_icon_pngs)
foreach(_size 16 24 32 48 64 128)
  list(APPEND _icon_pngs ${_icon_dir}/varend-hub-${_size}.png)
endforeach()
add_custom_command(
  OUTPUT ${HUB_ICON}
  COMMAND ${ICOTOOL} -c -o ${HUB_ICON} ${_icon_pngs} -r ${_icon_dir}/varend-hub-256.png
  DEPENDS ${_icon_pngs} ${_icon_dir}/varend-hub-256.png
  COMMENT "Packing the icon hub.ico"
  VERBATIM)
enable_language(RC)
set(_icon_rc ${CMAKE_BINARY_DIR}/hub_icon.rc)
file(CONFIGURE OUTPUT ${_icon_rc} CONTENT "1 ICON \"${HUB_ICON}\"\n")
set_source_files_properties(${_icon_rc} PROPERTIES OBJECT_DEPENDS ${HUB_ICON})
target_sources(hub PRIVATE ${_icon_rc})
if(TARGET hub-console)
  target_sources(hub-console PRIVATE ${_icon_rc})
endif()

# The installer, hub-setup-<version>.exe, made with NSIS (cmake/hub.nsi).
set(HUB_VERSION "${PROJECT_VERSION}")
find_program(MAKENSIS makensis)
if(HUB_GUI AND MAKENSIS)
  set(HUB_INSTALLER ${CMAKE_BINARY_DIR}/hub-setup-${HUB_VERSION}.exe)
  add_custom_command(
    OUTPUT ${HUB_INSTALLER}
    COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8
            -DVERSION=${HUB_VERSION}
            -DHUB_EXE=$<TARGET_FILE:hub>
            -DHUB_CONSOLE_EXE=$<TARGET_FILE:hub-console>
            -DHUB_ICON=${HUB_ICON}
            -DHUB_DOCS=${PROJECT_SOURCE_DIR}/docs
            -DOUTFILE=${HUB_INSTALLER}
            ${CMAKE_CURRENT_LIST_DIR}/hub.nsi
    DEPENDS hub hub-console ${HUB_ICON} ${CMAKE_CURRENT_LIST_DIR}/hub.nsi
            ${PROJECT_SOURCE_DIR}/docs/openapi.yaml ${PROJECT_SOURCE_DIR}/docs/asyncapi.yaml
    COMMENT "Building the installer hub-setup-${HUB_VERSION}.exe"
    VERBATIM)
  add_custom_target(installer ALL DEPENDS ${HUB_INSTALLER})
endif()
