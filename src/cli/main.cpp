// vezodeviru-cli: the tool's operations for scripts and factory lines.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/message_catalogue.h"
#include "cli/commands.h"
#include "cli/terminal_reporter.h"
#include "common/legacy_text.h"
#include "config/comm_env.h"
#include "platform/program_path.h"

namespace {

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

    CLI::App app{"Vezodeviru command-line tool: combined images and partition tables."};
    app.require_subcommand(1);
    Options opt;
    app.add_option("--program-folder", opt.programFolder,
                   "Folder that holds config/ (default: the folder of this program)");
    app.add_option("--lang", opt.language, "Language of messages: zh or en")
        ->check(CLI::IsMember({"zh", "en"}));
    auto* yesFlag = app.add_flag("--yes", opt.yes, "Answer Yes to every question");
    app.add_flag("--no", opt.no, "Answer No to every question")->excludes(yesFlag);
    app.add_flag("--no-progress", opt.noProgress, "Do not draw a progress bar");

    std::string output, internalVersion, externalVersion, image, folder, ini;
    std::vector<std::string> files;

    auto* merge = app.add_subcommand("merge", "Build a combined image from separate files");
    merge->add_option("-o,--output", output, "Combined image to write")->required();
    merge->add_option("--internal-version", internalVersion, "Internal software version text");
    merge->add_option("--external-version", externalVersion, "External software version text");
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

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    if (opt.programFolder.empty()) opt.programFolder = vz::platform::ExecutableFolder();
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

    // The core works on full paths, as the desktop program's lists hold them: its name tests
    // look at the text after the last separator.
    auto absolute = [](std::string& path) {
        std::error_code ec;
        auto full = std::filesystem::absolute(path, ec);
        if (!ec) path = full.lexically_normal().string();
    };
    for (auto& f : files) absolute(f);
    for (auto* p : {&output, &image, &folder, &ini}) {
        if (!p->empty()) absolute(*p);
    }

    TerminalReporter reporter;
    if (opt.yes) reporter.SetAnswer(true);
    if (opt.no) reporter.SetAnswer(false);
    if (opt.noProgress) reporter.SetProgressBar(false);
    Context ctx{opt.programFolder, reporter};

    if (*merge) return RunMerge(ctx, output, files, internalVersion, externalVersion);
    if (*verify) return RunVerify(ctx, image);
    if (*info) return RunInfo(ctx, image);
    if (*split) return RunSplit(ctx, image, folder);
    if (*genpart) return RunGenPartition(ctx, ini, output);
    if (*classify) return RunClassify(ctx, files);
    return kExitUsage;
}
