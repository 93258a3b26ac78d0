/*
 * Reads a partition from a device into a file, or backs up the NV partition and cuts single items
 * out of it. RunUploadTask has PrepareUploadJob load the boot files, fill in defaults and check
 * every output path, then runs UploadJob as the task's job. UploadJob opens the session, and
 * UploadSession does the read through ReadPartition, which works on a partial file and renames it
 * at the end. A single read of imagefs or nvrofs is unpacked after the command session; an NV
 * backup is unpacked and cut within it.
 */
#include "jobs/upload_job.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "config/ini_file.h"
#include "config/nv_backup_list.h"
#include "formats/combined_image.h"
#include "formats/input_file.h"
#include "jobs/product_ini_copy.h"
#include "jobs/temp_unpack.h"
#include "platform/file.h"
#include "protocol/boot_rom_stage.h"
#include "protocol/command_loops.h"
#include "protocol/tboot_commands.h"

namespace vz {
namespace fs = std::filesystem;

namespace {

using platform::File;

// Item lengths come from a text file: the copy goes in pieces of this size, never all at once.
constexpr std::size_t kCutPiece = 1 << 20;

// A lone "/" is kept, as the root would otherwise become an empty path.
std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// An empty folder gives the bare name. An empty name gives the folder with exactly one slash at
// its end, "/b//" becoming "/b/", which NvBackupTargetPath uses as a prefix.
std::string InFolder(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    const std::string base = WithoutTrailingSlashes(folder);
    return base == "/" ? base + std::string(name) : base + "/" + std::string(name);
}

// A bare file name has no parent, so "out.bin" gives "." and the result can be joined with "/"
// without pointing at the root.
std::string FolderOf(const std::string& path) {
    const std::string parent = PathToUtf8(PathFromUtf8(path).parent_path());
    return parent.empty() ? "." : parent;
}

// Judges the path itself: a link is reported as a link, not as what it points to. Failures do not
// throw but come back as a type such as not_found or none, which no caller takes for a folder or a
// link.
fs::file_type TypeOf(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(PathFromUtf8(path), ec).type();
}

Failure ShowCreateFailure(int error, const std::string& path, Reporter& reporter) {
    return ShownFailure(reporter, Fault::FileAccess,
                        Msg(msg::kNewBinCreateFailed) + "\n" + CreateFailedText(path, error),
                        MessageIcon::Error);
}

Failure ShowWriteFailure(int error, const std::string& path, Reporter& reporter) {
    return ShownFailure(reporter, Fault::FileAccess,
                        Msg(msg::kNewBinCreateFailed) + "\n" + WriteFailedText(path, error),
                        MessageIcon::Error);
}

// The errno-style code of a failed file-system call, as the reason texts read it.
int ErrorCodeOf(const std::error_code& ec) {
    // Maps a system code to its portable errno value; a code with no such counterpart is reported
    // as a plain I/O error.
    const std::error_condition condition = ec.default_error_condition();
    return condition.category() == std::generic_category() ? condition.value() : EIO;
}

// An upload's output must not replace one of the files it was started with.
bool RefuseOutputsThatAreInputs(const std::vector<std::string>& outputs,
                                const std::vector<std::string>& inputs, Reporter& reporter) {
    // Stops at the first clash, so one message is shown even when several outputs collide.
    for (const std::string& output : outputs) {
        if (auto same = OutputIsInput(output, inputs)) {
            reporter.ShowMessage(*same, MessageIcon::Error);
            return false;
        }
    }
    return true;
}

// Reads into a file beside the destination, which appears only once the read is complete.
Status ReadPartition(CTBootProtocol& p, const UploadRequest& read, LoopStart start,
                     Reporter& reporter) {
    // The loop below gets a copy of the request that differs only in its output path, so the real
    // destination is not opened while data is still coming in.
    const std::string partial = UploadPartialPath(read.outputPath);
    UploadRequest intoPartial = read;
    intoPartial.outputPath = partial;
    p.BeginRead(intoPartial);
    Status status = RunUploadLoop(p, start);
    // A stopped upload leaves its file open until the next upload; this one is over.
    p.DropOutput();
    std::error_code ec;
    // Finished without reading (the partitions were erased at the table comparison): the
    // empty file is not the partition and must not stand in for it.
    if (status && !p.ReadComplete()) {
        fs::remove(partial, ec);
        return {};
    }
    if (status) {
        // The rename replaces an earlier file of that name in one step. When it fails, status
        // turns into a failure and the next line removes the partial file as well.
        fs::rename(PathFromUtf8(partial), PathFromUtf8(read.outputPath), ec);
        if (ec) status = ShowCreateFailure(ErrorCodeOf(ec), read.outputPath, reporter);
    }
    if (!status) fs::remove(PathFromUtf8(partial), ec);
    return status;
}

// The order of steps matters: read the whole partition, unpack the image, copy the unpacked files
// into the backup folder, and only then cut, because nvroall.bin is looked for among those copies.
// A failure at any step ends the backup and leaves in the folder what earlier steps put there.
Status BackUpNv(CTBootProtocol& protocol, DeviceSession& session, const UploadJobRequest& request) {
    SessionServices& services = session.services;
    Reporter& reporter = services.reporter;
    std::uint32_t size = 0;
    // The length comes from the loaded partition table, so the boot files must have been loaded
    // before the session starts.
    if (!services.images.partitionTable.FindPartitionSize("nvrofs", size)) {
        return LoggedFailure(reporter, Fault::BadInput, "Get nvrofs partition size fail!");
    }
    const std::string image = InFolder(request.backupFolder, "ap_nvrofs.img");
    const UploadRequest read{"nvrofs", 0, size, image, request.read.readCommand};
    if (Status s = ReadPartition(protocol, read, StartAfter(session.state.tbootReady), reporter);
        !s) {
        reporter.Log(Msg(msg::kUploadFailed));
        return s;
    }
    reporter.Log(Msg(msg::kUploadSucceeded));
    if (!protocol.ReadComplete()) return {};  // erased, nothing to back up

    const Result<std::string> work = services.scratch.Folder();
    if (!work) return LoggedFailure(reporter, work.fault(), work.failure().text);
    const TempFolders folders{services.programFolder, *work};
    if (Status s = ExtractThroughTemp(folders, image, "ap_nvrofs.img", false, reporter); !s) {
        return s;
    }
    const std::string folder = FolderOf(image);
    if (Status s = CopyUnpackedFiles(TempExtractTree(*work), folder, reporter); !s) return s;
    return CutNvBackupItems(folder + "/nvroall.bin", folder, request.items, reporter);
}

// The container being cut: its open file, size and name.
struct CutSource {
    File& file;
    std::uint64_t size;
    const std::string& path;
};

// length bytes from offset into out (closed after), zero past the container's end, in pieces of
// piece's size.
Status CutRange(const CutSource& source, std::uint64_t offset, std::uint64_t length, File& out,
                const std::string& target, std::vector<std::uint8_t>& piece, Reporter& reporter) {
    // Piece must not be empty when length is not 0, or the loop would never advance. With a
    // container of 1000 bytes, offset 900, length 300 and a piece of 256, the first round reads
    // 100 bytes and adds 156 zeros; the second starts at 1156, reads nothing and writes 44 zeros.
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - done));
        const std::uint64_t at = offset + done;
        const std::size_t present =
            at >= source.size
                ? 0
                : static_cast<std::size_t>(std::min<std::uint64_t>(n, source.size - at));
        if (present != 0 &&
            (!source.file.Seek(at) || source.file.Read(piece.data(), present) != present)) {
            return ShownFailure(reporter, Fault::FileAccess,
                                Msg(msg::kFileDataReadFailed) + " " + source.path);
        }
        // The buffer is reused, so the part not read this time must be cleared, or bytes of an
        // earlier piece or item would end up in the output.
        std::fill(piece.begin() + static_cast<std::ptrdiff_t>(present),
                  piece.begin() + static_cast<std::ptrdiff_t>(n), std::uint8_t{0});
        if (!out.Write(piece.data(), n)) return ShowWriteFailure(out.LastError(), target, reporter);
        done += n;
    }
    // Closed here and not left to the destructor, because a write error can show up as late as the
    // close and must still fail the item.
    if (!out.Close()) return ShowWriteFailure(out.LastError(), target, reporter);
    return {};
}

