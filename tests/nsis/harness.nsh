; What the test installers share: the result file, checks, and starting and
; watching helper processes through kernel32. Every check writes one line to
; the result file, "ok <what>" or "FAIL <what>: ..."; the installer writes "done"
; last and exits with the number of failures as its exit code, so run.sh
; sees a run that stopped early as well as one that failed.
!include LogicLib.nsh

Var Result
Var Failures

!if ${NSIS_PTR_SIZE} > 4
!define STARTUPINFO_SIZE 104
!else
!define STARTUPINFO_SIZE 68
!endif
!define WAIT_TIMEOUT 258

!macro OpenResult FILE
  StrCpy $Failures 0
  FileOpen $Result "${FILE}" w
!macroend

!macro Note TEXT
  FileWrite $Result `${TEXT}$\r$\n`
!macroend

!macro Pass WHAT
  FileWrite $Result `ok ${WHAT}$\r$\n`
!macroend

!macro Fail WHAT
  FileWrite $Result `FAIL ${WHAT}$\r$\n`
  IntOp $Failures $Failures + 1
!macroend

; Exact comparison (StrCmpS): a result must be "1" or "0", not " 1" or "error".
!macro Expect WHAT ACTUAL EXPECTED
  ${If} `${ACTUAL}` S== `${EXPECTED}`
    !insertmacro Pass `${WHAT}`
  ${Else}
    !insertmacro Fail `${WHAT}: got "${ACTUAL}", expected "${EXPECTED}"`
  ${EndIf}
!macroend

; CONDITION: a LogicLib test, such as '${KorvelRunning} "app.exe"';
; EXPECTED: true or false.
!macro ExpectCondition WHAT EXPECTED CONDITION
  ${If} ${CONDITION}
    !insertmacro Expect `${WHAT}` true `${EXPECTED}`
  ${Else}
    !insertmacro Expect `${WHAT}` false `${EXPECTED}`
  ${EndIf}
!macroend

!macro CloseResult
  FileWrite $Result "done failures=$Failures$\r$\n"
  FileClose $Result
  SetErrorLevel $Failures
!macroend

; Starts COMMAND_LINE; HANDLE receives the process handle, 0 when it could
; not be started. A script that starts programs from its uninstaller defines
; HARNESS_UNINSTALLER before the include, and gets un.StartProgram instead.
!macro StartProgram COMMAND_LINE HANDLE
  Push `${COMMAND_LINE}`
  !ifdef __UNINSTALL__
    Call un.StartProgram
  !else
    Call StartProgram
  !endif
  Pop ${HANDLE}
!macroend

!ifdef HARNESS_UNINSTALLER
Function un.StartProgram
!else
Function StartProgram
!endif
  System::Store "s"
  Pop $0
  System::Alloc ${STARTUPINFO_SIZE}
  Pop $1
  System::Call '*$1(i ${STARTUPINFO_SIZE})'
  System::Alloc 24 ; PROCESS_INFORMATION
  Pop $2
  ; Under Wine a new process now and then dies while Wine sets it up, before
  ; any of its code runs, and CreateProcessW fails with ERROR_INTERNAL_ERROR
  ; (1359): such a start is tried again, up to three times in all.
  StrCpy $7 1
  ${Do}
    System::Call 'kernel32::CreateProcessW(p 0, w r0, p 0, p 0, i 0, i 0, p 0, p 0, p r1, p r2) i .r3 ?e'
    Pop $6
    ${If} $3 <> 0
    ${OrIf} $6 <> 1359
    ${OrIf} $7 >= 3
      ${ExitDo}
    ${EndIf}
    !insertmacro Note "a start died while Wine set it up (attempt $7 of 3): $0"
    IntOp $7 $7 + 1
  ${Loop}
  StrCpy $4 0
  ${If} $3 <> 0
    System::Call '*$2(p .r4, p .r5)'
    System::Call 'kernel32::CloseHandle(p r5)'
  ${Else}
    !insertmacro Note "CreateProcessW failed with error $6: $0"
  ${EndIf}
  System::Free $1
  System::Free $2
  Push $4
  System::Store "l"
FunctionEnd

; RESULT: "ended" when the process ended within MILLISECONDS, else "running"
; ("never started" for a handle of 0).
!macro WaitForEnd HANDLE MILLISECONDS RESULT
  System::Call 'kernel32::WaitForSingleObject(p ${HANDLE}, i ${MILLISECONDS}) i .s'
  Pop ${RESULT}
  ${If} ${HANDLE} = 0
    StrCpy ${RESULT} "never started"
  ${ElseIf} ${RESULT} = 0
    StrCpy ${RESULT} "ended"
  ${ElseIf} ${RESULT} = ${WAIT_TIMEOUT}
    StrCpy ${RESULT} "running"
  ${EndIf}
!macroend

!macro ExitCode HANDLE RESULT
  System::Call 'kernel32::GetExitCodeProcess(p ${HANDLE}, *i .s)'
  Pop ${RESULT}
!macroend

; Ends a helper that a failed check left running, and closes its handle.
!macro Release HANDLE
  ${If} ${HANDLE} <> 0
    System::Call 'kernel32::TerminateProcess(p ${HANDLE}, i 99)'
    System::Call 'kernel32::WaitForSingleObject(p ${HANDLE}, i 5000)'
    System::Call 'kernel32::CloseHandle(p ${HANDLE})'
    StrCpy ${HANDLE} 0
  ${EndIf}
!macroend

; Waits up to ten seconds for FILE to exist; RESULT: "there" or "missing".
!macro WaitForFile FILE RESULT
  StrCpy ${RESULT} 0
  ${Do}
    ${IfThen} ${FileExists} `${FILE}` ${|} ${ExitDo} ${|}
    Sleep 20
    IntOp ${RESULT} ${RESULT} + 20
  ${LoopUntil} ${RESULT} >= 10000
  ${If} ${FileExists} `${FILE}`
    StrCpy ${RESULT} there
  ${Else}
    StrCpy ${RESULT} missing
  ${EndIf}
!macroend

; Waits up to ten seconds for a top-level window of CLASS and TITLE; RESULT
; receives its handle, 0 when none came.
!macro WaitForWindow CLASS TITLE RESULT
  Push `${TITLE}`
  Push `${CLASS}`
  System::Store "s"
  Pop $0
  Pop $1
  StrCpy $3 0
  ${Do}
    System::Call 'user32::FindWindowW(w r0, w r1) p .r2'
    ${IfThen} $2 <> 0 ${|} ${ExitDo} ${|}
    Sleep 50
    IntOp $3 $3 + 50
  ${LoopUntil} $3 >= 10000
  Push $2
  System::Store "l"
  Pop ${RESULT}
!macroend
