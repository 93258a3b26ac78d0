#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

// A simulated KT48 device: the device side of the boot ROM stage protocol and of the TBoot
// command protocol over pseudo-terminals that are registered below a device root in the sysfs
// layout the host's discovery walks:
//   <root>/sys/bus/usb/devices/<deviceName>/idVendor, idProduct
//   <root>/sys/bus/usb/devices/<deviceName>/<deviceName>:1.0/tty/ttyACM<n>/
//   <root>/dev/ttyACM<n> -> the pty slave (/dev/pts/N)
// Every phase (boot ROM, TLoader, TBoot) comes up as a new tty. When the host closes a port
// and the phase goes on (for example a later session that finds TBoot running), the port is
// offered again under the same tty name, starting the phase's protocol afresh; where the
// exclusive flag of the old pty would refuse an unprivileged host, that is a fresh pty, as a
// real ttyACM is fresh at every open.
namespace vz::sim {

enum class Phase { BootRom, TLoader, TBoot, Off };

// "boot ROM", "TLoader", "TBoot", "off"
const char* PhaseName(Phase phase);

// The loader-stage steps that have a reply byte.
enum class StageStep { Sync, Length, Image, AddressAgain };

// A fault in the boot ROM or TLoader phase.
struct StageFault {
    Phase phase = Phase::BootRom;  // BootRom or TLoader
    StageStep step = StageStep::Sync;
    std::optional<std::uint8_t> reply;  // nullopt: no reply at all; else this byte instead
    int occurrence = 1;                 // the n-th time the step is reached; 0: every time
};

// The units the TBoot side receives.
enum class Command {
    Sync,             // the byte 0x5A
    SetPartitions,    // "set partitions %X"
    PartitionTable,   // the table bytes that follow
    EraseAuto,        // "erase auto"
    EraseAll,         // "erase all"
    Erase,            // "erase <name>"
    Write,            // "compat_write ..."
    Data,             // one data packet of a write
    ValidSpaceQuery,  // "part_valid_space_query <name>"
    Read,             // "compat_read ..."
    UploadAck,        // "OKAY" that asks for the next upload packet
    GetVar,           // "getvar <name>"
    Reboot,           // "reboot"
};

// A fault in the TBoot phase. A replaced reply leaves the device state as if the command had
// failed on the device: nothing is erased, written, adopted or started.
struct CommandFault {
    Command command = Command::Sync;
    // nullopt: no reply at all. Else sent instead of the normal reply (lower-cased and
    // terminated like every text reply; for Sync the bytes go out raw, e.g. "\xA5").
    std::optional<std::string> reply;
    int occurrence = 1;  // the n-th such command; 0: every time
};

// The device vanishes (unregisters, closes its pty) once this many payload bytes of a
// transfer have arrived in the given phase: loader image bytes in BootRom/TLoader, data bytes
// of one compat_write (CRC bytes not counted) in TBoot. Afterwards the device is Off.
struct DisconnectFault {
    Phase phase = Phase::TBoot;
    std::uint64_t afterBytes = 0;
};

// Applies to the re-enumeration into the given phase.
struct EnumerationFault {
    Phase into = Phase::TLoader;
    int extraDelayMs = 0;
    bool never = false;  // the device stays unregistered (Off)
};

struct Faults {
    std::vector<StageFault> stage;
    std::vector<CommandFault> commands;
    // Upload faults apply to every compat_read; packets are counted from 1 within one read.
    std::optional<int> corruptUploadCrcPacket;
    struct ShortPacket {
        int packet = 1;
        std::uint32_t length = 0;  // data bytes sent instead of the announced size (CRC fits)
    };
    std::optional<ShortPacket> shortUploadPacket;
    bool lowerCaseReplies = false;
    // Every text reply goes out in two pieces: its first firstBytes bytes, then the rest
    // pauseMs later, as a device does that pauses inside its replies.
    struct SplitReplies {
        int pauseMs = 100;
        std::size_t firstBytes = 2;
    };
    std::optional<SplitReplies> splitReplies;
    // Flash that keeps one byte wrong: every write that covers this offset of the partition
    // stores that byte inverted, and the device answers as if all went well.
    struct WrongStoredByte {
        std::string partition;
        std::uint64_t offset = 0;
    };
    std::optional<WrongStoredByte> wrongStoredByte;
    std::optional<DisconnectFault> disconnect;
    // The device vanishes once it has sent this many data bytes of one compat_read (CRC
    // bytes not counted), in the middle of a packet.
    std::optional<std::uint64_t> disconnectInUpload;
    // "reboot" is answered but the board goes on running TBoot, as one whose reset line does
    // not work: the next session finds TBoot where it expects the boot ROM.
    bool keepRunningTBoot = false;
    std::optional<EnumerationFault> enumeration;
};

struct DeviceOptions {
    std::string deviceRoot;  // required: the folder that plays "/" for the host
    // pid.codes' id for testing only: no product ships with it, so a PID_LIST that names the
    // simulator matches no board that happens to be plugged in.
    std::string vendorId = "1209";
    std::string productId = "0001";
    std::string deviceName = "1-1";
    // Port names are this prefix and a number. A Windows host under wine takes "com1" (ports
    // com10, com11, ...) with <root>/dev linked to the wine prefix's dosdevices folder.
    std::string ttyPrefix = "ttyACM";
    int enumerationDelayMs = 200;
    Phase startPhase = Phase::BootRom;  // TBoot: as if a previous session had loaded it

