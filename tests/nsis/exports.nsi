; Drives every export of Korvel.dll through the System plug-in, run silently
; (/S), against helper processes it starts itself. Writes its checks to
; exports-result.txt beside itself.
;
;   makensis -DARCH=x86|x64 -DBIN=<folder with Korvel.dll and the helpers> -DOUT=<exe> exports.nsi
!include target.nsh
Name "Korvel NSIS exports test"
OutFile "${OUT}"
RequestExecutionLevel user
SilentInstall silent

!include harness.nsh
!include korvel.nsh

Var SleeperA
Var SleeperB1
Var SleeperB2
Var SleeperC
Var App
Var Updater

; The DLL under test: the one beside the helpers unless DLL names another
; (the release archive's, say).
!ifndef DLL
  !define DLL "${BIN}/Korvel.dll"
!endif

Function .onInit
  InitPluginsDir
  SetOutPath $PLUGINSDIR
  File "/oname=$PLUGINSDIR\Korvel.dll" "${DLL}"
  ; Distinctive names: the checks find these helpers and no other process.
  File "/oname=$PLUGINSDIR\kvnsis_a.exe" "${BIN}/kv_sleeper.exe"
  File "/oname=$PLUGINSDIR\kvnsis_b.exe" "${BIN}/kv_sleeper.exe"
  File "/oname=$PLUGINSDIR\kvnsis_c.exe" "${BIN}/kv_sleeper.exe"
  File "/oname=$PLUGINSDIR\kvnsis_app.exe" "${BIN}/kv_demo_app.exe"
  File "/oname=$PLUGINSDIR\kvnsis_probe.dll" "${BIN}/kv_probe.dll"
  File "/oname=$PLUGINSDIR\zelGUIDemo.dll" "${BIN}/zelGUIDemo.dll"
  !insertmacro OpenResult "$EXEDIR\exports-result.txt"
FunctionEnd

Section "by name"
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_a.exe"' $SleeperA
  ${If} $SleeperA = 0
    !insertmacro Fail "start kvnsis_a.exe"
  ${EndIf}
  !insertmacro KV_TestForProcess "kvnsis_a.exe" $0
  !insertmacro Expect "KV_TestForProcess of a running helper" $0 1
  !insertmacro KV_TestForProcess "KVNSIS_A.EXE" $0
  !insertmacro Expect "KV_TestForProcess ignores the case of ASCII letters" $0 1
  !insertmacro KV_TestForProcess "kvnsis_a" $0
  !insertmacro Expect "KV_TestForProcess of the name without its extension" $0 0
  !insertmacro KV_TestForProcess "kvnsis_absent.exe" $0
  !insertmacro Expect "KV_TestForProcess of an unknown name" $0 0

  ; The list outlives each System::Call: the DLL stays loaded.
  !insertmacro KV_ClearAllLists
  !insertmacro KV_TestForProcess "" $0
  !insertmacro Expect "list mode with an empty list" $0 0
  !insertmacro KV_AddToProcessList "kvnsis_absent.exe"
  !insertmacro KV_TestForProcess "" $0
  !insertmacro Expect "list mode, only an unknown name listed" $0 0
  !insertmacro KV_AddToProcessList "kvnsis_a.exe"
  !insertmacro KV_TestForProcess "" $0
  !insertmacro Expect "list mode finds a name added in an earlier call" $0 1
  !insertmacro KV_ClearProcessList
  !insertmacro KV_TestForProcess "" $0
  !insertmacro Expect "list mode after KV_ClearProcessList" $0 0

  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_b.exe"' $SleeperB1
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_b.exe"' $SleeperB2
  !insertmacro KV_TerminateProcess "KVNSIS_B.exe"
  !insertmacro WaitForEnd $SleeperB1 5000 $0
  !insertmacro Expect "KV_TerminateProcess ends the first kvnsis_b.exe" $0 ended
  !insertmacro WaitForEnd $SleeperB2 5000 $0
  !insertmacro Expect "KV_TerminateProcess ends the second kvnsis_b.exe" $0 ended
  !insertmacro ExitCode $SleeperB1 $0
  !insertmacro Expect "a terminated helper's exit code" $0 0
  !insertmacro WaitForEnd $SleeperA 0 $0
  !insertmacro Expect "KV_TerminateProcess leaves other names running" $0 running
  !insertmacro KV_TestForProcess "kvnsis_b.exe" $0
  !insertmacro Expect "KV_TestForProcess after the termination" $0 0

  !insertmacro KV_AddToProcessList "kvnsis_absent.exe"
  !insertmacro KV_AddToProcessList "kvnsis_a.exe"
  !insertmacro KV_TerminateProcess ""
  !insertmacro WaitForEnd $SleeperA 5000 $0
  !insertmacro Expect "KV_TerminateProcess of the list ends kvnsis_a.exe" $0 ended
  !insertmacro KV_ClearProcessList

  !insertmacro Release $SleeperA
  !insertmacro Release $SleeperB1
  !insertmacro Release $SleeperB2
SectionEnd

Section "by module"
  ; kvnsis_app.exe loads the module before it opens its window.
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_app.exe" --load "$PLUGINSDIR\kvnsis_probe.dll" --window "KvNsisModule:Korvel NSIS module"' $App
  !insertmacro WaitForWindow "KvNsisModule" "Korvel NSIS module" $0
  ${If} $0 = 0
    !insertmacro Fail "kvnsis_app.exe did not open its window"
  ${EndIf}
  !insertmacro KV_TerminateProcessesByModule "kvnsis_probe.dll" 0 $0
  !insertmacro Expect "KV_TerminateProcessesByModule detects the helper's module" $0 1
  !insertmacro KV_TerminateProcessesByModule "KVNSIS_PROBE.DLL" 0 $0
  !insertmacro Expect "KV_TerminateProcessesByModule ignores the case of ASCII letters" $0 1
  !insertmacro KV_TerminateProcessesByModule "kvnsis_absent.dll" 0 $0
  !insertmacro Expect "KV_TerminateProcessesByModule of an unknown module" $0 0
  !insertmacro KV_TerminateProcessesByModule "" 0 $0
  !insertmacro Expect "KV_TerminateProcessesByModule of an empty name" $0 0
  !insertmacro KV_TerminateProcessesByModule "kvnsis_probe.dll" 2 $0
  !insertmacro Expect "KV_TerminateProcessesByModule with mode 2" $0 0
  !insertmacro WaitForEnd $App 0 $0
  !insertmacro Expect "detection and mode 2 terminate nothing" $0 running
  !insertmacro KV_TerminateProcessesByModule "kvnsis_probe.dll" 1 $0
  !insertmacro Expect "KV_TerminateProcessesByModule mode 1 result" $0 0
  !insertmacro WaitForEnd $App 5000 $0
  !insertmacro Expect "KV_TerminateProcessesByModule mode 1 ends the helper" $0 ended
  !insertmacro KV_TerminateProcessesByModule "kvnsis_probe.dll" 0 $0
  !insertmacro Expect "KV_TerminateProcessesByModule after the termination" $0 0
  !insertmacro Release $App
SectionEnd

Section "windows"
  ; kvnsis_app.exe ends when its only window has closed.
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_app.exe" --window "KvNsisClose:Korvel NSIS close"' $App
  !insertmacro WaitForWindow "KvNsisClose" "Korvel NSIS close" $0
  ${If} $0 = 0
    !insertmacro Fail "kvnsis_app.exe did not open its window"
  ${EndIf}
  !insertmacro KV_CloseTopLevelWindows "KvNsisClose" "Korvel NSIS other" 0
  !insertmacro WaitForEnd $App 500 $0
  !insertmacro Expect "KV_CloseTopLevelWindows with another title" $0 running
  !insertmacro KV_CloseTopLevelWindows "kvnsisclose" "KORVEL NSIS CLOSE" 0
  !insertmacro WaitForEnd $App 5000 $0
  !insertmacro Expect "KV_CloseTopLevelWindows closes the matching window" $0 ended
  !insertmacro Release $App

  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_app.exe" --window "KvNsisList:Korvel NSIS list"' $App
  !insertmacro WaitForWindow "KvNsisList" "Korvel NSIS list" $0
  ${If} $0 = 0
    !insertmacro Fail "kvnsis_app.exe did not open its window"
  ${EndIf}
  !insertmacro KV_AddToWindowFilterList "KvNsisList" "" 0
  !insertmacro KV_ClearWindowFilterList
  !insertmacro KV_CloseTopLevelWindows "" "" 0
  !insertmacro WaitForEnd $App 500 $0
  !insertmacro Expect "KV_ClearWindowFilterList empties the filter list" $0 running
  !insertmacro KV_AddToWindowFilterList "KvNsisList" "" 0
  !insertmacro KV_ClearAllLists
  !insertmacro KV_CloseTopLevelWindows "" "" 0
  !insertmacro WaitForEnd $App 500 $0
  !insertmacro Expect "KV_ClearAllLists empties the filter list" $0 running
  !insertmacro KV_AddToWindowFilterList "KvNsisAbsent" "" 0
  !insertmacro KV_AddToWindowFilterList "" "korvel nsis LIST" 0
  !insertmacro KV_CloseTopLevelWindows "" "" 0
  !insertmacro WaitForEnd $App 5000 $0
  !insertmacro Expect "KV_CloseTopLevelWindows applies the filters of earlier calls" $0 ended
  !insertmacro KV_ClearWindowFilterList
  !insertmacro Release $App
SectionEnd

Section "updater"
  !insertmacro KV_TerminateStandaloneAUv1 3 $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 with action 3" $0 0
  !insertmacro KV_TerminateStandaloneAUv1 -1 $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 with action -1" $0 0
  !insertmacro KV_TerminateStandaloneAUv1 0 $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 detects no updater" $0 0

  ; rundll32.exe hosting a module named zelGUI*: ends once its window closes.
  !insertmacro StartProgram '"$SYSDIR\rundll32.exe" $PLUGINSDIR\zelGUIDemo.dll,RunUpdater' $Updater
  !insertmacro WaitForWindow "KorvelDemoUpdater" "Updater (demo)" $0
  ${If} $0 = 0
    !insertmacro Fail "the updater did not open its window"
  ${EndIf}
  !insertmacro KV_TerminateStandaloneAUv1 0 $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 detects the updater" $0 1
  !insertmacro KV_TerminateStandaloneAUv1 1 $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 asks the updater's windows to close" $0 1
  !insertmacro WaitForEnd $Updater 5000 $0
  !insertmacro Expect "the updater ends once asked to close" $0 ended
  !insertmacro Release $Updater

  !insertmacro StartProgram '"$SYSDIR\rundll32.exe" $PLUGINSDIR\zelGUIDemo.dll,RunUpdater' $Updater
  !insertmacro WaitForWindow "KorvelDemoUpdater" "Updater (demo)" $0
  ${If} $0 = 0
    !insertmacro Fail "the second updater did not open its window"
  ${EndIf}
  !insertmacro KV_TerminateStandaloneAUv1 2 $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 terminates the updater" $0 1
  !insertmacro WaitForEnd $Updater 5000 $0
  !insertmacro Expect "the terminated updater has ended" $0 ended
  !insertmacro KV_TerminateStandaloneAUv1 0 $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 after the termination" $0 0
  !insertmacro Release $Updater
SectionEnd

Section "waiting text without a window"
  ; Nothing listed runs: one tick of 250 ms, then both lists are cleared,
  ; kvnsis_c.exe (listed before the call) included.
  !insertmacro KV_AddToProcessList "kvnsis_c.exe"
  System::Call 'kernel32::GetTickCount() i .r1'
  !insertmacro KV_AddScrollingDotsWhileProcessActive "kvnsis_absent.exe" 0 0 "Please wait"
  System::Call 'kernel32::GetTickCount() i .r2'
  IntOp $0 $2 - $1
  !insertmacro Note "waiting text with nothing to wait for took $0 ms"
  ${If} $0 >= 200
  ${AndIf} $0 < 3000
    !insertmacro Pass "KV_AddScrollingDotsWhileProcessActive returns after one tick"
  ${Else}
    !insertmacro Fail "KV_AddScrollingDotsWhileProcessActive took $0 ms, expected 250 ms and a little"
  ${EndIf}
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_c.exe"' $SleeperC
  !insertmacro KV_TestForProcess "kvnsis_c.exe" $0
  !insertmacro Expect "kvnsis_c.exe runs" $0 1
  !insertmacro KV_TestForProcess "" $0
  !insertmacro Expect "the waiting text cleared the process list" $0 0

  ; With ?u the plug-in frees the DLL after the call: the next call loads it
  ; afresh, with empty lists.
  !insertmacro KV_AddToProcessList "kvnsis_c.exe"
  System::Call '${KORVEL_DLL}::KV_TestForProcess(m "") i .r0 ?cu'
  !insertmacro Expect "list mode in the call that unloads the DLL" $0 1
  !insertmacro KV_TestForProcess "" $0
  !insertmacro Expect "list mode after the DLL was unloaded and loaded again" $0 0
  !insertmacro Release $SleeperC
SectionEnd

Function .onInstSuccess
  !insertmacro CloseResult
FunctionEnd

Function .onInstFailed
  !insertmacro Fail "the installer failed"
  !insertmacro CloseResult
FunctionEnd
