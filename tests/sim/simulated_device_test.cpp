/*
 * Tests the simulated device inside the test process, with a RawClient as the host on the tty that
 * the device shows below a temporary root. A device test sets options, starts the device,
 * connects, exchanges bytes and then compares the replies as well as the device's own account of
 * its phase, table and partition contents. A device started in BootRom moves on to TLoader and
 * then TBoot, one successful Stage call for each move, and its port changes on the way, so the
 * test has to close, wait for the phase and connect again. The last tests cover the texts that
 * describe faults.
 */
#include "simulated_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "common/text.h"
#include "fault_text.h"
#include "formats/checksum.h"
#include "raw_client.h"
#include "support/temp_dir.h"

namespace vz::sim {
namespace {

namespace fs = std::filesystem;
using test::RawClient;
using test::TempDir;
using namespace std::chrono_literals;

// One table entry before MakeTable turns it into 40 bytes. The name has 16 bytes there before the
// next field begins.
struct Part {
    std::string name;
    std::uint32_t addr;
    std::uint32_t size;
};

// Builds a 4096-byte table: the entry count at 24, the checksum at 28, and the entries from 32 on,
// 40 bytes each, so the second starts at 72. There is room for 101 entries (32 + 101 * 40 = 4072);
// more would write past the end.
Bytes MakeTable(const std::vector<Part>& parts) {
    Bytes t(4096, 0);
    StoreLE32(t.data(), 0x54424C45);
    StoreLE32(t.data() + 24, static_cast<std::uint32_t>(parts.size()));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::uint8_t* e = t.data() + 32 + 40 * i;
        std::copy(parts[i].name.begin(), parts[i].name.end(), e);
        std::copy_n("raw", 3, e + 16);
        StoreLE32(e + 32, parts[i].addr);
        StoreLE32(e + 36, parts[i].size);
    }
    // Covers the entries in use, not the header or the zeros behind them, and so comes after the
    // loop. For the two entries of kParts that is 80 bytes.
    StoreLE32(t.data() + 28, Xor32(ByteSpan(t).subspan(32, 40 * parts.size())));
    return t;
}

// The layout most easily varied by the table tests: nvro ends at 0x1000, where imagefs begins, and
// imagefs ends at 0x11000.
const std::vector<Part> kParts = {{"nvro", 0, 0x1000}, {"imagefs", 0x1000, 0x10000}};

// The loader stages take address and length with the high byte first, unlike the tables and CRCs,
// which are little-endian.
Bytes Be32(std::uint32_t v) {
    Bytes b(4);
    StoreBE32(b.data(), v);
    return b;
}

// A packet as it travels when CRCs are on: the CRC is taken over the data alone and appended low
// byte first, so 0x50 bytes of data become 0x54.
Bytes WithCrc(Bytes data) {
    std::uint8_t crc[4];
    StoreLE32(crc, Crc32(data));
    data.insert(data.end(), crc, crc + 4);
    return data;
}

// Steps by 7 and wraps at 256: seed 9 gives 9, 16, 23. As 7 is odd, no value repeats within 256
// bytes, so a byte lost or shifted shows in a comparison.
Bytes Pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

std::string Slurp(const fs::path& path) {
    auto bytes = test::ReadFile(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// The members are destroyed from the last to the first: the client closes its port, then the
// device goes, and the directory both work in goes last.
class SimTest : public ::testing::Test {
  protected:
    DeviceOptions Options() const {
        DeviceOptions o;
        o.deviceRoot = root_.path();
        o.enumerationDelayMs = 20;
        o.hostCloseGraceMs = 1000;
        return o;
    }

    void StartDevice(DeviceOptions o) {
        device_ = std::make_unique<SimulatedDevice>(std::move(o));
        ASSERT_TRUE(device_->Start()) << device_->LastError();
    }

    // Starts a TBoot-phase device holding kParts and connects to it.
    void StartTBoot(DeviceOptions o) {
        o.startPhase = Phase::TBoot;
        // An empty table is replaced by kParts here. A test that wants a device without a table
        // has to set the phase and call StartDevice itself.
        if (o.initialPartitionTable.empty()) o.initialPartitionTable = MakeTable(kParts);
        StartDevice(std::move(o));
        Connect();
    }

    // After a phase change, notThis should name the port just left; otherwise the wait may find
    // the old tty while it is still there.
    void Connect(const std::string& notThis = {}) {
        std::string port = test::WaitForPort(root_.path(), "1-1", 3000, notThis);
        ASSERT_FALSE(port.empty());
        ASSERT_TRUE(client_.Open(port)) << port;
    }

    // One loader stage; the reply to each of the four steps that have one (empty: none).
    std::vector<Bytes> Stage(std::uint32_t address, const Bytes& image, int lastReadDelayMs = 0) {
        std::vector<Bytes> replies;
        // Sends one step and waits up to 300 ms for a one-byte reply. Silence is recorded as an
        // empty entry and the later steps are still sent, so the result has four entries whatever
        // the device does.
        auto step = [&](const Bytes& bytes) {
            client_.Write(bytes);
            // Three replies so far means the fourth step was just sent. Waiting before the read
            // lets the device leave the phase first, which tests that its last reply can still be
            // read.
            if (replies.size() == 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(lastReadDelayMs));
            replies.push_back(client_.Read(1, 300));
        };
        step({0x5A});
        // The device answers neither this byte nor the address, so both are written outside
        // step(); the next reply belongs to the length.
        client_.Write(Bytes{0x7A});
        client_.Write(Be32(address));
        step(Be32(static_cast<std::uint32_t>(image.size())));
        step(image);
        // The last step repeats the address behind 0x8A in a single write: for 0x20000 the bytes
        // are 8A 00 02 00 00.
        Bytes again = Be32(address);
        again.insert(again.begin(), 0x8A);
        step(again);
        return replies;
    }

    // For commands that have a text reply. One without would use up ReadText's two seconds and
    // give an empty string, so tests send those with Command directly.
    std::string Ask(std::string_view command) {
        EXPECT_TRUE(client_.Command(command));
        return client_.ReadText();
    }

    // The length is announced in hex, "set partitions 1000" for a table of 4096 bytes, and the
    // table follows only after the device has said it is ready. The result is the device's verdict
    // on the table.
    std::string SendTable(const Bytes& table) {
        EXPECT_EQ(Ask(Format("set partitions %X", static_cast<unsigned>(table.size()))),
                  "OKAY RECV_TABLES");
        client_.Write(table);
        return client_.ReadText();
    }

    TempDir root_;
    std::unique_ptr<SimulatedDevice> device_;
    RawClient client_;
};

// The answers to synchronisation, length, image and repeated address, in the order in which Stage
// collects them.
const std::vector<Bytes> kStageOk = {{0xA5}, {0xA1}, {0xA7}, {0xA8}};

TEST_F(SimTest, LoaderStagesAtByteLevelThenEachPhaseComesUpOnANewTty) {
    DeviceOptions o = Options();
    o.vendorId = "abcd";
    o.productId = "00EF";
    StartDevice(o);
    fs::path usb = fs::path(root_.path()) / "sys/bus/usb/devices/1-1";
    EXPECT_EQ(Slurp(usb / "idVendor"), "abcd\n");
    EXPECT_EQ(Slurp(usb / "idProduct"), "00EF\n");
    Connect();
    std::string bootRomPort = device_->PortPath();
    // The port below the root is a symbolic link to a pseudo-terminal.
    EXPECT_EQ(fs::read_symlink(bootRomPort).parent_path(), "/dev/pts");

    Bytes tloader = Pattern(3000, 1);
    EXPECT_EQ(Stage(0x20000, tloader, 200), kStageOk);
    // The port has gone from the host's view with the last reply, which was not lost.
    EXPECT_FALSE(fs::exists(fs::symlink_status(bootRomPort)));
    client_.Close();
    ASSERT_TRUE(device_->WaitForPhase(Phase::TLoader, 3s));

    Connect(bootRomPort);
    std::string tloaderPort = device_->PortPath();
    EXPECT_NE(tloaderPort, bootRomPort);
    EXPECT_TRUE(fs::is_directory(usb / "1-1:1.0/tty" / fs::path(tloaderPort).filename()));
    EXPECT_EQ(Slurp(usb / "idVendor"), "abcd\n");
    // 70000 is 0x11170, which does not fit in 16 bits, so a length cut to two bytes would show.
    // The log line checked at the end contains this number.
    Bytes tboot = Pattern(70000, 2);
    EXPECT_EQ(Stage(0x80001000, tboot), kStageOk);
    client_.Close();

    ASSERT_TRUE(device_->WaitForPhase(Phase::TBoot, 3s));
    Connect(tloaderPort);
    // TBoot answers the same synchronisation byte with 0xA7 where the loader phases answer 0xA5,
    // so the reply tells the host which side of the loading it is on.
    client_.Write(Bytes{0x5A});
    EXPECT_EQ(client_.Read(1), Bytes{0xA7});

    auto loaders = device_->Loaders();
    ASSERT_EQ(loaders.size(), 2u);
    EXPECT_EQ(loaders[0].phase, Phase::BootRom);
    EXPECT_EQ(loaders[0].address, 0x20000u);
    EXPECT_EQ(loaders[0].image, tloader);
    EXPECT_EQ(loaders[1].phase, Phase::TLoader);
    EXPECT_EQ(loaders[1].addressAgain, 0x80001000u);
    EXPECT_EQ(loaders[1].image, tboot);
    auto log = device_->Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "TLoader: length 0x00011170"), log.end());
}

TEST_F(SimTest, StageFaultsAnswerWrongOrNotAtTheirStepAndTheRetryOnAReopenedPortSucceeds) {
    const Bytes image(64, 0x11);
    // A fault with a value sends that byte in place of the right one; std::nullopt sends nothing.
    // In both cases the attempt is over for the device, so the steps after the faulty one stay
    // unanswered.
    struct Case {
        StageFault fault;
        std::vector<Bytes> replies;
    } cases[] = {
        {{Phase::BootRom, StageStep::Sync, 0xA7}, {{0xA7}, {}, {}, {}}},
        {{Phase::BootRom, StageStep::Length, std::nullopt}, {{0xA5}, {}, {}, {}}},
        {{Phase::BootRom, StageStep::Image, 0x00}, {{0xA5}, {0xA1}, {0x00}, {}}},
        {{Phase::TLoader, StageStep::AddressAgain, std::nullopt}, {{0xA5}, {0xA1}, {0xA7}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault.step));
        DeviceOptions o = Options();
        o.faults.stage = {c.fault};
        StartDevice(o);
        Connect();
        // The TLoader case first needs a good BootRom stage to get there.
        if (c.fault.phase == Phase::TLoader) {
            ASSERT_EQ(Stage(0x1000, image), kStageOk);
            ASSERT_TRUE(device_->WaitForPhase(Phase::TLoader, 3s));
            client_.Close();
            Connect();
        }
        EXPECT_EQ(Stage(0x1000, image), c.replies);
        // A stage that failed, even at its last step, does not move the device on.
        EXPECT_EQ(device_->phase(), c.fault.phase);

        // A new session on the same port starts from the synchronisation again.
        std::string port = device_->PortPath();
        client_.Close();
        ASSERT_TRUE(client_.Open(port));
        // The first attempt used the fault up, so the same bytes now get the normal replies.
        EXPECT_EQ(Stage(0x1000, image), kStageOk);
        client_.Close();
        // Needed before the next round: StartDevice creates the new device before the old one is
        // destroyed, and both use the same root.
        device_->Stop();
    }
}

class SimTransferTest : public SimTest, public ::testing::WithParamInterface<bool> {};

// Sends 0x250 bytes in packets of 0x100, 0x100 and 0x50 and reads them back in the same sizes.
// When writing, the device leads by naming the size of the next packet; when reading, the host
// asks for each packet with OKAY. The parameter turns the CRC on or off for both directions.
TEST_P(SimTransferTest, WriteAndReadBackInPacketsWithTheLastOneShorter) {
    const bool crc = GetParam();
    const std::string word = crc ? "DATACRC" : "DATA";
    DeviceOptions o = Options();
    o.packetSize = 0x100;
    o.crc = crc;
    o.uploadPacketSize = 0x100;
    o.uploadCrc = crc;
    StartTBoot(o);
    client_.Write(Bytes{0x5A});
    ASSERT_EQ(client_.Read(1), Bytes{0xA7});
    ASSERT_EQ(SendTable(MakeTable(kParts)), "OKAY");

    Bytes data = Pattern(0x250, 9);
    // Numbers in commands are hex even without a prefix: offset 0x10, length 0x250. The reply
    // already asks for the first packet.
    ASSERT_EQ(Ask("compat_write imagefs 00000010 250"), word + "00000100");
    const std::size_t sizes[] = {0x100, 0x100, 0x50};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        Bytes packet(data.begin() + at, data.begin() + at + sizes[i]);
        at += sizes[i];
        client_.Write(crc ? WithCrc(packet) : packet);
        // The reply to packet i names the size of packet i + 1, so the second one is answered with
        // 00000050, and the last with OKAY. The size does not count the four CRC bytes.
        EXPECT_EQ(client_.ReadText(),
                  i == 2 ? "OKAY" : Format("%s%08X", word.c_str(), unsigned(sizes[i + 1])));
    }
    // The table says "imagefs": partition names are found regardless of case.
    auto contents = device_->PartitionContents("IMAGEFS");
    ASSERT_TRUE(contents);
    ASSERT_EQ(contents->size(), 0x10000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), contents->begin() + 0x10));
    // The data fills 0x10 up to 0x260 (0x10 + 0x250). The bytes on either side must still be
    // erased.
    EXPECT_EQ((*contents)[0x0F], 0xFF);
    EXPECT_EQ((*contents)[0x260], 0xFF);

    ASSERT_EQ(Ask("compat_read imagefs 10 250"), word + "00000100");
    Bytes back;
    for (std::size_t size : sizes) {
        ASSERT_TRUE(client_.Command("OKAY"));
        Bytes packet = client_.Read(size + (crc ? 4 : 0));
        ASSERT_EQ(packet.size(), size + (crc ? 4 : 0));
        if (crc) {
            std::uint32_t sent = LoadLE32(packet.data() + size);
            // The CRC is cut off before the check, as it covers the data alone, and before the
            // data is collected.
            packet.resize(size);
            EXPECT_EQ(sent, Crc32(packet));
        }
        back.insert(back.end(), packet.begin(), packet.end());
    }
    EXPECT_EQ(back, data);
    // The final acknowledge gets no reply and ends the read.
    ASSERT_TRUE(client_.Command("OKAY"));
    EXPECT_TRUE(client_.Read(1, 200).empty());
    // Shows that the device is taking commands again after the read.
    EXPECT_EQ(Ask("getvar plat"), "OKAY KT48");
}

