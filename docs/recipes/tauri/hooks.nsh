; src-tauri/windows/hooks.nsh, which tauri.conf.json names in
; bundle > windows > nsis > installerHooks. Before installing and before
; uninstalling: ask Acme's window to close, wait up to 10 s, then end
; acme.exe and its sidecar if they still run.
!define KORVEL_TAURI_SECONDS 10
!macro KorvelTauriPrograms
  !insertmacro KorvelTauriProgram "acme-sidecar.exe"
  !insertmacro KorvelTauriWindow "AcmeWindow" "" 0
!macroend
!include "${__FILEDIR__}\..\..\node_modules\korvel\nsis\KorvelTauri.nsh"
