#include "formats/combined_writer.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "config/ini_file.h"
#include "formats/boot_file_list.h"
#include "formats/checksum.h"
#include "formats/combined_image.h"
#include "formats/input_file.h"
#include "platform/file.h"
#include "platform/legacy_text.h"

namespace vz {

namespace {

namespace off = combined_offset;

// One buffer of this size carries every image: large enough for sequential disk speed, small
// enough to stay in a core's cache between the read, the digest and the write (measured
// faster than 4 MiB), and a multi-gigabyte merge needs only a few megabytes.
constexpr std::size_t kCopyBufferSize = std::size_t{1} << 20;
// Offsets and lengths in the file are 32-bit.
constexpr std::uint64_t kFormatLimit = std::uint64_t{1} << 32;

std::vector<std::size_t> RowOfPath(const std::vector<MergeRow>& rows, const std::string& path) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (IEquals(rows[i].path, path)) return {i};
    }
    return {};
}

std::vector<std::size_t> RowsOfKind(const std::vector<MergeRow>& rows, ImageKind kind) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (ClassifyImageFile(rows[i].path) == kind) out.push_back(i);
    }
    return out;
}

// Message 900 when the text does not fit a NUL-terminated field of width bytes.
std::optional<std::string> TextTooLong(const std::string& text, std::size_t width) {
    if (EncodeLegacy(text).size() < width) return std::nullopt;
    return MsgF(msg::kFieldTooLong, text.c_str(), static_cast<int>(width - 1));
}

std::optional<std::string> ItemTextTooLong(const tag_mergeitem& item) {
    if (auto m = TextTooLong(item.fileName, kEntryFileNameField)) return m;
    if (auto m = TextTooLong(item.partitionName, kEntryPartitionField)) return m;
    return TextTooLong(item.partitionType, kEntryTypeField);
}

std::optional<std::string> VersionTooLong(const MergeInputs& inputs) {
    if (auto m = TextTooLong(inputs.internalVersion, kVersionField)) return m;
    return TextTooLong(inputs.externalVersion, kVersionField);
}

// Callers have checked that the text fits.
void PutText(std::uint8_t* field, const std::string& text) {
    const std::string legacy = EncodeLegacy(text);
    std::copy(legacy.begin(), legacy.end(), field);
}

void Put32(Bytes& bytes, std::size_t offset, std::uint64_t value) {
    StoreLE32(bytes.data() + offset, static_cast<std::uint32_t>(value));
}

// Refused before the output is touched: a text cut to fit or an offset that wraps would give
// an image that reads back wrong, and an output that is one of the items would destroy it.
std::optional<std::string> RefusalBeforeWriting(const std::vector<tag_mergeitem>& items,
                                                const std::string& outputPath,
                                                const MergeInputs& inputs) {
    std::vector<std::string> itemPaths;
    for (const tag_mergeitem& item : items) {
        if (auto message = ItemTextTooLong(item)) return message;
        itemPaths.push_back(item.path);
    }
    if (auto message = VersionTooLong(inputs)) return message;
    return OutputIsInput(outputPath, itemPaths);
}

// The lengths of the blocks in the order the writer writes them.
struct MergeLayout {
    std::uint64_t header = 0;  // with the file table
    std::uint64_t tloader = 0, tboot = 0, partition = 0, productIni = 0;
    std::uint64_t dataOffset = 0;  // where the first entry's data begins
    std::uint64_t dataLength = 0;  // the entries' data together
};

MergeLayout LayoutOf(const std::vector<tag_mergeitem>& items, const MergeInputs& inputs,
                     const LoadedImages& images) {
    MergeLayout l;
    l.header = kCombinedHeaderSize + kCombinedEntrySize * std::uint64_t{items.size()};
    l.tloader = images.tloader.size();
    l.tboot = images.tboot.size();
    l.partition = images.partitionTable.RawBytes().size();
    l.productIni = inputs.productIni.size();
    l.dataOffset = l.header + l.tloader + l.tboot + l.partition + l.productIni;
    for (const tag_mergeitem& item : items) l.dataLength += item.size;
    return l;
}

