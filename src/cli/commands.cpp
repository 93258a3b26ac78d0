/*
 * Carries out the tool's commands: the Run functions check their inputs, hand the work to the jobs
 * and formats code and turn its result into an exit status. Commands for one device share
 * RunDeviceTask, which sets up the task, the Ctrl-C watch and the optional record, and takes the
 * device operation itself as a callable. The station command drives its units through Station
 * instead and shows them with UnitLines. Input files and the records file are checked before any
 * device work begins.
 */
#include "cli/commands.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "common/text.h"
#include "config/comm_env.h"
#include "formats/combined_image.h"
#include "formats/combined_writer.h"
#include "formats/image_kind.h"
#include "formats/input_file.h"
#include "formats/loaded_images.h"
#include "formats/partition_table.h"
#include "jobs/device_task.h"
#include "jobs/download_job.h"
#include "jobs/split_job.h"
#include "jobs/split_unpack.h"
#include "jobs/station.h"
#include "jobs/station_board.h"
#include "jobs/unit_record.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "protocol/tboot_commands.h"

namespace vz::cli {

namespace {

std::string_view StorageTypeName(std::uint32_t code) {
    switch (code) {
        case 0:
            return "nor";
        case 1:
            return "nand";
        case 2:
            return "emmc";
        case 3:
            return "sata";
        default:
            return "unknown";
    }
}

void PrintBlock(const char* name, std::uint32_t offset, std::uint32_t length) {
    std::printf("  %-20s offset 0x%08X  length %u\n", name, offset, length);
}

// Every file a command reads must be a regular file: a FIFO would block the read, a folder
// would read as a damaged file.
bool InputsUsable(Context& ctx, const std::vector<std::string>& files) {
    // Stops at the first unusable file, so one message is shown even when several are bad.
    for (const auto& f : files) {
        if (auto problem = InputFileProblem(f)) {
            ctx.reporter.ShowMessage(*problem, MessageIcon::Error);
            return false;
        }
    }
    return true;
}

// A records file the command cannot append to, or one of its inputs, is refused before any
// board is touched: exit 2 and its line.
bool RecordsUsable(Context& ctx, const std::string& recordsPath,
                   const std::vector<std::string>& files) {
    if (recordsPath.empty()) return true;
    if (Status usable = CheckRecordsFile(recordsPath, files); !usable) {
        ctx.reporter.ShowMessage(usable.failure().text, MessageIcon::Error);
        return false;
    }
    return true;
}

// One device task with Ctrl-C as its stop request; with a records file, its record appended
// when it ends. body gets the task and the queries to ask (download only).
template <typename Body>
int RunDeviceTask(Context& ctx, const std::vector<std::string>& files, const DeviceOptions& device,
                  const char* command, Body&& body) {
    // Inputs are checked first, so when both an input and the records file are bad the status is
    // kExitFailed, not kExitUsage.
    if (!InputsUsable(ctx, files)) return kExitFailed;
    if (!RecordsUsable(ctx, device.recordsPath, files)) return kExitUsage;
    for (const std::string& line : CommEnvWarnings(ctx.programFolder)) ctx.reporter.Log(line);
    DeviceTaskSettings settings;
    settings.programFolder = ctx.programFolder;
    settings.waitSeconds = device.waitSeconds;
    settings.replyMode = ReadReplyMode(ctx.programFolder);
    // The option can only turn fast replies on; without it the program folder's setting stands.
    if (device.fastReplies) settings.replyMode.fast = true;
    settings.verifyAfterWrite = device.verifyAfterWrite;
    settings.scope.deviceRoot = ctx.deviceRoot;
    // A single task serves one device, so only the first port counts. With no port given the scope
    // keeps its default.
    if (!device.ports.empty()) settings.scope.usbPortPath = device.ports.front();
    LoadedImages images;
    // Declared ahead of the interrupt watch, whose callback uses it: locals are destroyed in
    // reverse order, so the watch is gone before the task.
    DeviceTask task(ctx.reporter, images, std::move(settings));
    // The stop takes effect at the session's next test; say at once that it was heard.
    platform::InterruptWatch interrupt([&task, &ctx] {
        ctx.reporter.Log(Msg(msg::kStopping));
        StopSession(task.Session(), StopRequest::ForOwner());
    });

    // The start time is taken here, before the operation runs; outcome and end are filled in
    // afterwards.
    FinishedTask finished{command, std::chrono::system_clock::now(), {}, {}, nullptr};
    std::vector<DeviceQuery> queries;
    // The string_view makes this a comparison of characters; two const char pointers would compare
    // addresses.
    if (!device.recordsPath.empty() && std::string_view(command) == "download") {
        queries = UnitRecordQueries();
        // Points at the same vector that body receives by reference, so what body leaves in it is
        // what the record is made from.
        finished.queries = &queries;
    }
    finished.outcome = body(task, queries);
    const int status = finished.outcome ? kExitOk : kExitFailed;
    // Without a records file the task's own result is the whole answer.
    if (device.recordsPath.empty()) return status;

    finished.end = std::chrono::system_clock::now();
    RecordFile file(device.recordsPath);
    // Reached after a failed task too, so failures are recorded as well. If the record cannot be
    // written, the command fails even though the device operation succeeded.
    if (Status appended = file.Append(MakeUnitRecord(task, finished)); !appended) {
        ctx.reporter.Log(MsgF(msg::kRecordWriteFailed, device.recordsPath.c_str(),
                              appended.failure().text.c_str()));
        return kExitFailed;
    }
    return status;
}

// text and the blanks that fill columns terminal columns: a CJK character takes two, every other
// character one.
std::string PadColumns(std::string text, int columns) {
    int used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // UTF-8 continuation bytes (10xxxxxx) belong to a character already counted at its first
        // byte.
        if ((byte & 0xC0) == 0x80) continue;
        // First bytes E3 to E9 cover U+3000 to U+9FFF. EF followed by BC or BD covers U+FF00 to
        // U+FF7F; masking the lowest bit lets one comparison take both. Two CJK characters are six
        // bytes but count as four columns, so padding to 22 adds 18 blanks.
        const bool wide = (byte >= 0xE3 && byte <= 0xE9) ||
                          (byte == 0xEF && i + 1 < text.size() &&
                           (static_cast<unsigned char>(text[i + 1]) & 0xFE) == 0xBC);
        used += wide ? 2 : 1;
    }
    // Longer text is kept whole, not cut, and pushes what follows it to the right.
    if (used < columns) text.append(static_cast<std::size_t>(columns - used), ' ');
    return text;
}

// The station's picture on the terminal: a line per unit, redrawn in place, and the counters.
class UnitLines final : public StationDisplay {
  public:
    explicit UnitLines(TerminalReporter& reporter) : reporter_(reporter) {}
    void ShowUnits(const std::vector<UnitStatus>& units) override {
        // The lock is held over both the change and the drawing, so calls from different threads
        // cannot mix their updates or leave an older picture on top of a newer one. The other two
        // callbacks do the same.
        std::lock_guard lock(mutex_);
        board_.Show(units);
        Draw();
    }
    void UnitEnded(const UnitStatus& unit) override {
        std::lock_guard lock(mutex_);
        board_.Ended(unit);
        Draw();
    }
    void PortFreed(const std::string& port) override {
        std::lock_guard lock(mutex_);
        board_.Freed(port);
        Draw();
    }

