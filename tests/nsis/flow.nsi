; KorvelCloseListedPrograms on a visible InstFiles page, against real
; programs: one that closes its window when asked, one that ignores WM_CLOSE.
; A second installer, the watcher (watcher.nsi), reads the page's status
; line from outside, clicks Cancel, or answers the question box. Writes its
; checks to flow-result.txt beside itself.
;
;   makensis -DARCH=x86|x64 -DBIN=<folder with the helpers>
;            -DWATCHER=<watcher.nsi built> -DOUT=<exe>
;            [-DKORVEL_X86_DIR=... -DKORVEL_X64_DIR=...] flow.nsi
!include target.nsh
Name "Korvel NSIS flow test"
OutFile "${OUT}"
RequestExecutionLevel user
AutoCloseWindow true
ShowInstDetails show

!include harness.nsh
!include Korvel.nsh
!include waiting_text.nsh

Var Dialog
Var Watcher
Var Program
Var Cancel

Page instfiles

Function .onInit
  InitPluginsDir
  File "/oname=$PLUGINSDIR\kvnsis_watch.exe" "${WATCHER}"
  ; kvnsis_f.exe closes its window when asked and then ends;
  ; kvnsis_g.exe counts the requests and stays.
  File "/oname=$PLUGINSDIR\kvnsis_f.exe" "${BIN}/kv_demo_app.exe"
  File "/oname=$PLUGINSDIR\kvnsis_g.exe" "${BIN}/kv_window_host.exe"
  !insertmacro OpenResult "$EXEDIR\flow-result.txt"
FunctionEnd

; The watcher opens its notes file right before it starts to watch: the
; flow starts after that, so that the watcher sees its first text.
!macro StartWatch ARGUMENTS NOTES
  Delete "${NOTES}"
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_watch.exe" /S ${ARGUMENTS} /OUT=${NOTES}' $Watcher
  ${If} $Watcher = 0
    !insertmacro Fail "start kvnsis_watch.exe"
  ${EndIf}
  !insertmacro WaitForFile "${NOTES}" $0
  !insertmacro Expect "the watcher is ready" $0 there
!macroend

!macro EndWatch NOTES EXPECTED WHAT
  !insertmacro WaitForEnd $Watcher 5000 $0
  !insertmacro ExitCode $Watcher $0
  !insertmacro Expect `${WHAT}` $0 ${EXPECTED}
  FileOpen $8 "${NOTES}" r
  ${Do}
    FileRead $8 $9
    ${IfThen} $9 == "" ${|} ${ExitDo} ${|}
    FileWrite $Result "  watcher: $9"
  ${Loop}
  FileClose $8
  !insertmacro Release $Watcher
!macroend

!macro StartCloser TITLE
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_f.exe" --window "KvNsisFlow:${TITLE}"' $Program
  !insertmacro WaitForWindow "KvNsisFlow" "${TITLE}" $0
  ${If} $0 = 0
    !insertmacro Fail "kvnsis_f.exe did not open its window"
  ${EndIf}
  ${KorvelAddToProcessList} "kvnsis_f.exe"
  ${KorvelAddToWindowFilterList} "KvNsisFlow" "" 0
!macroend

!macro StartStubborn
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_g.exe" nsisflow' $Program
  !insertmacro WaitForWindow "KvWinPlain-nsisflow" "Korvel plain nsisflow" $0
  ${If} $0 = 0
    !insertmacro Fail "kvnsis_g.exe did not open its windows"
  ${EndIf}
  ${KorvelAddToProcessList} "kvnsis_g.exe"
  ${KorvelAddToWindowFilterList} "KvWinPlain-nsisflow" "" 0
!macroend

; Runs the flow and notes how long it took, in $1 (ms).
!macro Flow SECONDS QUESTION
  System::Call 'kernel32::GetTickCount() i .r1'
  ${KorvelCloseListedPrograms} ${SECONDS} `${QUESTION}` "${BASE_TEXT}" $0
  System::Call 'kernel32::GetTickCount() i .r2'
  IntOp $1 $2 - $1
  !insertmacro Note `the flow gave "$0" after $1 ms`
!macroend

!macro ExpectBetween WHAT VALUE LOW HIGH
  ${If} ${VALUE} >= ${LOW}
  ${AndIf} ${VALUE} < ${HIGH}
    !insertmacro Pass `${WHAT}`
  ${Else}
    !insertmacro Fail `${WHAT}: ${VALUE}, expected ${LOW} to ${HIGH}`
  ${EndIf}
!macroend

