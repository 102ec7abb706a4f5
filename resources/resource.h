/* Resource ids of the method library's dialogs and pictures, shared by the resource script and
   the code that runs the dialogs. */
#pragma once

#define IDD_IDENTITY 101
#define IDB_IDENTITY_BANNER 102
#define IDD_SETTINGS 103
#define IDB_SETTINGS_BANNER 104

#define IDC_USERNAME 1001
#define IDC_PASSWORD 1002
#define IDC_DOMAIN 1003
#define IDC_USE_LOGON 1005

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