// Run before the device is touched. CheckNvBackup relies on it when it dereferences
// NvBackupTargetPath for each item without looking.
bool NamesStayInFolder(const UploadJobRequest& request, Reporter& reporter) {
    for (const NvBackupItem& item : request.items) {
        if (!NvBackupTargetPath(request.backupFolder, item.targetPath)) {
            reporter.ShowMessage(MsgF(msg::kUnusableName, item.targetPath.c_str()),
                                 MessageIcon::Error);
            return false;
        }
    }
    return true;
}

// The checks run from the cheapest to the one that touches the disk, and the first that fails
// shows its message. The answer names the input field at fault, so a front end can lead the user
// to it.
UploadField CheckSingleUpload(const LoadedImages& images, Reporter& reporter,
                              const UploadRequest& read, const std::vector<std::string>& inputs) {
    const std::string caption = Msg(msg::kInvalidParameter);
    if (read.partition.empty()) {
        reporter.ShowMessage(Msg(msg::kNoTargetPartition), MessageIcon::Information, caption);
        return UploadField::Partition;
    }
    if (read.length == 0) {
        reporter.ShowMessage(Msg(msg::kUploadLengthZero), MessageIcon::Information, caption);
        return UploadField::Length;
    }
    // Needs the partition table in images to be loaded. A range that does not fit is put down to
    // the length field, even if the offset is what pushes it out.
    if (!images.partitionTable.CheckPartitionFit(read.partition, read.offset, read.length,
                                                 reporter)) {
        return UploadField::Length;
    }
    if (read.outputPath.empty()) {
        reporter.ShowMessage(Msg(msg::kNoSavePath), MessageIcon::Information, caption);
        return UploadField::OutputPath;
    }
    // A folder could take the partial file but never the finished one: refused before the
    // device spends minutes on the read.
    std::error_code folderError;
    if (fs::is_directory(read.outputPath, folderError)) {
        reporter.ShowMessage(MsgF(msg::kIsFolder, read.outputPath.c_str()), MessageIcon::Error);
        return UploadField::OutputPath;
    }
    const std::string partial = UploadPartialPath(read.outputPath);
    if (!RefuseOutputsThatAreInputs({read.outputPath, partial}, inputs, reporter)) {
        return UploadField::OutputPath;
    }
    // A path that cannot be written fails before the device; the destination itself is
    // touched only by a complete upload.
    int openError = 0;
    // This creates the partial file. From here on it is either renamed or removed by
    // ReadPartition, or removed by RunUploadTask when the job fails before that.
    if (!File::Open(partial, File::Mode::CreateWrite, &openError)) {
        ShowCreateFailure(openError, partial, reporter);
        return UploadField::OutputPath;
    }
    return UploadField::None;
}

