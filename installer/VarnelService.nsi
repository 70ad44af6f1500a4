; The Windows installer of VarnelService: the program, its clean-up batch
; file and the local client under %ProgramFiles(x86)%\Morva\VarnelService (or
; where the last install went), started at the logon of any user with highest
; privileges and again after a crash (a scheduled task: the service needs the
; user's desktop), and an uninstaller. The log and the data folder under the
; users' application data are left alone by both.
;
; Exit codes (docs/operations.md): 0 installed; 1 cancelled by the user;
; 2 installed, but the logon task could not be registered; 3 refused: a newer
; version is installed (/FORCE installs it all the same); 4 refused: not run
; by an administrator.
;
; Defines given by build-installer.sh: VERSION (1.0.0), FILE_VERSION (1.0.0.0),
; EXE, CLIENT and BAT (the files to install), OUTFILE.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define TASK_NAME "VarnelService"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VarnelService"

Name "VarnelService ${VERSION}"
; An upgrade goes where the last install went (a /D= given still wins).
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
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

!define EXIT_NEWER_INSTALLED 3
!define EXIT_NOT_ADMIN 4

Function .onInit
  ; The manifest asks for elevation; a Windows that did not give it (UAC off
  ; and a standard user) would otherwise fail half-way through.
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_OK|MB_ICONSTOP "VarnelService Setup must be run by an administrator." /SD IDOK
    SetErrorLevel ${EXIT_NOT_ADMIN}
    Quit
  ${EndIf}

  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "${VERSION}" "$0" $1
    ${If} $1 == 2
      ${GetParameters} $2
      ClearErrors
      ${GetOptions} $2 "/FORCE" $3
      ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "VarnelService $0 is installed, newer than this setup's ${VERSION}; nothing was changed. Run the setup with /FORCE to install ${VERSION} all the same." /SD IDOK
        SetErrorLevel ${EXIT_NEWER_INSTALLED}
        Quit
      ${EndIf}
    ${EndIf}
  ${EndIf}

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
  File "/oname=varnel-client.exe" "${CLIENT}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The task: at every user's logon, highest privileges, in the install
  ; folder, whose cleanGarbage.bat the service looks for in its current
  ; directory; after a failure (a crash ends the process with a non-zero
  ; code) it is started again a minute later, up to 255 times (the most the
  ; schema allows). Normal ends exit 0: a second instance, the hand-over to
  ; the updater. schtasks reads the definition as UTF-16.
  ; The definition stays in the install folder, so the task can be registered
  ; again without the setup (schtasks /Create /F /TN VarnelService /XML ...).
  FileOpen $1 "$INSTDIR\VarnelService.task.xml" w
  FileWriteUTF16LE /BOM $1 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
  FileWriteUTF16LE $1 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
  FileWriteUTF16LE $1 '  <RegistrationInfo><Author>Morva</Author><Description>VarnelService</Description></RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $1 '  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>$\r$\n'
  FileWriteUTF16LE $1 '  <Principals><Principal id="Author"><GroupId>S-1-5-32-545</GroupId><RunLevel>HighestAvailable</RunLevel></Principal></Principals>$\r$\n'
  FileWriteUTF16LE $1 '  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy><DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><ExecutionTimeLimit>PT0S</ExecutionTimeLimit><RestartOnFailure><Interval>PT1M</Interval><Count>255</Count></RestartOnFailure><Enabled>true</Enabled></Settings>$\r$\n'
  FileWriteUTF16LE $1 '  <Actions Context="Author"><Exec><Command>"$INSTDIR\VarnelService.exe"</Command><WorkingDirectory>$INSTDIR</WorkingDirectory></Exec></Actions>$\r$\n'
  FileWriteUTF16LE $1 '</Task>$\r$\n'
  FileClose $1
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Create /F /TN "${TASK_NAME}" /XML "$INSTDIR\VarnelService.task.xml"'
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
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\VarnelService.exe",0'
  ; Kilobytes, as Programs and Features shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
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
  Delete "$INSTDIR\varnel-client.exe"
  Delete "$INSTDIR\VarnelService.task.xml"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  ; The maker's folder goes only when nothing else of the maker is in it.
  RMDir "$INSTDIR\.."
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
