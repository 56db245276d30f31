; Drives every export of Korvel.dll through the macros of Korvel.nsh, run
; silently (/S), against helper processes it starts itself. Writes its checks
; to exports-result.txt beside itself.
;
;   makensis -DARCH=x86|x64 -DBIN=<folder with the helpers> -DOUT=<exe>
;            [-DKORVEL_X86_DIR=... -DKORVEL_X64_DIR=...] exports.nsi
!include target.nsh
Name "Korvel NSIS exports test"
OutFile "${OUT}"
RequestExecutionLevel user
SilentInstall silent

!include harness.nsh
!include Korvel.nsh

Var SleeperA
Var SleeperB1
Var SleeperB2
Var SleeperC
Var SleeperE
Var App
Var Updater

Function .onInit
  InitPluginsDir
  SetOutPath $PLUGINSDIR
  ; Distinctive names: the checks find these helpers and no other process.
  File "/oname=$PLUGINSDIR\kvnsis_a.exe" "${BIN}/kv_sleeper.exe"
  File "/oname=$PLUGINSDIR\kvnsis_b.exe" "${BIN}/kv_sleeper.exe"
  File "/oname=$PLUGINSDIR\kvnsis_c.exe" "${BIN}/kv_sleeper.exe"
  File "/oname=$PLUGINSDIR\kvnsis_e.exe" "${BIN}/kv_sleeper.exe"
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
  ${KorvelTestForProcess} "kvnsis_a.exe" $0
  !insertmacro Expect "KV_TestForProcess of a running helper" $0 1
  ${KorvelTestForProcess} "KVNSIS_A.EXE" $0
  !insertmacro Expect "KV_TestForProcess ignores the case of ASCII letters" $0 1
  ${KorvelTestForProcess} "kvnsis_a" $0
  !insertmacro Expect "KV_TestForProcess of the name without its extension" $0 0
  ${KorvelTestForProcess} "kvnsis_absent.exe" $0
  !insertmacro Expect "KV_TestForProcess of an unknown name" $0 0
  !insertmacro ExpectCondition "KorvelRunning of a running helper" true '${KorvelRunning} "kvnsis_a.exe"'
  !insertmacro ExpectCondition "KorvelRunning of an unknown name" false '${KorvelRunning} "kvnsis_absent.exe"'

  ; The list outlives each System::Call: the DLL stays loaded.
  ${KorvelClearAllLists}
  ${KorvelTestListed} $0
  !insertmacro Expect "list mode with an empty list" $0 0
  ${KorvelAddToProcessList} "kvnsis_absent.exe"
  ${KorvelTestListed} $0
  !insertmacro Expect "list mode, only an unknown name listed" $0 0
  ${KorvelAddToProcessList} "kvnsis_a.exe"
  ${KorvelTestListed} $0
  !insertmacro Expect "list mode finds a name added in an earlier call" $0 1
  !insertmacro ExpectCondition "KorvelAnyListedRunning with a running name listed" true '${KorvelAnyListedRunning}'
  ; An empty name is refused rather than taken for list mode, whose list
  ; now names a running program.
  ${KorvelTestForProcess} "" $0
  !insertmacro Expect "KorvelTestForProcess of an empty name" $0 0
  StrCpy $1 ""
  ${KorvelTestForProcess} $1 $0
  !insertmacro Expect "KorvelTestForProcess of an empty variable" $0 0
  !insertmacro ExpectCondition "KorvelRunning of an empty name" false '${KorvelRunning} ""'
  ${KorvelTerminate} ""
  !insertmacro WaitForEnd $SleeperA 300 $0
  !insertmacro Expect "KorvelTerminate of an empty name terminates nothing" $0 running
  ${KorvelClearProcessList}
  ${KorvelTestListed} $0
  !insertmacro Expect "list mode after KV_ClearProcessList" $0 0
  !insertmacro ExpectCondition "KorvelAnyListedRunning with an empty list" false '${KorvelAnyListedRunning}'

  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_b.exe"' $SleeperB1
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_b.exe"' $SleeperB2
  ${KorvelTerminate} "KVNSIS_B.exe"
  !insertmacro WaitForEnd $SleeperB1 5000 $0
  !insertmacro Expect "KV_TerminateProcess ends the first kvnsis_b.exe" $0 ended
  !insertmacro WaitForEnd $SleeperB2 5000 $0
  !insertmacro Expect "KV_TerminateProcess ends the second kvnsis_b.exe" $0 ended
  !insertmacro ExitCode $SleeperB1 $0
  !insertmacro Expect "a terminated helper's exit code" $0 0
  !insertmacro WaitForEnd $SleeperA 0 $0
  !insertmacro Expect "KV_TerminateProcess leaves other names running" $0 running
  ${KorvelTestForProcess} "kvnsis_b.exe" $0
  !insertmacro Expect "KV_TestForProcess after the termination" $0 0

  ${KorvelAddToProcessList} "kvnsis_absent.exe"
  ${KorvelAddToProcessList} "kvnsis_a.exe"
  ${KorvelTerminateListed}
  !insertmacro WaitForEnd $SleeperA 5000 $0
  !insertmacro Expect "KV_TerminateProcess of the list ends kvnsis_a.exe" $0 ended
  ${KorvelClearProcessList}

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
  ${KorvelTerminateProcessesByModule} "kvnsis_probe.dll" 0 $0
  !insertmacro Expect "KV_TerminateProcessesByModule detects the helper's module" $0 1
  ${KorvelTerminateProcessesByModule} "KVNSIS_PROBE.DLL" 0 $0
  !insertmacro Expect "KV_TerminateProcessesByModule ignores the case of ASCII letters" $0 1
  ${KorvelTerminateProcessesByModule} "kvnsis_absent.dll" 0 $0
  !insertmacro Expect "KV_TerminateProcessesByModule of an unknown module" $0 0
  ${KorvelTerminateProcessesByModule} "" 0 $0
  !insertmacro Expect "KV_TerminateProcessesByModule of an empty name" $0 0
  ${KorvelTerminateProcessesByModule} "kvnsis_probe.dll" 2 $0
  !insertmacro Expect "KV_TerminateProcessesByModule with mode 2" $0 0
  !insertmacro ExpectCondition "KorvelModuleLoaded of the helper's module" true '${KorvelModuleLoaded} "kvnsis_probe.dll"'
  !insertmacro ExpectCondition "KorvelModuleLoaded of an unknown module" false '${KorvelModuleLoaded} "kvnsis_absent.dll"'
  !insertmacro WaitForEnd $App 0 $0
  !insertmacro Expect "detection and mode 2 terminate nothing" $0 running
  ${KorvelTerminateProcessesByModule} "kvnsis_probe.dll" 1 $0
  !insertmacro Expect "KV_TerminateProcessesByModule mode 1 result" $0 0
  !insertmacro WaitForEnd $App 5000 $0
  !insertmacro Expect "KV_TerminateProcessesByModule mode 1 ends the helper" $0 ended
  ${KorvelTerminateProcessesByModule} "kvnsis_probe.dll" 0 $0
  !insertmacro Expect "KV_TerminateProcessesByModule after the termination" $0 0
  !insertmacro Release $App

  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_app.exe" --load "$PLUGINSDIR\kvnsis_probe.dll" --window "KvNsisModule:Korvel NSIS module 2"' $App
  !insertmacro WaitForWindow "KvNsisModule" "Korvel NSIS module 2" $0
  ${KorvelTerminateByModule} "kvnsis_probe.dll"
  !insertmacro WaitForEnd $App 5000 $0
  !insertmacro Expect "KorvelTerminateByModule ends the helper" $0 ended
  !insertmacro Release $App
