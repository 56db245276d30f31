; The close-wait-terminate flow on the installing page of a visible wizard
; (Setup.exe run without options).
; kv_inno_watch.exe answers the flow's question, reads the page's status line
; from outside while Setup waits, to see the waiting text cycle and the page
; answer, and clicks Cancel. Writes its checks to waiting-result.txt beside itself.
;
;   ISCC /DKorvelDll=<Korvel.dll> /DBin=<helpers> /I<folder of Korvel.iss> waiting.iss
#define Result "waiting-result.txt"
#include "Korvel.iss"
#include "harness.iss"

[Setup]
OutputBaseFilename=waiting

[Files]
Source: "{#Bin}\kv_demo_app.exe"; DestName: "kvinno_closer.exe"; Flags: dontcopy
Source: "{#Bin}\kv_window_host.exe"; DestName: "kvinno_stubborn.exe"; Flags: dontcopy
Source: "{#Bin}\kv_inno_watch.exe"; Flags: dontcopy

[Code]
{ Non-ASCII, as UTF-16 reaches the page: "Bitte warten - Ueberpruefung laeuft"
  with an en dash and umlauts. }
function BaseText: String;
begin
  Result := 'Bitte warten ' + #$2013 + ' ' + #$DC + 'berpr' + #$FC + 'fung l' + #$E4 + 'uft';
end;

function Notes(const Name: String): String;
var
  Text: AnsiString;
begin
  Result := '';
  if LoadStringFromFile(AddBackslash(ExpandConstant('{tmp}')) + Name, Text) then
    Result := Text;
end;

{ Starts the watcher on the status line. Answer: 'yes' or 'no', what it
  answers the flow's question (after yes it watches the waiting text);
  Cancel: click Cancel once it has seen the three texts. }
function StartWatcher(const Name, Answer: String; const Cancel: Boolean): THandle;
var
  CancelHandle: HWND;
  Start: LongWord;
  Steps: String;
