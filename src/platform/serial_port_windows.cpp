#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/serial_port.h"
#include "platform/windows_text.h"

namespace vz::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kQueueSize = 4096;
// ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t kMaxChunk = 1u << 30;
// WaitCommEvent is not reliable on every driver (wine's returns at once with no event), so
// waiting polls the queue at this pace.
constexpr auto kPollStep = std::chrono::milliseconds(2);

class WindowsSerialPort final : public SerialPort {
  public:
    explicit WindowsSerialPort(HANDLE h) : h_(h) {}
    ~WindowsSerialPort() override {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    WindowsSerialPort(const WindowsSerialPort&) = delete;
    WindowsSerialPort& operator=(const WindowsSerialPort&) = delete;

    bool ApplyLineSettings(const LineSettings& settings) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        // Fields we do not set keep the driver's values; the result is not checked on purpose.
        ::GetCommState(h_, &dcb);
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = settings.baudRate;
        dcb.ByteSize = settings.dataBits;
        // 0 to 4 are NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY and SPACEPARITY.
        if (settings.parity <= 4) dcb.Parity = settings.parity;
        switch (settings.stopBits) {
            case 1:
                dcb.StopBits = ONE5STOPBITS;
                break;
            case 2:
                dcb.StopBits = TWOSTOPBITS;
                break;
            default:
                dcb.StopBits = ONESTOPBIT;
                break;
        }
        // Binary transfers: no XON/XOFF bytes taken out of the data and none dropped, as raw
        // mode does on POSIX. A driver may start with software flow control on (wine takes
        // it from a terminal's settings).
        dcb.fBinary = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fNull = FALSE;
        dcb.fErrorChar = FALSE;
        return ::SetCommState(h_, &dcb) != 0 || Fail();
    }

    bool ApplyTimeouts() override {
        COMMTIMEOUTS t{};
        ::GetCommTimeouts(h_, &t);
        t.ReadIntervalTimeout = 500;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = 1000;
        t.WriteTotalTimeoutMultiplier = 1;
        t.WriteTotalTimeoutConstant = 2000;
        return ::SetCommTimeouts(h_, &t) != 0 || Fail();
    }

    bool PurgeOutput() override {
        return ::PurgeComm(h_, PURGE_TXABORT | PURGE_TXCLEAR) != 0 || Fail();
    }
    bool PurgeInput() override {
        return ::PurgeComm(h_, PURGE_RXABORT | PURGE_RXCLEAR) != 0 || Fail();
    }

    // The armed write time-out (2000 ms + 1 ms per byte) bounds each call.
    std::size_t Write(const std::uint8_t* data, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            DWORD put = 0;
            const DWORD want = static_cast<DWORD>(std::min(size - done, kMaxChunk));
            if (::WriteFile(h_, data + done, want, &put, nullptr) == 0) {
                Fail();
                break;
            }
            done += put;
            if (put < want) {
                lastError_ = static_cast<int>(WAIT_TIMEOUT);
                break;
            }
        }
        return done;
    }

    bool Queued(std::size_t& count) override {
        DWORD errors = 0;
        COMSTAT status{};
        if (::ClearCommError(h_, &errors, &status) == 0) {
            count = 0;
            return Fail();
        }
        count = status.cbInQue;
        return true;
    }

    bool WaitReadable(int timeoutMs) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            std::size_t count = 0;
            if (!Queued(count)) return false;
            if (count > 0) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kPollStep);
        }
    }

    // One ReadFile under the armed read time-outs (500 ms between bytes, 1000 ms in all).
    std::size_t ReadUpTo(std::uint8_t* buffer, std::size_t capacity) override {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(capacity, kMaxChunk));
        if (want == 0) return 0;
        if (::ReadFile(h_, buffer, want, &got, nullptr) == 0) {
            Fail();
            return 0;
        }
        return got;
    }

    int LastError() const override { return lastError_; }

    bool Close() override {
        if (h_ == INVALID_HANDLE_VALUE) return true;
        if (::CloseHandle(h_) == 0) return Fail();
        h_ = INVALID_HANDLE_VALUE;
        return true;
    }

  private:
    bool Fail() {
        lastError_ = static_cast<int>(::GetLastError());
        return false;
    }

    HANDLE h_;
    int lastError_ = 0;
};

}  // namespace

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& path, int* errorCode) {
    // No sharing: the port is ours alone while it is open.
    const HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (errorCode) *errorCode = static_cast<int>(::GetLastError());
        return nullptr;
    }
    if (::SetupComm(h, kQueueSize, kQueueSize) == 0) {
        if (errorCode) *errorCode = static_cast<int>(::GetLastError());
        ::CloseHandle(h);
        return nullptr;
    }
    if (errorCode) *errorCode = 0;
    return std::make_unique<WindowsSerialPort>(h);
}

}  // namespace vz::platform
