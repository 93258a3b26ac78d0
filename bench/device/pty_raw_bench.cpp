// The pseudo-terminal's own speed: the bytes of a download written through the host's serial
// port into a pty and read at the master side as fast as they come, with no protocol between.
// Usage: vz_pty_raw_bench PACKET_BYTES PACKETS [EXTRA_BYTES]; prints the seconds taken.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/bytes.h"
#include "platform/pty.h"
#include "platform/serial_port.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PACKET_BYTES PACKETS [EXTRA_BYTES]\n", argv[0]);
        return 2;
    }
    const std::size_t packet = std::strtoull(argv[1], nullptr, 0);
    const std::size_t packets = std::strtoull(argv[2], nullptr, 0);
    const std::size_t extra = argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 0;
    const std::size_t total = packet * packets + extra;

    std::string error;
    auto master = vz::sim::platform::PtyMaster::Open(error);
    if (!master) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto port = vz::platform::OpenSerialPort(master->SlavePath());
    if (!port || !port->ApplyLineSettings({}) || !port->ApplyTimeouts()) {
        std::fprintf(stderr, "cannot open %s\n", master->SlavePath().c_str());
        return 1;
    }

    vz::Bytes data(packet > extra ? packet : extra, 0x5A);
    vz::sim::platform::Waker waker;
    std::size_t received = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
        vz::Bytes buffer(1 << 20);
        while (received < total) {
            if (master->WaitReadable(5000, waker) !=
                vz::sim::platform::PtyMaster::WaitResult::Readable) {
                return;
            }
            received += master->Read(buffer.data(), buffer.size());
        }
    });
    bool ok = true;
    for (std::size_t i = 0; i < packets && ok; ++i) ok = port->Write(data.data(), packet) == packet;
    if (ok && extra > 0) ok = port->Write(data.data(), extra) == extra;
    reader.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!ok || received != total) {
        std::fprintf(stderr, "transfer incomplete: %zu of %zu bytes\n", received, total);
        return 1;
    }
    std::printf("%.3f\n", elapsed.count());
    return 0;
}