// The header and the file table; the caller has checked that every offset fits 32 bits and
// every text its field.
void PutHeader(Bytes& header, const std::vector<tag_mergeitem>& items, const MergeInputs& inputs,
               const MergeLayout& l) {
    std::copy(kCombinedSignature.begin(), kCombinedSignature.end(), header.begin());
    PutText(header.data() + off::kInternalVersion, inputs.internalVersion);
    PutText(header.data() + off::kExternalVersion, inputs.externalVersion);
    Put32(header, off::kEntryCount, items.size());
    Put32(header, off::kStorageType, inputs.storageType);
    Put32(header, off::kNvCoalition, inputs.nvCoalition);
    Put32(header, off::kImageDataLength, l.dataLength);
    Put32(header, off::kImageDataOffset, l.dataOffset);
    Put32(header, off::kTLoaderOffset, l.header);
    Put32(header, off::kTLoaderLength, l.tloader);
    Put32(header, off::kTBootOffset, l.header + l.tloader);
    Put32(header, off::kTBootLength, l.tboot);
    Put32(header, off::kPartitionOffset, l.header + l.tloader + l.tboot);
    Put32(header, off::kPartitionLength, l.partition);
    Put32(header, off::kDigestLength, kCombinedDigestSize);
    Put32(header, off::kProductIniOffset, l.header + l.tloader + l.tboot + l.partition);
    Put32(header, off::kProductIniLength, l.productIni);
    std::uint64_t dataOffset = l.dataOffset;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const tag_mergeitem& item = items[i];
        const std::size_t entry = kCombinedHeaderSize + kCombinedEntrySize * i;
        PutText(header.data() + entry + off::kEntryFileName, item.fileName);
        PutText(header.data() + entry + off::kEntryPartition, item.partitionName);
        PutText(header.data() + entry + off::kEntryType, item.partitionType);
        Put32(header, entry + off::kEntryLength, item.size);
        Put32(header, entry + off::kEntryAddress, item.address);
        Put32(header, entry + off::kEntryDataOffset, dataOffset);
        dataOffset += item.size;
    }
}

Result<Bytes> LoadProductIni(const std::string& path, Reporter& reporter) {
    auto file = platform::File::Open(path, platform::File::Mode::Read);
    if (!file) return Fail(Fault::FileAccess);
    const auto size = file->Size();
    if (size && *size == 0) return LoggedFailure(reporter, Fault::BadInput, "product.ini文件为空");
    std::optional<Bytes> bytes;
    if (size) bytes = platform::ReadFileRange(*file, 0, *size).optional();
    if (!bytes) return LoggedFailure(reporter, Fault::FileAccess, "读取product.ini文件失败");
    return std::move(*bytes);
}

// Points the merge's outcome at the rows of a refused file or kind.
class MergeRowSelector final : public RowSelector {
  public:
    MergeRowSelector(const std::vector<MergeRow>& rows, std::vector<std::size_t>& selected)
        : rows_(rows), selected_(selected) {}
    void SelectRowByPath(const std::string& path) override { selected_ = RowOfPath(rows_, path); }
    void SelectRowsOfKind(ImageKind kind) override { selected_ = RowsOfKind(rows_, kind); }

  private:
    const std::vector<MergeRow>& rows_;
    std::vector<std::size_t>& selected_;
};

// The image is written beside its destination and renamed into place only when complete,
// so a failed merge leaves no half-written image that looks like a combined image, and an
// older file at the path stays as it was (even when it is one of the inputs).
class StagedOutput {
  public:
    explicit StagedOutput(std::string path) : path_(std::move(path)) {}
    ~StagedOutput() {
        if (file_) file_.reset();
        if (!temp_.empty()) {
            std::error_code ec;
            std::filesystem::remove(PathFromUtf8(temp_), ec);
        }
    }
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    bool Create() {
        std::error_code ec;
        for (int i = 0; i < 100; ++i) {
            std::string candidate = path_ + ".~vz" + std::to_string(i);
            // symlink_status: a dangling link must not lead the write elsewhere.
            if (std::filesystem::symlink_status(PathFromUtf8(candidate), ec).type() !=
                std::filesystem::file_type::not_found) {
                continue;
            }
            file_ = platform::File::Open(candidate, platform::File::Mode::CreateWrite, &error_);
            if (file_) temp_ = std::move(candidate);
            return file_.has_value();
        }
        error_ = static_cast<int>(std::errc::file_exists);
        return false;
    }
    bool Write(const void* data, std::size_t size) {
        if (file_->Write(data, size)) return true;
        error_ = file_->LastError();
        return false;
    }
    // The system's code of the failed write or close.
    int Error() const { return error_; }
    // The code of the failed rename into place: a folder at the path is named as such on
    // every system.
    int RenameError() const { return renameError_; }
    bool Commit() {
        const bool closed = file_->Close();
        if (!closed) error_ = file_->LastError();
        file_.reset();
        if (!closed) return false;
        std::error_code ec;
        std::filesystem::rename(PathFromUtf8(temp_), PathFromUtf8(path_), ec);
        if (ec) {
            const std::error_condition condition = ec.default_error_condition();
            renameError_ = platform::KindOfPath(path_) == platform::PathKind::Directory ? EISDIR
                           : condition.category() == std::generic_category() ? condition.value()
                                                                             : EIO;
            return false;
        }
        temp_.clear();
        return true;
    }

