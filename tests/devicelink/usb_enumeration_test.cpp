/*
 * Checks the discovery of USB serial ports against a fake device tree built in a temporary folder,
 * so that no real hardware is needed. FakeDeviceTree writes device folders, interface folders and
 * nodes below a root, and each discovery test then passes that root to EnumerateUsbSerialDevices
 * and compares what comes back. A port is expected in the result when its device has identity
 * files, an interface with a tty, and a node under dev, so a test has to add all of these before
 * it enumerates. The last test also covers DeviceRoot, which reads the process environment.
 */
#include "platform/usb_enumeration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace vz::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A device tree below a test root, laid out as sysfs and /dev lay it out.
class FakeDeviceTree {
  public:
    explicit FakeDeviceTree(const std::string& root) : root_(root) {
        fs::create_directories(Devices());
        fs::create_directories(root_ / "dev");
        fs::create_directories(root_ / "sys/bus/usb/drivers/cdc_acm");
    }

    fs::path Devices() const { return root_ / "sys/bus/usb/devices"; }

    // A device folder with its identity files; an empty text leaves that file out.
    fs::path AddDeviceAt(const fs::path& folder, const std::string& vendor,
                         const std::string& product) {
        fs::create_directories(folder);
        // The newline imitates how sysfs ends its attribute files, so the code under test has to
        // trim it before the ids can equal the expected text.
        if (!vendor.empty()) test::WriteFile((folder / "idVendor").string(), vendor + "\n");
        if (!product.empty()) test::WriteFile((folder / "idProduct").string(), product + "\n");
        return folder;
    }
    fs::path AddDevice(const std::string& name, const std::string& vendor,
                       const std::string& product) {
        return AddDeviceAt(Devices() / name, vendor, product);
    }

    // <interface>/tty/<tty>, as cdc_acm shows its ports.
    void AddClassTty(const fs::path& device, const std::string& iface, const std::string& tty) {
        fs::create_directories(device / iface / "tty" / tty);
        // The error code overload keeps a failed link from throwing. The target's last path part,
        // cdc_acm, is what the first test expects as the driver name.
        std::error_code ec;
        fs::create_directory_symlink(root_ / "sys/bus/usb/drivers/cdc_acm",
                                     device / iface / "driver", ec);
    }
    // <interface>/ttyUSB0, as usb-serial shows them (with the class folder inside).
    void AddSerialTty(const fs::path& device, const std::string& iface, const std::string& tty) {
        // For ttyUSB0 this makes <interface>/ttyUSB0/tty/ttyUSB0, so the port name occurs twice in
        // the path while one port is expected.
        fs::create_directories(device / iface / tty / "tty" / tty);
    }

    // An empty regular file stands in for the character device; the enumeration is expected to
    // accept it as a node.
    void AddNode(const std::string& tty) { test::WriteFile((root_ / "dev" / tty).string(), ""); }

  private:
    fs::path root_;
};

// Flattens each device to "name tty", such as "1-3 ttyUSB0", so that a single comparison covers
// the content, the count and the order.
std::vector<std::string> Ports(const std::vector<UsbSerialDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.deviceName + " " + d.ttyName);
    return out;
}

TEST(UsbEnumerationTest, FindsPortsOfBothLayoutsInSortedOrder) {
    TempDir dir;
    FakeDeviceTree tree(dir.path());
    const auto acm = tree.AddDevice("2-1", "1a2b", "00C3");
    tree.AddClassTty(acm, "2-1:1.0", "ttyACM0");
    // The stray spaces around both ids are deliberate: the result must hold "0403" and "6001"
    // without them.
    const auto serial = tree.AddDevice("1-3", " 0403", "6001 ");
    tree.AddSerialTty(serial, "1-3:1.0", "ttyUSB0");
    const auto twoPorts = tree.AddDevice("1-10", "aaaa", "bbbb");
    // Interface 1.2 is added before 1.0, yet ttyACM1 must come first. Device names sort as text,
    // which puts "1-10" before "1-3" because '1' is less than '3' in the third place.
    tree.AddClassTty(twoPorts, "1-10:1.2", "ttyACM2");
    tree.AddClassTty(twoPorts, "1-10:1.0", "ttyACM1");
    for (const char* tty : {"ttyACM0", "ttyACM1", "ttyACM2", "ttyUSB0"}) tree.AddNode(tty);

    const auto devices = EnumerateUsbSerialDevices(dir.path());
    EXPECT_EQ(Ports(devices), (std::vector<std::string>{"1-10 ttyACM1", "1-10 ttyACM2",
                                                        "1-3 ttyUSB0", "2-1 ttyACM0"}));
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[2].vendorId, "0403");
    EXPECT_EQ(devices[2].productId, "6001");
    EXPECT_EQ(devices[2].portPath, dir.path() + "/dev/ttyUSB0");
    EXPECT_EQ(devices[3].vendorId, "1a2b");
    EXPECT_EQ(devices[3].productId, "00C3");
    EXPECT_EQ(devices[3].driver, "cdc_acm");
}

