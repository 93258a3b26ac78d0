/*
 * Splits INI text into sections that keep their raw lines, answers lookups by scanning those
 * lines, and edits them in place so that a save writes the others back in their old order. File
 * bytes reach Parse through TryLoad, which settles the encoding; changes leave through ToText,
 * which Save writes to a temporary file that then takes the target's name. Lookups by name use
 * index_, which holds positions in sections_, so a position must not shift: sections are only
 * appended or marked deleted. The profile helpers near the end load the file anew on each call.
 */
#include "config/ini_file.h"

#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "common/paths.h"
#include "common/text.h"
#include "config/program_folders.h"
#include "platform/file.h"
#include "platform/legacy_text.h"

namespace vz {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Section name of a header line ("[name]", blanks allowed around and inside), or nullopt
// when the line is not a header. The last ']' closes the name.
std::optional<std::string_view> HeaderName(std::string_view line) {
    const std::string_view t = TrimView(line);
    if (t.empty() || t.front() != '[') return std::nullopt;
    // An empty name counts, so "[]" opens a section named "". Without a ']' the line is no header
    // and stays an ordinary line of the section above it.
    const std::size_t close = t.rfind(']');
    if (close == std::string_view::npos || close == 0) return std::nullopt;
    return TrimView(t.substr(1, close - 1));
}

bool IsComment(std::string_view trimmed) {
    return !trimmed.empty() && trimmed.front() == ';';
}

struct KeyLine {
    std::string_view key;
    std::optional<std::string_view> value;  // none when the line has no '='
};

// Key and value of a line inside a section; nullopt for blank lines and comments.
std::optional<KeyLine> SplitKeyLine(std::string_view line) {
    const std::string_view t = TrimView(line);
    if (t.empty() || IsComment(t)) return std::nullopt;
    // The first '=' splits, so "a = b=c" gives key "a" and value "b=c". Both views point into the
    // caller's line and last only as long as it is unchanged.
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return KeyLine{t, std::nullopt};
    return KeyLine{TrimView(t.substr(0, eq)), TrimView(t.substr(eq + 1))};
}

// The first `maxChars` characters of UTF-8 text; never ends inside a multi-byte sequence.
std::string_view FirstChars(std::string_view s, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. With maxChars 2, an
        // 'a', a two-byte character and a 'b' are cut at index 3, the start of 'b', which leaves
        // three bytes.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars == maxChars) return s.substr(0, i);
        ++chars;
    }
    return s;
}

// A value line must stay one line, or the file would gain keys or sections.
std::string OneLine(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        // Each line-end character is replaced on its own, so CR LF turns into two blanks and the
        // length stays the same.
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

enum class ReadStatus { Ok, Missing, Failed };

ReadStatus ReadWholeFile(const std::string& path, std::string& bytes) {
    std::error_code ec;
    const auto status = std::filesystem::status(PathFromUtf8(path), ec);
    // Tested before ec, since a path that does not exist may set ec too; the other order could
    // turn a missing file into a failure and keep the first write from creating it.
    if (status.type() == std::filesystem::file_type::not_found) return ReadStatus::Missing;
    if (ec) return ReadStatus::Failed;
    auto file = platform::File::Open(path, platform::File::Mode::Read);
    if (!file) return ReadStatus::Failed;
    const auto size = file->Size();
    // The size is compared before the cast below, which could cut it to a smaller number where
    // size_t is narrower.
    if (!size || *size > bytes.max_size()) return ReadStatus::Failed;
    bytes.resize(static_cast<std::size_t>(*size));
    // A short read counts as a failure, so that a later save cannot write back a truncated
    // document.
    if (file->Read(bytes.data(), bytes.size()) != bytes.size()) return ReadStatus::Failed;
    return ReadStatus::Ok;
}

// The temporary file lies in the target's folder, so the rename in Save stays within one folder.
// Two random draws are joined into one seed, and the 16 hexadecimal digits make a clash with
// another save's file unlikely.
std::string TempPathFor(const std::string& path) {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    return path + Format(".%016llx.tmp", static_cast<unsigned long long>(gen()));
}

}  // namespace

std::optional<IniDocument> IniDocument::TryLoad(const std::string& path) {
    std::string bytes;
    switch (ReadWholeFile(path, bytes)) {
        case ReadStatus::Missing:
            return IniDocument{};
        case ReadStatus::Failed:
            return std::nullopt;
        case ReadStatus::Ok:
            break;
    }
    const bool bom = bytes.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0;
    if (!bom && IsValidUtf8(bytes)) return Parse(bytes);  // the common case, without a copy
    // Bytes with a mark or with invalid UTF-8 are decoded first. The flag is then set from the raw
    // bytes, because Parse can judge only the decoded text.
    IniDocument doc = Parse(DecodeTextFile(bytes));
    doc.bom_ = bom;
    return doc;
}

