; Korvel.iss: Korvel.dll for Inno Setup 6 scripts, in Setup and in the
; uninstaller.
;
;   #define KorvelDll "path\to\x86\Korvel.dll"   ; optional: adds the [Files] entry
;   #define KorvelInstallDll                      ; optional: also installs it into {app}
;   #include "Korvel.iss"
;
; Setup is a 32-bit program, so it takes the x86 Korvel.dll.
;
; Setup loads it with "files:": Setup extracts it from [Files] into its
; temporary folder at the first call and keeps it loaded until Setup ends, so
; the process list and the window filter list last from call to call. Define
; KorvelDll before the #include and this file adds the entry itself;
; otherwise add it:
;
;   [Files]
;   Source: "path\to\x86\Korvel.dll"; Flags: dontcopy noencryption
;
; The uninstaller has no "files:": it loads the copy that Setup installed,
; {app}\Korvel.dll (define KorvelUninstallDll before the #include for another
; place). KorvelInstallDll adds the [Files] entry that puts it there; or add it:
;
;   Source: "path\to\x86\Korvel.dll"; DestDir: "{app}"; Flags: ignoreversion
;
; The uninstaller must let go of that copy before it deletes it: the flow
; below unloads it when it ends, this file unloads it again as the uninstall
; step starts (CurUninstallStepChanged(usUninstall), before your own
; handler), and KorvelUnload does it whenever you call it.
;
; Both sets of declarations are "delayload": Setup and the uninstaller start
; even when the DLL cannot be loaded (missing, or the x64 one), and the first
; call raises an exception instead. KorvelCloseListedPrograms turns that into
; koError.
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

#ifndef KorvelUninstallDll
  #define KorvelUninstallDll "{app}\Korvel.dll"
#endif

#ifdef KorvelDll
[Files]
Source: "{#KorvelDll}"; Flags: dontcopy noencryption
  #ifdef KorvelInstallDll
Source: "{#KorvelDll}"; DestDir: "{#ExtractFileDir(KorvelUninstallDll)}"; DestName: "{#ExtractFileName(KorvelUninstallDll)}"; Flags: ignoreversion
  #endif
#endif

#define KorvelImport "@files:Korvel.dll cdecl setuponly delayload"
#define KorvelUninstallImport "@" + KorvelUninstallDll + " cdecl uninstallonly delayload"

[Code]
{ ---- The eleven exports of Korvel.dll, as the DLL declares them: KV_* for
  Setup, UnKV_* for the uninstaller ---- }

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

procedure UnKV_AddScrollingDotsWhileProcessActive(ExeName: AnsiString; Dialog: HWND;
  ControlId: Integer; BaseText: String);
  external 'KV_AddScrollingDotsWhileProcessActive{#KorvelUninstallImport}';
procedure UnKV_AddToProcessList(ExeName: AnsiString);
  external 'KV_AddToProcessList{#KorvelUninstallImport}';
procedure UnKV_AddToWindowFilterList(ClassName, WindowTitle: AnsiString; IncludeOwned: Integer);
  external 'KV_AddToWindowFilterList{#KorvelUninstallImport}';
procedure UnKV_ClearAllLists;
  external 'KV_ClearAllLists{#KorvelUninstallImport}';
procedure UnKV_ClearProcessList;
  external 'KV_ClearProcessList{#KorvelUninstallImport}';
procedure UnKV_ClearWindowFilterList;
  external 'KV_ClearWindowFilterList{#KorvelUninstallImport}';
procedure UnKV_CloseTopLevelWindows(ClassName, WindowTitle: AnsiString; IncludeOwned: Integer);
  external 'KV_CloseTopLevelWindows{#KorvelUninstallImport}';
procedure UnKV_TerminateProcess(ExeName: AnsiString);
  external 'KV_TerminateProcess{#KorvelUninstallImport}';
function UnKV_TerminateProcessesByModule(ModuleName: AnsiString; Mode: Integer): Integer;
  external 'KV_TerminateProcessesByModule{#KorvelUninstallImport}';
function UnKV_TerminateStandaloneAUv1(Action: Integer): Integer;
  external 'KV_TerminateStandaloneAUv1{#KorvelUninstallImport}';
function UnKV_TestForProcess(ExeName: AnsiString): Integer;
  external 'KV_TestForProcess{#KorvelUninstallImport}';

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