Section
  FindWindow $Dialog "#32770" "" $HWNDPARENT
  GetDlgItem $Cancel $HWNDPARENT 2

  ${KorvelAddToProcessList} "kvnsis_f.exe"
  !insertmacro Flow 10 "Close kvnsis_f.exe?"
  !insertmacro Expect "nothing listed runs: no question, no wait" $0 "none running"

  ; The window closes at the first request: the wait ends long before its
  ; 10 s.
  !insertmacro StartCloser "Korvel NSIS flow"
  !insertmacro Flow 10 ""
  !insertmacro Expect "a program that closes its window" $0 closed
  !insertmacro ExpectBetween "the wait ended early (ms)" $1 0 5000
  !insertmacro WaitForEnd $Program 0 $0
  !insertmacro Expect "kvnsis_f.exe has ended" $0 ended
  !insertmacro Release $Program

  ; Asked and answered OK: the same.
  !insertmacro StartCloser "Korvel NSIS flow asked"
  !insertmacro StartWatch "/OWNER=$HWNDPARENT /ANSWER=1" "$PLUGINSDIR\ok.txt"
  !insertmacro Flow 10 "Close kvnsis_f.exe?"
  !insertmacro Expect "the question answered OK, the program closes" $0 closed
  !insertmacro WaitForEnd $Program 0 $0
  !insertmacro Expect "kvnsis_f.exe has ended after the question" $0 ended
  !insertmacro EndWatch "$PLUGINSDIR\ok.txt" ${WATCH_ANSWERED} "the question was asked and answered"
  !insertmacro Release $Program

  ; Asked and answered Cancel: nothing is closed.
  !insertmacro StartCloser "Korvel NSIS flow declined"
  !insertmacro StartWatch "/OWNER=$HWNDPARENT /ANSWER=2" "$PLUGINSDIR\declined.txt"
  !insertmacro Flow 10 "Close kvnsis_f.exe?"
  !insertmacro Expect "the question answered Cancel" $0 declined
  !insertmacro WaitForEnd $Program 500 $0
  !insertmacro Expect "a declined question closes nothing" $0 running
  !insertmacro EndWatch "$PLUGINSDIR\declined.txt" ${WATCH_ANSWERED} "the question was answered Cancel"
  !insertmacro Release $Program

  ; Ignores WM_CLOSE: the text cycles while the page answers, and after 3 s
  ; the program is terminated.
  !insertmacro StartStubborn
  !insertmacro StartWatch "/DIALOG=$Dialog /ID=${KORVEL_STATUS_ID}" "$PLUGINSDIR\stubborn.txt"
  !insertmacro Flow 3 ""
  !insertmacro Expect "a program that ignores WM_CLOSE" $0 terminated
  !insertmacro ExpectBetween "the flow waited its 3 s (ms)" $1 3000 6000
  !insertmacro WaitForEnd $Program 0 $0
  !insertmacro Expect "kvnsis_g.exe has ended" $0 ended
  !insertmacro ExitCode $Program $0
  !insertmacro Expect "kvnsis_g.exe's exit code" $0 0
  !insertmacro EndWatch "$PLUGINSDIR\stubborn.txt" ${WATCH_SAW_ALL_THREE} "the page answered and showed the text with one, two and three dots"
  !insertmacro Release $Program

  ; Cancel pressed during the wait: nothing is terminated, the button is
  ; Cancel again (and disabled, as NSIS keeps it while sections run).
  ; Escape and the close box before it do nothing: the installer goes on.
  !insertmacro StartStubborn
  !insertmacro StartWatch "/DIALOG=$Dialog /ID=${KORVEL_STATUS_ID} /POKE /CLICK=${KORVEL_CANCEL_ID}" "$PLUGINSDIR\cancel.txt"
  !insertmacro Flow 20 ""
  !insertmacro Expect "Cancel pressed during the wait" $0 cancelled
  !insertmacro ExpectBetween "the wait ended at the click (ms)" $1 500 10000
  !insertmacro WaitForEnd $Program 0 $0
  !insertmacro Expect "a cancelled wait terminates nothing" $0 running
  !insertmacro EndWatch "$PLUGINSDIR\cancel.txt" ${WATCH_CLICKED} "the watcher clicked Cancel"
  !insertmacro Release $Program
  GetDlgItem $0 $HWNDPARENT 2
  !insertmacro Expect "the Cancel button has its identifier back" $0 $Cancel
  System::Call 'user32::IsWindowEnabled(p $Cancel) i .r0'
  !insertmacro Expect "the Cancel button is disabled again" $0 0
  ${KorvelTestListed} $0
  !insertmacro Expect "the flow left both lists empty" $0 0
SectionEnd

Function .onInstSuccess
  !insertmacro CloseResult
FunctionEnd

Function .onInstFailed
  !insertmacro Fail "the installer failed"
  !insertmacro CloseResult
FunctionEnd
