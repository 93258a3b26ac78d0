#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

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
    std::string errorReply;   // the reply text the failure was judged on, when it had one
    std::string errorReason;  // the kind of the failure (FaultName): "timeout" for a give-up
    int errorNumber = 0;      // the catalogue number of the failure's line; 0: none
    std::vector<ImageRecord> images;
    // getvar answers by variable name; nullopt: the query failed.
    std::map<std::string, std::optional<std::string>> getvar;
    std::string logFile;  // the unit's own log, when one was written
};

// "2026-12-18T21:05:03.120+08:00": the fixed UTC+8 clock of the log time stamps.
std::string IsoTime(std::chrono::system_clock::time_point time);
// The record as one line of JSON, with its line feed.
std::string RecordLine(const UnitRecord& record);

// Appends records to a file, each line in one write, flushed to the disk; a line that could
// not be written whole is taken back, so the file holds whole lines only. Shared by the units
// of a run; safe from any thread.
class RecordFile {
  public:
    explicit RecordFile(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }
    // Fault::FileAccess with the system's reason as its text when the line could not be
    // written (the file then is as it was); posts nothing (the caller names the file).
    Status Append(const UnitRecord& record);

  private:
    std::string path_;
    std::mutex mutex_;
};

// The refusal of a records file before any board is touched: its folder must exist, the file
// must be one that can be appended to (it is created when missing), and it must not be one of
// the command's input files. The text names the file and the reason; posts nothing.
Status CheckRecordsFile(const std::string& path, const std::vector<std::string>& inputs);

class DeviceTask;
struct DeviceQuery;

// What a front end knows of a device task it ran, besides the task.
struct FinishedTask {
    std::string command;  // "station", "download", "erase", "nvbackup"
    std::chrono::system_clock::time_point start, end;
    Status outcome;
    const std::vector<DeviceQuery>* queries = nullptr;  // the download's getvar queries
};

// The record of a finished device task, from the facts its outcome and session carry: the
// failure's kind, line, code and reply; the files the download sent whole with the digests of
// the bytes that went out; the getvar answers.
UnitRecord MakeUnitRecord(DeviceTask& task, const FinishedTask& finished);

// A reply such as "OKAY KT48" as the record keeps it: "KT48".
std::string AnswerValue(std::string answer);

}  // namespace vz
