@echo off
rem Clean-up run by VarnelService on the mainboard's CLEAR_SYSTEM_FILE order:
rem the temporary files of the user and of Windows. Files in use stay.
del /f /s /q "%TEMP%\*" >nul 2>&1
for /d %%d in ("%TEMP%\*") do rd /s /q "%%d" >nul 2>&1
del /f /s /q "%SystemRoot%\Temp\*" >nul 2>&1
for /d %%d in ("%SystemRoot%\Temp\*") do rd /s /q "%%d" >nul 2>&1
exit /b 0