  private:
    // Callers hold mutex_. The whole picture is built anew each time, so a change to one unit
    // redraws all lines.
    void Draw() {
        // Read once, so that all units are measured against the same moment.
        const auto now = std::chrono::system_clock::now();
        std::vector<std::string> lines;
        for (const UnitStatus& unit : board_.Units()) lines.push_back(UnitLine(unit, now));
        // The total time uses the steady clock, which a change of the system's time does not
        // disturb.
        lines.push_back(
            "  " + CountersText(board_.Counters(), std::chrono::steady_clock::now() - started_));
        reporter_.SetUnitLines(std::move(lines));
    }
    static std::string UnitLine(const UnitStatus& unit, std::chrono::system_clock::time_point now) {
        constexpr int kWidth = 20;
        // The clamp keeps filled between 0 and 20; a value outside would make one of the two
        // lengths below negative, and its cast to size_t enormous. 37 percent gives 37 * 20 / 100
        // = 7 marks and 13 dots.
        const int filled = std::clamp(unit.percent, 0, 100) * kWidth / 100;
        std::string line = Format("  %-12s ", unit.port.c_str()) +
                           PadColumns(UnitStateText(unit), 22) + " [" +
                           std::string(static_cast<std::size_t>(filled), '#') +
                           std::string(static_cast<std::size_t>(kWidth - filled), '.') +
                           Format("] %3d%%  %-6s", unit.percent, ElapsedText(unit, now).c_str());
        if (!unit.serial.empty()) line += "  " + MsgF(msg::kLineSerial, unit.serial.c_str());
        // A failure text is shown only once the unit has reached an end state.
        if (IsEndState(unit.state) && !unit.failure.empty()) line += "  " + unit.failure;
        return line;
    }

