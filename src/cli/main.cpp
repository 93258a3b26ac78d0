// vezodeviru-cli: the tool's operations for scripts and factory lines.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "cli/accounts_command.h"
#include "cli/commands.h"
#include "cli/doctor.h"
#include "cli/terminal_reporter.h"
#include "common/legacy_text.h"
#include "common/paths.h"
#include "common/version.h"
#include "config/comm_env.h"
#include "config/program_folders.h"
#include "platform/program_path.h"
#include "platform/usb_enumeration.h"

namespace {

// A day: longer waits are typing errors, and the bound keeps the range message short.
constexpr int kMaxWaitSeconds = 86400;

struct Options {
    std::string programFolder;
    std::string language;  // "zh" or "en"; empty: CommEnv.ini decides
    bool yes = false;
    bool no = false;
    bool noProgress = false;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace vz::cli;

    CLI::App app{"Vezodeviru command-line tool: devices, combined images and partition tables."};
    // "/x" is a path, never an option, on Windows too.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    Options opt;
    app.add_option("--program-folder", opt.programFolder,
                   "Folder that holds config/ (default: the folder of this program)");
    app.add_option("--lang", opt.language, "Language of messages: zh or en")
        ->check(CLI::IsMember({"zh", "en"}));
    auto* yesFlag = app.add_flag("--yes", opt.yes, "Answer Yes to every question");
    app.add_flag("--no", opt.no, "Answer No to every question")->excludes(yesFlag);
    app.add_flag("--no-progress", opt.noProgress, "Do not draw a progress bar");
    app.set_version_flag("--version", std::string("vezodeviru-cli ") + vz::kProductVersion);

    std::string output, internalVersion, externalVersion, image, folder, ini;
    std::vector<std::string> files;

    auto* merge = app.add_subcommand("merge", "Build a combined image from separate files");
    merge->add_option("-o,--output", output, "Combined image to write")->required();
    merge->add_option("--internal-version", internalVersion, "Internal software version text");
    merge->add_option("--external-version", externalVersion, "External software version text");
    bool withCalibrationNv = false;
    merge->add_flag("--with-calibration-nv", withCalibrationNv,
                    "Allow calibration NV images (nvro, nvrofs) into the combined image without "
                    "asking");
    merge->add_option("files", files, "TLoader, TBoot, partition.bin, product.ini and images")
        ->required();

    auto* verify = app.add_subcommand("verify", "Check the digest of a combined image");
    verify->add_option("image", image, "Combined image")->required();

    auto* info = app.add_subcommand("info", "Show the header and file table of a combined image");
    info->add_option("image", image, "Combined image")->required();

    auto* split = app.add_subcommand("split", "Write the blocks of a combined image as files");
    split->add_option("image", image, "Combined image")->required();
    split->add_option("folder", folder, "Existing target folder")->required();

    auto* genpart =
        app.add_subcommand("genpartition", "Generate partition.bin from a partition INI file");
    genpart->add_option("ini", ini, "Partition description")->required();
    genpart->add_option("output", output, "Partition table file to write")->required();

    auto* classify = app.add_subcommand("classify", "Show kind, partition and address of files");
    classify->add_option("files", files, "Image files")->required();

    // The device commands; the global --yes/--no may also follow the command name.
    DeviceOptions device;
    std::string singlePort;
    // What every device command shares, the station included.
    auto addDeviceOptions = [&device](CLI::App* command) {
        command->fallthrough();
        command->add_flag("--fast-replies", device.fastReplies,
                          "End each device reply when it is complete instead of after 500 ms "
                          "without a byte (also FastReplies=1 in CommEnv.ini; a device that "
                          "pauses inside its replies needs the default or a longer ReplyGapMs)");
    };
    auto addWait = [&](CLI::App* command) {
        addDeviceOptions(command);
        command
            ->add_option("--wait", device.waitSeconds,
                         "Give up (as Ctrl-C does) when no device port was open for SECONDS")
            ->check(CLI::Range(0, kMaxWaitSeconds))
            ->type_name("SECONDS");
        command
            ->add_option("--port", singlePort,
                         "Serve only the device at this USB port path (e.g. 1-1.2); needed when "
                         "more than one device is attached")
            ->type_name("PATH");
    };
    auto addRecords = [&device](CLI::App* command) {
        command
            ->add_option("--records", device.recordsPath,
                         "Append one JSON Lines record per device task (station: per unit) to FILE")
            ->type_name("FILE");
    };
    auto addVerify = [&device](CLI::App* command) {
        command->add_flag("--verify-after-write", device.verifyAfterWrite,
                          "Read every written range back (before the device reboots) and "
                          "compare it with the MD5 of what was written");
    };
    auto* download = app.add_subcommand("download", "Write images into the partitions of a device");
    download
        ->add_option("files", files,
                     "TLoader, TBoot, partition table and images, or a combined image "
                     "followed by images that replace its partitions; NV files (nvroall.bin, "
                     "*_nvro_0x<offset>.bin, nvrwall.bin, ...) with product.ini rebuild the "
                     "nvrofs and imagefs images around the device's own data")
        ->required();
    addWait(download);
    addRecords(download);
    addVerify(download);