{ ---- The declarations of the running program: Setup's or the uninstaller's ---- }

function KorvelCallTestForProcess(const ExeName: AnsiString): Integer;
begin
  if IsUninstaller then Result := UnKV_TestForProcess(ExeName) else Result := KV_TestForProcess(ExeName);
end;

procedure KorvelCallTerminateProcess(const ExeName: AnsiString);
begin
  if IsUninstaller then UnKV_TerminateProcess(ExeName) else KV_TerminateProcess(ExeName);
end;

procedure KorvelCallAddToProcessList(const ExeName: AnsiString);
begin
  if IsUninstaller then UnKV_AddToProcessList(ExeName) else KV_AddToProcessList(ExeName);
end;

procedure KorvelCallAddToWindowFilterList(const ClassName, WindowTitle: AnsiString; const IncludeOwned: Integer);
begin
  if IsUninstaller then
    UnKV_AddToWindowFilterList(ClassName, WindowTitle, IncludeOwned)
  else
    KV_AddToWindowFilterList(ClassName, WindowTitle, IncludeOwned);
end;

procedure KorvelCallCloseTopLevelWindows(const ClassName, WindowTitle: AnsiString; const IncludeOwned: Integer);
begin
  if IsUninstaller then
    UnKV_CloseTopLevelWindows(ClassName, WindowTitle, IncludeOwned)
  else
    KV_CloseTopLevelWindows(ClassName, WindowTitle, IncludeOwned);
end;

procedure KorvelCallClearAllLists;
begin
  if IsUninstaller then UnKV_ClearAllLists else KV_ClearAllLists;
end;

procedure KorvelCallClearProcessList;
begin
  if IsUninstaller then UnKV_ClearProcessList else KV_ClearProcessList;
end;

procedure KorvelCallClearWindowFilterList;
begin
  if IsUninstaller then UnKV_ClearWindowFilterList else KV_ClearWindowFilterList;
end;

function KorvelCallTerminateProcessesByModule(const ModuleName: AnsiString; const Mode: Integer): Integer;
begin
  if IsUninstaller then
    Result := UnKV_TerminateProcessesByModule(ModuleName, Mode)
  else
    Result := KV_TerminateProcessesByModule(ModuleName, Mode);
end;

function KorvelCallTerminateStandaloneAUv1(const Action: Integer): Integer;
begin
  if IsUninstaller then
    Result := UnKV_TerminateStandaloneAUv1(Action)
  else
    Result := KV_TerminateStandaloneAUv1(Action);
end;

var
  { The names added through KorvelAddToProcessList, for the flow's check
    that the list does not name this very program. }
  KorvelListedNames: TArrayOfString;

