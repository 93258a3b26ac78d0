#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace vz::test {

// The host side of a pseudo-terminal at the byte level: raw mode, plain writes, reads with a
// time limit. Deliberately independent of the program's own serial code.
class RawClient {
  public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Open(const std::string& path);
    void Close();
    // TIOCEXCL, as the host's serial port sets it.
    bool SetExclusive();
    bool IsOpen() const { return fd_ >= 0; }

    bool Write(ByteSpan bytes);
    // The text and its terminating NUL, as the host sends commands.
    bool Command(std::string_view text);
    // Up to n bytes; fewer when nothing more arrives within timeoutMs.
    Bytes Read(std::size_t n, int timeoutMs = 2000);
    // One NUL-terminated reply (without the NUL); what arrived when the time ran out.
    std::string ReadText(int timeoutMs = 2000);
    // True when the device side went away (end of file or error) within timeoutMs.
    bool SeesHangUp(int timeoutMs);

  private:
    int fd_ = -1;
};

// The port path of the tty that the device named deviceName shows below root
// ("<root>/dev/ttyACM<n>"), waiting up to timeoutMs for it to appear; empty when none did.
std::string WaitForPort(const std::string& root, const std::string& deviceName,
                        int timeoutMs = 3000, const std::string& notThis = {});

}  // namespace vz::test
