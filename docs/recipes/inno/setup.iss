; An installer that closes the running application before it replaces the
; application's files, and an uninstaller that closes it before it removes
; them. Build it with the release archive unpacked beside this script, or
; say where it is:
;
;   ISCC /DKorvel=C:\path\to\Korvel-<version> setup.iss
#ifndef Korvel
  #define Korvel "Korvel"                      ; the unpacked release archive
#endif
#ifndef AppName
  #define AppName "My App"
#endif
#ifndef AppVersion
  #define AppVersion "1.0"
#endif
#ifndef AppExe
  #define AppExe "MyApp.exe"                   ; the program to close
#endif
#ifndef AppWindowClass
  #define AppWindowClass "MyAppMainWindow"     ; the class of its main window
#endif
#ifndef AppFiles
  #define AppFiles "app"                       ; the folder with the files to install
#endif
#ifndef CloseSeconds
  #define CloseSeconds "10"                    ; how long it may take to close
#endif

; Setup is a 32-bit program: the x86 DLL. KorvelInstallDll installs a copy
; into {app} too, which the uninstaller loads (and lets go of before it
; removes it).
#define KorvelDll Korvel + "\x86\Korvel.dll"
#define KorvelInstallDll
#include Korvel + "\hosts\Korvel.iss"

[Setup]
AppName={#AppName}
AppVersion={#AppVersion}
DefaultDirName={autopf}\{#AppName}
OutputBaseFilename=setup

[Files]
Source: "{#AppFiles}\*"; DestDir: "{app}"; Flags: ignoreversion recursesubdirs

[Code]
{ The message that stops Setup or the uninstaller; '' to go on. }
function CloseFailure(const Outcome: TKorvelOutcome): String;
begin
  case Outcome of
    koDeclined, koCancelled:
      Result := '{#AppName} is still running. Close it and try again.';
    koStillRunning:
      Result := '{#AppName} could not be closed: it started again. Close it and try again.';
    koError:
      Result := 'Could not check whether {#AppName} is running (the log says why).';
  else
    Result := '';  { none running, closed, terminated }
  end;
end;

function CloseApp(const StatusText: TNewStaticText): String;
var
  Outcome: TKorvelOutcome;
begin
  KorvelAddToProcessList('{#AppExe}');
  KorvelAddToWindowFilterList('{#AppWindowClass}', '', False);
  Outcome := KorvelCloseListedPrograms({#CloseSeconds}, '{#AppName} is running. Close it and continue?',
    'Waiting for {#AppName} to close', StatusText);
  Log('Closing {#AppName}: ' + KorvelOutcomeName(Outcome));
  Result := CloseFailure(Outcome);
end;

{ Setup: after the Ready page, before any file is touched. The text waits
  on the Preparing page; a message returned here stops Setup there. }
function PrepareToInstall(var NeedsRestart: Boolean): String;
begin
  Result := CloseApp(WizardForm.PreparingLabel);
end;

{ The uninstaller: usUninstall comes after the user has answered "Are you
  sure you want to remove...", with the progress form up, and before any file
  goes. Abort there stops the uninstaller with nothing removed. }
procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Failure: String;
begin
  if CurUninstallStep = usUninstall then begin
    Failure := CloseApp(UninstallProgressForm.StatusLabel);
    if Failure <> '' then begin
      SuppressibleMsgBox(Failure, mbError, MB_OK, IDOK);
      Abort;
    end;
  end;
end;