// Unlike CheckSingleUpload this creates nothing on the disk, so a refused or failed backup has no
// trial file to clear away.
UploadField CheckNvBackup(Reporter& reporter, const UploadJobRequest& request,
                          const std::vector<std::string>& inputs) {
    const std::string caption = Msg(msg::kInvalidParameter);
    if (request.backupFolder.empty()) {
        reporter.ShowMessage(Msg(msg::kNoSavePath), MessageIcon::Information, caption);
        return UploadField::BackupFolder;
    }
    const std::string& folder = request.backupFolder;
    // Slashes are stripped before the test because "link/" would be resolved to the folder behind
    // the link. A backup folder that is itself a link is therefore refused. "//" alone is shorter
    // than three characters and passes as the root.
    if (TypeOf(WithoutTrailingSlashes(folder)) != fs::file_type::directory ||
        (folder.size() >= 3 && folder.ends_with("//"))) {
        // "DIR//" is refused as not found although DIR exists.
        const std::string why = TargetFolderProblem(WithoutTrailingSlashes(folder))
                                    .value_or(MsgF(msg::kDoesNotExist, folder.c_str()));
        reporter.ShowMessage(Msg(msg::kPathNotFound) + "\n" + why, MessageIcon::Information,
                             caption);
        return UploadField::BackupFolder;
    }
    if (request.items.empty()) {
        reporter.ShowMessage(Msg(msg::kNoNvBackupSelected), MessageIcon::Information, caption);
        return UploadField::BackupFolder;
    }
    if (!NamesStayInFolder(request, reporter)) return UploadField::BackupFolder;
    const std::string image = InFolder(folder, "ap_nvrofs.img");
    // All names the backup is known to write: the image, its partial file, the container and one
    // file per item. Each is held against the input files.
    std::vector<std::string> outputs = {image, UploadPartialPath(image),
                                        InFolder(folder, "nvroall.bin")};
    for (const NvBackupItem& item : request.items) {
        outputs.push_back(*NvBackupTargetPath(folder, item.targetPath));
    }
    return RefuseOutputsThatAreInputs(outputs, inputs, reporter) ? UploadField::None
                                                                 : UploadField::BackupFolder;
}

}  // namespace

