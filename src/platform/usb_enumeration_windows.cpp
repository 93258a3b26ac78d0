// Windows: the attached USB serial ports come from SetupAPI (the Ports device class, present
// devices only). A device root other than "/" names a test device tree in the layout the
// simulated device writes (<root>/sys/bus/usb/devices/<device>/idVendor, idProduct and
// <device>/<interface>/tty/<port>/), since wine lists no USB devices and tests need their own.
// There the system's port name is the text of the file PortName in the port folder (as in the
// device's registry key) or the folder's own name when that is COMn (any letter case; such a
// tree is made on Linux, where the name is allowed); any other port is the node
// <root>/dev/<port>, as on Linux.
#include <windows.h>
// windows.h first: setupapi.h builds on its types.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/usb_enumeration.h"
#include "platform/windows_text.h"

namespace vz::platform {
namespace {

namespace fs = std::filesystem;

// GUID_DEVCLASS_PORTS: serial and parallel ports.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

fs::path PathOf(const std::string& utf8) {
    return fs::path(Widen(utf8));
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "COM7" for a name COMn of the test tree; empty for any other name.
std::string ComPortName(const std::string& name) {
    const std::string upper = Upper(name);
    if (upper.size() < 4 || upper.size() > 6 || upper.compare(0, 3, "COM") != 0) return {};
    if (upper.find_first_not_of("0123456789", 3) != std::string::npos || upper[3] == '0') return {};
    return upper;
}

// The four hexadecimal digits after key ("VID_", "PID_") in a hardware id; empty when absent.
std::string IdAfter(const std::wstring& hardwareId, const wchar_t* key) {
    std::wstring upper = hardwareId;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    const auto at = upper.find(key);
    if (at == std::wstring::npos || at + 8 > upper.size()) return {};
    const std::wstring digits = upper.substr(at + 4, 4);
    if (digits.find_first_not_of(L"0123456789ABCDEF") != std::wstring::npos) return {};
    return Narrow(digits);
}

std::wstring RegistryProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, nullptr, 0, &size);
    if (size == 0 || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (::SetupDiGetDeviceRegistryPropertyW(
            set, &info, property, &type, reinterpret_cast<BYTE*>(value.data()),
            static_cast<DWORD>(value.size() * sizeof(wchar_t)), nullptr) == 0) {
        return {};
    }
    // Text up to the first NUL: the first entry of a list.
    return value.substr(0, value.find(L'\0'));
}

std::wstring PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t buffer[260] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const LONG rc = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                       reinterpret_cast<BYTE*>(buffer), &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
    return buffer;
}

std::vector<UsbSerialDevice> SystemDevices() {
    std::vector<UsbSerialDevice> devices;
    const HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return devices;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info) != 0; ++i) {
        const std::wstring hardwareId = RegistryProperty(set, info, SPDRP_HARDWAREID);
        const std::string vendor = IdAfter(hardwareId, L"VID_");
        const std::string product = IdAfter(hardwareId, L"PID_");
        if (vendor.empty() || product.empty()) continue;
        const std::wstring port = PortNameOf(set, info);
        if (port.empty()) continue;
        // The location path stays the same for a socket across re-enumerations, which binds a
        // session to the place the device is plugged in; the instance id where it is unknown.
        std::wstring place = RegistryProperty(set, info, SPDRP_LOCATION_PATHS);
        if (place.empty()) {
            wchar_t id[512] = {};
            if (::SetupDiGetDeviceInstanceIdW(set, &info, id, 511, nullptr) != 0) place = id;
        }
        devices.push_back({Narrow(place), vendor, product, Narrow(port), "//./" + Narrow(port),
                           Narrow(RegistryProperty(set, info, SPDRP_SERVICE))});
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return devices;
}

std::string ReadAttribute(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line.substr(0, 256);
}

bool IsFolderEntry(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec) && !ec;
}

std::vector<fs::path> SortedFolders(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsFolderEntry(*it)) entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

struct TreePort {
    std::string name;  // the port folder's name
    std::string com;   // the system's port name, empty for a node below dev
    bool operator<(const TreePort& other) const { return name < other.name; }
    bool operator==(const TreePort& other) const { return name == other.name; }
};

TreePort PortOf(const fs::path& folder) {
    const std::string name = Narrow(folder.filename().wstring());
    std::string com = ComPortName(ReadAttribute(folder / "PortName"));
    if (com.empty()) com = ComPortName(name);
    return {name, com};
}

// Port folders of one device: <interface>/tty/<port>/ or <interface>/<port>/ (names that begin
// with "tty" or are COMn). A child device (a folder with its own idVendor) is not entered.
void FindPorts(const fs::path& device, std::vector<TreePort>& ports) {
    for (const fs::path& iface : SortedFolders(device)) {
        if (Exists(iface / "idVendor")) continue;
        for (const fs::path& entry : SortedFolders(iface)) {
            const std::string name = Narrow(entry.filename().wstring());
            if (name == "tty") {
                for (const fs::path& tty : SortedFolders(entry)) ports.push_back(PortOf(tty));
            } else if (name.rfind("tty", 0) == 0 || !ComPortName(name).empty()) {
                ports.push_back(PortOf(entry));
            }
        }
    }
}

std::vector<UsbSerialDevice> TreeDevices(const std::string& deviceRoot) {
    std::vector<UsbSerialDevice> devices;
    std::string root = deviceRoot;
    while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
    for (const fs::path& device : SortedFolders(PathOf(root) / "sys/bus/usb/devices")) {
        const std::string vendor = ReadAttribute(device / "idVendor");
        const std::string product = ReadAttribute(device / "idProduct");
        if (vendor.empty() || product.empty()) continue;
        std::vector<TreePort> ports;
        FindPorts(device, ports);
        std::sort(ports.begin(), ports.end());
        ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
        for (const TreePort& port : ports) {
            const bool system = !port.com.empty();
            std::string path = system ? "//./" + port.com : root + "/dev/" + port.name;
            if (!system && !Exists(PathOf(path))) continue;
            devices.push_back({Narrow(device.filename().wstring()),
                               vendor,
                               product,
                               system ? port.com : port.name,
                               std::move(path),
                               {}});
        }
    }
    return devices;
}

}  // namespace

std::string DeviceRoot() {
    const char* root = std::getenv("VEZODEVIRU_DEVICE_ROOT");
    return root && *root ? std::string(root) : std::string("/");
}

std::vector<UsbSerialDevice> EnumerateUsbSerialDevices(const std::string& deviceRoot) {
    if (deviceRoot.empty() || deviceRoot == "/") {
        std::vector<UsbSerialDevice> devices = SystemDevices();
        std::stable_sort(devices.begin(), devices.end(),
                         [](const auto& a, const auto& b) { return a.deviceName < b.deviceName; });
        return devices;
    }
    return TreeDevices(deviceRoot);
}

}  // namespace vz::platform
