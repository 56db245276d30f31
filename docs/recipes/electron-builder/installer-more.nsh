!define KORVEL_APP_SECONDS 20
!macro customKorvelPrograms
  ${KorvelAddToProcessList} "my-app-helper.exe"
  ${KorvelAddToWindowFilterList} "Chrome_WidgetWin_1" "My App Settings" 0
!macroend
!macro customKorvelOutcome
  DetailPrint "Running programs: $R0"
!macroend
!include "${PROJECT_DIR}\node_modules\korvel\nsis\KorvelElectronBuilder.nsh"
