; docs/recipes/inno/setup.iss as a user builds it, plus a click on Next for
; every page the visible wizard shows before and after the installation.
;
;   ISCC /I<folder of setup.iss> /DKorvel=<archive> /DAppExe=... recipe-test.iss
#include "setup.iss"

[Code]
<event('CurPageChanged')>
procedure KvClickNext(CurPageID: Integer);
begin
  if not WizardSilent and (CurPageID <> wpPreparing) and (CurPageID <> wpInstalling) then
    PostMessage(WizardForm.NextButton.Handle, $00F5 { BM_CLICK }, 0, 0);
end;