  private:
    std::string path_;
    std::string temp_;
    std::optional<platform::File> file_;
    int error_ = 0;
    int renameError_ = 0;
};

// The merge's output as the blocks go out: every byte before the digest goes into the digest
// on the way, instead of reading the file back, and the progress counts the boot blocks, then
// every entry.
class CombinedOutput {
  public:
    CombinedOutput(std::string path, std::size_t itemCount, Reporter& reporter)
        : path_(std::move(path)),
          staged_(path_),
          steps_(static_cast<double>(itemCount + 5)),
          reporter_(reporter) {}

    Status Create() {
        if (staged_.Create()) return {};
        return CreateFailed(staged_.Error());
    }
    bool Put(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return true;
        md5_.Update(data, size);
        return staged_.Write(data, size);
    }
    bool Put(const Bytes& bytes) { return Put(bytes.data(), bytes.size()); }
    void Step(std::uint64_t k, const std::string& line) {
        reporter_.Progress(static_cast<int>(static_cast<double>(k) * 100.0 / steps_));
        reporter_.Log(line);
    }
    // A full disk or a vanished input must end with a line that says what failed.
    Status WriteFailed() {
        return ShownFailure(
            reporter_, Fault::FileAccess,
            Msg(msg::kNewBinCreateFailed) + "\n" + WriteFailedText(path_, staged_.Error()));
    }
    Status Finish() {
        const Md5::Digest digest = md5_.Final();
        if (!staged_.Write(digest.data(), digest.size())) return WriteFailed();
        if (!staged_.Commit()) {
            // A failed close lost data; a failed rename means the path could not take the
            // finished file (a folder, say), as if it could not be created.
            if (staged_.Error() != 0) return WriteFailed();
            return CreateFailed(staged_.RenameError());
        }
        reporter_.Log(Msg(msg::kAllFilesCombined));
        return {};
    }

  private:
    Status CreateFailed(int error) {
        return ShownFailure(reporter_, Fault::FileAccess,
                            Msg(msg::kNewBinCreateFailed) + "\n" + CreateFailedText(path_, error));
    }

    std::string path_;
    StagedOutput staged_;
    Md5 md5_;
    double steps_;
    Reporter& reporter_;
};

// The blocks between the header and the entries' data, in the format's order, each with its
// step after it.
Status PutBootBlocks(CombinedOutput& out, const Bytes& header, const MergeInputs& inputs,
                     const LoadedImages& images) {
    if (!out.Put(header)) return out.WriteFailed();
    if (!out.Put(images.tloader)) return out.WriteFailed();
    out.Step(1, Msg(msg::kTLoaderCombined));
    if (!out.Put(images.tboot)) return out.WriteFailed();
    out.Step(2, Msg(msg::kTBootCombined));
    if (!out.Put(images.partitionTable.RawBytes())) return out.WriteFailed();
    if (!out.Put(inputs.productIni)) return out.WriteFailed();
    out.Step(3, Msg(msg::kPartitionCombined));
    return {};
}

Status CopyEntryData(CombinedOutput& out, const tag_mergeitem& item, Bytes& buffer,
                     Reporter& reporter, const MergeTick& tick) {
    auto in = platform::File::Open(item.path, platform::File::Mode::Read);
    const auto readFailed = [&]() -> Status {
        return ShownFailure(reporter, Fault::FileAccess, "读取" + item.path + "文件失败");
    };
    if (!in) return readFailed();
    std::uint64_t left = item.size;
    while (left > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (in->Read(buffer.data(), want) != want) return readFailed();
        if (!out.Put(buffer.data(), want)) return out.WriteFailed();
        left -= want;
        if (tick) tick();
    }
    return {};
}