SectionEnd

Section "windows"
  ; kvnsis_app.exe ends when its only window has closed.
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_app.exe" --window "KvNsisClose:Korvel NSIS close"' $App
  !insertmacro WaitForWindow "KvNsisClose" "Korvel NSIS close" $0
  ${If} $0 = 0
    !insertmacro Fail "kvnsis_app.exe did not open its window"
  ${EndIf}
  ${KorvelCloseWindows} "KvNsisClose" "Korvel NSIS other" 0
  !insertmacro WaitForEnd $App 500 $0
  !insertmacro Expect "KV_CloseTopLevelWindows with another title" $0 running
  ${KorvelCloseWindows} "kvnsisclose" "KORVEL NSIS CLOSE" 0
  !insertmacro WaitForEnd $App 5000 $0
  !insertmacro Expect "KV_CloseTopLevelWindows closes the matching window" $0 ended
  !insertmacro Release $App

  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_app.exe" --window "KvNsisList:Korvel NSIS list"' $App
  !insertmacro WaitForWindow "KvNsisList" "Korvel NSIS list" $0
  ${If} $0 = 0
    !insertmacro Fail "kvnsis_app.exe did not open its window"
  ${EndIf}
  ${KorvelAddToWindowFilterList} "KvNsisList" "" 1
  ${KorvelCloseWindows} "" "" 1
  !insertmacro WaitForEnd $App 500 $0
  !insertmacro Expect "KorvelCloseWindows of two empty strings closes nothing" $0 running
  ${KorvelClearWindowFilterList}
  ${KorvelCloseListedWindows}
  !insertmacro WaitForEnd $App 500 $0
  !insertmacro Expect "KV_ClearWindowFilterList empties the filter list" $0 running
  ${KorvelAddToWindowFilterList} "KvNsisList" "" 0
  ${KorvelClearAllLists}
  ${KorvelCloseListedWindows}
  !insertmacro WaitForEnd $App 500 $0
  !insertmacro Expect "KV_ClearAllLists empties the filter list" $0 running
  ${KorvelAddToWindowFilterList} "KvNsisAbsent" "" 0
  ${KorvelAddToWindowFilterList} "" "korvel nsis LIST" 0
  ${KorvelCloseListedWindows}
  !insertmacro WaitForEnd $App 5000 $0
  !insertmacro Expect "KV_CloseTopLevelWindows applies the filters of earlier calls" $0 ended
  ${KorvelClearWindowFilterList}
  !insertmacro Release $App
