// vezodeviru-cli: the tool's operations for scripts and factory lines.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "cli/accounts_command.h"
#include "cli/commands.h"
#include "cli/doctor.h"
#include "cli/terminal_reporter.h"
#include "common/paths.h"
#include "common/version.h"
#include "config/comm_env.h"
#include "config/program_folders.h"
#include "platform/legacy_text.h"
#include "platform/program_path.h"
#include "platform/usb_enumeration.h"
#include "protocol/tboot_commands.h"

namespace {

using namespace vz::cli;

// A day: longer waits are typing errors, and the bound keeps the range message short.
constexpr int kMaxWaitSeconds = 86400;

// The options that belong to the program and not to one command. With neither yes nor no set, no
// answer is fixed in advance.
struct Options {
    std::string programFolder;
    std::string language;  // "zh" or "en"; empty: CommEnv.ini decides
    bool yes = false;
    bool no = false;
    bool noProgress = false;
};

// Everything the commands take from the command line.
struct Arguments {
    Options opt;
    // Several commands bind the same field: output serves merge, genpartition and upload, folder
    // serves split and nvbackup. This works because exactly one command is accepted per run.
    std::string output, internalVersion, externalVersion, image, folder, ini;
    std::vector<std::string> files;
    bool withCalibrationNv = false;
    DeviceOptions device;
    // The --port of a command that serves one device. RunDeviceCommand moves it into device.ports;
    // station fills that list directly.
    std::string singlePort;
    // Offset and length stay text until ReadUploadRange, because the two follow different rules
    // for hexadecimal.
    std::string partition, offsetText = "0", lengthText;
    std::uint32_t uploadOffset = 0, uploadLength = 0;
    bool eraseAll = false;
    // eraseArgs holds names and files mixed as typed. SplitEraseArgs sorts them into
    // erasePartitions and files.
    std::vector<std::string> erasePartitions, eraseArgs;
    std::string what;
    // 0 means no limit. The option accepts only positive numbers, so 0 can only come from leaving
    // it out.
    int stationCount = 0;
    std::string logDir;
};

// The subcommands, to tell which one the user gave.
struct Commands {
    // The CLI::App object owns the subcommands these point to. After the parse, a subcommand
    // converts to true when the user gave it, hence tests such as *c.merge; the pointers must be
    // set by the Define functions first.
    CLI::App* merge = nullptr;
    CLI::App* verify = nullptr;
    CLI::App* info = nullptr;
    CLI::App* split = nullptr;
    CLI::App* genpart = nullptr;
    CLI::App* classify = nullptr;
    CLI::App* download = nullptr;
    CLI::App* upload = nullptr;
    CLI::App* nvbackup = nullptr;
    CLI::App* erase = nullptr;
    CLI::App* getinfo = nullptr;
    CLI::App* doctor = nullptr;
    CLI::App* udevRule = nullptr;
    CLI::App* station = nullptr;
};

void DefineGlobalOptions(CLI::App& app, Options& opt) {
    // "/x" is a path, never an option, on Windows too.
    app.allow_windows_style_options(false);
    // Exactly one command: none or two is a parse error. The shared fields of Arguments depend on
    // this.
    app.require_subcommand(1);
    // A global option that takes its value as a separate argument must also be listed in
    // RejectUnknownCommand, or its value is taken for the command name there.
    app.add_option("--program-folder", opt.programFolder,
                   "Folder that holds config/ (default: the folder of this program)");
    app.add_option("--lang", opt.language, "Language of messages: zh or en")
        ->check(CLI::IsMember({"zh", "en"}));
    // The exclusion makes --yes with --no a parse error, so later code may apply the two one after
    // the other without ranking them.
    auto* yesFlag = app.add_flag("--yes", opt.yes, "Answer Yes to every question");
    app.add_flag("--no", opt.no, "Answer No to every question")->excludes(yesFlag);
    app.add_flag("--no-progress", opt.noProgress, "Do not draw a progress bar");
    app.set_version_flag("--version", std::string("vezodeviru-cli ") + vz::kProductVersion);
}

// The commands on files: no device involved.
void DefineImageCommands(CLI::App& app, Arguments& a, Commands& c) {
    c.merge = app.add_subcommand("merge", "Build a combined image from separate files");
    c.merge->add_option("-o,--output", a.output, "Combined image to write")->required();
    c.merge->add_option("--internal-version", a.internalVersion, "Internal software version text");
    c.merge->add_option("--external-version", a.externalVersion, "External software version text");
    // Lets a script merge calibration images without a question. Without it, RunMerge needs a Yes
    // typed at the terminal, so the global --yes is no substitute.
    c.merge->add_flag("--with-calibration-nv", a.withCalibrationNv,
                      "Allow calibration NV images (nvro, nvrofs) into the combined image without "
                      "asking");
    c.merge->add_option("files", a.files, "TLoader, TBoot, partition.bin, product.ini and images")
        ->required();

    c.verify = app.add_subcommand("verify", "Check the digest of a combined image");
    c.verify->add_option("image", a.image, "Combined image")->required();

    c.info = app.add_subcommand("info", "Show the header and file table of a combined image");
    c.info->add_option("image", a.image, "Combined image")->required();

    c.split = app.add_subcommand("split", "Write the blocks of a combined image as files");
    c.split->add_option("image", a.image, "Combined image")->required();
    c.split->add_option("folder", a.folder, "Existing target folder")->required();

    // The output is a positional argument here, while merge takes it through -o. Both end in the
    // same field, so MakePathsAbsolute treats them alike.
    c.genpart =
        app.add_subcommand("genpartition", "Generate partition.bin from a partition INI file");
    c.genpart->add_option("ini", a.ini, "Partition description")->required();
    c.genpart->add_option("output", a.output, "Partition table file to write")->required();

    c.classify = app.add_subcommand("classify", "Show kind, partition and address of files");
    c.classify->add_option("files", a.files, "Image files")->required();
}

// What every device command shares, the station included; the global --yes/--no may also
// follow the command name.
void AddDeviceOptions(CLI::App* command, DeviceOptions& device) {
    // fallthrough() hands an option the subcommand does not know to the parent. Without it
    // "download --yes a.bin" would be refused and only "--yes download a.bin" would work.
    command->fallthrough();
    command->add_flag("--fast-replies", device.fastReplies,
                      "End each device reply when it is complete instead of after 500 ms "
                      "without a byte (also FastReplies=1 in CommEnv.ini; a device that "
                      "pauses inside its replies needs the default or a longer ReplyGapMs)");
}

// The options of a command that serves one device.
void AddWait(CLI::App* command, Arguments& a) {
    AddDeviceOptions(command, a.device);
    // 0 is accepted and equals leaving the option out: only a value above 0 bounds the wait.
    command
        ->add_option("--wait", a.device.waitSeconds,
                     "Give up when no device port was open for SECONDS (ends the session as Ctrl-C "
                     "does, but recorded as a time-out)")
        ->check(CLI::Range(0, kMaxWaitSeconds))
        ->type_name("SECONDS");
    // Bound to a single string and not to the ports list, so the option takes one path and cannot
    // swallow the files that follow it.
    command
        ->add_option("--port", a.singlePort,
                     "Serve only the device at this USB port path (e.g. 1-1.2); needed when "
                     "more than one device is attached")
        ->type_name("PATH");
}

void AddRecords(CLI::App* command, DeviceOptions& device) {
    command
        ->add_option("--records", device.recordsPath,
                     "Append one JSON Lines record per device task (station: per unit) to FILE")
        ->type_name("FILE");
}

void AddVerify(CLI::App* command, DeviceOptions& device) {
    command->add_flag("--verify-after-write", device.verifyAfterWrite,
                      "Read every written range back (before the device reboots) and "
                      "compare it with the MD5 of what was written");
}

void DefineDownload(CLI::App& app, Arguments& a, Commands& c) {
    c.download = app.add_subcommand("download", "Write images into the partitions of a device");
    c.download
        ->add_option("files", a.files,
                     "TLoader, TBoot, partition table and images, or a combined image "
                     "followed by images that replace its partitions; NV files (nvroall.bin, "
                     "*_nvro_0x<offset>.bin, nvrwall.bin, ...) with product.ini rebuild the "
                     "nvrofs and imagefs images around the device's own data")
        ->required();
    AddWait(c.download, a);
    AddRecords(c.download, a.device);
    AddVerify(c.download, a.device);
}

void DefineUpload(CLI::App& app, Arguments& a, Commands& c) {
    c.upload = app.add_subcommand("upload", "Read a partition range of a device into a file");
    c.upload->add_option("--partition", a.partition, "Partition to read")->required();
    // Read as hexadecimal with or without 0x, unlike the length: "--offset 100" means 256, while
    // "--length 100" means 100 bytes.
    c.upload->add_option("--offset", a.offsetText, "Start offset inside the partition, hexadecimal")
        ->type_name("HEX");
    c.upload->add_option("--length", a.lengthText, "Bytes to read, decimal or 0x hexadecimal")
        ->required()
        ->type_name("N");
    c.upload->add_option("-o,--output", a.output, "File to write")->required();
    c.upload
        ->add_option("files", a.files, "TLoader, TBoot and partition table, or a combined image")
        ->required();
    AddWait(c.upload, a);
}

void DefineNvBackup(CLI::App& app, Arguments& a, Commands& c) {
    c.nvbackup = app.add_subcommand(
        "nvbackup",
        "Back up the device's NV data: the nvrofs image, its files and every checked "
        "entry of config/NVBackup.ini");
    c.nvbackup->add_option("--dir", a.folder, "Existing folder to write the backup into")
        ->required();
    c.nvbackup
        ->add_option("files", a.files,
                     "TLoader, TBoot and partition table, or a combined image (and product.ini)")
        ->required();
    AddWait(c.nvbackup, a);
    AddRecords(c.nvbackup, a.device);
}

void DefineErase(CLI::App& app, Arguments& a, Commands& c) {
    c.erase = app.add_subcommand(
        "erase", "Erase partitions of a device: erase (--all | PARTITION...) FILE...");
    c.erase->add_flag("--all", a.eraseAll, "Erase every partition of the table");
    // An option bound to a vector would otherwise go on taking the arguments after it. With extra
    // arguments off, "-p nvrofs a.bin" leaves a.bin to the positional list, and a second partition
    // needs a second -p.
    c.erase
        ->add_option("-p,--partition", a.erasePartitions,
                     "Partition to erase (repeatable; then every argument is a FILE)")
        ->allow_extra_args(false)
        ->type_name("NAME");
    // Names and files cannot be told apart while parsing, because that takes the partition table
    // the files carry. All of them are collected here for SplitEraseArgs.
    c.erase
        ->add_option("args", a.eraseArgs,
                     "Partition names, then the TLoader, TBoot and partition table files or a "
                     "combined image")
        ->required();
    AddWait(c.erase, a);
    AddRecords(c.erase, a.device);
}

void DefineGetInfo(CLI::App& app, Arguments& a, Commands& c) {
    c.getinfo = app.add_subcommand("getinfo", "Query a device and print its answer");
    // The accepted words come from the protocol's key list, but the help text names them by hand,
    // so a new key needs both changed.
    c.getinfo->add_option("what", a.what, "plat, nv, num or boot")
        ->required()
        ->check(CLI::IsMember(
            std::vector<std::string>(vz::getvar::kKeys.begin(), vz::getvar::kKeys.end())));
    c.getinfo
        ->add_option("files", a.files, "TLoader, TBoot and partition table, or a combined image")
        ->required();
    AddWait(c.getinfo, a);
}

void DefineDeviceCommands(CLI::App& app, Arguments& a, Commands& c) {
    DefineDownload(app, a, c);
    DefineUpload(app, a, c);
    DefineNvBackup(app, a, c);
    DefineErase(app, a, c);
    DefineGetInfo(app, a, c);
}

void DefineHostCommands(CLI::App& app, Commands& c) {
    c.doctor = app.add_subcommand(
        "doctor",
        "Check the host: device ports, permissions, tools, settings (exit 1 when "
        "something stops a download)");
    c.udevRule = app.add_subcommand(
        "udev-rule", "Print the udev rule for the devices of PID_LIST (70-vezodeviru.rules)");
}

void DefineStation(CLI::App& app, Arguments& a, Commands& c) {
    c.station = app.add_subcommand(
        "station",
        "Production line: flash every device that appears in download mode, in parallel, each "
        "bound to its USB port, until --count units are done or Ctrl-C");
    CLI::App* station = c.station;
    // Station does not use AddWait: its --port may be repeated, and its time limit has another
    // name, range and default.
    AddDeviceOptions(station, a.device);
    station->add_option("--count", a.stationCount, "Stop after N units (default: run until Ctrl-C)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    // One path for each --port, for the same reason as erase's -p: the files after it must stay
    // positional.
    station
        ->add_option("--port", a.device.ports,
                     "Serve only this USB port path (repeatable; default: every port)")
        ->type_name("PATH")
        ->allow_extra_args(false);
    AddRecords(station, a.device);
    AddVerify(station, a.device);
    // The folder is checked during the parse, relative to the current folder, and becomes a full
    // path only later.
    station->add_option("--log-dir", a.logDir, "Write each unit's log lines into a file in DIR")
        ->check(CLI::ExistingDirectory)
        ->type_name("DIR");
    // The default of 60 is not set here but in RunDeviceCommand, which can tell a missing option
    // from an explicit 0.
    station
        ->add_option("--timeout", a.device.waitSeconds,
                     "Give a unit up when its device had no open port for SECONDS (default 60)")
        ->check(CLI::NonNegativeNumber)
        ->type_name("SECONDS");
    station
        ->add_option("files", a.files,
                     "TLoader, TBoot, partition table and images, or a combined image followed "
                     "by images, as download takes them")
        ->required();
}

// CLI11 would call an unknown command a missing one.
bool RejectUnknownCommand(const CLI::App& app, int argc, char** argv) {
    // Only the first argument that is neither an option nor an option's value is judged. If there
    // is none, the result is false and the parser deals with the missing command, or with --help.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps over the value as well. In "--lang zh merge" the word zh is skipped and merge is
        // tested; the form "--lang=zh" is one argument and falls to the dash test below.
        if (arg == "--program-folder" || arg == "--lang") {
            ++i;
            continue;
        }
        if (arg.starts_with("-")) continue;
        std::string known;
        // The empty filter asks for every defined subcommand; without an argument the call would
        // return only those already parsed, and nothing has been parsed yet. The commands must be
        // defined before this runs.
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->check_name(arg)) return false;
            known += (known.empty() ? "" : ", ") + command->get_name();
        }
        std::fprintf(stderr, "unknown command \"%s\"; the commands are %s\n", arg.c_str(),
                     known.c_str());
        return true;
    }
    return false;
}

