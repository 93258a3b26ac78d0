#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cwctype>
#include <thread>
#include <utility>

#include "platform/serial_port.h"
#include "platform/windows_error.h"
#include "platform/windows_handle.h"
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
    WindowsSerialPort(WindowsHandle port, WindowsHandle claim)
        : port_(std::move(port)), claim_(std::move(claim)) {}

    bool ApplyLineSettings(const LineSettings& settings) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        // Fields we do not set keep the driver's values; the result is not checked on purpose.
        ::GetCommState(port_.Get(), &dcb);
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
        return ::SetCommState(port_.Get(), &dcb) != 0 || Fail();
    }

    bool ApplyTimeouts() override {
        COMMTIMEOUTS t{};
        ::GetCommTimeouts(port_.Get(), &t);
        t.ReadIntervalTimeout = 500;
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = 1000;
        t.WriteTotalTimeoutMultiplier = 1;
        t.WriteTotalTimeoutConstant = 2000;
        return ::SetCommTimeouts(port_.Get(), &t) != 0 || Fail();
    }

    bool PurgeOutput() override {
        return ::PurgeComm(port_.Get(), PURGE_TXABORT | PURGE_TXCLEAR) != 0 || Fail();
    }
    bool PurgeInput() override {
        return ::PurgeComm(port_.Get(), PURGE_RXABORT | PURGE_RXCLEAR) != 0 || Fail();
    }

    // The armed write time-out (2000 ms + 1 ms per byte) bounds each call.
    std::size_t Write(const std::uint8_t* data, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            DWORD put = 0;
            const DWORD want = static_cast<DWORD>(std::min(size - done, kMaxChunk));
            if (::WriteFile(port_.Get(), data + done, want, &put, nullptr) == 0) {
                Fail();
                break;
            }
            done += put;
            if (put < want) {
                lastError_ = ETIMEDOUT;
                break;
            }
        }
        return done;
    }

    bool Queued(std::size_t& count) override {
        DWORD errors = 0;
        COMSTAT status{};
        if (::ClearCommError(port_.Get(), &errors, &status) == 0) {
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
        if (::ReadFile(port_.Get(), buffer, want, &got, nullptr) == 0) {
            Fail();
            return 0;
        }
        return got;
    }

    int LastError() const override { return lastError_; }

    bool Close() override {
        if (!port_) return true;
        if (::CloseHandle(port_.Get()) == 0) return Fail();
        port_.Release();
        claim_.Reset();
        return true;
    }

  private:
    bool Fail() {
        lastError_ = LastErrno();
        return false;
    }

    WindowsHandle port_;
    WindowsHandle claim_;  // the port's name claimed for as long as we hold the port
    int lastError_ = 0;
};

// The port's name without its device prefix, upper-cased: "//./com5" and \\.\COM5 are COM5.
std::wstring PortName(const std::string& path) {
    std::wstring name = Widen(path);
    if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring::npos) {
        name.erase(0, slash + 1);
    }
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name;
}

// Whether another program of ours holds the port, told by a named object that each holder
// keeps and that vanishes with its process. The port's own exclusive open says the same on
// Windows, but wine lets a second open of a held port succeed. An invalid handle with
// inUse false: no claim could be made, and the exclusive open alone decides.
struct PortClaim {
    WindowsHandle handle;
    bool inUse = false;
};
PortClaim ClaimPort(const std::string& path) {
    const std::wstring name = L"Global\\vezodeviru-port-" + PortName(path);
    ::SetLastError(ERROR_SUCCESS);
    PortClaim claim{WindowsHandle(::CreateMutexW(nullptr, FALSE, name.c_str())), false};
    const DWORD code = ::GetLastError();
    // Made by a holder that runs as another user: its rights keep us out.
    if (!claim.handle) claim.inUse = code == ERROR_ACCESS_DENIED;
    if (claim.handle && code == ERROR_ALREADY_EXISTS) claim = PortClaim{{}, true};
    return claim;
}

// A port that another program opened is refused with these, at once.
bool HeldByAnother(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

std::unique_ptr<SerialPort> Refuse(int* errorCode, int code) {
    if (errorCode) *errorCode = code;
    return nullptr;
}

}  // namespace

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& path, int* errorCode) {
    // The claim comes before the port is touched, so that a transfer that another program
    // runs on it goes on undisturbed.
    PortClaim claim = ClaimPort(path);
    if (claim.inUse) return Refuse(errorCode, kPortInUse);
    // No sharing: the port is ours alone while it is open.
    WindowsHandle port(::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    if (!port) {
        const DWORD code = ::GetLastError();
        return Refuse(errorCode, HeldByAnother(code) ? kPortInUse : ErrnoFromWindows(code));
    }
    if (::SetupComm(port.Get(), kQueueSize, kQueueSize) == 0) return Refuse(errorCode, LastErrno());
    if (errorCode) *errorCode = 0;
    return std::make_unique<WindowsSerialPort>(std::move(port), std::move(claim.handle));
}

}  // namespace vz::platform
