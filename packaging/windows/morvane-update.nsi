; The Windows installer: both programs in Program Files, a Start-menu entry for
; the window, and an uninstaller that Add/Remove Programs knows about.
; Built by the windows-installer target, which passes every !define below.
;   makensis -DVERSION=2.16 -DVERSION_QUAD=2.16.0.0 -DCLI_EXE=... -DGUI_EXE=...
;            -DUNINSTALL_EXE=... -DICON=... -DOUTFILE=... [-DSIGN=...] morvane-update.nsi
; The uninstaller this script writes is uninstall-core.exe. What the uninstall
; key and the Start menu name is UNINSTALL_EXE, installed as uninstall.exe
; (src/uninstall/windows): it runs uninstall-core.exe in place (_?=), waits for
; it and passes its exit code on, then removes itself and the folder. Run any
; other way, uninstall-core.exe would copy itself to %TEMP%, start the copy and
; return at once, telling its caller nothing.
; SIGN, given only when the build signs, is a command that signs the file %1
; stands for in place.

!ifndef VERSION | VERSION_QUAD | CLI_EXE | GUI_EXE | UNINSTALL_EXE | ICON | OUTFILE
  !error "VERSION, VERSION_QUAD, CLI_EXE, GUI_EXE, UNINSTALL_EXE, ICON and OUTFILE must be given with -D"
!endif

; The uninstaller is signed before it is packed, since the setup writes it out
; as it is; the setup once it is whole. A failed signing fails the build.
!ifdef SIGN
  !uninstfinalize '${SIGN}' = 0
  !finalize '${SIGN}' = 0
!endif

Unicode true
; The programs are x64: so is the installer, which then sees the 64-bit Program
; Files and registry natively, with no WOW64 redirection to undo.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define PRODUCT "Morvane Update"
!define PUBLISHER "Morvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An update goes where the last install went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "2026 The ${PRODUCT} developers"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The window speaks these; the setup follows the user's interface language.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "TradChinese"
!include "messages.nsh"

Function .onInit
  SetRegView 64
  SetShellVarContext all
  Call RefuseDowngrade
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; Exit codes besides NSIS's own (1 cancelled by the user, 2 stopped by the script),
; for whoever runs the setup or the uninstaller silently.
!define EXIT_IN_USE 3      ; a program was running from the folder, or held by another: nothing changed
!define EXIT_DOWNGRADE 4   ; a newer version is installed: nothing changed
!define EXIT_FILES_LEFT 5  ; a program file could not be written or removed

; One program into $OUTDIR, with the error flag checked: a file not written
; ends the setup before the Add/Remove entry claims the new version.
!macro INSTALL_FILE name source
  ClearErrors
  File "/oname=${name}" "${source}"
  ${If} ${Errors}
    StrCpy $0 "$OUTDIR\${name}"
    MessageBox MB_OK|MB_ICONSTOP "$(MSG_NOT_REPLACED)" /SD IDOK
    Abort
  ${EndIf}
!macroend

; One file deleted, and looked for afterwards: one still there ends the
; uninstall before anything that would leave it with no way to remove it.
!macro REMOVE_FILE path
  Delete "${path}"
  ${If} ${FileExists} "${path}"
    StrCpy $0 "${path}"
    MessageBox MB_OK|MB_ICONSTOP "$(MSG_FILES_LEFT)" /SD IDOK
    Abort
  ${EndIf}
!macroend

; Pops a path; pushes 1 when the file is there and cannot be opened for writing.
; Windows keeps a running program's .exe open shared for reading and deleting
; only, so the open fails while the window or a command line runs from it, and
; while another program reads it without sharing it for writing: either way it
; could be neither replaced nor deleted. A read-only file would fail the open
; too, with nothing holding it: the file is about to be replaced or deleted,
; which File and Delete do through the attribute anyway, so it is cleared first.
!macro IS_HELD_FUNCTION un
Function ${un}IsHeld
  Exch $0
  Push $1
  StrCpy $1 0
  ${If} ${FileExists} $0
    SetFileAttributes $0 NORMAL
    ClearErrors
    ; "a" opens what is there without truncating it.
    FileOpen $0 $0 a
    ${If} ${Errors}
      StrCpy $1 1
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro IS_HELD_FUNCTION ""
!insertmacro IS_HELD_FUNCTION "un."

; Before anything in $INSTDIR is written or deleted: while one of our programs
; runs from there, the user is asked to close it, and Retry looks again. Cancel,
; and a silent run, stop the setup with nothing changed: Windows would neither
; replace nor delete a running .exe.
!macro CLOSE_PROGRAMS_FUNCTION un
Function ${un}ClosePrograms
  Push $0
  Push $1
  ${Do}
    ; $1: the programs found in use, one a line, as MSG_PROGRAMS_IN_USE shows them.
    StrCpy $1 ""
    Push "$INSTDIR\morvane-update-gui.exe"
    Call ${un}IsHeld
    Pop $0
    ${If} $0 == 1
      StrCpy $1 "$1morvane-update-gui.exe$\r$\n"
    ${EndIf}
    Push "$INSTDIR\morvane-update.exe"
    Call ${un}IsHeld
    Pop $0
    ${If} $0 == 1
      StrCpy $1 "$1morvane-update.exe$\r$\n"
    ${EndIf}
    ${If} $1 == ""
      ${Break}
    ${EndIf}
    ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(MSG_PROGRAMS_IN_USE)" /SD IDCANCEL IDRETRY`
      SetErrorLevel ${EXIT_IN_USE}
      Abort
    ${EndIf}
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_PROGRAMS_FUNCTION ""
!insertmacro CLOSE_PROGRAMS_FUNCTION "un."