INSTANTIATE_TEST_SUITE_P(Crc, SimTransferTest, ::testing::Bool());

// Sends a table to a device that holds another, or none. A valid table is accepted when nothing is
// stored or when it equals the stored one. Otherwise the nvro entry decides: if it moved or is
// missing the change is unacceptable, and if only other entries differ it is acceptable. Neither
// kind of refusal changes the stored table.
TEST_F(SimTest, TableComparisonAnswersByTheStoredTableAndTheNvEntry) {
    Bytes base = MakeTable(kParts);
    Bytes badChecksum = base;
    // One flipped bit in the checksum field; the entries themselves still equal the stored ones.
    badChecksum[28] ^= 1;
    Bytes noEntries = MakeTable({});
    Bytes tooMany = base;
    // 102 entries would need 32 + 102 * 40 = 4112 bytes, more than the 4096 of a table.
    StoreLE32(tooMany.data() + 24, 102);
    struct Case {
        const char* what;
        Bytes stored;
        Bytes sent;
        std::string reply;
        bool adopted;
    } cases[] = {
        {"none stored", {}, base, "OKAY", true},
        {"equal", base, base, "OKAY", true},
        {"other partition differs", base,
         MakeTable({{"nvro", 0, 0x1000}, {"imagefs", 0x1000, 0x20000}}),
         "FAIL ACCEPTABLE_PARTITION_CHANGE", false},
        {"nvro moved", base, MakeTable({{"nvro", 0x800, 0x1000}, {"imagefs", 0x1000, 0x10000}}),
         "FAIL UNACCEPTABLE_PARTITION_CHANGE", false},
        {"nvro missing", base, MakeTable({{"imagefs", 0x1000, 0x10000}}),
         "FAIL UNACCEPTABLE_PARTITION_CHANGE", false},
        {"bad checksum", base, badChecksum, "FAIL INVALID_PARTITION_TABLE", false},
        {"no entries", {}, noEntries, "FAIL INVALID_PARTITION_TABLE", false},
        {"too many entries", {}, tooMany, "FAIL INVALID_PARTITION_TABLE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceOptions o = Options();
        o.startPhase = Phase::TBoot;
        // Set directly because StartTBoot would replace the empty tables with kParts.
        o.initialPartitionTable = c.stored;
        StartDevice(o);
        Connect();
        EXPECT_EQ(SendTable(c.sent), c.reply);
        EXPECT_EQ(device_->PartitionTable() == c.sent, c.adopted);
        client_.Close();
        device_->Stop();
    }
}

TEST_F(SimTest, EraseAutoAdoptsTheChangedTableAndSparesNvro) {
    StartTBoot(Options());
    ASSERT_TRUE(device_->SetPartitionContents("nvro", Bytes(0x1000, 0x42)));
    ASSERT_TRUE(device_->SetPartitionContents("imagefs", Bytes(0x100, 0x43)));
    // nvro keeps its address and size, so the change is acceptable although imagefs shrinks and
    // kernel is new.
    Bytes changed =
        MakeTable({{"nvro", 0, 0x1000}, {"imagefs", 0x1000, 0x8000}, {"kernel", 0x9000, 0x100}});
    ASSERT_EQ(SendTable(changed), "FAIL ACCEPTABLE_PARTITION_CHANGE");
    // The refused table is remembered, and this command puts it in force: every partition but nvro
    // comes out erased, in its new size. The 0x43 bytes in imagefs are gone and its length is now
    // 0x8000.
    EXPECT_EQ(Ask("erase auto"), "OKAY");
    EXPECT_EQ(device_->PartitionTable(), changed);
    EXPECT_EQ(device_->PartitionContents("nvro"), Bytes(0x1000, 0x42));
    EXPECT_EQ(device_->PartitionContents("imagefs"), Bytes(0x8000, 0xFF));
    EXPECT_EQ(device_->PartitionContents("kernel"), Bytes(0x100, 0xFF));

    ASSERT_TRUE(device_->SetPartitionContents("kernel", Bytes(0x10, 0x44)));
    EXPECT_EQ(Ask("erase kernel"), "OKAY");
    EXPECT_EQ(device_->PartitionContents("kernel"), Bytes(0x100, 0xFF));
    EXPECT_EQ(Ask("erase boot"), "FAIL INVALID PARTITION");
    EXPECT_EQ(device_->PartitionContents("nvro"), Bytes(0x1000, 0x42));
    // Unlike erase auto, this clears nvro too.
    EXPECT_EQ(Ask("erase all"), "OKAY");
    EXPECT_EQ(device_->PartitionContents("nvro"), Bytes(0x1000, 0xFF));
}

TEST_F(SimTest, EraseAllAfterAnUnacceptableChangeAdoptsTheNewTable) {
    StartTBoot(Options());
    ASSERT_TRUE(device_->SetPartitionContents("nvro", Bytes(0x10, 0x42)));
    // nvro moves from 0 to 0x800, which makes the change unacceptable, so adopting this table
    // takes erase all.
    Bytes moved = MakeTable({{"nvro", 0x800, 0x1000}});
    ASSERT_EQ(SendTable(moved), "FAIL UNACCEPTABLE_PARTITION_CHANGE");
    // Any other command leaves the old table in place.
    EXPECT_EQ(Ask("erase imagefs"), "OKAY");
    EXPECT_EQ(device_->PartitionTable(), MakeTable(kParts));
    // Sent again so that erase all comes directly after the refusal.
    ASSERT_EQ(SendTable(moved), "FAIL UNACCEPTABLE_PARTITION_CHANGE");
    EXPECT_EQ(Ask("erase all"), "OKAY");
    EXPECT_EQ(device_->PartitionTable(), moved);
    EXPECT_EQ(device_->PartitionContents("nvro"), Bytes(0x1000, 0xFF));
}

TEST_F(SimTest, CommandsAreCheckedAndRefusedWithTheirFailReplies) {
    DeviceOptions o = Options();
    // Set for imagefs only: its query answers this value, while nvro, which has none, answers its
    // full size, 0x1000.
    o.validSpace["IMAGEFS"] = 0x8000;
    StartTBoot(o);
    // Offsets and sizes are tried just past the limits. imagefs is 0x10000 long, so offset 0x10000
    // lies behind its last byte, and 0xFFF0 + 0x11 = 0x10001 ends one byte too far. For nvro, with
    // 0x1000 bytes, a read of 0x1001 does the same. OKAY means something only during a read, so
    // here it is an unknown command.
    const std::pair<const char*, const char*> cases[] = {
        {"compat_write boot 00000000 10", "FAIL INVALID PARTITION"},
        {"compat_write imagefs 00010000 10", "FAIL INVALID OFFSET"},
        {"compat_write imagefs 0000zz00 10", "FAIL INVALID OFFSET"},
        {"compat_write imagefs 0000fff0 11", "FAIL INVALID SIZE"},
        {"compat_write imagefs 00000000 0", "FAIL INVALID SIZE"},
        {"compat_read boot 0 10", "FAIL INVALID PARTITION"},
        {"compat_read imagefs 10000 1", "FAIL INVALID OFFSET"},
        {"compat_read nvro 0 1001", "FAIL INVALID SIZE"},
        {"part_valid_space_query imagefs", "imagefs,8000"},
        {"part_valid_space_query nvro", "nvro,1000"},
        {"part_valid_space_query boot", "FAIL INVALID PARTITION"},
        {"getvar num", "OKAY 0123456789ABCDEF"},
        {"getvar colour", "FAIL UNKNOWN VARIABLE"},
        {"set partitions 0", "FAIL"},
        {"set partitions 0x10", "FAIL"},
        {"OKAY", "FAIL UNKNOWN COMMAND"},
        {"flash everything", "FAIL UNKNOWN COMMAND"},
    };
    for (const auto& [command, reply] : cases) {
        // Each reply also proves that the refusal before it left the device waiting for a command,
        // not for data.
        EXPECT_EQ(Ask(command), reply) << command;
    }

    ASSERT_EQ(Ask("compat_write nvro 00000000 8"), "DATACRC00000008");
    Bytes packet = WithCrc(Pattern(8, 3));
    // Changed after the CRC was computed, so the two no longer agree.
    packet[0] ^= 0xFF;
    client_.Write(packet);
    EXPECT_EQ(client_.ReadText(), "FAIL CRC");
    // A packet that fails its CRC is not stored, so the partition stays erased.
    EXPECT_EQ(device_->PartitionContents("nvro"), Bytes(0x1000, 0xFF));
    EXPECT_EQ(Ask("getvar plat"), "OKAY KT48");
}

TEST_F(SimTest, ReplyFaultsReplaceOrSuppressTheReplyAndDoNothing) {
    DeviceOptions o = Options();
    // The number in each entry says which occurrence is hit, counted for each command by itself:
    // the first write, the second getvar, the first synchronisation. An entry with a text sends
    // that text; std::nullopt sends nothing.
    o.faults.commands = {{Command::Write, "FAIL INVALID LENGTH", 1},
                         {Command::GetVar, std::nullopt, 2},
                         {Command::Sync, std::string("\xA5"), 1}};
    // Applies to the replies of faults too, so the upper-case text above arrives in lower case.
    o.faults.lowerCaseReplies = true;
    StartTBoot(o);
    client_.Write(Bytes{0x5A});
    EXPECT_EQ(client_.Read(1), Bytes{0xA5});
    client_.Write(Bytes{0x5A});
    EXPECT_EQ(client_.Read(1), Bytes{0xA7});
    EXPECT_EQ(Ask("compat_write nvro 00000000 8"), "fail invalid length");
    // The refused write does not wait for data: the next command is a command.
    EXPECT_EQ(Ask("getvar plat"), "okay kt48");
    ASSERT_TRUE(client_.Command("getvar plat"));
    EXPECT_TRUE(client_.Read(1, 300).empty());
    EXPECT_EQ(Ask("getvar plat"), "okay kt48");
    // The fault met only the first write, so the same command is now accepted and waits for its 8
    // bytes.
    EXPECT_EQ(Ask("compat_write nvro 00000000 8"), "datacrc00000008");
}

TEST_F(SimTest, UploadFaultsCorruptTheCrcOrShortenTheNamedPacket) {
    DeviceOptions o = Options();
    o.uploadPacketSize = 0x100;
    // Packets count from 1. Of the four in this read, the second gets a wrong CRC, and the third
    // carries 0x20 bytes instead of 0x100 with a CRC that fits them.
    o.faults.corruptUploadCrcPacket = 2;
    o.faults.shortUploadPacket = Faults::ShortPacket{3, 0x20};
    StartTBoot(o);
    ASSERT_TRUE(device_->SetPartitionContents("imagefs", Pattern(0x400, 5)));
    ASSERT_EQ(Ask("compat_read imagefs 0 400"), "DATACRC00000100");
    std::vector<bool> crcGood;
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client_.Command("OKAY"));
        // The short packet has 0x24 bytes in all, so this read ends by its time limit and returns
        // what came.
        Bytes packet = client_.Read(0x104, 500);
        ASSERT_GE(packet.size(), 4u);
        std::uint32_t sent = LoadLE32(packet.data() + packet.size() - 4);
        packet.resize(packet.size() - 4);
        sizes.push_back(packet.size());
        crcGood.push_back(sent == Crc32(packet));
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0x100, 0x100, 0x20}));
    EXPECT_EQ(crcGood, (std::vector<bool>{true, false, true}));
}

