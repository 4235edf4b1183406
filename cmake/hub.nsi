; The hub's Windows installer (NSIS 3, a 64-bit installer for a 64-bit
; program). Built by the build's "installer" target (windows-programs.cmake):
;   makensis -DVERSION=... -DHUB_EXE=... -DHUB_CONSOLE_EXE=... -DOUTFILE=... hub.nsi
;
; Installs hub.exe (the windowed program) and hub-console.exe (the same hub
; for a console) under Program Files, a Start-menu shortcut to the window,
; optionally a per-user Run entry ("Start with Windows", on by default), and
; an uninstaller registered in Apps & Features. Silent with /S.
;
; The user's settings (%USERPROFILE%\.zanto_config.json) and fonts
; (%USERPROFILE%\.zanto_fonts) are never touched, by either side.
;
; Installing over a running hub: hub.exe cannot be replaced while it runs.
; The installer asks every hub window to close (as the window's close button
; does) and then checks that the installed programs can be replaced; if one
; still runs (a headless hub), it tells the user and offers to retry, and a
; silent install gives up with status 2, before any file is replaced.

!ifndef VERSION | HUB_EXE | HUB_CONSOLE_EXE | OUTFILE
  !error "define VERSION, HUB_EXE, HUB_CONSOLE_EXE and OUTFILE"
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

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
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

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\hub.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Open ${PRODUCT}"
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
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The Start-menu shortcut opens the window (for every user of the machine).
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\hub.exe" "" "$INSTDIR\hub.exe" 0
  SetShellVarContext current

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\hub.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Per user: the hub runs in the user's session, with the user's settings.
Section "Start with Windows" SecRun
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\hub.exe"'
SectionEnd

; An upgrade without "Start with Windows" takes the earlier entry away.
Section "-RunEntryOff"
  ${IfNot} ${SectionIsSelected} ${SecRun}
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecHub} "The hub and its window, a Start-menu shortcut, and the uninstaller."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecRun} "Start the hub when you sign in to Windows."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  Call un.CloseRunningHub
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  SetShellVarContext current
  Delete "$INSTDIR\hub.exe"
  Delete "$INSTDIR\hub-console.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