IniDocument IniDocument::Load(const std::string& path) {
    return TryLoad(path).value_or(IniDocument{});
}

IniDocument IniDocument::Parse(std::string_view text) {
    // The mark is kept for the text written back: without it a second mark at the start of
    // the first line would be taken for the first and that line would read differently.
    const bool bom = text.substr(0, kUtf8Bom.size()) == kUtf8Bom;
    if (bom) text.remove_prefix(kUtf8Bom.size());
    IniDocument doc;
    doc.bom_ = bom;
    doc.sections_.emplace_back();  // lines before the first header
    Section current;
    bool inSection = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line may lack a line end; next is then text.size() and the loop stops after it.
        // Text that ends in '\n' gets no extra empty line.
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = next;
        if (auto name = HeaderName(line)) {
            // A header completes the section before it. The header line itself is then stored as
            // lines[0] of the new one, which is why Get, GetSection and Set start at index 1.
            if (inSection) doc.AddSection(std::move(current));
            current = Section{std::string(*name), {}, false};
            inSection = true;
        }
        (inSection ? current : doc.sections_.front()).lines.emplace_back(line);
    }
    if (inSection) doc.AddSection(std::move(current));
    return doc;
}

void IniDocument::AddSection(Section section) {
    // A document that did not come from Parse, such as the one for a missing file, has no slot 0
    // yet. The position is recorded before the push, while size() is still the index the section
    // will get.
    if (sections_.empty()) sections_.emplace_back();
    index_[ToLowerAscii(section.name)].push_back(sections_.size());
    sections_.push_back(std::move(section));
}

// Of several sections with one name the first in the file answers. The pointer goes into sections_
// and must not be used after AddSection, which may move them.
const IniDocument::Section* IniDocument::Find(std::string_view section) const {
    const auto it = index_.find(ToLowerAscii(TrimView(section)));
    if (it == index_.end() || it->second.empty()) return nullptr;
    return &sections_[it->second.front()];
}

bool IniDocument::HasSection(std::string_view section) const {
    return Find(section) != nullptr;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    const Section* s = Find(section);
    if (s == nullptr) return std::nullopt;
    const std::string_view wanted = TrimView(key);
    for (std::size_t i = 1; i < s->lines.size(); ++i) {
        const auto kl = SplitKeyLine(s->lines[i]);
        if (!kl || !IEquals(kl->key, wanted)) continue;
        // The first matching line decides: a key without '=' counts as absent even if a later line
        // gives it a value.
        if (!kl->value) return std::nullopt;
        std::string_view v = *kl->value;
        // The profile reader drops one pair of matching quotes around a value.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
        }
        // The cut comes after the quotes are dropped, so they use up none of the 259 characters.
        // Blanks inside the quotes survive, as trimming came earlier.
        return std::string(FirstChars(v, kProfileValueChars));
    }
    return std::nullopt;
}

std::string IniDocument::GetString(std::string_view section, std::string_view key) const {
    return Get(section, key).value_or(std::string());
}

std::int32_t IniDocument::GetInt(std::string_view section, std::string_view key,
                                 std::int32_t defaultValue) const {
    const auto text = Get(section, key);
    if (!text) return defaultValue;
    // The default also stands in for an empty value, but not for text without digits: "abc" gives
    // 0.
    return ParseProfileInt(*text).value_or(defaultValue);
}

std::vector<std::string> IniDocument::GetSection(std::string_view section) const {
    std::vector<std::string> out;
    const Section* s = Find(section);
    if (s == nullptr) return out;
    for (std::size_t i = 1; i < s->lines.size(); ++i) {
        const std::string_view t = TrimView(s->lines[i]);
        // Lines without '=' are returned as well, and values keep their quotes and full length,
        // unlike in Get.
        if (!t.empty() && !IsComment(t)) out.emplace_back(t);
    }
    return out;
}

std::vector<std::string> IniDocument::SectionNames() const {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < sections_.size(); ++i) {
        if (!sections_[i].deleted) out.push_back(sections_[i].name);
    }
    return out;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string_view wantedSection = TrimView(section);
    const std::string_view wantedKey = TrimView(key);
    const std::string line = std::string(wantedKey) + "=" + OneLine(value);
    const Section* found = Find(wantedSection);
    if (found == nullptr) {
        // Keep a blank line between sections, as hand-written files have.
        Section* last = nullptr;
        // Deleted sections write nothing, so the search from the end passes over them to the last
        // one that will appear in the text.
        for (auto it = sections_.rbegin(); it != sections_.rend(); ++it) {
            if (!it->deleted) {
                last = &*it;
                break;
            }
        }
        if (last != nullptr && !last->lines.empty() && !TrimView(last->lines.back()).empty()) {
            last->lines.emplace_back();
        }
        Section fresh{
            std::string(wantedSection), {"[" + std::string(wantedSection) + "]", line}, false};
        AddSection(std::move(fresh));
        return;
    }
    // Find gives a const pointer; its distance from the start of the vector leads to the section
    // that can be changed.
    Section& s = sections_[static_cast<std::size_t>(found - sections_.data())];
    std::size_t lastContent = 0;
    for (std::size_t i = 1; i < s.lines.size(); ++i) {
        const auto kl = SplitKeyLine(s.lines[i]);
        if (!TrimView(s.lines[i]).empty()) lastContent = i;
        if (kl && IEquals(kl->key, wantedKey)) {
            // Only the first line with the key is changed, the one Get reads. The key keeps its
            // spelling from the file. Its view points into this very line, so the new string must
            // be complete before the assignment, as it is here.
            s.lines[i] = std::string(kl->key) + "=" + OneLine(value);
            return;
        }
    }
    // A new key goes after the last line that is not blank, ahead of the blank lines that part the
    // section from the next. With "[A]", "x=1" and "", lastContent is 1 and the line goes in at 2;
    // after a bare header it goes in at 1.
    s.lines.insert(s.lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1), line);
}