// Offset and length stay as the text of the list; CutNvBackupItems turns them into numbers. The
// target gets the backup folder in front, which NvBackupTargetPath takes off again before it
// judges the name.
std::vector<NvBackupItem> LoadNvBackupItems(const std::string& programFolder,
                                            const std::string& backupFolder) {
    std::vector<NvBackupItem> items;
    for (NvBackupEntry& e : LoadCheckedNvBackupEntries(programFolder)) {
        items.push_back({InFolder(backupFolder, e.filename), std::move(e.partitionName),
                         std::move(e.offsetAddr), std::move(e.length)});
    }
    return items;
}

// Lenient by design of its loop: it skips leading blanks and an optional 0x and stops at the first
// character that is not a hex digit. " 0x1F" gives 31, "12G4" gives 0x12, and an empty or
// unreadable text gives 0.
std::uint32_t ParseNvHexText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        i += 2;
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        // Held at 0xFFFFFFFF in every round, so the 64-bit product cannot overflow however long
        // the text is: "1FFFFFFFF" ends as 0xFFFFFFFF and does not wrap.
        value =
            std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(digit), 0xFFFFFFFFu);
    }
    return static_cast<std::uint32_t>(value);
}

// With folder "/b" both "/b/x.bin" and "x.bin" are judged as "x.bin" and give "/b/x.bin". A path
// in another folder keeps its slashes when it is judged. nullopt means the name must not be
// written.
std::optional<std::string> NvBackupTargetPath(const std::string& backupFolder,
                                              const std::string& targetPath) {
    std::string_view name = targetPath;
    const std::string prefix = InFolder(backupFolder, "");
    if (!backupFolder.empty() && name.starts_with(prefix)) name.remove_prefix(prefix.size());
    if (!IsSafeEntryFileName(name)) return std::nullopt;
    return InFolder(backupFolder, name);
}

