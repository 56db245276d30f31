; The waiting text in a control of the installer's own page, run with its
; window (not /S) on a display. Writes its checks to waiting-result.txt
; beside itself.
;
; A section runs on NSIS's install thread while the InstFiles page's thread
; keeps pumping messages: KV_AddScrollingDotsWhileProcessActive called there
; animates the page's status line and the page stays responsive. The same call
; from a page callback, on the page's own thread, freezes the page until it
; returns; the first check shows that contrast.
;
;   makensis -DARCH=x86|x64 -DBIN=<folder with the helpers>
;            -DWATCHER=<watcher.nsi built> -DOUT=<exe> waiting.nsi
!include target.nsh
Name "Korvel NSIS waiting text test"
OutFile "${OUT}"
RequestExecutionLevel user
AutoCloseWindow true
ShowInstDetails show

!include harness.nsh
!include Korvel.nsh
!include waiting_text.nsh

Var Dialog
Var Watcher
Var SleeperD

Page instfiles "" OnInstFilesShow

Function .onInit
  InitPluginsDir
  File "/oname=$PLUGINSDIR\kvnsis_watch.exe" "${WATCHER}"
  File "/oname=$PLUGINSDIR\kvnsis_d.exe" "${BIN}/kv_sleeper.exe"
  !insertmacro OpenResult "$EXEDIR\waiting-result.txt"
FunctionEnd

; Starts the watcher on the page's status line; HANDLE receives its process.
!macro StartWatcher NOTES HANDLE
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_watch.exe" /S /DIALOG=$Dialog /ID=${STATUS_TEXT_ID} /OUT=${NOTES}' ${HANDLE}
  ${If} ${HANDLE} = 0
    !insertmacro Fail "start kvnsis_watch.exe"
  ${EndIf}
  ; It opens its notes right before it starts to read.
  !insertmacro WaitForFile "${NOTES}" $0
  !insertmacro Expect "the watcher is ready" $0 there
!macroend

; Copies the watcher's notes into the result file.
!macro CopyNotes NOTES
  FileOpen $8 "${NOTES}" r
  ${Do}
    FileRead $8 $9
    ${IfThen} $9 == "" ${|} ${ExitDo} ${|}
    FileWrite $Result "  watcher: $9"
  ${Loop}
  FileClose $8
!macroend

; The page's thread, inside a page callback: it runs the script and pumps no
; messages until the call returns.
Function OnInstFilesShow
  FindWindow $Dialog "#32770" "" $HWNDPARENT
  System::Call 'user32::GetDlgItem(p $Dialog, i ${STATUS_TEXT_ID}) p .r0'
  ${If} $0 = 0
    !insertmacro Fail "the InstFiles page has no status line ${STATUS_TEXT_ID}"
  ${EndIf}
  !insertmacro StartWatcher "$PLUGINSDIR\frozen.txt" $Watcher
  ${KorvelWaitWhileRunning} "kvnsis_watch.exe" $Dialog ${STATUS_TEXT_ID} "${BASE_TEXT}"
  !insertmacro WaitForEnd $Watcher 0 $0
  !insertmacro Expect "the call on the page's thread returns after the watcher ended" $0 ended
  !insertmacro ExitCode $Watcher $0
  !insertmacro Expect "the page does not answer while its own thread waits" $0 ${WATCH_NO_ANSWER}
  !insertmacro CopyNotes "$PLUGINSDIR\frozen.txt"
  !insertmacro Release $Watcher
FunctionEnd

; The install thread.
Section
  ; DetailPrint writes the status line too: control 1006 is that line.
  DetailPrint "Korvel status line probe"
  System::Call 'user32::GetDlgItemTextW(p $Dialog, i ${STATUS_TEXT_ID}, w .r0, i ${NSIS_MAX_STRLEN})'
  !insertmacro Expect "control ${STATUS_TEXT_ID} is the InstFiles status line" $0 "Korvel status line probe"

  ; Listed before the call, started after it: the call clears the list.
  ${KorvelAddToProcessList} "kvnsis_d.exe"
  !insertmacro StartWatcher "$PLUGINSDIR\responsive.txt" $Watcher
  System::Call 'kernel32::GetTickCount() i .r1'
  ${KorvelWaitWhileRunning} "kvnsis_watch.exe" $Dialog ${STATUS_TEXT_ID} "${BASE_TEXT}"
  System::Call 'kernel32::GetSystemTimeAsFileTime(*l .r3)'
  System::Call 'kernel32::GetTickCount() i .r2'
  IntOp $0 $2 - $1
  !insertmacro Note "the call in the section took $0 ms"
  ; The watcher needs six ticks (1.5 s) to see "...".
  ${If} $0 >= 1400
    !insertmacro Pass "the call waits while the watcher runs"
  ${Else}
    !insertmacro Fail "the call returned after $0 ms, before the watcher can have seen three texts"
  ${EndIf}

  !insertmacro WaitForEnd $Watcher 0 $0
  !insertmacro Expect "the call in the section returns after the watcher ended" $0 ended
  ; From the watcher's end to the call's return: the rest of a tick of 250 ms.
  System::Call 'kernel32::GetProcessTimes(p $Watcher, *l .r4, *l .r5, *l .r6, *l .r7)'
  System::Int64Op $3 - $5
  Pop $0
  System::Int64Op $0 / 10000
  Pop $0
  !insertmacro Note "the call returned $0 ms after the watcher ended"
  ${If} $0 >= 0
  ${AndIf} $0 < 2000
    !insertmacro Pass "the call returns soon after the watcher ends"
  ${Else}
    !insertmacro Fail "the call returned $0 ms after the watcher ended"
  ${EndIf}
  !insertmacro ExitCode $Watcher $0
  !insertmacro Expect "the page answers and shows the text with one, two and three dots" $0 ${WATCH_SAW_ALL_THREE}
  !insertmacro CopyNotes "$PLUGINSDIR\responsive.txt"
  !insertmacro Release $Watcher

  ; The control keeps the last text written.
  System::Call 'user32::GetDlgItemTextW(p $Dialog, i ${STATUS_TEXT_ID}, w .r0, i ${NSIS_MAX_STRLEN})'
  ${If} $0 S== "${BASE_TEXT}."
  ${OrIf} $0 S== "${BASE_TEXT}.."
  ${OrIf} $0 S== "${BASE_TEXT}..."
    !insertmacro Pass "the status line keeps the waiting text after the call"
  ${Else}
    !insertmacro Fail `the status line reads "$0" after the call`
  ${EndIf}

  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_d.exe"' $SleeperD
  ${KorvelTestForProcess} "kvnsis_d.exe" $0
  !insertmacro Expect "kvnsis_d.exe runs" $0 1
  ${KorvelTestListed} $0
  !insertmacro Expect "the call cleared the process list" $0 0
  !insertmacro Release $SleeperD
SectionEnd

Function .onInstSuccess
  ${KorvelUnload}
  !insertmacro CloseResult
FunctionEnd

Function .onInstFailed
  !insertmacro Fail "the installer failed"
  !insertmacro CloseResult
FunctionEnd
