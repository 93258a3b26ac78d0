#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vz::platform {

// Line settings as the environment pane edits them; values out of range are the caller's to
// interpret (see CUartComm).
struct LineSettings {
    std::uint8_t dataBits = 8;
    std::uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
    std::uint32_t baudRate = 115200;
};

// The bytes of an open port, all that the reply reader and a decorator of a port's traffic
// deal with. Every call blocks the calling thread only as long as its rule says.
class ByteStream {
  public:
    virtual ~ByteStream() = default;

    // Writes the bytes, giving up after 2000 ms + 1 ms per byte; returns the bytes written.
    virtual std::size_t Write(const std::uint8_t* data, std::size_t size) = 0;
    // Bytes waiting in the input queue; false when the query fails.
    virtual bool Queued(std::size_t& count) = 0;
    // Waits until at least one byte is queued or the time is up, without burning a core.
    // True when a byte is queued.
    virtual bool WaitReadable(int timeoutMs) = 0;
    // One read under the fixed rule: returns when capacity bytes arrived, after more than
    // 500 ms between two bytes, or 1000 ms after the call began, with what arrived.
    virtual std::size_t ReadUpTo(std::uint8_t* buffer, std::size_t capacity) = 0;
    // The system's error code of the last failed call (errno on POSIX).
    virtual int LastError() const = 0;
};

// One open serial port: its configuration and close here, its bytes as the ByteStream it is.
class SerialPort : public ByteStream {
  public:
    // Applies the settings; false when the platform cannot do one of them (for example one
    // and a half stop bits on termios), leaving the port as it was.
    virtual bool ApplyLineSettings(const LineSettings& settings) = 0;
    // Arms the fixed time-out rules of the byte stream; false when the port refuses.
    virtual bool ApplyTimeouts() = 0;
    // Drops what waits in the output and the input direction.
    virtual bool PurgeOutput() = 0;
    virtual bool PurgeInput() = 0;
    // False when the close failed; the object then still owns the port.
    virtual bool Close() = 0;
};

// The error code OpenSerialPort gives for a port that another program holds.
inline constexpr int kPortInUse = -1;

// Opens the port at path for exclusive use, read and write, without changing anything on the
// line. nullptr when it cannot be opened (errorCode receives the system's code, or kPortInUse
// when another program holds the port).
std::unique_ptr<SerialPort> OpenSerialPort(const std::string& path, int* errorCode = nullptr);

}  // namespace vz::platform
