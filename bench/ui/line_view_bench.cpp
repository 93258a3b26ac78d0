// The production line view's parallelism: the same image through the view to 1, 4 and 16
// simulated boards on one device root; the wall time of each run from Start until every unit has
// ended, and the ratios to one board alone.
#include <QApplication>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "catalogue/message_catalogue.h"
#include "config/comm_env.h"
#include "host_fixture.h"
#include "simulated_device.h"
#include "support/temp_dir.h"
#include "ui/views/download_view.h"
#include "ui/views/form_support.h"
#include "ui/views/line_view.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kKernelSize = 0x800000;  // 8 MiB partition, the image fills it

// A line that does not start leaves both at zero, which main takes for a failed run because fewer
// units passed than there are boards.
struct Run {
    double seconds = 0;
    int passed = 0;
};

Run RunLine(int boards, const std::string& base, const std::vector<std::string>& files,
            const std::string& program) {
    // Each board count gets a device root of its own, and the session's scope below names the same
    // root, so one run does not see the boards of another.
    const std::string root = base + "/root" + std::to_string(boards);
    fs::create_directories(root);
    std::vector<std::unique_ptr<vz::sim::SimulatedDevice>> sims;
    for (int i = 0; i < boards; ++i) {
        vz::sim::DeviceOptions o;
        o.deviceRoot = root;
        // Four boards share each number before the dot: i = 0 gives "1-1.1", i = 3 gives "1-1.4"
        // and i = 5 gives "1-2.2". The names stay distinct within the root.
        o.deviceName = "1-" + std::to_string(1 + i / 4) + "." + std::to_string(1 + i % 4);
        o.enumerationDelayMs = 0;
        o.packetSize = 1 << 20;
        sims.push_back(std::make_unique<vz::sim::SimulatedDevice>(std::move(o)));
        if (!sims.back()->Start()) std::fprintf(stderr, "%s\n", sims.back()->LastError().c_str());
    }
    vz::NullReporter reporter;
    vz::CUartComm channel;
    vz::SessionEvents events;
    vz::LoadedImages images;
    vz::DeviceSession session(vz::SessionServices{
        reporter, channel, events, images, program, {}, 0, vz::DeviceScope{root, {}}});
    vz::ui::ViewContext ctx{session, 2};
    Run run;
    {
        // The view lives in an inner block, so it is destroyed while the session and the simulated
        // boards still exist.
        vz::ui::CLineView view(ctx);
        QStringList list;
        for (const std::string& f : files) list.append(QString::fromStdString(f));
        view.release()->AddFiles(list);
        view.countBox()->setValue(boards);
        view.timeoutBox()->setValue(60);
        view.recordsEdit()->setText(QString::fromStdString(base + "/records.jsonl"));
        view.logDirEdit()->setText(QString());
        // The clock starts after the boards are up and the form is filled in, so neither counts
        // towards the result.
        const auto start = std::chrono::steady_clock::now();
        if (!view.StartLine()) return run;
        while (view.Running()) QTest::qWait(5);
        // The wait above polls in 5 ms steps and handles Qt events meanwhile, so the time can come
        // out a few milliseconds long.
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Taken while the view still exists. The wait that follows holds the view's destruction
        // back until the session's thread flag has cleared.
        run.passed = view.board().Counters().passed;
        while (session.threadRunning.load()) QTest::qWait(5);
    }
    for (auto& sim : sims) sim->Stop();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, which picks the platform plugin; the bench
    // then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vz::test::TempDir dir;
    const std::string program = dir.File("program"), rel = dir.File("rel");
    fs::create_directories(rel);
    vz::e2e::WriteProgramFolder(program, true);
    vz::SetLanguage(vz::Language::English);
    vz::test::WriteFile(program + "/config/LineFileInfo.ini",
                        std::string("[FileCount]\ncount=0\n"));
    vz::e2e::Release release = vz::e2e::MakeRelease(rel);
    std::vector<vz::e2e::Partition> partitions = vz::e2e::ReleasePartitions();
    partitions[1].size = kKernelSize;
    // The next partition moves to the end of the enlarged one, so that the two do not overlap in
    // the table.
    partitions[2].addr = partitions[1].addr + kKernelSize;
    vz::test::WriteFile(release.partitionTable, vz::e2e::MakeTable(partitions));
    // 0x800 bytes short of the partition: 8388608 - 2048 = 8386560 bytes. The fixed seed keeps the
    // content the same between runs.
    vz::test::WriteFile(release.kernel, vz::test::RandomBytes(kKernelSize - 0x800, 7));
    const std::vector<std::string> files = {release.tloader, release.tboot, release.partitionTable,
                                            release.kernel};
    std::map<int, Run> runs;
    for (int boards : {1, 4, 16}) {
        runs[boards] = RunLine(boards, dir.File("run" + std::to_string(boards)), files, program);
        // A time counts only when every board passed; units that fail early would make the run
        // look fast.
        if (runs[boards].passed != boards) {
            std::fprintf(stderr, "line view bench: %d of %d units passed\n", runs[boards].passed,
                         boards);
            return 1;
        }
    }
    // The ratios show how much the boards hold each other up. If one board takes 2 s and four take
    // 3 s, the result is x1.50; full parallelism would give x1.00, and one board after another
    // x4.00.
    std::printf(
        "line view, 8 MiB image: 1 board %.2f s; 4 boards %.2f s (x%.2f); 16 boards %.2f s "
        "(x%.2f)\n",
        runs[1].seconds, runs[4].seconds, runs[4].seconds / runs[1].seconds, runs[16].seconds,
        runs[16].seconds / runs[1].seconds);
    return 0;
}