// The exit code when parsing ended the run (help, version, a parse error).
std::optional<int> Parse(CLI::App& app, int argc, char** argv) {
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> args = vz::platform::CommandLineArguments(argc, argv);
        // For "merge a b" the parser is handed b, a, merge.
        std::reverse(args.begin(), args.end());
        // The vector form of parse() gets no program name, so it is set here for the help text.
        // argc can be 0, in which case argv[0] is null.
        if (argc > 0) app.name(argv[0]);
        app.parse(args);
    } catch (const CLI::CallForHelp& e) {
        // The three requests for help and version derive from ParseError, so their handlers have
        // to stand before the general one. Otherwise --help would end with the usage status.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // exit() is called for the message it prints. Its own code, which varies with the kind of
        // error, is dropped so that scripts see one usage status.
        app.exit(e);
        return kExitUsage;
    }
    return std::nullopt;
}

// Needs the final program folder, since both the language default and the code page are read from
// its settings.
void ApplyLanguage(const Options& opt) {
    if (opt.language.empty()) {
        vz::SetLanguage(vz::ReadLanguage(opt.programFolder));
    } else {
        // The option's check admits only zh and en, so anything but zh is en here.
        vz::SetLanguage(opt.language == "zh" ? vz::Language::Chinese : vz::Language::English);
    }
    const std::string codePage = vz::ReadLegacyCodePage(opt.programFolder);
    // An unknown code page does not end the run. The message names the page that stays in force,
    // which is why it is asked for after the failed attempt.
    if (!vz::SetLegacyCodePage(codePage)) {
        std::fprintf(stderr, "unknown legacy code page \"%s\" in CommEnv.ini; using %s\n",
                     codePage.c_str(), vz::LegacyCodePage().c_str());
    }
}

