; Korvel.nsh: Korvel.dll for NSIS 3 Unicode installers (x86-unicode and
; amd64-unicode).
;
;   !include "Korvel.nsh"
;   Section
;     ${If} ${KorvelRunning} "app.exe"
;       ${KorvelTerminate} "app.exe"
;     ${EndIf}
;   SectionEnd
;
; Where the DLLs come from: KORVEL_X86_DIR and KORVEL_X64_DIR, the folders
; that hold the x86 and the x64 Korvel.dll. By default they are x86/ and x64/
; beside this file's folder, as in the release archive (hosts/Korvel.nsh,
; x86/Korvel.dll, x64/Korvel.dll). Define them before the include to take the
; DLLs from elsewhere. The installer's pointer size picks one: an
; amd64-unicode installer gets the x64 DLL, an x86-unicode one the x86 DLL.
; Set Target (or Unicode true) before the first Korvel macro.
;
; The first Korvel macro that runs extracts the DLL into $PLUGINSDIR and
; the System plug-in keeps it loaded from then on (no ?u), so the process
; list and the window filter list last from one macro to the next.
; KorvelCloseListedPrograms, whose lists are empty once it is done, unloads
; the DLL and deletes it when it ends; after other macros, ${KorvelUnload}
; does so. A DLL still loaded when the installer ends cannot be deleted and
; stays behind in the temporary folder. A macro after an unload extracts
; and loads the DLL again, with empty lists. The same holds in an
; uninstaller, which carries its own copy of the DLL: nothing of it needs
; to be installed into $INSTDIR. Nothing is extracted or compiled in for
; macros that a script does not use.
;
; Names (executables, modules, window classes and titles) reach the DLL as
; 8-bit strings in the system's ANSI code page; the waiting text as UTF-16.
;
; Results: the macros that store a result store 1 or 0, or "error" when the
; DLL could not be called; the LogicLib tests are true only for 1.
;
; An empty name is never list mode here: the single-name macros refuse it
; (a test is false, an action does nothing). Each list mode has a macro of
; its own: KorvelAnyListedRunning, KorvelTerminateListed,
; KorvelCloseListedWindows, KorvelWaitWhileListedRunning.
!ifndef KORVEL_NSH_INCLUDED
!define KORVEL_NSH_INCLUDED
!verbose push 3

!include LogicLib.nsh
!include Util.nsh

!ifndef KORVEL_X86_DIR
  !define KORVEL_X86_DIR "${__FILEDIR__}/../x86"
!endif
!ifndef KORVEL_X64_DIR
  !define KORVEL_X64_DIR "${__FILEDIR__}/../x64"
!endif
!define KORVEL_DLL "$PLUGINSDIR\Korvel.dll"
; The status line of the InstFiles page (above the progress bar), where
; KorvelCloseListedPrograms shows its waiting text.
!ifndef KORVEL_STATUS_ID
  !define KORVEL_STATUS_ID 1006
!endif
; The identifier the Cancel button carries while KorvelCloseListedPrograms
; lets the user cancel its wait; any identifier unused on the pages.
!ifndef KORVEL_CANCEL_ID
  !define KORVEL_CANCEL_ID 27510
!endif

; ---- Loading ---------------------------------------------------------------

!macro Korvel_Load
  !if ${NSIS_CHAR_SIZE} < 2
    !error "Korvel.nsh is for Unicode installers: Unicode true, or Target x86-unicode or amd64-unicode, before the first Korvel macro"
  !endif
  InitPluginsDir
  IfFileExists "${KORVEL_DLL}" +2
  !if ${NSIS_PTR_SIZE} > 4
    File "/oname=${KORVEL_DLL}" "${KORVEL_X64_DIR}/Korvel.dll"
  !else
    File "/oname=${KORVEL_DLL}" "${KORVEL_X86_DIR}/Korvel.dll"
  !endif
!macroend

; A loaded DLL cannot be deleted, and NSIS leaves $PLUGINSDIR behind then.
; The System plug-in holds one reference, however many calls it made.
!macro Korvel_Unload
  System::Store "s"
  System::Call 'kernel32::GetModuleHandleW(w "${KORVEL_DLL}") p .r0'
  StrCmp $0 0 +2
  System::Call 'kernel32::FreeLibrary(p r0)'
  Delete "${KORVEL_DLL}"
  System::Store "l"
