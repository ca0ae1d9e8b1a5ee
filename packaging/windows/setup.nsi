; The players' installer: Launcher.exe in a folder of its own, shortcuts, and
; an uninstaller that takes the folder with the game the launcher downloaded.
; scripts/package.sh passes, as -D values (NSIS-escaped):
;   ID       the identity's id (names the Uninstall registry key)
;   TITLE    the window's title (the installer's name, DisplayName)
;   TITLE_UI the same with '&' doubled, for the dialogs' texts
;   FOLDER   the title as a Windows file name (the install folder, shortcuts)
;   VERSION  the launcher's version, e.g. 1.0.0
;   PROGRAM  Launcher.exe to install; ICON its .ico; OUTFILE the setup to write
; The installer needs no administrator rights: a per-user folder, shortcuts
; and registry key. Launcher.exe's own manifest still asks for them at each
; start when the studio builds it so (LAUNCHER_ELEVATE).
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${ID}"

Name "${TITLE}" "${TITLE_UI}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${FOLDER}"
; A new version goes where the last one is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${TITLE} ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE LeaveFolderPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartLauncher
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

; Appends the folder's name to $INSTDIR unless it ends with it already, so
; that a pick like Documents gets a folder of its own.
Function AppendFolderName
  StrCpy $0 "$INSTDIR" "" -1
  ${If} $0 == "\"
    StrCpy $INSTDIR "$INSTDIR" -1
  ${EndIf}
  ${GetFileName} "$INSTDIR" $0
  ${If} $0 != "${FOLDER}"
    StrCpy $INSTDIR "$INSTDIR\${FOLDER}"
  ${EndIf}
FunctionEnd

; $0 = 1 when $INSTDIR is new, empty or an earlier install of ours; the
; uninstaller removes the folder whole, so it must never be one that held
; anything else.
Function CheckFolderIsOurs
  StrCpy $0 1
  ${DirState} "$INSTDIR" $1
  ${If} $1 == 1
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    ${OrIfNot} ${FileExists} "$INSTDIR\Launcher.exe"
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
FunctionEnd

Function LeaveFolderPage
  Call AppendFolderName
  Call CheckFolderIsOurs
  ${If} $0 != 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "A pasta $INSTDIR já existe e tem outros arquivos. Escolha outra pasta."
    Abort
  ${EndIf}
FunctionEnd

; Through the shell, which asks for administrator rights when Launcher.exe's
; manifest wants them (a plain Exec would fail there).
Function StartLauncher
  SetOutPath "$INSTDIR"
  ExecShell "open" "$INSTDIR\Launcher.exe"
FunctionEnd

Section
  ; A silent install (/S /D=...) passes no folder page.
  Call AppendFolderName
  Call CheckFolderIsOurs
  ${If} $0 != 1
    DetailPrint "A pasta $INSTDIR já existe e tem outros arquivos."
    SetErrorLevel 2
    Abort
  ${EndIf}
  ; The working folder of the shortcuts, too.
  SetOutPath "$INSTDIR"
  File "/oname=Launcher.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${FOLDER}.lnk" "$INSTDIR\Launcher.exe"
  CreateShortCut "$DESKTOP\${FOLDER}.lnk" "$INSTDIR\Launcher.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Launcher.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${FOLDER}.lnk"
  Delete "$DESKTOP\${FOLDER}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Safe to remove whole: $INSTDIR is the uninstaller's own folder, which
  ; the installer made for the launcher alone (its name appended to the
  ; player's pick, never a folder that held other files); what is in it is
  ; the game the launcher downloaded. A folder renamed since loses only our
  ; own files.
  ${GetFileName} "$INSTDIR" $0
  ${If} $0 == "${FOLDER}"
    RMDir /r "$INSTDIR"
  ${Else}
    Delete "$INSTDIR\Launcher.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