    std::uint32_t packetSize = 0x100000;  // write packet size announced after compat_write
    bool crc = true;                      // DATACRC (packets carry a CRC-32) or DATA
    std::uint32_t uploadPacketSize = 0x10000;
    bool uploadCrc = true;

    // The table the device holds before any "set partitions" (empty: none; the first table
    // received is then accepted). The flash model follows the table the device holds.
    Bytes initialPartitionTable;
    // part_valid_space_query answers per partition name (letter case ignored); the partition
    // size where no entry is given.
    std::map<std::string, std::uint32_t> validSpace;
    // getvar answers: "OKAY <value>".
    std::map<std::string, std::string> variables = {
        {"plat", "KT48"}, {"nv", "NV0001"}, {"num", "0123456789ABCDEF"}, {"boot", "TBOOT1.0"}};

    bool rebootToBootRom = false;             // after "reboot": Off, or a fresh boot ROM phase
    bool nulTerminatedReplies = true;         // text replies end with a NUL byte, as the host's
                                              // receive capacities (longest reply + 1) expect
    std::uint32_t maxLoaderSize = 16u << 20;  // a larger announced length is refused
    int hostCloseGraceMs = 2000;  // after the last byte of a phase: wait this long at most
                                  // for the host to close before the pty is closed

    // Non-empty: the flash is loaded from this folder by Start (when it holds a
    // partition.bin) and saved there after every completed write, erase and table change.
    std::string flashDir;

    Faults faults;

    // Called on the device thread, without the device's lock held, for every log entry and
    // every phase change ("phase TBoot on <root>/dev/ttyACM2").
    std::function<void(const std::string&)> onEvent;
};

// A loader image the device received in a stage.
struct ReceivedLoader {
    Phase phase = Phase::BootRom;  // the phase that received it
    std::uint32_t address = 0;
    std::uint32_t addressAgain = 0;
    Bytes image;
};

class SimulatedDevice {
  public:
    explicit SimulatedDevice(DeviceOptions options);
    ~SimulatedDevice();  // Stop()
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    // Registers the first phase and starts the device thread. False (with the reason in
    // LastError) when the root is missing or the pty or the sysfs entries cannot be made.
    bool Start();
    // Unregisters, closes the pty and joins the thread. Safe to call more than once.
    void Stop();
    std::string LastError() const;

    // Changes when the next phase's port is registered (or to Off).
    Phase phase() const;
    bool WaitForPhase(Phase phase, std::chrono::milliseconds timeout) const;
    // The registered port ("<root>/dev/ttyACM<n>"), empty while none is registered.
    std::string PortPath() const;

    void SetFaults(Faults faults);
    // The unit a fault text names ("getvar", "upload-ack"); nullopt for a name it does not know.
    static std::optional<Command> CommandNamed(std::string_view name);

    // Each entry "<phase name>: <what arrived>": text commands as received (without the
    // NUL), binary units described: "sync", "0x7A", "address 0x00020000",
    // "length 0x00001000", "image 4096 bytes", "0x8A", "address again 0x00020000",
    // "table 4096 bytes", "data 65536 bytes". Device-side remarks (refusals, CRC
    // mismatches, faults applied) are entries starting with "! ".
    std::vector<std::string> Log() const;
    void ClearLog();

    std::vector<ReceivedLoader> Loaders() const;
    bool Rebooted() const;  // a "reboot" arrived
    int RebootCount() const;

    Bytes PartitionTable() const;  // the table the device holds (empty: none)
    std::vector<std::string> PartitionNames() const;
    // The whole partition (erased bytes are 0xFF); nullopt for an unknown name. Letter case
    // of the name is ignored.
    std::optional<Bytes> PartitionContents(const std::string& name) const;
    // Writes bytes at the start of the partition (the rest is left as it is); false when the
    // name is unknown or the bytes do not fit.
    bool SetPartitionContents(const std::string& name, const Bytes& bytes);
    // Replaces the held table and erases the flash; false for a table that is not valid.
    bool SetPartitionTable(const Bytes& table);

    // One file per partition (<name>.bin, up to its last byte that is not erased) and
    // partition.bin with the held table. Names that are not plain file names are escaped.
    bool SaveFlash(const std::string& folder) const;
    bool LoadFlash(const std::string& folder);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether a partition table is valid to the device: 1 to 101 entries inside the bytes and the
// XOR checksum at offset 28 matching the entry area.
bool PartitionTableValid(ByteSpan table);

}  // namespace vz::sim
