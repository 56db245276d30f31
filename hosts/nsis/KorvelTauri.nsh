; KorvelTauri.nsh: Korvel's close-wait-end flow in the NSIS installers that
; Tauri 2 builds from its own template, through its installer hooks. In the
; file that bundle > windows > nsis > installerHooks names:
;
;   !define KORVEL_TAURI_SECONDS 10                 ; optional, 10 by default
;   !macro KorvelTauriPrograms                      ; optional
;     !insertmacro KorvelTauriProgram "acme-sidecar.exe"
;     !insertmacro KorvelTauriWindow "AcmeWindow" "" 0
;   !macroend
;   !include "..\node_modules\korvel\nsis\KorvelTauri.nsh"
;
; It defines NSIS_HOOK_PREINSTALL and NSIS_HOOK_PREUNINSTALL, which the
; template runs just before its own check (CheckIfAppIsRunning, which asks
; Windows' Restart Manager about the main binary only). Once the flow has
; closed the programs, the template's check finds nothing to end. The flow,
; for the main binary (${MAINBINARYNAME}.exe), every KorvelTauriProgram and
; the windows of every KorvelTauriWindow:
;  1. none runs: the installer goes on;
;  2. asks $(appRunningOkKill) (OK/Cancel), unless silent (/S), passive (/P)
;     or an update (/UPDATE);
;  3. asks the listed windows to close (WM_CLOSE), waits up to
;     KORVEL_TAURI_SECONDS with KORVEL_TAURI_WAIT_TEXT and dots on the page
;     and its Cancel button, then terminates what still runs, and looks again.
; An update run (/UPDATE, as Tauri's updater starts the installer, the app
; quitting by itself meanwhile) asks no window to close: it waits for the
; programs to exit on their own, then terminates what still runs.
; "declined", "cancelled" and "still running" abort the installer before it
; touches a file, as the template's check does: $(appRunning) for the first
; two, $(failedToKillApp) for the last, on the page or, silently, on the
; console it was started from. "error" (Korvel.dll could not be called)
; leaves the check to the template, and says so in the details. An installer
; whose own file name is one of the listed names leaves the check to the
; template too: the flow would find, and end, the installer itself.
;
; KorvelTauriProgram NAME: an executable name to close besides the main
; binary, such as a sidecar (externalBin "binaries/acme-sidecar" is
; installed as acme-sidecar.exe).
; KorvelTauriWindow CLASS TITLE INCLUDE_OWNED: a filter of top-level windows
; to ask to close (an empty CLASS or TITLE matches any; both empty is no
; filter). Without a filter no window is asked, and the programs are
; terminated at the time limit. A Tauri window's class is its
; windowClassname in tauri.conf.json.
; KorvelTauriOutcome (optional macro): runs after the flow with its outcome in
; $R0 ("none running", "declined", "cancelled", "closed", "terminated",
; "still running" or "error"); what it leaves in $R0 is acted on. It may
; use $R0 to $R2.
;
; Hooks of your own: define NSIS_HOOK_PREINSTALL or NSIS_HOOK_PREUNINSTALL
; before the !include and call !insertmacro KorvelTauriCheck in them; the
; include defines only the hooks left undefined.
;
; The DLL: the installer's target picks it (installerTarget "x86-unicode",
; Tauri's default, takes x86/Korvel.dll; "amd64-unicode" takes
; x64/Korvel.dll), from the folders beside this file's folder, as the npm
; package korvel and the release archive lay them out; define
; KORVEL_X86_DIR or KORVEL_X64_DIR before the !include to take them from
; elsewhere. "x86-ansi" installers cannot use it (Korvel.nsh is Unicode only).
!ifndef KORVEL_TAURI_NSH_INCLUDED
!define KORVEL_TAURI_NSH_INCLUDED

!ifndef KORVEL_NSH_INCLUDED
  !include "${__FILEDIR__}/Korvel.nsh"
!endif
!ifndef KORVEL_TAURI_SECONDS
  !define KORVEL_TAURI_SECONDS 10
