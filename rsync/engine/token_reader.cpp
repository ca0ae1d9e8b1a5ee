/*
 * Turns the bytes of one file's transfer into tokens, through one of two readers chosen by the
 * session's compression. Both put literal data at the start of the session's block buffer, so the
 * caller must use a piece before asking for the next. The compressed reader is a small state
 * machine: data goes into the decompressor, its output is drained over several calls, and only
 * then is the next flag acted on. The decompressor stays in the session and passes from one file's
 * reader to the next.
 */
#include "rsync/engine/token_reader.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "rsync/base/log.h"
#include "rsync/engine/data_decompressor.h"
#include "rsync/engine/session.h"

namespace rsync {

namespace {

class PlainTokenReader : public TokenReader {
 public:
  explicit PlainTokenReader(Session& session) : session_(session) {}
  Token next() override {
    Stream& stream = *session_.stream;
    int64_t& wireBytes = session_.report.wireBytes;
    if (left_ == 0) {
      int32_t token = stream.readInt32();
      wireBytes += 4;
      if (token == 0) return {Token::Kind::kEnd};
      // The token -1 gives block 0, and -5 gives block 4.
      if (token < 0) return {Token::Kind::kBlock, 0, -(static_cast<int64_t>(token) + 1)};
      left_ = token;
    }
    // The server's length never sizes a buffer.
    int32_t piece = std::min(left_, session_.blockBufferSize);
    stream.read(session_.blockBuffer.data(), piece);
    wireBytes += piece;
    left_ -= piece;
    return {Token::Kind::kData, piece};
  }

 private:
  Session& session_;
  // Bytes of the current literal run not yet read; a new token is read only at 0. With a
  // 65536-byte block buffer, a run of 100000 comes out as 65536 and then 34464.
  int32_t left_ = 0;
};

const uint8_t kEndFlag = 0x00;
const uint8_t kLongFlag = 0x20;
const uint8_t kLongRunFlag = 0x21;
const uint8_t kDataFlag = 0x40;
const uint8_t kRelativeFlag = 0x80;
const uint8_t kRelativeRunFlag = 0xc0;

class CompressedTokenReader : public TokenReader {
 public:
  CompressedTokenReader(Session& session, DataDecompressor& decompressor, const std::string& name)
      : session_(session), decompressor_(decompressor), name_(name) {
    decompressor_.startFile();
  }
  Token next() override {
    if (runLeft_ > 0) {
      --runLeft_;
      return {Token::Kind::kBlock, 0, ++block_};
    }
    if (draining_) {
      int32_t n = decompressor_.take(session_.blockBuffer.data(), session_.blockBufferSize);
      if (n < 0) invalidData();
      if (n > 0) return {Token::Kind::kData, n};
      draining_ = false;
    }
    int flag = held_ >= 0 ? held_ : readByte();
    held_ = -1;
    if ((flag & 0xc0) == kDataFlag) return readData(flag);
    // The output the sender flushed before this token comes first.
    if (afterData_) {
      afterData_ = false;
      decompressor_.endOfData();
      draining_ = true;
      held_ = flag;
      return {Token::Kind::kData, 0};
    }
    if (flag == kEndFlag) return {Token::Kind::kEnd};
    if ((flag & kRelativeFlag) != 0) {
      // With block_ at 0, 0x83 names block 3; 0xc2 with a run count of 2 then names block 5, and
      // the next two calls give 6 and 7 without reading. A later relative flag counts on from 7.
      block_ += flag & 0x3f;
      if ((flag & 0xc0) == kRelativeRunFlag) runLeft_ = readRunCount();
    } else if (flag == kLongFlag || flag == kLongRunFlag) {
      int32_t block = session_.stream->readInt32();
      session_.report.wireBytes += 4;
      if (block < 0) badFlag(flag);
      block_ = block;
      if (flag == kLongRunFlag) runLeft_ = readRunCount();
    } else {
      badFlag(flag);
    }
    return {Token::Kind::kBlock, 0, block_};
  }

 private:
  int readByte() {
    uint8_t byte = 0;
    session_.stream->read(&byte, 1);
    ++session_.report.wireBytes;
    return byte;
  }
  int32_t readRunCount() {
    // The low byte is first on the wire, so it is read in its own statement: 0x02 0x01 makes 258.
    int32_t low = readByte();
    return low | (readByte() << 8);
  }
  Token readData(int flag) {
    // 0x41 followed by 0x10 gives 0x110, 272 bytes. The length can reach 0x3fff, 16383, which
    // input_ must be able to hold.
    int32_t length = ((flag & 0x3f) << 8) | readByte();
    session_.stream->read(input_.data(), length);
    session_.report.wireBytes += length;
    decompressor_.feed(input_.data(), length);
    draining_ = true;
    afterData_ = true;
    return {Token::Kind::kData, 0};
  }
  [[noreturn]] void invalidData() {
    raiseFatal(LogRecord("RSYNC_COMPRESS", LOG_FATAL) << "Dados comprimidos inválidos recebidos para '" << name_
                                                      << "' (" << compressionName(session_.compression) << ")");
  }
  [[noreturn]] void badFlag(int flag) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", flag);
    raiseFatal(LogRecord("RSYNC_COMPRESS", LOG_FATAL)
               << "Código inválido (" << text << ") nos dados comprimidos recebidos para '" << name_ << "'");
  }

  Session& session_;
  DataDecompressor& decompressor_;
  // Held by reference, so the caller's string must outlive the reader.
  const std::string& name_;
  std::vector<uint8_t> input_ = std::vector<uint8_t>(kMaxDataToken);
  int64_t block_ = 0;
  int32_t runLeft_ = 0;
  // A flag read before the pending output was drained, set aside until it is; -1 means none, since
  // 0x00 is itself a flag.
  int held_ = -1;
  bool draining_ = false;
  bool afterData_ = false;
};

}  // namespace

std::unique_ptr<TokenReader> makeTokenReader(Session& session, const std::string& name) {
  if (session.compression == Compression::kNone) return std::make_unique<PlainTokenReader>(session);
  if (!session.decompressor) {
    session.decompressor = makeDataDecompressor(session.compression);
    if (!session.decompressor) {
      raiseFatal(LogRecord("RSYNC_COMPRESS", LOG_FATAL)
                 << "Esta versão não sabe descomprimir '" << compressionName(session.compression) << "'");
    }
  }
  return std::make_unique<CompressedTokenReader>(session, *session.decompressor, name);
}

}  // namespace rsync