void IniDocument::DeleteSection(std::string_view section) {
    const auto it = index_.find(ToLowerAscii(TrimView(section)));
    if (it == index_.end()) return;
    // Duplicates go too, or the next one in the file would answer for the name after a reload. The
    // entries stay as empty shells, since erasing them would shift the positions held in index_.
    for (std::size_t i : it->second) {
        sections_[i].deleted = true;
        sections_[i].lines.clear();
    }
    index_.erase(it);
}

std::string IniDocument::ToText() const {
    std::string out;
    if (bom_) out.append(kUtf8Bom);
    for (const Section& s : sections_) {
        if (s.deleted) continue;
        for (const std::string& line : s.lines) {
            out.append(line);
            // The last line gets CR LF too, and text parsed with bare LF ends leaves with CR LF.
            out.append("\r\n");
        }
    }
    return out;
}

bool IniDocument::Save(const std::string& path) const {
    const std::string text = ToText();
    const std::string temp = TempPathFor(path);
    {
        auto file = platform::File::Open(temp, platform::File::Mode::CreateWrite);
        if (!file) return false;
        const bool written = file->Write(text.data(), text.size());
        // Close is called even after a failed write, and its own failure counts: the target is
        // replaced only when both succeeded.
        const bool closed = file->Close();
        if (!written || !closed) {
            std::error_code ignored;
            std::filesystem::remove(PathFromUtf8(temp), ignored);
            return false;
        }
    }
    std::error_code ec;
    const auto old = std::filesystem::status(PathFromUtf8(path), ec);
    // The rename brings the temporary file's permissions along, so the old file's are copied to it
    // first. A failure to do so is ignored and the save goes on.
    if (!ec && std::filesystem::exists(old)) {
        std::error_code ignored;
        std::filesystem::permissions(PathFromUtf8(temp), old.permissions(), ignored);
    }
    // Up to here the target is untouched. Success clears ec, so an error left by the status call
    // above does not count.
    std::filesystem::rename(PathFromUtf8(temp), PathFromUtf8(path), ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(PathFromUtf8(temp), ignored);
        return false;
    }
    return true;
}

std::optional<std::int32_t> ParseProfileInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // Blank text is the one case without a number. A sign or "0x" with no digit after it gives 0.
    if (i == text.size()) return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        std::uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            // "12ab" ends here with 12 and "0x1Fg" with 31.
            break;
        }
        value = value * base + digit;  // wraps modulo 2^32 like the profile reader
    }
    // Unsigned arithmetic keeps the negation defined for every value. The cast then maps the upper
    // half to negative numbers, so "0xFFFFFFFF" gives -1, while "4294967297" has already wrapped
    // to 1.
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

std::string ReadProfileString(std::string_view section, std::string_view key,
                              const std::string& path) {
    return IniDocument::Load(path).GetString(section, key);
}

std::int32_t ReadProfileInt(std::string_view section, std::string_view key,
                            std::int32_t defaultValue, const std::string& path) {
    return IniDocument::Load(path).GetInt(section, key, defaultValue);
}

std::vector<std::string> ReadProfileSection(std::string_view section, const std::string& path) {
    return IniDocument::Load(path).GetSection(section);
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::string& path) {
    // A missing file passes as an empty document, so this call can create the file.
    auto doc = IniDocument::TryLoad(path);
    if (!doc) return false;
    doc->Set(section, key, value);
    return doc->Save(path);
}

bool DeleteProfileSection(std::string_view section, const std::string& path) {
    auto doc = IniDocument::TryLoad(path);
    if (!doc) return false;
    // Deleting what is not there leaves the file alone (and creates no file).
    if (!doc->HasSection(section)) return true;
    doc->DeleteSection(section);
    return doc->Save(path);
}

std::string ConfigFilePath(const std::string& programFolder, std::string_view name) {
    return ConfigFolderOf(programFolder) + "/" + std::string(name);
}

}  // namespace vz