// The merge's refusals: a box with the reason, and the rows that show the user what stopped
// the merge (none for a refusal of no particular file).
class MergeChecks {
  public:
    MergeChecks(const std::vector<MergeRow>& rows, Reporter& reporter,
                std::vector<std::size_t>& selected)
        : reporter_(reporter), selected_(selected), selector_(rows, selected) {}

    Failure Refuse(const std::string& message) {
        Failure shown = ShownFailure(reporter_, Fault::BadInput, message);
        selected_.clear();
        return shown;
    }
    Failure RefuseFile(const std::string& message, const std::string& path,
                       Fault fault = Fault::BadInput) {
        Failure shown = ShownFailure(reporter_, fault, message);
        selector_.SelectRowByPath(path);
        return shown;
    }
    Reporter& reporter() { return reporter_; }
    RowSelector& selector() { return selector_; }

  private:
    Reporter& reporter_;
    std::vector<std::size_t>& selected_;
    MergeRowSelector selector_;
};

std::vector<std::string> CheckedPaths(const std::vector<MergeRow>& rows) {
    std::vector<std::string> checked;
    for (const MergeRow& row : rows) {
        if (row.checked) checked.push_back(row.path);
    }
    return checked;
}

// The checked files sorted by kind, with one of each boot file and a product.ini.
Result<ListedFiles> ListMergeFiles(const std::vector<std::string>& checked, MergeChecks& checks) {
    // Combined images are refused and NV member files left out below; every other file must
    // fit the format's 32-bit lengths.
    const auto fitsFormat = [&checks](const std::string& path, ImageKind kind) -> Status {
        if (kind == ImageKind::Combined || kind == ImageKind::ImagefsMember ||
            kind == ImageKind::NvrofsMember ||
            platform::FileSize(path).value_or(0) < kFormatLimit) {
            return {};
        }
        return checks.RefuseFile(MsgF(msg::kFileTooLarge, path.c_str()), path);
    };
    Result<ListedFiles> listed =
        SortListedFiles(checked, checks.reporter(), &checks.selector(), fitsFormat);
    if (!listed) return listed;
    if (!listed->combined.empty()) return checks.Refuse(Msg(msg::kCombinedImageNotCombinable));
    if (Status unique = RefuseDuplicateBootFiles(*listed, ListRules::Merge, checks.reporter(),
                                                 &checks.selector());
        !unique) {
        return unique.failure();
    }
    if (listed->productIni.empty()) return checks.Refuse(Msg(msg::kProductIniNotSelected));
    return listed;
}

// The images as entries, each in a partition of the table that holds it, with the partition's
// type, and with texts that fit their fields.
Result<std::vector<tag_mergeitem>> MergeItemsOf(const std::vector<std::string>& paths,
                                                const PartitionTable& table, MergeChecks& checks) {
    std::vector<tag_mergeitem> items;
    for (const std::string& path : paths) items.push_back(MakeMergeItem(path));
    for (tag_mergeitem& item : items) {
        // The fit check refuses an empty name without a word; the user must learn why.
        if (item.partitionName.empty()) {
            return checks.RefuseFile(Msg(msg::kInvalidPartitionName), item.path);
        }
        if (!table.CheckPartitionFit(item.partitionName, item.address, item.size,
                                     checks.reporter())) {
            // The fit check has shown its box.
            checks.selector().SelectRowByPath(item.path);
            return Fail(Fault::BadInput);
        }
        item.partitionType = table.FindPartitionType(item.partitionName);
        if (auto message = ItemTextTooLong(item)) return checks.RefuseFile(*message, item.path);
    }
    return items;
}

// The storage settings of the program's CommEnv.ini.
void ReadStorageSettings(const std::string& programFolder, MergeInputs& inputs) {
    const IniDocument env = IniDocument::Load(ConfigFilePath(programFolder, "CommEnv.ini"));
    inputs.storageType = StorageTypeCode(env.GetString("GeneralSetting", "storage_type"));
    inputs.nvCoalition =
        static_cast<std::uint32_t>(env.GetInt("GeneralSetting", "is_nv_coalition", 0));
}

}  // namespace

