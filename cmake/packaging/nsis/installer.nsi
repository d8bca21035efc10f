; The per-user installer of the Windows program (no administrator rights), built from the
; `cmake --install` folder by cmake/packaging/nsis_installer.cmake:
;   makensis -DKV_CONFIG=<config.nsh> -DKV_FILES=<files.nsh> -DKV_OUTFILE=<setup.exe> installer.nsi
; Words on its command line (the updater writes them; see src/updater/install_rules.h):
;   /S silent, /P passive (progress only, no questions), /R start the program when done,
;   /UPDATE install over the installed version's folder without asking, /ARGS and after it the
;   program's own command line, passed to the program as it is (its own split reads it back).
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "${KV_CONFIG}"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "MUI2.nsh"

!define KV_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${KV_PRODUCT}"
!define KV_UNINSTALLER "uninstall.exe"

Name "${KV_PRODUCT}"
OutFile "${KV_OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${KV_PRODUCT}"
; An installed version's folder wins over the default.
InstallDirRegKey HKCU "${KV_UNINSTALL_KEY}" "InstallLocation"
BrandingText "${KV_PRODUCT} ${KV_VERSION}"
VIProductVersion "${KV_VERSION_QUAD}"
VIAddVersionKey "ProductName" "${KV_PRODUCT}"
VIAddVersionKey "ProductVersion" "${KV_VERSION}"
VIAddVersionKey "FileVersion" "${KV_VERSION}"
VIAddVersionKey "CompanyName" "${KV_PUBLISHER}"
VIAddVersionKey "FileDescription" "${KV_PRODUCT} Setup"
VIAddVersionKey "LegalCopyright" "${KV_PUBLISHER}"

Var Passive
Var RunWhenDone
Var Update
Var ProgramArgs

!define MUI_ICON "${KV_ICON}"
!define MUI_UNICON "${KV_ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenNotAsking
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; $R0 = the position of the first word "/ARGS" in $R1 (a word: at the start or after a blank, and
; at the end or before a blank), or -1. Own arguments holding "/" arrive quoted, so a bare "/ARGS"
; is the updater's.
Function FindArgsWord
  Push $R2
  Push $R3
  Push $R4
  StrLen $R2 $R1
  StrCpy $R0 0
  ${Do}
    ${If} $R0 >= $R2
      StrCpy $R0 -1
      ${Break}
    ${EndIf}
    StrCpy $R3 $R1 5 $R0
    ${If} $R3 S== "/ARGS"
      IntOp $R4 $R0 - 1
      StrCpy $R3 $R1 1 $R4
      ${If} $R0 == 0
      ${OrIf} $R3 == " "
        IntOp $R4 $R0 + 5
        StrCpy $R3 $R1 1 $R4
        ${If} $R3 == ""
        ${OrIf} $R3 == " "
          ${Break}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $R0 $R0 + 1
  ${Loop}
  Pop $R4
  Pop $R3
  Pop $R2
FunctionEnd

; $R0 = 1 when the word $R2 stands among the words in $R1, else 0.
Function HasWord
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  StrCpy $R3 " $R1 "
  StrCpy $R4 " $R2 "
  StrLen $R5 $R4
  StrCpy $R0 0
  StrCpy $R6 0
  ${Do}
    StrCpy $R1 $R3 $R5 $R6
    ${If} $R1 == ""
      ${Break}
    ${EndIf}
    ${If} $R1 S== $R4
      StrCpy $R0 1
      ${Break}
    ${EndIf}
    IntOp $R6 $R6 + 1
  ${Loop}
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
FunctionEnd

!macro KV_WORD word var
  StrCpy $R1 $0
  StrCpy $R2 "${word}"
  Call HasWord
  StrCpy ${var} $R0
!macroend

Function .onInit
  ${GetParameters} $1
  ; The installer's own words come before "/ARGS"; the rest is the program's command line.
  StrCpy $R1 $1
  Call FindArgsWord
  ${If} $R0 < 0
    StrCpy $0 $1
    StrCpy $ProgramArgs ""
  ${Else}
    StrCpy $0 $1 $R0
    IntOp $R0 $R0 + 6
    StrCpy $ProgramArgs $1 "" $R0
  ${EndIf}
  !insertmacro KV_WORD "/P" $Passive
  !insertmacro KV_WORD "/R" $RunWhenDone
  !insertmacro KV_WORD "/UPDATE" $Update
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

; Passive and update runs ask nothing: the folder is the installed (or the default) one.
Function SkipWhenNotAsking
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; The version being replaced may still be ending (the updater exits right after starting this
; installer): wait up to 10 s until its program can be written.
Function WaitForTheProgram
  StrCpy $R0 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${KV_PROGRAM_FILE}"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $R1 "$INSTDIR\${KV_PROGRAM_FILE}" a
    ${IfNot} ${Errors}
      FileClose $R1
      ${Break}
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R0 >= 50
      ${Break}
    ${EndIf}
    Sleep 200
  ${Loop}
FunctionEnd

Section "Install"
  SetShellVarContext current
  ${If} $Update == 1
    Call WaitForTheProgram
  ${EndIf}
  SetOutPath "$INSTDIR"
  !include "${KV_FILES}"
  WriteUninstaller "$INSTDIR\${KV_UNINSTALLER}"

  CreateShortCut "$SMPROGRAMS\${KV_PRODUCT}.lnk" "$INSTDIR\${KV_PROGRAM_FILE}" "" "$INSTDIR\${KV_PROGRAM_FILE}" 0

  !insertmacro KV_REGISTER_SCHEMES

  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "DisplayName" "${KV_PRODUCT}"
  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "DisplayVersion" "${KV_VERSION}"
  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "Publisher" "${KV_PUBLISHER}"
  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${KV_PROGRAM_FILE},0"
  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\${KV_UNINSTALLER}$\""
  WriteRegStr HKCU "${KV_UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\${KV_UNINSTALLER}$\" /S"
  WriteRegDWORD HKCU "${KV_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${KV_UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function .onInstSuccess
  ${If} $RunWhenDone == 1
    ${If} $ProgramArgs == ""
      Exec "$\"$INSTDIR\${KV_PROGRAM_FILE}$\""
    ${Else}
      Exec "$\"$INSTDIR\${KV_PROGRAM_FILE}$\" $ProgramArgs"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro KV_UNREGISTER_SCHEMES
  Delete "$SMPROGRAMS\${KV_PRODUCT}.lnk"
  !include "${KV_FILES}.uninstall"
  Delete "$INSTDIR\${KV_UNINSTALLER}"
  ; Only an empty folder goes: the user may have chosen one that holds other things.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${KV_UNINSTALL_KEY}"
SectionEnd
