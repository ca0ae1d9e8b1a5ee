// What the stream's tests share: reading and showing bytes, a multiplexed
// stream over a scripted transport, a clock that runs fast, and the check of
// a fatal record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rsync/base/cancel.h"
#include "rsync/base/exception.h"
#include "rsync/wire/stream.h"
#include "tests/support/fake_io.h"

namespace testing_util {

inline std::string hexOf(const std::string& bytes) {
  return rsync::toHex(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
}

inline std::string readString(rsync::Stream& stream, int32_t length) {
  std::string out(static_cast<size_t>(length), '\0');
  stream.read(out.data(), length);
  return out;
}

inline rsync::Stream multiplexed(FakeIO& io) {
  rsync::Stream stream(&io, &rsync::cancelRequested);
  stream.startMultiplexing(true);
  return stream;
}

// A clock that moves one second on every look.
inline rsync::Stream::Clock jumpingClock() {
  return [now = int64_t{1000}]() mutable { return ++now; };
}

}  // namespace testing_util

// Expects the statement to raise a fatal record with this code and message
// (the message without its line separator).
#define EXPECT_FATAL(statement, expectedCode, expectedMessage) \
  do {                                                         \
    try {                                                      \
      statement;                                               \
      ADD_FAILURE() << "no exception";                         \
    } catch (const rsync::Exception& e) {                      \
      EXPECT_STREQ(e.code, expectedCode);                      \
      std::string m = e.message;                               \
      if (m.starts_with("\r\n")) m.erase(0, 2);                \
      EXPECT_EQ(m, expectedMessage);                           \
    }                                                          \
  } while (0)