{ Frees the DLL and both lists; the next call loads it again. The uninstaller
  must do this before it deletes its copy of the DLL: a loaded DLL cannot be
  deleted, and the application's folder would keep it. }
procedure KorvelUnload;
begin
  SetArrayLength(KorvelListedNames, 0);
  if IsUninstaller then
    UnloadDLL(ExpandConstant('{#KorvelUninstallDll}'))
  else
    UnloadDLL(ExpandConstant('{tmp}\Korvel.dll'));
end;

<event('CurUninstallStepChanged')>
procedure KorvelUninstallStepChanged(CurUninstallStep: TUninstallStep);
begin
  { Inno calls this before the script's own CurUninstallStepChanged, and the
    files go right after both. }
  if CurUninstallStep = usUninstall then
    KorvelUnload;
end;

{ True when Korvel.dll can be called. The declarations are delayload: a DLL
  that cannot be loaded (missing, or the other architecture's) raises "Could
  not call proc" at each call; this catches it. The nil name makes the DLL
  do nothing. }
function KorvelAvailable: Boolean;
begin
  try
    KorvelCallTestForProcess('');
    Result := True;
  except
    Log('Korvel.dll could not be called: ' + GetExceptionMessage);
    Result := False;
  end;
end;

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
  Result := KorvelName(ExeName, Name) and (KorvelCallTestForProcess(Name) = 1);
end;

{ Terminates every process with this executable name. True when one ran and
  its termination was requested; termination is asynchronous, so poll
  KorvelRunning to see it gone. False, doing nothing, for an empty name. }
function KorvelTerminate(const ExeName: String): Boolean;
var
  Name: AnsiString;
begin
  Result := KorvelName(ExeName, Name) and (KorvelCallTestForProcess(Name) = 1);
  if Result then
    KorvelCallTerminateProcess(Name);
end;

{ Appends a name to the process list. False, doing nothing, for an empty name
  or when Korvel.dll cannot be called (the flow then gives koError). }
function KorvelAddToProcessList(const ExeName: String): Boolean;
var
  Name: AnsiString;
begin
  Result := KorvelName(ExeName, Name) and KorvelAvailable;
  if Result then begin
    KorvelCallAddToProcessList(Name);
    SetArrayLength(KorvelListedNames, GetArrayLength(KorvelListedNames) + 1);
    KorvelListedNames[GetArrayLength(KorvelListedNames) - 1] := ExeName;
  end;
end;

{ List mode: True when a process with any name of the process list runs. }
function KorvelAnyListedRunning: Boolean;
begin
  Result := KorvelCallTestForProcess(#0) = 1;
end;

{ List mode: terminates every process with a name of the process list. }
procedure KorvelTerminateListed;
begin
  KorvelCallTerminateProcess(#0);
end;

procedure KorvelClearProcessList;
begin
  SetArrayLength(KorvelListedNames, 0);
  KorvelCallClearProcessList;
end;

procedure KorvelClearWindowFilterList;
begin
  KorvelCallClearWindowFilterList;
end;

procedure KorvelClearAllLists;
begin
  SetArrayLength(KorvelListedNames, 0);
  KorvelCallClearAllLists;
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
    KorvelCallCloseTopLevelWindows(AnsiClass, AnsiTitle, KorvelFlag(IncludeOwned));
end;

{ Appends a window filter to the window filter list; False, doing nothing,
  when both class and title are empty or Korvel.dll cannot be called. }
function KorvelAddToWindowFilterList(const ClassName, WindowTitle: String; const IncludeOwned: Boolean): Boolean;
var
  AnsiClass, AnsiTitle: AnsiString;
begin
  Result := KorvelFilter(ClassName, WindowTitle, AnsiClass, AnsiTitle) and KorvelAvailable;
  if Result then
    KorvelCallAddToWindowFilterList(AnsiClass, AnsiTitle, KorvelFlag(IncludeOwned));
end;

{ List mode: asks the windows that match any filter of the list to close. }
procedure KorvelCloseListedWindows;
begin
  KorvelCallCloseTopLevelWindows(#0, #0, 0);
end;

{ ---- By loaded module ---- }

{ True when some process has a module of this file name loaded ('x.dll'). }
function KorvelModuleLoaded(const ModuleName: String): Boolean;
var
  Name: AnsiString;
begin
  Result := KorvelName(ModuleName, Name) and (KorvelCallTerminateProcessesByModule(Name, 0) = 1);
end;

{ Terminates every process that has a module of this file name loaded. True
  when one had it and its termination was requested. }
function KorvelTerminateByModule(const ModuleName: String): Boolean;
var
  Name: AnsiString;
begin
  Result := KorvelName(ModuleName, Name) and (KorvelCallTerminateProcessesByModule(Name, 0) = 1);
  if Result then
    KorvelCallTerminateProcessesByModule(Name, 1);
end;

{ ---- The standalone updater (rundll32.exe with a zelGUI* module) ---- }

function KorvelUpdaterRunning: Boolean;
begin
  Result := KorvelCallTerminateStandaloneAUv1(0) = 1;
end;

{ True when a close request went to one of its windows. }
function KorvelCloseUpdater: Boolean;
begin
  Result := KorvelCallTerminateStandaloneAUv1(1) = 1;
end;

{ True when a termination succeeded. }
function KorvelTerminateUpdater: Boolean;
begin
  Result := KorvelCallTerminateStandaloneAUv1(2) = 1;
end;

{ ---- The one waiting rule, the same in every host ---- }

const
  KORVEL_LOOK_EVERY_MS = 250;   { how often to look }
  KORVEL_GONE_FOR_MS = 1000;    { how long unseen counts as gone }
  KORVEL_LOOK_AGAIN_MS = 3000;  { how long to look again after terminating }

{ Milliseconds from Since to Now, two GetTickCount values: LongWord
  arithmetic wraps, so this holds across the counter's wrap after 49.7 days. }
function KorvelElapsed(const Since, Now: LongWord): LongWord;
begin
  Result := Now - Since;
end;

{ ---- The waiting text, without freezing the wizard ----
  KV_AddScrollingDotsWhileProcessActive blocks its caller, and Pascal Script
  runs on the wizard's only thread: the wizard would neither repaint nor
  answer until the programs end. Instead a timer on the wizard's thread ticks
  every KORVEL_LOOK_EVERY_MS, polls the process list (list mode), and writes
  the base text followed by ".", ".." or "..." on every third tick. The
  wizard's own message loop dispatches the ticks. The flow below writes the
  same text from its own looks. }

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
  KorvelTimer := KorvelSetTimer(0, 0, KORVEL_LOOK_EVERY_MS, CreateCallback(@KorvelWaitingTextTick));
end;

{ True until the waiting text has found no listed program (or was stopped). }
function KorvelWaitingTextRunning: Boolean;
begin
  Result := KorvelTimer <> 0;
end;

{ ---- Closing the programs that block an installation or an uninstallation ---- }

type
  TKorvelOutcome = (
    koNoneRunning,   { none of the listed programs ran: nothing was done }
    koDeclined,      { the user answered No: nothing was done }
    koCancelled,     { the user clicked Cancel while it waited: nothing was terminated }
    koClosed,        { they ran, and all ended after their windows were asked to close }
    koTerminated,    { some still ran when the time was up and were terminated; none runs now }
    koStillRunning,  { some still run even after the termination (restarted, not ours to end) }
    koError);        { Korvel.dll could not be called, or the list names this very program: nothing was done }

  { What one wait saw last: none for KORVEL_GONE_FOR_MS, one at the limit,
    or a Cancel. }
  TKorvelSeen = (ksGone, ksSeen, ksCancelled);

{ The same names as every other host's flow. }
function KorvelOutcomeName(const Outcome: TKorvelOutcome): String;
begin
  case Outcome of
    koNoneRunning: Result := 'none running';
    koDeclined: Result := 'declined';
    koCancelled: Result := 'cancelled';
    koClosed: Result := 'closed';
    koTerminated: Result := 'terminated';
    koStillRunning: Result := 'still running';
    koError: Result := 'error';
  end;
end;

var
  KorvelWaiting, KorvelCancelled: Boolean;

{ The Cancel button while the flow waits, where it takes the button's click
  handler over: in the uninstaller and on Setup's installing page. }
procedure KorvelCancelClick(Sender: TObject);
begin
  KorvelCancelled := True;
end;

{ The wizard's Cancel button (and its close box) while the flow runs on a
  page before the installation: Setup asks its script first, and the click
  ends the wait instead of Setup. The wizard's own click handler stays in
  place there: read into the script and written back, it no longer answered
  (measured on the Preparing page). On the installing page Setup does not ask
  the script. }
<event('CancelButtonClick')>
procedure KorvelCancelButtonClick(CurPageID: Integer; var Cancel, Confirm: Boolean);
begin
  if KorvelWaiting then begin
    KorvelCancelled := True;
    Cancel := False;
  end;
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

{ Waits Milliseconds, dispatching messages all along: a script that slept
  would leave its windows unanswered, and under Wine a wizard of another
  program that becomes active waits up to 2 s for each top-level window to
  answer WM_PALETTEISCHANGING. Cancellable: a Cancel ends it early. }
procedure KorvelPause(const Milliseconds: LongWord; const Cancellable: Boolean);
var
  Start, Elapsed: LongWord;
begin
  Start := KorvelGetTickCount;
  Elapsed := 0;
  while (Elapsed < Milliseconds) and not (Cancellable and KorvelCancelled) do begin
    KorvelPumpMessages(Milliseconds - Elapsed);
    Elapsed := KorvelElapsed(Start, KorvelGetTickCount);
  end;
end;

{ The one wait of the flow, for both of its phases, driven by the time that
  has passed (never by a count of looks). It looks every
  KORVEL_LOOK_EVERY_MS: ksGone once no listed program has been seen for
  KORVEL_GONE_FOR_MS in a row; ksSeen once LimitMs has passed with one seen
  at the last look. So one unseen at the limit is waited for until it has
  been unseen for KORVEL_GONE_FOR_MS, or is seen again. With StatusText,
  BaseText and ".", ".." or "..." (changing every third look) show in it;
  Cancellable: a Cancel during a pause gives ksCancelled. }
function KorvelWaitListed(const LimitMs: LongWord; const StatusText: TNewStaticText;
  const BaseText: String; const Cancellable: Boolean): TKorvelSeen;
var
  Began, Now, UnseenSince: LongWord;
  Unseen: Boolean;
  Dots, Shown: Integer;
begin
  Began := KorvelGetTickCount;
  Unseen := False;
  UnseenSince := 0;
  Shown := 0;
  repeat
    KorvelPause(KORVEL_LOOK_EVERY_MS, Cancellable);
    if Cancellable and KorvelCancelled then begin
      Result := ksCancelled;
      Exit;
    end;
    Now := KorvelGetTickCount;
    if KorvelAnyListedRunning then
      Unseen := False
    else if not Unseen then begin
      Unseen := True;
      UnseenSince := Now;
    end;
    if StatusText <> nil then begin
      Dots := (KorvelElapsed(Began, Now) div (3 * KORVEL_LOOK_EVERY_MS)) mod 3 + 1;
      if Dots <> Shown then
        StatusText.Caption := BaseText + StringOfChar('.', Dots);
      Shown := Dots;
    end;
    if Unseen and (KorvelElapsed(UnseenSince, Now) >= KORVEL_GONE_FOR_MS) then begin
      Result := ksGone;
      Exit;
    end;
    if not Unseen and (KorvelElapsed(Began, Now) >= LimitMs) then begin
      Result := ksSeen;
      Exit;
    end;
  until False;
end;

function KorvelSilent: Boolean;
begin
  if IsUninstaller then Result := UninstallSilent else Result := WizardSilent;
end;

{ The Cancel button beside StatusText: the wizard's, or the uninstaller's
  progress form's; nil when there is none yet. }
function KorvelCancelButton: TNewButton;
begin
  Result := nil;
  if IsUninstaller then begin
    if UninstallProgressForm <> nil then
      Result := UninstallProgressForm.CancelButton;
  end else if WizardForm <> nil then
    Result := WizardForm.CancelButton;
end;

{ Name with the ASCII letters in lower case, as the DLL compares names:
  other characters as they are, whatever the locale. }
function KorvelAsciiLower(const Name: String): String;
var
  I: Integer;
begin
  Result := Name;
  for I := 1 to Length(Result) do
    if (Result[I] >= 'A') and (Result[I] <= 'Z') then
      Result[I] := Chr(Ord(Result[I]) + 32);
end;

{ The executable names of this program: in Setup the Setup file that the
  user started and the copy in the temporary folder that runs the script
  (<name>.tmp); in the uninstaller unins000.exe and its copy that removes
  the files (_unins.tmp). Terminating one of them would end the flow's own
  installation. }
function KorvelOwnNames: TArrayOfString;
var
  Started: String;
begin
  if IsUninstaller then
    Started := ExpandConstant('{uninstallexe}')
  else
    Started := ExpandConstant('{srcexe}');
  Result := [ExtractFileName(Started), ExtractFileName(ParamStr(0))];
end;

{ The listed name that is one of this program's own executables, '' when
  none is: the DLL exempts no process, so the flow refuses such a list. It
  knows the names added through KorvelAddToProcessList. }
function KorvelListedOwnName: String;
var
  Own: TArrayOfString;
  I, J: Integer;
begin
  Result := '';
  Own := KorvelOwnNames;
  for I := 0 to GetArrayLength(KorvelListedNames) - 1 do
    for J := 0 to GetArrayLength(Own) - 1 do
      if KorvelAsciiLower(KorvelListedNames[I]) = KorvelAsciiLower(Own[J]) then begin
        Result := KorvelListedNames[I];
        Exit;
      end;
end;

{ The close-wait-end flow, in Setup and in the uninstaller. Fill the lists
  first: the programs with KorvelAddToProcessList, the windows to ask with
  KorvelAddToWindowFilterList. If any listed program runs:
  - ask Question with Yes and No (SuppressibleMsgBox: /SUPPRESSMSGBOXES
    answers Yes; '' asks the KorvelCloseQuestion custom message), or go on
    without asking when Setup or the uninstaller runs silently;
  - ask the listed windows to close;
  - wait up to TimeoutSeconds (KorvelWaitListed), showing BaseText and its
    dots in StatusText (WizardForm.PreparingLabel in PrepareToInstall,
    UninstallProgressForm.StatusLabel in the uninstaller, a TNewStaticText
    of a page, or nil: no text, no Cancel). StatusText is shown while it
    waits, even where Setup had hidden it, and the Cancel button beside it
    is enabled and ends the wait (koCancelled); gone: koClosed;
  - seen at the limit: terminate every listed name and look again for up
    to KORVEL_LOOK_AGAIN_MS: gone, koTerminated; seen, koStillRunning.
    Cancel is disabled then: a termination cannot be taken back.
  koError, with a log line saying why and nothing done, when Korvel.dll
  cannot be called or when the process list names Setup's or the
  uninstaller's own executable. Both lists are empty afterwards; StatusText
  and Cancel are as they were, and in the uninstaller the DLL is unloaded,
  so that it can be deleted. }
function KorvelCloseListedPrograms(const TimeoutSeconds: Integer; Question: String;
  const BaseText: String; const StatusText: TNewStaticText): TKorvelOutcome;
var
  TakeClick: Boolean;
  Seen: TKorvelSeen;
  Limit: LongWord;
  Own: String;
  Cancel: TNewButton;
  SavedCaption: String;
  SavedVisible: Boolean;
  SavedCancelClick: TNotifyEvent;
  SavedCancelEnabled: Boolean;
begin
  { Nothing more can be called: the lists cannot even be cleared. }
  if not KorvelAvailable then begin
    Result := koError;
    Exit;
  end;
  Own := KorvelListedOwnName;
  if Own <> '' then begin
    Log('Korvel: refused: the process list names ' + Own + ', the executable of this very ' +
      'program, which the flow would end; nothing was done');
    Result := koError;
  end else if not KorvelAnyListedRunning then
    Result := koNoneRunning
  else begin
    if Question = '' then
      Question := CustomMessage('KorvelCloseQuestion');
    if not KorvelSilent and (SuppressibleMsgBox(Question, mbConfirmation, MB_YESNO, IDYES) <> IDYES) then
      Result := koDeclined
    else begin
      KorvelCloseListedWindows;
      KorvelCancelled := False;
      Cancel := nil;
      TakeClick := False;
      if StatusText <> nil then begin
        SavedCaption := StatusText.Caption;
        { Setup hides PreparingLabel until PrepareToInstall returns. }
        SavedVisible := StatusText.Visible;
        StatusText.Visible := True;
        Cancel := KorvelCancelButton;
      end;
      if Cancel <> nil then begin
        SavedCancelEnabled := Cancel.Enabled;
        TakeClick := IsUninstaller;
        if not TakeClick then
          TakeClick := WizardForm.CurPageID = wpInstalling;
        if TakeClick then begin
          SavedCancelClick := Cancel.OnClick;
          Cancel.OnClick := @KorvelCancelClick;
        end;
        Cancel.Enabled := True;
      end;
      KorvelWaiting := True;
      if TimeoutSeconds > 0 then Limit := TimeoutSeconds * 1000 else Limit := 0;
      Log(Format('Korvel: waiting up to %d s for the listed programs to close', [TimeoutSeconds]));
      Seen := KorvelWaitListed(Limit, StatusText, BaseText, True);
      if StatusText <> nil then begin
        StatusText.Caption := SavedCaption;
        StatusText.Visible := SavedVisible;
      end;
      if Seen = ksCancelled then
        Result := koCancelled
      else if Seen = ksGone then
        Result := koClosed
      else begin
        if Cancel <> nil then
          Cancel.Enabled := False;
        Log('Korvel: still running at the limit: terminating the listed programs');
        KorvelTerminateListed;
        if KorvelWaitListed(KORVEL_LOOK_AGAIN_MS, nil, '', False) = ksGone then
          Result := koTerminated
        else
          Result := koStillRunning;
      end;
      KorvelWaiting := False;
      if Cancel <> nil then begin
        if TakeClick then
          Cancel.OnClick := SavedCancelClick;
        Cancel.Enabled := SavedCancelEnabled;
      end;
    end;
  end;
  KorvelClearAllLists;
  if IsUninstaller then
    KorvelUnload;
end;

{ The file ends outside [Code], so that the lines that follow its include
  statement (comments, say) read as they would without it. }

[CustomMessages]
KorvelCloseQuestion=Programs that must be closed first are running. Close them now and continue?
