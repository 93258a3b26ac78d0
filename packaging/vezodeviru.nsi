; The Windows installer, made by scripts/build-windows with Debian's makensis:
;   makensis -DVERSION=x.y.z -DSOURCE=<program folder> -DOUTFILE=<setup.exe> vezodeviru.nsi
; SOURCE also holds uninstall-files.nsh, the list of what the uninstaller removes: the installed
; files only, so anything else in the folder survives, as do the per-user settings in
; %APPDATA%\Vezodeviru and %LOCALAPPDATA%\Vezodeviru. /S installs and uninstalls silently.
; The program is 64-bit only, and so is the installer (it also runs under a 64-bit-only wine).
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"

!define APP "Vezodeviru"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
!define MUI_ICON "${SOURCE}\vezodeviru.ico"
!define MUI_UNICON "${SOURCE}\vezodeviru.ico"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Install"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r /x "uninstall-files.nsh" "${SOURCE}\*.*"
  ; Marks the folder as installed: the program keeps its settings, work folders and logs per
  ; user instead of in the (shared, usually read-only) program folder.
  FileOpen $0 "$INSTDIR\installed-by-package" w
  FileWrite $0 "Installed by the setup program: settings, work folders and logs are kept per user$\r$\n"
  FileWrite $0 "in %APPDATA%\Vezodeviru and %LOCALAPPDATA%\Vezodeviru.$\r$\n"
  FileClose $0
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${APP}"
  CreateShortcut "$SMPROGRAMS\${APP}\${APP}.lnk" "$INSTDIR\Vezodeviru.exe" "" "$INSTDIR\vezodeviru.ico"
  CreateShortcut "$SMPROGRAMS\${APP}\User Guide.lnk" "$INSTDIR\User Guide.pdf"
  CreateShortcut "$SMPROGRAMS\${APP}\Uninstall ${APP}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orvanta"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vezodeviru.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  !include "${SOURCE}\uninstall-files.nsh"
  Delete "$INSTDIR\installed-by-package"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APP}\${APP}.lnk"
  Delete "$SMPROGRAMS\${APP}\User Guide.lnk"
  Delete "$SMPROGRAMS\${APP}\Uninstall ${APP}.lnk"
  RMDir "$SMPROGRAMS\${APP}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
