#include "lzdec_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "alone_decoder.h"
#include "alone_header.h"
#include "command_line.h"
#include "common/paths.h"
#include "platform/file.h"

namespace vz::lzdec {

namespace {

constexpr int kFailed = -1;
// Bounded buffers, reused: memory stays small whatever the sizes, and no fresh pages are
// faulted in for every megabyte of output.
constexpr std::size_t kInputChunk = 256 * 1024;
constexpr std::size_t kOutputChunk = 1024 * 1024;

void PrintUsage(const char* program) {
    std::fprintf(stderr, "Usage: \n\t %s [-k] [-o out_file] input_file\n", program);
    std::fputs("\t -k keep :input file,DONT delete file\n", stderr);
    std::fputs("\t -o out_file:decompressed file name\n", stderr);
}

std::unique_ptr<std::uint8_t[]> Allocate(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

// Reads the input's stated size in chunks; more bytes appearing later are not read.
class ChunkReader {
  public:
    ChunkReader(platform::File& file, std::uint64_t size, std::uint8_t* buffer,
                std::size_t capacity)
        : file_(file), remaining_(size), buffer_(buffer), capacity_(capacity) {}

    // False on a short read, with errno telling why (0 when the file shrank).
    bool Next() {
        length_ = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, capacity_));
        errno = 0;
        if (file_.Read(buffer_, length_) != length_) return false;
        remaining_ -= length_;
        return true;
    }
    bool AtEnd() const { return remaining_ == 0; }
    const std::uint8_t* data() const { return buffer_; }
    std::size_t length() const { return length_; }

  private:
    platform::File& file_;
    std::uint64_t remaining_;
    std::uint8_t* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

// Each chunk is flushed, so the count of bytes known to be in the file stays exact.
class ChunkWriter {
  public:
    explicit ChunkWriter(platform::File& file) : file_(file) {}

    bool Write(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return true;
        if (!file_.Write(data, size) || !file_.Flush()) return false;
        written_ += size;
        return true;
    }
    void ReportShort() const {
        // As the single write(2) of the whole output would report it.
        const long long count = written_ > 0 ? static_cast<long long>(written_) : -1;
        std::printf("write failed:%lld\n", count);
    }

  private:
    platform::File& file_;
    std::uint64_t written_ = 0;
};

enum class Outcome { Done, ReadFailed, DecodeFailed, WriteFailed };

// Decodes the rest of the input, writing each full output window; the reader holds the first
// chunk, already handed to the decoder.
Outcome Stream(ChunkReader& reader, AloneDecoder& decoder, ChunkWriter& writer,
               std::uint8_t* window, std::size_t capacity) {
    decoder.SetOutput(window, capacity);
    for (;;) {
        if (decoder.InputLeft() == 0 && !reader.AtEnd()) {
            if (!reader.Next()) return Outcome::ReadFailed;
            decoder.SetInput(reader.data(), reader.length());
        }
        const AloneDecoder::Step step = decoder.Decode(reader.AtEnd());
        if (step == AloneDecoder::Step::Failed) return Outcome::DecodeFailed;
        if (step == AloneDecoder::Step::Finished || decoder.OutputLeft() == 0) {
            if (!writer.Write(window, capacity - decoder.OutputLeft())) {
                return Outcome::WriteFailed;
            }
            decoder.SetOutput(window, capacity);
        }
        if (step == AloneDecoder::Step::Finished) return Outcome::Done;
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(PathFromUtf8(a), PathFromUtf8(b), ec) && !ec;
}

// The output is decoded into a file beside it and renamed over it only when complete, so a
// failed decode leaves an existing file of that name as it was. An output that exists and is
// not a regular file (a device such as /dev/stdout, a FIFO) is written directly: a rename
// would replace the device node.
class StagedOutput {
  public:
    explicit StagedOutput(std::string path)
        : path_(std::move(path)),
          direct_(platform::KindOfPath(path_) == platform::PathKind::Other) {}
    ~StagedOutput() {
        file_.reset();
        if (!temp_.empty()) {
            std::error_code ec;
            std::filesystem::remove(PathFromUtf8(temp_), ec);
        }
    }
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    platform::File* Create() {
        if (direct_) {
            file_ = platform::File::Open(path_, platform::File::Mode::CreateWrite);
            return file_ ? &*file_ : nullptr;
        }
        std::error_code ec;
        for (int i = 0; i < 100; ++i) {
            std::string candidate = path_ + ".~lz" + std::to_string(i);
            // symlink_status: a dangling link must not lead the write elsewhere.
            if (std::filesystem::symlink_status(PathFromUtf8(candidate), ec).type() !=
                std::filesystem::file_type::not_found) {
                continue;
            }
            file_ = platform::File::Open(candidate, platform::File::Mode::CreateWrite);
            if (!file_) return nullptr;
            temp_ = std::move(candidate);
            return &*file_;
        }
        errno = EEXIST;
        return nullptr;
    }
    // Closes the file and renames it into place.
    bool Commit() {
        const bool closed = file_->Close();
        file_.reset();
        if (!closed) return false;
        if (direct_) return true;
        std::error_code ec;
        std::filesystem::rename(PathFromUtf8(temp_), PathFromUtf8(path_), ec);
        if (ec) return false;
        temp_.clear();
        return true;
    }

  private:
    std::string path_;
    bool direct_ = false;
    std::string temp_;
    std::optional<platform::File> file_;
};

}  // namespace

int Run(int argc, const char* const* argv) {
    const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    if (parsed.status == ParsedCommandLine::Status::Usage) {
        PrintUsage(argc > 0 ? argv[0] : "lzdec");
        return kFailed;
    }
    if (parsed.status == ParsedCommandLine::Status::BadOption) {
        std::fprintf(stderr, "error option ' %c '!\n", parsed.option);
        return kFailed;
    }
    const CommandLine& line = parsed.line;

    const std::optional<std::uint64_t> input_size = platform::FileSize(line.input);
    if (!input_size) {
        std::printf("stat file %s failed\n", line.input.c_str());
        return kFailed;
    }
    const std::string output_name = line.output ? *line.output : line.input + ".orig";
    // Decoding streams from the input while the output grows; one file cannot be both.
    if (SameFile(line.input, output_name)) {
        std::printf("output file %s is the input file\n", output_name.c_str());
        return kFailed;
    }

    const std::size_t input_capacity = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(*input_size, kAloneHeaderSize, kInputChunk));
    const auto input_buffer = Allocate(input_capacity);
    if (!input_buffer) {
        std::puts("not enough memory for the input buffer");
        return kFailed;
    }
    std::optional<platform::File> input =
        platform::File::Open(line.input, platform::File::Mode::Read);
    if (!input) {
        std::perror("open file failed\n");
        return kFailed;
    }
    ChunkReader reader(*input, *input_size, input_buffer.get(), input_capacity);
    if (!reader.Next()) {
        std::perror("read file failed\n");
        return kFailed;
    }