!macroend

; Unloads the DLL and deletes it from $PLUGINSDIR; both lists are gone. Use
; it once the script is done with the other Korvel macros, in an installer
; and in an uninstaller (the flow does it by itself).
!macro KorvelUnload
  ${CallArtificialFunction} Korvel_Unload
!macroend
!define KorvelUnload `!insertmacro KorvelUnload`

; Pop one name; an empty one is refused before the DLL sees it, since the
; DLL would take it for list mode. The test pushes 1 or 0.
; No LogicLib here: the first ${If} ${KorvelRunning} inserts this code inside
; that ${If}, and LogicLib does not nest there.
!macro Korvel_TestName
  Exch $0
  StrCmp $0 "" Korvel_TestName_Refused
  ${CallArtificialFunction} Korvel_Load
  System::Call '${KORVEL_DLL}::KV_TestForProcess(m r0) i .r0 ?c'
  Goto Korvel_TestName_Done
  Korvel_TestName_Refused:
  StrCpy $0 0
  Korvel_TestName_Done:
  Exch $0
!macroend
!macro Korvel_TerminateName
  Exch $0
  ${If} $0 != ""
    ${CallArtificialFunction} Korvel_Load
    System::Call '${KORVEL_DLL}::KV_TerminateProcess(m r0) v ?c'
  ${EndIf}
  Pop $0
!macroend

; ---- Lists -----------------------------------------------------------------

!macro KorvelAddToProcessList NAME
  ${CallArtificialFunction} Korvel_Load
  Push `${NAME}`
  System::Call '${KORVEL_DLL}::KV_AddToProcessList(m s) v ?c'
!macroend
!define KorvelAddToProcessList `!insertmacro KorvelAddToProcessList`

; INCLUDE_OWNED: 1 lets windows that have an owner match too, 0 does not.
!macro KorvelAddToWindowFilterList CLASS TITLE INCLUDE_OWNED
  ${CallArtificialFunction} Korvel_Load
  Push `${INCLUDE_OWNED}`
  Push `${TITLE}`
  Push `${CLASS}`
  System::Call '${KORVEL_DLL}::KV_AddToWindowFilterList(m s, m s, i s) v ?c'
!macroend
!define KorvelAddToWindowFilterList `!insertmacro KorvelAddToWindowFilterList`

!macro KorvelClearAllLists
  ${CallArtificialFunction} Korvel_Load
  System::Call '${KORVEL_DLL}::KV_ClearAllLists() v ?c'
!macroend
!define KorvelClearAllLists `!insertmacro KorvelClearAllLists`

!macro KorvelClearProcessList
  ${CallArtificialFunction} Korvel_Load
  System::Call '${KORVEL_DLL}::KV_ClearProcessList() v ?c'
!macroend
!define KorvelClearProcessList `!insertmacro KorvelClearProcessList`

!macro KorvelClearWindowFilterList
  ${CallArtificialFunction} Korvel_Load
  System::Call '${KORVEL_DLL}::KV_ClearWindowFilterList() v ?c'
!macroend
!define KorvelClearWindowFilterList `!insertmacro KorvelClearWindowFilterList`

; ---- Processes by executable name ------------------------------------------

; ${If} ${KorvelRunning} "app.exe": a process of that executable name runs
; (ASCII letters in any case). False for an empty name.
!macro _KorvelRunning _a _b _t _f
  !insertmacro _LOGICLIB_TEMP
  Push `${_b}`
  ${CallArtificialFunction} Korvel_TestName
  Pop $_LOGICLIB_TEMP
  StrCmp $_LOGICLIB_TEMP 1 `${_t}` `${_f}`
!macroend
!define KorvelRunning `"" KorvelRunning`

; ${KorvelTestForProcess} "app.exe" $0: 1 or 0 (0 for an empty name).
!macro KorvelTestForProcess NAME RESULT
  Push `${NAME}`
  ${CallArtificialFunction} Korvel_TestName
  Pop ${RESULT}
!macroend
!define KorvelTestForProcess `!insertmacro KorvelTestForProcess`

; ${If} ${KorvelAnyListedRunning}: a process runs whose name is in the
; process list.
!macro _KorvelAnyListedRunning _a _b _t _f
  !insertmacro _LOGICLIB_TEMP
  ${CallArtificialFunction} Korvel_Load
  System::Call '${KORVEL_DLL}::KV_TestForProcess(m "") i .s ?c'
  Pop $_LOGICLIB_TEMP
  StrCmp $_LOGICLIB_TEMP 1 `${_t}` `${_f}`
