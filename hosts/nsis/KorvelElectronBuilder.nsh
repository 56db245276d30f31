; KorvelElectronBuilder.nsh: electron-builder's check for a running app,
; done by Korvel.dll. One line in build/installer.nsh (or the file that the
; nsis.include option names) wires it into the installer and the uninstaller:
;
;   !include "${PROJECT_DIR}\node_modules\korvel\nsis\KorvelElectronBuilder.nsh"
;
; It defines customCheckAppRunning, which electron-builder's template runs in
; place of its own check (PowerShell, or tasklist and taskkill). For the app's
; executable, ${APP_EXECUTABLE_FILENAME}, and for any names and windows added
; in customKorvelPrograms:
;  1. none runs: the installer goes on;
;  2. otherwise it asks $(appRunning) (OK/Cancel; Cancel quits), unless silent
;     or an update (--updated: the app is quitting by itself);
;  3. asks the app's windows to close (WM_CLOSE), waits up to
;     KORVEL_APP_SECONDS (10) looking every 250 ms, with $(appClosing) and
;     dots on the page and Cancel enabled (Cancel quits), then terminates
;     what still runs and looks again for up to 3 s; a program counts as
;     gone once none has been seen for 1 s in a row (Korvel.nsh's
;     KorvelCloseListedPrograms, whose rule every Korvel host shares);
;  4. still running after that: $(appCannotBeClosed) with Retry and Cancel
;     (Retry runs 3 again, without asking; Cancel, and a silent run, quit).
; The app's windows: top-level windows of class Chrome_WidgetWin_1 (Electron's)
; titled exactly ${PRODUCT_NAME}. A window titled otherwise is not asked; add
; its title in customKorvelPrograms.
; An installer whose own file name is the app's skips the check, as the
; template does: the check would find, and end, the installer itself (and
; KorvelCloseListedPrograms refuses such a list, with "error"). So does
; an uninstaller run with --updated: an update's installer runs the previous
; version's uninstaller so, after its own check.
;
; Before the !include, optionally:
;   !define KORVEL_APP_SECONDS 20
;   !macro customKorvelPrograms          ; more programs and windows
;     ${KorvelAddToProcessList} "my-app-helper.exe"
;     ${KorvelAddToWindowFilterList} "Chrome_WidgetWin_1" "My App Settings" 0
;   !macroend
;   !macro customKorvelOutcome           ; after each look, outcome in $R0
;     DetailPrint "Korvel: $R0"
;   !macroend
; customKorvelOutcome sees one of "none running", "declined", "cancelled",
; "closed", "terminated", "still running", "error"; what it leaves in $R0 is
; acted on. Both macros may use every register; the check uses $R0 to $R2.
;
; The DLL: x86/Korvel.dll beside this file's folder (the npm package korvel
; and the release archive lay it out so); electron-builder's installers are
; x86-unicode whatever the app's architecture. Define KORVEL_X86_DIR before
; the !include to take it from elsewhere.
!ifndef KORVEL_ELECTRON_BUILDER_NSH_INCLUDED
!define KORVEL_ELECTRON_BUILDER_NSH_INCLUDED

!ifndef KORVEL_NSH_INCLUDED
  !include "${__FILEDIR__}/Korvel.nsh"
!endif
!ifndef KORVEL_APP_SECONDS
  !define KORVEL_APP_SECONDS 10
!endif

!macro customCheckAppRunning
  Var /GLOBAL KorvelAppQuestion
  StrCpy $R0 "look"
  ${If} $EXEFILE == "${APP_EXECUTABLE_FILENAME}"
    StrCpy $R0 "skip"
  ${EndIf}
  !ifdef BUILD_UNINSTALLER
    ; The previous version's uninstaller, run by an update's installer: the
    ; installer has looked already, and an installer named like the app
    ; would be found and ended by name.
    ${If} ${isUpdated}
      StrCpy $R0 "skip"
    ${EndIf}
  !endif
  ${If} $R0 == "look"
    StrCpy $KorvelAppQuestion "$(appRunning)"
    ${If} ${isUpdated}
      StrCpy $KorvelAppQuestion ""
    ${EndIf}
    ${Do}
      ${KorvelAddToProcessList} "${APP_EXECUTABLE_FILENAME}"
      ${KorvelAddToWindowFilterList} "Chrome_WidgetWin_1" "${PRODUCT_NAME}" 0
      !ifmacrodef customKorvelPrograms
        !insertmacro customKorvelPrograms
      !endif
      !insertmacro Korvel_AppClosingText
      ${KorvelCloseListedPrograms} ${KORVEL_APP_SECONDS} "$KorvelAppQuestion" "$R1" $R0
      !ifmacrodef customKorvelOutcome
        !insertmacro customKorvelOutcome
      !endif
      ${If} $R0 == "still running"
        StrCpy $KorvelAppQuestion "" ; a Retry has been asked for
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(appCannotBeClosed)" /SD IDCANCEL IDRETRY +2
        Quit
      ${Else}
        ${If} $R0 == "declined"
        ${OrIf} $R0 == "cancelled"
          Quit
        ${ElseIf} $R0 == "error"
          ; No check was made: the template's file copy still stops at
          ; files in use, and asks with $(appCannotBeClosed).
          DetailPrint "The running app is not checked: the Korvel check gave an error."
        ${ElseIf} $R0 != "none running"
          DetailPrint "$(appClosing)"
        ${EndIf}
        ${ExitDo}
      ${EndIf}
    ${Loop}
  ${EndIf}
!macroend

; $R1: $(appClosing) without its trailing dots, which the wait adds itself.
!macro Korvel_AppClosingText
  StrCpy $R1 "$(appClosing)"
  ${Do}
    StrCpy $R2 $R1 1 -1
    ${If} $R2 == "."
    ${OrIf} $R2 == "…"
      StrCpy $R1 $R1 -1
    ${Else}
      ${ExitDo}
    ${EndIf}
  ${Loop}
!macroend

!endif
