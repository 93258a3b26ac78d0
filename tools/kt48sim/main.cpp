/*
 * Runs one or more simulated devices as a command line program until it gets a stop signal or,
 * with --once, until all boards were rebooted. The options fill one DeviceOptions, which is
 * checked, completed with a device root and then copied for each board. All devices are created
 * before the first is started, and at the end each is stopped and its flash saved if it has a
 * folder. Unusable option values found here end the program with status 2, failures in setting up,
 * starting or saving with status 1.
 */
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "fault_text.h"
#include "platform/file.h"
#include "platform/pty.h"
#include "simulated_device.h"

namespace {

// Held for a whole line, so that events of several boards do not mix within a line.
std::mutex gOutput;

// Ends with a flush, so a program reading the output through a pipe sees each line at once.
void Print(const std::string& line) {
    std::lock_guard lock(gOutput);
    std::cout << line << std::endl;
}

// Accepts at most 1 MiB (1048576 bytes), tested before anything is read. bytes is assigned only
// after the whole read succeeded, so a failure leaves it unchanged.
bool ReadWholeFile(const std::string& path, vz::Bytes& bytes) {
    auto size = vz::platform::FileSize(path);
    if (!size || *size > (1u << 20)) return false;
    auto file = vz::platform::File::Open(path, vz::platform::File::Mode::Read);
    if (!file) return false;
    auto read = vz::platform::ReadFileRange(*file, 0, *size);
    if (!read) return false;
    bytes = std::move(*read);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that only the main thread takes SIGINT and SIGTERM.
    vz::sim::platform::BlockStopSignals();

    // The options below write straight into these fields, and capture_default_str shows their
    // initial values in the help, so a default is changed at the field.
    vz::sim::DeviceOptions options;
    std::string startPhase = "bootrom";
    std::string tableFile;
    std::vector<std::string> faultTexts;
    std::vector<std::string> variables;
    bool noCrc = false, noUploadCrc = false, once = false;
    int boards = 1;

    CLI::App app{"Simulated KT48 device on pseudo-terminals"};
    app.add_option("--device-root", options.deviceRoot,
                   "Folder that plays / for the host (default: a new temporary folder)");
    app.add_option("--vid", options.vendorId, "USB vendor number, four hex digits")
        ->capture_default_str();
    app.add_option("--pid", options.productId, "USB product number, four hex digits")
        ->capture_default_str();
    app.add_option("--name", options.deviceName, "USB device folder name")->capture_default_str();
    app.add_option("--tty-prefix", options.ttyPrefix,
                   "Port names: this prefix and a number (com1 for wine's COM10, COM11, ...)")
        ->capture_default_str();
    app.add_option("--packet-size", options.packetSize, "Write packet size announced")
        ->capture_default_str();
    app.add_flag("--no-crc", noCrc, "Announce DATA (no CRC) for writes");
    app.add_option("--upload-packet-size", options.uploadPacketSize, "Upload packet size")
        ->capture_default_str();
    app.add_flag("--no-upload-crc", noUploadCrc, "Announce DATA (no CRC) for reads");
    app.add_option(
        "--flash-dir", options.flashDir,
        "Flash folder: loaded at start if present, saved after every change and on exit");
    app.add_option("--partition-table", tableFile, "Partition table the device holds at start");
    app.add_option("--enumeration-delay", options.enumerationDelayMs,
                   "Milliseconds before the device comes up in its next phase")
        ->capture_default_str();
    app.add_option("--start-in", startPhase, "First phase: bootrom, tloader or tboot")
        ->capture_default_str();
    app.add_flag("--reboot-to-bootrom", options.rebootToBootRom,
                 "Come up in boot ROM again after reboot");
    app.add_option("--getvar", variables, "getvar answer NAME=VALUE");
    app.add_option("--fault", faultTexts,
                   "Fault, e.g. no-reply:bootrom.length, reply:write=FAIL INVALID PARTITION, "
                   "corrupt-crc:2, short-packet:1:0x800, lower-case, disconnect:tboot:4096, "
                   "disconnect-upload:6000, keep-tboot, slow-enum:tboot:3000, no-enum:tloader, "
                   "split-reply:100[:BYTES], bad-store:kernel:0x1234");
    app.add_flag("--once", once, "Exit after the device was rebooted");
    app.add_option("--boards", boards,
                   "Simulate N boards on the device root, named <name>.1 to <name>.N (hub "
                   "ports), each with its own flash (a folder per board below --flash-dir)")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    // Returns from main by itself after --help or a parse error; the code below runs only with
    // parsed options.
    CLI11_PARSE(app, argc, argv);

    // The flags switch something off while the fields say that it is on, hence the negation.
    options.crc = !noCrc;
    options.uploadCrc = !noUploadCrc;
    if (!vz::sim::ParsePhase(startPhase, options.startPhase)) {
        std::cerr << "kt48sim: unknown phase " << startPhase << "\n";
        return 2;
    }
    // The texts are applied in the order given to one Faults, which each board later receives as
    // its own copy.
    for (const auto& text : faultTexts) {
        std::string error;
        if (!vz::sim::ParseFaultText(text, options.faults, error)) {
            std::cerr << "kt48sim: " << error << "\n";
            return 2;
        }
    }
    for (const auto& v : variables) {
        // The first '=' divides, so "a=b=c" sets a to "b=c". An empty value is accepted, an empty
        // name is not, and a repeated name keeps its last value.
        auto eq = v.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::cerr << "kt48sim: --getvar wants NAME=VALUE, not " << v << "\n";
            return 2;
        }
        options.variables[v.substr(0, eq)] = v.substr(eq + 1);
    }
    if (!tableFile.empty() && !ReadWholeFile(tableFile, options.initialPartitionTable)) {
        std::cerr << "kt48sim: cannot read " << tableFile << "\n";
        return 2;
    }
    // Settled before the boards are made, because they all take the same root from options.
    if (options.deviceRoot.empty()) {
        options.deviceRoot = vz::sim::platform::MakeTempFolder("kt48sim-");
        if (options.deviceRoot.empty()) {
            std::cerr << "kt48sim: cannot create a temporary folder\n";
            return 1;
        }
    } else {
        std::error_code ec;
        std::filesystem::create_directories(options.deviceRoot, ec);
    }
    // One device per board; the boards share everything but their name and flash.
    std::vector<std::unique_ptr<vz::sim::SimulatedDevice>> devices;
    std::vector<std::string> flashDirs;
    for (int board = 1; board <= boards; ++board) {
        // A fresh copy for each board, since it is changed below and then moved into the device.
        vz::sim::DeviceOptions o = options;
        if (boards > 1) {
            // With --name usb, --boards 2 and --flash-dir f, the boards are usb.1 and usb.2 with
            // the folders f/usb.1 and f/usb.2. A single board keeps the plain name and uses the
            // flash folder itself.
            o.deviceName = options.deviceName + "." + std::to_string(board);
            if (!options.flashDir.empty()) o.flashDir = options.flashDir + "/" + o.deviceName;
            const std::string prefix = "[" + o.deviceName + "] ";
            // The prefix is captured by value because the callback outlives this turn of the loop.
            o.onEvent = [prefix](const std::string& line) { Print(prefix + line); };
        } else {
            o.onEvent = Print;
        }
        if (!o.flashDir.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(o.flashDir, ec);
        }
        // Must come before the move of o in the next statement; the folder is needed again for
        // saving, at the same index as its device.
        flashDirs.push_back(o.flashDir);
        devices.push_back(std::make_unique<vz::sim::SimulatedDevice>(std::move(o)));
    }
    Print("device root: " + options.deviceRoot);
    Print("VEZODEVIRU_DEVICE_ROOT=" + options.deviceRoot);
    for (auto& device : devices) {
        if (!device->Start()) {
            std::cerr << "kt48sim: " << device->LastError() << "\n";
            return 1;
        }
    }
    // With several boards, --once waits for the slowest: one board that has not rebooted keeps the
    // program running.
    auto allRebooted = [&devices] {
        for (auto& device : devices) {
            if (!device->Rebooted()) return false;
        }
        return true;
    };
    // The wait for a signal also paces the loop, so --once is looked at about ten times a second
    // and the program does not spin.
    while (!vz::sim::platform::WaitStopSignal(100)) {
        if (once && allRebooted()) break;
    }
    int status = 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Stopped before saving, so that the saved flash is the device's final state.
        devices[i]->Stop();
        if (flashDirs[i].empty()) continue;
        std::error_code ec;
        // Created again in case the folder was removed while the program ran; a failure here shows
        // up in SaveFlash.
        std::filesystem::create_directories(flashDirs[i], ec);
        if (!devices[i]->SaveFlash(flashDirs[i])) {
            std::cerr << "kt48sim: cannot save the flash to " << flashDirs[i] << "\n";
            // Remembered instead of returned at once, so the remaining boards are still stopped
            // and saved.
            status = 1;
        }
    }
    Print("stopped");
    return status;
}
