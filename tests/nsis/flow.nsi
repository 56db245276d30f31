; KorvelCloseListedPrograms in an installer's section against real programs
; (scenarios.nsh): run with its window on the display, and silently (/S).
; With -DWRONG_DLL (and the include pointed at the other architecture's
; DLL) it runs only the "error" case; with -DPARTIAL=no_close or
; no_terminate (and the include pointed at that stand-in DLL) only the
; "error" of a later step. Writes its checks to flow-result.txt beside
; itself.
;
;   makensis -DARCH=x86|x64 -DBIN=<folder with the helpers>
;            -DWATCHER=<watcher.nsi built> -DOUT=<exe>
;            [-DWRONG_DLL | -DPARTIAL=...] flow.nsi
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
