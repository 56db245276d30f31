; The installer's architecture, from -DARCH=x86 or -DARCH=x64: a 32-bit
; Unicode installer loads the x86 Korvel.dll, a 64-bit one the x64 DLL.
!if "${ARCH}" == "x64"
Target amd64-unicode
!else if "${ARCH}" == "x86"
Target x86-unicode
!else
!error "ARCH must be x86 or x64"
!endif
