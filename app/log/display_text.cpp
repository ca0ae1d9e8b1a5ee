#include "app/log/display_text.h"

namespace launcher {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

bool inRange(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// C0, DEL, and C1 (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F" in UTF-8).
bool isControl(const std::string& text, size_t at, size_t length) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return lead < 0x20 || lead == 0x7F;
  return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

// Bytes of the well-formed sequence at text[at], or 0 with the length of its
// maximal ill-formed part in bad (at least 1).
size_t sequenceLength(const std::string& text, size_t at, size_t& bad) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead < 0x80) {
    return 1;
  } else if (inRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (inRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    bad = 1;
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (at + i >= text.size() ||
        !inRange(static_cast<unsigned char>(text[at + i]), i == 1 ? low : 0x80, i == 1 ? high : 0xBF)) {
      bad = i;
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string displayText(const std::string& line, LineBreaks breaks) {
  std::string text;
  text.reserve(line.size());
  size_t at = 0;
  while (at < line.size()) {
    if (breaks == LineBreaks::kAsSpaces && (line[at] == '\r' || line[at] == '\n')) {
      text += ' ';
      ++at;
      continue;
    }
    if (line.compare(at, 2, "\r\n") == 0 || line[at] == '\n') {
      text += '\n';
      at += line[at] == '\r' ? 2 : 1;
      continue;
    }
    size_t bad = 0;
    size_t length = sequenceLength(line, at, bad);
    if (length > 0 && isControl(line, at, length)) {
      text += kReplacement;
      at += length;
    } else if (length > 0) {
      text.append(line, at, length);
      at += length;
    } else {
      text += kReplacement;
      at += bad;
    }
  }
  return text;
}

}  // namespace launcher