    TerminalReporter& reporter_;
    std::mutex mutex_;
    StationBoard board_;
    // Runs from the construction of the display, which RunStation does just before it makes the
    // station.
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace

int RunMerge(Context& ctx, const std::string& output, const std::vector<std::string>& files,
             const std::string& internalVersion, const std::string& externalVersion,
             bool withCalibrationNv) {
    if (!InputsUsable(ctx, files)) return kExitFailed;
    // The desktop program's list admits such an image only after the same question.
    for (const std::string& f : files) {
        // With the option set, no file leads to a question.
        if (withCalibrationNv || !platform::FileSize(f)) continue;
        if (!IsCalibrationMergeItem(MakeMergeItem(f))) continue;
        // Each such image gets its own question, and a single refusal ends the command before the
        // output is built.
        if (!ctx.reporter.AskPerson(MsgF(msg::kAskAddCalibrationNv, f.c_str()),
                                    "--with-calibration-nv allows it")) {
            ctx.reporter.ShowMessage(MsgF(msg::kCalibrationNvNotCombinable, f.c_str()),
                                     MessageIcon::Error);
            return kExitFailed;
        }
    }

    std::vector<MergeRow> rows;
    rows.reserve(files.size());
    // One row per file in the same order, so that a row number in the outcome is also an index
    // into files.
    for (const auto& f : files) rows.push_back({f, true});

    ctx.reporter.ProgressBegin();
    ctx.reporter.Progress(0);
    LoadedImages images;
    const MergeOutcome outcome = BuildCombinedImage(rows, output, internalVersion, externalVersion,
                                                    ctx.programFolder, images, ctx.reporter);
    ctx.reporter.Progress(100);
    // Reached whatever the outcome, so the progress display is closed before the rows are printed.
    ctx.reporter.ProgressEnd();
    // Names the files behind the rows the merge points out; the bound check guards the index into
    // files.
    for (std::size_t row : outcome.rowsToSelect) {
        if (row < files.size()) std::fprintf(stderr, "  -> %s\n", files[row].c_str());
    }
    return outcome.written ? kExitOk : kExitFailed;
}

int RunVerify(Context& ctx, const std::string& image) {
    if (!InputsUsable(ctx, {image})) return kExitFailed;
    // A file that is not recognized as a combined image gets the damaged message and no OK or
    // FAILED line.
    if (!IsCombinedImage(image)) {
        ctx.reporter.ShowMessage(MsgF(msg::kCombinedImageDamaged, image.c_str()),
                                 MessageIcon::Error);
        return kExitFailed;
    }
    const bool valid = VerifyCombinedImage(image, ctx.reporter).ok();
    std::printf("%s: %s\n", image.c_str(), valid ? "OK" : "FAILED");
    return valid ? kExitOk : kExitFailed;
}

int RunInfo(Context& ctx, const std::string& image) {
    if (!InputsUsable(ctx, {image})) return kExitFailed;
    // The table is read only if the file is recognized. An unrecognized file and an unreadable
    // table both end as an empty optional and share one message.
    const auto table = IsCombinedImage(image) ? ReadCombinedTable(image).optional() : std::nullopt;
    if (!table) {
        ctx.reporter.ShowMessage(MsgF(msg::kCombinedImageDamaged, image.c_str()),
                                 MessageIcon::Error);
        return kExitFailed;
    }
    const auto& h = table->header;
    std::printf("%s\n", image.c_str());
    std::printf("  %-20s %s\n", "internal version", h.internalVersion.c_str());
    std::printf("  %-20s %s\n", "external version", h.externalVersion.c_str());
    // The name is a string_view, which need not end in a null character, so its length is passed
    // along with it.
    std::printf("  %-20s %u (%.*s)\n", "storage type", h.storageType,
                static_cast<int>(StorageTypeName(h.storageType).size()),
                StorageTypeName(h.storageType).data());
    std::printf("  %-20s %u\n", "NV coalition", h.nvCoalition);
    std::printf("  %-20s %u\n", "entries", h.entryCount);
    std::printf("  %-20s %u\n", "digest length", h.digestLength);
    PrintBlock("tloader", h.tloaderOffset, h.tloaderLength);
    PrintBlock("tboot", h.tbootOffset, h.tbootLength);
    PrintBlock("partition", h.partitionOffset, h.partitionLength);
    PrintBlock("product.ini", h.productIniOffset, h.productIniLength);
    PrintBlock("image data", h.imageDataOffset, h.imageDataLength);
    std::printf("\n  %3s  %-32s %-15s %-15s %-10s %-10s %s\n", "#", "file name", "partition",
                "type", "address", "offset", "length");
    for (std::size_t i = 0; i < table->entries.size(); ++i) {
        const auto& e = table->entries[i];
        std::printf("  %3zu  %-32s %-15s %-15s 0x%08X 0x%08X %u\n", i, e.fileName.c_str(),
                    e.partition.c_str(), e.partitionType.c_str(), e.address, e.dataOffset,
                    e.length);
    }
    // The header's count can be larger than the number of entries read. The difference is noted,
    // but the command still succeeds with the entries it has.
    if (table->entries.size() != h.entryCount) {
        std::printf("  (%zu of %u entries lie inside the file)\n", table->entries.size(),
                    h.entryCount);
    }
    return kExitOk;
}

int RunSplit(Context& ctx, const std::string& image, const std::string& folder) {
    if (!InputsUsable(ctx, {image})) return kExitFailed;
    // The target is checked before the split starts, so an unusable folder ends the command with
    // nothing unpacked.
    if (auto problem = TargetFolderProblem(folder)) {
        ctx.reporter.ShowMessage(*problem, MessageIcon::Error);
        return kExitFailed;
    }
    // SplitJob needs somewhere to put the entries; this command uses only the status.
    std::vector<CombinedImageEntry> parts;
    const Status split = SplitJob(
        {image, folder, MakeSplitUnpacker(ctx.programFolder, ctx.reporter)}, parts, ctx.reporter);
    return split ? kExitOk : kExitFailed;
}

int RunGenPartition(Context& ctx, const std::string& ini, const std::string& output) {
    if (!InputsUsable(ctx, {ini})) {
        ctx.reporter.Log(Msg(msg::kPartitionFileGenerateFailed));
        return kExitFailed;
    }
    return GeneratePartitionFile(ini, output, ctx.reporter) ? kExitOk : kExitFailed;
}

int RunClassify(Context& ctx, const std::vector<std::string>& files) {
    // A bad file does not stop the listing, unlike in the other commands: it is reported and
    // skipped, and the final status is kExitFailed even if the files after it are good.
    int status = kExitOk;
    std::printf("%-15s %-15s %-10s %-10s %s\n", "kind", "partition", "address", "length", "path");
    for (const auto& f : files) {
        if (auto problem = InputFileProblem(f)) {
            ctx.reporter.ShowMessage(*problem, MessageIcon::Error);
            status = kExitFailed;
            continue;
        }
        const tag_downloaditem item = MakeDownloadItem(f);
        const auto kindName = ImageKindName(item.kind);
        std::printf("%-15.*s %-15s 0x%08X %-10u %s\n", static_cast<int>(kindName.size()),
                    kindName.data(), item.partition.empty() ? "-" : item.partition.c_str(),
                    item.address, item.length, f.c_str());
    }
    return status;
}

int RunDownload(Context& ctx, const std::vector<std::string>& files, const DeviceOptions& device) {
    return RunDeviceTask(
        ctx, files, device, "download", [&](DeviceTask& task, std::vector<DeviceQuery>& queries) {
            // The queries are filled only when a records file was given; otherwise the plain
            // download runs and the device is asked nothing extra.
            return queries.empty() ? task.Download(files) : task.Download(files, queries);
        });
}

int RunUpload(Context& ctx, const std::vector<std::string>& files, const std::string& partition,
              std::uint32_t offset, std::uint32_t length, const std::string& output,
              const DeviceOptions& device) {
    return RunDeviceTask(ctx, files, device, "upload", [&](DeviceTask& task, auto&) {
        return task.Upload(files, {partition, offset, length, output});
    });
}

// The loop below stops at one character, so "/" stays the root folder, while "out//" becomes
// "out".
int RunNvBackup(Context& ctx, const std::vector<std::string>& files, const std::string& folder,
                const DeviceOptions& device) {
    // "DIR/" names the same folder; the backup path must not end in two separators.
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return RunDeviceTask(ctx, files, device, "nvbackup",
                         [&](DeviceTask& task, auto&) { return task.NvBackup(files, dir); });
}

int RunErase(Context& ctx, const std::vector<std::string>& files,
             const std::vector<std::string>& partitions, bool all, const DeviceOptions& device) {
    return RunDeviceTask(ctx, files, device, "erase", [&](DeviceTask& task, auto&) {
        // With all set, the list of partitions is not looked at.
        return all ? task.EraseAll(files) : task.Erase(files, partitions);
    });
}

int RunStation(Context& ctx, const std::vector<std::string>& files, const DeviceOptions& device,
               int count, const std::string& logDir, std::optional<bool> answer) {
    // The same checks in the same order as in RunDeviceTask, so a bad input or records file gives
    // the same exit status here.
    if (!InputsUsable(ctx, files)) return kExitFailed;
    if (!RecordsUsable(ctx, device.recordsPath, files)) return kExitUsage;
    for (const std::string& line : CommEnvWarnings(ctx.programFolder)) ctx.reporter.Log(line);
    StationOptions options;
    options.files = files;
    options.programFolder = ctx.programFolder;
    options.deviceRoot = ctx.deviceRoot;
    // The station gets the whole list of ports, where a single device task uses only the first.
    options.ports = device.ports;
    options.count = count;
    options.timeoutSeconds = device.waitSeconds;
    options.recordsPath = device.recordsPath;
    options.logDir = logDir;
    options.answer = answer;
    options.replyMode = ReadReplyMode(ctx.programFolder);
    if (device.fastReplies) options.replyMode.fast = true;
    options.verifyAfterWrite = device.verifyAfterWrite;
    // The order of these locals matters: the station holds a pointer to lines, and the interrupt
    // callback refers to the station. Destruction in reverse order removes each user before what
    // it uses.
    UnitLines lines(ctx.reporter);
    Station station(std::move(options), ctx.reporter, &lines);
    platform::InterruptWatch interrupt([&station, &ctx] {
        // Stop first: a question waiting on the terminal holds the output.
        station.Stop();
        ctx.reporter.Log(Msg(msg::kStopping));
    });
    const StationSummary summary = station.Run();
    // An empty list replaces the last picture of the units before the summary is logged.
    ctx.reporter.SetUnitLines({});
    // The first number is the sum of the other three, so units that were stopped count in the
    // total.
    ctx.reporter.Log(MsgF(msg::kStationSummary,
                          summary.succeeded + summary.failed + summary.stopped, summary.succeeded,
                          summary.failed, summary.stopped));
    return summary.AllSucceeded(count) ? kExitOk : kExitFailed;
}

int RunGetInfo(Context& ctx, const std::vector<std::string>& files, const std::string& what,
               const DeviceOptions& device) {
    // The return type is spelled out because the bare {} at the end gives the compiler nothing to
    // deduce it from.
    return RunDeviceTask(ctx, files, device, "getinfo", [&](DeviceTask& task, auto&) -> Status {
        std::string result;
        // getinfo keeps no record: only the exit status counts here.
        if (!task.GetInfo(files, GetVarCommand(what), result)) return Fail(Fault::Device);
        // The device's own text: a script reads it, a terminal must not obey it.
        std::printf("%s\n", EscapeControlCharacters(result).c_str());
        // Standard output is usually buffered when it goes to a pipe; the flush hands the text
        // over before the task is taken down.
        std::fflush(stdout);
        return {};
    });
}

// Returns how many leading arguments are partition names; the caller can take the rest as files. A
// first pass looks through all arguments for a partition table, and a second counts names from the
// front until one is not a name. "boot system fw.img" gives 2 if the table does not list "fw.img"
// and no files called boot or system exist.
std::size_t ErasePartitionArgs(const std::vector<std::string>& args) {
    LoadedImages found;
    // The files are only being tried here, so nothing is reported about those that do not load.
    NullReporter quiet;
    for (const auto& arg : args) {
        // An argument that is a partition name normally ends here, as it is not a usable file.
        if (InputFileProblem(arg)) continue;
        const ImageKind kind = ClassifyImageFile(arg);
        // The search ends at the first argument that yields a table, from a combined image or from
        // a partition file. If none does, the names are judged by their form alone.
        if ((kind == ImageKind::Combined && LoadCombinedBootImages(arg, found, quiet)) ||
            (kind == ImageKind::PartitionTable &&
             LoadPartitionFile(arg, found.partitionTable, quiet))) {
            break;
        }
    }
    // A name of the table is a name even when a file of that name lies in the current folder;
    // anything else that does not look like a path is a name too, so that a mistyped one is
    // reported as an unknown partition.
    auto isName = [&found](const std::string& arg) {
        // FindPartitionSize needs a place for the size; only whether the name was found matters.
        std::uint32_t size = 0;
        if (found.partitionTable.FindPartitionSize(arg, size)) return true;
        // A mistyped "kernl" has no slash or dot and matches no file, so it counts as a name. An
        // existing file called "image" does not, unless the table lists that name.
        return arg.find_first_of("/.") == std::string::npos &&
               platform::KindOfPath(arg) == platform::PathKind::Missing;
    };
    std::size_t names = 0;
    while (names < args.size() && isName(args[names])) ++names;
    return names;
}

// Reads a whole unsigned 32-bit number, or gives nullopt. "0x10" is 16 in either mode, while "10"
// is 16 with hexOnly and 10 without it.
std::optional<std::uint32_t> ParseCliNumber(std::string_view text, bool hexOnly) {
    int base = 10;
    // More than two characters are required, so a bare "0x" keeps its prefix; parsing then stops
    // at the x and the check of the end refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    } else if (hexOnly) {
        base = 16;
    }
    std::uint32_t value = 0;
    // from_chars accepts no leading blanks or plus sign, and no minus for an unsigned type. A
    // value above 0xFFFFFFFF, such as 0x100000000, sets an error instead of wrapping.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end must be reached too; otherwise "12k" would pass as 12.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace vz::cli
