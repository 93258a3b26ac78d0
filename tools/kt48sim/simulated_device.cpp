/*
 * Plays a USB serial device that is flashed in stages: boot ROM, TLoader and TBoot, each offered
 * to the host as a pseudo terminal with device entries below a chosen root folder. One device
 * thread runs the phases in a loop: it serves the port until a handler returns an Outcome, and
 * that outcome decides whether the device re-enumerates, offers the port again or switches off.
 * The public methods may be called from other threads and share the flash, faults, log and phase
 * with the device thread under one mutex. Stop has to end waits of two kinds, so it signals both
 * the condition variable and the waker before it joins the thread. Configured faults are looked up
 * at each protocol step and replace or distort the normal answer.
 */
#include "simulated_device.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "flash_model.h"
#include "formats/checksum.h"
#include "platform/file.h"
#include "platform/pty.h"

namespace vz::sim {

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kNak = 0xEE;  // what the stages answer to a request they refuse
// 1 MiB, applied both to a table the host announces and to a partition.bin that is loaded, so a
// table accepted over the port is also small enough to load again.
constexpr std::uint32_t kMaxTableLength = 1u << 20;
constexpr std::size_t kMaxCommandText = 4096;
constexpr const char* kNvPartition = "nvro";

// ttyACM numbers are taken from one counter per process, and each name is claimed by creating
// its link, so that devices under the same root never share a name.
std::mutex gTtyMutex;

// The name becomes one path component of a folder that is later removed with all its contents, so
// separators, "." and ".." must not get through.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

// At most eight digits keeps the value within 32 bits, so an offset and a size can be added in 64
// bits without overflow.
bool AllHex(const std::string& s) {
    if (s.empty() || s.size() > 8) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// Runs of spaces count as one separator and no empty word is produced, so "a  b " gives "a" and
// "b".
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Returns a copy because the parsed entries live only inside this function. A table that does not
// parse gives the same empty result as one without the partition.
std::optional<TableEntry> NvEntry(ByteSpan table) {
    if (auto entries = ParseTable(table)) {
        for (auto& e : *entries) {
            if (IEquals(e.name, kNvPartition)) return e;
        }
    }
    return std::nullopt;
}

// Two tables without the entry count as equal, and an entry in only one of them counts as a
// difference. The lookup ignores case, but the names found are then compared exactly.
bool SameNv(ByteSpan a, ByteSpan b) {
    auto x = NvEntry(a);
    auto y = NvEntry(b);
    if (!x || !y) return !x && !y;
    return x->name == y->name && x->addr == y->addr && x->size == y->size;
}

// The result of every wait, read and handler. Within a phase Done means carry on; returned from a
// whole loader stage it means the stage is complete. Any other value has to be passed up unchanged
// to Run, which alone acts on it.
enum class Outcome { Done, HostClosed, Stopped, Disconnected, Rebooted };

// A hit without a reply means that the device stays silent, which is different from no hit at all.
struct FaultHit {
    bool hit = false;
    std::optional<std::string> reply;
};

}  // namespace

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::BootRom:
            return "boot ROM";
        case Phase::TLoader:
            return "TLoader";
        case Phase::TBoot:
            return "TBoot";
        case Phase::Off:
            return "off";
    }
    // Reached only by a value that is none of the enumerators; there is no default case in the
    // switch, so compilers can warn about a new phase left out of it.
    return "?";
}

bool PartitionTableValid(ByteSpan table) {
    return ParseTable(table).has_value();
}

struct SimulatedDevice::State {
    explicit State(DeviceOptions o) : options(std::move(o)) {}

    // Constant after construction, so both sides read it without the lock. Faults that change at
    // run time live in the separate copy below.
    const DeviceOptions options;

    // Guards the fields from here down to pendingTable. It is not recursive, so a helper that
    // locks it must not be called while it is held. It is mutable so that const getters can lock
    // it.
    mutable std::mutex m;
    mutable std::condition_variable cv;
    Phase phase = Phase::Off;
    bool running = false;
    bool stopping = false;
    std::string portPath;
    std::string lastError;
    Faults faults;
    // Counters that run parallel to faults.stage and faults.commands; whoever replaces the faults
    // must resize both, or the lookups index past their end.
    std::vector<int> stageSeen, commandSeen;
    std::vector<std::string> log;
    std::vector<ReceivedLoader> loaders;
    int reboots = 0;
    FlashModel flash;
    // The last valid table that differed from the current one. It takes effect only when an "erase
    // auto" or "erase all" follows, and the next table upload drops it.
    std::optional<Bytes> pendingTable;

    // Device thread only (and Start before the thread exists).
    std::thread thread;
    platform::Waker waker;
    std::unique_ptr<platform::PtyMaster> pty;
    std::string ttyName;
    std::string linkPath;
    // Receive buffer of 64 KiB; the unread bytes are those from inPos up to inLen. A read may
    // bring in more than the current step needs, and the rest waits here for the next step.
    Bytes in = Bytes(0x10000);
    std::size_t inPos = 0, inLen = 0;

    // Progress of a "compat_read" that the host drives with one "OKAY" per packet. position and
    // remaining follow the requested range, while sent counts what really went out, which is less
    // after a shortened packet.
    struct ReadState {
        std::string partition;
        std::uint64_t position = 0;
        std::uint64_t remaining = 0;
        int packets = 0;
        std::uint64_t sent = 0;  // data bytes sent so far
    };

    // --- shared-state helpers -------------------------------------------------------------

    void Emit(const std::string& line) const {
        if (options.onEvent) options.onEvent(line);
    }

    // The lock is released before the callback runs, so the callback may call getters that take
    // the same lock.
    void AddLog(Phase p, const std::string& text) {
        std::string line = std::string(PhaseName(p)) + ": " + text;
        {
            std::lock_guard lock(m);
            log.push_back(line);
        }
        Emit(line);
    }

    bool Stopping() const {
        std::lock_guard lock(m);
        return stopping;
    }

