@echo off
rem Registers EAP-PWD.dll, from the folder of this script, as the EAP method of type 52
rem (EAP-pwd) with the RAS EAP host, and makes the library's tracing key with tracing off when
rem there is none (without it every trace line would report the missing key). Run it from an
rem administrator command prompt. It says which registration it replaces, if any.
rem Exit status: 0 registered, 2 EAP-PWD.dll missing, 5 no administrator rights, else regsvr32's
rem own exit status (3 the DLL did not load, 4 no DllRegisterServer, 5 the registration failed).
rem The messages sit after labels, outside parentheses, so that a folder name with parentheses
rem in it ("Program Files (x86)") cannot end a block early, and show the folder through delayed
rem expansion (!LIBRARY!), which no character of a folder name (an ampersand, say) can break
rem out of. Everything read from outside is set before delayed expansion is turned on, so that
rem an exclamation mark in a folder name is kept.
setlocal DisableDelayedExpansion
set "LIBRARY=%~dp0EAP-PWD.dll"
set "METHOD_KEY=HKLM\System\CurrentControlSet\Services\RasMan\PPP\EAP\52"
set "TRACE_KEY=HKLM\Software\Microsoft\Tracing\EAP-PWD"
set "PREVIOUS="
for /f "tokens=1,2,*" %%a in ('reg query "%METHOD_KEY%" /v Path 2^>nul') do if /i "%%a"=="Path" set "PREVIOUS=%%c"
setlocal EnableDelayedExpansion

if not exist "!LIBRARY!" goto :missing
rem Writing under HKEY_LOCAL_MACHINE is what the registration needs, and what only an elevated
rem administrator may do: a key made and removed again shows whether this prompt can.
set "PROBE=HKLM\Software\EAP-PWD-install-check-%RANDOM%%RANDOM%"
reg add "!PROBE!" /f >nul 2>&1
if errorlevel 1 goto :not_administrator
reg delete "!PROBE!" /f >nul 2>&1

regsvr32 /s "!LIBRARY!"
set "STATUS=!ERRORLEVEL!"
if not "!STATUS!"=="0" goto :regsvr32_failed
reg query "!METHOD_KEY!" /v Path >nul 2>&1
if errorlevel 1 goto :not_registered
if not defined PREVIOUS goto :registered
if /i "!PREVIOUS!"=="!LIBRARY!" goto :registered
echo install.cmd: this replaces the registration of !PREVIOUS! (run that folder's uninstall.cmd no more).
:registered
echo install.cmd: registered !LIBRARY! as EAP method 52 (EAP-pwd) under !METHOD_KEY!.
reg query "!TRACE_KEY!" >nul 2>&1
if not errorlevel 1 goto :trace_key_kept
reg add "!TRACE_KEY!" /v EnableDebugConsoleLogging /t REG_DWORD /d 0 /f >nul 2>&1
reg add "!TRACE_KEY!" /v FileTracingMask /t REG_DWORD /d 0 /f >nul 2>&1
echo install.cmd: made !TRACE_KEY! with tracing off.
exit /b 0
:trace_key_kept
echo install.cmd: kept !TRACE_KEY! as it is.
exit /b 0

:missing
1>&2 echo install.cmd: !LIBRARY! is missing: unpack the whole package and run install.cmd from its folder.
exit /b 2
:not_administrator
1>&2 echo install.cmd: administrator rights are needed to register the method under HKEY_LOCAL_MACHINE. Open a command prompt with "Run as administrator" and run install.cmd again.
exit /b 5
:regsvr32_failed
1>&2 echo install.cmd: regsvr32 could not register !LIBRARY!: exit status !STATUS! (3: the DLL did not load, 4: it has no DllRegisterServer, 5: the registration failed).
exit /b !STATUS!
:not_registered
1>&2 echo install.cmd: regsvr32 reported success, but !METHOD_KEY! holds no Path.
exit /b 1
