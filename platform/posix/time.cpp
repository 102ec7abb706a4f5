#include "platform/platform.h"

#include <ctime>

namespace {

// Days from 1 January 1970 to the given civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

void Platform_GetSystemTime(PlatformSystemTime* out)
{
    if (auto hook = Platform_Hooks().getSystemTime) {
        hook(out);
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    out->year = static_cast<uint16_t>(utc.tm_year + 1900);
    out->month = static_cast<uint16_t>(utc.tm_mon + 1);
    out->dayOfWeek = static_cast<uint16_t>(utc.tm_wday);
    out->day = static_cast<uint16_t>(utc.tm_mday);
    out->hour = static_cast<uint16_t>(utc.tm_hour);
    out->minute = static_cast<uint16_t>(utc.tm_min);
    out->second = static_cast<uint16_t>(utc.tm_sec);
    out->milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

bool Platform_SystemTimeToFileTime(const PlatformSystemTime* time, uint64_t* out)
{
    static const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (time->year < 1601 || time->year > 30827 || time->month < 1 || time->month > 12 ||
        time->day < 1 || time->hour > 23 || time->minute > 59 || time->second > 59 ||
        time->milliseconds > 999)
        return false;
    const int monthDays = kDaysInMonth[time->month - 1] + (time->month == 2 && IsLeap(time->year) ? 1 : 0);
    if (time->day > monthDays)
        return false;
    // 1 January 1601 is 134774 days before 1 January 1970.
    const int64_t days = DaysFromCivil(time->year, time->month, time->day) + 134774;
    const int64_t ms = ((days * 24 + time->hour) * 60 + time->minute) * 60000 +
                       int64_t{time->second} * 1000 + time->milliseconds;
    *out = static_cast<uint64_t>(ms) * 10000u;
    return true;
}
