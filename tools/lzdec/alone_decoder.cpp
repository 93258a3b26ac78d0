/*
 * Decodes a raw LZMA1 stream through liblzma: after Begin succeeds, the caller supplies buffers
 * with the setters and repeats Decode until it returns Finished or Failed.
 */
#include "alone_decoder.h"

namespace vz::lzdec {

AloneDecoder::~AloneDecoder() {
    if (started_) lzma_end(&stream_);
}

AloneDecoder::Start AloneDecoder::Begin(const DecoderSettings& settings, std::uint64_t size) {
    lzma_options_lzma options{};
    options.dict_size = settings.dictionary;
    options.lc = settings.lc;
    options.lp = settings.lp;
    options.pb = settings.pb;
    // The end marker may follow the last byte, but only there.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // The 64-bit size travels as two halves: 0x100000002 gives low 2 and high 1.
    options.ext_size_low = static_cast<std::uint32_t>(size);
    options.ext_size_high = static_cast<std::uint32_t>(size >> 32);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret ret = lzma_raw_decoder(&stream_, filters);
    started_ = true;  // lzma_end is safe after a failed init too
    if (ret == LZMA_OK) return Start::Ok;
    return ret == LZMA_MEM_ERROR ? Start::NoWorkspace : Start::Refused;
}

// Keeps only the pointer, so the buffer must outlive its decoding; input not yet consumed is
// dropped from the stream.
void AloneDecoder::SetInput(const std::uint8_t* data, std::size_t size) {
    stream_.next_in = data;
    stream_.avail_in = size;
}

void AloneDecoder::SetOutput(std::uint8_t* data, std::size_t size) {
    stream_.next_out = data;
    stream_.avail_out = size;
}

AloneDecoder::Step AloneDecoder::Decode(bool input_complete) {
    const lzma_ret ret = lzma_code(&stream_, input_complete ? LZMA_FINISH : LZMA_RUN);
    // A second call in a row without progress yields LZMA_BUF_ERROR, hence Failed, so refill or
    // drain buffers between calls.
    if (ret == LZMA_OK) return Step::Continue;
    return ret == LZMA_STREAM_END ? Step::Finished : Step::Failed;
}

}  // namespace vz::lzdec
