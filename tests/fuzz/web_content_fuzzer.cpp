// What a web server or a content network sends that the launcher reads
// itself: the signed block list, a file's block index (and the search for
// its blocks in a local file), the head and body lengths of an answer, and
// an answer's head, body and trailer lines as libcurl hands them over.
// Byte 1 picks which; the rest is the server's bytes.
//
// Besides the sanitizers: a block list that reads is written back to the
// same text; an index that reads describes exactly its file size, and each
// block the search finds is at an offset where the local data has that
// block's weak sum; an answer the check lets through never hands on more
// bytes than it announced or was asked for, nor takes more head and
// trailer lines than their bound.
#include <cstdint>
#include <cstring>
#include <string>

#include "http/block_index.h"
#include "http/block_matcher.h"
#include "http/http_answer.h"
#include "rsync/base/exception.h"
#include "rsync/engine/checksum.h"
#include "signing/block_list.h"
#include "tests/fuzz/replay_io.h"

namespace {

void blockList(const std::string& text) {
  signing::BlockList list;
  std::string error;
  if (signing::parseBlockList(text, list, error) && signing::writeBlockList(list) != text) {
    fuzzing::fail("a block list that reads is not written back the same");
  }
}

// The index's file size comes first (3 bytes), then the index's bytes; the
// local file is the input itself.
void blockIndex(const std::string& input) {
  if (input.size() < 3) return;
  int64_t size =
      static_cast<uint8_t>(input[0]) | static_cast<uint8_t>(input[1]) << 8 | static_cast<uint8_t>(input[2]) << 16;
  http::BlockIndex index;
  std::string error;
  if (!http::parseBlockIndex(input.substr(3), size, index, error)) return;
  int64_t total = 0;
  for (int64_t i = 0; i < index.blockCount(); ++i) total += index.blockSize(i);
  if (index.fileSize != size || total != size) fuzzing::fail("an index that reads does not cover its file");
  const std::string& local = input;
  size_t at = 0;
  http::FoundBlocks found = http::findBlocks(index, [&](uint8_t* buffer, int64_t want) -> int64_t {
    size_t n = std::min(local.size() - at, static_cast<size_t>(want));
    std::memcpy(buffer, local.data() + at, n);
    at += n;
    return static_cast<int64_t>(n);
  });
  for (int64_t i = 0; i < index.blockCount(); ++i) {
    int64_t offset = found.localOffset[static_cast<size_t>(i)];
    if (offset < 0) continue;
    int32_t length = index.blockSize(i);
    if (offset + length > static_cast<int64_t>(local.size()) ||
        rsync::weakChecksum(reinterpret_cast<const uint8_t*>(local.data() + offset), length) !=
            index.weak[static_cast<size_t>(i)]) {
      fuzzing::fail("a block was found where the local data does not hold it");
    }
  }
}

// Lines: the status, Content-Length, Content-Range; then body pieces of the
// lengths the remaining bytes give.
void answer(fuzzing::InputCursor& input, const std::string& rest) {
  bool isRange = (input.take() & 1) != 0;
  size_t first = rest.find('\n'), second = rest.find('\n', first + 1), third = rest.find('\n', second + 1);
  if (third == std::string::npos) return;
  http::AnswerHead head;
  head.status = static_cast<int>(http::parseContentLength(rest.substr(0, first)).value_or(0) % 1000);
  head.contentLength = rest.substr(first + 1, second - first - 1);
  head.contentRange = rest.substr(second + 1, third - second - 1);
  const http::ByteRange range{10, 100};
  http::AnswerCheck check = isRange ? http::AnswerCheck::range("http://cdn.example/f", 1000, range)
                                    : http::AnswerCheck::whole("http://cdn.example/f", 100);
  int64_t handed = 0;
  try {
    check.onHead(head);
    for (size_t i = third + 1; i < rest.size(); ++i) {
      auto piece = static_cast<uint8_t>(rest[i]);
      check.onBody(piece);
      handed += piece;
    }
    check.onEnd();
  } catch (const rsync::Exception& e) {
    if (std::strcmp(e.code, "RSYNC_HTTP") != 0) fuzzing::fail("an answer failed with another code");
  }
  if (handed > 100) fuzzing::fail("more bytes went on than were asked for");
}

// An answer as libcurl hands it over: lines (each with its "\n") to the
// head reader until its head ends; after it, a line whose first byte is
// even is body, an odd one a trailer line.
void headLines(fuzzing::InputCursor& input, const std::string& rest) {
  bool isRange = (input.take() & 1) != 0;
  const http::ByteRange range{10, 100};
  http::AnswerCheck check = isRange ? http::AnswerCheck::range("http://cdn.example/f", 1000, range)
                                    : http::AnswerCheck::whole("http://cdn.example/f", 100);
  http::HeadLines lines(check);
  size_t lineBytes = 0;
  int64_t handed = 0;
  try {
    for (size_t at = 0; at < rest.size();) {
      size_t end = rest.find('\n', at);
      end = end == std::string::npos ? rest.size() : end + 1;
      std::string_view line(rest.data() + at, end - at);
      at = end;
      if (lines.inHead() || (static_cast<uint8_t>(line[0]) & 1) != 0) {
        lines.onLine(line);
        lineBytes += line.size();
      } else {
        check.onBody(line.size());
        handed += static_cast<int64_t>(line.size());
      }
    }
    if (!lines.inHead()) check.onEnd();
  } catch (const rsync::Exception& e) {
    if (std::strcmp(e.code, "RSYNC_HTTP") != 0) fuzzing::fail("an answer failed with another code");
  }
  if (lineBytes > http::kMaxHeadBytes) fuzzing::fail("more head and trailer lines were taken than the bound");
  if (handed > 100) fuzzing::fail("more bytes went on than were asked for");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::InputCursor input(data, size);
  uint8_t which = input.take() % 4;
  if (which == 0) blockList(input.rest());
  if (which == 1) blockIndex(input.rest());
  if (which == 2) {
    uint8_t flags = input.take();
    fuzzing::InputCursor options(&flags, 1);
    answer(options, input.rest());
  }
  if (which == 3) {
    uint8_t flags = input.take();
    fuzzing::InputCursor options(&flags, 1);
    headLines(options, input.rest());
  }
  return 0;
}