!macroend
!define KorvelAnyListedRunning `"" KorvelAnyListedRunning ""`

!macro KorvelTestListed RESULT
  ${CallArtificialFunction} Korvel_Load
  System::Call '${KORVEL_DLL}::KV_TestForProcess(m "") i .s ?c'
  Pop ${RESULT}
!macroend
!define KorvelTestListed `!insertmacro KorvelTestListed`

; Terminates every process of that name (exit code 0) and returns without
; waiting for them to end. An empty name terminates nothing.
!macro KorvelTerminate NAME
  Push `${NAME}`
  ${CallArtificialFunction} Korvel_TerminateName
!macroend
!define KorvelTerminate `!insertmacro KorvelTerminate`

; Terminates every process whose name is in the process list.
!macro KorvelTerminateListed
  ${CallArtificialFunction} Korvel_Load
  System::Call '${KORVEL_DLL}::KV_TerminateProcess(m "") v ?c'
!macroend
!define KorvelTerminateListed `!insertmacro KorvelTerminateListed`

; ---- Windows ---------------------------------------------------------------

!macro Korvel_CloseFilter
  System::Store "s"
  Pop $0
  Pop $1
  Pop $2
  ${If} $0 != ""
  ${OrIf} $1 != ""
    ${CallArtificialFunction} Korvel_Load
    System::Call '${KORVEL_DLL}::KV_CloseTopLevelWindows(m r0, m r1, i r2) v ?c'
  ${EndIf}
  System::Store "l"
!macroend

; Posts WM_CLOSE to every top-level window of that class and title (an
; empty one matches any; ASCII letters in any case) and goes on at once.
; INCLUDE_OWNED 1 takes windows that have an owner too. With both strings
; empty it closes nothing.
!macro KorvelCloseWindows CLASS TITLE INCLUDE_OWNED
  Push `${INCLUDE_OWNED}`
  Push `${TITLE}`
  Push `${CLASS}`
  ${CallArtificialFunction} Korvel_CloseFilter
!macroend
!define KorvelCloseWindows `!insertmacro KorvelCloseWindows`

; The same for every filter of the window filter list, oldest first.
!macro KorvelCloseListedWindows
  ${CallArtificialFunction} Korvel_Load
  System::Call '${KORVEL_DLL}::KV_CloseTopLevelWindows(m "", m "", i 0) v ?c'
!macroend
!define KorvelCloseListedWindows `!insertmacro KorvelCloseListedWindows`

; ---- Processes by loaded module --------------------------------------------

; MODE 0 detects (1 when a process has the module loaded), 1 terminates
; those processes (result 0). An empty module name gives 0.
!macro KorvelTerminateProcessesByModule MODULE MODE RESULT
  ${CallArtificialFunction} Korvel_Load
  Push `${MODE}`
  Push `${MODULE}`
  System::Call '${KORVEL_DLL}::KV_TerminateProcessesByModule(m s, i s) i .s ?c'
  Pop ${RESULT}
!macroend
!define KorvelTerminateProcessesByModule `!insertmacro KorvelTerminateProcessesByModule`

; ${If} ${KorvelModuleLoaded} "plugin.dll": a process has it loaded.
!macro _KorvelModuleLoaded _a _b _t _f
  !insertmacro _LOGICLIB_TEMP
  !insertmacro KorvelTerminateProcessesByModule `${_b}` 0 $_LOGICLIB_TEMP
  StrCmp $_LOGICLIB_TEMP 1 `${_t}` `${_f}`
!macroend
!define KorvelModuleLoaded `"" KorvelModuleLoaded`

!macro KorvelTerminateByModule MODULE
  !insertmacro _LOGICLIB_TEMP
  !insertmacro KorvelTerminateProcessesByModule `${MODULE}` 1 $_LOGICLIB_TEMP
!macroend
!define KorvelTerminateByModule `!insertmacro KorvelTerminateByModule`

; ---- The standalone updater (rundll32.exe with a zelGUI* module) -----------

