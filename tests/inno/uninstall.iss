; An uninstaller that calls Korvel.dll without the close-wait-end flow, which
; would unload the DLL itself: only the include's own unload at usUninstall
; lets go of {app}\Korvel.dll before the files go. run.sh installs it
; silently, runs its uninstaller and waits for the uninstaller's whole
; family (kv_inno_family.exe), then checks that {app} is gone. The uninstaller
; also checks that the flow refuses a list naming the uninstaller itself.
; Setup and the uninstaller write their checks to uninstall-result.txt beside
; {app}.
;
;   ISCC /DKorvelDll=<Korvel.dll> /DBin=<helpers> /I<folder of Korvel.iss> uninstall.iss
#define KorvelInstallDll
#include "Korvel.iss"

[Setup]
AppName=Korvel Inno uninstall test
AppVersion=1.0
DefaultDirName={src}\uninstall-app
PrivilegesRequired=lowest
OutputDir=.
OutputBaseFilename=uninstall
DisableProgramGroupPage=yes
DisableDirPage=yes

[Files]
Source: "{#Bin}\kv_sleeper.exe"; DestDir: "{app}"; DestName: "kvinnou_app.exe"

[Code]
var
  KvResult: String;
  KvFailures: Integer;

procedure Note(const Text: String);
begin
  SaveStringToFile(KvResult, Text + #13#10, True);
end;

procedure Check(const What: String; const Condition: Boolean);
begin
  if Condition then
    Note('ok ' + What)
  else begin
    Note('FAIL ' + What);
    KvFailures := KvFailures + 1;
  end;
end;

procedure OpenResult(const Fresh: Boolean);
begin
  KvResult := AddBackslash(ExtractFileDir(ExpandConstant('{app}'))) + 'uninstall-result.txt';
  if Fresh then
    DeleteFile(KvResult);
  KvFailures := 0;
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then begin
    OpenResult(True);
    Check('Setup installed {app}\Korvel.dll', FileExists(ExpandConstant('{app}\Korvel.dll')));
    Note(Format('setup: failures=%d', [KvFailures]));
  end;
end;

function InitializeUninstall: Boolean;
var
  Names: TArrayOfString;
  I: Integer;
  Outcome: TKorvelOutcome;
begin
  OpenResult(False);
  { The uninstaller's file, and its copy in the temporary folder that runs
    this script and removes the files. }
  Names := [ExtractFileName(ExpandConstant('{uninstallexe}')), ExtractFileName(ParamStr(0)),
    Uppercase(ExtractFileName(ParamStr(0)))];
  Note('the uninstaller runs as ' + ParamStr(0));
  for I := 0 to GetArrayLength(Names) - 1 do begin
    KorvelAddToProcessList('kvinnou_absent.exe');
    KorvelAddToProcessList(Names[I]);
    Outcome := KorvelCloseListedPrograms(5, '', '', nil);
    Check('the flow refuses a list that names ' + Names[I] + ' (' + KorvelOutcomeName(Outcome) + ')',
      Outcome = koError);
    Note('in the log: Korvel: refused: the process list names ' + Names[I] + ', ');
  end;
  { Calls without the flow: they load the DLL in the application's folder
    again, and nothing but the include unloads it before the files go. }
  Check('Korvel.dll can be called from {app}', KorvelAvailable);
  Check('KorvelRunning finds the uninstaller itself', KorvelRunning(Names[1]));
  Check('KorvelAddToProcessList', KorvelAddToProcessList('kvinnou_absent.exe'));
  Check('KorvelAnyListedRunning: nothing listed runs', not KorvelAnyListedRunning);
  Result := True;
end;

procedure DeinitializeUninstall;
begin
  Note(Format('done failures=%d', [KvFailures]));
end;
