// Test helper: writes each argument it got, one per line in UTF-8, to args.txt in its current
// folder, and exits with the number given by an argument "exit=N" (else 0). Wide arguments so
// that no code page stands between the caller's text and ours.
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
    std::ofstream out("args.txt", std::ios::binary);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::u8string text = std::filesystem::path(argv[i]).u8string();
        out.write(reinterpret_cast<const char*>(text.data()),
                  static_cast<std::streamsize>(text.size()));
        out.put('\n');
        if (std::wcsncmp(argv[i], L"exit=", 5) == 0) status = std::stoi(std::wstring(argv[i] + 5));
    }
    return out ? status : 99;
}