TEST_F(SimTest, DisconnectInTheMiddleOfAWriteRemovesThePort) {
    DeviceOptions o = Options();
    o.packetSize = 0x100;
    // The limit falls within the second packet. The first, bytes 0 to 0x100, is stored and
    // answered; the second is lost as a whole, even the part sent before the limit, which is why
    // offset 0x100 is still erased at the end.
    o.faults.disconnect = DisconnectFault{Phase::TBoot, 0x180};
    StartTBoot(o);
    std::string port = device_->PortPath();
    Bytes data = Pattern(0x300, 4);
    ASSERT_EQ(Ask("compat_write imagefs 00000000 300"), "DATACRC00000100");
    client_.Write(WithCrc(Bytes(data.begin(), data.begin() + 0x100)));
    ASSERT_EQ(client_.ReadText(), "DATACRC00000100");
    client_.Write(WithCrc(Bytes(data.begin() + 0x100, data.begin() + 0x200)));
    EXPECT_TRUE(client_.SeesHangUp(3000));
    ASSERT_TRUE(device_->WaitForPhase(Phase::Off, 3s));
    // symlink_status looks at the link itself, so a link left behind without its target would be
    // noticed as well.
    EXPECT_FALSE(fs::exists(fs::symlink_status(port)));
    EXPECT_FALSE(fs::exists(fs::path(root_.path()) / "sys/bus/usb/devices/1-1"));
    auto contents = device_->PartitionContents("imagefs");
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 0x100, contents->begin()));
    EXPECT_EQ((*contents)[0x100], 0xFF);
}

