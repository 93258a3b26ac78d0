/*
 * Reads, searches and generates partition table files: a 32-byte header followed by 40-byte
 * entries, with little-endian integers and 16-byte text fields in a legacy encoding. For reading,
 * LoadPartitionFile hands the file's bytes to a PartitionTable, whose lookups decode them afresh
 * on each call and share UsableEntries as their bound. For writing, GeneratePartitionFile fills a
 * zeroed 4096-byte buffer from an INI description, stores the checksum once the entries are in
 * place, posts warnings about what was stored, and then replaces the output through a temporary
 * file.
 */
#include "formats/partition_table.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "config/ini_file.h"
#include "formats/checksum.h"
#include "formats/input_file.h"
#include "platform/file.h"
#include "platform/legacy_text.h"

namespace vz {

namespace {

// Header offsets, not in file order: magic sits at 0, platform text at 4 to 19, version at 20,
// entry count at 24 and checksum at 28, which ends the 32 bytes.
constexpr std::size_t kCountOffset = 24;
constexpr std::size_t kChecksumOffset = 28;
constexpr std::size_t kPlatformOffset = 4;
constexpr std::size_t kVersionOffset = 20;
// Offsets inside one entry; the name has none because it starts at 0.
constexpr std::size_t kEntryTypeOffset = 16;
constexpr std::size_t kEntryAddrOffset = 32;
constexpr std::size_t kEntrySizeOffset = 36;
// One of the 16 bytes is kept for the terminating NUL, so the limit is 15 bytes of encoded text,
// not 15 characters.
constexpr std::size_t kMaxFieldText = kPartitionTextField - 1;

// Text of a fixed-width field up to its first NUL.
std::string_view FieldText(const std::uint8_t* field, std::size_t width) {
    const auto* chars = reinterpret_cast<const char*>(field);
    // Without a NUL the search ends at chars + width and the whole field is the text. The view
    // points into the caller's bytes and must not outlive them.
    const auto* end = std::find(chars, chars + width, '\0');
    return {chars, static_cast<std::size_t>(end - chars)};
}

// Entries announced by the count that lie wholly inside the loaded bytes.
std::size_t UsableEntries(const Bytes& bytes) {
    // Must precede the count read and the unsigned subtraction below, which would wrap for fewer
    // than 32 bytes.
    if (bytes.size() < kPartitionHeaderSize) return 0;
    // Signed, so that 0xFFFFFFFF reads as -1 and yields no entries instead of a huge count.
    const auto count = static_cast<std::int32_t>(LoadLE32(bytes.data() + kCountOffset));
    if (count <= 0) return 0;
    // Division drops a trailing partial entry: 4096 bytes give (4096 - 32) / 40 = 101, whatever
    // larger count is announced.
    const std::size_t whole = (bytes.size() - kPartitionHeaderSize) / kPartitionEntrySize;
    return std::min(static_cast<std::size_t>(count), whole);
}

// Does no bounds check: i must be below UsableEntries(bytes).
const std::uint8_t* EntryAt(const Bytes& bytes, std::size_t i) {
    return bytes.data() + kPartitionHeaderSize + kPartitionEntrySize * i;
}

std::string EntryName(const std::uint8_t* entry) {
    return DecodeLegacy(FieldText(entry, kPartitionTextField));
}

// Index of the first entry whose name matches, or npos.
template <typename Match>
std::size_t FindEntry(const Bytes& bytes, Match match) {
    const std::size_t n = UsableEntries(bytes);
    for (std::size_t i = 0; i < n; ++i) {
        // With duplicate names the lowest index wins.
        if (match(EntryName(EntryAt(bytes, i)))) return i;
    }
    return std::string_view::npos;
}

// Writes no terminator, so the field must already be zero; the zeroed buffer in
// GeneratePartitionFile provides the NUL. Text that is too long is refused before a byte is
// copied.
bool StoreField(std::uint8_t* field, const std::string& legacy) {
    if (legacy.size() > kMaxFieldText) return false;
    std::copy(legacy.begin(), legacy.end(), field);
    return true;
}

std::string TooLong(const std::string& what, const std::string& text) {
    return MsgF(msg::kFieldTooLong, (what + "=" + text).c_str(), static_cast<int>(kMaxFieldText));
}

// Writes beside the destination first so that a failure leaves an existing file as it was.
// Empty on success, else the line that says what failed.
std::optional<std::string> ReplaceFile(const std::string& path, const Bytes& bytes) {
    std::error_code ec;
    std::string temp;
    // Tries the suffixes .~vz0 to .~vz99 and takes the first name not in use, giving up with
    // file_exists after the hundredth. A status query that fails for another reason counts as in
    // use.
    for (int i = 0;; ++i) {
        temp = path + ".~vz" + std::to_string(i);
        // symlink_status: a dangling link must not lead the write elsewhere.
        if (std::filesystem::symlink_status(PathFromUtf8(temp), ec).type() ==
            std::filesystem::file_type::not_found) {
            break;
        }
        if (i == 99) return CreateFailedText(path, static_cast<int>(std::errc::file_exists));
    }
    int openError = 0;
    auto file = platform::File::Open(temp, platform::File::Mode::CreateWrite, &openError);
    if (!file) return CreateFailedText(path, openError);
    bool ok = file->Write(bytes.data(), bytes.size());
    // Close stands first in the expression so that it runs even after a failed write; its own
    // failure also prevents the rename.
    ok = file->Close() && ok;
    std::optional<std::string> failure;
    if (!ok) failure = WriteFailedText(path, file->LastError());
    if (ok) {
        // Reached only after a complete write and close. The temporary name lies in the
        // destination's folder, and the rename takes the place of an existing file.
        std::filesystem::rename(PathFromUtf8(temp), PathFromUtf8(path), ec);
        if (ec) failure = CreateFailedText(path, ec.value());
    }
    // The failure text is already built, so ec can be reused; a removal that fails is not
    // reported.
    if (failure) std::filesystem::remove(PathFromUtf8(temp), ec);
    return failure;
}

constexpr std::string_view kHeadSection = "PartitionHead";

// The reason is posted before the result line and is what the failure carries.
Status GenerateFailed(Reporter& reporter, Fault fault, const std::string& reason) {
    reporter.Log(reason);
    reporter.Log(Msg(msg::kPartitionFileGenerateFailed));
    return Fail(fault, reason);
}

// The functions below answer what of the description the table cannot hold, or nothing.
std::optional<std::string> UnusableEntryCount(std::int32_t count) {
    // Has to pass before PutTableEntries, which writes count entries without a bound of its own:
    // 101 entries end at 32 + 101 * 40 = 4072, inside 4096 bytes, while 102 would end at 4112.
    if (count <= 0) return Format("[PartitionHead] partition_entrys=%d", count);
    if (static_cast<std::size_t>(count) > kMaxPartitionEntries) {
        return Format("partition_entrys=%d > %d", count, static_cast<int>(kMaxPartitionEntries));
    }
    return std::nullopt;
}

// Fills the header except for the checksum, which depends on the entries. The numbers are stored
// before the platform text is checked; on failure the caller drops the half-filled buffer.
std::optional<std::string> PutTableHead(const IniDocument& ini, std::int32_t count,
                                        std::uint8_t* p) {
    StoreLE32(p + kCountOffset, static_cast<std::uint32_t>(count));
    StoreLE32(p, static_cast<std::uint32_t>(ini.GetInt(kHeadSection, "partition_magic", 0)));
    StoreLE32(p + kVersionOffset,
              static_cast<std::uint32_t>(ini.GetInt(kHeadSection, "partition_version", 0)));
    const std::string platform = ini.GetString(kHeadSection, "partition_platform");
    if (!StoreField(p + kPlatformOffset, EncodeLegacy(platform))) {
        return TooLong("[PartitionHead] partition_platform", platform);
    }
    return std::nullopt;
}

// Reads sections Partition0 to Partition(count - 1) and stops at the first text that does not fit.
// Whether a section exists is not checked here but later, in WarnAboutEntries.
std::optional<std::string> PutTableEntries(const IniDocument& ini, std::int32_t count,
                                           std::uint8_t* p) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string section = "Partition" + std::to_string(i);
        std::uint8_t* e =
            p + kPartitionHeaderSize + kPartitionEntrySize * static_cast<std::size_t>(i);
        const std::string name = ini.GetString(section, "partition_name");
        const std::string type = ini.GetString(section, "partition_type");
        if (!StoreField(e, EncodeLegacy(name))) {
            return TooLong("[" + section + "] partition_name", name);
        }
        if (!StoreField(e + kEntryTypeOffset, EncodeLegacy(type))) {
            return TooLong("[" + section + "] partition_type", type);
        }
        StoreLE32(e + kEntryAddrOffset,
                  static_cast<std::uint32_t>(ini.GetInt(section, "partition_addr", 0)));
        StoreLE32(e + kEntrySizeOffset,
                  static_cast<std::uint32_t>(ini.GetInt(section, "partition_size", 0)));
    }
    return std::nullopt;
}

