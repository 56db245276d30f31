; KorvelCloseListedPrograms in an uninstaller (scenarios.nsh): in un.onInit,
; before the window exists (no text, no Cancel), and in the Uninstall
; section, on the uninstaller's InstFiles page or silently (/S). Run
; silently, the installer puts the application (kvnsis_app.exe) into
; $INSTDIR and writes the uninstaller beside itself, so that it can run in
; place (_?=$INSTDIR) and keep its exit code. The uninstaller closes the
; running application with the flow and removes $INSTDIR; it carries its
; own Korvel.dll, so $INSTDIR never holds one. With -DWRONG_DLL (and the
; include pointed at the other architecture's DLL) it runs only the "error"
; case. Writes its checks to uninstall-result.txt beside itself.
;
;   makensis -DARCH=x86|x64 -DBIN=<folder with the helpers>
;            -DWATCHER=<watcher.nsi built> -DOUT=<exe> -DUNINSTALLER=<exe>
;            [-DWRONG_DLL] uninstall.nsi
!include target.nsh
Name "Korvel NSIS uninstaller test"
OutFile "${OUT}"
RequestExecutionLevel user
ShowUninstDetails show

!define HARNESS_UNINSTALLER
!ifdef WRONG_DLL
  !define ERROR_ONLY
!endif
!include harness.nsh
!include Korvel.nsh
!include waiting_text.nsh
!include scenarios.nsh

Page instfiles
UninstPage instfiles

Section
  SetOutPath $INSTDIR
  File "/oname=kvnsis_app.exe" "${BIN}/kv_demo_app.exe"
  WriteUninstaller "${UNINSTALLER}"
SectionEnd

Function un.onInit
  !insertmacro ExtractHelpers
  !insertmacro OpenResult "$EXEDIR\uninstall-result.txt"
  !insertmacro Note "plugins $PLUGINSDIR"
  !insertmacro Note "in un.onInit:"
  !insertmacro FindPage
!ifdef WRONG_DLL
  !insertmacro ExpectMachine other
  !insertmacro ScenarioError
!else
  !insertmacro ExpectMachine own
  !insertmacro ScenarioNoneRunning
  ${If} ${Silent}
    !insertmacro ScenarioCloses "Close kvnsis_f.exe?"
  ${Else}
    !insertmacro ScenarioCloses ""
    !insertmacro ScenarioAnsweredOK
    !insertmacro ScenarioDeclined
  ${EndIf}
  !insertmacro ScenarioIgnores 2
  !insertmacro ScenarioOwnName
  !insertmacro ScenarioStillRunning 400 1
!endif
FunctionEnd

Section Uninstall
  SetAutoClose true
  !insertmacro Note "in the Uninstall section:"
  !insertmacro FindPage
!ifdef WRONG_DLL
  !insertmacro ScenarioError
!else
  !insertmacro ScenarioNoneRunning
  ${If} ${Silent}
    !insertmacro ScenarioCloses "Close kvnsis_f.exe?"
    !insertmacro ScenarioIgnores 2
  ${Else}
    !insertmacro ScenarioCloses ""
    !insertmacro ScenarioAnsweredOK
    !insertmacro ScenarioDeclined
    !insertmacro ScenarioIgnores 3
    !insertmacro ScenarioCancelled
  ${EndIf}
  !insertmacro ScenarioOwnName
  !insertmacro ScenarioStillRunning 400 1

  ; The application, running from $INSTDIR, holds its file until it is
  ; closed.
  !insertmacro StartProgram '"$INSTDIR\kvnsis_app.exe" --window "KvNsisApp:Korvel NSIS app"' $Program
  !insertmacro WaitForWindow "KvNsisApp" "Korvel NSIS app" $0
  ${If} $0 = 0
    !insertmacro Fail "kvnsis_app.exe did not open its window"
  ${EndIf}
  ${KorvelAddToProcessList} "kvnsis_app.exe"
  ${KorvelAddToWindowFilterList} "KvNsisApp" "" 0
  !insertmacro Flow 10 ""
  !insertmacro Expect "the application in $$INSTDIR closes" $0 closed
  !insertmacro WaitForEnd $Program 5000 $0
  !insertmacro Expect "kvnsis_app.exe has ended" $0 ended
  !insertmacro Release $Program
!endif
  SetOutPath $TEMP
  Delete "$INSTDIR\kvnsis_app.exe"
  RMDir $INSTDIR
  ${If} ${FileExists} "$INSTDIR\*.*"
    !insertmacro Fail "$INSTDIR is left"
  ${Else}
    !insertmacro Pass "$$INSTDIR is removed"
  ${EndIf}
SectionEnd

Function un.onUninstSuccess
  !insertmacro CloseResult
FunctionEnd

Function un.onUninstFailed
  !insertmacro Fail "the uninstaller failed"
  !insertmacro CloseResult
FunctionEnd