    std::string partition, offsetText = "0", lengthText;
    auto* upload = app.add_subcommand("upload", "Read a partition range of a device into a file");
    upload->add_option("--partition", partition, "Partition to read")->required();
    upload->add_option("--offset", offsetText, "Start offset inside the partition, hexadecimal")
        ->type_name("HEX");
    upload->add_option("--length", lengthText, "Bytes to read, decimal or 0x hexadecimal")
        ->required()
        ->type_name("N");
    upload->add_option("-o,--output", output, "File to write")->required();
    upload->add_option("files", files, "TLoader, TBoot and partition table, or a combined image")
        ->required();
    addWait(upload);

    auto* nvbackup = app.add_subcommand(
        "nvbackup",
        "Back up the device's NV data: the nvrofs image, its files and every checked "
        "entry of config/NVBackup.ini");
    nvbackup->add_option("--dir", folder, "Existing folder to write the backup into")->required();
    nvbackup
        ->add_option("files", files,
                     "TLoader, TBoot and partition table, or a combined image (and product.ini)")
        ->required();
    addWait(nvbackup);
    addRecords(nvbackup);

    bool eraseAll = false;
    std::vector<std::string> erasePartitions, eraseArgs;
    auto* erase = app.add_subcommand(
        "erase", "Erase partitions of a device: erase (--all | PARTITION...) FILE...");
    erase->add_flag("--all", eraseAll, "Erase every partition of the table");
    erase
        ->add_option("-p,--partition", erasePartitions,
                     "Partition to erase (repeatable; then every argument is a FILE)")
        ->allow_extra_args(false)
        ->type_name("NAME");
    erase
        ->add_option("args", eraseArgs,
                     "Partition names, then the TLoader, TBoot and partition table files or a "
                     "combined image")
        ->required();
    addWait(erase);
    addRecords(erase);

    std::string what;
    auto* getinfo = app.add_subcommand("getinfo", "Query a device and print its answer");
    getinfo->add_option("what", what, "plat, nv, num or boot")
        ->required()
        ->check(CLI::IsMember({"plat", "nv", "num", "boot"}));
    getinfo->add_option("files", files, "TLoader, TBoot and partition table, or a combined image")
        ->required();
    addWait(getinfo);

    auto* doctor = app.add_subcommand(
        "doctor",
        "Check the host: device ports, permissions, tools, settings (exit 1 when "
        "something stops a download)");
    auto* udevRule = app.add_subcommand(
        "udev-rule", "Print the udev rule for the devices of PID_LIST (70-vezodeviru.rules)");