// A description the generator accepts can still be wrong in ways only the device would
// notice; these are reported, the file is written as described.
// Answers how many warnings it posted.
int WarnAboutEntries(const IniDocument& ini, const std::string& iniPath, std::int32_t count,
                     const std::uint8_t* file, Reporter& reporter) {
    int warnings = 0;
    const auto warn = [&](const std::string& line) {
        reporter.Log(line);
        ++warnings;
    };
    // 64-bit fields keep the range ends below from wrapping: 0xFFFFF000 + 0x2000 is 0x100001000
    // here but would be 0x1000 in 32 bits.
    struct Row {
        std::string section;
        std::string name;
        std::uint64_t addr = 0;
        std::uint64_t size = 0;
    };
    std::vector<Row> rows;
    const char* where = iniPath.c_str();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string section = "Partition" + std::to_string(i);
        if (!ini.HasSection(section)) {
            warn(MsgF(msg::kPartitionSectionMissing, where, count, section.c_str()));
            // A missing section gets this one warning and stays out of rows, so it takes no part
            // in the comparisons.
            continue;
        }
        const std::uint8_t* e =
            file + kPartitionHeaderSize + kPartitionEntrySize * static_cast<std::size_t>(i);
        // Taken from the generated bytes rather than the INI, so the checks see the name after
        // encoding and the numbers as stored.
        Row row{section, EntryName(e), LoadLE32(e + kEntryAddrOffset),
                LoadLE32(e + kEntrySizeOffset)};
        if (row.name.empty())
            warn(MsgF(msg::kPartitionFieldEmpty, where, section.c_str(), "partition_name"));
        if (row.size == 0)
            warn(MsgF(msg::kPartitionFieldEmpty, where, section.c_str(), "partition_size"));
        // Looking only at earlier rows reports each pair once, lower-numbered section first.
        for (const Row& earlier : rows) {
            // Ignores case as FindPartitionSize does; that lookup would stop at the earlier entry
            // and never reach this one.
            if (!row.name.empty() && IEquals(row.name, earlier.name)) {
                warn(MsgF(msg::kPartitionNamedTwice, where, earlier.section.c_str(),
                          section.c_str(), row.name.c_str()));
            }
            // Ranges exclude their end: 0x1000 with size 0x1000 does not overlap a partition at
            // 0x2000, since 0x2000 < 0x2000 is false.
            if (row.size != 0 && earlier.size != 0 && row.addr < earlier.addr + earlier.size &&
                earlier.addr < row.addr + row.size) {
                warn(
                    MsgF(msg::kPartitionsOverlap, where, earlier.section.c_str(), section.c_str()));
            }
        }
        rows.push_back(std::move(row));
    }
    return warnings;
}

}  // namespace

