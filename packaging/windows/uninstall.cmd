@echo off
rem Removes the registration of EAP-PWD.dll, from the folder of this script, as the EAP method of
rem type 52 (EAP-pwd). Run it from an administrator command prompt; delete the folder afterwards.
rem Exit status: 0 removed, 2 EAP-PWD.dll missing, 5 no administrator rights, else regsvr32's
rem own exit status (3 the DLL did not load, 4 no DllUnregisterServer, 5 the removal failed, for
rem instance because the method was not registered). Messages sit after labels, as in install.cmd.
setlocal
set "LIBRARY=%~dp0EAP-PWD.dll"
set "METHOD_KEY=HKLM\System\CurrentControlSet\Services\RasMan\PPP\EAP\52"

if not exist "%LIBRARY%" goto :missing
set "PROBE=HKLM\Software\EAP-PWD-install-check-%RANDOM%%RANDOM%"
reg add "%PROBE%" /f >nul 2>&1
if errorlevel 1 goto :not_administrator
reg delete "%PROBE%" /f >nul 2>&1

regsvr32 /u /s "%LIBRARY%"
set "STATUS=%ERRORLEVEL%"
if not "%STATUS%"=="0" goto :regsvr32_failed
reg query "%METHOD_KEY%" >nul 2>&1
if not errorlevel 1 goto :still_registered
echo uninstall.cmd: removed EAP method 52 (EAP-pwd); the folder %~dp0 can now be deleted.
exit /b 0

:missing
1>&2 echo uninstall.cmd: %LIBRARY% is missing: run uninstall.cmd from the folder install.cmd was run from.
exit /b 2
:not_administrator
1>&2 echo uninstall.cmd: administrator rights are needed to remove the method from HKEY_LOCAL_MACHINE. Open a command prompt with "Run as administrator" and run uninstall.cmd again.
exit /b 5
:regsvr32_failed
1>&2 echo uninstall.cmd: regsvr32 could not remove the registration of %LIBRARY%: exit status %STATUS% (3: the DLL did not load, 4: it has no DllUnregisterServer, 5: the removal failed; was it registered?).
exit /b %STATUS%
:still_registered
1>&2 echo uninstall.cmd: regsvr32 reported success, but %METHOD_KEY% is still there.
exit /b 1