// Turns the two texts into numbers and stores them only when both pass, so a refused range leaves
// the numeric fields untouched.
bool ReadUploadRange(const CLI::App& upload, Arguments& a) {
    const auto offset = ParseCliNumber(a.offsetText, true);
    const auto length = ParseCliNumber(a.lengthText, false);
    if (!offset || !length) {
        // Names the offset first when both are bad. The joined strings are temporaries that last
        // until the end of the whole call, so their c_str() pointers are still valid while fprintf
        // runs.
        std::fprintf(
            stderr, "%s: %s is not a 32-bit number\n", upload.get_name().c_str(),
            !offset ? ("--offset " + a.offsetText).c_str() : ("--length " + a.lengthText).c_str());
        return false;
    }
    if (*length == 0) {
        std::fprintf(stderr, "%s: --length must be above 0\n", upload.get_name().c_str());
        return false;
    }
    a.uploadOffset = *offset;
    a.uploadLength = *length;
    return true;
}

// Partition names come first; the table the files carry tells which they are.
bool SplitEraseArgs(Arguments& a) {
    // Taken before names are moved into erasePartitions below; afterwards the list no longer tells
    // whether -p was used.
    const bool named = !a.erasePartitions.empty();
    std::size_t first = ErasePartitionArgs(a.eraseArgs);
    // Only without --all and -p may leading arguments be names. If nvrofs is recognised in "erase
    // nvrofs a.bin", first is 1, nvrofs becomes the partition and a.bin the file.
    if (!a.eraseAll && !named) {
        a.erasePartitions.assign(a.eraseArgs.begin(),
                                 a.eraseArgs.begin() + static_cast<std::ptrdiff_t>(first));
        first = a.erasePartitions.size();
    }
    a.files.assign(a.eraseArgs.begin() + static_cast<std::ptrdiff_t>(first), a.eraseArgs.end());
    // Names found in front although --all or -p already states what to erase. They are refused,
    // since erasing is no place to guess which of the two was meant.
    const bool strayNames = first > 0 && (a.eraseAll || named);
    // The comparison is true when --all and the names are both given or both absent, so exactly
    // one must be present. "erase --all nvrofs a.bin" passes that part but fails as a stray name.
    if (a.eraseAll == !a.erasePartitions.empty() || strayNames || a.files.empty()) {
        std::fprintf(stderr, "erase: give --all, -p NAME or the partition names, then the files\n");
        return false;
    }
    return true;
}