begin
  CancelHandle := 0;
  if Cancel then
    CancelHandle := WizardForm.CancelButton.Handle;
  { No line of [Code] may begin with "[": it would read as a section. }
  Steps := '--answer "=' + Answer + '"';
  if Answer = 'yes' then
    Steps := Steps + ' --watch';
  if Cancel then
    Steps := Steps + ' --cancel';
  Result := StartHelper('kv_inno_watch.exe', Format('--notes "%s" --text "%s" --control %d --cancel %d %s', [
    AddBackslash(ExpandConstant('{tmp}')) + Name, BaseText, WizardForm.StatusLabel.Handle, CancelHandle, Steps]));
  { Once it runs, the flow's question is answered at once, and the flow's
    time is the flow's own. }
  Start := KvGetTickCount;
  while not FileExists(AddBackslash(ExpandConstant('{tmp}')) + Name + '.ready') and
        (KvGetTickCount - Start < 10000) do
    KvPause(20);
end;

{ Copies the watcher's notes into the result file. }
procedure CopyNotes(const Name: String);
var
  Lines: TArrayOfString;
  I: Integer;
begin
  if LoadStringsFromFile(AddBackslash(ExpandConstant('{tmp}')) + Name, Lines) then
    for I := 0 to GetArrayLength(Lines) - 1 do
      Note('  watcher: ' + Lines[I]);
end;

{ Waits for the watcher's end (pumping messages: it may still read the page)
  and gives its exit code, -1 when it did not end. }
function WatcherResult(const Watcher: THandle; const Name: String): Integer;
var
  Start: LongWord;
begin
  Start := KvGetTickCount;
  while not Ended(Watcher, 0) and (KvGetTickCount - Start < 25000) do
    KorvelPumpMessages(50);
  Result := -1;
  if Ended(Watcher, 0) then
    Result := ExitCodeOf(Watcher);
  CopyNotes(Name);
end;

procedure ClosesItsWindow;
var
  Closer, Watcher: THandle;
  Start: LongWord;
  Outcome: TKorvelOutcome;
begin
  Closer := StartHelper('kvinno_closer.exe', '--window "KvInnoCloser:Korvel Inno closer"');
  WaitForWindow('KvInnoCloser');
  KorvelAddToProcessList('kvinno_closer.exe');
  KorvelAddToWindowFilterList('KvInnoCloser', '', False);
  Watcher := StartWatcher('watch-closes.txt', 'yes', False);
  Start := KvGetTickCount;
  Outcome := KorvelCloseListedPrograms(30, '', BaseText, WizardForm.StatusLabel);
  Start := KvGetTickCount - Start;
  Note(Format('the flow took %d ms', [Start]));
  ExpectOutcome('a program that closes its window', Outcome, koClosed);
  { Wine under load can take seconds to start the wait: margins are wide. }
  Check('its closing ends the wait well before the limit of 30 s', Start < 15000);
  ExpectBool('the program has ended', Ended(Closer, 0), True);
  { Too short a wait for all three texts: the watcher's work ends here. }
  KvTerminateProcess(Watcher, 1);
  Ended(Watcher, 5000);
  CopyNotes('watch-closes.txt');
  Check('the watcher answered the question', Pos('answered yes', Notes('watch-closes.txt')) > 0);
end;

procedure Declined;
var
  Closer, Watcher: THandle;
begin
  Closer := StartHelper('kvinno_closer.exe', '--window "KvInnoCloser:Korvel Inno closer"');
  WaitForWindow('KvInnoCloser');
  KorvelAddToProcessList('kvinno_closer.exe');
  KorvelAddToWindowFilterList('KvInnoCloser', '', False);
  Watcher := StartWatcher('watch-declined.txt', 'no', False);
  ExpectOutcome('the user answers No', KorvelCloseListedPrograms(20, 'Close the closer?', BaseText,
    WizardForm.StatusLabel), koDeclined);
  ExpectInt('the watcher answered No', WatcherResult(Watcher, 'watch-declined.txt'), 0);
  ExpectBool('a declined flow closes nothing', Ended(Closer, 500), False);
  KorvelTerminate('kvinno_closer.exe');
  ExpectBool('the closer has ended', Ended(Closer, 5000), True);
end;

procedure IgnoresClose;
var
  Closer, Stubborn, Watcher: THandle;
  Start: LongWord;
  Outcome: TKorvelOutcome;
  Caption: String;
begin
  Closer := StartHelper('kvinno_closer.exe', '--window "KvInnoCloser:Korvel Inno closer"');
  Stubborn := StartHelper('kvinno_stubborn.exe', 'kvinno');
  WaitForWindow('KvInnoCloser');
  WaitForWindow('KvWinPlain-kvinno');
  KorvelAddToProcessList('kvinno_closer.exe');
  KorvelAddToProcessList('kvinno_stubborn.exe');
  KorvelAddToWindowFilterList('KvInnoCloser', '', False);
  KorvelAddToWindowFilterList('KvWinPlain-kvinno', '', False);
  Caption := WizardForm.StatusLabel.Caption;
  Watcher := StartWatcher('watch-timeout.txt', 'yes', False);
  Start := KvGetTickCount;
  Outcome := KorvelCloseListedPrograms(3, '', BaseText, WizardForm.StatusLabel);
  Start := KvGetTickCount - Start;
  Note(Format('the flow took %d ms', [Start]));
  ExpectOutcome('a program that ignores WM_CLOSE', Outcome, koTerminated);
  Check('it is ended once the timeout of 3 s has passed', (Start >= 3000) and (Start < 15000));
  ExpectBool('the program that ignores WM_CLOSE has ended', Ended(Stubborn, 0), True);
  ExpectBool('the program that closes its window has ended', Ended(Closer, 0), True);
  ExpectInt('the page answered and showed the text with one, two and three dots',
    WatcherResult(Watcher, 'watch-timeout.txt'), 0);
  Check('the status line has its caption back', WizardForm.StatusLabel.Caption = Caption);
end;

procedure Cancelled;
var
  Stubborn, Watcher: THandle;
  Start: LongWord;
  Outcome: TKorvelOutcome;
  CancelEnabled: Boolean;
begin
  Stubborn := StartHelper('kvinno_stubborn.exe', 'kvinno');
  WaitForWindow('KvWinPlain-kvinno');
  KorvelAddToProcessList('kvinno_stubborn.exe');
  KorvelAddToWindowFilterList('KvWinPlain-kvinno', '', False);
  CancelEnabled := WizardForm.CancelButton.Enabled;
  Watcher := StartWatcher('watch-cancel.txt', 'yes', True);
  Start := KvGetTickCount;
  Outcome := KorvelCloseListedPrograms(60, '', BaseText, WizardForm.StatusLabel);
  Start := KvGetTickCount - Start;
  Note(Format('the flow took %d ms', [Start]));
  ExpectOutcome('Cancel while Setup waits', Outcome, koCancelled);
  Check('Cancel ends the wait of 60 s at once', Start < 20000);
  ExpectInt('the watcher saw the texts and clicked Cancel', WatcherResult(Watcher, 'watch-cancel.txt'), 0);
  ExpectBool('a cancelled wait terminates nothing', Ended(Stubborn, 500), False);
  ExpectBool('the Cancel button is as it was', WizardForm.CancelButton.Enabled, CancelEnabled);
  ExpectBool('the flow cleared the process list', KorvelAnyListedRunning, False);
  KorvelTerminate('kvinno_stubborn.exe');
  Ended(Stubborn, 5000);
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssInstall then begin
    OpenResult;
    { Not silent: the flow asks its question, and the watcher answers. }
    ExpectBool('Setup runs with its wizard', WizardSilent, False);
    Check('the installing page is shown', WizardForm.CurPageID = wpInstalling);
    Section('declined', @Declined);
    Section('a program that closes its window', @ClosesItsWindow);
    Section('a program that ignores WM_CLOSE', @IgnoresClose);
    Section('cancel', @Cancelled);
    Finished;
  end;
end;