// entryCount is the announced value as stored; it can be negative or exceed the number of entries
// that Entries returns.
std::optional<PartitionTableHeader> PartitionTable::Header() const {
    if (bytes_.size() < kPartitionHeaderSize) return std::nullopt;
    const std::uint8_t* p = bytes_.data();
    PartitionTableHeader h;
    h.magic = LoadLE32(p);
    h.platform = DecodeLegacy(FieldText(p + kPlatformOffset, kPartitionTextField));
    h.version = LoadLE32(p + kVersionOffset);
    h.entryCount = static_cast<std::int32_t>(LoadLE32(p + kCountOffset));
    h.checksum = LoadLE32(p + kChecksumOffset);
    return h;
}

std::vector<PartitionEntry> PartitionTable::Entries() const {
    std::vector<PartitionEntry> out;
    const std::size_t n = UsableEntries(bytes_);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* e = EntryAt(bytes_, i);
        out.push_back({EntryName(e),
                       DecodeLegacy(FieldText(e + kEntryTypeOffset, kPartitionTextField)),
                       LoadLE32(e + kEntryAddrOffset), LoadLE32(e + kEntrySizeOffset)});
    }
    return out;
}

std::vector<std::string> PartitionTable::Names() const {
    std::vector<std::string> out;
    const std::size_t n = UsableEntries(bytes_);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(EntryName(EntryAt(bytes_, i)));
    return out;
}

// size is written only on success. An empty name is refused at once because it would match an
// entry whose name field is empty.
bool PartitionTable::FindPartitionSize(const std::string& name, std::uint32_t& size) const {
    if (name.empty()) return false;
    const std::size_t i =
        FindEntry(bytes_, [&](const std::string& entry) { return IEquals(entry, name); });
    if (i == std::string_view::npos) return false;
    size = LoadLE32(EntryAt(bytes_, i) + kEntrySizeOffset);
    return true;
}

