/*
 * Builds the player's Portuguese text for speeds, estimates, measured times and the progress bar,
 * whose line joins the rate and time-left texts; no state is kept between calls.
 */
#include "app/update/progress_text.h"

#include <cmath>
#include <cstdio>

namespace launcher {

namespace {

// One decimal, with a comma.
std::string withOneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string result = text;
  size_t point = result.find('.');
  // snprintf follows the C locale, so the mark may already be a comma; then no point is found and
  // the text stands.
  if (point != std::string::npos) result[point] = ',';
  return result;
}

}  // namespace

std::string formatRate(double bytesPerSecond) {
  return formatBytes(static_cast<int64_t>(std::llround(bytesPerSecond))) + "/s";
}

std::string formatTimeLeft(double seconds) {
  // Written as a negation so that NaN, which fails every comparison, also becomes 0 instead of
  // reaching the rounding.
  if (!(seconds > 0)) seconds = 0;
  if (seconds < 57.5) {
    // Rounds up to a multiple of 5, never below 5: 0 gives 5 and 12 gives 15.
    int64_t rounded = std::max<int64_t>(5, static_cast<int64_t>(std::ceil(seconds / 5)) * 5);
    return "cerca de " + std::to_string(rounded) + " s";
  }
  int64_t minutes = std::llround(seconds / 60);
  if (minutes < 60) return "cerca de " + std::to_string(minutes) + " min";
  int64_t hours = minutes / 60;
  minutes %= 60;
  std::string text = "cerca de " + std::to_string(hours) + " h";
  if (minutes > 0) text.append(" ").append(std::to_string(minutes)).append(" min");
  return text;
}

std::string formatDuration(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  // From 9.95 one decimal could print "10,0", so whole seconds take over.
  if (seconds < 9.95) return withOneDecimal(seconds) + " s";
  int64_t whole = std::llround(seconds);
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) {
    std::string text = std::to_string(whole / 60) + " min";
    if (whole % 60 != 0) text.append(" ").append(std::to_string(whole % 60)).append(" s");
    return text;
  }
  // Seconds are rounded into minutes before hours are split off: 3629 gives "1 h", 3630 gives "1 h
  // 1 min".
  int64_t minutes = (whole + 30) / 60;
  std::string text = std::to_string(minutes / 60) + " h";
  if (minutes % 60 != 0) text.append(" ").append(std::to_string(minutes % 60)).append(" min");
  return text;
}

std::string progressDetail(int64_t done, int64_t total, double bytesPerSecond) {
  std::string text = formatBytes(done) + " de " + formatBytes(total);
  // A positive rate also guards the division below.
  if (bytesPerSecond > 0 && done < total) {
    text +=
        " - " + formatRate(bytesPerSecond) + " - " + formatTimeLeft(static_cast<double>(total - done) / bytesPerSecond);
  }
  return text;
}

}  // namespace launcher