TEST(UsbEnumerationTest, SkipsDevicesWithoutIdentityPortOrNode) {
    TempDir dir;
    FakeDeviceTree tree(dir.path());
    tree.AddClassTty(tree.AddDevice("1-1", "1111", ""), "1-1:1.0", "ttyACM0");
    tree.AddClassTty(tree.AddDevice("1-2", "", "2222"), "1-2:1.0", "ttyACM1");
    tree.AddDevice("1-3", "3333", "3333");                                          // no port
    tree.AddClassTty(tree.AddDevice("1-4", "4444", "4444"), "1-4:1.0", "ttyACM4");  // no node
    // This folder lies beside 1-4 and not inside it, as sysfs lists interfaces next to their
    // devices.
    fs::create_directories(tree.Devices() / "1-4:1.0");  // interface entries have no identity
    tree.AddClassTty(tree.AddDevice("1-5", "5555", "5555"), "1-5:1.0", "ttyACM5");
    for (const char* tty : {"ttyACM0", "ttyACM1", "ttyACM5"}) tree.AddNode(tty);

    EXPECT_EQ(Ports(EnumerateUsbSerialDevices(dir.path())),
              std::vector<std::string>{"1-5 ttyACM5"});
    // A root that does not exist gives an empty list and no exception.
    EXPECT_TRUE(EnumerateUsbSerialDevices(dir.File("nothing-here")).empty());
}

TEST(UsbEnumerationTest, WalksLinkedDeviceFoldersWithoutFollowingLoops) {
    TempDir dir;
    FakeDeviceTree tree(dir.path());
    // As in sysfs: the listed entries link into the device tree, the device folders link back
    // up, and a hub holds its child device's folder.
    const fs::path real = fs::path(dir.path()) / "sys/devices/pci0000:00/usb3";
    // The hub has an identity but no port of its own. Its folder contains the child's, so a search
    // that went down into child devices would report ttyACM7 for 3-1 as well.
    const auto hub = tree.AddDeviceAt(real / "3-1", "05e3", "0610");
    const auto child = tree.AddDeviceAt(hub / "3-1.2", "1a2b", "00c3");
    tree.AddClassTty(child, "3-1.2:1.0", "ttyACM7");
    // Links back to usb3, an ancestor of this very folder; a walk that followed it would come
    // round to the same place again.
    fs::create_directory_symlink(real, child / "3-1.2:1.0" / "subsystem");
    fs::create_directory_symlink(real, hub / "port");
    fs::create_directory_symlink(hub, tree.Devices() / "3-1");
    fs::create_directory_symlink(child, tree.Devices() / "3-1.2");
    tree.AddNode("ttyACM7");

    const auto devices = EnumerateUsbSerialDevices(dir.path());
    EXPECT_EQ(Ports(devices), std::vector<std::string>{"3-1.2 ttyACM7"});
}

TEST(UsbEnumerationTest, DeviceRootComesFromTheEnvironment) {
    const char* saved = std::getenv("VEZODEVIRU_DEVICE_ROOT");
    // The value is copied before the environment changes, since the pointer from getenv may not
    // outlive setenv or unsetenv.
    const std::string keep = saved ? saved : "";
    unsetenv("VEZODEVIRU_DEVICE_ROOT");
    EXPECT_EQ(DeviceRoot(), "/");
    setenv("VEZODEVIRU_DEVICE_ROOT", "", 1);
    EXPECT_EQ(DeviceRoot(), "/");
    setenv("VEZODEVIRU_DEVICE_ROOT", "/tmp/devices", 1);
    EXPECT_EQ(DeviceRoot(), "/tmp/devices");
    // Unset and set are restored differently, so later tests in the same process see the
    // environment as it was.
    if (saved) {
        setenv("VEZODEVIRU_DEVICE_ROOT", keep.c_str(), 1);
    } else {
        unsetenv("VEZODEVIRU_DEVICE_ROOT");
    }

    // A root with a trailing separator gives the same port path as one without.
    TempDir dir;
    FakeDeviceTree tree(dir.path());
    tree.AddClassTty(tree.AddDevice("1-1", "1111", "2222"), "1-1:1.0", "ttyACM0");
    tree.AddNode("ttyACM0");
    const auto devices = EnumerateUsbSerialDevices(dir.path() + "/");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].portPath, dir.path() + "/dev/ttyACM0");
}

}  // namespace
}  // namespace vz::platform