TEST_F(SimTest, ReenumerationCanBeLateOrNeverHappen) {
    const Bytes image(64, 0x11);
    DeviceOptions o = Options();
    // TLoader appears after 400 ms instead of the usual 20.
    o.faults.enumeration = EnumerationFault{Phase::TLoader, 400, false};
    StartDevice(o);
    Connect();
    ASSERT_EQ(Stage(0x1000, image), kStageOk);
    std::string old = device_->PortPath();
    client_.Close();
    // The old port is excluded and 150 ms is well short of the delay, so nothing may be found yet.
    EXPECT_TRUE(test::WaitForPort(root_.path(), "1-1", 150, old).empty());
    EXPECT_TRUE(device_->WaitForPhase(Phase::TLoader, 5s));
    device_->Stop();

    // With the last field true, the phase named never appears: the device passes through TLoader
    // as usual and ends in Off where TBoot should come.
    o.faults.enumeration = EnumerationFault{Phase::TBoot, 0, true};
    StartDevice(o);
    Connect();
    ASSERT_EQ(Stage(0x1000, image), kStageOk);
    client_.Close();
    ASSERT_TRUE(device_->WaitForPhase(Phase::TLoader, 3s));
    Connect();
    ASSERT_EQ(Stage(0x1000, image), kStageOk);
    client_.Close();
    EXPECT_TRUE(device_->WaitForPhase(Phase::Off, 3s));
    EXPECT_TRUE(test::WaitForPort(root_.path(), "1-1", 300).empty());
}

