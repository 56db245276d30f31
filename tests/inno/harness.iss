; What the test installers share: the result file, checks, and starting and
; watching helper processes through kernel32, independently of Korvel. Every
; check writes one line to the result file, "ok <what>" or "FAIL <what>: ...";
; DeinitializeSetup writes "done failures=<n>" last, so run.sh sees a run that
; stopped early as well as one that failed.
;
; Defines: Bin, the folder with the helpers; Result, the result file's name.

[Setup]
AppName=Korvel Inno Setup test
AppVersion=1.0
CreateAppDir=no
Uninstallable=no
PrivilegesRequired=lowest
DisableWelcomePage=yes
DisableReadyPage=yes
DisableFinishedPage=yes
DisableProgramGroupPage=yes
OutputDir=.
WizardStyle=modern

[Code]
type
  TKvStartupInfo = record
    Size: LongWord;
    Reserved, Desktop, Title: LongWord;
    X, Y, XSize, YSize, XCountChars, YCountChars, FillAttribute, Flags: LongWord;
    ShowWindow, Reserved2Size: Word;
    Reserved2, StdInput, StdOutput, StdError: LongWord;
  end;
  TKvProcessInformation = record
    Process, Thread: THandle;
    ProcessId, ThreadId: LongWord;
  end;

function KvCreateProcess(ApplicationName: LongWord; CommandLine: String;
  ProcessAttributes, ThreadAttributes: LongWord; InheritHandles: Integer; CreationFlags: LongWord;
  Environment: LongWord; CurrentDirectory: LongWord; var StartupInfo: TKvStartupInfo;
  var Information: TKvProcessInformation): Integer;
  external 'CreateProcessW@kernel32.dll stdcall';
function KvWaitForSingleObject(Handle: THandle; Milliseconds: LongWord): LongWord;
  external 'WaitForSingleObject@kernel32.dll stdcall';
function KvGetExitCodeProcess(Process: THandle; var ExitCode: LongWord): Integer;
  external 'GetExitCodeProcess@kernel32.dll stdcall';
function KvCloseHandle(Handle: THandle): Integer;
  external 'CloseHandle@kernel32.dll stdcall';
function KvTerminateProcess(Process: THandle; ExitCode: LongWord): Integer;
  external 'TerminateProcess@kernel32.dll stdcall';
function KvGetTickCount: LongWord;
  external 'GetTickCount@kernel32.dll stdcall';

var
  KvResultFile: String;
  KvFailures: Integer;
  KvFinished: Boolean;
  KvStarted: array of THandle;

