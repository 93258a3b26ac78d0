#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/terminal_reporter.h"

namespace vz::cli {

// Exit statuses of the command-line tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Context {
    std::string programFolder;
    TerminalReporter& reporter;
    std::string deviceRoot{"/"};  // the device tree the device commands look in
};

// A calibration NV image among the files goes in only with withCalibrationNv or a Yes typed
// at the terminal; else the merge is refused before anything is written.
int RunMerge(Context& ctx, const std::string& output, const std::vector<std::string>& files,
             const std::string& internalVersion, const std::string& externalVersion,
             bool withCalibrationNv);
int RunVerify(Context& ctx, const std::string& image);
int RunInfo(Context& ctx, const std::string& image);
int RunSplit(Context& ctx, const std::string& image, const std::string& folder);
int RunGenPartition(Context& ctx, const std::string& ini, const std::string& output);
int RunClassify(Context& ctx, const std::vector<std::string>& files);

// The options every device command shares (the station included). A new common option goes
// here and into main's addDeviceOptions.
struct DeviceOptions {
    // > 0 bounds every wait for a device port (the station's --timeout, per unit).
    int waitSeconds = 0;
    // USB port paths (1-1.2) served; a single-device command takes at most one.
    std::vector<std::string> ports;
    std::string recordsPath;        // download, erase, nvbackup, station: JSON Lines records
    bool fastReplies = false;       // the fast reply mode, whatever CommEnv.ini says
    bool verifyAfterWrite = false;  // download, station: the written ranges are read back
};

// The device commands. Ctrl-C is the stop request.
int RunDownload(Context& ctx, const std::vector<std::string>& files, const DeviceOptions& device);
int RunUpload(Context& ctx, const std::vector<std::string>& files, const std::string& partition,
              std::uint32_t offset, std::uint32_t length, const std::string& output,
              const DeviceOptions& device);
// The one-key NV backup into folder, with the checked entries of config/NVBackup.ini.
int RunNvBackup(Context& ctx, const std::vector<std::string>& files, const std::string& folder,
                const DeviceOptions& device);
int RunErase(Context& ctx, const std::vector<std::string>& files,
             const std::vector<std::string>& partitions, bool all, const DeviceOptions& device);
// what: plat, nv, num or boot; the device's answer goes to standard output.
int RunGetInfo(Context& ctx, const std::vector<std::string>& files, const std::string& what,
               const DeviceOptions& device);
// The production line: flashes every device that appears (count: until that many units have
// ended; 0: until Ctrl-C). Exit 0 only when every unit succeeded (and count were done).
int RunStation(Context& ctx, const std::vector<std::string>& files, const DeviceOptions& device,
               int count, const std::string& logDir, std::optional<bool> answer);

// How many of erase's leading arguments are partition names: those that name a partition of
// the table that the other arguments carry (a combined image or a partition table file),
// letter case ignored, whatever files the current folder holds; and those that do not look
// like paths.
std::size_t ErasePartitionArgs(const std::vector<std::string>& args);

// A number written in decimal or, with 0x, in hexadecimal (hexOnly: hexadecimal with or
// without 0x); nullopt for anything else or a value above 32 bits.
std::optional<std::uint32_t> ParseCliNumber(std::string_view text, bool hexOnly);

}  // namespace vz::cli
