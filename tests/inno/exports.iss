; Checks every function of Korvel.iss, and the raw declarations' nil-pointer
; trap, against helper processes and windows it starts itself. Run silently:
;   Setup.exe /VERYSILENT /SUPPRESSMSGBOXES
; Writes its checks to exports-result.txt beside itself.
;
;   ISCC /DKorvelDll=<Korvel.dll> /DBin=<helpers> /I<folder of Korvel.iss> exports.iss
#define Result "exports-result.txt"
#include "Korvel.iss"
#include "harness.iss"

[Setup]
OutputBaseFilename=exports

[Files]
Source: "{#Bin}\kv_sleeper.exe"; DestName: "kvinnox_a.exe"; Flags: dontcopy
Source: "{#Bin}\kv_sleeper.exe"; DestName: "kvinnox_b.exe"; Flags: dontcopy
Source: "{#Bin}\kv_sleeper.exe"; DestName: "kvinnox_c.exe"; Flags: dontcopy
Source: "{#Bin}\kv_demo_app.exe"; DestName: "kvinnox_app.exe"; Flags: dontcopy
Source: "{#Bin}\kv_window_host.exe"; DestName: "kvinnox_stubborn.exe"; Flags: dontcopy
Source: "{#Bin}\kv_probe.dll"; DestName: "kvinnox_probe.dll"; Flags: dontcopy
Source: "{#Bin}\zelGUIDemo.dll"; Flags: dontcopy
Source: "{#Bin}\kv_watchdog.exe"; DestName: "kvinnox_watchdog.exe"; Flags: dontcopy

[Code]
procedure ByName;
var
  A, B1, B2, C: THandle;