TEST_F(SimTest, RebootEndsTheSessionWithoutReplyAndCanComeBackInBootRomOrStayInTBoot) {
    // The phase after the reboot and the sync reply then (0: no port).
    const std::pair<Phase, std::uint8_t> cases[] = {
        {Phase::Off, 0}, {Phase::BootRom, 0xA5}, {Phase::TBoot, 0xA7}};
    for (const auto& [after, syncReply] : cases) {
        SCOPED_TRACE(PhaseName(after));
        DeviceOptions o = Options();
        o.rebootToBootRom = after == Phase::BootRom;
        o.faults.keepRunningTBoot = after == Phase::TBoot;
        StartTBoot(o);
        std::string port = device_->PortPath();
        ASSERT_TRUE(client_.Command("reboot"));
        EXPECT_TRUE(client_.Read(1, 200).empty());
        client_.Close();
        EXPECT_TRUE(device_->WaitForPhase(after, 3s));
        // Holds in all three cases, even where the fault keeps TBoot running.
        EXPECT_TRUE(device_->Rebooted());
        if (syncReply != 0) {
            // A return to BootRom must show a new tty, so the old one is excluded. A TBoot that
            // kept running may still be on its old port, so no name is excluded there.
            Connect(after == Phase::BootRom ? port : std::string());
            client_.Write(Bytes{0x5A});
            EXPECT_EQ(client_.Read(1), Bytes{syncReply});
            client_.Close();
        }
        device_->Stop();
    }
}

