; The tests' hooks for the per-machine installers: the recipe's programs
; with a 3 s limit, a filter for the stand-in app that ignores WM_CLOSE
; (kv_window_host's plain window, tag "acme"), and each outcome appended
; to the file that KORVEL_TAURI_REPORT names.
!define KORVEL_TAURI_SECONDS 3
!macro KorvelTauriPrograms
  !insertmacro KorvelTauriProgram "acme-sidecar.exe"
  !insertmacro KorvelTauriWindow "AcmeWindow" "" 0
  !insertmacro KorvelTauriWindow "KvWinPlain-acme" "" 0
!macroend
!macro KorvelTauriOutcome
  ReadEnvStr $R1 KORVEL_TAURI_REPORT
  ${If} $R1 != ""
    FileOpen $R2 $R1 a
    FileSeek $R2 0 END
    FileWrite $R2 "outcome $R0$\r$\n"
    FileClose $R2
  ${EndIf}
!macroend
!include "${__FILEDIR__}\KorvelTauri.nsh"
