; Korvel.dll for NSIS 3 scripts: the eleven exports as macros over the System
; plug-in. Include it after the installer has extracted Korvel.dll into
; KORVEL_DLL (default $PLUGINSDIR\Korvel.dll); build x86-unicode installers
; with the x86 DLL and amd64-unicode ones with the x64 DLL.
;
; Types: m an 8-bit (ANSI) string, w a UTF-16 string, i a 32-bit integer,
; p a window handle (pointer-sized). ?c is the C calling convention: the x86
; DLL needs it, the x64 plug-in accepts it and has only one convention.
; Without ?u the System plug-in keeps the DLL loaded between calls, so the
; two lists live on from one call to the next.
;
; Arguments are passed through the NSIS stack (source s) so that any value,
; quotes included, reaches the DLL unchanged; results come back in the
; variable given last.
!ifndef KORVEL_NSH
!define KORVEL_NSH

!ifndef KORVEL_DLL
!define KORVEL_DLL "$PLUGINSDIR\Korvel.dll"
!endif

!macro KV_AddScrollingDotsWhileProcessActive EXE DIALOG CONTROL_ID TEXT
  Push `${TEXT}`
  Push `${CONTROL_ID}`
  Push `${DIALOG}`
  Push `${EXE}`
  System::Call '${KORVEL_DLL}::KV_AddScrollingDotsWhileProcessActive(m s, p s, i s, w s) v ?c'
!macroend

!macro KV_AddToProcessList EXE
  Push `${EXE}`
  System::Call '${KORVEL_DLL}::KV_AddToProcessList(m s) v ?c'
!macroend

!macro KV_AddToWindowFilterList CLASS TITLE INCLUDE_OWNED
  Push `${INCLUDE_OWNED}`
  Push `${TITLE}`
  Push `${CLASS}`
  System::Call '${KORVEL_DLL}::KV_AddToWindowFilterList(m s, m s, i s) v ?c'
!macroend

!macro KV_ClearAllLists
  System::Call '${KORVEL_DLL}::KV_ClearAllLists() v ?c'
!macroend

!macro KV_ClearProcessList
  System::Call '${KORVEL_DLL}::KV_ClearProcessList() v ?c'
!macroend

!macro KV_ClearWindowFilterList
  System::Call '${KORVEL_DLL}::KV_ClearWindowFilterList() v ?c'
!macroend

!macro KV_CloseTopLevelWindows CLASS TITLE INCLUDE_OWNED
  Push `${INCLUDE_OWNED}`
  Push `${TITLE}`
  Push `${CLASS}`
  System::Call '${KORVEL_DLL}::KV_CloseTopLevelWindows(m s, m s, i s) v ?c'
!macroend

!macro KV_TerminateProcess EXE
  Push `${EXE}`
  System::Call '${KORVEL_DLL}::KV_TerminateProcess(m s) v ?c'
!macroend

; MODE 0 detects (result 1 or 0), 1 terminates (result 0).
!macro KV_TerminateProcessesByModule MODULE MODE RESULT
  Push `${MODE}`
  Push `${MODULE}`
  System::Call '${KORVEL_DLL}::KV_TerminateProcessesByModule(m s, i s) i .s ?c'
  Pop ${RESULT}
!macroend

; ACTION 0 detects, 1 closes its windows, 2 terminates; result 1 or 0.
!macro KV_TerminateStandaloneAUv1 ACTION RESULT
  Push `${ACTION}`
  System::Call '${KORVEL_DLL}::KV_TerminateStandaloneAUv1(i s) i .s ?c'
  Pop ${RESULT}
!macroend

; An empty EXE tests the names of the process list.
!macro KV_TestForProcess EXE RESULT
  Push `${EXE}`
  System::Call '${KORVEL_DLL}::KV_TestForProcess(m s) i .s ?c'
  Pop ${RESULT}
!macroend

!endif