procedure Note(const Text: String);
begin
  SaveStringToFile(KvResultFile, Text + #13#10, True);
end;

procedure Pass(const What: String);
begin
  Note('ok ' + What);
end;

procedure Fail(const What: String);
begin
  Note('FAIL ' + What);
  KvFailures := KvFailures + 1;
end;

procedure Check(const What: String; const Condition: Boolean);
begin
  if Condition then Pass(What) else Fail(What);
end;

procedure ExpectInt(const What: String; const Actual, Expected: Integer);
begin
  if Actual = Expected then
    Pass(What)
  else
    Fail(Format('%s: got %d, expected %d', [What, Actual, Expected]));
end;

procedure ExpectBool(const What: String; const Actual, Expected: Boolean);
begin
  if Actual = Expected then
    Pass(What)
  else if Actual then
    Fail(What + ': got True, expected False')
  else
    Fail(What + ': got False, expected True');
end;

procedure ExpectOutcome(const What: String; const Actual, Expected: TKorvelOutcome);
begin
  if Actual = Expected then
    Pass(What + ' (' + KorvelOutcomeName(Actual) + ')')
  else
    Fail(What + ': got ' + KorvelOutcomeName(Actual) + ', expected ' + KorvelOutcomeName(Expected));
end;

procedure OpenResult;
begin
  KvResultFile := ExpandConstant('{src}\{#Result}');
  DeleteFile(KvResultFile);
  KvFailures := 0;
end;

{ Starts a program; the process handle, 0 when it could not be started.
  Under Wine a new process now and then dies while Wine sets it up, before any
  of its code runs, and CreateProcessW fails with ERROR_INTERNAL_ERROR (1359):
  such a start is tried again, up to three times in all. }
function StartProgram(const CommandLine: String): THandle;
var
  StartupInfo: TKvStartupInfo;
  Information: TKvProcessInformation;
  Attempt, Error: Integer;
begin
  StartupInfo.Size := 68;
  Result := 0;
  for Attempt := 1 to 3 do begin
    { CREATE_NO_WINDOW: the helpers are console programs. }
    if KvCreateProcess(0, CommandLine, 0, 0, 0, $08000000, 0, 0, StartupInfo, Information) <> 0 then begin
      KvCloseHandle(Information.Thread);
      Result := Information.Process;
      SetArrayLength(KvStarted, GetArrayLength(KvStarted) + 1);
      KvStarted[GetArrayLength(KvStarted) - 1] := Result;
      Exit;
    end;
    Error := DLLGetLastError;
    if (Error <> 1359) or (Attempt = 3) then
      Break;
    Note('a start died while Wine set it up (attempt ' + IntToStr(Attempt) + ' of 3): ' + CommandLine);
  end;
  Fail('start ' + CommandLine + ': CreateProcessW error ' + IntToStr(Error));
end;

{ Starts a helper from Setup's temporary folder, extracted from [Files]. }
function StartHelper(const FileName, Arguments: String): THandle;
begin
  if not FileExists(AddBackslash(ExpandConstant('{tmp}')) + FileName) then
    ExtractTemporaryFile(FileName);
  Result := StartProgram('"' + AddBackslash(ExpandConstant('{tmp}')) + FileName + '" ' + Arguments);
end;

{ The waits of the tests go on dispatching the thread's messages. Setup's
  windows belong to this thread, and a thread that sleeps leaves them
  unanswered: under Wine a window that becomes active first sends every
  top-level window WM_PALETTEISCHANGING, waiting up to 2 s for each, so the
  wizard of another installer running beside this one would stall for seconds
  whenever it is activated. }

{ Waits Milliseconds. }
procedure KvPause(const Milliseconds: LongWord);
var
  Start, Elapsed: LongWord;
begin
  Start := KvGetTickCount;
  Elapsed := 0;
  while Elapsed < Milliseconds do begin
    KorvelPumpMessages(Milliseconds - Elapsed);
    Elapsed := KvGetTickCount - Start;
  end;
end;

{ True when the process has ended within Milliseconds. }
function Ended(const Process: THandle; const Milliseconds: LongWord): Boolean;
var
  Start, Elapsed: LongWord;
begin
  Result := False;
  if Process = 0 then
    Exit;
  Start := KvGetTickCount;
  repeat
    Result := KvWaitForSingleObject(Process, 0) = 0;
    Elapsed := KvGetTickCount - Start;
    if Result or (Elapsed >= Milliseconds) then
      Exit;
    if Milliseconds - Elapsed < 50 then
      KorvelPumpMessages(Milliseconds - Elapsed)
    else
      KorvelPumpMessages(50);
  until False;
end;

function ExitCodeOf(const Process: THandle): Integer;
var
  Code: LongWord;
begin
  Result := -1;
  if KvGetExitCodeProcess(Process, Code) <> 0 then
    Result := Code;
end;

{ Waits up to 10 s for a top-level window of the class. }
function WaitForWindow(const ClassName: String): HWND;
var
  Start: LongWord;
begin
  Start := KvGetTickCount;
  repeat
    Result := FindWindowByClassName(ClassName);
    if Result = 0 then
      KvPause(50);
  until (Result <> 0) or (KvGetTickCount - Start > 10000);
  if Result = 0 then
    Fail('no window of class ' + ClassName);
end;

type
  TKvSection = procedure;

{ Runs one group of checks and notes how long it took. }
procedure Section(const Name: String; const Checks: TKvSection);
var
  Start: LongWord;
begin
  Start := KvGetTickCount;
  Checks();
  Note(Format('%s: %d ms', [Name, KvGetTickCount - Start]));
end;

{ The test calls it after its last check. }
procedure Finished;
begin
  KvFinished := True;
end;

{ Ends every helper still running (a check that failed may leave one), and
  writes the last line. }
procedure CloseResult;
var
  I: Integer;
begin
  for I := 0 to GetArrayLength(KvStarted) - 1 do begin
    if not Ended(KvStarted[I], 0) then
      KvTerminateProcess(KvStarted[I], 1);
    KvCloseHandle(KvStarted[I]);
  end;
  if not KvFinished then
    Fail('the checks stopped before the end (an exception?)');
  Note(Format('done failures=%d', [KvFailures]));
end;

{ A visible wizard shows the Ready page even with DisableReadyPage when no
  other page comes before the installation: click Next for the user. }
procedure CurPageChanged(CurPageID: Integer);
begin
  if CurPageID = wpReady then
    PostMessage(WizardForm.NextButton.Handle, $00F5 { BM_CLICK }, 0, 0);
end;

procedure DeinitializeSetup;
begin
  CloseResult;
end;
