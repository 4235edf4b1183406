; The hub's Windows installer (NSIS 3, a 64-bit installer for a 64-bit
; program). Built by the build's "installer" target (windows-programs.cmake):
;   makensis -DVERSION=... -DHUB_EXE=... -DHUB_CONSOLE_EXE=... -DHUB_ICON=...
;            -DOUTFILE=... hub.nsi
;
; Installs hub.exe (the windowed program) and hub-console.exe (the same hub
; for a console), a Start-menu shortcut to the window, optionally a Run
; entry ("Start with Windows", on by default), and an uninstaller registered
; in Apps & Features; installer, uninstaller, programs and shortcut show the
; hub's own icon.
;
; Two install modes (MultiUser.nsh): for all users (per machine, the default
; when the installer runs elevated) under Program Files, with the shortcut,
; the Run entry and the uninstall entry under HKLM, so that the hub starts
; for whoever signs in, not only for the administrator who elevated the
; installer; or for the current user only (the default without
; administrator rights) under %LOCALAPPDATA%\Programs, all of it under
; HKCU. The command line chooses with /AllUsers or /CurrentUser; the
; installer's page otherwise. /NoAutostart leaves "Start with Windows" off
; (for a silent install, /S). The uninstaller removes what its mode wrote,
; and in the all-users mode also the per-user Run entry that versions
; before the modes wrote for the installing administrator.
;
; The user's settings (%USERPROFILE%\.zanto_config.json) and fonts
; (%USERPROFILE%\.zanto_fonts) are never touched, by either side.
;
; Installing over a running hub: hub.exe cannot be replaced while it runs.
; The installer asks every hub window to close (as the window's close button
; does) and then checks that the installed programs can be replaced; if one
; still runs (a headless hub), it tells the user and offers to retry, and a
; silent install gives up with status 2, before any file is replaced.

!ifndef VERSION | HUB_EXE | HUB_CONSOLE_EXE | HUB_ICON | HUB_DOCS | OUTFILE
  !error "define VERSION, HUB_EXE, HUB_CONSOLE_EXE, HUB_ICON, HUB_DOCS and OUTFILE"
!endif

Target amd64-unicode
Unicode true

!define PRODUCT "Varend Hub"
!define PUBLISHER "Varend"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VarendHub"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The window's class (GLFW 3.3 names every window class so) and title.
!define WINDOW_CLASS "GLFW30"
!define WINDOW_TITLE "Varend Hub"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
; An earlier installation decides the mode and the folder of the next one.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"

!include "MultiUser.nsh"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"
!include "Sections.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${HUB_ICON}"
!define MUI_UNICON "${HUB_ICON}"
!define MUI_ABORTWARNING
; Ticked by default; the hub starts as the signed-in user, not as the
; administrator the installer may run as (StartHub).
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartHub
!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Waits until PROGRAM in the install directory, if there, can be replaced:
; while it runs, asks the user to close it. A silent run, or the user,
; cancelling ends the installer with status 2.
!macro WaitReplaceable PROGRAM
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $3 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $3
      ${Break}
    ${EndIf}
    ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} (${PROGRAM}) is running. Close it (also a hub running without its window), then choose Retry." /SD IDCANCEL IDRETRY`
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${Loop}
!macroend

; Asks every hub window to close and waits up to 10 s for them to go; then
; waits until the installed programs can be replaced.
!macro CloseRunningHub UN
Function ${UN}CloseRunningHub
  StrCpy $1 0
  ${Do}
    FindWindow $0 "${WINDOW_CLASS}" "${WINDOW_TITLE}"
    ${If} $0 = 0
    ${OrIf} $1 >= 100
      ${Break}
    ${EndIf}
    ${If} $1 = 0
      DetailPrint "Closing the running ${PRODUCT}..."
    ${EndIf}
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
  !insertmacro WaitReplaceable hub.exe
  !insertmacro WaitReplaceable hub-console.exe
FunctionEnd
!macroend
!insertmacro CloseRunningHub ""
!insertmacro CloseRunningHub "un."

Section "${PRODUCT}" SecHub
  SectionIn RO
  Call CloseRunningHub
  SetOutPath "$INSTDIR"
  File "/oname=hub.exe" "${HUB_EXE}"
  File "/oname=hub-console.exe" "${HUB_CONSOLE_EXE}"
  ; The API's documents, for the web service's developers.
  SetOutPath "$INSTDIR\docs"
  File "${HUB_DOCS}/openapi.yaml"
  File "${HUB_DOCS}/asyncapi.yaml"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The Start-menu shortcut opens the window: every user's Start menu, or
  ; this user's (the install mode has set the shell context).
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\hub.exe" "" "$INSTDIR\hub.exe" 0

  ; SHCTX: HKLM for all users, HKCU for the current user only.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\hub.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; The hub runs in the session of whoever signs in, with that user's
; settings: for all users from HKLM's Run key, else from this user's.
Section "Start with Windows" SecRun
  WriteRegStr SHCTX "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\hub.exe"'
SectionEnd

; The per-user entry of versions before the install modes (written for the
; administrator who ran the installer) goes in the all-users mode; an
; upgrade without "Start with Windows" takes the earlier entry away.
Section "-RunEntries"
  ${If} $MultiUser.InstallMode == "AllUsers"
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecRun}
    DeleteRegValue SHCTX "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecHub} "The hub and its window, a Start-menu shortcut, and the uninstaller."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecRun} "Start the hub when you sign in to Windows."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  Call un.CloseRunningHub
  DeleteRegValue SHCTX "${RUN_KEY}" "${PRODUCT}"
  ${If} $MultiUser.InstallMode == "AllUsers"
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\hub.exe"
  Delete "$INSTDIR\hub-console.exe"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$INSTDIR\docs\openapi.yaml"
  Delete "$INSTDIR\docs\asyncapi.yaml"
  RMDir "$INSTDIR\docs"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

; The finish page's "Start Varend Hub": through Explorer, which starts it
; as the signed-in user and unelevated, in that user's session.
Function StartHub
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\hub.exe"'
FunctionEnd

Function .onInit
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NoAutostart" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecRun}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd
