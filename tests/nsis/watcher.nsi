; The process that waiting.nsi waits for, and its observer: it reads the
; text of a control of the waiting installer's page from outside, the way the
; page's own message loop must answer it, and ends by itself.
;
;   kvnsis_watch.exe /S /DIALOG=<window handle> /ID=<control id> /OUT=<notes file>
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

Section
  ${GetParameters} $R0
  ${GetOptions} $R0 "/DIALOG=" $R1
  ${GetOptions} $R0 "/ID=" $R2
  ${GetOptions} $R0 "/OUT=" $R3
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
        ${ElseIf} $3 S== "${BASE_TEXT}.."
          ${IfThen} $0 = 1 ${|} StrCpy $0 2 ${|}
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
