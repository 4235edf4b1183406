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
            -DOUTFILE=${HUB_INSTALLER}
            ${CMAKE_CURRENT_LIST_DIR}/hub.nsi
    DEPENDS hub hub-console ${CMAKE_CURRENT_LIST_DIR}/hub.nsi
    COMMENT "Building the installer hub-setup-${HUB_VERSION}.exe"
    VERBATIM)
  add_custom_target(installer ALL DEPENDS ${HUB_INSTALLER})
endif()