// The core works on full paths, as the desktop program's lists hold them: its name tests
// look at the text after the last separator.
void MakePathsAbsolute(Arguments& a) {
    auto absolute = [](std::string& path) {
        std::error_code ec;
        // The error code form does not throw; on failure the path stays as typed. Normalising
        // works on the text alone: from /home/u, "../x/a.bin" becomes /home/x/a.bin without
        // following links.
        auto full = std::filesystem::absolute(vz::PathFromUtf8(path), ec);
        if (!ec) path = vz::PathToUtf8(full.lexically_normal());
    };
    // Erase's files are in this list only after SplitEraseArgs has run, so that has to come first.
    for (auto& f : a.files) absolute(f);
    for (auto* p : {&a.output, &a.image, &a.folder, &a.ini, &a.device.recordsPath, &a.logDir}) {
        // An empty text means the option was not given and must remain empty for the commands to
        // see that.
        if (!p->empty()) absolute(*p);
    }
}

int RunDeviceCommand(const Commands& c, Context& ctx, Arguments& a) {
    // Replaces the list with the one path. Station never sets singlePort, so its own list is kept.
    if (!a.singlePort.empty()) a.device.ports = {a.singlePort};
    if (*c.download) return RunDownload(ctx, a.files, a.device);
    if (*c.upload) {
        return RunUpload(ctx, a.files, a.partition, a.uploadOffset, a.uploadLength, a.output,
                         a.device);
    }
    if (*c.nvbackup) return RunNvBackup(ctx, a.files, a.folder, a.device);
    if (*c.erase) return RunErase(ctx, a.files, a.erasePartitions, a.eraseAll, a.device);
    if (*c.getinfo) return RunGetInfo(ctx, a.files, a.what, a.device);
    if (*c.station) {
        // A board that vanished between its phases must not hold its port for ever.
        if (c.station->get_option("--timeout")->count() == 0) a.device.waitSeconds = 60;
        // Three states: true, false, or nothing when neither --yes nor --no was given.
        std::optional<bool> answer;
        if (a.opt.yes) answer = true;
        if (a.opt.no) answer = false;
        return RunStation(ctx, a.files, a.device, a.stationCount, a.logDir, answer);
    }
    // Reached only when none of the device commands was selected.
    return kExitUsage;
}

