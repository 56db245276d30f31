; Korvel.iss: Korvel.dll for Inno Setup 6 scripts.
;
;   #define KorvelDll "path\to\x86\Korvel.dll"   ; optional: adds the [Files] entry
;   #include "Korvel.iss"
;
; Setup is a 32-bit program, so it takes the x86 Korvel.dll. The declarations
; below load it with "files:": Setup extracts it from [Files] into its
; temporary folder at the first call and keeps it loaded until Setup ends, so
; the process list and the window filter list last from call to call. Define
; KorvelDll before the #include and this file adds the entry itself;
; otherwise add it:
;
;   [Files]
;   Source: "path\to\x86\Korvel.dll"; Flags: dontcopy noencryption
;
; Setup needs the DLL as it starts: without Korvel.dll in [Files] it does
; not start at all (exit code 1). Define KorvelDelayLoad to declare the
; functions "delayload": Setup then starts even if the DLL cannot be loaded,
; and the first call raises an exception instead. The declarations are "setuponly": the uninstaller has no
; "files:" and needs declarations of its own with a path such as {app}.
;
; Pascal Script passes an empty String or AnsiString as a nil pointer, and
; Korvel answers a nil pointer by doing nothing (0 where there is a result).
; So KV_TestForProcess('') never reaches list mode: it always gives 0. The
; Korvel* functions below hide that: single-name functions refuse an empty
; name (False, nothing done), list mode has functions of its own that pass
; #0 (a one-character string holding NUL, which reaches the DLL as an empty
; string), and the window filters pass #0 for "any class" or "any title".
; Names are converted to the system's ANSI code page; a name that the code
; page cannot hold is refused rather than changed into another one.

#ifdef KorvelDll
[Files]
Source: "{#KorvelDll}"; Flags: dontcopy noencryption
#endif

#ifdef KorvelDelayLoad
  #define KorvelImport "@files:Korvel.dll cdecl setuponly delayload"
#else
  #define KorvelImport "@files:Korvel.dll cdecl setuponly"
#endif

[Code]
{ ---- The eleven exports of Korvel.dll, as the DLL declares them ---- }

procedure KV_AddScrollingDotsWhileProcessActive(ExeName: AnsiString; Dialog: HWND;
  ControlId: Integer; BaseText: String);
  external 'KV_AddScrollingDotsWhileProcessActive{#KorvelImport}';
procedure KV_AddToProcessList(ExeName: AnsiString);
  external 'KV_AddToProcessList{#KorvelImport}';
procedure KV_AddToWindowFilterList(ClassName, WindowTitle: AnsiString; IncludeOwned: Integer);
  external 'KV_AddToWindowFilterList{#KorvelImport}';
procedure KV_ClearAllLists;
  external 'KV_ClearAllLists{#KorvelImport}';
procedure KV_ClearProcessList;
  external 'KV_ClearProcessList{#KorvelImport}';
procedure KV_ClearWindowFilterList;
  external 'KV_ClearWindowFilterList{#KorvelImport}';
procedure KV_CloseTopLevelWindows(ClassName, WindowTitle: AnsiString; IncludeOwned: Integer);
  external 'KV_CloseTopLevelWindows{#KorvelImport}';
procedure KV_TerminateProcess(ExeName: AnsiString);
  external 'KV_TerminateProcess{#KorvelImport}';
function KV_TerminateProcessesByModule(ModuleName: AnsiString; Mode: Integer): Integer;
  external 'KV_TerminateProcessesByModule{#KorvelImport}';
function KV_TerminateStandaloneAUv1(Action: Integer): Integer;
  external 'KV_TerminateStandaloneAUv1{#KorvelImport}';
function KV_TestForProcess(ExeName: AnsiString): Integer;
  external 'KV_TestForProcess{#KorvelImport}';

{ ---- What the functions below take from user32 and kernel32 ---- }

type
  TKorvelMessage = record
    Wnd: HWND;
    Msg: LongWord;
    WParam: LongWord;
    LParam: LongWord;
    Time: LongWord;
    X: Integer;
    Y: Integer;
  end;

function KorvelSetTimer(Wnd: HWND; IdEvent, Elapse, TimerFunc: LongWord): LongWord;
  external 'SetTimer@user32.dll stdcall';
function KorvelKillTimer(Wnd: HWND; IdEvent: LongWord): Integer;
  external 'KillTimer@user32.dll stdcall';
function KorvelPeekMessage(var Msg: TKorvelMessage; Wnd: HWND; FilterMin, FilterMax, Remove: LongWord): Integer;
  external 'PeekMessageW@user32.dll stdcall';
