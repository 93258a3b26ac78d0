// One imagefs NV rebuild as a download runs it once the old image is listed: the old image is
// placed, unpacked, patched with an nvrw and an nvrwo member and packed again. Prints the best
// wall time of RUNS runs as "TOTAL PLACE REBUILD" in seconds; exit code 1 on any failure.
//   vz_nv_rebuild_bench PROGRAM_FOLDER LISTED_IMAGE NVRW_MEMBER NVRWO_MEMBER [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/reporter.h"
#include "formats/image_kind.h"
#include "jobs/nv_rebuild.h"

namespace {

// A failure is reported through a message or a log line; both go to stderr so that a broken
// run says why.
class StderrReporter final : public vz::Reporter {
  public:
    void ProgressBegin() override {}
    void Progress(int) override {}
    void ProgressEnd() override {}

  protected:
    void OnLog(std::string_view text, vz::LineMode) override { Print("log", text); }
    void OnMessage(std::string_view text, vz::MessageIcon, std::string_view) override {
        Print("message", text);
    }
    bool OnQuestion(std::string_view text, vz::MessageIcon, std::string_view) override {
        Print("question", text);
        return false;
    }

  private:
    static void Print(const char* kind, std::string_view text) {
        std::fprintf(stderr, "%s: %.*s\n", kind, static_cast<int>(text.size()), text.data());
    }
};

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: vz_nv_rebuild_bench PROGRAM_FOLDER LISTED_IMAGE NVRW_MEMBER "
                     "NVRWO_MEMBER [RUNS]\n");
        return 2;
    }
    const std::string program = argv[1];
    const std::string listed = argv[2];
    const int runs = argc == 6 ? std::atoi(argv[5]) : 3;
    if (runs < 1) {
        std::fprintf(stderr, "RUNS must be a positive number\n");
        return 2;
    }
    vz::NvMemberFiles files;
    files.nvrw.push_back(vz::MakeDownloadItem(argv[3]));
    files.nvrwo.push_back(vz::MakeDownloadItem(argv[4]));

    StderrReporter reporter;
    double best = 0, bestPlace = 0, bestRebuild = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto old =
            vz::PlaceOldNvImage(vz::NvFileSystem::Imagefs, program, listed, "", reporter);
        if (!old || old->readBackNeeded) {
            std::fprintf(stderr, "placing the old image failed\n");
            return 1;
        }
        const double place = Since(start);
        const auto item = vz::RebuildNvImage(vz::NvFileSystem::Imagefs, {program, program},
                                             old->name, files, reporter);
        if (!item) {
            std::fprintf(stderr, "the rebuild failed\n");
            return 1;
        }
        const double total = Since(start);
        if (run == 0 || total < best) {
            best = total;
            bestPlace = place;
            bestRebuild = total - place;
        }
    }
    std::printf("%.3f %.3f %.3f\n", best, bestPlace, bestRebuild);
    return 0;
}