; ACTION 0 detects, 1 asks its windows to close, 2 terminates it; RESULT is
; 1 when the updater was found.
!macro KorvelStandaloneUpdater ACTION RESULT
  ${CallArtificialFunction} Korvel_Load
  Push `${ACTION}`
  System::Call '${KORVEL_DLL}::KV_TerminateStandaloneAUv1(i s) i .s ?c'
  Pop ${RESULT}
!macroend
!define KorvelStandaloneUpdater `!insertmacro KorvelStandaloneUpdater`

!macro _KorvelUpdaterRunning _a _b _t _f
  !insertmacro _LOGICLIB_TEMP
  !insertmacro KorvelStandaloneUpdater 0 $_LOGICLIB_TEMP
  StrCmp $_LOGICLIB_TEMP 1 `${_t}` `${_f}`
!macroend
!define KorvelUpdaterRunning `"" KorvelUpdaterRunning ""`

!macro KorvelCloseUpdater RESULT
  !insertmacro KorvelStandaloneUpdater 1 `${RESULT}`
!macroend
!define KorvelCloseUpdater `!insertmacro KorvelCloseUpdater`

!macro KorvelTerminateUpdater RESULT
  !insertmacro KorvelStandaloneUpdater 2 `${RESULT}`
!macroend
!define KorvelTerminateUpdater `!insertmacro KorvelTerminateUpdater`

; ---- The DLL's waiting text --------------------------------------------------

; Adds NAME to the process list and, while any listed program runs, shows
; TEXT followed by ".", ".." and "..." in control CONTROL_ID of DIALOG; then
; clears both lists. It has no time limit and pumps no messages: call it in
; a section (the install thread), never from a page callback. An empty NAME
; does nothing.
!macro Korvel_WaitName
  System::Store "s"
  Pop $0
  Pop $1
  Pop $2
  Pop $3
  ${If} $0 != ""
    ${CallArtificialFunction} Korvel_Load
    System::Call '${KORVEL_DLL}::KV_AddScrollingDotsWhileProcessActive(m r0, p r1, i r2, w r3) v ?c'
  ${EndIf}
  System::Store "l"
!macroend

!macro KorvelWaitWhileRunning NAME DIALOG CONTROL_ID TEXT
  Push `${TEXT}`
  Push `${CONTROL_ID}`
  Push `${DIALOG}`
  Push `${NAME}`
  ${CallArtificialFunction} Korvel_WaitName
!macroend
!define KorvelWaitWhileRunning `!insertmacro KorvelWaitWhileRunning`

; The same for the names already in the process list.
!macro KorvelWaitWhileListedRunning DIALOG CONTROL_ID TEXT
  ${CallArtificialFunction} Korvel_Load
  Push `${TEXT}`
  Push `${CONTROL_ID}`
  Push `${DIALOG}`
  System::Call '${KORVEL_DLL}::KV_AddScrollingDotsWhileProcessActive(m "", p s, i s, w s) v ?c'
!macroend
!define KorvelWaitWhileListedRunning `!insertmacro KorvelWaitWhileListedRunning`

; ---- Closing the listed programs before installing --------------------------