function KorvelTranslateMessage(var Msg: TKorvelMessage): Integer;
  external 'TranslateMessage@user32.dll stdcall';
function KorvelDispatchMessage(var Msg: TKorvelMessage): Integer;
  external 'DispatchMessageW@user32.dll stdcall';
procedure KorvelPostQuitMessage(ExitCode: Integer);
  external 'PostQuitMessage@user32.dll stdcall';
function KorvelMsgWaitForMultipleObjects(Count, Handles: LongWord; WaitAll: Integer;
  Milliseconds, WakeMask: LongWord): LongWord;
  external 'MsgWaitForMultipleObjects@user32.dll stdcall';
function KorvelGetTickCount: LongWord;
  external 'GetTickCount@kernel32.dll stdcall';

{ ---- Names ---- }

{ The 8-bit form of Name in the ANSI code page. False when the code page
  cannot hold Name: Windows would put a look-alike or '?' in its place, which
  names another program or none. An empty Name gives #0, which reaches the
  DLL as an empty string (the empty AnsiString would arrive as nil). }
function KorvelAnsi(const Name: String; var Ansi: AnsiString): Boolean;
var
  Back: String;
begin
  if Name = '' then begin
    Ansi := #0;
    Result := True;
    Exit;
  end;
  Ansi := Name;
  Back := Ansi;
  Result := Back = Name;
end;

{ A single name: refused (False) when empty or not representable. }
function KorvelName(const Name: String; var Ansi: AnsiString): Boolean;
begin
  Result := (Name <> '') and KorvelAnsi(Name, Ansi);
end;

{ A window filter: a class, a title or both; an empty one means "any". }
function KorvelFilter(const ClassName, WindowTitle: String; var AnsiClass, AnsiTitle: AnsiString): Boolean;
begin
  Result := ((ClassName <> '') or (WindowTitle <> '')) and
    KorvelAnsi(ClassName, AnsiClass) and KorvelAnsi(WindowTitle, AnsiTitle);
end;

function KorvelFlag(const Value: Boolean): Integer;
begin
  if Value then Result := 1 else Result := 0;
end;

{ ---- By executable name ---- }

{ True when a process with this executable name runs ('app.exe': the file
  name, ASCII letters in any case). False for an empty name. }
function KorvelRunning(const ExeName: String): Boolean;
var
  Name: AnsiString;
begin
  Result := KorvelName(ExeName, Name) and (KV_TestForProcess(Name) = 1);
end;

{ Terminates every process with this executable name. True when one ran and
  its termination was requested; termination is asynchronous, so poll
  KorvelRunning to see it gone. False, doing nothing, for an empty name. }
function KorvelTerminate(const ExeName: String): Boolean;
var
  Name: AnsiString;
begin
  Result := KorvelName(ExeName, Name) and (KV_TestForProcess(Name) = 1);
  if Result then
    KV_TerminateProcess(Name);
end;

{ Appends a name to the process list. False, doing nothing, for an empty name. }
function KorvelAddToProcessList(const ExeName: String): Boolean;
var
  Name: AnsiString;
begin
  Result := KorvelName(ExeName, Name);
  if Result then
    KV_AddToProcessList(Name);
end;

