; KorvelCloseListedPrograms against real programs, as macros that run alike
; in an installer and an uninstaller, in a section (with the InstFiles page,
; or silently) and in .onInit or un.onInit (no window yet). A second
; installer, the watcher (watcher.nsi), reads the page's status line from
; outside, clicks Cancel, or answers the question box.
;
; The script includes harness.nsh, Korvel.nsh and waiting_text.nsh first,
; inserts ExtractHelpers in .onInit or un.onInit, and FindPage before the
; scenarios of each place. Needs -DBIN (the helpers) and -DWATCHER.
;   kvnsis_f.exe closes its window when asked and then ends;
;   kvnsis_g.exe counts the requests and stays;
;   kvnsis_w.exe closes its window when asked too, but kvnsis_dog.exe
;   starts it again a moment later.
;
; The waiting rule, as every Korvel host has it, spelled out here rather
; than taken from Korvel.nsh, so that a change to the include's rule fails
; these checks: looks every 250 ms, gone once unseen for 1 s, 3 s of
; looking again after terminating.
!define RULE_GONE_FOR_MS 1000
!define RULE_LOOK_AGAIN_MS 3000
; What a busy machine may add to a wait (on top of the rule's times).
!define RULE_SLACK_MS 4000

Var Dialog   ; the page whose status line shows the text, 0 without one
Var Program
!ifndef ERROR_ONLY ; only the error cases
Var Watcher
!ifndef SKEWED_CLOCK ; only the ignoring program
Var Dog
!endif
!endif

!macro ExtractHelpers
  InitPluginsDir
  File "/oname=$PLUGINSDIR\kvnsis_watch.exe" "${WATCHER}"
  File "/oname=$PLUGINSDIR\kvnsis_f.exe" "${BIN}/kv_demo_app.exe"
  File "/oname=$PLUGINSDIR\kvnsis_g.exe" "${BIN}/kv_window_host.exe"
  File "/oname=$PLUGINSDIR\kvnsis_w.exe" "${BIN}/kv_demo_app.exe"
  File "/oname=$PLUGINSDIR\kvnsis_dog.exe" "${BIN}/kv_watchdog.exe"
!macroend

!macro FindPage
  StrCpy $Dialog 0
  ${IfNot} ${Silent}
  ${AndIf} $HWNDPARENT <> 0
    FindWindow $Dialog "#32770" "" $HWNDPARENT
  ${EndIf}
  !insertmacro Note "the page for the text: $Dialog"
!macroend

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

; The question box's owner: the installer's window, or before it exists
; (.onInit, un.onInit) the process.
!macro StartAnswer BUTTON NOTES
  ${If} $HWNDPARENT <> 0
    !insertmacro StartWatch "/OWNER=$HWNDPARENT /ANSWER=${BUTTON}" "${NOTES}"
  ${Else}
    System::Call 'kernel32::GetCurrentProcessId() i .r0'
    !insertmacro StartWatch "/PID=$0 /ANSWER=${BUTTON}" "${NOTES}"
  ${EndIf}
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

; After the flow: the DLL is unloaded and deleted, so that NSIS can remove
; $PLUGINSDIR at the end.
!macro ExpectUnloaded
  System::Call 'kernel32::GetModuleHandleW(w "${KORVEL_DLL}") p .r0'
  !insertmacro Expect "the flow unloaded Korvel.dll" $0 0
  ${If} ${FileExists} "${KORVEL_DLL}"
    !insertmacro Fail "the flow left ${KORVEL_DLL} behind"
  ${Else}
    !insertmacro Pass "the flow deleted Korvel.dll from $$PLUGINSDIR"
  ${EndIf}
!macroend

; The DLL the include extracted is the one of the installer's architecture
; (its PE machine field), and it answers.
!macro ExpectMachine EXPECTED
  ${KorvelTestForProcess} "kvnsis_absent.exe" $0
  !if "${EXPECTED}" == "other"
    !insertmacro Expect "the other architecture's DLL cannot be called" $0 error
  !else
    !insertmacro Expect "Korvel.dll answers" $0 0
  !endif
  FileOpen $2 "${KORVEL_DLL}" r
  FileSeek $2 0x3C
  StrCpy $3 0 ; e_lfanew, little-endian
  StrCpy $4 0
  ${Do}
    FileReadByte $2 $5
    IntOp $6 $4 * 8
    IntOp $5 $5 << $6
    IntOp $3 $3 + $5
    IntOp $4 $4 + 1
  ${LoopUntil} $4 >= 4
  IntOp $3 $3 + 4
  FileSeek $2 $3
  FileReadByte $2 $5
  FileReadByte $2 $6
  FileClose $2
  IntOp $6 $6 << 8
  IntOp $5 $5 + $6
  IntFmt $5 "0x%04X" $5
  !if ${NSIS_PTR_SIZE} > 4
    !define /redef KORVEL_OWN_MACHINE 0x8664
    !define /redef KORVEL_OTHER_MACHINE 0x014C
  !else
    !define /redef KORVEL_OWN_MACHINE 0x014C
    !define /redef KORVEL_OTHER_MACHINE 0x8664
  !endif
  !if "${EXPECTED}" == "other"
    !insertmacro Expect "the DLL taken is the other architecture's (PE machine)" $5 ${KORVEL_OTHER_MACHINE}
  !else
    !insertmacro Expect "the DLL taken is this installer's architecture's (PE machine)" $5 ${KORVEL_OWN_MACHINE}
  !endif
  ; Every later check would fail for the same reason.
  ${If} $Failures <> 0
    !insertmacro CloseResult
    Quit
  ${EndIf}
!macroend

!macro ScenarioNoneRunning
  ${KorvelAddToProcessList} "kvnsis_f.exe"
  !insertmacro Flow 10 "Close kvnsis_f.exe?"
  !insertmacro Expect "nothing listed runs: no question, no wait" $0 "none running"
  !insertmacro ExpectBetween "none running is at once (ms)" $1 0 1000
  !insertmacro ExpectUnloaded
!macroend

; The window closes at the first request: the wait ends long before its
; 10 s. Silently, the question is not asked.
!macro ScenarioCloses QUESTION
  !insertmacro StartCloser "Korvel NSIS flow"
  !insertmacro Flow 10 `${QUESTION}`
  !insertmacro Expect "a program that closes its window" $0 closed
  !insertmacro ExpectBetween "closed once unseen for 1 s, long before the limit (ms)" $1 ${RULE_GONE_FOR_MS} 6000
  !insertmacro WaitForEnd $Program 0 $0
  !insertmacro Expect "kvnsis_f.exe has ended" $0 ended
  !insertmacro Release $Program
!macroend

; Asked (not silently) and answered OK: the same.
!macro ScenarioAnsweredOK
  !insertmacro StartCloser "Korvel NSIS flow asked"
  !insertmacro StartAnswer 1 "$PLUGINSDIR\ok.txt"
  !insertmacro Flow 10 "Close kvnsis_f.exe?"
  !insertmacro Expect "the question answered OK, the program closes" $0 closed
  !insertmacro WaitForEnd $Program 0 $0
  !insertmacro Expect "kvnsis_f.exe has ended after the question" $0 ended
  !insertmacro EndWatch "$PLUGINSDIR\ok.txt" ${WATCH_ANSWERED} "the question was asked and answered OK"
  !insertmacro Release $Program
!macroend

; Answered Cancel: nothing is closed, nothing waited for.
!macro ScenarioDeclined
  !insertmacro StartCloser "Korvel NSIS flow declined"
  !insertmacro StartAnswer 2 "$PLUGINSDIR\declined.txt"
  !insertmacro Flow 10 "Close kvnsis_f.exe?"
  !insertmacro Expect "the question answered Cancel" $0 declined
  !insertmacro ExpectBetween "a declined question does not wait (ms)" $1 0 4000
  !insertmacro WaitForEnd $Program 1000 $0
  !insertmacro Expect "a declined question closes nothing" $0 running
  !insertmacro EndWatch "$PLUGINSDIR\declined.txt" ${WATCH_ANSWERED} "the question was answered Cancel"
  ${KorvelTestListed} $0
  !insertmacro Expect "the declined flow left the lists empty" $0 0
  !insertmacro Release $Program
!macroend

; Ignores WM_CLOSE: terminated after the limit, and the 1 s that shows it
; gone; no sooner, and not much later. On a page the text cycles while the
; page answers.
!macro ScenarioIgnores SECONDS
  !insertmacro StartStubborn
  ${If} $Dialog <> 0
    !insertmacro StartWatch "/DIALOG=$Dialog /ID=${KORVEL_STATUS_ID}" "$PLUGINSDIR\stubborn.txt"
  ${EndIf}
  !insertmacro Flow ${SECONDS} ""
  !insertmacro Expect "a program that ignores WM_CLOSE" $0 terminated
  !define /redef /math SCENARIO_LOW ${SECONDS} * 1000
  !define /redef /math SCENARIO_LOW ${SCENARIO_LOW} + ${RULE_GONE_FOR_MS}
  !define /redef /math SCENARIO_HIGH ${SCENARIO_LOW} + ${RULE_SLACK_MS}
  !insertmacro ExpectBetween "the flow waited its ${SECONDS} s, then terminated (ms)" $1 ${SCENARIO_LOW} ${SCENARIO_HIGH}
  !insertmacro WaitForEnd $Program 0 $0
  !insertmacro Expect "kvnsis_g.exe has ended" $0 ended
  !insertmacro ExitCode $Program $0
  !insertmacro Expect "kvnsis_g.exe's exit code" $0 0
  ${If} $Dialog <> 0
    !insertmacro EndWatch "$PLUGINSDIR\stubborn.txt" ${WATCH_SAW_ALL_THREE} "the page answered and showed the text with one, two and three dots"
  ${EndIf}
  !insertmacro Release $Program
  !insertmacro ExpectUnloaded
!macroend

; Cancel pressed during the wait (a page only): nothing is terminated, the
; button is Cancel again (and disabled, as NSIS keeps it while sections
; run). Escape and the close box before it do nothing: the installer goes
; on.
!macro ScenarioCancelled
  GetDlgItem $3 $HWNDPARENT 2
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
  !insertmacro Expect "the Cancel button has its identifier back" $0 $3
  System::Call 'user32::IsWindowEnabled(p r3) i .r0'
  !insertmacro Expect "the Cancel button is disabled again" $0 0
  ${KorvelTestListed} $0
  !insertmacro Expect "the cancelled flow left the lists empty" $0 0
!macroend

; A program back AFTER ms after it closes and after termination, restarted
; by a watchdog of another name: looks land in that gap, yet the wait goes
; on to its limit (gone means unseen for 1 s, and AFTER is less), and the
; outcome is "still running" once the second look, 3 s, gives up. With 400
; a rule that took one empty look for gone would say "closed"; with 700 one
; that took half a second for gone would.
!macro ScenarioStillRunning AFTER SECONDS
  !insertmacro StartProgram '"$PLUGINSDIR\kvnsis_dog.exe" --after ${AFTER} "$PLUGINSDIR\kvnsis_w.exe" --window "KvNsisDog:Korvel NSIS dog"' $Dog
  StrCpy $0 0
  ${Do}
    ${IfThen} ${KorvelRunning} "kvnsis_w.exe" ${|} ${ExitDo} ${|}
    Sleep 50
    IntOp $0 $0 + 50
  ${LoopUntil} $0 >= 10000
  !insertmacro WaitForWindow "KvNsisDog" "Korvel NSIS dog" $0
  ${If} $0 = 0
    !insertmacro Fail "kvnsis_w.exe did not open its window"
  ${EndIf}
  ${KorvelAddToProcessList} "kvnsis_w.exe"
  ${KorvelAddToWindowFilterList} "KvNsisDog" "" 0
  !insertmacro Flow ${SECONDS} ""
  !insertmacro Expect "a program back ${AFTER} ms after it closes and after termination" $0 "still running"
  !define /redef /math SCENARIO_LOW ${SECONDS} * 1000
  !define /redef /math SCENARIO_LOW ${SCENARIO_LOW} + ${RULE_LOOK_AGAIN_MS}
  !define /redef /math SCENARIO_HIGH ${SCENARIO_LOW} + ${RULE_SLACK_MS}
  !define /redef /math SCENARIO_HIGH ${SCENARIO_HIGH} + ${RULE_SLACK_MS}
  !insertmacro ExpectBetween "${SECONDS} s of waiting, then 3 s of looking again (ms)" $1 ${SCENARIO_LOW} ${SCENARIO_HIGH}
  !insertmacro WaitForEnd $Dog 0 $0
  !insertmacro Expect "the watchdog was left alone" $0 running
  !insertmacro Release $Dog
  ${KorvelTerminate} "kvnsis_w.exe"
  StrCpy $0 0
  ${Do}
    ${IfNotThen} ${KorvelRunning} "kvnsis_w.exe" ${|} ${ExitDo} ${|}
    Sleep 50
    IntOp $0 $0 + 50
  ${LoopUntil} $0 >= 5000
  ${KorvelTestForProcess} "kvnsis_w.exe" $0
  !insertmacro Expect "kvnsis_w.exe ended once its watchdog had" $0 0
!macroend

; A program that ignores WM_CLOSE and ends (the watcher terminates it) about
; 0.7 s before the 3 s limit: unseen at the limit, but not yet for 1 s. It
; is waited for until it has been, so the outcome is "closed", after the
; limit; a flow that gave up at the limit would terminate, and say
; "terminated".
!macro ScenarioGoneAtLimit
  !insertmacro StartStubborn
  System::Call 'kernel32::GetProcessId(p $Program) i .r0'
  !insertmacro StartWatch "/TERMINATE=$0 /AFTER=2300" "$PLUGINSDIR\limit.txt"
  !insertmacro Flow 3 ""
  !insertmacro Expect "a program gone shortly before the limit is waited for" $0 closed
  !define /redef /math SCENARIO_HIGH 3000 + ${RULE_GONE_FOR_MS}
  !define /redef /math SCENARIO_HIGH ${SCENARIO_HIGH} + ${RULE_SLACK_MS}
  !insertmacro ExpectBetween "the wait went past its limit until the program had been gone 1 s (ms)" $1 3000 ${SCENARIO_HIGH}
  !insertmacro EndWatch "$PLUGINSDIR\limit.txt" ${WATCH_TERMINATED} "the watcher ended the program"
  !insertmacro Release $Program
!macroend

; RESULT: "found" when a line of the page's details (its list view, 1016)
; begins with PREFIX, else "missing".
!macro DetailsLine PREFIX RESULT
  Push `${PREFIX}`
  System::Store "s"
  Pop $0
  StrLen $1 $0
  System::Call 'user32::GetDlgItem(p $Dialog, i 1016) p .r2'
  SendMessage $2 0x1004 0 0 $3 ; LVM_GETITEMCOUNT
  System::Alloc 2048
  Pop $4
  System::Alloc 64
  Pop $5
  ; LVITEMW: mask, iItem, iSubItem, state, stateMask, pszText, cchTextMax
  !if ${NSIS_PTR_SIZE} > 4
    System::Call '*$5(i 0, i 0, i 0, i 0, i 0, i 0, p r4, i 1024)'
  !else
    System::Call '*$5(i 0, i 0, i 0, i 0, i 0, p r4, i 1024)'
  !endif
  StrCpy $9 missing
  ${DoWhile} $3 > 0
    IntOp $3 $3 - 1
    SendMessage $2 0x1073 $3 $5 ; LVM_GETITEMTEXTW
    System::Call '*$4(&w1024 .r6)'
    StrCpy $6 $6 $1
    ${If} $6 S== $0
      StrCpy $9 found
      ${ExitDo}
    ${EndIf}
  ${Loop}
  System::Free $4
  System::Free $5
  Push $9
  System::Store "l"
  Pop ${RESULT}
!macroend

!ifdef SKEWED_CLOCK
; The flow's clock reaches AT (0 or 0x80000000) IN ms into the flow, and
; the program that ignores WM_CLOSE is terminated after the limit and the
; second that shows it gone, as with the plain tick count.
!macro ScenarioClockWraps AT IN
  System::Call 'kernel32::GetTickCount() i .r0'
  IntOp $ClockOffset ${AT} - ${IN}
  IntOp $ClockOffset $ClockOffset - $0
  !insertmacro Note "the flow's clock reaches ${AT} ${IN} ms into the flow"
  !insertmacro ScenarioIgnores 3
!macroend
!endif

; UPPER: NAME with its ASCII letters in capitals.
!macro UpperAscii NAME UPPER
  Push `${NAME}`
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $1 "" ; the result so far
  StrCpy $2 0
  ${Do}
    StrCpy $3 $0 1 $2
    ${IfThen} $3 == "" ${|} ${ExitDo} ${|}
    StrCpy $4 0
    ${Do}
      StrCpy $5 "abcdefghijklmnopqrstuvwxyz" 1 $4
      ${If} $3 S== $5
        StrCpy $3 "ABCDEFGHIJKLMNOPQRSTUVWXYZ" 1 $4
        ${ExitDo}
      ${EndIf}
      IntOp $4 $4 + 1
    ${LoopUntil} $4 >= 26
    StrCpy $1 "$1$3"
    IntOp $2 $2 + 1
  ${Loop}
  StrCpy $0 $1
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
  Pop ${UPPER}
!macroend

; A list that names this installer's own executable ($EXEFILE, here in
; capitals, beside another name) is refused: "error" at once, with a line
; in the details (the status line shows the last), and the lists are empty
; afterwards. Without the refusal the flow would find the installer running
; and terminate it, and the result file would lack its "done" line. A name
; that only resembles it is looked for as any other, and a cleared list no
; longer holds it.
!macro ScenarioOwnName
  !insertmacro UpperAscii $EXEFILE $R9
  !insertmacro Note "the own name listed: $R9"
  ${KorvelAddToProcessList} "kvnsis_absent.exe"
  ${KorvelAddToProcessList} "$R9"
  !insertmacro Flow 1 ""
  !insertmacro Expect "a list naming the installer's own executable is refused" $0 error
  !insertmacro ExpectBetween "the refusal is at once (ms)" $1 0 1000
  ${If} $Dialog <> 0
    !insertmacro DetailsLine "Korvel: the process list names this program's own executable ($EXEFILE);" $0
    !insertmacro Expect "the details say why" $0 found
  ${EndIf}
  ${KorvelTestListed} $0
  !insertmacro Expect "the refused flow left the lists empty" $0 0
  ${KorvelAddToProcessList} "x$EXEFILE"
  !insertmacro Flow 1 ""
  !insertmacro Expect "a name that only resembles the own one is looked for" $0 "none running"
  ${KorvelAddToProcessList} "$EXEFILE"
  ${KorvelClearProcessList}
  ${KorvelAddToProcessList} "kvnsis_absent.exe"
  !insertmacro Flow 1 ""
  !insertmacro Expect "a cleared list no longer names the own executable" $0 "none running"
