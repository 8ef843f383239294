; The Stepquill installer, made by build.sh (which passes VERSION, LISTS, ICON, MAIN_PROGRAM,
; OUTFILE and COMPRESSION). Installs for every user into Program Files with a Start menu folder and an entry in
; the installed programs. Its uninstaller removes each file it installed by name and a folder
; only once it is empty, so nothing else survives by accident: the user's sessions, guides and
; settings live in the user's own folders and are never touched, and a file someone put into
; the install folder (a Whisper model in share\stepquill\models) stays with its folders.
; /S installs (or uninstalls) silently; /D=<folder>, last on the command line, picks the folder.
; A 64-bit installer, as the programs are: it sees the 64-bit Program Files and registry as they
; do (and runs where only 64-bit programs can, as under Debian's Wine).
Target amd64-unicode
!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Stepquill"
!define MENU_FOLDER "$SMPROGRAMS\Stepquill"

Name "Stepquill"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Stepquill"
RequestExecutionLevel admin
; COMPRESSION (from build.sh): lzma for an installer that ships; the test runs, which build one
; in every run and only install it, take zlib, many times faster to make.
!if "${COMPRESSION}" == "lzma"
  SetCompressor /SOLID lzma
!else if "${COMPRESSION}" == "zlib"
  SetCompressor zlib
!else
  !error "COMPRESSION is lzma or zlib, not ${COMPRESSION}"
!endif
BrandingText "Stepquill ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Stepquill"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Stepquill installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "The Stepquill authors; the libraries' licences are in its licences folder"

Function .onInit
  SetShellVarContext all
FunctionEnd

Section "Stepquill"
  !include "${LISTS}/install.nsh"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "${MENU_FOLDER}"
  ; Started in the install folder, where the programs' resources are found.
  SetOutPath "$INSTDIR\bin"
  CreateShortcut "${MENU_FOLDER}\Stepquill.lnk" "$INSTDIR\bin\${MAIN_PROGRAM}" "" "$INSTDIR\share\stepquill\assets\icon.ico"
  CreateShortcut "${MENU_FOLDER}\Uninstall Stepquill.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Stepquill"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Stepquill"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\share\stepquill\assets\icon.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  ; Out of the folder being emptied, or it could not be removed.
  SetOutPath "$TEMP"
  !include "${LISTS}/uninstall.nsh"
  Delete "${MENU_FOLDER}\Stepquill.lnk"
  Delete "${MENU_FOLDER}\Uninstall Stepquill.lnk"
  RMDir "${MENU_FOLDER}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Last, so that a finished uninstall is one whose entry is gone.
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