{ List mode: True when a process with any name of the process list runs. }
function KorvelAnyListedRunning: Boolean;
begin
  Result := KV_TestForProcess(#0) = 1;
end;

{ List mode: terminates every process with a name of the process list. }
procedure KorvelTerminateListed;
begin
  KV_TerminateProcess(#0);
end;

procedure KorvelClearProcessList;
begin
  KV_ClearProcessList;
end;

procedure KorvelClearWindowFilterList;
begin
  KV_ClearWindowFilterList;
end;

procedure KorvelClearAllLists;
begin
  KV_ClearAllLists;
end;

{ ---- Windows ---- }

{ Asks the top-level windows of this class and title to close (WM_CLOSE);
  '' for the class or the title means any. IncludeOwned: windows that have an
  owner too. False, doing nothing, when both are empty. It does not wait. }
function KorvelCloseWindows(const ClassName, WindowTitle: String; const IncludeOwned: Boolean): Boolean;
var
  AnsiClass, AnsiTitle: AnsiString;
begin
  Result := KorvelFilter(ClassName, WindowTitle, AnsiClass, AnsiTitle);
  if Result then
    KV_CloseTopLevelWindows(AnsiClass, AnsiTitle, KorvelFlag(IncludeOwned));
end;

{ Appends a window filter to the window filter list; False, doing nothing,
  when both class and title are empty. }
function KorvelAddToWindowFilterList(const ClassName, WindowTitle: String; const IncludeOwned: Boolean): Boolean;
var
  AnsiClass, AnsiTitle: AnsiString;
begin
  Result := KorvelFilter(ClassName, WindowTitle, AnsiClass, AnsiTitle);
  if Result then
    KV_AddToWindowFilterList(AnsiClass, AnsiTitle, KorvelFlag(IncludeOwned));
end;

{ List mode: asks the windows that match any filter of the list to close. }
procedure KorvelCloseListedWindows;
begin
  KV_CloseTopLevelWindows(#0, #0, 0);
end;

{ ---- By loaded module ---- }

{ True when some process has a module of this file name loaded ('x.dll'). }
function KorvelModuleLoaded(const ModuleName: String): Boolean;
var
  Name: AnsiString;
begin
  Result := KorvelName(ModuleName, Name) and (KV_TerminateProcessesByModule(Name, 0) = 1);
end;

{ Terminates every process that has a module of this file name loaded. True
  when one had it and its termination was requested. }
function KorvelTerminateByModule(const ModuleName: String): Boolean;
var
  Name: AnsiString;
begin
  Result := KorvelName(ModuleName, Name) and (KV_TerminateProcessesByModule(Name, 0) = 1);
  if Result then
    KV_TerminateProcessesByModule(Name, 1);
end;

{ ---- The standalone updater (rundll32.exe with a zelGUI* module) ---- }

function KorvelUpdaterRunning: Boolean;
begin
  Result := KV_TerminateStandaloneAUv1(0) = 1;
end;

{ True when a close request went to one of its windows. }
function KorvelCloseUpdater: Boolean;
begin
  Result := KV_TerminateStandaloneAUv1(1) = 1;
end;

{ True when a termination succeeded. }
function KorvelTerminateUpdater: Boolean;
begin
  Result := KV_TerminateStandaloneAUv1(2) = 1;
end;

{ ---- The waiting text, without freezing the wizard ----
  KV_AddScrollingDotsWhileProcessActive blocks its caller, and Pascal Script
  runs on the wizard's only thread: the wizard would neither repaint nor
  answer until the programs end. Instead a timer on the wizard's thread ticks
  every 250 ms, polls the process list (list mode), and writes the base text
  followed by ".", ".." or "..." on every third tick. The wizard's own message
  loop (or KorvelCloseListedPrograms below) dispatches the ticks. }

var
  KorvelTimer: LongWord;
  KorvelTicks: Integer;
  KorvelTextControl: TNewStaticText;
  KorvelBaseText: String;

procedure KorvelStopWaitingText;
begin
  if KorvelTimer <> 0 then
    KorvelKillTimer(0, KorvelTimer);
  KorvelTimer := 0;
end;

procedure KorvelWaitingTextTick(Wnd: HWND; Msg: LongWord; IdEvent: LongWord; Time: LongWord);
var
  Listed: Boolean;
  Phase: Integer;
begin
  Listed := KorvelAnyListedRunning;
  Phase := KorvelTicks mod 9;
  if (KorvelTextControl <> nil) and (Phase mod 3 = 0) then
    KorvelTextControl.Caption := KorvelBaseText + StringOfChar('.', Phase div 3 + 1);
  KorvelTicks := KorvelTicks + 1;
  if not Listed then
    KorvelStopWaitingText;
end;

{ Starts the waiting text in Control (a TNewStaticText such as
  WizardForm.StatusLabel, or nil for none) for the programs of the process
  list; it stops by itself after the first tick that finds none running.
  The lists are left as they are. }
procedure KorvelStartWaitingText(const Control: TNewStaticText; const BaseText: String);
begin
  KorvelStopWaitingText;
  KorvelTextControl := Control;
  KorvelBaseText := BaseText;
  KorvelTicks := 0;
  KorvelTimer := KorvelSetTimer(0, 0, 250, CreateCallback(@KorvelWaitingTextTick));
end;

{ True until the waiting text has found no listed program (or was stopped). }
function KorvelWaitingTextRunning: Boolean;
begin
  Result := KorvelTimer <> 0;
end;

{ ---- Closing the programs that block an installation ---- }

type
  TKorvelOutcome = (
    koNotRunning,    { none of the listed programs ran: nothing was done }
    koClosed,        { they ran, and all ended after their windows were asked to close }
    koTerminated,    { some still ran when the time was up and were terminated; none runs now }
    koStillRunning,  { some still run even after the termination (not ours to end, say) }
    koDeclined,      { the user answered No: nothing was done }
    koCancelled);    { the user clicked Cancel while Setup waited: nothing was terminated }

function KorvelOutcomeName(const Outcome: TKorvelOutcome): String;
begin
  case Outcome of
    koNotRunning: Result := 'not running';
    koClosed: Result := 'closed';
    koTerminated: Result := 'terminated';
    koStillRunning: Result := 'still running';
    koDeclined: Result := 'declined';
    koCancelled: Result := 'cancelled';
  end;
end;

var
  KorvelCancelled: Boolean;

procedure KorvelCancelClick(Sender: TObject);
begin
  KorvelCancelled := True;
end;

{ Retrieves and dispatches the thread's messages, waiting up to Milliseconds
  for the first: the wizard repaints, answers and runs the timer meanwhile. }
procedure KorvelPumpMessages(const Milliseconds: LongWord);
var
  Msg: TKorvelMessage;
begin
  KorvelMsgWaitForMultipleObjects(0, 0, 0, Milliseconds, $04FF { QS_ALLINPUT });
  while KorvelPeekMessage(Msg, 0, 0, 0, 1 { PM_REMOVE }) <> 0 do begin
    if Msg.Msg = $0012 { WM_QUIT } then begin
      KorvelPostQuitMessage(Msg.WParam);
      Exit;
    end;
    KorvelTranslateMessage(Msg);
    KorvelDispatchMessage(Msg);
  end;
end;

{ Pumps messages for up to Milliseconds while the listed programs run;
  True when none runs any more. }
function KorvelWaitForListed(const Milliseconds: LongWord): Boolean;
var
  Start: LongWord;
begin
  Start := KorvelGetTickCount;
  while KorvelAnyListedRunning and (KorvelGetTickCount - Start < Milliseconds) do
    KorvelPumpMessages(50);
  Result := not KorvelAnyListedRunning;
end;

{ The usual flow before files are replaced. Fill the lists first: the
  programs with KorvelAddToProcessList, the windows to ask with
  KorvelAddToWindowFilterList. If any listed program runs:
  - ask Question with Yes and No (SuppressibleMsgBox: /SUPPRESSMSGBOXES
    answers Yes; '' asks the KorvelCloseQuestion custom message), or go on
    without asking when Setup runs silently;
  - ask the listed windows to close;
  - wait up to TimeoutSeconds, showing BaseText and its dots in StatusText
    (WizardForm.StatusLabel on the installing page, a TNewStaticText of a
    custom page, or nil: no text, no Cancel). The wizard keeps answering
    while it waits, and its Cancel button ends the wait (koCancelled);
  - terminate what still runs, and look again.
  Both lists are empty afterwards; StatusText gets its caption back. }
function KorvelCloseListedPrograms(Question: String; const TimeoutSeconds: Integer;
  const StatusText: TNewStaticText; const BaseText: String): TKorvelOutcome;
var
  Start: LongWord;
  SavedCaption: String;
  SavedCancelClick: TNotifyEvent;
  SavedCancelEnabled: Boolean;
begin
  if not KorvelAnyListedRunning then
    Result := koNotRunning
  else begin
    if Question = '' then
      Question := CustomMessage('KorvelCloseQuestion');
    if not WizardSilent and (SuppressibleMsgBox(Question, mbConfirmation, MB_YESNO, IDYES) <> IDYES) then
      Result := koDeclined
    else begin
      KorvelCloseListedWindows;
      KorvelCancelled := False;
      if StatusText <> nil then begin
        SavedCaption := StatusText.Caption;
        SavedCancelClick := WizardForm.CancelButton.OnClick;
        SavedCancelEnabled := WizardForm.CancelButton.Enabled;
        WizardForm.CancelButton.OnClick := @KorvelCancelClick;
        WizardForm.CancelButton.Enabled := True;
      end;
      KorvelStartWaitingText(StatusText, BaseText);
      Start := KorvelGetTickCount;
      while KorvelWaitingTextRunning and not KorvelCancelled and
            (KorvelGetTickCount - Start < TimeoutSeconds * 1000) do
        KorvelPumpMessages(50);
      KorvelStopWaitingText;
      if StatusText <> nil then begin
        WizardForm.CancelButton.OnClick := SavedCancelClick;
        WizardForm.CancelButton.Enabled := SavedCancelEnabled;
        StatusText.Caption := SavedCaption;
      end;
      if KorvelCancelled then
        Result := koCancelled
      else if not KorvelAnyListedRunning then
        Result := koClosed
      else begin
        KorvelTerminateListed;
        { Termination is asynchronous: give the processes a moment to go. }
        if KorvelWaitForListed(3000) then
          Result := koTerminated
        else
          Result := koStillRunning;
      end;
    end;
  end;
  KorvelClearAllLists;
end;

{ The file ends outside [Code], so that the lines that follow its include
  statement (comments, say) read as they would without it. }

[CustomMessages]
KorvelCloseQuestion=Programs that Setup must close are running. Close them now and continue?