// An empty result can also mean that the entry was found but its type field is empty.
std::string PartitionTable::FindPartitionType(const std::string& name) const {
    if (name.empty()) return {};
    const std::size_t i =
        FindEntry(bytes_, [&](const std::string& entry) { return entry == name; });
    if (i == std::string_view::npos) return {};
    return DecodeLegacy(FieldText(EntryAt(bytes_, i) + kEntryTypeOffset, kPartitionTextField));
}

// Testing length first keeps size - length from wrapping. With size 0x1000 and length 0x900, 0x700
// remains: offset 0x700 passes and 0x800 is refused. A zero length passes even at offset 0x1000,
// the very end.
bool PartitionTable::CheckPartitionFit(const std::string& name, std::uint64_t offset,
                                       std::uint64_t length, Reporter& reporter) const {
    if (name.empty() || !Loaded()) return false;
    std::uint32_t size = 0;
    if (!FindPartitionSize(name, size)) {
        reporter.ShowMessage(Msg(msg::kInvalidPartitionName));
        return false;
    }
    // Compared without forming offset + length, which could wrap.
    if (length > size || offset > size - length) {
        reporter.ShowMessage(Msg(msg::kOffsetOrSizeInvalid));
        return false;
    }
    return true;
}

Status LoadPartitionFile(const std::string& path, PartitionTable& table, Reporter& reporter) {
    auto file = platform::File::Open(path, platform::File::Mode::Read);
    if (!file) return Fail(Fault::FileAccess);
    const auto length = file->Size();
    if (length && *length == 0)
        return LoggedFailure(reporter, Fault::BadInput, "Partition文件为空");
    // A failed open or an empty file leaves the previous table loaded; from here on it is gone,
    // and a failed read leaves the table empty.
    table.Clear();
    // A short read means the file changed or the disk failed: a partly read table must not
    // reach the device.
    std::optional<Bytes> bytes;
    // An unknown length skips the read and ends in the same failure as a read that went wrong.
    if (length) bytes = platform::ReadFileRange(*file, 0, *length).optional();
    if (!bytes) return LoggedFailure(reporter, Fault::FileAccess, "读取Partition文件失败");
    table.Assign(std::move(*bytes));
    return {};
}

Status GeneratePartitionFile(const std::string& iniPath, const std::string& outputPath,
                             Reporter& reporter) {
    const IniDocument ini = IniDocument::Load(iniPath);
    if (auto problem = InputFileProblem(iniPath)) {
        return GenerateFailed(reporter, Fault::FileAccess, *problem);
    }
    // Without this check ReplaceFile could put the generated table in place of its own
    // description.
    if (auto same = OutputIsInput(outputPath, {iniPath})) {
        return GenerateFailed(reporter, Fault::BadInput, *same);
    }
    const std::int32_t count = ini.GetInt(kHeadSection, "partition_entrys", 0);
    // The zero fill supplies the text terminators and the padding after the last entry.
    Bytes file(kPartitionFileSize, 0);
    // The order matters, since the count must be accepted before it governs any writes. Once a
    // step fails the later ones are skipped, so only the first problem is reported.
    std::optional<std::string> unfit = UnusableEntryCount(count);
    if (!unfit) unfit = PutTableHead(ini, count, file.data());
    if (!unfit) unfit = PutTableEntries(ini, count, file.data());
    if (unfit) {
        return GenerateFailed(reporter, Fault::BadInput,
                              MsgF(msg::kPartitionDescriptionTooLong, unfit->c_str()));
    }

    // partition_crc in the description is never trusted: the stored checksum is computed.
    const ByteSpan area(file.data() + kPartitionHeaderSize,
                        kPartitionEntrySize * static_cast<std::size_t>(count));
    // Covers just the announced entries: 3 entries mean 120 bytes from offset 32, without header
    // or padding. Any change to an entry has to come before this line.
    StoreLE32(file.data() + kChecksumOffset, Xor32(area));
    const int warnings = WarnAboutEntries(ini, iniPath, count, file.data(), reporter);
    if (auto failure = ReplaceFile(outputPath, file)) {
        return GenerateFailed(reporter, Fault::FileAccess, *failure);
    }
    reporter.Log(warnings == 0 ? Msg(msg::kPartitionFileGenerated)
                               : MsgF(msg::kPartitionFileGeneratedWithWarnings, warnings));
    return {};
}

}  // namespace vz