// Returns -1 when the command is not one of these, which main takes as a sign to try the device
// commands. The Run functions called here must therefore never return a negative status.
int RunFileCommand(const Commands& c, Context& ctx, const Arguments& a) {
    if (*c.merge) {
        return RunMerge(ctx, a.output, a.files, a.internalVersion, a.externalVersion,
                        a.withCalibrationNv);
    }
    if (*c.verify) return RunVerify(ctx, a.image);
    if (*c.info) return RunInfo(ctx, a.image);
    if (*c.split) return RunSplit(ctx, a.image, a.folder);
    if (*c.genpart) return RunGenPartition(ctx, a.ini, a.output);
    if (*c.classify) return RunClassify(ctx, a.files);
    return -1;
}

}  // namespace

// The order matters: define, parse, settle the program folder, load the language, check the
// arguments, make the paths absolute, then dispatch. Each step uses what the one before has
// settled.
int main(int argc, char** argv) {
    CLI::App app{"Vezodeviru command-line tool: devices, combined images and partition tables."};
    // The parser keeps references to these fields and writes them during the parse, so the object
    // must stay in place until parsing is over.
    Arguments a;
    Commands c;
    DefineGlobalOptions(app, a.opt);
    DefineImageCommands(app, a, c);
    DefineDeviceCommands(app, a, c);
    DefineHostCommands(app, c);
    DefineStation(app, a, c);
    // A function and not a string is handed over, because programFolder is still empty at this
    // point and gets its final value further down.
    AccountsCommand accounts(app, [&a] { return a.opt.programFolder; });

    if (RejectUnknownCommand(app, argc, argv)) return kExitUsage;
    if (const std::optional<int> ended = Parse(app, argc, argv)) return *ended;

    if (a.opt.programFolder.empty()) a.opt.programFolder = vz::platform::ExecutableFolder();
    // An installed program keeps its settings and work folders in the user's folders.
    const vz::ProgramFolders folders = vz::PrepareProgramFolders(a.opt.programFolder);
    // From here on every use means the prepared folder, not the one typed. ApplyLanguage comes
    // after this so that it reads the settings from there.
    a.opt.programFolder = folders.program;
    ApplyLanguage(a.opt);

    // Both checks end with the usage status before a device is involved. The erase check must also
    // precede MakePathsAbsolute, so that names and files are judged as typed.
    if (*c.upload && !ReadUploadRange(*c.upload, a)) return kExitUsage;
    if (*c.erase && !SplitEraseArgs(a)) return kExitUsage;
    MakePathsAbsolute(a);

    TerminalReporter reporter;
    if (a.opt.yes) reporter.SetAnswer(true);
    if (a.opt.no) reporter.SetAnswer(false);
    if (a.opt.noProgress) reporter.SetProgressBar(false);
    // Context holds a reference to the reporter, which is declared before it and so outlives it.
    // The folder is copied.
    Context ctx{a.opt.programFolder, reporter, vz::platform::DeviceRoot()};

    if (accounts.Selected()) return accounts.Run();
    if (*c.doctor) {
        return RunDoctor(folders, vz::platform::ExecutableFolder(), vz::platform::DeviceRoot(),
                         stdout);
    }
    if (*c.udevRule) return RunUdevRule(a.opt.programFolder, stdout, stderr);
    // 0 or more is the finished command's status; -1 falls through to the device commands.
    if (const int exit = RunFileCommand(c, ctx, a); exit >= 0) return exit;
    return RunDeviceCommand(c, ctx, a);
}