    // Sleeps, ending early on Stop; false when stopped.
    bool Sleep(int ms) {
        std::unique_lock lock(m);
        return !cv.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                            [&] { return stopping; });
    }

    // Counts the step for a matching fault and reports whether its turn has come. Occurrence 0
    // applies each time; occurrence 2 lets the first one pass and strikes on the second.
    FaultHit StageFaultFor(Phase p, StageStep step) {
        std::lock_guard lock(m);
        for (std::size_t i = 0; i < faults.stage.size(); ++i) {
            const StageFault& f = faults.stage[i];
            if (f.phase != p || f.step != step) continue;
            int seen = ++stageSeen[i];
            if (f.occurrence == 0 || seen == f.occurrence) {
                FaultHit hit{true, std::nullopt};
                // A stage answers with single bytes, so the fault's reply becomes a one-character
                // string that is later sent raw.
                if (f.reply) hit.reply = std::string(1, static_cast<char>(*f.reply));
                return hit;
            }
        }
        return {};
    }

    // Works like StageFaultFor for TBoot commands, except that the reply is a whole text. Calling
    // it counts an occurrence, so each handler asks exactly once per command or packet.
    FaultHit CommandFaultFor(Command c) {
        std::lock_guard lock(m);
        for (std::size_t i = 0; i < faults.commands.size(); ++i) {
            const CommandFault& f = faults.commands[i];
            if (f.command != c) continue;
            int seen = ++commandSeen[i];
            if (f.occurrence == 0 || seen == f.occurrence) return {true, f.reply};
        }
        return {};
    }

    // Hands out a copy, so a caller works with one consistent set while SetFaults may replace the
    // original.
    Faults CurrentFaults() const {
        std::lock_guard lock(m);
        return faults;
    }

    // Takes the lock itself, so handlers call it after their own locked block has ended. The
    // result of the save is ignored here; the host still gets its normal reply.
    void SaveIfWanted() const {
        if (options.flashDir.empty()) return;
        std::lock_guard lock(m);
        SaveLocked(options.flashDir);
    }

    // The caller must hold the lock. Writes the table and one file per partition, and stops at the
    // first failure, which can leave a partly updated folder.
    bool SaveLocked(const std::string& folder) const {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!fs::is_directory(folder, ec)) return false;
        auto write = [&](const std::string& name, ByteSpan bytes) {
            auto file = vz::platform::File::Open((fs::path(folder) / name).string(),
                                                 vz::platform::File::Mode::CreateWrite);
            return file && (bytes.empty() || file->Write(bytes.data(), bytes.size())) &&
                   file->Close();
        };
        // Without a table there is nothing to save, and an empty partition.bin would only
        // stand for one.
        if (flash.Table().empty()) return true;
        if (!write("partition.bin", flash.Table())) return false;
        std::vector<std::string> done;
        for (const auto& p : flash.Partitions()) {
            std::string fileName = PartitionFileName(p.Entry().name);
            // Partitions can share a file name; the first one gets the file and the later ones are
            // skipped, so that they do not overwrite it.
            if (std::find(done.begin(), done.end(), fileName) != done.end()) continue;
            done.push_back(fileName);
            // Only the used length is stored, which keeps the files small. LoadFlash accepts files
            // shorter than their partition.
            Bytes contents = p.Read(0, static_cast<std::size_t>(p.UsedLength()));
            if (!write(fileName, contents)) return false;
        }
        return true;
    }

    // --- registration ----------------------------------------------------------------------

    fs::path DeviceFolder() const {
        return fs::path(options.deviceRoot) / "sys/bus/usb/devices" / options.deviceName;
    }

    // Opens a new pty, claims a link to it, writes the device entries and only then publishes
    // phase and port path. The pty comes first because the link needs its slave path. A failure
    // after the claim removes the entries again and closes the pty.
    bool Register(Phase p, std::string& error) {
        pty = platform::PtyMaster::Open(error);
        if (!pty) return false;
        std::error_code ec;
        fs::path dev = fs::path(options.deviceRoot) / "dev";
        fs::create_directories(dev, ec);
        {
            std::lock_guard lock(gTtyMutex);
            // The counter only grows, so a name is not used twice by this process, and each
            // enumeration gets a new one. If number 0 is taken by another process, this device
            // gets 1 and the next registration starts its search at 2.
            static int next = 0;
            // Other simulator processes may register below the same root: the name is claimed
            // by creating its link, never by looking first.
            for (;; ++next) {
                fs::path candidate = dev / (options.ttyPrefix + std::to_string(next));
                bool taken = false;
                if (platform::ClaimSymlink(pty->SlavePath(), candidate.string(), taken, error)) {
                    break;
                }
                // Any failure other than a name in use would repeat with every number, so trying
                // on would never end.
                if (!taken) {
                    pty.reset();
                    return false;
                }
            }
            ttyName = options.ttyPrefix + std::to_string(next++);
            // Set only after the claim has succeeded; Unregister relies on it to remove no link
            // that belongs to another device.
            linkPath = (dev / ttyName).string();
        }
        fs::path folder = DeviceFolder();
        fs::create_directories(folder, ec);
        auto writeId = [&](const char* name, const std::string& value) {
            auto file = vz::platform::File::Open((folder / name).string(),
                                                 vz::platform::File::Mode::CreateWrite);
            std::string text = value + "\n";
            return file && file->Write(text.data(), text.size()) && file->Close();
        };
        // The tty folder comes last: the host sees the device only when it is complete.
        if (!writeId("idVendor", options.vendorId) || !writeId("idProduct", options.productId) ||
            !fs::create_directories(folder / (options.deviceName + ":1.0") / "tty" / ttyName, ec)) {
            error = "cannot create the device entries below " + folder.string();
            Unregister();
            pty.reset();
            return false;
        }
        {
            // Phase and path change under one lock, so a thread woken by WaitForPhase finds the
            // path of the new phase already in place.
            std::lock_guard lock(m);
            phase = p;
            portPath = linkPath;
        }
        cv.notify_all();
        Emit(std::string("phase ") + PhaseName(p) + " on " + linkPath);
        return true;
    }

    // The host finds a port only through its dev link.
    void HidePort() {
        std::error_code ec;
        if (!linkPath.empty() && fs::is_symlink(fs::symlink_status(linkPath, ec))) {
            fs::remove(linkPath, ec);
        }
    }

    // Removes whatever is still there and may be called repeatedly. It clears the port path but
    // leaves phase alone, so between two phases phase() still gives the old one while PortPath()
    // is already empty.
    void Unregister() {
        std::error_code ec;
        fs::remove_all(DeviceFolder(), ec);
        // symlink_status looks at the link itself and not at its target, so a link whose pty has
        // gone is still recognised, and a regular file under that name is left alone.
        if (!linkPath.empty() && fs::is_symlink(fs::symlink_status(linkPath, ec))) {
            fs::remove(linkPath, ec);
        }
        linkPath.clear();
        std::lock_guard lock(m);
        portPath.clear();
    }

    void SetPhase(Phase p) {
        {
            std::lock_guard lock(m);
            phase = p;
        }
        cv.notify_all();
        Emit(std::string("phase ") + PhaseName(p));
    }

    // --- byte input ------------------------------------------------------------------------

    void DropInput() { inPos = inLen = 0; }

    Outcome WaitInput() {
        // -1 waits without a limit, so only input, a stop or the end of the connection ends it. A
        // poll failure is handled like a host that closed the port.
        switch (pty->WaitReadable(-1, waker)) {
            case platform::PtyMaster::WaitResult::Readable:
                return Outcome::Done;
            case platform::PtyMaster::WaitResult::Woken:
                return Outcome::Stopped;
            default:
                return Outcome::HostClosed;
        }
    }

    Outcome ReadByte(std::uint8_t& b) {
        while (inPos == inLen) {
            if (Outcome o = WaitInput(); o != Outcome::Done) return o;
            inPos = 0;
            inLen = pty->Read(in.data(), in.size());
            // The port was reported readable, so zero bytes here means the connection ended, not
            // that data is still to come.
            if (inLen == 0) return Outcome::HostClosed;
        }
        b = in[inPos++];
        return Outcome::Done;
    }

    // Uses up buffered bytes first, then fills the rest by one of two ways. A request for 0 bytes
    // is Done at once without waiting.
    Outcome ReadExact(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            if (inPos < inLen) {
                std::size_t k = std::min(n, inLen - inPos);
                std::memcpy(out, in.data() + inPos, k);
                inPos += k;
                out += k;
                n -= k;
                continue;
            }
            if (Outcome o = WaitInput(); o != Outcome::Done) return o;
            // A need at least as large as the buffer is read straight into the destination, which
            // saves a copy and cannot take bytes beyond the request. With 70000 bytes missing and
            // 4096 arriving per read, two reads go direct; the remaining 61808 bytes go through
            // the buffer.
            if (n >= in.size()) {
                std::size_t k = pty->Read(out, n);
                if (k == 0) return Outcome::HostClosed;
                out += k;
                n -= k;
            } else {
                inPos = 0;
                inLen = pty->Read(in.data(), in.size());
                if (inLen == 0) return Outcome::HostClosed;
            }
        }
        return Outcome::Done;
    }

    // Payload bytes of a transfer; ends with Disconnected where the disconnect fault says.
    Outcome ReadPayload(Phase p, std::uint8_t* out, std::size_t n, std::uint64_t& counted) {
        std::optional<DisconnectFault> cut;
        {
            std::lock_guard lock(m);
            if (faults.disconnect && faults.disconnect->phase == p) cut = faults.disconnect;
        }
        // With a cut after 6000 bytes and packets of 4096, the first packet passes and the second
        // stops after 1904. Reaching the limit exactly also cuts: a cut at 4096 comes after the
        // full first packet, before its CRC or reply.
        if (cut && counted + n >= cut->afterBytes) {
            std::size_t allowed = static_cast<std::size_t>(cut->afterBytes - counted);
            if (Outcome o = ReadExact(out, allowed); o != Outcome::Done) return o;
            counted += allowed;
            {
                std::lock_guard lock(m);
                // The fault is used up, so a later session of the same phase runs without it.
                faults.disconnect.reset();
            }
            AddLog(p, "! disconnect after " + std::to_string(counted) + " bytes");
            return Outcome::Disconnected;
        }
        Outcome o = ReadExact(out, n);
        if (o == Outcome::Done) counted += n;
        return o;
    }

    // The value means something only when the outcome is Done.
    Outcome ReadBE32(std::uint32_t& value) {
        std::uint8_t b[4];
        Outcome o = ReadExact(b, 4);
        value = LoadBE32(b);
        return o;
    }

    // --- output ----------------------------------------------------------------------------

    bool SendRaw(ByteSpan bytes) { return pty->Write(bytes, waker); }

    bool SendByte(std::uint8_t b) { return SendRaw(ByteSpan(&b, 1)); }

    // All text replies go through here, so the faults on letter case and splitting work for each
    // of them. The terminating zero is added after the case change and counts as part of the
    // length.
    bool SendText(std::string text) {
        const Faults f = CurrentFaults();
        if (f.lowerCaseReplies) text = ToLowerAscii(text);
        if (options.nulTerminatedReplies) text.push_back('\0');
        const ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        // With firstBytes 2 and a zero-terminated "OKAY", the host gets "OK", then after the pause
        // "AY" and the zero. A split at or beyond the end of the reply has no effect.
        if (f.splitReplies && f.splitReplies->firstBytes < bytes.size()) {
            const std::size_t first = f.splitReplies->firstBytes;
            if (!SendRaw(bytes.first(first))) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(f.splitReplies->pauseMs));
            return SendRaw(bytes.subspan(first));
        }
        return SendRaw(bytes);
    }

    // Sends the reply a fault asks for; true when a fault applied (the command is then not
    // carried out).
    bool FaultReply(Phase p, const FaultHit& hit, bool raw = false) {
        if (!hit.hit) return false;
        if (!hit.reply) {
            AddLog(p, "! no reply (fault)");
        } else {
            AddLog(p, "! fault reply");
            // Raw replies skip SendText, because a stage answer is a single byte that must not
            // change case or gain a terminating zero.
            if (raw) {
                SendRaw(ByteSpan(reinterpret_cast<const std::uint8_t*>(hit.reply->data()),
                                 hit.reply->size()));
            } else {
                SendText(*hit.reply);
            }
        }
        return true;
    }

    // --- the loader stages -----------------------------------------------------------------

    // Answers a step with its reply byte unless a fault says otherwise; false when a fault
    // applied (the device then waits for a new synchronisation).
    bool StageReply(Phase p, StageStep step, std::uint8_t good) {
        FaultHit hit = StageFaultFor(p, step);
        if (FaultReply(p, hit, true)) return false;
        SendByte(good);
        return true;
    }

    // Serves one loader stage: sync, load address and length, image, then the start command with
    // the address repeated. A refusal or an applied fault goes back to the top, so the host has to
    // synchronise again. It returns Done only after the final reply, and other outcomes come from
    // the reads.
    Outcome ServeStage(Phase p) {
        for (;;) {
            std::uint8_t b = 0;
            if (Outcome o = ReadByte(b); o != Outcome::Done) return o;
            if (b != 0x5A) {
                AddLog(p, Format("! unexpected byte 0x%02X", b));
                continue;
            }
            AddLog(p, "sync");
            if (!StageReply(p, StageStep::Sync, 0xA5)) continue;
            // Hosts may send several sync bytes before the first command, and each gets its own
            // answer. The result of StageReply can be ignored here because the loop waits for
            // another byte either way.
            do {
                if (Outcome o = ReadByte(b); o != Outcome::Done) return o;
                if (b == 0x5A) {
                    AddLog(p, "sync");
                    StageReply(p, StageStep::Sync, 0xA5);
                }
            } while (b == 0x5A);
            if (b != 0x7A) {
                AddLog(p, Format("! expected 0x7A, got 0x%02X", b));
                continue;
            }
            AddLog(p, "0x7A");
            ReceivedLoader loader;
            loader.phase = p;
            std::uint32_t length = 0;
            if (Outcome o = ReadBE32(loader.address); o != Outcome::Done) return o;
            AddLog(p, Format("address 0x%08X", loader.address));
            if (Outcome o = ReadBE32(length); o != Outcome::Done) return o;
            AddLog(p, Format("length 0x%08X", length));
            // Checked before the image buffer is resized, so a wild length cannot cause a huge
            // allocation.
            if (length == 0 || length > options.maxLoaderSize) {
                AddLog(p, "! length refused");
                SendByte(kNak);
                continue;
            }
            if (!StageReply(p, StageStep::Length, 0xA1)) continue;
            loader.image.resize(length);
            std::uint64_t counted = 0;
            if (Outcome o = ReadPayload(p, loader.image.data(), length, counted);
                o != Outcome::Done) {
                return o;
            }
            AddLog(p, Format("image %u bytes", length));
            if (!StageReply(p, StageStep::Image, 0xA7)) continue;
            if (Outcome o = ReadByte(b); o != Outcome::Done) return o;
            if (b != 0x8A) {
                AddLog(p, Format("! expected 0x8A, got 0x%02X", b));
                continue;
            }
            AddLog(p, "0x8A");
            if (Outcome o = ReadBE32(loader.addressAgain); o != Outcome::Done) return o;
            AddLog(p, Format("address again 0x%08X", loader.addressAgain));
            bool same = loader.addressAgain == loader.address;
            {
                // Recorded before the addresses are compared, so Loaders() also shows an image
                // whose start was refused.
                std::lock_guard lock(m);
                loaders.push_back(loader);
            }
            if (!same) {
                AddLog(p, "! start address differs from the load address");
                SendByte(kNak);
                continue;
            }
            if (FaultReply(p, StageFaultFor(p, StageStep::AddressAgain), true)) continue;
            // Gone from the host's view before the last reply, so that a host that reacts at
            // once cannot find this phase's port again. Only the port link goes first: the
            // reply is due within the step's 10 ms, the rest of the entries can follow.
            HidePort();
            SendByte(0xA8);
            Unregister();
            return Outcome::Done;
        }
    }

    // --- TBoot -----------------------------------------------------------------------------

    struct Range {
        std::string partition;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };

    // Checks "<word> <partition> <offset> <size>"; the failure reply on a bad field.
    std::optional<std::string> CheckRange(const std::vector<std::string>& tokens, Range& range) {
        std::lock_guard lock(m);
        const FlashPartition* p = flash.Find(tokens[1]);
        if (!p) return "FAIL INVALID PARTITION";
        std::uint64_t partitionSize = p->Entry().size;
        if (!AllHex(tokens[2])) return "FAIL INVALID OFFSET";
        range.offset = ParseHexStrict(tokens[2]);
        if (range.offset >= partitionSize) return "FAIL INVALID OFFSET";
        if (!AllHex(tokens[3])) return "FAIL INVALID SIZE";
        range.size = ParseHexStrict(tokens[3]);
        // In a partition of 0x1000 bytes, offset 0xF00 with size 0x100 ends exactly at the limit
        // and passes; size 0x101 is refused.
        if (range.size == 0 || range.offset + range.size > partitionSize) {
            return "FAIL INVALID SIZE";
        }
        // Keeps the spelling from the table rather than the host's, and a name rather than a
        // pointer, since the partitions may be replaced while the transfer runs.
        range.partition = p->Entry().name;
        return std::nullopt;
    }

    // A text command as its server gets it: the text, its words, the argument after the
    // words of a command that takes the rest of the text, and the upload it may end.
    struct Received {
        const std::string& text;
        const std::vector<std::string>& tokens;
        std::string argument;
        std::optional<ReadState>& reading;
    };

    // The length is a hexadecimal word, and the table follows as raw bytes after the "OKAY
    // RECV_TABLES" reply. They are read at once here, before the command loop could take them for
    // text.
    Outcome HandleSetPartitions(const Received& r) {
        if (FaultReply(Phase::TBoot, CommandFaultFor(Command::SetPartitions))) {
            return Outcome::Done;
        }
        std::uint32_t length = ParseHexStrict(r.tokens[2]);
        if (length == 0 || length > kMaxTableLength) {
            SendText("FAIL");
            return Outcome::Done;
        }
        SendText("OKAY RECV_TABLES");
        return HandleTable(length);
    }

    Outcome HandleTable(std::uint32_t length) {
        Bytes table(length);
        // The table is read in full before a fault can answer, so its bytes are not left in the
        // stream to be parsed as commands.
        if (Outcome o = ReadExact(table.data(), length); o != Outcome::Done) return o;
        AddLog(Phase::TBoot, Format("table %u bytes", length));
        if (FaultReply(Phase::TBoot, CommandFaultFor(Command::PartitionTable))) {
            return Outcome::Done;
        }
        std::string reply;
        bool changed = false;
        {
            std::lock_guard lock(m);
            pendingTable.reset();
            if (!PartitionTableValid(table)) {
                reply = "FAIL INVALID_PARTITION_TABLE";
            } else if (!flash.HasTable()) {
                // A flash without a table takes the first valid one as it is.
                flash.Adopt(table);
                changed = true;
                reply = "OKAY";
            } else if (flash.Table() == table) {
                reply = "OKAY";
            } else {
                // The current table stays in force; the reply only tells the host whether its nvro
                // entry differs. A following "erase auto" or "erase all" is what adopts the new
                // table.
                pendingTable = table;
                reply = SameNv(flash.Table(), table) ? "FAIL ACCEPTABLE_PARTITION_CHANGE"
                                                     : "FAIL UNACCEPTABLE_PARTITION_CHANGE";
            }
        }
        if (changed) SaveIfWanted();
        SendText(reply);
        return Outcome::Done;
    }

    Outcome HandleErase(const Received& r) {
        const std::string& text = r.text;
        // Only the exact texts select the two special forms. Everything else after "erase " is a
        // partition name, taken from position 6.
        Command kind = text == "erase auto"  ? Command::EraseAuto
                       : text == "erase all" ? Command::EraseAll
                                             : Command::Erase;
        if (FaultReply(Phase::TBoot, CommandFaultFor(kind))) return Outcome::Done;
        std::string reply = "OKAY";
        {
            std::lock_guard lock(m);
            if (kind == Command::EraseAuto) {
                // The table that differed only outside nvro becomes the device's table now.
                if (pendingTable) flash.Adopt(*pendingTable, {kNvPartition});
                flash.EraseAllBut(kNvPartition);
            } else if (kind == Command::EraseAll) {
                if (pendingTable) flash.Adopt(*pendingTable);
                flash.EraseAllBut("");
            } else if (FlashPartition* p = flash.Find(text.substr(6))) {
                p->Erase();
            } else {
                reply = "FAIL INVALID PARTITION";
            }
            // Erasing a single partition leaves a waiting table in place for a later "erase auto"
            // or "erase all".
            if (kind != Command::Erase) pendingTable.reset();
        }
        if (reply == "OKAY") SaveIfWanted();
        SendText(reply);
        return Outcome::Done;
    }

    // The wrong-stored-byte fault, applied to a packet about to be stored at position.
    void StoreWrongByte(const std::string& partition, std::uint64_t position, Bytes& packet) {
        const Faults f = CurrentFaults();
        if (!f.wrongStoredByte || !IEquals(f.wrongStoredByte->partition, partition)) return;
        const std::uint64_t at = f.wrongStoredByte->offset;
        // The first test keeps the unsigned subtraction from wrapping. For a packet of 0x1000
        // bytes at position 0x1000, fault offset 0x1804 hits index 0x804, while 0x2000 belongs to
        // the next packet.
        if (at < position || at - position >= packet.size()) return;
        // Inverting all bits guarantees that the stored byte differs from the one sent, whatever
        // its value.
        packet[static_cast<std::size_t>(at - position)] ^= 0xFF;
        AddLog(Phase::TBoot, Format("! byte 0x%llX of %s stored wrong",
                                    static_cast<unsigned long long>(at), partition.c_str()));
    }

    // Eight upper-case hex digits: 4096 gives "DATA00001000", or "DATACRC00001000" when each
    // packet is followed by a checksum.
    std::string Announce(std::uint64_t size, bool crc) {
        return Format(crc ? "DATACRC%08X" : "DATA%08X", static_cast<unsigned>(size));
    }

    // Each announcement asks the host for one packet, so a new one goes out only after the last
    // packet is stored. Size 0x2800 with packets of 0x1000 is announced as 0x1000, 0x1000 and
    // 0x800, then ends with "OKAY". If a later packet fails, the earlier ones stay in the flash.
    Outcome HandleWrite(const Received& r) {
        if (FaultReply(Phase::TBoot, CommandFaultFor(Command::Write))) return Outcome::Done;
        Range range;
        if (auto refusal = CheckRange(r.tokens, range)) {
            SendText(*refusal);
            return Outcome::Done;
        }
        const bool crc = options.crc;
        std::uint64_t remaining = range.size;
        std::uint64_t position = range.offset;
        std::uint64_t counted = 0;
        std::uint64_t next = std::min<std::uint64_t>(options.packetSize, remaining);
        SendText(Announce(next, crc));
        Bytes packet;
        while (remaining > 0) {
            if (next == 0) return Outcome::Done;  // nothing can follow a packet size of 0
            packet.resize(static_cast<std::size_t>(next));
            if (Outcome o = ReadPayload(Phase::TBoot, packet.data(), packet.size(), counted);
                o != Outcome::Done) {
                return o;
            }
            std::uint8_t check[4] = {};
            if (crc) {
                // The checksum is taken off the stream before any fault or failure reply,
                // otherwise its four bytes would be read as the start of the next command.
                if (Outcome o = ReadExact(check, 4); o != Outcome::Done) return o;
            }
            AddLog(Phase::TBoot, Format("data %u bytes", static_cast<unsigned>(packet.size())));
            if (FaultReply(Phase::TBoot, CommandFaultFor(Command::Data))) return Outcome::Done;
            if (crc && LoadLE32(check) != Crc32(packet)) {
                AddLog(Phase::TBoot, Format("! CRC mismatch: received 0x%08X, computed 0x%08X",
                                            LoadLE32(check), Crc32(packet)));
                SendText("FAIL CRC");
                return Outcome::Done;
            }
            // Applied after the CRC check, so the packet is accepted as good and the damage shows
            // only when the flash is read back.
            StoreWrongByte(range.partition, position, packet);
            {
                std::lock_guard lock(m);
                // Looked up again for each packet, because another thread may load or set a new
                // table between two packets. If the partition has gone, the packet is dropped.
                if (FlashPartition* p = flash.Find(range.partition)) p->Write(position, packet);
            }
            position += next;
            remaining -= next;
            if (remaining == 0) {
                SaveIfWanted();
                SendText("OKAY");
            } else {
                next = std::min<std::uint64_t>(options.packetSize, remaining);
                SendText(Announce(next, crc));
            }
        }
        return Outcome::Done;
    }

    Outcome HandleRead(const Received& r) {
        if (FaultReply(Phase::TBoot, CommandFaultFor(Command::Read))) return Outcome::Done;
        Range range;
        if (auto refusal = CheckRange(r.tokens, range)) {
            SendText(*refusal);
            return Outcome::Done;
        }
        // Only the state is set up here; data goes out from HandleUploadAck when the host answers
        // "OKAY". The announcement gives the full packet size even when the last packet, or the
        // whole range, is shorter.
        r.reading = ReadState{range.partition, range.offset, range.size, 0};
        SendText(Announce(options.uploadPacketSize, options.uploadCrc));
        return Outcome::Done;
    }

    Outcome HandleUploadAck(std::optional<ReadState>& reading) {
        if (!reading) {
            SendText("FAIL UNKNOWN COMMAND");
            return Outcome::Done;
        }
        // A range of 0x2800 with packets of 0x1000 is sent as 0x1000, 0x1000 and 0x800. One more
        // "OKAY" finds nothing left and ends the read without a reply.
        std::uint64_t n = std::min<std::uint64_t>(options.uploadPacketSize, reading->remaining);
        if (n == 0) {
            AddLog(Phase::TBoot, "! read finished");
            reading.reset();
            return Outcome::Done;
        }
        // Counted before the faults are looked at, so packet numbers in the fault settings start
        // at 1.
        ++reading->packets;
        if (FaultReply(Phase::TBoot, CommandFaultFor(Command::UploadAck))) return Outcome::Done;
        Faults f = CurrentFaults();
        std::uint64_t sent = n;
        if (f.shortUploadPacket && f.shortUploadPacket->packet == reading->packets) {
            sent = std::min<std::uint64_t>(n, f.shortUploadPacket->length);
            AddLog(Phase::TBoot, Format("! short packet of %u bytes", static_cast<unsigned>(sent)));
        }
        Bytes data;
        {
            std::lock_guard lock(m);
            if (const FlashPartition* p = flash.Find(reading->partition)) {
                data = p->Read(reading->position, static_cast<std::size_t>(sent));
            }
        }
        if (options.uploadCrc) {
            // Computed over the bytes that really go out, so a shortened packet still carries a
            // matching CRC and only its length gives it away.
            std::uint32_t crc = Crc32(data);
            if (f.corruptUploadCrcPacket && *f.corruptUploadCrcPacket == reading->packets) {
                AddLog(Phase::TBoot, "! corrupted CRC");
                // XOR with a value other than zero always changes the checksum, so the mismatch is
                // certain.
                crc ^= 0xA5A5A5A5u;
            }
            std::uint8_t tail[4];
            StoreLE32(tail, crc);
            data.insert(data.end(), tail, tail + 4);
        }
        // Counts data bytes only, not the CRC. With a limit of 1000 and packets of 512, the first
        // packet passes and the second is cut to 488 bytes. Reaching the limit exactly does not
        // cut yet; the next packet would then be cut to nothing.
        if (f.disconnectInUpload && reading->sent + sent > *f.disconnectInUpload) {
            const auto cut = static_cast<std::ptrdiff_t>(*f.disconnectInUpload - reading->sent);
            AddLog(Phase::TBoot,
                   "! disconnect after " + std::to_string(*f.disconnectInUpload) + " upload bytes");
            SendRaw(ByteSpan(data.data(), static_cast<std::size_t>(cut)));
            {
                std::lock_guard lock(m);
                faults.disconnectInUpload.reset();
            }
            // Gone at once, but the bytes already sent still reach the host.
            Retire();
            return Outcome::Disconnected;
        }
        // The position moves on by the full packet even if fewer bytes were sent, so the missing
        // bytes of a short packet are not made up for by the next one.
        reading->position += n;
        reading->remaining -= n;
        reading->sent += sent;
        SendRaw(data);
        return Outcome::Done;
    }

    // The answer is the name as the table spells it, a comma and the size in hex, with no "OKAY"
    // before it: a partition "abc" of 0x4000 bytes gives "abc,4000".
    Outcome HandleValidSpace(const Received& r) {
        if (FaultReply(Phase::TBoot, CommandFaultFor(Command::ValidSpaceQuery))) {
            return Outcome::Done;
        }
        const std::string& name = r.argument;
        std::string reply = "FAIL INVALID PARTITION";
        {
            std::lock_guard lock(m);
            if (const FlashPartition* p = flash.Find(name)) {
                std::uint32_t size = p->Entry().size;
                for (const auto& [key, value] : options.validSpace) {
                    // A configured value replaces the partition's own size. The loop does not stop
                    // at a match, so the last matching key counts.
                    if (IEquals(key, name)) size = value;
                }
                reply = Format("%s,%X", p->Entry().name.c_str(), size);
            }
        }
        SendText(reply);
        return Outcome::Done;
    }

    Outcome HandleGetVar(const Received& r) {
        if (FaultReply(Phase::TBoot, CommandFaultFor(Command::GetVar))) return Outcome::Done;
        auto it = options.variables.find(r.tokens[1]);
        SendText(it == options.variables.end() ? "FAIL UNKNOWN VARIABLE" : "OKAY " + it->second);
        return Outcome::Done;
    }

    // A reboot has no reply of its own; the host notices it when the port goes away. It is counted
    // even if the fault keeps TBoot running, but not if a command fault took the command.
    Outcome HandleReboot(const Received&) {
        if (FaultReply(Phase::TBoot, CommandFaultFor(Command::Reboot))) return Outcome::Done;
        {
            std::lock_guard lock(m);
            ++reboots;
        }
        if (CurrentFaults().keepRunningTBoot) {
            AddLog(Phase::TBoot, "! keeps running TBoot");
            return Outcome::Done;
        }
        return Outcome::Rebooted;
    }

    // The units of the TBoot phase, by the names fault texts give them. A text command is
    // recognised by its first words and its number of words, or (count 0) by its words, a
    // space and an argument that is the rest of the text; the first row that matches serves.
    // Rows without words are served where their unit arrives.
    struct Unit {
        Command command;
        std::string_view name;
        std::string_view words;
        std::size_t count;
        Outcome (State::*serve)(const Received&);
    };
    static constexpr auto kUnits = std::to_array<Unit>({
        {Command::Sync, "sync", {}, 0, nullptr},
        {Command::SetPartitions, "set-partitions", "set partitions", 3,
         &State::HandleSetPartitions},
        {Command::PartitionTable, "table", {}, 0, nullptr},  // after "set partitions"
        {Command::EraseAuto, "erase-auto", {}, 0, nullptr},  // "erase auto", by the erase row
        {Command::EraseAll, "erase-all", {}, 0, nullptr},    // "erase all", by the erase row
        {Command::Erase, "erase", "erase", 0, &State::HandleErase},
        {Command::Write, "write", "compat_write", 4, &State::HandleWrite},
        {Command::Data, "data", {}, 0, nullptr},  // after "compat_write"
        {Command::ValidSpaceQuery, "valid-space", "part_valid_space_query", 0,
         &State::HandleValidSpace},
        {Command::Read, "read", "compat_read", 4, &State::HandleRead},
        {Command::UploadAck, "upload-ack", {}, 0, nullptr},  // "OKAY" while a read goes on
        {Command::GetVar, "getvar", "getvar", 2, &State::HandleGetVar},
        {Command::Reboot, "reboot", "reboot", 1, &State::HandleReboot},
    });

    static bool Matches(const Unit& unit, const std::string& text,
                        const std::vector<std::string>& tokens) {
        if (unit.serve == nullptr) return false;
        if (unit.count == 0) {
            // Requires at least one character after the space: "erase " has six characters and
            // does not match, "erase x" does. The argument may itself contain spaces.
            return text.size() > unit.words.size() + 1 && text.starts_with(unit.words) &&
                   text[unit.words.size()] == ' ';
        }
        const std::vector<std::string> words = Tokens(std::string(unit.words));
        // The length is compared first, so std::equal cannot run past the received words. This
        // needs count to be no smaller than the number of words in the row.
        return tokens.size() == unit.count &&
               std::equal(words.begin(), words.end(), tokens.begin());
    }

    Outcome ServeText(const std::string& text, std::optional<ReadState>& reading) {
        const std::vector<std::string> tokens = Tokens(text);
        for (const Unit& unit : kUnits) {
            if (!Matches(unit, text, tokens)) continue;
            std::string argument = unit.count == 0 ? text.substr(unit.words.size() + 1) : "";
            return (this->*unit.serve)(Received{text, tokens, std::move(argument), reading});
        }
        SendText("FAIL UNKNOWN COMMAND");
        return Outcome::Done;
    }

    // Splits the input into commands that end in a zero byte. "OKAY" is handled ahead of the
    // command table because its meaning depends on a running read. The loop ends only with an
    // outcome other than Done, so TBoot is left by reboot, disconnect, a closed port or a stop.
    Outcome ServeTBoot() {
        std::optional<ReadState> reading;
        std::string text;
        for (;;) {
            std::uint8_t b = 0;
            if (Outcome o = ReadByte(b); o != Outcome::Done) return o;
            // Only at the start of a command is 0x5A a sync; within a text it is the letter Z.
            if (b == 0x5A && text.empty()) {
                AddLog(Phase::TBoot, "sync");
                reading.reset();
                if (!FaultReply(Phase::TBoot, CommandFaultFor(Command::Sync), true)) {
                    SendByte(0xA7);
                }
                continue;
            }
            if (b != 0) {
                // Stops growing at 4097 characters, one above the limit, which is enough to
                // recognise an overlong command at its end while the surplus is thrown away.
                if (text.size() <= kMaxCommandText) text.push_back(static_cast<char>(b));
                continue;
            }
            std::string command = std::move(text);
            // A string that was moved from has unspecified contents, and the sync check above
            // depends on it being empty.
            text.clear();
            AddLog(Phase::TBoot, command);
            if (command.size() > kMaxCommandText) {
                SendText("FAIL UNKNOWN COMMAND");
                continue;
            }
            if (command == "OKAY") {
                if (Outcome o = HandleUploadAck(reading); o != Outcome::Done) return o;
                continue;
            }
            // Any command other than "OKAY" abandons a read in progress, so a later "OKAY" cannot
            // resume it.
            reading.reset();
            if (Outcome o = ServeText(command, reading); o != Outcome::Done) return o;
        }
    }

    // --- the device thread -----------------------------------------------------------------

    // After the host closed the port: offer it again, for the next session of the phase.
    bool OfferAgain() {
        // Bytes left over from the closed session must not be taken for the start of the next one.
        DropInput();
        if (platform::ExclusiveOpenBypassed()) {
            // The same pty serves; wait until the host opens it again.
            for (;;) {
                if (waker.Wait(10)) return false;
                auto r = pty->WaitReadable(0, waker);
                if (r == platform::PtyMaster::WaitResult::Woken) return false;
                if (r != platform::PtyMaster::WaitResult::HostClosed) return true;
            }
        }
        std::string error;
        auto fresh = platform::PtyMaster::Open(error);
        // The link keeps its name and only its target changes, so the port path given out before
        // stays valid. The old pty is closed after the switch.
        if (!fresh || !platform::ReplaceSymlink(fresh->SlavePath(), linkPath, error)) {
            std::lock_guard lock(m);
            lastError = error;
            return false;
        }
        pty = std::move(fresh);
        return true;
    }

    // The port of a phase that ended: gone from the host's view at once, closed once the host
    // has closed it (or after the grace time), so that the last reply is not lost.
    void Retire() {
        Unregister();
        if (!pty) return;
        // The end is fixed once, so a host that keeps sending cannot extend the grace time.
        auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(options.hostCloseGraceMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            auto r = pty->WaitReadable(static_cast<int>(left.count()), waker);
            if (r == platform::PtyMaster::WaitResult::Readable) {
                // Late input is thrown away; it has to be read, or the wait would report it again
                // at once and never get to see the host close the port.
                pty->Read(in.data(), in.size());
                continue;
            }
            break;
        }
        pty.reset();
        DropInput();
    }

    // Closes the old port, waits the enumeration delay and registers the next phase with a new
    // port. If registration fails or the fault forbids it, the device switches off.
    void Reenumerate(Phase next) {
        Retire();
        int delay = options.enumerationDelayMs;
        std::optional<EnumerationFault> fault = CurrentFaults().enumeration;
        if (fault && fault->into == next) {
            if (fault->never) {
                Emit(std::string("! no re-enumeration as ") + PhaseName(next));
                SetPhase(Phase::Off);
                return;
            }
            delay += fault->extraDelayMs;
        }
        // On a stop the phase is left as it is; Run sees the flag next and ends.
        if (!Sleep(delay)) return;
        std::string error;
        if (!Register(next, error)) {
            {
                std::lock_guard lock(m);
                lastError = error;
            }
            Emit("! " + error);
            SetPhase(Phase::Off);
        }
    }

    // The body of the device thread. Each round serves the current phase until an outcome comes
    // back, then sets up the next phase or switches off. On leaving, the thread removes its own
    // entries and closes the pty, so Stop needs only to join it.
    void Run() {
        for (;;) {
            Phase p;
            {
                std::unique_lock lock(m);
                // Nothing in this loop leads out of Off, so the thread rests here until Stop.
                if (phase == Phase::Off) cv.wait(lock, [&] { return stopping; });
                if (stopping) break;
                p = phase;
            }
            Outcome o = p == Phase::TBoot ? ServeTBoot() : ServeStage(p);
            if (Stopping()) break;
            switch (o) {
                case Outcome::Done:
                    // Only the loader stages can return Done: boot ROM leads to TLoader, and
                    // TLoader leads to TBoot.
                    Reenumerate(p == Phase::BootRom ? Phase::TLoader : Phase::TBoot);
                    break;
                case Outcome::HostClosed:
                    if (!OfferAgain()) {
                        // Leaves only the switch; the check at the top of the loop then ends the
                        // thread, and the cleanup below it removes the entries.
                        if (Stopping()) break;
                        Unregister();
                        pty.reset();
                        SetPhase(Phase::Off);
                    }
                    break;
                case Outcome::Disconnected:
                    Unregister();
                    pty.reset();
                    DropInput();
                    SetPhase(Phase::Off);
                    break;
                case Outcome::Rebooted:
                    if (options.rebootToBootRom) {
                        Reenumerate(Phase::BootRom);
                    } else {
                        Retire();
                        SetPhase(Phase::Off);
                    }
                    break;
                case Outcome::Stopped:
                    break;
            }
        }
        Unregister();
        pty.reset();
    }
};