!endif

Var KorvelTauriSelf     ; the listed name that is the installer's own, if any
Var KorvelTauriQuestion

!macro KorvelTauriProgram NAME
  ${If} $EXEFILE == `${NAME}`
    StrCpy $KorvelTauriSelf `${NAME}`
  ${EndIf}
  ${KorvelAddToProcessList} `${NAME}`
!macroend

!macro KorvelTauriWindow CLASS TITLE INCLUDE_OWNED
  ${KorvelAddToWindowFilterList} `${CLASS}` `${TITLE}` `${INCLUDE_OWNED}`
!macroend

; A language string of the template with its {{product_name}} replaced, in
; $R1, as the template's own check shows it.
!macro KorvelTauri_Message STRING
  nsis_tauri_utils::StrReplace "${STRING}" "{{product_name}}" "${PRODUCTNAME}"
  Pop $R1
!macroend

!macro KorvelTauriCheck
  !ifndef KORVEL_TAURI_WAIT_TEXT
    ; The template has no string for the wait: the flow adds the dots.
    !define KORVEL_TAURI_WAIT_TEXT "Waiting for ${PRODUCTNAME} to close"
  !endif
  Push $R0
  Push $R1
  Push $R2
  StrCpy $KorvelTauriSelf ""
  ${KorvelClearAllLists}
  !insertmacro KorvelTauriProgram "${MAINBINARYNAME}.exe"
  !ifmacrodef KorvelTauriPrograms
    !insertmacro KorvelTauriPrograms
  !endif
  ${If} $KorvelTauriSelf != ""
    ${KorvelUnload}
    StrCpy $R0 "error"
  ${Else}
    !insertmacro KorvelTauri_Message "$(appRunningOkKill)"
    StrCpy $KorvelTauriQuestion $R1
    ${If} $PassiveMode = 1
    ${OrIf} $UpdateMode = 1
      StrCpy $KorvelTauriQuestion ""
    ${EndIf}
    ${If} $UpdateMode = 1
      ; The app is quitting by itself: no window is asked to close.
      ${KorvelClearWindowFilterList}
    ${EndIf}
    ${KorvelCloseListedPrograms} ${KORVEL_TAURI_SECONDS} "$KorvelTauriQuestion" "${KORVEL_TAURI_WAIT_TEXT}" $R0
  ${EndIf}
  !ifmacrodef KorvelTauriOutcome
    !insertmacro KorvelTauriOutcome
  !endif
  ${If} $R0 == "declined"
  ${OrIf} $R0 == "cancelled"
  ${OrIf} $R0 == "still running"
    ${If} $R0 == "still running"
      !insertmacro KorvelTauri_Message "$(failedToKillApp)"
    ${Else}
      !insertmacro KorvelTauri_Message "$(appRunning)"
    ${EndIf}
    DetailPrint "Korvel: $R0"
    ${If} ${Silent}
      !insertmacro WriteErrorToConsole "$R1$\n"
      Abort
    ${EndIf}
    Abort "$R1"
  ${ElseIf} $R0 == "error"
  ${AndIf} $KorvelTauriSelf != ""
    DetailPrint "Korvel: this installer is named $KorvelTauriSelf, like a program it would close: the installer's own check looks instead."
  ${ElseIf} $R0 == "error"
    DetailPrint "Korvel.dll could not be called: the installer's own check looks for ${MAINBINARYNAME}.exe alone."
  ${ElseIf} $R0 != "none running"
    DetailPrint "Korvel: $R0"
  ${EndIf}
  Pop $R2
  Pop $R1
  Pop $R0
!macroend

!ifmacrondef NSIS_HOOK_PREINSTALL
  !macro NSIS_HOOK_PREINSTALL
    !insertmacro KorvelTauriCheck
  !macroend
!endif
!ifmacrondef NSIS_HOOK_PREUNINSTALL
  !macro NSIS_HOOK_PREUNINSTALL
    !insertmacro KorvelTauriCheck
  !macroend
!endif

!endif
