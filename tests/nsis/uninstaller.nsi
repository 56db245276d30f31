; Every Korvel.nsh macro in an installer section and in an uninstaller
; section, compiled (not run) with warnings as errors: the include's code
; for the uninstaller is its own.
;
;   makensis -DARCH=x86|x64 -DOUT=<exe> uninstaller.nsi
!include target.nsh
Name "Korvel NSIS uninstaller compile test"
OutFile "${OUT}"
RequestExecutionLevel user

!include Korvel.nsh

!macro EveryMacro
  ${KorvelAddToProcessList} "app.exe"
  ${KorvelAddToWindowFilterList} "AppClass" "" 0
  ${KorvelClearAllLists}
  ${KorvelClearProcessList}
  ${KorvelClearWindowFilterList}
  ${If} ${KorvelRunning} "app.exe"
  ${OrIf} ${KorvelAnyListedRunning}
  ${OrIf} ${KorvelModuleLoaded} "plugin.dll"
  ${OrIf} ${KorvelUpdaterRunning}
    DetailPrint "running"
  ${EndIf}
  ${KorvelTestForProcess} "app.exe" $0
  ${KorvelTestListed} $0
  ${KorvelTerminate} "app.exe"
  ${KorvelTerminateListed}
  ${KorvelCloseWindows} "AppClass" "" 0
  ${KorvelCloseListedWindows}
  ${KorvelTerminateProcessesByModule} "plugin.dll" 0 $0
  ${KorvelTerminateByModule} "plugin.dll"
  ${KorvelStandaloneUpdater} 0 $0
  ${KorvelCloseUpdater} $0
  ${KorvelTerminateUpdater} $0
  ${KorvelWaitWhileRunning} "app.exe" 0 0 "Please wait"
  ${KorvelWaitWhileListedRunning} 0 0 "Please wait"
  ${KorvelCloseListedPrograms} 5 "Close App?" "Waiting for App" $0
  ${KorvelUnload}
!macroend

Section
  !insertmacro EveryMacro
  WriteUninstaller "$EXEDIR\uninstall.exe"
SectionEnd

Section Uninstall
  !insertmacro EveryMacro
SectionEnd
