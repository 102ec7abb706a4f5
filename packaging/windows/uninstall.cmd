@echo off
rem Removes the registration of EAP-PWD.dll, from the folder of this script, as the EAP method of
rem type 52 (EAP-pwd), but only when the method is registered to this folder's DLL: a
rem registration that install.cmd of another folder made since is left as it is. Run it from an
rem administrator command prompt; delete the folder afterwards (once no program uses the DLL).
rem Exit status: 0 removed (or nothing registered), 2 EAP-PWD.dll missing, 5 no administrator
rem rights, 6 registered to another DLL (left), else regsvr32's own exit status (3 the DLL did
rem not load, 4 no DllUnregisterServer, 5 the removal failed). Messages sit after labels and
rem show folders through delayed expansion, as in install.cmd.
setlocal DisableDelayedExpansion
set "FOLDER=%~dp0"
set "LIBRARY=%~dp0EAP-PWD.dll"
set "METHOD_KEY=HKLM\System\CurrentControlSet\Services\RasMan\PPP\EAP\52"
set "REGISTERED="
for /f "tokens=1,2,*" %%a in ('reg query "%METHOD_KEY%" /v Path 2^>nul') do if /i "%%a"=="Path" set "REGISTERED=%%c"
setlocal EnableDelayedExpansion

if not exist "!LIBRARY!" goto :missing
set "PROBE=HKLM\Software\EAP-PWD-install-check-%RANDOM%%RANDOM%"
reg add "!PROBE!" /f >nul 2>&1
if errorlevel 1 goto :not_administrator
reg delete "!PROBE!" /f >nul 2>&1

if not defined REGISTERED goto :nothing_registered
if /i not "!REGISTERED!"=="!LIBRARY!" goto :registered_elsewhere
regsvr32 /u /s "!LIBRARY!"
set "STATUS=!ERRORLEVEL!"
if not "!STATUS!"=="0" goto :regsvr32_failed
reg query "!METHOD_KEY!" >nul 2>&1
if not errorlevel 1 goto :still_registered
echo uninstall.cmd: removed EAP method 52 (EAP-pwd); the folder !FOLDER! can be deleted once no program uses EAP-PWD.dll.
exit /b 0

:nothing_registered
echo uninstall.cmd: no EAP method 52 is registered: nothing to remove; the folder !FOLDER! can be deleted.
exit /b 0
:registered_elsewhere
1>&2 echo uninstall.cmd: EAP method 52 is registered to !REGISTERED!, not to !LIBRARY!: left as it is. Run the uninstall.cmd of that folder to remove it.
exit /b 6
:missing
1>&2 echo uninstall.cmd: !LIBRARY! is missing: run uninstall.cmd from the folder install.cmd was run from.
exit /b 2
:not_administrator
1>&2 echo uninstall.cmd: administrator rights are needed to remove the method from HKEY_LOCAL_MACHINE. Open a command prompt with "Run as administrator" and run uninstall.cmd again.
exit /b 5
:regsvr32_failed
1>&2 echo uninstall.cmd: regsvr32 could not remove the registration of !LIBRARY!: exit status !STATUS! (3: the DLL did not load, 4: it has no DllUnregisterServer, 5: the removal failed).
exit /b !STATUS!
:still_registered
1>&2 echo uninstall.cmd: regsvr32 reported success, but !METHOD_KEY! is still there.
exit /b 1