SectionEnd

Section "updater"
  ${KorvelStandaloneUpdater} 3 $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 with action 3" $0 0
  ${KorvelStandaloneUpdater} -1 $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 with action -1" $0 0
  ${KorvelStandaloneUpdater} 0 $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 detects no updater" $0 0
  !insertmacro ExpectCondition "KorvelUpdaterRunning without the updater" false '${KorvelUpdaterRunning}'

  ; rundll32.exe hosting a module named zelGUI*: ends once its window closes.
  !insertmacro StartProgram '"$SYSDIR\rundll32.exe" $PLUGINSDIR\zelGUIDemo.dll,RunUpdater' $Updater
  !insertmacro WaitForWindow "KorvelDemoUpdater" "Updater (demo)" $0
  ${If} $0 = 0
    !insertmacro Fail "the updater did not open its window"
  ${EndIf}
  ${KorvelStandaloneUpdater} 0 $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 detects the updater" $0 1
  !insertmacro ExpectCondition "KorvelUpdaterRunning with the updater" true '${KorvelUpdaterRunning}'
  ${KorvelCloseUpdater} $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 asks the updater's windows to close" $0 1
  !insertmacro WaitForEnd $Updater 5000 $0
  !insertmacro Expect "the updater ends once asked to close" $0 ended
  !insertmacro Release $Updater

  !insertmacro StartProgram '"$SYSDIR\rundll32.exe" $PLUGINSDIR\zelGUIDemo.dll,RunUpdater' $Updater
  !insertmacro WaitForWindow "KorvelDemoUpdater" "Updater (demo)" $0
  ${If} $0 = 0
    !insertmacro Fail "the second updater did not open its window"
  ${EndIf}
  ${KorvelTerminateUpdater} $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 terminates the updater" $0 1
  !insertmacro WaitForEnd $Updater 5000 $0
  !insertmacro Expect "the terminated updater has ended" $0 ended
  ${KorvelStandaloneUpdater} 0 $0
  !insertmacro Expect "KV_TerminateStandaloneAUv1 after the termination" $0 0
  !insertmacro Release $Updater
SectionEnd

Section "waiting text without a window"
  ; Nothing listed runs: one tick of 250 ms, then both lists are cleared,
  ; kvnsis_c.exe (listed before the call) included.
  ${KorvelAddToProcessList} "kvnsis_c.exe"
  System::Call 'kernel32::GetTickCount() i .r1'
  ${KorvelWaitWhileRunning} "kvnsis_absent.exe" 0 0 "Please wait"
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
  ${KorvelTestForProcess} "kvnsis_c.exe" $0
  !insertmacro Expect "kvnsis_c.exe runs" $0 1
  ${KorvelTestListed} $0
  !insertmacro Expect "the waiting text cleared the process list" $0 0

  ; An empty name is refused: no wait, and the list stays as it was.
  ${KorvelAddToProcessList} "kvnsis_c.exe"
  System::Call 'kernel32::GetTickCount() i .r1'
  ${KorvelWaitWhileRunning} "" 0 0 "Please wait"
  System::Call 'kernel32::GetTickCount() i .r2'
  IntOp $0 $2 - $1
  ${If} $0 < 200
    !insertmacro Pass "KorvelWaitWhileRunning of an empty name returns at once"
  ${Else}
    !insertmacro Fail "KorvelWaitWhileRunning of an empty name took $0 ms"
  ${EndIf}
  ${KorvelTestListed} $0
  !insertmacro Expect "KorvelWaitWhileRunning of an empty name leaves the list" $0 1
  ${KorvelClearProcessList}

  ; With ?u the plug-in frees the DLL after the call: the next call loads it
  ; afresh, with empty lists.
  ${KorvelAddToProcessList} "kvnsis_c.exe"
  System::Call '${KORVEL_DLL}::KV_TestForProcess(m "") i .r0 ?cu'
  !insertmacro Expect "list mode in the call that unloads the DLL" $0 1
  ${KorvelTestListed} $0
  !insertmacro Expect "list mode after the DLL was unloaded and loaded again" $0 0

  ; The listed wait goes on while kvnsis_c.exe runs, ends after it.
  ${KorvelAddToProcessList} "kvnsis_c.exe"
  ${KorvelTerminate} "kvnsis_c.exe"
  !insertmacro WaitForEnd $SleeperC 5000 $0
  System::Call 'kernel32::GetTickCount() i .r1'
  ${KorvelWaitWhileListedRunning} 0 0 "Please wait"
  System::Call 'kernel32::GetTickCount() i .r2'
  IntOp $0 $2 - $1
  ${If} $0 >= 200
  ${AndIf} $0 < 3000
    !insertmacro Pass "KorvelWaitWhileListedRunning returns after one tick once nothing listed runs"
  ${Else}
    !insertmacro Fail "KorvelWaitWhileListedRunning took $0 ms"
  ${EndIf}
  !insertmacro Release $SleeperC
