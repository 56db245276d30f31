; The per-machine test installer's nsis.include: the recipe's one line, after
; what an app author may add before it: a shorter time limit, a sidecar
; process and a window of the app that ignores WM_CLOSE, and a report of each
; outcome, with how long the look took, appended to the file that the
; environment variable KORVEL_EB_REPORT names at run time.
!define KORVEL_APP_SECONDS 3

!macro customKorvelPrograms
  ${KorvelAddToProcessList} "my-app-sidecar.exe"
  ${KorvelAddToWindowFilterList} "KvWinPlain-ebtest" "" 0
  System::Call 'kernel32::GetTickCount() i .r9'
!macroend

!macro customKorvelOutcome
  System::Call 'kernel32::GetTickCount() i .r8'
  IntOp $8 $8 - $9
  ReadEnvStr $7 KORVEL_EB_REPORT
  ${If} $7 != ""
    FileOpen $6 $7 a
    FileSeek $6 0 END
    FileWrite $6 "outcome $R0 ms $8 in $EXEFILE$\r$\n"
    FileClose $6
  ${EndIf}
!macroend

!include "${PROJECT_DIR}\node_modules\korvel\nsis\KorvelElectronBuilder.nsh"
