#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace vz::platform {
namespace {

constexpr std::size_t kChunk = 4096;
const iconv_t kBadHandle = reinterpret_cast<iconv_t>(-1);

// An iconv_t keeps conversion state, so each thread gets its own handles; opening one per
// call would cost a module lookup every time.
struct Converter {
    std::string to;
    std::string from;
    iconv_t handle = kBadHandle;
};

class ConverterCache {
  public:
    ~ConverterCache() {
        for (Converter& c : converters_) {
            if (c.handle != kBadHandle) iconv_close(c.handle);
        }
    }

    // Null when the pair is unknown to iconv.
    iconv_t Get(std::string_view to, std::string_view from) {
        // A NUL would cut the name short and "//" suffixes change the replacement rules.
        if (to.find_first_of(std::string_view("\0/", 2)) != std::string_view::npos ||
            from.find_first_of(std::string_view("\0/", 2)) != std::string_view::npos) {
            return nullptr;
        }
        for (Converter& c : converters_) {
            if (c.to == to && c.from == from) {
                if (c.handle != kBadHandle) iconv(c.handle, nullptr, nullptr, nullptr, nullptr);
                return c.handle == kBadHandle ? nullptr : c.handle;
            }
        }
        Converter c{std::string(to), std::string(from), kBadHandle};
        c.handle = iconv_open(c.to.c_str(), c.from.c_str());
        // Keep failures too so an unknown name does not cost an iconv_open per call, but do
        // not let a stream of bad names grow the cache without bound.
        if (converters_.size() >= kMaxEntries) {
            if (converters_.front().handle != kBadHandle) iconv_close(converters_.front().handle);
            converters_.erase(converters_.begin());
        }
        converters_.push_back(c);
        return c.handle == kBadHandle ? nullptr : c.handle;
    }

  private:
    static constexpr std::size_t kMaxEntries = 16;
    std::vector<Converter> converters_;
};

ConverterCache& Cache() {
    thread_local ConverterCache cache;
    return cache;
}

// Length of the UTF-8 sequence starting at s[0] when it is well formed, else 1 so the
// caller skips a single bad byte.
std::size_t Utf8SequenceLength(const unsigned char* s, std::size_t left) {
    unsigned char c = s[0];
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 1;
    if (n > left) return 1;
    for (std::size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 1;
    }
    return n;
}

enum class Direction { ToCodePage, ToUtf8 };

// Runs the conversion, replacing what iconv refuses: on encoding a whole UTF-8 character
// becomes `replacement`; on decoding a single byte becomes U+FFFD.
std::string Convert(iconv_t cd, std::string_view input, Direction direction,
                    std::string_view replacement) {
    std::string out;
    out.reserve(input.size() + input.size() / 2);
    char buffer[kChunk];
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    while (inLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        std::size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (rc != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ (invalid or unmappable) or EINVAL (truncated sequence at the end).
        std::size_t skip = 1;
        if (direction == Direction::ToCodePage) {
            skip = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(in), inLeft);
        }
        out.append(replacement);
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state (stateful encodings only).
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    return out;
}

}  // namespace

std::optional<std::string> Utf8ToCodePage(std::string_view utf8, std::string_view codePage,
                                          char replacement) {
    iconv_t cd = Cache().Get(codePage, "UTF-8");
    if (cd == nullptr) return std::nullopt;
    return Convert(cd, utf8, Direction::ToCodePage, std::string_view(&replacement, 1));
}

std::optional<std::string> CodePageToUtf8(std::string_view bytes, std::string_view codePage) {
    iconv_t cd = Cache().Get("UTF-8", codePage);
    if (cd == nullptr) return std::nullopt;
    return Convert(cd, bytes, Direction::ToUtf8, "\xEF\xBF\xBD");
}

bool IsKnownCodePage(std::string_view codePage) {
    if (codePage.empty()) return false;
    return Cache().Get(codePage, "UTF-8") != nullptr && Cache().Get("UTF-8", codePage) != nullptr;
}

}  // namespace vz::platform