SectionEnd

; Silent: no question, no page; what ignores the close request is ended.
Section "closing the listed programs, silently"
  ${KorvelClearAllLists}
  ${KorvelCloseListedPrograms} 1 "Close kvnsis_e.exe?" "Waiting" $0
  !insertmacro Expect "KorvelCloseListedPrograms with nothing listed" $0 "none running"
  ${KorvelAddToProcessList} "kvnsis_absent.exe"
  ${KorvelCloseListedPrograms} 1 "Close kvnsis_e.exe?" "Waiting" $0
  !insertmacro Expect "KorvelCloseListedPrograms with nothing running" $0 "none running"

  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_e.exe"' $SleeperE
  ${KorvelAddToProcessList} "kvnsis_e.exe"
  ${KorvelAddToWindowFilterList} "KvNsisAbsent" "" 0
  System::Call 'kernel32::GetTickCount() i .r1'
  ${KorvelCloseListedPrograms} 1 "Close kvnsis_e.exe?" "Waiting" $0
  System::Call 'kernel32::GetTickCount() i .r2'
  !insertmacro Expect "KorvelCloseListedPrograms of a program without windows" $0 terminated
  IntOp $0 $2 - $1
  !insertmacro Note "the silent flow took $0 ms"
  ${If} $0 >= 1000
  ${AndIf} $0 < 4000
    !insertmacro Pass "the silent flow waits its second, then terminates"
  ${Else}
    !insertmacro Fail "the silent flow took $0 ms, expected 1 s and a little"
  ${EndIf}
  !insertmacro WaitForEnd $SleeperE 0 $0
  !insertmacro Expect "the flow ended kvnsis_e.exe" $0 ended
  !insertmacro ExitCode $SleeperE $0
  !insertmacro Expect "the flow's terminated program's exit code" $0 0
  !insertmacro Release $SleeperE
  ; The flow has unloaded and deleted the DLL; the next macro loads it
  ; again, with empty lists.
  System::Call 'kernel32::GetModuleHandleW(w "${KORVEL_DLL}") p .r0'
  !insertmacro Expect "the flow unloaded Korvel.dll" $0 0
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_e.exe"' $SleeperE
  ${KorvelTestListed} $0
  !insertmacro Expect "the flow cleared the process list" $0 0
  ${KorvelTestForProcess} "kvnsis_e.exe" $0
  !insertmacro Expect "the macros load the DLL again after the flow" $0 1
  !insertmacro Release $SleeperE
SectionEnd

; KorvelUnload: the DLL is freed and deleted, so NSIS can remove
; $PLUGINSDIR; the lists go with it, and the next macro loads it again.
Section "unloading"
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_e.exe"' $SleeperE
  ${KorvelAddToProcessList} "kvnsis_e.exe"
  ${KorvelTestListed} $0
  !insertmacro Expect "a listed program before the unload" $0 1
  ${KorvelUnload}
  System::Call 'kernel32::GetModuleHandleW(w "${KORVEL_DLL}") p .r0'
  !insertmacro Expect "KorvelUnload unloaded Korvel.dll" $0 0
  ${If} ${FileExists} "${KORVEL_DLL}"
    !insertmacro Fail "KorvelUnload left ${KORVEL_DLL}"
  ${Else}
    !insertmacro Pass "KorvelUnload deleted Korvel.dll"
  ${EndIf}
  ${KorvelTestListed} $0
  !insertmacro Expect "after KorvelUnload the process list is empty" $0 0
  ${KorvelTestForProcess} "kvnsis_e.exe" $0
  !insertmacro Expect "after KorvelUnload the macros load the DLL again" $0 1
  ${KorvelUnload}
  !insertmacro Release $SleeperE
SectionEnd

Function .onInstSuccess
  !insertmacro CloseResult
FunctionEnd

Function .onInstFailed
  !insertmacro Fail "the installer failed"
  !insertmacro CloseResult
FunctionEnd
