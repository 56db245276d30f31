; TEST-ONLY stand-in for NSIS's Win\RestartManager.nsh, which NSIS 3.08
; (Debian's) lacks: the constants and the three macros that Tauri's
; process.nsh uses, calling rstrtmgr.dll through the System plug-in.
; Never shipped.
!ifndef KORVEL_STANDIN_RESTARTMANAGER_NSH
!define KORVEL_STANDIN_RESTARTMANAGER_NSH

!define RmForceShutdown 0x1
!define RmShutdownOnlyRegistered 0x10
!define RmRebootReasonNone 0x0
!define RmRebootReasonPermissionDenied 0x1
!define RmRebootReasonSessionMismatch 0x2
!define RmRebootReasonCriticalProcess 0x4
!define RmRebootReasonCriticalService 0x8
!define RmRebootReasonDetectedSelf 0x10

; SESSION: the session's handle, or "" when none could be started.
!macro RestartManager_StartSession SESSION
  System::Store "s"
  System::Call 'RSTRTMGR::RmStartSession(*i .r1, i 0, w .r2) i .r0'
  StrCmp $0 0 +2
  StrCpy $1 ""
  Push $1
  System::Store "l"
  Pop ${SESSION}
!macroend

; $0: RmRegisterResources's result for the one file.
!macro RestartManager_RegisterFile SESSION FILE
  Push `${FILE}`
  Push `${SESSION}`
  System::Store "s"
  Pop $1 ; session
  Pop $2 ; file
  ; A struct of one string member is an array of one string pointer.
  System::Call '*(w r2) p .r3'
  System::Call 'RSTRTMGR::RmRegisterResources(i r1, i 1, p r3, i 0, p 0, i 0, p 0) i .r0'
  System::Free $3
  Push $0
  System::Store "l"
  Pop $0
!macroend

!macro RestartManager_EndSession SESSION
  Push `${SESSION}`
  System::Store "s"
  Pop $1
  System::Call 'RSTRTMGR::RmEndSession(i r1) i .r0'
  System::Store "l"
!macroend

!endif