; ${KorvelCloseListedPrograms} SECONDS QUESTION TEXT $R0
;
; For the programs of the process list and the windows of the window filter
; list. $R0 is one of "none running", "declined", "cancelled", "closed",
; "terminated", "still running" or "error".
;  1. If none of the programs runs: "none running".
;  2. QUESTION (unless empty) asks the user in an OK/Cancel message box;
;     Cancel gives "declined" and nothing is closed. A silent installation
;     does not ask.
;  3. Every window of the filter list is asked to close (WM_CLOSE).
;  4. Up to SECONDS seconds it waits, looking every 250 ms; every third look
;     writes TEXT with ".", ".." or "..." into the InstFiles page's status
;     line. Meanwhile the Cancel button is enabled: pressed, the wait ends
;     with "cancelled" and nothing is terminated. Once none of the programs
;     has been seen for 1 s in a row: "closed" (one that comes back at once,
;     started again by a watchdog, say, keeps the wait going).
;  5. What still runs after SECONDS is terminated.
;  6. Looked at again every 100 ms, for up to 3 s (termination takes a
;     moment): "terminated" once none has been seen for 1 s in a row, else
;     "still running" (such as a program that a watchdog starts again).
; "error": Korvel.dll could not be loaded or called (such as the other
; architecture's DLL) at any step. Afterwards both lists are empty, and
; the DLL is unloaded and deleted from $PLUGINSDIR (a later Korvel macro
; loads it again).
;
; Works alike in an installer and an uninstaller. Call it in a section:
; sections run on the install thread while the InstFiles page's thread
; answers the window, so the page repaints, moves and shows the text. In a
; page callback it would freeze the page for the whole wait. In .onInit or
; un.onInit (no window yet) it asks and waits without text or Cancel.
;
; The void exports are declared to return an int here: System::Call sets
; the return variable to "error" when the call fails, and leaves it (and
; the stack) alone for a declared void.
!macro Korvel_CloseListedPrograms
  System::Store "s"
  Pop $0 ; seconds
  Pop $1 ; question
  Pop $2 ; waiting text
  ${CallArtificialFunction} Korvel_Load
  StrCpy $9 "" ; the outcome, once known
  System::Call '${KORVEL_DLL}::KV_TestForProcess(m "") i .r3 ?c'
  ${If} $3 S== 0
    StrCpy $9 "none running"
  ${ElseIf} $3 S!= 1
    StrCpy $9 "error"
  ${ElseIfNot} ${Silent}
    ${If} $1 != ""
      MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "$1" /SD IDOK IDOK +2
      StrCpy $9 "declined"
    ${EndIf}
  ${EndIf}
  ${If} $9 == ""
    System::Call '${KORVEL_DLL}::KV_CloseTopLevelWindows(m "", m "", i 0) i .r3 ?c'
    ${IfThen} $3 S== "error" ${|} StrCpy $9 "error" ${|}
  ${EndIf}
  ${If} $9 == ""
    StrCpy $4 0 ; the page that shows the text
    StrCpy $5 0 ; the Cancel button, while it is ours
    ${IfNot} ${Silent}
    ${AndIf} $HWNDPARENT <> 0
      FindWindow $4 "#32770" "" $HWNDPARENT
      !insertmacro Korvel_TakeCancel
    ${EndIf}
    IntOp $0 $0 * 1000
    System::Call 'kernel32::GetTickCount() i .r7'
    StrCpy $8 0 ; looks so far
    ; A program that a watchdog starts again is back a moment after it
    ; closed: gone means not seen for 1 s in a row (five looks).
    StrCpy $R3 0 ; looks in a row that saw none
    ${Do}
      System::Call '${KORVEL_DLL}::KV_TestForProcess(m "") i .r3 ?c'
      ${If} $3 S== 0
        IntOp $R3 $R3 + 1
        ${If} $R3 >= 5
          StrCpy $9 "closed"
          ${ExitDo}
        ${EndIf}
      ${ElseIf} $3 S== 1
        StrCpy $R3 0
      ${Else}
        StrCpy $9 "error"
        ${ExitDo}
      ${EndIf}
      ${If} $5 <> 0
        SendMessage $5 ${KORVEL_BM_GETCHECK} 0 0 $3
        ${If} $3 = 1
          StrCpy $9 "cancelled"
          ${ExitDo}
        ${EndIf}
      ${EndIf}
      ; At the limit, a program gone but not yet for 1 s is waited for.
      System::Call 'kernel32::GetTickCount() i .r3'
      IntOp $3 $3 - $7
      ${If} $3 >= $0
      ${AndIf} $R3 = 0
        ${ExitDo}
      ${EndIf}
      ${If} $4 <> 0
        IntOp $3 $8 % 9
        ${If} $3 = 0
          StrCpy $3 "$2."
        ${ElseIf} $3 = 3
          StrCpy $3 "$2.."
        ${ElseIf} $3 = 6
          StrCpy $3 "$2..."
        ${Else}
          StrCpy $3 ""
        ${EndIf}
        ${If} $3 != ""
          System::Call 'user32::SetDlgItemTextW(p r4, i ${KORVEL_STATUS_ID}, w r3)'
        ${EndIf}
      ${EndIf}
      Sleep 250
      IntOp $8 $8 + 1
    ${Loop}
    ${If} $5 <> 0
      !insertmacro Korvel_GiveCancelBack
    ${EndIf}
  ${EndIf}
  ${If} $9 == ""
    System::Call '${KORVEL_DLL}::KV_TerminateProcess(m "") i .r3 ?c'
    ${IfThen} $3 S== "error" ${|} StrCpy $9 "error" ${|}
  ${EndIf}
  ${If} $9 == ""
    ; A terminated process takes a moment to leave the process table, and
    ; one that a watchdog starts again is back a moment later: gone means
    ; not seen for 1 s in a row, within 3 s.
    StrCpy $8 0 ; looks
    StrCpy $R3 0 ; looks in a row that saw none
    ${Do}
      System::Call '${KORVEL_DLL}::KV_TestForProcess(m "") i .r3 ?c'
      ${If} $3 S== 0
        IntOp $R3 $R3 + 1
        ${If} $R3 >= 10
          StrCpy $9 "terminated"
          ${ExitDo}
        ${EndIf}
      ${ElseIf} $3 S== 1
        StrCpy $R3 0
      ${Else}
        StrCpy $9 "error"
        ${ExitDo}
      ${EndIf}
      Sleep 100
      IntOp $8 $8 + 1
    ${LoopUntil} $8 >= 30
    ${IfThen} $9 == "" ${|} StrCpy $9 "still running" ${|}
  ${EndIf}
  System::Call '${KORVEL_DLL}::KV_ClearAllLists() i .r3 ?c'
  ${IfThen} $3 S== "error" ${|} StrCpy $9 "error" ${|}
  ${CallArtificialFunction} Korvel_Unload
  Push $9
  System::Store "l"
!macroend

!macro KorvelCloseListedPrograms SECONDS QUESTION TEXT RESULT
  Push `${TEXT}`
  Push `${QUESTION}`
  Push `${SECONDS}`
  ${CallArtificialFunction} Korvel_CloseListedPrograms
  Pop ${RESULT}
!macroend
!define KorvelCloseListedPrograms `!insertmacro KorvelCloseListedPrograms`

!define KORVEL_BM_GETCHECK 0x00F0
!define KORVEL_BM_SETCHECK 0x00F1
!define KORVEL_BM_SETSTYLE 0x00F4

; NSIS disables Cancel while sections run, because its own handler would
; end the installer under the running install thread. For the wait, the
; button gets another identifier and becomes a push-like check box that
; only records a click; the Back button, disabled, holds Cancel's
; identifier meanwhile, so that Escape and the window's close box find a
; disabled Cancel and do nothing. In: $5 nothing. Out: $5 the button (0 when
; the window lacks Cancel or Back), $6 Back, $R0/$R1 their enabled states,
; $R2 the button's style.
!macro Korvel_TakeCancel
  GetDlgItem $5 $HWNDPARENT 2
  GetDlgItem $6 $HWNDPARENT 3
  ${If} $5 = 0
  ${OrIf} $6 = 0
    StrCpy $5 0
  ${Else}
    System::Call 'user32::IsWindowEnabled(p r5) i .R0'
    System::Call 'user32::IsWindowEnabled(p r6) i .R1'
    EnableWindow $6 0
    System::Call 'user32::SetWindowLongW(p r5, i -12, i ${KORVEL_CANCEL_ID})'
    System::Call 'user32::SetWindowLongW(p r6, i -12, i 2)'
    System::Call 'user32::GetWindowLongW(p r5, i -16) i .R2'
    IntOp $3 $R2 & 0xFFFFFFF0
    IntOp $3 $3 | 0x1003 ; BS_PUSHLIKE | BS_AUTOCHECKBOX
    System::Call 'user32::SetWindowLongW(p r5, i -16, i r3)'
    IntOp $3 $3 & 0xF
    SendMessage $5 ${KORVEL_BM_SETSTYLE} $3 1
    SendMessage $5 ${KORVEL_BM_SETCHECK} 0 0
    EnableWindow $5 1
  ${EndIf}
!macroend

!macro Korvel_GiveCancelBack
  EnableWindow $5 0
  SendMessage $5 ${KORVEL_BM_SETCHECK} 0 0
  System::Call 'user32::SetWindowLongW(p r5, i -16, i R2)'
  IntOp $3 $R2 & 0xF
  SendMessage $5 ${KORVEL_BM_SETSTYLE} $3 1
  System::Call 'user32::SetWindowLongW(p r6, i -12, i 3)'
  System::Call 'user32::SetWindowLongW(p r5, i -12, i 2)'
  EnableWindow $5 $R0
  EnableWindow $6 $R1
!macroend

!verbose pop
!endif