!macroend

; The other architecture's DLL: "error" at the first look, at once; the
; program is left alone, and nothing is asked. The macros that pass their
; arguments on the stack take them off it even when the call fails.
!macro ScenarioError
  Push "below"
  !insertmacro StartStubborn
  Pop $0
  !insertmacro Expect "the stack after list macros whose calls failed" $0 below
  !insertmacro Flow 2 "Close kvnsis_g.exe?"
  !insertmacro Expect "the flow with a DLL that cannot be called" $0 error
  !insertmacro ExpectBetween "an error does not wait (ms)" $1 0 1500
  !insertmacro WaitForEnd $Program 500 $0
  !insertmacro Expect "an error terminates nothing" $0 running
  ${If} ${KorvelRunning} "kvnsis_g.exe"
    !insertmacro Fail "KorvelRunning is true with a DLL that cannot be called"
  ${Else}
    !insertmacro Pass "KorvelRunning is false with a DLL that cannot be called"
  ${EndIf}
  !insertmacro Release $Program
!macroend

; A stand-in DLL whose look finds a program running but which lacks a
; later export: "error" at that step, after what the steps before it took
; (LOW to HIGH ms); nothing is terminated.
!macro ScenarioLaterError WHAT LOW HIGH
  !insertmacro StartStubborn
  !insertmacro Flow 1 ""
  !insertmacro Expect "the flow with a DLL that lacks ${WHAT}" $0 error
  !insertmacro ExpectBetween "an error at ${WHAT} ends the flow there (ms)" $1 ${LOW} ${HIGH}
  !insertmacro WaitForEnd $Program 500 $0
  !insertmacro Expect "an error at ${WHAT} terminates nothing" $0 running
  !insertmacro Release $Program
  !insertmacro ExpectUnloaded
!macroend
