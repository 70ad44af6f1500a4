; The Windows installer of VarnelService: the program and its clean-up batch
; file under %ProgramFiles(x86)%\Morva\VarnelService, started at the logon of
; any user with highest privileges (a scheduled task: the service needs the
; user's desktop), and an uninstaller. The log and the data folder under the
; users' application data are left alone by both.
;
; Defines given by build-installer.sh: VERSION (1.0.0), FILE_VERSION (1.0.0.0),
; EXE and BAT (the files to install), OUTFILE.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh

!define TASK_NAME "VarnelService"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VarnelService"

Name "VarnelService ${VERSION}"
OutFile "${OUTFILE}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "VarnelService"
VIAddVersionKey /LANG=0 "CompanyName" "Morva"
VIAddVersionKey /LANG=0 "FileDescription" "VarnelService Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ; $PROGRAMFILES32 is the 64-bit folder in a 64-bit installer: ask Windows.
  ${If} $INSTDIR == ""
    ReadEnvStr $0 "ProgramFiles(x86)"
    ${If} $0 == ""
      StrCpy $0 "$PROGRAMFILES"
    ${EndIf}
    StrCpy $INSTDIR "$0\Morva\VarnelService"
  ${EndIf}
FunctionEnd

; A running copy keeps its executable open; end it before replacing or removing.
!macro StopService
  nsExec::ExecToLog '"$SYSDIR\taskkill.exe" /F /IM VarnelService.exe'
  Pop $0
  Sleep 500
!macroend

Section "VarnelService"
  !insertmacro StopService
  SetOutPath "$INSTDIR"
  File "/oname=VarnelService.exe" "${EXE}"
  File "/oname=cleanGarbage.bat" "${BAT}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The task: at every user's logon, highest privileges, in the install
  ; folder, whose cleanGarbage.bat the service looks for in its current
  ; directory. schtasks reads the definition as UTF-16.
  InitPluginsDir
  FileOpen $1 "$PLUGINSDIR\task.xml" w
  FileWriteUTF16LE /BOM $1 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
  FileWriteUTF16LE $1 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
  FileWriteUTF16LE $1 '  <RegistrationInfo><Author>Morva</Author><Description>VarnelService</Description></RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $1 '  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>$\r$\n'
  FileWriteUTF16LE $1 '  <Principals><Principal id="Author"><GroupId>S-1-5-32-545</GroupId><RunLevel>HighestAvailable</RunLevel></Principal></Principals>$\r$\n'
  FileWriteUTF16LE $1 '  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy><DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><ExecutionTimeLimit>PT0S</ExecutionTimeLimit><Enabled>true</Enabled></Settings>$\r$\n'
  FileWriteUTF16LE $1 '  <Actions Context="Author"><Exec><Command>"$INSTDIR\VarnelService.exe"</Command><WorkingDirectory>$INSTDIR</WorkingDirectory></Exec></Actions>$\r$\n'
  FileWriteUTF16LE $1 '</Task>$\r$\n'
  FileClose $1
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Create /F /TN "${TASK_NAME}" /XML "$PLUGINSDIR\task.xml"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "The logon task could not be registered (schtasks: $0)"
    SetErrorLevel 2
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "VarnelService"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Morva"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; Started now, in its folder (the current directory Exec gives it), so the
  ; panel need not wait for the next logon.
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\VarnelService.exe"'
SectionEnd

Section "Uninstall"
  !insertmacro StopService
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Delete /F /TN "${TASK_NAME}"'
  Pop $0
  Delete "$INSTDIR\VarnelService.exe"
  Delete "$INSTDIR\cleanGarbage.bat"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  ; The maker's folder goes only when nothing else of the maker is in it.
  RMDir "$INSTDIR\.."
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
