// Taking incoming frames apart: data frames feed read(), message frames are
// acted on at once.
#include <algorithm>
#include <cstring>

#include "rsync/base/log.h"
#include "rsync/wire/stream.h"

namespace rsync {

namespace {

// While we are blocked sending, the server's data is drained into memory; past
// this much we stop draining and let the stall rule decide.
const int32_t kMaxReadAhead = 64 * 1024 * 1024;

enum MessageCode : int32_t {
  MSG_DATA = 0,
  MSG_ERROR_XFER = 1,
  MSG_INFO = 2,
  MSG_ERROR = 3,
  MSG_WARNING = 4,
  MSG_IO_ERROR = 22,
  MSG_NOOP = 42,
  MSG_SUCCESS = 100,
  MSG_DELETED = 101,
  MSG_NO_SEND = 102,
};

}  // namespace

bool Stream::pollInput(uint32_t& header) {
  if (inputDataLeft_ != 0) {
    if (inputDataLeft_ < 0) return false;
    int64_t needed = static_cast<int64_t>(readAheadEnd_) + inputDataLeft_;
    if (needed > kMaxReadAhead) return false;
    if (needed > static_cast<int64_t>(readAheadBuffer_.size())) {
      int64_t capacity = static_cast<int64_t>(readAheadBuffer_.size()) * 2;
      if (capacity < needed) capacity = needed * 2;
      readAheadBuffer_.resize(static_cast<size_t>(capacity));
    }
    int32_t n = transportRead(readAheadBuffer_.data() + readAheadEnd_, inputDataLeft_);
    if (n > 0) blockedSince_ = 0;
    readAheadEnd_ += n;
    inputDataLeft_ -= n;
    return false;
  }
  uint8_t bytes[4];
  int32_t n = transportRead(bytes, 4);
  if (n == 0) return false;
  if (n < 4) receiveExact(bytes + n, 4 - n, false);
  header = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

void Stream::handleFrame(uint32_t header, const char* label) {
  // A server that sends nothing but messages or empty frames never lets a
  // read wait, so the cancel flag and the stall rule are looked at here.
  checkCancel();
  handleMessage(header);
  if (inputDataLeft_ == 0) applyStallRule(label);
}

std::string Stream::readMessageText(int32_t length) {
  // In pieces: a header alone must not make us hold 16 MiB.
  std::string payload;
  uint8_t piece[4096];
  while (length > 0) {
    int32_t n = std::min(length, static_cast<int32_t>(sizeof piece));
    receiveExact(piece, n, false);
    payload.append(reinterpret_cast<const char*>(piece), static_cast<size_t>(n));
    length -= n;
  }
  payload.resize(std::strlen(payload.c_str()));
  std::replace(payload.begin(), payload.end(), '\n', ' ');
  return payload;
}

void Stream::handleMessage(uint32_t header) {
  int32_t length = static_cast<int32_t>(header & 0xFFFFFF);
  int32_t code = static_cast<int32_t>(header >> 24) - 7;
  if (code == MSG_DATA) {
    inputDataLeft_ = length;
    return;
  }
  currentMessageCode_ = code;
  uint8_t fourBytes[4];
  switch (code) {
    case MSG_ERROR_XFER:
    case MSG_ERROR:
      raiseFatal("RSYNC_ERROR", readMessageText(length));
    case MSG_WARNING:
      raiseFatal("RSYNC_WARNING", readMessageText(length));
    case MSG_INFO: {
      std::string text = readMessageText(length);
      RSYNC_LOG(LOG_DEBUG, "RSYNC_INFO") << "INFO: " << text;
      break;
    }
    case MSG_IO_ERROR:
      if (length != 4) raiseFatal("RSYNC_MSG", "Mensagem de erro io inválida");
      receiveExact(fourBytes, 4, false);
      raiseFatal("RSYNC_IOERROR", "Erro remoto de I/O");
    case MSG_NOOP:
      if (length != 0) raiseFatal("RSYNC_MSG", "Mensagem noop inválida");
      break;
    case MSG_SUCCESS:
      if (length != 4) raiseFatal("RSYNC_MSG", "Mensagem de sucesso inválida");
      receiveExact(fourBytes, 4, false);
      RSYNC_LOG(LOG_INFO, "RSYNC_SUCESS") << "Operação remota bem-sucedida";
      break;
    case MSG_DELETED: {
      std::string name = readMessageText(length);
      RSYNC_LOG(LOG_DEBUG, "RSYNC_DELETE") << name << " foi apagado";
      break;
    }
    case MSG_NO_SEND:
      if (length != 4) raiseFatal(LogRecord("RSYNC_MSG", LOG_FATAL) << "Mensagem no_send inválida:" << code);
      receiveExact(fourBytes, 4, false);
      RSYNC_LOG(LOG_INFO, "RSYNC_NOSEND") << "Mensagem remota no_send recebida";
      break;
    default:
      raiseFatal(LogRecord("RSYNC_FLAG", LOG_FATAL)
                 << "Flag inesperada: " << static_cast<uint32_t>(code) << " (" << diagnostics() << ")");
  }
  currentMessageCode_ = -1;
}

}  // namespace rsync
