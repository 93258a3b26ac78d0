#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/bytes.h"

// The few OS calls of the simulated device: the master side of a pseudo-terminal, a way to
// wake the device thread out of a wait, symbolic links, a fresh temporary folder and the stop
// signals of the program.
namespace vz::sim::platform {

// Wakes a thread that waits in PtyMaster; stays signalled until Reset.
class Waker {
  public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    bool Valid() const { return readFd_ >= 0; }
    void Wake();
    void Reset();
    // Sleeps up to timeoutMs; true when woken.
    bool Wait(int timeoutMs) const;
    int Fd() const { return readFd_; }

  private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

class PtyMaster {
  public:
    ~PtyMaster();
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;

    // A new pseudo-terminal whose slave the host may open; nullptr with error filled.
    static std::unique_ptr<PtyMaster> Open(std::string& error);

    const std::string& SlavePath() const { return slavePath_; }

    enum class WaitResult { Readable, HostClosed, Woken, Timeout, Failed };
    // Waits until bytes can be read, the host has closed its side after opening it, or the
    // waker is signalled. timeoutMs < 0 waits without limit. Pending bytes are reported as
    // Readable even when the host has closed already.
    WaitResult WaitReadable(int timeoutMs, const Waker& waker);
    // Up to capacity bytes that are there now; 0 when none (or the host has gone).
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity);
    // Writes every byte; false when the host has gone, the waker was signalled, or the host
    // took none of the bytes for stallMs.
    bool Write(ByteSpan bytes, const Waker& waker, int stallMs = 10000);

  private:
    PtyMaster(int fd, std::string slavePath) : fd_(fd), slavePath_(std::move(slavePath)) {}
    int fd_ = -1;
    std::string slavePath_;
};

// Whether a second open of a tty that a first opener made exclusive succeeds (root's
// privilege); then a pty can be offered again after the host closed it.
bool ExclusiveOpenBypassed();

// Points link at target, replacing an existing link in one step.
bool ReplaceSymlink(const std::string& target, const std::string& link, std::string& error);

// Creates link pointing at target only when no entry of that name exists, in one step, so
// that several simulator processes on one device root never take the same name; taken tells
// that the name was in use.
bool ClaimSymlink(const std::string& target, const std::string& link, bool& taken,
                  std::string& error);

// A new empty folder below the system's temporary folder; empty on failure.
std::string MakeTempFolder(const std::string& prefix);

// SIGINT and SIGTERM are blocked in the calling thread and every thread it starts later;
// WaitStopSignal then takes them. Call before starting threads.
void BlockStopSignals();
// True when SIGINT or SIGTERM arrived within timeoutMs.
bool WaitStopSignal(int timeoutMs);

}  // namespace vz::sim::platform
