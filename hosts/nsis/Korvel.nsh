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
  !insertmacro Korvel_OwnNameVar
  StrCpy $Korvel_OwnNameListed 0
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

; Whether the process list names this program's own executable ($EXEFILE),
; which the flow refuses: the DLL would end the installer itself. Declared
; where a script first uses it.
!macro Korvel_OwnNameVar
  !ifndef KORVEL_OWN_NAME_VAR
    !define KORVEL_OWN_NAME_VAR
    Var /GLOBAL Korvel_OwnNameListed
  !endif
!macroend

; Pop two names, push 1 when they are the same but for the case of ASCII
; letters (as the DLL compares names), else 0.
!macro Korvel_SameAsciiName
  System::Store "s"
  Pop $0
  Pop $1
  StrLen $2 $0
  StrLen $3 $1
  StrCpy $4 0
  ${If} $2 = $3
    StrCpy $4 1
    StrCpy $5 0
    ${DoWhile} $5 < $2
      StrCpy $6 $0 1 $5
      StrCpy $7 $1 1 $5
      ${If} $6 S!= $7
        ; The same only as a capital and its small letter.
        StrCpy $4 0
        StrCpy $8 0
        ${Do}
          StrCpy $9 "ABCDEFGHIJKLMNOPQRSTUVWXYZ" 1 $8
          ${If} $6 S== $9
          ${OrIf} $7 S== $9
            StrCpy $9 "abcdefghijklmnopqrstuvwxyz" 1 $8
            ${If} $6 S== $9
            ${OrIf} $7 S== $9
              StrCpy $4 1
            ${EndIf}
            ${ExitDo}
          ${EndIf}
          IntOp $8 $8 + 1
        ${LoopUntil} $8 >= 26
        ${IfThen} $4 = 0 ${|} ${ExitDo} ${|}
      ${EndIf}
      IntOp $5 $5 + 1
    ${Loop}
  ${EndIf}
  Push $4
  System::Store "l"
!macroend

!macro Korvel_AddName
  System::Store "s"
  Pop $0
  !insertmacro Korvel_OwnNameVar
  ${CallArtificialFunction} Korvel_Load
  Push $0
  Push $EXEFILE
  ${CallArtificialFunction} Korvel_SameAsciiName
  Pop $1
  ${IfThen} $1 = 1 ${|} StrCpy $Korvel_OwnNameListed 1 ${|}
  System::Call '${KORVEL_DLL}::KV_AddToProcessList(m r0) v ?c'
  System::Store "l"
!macroend

!macro KorvelAddToProcessList NAME
  Push `${NAME}`
  ${CallArtificialFunction} Korvel_AddName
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
  !insertmacro Korvel_OwnNameVar
  StrCpy $Korvel_OwnNameListed 0
!macroend
!define KorvelClearAllLists `!insertmacro KorvelClearAllLists`

!macro KorvelClearProcessList
  ${CallArtificialFunction} Korvel_Load
  System::Call '${KORVEL_DLL}::KV_ClearProcessList() v ?c'
  !insertmacro Korvel_OwnNameVar
  StrCpy $Korvel_OwnNameListed 0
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
    !insertmacro Korvel_OwnNameVar
    StrCpy $Korvel_OwnNameListed 0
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
  !insertmacro Korvel_OwnNameVar
  StrCpy $Korvel_OwnNameListed 0
!macroend
!define KorvelWaitWhileListedRunning `!insertmacro KorvelWaitWhileListedRunning`

; ---- Closing the listed programs before installing --------------------------

; The waiting rule, the same in every Korvel host: look every 250 ms; a
; program counts as gone once none of the listed ones has been seen for 1 s
; in a row; after terminating, look again for up to 3 s.
!define KORVEL_LOOK_EVERY_MS 250
!define KORVEL_GONE_FOR_MS 1000
!define KORVEL_LOOK_AGAIN_MS 3000
; The waiting text gains a dot this often (".", "..", "...", "." again).
!define KORVEL_DOTS_EVERY_MS 750

; The wait's clock: the name of a macro that takes a variable and stores
; milliseconds in it, 32 bits that wrap (GetTickCount wraps every 49.7
; days). Every difference is taken modulo 2^32 and compared unsigned, so a
; wrap during a wait changes nothing.
!ifndef KORVEL_CLOCK
  !define KORVEL_CLOCK Korvel_TickCount
!endif
!macro Korvel_TickCount VAR
  System::Call 'kernel32::GetTickCount() i .s'
  Pop ${VAR}
!macroend

