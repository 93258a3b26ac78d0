#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "formats/image_kind.h"

namespace vz {

// One image a unit got written: the file as the list named it (for an entry of a combined
// image, the entry's file name), its partition, size and MD5.
struct ImageRecord {
    std::string fileName;
    std::string partition;
    std::uint64_t size = 0;
    std::string md5;  // lower-case hexadecimal
};

enum class UnitResult { Ok, Failed, Stopped };

// What a production line keeps of one device task: one JSON object per line of a records
// file, so that a unit's traces can be found by port and time.
struct UnitRecord {
    std::string command;  // "station", "download", "erase", "nvbackup"
    std::string port;     // the USB port path, e.g. 1-1.2; empty when no port was opened
    std::string device;   // the serial port last used
    std::chrono::system_clock::time_point start, end;
    UnitResult result = UnitResult::Failed;
    std::optional<int> errorCode;  // of the device or protocol error line, when there was one
    std::string errorMessage;
    std::string errorReply;  // the device's last reply text, when it gave one
    std::vector<ImageRecord> images;
    // getvar answers by variable name; nullopt: the query failed.
    std::map<std::string, std::optional<std::string>> getvar;
    std::string logFile;  // the unit's own log, when one was written
};

// "2026-12-18T21:05:03.120+08:00": the fixed UTC+8 clock of the log time stamps.
std::string IsoTime(std::chrono::system_clock::time_point time);
// The record as one line of JSON, with its line feed.
std::string RecordLine(const UnitRecord& record);

// Appends records to a file, each line written and flushed whole. Shared by the units of a
// run; safe from any thread.
class RecordFile {
  public:
    explicit RecordFile(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }
    // Fault::FileAccess with the system's reason as its text when the line could not be
    // written; posts nothing (the caller names the file).
    Status Append(const UnitRecord& record);

  private:
    std::string path_;
    std::mutex mutex_;
};

// The images a download list writes, as the records show them: each file in list order, a
// combined image as its entries. MD5s are computed once per run and shared by its units.
class ImageDigests {
  public:
    // The record of one item of the session's image list (a combined image gives several).
    std::vector<ImageRecord> RecordsOf(const std::string& path, ImageKind kind,
                                       const std::string& partition, std::uint64_t length);

  private:
    std::string Md5Of(const std::string& path, std::uint64_t offset, std::uint64_t length);

    std::mutex mutex_;
    std::map<std::string, std::string> cache_;  // "path@offset+length" -> MD5
};

}  // namespace vz
