; KorvelCloseListedPrograms in an installer's section against real programs
; (scenarios.nsh): run with its window on the display, and silently (/S).
; With -DWRONG_DLL (and the include pointed at the other architecture's
; DLL) it runs only the "error" case; with -DPARTIAL=no_close or
; no_terminate (and the include pointed at that stand-in DLL) only the
; "error" of a later step. With -DSKEWED_CLOCK the flow's clock is the tick
; count moved so that it wraps during a wait (0xFFFFFFFF to 0, 0x7FFFFFFF to
; 0x80000000). Writes its checks to flow-result.txt beside itself.
;
;   makensis -DARCH=x86|x64 -DBIN=<folder with the helpers>
;            -DWATCHER=<watcher.nsi built> -DOUT=<exe>
;            [-DWRONG_DLL | -DPARTIAL=... | -DSKEWED_CLOCK] flow.nsi
!include target.nsh
Name "Korvel NSIS flow test"
OutFile "${OUT}"
RequestExecutionLevel user
AutoCloseWindow true
ShowInstDetails show

!ifdef WRONG_DLL
  !define ERROR_ONLY
!endif
!ifdef PARTIAL
  !define ERROR_ONLY
!endif
!include harness.nsh
!ifdef SKEWED_CLOCK
  Var ClockOffset
  !macro SkewedClock VAR
    System::Call 'kernel32::GetTickCount() i .s'
    Pop ${VAR}
    IntOp ${VAR} ${VAR} + $ClockOffset
  !macroend
  !define KORVEL_CLOCK SkewedClock
!endif
!include Korvel.nsh
!include waiting_text.nsh
!include scenarios.nsh

Page instfiles

Function .onInit
  !insertmacro ExtractHelpers
  !insertmacro OpenResult "$EXEDIR\flow-result.txt"
FunctionEnd

Section
  !insertmacro FindPage
!ifdef WRONG_DLL
  !insertmacro ExpectMachine other
  !insertmacro ScenarioError
!else ifdef SKEWED_CLOCK
  !insertmacro ExpectMachine own
  ; The flow's clock wraps 1.5 s into the wait, or 0.5 s into the second
  ; look (3 s limit, then 1 s to see it gone): the same waits as ever.
  !insertmacro ScenarioClockWraps 0 1500
  !insertmacro ScenarioClockWraps 0x80000000 1500
  !insertmacro ScenarioClockWraps 0 3500
  !insertmacro ScenarioClockWraps 0x80000000 3500
!else ifdef PARTIAL
  !if ${PARTIAL} == no_close
    !insertmacro ScenarioLaterError "the window close" 0 1000
  !else
    ; The 1 s wait, then the failed termination.
    !insertmacro ScenarioLaterError "the termination" 1000 2500
  !endif
!else
  !insertmacro ExpectMachine own
  !insertmacro ScenarioNoneRunning
  !insertmacro ScenarioOwnName
  ${If} ${Silent}
    ; Silently the question is not asked.
    !insertmacro ScenarioCloses "Close kvnsis_f.exe?"
    !insertmacro ScenarioIgnores 2
  ${Else}
    !insertmacro ScenarioCloses ""
    !insertmacro ScenarioAnsweredOK
    !insertmacro ScenarioDeclined
    !insertmacro ScenarioIgnores 3
    !insertmacro ScenarioCancelled
  ${EndIf}
  !insertmacro ScenarioGoneAtLimit
  !insertmacro ScenarioStillRunning 400 1
  !insertmacro ScenarioStillRunning 700 2
!endif
SectionEnd

Function .onInstSuccess
  !insertmacro CloseResult
FunctionEnd

Function .onInstFailed
  !insertmacro Fail "the installer failed"
  !insertmacro CloseResult
FunctionEnd