begin
  A := StartHelper('kvinnox_a.exe', '');
  KvPause(300);
  ExpectBool('KorvelRunning of a running helper', KorvelRunning('kvinnox_a.exe'), True);
  ExpectBool('KorvelRunning ignores the case of ASCII letters', KorvelRunning('KVINNOX_A.EXE'), True);
  ExpectBool('KorvelRunning of the name without its extension', KorvelRunning('kvinnox_a'), False);
  ExpectBool('KorvelRunning of an unknown name', KorvelRunning('kvinnox_absent.exe'), False);

  { '' arrives as nil: the raw call never reaches list mode; #0 does. }
  KorvelClearAllLists;
  ExpectBool('KorvelAnyListedRunning with an empty list', KorvelAnyListedRunning, False);
  ExpectBool('KorvelAddToProcessList refuses an empty name', KorvelAddToProcessList(''), False);
  ExpectBool('KorvelAddToProcessList refuses a name outside the ANSI code page',
    KorvelAddToProcessList('kvinnox_' + #$0142 + '.exe'), False);
  ExpectBool('KorvelAnyListedRunning after the refusals', KorvelAnyListedRunning, False);
  ExpectBool('KorvelAddToProcessList of an unknown name', KorvelAddToProcessList('kvinnox_absent.exe'), True);
  ExpectBool('KorvelAnyListedRunning, only an unknown name listed', KorvelAnyListedRunning, False);
  KV_AddToProcessList('kvinnox_a.exe');
  ExpectInt('KV_TestForProcess('''') passes nil and gives 0', KV_TestForProcess(''), 0);
  ExpectInt('KV_TestForProcess(#0) is list mode', KV_TestForProcess(#0), 1);
  ExpectInt('KV_TestForProcess of one name', KV_TestForProcess('kvinnox_a.exe'), 1);
  ExpectBool('KorvelAnyListedRunning finds a name added in an earlier call', KorvelAnyListedRunning, True);
  ExpectBool('KorvelRunning refuses an empty name while the list finds one', KorvelRunning(''), False);
  KorvelClearProcessList;
  ExpectBool('KorvelAnyListedRunning after KorvelClearProcessList', KorvelAnyListedRunning, False);

  ExpectBool('KorvelTerminate refuses an empty name', KorvelTerminate(''), False);
  ExpectBool('KorvelTerminate of an unknown name', KorvelTerminate('kvinnox_absent.exe'), False);
  B1 := StartHelper('kvinnox_b.exe', '');
  B2 := StartHelper('kvinnox_b.exe', '');
  KvPause(300);
  ExpectBool('KorvelTerminate of a running name', KorvelTerminate('KVINNOX_B.exe'), True);
  ExpectBool('KorvelTerminate ends the first kvinnox_b.exe', Ended(B1, 5000), True);
  ExpectBool('KorvelTerminate ends the second kvinnox_b.exe', Ended(B2, 5000), True);
  ExpectInt('a terminated helper''s exit code', ExitCodeOf(B1), 0);
  ExpectBool('KorvelTerminate leaves other names running', Ended(A, 0), False);
  ExpectBool('KorvelRunning after the termination', KorvelRunning('kvinnox_b.exe'), False);

  KorvelAddToProcessList('kvinnox_a.exe');
  KV_TerminateProcess('');
  ExpectBool('KV_TerminateProcess('''') passes nil and ends nothing', Ended(A, 500), False);
  KorvelAddToProcessList('kvinnox_absent.exe');
  KorvelTerminateListed;
  ExpectBool('KorvelTerminateListed ends kvinnox_a.exe', Ended(A, 5000), True);
  KorvelClearProcessList;

  { The blocking waiting text with nothing to wait for: one tick, then both
    lists are cleared, kvinnox_c.exe (listed before the call) included. }
  KorvelAddToProcessList('kvinnox_c.exe');
  A := KvGetTickCount;
  KV_AddScrollingDotsWhileProcessActive('kvinnox_absent.exe', 0, 0, 'Please wait');
  A := KvGetTickCount - A;
  Note(Format('KV_AddScrollingDotsWhileProcessActive with nothing to wait for took %d ms', [A]));
  Check('KV_AddScrollingDotsWhileProcessActive returns after one tick', (A >= 200) and (A < 3000));
  C := StartHelper('kvinnox_c.exe', '');
  KvPause(300);
  ExpectBool('kvinnox_c.exe runs', KorvelRunning('kvinnox_c.exe'), True);
  ExpectBool('the waiting text cleared the process list', KorvelAnyListedRunning, False);

  { The timer's waiting text, here without a control: it runs while a listed
    program runs and stops by itself once none does. }
  KorvelAddToProcessList('kvinnox_c.exe');
  KorvelStartWaitingText(nil, '');
  A := KvGetTickCount;
  while KvGetTickCount - A < 1000 do
    KorvelPumpMessages(50);
  ExpectBool('the waiting text runs while a listed program runs', KorvelWaitingTextRunning, True);
  KorvelTerminate('kvinnox_c.exe');
  A := KvGetTickCount;
  while KorvelWaitingTextRunning and (KvGetTickCount - A < 5000) do
    KorvelPumpMessages(50);
  ExpectBool('the waiting text stops once no listed program runs', KorvelWaitingTextRunning, False);
  ExpectBool('the waiting text leaves the process list alone', KorvelAddToProcessList('kvinnox_c.exe') and
    not KorvelAnyListedRunning, True);
  KorvelStartWaitingText(nil, '');
  KorvelStopWaitingText;
  ExpectBool('KorvelStopWaitingText stops it', KorvelWaitingTextRunning, False);
  KorvelClearAllLists;
end;

procedure ByModule;
var
  App: THandle;
begin
  ExtractTemporaryFile('kvinnox_probe.dll');
  App := StartHelper('kvinnox_app.exe', '--load "' + ExpandConstant('{tmp}') +
    '\kvinnox_probe.dll" --window "KvInnoModule:Korvel Inno module"');
  WaitForWindow('KvInnoModule');
  ExpectBool('KorvelModuleLoaded detects the helper''s module', KorvelModuleLoaded('kvinnox_probe.dll'), True);
  ExpectBool('KorvelModuleLoaded ignores the case of ASCII letters', KorvelModuleLoaded('KVINNOX_PROBE.DLL'), True);
  ExpectBool('KorvelModuleLoaded of an unknown module', KorvelModuleLoaded('kvinnox_absent.dll'), False);
  ExpectBool('KorvelModuleLoaded refuses an empty name', KorvelModuleLoaded(''), False);
  ExpectBool('KorvelTerminateByModule refuses an empty name', KorvelTerminateByModule(''), False);
  ExpectBool('KorvelTerminateByModule of an unknown module', KorvelTerminateByModule('kvinnox_absent.dll'), False);
  ExpectBool('detection terminates nothing', Ended(App, 0), False);
  ExpectBool('KorvelTerminateByModule of a loaded module', KorvelTerminateByModule('kvinnox_probe.dll'), True);
  ExpectBool('KorvelTerminateByModule ends the helper', Ended(App, 5000), True);
  ExpectBool('KorvelModuleLoaded after the termination', KorvelModuleLoaded('kvinnox_probe.dll'), False);
end;

procedure Windows;
var
  App: THandle;
begin
  App := StartHelper('kvinnox_app.exe', '--window "KvInnoClose:Korvel Inno close"');
  WaitForWindow('KvInnoClose');
  ExpectBool('KorvelCloseWindows with another title', KorvelCloseWindows('KvInnoClose', 'Korvel Inno other', False), True);
  ExpectBool('... leaves the window open', Ended(App, 500), False);
  ExpectBool('KorvelCloseWindows refuses an empty filter', KorvelCloseWindows('', '', True), False);
  KV_CloseTopLevelWindows('KvInnoClose', '', 0);
  ExpectBool('KV_CloseTopLevelWindows with a '''' title passes nil and closes nothing', Ended(App, 500), False);
  ExpectBool('KorvelCloseWindows of a class, any title', KorvelCloseWindows('kvinnoclose', '', False), True);
  ExpectBool('... closes the window', Ended(App, 5000), True);

  App := StartHelper('kvinnox_app.exe', '--window "KvInnoTitle:Korvel Inno title"');
  WaitForWindow('KvInnoTitle');
  ExpectBool('KorvelCloseWindows of a title, any class', KorvelCloseWindows('', 'KORVEL INNO TITLE', False), True);
  ExpectBool('... closes the window', Ended(App, 5000), True);

  App := StartHelper('kvinnox_app.exe', '--window "KvInnoOwner:Korvel Inno owner" --owned "KvInnoOwned:Korvel Inno owned"');
  WaitForWindow('KvInnoOwned');
  KorvelCloseWindows('KvInnoOwned', '', False);
  KvPause(500);
  Check('KorvelCloseWindows without owned windows leaves the owned window', FindWindowByClassName('KvInnoOwned') <> 0);
  KorvelCloseWindows('KvInnoOwned', '', True);
  KvPause(500);
  Check('KorvelCloseWindows with owned windows closes it', FindWindowByClassName('KvInnoOwned') = 0);
  ExpectBool('... and leaves its owner open', Ended(App, 0), False);
  KorvelCloseWindows('KvInnoOwner', 'Korvel Inno owner', False);
  ExpectBool('the owner closes', Ended(App, 5000), True);

  App := StartHelper('kvinnox_app.exe', '--window "KvInnoList:Korvel Inno list"');
  WaitForWindow('KvInnoList');
  ExpectBool('KorvelAddToWindowFilterList refuses an empty filter', KorvelAddToWindowFilterList('', '', False), False);
  ExpectBool('KorvelAddToWindowFilterList of a class', KorvelAddToWindowFilterList('KvInnoList', '', False), True);
  KorvelClearWindowFilterList;
  KorvelCloseListedWindows;
  ExpectBool('KorvelClearWindowFilterList empties the filter list', Ended(App, 500), False);
  KorvelAddToWindowFilterList('KvInnoList', '', False);
  KorvelClearAllLists;
  KorvelCloseListedWindows;
  ExpectBool('KorvelClearAllLists empties the filter list', Ended(App, 500), False);
  KorvelAddToWindowFilterList('KvInnoAbsent', '', False);
  ExpectBool('KorvelAddToWindowFilterList of a title', KorvelAddToWindowFilterList('', 'korvel inno LIST', False), True);
  KorvelCloseListedWindows;
  ExpectBool('KorvelCloseListedWindows applies the filters of earlier calls', Ended(App, 5000), True);
  KorvelClearWindowFilterList;
end;

procedure Updater;
var
  Process: THandle;
begin
  ExpectBool('KorvelUpdaterRunning without the updater', KorvelUpdaterRunning, False);
  ExpectBool('KorvelCloseUpdater without the updater', KorvelCloseUpdater, False);
  ExpectBool('KorvelTerminateUpdater without the updater', KorvelTerminateUpdater, False);
  { rundll32.exe hosting a module named zelGUI*: ends once its window closes. }
  ExtractTemporaryFile('zelGUIDemo.dll');
  Process := StartProgram('"' + ExpandConstant('{sys}') + '\rundll32.exe" ' +
    ExpandConstant('{tmp}') + '\zelGUIDemo.dll,RunUpdater');
  WaitForWindow('KorvelDemoUpdater');
  ExpectBool('KorvelUpdaterRunning detects the updater', KorvelUpdaterRunning, True);
  ExpectBool('KorvelCloseUpdater asks its windows to close', KorvelCloseUpdater, True);
  ExpectBool('the updater ends once asked to close', Ended(Process, 5000), True);
  Process := StartProgram('"' + ExpandConstant('{sys}') + '\rundll32.exe" ' +
    ExpandConstant('{tmp}') + '\zelGUIDemo.dll,RunUpdater');
  WaitForWindow('KorvelDemoUpdater');
  ExpectBool('KorvelTerminateUpdater terminates the updater', KorvelTerminateUpdater, True);
  ExpectBool('the terminated updater has ended', Ended(Process, 5000), True);
  ExpectBool('KorvelUpdaterRunning after the termination', KorvelUpdaterRunning, False);
end;

{ The outcome names every host shares, in the order every host has. }
procedure OutcomeNames;
var
  Names: TArrayOfString;
  Outcome: TKorvelOutcome;
begin
  Names := ['none running', 'declined', 'cancelled', 'closed', 'terminated', 'still running', 'error'];
  for Outcome := koNoneRunning to koError do
    if KorvelOutcomeName(Outcome) = Names[Ord(Outcome)] then
      Pass('outcome ' + IntToStr(Ord(Outcome)) + ' is named ' + Names[Ord(Outcome)])
    else
      Fail(Format('outcome %d: got "%s", expected "%s"', [Ord(Outcome), KorvelOutcomeName(Outcome),
        Names[Ord(Outcome)]]));
end;

{ The flow without a wizard page: Setup runs silently, so nothing is asked. }
procedure Flow;
var
  App, Stubborn: THandle;
  Start: LongWord;
begin
  KorvelAddToProcessList('kvinnox_absent.exe');
  ExpectOutcome('KorvelCloseListedPrograms with nothing running',
    KorvelCloseListedPrograms(5, '', '', nil), koNoneRunning);
  App := StartHelper('kvinnox_app.exe', '--window "KvInnoFlow:Korvel Inno flow"');
  WaitForWindow('KvInnoFlow');
  ExpectBool('the flow cleared the process list', KorvelAddToProcessList('kvinnox_app.exe') and
    KorvelAnyListedRunning, True);
  KorvelAddToWindowFilterList('KvInnoFlow', '', False);
  Start := KvGetTickCount;
  ExpectOutcome('KorvelCloseListedPrograms, a program that closes its window',
    KorvelCloseListedPrograms(10, '', '', nil), koClosed);
  Start := KvGetTickCount - Start;
  Note(Format('the flow took %d ms', [Start]));
  Check('... gone means unseen for KORVEL_GONE_FOR_MS: the flow took 1 s at least', Start >= 1000);
  ExpectBool('... has ended', Ended(App, 0), True);

  Stubborn := StartHelper('kvinnox_stubborn.exe', 'kvinnox');
  WaitForWindow('KvWinPlain-kvinnox');
  KorvelAddToProcessList('kvinnox_stubborn.exe');
  KorvelAddToWindowFilterList('KvWinPlain-kvinnox', '', False);
  ExpectOutcome('KorvelCloseListedPrograms, a program that ignores WM_CLOSE',
    KorvelCloseListedPrograms(1, '', '', nil), koTerminated);
  ExpectBool('... has ended', Ended(Stubborn, 0), True);
end;

{ The wait's clock: GetTickCount wraps after 49.7 days. }
procedure Elapsed;
begin
  ExpectInt('KorvelElapsed without a wrap', KorvelElapsed(1000, 1250), 250);
  ExpectInt('KorvelElapsed across the wrap of GetTickCount', KorvelElapsed($FFFFFF00, $00000100), $200);
  ExpectInt('KorvelElapsed of no time', KorvelElapsed($FFFFFFFF, $FFFFFFFF), 0);
end;

var
  RuleSleeper: THandle;
  RuleTimer: LongWord;
  RuleEndedAt: LongWord;

procedure EndRuleSleeper(Wnd: HWND; Msg: LongWord; IdEvent: LongWord; Time: LongWord);
begin
  KorvelKillTimer(0, RuleTimer);
  RuleEndedAt := KvGetTickCount;
  KvTerminateProcess(RuleSleeper, 0);
end;

{ One case of the waiting rule: the listed program (started by Kind),
  the flow's limit in seconds, the outcome, and the least and most time the
  flow may take. The least follows from the rule (the limit, then the look
  again of KORVEL_LOOK_AGAIN_MS, or KORVEL_GONE_FOR_MS unseen), so a busy
  machine cannot miss it; the most is generous. }
procedure RuleCase(const What, Kind: String; const LimitSeconds: Integer;
  const Expected: TKorvelOutcome; const LeastMs, MostMs: LongWord);
var
  Started, Took: LongWord;
  EndedMs, Wait: Integer;
  Watchdog: THandle;
  Outcome: TKorvelOutcome;
begin
  Watchdog := 0;
  RuleSleeper := 0;
  RuleEndedAt := 0;
  KorvelClearAllLists;
  if Kind = 'restarted 400 ms after it closes' then begin
    { Closes on WM_CLOSE; the watchdog, of another name, starts it again
      400 ms after each end: a gap that a look every 250 ms sees. }
    ExtractTemporaryFile('kvinnox_app.exe');
    Watchdog := StartHelper('kvinnox_watchdog.exe', '--after 400 "' + ExpandConstant('{tmp}') +
      '\kvinnox_app.exe" --window "KvInnoRule:Korvel Inno rule"');
    WaitForWindow('KvInnoRule');
    KorvelAddToProcessList('kvinnox_app.exe');
    KorvelAddToWindowFilterList('KvInnoRule', '', False);
  end else if Kind = 'ignores WM_CLOSE' then begin
    StartHelper('kvinnox_stubborn.exe', 'kvinnoxr');
    WaitForWindow('KvWinPlain-kvinnoxr');
    KorvelAddToProcessList('kvinnox_stubborn.exe');
    KorvelAddToWindowFilterList('KvWinPlain-kvinnoxr', '', False);
  end else if Kind = 'ignores WM_CLOSE, started again at once' then begin
    ExtractTemporaryFile('kvinnox_stubborn.exe');
    Watchdog := StartHelper('kvinnox_watchdog.exe', '"' + ExpandConstant('{tmp}') +
      '\kvinnox_stubborn.exe" kvinnoxr');
    WaitForWindow('KvWinPlain-kvinnoxr');
    KorvelAddToProcessList('kvinnox_stubborn.exe');
    KorvelAddToWindowFilterList('KvWinPlain-kvinnoxr', '', False);
  end else if Kind = 'ends 500 ms before the limit' then begin
    { Ended by a timer that the flow's own message dispatching runs: unseen
      at the limit, but for less than KORVEL_GONE_FOR_MS. }
    RuleSleeper := StartHelper('kvinnox_c.exe', '');
    { Under Wine a process still starting shows without a name. }
    for Wait := 1 to 100 do
      if not KorvelRunning('kvinnox_c.exe') then
        KvPause(100);
    KorvelAddToProcessList('kvinnox_c.exe');
    RuleTimer := KorvelSetTimer(0, 0, LimitSeconds * 1000 - 500, CreateCallback(@EndRuleSleeper));
  end else
    Fail('no such program: ' + Kind);
  Started := KvGetTickCount;
  Outcome := KorvelCloseListedPrograms(LimitSeconds, '', '', nil);
  Took := KvGetTickCount - Started;
  Note(Format('%s: the flow took %d ms', [What, Took]));
  ExpectOutcome(What, Outcome, Expected);
  Check(Format('%s: it took %d ms at least (took %d)', [What, LeastMs, Took]), Took >= LeastMs);
  Check(Format('%s: it took under %d ms (took %d)', [What, MostMs, Took]), Took < MostMs);
  if RuleSleeper <> 0 then begin
    { Without this the case shows nothing: the program must have gone
      within the last KORVEL_GONE_FOR_MS before the limit. }
    EndedMs := RuleEndedAt - Started;
    Check(Format('%s: the program ended %d ms into the flow, within the second before the limit', [
      What, EndedMs]), (RuleEndedAt <> 0) and (EndedMs < LimitSeconds * 1000) and
      (EndedMs > LimitSeconds * 1000 - 1000));
  end;
  if Watchdog <> 0 then begin
    KvTerminateProcess(Watchdog, 1);
    Ended(Watchdog, 5000);
  end;
  KorvelTerminate('kvinnox_app.exe');
  KorvelTerminate('kvinnox_stubborn.exe');
  KorvelTerminate('kvinnox_c.exe');
  KvPause(300);
end;

{ The one waiting rule, each case with a least time that follows from it. }
procedure WaitingRule;
begin
  RuleCase('a program started again 400 ms after it closed is not closed',
    'restarted 400 ms after it closes', 2, koStillRunning, 2000 + 3000, 2000 + 3000 + 20000);
  RuleCase('a program gone just under 1 s at the limit is waited for',
    'ends 500 ms before the limit', 3, koClosed, 2500 + 1000, 3000 + 20000);
  RuleCase('a program that ignores WM_CLOSE is terminated at the limit',
    'ignores WM_CLOSE', 2, koTerminated, 2000 + 1000, 2000 + 3000 + 20000);
  RuleCase('a program started again at once after its termination still runs',
    'ignores WM_CLOSE, started again at once', 1, koStillRunning, 1000 + 3000, 1000 + 3000 + 20000);
end;

{ The flow refuses a list that names this very Setup: its file, or the copy
  in the temporary folder that runs this script. }
procedure SelfProtection;
var
  Names: TArrayOfString;
  App: THandle;
  I: Integer;
begin
  Names := [ExtractFileName(ExpandConstant('{srcexe}')), Uppercase(ExtractFileName(ParamStr(0))),
    ExtractFileName(ParamStr(0))];
  Check('Setup runs the script from a copy of its own name (' + Names[2] + ')',
    CompareText(ChangeFileExt(Names[0], '.tmp'), Names[2]) = 0);
  App := StartHelper('kvinnox_app.exe', '--window "KvInnoSelf:Korvel Inno self"');
  WaitForWindow('KvInnoSelf');
  for I := 0 to GetArrayLength(Names) - 1 do begin
    KorvelAddToProcessList('kvinnox_app.exe');
    KorvelAddToWindowFilterList('KvInnoSelf', '', False);
    KorvelAddToProcessList(Names[I]);
    ExpectOutcome('the flow refuses a list that names ' + Names[I],
      KorvelCloseListedPrograms(5, '', '', nil), koError);
    ExpectBool('... and closes nothing', Ended(App, 500), False);
    ExpectBool('... and clears the process list', KorvelAnyListedRunning, False);
    { Setup holds its log open: run.sh reads it afterwards. }
    Note('in the log: Korvel: refused: the process list names ' + Names[I] + ', ');
  end;
  { A name that only holds Setup's name is another program's. }
  KorvelAddToProcessList('x' + Names[0]);
  ExpectOutcome('a name that only holds Setup''s name is no refusal',
    KorvelCloseListedPrograms(5, '', '', nil), koNoneRunning);
  KorvelTerminate('kvinnox_app.exe');
  ExpectBool('the helper has ended', Ended(App, 5000), True);
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssInstall then begin
    OpenResult;
    Section('by name', @ByName);
    Section('by module', @ByModule);
    Section('windows', @Windows);
    Section('updater', @Updater);
    Section('outcome names', @OutcomeNames);
    Section('flow', @Flow);
    Section('elapsed time', @Elapsed);
    Section('waiting rule', @WaitingRule);
    Section('self-protection', @SelfProtection);
    Finished;
  end;
end;