namespace {

// A folder whose partition.bin is missing or empty holds a flash that never got a table.
bool FlashFolderHasNoTable(const std::string& folder) {
    const auto size = vz::platform::FileSize((fs::path(folder) / "partition.bin").string());
    return !size || *size == 0;
}

}  // namespace

SimulatedDevice::SimulatedDevice(DeviceOptions options)
    : state_(std::make_unique<State>(std::move(options))) {
    // Works on a copy, because SetFaults and used-up faults change it while options stays
    // constant.
    state_->faults = state_->options.faults;
    state_->stageSeen.assign(state_->faults.stage.size(), 0);
    state_->commandSeen.assign(state_->faults.commands.size(), 0);
}

SimulatedDevice::~SimulatedDevice() {
    Stop();
}

// Checks the options, fills the flash and registers the first port before the thread exists, so
// problems are reported to the caller and the port is ready on return. The lock is not held across
// these steps, because fail, LoadFlash and Register take it themselves.
bool SimulatedDevice::Start() {
    State& s = *state_;
    auto fail = [&](std::string why) {
        std::lock_guard lock(s.m);
        s.lastError = std::move(why);
        return false;
    };
    {
        std::lock_guard lock(s.m);
        if (s.running) return false;
    }
    std::error_code ec;
    const auto& o = s.options;
    if (o.deviceRoot.empty() || !fs::is_directory(o.deviceRoot, ec)) {
        return fail("the device root is not a folder: " + o.deviceRoot);
    }
    // Entries are created and removed below dev and sys of this folder, which must not be those of
    // the running system.
    if (fs::equivalent(o.deviceRoot, "/", ec)) return fail("the device root must not be /");
    if (!PlainName(o.deviceName)) return fail("the device name is not a plain name");
    if (!s.waker.Valid()) return fail("cannot create the wake-up pipe");
    // A saved flash takes precedence over the initial table, which serves only when the folder is
    // unset or holds no table yet.
    if (!o.flashDir.empty() && !FlashFolderHasNoTable(o.flashDir)) {
        if (!LoadFlash(o.flashDir)) return fail("cannot load the flash from " + o.flashDir);
    } else if (!o.initialPartitionTable.empty()) {
        if (!SetPartitionTable(o.initialPartitionTable)) {
            return fail("the initial partition table is not valid");
        }
    }
    if (o.startPhase != Phase::Off) {
        std::string error;
        if (!s.Register(o.startPhase, error)) return fail(error);
    }
    {
        std::lock_guard lock(s.m);
        s.running = true;
        s.stopping = false;
    }
    // A wake-up from an earlier Stop would still be in the pipe and would end the first wait of
    // the new thread.
    s.waker.Reset();
    s.thread = std::thread([&s] { s.Run(); });
    return true;
}

