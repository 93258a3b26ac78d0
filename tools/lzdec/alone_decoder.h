#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>

#include "alone_header.h"

namespace vz::lzdec {

// A raw LZMA stream of known decompressed size, with or without end marker, decoded
// piecewise into caller-owned buffers.
class AloneDecoder {
  public:
    enum class Start { Ok, NoWorkspace, Refused };
    enum class Step { Continue, Finished, Failed };

    AloneDecoder() = default;
    ~AloneDecoder();
    AloneDecoder(const AloneDecoder&) = delete;
    AloneDecoder& operator=(const AloneDecoder&) = delete;

    Start Begin(const DecoderSettings& settings, std::uint64_t size);

    void SetInput(const std::uint8_t* data, std::size_t size);
    void SetOutput(std::uint8_t* data, std::size_t size);
    std::size_t InputLeft() const { return stream_.avail_in; }
    std::size_t OutputLeft() const { return stream_.avail_out; }
    std::uint64_t TotalOut() const { return stream_.total_out; }

    // One decoding step; input_complete once the last input chunk has been handed over.
    Step Decode(bool input_complete);

  private:
    lzma_stream stream_{};
    bool started_ = false;
};

}  // namespace vz::lzdec