std::uint32_t StorageTypeCode(std::string_view storageType) {
    if (IEquals(storageType, "nor") || IEquals(storageType, "NORFlash")) return 0;
    if (IEquals(storageType, "nand") || IEquals(storageType, "nandflash")) return 1;
    if (IEquals(storageType, "emmc")) return 2;
    if (IEquals(storageType, "sata")) return 3;
    return 0;
}

tag_mergeitem MakeMergeItem(const std::string& path) {
    tag_mergeitem item;
    item.path = path;
    const auto size = platform::FileSize(path);
    // The merge refuses files of 4 GiB or more before it uses this field.
    item.size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(size.value_or(0), std::numeric_limits<std::uint32_t>::max()));
    item.fileName = std::string(FileNameOf(path));
    item.kind = ClassifyImageFile(path);
    item.partitionName = PartitionOfImage(path, item.kind, ItemList::Merge, item.address);
    return item;
}

bool IsCalibrationMergeItem(const tag_mergeitem& item) {
    return IsCalibrationPartition(item.partitionName);
}

MergeOutcome BuildCombinedImage(const std::vector<MergeRow>& rows, const std::string& outputPath,
                                const std::string& internalVersion,
                                const std::string& externalVersion,
                                const std::string& programFolder, LoadedImages& images,
                                Reporter& reporter, const MergeTick& tick) {
    MergeOutcome outcome;
    MergeChecks checks(rows, reporter, outcome.rowsToSelect);
    const auto failed = [&outcome](const Failure& failure) {
        outcome.written = failure;
        return outcome;
    };

    const std::vector<std::string> checked = CheckedPaths(rows);
    if (auto same = OutputIsInput(outputPath, checked)) return failed(checks.Refuse(*same));
    const Result<ListedFiles> listed = ListMergeFiles(checked, checks);
    if (!listed) return failed(listed.failure());

    MergeInputs inputs;
    const std::string& productIni = listed->productIni.front();
    Result<Bytes> productBytes = LoadProductIni(productIni, reporter);
    if (!productBytes) {
        return failed(
            checks.RefuseFile("加载product.ini文件失败！", productIni, productBytes.fault()));
    }
    inputs.productIni = std::move(*productBytes);

    if (Status loaded = LoadSeparateBootFiles(*listed, images, reporter, &checks.selector());
        !loaded) {
        return failed(loaded.failure());
    }
    Result<std::vector<tag_mergeitem>> items =
        MergeItemsOf(listed->images, images.partitionTable, checks);
    if (!items) return failed(items.failure());

    inputs.internalVersion = internalVersion;
    inputs.externalVersion = externalVersion;
    if (auto message = VersionTooLong(inputs)) return failed(checks.Refuse(*message));
    ReadStorageSettings(programFolder, inputs);

    outcome.writerRan = true;
    outcome.written = WriteCombinedImage(*items, outputPath, inputs, images, reporter, tick);
    return outcome;
}

Status WriteCombinedImage(const std::vector<tag_mergeitem>& items, const std::string& outputPath,
                          const MergeInputs& inputs, const LoadedImages& images, Reporter& reporter,
                          const MergeTick& tick) {
    if (auto refusal = RefusalBeforeWriting(items, outputPath, inputs)) {
        return ShownFailure(reporter, Fault::BadInput, *refusal);
    }

    const MergeLayout layout = LayoutOf(items, inputs, images);
    if (layout.dataOffset + layout.dataLength + kCombinedDigestSize >= kFormatLimit) {
        return ShownFailure(reporter, Fault::BadInput, Msg(msg::kCombinedImageTooLarge));
    }

    Bytes header;
    Bytes buffer;
    try {
        header.assign(static_cast<std::size_t>(layout.header), 0);
        buffer.resize(kCopyBufferSize);
    } catch (const std::bad_alloc&) {
        return ShownFailure(reporter, Fault::FileAccess, Msg(msg::kOutOfMemory));
    }
    PutHeader(header, items, inputs, layout);

    CombinedOutput out(outputPath, items.size(), reporter);
    if (Status created = out.Create(); !created) return created;
    if (Status put = PutBootBlocks(out, header, inputs, images); !put) return put;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].size == 0) continue;
        if (Status copied = CopyEntryData(out, items[i], buffer, reporter, tick); !copied) {
            return copied;
        }
        // The boot blocks were steps 1 to 3.
        out.Step(i + 4, MsgF(msg::kFileNCombined, static_cast<int>(i + 1)));
    }
    return out.Finish();
}

}  // namespace vz
