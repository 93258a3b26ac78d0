/*
 * Turns one fault text into a change of a Faults structure. ParseFaultText cuts the text at its
 * first colon into a kind and a rest, then tries the kinds in turn; the first branch that accepts
 * the whole text stores its result and returns true. A text that no branch accepts falls through
 * to the final false, and faults is left as it was. Stage and command faults are appended, so they
 * add up over several calls, while the other kinds set a single field, where a later text replaces
 * an earlier one.
 */
#include "fault_text.h"

#include <array>
#include <charconv>
#include <utility>

namespace vz::sim {

namespace {

constexpr std::array<std::pair<const char*, StageStep>, 4> kSteps = {{
    {"sync", StageStep::Sync},
    {"length", StageStep::Length},
    {"image", StageStep::Image},
    {"address-again", StageStep::AddressAgain},
}};

// Decimal, or hexadecimal after 0x.
bool ParseNumber(const std::string& text, unsigned long long& value) {
    if (text.empty()) return false;
    int base = 10;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        first += 2;
    }
    auto [end, ec] = std::from_chars(first, last, value, base);
    return ec == std::errc() && end == last;
}

// Splits at the first dot, so "tloader.image" gives TLoader and Image. TBoot is refused here
// because its units are addressed as commands. phase may already be overwritten when the result is
// false.
bool ParseStep(const std::string& text, Phase& phase, StageStep& step) {
    auto dot = text.find('.');
    if (dot == std::string::npos || !ParsePhase(text.substr(0, dot), phase) ||
        phase == Phase::TBoot) {
        return false;
    }
    for (const auto& [name, value] : kSteps) {
        if (text.substr(dot + 1) == name) {
            step = value;
            return true;
        }
    }
    return false;
}

bool ParseCommand(const std::string& text, Command& command) {
    const std::optional<Command> named = SimulatedDevice::CommandNamed(text);
    if (named) command = *named;
    return named.has_value();
}

}  // namespace

bool ParsePhase(const std::string& text, Phase& phase) {
    if (text == "bootrom")
        phase = Phase::BootRom;
    else if (text == "tloader")
        phase = Phase::TLoader;
    else if (text == "tboot")
        phase = Phase::TBoot;
    else
        return false;
    return true;
}

bool ParseFaultText(const std::string& text, Faults& faults, std::string& error) {
    // Filled before anything is parsed, so that each return false below already carries its
    // message; after success the text is still there and means nothing.
    error = "cannot read the fault '" + text + "'";
    auto colon = text.find(':');
    std::string kind = text.substr(0, colon);
    std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);

    if (kind == "lower-case" && colon == std::string::npos) {
        faults.lowerCaseReplies = true;
        return true;
    }
    if (kind == "keep-tboot" && colon == std::string::npos) {
        faults.keepRunningTBoot = true;
        return true;
    }
    if (kind == "no-reply" || kind == "wrong-byte" || kind == "reply") {
        std::string value;
        bool hasValue = false;
        if (kind != "no-reply") {
            // The value is cut off at the first '=' before '@' is looked for, so a reply text may
            // itself hold '=', ':' or '@'.
            auto eq = rest.find('=');
            if (eq == std::string::npos) return false;
            value = rest.substr(eq + 1);
            rest = rest.substr(0, eq);
            hasValue = true;
        }
        // With "read@3" the occurrence becomes 3 and rest shrinks to "read"; the limit keeps the
        // cast to int in range.
        int occurrence = 1;
        if (auto at = rest.find('@'); at != std::string::npos) {
            unsigned long long n = 0;
            if (!ParseNumber(rest.substr(at + 1), n) || n > 1000000) return false;
            occurrence = static_cast<int>(n);
            rest = rest.substr(0, at);
        }
        std::optional<std::uint8_t> byte;
        if (kind == "wrong-byte") {
            unsigned long long n = 0;
            if (!ParseNumber(value, n) || n > 0xFF) return false;
            byte = static_cast<std::uint8_t>(n);
        }
        Phase phase{};
        StageStep step{};
        Command command{};
        // A stage step is tried first, and a name that is none goes on to the commands. A reply
        // text has no meaning for a stage step, so that kind skips this.
        if (kind != "reply" && ParseStep(rest, phase, step)) {
            faults.stage.push_back({phase, step, byte, occurrence});
            return true;
        }
        if (!ParseCommand(rest, command)) return false;
        if (kind == "wrong-byte" && command != Command::Sync) return false;
        // An absent reply stands for silence, whereas "reply:write=" stores an empty string;
        // hasValue keeps the two apart.
        std::optional<std::string> reply;
        if (byte)
            reply = std::string(1, static_cast<char>(*byte));
        else if (hasValue)
            reply = value;
        faults.commands.push_back({command, reply, occurrence});
        return true;
    }

    // An empty rest still yields one empty part, so parts[0] exists in all branches below. In
    // those, the count is tested before parts[1] is touched.
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        auto next = rest.find(':', start);
        parts.push_back(rest.substr(start, next - start));
        if (next == std::string::npos) break;
        start = next + 1;
    }
    unsigned long long a = 0, b = 0;
    Phase phase{};
    if (kind == "corrupt-crc" && parts.size() == 1 && ParseNumber(parts[0], a) && a >= 1 &&
        a < 1000000) {
        faults.corruptUploadCrcPacket = static_cast<int>(a);
        return true;
    }
    // The length must fit the 32-bit field it is cast to, hence the upper bound on b.
    if (kind == "short-packet" && parts.size() == 2 && ParseNumber(parts[0], a) && a >= 1 &&
        a < 1000000 && ParseNumber(parts[1], b) && b <= 0xFFFFFFFFull) {
        faults.shortUploadPacket =
            Faults::ShortPacket{static_cast<int>(a), static_cast<std::uint32_t>(b)};
        return true;
    }
    if (kind == "disconnect" && parts.size() == 2 && ParsePhase(parts[0], phase) &&
        ParseNumber(parts[1], a)) {
        faults.disconnect = DisconnectFault{phase, a};
        return true;
    }
    if (kind == "disconnect-upload" && parts.size() == 1 && ParseNumber(parts[0], a)) {
        faults.disconnectInUpload = a;
        return true;
    }
    // Shares faults.enumeration with no-enum, so whichever of the two is parsed last holds.
    if (kind == "slow-enum" && parts.size() == 2 && ParsePhase(parts[0], phase) &&
        ParseNumber(parts[1], a) && a <= 3600000) {
        faults.enumeration = EnumerationFault{phase, static_cast<int>(a), false};
        return true;
    }
    // "split-reply:100" gives 100 ms and the default 2 bytes, "split-reply:100:5" gives 5. Zero
    // bytes is refused, as the first piece would be empty.
    if (kind == "split-reply" && (parts.size() == 1 || parts.size() == 2) &&
        ParseNumber(parts[0], a) && a <= 60000 &&
        (parts.size() == 1 || (ParseNumber(parts[1], b) && b >= 1 && b < 1000))) {
        faults.splitReplies = Faults::SplitReplies{
            static_cast<int>(a), parts.size() == 2 ? static_cast<std::size_t>(b) : std::size_t{2}};
        return true;
    }
    if (kind == "bad-store" && parts.size() == 2 && !parts[0].empty() && ParseNumber(parts[1], a)) {
        faults.wrongStoredByte = Faults::WrongStoredByte{parts[0], a};
        return true;
    }
    if (kind == "no-enum" && parts.size() == 1 && ParsePhase(parts[0], phase)) {
        faults.enumeration = EnumerationFault{phase, 0, true};
        return true;
    }
    return false;
}

}  // namespace vz::sim
