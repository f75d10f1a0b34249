/*
 * Frames messages on the worker pipes as a 4-byte length, in host byte order, then a kind byte,
 * then the body. The length counts the kind byte plus the body. WriteMessage writes whole frames;
 * TMessageReader collects reads in a buffer and slices out complete frames one at a time.
 */
#include "WorkerProtocol.h"

#include <unistd.h>

#include <cerrno>

namespace worker {

namespace {
// No message comes near this; a longer length means the stream is out of step.
constexpr uint32_t kMaxMessage = 64u << 20;
}  // namespace

bool WriteMessage(int AFd, TMessageKind AKind, const std::string &ABody) {
  std::string frame;
  // The kind byte makes the length never 0: an empty body gives length 1 and a 5-byte frame.
  const uint32_t length = static_cast<uint32_t>(ABody.size() + 1);
  frame.resize(4);
  std::memcpy(frame.data(), &length, 4);
  frame.push_back(static_cast<char>(AKind));
  frame.append(ABody);
  const char *p = frame.data();
  size_t left = frame.size();
  while (left > 0) {
    const ssize_t n = ::write(AFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes or any error other than EINTR ends the send.
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool TMessageReader::ReadSome(int AFd) {
  // The buffer is emptied once every byte in it has been consumed.
  if (FPos > 0 && FPos == FBuffer.size()) {
    FBuffer.clear();
    FPos = 0;
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(AFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    FBuffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

bool TMessageReader::Next(TMessageKind &AKind, std::string &ABody) {
  if (FBuffer.size() - FPos < 4) return false;
  uint32_t length = 0;
  std::memcpy(&length, FBuffer.data() + FPos, 4);
  if (length == 0 || length > kMaxMessage) {
    // Out of step: nothing more from this pipe can be trusted.
    FBuffer.clear();
    FPos = 0;
    return false;
  }
  // A partial frame waits for more reads. Length 6 is a kind and a 5-byte body, moving FPos 10.
  if (FBuffer.size() - FPos - 4 < length) return false;
  AKind = static_cast<TMessageKind>(FBuffer[FPos + 4]);
  ABody.assign(FBuffer, FPos + 5, length - 1);
  FPos += 4 + length;
  // Consumed bytes are dropped only past 1 MiB, so the erase runs rarely.
  if (FPos > (1u << 20)) {
    FBuffer.erase(0, FPos);
    FPos = 0;
  }
  return true;
}

}  // namespace worker
