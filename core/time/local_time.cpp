#include "core/time/local_time.h"

#include <fmt/format.h>

#include <ctime>
#include <limits>

namespace tandrel {
namespace {

int64_t floor_div_local(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// No zone is further than this from UTC, its historical local mean times included.
constexpr int64_t kWidestOffset = 16 * 3600;

}  // namespace

int64_t local_offset_seconds(UtcTime t) {
  if (t.seconds < std::numeric_limits<time_t>::min() ||
      t.seconds > std::numeric_limits<time_t>::max()) {
    return 0;
  }
  const time_t at = static_cast<time_t>(t.seconds);
  std::tm fields{};
  if (localtime_r(&at, &fields) == nullptr) return 0;
  return fields.tm_gmtoff;
}

CivilTime to_local_civil(UtcTime t) {
  return to_civil(UtcTime{t.seconds + local_offset_seconds(t), t.nanos});
}

int64_t local_day(UtcTime t) {
  return floor_div_local(t.seconds + local_offset_seconds(t), kSecondsPerDay);
}

UtcTime local_day_start(int64_t day) {
  // The first second whose local date is `day` or later lies within the widest offset of the
  // day's UTC midnight; local dates only move forward there but where a clock is put back
  // across midnight, and then the first of the two starts is the one taken.
  int64_t low = day * kSecondsPerDay - kWidestOffset;
  int64_t high = day * kSecondsPerDay + kWidestOffset;
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    if (local_day(UtcTime{mid, 0}) >= day) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return UtcTime{low, 0};
}

std::string local_offset_text(UtcTime t) {
  const int64_t offset = local_offset_seconds(t);
  const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string format_local_rfc3339(UtcTime t) {
  std::string text = format_rfc3339(UtcTime{t.seconds + local_offset_seconds(t), t.nanos});
  text.pop_back();  // the "Z"
  text += local_offset_text(t);
  return text;
}

}  // namespace tandrel
