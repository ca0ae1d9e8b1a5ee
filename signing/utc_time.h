// Times as "YYYY-MM-DDTHH:MM:SSZ" (UTC) and Unix seconds, by our own
// calendar arithmetic: no locale or time zone is involved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace signing {

// The years this text covers.
constexpr int kFirstUtcYear = 1970;
constexpr int kLastUtcYear = 9999;

// Exactly "YYYY-MM-DDTHH:MM:SSZ" with a date that exists (2027-02-30 does
// not), a year in [kFirstUtcYear, kLastUtcYear] and no leap second; false
// otherwise.
bool parseUtcTime(std::string_view text, int64_t& seconds);

// The text of seconds, which must lie in the years above.
std::string formatUtcTime(int64_t seconds);

}  // namespace signing
