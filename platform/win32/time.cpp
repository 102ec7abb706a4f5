#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/platform.h"

void Platform_GetSystemTime(PlatformSystemTime* out)
{
    if (auto hook = Platform_Hooks().getSystemTime) {
        hook(out);
        return;
    }
    SYSTEMTIME st;
    GetSystemTime(&st);
    out->year = st.wYear;
    out->month = st.wMonth;
    out->dayOfWeek = st.wDayOfWeek;
    out->day = st.wDay;
    out->hour = st.wHour;
    out->minute = st.wMinute;
    out->second = st.wSecond;
    out->milliseconds = st.wMilliseconds;
}

bool Platform_SystemTimeToFileTime(const PlatformSystemTime* time, uint64_t* out)
{
    SYSTEMTIME st;
    st.wYear = time->year;
    st.wMonth = time->month;
    st.wDayOfWeek = time->dayOfWeek;
    st.wDay = time->day;
    st.wHour = time->hour;
    st.wMinute = time->minute;
    st.wSecond = time->second;
    st.wMilliseconds = time->milliseconds;
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft))
        return false;
    *out = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return true;
}
