// The user's local calendar: the time zone the C library gives the process (TZ, else the
// system's /etc/localtime), which is also the zone the page's clock follows on this machine. The
// figures of a "today" or a "this month" and every clock text shown to the user follow it, so
// that one calendar day is the same day everywhere. Stored records keep their UTC stamps.
//
// The zone is read by the C library once; a test that changes TZ calls tzset() (ScopedTimeZone
// of the tests does) before it asks for local times again.
#pragma once

#include <cstdint>
#include <string>

#include "core/time/utc_time.h"

namespace tandrel {

// Seconds east of UTC of the local zone at `t` (negative west of it); 0 where the C library
// cannot tell, far outside the range of its zone data.
int64_t local_offset_seconds(UtcTime t);

// The calendar fields of `t` in the local zone.
CivilTime to_local_civil(UtcTime t);

// Days since 1970-01-01 of the local date of `t` (floor, also before 1970).
int64_t local_day(UtcTime t);

// The first instant of the local day `day` (days since 1970-01-01): its local midnight, or the
// first second after it where a clock change skips midnight. A day starts after the day before.
UtcTime local_day_start(int64_t day);

// RFC 3339 with the local offset in place of "Z", the fraction as format_rfc3339 writes it:
// "2026-12-28T06:27:00+08:00".
std::string format_local_rfc3339(UtcTime t);

// The local offset as "+08:00" or "-05:00" (whole minutes; "+00:00" for UTC).
std::string local_offset_text(UtcTime t);

}  // namespace tandrel
