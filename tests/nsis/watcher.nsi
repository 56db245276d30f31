; The process that waiting.nsi waits for, and its observer: it reads the
; text of a control of the waiting installer's page from outside, the way the
; page's own message loop must answer it, and ends by itself.
;
;   kvnsis_watch.exe /S /DIALOG=<window handle> /ID=<control id> /OUT=<notes file>
;                    [/POKE] [/CLICK=<control id>]
;   kvnsis_watch.exe /S /OWNER=<window handle> /ANSWER=<button id> /OUT=<notes file>
;   kvnsis_watch.exe /S /PID=<process id> /ANSWER=<button id> /OUT=<notes file>
;   kvnsis_watch.exe /S /TERMINATE=<process id> /AFTER=<ms> /OUT=<notes file>
;
; /POKE: once "." has shown, post the page's parent window what Escape and
; its close box send (WM_COMMAND IDCANCEL, WM_CLOSE). /CLICK: once ".." has shown, click that control of the page's parent
; window (the installer's Cancel button, say) and end. /ANSWER: find the
; message box that OWNER's thread shows, press that button, and end; with
; /PID instead of /OWNER, the message box of that process that has no owner
; yet (asked from .onInit or un.onInit, before the installer's window).
; /TERMINATE: AFTER ms once the notes file is open, terminate that process,
; which then ends at a time the flow under test does not choose.
;
; Each read is a WM_GETTEXT sent with a one-second time limit: a page whose
; thread pumps messages answers it, a frozen one does not. The notes file gets
; every new text and every unanswered read; the exit code says what it saw
; (waiting_text.nsh).
;
;   makensis -DARCH=x86|x64 -DOUT=<exe> watcher.nsi
!include target.nsh
Name "Korvel NSIS watcher"
OutFile "${OUT}"
RequestExecutionLevel user
SilentInstall silent

!include LogicLib.nsh
!include FileFunc.nsh
!include waiting_text.nsh

!define WM_GETTEXT 0x000D
!define SMTO_ABORTIFHUNG 2
!define TIME_LIMIT_MS 20000
!define WM_COMMAND 0x0111
!define WM_CLOSE 0x0010
!define IDCANCEL 2
!define BM_CLICK 0x00F5
!define GW_OWNER 4

Section
  ${GetParameters} $R0
  ${GetOptions} $R0 "/DIALOG=" $R1
  ${GetOptions} $R0 "/ID=" $R2
  ${GetOptions} $R0 "/OUT=" $R3
  ${GetOptions} $R0 "/CLICK=" $R7
  ClearErrors
  ${GetOptions} $R0 "/POKE" $8
  StrCpy $8 1
  ${IfThen} ${Errors} ${|} StrCpy $8 0 ${|}
  ${GetOptions} $R0 "/OWNER=" $R8
  ${GetOptions} $R0 "/ANSWER=" $R9
  ${GetOptions} $R0 "/PID=" $R4
  ${GetOptions} $R0 "/TERMINATE=" $R1
  ${If} $R1 != ""
    ${GetOptions} $R0 "/AFTER=" $R2
    Call TerminateLater
    Quit
  ${EndIf}
  ${GetOptions} $R0 "/DIALOG=" $R1
  ${If} $R9 != ""
    Call AnswerMessageBox
    Quit
  ${EndIf}
  System::Call 'user32::GetDlgItem(p R1, i R2) p .R4'
  ${If} $R4 = 0
  ${OrIf} $R3 == ""
    SetErrorLevel ${WATCH_BAD_ARGUMENTS}
    Quit
  ${EndIf}
  FileOpen $R5 $R3 w

  System::Call 'kernel32::GetTickCount() i .R6'
  StrCpy $0 0        ; texts seen in order: 0 none, 1 ".", 2 "..", 3 "..."
  StrCpy $1 ""       ; the last text read
  StrCpy $2 0        ; unanswered reads in a row
  StrCpy $9 ${WATCH_TIMED_OUT}
  ${Do}
    System::Call 'user32::SendMessageTimeoutW(p R4, i ${WM_GETTEXT}, p ${NSIS_MAX_STRLEN}, w .r3, i ${SMTO_ABORTIFHUNG}, i 1000, *p .r4) p .r5'
    System::Call 'kernel32::GetTickCount() i .r6'
    IntOp $6 $6 - $R6
    ${If} $5 = 0
      IntOp $2 $2 + 1
      FileWrite $R5 "$6 ms: no answer$\r$\n"
      ${If} $2 >= 3
        StrCpy $9 ${WATCH_NO_ANSWER}
        ${ExitDo}
      ${EndIf}
    ${Else}
      StrCpy $2 0
      ${If} $3 S!= $1
        FileWrite $R5 "$6 ms: $3$\r$\n"
        StrCpy $1 $3
        ${If} $3 S== "${BASE_TEXT}."
          ${IfThen} $0 = 0 ${|} StrCpy $0 1 ${|}
          ${If} $8 = 1
            StrCpy $8 0
            System::Call 'user32::GetParent(p R1) p .r7'
            FileWrite $R5 "$6 ms: post IDCANCEL and WM_CLOSE to $7$\r$\n"
            System::Call 'user32::PostMessageW(p r7, i ${WM_COMMAND}, p ${IDCANCEL}, p 0)'
            System::Call 'user32::PostMessageW(p r7, i ${WM_CLOSE}, p 0, p 0)'
          ${EndIf}
        ${ElseIf} $3 S== "${BASE_TEXT}.."
          ${IfThen} $0 = 1 ${|} StrCpy $0 2 ${|}
          ${If} $0 = 2
          ${AndIf} $R7 != ""
            System::Call 'user32::GetParent(p R1) p .r7'
            System::Call 'user32::GetDlgItem(p r7, i R7) p .r7'
            FileWrite $R5 "$6 ms: click control $R7 ($7)$\r$\n"
            System::Call 'user32::PostMessageW(p r7, i ${BM_CLICK}, p 0, p 0)'
            StrCpy $9 ${WATCH_CLICKED}
            ${IfThen} $7 = 0 ${|} StrCpy $9 ${WATCH_BAD_ARGUMENTS} ${|}
            ${ExitDo}
          ${EndIf}
        ${ElseIf} $3 S== "${BASE_TEXT}..."
          ${If} $0 = 2
            StrCpy $0 3
            StrCpy $9 ${WATCH_SAW_ALL_THREE}
            ${ExitDo}
          ${EndIf}
        ${ElseIf} $0 > 0
          ; Once the waiting text is up, nothing else may appear.
          StrCpy $9 ${WATCH_UNEXPECTED_TEXT}
          ${ExitDo}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    ${IfThen} $6 >= ${TIME_LIMIT_MS} ${|} ${ExitDo} ${|}
    Sleep 50
  ${Loop}
  FileWrite $R5 "exit $9$\r$\n"
  FileClose $R5
  SetErrorLevel $9
SectionEnd

Function TerminateLater
  FileOpen $R5 $R3 w
  System::Call 'kernel32::OpenProcess(i 1, i 0, i R1) p .r1' ; PROCESS_TERMINATE
  Sleep $R2
  System::Call 'kernel32::TerminateProcess(p r1, i 0) i .r2'
  System::Call 'kernel32::CloseHandle(p r1)'
  FileWrite $R5 "terminated process $R1 after $R2 ms: $2$\r$\n"
  StrCpy $9 ${WATCH_TERMINATED}
  ${If} $1 = 0
  ${OrIf} $2 = 0
    StrCpy $9 ${WATCH_BAD_ARGUMENTS}
  ${EndIf}
  FileWrite $R5 "exit $9$\r$\n"
  FileClose $R5
  SetErrorLevel $9
FunctionEnd

; The message box: a dialog window owned by OWNER, or one of process PID
; that is not the installer's window (which holds the page area, 1018).
Function AnswerMessageBox
  FileOpen $R5 $R3 w
  System::Call 'kernel32::GetTickCount() i .R6'
  StrCpy $9 ${WATCH_TIMED_OUT}
  ${Do}
    StrCpy $1 0
    ${Do}
      System::Call 'user32::FindWindowExW(p 0, p r1, w "#32770", p 0) p .r1'
      ${IfThen} $1 = 0 ${|} ${ExitDo} ${|}
      System::Call 'user32::IsWindowVisible(p r1) i .r3'
      ${If} $3 <> 0
        ${If} $R8 != ""
          System::Call 'user32::GetWindow(p r1, i ${GW_OWNER}) p .r2'
          ${IfThen} $2 = $R8 ${|} ${ExitDo} ${|}
        ${Else}
          System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r2)'
          System::Call 'user32::GetDlgItem(p r1, i 1018) p .r3'
          ${If} $2 = $R4
          ${AndIf} $3 = 0
            ${ExitDo}
          ${EndIf}
        ${EndIf}
      ${EndIf}
    ${Loop}
    System::Call 'kernel32::GetTickCount() i .r6'
    IntOp $6 $6 - $R6
    ${If} $1 <> 0
      FileWrite $R5 "$6 ms: message box $1, answer $R9$\r$\n"
      System::Call 'user32::PostMessageW(p r1, i ${WM_COMMAND}, p R9, p 0)'
      StrCpy $9 ${WATCH_ANSWERED}
      ${ExitDo}
    ${EndIf}
    ${IfThen} $6 >= ${TIME_LIMIT_MS} ${|} ${ExitDo} ${|}
    Sleep 50
  ${Loop}
  FileWrite $R5 "exit $9$\r$\n"
  FileClose $R5
  SetErrorLevel $9
FunctionEnd