// Returns at once when the device is not running, so the destructor may call it after an explicit
// Stop. The mutex is released before the join, since the thread needs it to finish.
void SimulatedDevice::Stop() {
    State& s = *state_;
    {
        std::lock_guard lock(s.m);
        if (!s.running) return;
        s.stopping = true;
    }
    s.cv.notify_all();
    // The condition variable ends sleeps and the Off state, while the waker ends waits on the
    // port; the thread may be in either.
    s.waker.Wake();
    if (s.thread.joinable()) s.thread.join();
    std::lock_guard lock(s.m);
    s.running = false;
    s.phase = Phase::Off;
    s.cv.notify_all();
}

std::string SimulatedDevice::LastError() const {
    std::lock_guard lock(state_->m);
    return state_->lastError;
}

Phase SimulatedDevice::phase() const {
    std::lock_guard lock(state_->m);
    return state_->phase;
}

bool SimulatedDevice::WaitForPhase(Phase phase, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->m);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->phase == phase; });
}

std::string SimulatedDevice::PortPath() const {
    std::lock_guard lock(state_->m);
    return state_->portPath;
}

// Restarts the occurrence counts, even when the new faults equal the old ones.
void SimulatedDevice::SetFaults(Faults faults) {
    std::lock_guard lock(state_->m);
    state_->faults = std::move(faults);
    state_->stageSeen.assign(state_->faults.stage.size(), 0);
    state_->commandSeen.assign(state_->faults.commands.size(), 0);
}