// Items are cut in list order and the first failure ends the run; files finished before it stay.
Status CutNvBackupItems(const std::string& container, const std::string& backupFolder,
                        const std::vector<NvBackupItem>& items, Reporter& reporter) {
    // The container comes out of the device's image: a link there would cut another file.
    int openError = static_cast<int>(std::errc::too_many_symbolic_link_levels);
    // Stays empty for a link, and the error set above then supplies the reason in the message.
    std::optional<File> in;
    if (TypeOf(container) != fs::file_type::symlink) {
        in = File::Open(container, File::Mode::Read, &openError);
    }
    const std::optional<std::uint64_t> containerSize = in ? in->Size() : std::nullopt;
    if (!containerSize) {
        return ShownFailure(
            reporter, Fault::FileAccess,
            Format("Open %s fail! ", container.c_str()) + FileErrorReason(openError));
    }

    std::vector<std::uint8_t> piece;
    for (const NvBackupItem& item : items) {
        const std::optional<std::string> target = NvBackupTargetPath(backupFolder, item.targetPath);
        // An item named like the container would truncate it while it is being cut.
        std::error_code same;
        // A target that does not exist yet is the usual case: equivalent then answers false and
        // sets the error code, which is ignored on purpose.
        if (!target || fs::equivalent(PathFromUtf8(*target), PathFromUtf8(container), same)) {
            return ShownFailure(reporter, Fault::BadInput,
                                MsgF(msg::kUnusableName, item.targetPath.c_str()),
                                MessageIcon::Error);
        }
        // The unpacked tree may have left a link of that name; it is replaced, not followed.
        std::error_code ec;
        if (TypeOf(*target) == fs::file_type::symlink) fs::remove(PathFromUtf8(*target), ec);
        int createError = 0;
        std::optional<File> out = File::Open(*target, File::Mode::ReplaceNoFollow, &createError);
        if (!out) {
            return ShownFailure(
                reporter, Fault::FileAccess,
                Format("Open %s fail! ", target->c_str()) + FileErrorReason(createError));
        }

        // Both values fit in 32 bits, so their sum cannot overflow the 64-bit type used here.
        const std::uint64_t offset = ParseNvHexText(item.offsetText);
        const std::uint64_t length = ParseNvHexText(item.lengthText);
        // Only a notice, the item is still written at full length. With a container of 0x1000
        // bytes, offset 0xF00 and length 0x200 end at 0x1100, so the file gets 0x100 bytes of data
        // and 0x100 zeros.
        if (length != 0 && offset + length > *containerSize) {
            reporter.Log(MsgF(msg::kPastContainerEnd, target->c_str()));
        }
        // Allocated at the first item that has a length and reused for the rest. An item of length
        // 0 needs no buffer: CutRange skips its loop and closes an empty file.
        if (length != 0 && piece.empty()) {
            try {
                piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kCutPiece, length)));
            } catch (const std::bad_alloc&) {
                return ShownFailure(reporter, Fault::FileAccess, Msg(msg::kOutOfMemory));
            }
        }
        if (Status cut = CutRange({*in, *containerSize, container}, offset, length, *out, *target,
                                  piece, reporter);
            !cut) {
            return cut;
        }
    }
    return {};
}

// The backup branch logs its own result right after the read, before unpacking; the line for a
// single upload is logged here.
Status UploadSession(CTBootProtocol& protocol, DeviceSession& session,
                     const UploadJobRequest& request) {
    if (request.mode == UploadMode::NvBackup) return BackUpNv(protocol, session, request);
    Reporter& reporter = session.services.reporter;
    Status status =
        ReadPartition(protocol, request.read, StartAfter(session.state.tbootReady), reporter);
    reporter.Log(Msg(status ? msg::kUploadSucceeded : msg::kUploadFailed));
    return status;
}