    if (reader.length() < kAloneHeaderSize) {
        std::puts("input file too short for the lzma header");
        return kFailed;
    }
    const AloneHeader header = ParseAloneHeader(reader.data());
    if (header.size_unknown) {
        std::puts("unsupported: unknown decompressed size");
        return kFailed;
    }
    const std::size_t output_capacity =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(header.size, 4096, kOutputChunk));
    const auto output_buffer = Allocate(output_capacity);
    if (!output_buffer) {
        std::puts("not enough memory for the output buffer");
        return kFailed;
    }

    // A name that cannot take a file (a folder, say) is refused before anything is written.
    std::error_code folder_error;
    const bool is_folder = std::filesystem::is_directory(PathFromUtf8(output_name), folder_error);
    StagedOutput staged(output_name);
    platform::File* output = is_folder ? nullptr : staged.Create();
    if (output == nullptr) {
        if (is_folder) errno = EISDIR;
        std::perror("open out file failed\n");
        return kFailed;
    }

    const std::optional<DecoderSettings> settings = DecoderSettingsFor(header);
    AloneDecoder decoder;
    const AloneDecoder::Start start =
        settings ? decoder.Begin(*settings, header.size) : AloneDecoder::Start::Refused;
    if (start != AloneDecoder::Start::Ok) {
        if (start == AloneDecoder::Start::NoWorkspace) {
            std::fputs("Failed to allocate lzma deflate workspace\n", stderr);
        }
        std::fputs("lzma_init failed\n", stdout);
        return kFailed;
    }

    decoder.SetInput(reader.data() + kAloneHeaderSize, reader.length() - kAloneHeaderSize);
    ChunkWriter writer(*output);
    switch (Stream(reader, decoder, writer, output_buffer.get(), output_capacity)) {
        case Outcome::ReadFailed:
            std::perror("read file failed\n");
            return kFailed;
        case Outcome::WriteFailed:
            writer.ReportShort();
            return kFailed;
        case Outcome::DecodeFailed:
            std::fputs("lzma decompress fail\n", stdout);
            return kFailed;
        case Outcome::Done:
            break;
    }
    if (decoder.TotalOut() != header.size) {
        std::fputs("lzma decompress fail\n", stdout);
        return kFailed;
    }
    if (!staged.Commit()) {
        std::puts("write failed:-1");
        return kFailed;
    }
    if (!line.keep) {
        std::error_code removeError;
        std::filesystem::remove(PathFromUtf8(line.input), removeError);
    }
    return 0;
}

}  // namespace vz::lzdec
