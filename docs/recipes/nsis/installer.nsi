; An installer and its uninstaller that both close the running application
; first: asked, then closed, waited for up to 10 s with a Cancel, and
; terminated if need be. Built from the unpacked release archive:
;
;   makensis -DKORVEL_ARCHIVE=C:\Korvel -DAPP_DIR=C:\MyApp\bin installer.nsi
;   (add -DTARGET=amd64-unicode for a 64-bit installer)
;
; The application: APP_EXE, its executable in APP_DIR (MyApp.exe), and
; APP_WINDOW_CLASS, the class of its top-level windows (MyAppWindow), which
; are asked to close; define them on the command line for your own.
;
; Korvel.nsh takes x86\Korvel.dll or x64\Korvel.dll from the archive, as
; the target needs. The installer and the uninstaller each carry the DLL
; and load it from $PLUGINSDIR; the flow unloads it when it ends, so
; nothing of it is installed or left behind.
!ifndef TARGET
  !define TARGET x86-unicode
!endif
Target ${TARGET}
!ifndef APP_EXE
  !define APP_EXE MyApp.exe
!endif
!ifndef APP_WINDOW_CLASS
  !define APP_WINDOW_CLASS MyAppWindow
!endif
!addincludedir "${KORVEL_ARCHIVE}/hosts"
!include "Korvel.nsh"
!include LogicLib.nsh

Name "My App"
OutFile "MyAppSetup.exe"
InstallDir "$LOCALAPPDATA\My App"
RequestExecutionLevel user

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Anything but "none running", "closed" or "terminated" stops here, before
; a file is touched.
!macro CloseMyApp
  ${KorvelAddToProcessList} "${APP_EXE}"
  ${KorvelAddToWindowFilterList} "${APP_WINDOW_CLASS}" "" 0
  ${KorvelCloseListedPrograms} 10 "My App is running. OK closes it, Cancel stops here." \
    "Waiting for My App to close" $0
  ${If} $0 == "declined"
  ${OrIf} $0 == "cancelled"
  ${OrIf} $0 == "still running"
  ${OrIf} $0 == "error"
    Abort "My App is still running ($0)."
  ${EndIf}
!macroend

Section "My App"
  !insertmacro CloseMyApp
  SetOutPath "$INSTDIR"
  File "${APP_DIR}\${APP_EXE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
SectionEnd

Section "Uninstall"
  !insertmacro CloseMyApp
  Delete "$INSTDIR\${APP_EXE}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
