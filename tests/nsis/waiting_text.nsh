; Shared by waiting.nsi, flow.nsi and watcher.nsi: the waiting text and the control
; that shows it, the status line of the InstFiles page (the text NSIS shows
; above the progress bar).
!define BASE_TEXT "Bitte warten – Überprüfung läuft"
!define STATUS_TEXT_ID 1006

; The watcher's exit codes.
!define WATCH_SAW_ALL_THREE 0   ; ".", ".." and "..." in that order, every read answered
!define WATCH_TIMED_OUT 1       ; not all three within the time limit
!define WATCH_NO_ANSWER 2       ; the control's thread did not answer three reads in a row
!define WATCH_BAD_ARGUMENTS 3
!define WATCH_UNEXPECTED_TEXT 4 ; a text other than the base text and its dots
!define WATCH_CLICKED 5         ; ".", ".." seen, every read answered, the control clicked
!define WATCH_ANSWERED 6        ; the message box found and answered
!define WATCH_TERMINATED 7      ; the process terminated after the time asked