; Pops a dotted version and pushes its first part as a number (leading zeros
; dropped: NSIS reads "09" as octal), then the rest after the first dot.
Function VersionHead
  Exch $0
  Push $1
  Push $2
  StrCpy $1 0
  ${Do}
    StrCpy $2 $0 1 $1
    ${If} $2 == ""
    ${OrIf} $2 == "."
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy $2 $0 $1
  IntOp $1 $1 + 1
  StrCpy $0 $0 "" $1
  ${Do}
    StrCpy $1 $2 1
    ${If} $1 != "0"
      ${Break}
    ${EndIf}
    StrCpy $2 $2 "" 1
  ${Loop}
  IntOp $2 $2 + 0
  ; Stack: the number on top of the rest.
  Exch $2
  Exch 2
  Exch $0
  Exch
  Pop $1
  Exch
FunctionEnd

; Push A, push B; pops -1, 0 or 1 as version A is below, equal to or above B,
; part by part as numbers (2.9 is below 2.16; a missing part counts as 0).
Function CompareVersions
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $4
  StrCpy $4 0
  ${DoWhile} $4 == 0
    ${If} $0 == ""
    ${AndIf} $1 == ""
      ${Break}
    ${EndIf}
    Push $0
    Call VersionHead
    Pop $2
    Pop $0
    Push $1
    Call VersionHead
    Pop $3
    Pop $1
    ${If} $2 < $3
      StrCpy $4 -1
    ${ElseIf} $2 > $3
      StrCpy $4 1
    ${EndIf}
  ${Loop}
  StrCpy $0 $4
  Pop $4
  Pop $3
  Pop $2
  Exch $0
  Exch
  Pop $1
FunctionEnd

; Installing over a newer version asks first; silently it is refused unless the
; command line says /ALLOWDOWNGRADE. The same version again is a repair.
Function RefuseDowngrade
  Push $0
  Push $1
  ; $0: the installed version, as MSG_DOWNGRADE shows it.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    Push $0
    Push "${VERSION}"
    Call CompareVersions
    Pop $1
    ${If} $1 > 0
      ${GetParameters} $1
      ClearErrors
      ${GetOptions} $1 "/ALLOWDOWNGRADE" $1
      ${If} ${Errors}
        ${IfNot} ${Cmd} `MessageBox MB_YESNO|MB_ICONQUESTION "$(MSG_DOWNGRADE)" /SD IDNO IDYES`
          SetErrorLevel ${EXIT_DOWNGRADE}
          Abort
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; The Add/Remove entry, which says which version is installed, comes only
; after both programs were written.
Section "-Programs" SecPrograms
  Call ClosePrograms
  ; Whatever stops the setup from here on leaves a file unwritten.
  SetErrorLevel ${EXIT_FILES_LEFT}
  SetOverwrite on
  ; A file that cannot be written is retried or ends the setup, never skipped.
  AllowSkipFiles off
  SetOutPath "$INSTDIR"
  !insertmacro INSTALL_FILE "morvane-update.exe" "${CLI_EXE}"
  !insertmacro INSTALL_FILE "morvane-update-gui.exe" "${GUI_EXE}"
  !insertmacro INSTALL_FILE "uninstall.exe" "${UNINSTALL_EXE}"
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall-core.exe"
  ${If} ${Errors}
    StrCpy $0 "$INSTDIR\uninstall-core.exe"
    MessageBox MB_OK|MB_ICONSTOP "$(MSG_NOT_REPLACED)" /SD IDOK
    Abort
  ${EndIf}

  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_FOLDER}\${PRODUCT}.lnk" "$INSTDIR\morvane-update-gui.exe"
  CreateShortcut "${MENU_FOLDER}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\morvane-update-gui.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; Both wait for the removal and end with its exit code (0, 1, 3 or 5), so a
  ; deployment tool that runs one learns what happened; a switch added after
  ; the plain one (/S) is handed on.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${SecPrograms} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  SetErrorLevel 0
SectionEnd

; Only what the installer put there: a folder chosen with /D may hold more, and
; each user's update log in %LOCALAPPDATA% is theirs to keep. The shortcuts and
; the Add/Remove entry go last, once the programs are gone: while one is left,
; they and the uninstaller stay, so that it can still be removed.
Section "Uninstall"
  Call un.ClosePrograms
  SetErrorLevel ${EXIT_FILES_LEFT}
  !insertmacro REMOVE_FILE "$INSTDIR\morvane-update.exe"
  !insertmacro REMOVE_FILE "$INSTDIR\morvane-update-gui.exe"
  ; Run in place (_?=), by uninstall.exe, the uninstaller and uninstall.exe are
  ; that caller's to delete once this has ended, and so is the folder.
  ${If} $EXEPATH != "$INSTDIR\uninstall-core.exe"
    !insertmacro REMOVE_FILE "$INSTDIR\uninstall.exe"
    !insertmacro REMOVE_FILE "$INSTDIR\uninstall-core.exe"
    RMDir "$INSTDIR"
  ${EndIf}

  Delete "${MENU_FOLDER}\${PRODUCT}.lnk"
  Delete "${MENU_FOLDER}\Uninstall ${PRODUCT}.lnk"
  RMDir "${MENU_FOLDER}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  SetErrorLevel 0
SectionEnd
