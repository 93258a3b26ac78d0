#include "jobs/download_job.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "catalogue/message_catalogue.h"
#include "common/paths.h"
#include "common/posted_failure.h"
#include "common/text.h"
#include "config/ini_file.h"
#include "formats/combined_image.h"
#include "formats/image_kind.h"
#include "jobs/product_ini_copy.h"
#include "jobs/tool_runner.h"
#include "protocol/tboot_commands.h"

namespace vz {
namespace fs = std::filesystem;

namespace {

// The first row whose text is exactly path.
int FindExactRow(const DownloadListView& view, const std::string& path) {
    for (int row = 0; row < view.RowCount(); ++row) {
        if (view.RowPath(row) == path) return row;
    }
    return -1;
}

void MarkPath(DownloadListView& view, const std::string& path) {
    if (const int row = FindExactRow(view, path); row >= 0) view.MarkRow(row);
}

// The job's own folder, for the NV read-back and the rebuilds; a failure is posted.
Result<std::string> WorkFolder(SessionServices& services) {
    Result<std::string> folder = services.scratch.Folder();
    if (!folder) return LoggedFailure(services.reporter, folder.fault(), folder.failure().text);
    return folder;
}

const std::string* OnlyOne(const std::vector<std::string>& paths) {
    return paths.size() == 1 ? &paths.front() : nullptr;
}

std::string FirstOrEmpty(const std::vector<std::string>& paths) {
    return paths.empty() ? std::string{} : paths.front();
}

// Ends the job's session thread; a failed device session puts the bar back to 0 first.
Status EndJob(SessionServices& services, Status status) {
    if (!status && (status.fault() == Fault::Device || status.fault() == Fault::Stopped)) {
        EndSessionThreadAfterFailure(services);
    } else {
        EndSessionThread(services);
    }
    return status;
}

// The old image of fs read back from the device's partition into its old folder.
Status ReadPartitionBack(DeviceSession& session, NvFileSystem nv, const std::string& work,
                         const std::string& name) {
    SessionServices& services = session.services;
    const std::string partition = NvPartitionName(nv);
    std::uint32_t size = 0;
    if (!services.images.partitionTable.FindPartitionSize(partition, size)) {
        return LoggedFailure(services.reporter, Fault::BadInput,
                             Format("Get %s partition size fail!", partition.c_str()));
    }
    std::error_code ec;
    fs::create_directories(PathFromUtf8(NvOldFolder(work, nv)), ec);

    const Status read = RunCommandSession(
        session, UploadRequest{partition, 0, size, NvOldFolder(work, nv) + "/" + name,
                               std::string(kReadCommand)});
    // The extractor reads the file next; a stopped read leaves it open otherwise.
    session.protocol.DropOutput();
    if (!read) return read;
    // Finished without reading (erased at the table comparison): there is no old image to
    // patch, so the calibration data cannot be kept.
    if (!session.protocol.ReadComplete()) {
        return LoggedFailure(services.reporter, Fault::Device,
                             MsgF(msg::kNvPartitionErasedAtTableComparison, partition.c_str()));
    }
    return {};
}

Status RebuildImage(DeviceSession& session, const DownloadPlan& plan, NvFileSystem nv,
                    const std::string& work, DownloadRequest& download) {
    SessionServices& services = session.services;
    const std::vector<std::string>& ready =
        nv == NvFileSystem::Nvrofs ? plan.listed.nvrofsImage : plan.listed.imagefsImage;
    const std::string* combined = OnlyOne(plan.listed.combined);

    Result<OldNvImage> old =
        PlaceOldNvImage(nv, work, FirstOrEmpty(ready),
                        combined != nullptr ? *combined : std::string{}, services.reporter);
    if (!old) return old.failure();
    if (old->readBackNeeded) {
        if (Status read = ReadPartitionBack(session, nv, work, old->name); !read) return read;
    }
    Result<tag_downloaditem> item = RebuildNvImage(nv, {services.programFolder, work}, old->name,
                                                   plan.members, services.reporter);
    if (!item) return item.failure();
    download.images.push_back(std::move(*item));
    return {};
}

// The checked rows that the download writes: images and combined images into the download's
// list, NV member files into the plan's lists.
Status SortCheckedFiles(const std::vector<std::string>& checked, DownloadListView& view,
                        Reporter& reporter, DownloadPlan& plan,
                        std::vector<tag_downloaditem>& imageList) {
    NvMemberFiles& members = plan.members;
    for (const std::string& path : checked) {
        const ImageKind kind = ClassifyImageFile(path);
        if (kind != ImageKind::Other && kind != ImageKind::Combined &&
            kind != ImageKind::NvrofsMember && kind != ImageKind::ImagefsMember) {
            continue;
        }
        tag_downloaditem item = MakeDownloadItem(path);
        if (item.tooLarge) {
            Failure tooLarge =
                ShownFailure(reporter, Fault::BadInput, MsgF(msg::kFileTooLarge, path.c_str()),
                             MessageIcon::Error);
            view.SelectRowByPath(path);
            imageList.clear();
            return tooLarge;
        }
        const std::string_view name = FileNameOf(path);
        switch (kind) {
            case ImageKind::Other:
            case ImageKind::Combined:
                imageList.push_back(std::move(item));
                break;
            case ImageKind::NvrofsMember:
                ++plan.nvroMemberCount;
                if (name == "nvroall.bin") {
                    members.nvroall = path;
                } else {
                    members.nvro.push_back(std::move(item));
                }
                break;
            default:
                ++plan.imagefsMemberCount;
                if (name == "nvrwall.bin") {
                    members.nvrwall = path;
                } else if (name == "nvrwoall.bin") {
                    members.nvrwoall = path;
                } else if (item.partition == "nvrw") {
                    members.nvrw.push_back(std::move(item));
                } else if (item.partition == "nvrwo") {
                    members.nvrwo.push_back(std::move(item));
                } else {
                    members.imagefsOther.push_back(std::move(item));
                }
                break;
        }
    }
    return {};
}

// The get-information queries, each in a session of its own; a failing one is noted.
void AskQueries(DeviceSession& session, std::vector<DeviceQuery>& queries) {
    for (DeviceQuery& query : queries) {
        query.answered = RunCommandSession(session, GetInfoRequest{query.command}).ok();
        if (query.answered) query.answer = session.state.GetInfoResult();
    }
    // The queries' sessions moved the bar; the download starts it again.
    session.services.reporter.Progress(0);
}

// The nvrofs and imagefs images into the download's list: rebuilt around the listed NV files
// (with the configuration copy the packer reads), else the listed image.
Status PlaceNvImages(DeviceSession& session, const DownloadPlan& plan, DownloadRequest& download) {
    SessionServices& services = session.services;
    std::string work;
    if (plan.nvroMemberCount > 0 || plan.imagefsMemberCount > 0) {
        Result<std::string> folder = WorkFolder(services);
        if (!folder) return folder.failure();
        work = std::move(*folder);
        const std::string* combined = OnlyOne(plan.listed.combined);
        if (Status copied =
                MakeProductIniCopy(work, combined != nullptr ? *combined : std::string{},
                                   FirstOrEmpty(plan.listed.productIni), services.reporter);
            !copied) {
            return copied;
        }
    }
    const struct {
        NvFileSystem nv;
        int memberCount;
        const std::vector<std::string>& ready;
    } fileSystems[] = {
        {NvFileSystem::Nvrofs, plan.nvroMemberCount, plan.listed.nvrofsImage},
        {NvFileSystem::Imagefs, plan.imagefsMemberCount, plan.listed.imagefsImage},
    };
    for (const auto& fsPlan : fileSystems) {
        if (fsPlan.memberCount > 0) {
            if (Status rebuilt = RebuildImage(session, plan, fsPlan.nv, work, download); !rebuilt) {
                return rebuilt;
            }
        } else if (!fsPlan.ready.empty()) {
            download.images.push_back(MakeDownloadItem(fsPlan.ready.front()));
        }
    }
    return {};
}

// Every image but a combined one inside its partition; the first that is not is selected.
Status CheckImagesFit(const SessionServices& services, const std::vector<tag_downloaditem>& images,
                      DownloadListView& view) {
    for (const tag_downloaditem& item : images) {
        if (item.kind == ImageKind::Combined) continue;
        // A file name that gives no partition (no extension, say) names none of the table's
        // either; the table's own check would refuse it without a word.
        if (item.partition.empty()) {
            services.reporter.ShowMessage(Msg(msg::kInvalidPartitionName));
        } else if (services.images.partitionTable.CheckPartitionFit(
                       item.partition, item.address, item.length, services.reporter)) {
            continue;
        }
        view.SelectRowByPath(item.path);
        return Fail(Fault::BadInput);
    }
    return {};
}

}  // namespace

std::vector<DeviceQuery> UnitRecordQueries() {
    return {{GetVarCommand(getvar::kPlatform), false, {}},
            {GetVarCommand(getvar::kSerialNumber), false, {}}};
}

int FindRowByPath(const DownloadListView& view, const std::string& path) {
    for (int row = 0; row < view.RowCount(); ++row) {
        if (IEquals(view.RowPath(row), path)) return row;
    }
    return -1;
}

Status PrepareDownload(DeviceSession& session, DownloadListView& view, DownloadPlan& plan) {
    SessionServices& services = session.services;
    Reporter& reporter = services.reporter;
    if (!session.Idle()) {
        return ShownFailure(reporter, Fault::BadInput, Msg(msg::kTaskAlreadyRunning),
                            MessageIcon::Information, Msg(msg::kDownloadStartFailed));
    }
    if (view.RowCount() == 0) {
        return ShownFailure(reporter, Fault::BadInput, Msg(msg::kDownloadListEmpty),
                            MessageIcon::Information, Msg(msg::kDownloadCaption));
    }

    session.protocol.ForgetSent();
    plan = DownloadPlan{};

    std::vector<std::string> checked;
    for (int row = 0; row < view.RowCount(); ++row) {
        if (view.IsRowChecked(row)) checked.push_back(view.RowPath(row));
    }
    // The existence of each file, one file of each boot kind, then the boot images loaded.
    if (Status loaded = LoadListedBootFiles(checked, ListRules::Download, services.images, reporter,
                                            &plan.listed, &view);
        !loaded) {
        return loaded.failure();
    }

    return SortCheckedFiles(checked, view, reporter, plan, plan.download.images);
}

bool MarkCalibrationRows(DownloadListView& view, const std::vector<tag_downloaditem>& images,
                         bool combined, Reporter& reporter) {
    bool touched = false;
    std::size_t first = 0;
    if (combined && !images.empty()) {
        const std::string& path = images.front().path;
        const Result<CombinedImageTable> table = ReadCombinedTable(path);
        if (!table) {
            reporter.ShowMessage("读取" + path + "文件失败");
            return false;
        }
        for (const CombinedImageEntry& entry : table->entries) {
            if (IsCalibrationPartition(entry.partition)) {
                MarkPath(view, path);
                touched = true;
                break;
            }
        }
        first = 1;
    }
    for (std::size_t i = first; i < images.size(); ++i) {
        if (!IsCalibrationPartition(images[i].partition)) continue;
        MarkPath(view, images[i].path);
        touched = true;
    }
    return touched;
}

Status DownloadJob(DeviceSession& session, const DownloadPlan& plan, DownloadListView& view) {
    SessionServices& services = session.services;
    Reporter& reporter = services.reporter;
    // A new job: the loaders always run.
    if (Status opened = OpenSessionThread(services, true); !opened) return opened;
    // Stopped or given up: no question and no later phase; the stop's line is posted where it
    // was noticed.
    const auto stopped = [&session] { return session.StopRequested(); };
    if (plan.queries != nullptr) AskQueries(session, *plan.queries);
    if (stopped()) return EndJob(services, StopFailureOf(services.events));
    DownloadRequest download = plan.download;
    if (Status ready = PlaceNvImages(session, plan, download); !ready) {
        return EndJob(services, ready);
    }
    if (Status fit = CheckImagesFit(services, download.images, view); !fit) {
        return EndJob(services, fit);
    }
    if (stopped()) return EndJob(services, StopFailureOf(services.events));

    view.ClearRowColours();
    if (MarkCalibrationRows(view, download.images, plan.listed.combined.size() == 1, reporter)) {
        // The rebuilt nvrofs image has no row; the question says the red rows are the
        // calibration files, so the listed nvro member files stand for it.
        if (!plan.members.nvroall.empty()) MarkPath(view, plan.members.nvroall);
        for (const tag_downloaditem& item : plan.members.nvro) MarkPath(view, item.path);
        if (!reporter.AskYesNo(Msg(msg::kAskDownloadNvro), MessageIcon::Warning)) {
            // The answer, not the device, ends it: the bar goes without falling back to 0.
            EndSessionThread(services);
            return LoggedFailure(reporter, Fault::Stopped, Msg(msg::kCalibrationQuestionDeclined));
        }
    }

    return EndJob(services, RunCommandSession(session, std::move(download)));
}

void FileListView::SelectRowByPath(const std::string& path) {
    reporter_.Log(MsgF(msg::kFileConcerned, path.c_str()));
}

void FileListView::SelectRowsOfKind(ImageKind kind) {
    for (const std::string& path : files_) {
        if (ClassifyImageFile(path) == kind) reporter_.Log(MsgF(msg::kFileConcerned, path.c_str()));
    }
}

Status RunDownloadTask(DeviceTask& task, DownloadListView& view,
                       std::vector<DeviceQuery>* queries) {
    DownloadPlan plan;
    if (Status prepared = PrepareDownload(task.Session(), view, plan); !prepared) return prepared;
    plan.queries = queries;
    return task.RunJob(task_mode::kDownload, [&plan, &view](DeviceSession& session) {
        return DownloadJob(session, plan, view);
    });
}

}  // namespace vz