; One wait for both phases of the flow. In (pushed last to first): the limit
; in ms, the page whose status line shows TEXT and dots (0: none), the
; Cancel button while it is ours (0: none), TEXT. Out: "gone" once none of
; the listed programs has been seen for KORVEL_GONE_FOR_MS; "seen" when one
; was seen at the last look and the limit has passed (one unseen at the
; limit is waited for until it is gone or seen again); "cancelled" when
; Cancel was pressed; "error" when the DLL could not be called.
!macro Korvel_Wait
  System::Store "s"
  Pop $0 ; limit
  Pop $1 ; page
  Pop $2 ; Cancel
  Pop $3 ; text
  !insertmacro ${KORVEL_CLOCK} $4 ; began
  StrCpy $5 "" ; unseen since, "" while a program is seen
  StrCpy $6 "" ; the outcome
  StrCpy $7 $4 ; the time of the last look
  StrCpy $8 "" ; the dots shown
  ${Do}
    ${If} $1 <> 0
      IntOp $9 $7 - $4
      IntOp $9 $9 / ${KORVEL_DOTS_EVERY_MS}
      IntOp $9 $9 % 3
      ${If} $9 != $8
        StrCpy $8 $9
        ${If} $9 = 0
          StrCpy $9 "$3."
        ${ElseIf} $9 = 1
          StrCpy $9 "$3.."
        ${Else}
          StrCpy $9 "$3..."
        ${EndIf}
        System::Call 'user32::SetDlgItemTextW(p r1, i ${KORVEL_STATUS_ID}, w r9)'
      ${EndIf}
    ${EndIf}
    Sleep ${KORVEL_LOOK_EVERY_MS}
    ${If} $2 <> 0
      SendMessage $2 ${KORVEL_BM_GETCHECK} 0 0 $9
      ${If} $9 = 1
        StrCpy $6 "cancelled"
        ${ExitDo}
      ${EndIf}
    ${EndIf}
    !insertmacro ${KORVEL_CLOCK} $7
    System::Call '${KORVEL_DLL}::KV_TestForProcess(m "") i .r9 ?c'
    ${If} $9 S== 1
      StrCpy $5 ""
    ${ElseIf} $9 S== 0
      ${IfThen} $5 == "" ${|} StrCpy $5 $7 ${|}
    ${Else}
      StrCpy $6 "error"
      ${ExitDo}
    ${EndIf}
    ${If} $5 != ""
      IntOp $9 $7 - $5
      ${If} $9 U>= ${KORVEL_GONE_FOR_MS}
        StrCpy $6 "gone"
        ${ExitDo}
      ${EndIf}
    ${Else}
      IntOp $9 $7 - $4
      ${If} $9 U>= $0
        StrCpy $6 "seen"
        ${ExitDo}
      ${EndIf}
    ${EndIf}
  ${Loop}
  Push $6
  System::Store "l"
!macroend

; ${KorvelCloseListedPrograms} SECONDS QUESTION TEXT $R0
;
; For the programs of the process list and the windows of the window filter
; list. $R0 is one of "none running", "declined", "cancelled", "closed",
; "terminated", "still running" or "error".
;  0. A process list that names this installer's (or uninstaller's) own
;     executable, $EXEFILE (ASCII letters in any case), is refused: "error",
;     with a line in the details that says why, and nothing is looked at.
;  1. If none of the programs runs: "none running".
;  2. QUESTION (unless empty) asks the user in an OK/Cancel message box;
;     Cancel gives "declined" and nothing is closed. A silent installation
;     does not ask.
;  3. Every window of the filter list is asked to close (WM_CLOSE).
;  4. It waits up to SECONDS seconds, looking every 250 ms; TEXT with ".",
;     ".." or "..." shows in the InstFiles page's status line. Meanwhile the
;     Cancel button is enabled: pressed, the wait ends with "cancelled" and
;     nothing is terminated. Once none of the programs has been seen for 1 s
;     in a row: "closed". One that comes back within that second (started
;     again by a watchdog, say) keeps the wait going, and one gone for less
;     than that at the limit is waited for until it has been gone for 1 s
;     ("closed") or is seen again.
;  5. What still runs after SECONDS is terminated.
;  6. It looks again for up to 3 s, the same way (the text goes on, Cancel
;     is disabled again): "terminated" once none has been seen for 1 s in a
;     row, else "still running" (such as a program that a watchdog starts
;     again).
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
  !insertmacro Korvel_OwnNameVar
  StrCpy $9 "" ; the outcome, once known
  ${If} $Korvel_OwnNameListed = 1
    DetailPrint "Korvel: the process list names this program's own executable ($EXEFILE); a flow never ends its own process, so nothing is checked or closed."
    StrCpy $9 "error"
  ${EndIf}
  ${CallArtificialFunction} Korvel_Load
  ${If} $9 == ""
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
  ${EndIf}
  ${If} $9 == ""
    System::Call '${KORVEL_DLL}::KV_CloseTopLevelWindows(m "", m "", i 0) i .r3 ?c'
    ${IfThen} $3 S== "error" ${|} StrCpy $9 "error" ${|}
  ${EndIf}
  StrCpy $4 0 ; the page that shows the text
  ${If} $9 == ""
    StrCpy $5 0 ; the Cancel button, while it is ours
    ${IfNot} ${Silent}
    ${AndIf} $HWNDPARENT <> 0
      FindWindow $4 "#32770" "" $HWNDPARENT
      !insertmacro Korvel_TakeCancel
    ${EndIf}
    IntOp $0 $0 * 1000
    Push $2
    Push $5
    Push $4
    Push $0
    ${CallArtificialFunction} Korvel_Wait
    Pop $7
    ${If} $5 <> 0
      !insertmacro Korvel_GiveCancelBack
    ${EndIf}
    ${If} $7 == "gone"
      StrCpy $9 "closed"
    ${ElseIf} $7 != "seen"
      StrCpy $9 $7 ; cancelled, error
    ${EndIf}
  ${EndIf}
  ${If} $9 == ""
    System::Call '${KORVEL_DLL}::KV_TerminateProcess(m "") i .r3 ?c'
    ${IfThen} $3 S== "error" ${|} StrCpy $9 "error" ${|}
  ${EndIf}
  ${If} $9 == ""
    ; A terminated process takes a moment to leave the process table, and
    ; one that a watchdog starts again is back a moment later.
    Push $2
    Push 0
    Push $4
    Push ${KORVEL_LOOK_AGAIN_MS}
    ${CallArtificialFunction} Korvel_Wait
    Pop $7
    ${If} $7 == "gone"
      StrCpy $9 "terminated"
    ${ElseIf} $7 == "seen"
      StrCpy $9 "still running"
    ${Else}
      StrCpy $9 $7
    ${EndIf}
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
; $R2 the button's style; $3 is overwritten (both macros).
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