    int stationCount = 0;
    std::string logDir;
    auto* station = app.add_subcommand(
        "station",
        "Production line: flash every device that appears in download mode, in parallel, each "
        "bound to its USB port, until --count units are done or Ctrl-C");
    addDeviceOptions(station);
    station->add_option("--count", stationCount, "Stop after N units (default: run until Ctrl-C)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    station
        ->add_option("--port", device.ports,
                     "Serve only this USB port path (repeatable; default: every port)")
        ->type_name("PATH")
        ->allow_extra_args(false);
    addRecords(station);
    addVerify(station);
    station->add_option("--log-dir", logDir, "Write each unit's log lines into a file in DIR")
        ->check(CLI::ExistingDirectory)
        ->type_name("DIR");
    station
        ->add_option("--timeout", device.waitSeconds,
                     "Give a unit up when its device had no open port for SECONDS (default 60)")
        ->check(CLI::NonNegativeNumber)
        ->type_name("SECONDS");
    station
        ->add_option("files", files,
                     "TLoader, TBoot, partition table and images, or a combined image followed "
                     "by images, as download takes them")
        ->required();

    AccountsCommand accounts(app, [&opt] { return opt.programFolder; });

    // CLI11 would call an unknown command a missing one.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--program-folder" || arg == "--lang") {
            ++i;
            continue;
        }
        if (arg.starts_with("-")) continue;
        std::string known;
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->check_name(arg)) {
                known.clear();
                break;
            }
            known += (known.empty() ? "" : ", ") + command->get_name();
        }
        if (!known.empty()) {
            std::fprintf(stderr, "unknown command \"%s\"; the commands are %s\n", arg.c_str(),
                         known.c_str());
            return kExitUsage;
        }
        break;
    }

    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> args = vz::platform::CommandLineArguments(argc, argv);
        std::reverse(args.begin(), args.end());
        if (argc > 0) app.name(argv[0]);
        app.parse(args);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    if (opt.programFolder.empty()) opt.programFolder = vz::platform::ExecutableFolder();
    // An installed program keeps its settings and work folders in the user's folders.
    const vz::ProgramFolders folders = vz::PrepareProgramFolders(opt.programFolder);
    opt.programFolder = folders.program;
    if (opt.language.empty()) {
        vz::SetLanguage(vz::ReadLanguage(opt.programFolder));
    } else {
        vz::SetLanguage(opt.language == "zh" ? vz::Language::Chinese : vz::Language::English);
    }
    const std::string codePage = vz::ReadLegacyCodePage(opt.programFolder);
    if (!vz::SetLegacyCodePage(codePage)) {
        std::fprintf(stderr, "unknown legacy code page \"%s\" in CommEnv.ini; using %s\n",
                     codePage.c_str(), vz::LegacyCodePage().c_str());
    }

    std::uint32_t uploadOffset = 0, uploadLength = 0;
    if (*upload) {
        const auto offset = ParseCliNumber(offsetText, true);
        const auto length = ParseCliNumber(lengthText, false);
        if (!offset || !length) {
            std::fprintf(
                stderr, "%s: %s is not a 32-bit number\n", upload->get_name().c_str(),
                !offset ? ("--offset " + offsetText).c_str() : ("--length " + lengthText).c_str());
            return kExitUsage;
        }
        if (*length == 0) {
            std::fprintf(stderr, "%s: --length must be above 0\n", upload->get_name().c_str());
            return kExitUsage;
        }
        uploadOffset = *offset;
        uploadLength = *length;
    }
    if (*erase) {
        // Partition names come first; the table the files carry tells which they are.
        const bool named = !erasePartitions.empty();
        std::size_t first = ErasePartitionArgs(eraseArgs);
        if (!eraseAll && !named) {
            erasePartitions.assign(eraseArgs.begin(),
                                   eraseArgs.begin() + static_cast<std::ptrdiff_t>(first));
            first = erasePartitions.size();
        }
        files.assign(eraseArgs.begin() + static_cast<std::ptrdiff_t>(first), eraseArgs.end());
        const bool strayNames = first > 0 && (eraseAll || named);
        if (eraseAll == !erasePartitions.empty() || strayNames || files.empty()) {
            std::fprintf(stderr,
                         "erase: give --all, -p NAME or the partition names, then the files\n");
            return kExitUsage;
        }
    }

    // The core works on full paths, as the desktop program's lists hold them: its name tests
    // look at the text after the last separator.
    auto absolute = [](std::string& path) {
        std::error_code ec;
        auto full = std::filesystem::absolute(vz::PathFromUtf8(path), ec);
        if (!ec) path = vz::PathToUtf8(full.lexically_normal());
    };
    for (auto& f : files) absolute(f);
    for (auto* p : {&output, &image, &folder, &ini, &device.recordsPath, &logDir}) {
        if (!p->empty()) absolute(*p);
    }

    TerminalReporter reporter;
    if (opt.yes) reporter.SetAnswer(true);
    if (opt.no) reporter.SetAnswer(false);
    if (opt.noProgress) reporter.SetProgressBar(false);
    Context ctx{opt.programFolder, reporter, vz::platform::DeviceRoot()};

    if (accounts.Selected()) return accounts.Run();
    if (*doctor) {
        return RunDoctor(folders, vz::platform::ExecutableFolder(), vz::platform::DeviceRoot(),
                         stdout);
    }
    if (*udevRule) return RunUdevRule(opt.programFolder, stdout);
    if (*merge) {
        return RunMerge(ctx, output, files, internalVersion, externalVersion, withCalibrationNv);
    }
    if (*verify) return RunVerify(ctx, image);
    if (*info) return RunInfo(ctx, image);
    if (*split) return RunSplit(ctx, image, folder);
    if (*genpart) return RunGenPartition(ctx, ini, output);
    if (*classify) return RunClassify(ctx, files);
    if (!singlePort.empty()) device.ports = {singlePort};
    if (*download) return RunDownload(ctx, files, device);
    if (*upload) {
        return RunUpload(ctx, files, partition, uploadOffset, uploadLength, output, device);
    }
    if (*nvbackup) return RunNvBackup(ctx, files, folder, device);
    if (*erase) return RunErase(ctx, files, erasePartitions, eraseAll, device);
    if (*getinfo) return RunGetInfo(ctx, files, what, device);
    if (*station) {
        // A board that vanished between its phases must not hold its port for ever.
        if (station->get_option("--timeout")->count() == 0) device.waitSeconds = 60;
        std::optional<bool> answer;
        if (opt.yes) answer = true;
        if (opt.no) answer = false;
        return RunStation(ctx, files, device, stationCount, logDir, answer);
    }
    return kExitUsage;
}