Status UploadJob(DeviceSession& session, const UploadJobRequest& request) {
    SessionServices& services = session.services;
    Reporter& reporter = services.reporter;
    // A failed open returns straight away; every exit after it must end the session thread,
    // through EndSessionThreadAfterFailure when the command session failed and through
    // EndSessionThread otherwise.
    if (Status opened = OpenSessionThread(services, true, true); !opened) return opened;
    if (Status done = RunCommandSession(session, UploadJobFlow{[&](CTBootProtocol& protocol) {
                                            return UploadSession(protocol, session, request);
                                        }});
        !done) {
        EndSessionThreadAfterFailure(services);
        return done;
    }

    const std::string& partition = request.read.partition;
    // True when the loop ended well but no partition was read. There is then no output file from
    // this run, so unpacking must be skipped.
    const bool nothingRead = !session.protocol.ReadComplete();
    if (request.mode == UploadMode::Single && !nothingRead &&
        (partition == "imagefs" || partition == "nvrofs")) {
        const std::string& output = request.read.outputPath;
        const Result<std::string> work = services.scratch.Folder();
        if (!work) {
            EndSessionThread(services);
            return LoggedFailure(reporter, work.fault(), work.failure().text);
        }
        // The finished output is already in place under its own name, so a failure from here on
        // fails the job but leaves that file where it is.
        TempUnpack unpack;
        unpack.folders = {services.programFolder, *work};
        unpack.image = output;
        unpack.fileName = std::string(FileNameOf(output));
        unpack.targetFolder = FolderOf(output);
        unpack.requireMergedFiles = true;
        if (partition == "imagefs") {
            // The lambda holds references to locals of this block and to the request, so it must
            // not be kept beyond the UnpackThroughTemp call below.
            unpack.makeConfigCopy = [&] {
                return MakeProductIniCopy(*work, request.combinedImage, request.productIni,
                                          reporter);
            };
        }
        if (Status unpacked = UnpackThroughTemp(unpack, reporter); !unpacked) {
            EndSessionThread(services);
            return unpacked;
        }
    }
    EndSessionThread(services);
    return {};
}

PreparedUpload PrepareUploadJob(const std::vector<std::string>& bootFiles,
                                const UploadJobRequest& request, LoadedImages& images,
                                Reporter& reporter, RowSelector* selector) {
    PreparedUpload prepared;

    ListedFiles listed;
    // Comes first because it fills images, whose partition table the checks below read, and
    // listed, which supplies the defaults. On failure the result has no job.
    if (!LoadListedBootFiles(bootFiles, ListRules::Upload, images, reporter, &listed, selector)) {
        return prepared;
    }
    UploadJobRequest job = request;
    if (job.read.readCommand.empty()) job.read.readCommand = kReadCommand;
    // Taken from the list only when the choice is clear: with two combined images the field stays
    // empty. A path given in the request wins in either case.
    if (job.combinedImage.empty() && listed.combined.size() == 1) {
        job.combinedImage = listed.combined.front();
    }
    if (job.productIni.empty() && !listed.productIni.empty()) {
        job.productIni = listed.productIni.front();
    }
    // Built after the defaults are filled in, so that a combined image or product file found
    // through the list is protected from being overwritten too.
    std::vector<std::string> inputs = bootFiles;
    inputs.push_back(job.combinedImage);
    inputs.push_back(job.productIni);
    prepared.refused = job.mode == UploadMode::NvBackup
                           ? CheckNvBackup(reporter, job, inputs)
                           : CheckSingleUpload(images, reporter, job.read, inputs);
    // The job is set only when no field was refused, so callers can test the job alone.
    if (prepared.refused == UploadField::None) prepared.job = std::move(job);
    return prepared;
}

Status RunUploadTask(DeviceTask& task, const std::vector<std::string>& bootFiles,
                     const UploadJobRequest& request) {
    Reporter& reporter = task.GetReporter();
    if (bootFiles.empty())
        return ShownFailure(reporter, Fault::BadInput, Msg(msg::kDownloadListEmpty));
    PreparedUpload prepared = PrepareUploadJob(bootFiles, request, task.Images(), reporter);
    // Carries no text of its own, since the checks have already shown the user what was wrong.
    if (!prepared.job) return Fail(Fault::BadInput);
    const UploadJobRequest& job = *prepared.job;

    // The lambda refers to the job inside prepared, which therefore has to live until RunJob has
    // returned.
    Status ok = task.RunJob(task_mode::kUploadJob,
                            [&job](DeviceSession& session) { return UploadJob(session, job); });
    // Only a single upload is prepared with a trial file. If ReadPartition has already removed or
    // renamed it, remove finds nothing, which is not an error.
    if (!ok && job.mode == UploadMode::Single) {
        // The job removes its partial file, unless it never got as far as the upload.
        std::error_code ec;
        fs::remove(PathFromUtf8(UploadPartialPath(job.read.outputPath)), ec);
    }
    return ok;
}

}  // namespace vz