std::vector<std::string> SimulatedDevice::Log() const {
    std::lock_guard lock(state_->m);
    return state_->log;
}

void SimulatedDevice::ClearLog() {
    std::lock_guard lock(state_->m);
    state_->log.clear();
}

std::vector<ReceivedLoader> SimulatedDevice::Loaders() const {
    std::lock_guard lock(state_->m);
    return state_->loaders;
}

bool SimulatedDevice::Rebooted() const {
    return RebootCount() > 0;
}

int SimulatedDevice::RebootCount() const {
    std::lock_guard lock(state_->m);
    return state_->reboots;
}

Bytes SimulatedDevice::PartitionTable() const {
    std::lock_guard lock(state_->m);
    return state_->flash.Table();
}

std::vector<std::string> SimulatedDevice::PartitionNames() const {
    std::lock_guard lock(state_->m);
    std::vector<std::string> names;
    for (const auto& p : state_->flash.Partitions()) names.push_back(p.Entry().name);
    return names;
}

std::optional<Command> SimulatedDevice::CommandNamed(std::string_view name) {
    // Goes through the same table that serves the commands, so rows that no text can match, such
    // as "sync" or "data", are found by name too.
    for (const State::Unit& unit : State::kUnits) {
        if (unit.name == name) return unit.command;
    }
    return std::nullopt;
}

