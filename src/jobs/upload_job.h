#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/device_task.h"
#include "protocol/session_worker.h"

namespace vz {

// One NV area of the one-key NV backup, as the upload view hands it over: offset and length
// are hexadecimal texts (optional 0x; reading stops at the first other character).
struct NvBackupItem {
    // The entry's filename from NVBackup.ini, bare or under the backup folder.
    std::string targetPath;
    std::string partition;  // shown by the view; every item is cut out of nvroall.bin
    std::string offsetText;
    std::string lengthText;
};

enum class UploadMode { Single = 0, NvBackup = 1 };

// Everything the upload job reads, prepared by the upload view's start (or the CLI).
struct UploadJobRequest {
    UploadMode mode = UploadMode::Single;
    // Single upload: partition, offset, length, output path and the command word.
    UploadRequest read;
    // NV backup: the backup folder (the image goes to <folder>/ap_nvrofs.img) and the items.
    std::string backupFolder;
    std::vector<NvBackupItem> items;
    // The upload view's list: its combined image when it holds exactly one, else empty; its
    // product.ini when it holds one, else empty (for the imagefs unpack's configuration copy).
    std::string combinedImage;
    std::string productIni;
};

// The upload job's thread body: loader stages, the upload session, then the unpack of
// an nvrofs or imagefs single upload. The output file (the backup image) appears only when the
// read succeeded: the device's bytes collect beside it in UploadPartialPath until then.
// Failures are reported.
Status UploadJob(DeviceSession& session, const UploadJobRequest& request);

// The upload job's flow (RunCommandSession's UploadJobFlow), with TBoot connected.
Status UploadSession(CTBootProtocol& protocol, DeviceSession& session,
                     const UploadJobRequest& request);

// The upload view's item list: the checked entries of NVBackup.ini in file order, each
// filename under backupFolder.
std::vector<NvBackupItem> LoadNvBackupItems(const std::string& programFolder,
                                            const std::string& backupFolder);

// An NV backup item's offset or length text: hexadecimal with an optional 0x after leading
// blanks, read up to the first other character; no digits give 0, a larger value 0xFFFFFFFF.
std::uint32_t ParseNvHexText(std::string_view text);

// The file an item is cut into, inside backupFolder; nullopt for a name that would leave it
// (a separator, "..", an absolute path).
std::optional<std::string> NvBackupTargetPath(const std::string& backupFolder,
                                              const std::string& targetPath);

// Cuts every item out of container (the unpacked nvroall.bin) into its own file in
// backupFolder, each exactly its length long; bytes past the container's end are zero, with a
// warning line. Failures are message boxes and end the cutting.
Status CutNvBackupItems(const std::string& container, const std::string& backupFolder,
                        const std::vector<NvBackupItem>& items, Reporter& reporter);

// The field of the upload form that a refused request points at.
enum class UploadField { None, Partition, Length, OutputPath, BackupFolder };

struct PreparedUpload {
    std::optional<UploadJobRequest> job;  // ready to run; nullopt after a refusal
    UploadField refused = UploadField::None;
};

// The upload Start checks that follow the front end's own (a session running, 221; an empty
// list, 223): the boot files checked and loaded
// (LoadListedBootFiles with the upload rules, offending rows through selector), then the
// request: partition, length, fit and output path of a single upload, or the backup folder,
// its items and their names. The list's combined image and product.ini fill the request's
// fields that are empty. Refusals are message boxes.
PreparedUpload PrepareUploadJob(const std::vector<std::string>& bootFiles,
                                const UploadJobRequest& request, LoadedImages& images,
                                Reporter& reporter, RowSelector* selector = nullptr);

// Front-end entry point on a DeviceTask: 223 for an empty list, PrepareUploadJob, then the job,
// waited for.
Status RunUploadTask(DeviceTask& task, const std::vector<std::string>& bootFiles,
                     const UploadJobRequest& request);

}  // namespace vz
