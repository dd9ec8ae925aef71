/*
 * Converts std::tm fields into LocalTime with a full year, month 1 to 12, and weekdays Monday 1
 * through Sunday 7.
 */
#include "platform/clock.h"

namespace pellin {

LocalTime LocalTimeFromFields(const std::tm& fields, int millisecond) {
  LocalTime t;
  t.year = fields.tm_year + 1900;
  t.month = fields.tm_mon + 1;
  t.day = fields.tm_mday;
  t.dayOfWeek = fields.tm_wday == 0 ? 7 : fields.tm_wday;
  t.hour = fields.tm_hour;
  t.minute = fields.tm_min;
  t.second = fields.tm_sec;
  t.millisecond = millisecond;
  return t;
}

}  // namespace pellin