TEST_F(SimTest, DisconnectInTheMiddleOfAnUploadPacketSendsPartOfIt) {
    DeviceOptions o = Options();
    o.uploadPacketSize = 0x100;
    o.faults.disconnectInUpload = 0x180;
    StartTBoot(o);
    ASSERT_TRUE(device_->SetPartitionContents("imagefs", Pattern(0x300, 5)));
    ASSERT_EQ(Ask("compat_read imagefs 0 300"), "DATACRC00000100");
    ASSERT_TRUE(client_.Command("OKAY"));
    EXPECT_EQ(client_.Read(0x104, 500).size(), 0x104u);
    ASSERT_TRUE(client_.Command("OKAY"));
    // The limit counts data without CRCs: 0x100 bytes in the first packet leave 0x80 for the
    // second, which breaks off there and has no CRC.
    EXPECT_EQ(client_.Read(0x104, 500).size(), 0x80u);
    EXPECT_TRUE(client_.SeesHangUp(3000));
    EXPECT_TRUE(device_->WaitForPhase(Phase::Off, 3s));
}

TEST_F(SimTest, AHostThatClosesAndReopensFindsTBootStillRunning) {
    StartTBoot(Options());
    std::string port = device_->PortPath();
    ASSERT_EQ(SendTable(MakeTable(kParts)), "OKAY");
    client_.Close();
    ASSERT_TRUE(client_.Open(port));
    client_.Write(Bytes{0x5A});
    EXPECT_EQ(client_.Read(1), Bytes{0xA7});
    EXPECT_EQ(device_->PortPath(), port);
}

