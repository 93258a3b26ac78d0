#include "jobs/unit_record.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "formats/checksum.h"
#include "formats/combined_image.h"
#include "platform/file.h"

namespace vz {
namespace {

const char* ResultName(UnitResult result) {
    switch (result) {
        case UnitResult::Ok:
            return "ok";
        case UnitResult::Stopped:
            return "stopped";
        case UnitResult::Failed:
            break;
    }
    return "failed";
}

constexpr std::size_t kDigestChunk = 1u << 20;

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto local = time_point_cast<milliseconds>(time) + hours(8);
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const hh_mm_ss clock{local - day};
    return Format(
        "%04d-%02u-%02uT%02d:%02d:%02d.%03d+08:00", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
}

std::string RecordLine(const UnitRecord& record) {
    using json = nlohmann::ordered_json;
    json images = json::array();
    for (const ImageRecord& image : record.images) {
        images.push_back({{"file", image.fileName},
                          {"partition", image.partition},
                          {"size", image.size},
                          {"md5", image.md5}});
    }
    const double seconds = std::chrono::duration<double>(record.end - record.start).count();
    json line = {{"command", record.command},
                 {"port", record.port},
                 {"device", record.device},
                 {"start", IsoTime(record.start)},
                 {"end", IsoTime(record.end)},
                 {"duration_s", static_cast<double>(static_cast<long long>(seconds * 1000)) / 1000},
                 {"result", ResultName(record.result)},
                 {"images", std::move(images)}};
    if (record.result != UnitResult::Ok) {
        line["error"] = {{"code", record.errorCode ? json(*record.errorCode) : json(nullptr)},
                         {"message", record.errorMessage}};
        if (!record.errorReply.empty()) line["error"]["reply"] = record.errorReply;
    }
    if (!record.getvar.empty()) {
        json answers = json::object();
        for (const auto& [name, answer] : record.getvar) {
            answers[name] = answer ? json(*answer) : json(nullptr);
        }
        line["getvar"] = std::move(answers);
    }
    if (!record.logFile.empty()) line["log"] = record.logFile;
    // Texts from a device or a file may hold bytes that are not UTF-8; they must not cost the
    // record.
    return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

Status RecordFile::Append(const UnitRecord& record) {
    const std::string line = RecordLine(record);
    std::lock_guard lock(mutex_);
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    if (!out) return Fail(Fault::FileAccess, std::strerror(errno));
    // One write of the whole line, so that a reader never meets half a record.
    out.rdbuf()->pubsetbuf(nullptr, 0);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    if (!out) return Fail(Fault::FileAccess, std::strerror(errno));
    return {};
}

std::string ImageDigests::Md5Of(const std::string& path, std::uint64_t offset,
                                std::uint64_t length) {
    const std::string key = path + "@" + std::to_string(offset) + "+" + std::to_string(length);
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::string digest;
    auto file = platform::File::Open(path, platform::File::Mode::Read);
    if (file && file->Seek(offset)) {
        Md5 md5;
        Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kDigestChunk)));
        std::uint64_t left = length;
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kDigestChunk));
            const std::size_t got = file->Read(buffer.data(), want);
            md5.Update(buffer.data(), got);
            if (got < want) break;
            left -= got;
        }
        if (left == 0) digest = Md5::ToHex(md5.Final());
    }
    cache_[key] = digest;
    return digest;
}

std::vector<ImageRecord> ImageDigests::RecordsOf(const std::string& path, ImageKind kind,
                                                 const std::string& partition,
                                                 std::uint64_t length) {
    std::vector<ImageRecord> records;
    if (kind == ImageKind::Combined) {
        if (const auto table = ReadCombinedTable(path)) {
            for (const CombinedImageEntry& entry : table->entries) {
                records.push_back({entry.fileName, entry.partition, entry.length,
                                   Md5Of(path, entry.dataOffset, entry.length)});
            }
        }
        return records;
    }
    records.push_back({std::string(FileNameOf(path)), partition, length, Md5Of(path, 0, length)});
    return records;
}

}  // namespace vz