std::optional<Bytes> SimulatedDevice::PartitionContents(const std::string& name) const {
    std::lock_guard lock(state_->m);
    const FlashPartition* p = state_->flash.Find(name);
    if (!p) return std::nullopt;
    // Gives the full partition size, including any part beyond the used length that a save would
    // leave out.
    return p->Read(0, p->Entry().size);
}

bool SimulatedDevice::SetPartitionContents(const std::string& name, const Bytes& bytes) {
    std::lock_guard lock(state_->m);
    FlashPartition* p = state_->flash.Find(name);
    // Contents shorter than the partition are accepted. The change is made in memory only and is
    // not written to the flash folder here.
    if (!p || bytes.size() > p->Entry().size) return false;
    p->Write(0, bytes);
    return true;
}

// Replaces the table directly, without the comparison a host upload goes through, and drops a
// waiting table that was judged against the old one.
bool SimulatedDevice::SetPartitionTable(const Bytes& table) {
    if (!PartitionTableValid(table)) return false;
    std::lock_guard lock(state_->m);
    state_->flash.Adopt(table);
    state_->pendingTable.reset();
    return true;
}

bool SimulatedDevice::SaveFlash(const std::string& folder) const {
    std::lock_guard lock(state_->m);
    return state_->SaveLocked(folder);
}