// As an unprivileged user the exclusive flag of a closed pty would refuse the next open, so
// the device offers a fresh pty under the same name.
TEST_F(SimTest, AnExclusiveOpenByAnUnprivilegedHostDoesNotLockTheNextSessionOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    ::chmod(root_.path().c_str(), 0777);
    // The flag does not stop root, so a child gives up its rights and runs both device and host.
    // Its exit code is all that reaches the parent: 77 for a failed setuid, 2 for a failed start,
    // and 10, 20 or 30 plus the session number for a failed open, synchronisation or exclusive
    // flag. It leaves by _exit, which runs no destructors, so the directory it shares with the
    // parent is not removed by the child.
    pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(77);
        DeviceOptions o = Options();
        o.startPhase = Phase::TBoot;
        SimulatedDevice device(o);
        if (!device.Start()) ::_exit(2);
        std::string port = test::WaitForPort(root_.path(), "1-1");
        // The first session sets the flag and closes at the end of its round; the second shows
        // whether the port can be opened after that.
        for (int session = 0; session < 2; ++session) {
            RawClient client;
            // The host retries its open for a while, too.
            bool opened = false;
            for (int attempt = 0; attempt < 200 && !opened; ++attempt) {
                opened = client.Open(port);
                if (!opened) std::this_thread::sleep_for(10ms);
            }
            if (!opened) ::_exit(10 + session);
            if (!client.SetExclusive()) ::_exit(30 + session);
            client.Write(Bytes{0x5A});
            if (client.Read(1) != Bytes{0xA7}) ::_exit(20 + session);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "setuid failed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SimTest, FlashIsSavedAndLoadedAsOneFilePerPartition) {
    TempDir store;
    DeviceOptions o = Options();
    o.flashDir = store.path();
    // Two names need care as file names: "../up" would lead out of the directory, and "partition"
    // would take partition.bin, where the table itself is kept.
    o.initialPartitionTable = MakeTable({{"nvro", 0, 0x100},
                                         {"imagefs", 0x100, 0x1000},
                                         {"../up", 0x1100, 0x10},
                                         {"partition", 0x1110, 0x10}});
    o.crc = false;
    StartTBoot(o);
    ASSERT_EQ(Ask("compat_write imagefs 00000004 4"), "DATA00000004");
    client_.Write(Bytes{1, 2, 3, 4});
    ASSERT_EQ(client_.ReadText(), "OKAY");
    // Saved after the write without being asked.
    EXPECT_EQ(test::ReadFile(store.File("imagefs.bin")),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}));
    EXPECT_EQ(test::ReadFile(store.File("partition.bin")), o.initialPartitionTable);
    // Nothing was written to nvro. Saved files stop after the last byte that was set, as
    // imagefs.bin does after 8 of its 0x1000 bytes.
    EXPECT_TRUE(test::ReadFile(store.File("nvro.bin")).empty());
    ASSERT_TRUE(device_->SetPartitionContents("../up", Bytes{9}));
    ASSERT_TRUE(device_->SetPartitionContents("partition", Bytes{8}));
    ASSERT_TRUE(device_->SaveFlash(store.path()));
    // Characters are escaped as % and their hex code: the leading dot becomes %2E and the slash
    // %2F, while the second dot stays. In "partition" the first letter, 0x70, is enough to make
    // the name differ from the table's file.
    EXPECT_EQ(test::ReadFile(store.File("%2E.%2Fup.bin")), Bytes{9});
    EXPECT_EQ(test::ReadFile(store.File("%70artition.bin")), Bytes{8});
    EXPECT_FALSE(fs::exists(fs::path(store.path()).parent_path() / "up.bin"));
    client_.Close();
    device_->Stop();

    // No table is given here, so the one compared below can only come from the flash directory.
    DeviceOptions again = Options();
    again.flashDir = store.path();
    SimulatedDevice loaded(again);
    ASSERT_TRUE(loaded.Start()) << loaded.LastError();
    EXPECT_EQ(loaded.PartitionTable(), o.initialPartitionTable);
    // The stopped device still answers for its contents, and the loaded one must match at full
    // length although the file is shorter.
    EXPECT_EQ(loaded.PartitionContents("imagefs"), device_->PartitionContents("imagefs"));
    EXPECT_EQ(loaded.PartitionContents("../up")->front(), 9);

    // One byte more than the 0x100 of nvro. The load is refused and what was loaded before stays.
    test::WriteFile(store.File("nvro.bin"), Bytes(0x101, 0));
    EXPECT_FALSE(loaded.LoadFlash(store.path()));
    EXPECT_EQ(loaded.PartitionContents("imagefs"), device_->PartitionContents("imagefs"));
}

