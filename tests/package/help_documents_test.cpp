// The help documents that the Help menu opens lie in the program folder, and the user guide is
// a PDF that a reader can open: header, cross-reference table, objects where it says, pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace vz {
namespace {

std::string ProgramFile(const std::string& name) {
    const char* folder = std::getenv("VZ_PROGRAM_DIR");
    return std::string(folder ? folder : ".") + "/" + name;
}

TEST(HelpDocuments, TheUserGuideIsAWellFormedPdfWithPages) {
    const std::string pdf = test::ReadText(ProgramFile("User Guide.pdf"));
    ASSERT_GT(pdf.size(), 1000u);
    EXPECT_EQ(pdf.compare(0, 7, "%PDF-1."), 0);
    const std::size_t eof = pdf.rfind("%%EOF");
    ASSERT_NE(eof, std::string::npos);
    EXPECT_LE(pdf.size() - eof, 7u) << "bytes after %%EOF";

    // startxref gives the offset of the table; each entry in use gives the offset of its object.
    std::smatch m;
    const std::string tail = pdf.substr(pdf.rfind("startxref"));
    ASSERT_TRUE(std::regex_search(tail, m, std::regex(R"(startxref\s+(\d+))")));
    const std::size_t xref = std::stoul(m[1]);
    ASSERT_LT(xref, pdf.size());
    ASSERT_EQ(pdf.compare(xref, 4, "xref"), 0);
    const std::string table = pdf.substr(xref, pdf.find("trailer", xref) - xref);
    ASSERT_TRUE(std::regex_search(table, m, std::regex(R"(xref\s+0\s+(\d+)\s+)")));
    const int objects = std::stoi(m[1]);
    EXPECT_GT(objects, 5);
    const std::regex entry(R"((\d{10}) (\d{5}) n)");
    int inUse = 0;
    for (auto it = std::sregex_iterator(table.begin(), table.end(), entry);
         it != std::sregex_iterator(); ++it) {
        const std::size_t offset = std::stoul((*it)[1]);
        ASSERT_LT(offset, pdf.size());
        EXPECT_TRUE(std::regex_search(pdf.substr(offset, 24), std::regex(R"(^\d+ \d+ obj)")))
            << "entry " << inUse << " points to " << offset;
        ++inUse;
    }
    EXPECT_EQ(inUse, objects - 1);

    // The page tree counts the pages there are: both languages, more than one page each.
    ASSERT_TRUE(std::regex_search(pdf, m, std::regex(R"(/Type\s*/Pages[^>]*/Count\s+(\d+))")));
    const int count = std::stoi(m[1]);
    int pages = 0;
    const std::regex page(R"(/Type\s*/Page[^s])");
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), page); it != std::sregex_iterator();
         ++it) {
        ++pages;
    }
    EXPECT_GE(count, 4);
    EXPECT_EQ(pages, count);
}

TEST(HelpDocuments, TheReleaseNotesNameThisVersion) {
    const std::string notes = test::ReadText(ProgramFile("ReleaseNote.md"));
    EXPECT_EQ(notes.rfind("# Vezodeviru " VZ_VERSION " ", 0), 0u) << notes.substr(0, 80);
    EXPECT_NE(notes.find("## English"), std::string::npos);
    EXPECT_NE(notes.find("## 中文"), std::string::npos);
}

}  // namespace
}  // namespace vz