// Builds a separate model and moves it in only when all files have been read, so a failure leaves
// the current flash as it was. The lock is therefore needed just for the final exchange.
bool SimulatedDevice::LoadFlash(const std::string& folder) {
    auto read = [](const fs::path& path, std::uint64_t limit) -> std::optional<Bytes> {
        auto size = vz::platform::FileSize(path.string());
        if (!size || *size > limit) return std::nullopt;
        auto file = vz::platform::File::Open(path.string(), vz::platform::File::Mode::Read);
        if (!file) return std::nullopt;
        return vz::platform::ReadFileRange(*file, 0, *size).optional();
    };
    auto table = read(fs::path(folder) / "partition.bin", kMaxTableLength);
    if (!table || !PartitionTableValid(*table)) return false;
    FlashModel flash;
    flash.Adopt(*table);
    std::error_code ec;
    for (auto& p : flash.Partitions()) {
        fs::path path = fs::path(folder) / PartitionFileName(p.Entry().name);
        // A missing file is not an error. Of several partitions with one name, only the one that
        // Find returns is filled.
        if (!fs::exists(path, ec) || flash.Find(p.Entry().name) != &p) continue;
        // A file larger than its partition makes the whole load fail rather than being cut to fit.
        auto contents = read(path, p.Entry().size);
        if (!contents) return false;
        p.Write(0, *contents);
    }
    std::lock_guard lock(state_->m);
    state_->flash = std::move(flash);
    state_->pendingTable.reset();
    return true;
}

}  // namespace vz::sim