TEST(FaultText, TextsNameTheFaultsOfTheProgram) {
    Faults f;
    std::string error;
    // All texts go into the same Faults, so the lists grow in this order: two entries for stages,
    // and three for commands, from the data, write and sync texts.
    for (const char* text :
         {"no-reply:bootrom.length", "wrong-byte:tloader.sync@2=0xA7", "no-reply:data@0",
          "reply:write=FAIL INVALID PARTITION", "wrong-byte:sync=0xA5", "corrupt-crc:2",
          "short-packet:1:0x800", "lower-case", "disconnect:tboot:4096", "slow-enum:tboot:300",
          "no-enum:tloader", "disconnect-upload:0x1800", "keep-tboot", "split-reply:100",
          "bad-store:kernel:0x1234"}) {
        EXPECT_TRUE(ParseFaultText(text, f, error)) << text;
    }
    EXPECT_EQ(f.splitReplies->pauseMs, 100);
    // Without a second number the reply is split after two bytes; the text parsed next gives 5.
    EXPECT_EQ(f.splitReplies->firstBytes, 2u);
    EXPECT_TRUE(ParseFaultText("split-reply:10:5", f, error));
    EXPECT_EQ(f.splitReplies->firstBytes, 5u);
    EXPECT_EQ(f.wrongStoredByte->partition, "kernel");
    EXPECT_EQ(f.wrongStoredByte->offset, 0x1234u);
    ASSERT_EQ(f.stage.size(), 2u);
    EXPECT_EQ(f.stage[1].phase, Phase::TLoader);
    // The number behind @ is the occurrence, so @2 gives 2 here and data@0 gives 0 below.
    EXPECT_EQ(f.stage[1].occurrence, 2);
    EXPECT_EQ(f.stage[1].reply, std::optional<std::uint8_t>(0xA7));
    ASSERT_EQ(f.commands.size(), 3u);
    EXPECT_EQ(f.commands[0].occurrence, 0);
    EXPECT_EQ(f.commands[1].reply, "FAIL INVALID PARTITION");
    // A byte given for a command is kept as a text of one character.
    EXPECT_EQ(f.commands[2].reply, "\xA5");
    EXPECT_EQ(f.shortUploadPacket->length, 0x800u);
    EXPECT_TRUE(f.enumeration->never);
    EXPECT_EQ(f.disconnectInUpload, std::optional<std::uint64_t>(0x1800));
    EXPECT_TRUE(f.keepRunningTBoot);
    // Covers unknown names, a value too large for a byte, a number missing or one too many, a zero
    // packet number or split size, and an empty partition name. "write" is refused with
    // wrong-byte, though reply: accepts it above.
    for (const char* bad :
         {"no-reply:bootrom.nothing", "wrong-byte:write=0xA5", "wrong-byte:sync=0x100",
          "reply:write", "corrupt-crc:0", "disconnect:tboot", "slow-enum:moon:1", "shouting",
          "disconnect-upload", "keep-tboot:1", "split-reply:", "split-reply:10:0",
          "bad-store:kernel", "bad-store::1"}) {
        EXPECT_FALSE(ParseFaultText(bad, f, error)) << bad;
    }
}

// Scripts and tests name the units in fault texts; each name stays that unit's.
TEST(FaultText, EveryTBootUnitHasItsName) {
    const std::pair<const char*, Command> units[] = {
        {"sync", Command::Sync},
        {"set-partitions", Command::SetPartitions},
        {"table", Command::PartitionTable},
        {"erase-auto", Command::EraseAuto},
        {"erase-all", Command::EraseAll},
        {"erase", Command::Erase},
        {"write", Command::Write},
        {"data", Command::Data},
        {"valid-space", Command::ValidSpaceQuery},
        {"read", Command::Read},
        {"upload-ack", Command::UploadAck},
        {"getvar", Command::GetVar},
        {"reboot", Command::Reboot},
    };
    for (const auto& [name, command] : units) {
        // A new Faults for each name, so the single entry found must come from this text.
        Faults f;
        std::string error;
        ASSERT_TRUE(ParseFaultText(std::string("no-reply:") + name, f, error)) << name;
        ASSERT_EQ(f.commands.size(), 1u);
        EXPECT_EQ(f.commands[0].command, command) << name;
    }
    // The name of a unit in fault texts is not the command sent to the device: this one is called
    // "write" there.
    EXPECT_EQ(SimulatedDevice::CommandNamed("compat_write"), std::nullopt);
}

}  // namespace
}  // namespace vz::sim
