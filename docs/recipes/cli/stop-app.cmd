@echo off
rem Closes app.exe before its files are replaced, in place of
rem   taskkill /IM app.exe
rem   taskkill /F /IM app.exe
rem korvel asks the app's window to close, waits for the app to end, and
rem terminates it only when it did not. Copy korvel.exe and Korvel.dll from
rem the release archive's x64\ folder (x86\ on 32-bit Windows) beside this file.
rem   stop-app.cmd       asks "Close app.exe? [y/N]" first
rem   stop-app.cmd /y    does not ask (for unattended runs)
setlocal
if not defined KORVEL set "KORVEL=%~dp0korvel.exe"
if not defined APP_EXE set "APP_EXE=app.exe"
rem The window to ask, as CLASS:TITLE; an empty part matches any.
if not defined APP_WINDOW set "APP_WINDOW=AppMainWindow:"
rem Seconds the app gets to close by itself.
if not defined APP_TIMEOUT set "APP_TIMEOUT=10"
set "YES="
if /i "%~1"=="/y" set "YES=--yes"

"%KORVEL%" stop %APP_EXE% --filter "%APP_WINDOW%" --timeout %APP_TIMEOUT% %YES%
set "OUTCOME=%ERRORLEVEL%"
set "REPLACE=no"
set "MESSAGE=korvel.exe failed with exit code %OUTCOME%; see its message above."
if "%OUTCOME%"=="0" set "REPLACE=yes" & set "MESSAGE=%APP_EXE% was not running."
if "%OUTCOME%"=="10" set "REPLACE=yes" & set "MESSAGE=%APP_EXE% closed."
if "%OUTCOME%"=="11" set "REPLACE=yes" & set "MESSAGE=%APP_EXE% did not close in time and was terminated."
if "%OUTCOME%"=="20" set "MESSAGE=%APP_EXE% is still running. Close it and try again."
if "%OUTCOME%"=="21" set "MESSAGE=%APP_EXE% was left running; nothing was replaced."
if "%OUTCOME%"=="22" set "MESSAGE=Cancelled; %APP_EXE% was left running."
echo %MESSAGE%
if not "%REPLACE%"=="yes" exit /b 1

rem Nothing runs from the app's files now: replace them here.
echo Ready to replace the files of %APP_EXE%.
exit /b 0
