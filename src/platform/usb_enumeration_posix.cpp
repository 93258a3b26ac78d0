/*
 * Walks the USB device folders of a sysfs tree below a given root and turns each serial port it
 * finds into a record. For each device folder with readable ids, a depth-limited search gathers
 * tty names together with the interface folder they lie under. The names are then sorted, freed of
 * duplicates and kept only if a matching node exists below dev. File system errors don't throw
 * here: an unreadable folder or attribute counts as empty or absent.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/usb_enumeration.h"

namespace vz::platform {
namespace {

namespace fs = std::filesystem;

// <device>/<interface>/tty/ttyACM0 is the deepest layout a port takes.
constexpr int kMaxDepth = 3;

std::string Trimmed(std::string text) {
    // The range from tab to carriage return also covers newline, vertical tab and form feed,
    // whatever the locale.
    const auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && space(static_cast<unsigned char>(text[first]))) ++first;
    return text.substr(first);
}

// The first line of a small attribute file; empty when it cannot be read.
std::string ReadAttribute(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    return Trimmed(line.substr(0, 256));
}

// Follows symbolic links, so a link to a folder counts; an entry that can't be queried does not.
bool IsDirectory(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec) && !ec;
}

// Symbolic links below a device folder lead back up the tree (driver, subsystem, port), so
// only real folders are entered.
bool IsRealDirectory(const fs::directory_entry& entry) {
    std::error_code ec;
    return !entry.is_symlink(ec) && !ec && IsDirectory(entry);
}

std::vector<fs::directory_entry> SortedEntries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // A failed open or step ends the loop, and the entries read so far are kept.
    while (!ec && it != end) {
        entries.push_back(*it);
        it.increment(ec);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    return entries;
}

struct TtyFound {
    std::string name;
    fs::path interfaceFolder;
};

// Depth is 1 for the direct children of the device folder and grows by one per level;
// interfaceFolder is unused at depth 1.
void FindTtys(const fs::path& folder, const fs::path& interfaceFolder, int depth,
              std::vector<TtyFound>& found) {
    for (const auto& entry : SortedEntries(folder)) {
        if (!IsRealDirectory(entry)) continue;
        const std::string name = entry.path().filename().string();
        // The first level below the device fixes the interface for everything deeper: for
        // 1-1/1-1:1.0/tty/ttyACM0 it stays 1-1:1.0.
        const fs::path iface = depth == 1 ? entry.path() : interfaceFolder;
        // Must come before the prefix test below, which the bare name "tty" would also pass and so
        // be listed as a port.
        if (name == "tty") {
            if (depth >= kMaxDepth) continue;
            for (const auto& tty : SortedEntries(entry.path())) {
                if (IsDirectory(tty)) found.push_back({tty.path().filename().string(), iface});
            }
            continue;
        }
        if (name.rfind("tty", 0) == 0) {
            found.push_back({name, iface});
            continue;
        }
        if (depth >= kMaxDepth) continue;
        // A hub's child device is listed on its own; its ports are not the hub's.
        std::error_code ec;
        if (fs::exists(entry.path() / "idVendor", ec)) continue;
        FindTtys(entry.path(), iface, depth + 1, found);
    }
}

std::string DriverOf(const fs::path& interfaceFolder) {
    std::error_code ec;
    // Reads the link without following it; a target ending in drivers/cdc_acm gives "cdc_acm".
    const fs::path target = fs::read_symlink(interfaceFolder / "driver", ec);
    return ec ? std::string() : target.filename().string();
}

std::string DevicePath(const std::string& deviceRoot, const std::string& ttyName) {
    // Root "/" becomes empty here, so ttyACM0 gives /dev/ttyACM0 without a double slash.
    std::string root = deviceRoot;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root + "/dev/" + ttyName;
}

}  // namespace

std::string DeviceRoot() {
    const char* root = std::getenv("VEZODEVIRU_DEVICE_ROOT");
    // A variable that is set but empty counts as unset.
    return root && *root ? std::string(root) : std::string("/");
}

std::vector<UsbSerialDevice> EnumerateUsbSerialDevices(const std::string& deviceRoot) {
    std::vector<UsbSerialDevice> devices;
    const fs::path devicesFolder = fs::path(deviceRoot) / "sys/bus/usb/devices";
    for (const auto& entry : SortedEntries(devicesFolder)) {
        // The entries are symbolic links into the device tree on a real system.
        if (!IsDirectory(entry)) continue;
        const std::string vendor = ReadAttribute(entry.path() / "idVendor");
        const std::string product = ReadAttribute(entry.path() / "idProduct");
        // Interface entries such as 1-1:1.0 stand beside the devices in this folder but have no
        // ids of their own, so they drop out here.
        if (vendor.empty() || product.empty()) continue;

        std::vector<TtyFound> ttys;
        FindTtys(entry.path(), {}, 1, ttys);
        // Sorting gives the promised port order and puts equal names side by side, which
        // std::unique needs.
        std::sort(ttys.begin(), ttys.end(),
                  [](const TtyFound& a, const TtyFound& b) { return a.name < b.name; });
        ttys.erase(
            std::unique(ttys.begin(), ttys.end(),
                        [](const TtyFound& a, const TtyFound& b) { return a.name == b.name; }),
            ttys.end());
        for (const auto& tty : ttys) {
            std::string portPath = DevicePath(deviceRoot, tty.name);
            std::error_code ec;
            // A port listed in the device tree but without a node can't be opened, so it is left
            // out.
            if (!fs::exists(portPath, ec)) continue;
            devices.push_back({entry.path().filename().string(), vendor, product, tty.name,
                               std::move(portPath), DriverOf(tty.interfaceFolder)});
        }
    }
    return devices;
}

}  // namespace vz::platform
