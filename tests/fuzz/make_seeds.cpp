// Writes the seed corpus of every harness into <folder>/<harness>/, made with the tests' own
// generators; the reproducers of faults found earlier are among them, named after the fault.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/text.h"
#include "config/account_store.h"
#include "formats/combined_image.h"
#include "support/combined_fixture.h"
#include "support/jffs2_fixture.h"
#include "support/protocol_helpers.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::Bytes;
using vz::StoreBE32;
using vz::StoreLE32;

// Set once by main before the first seed is written; both Seed overloads depend on it.
std::string g_root;

// The harness becomes a folder and the name a file in it, so two seeds of one harness need
// different names.
void Seed(const std::string& harness, const std::string& name, const Bytes& bytes) {
    fs::create_directories(g_root + "/" + harness);
    vz::test::WriteFile(g_root + "/" + harness + "/" + name, bytes);
}

void Seed(const std::string& harness, const std::string& name, std::string_view text) {
    Seed(harness, name, Bytes(text.begin(), text.end()));
}

// Builds the layout that the classify and nv_backup harnesses split at the first NUL. The head
// must therefore contain no NUL itself, and an empty tail still gets the separator.
Bytes Joined(std::string_view head, const Bytes& tail) {
    Bytes out(head.begin(), head.end());
    out.push_back(0);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

void CombinedSeeds() {
    namespace o = vz::combined_offset;
    using vz::test::CombinedFixture;
    const CombinedFixture typical = CombinedFixture::Typical();
    Seed("combined_image", "typical", typical.Build());
    CombinedFixture bare = typical;
    bare.entries.clear();
    bare.productIni.clear();
    Seed("combined_image", "no-entries", bare.Build());

    // The image is built again before the later edits, so that one seed does not inherit the
    // damage of the one before.
    Bytes image = typical.Build();
    vz::test::SetHeaderField(image, o::kDigestLength, 0);
    Seed("combined_image", "no-digest", image);
    image = typical.Build();
    vz::test::SetEntryField(image, 1, o::kEntryDataOffset, 1u << 24);
    // The digest is redone after the edit, so that the bad offset is what a reader has to notice
    // and not a stale digest.
    vz::test::ResealDigest(image);
    Seed("combined_image", "entry-past-the-end", image);
    image = typical.Build();
    // The harness checks that the entries read from this image stay within what its bytes can
    // hold, whatever the header claims.
    vz::test::SetHeaderField(image, o::kEntryCount, 50000000);
    vz::test::ResealDigest(image);
    Seed("combined_image", "count-larger-than-the-entries", image);
    image = typical.Build();
    vz::test::SetEntryText(image, 1, o::kEntryFileName, 64, "tloader.bin");
    Seed("combined_image", "entry-named-like-a-fixed-block", image);
}

void PartitionSeeds() {
    // A 32-byte head and three 40-byte records, 152 bytes in all. The zero fill also pads names
    // shorter than their field.
    Bytes table(32 + 40 * 3, 0);
    StoreLE32(table.data() + 24, 3);
    // The last two names differ only in case.
    const char* names[] = {"cpuap", "nvrofs", "NVROFS"};
    for (std::size_t i = 0; i < 3; ++i) {
        std::uint8_t* e = table.data() + 32 + 40 * i;
        std::copy_n(names[i], std::char_traits<char>::length(names[i]), e);
        // Starts are 0, 0x1000 and 0x2000, so the 4 KiB partitions lie back to back.
        StoreLE32(e + 32, static_cast<std::uint32_t>(0x1000 * i));
        StoreLE32(e + 36, 0x1000);
    }
    Seed("partition_table", "three-entries", table);
    Bytes big = table;
    StoreLE32(big.data() + 24, 0x7FFFFFFF);
    Seed("partition_table", "count-larger-than-the-entries", big);

    // Partition2 repeats the name cpuap, has size zero and starts at 0x120000, inside nvrofs,
    // which covers 0x100000 up to 0x140000.
    const std::string ini =
        "[PartitionHead]\npartition_magic=0x5041\npartition_platform=kt48\n"
        "partition_version=1\npartition_entrys=3\n"
        "[Partition0]\npartition_name=cpuap\npartition_type=raw\npartition_addr=0\n"
        "partition_size=0x100000\n"
        "[Partition1]\npartition_name=nvrofs\npartition_type=jffs2\npartition_addr=0x100000\n"
        "partition_size=0x40000\n"
        "[Partition2]\npartition_name=cpuap\npartition_type=raw\npartition_addr=0x120000\n"
        "partition_size=0\n";
    Seed("genpartition", "duplicate-overlap-size-zero", ini);
    Seed("genpartition", "count-larger-than-the-sections",
         "[PartitionHead]\npartition_entrys=101\n[Partition0]\npartition_name=a\n");
    Seed("genpartition", "too-many", "[PartitionHead]\npartition_entrys=102\n");
    Seed("ini", "partition-description", ini);
    // Mixes a byte order mark, CRLF line ends, a line without an equals sign and a comment.
    Seed("ini", "comm-env",
         "\xEF\xBB\xBF[ENVIRONMENT]\r\nVERSIONINFO=2\r\n[GeneralSetting]\r\nTLoaderAddr=0x1000\r\n"
         "storage_type=nand\r\n[PID_LIST]\r\nVID_1234&PID_5678\r\n; comment\r\n");
    Seed("ini", "two-byte-order-marks", "\xEF\xBB\xBF\xEF\xBB\xBF[FileIndex0]\nfilename=x\n");
    Seed("ini", "product", "[imagefs]\nlargefile_split_enable=yes\nlargefile_split_size=1024\n");
}

void ListSeeds() {
    // Byte 0 chooses the list file.
    const std::string list =
        "[FileCount]\r\ncount=3\r\n[FileIndex0]\r\nfilename=/r/tloader.bin\r\ncheck=1\r\n"
        "[FileIndex2]\r\nfilename=/r/ap_kernel_0x1000.bin\r\ncheck=0\r\n";
    for (char file = 0; file < 5; ++file) {
        // The selector is added as a counted string because a zero byte would end a C string. The
        // list claims three rows but has no FileIndex1, so loading meets a gap.
        Seed("list_file", "list-" + std::to_string(file), std::string(1, file) + list);
    }
    // 42 bytes that claimed 50 million rows.
    Seed("list_file", "count-of-fifty-million",
         std::string(1, '\0') + "[FileCount]\ncount=50000000\n[FileIndex49999999]\n");

    // The second item's name points out of the backup folder. The third starts at 0x1F0 and runs
    // to 0x210, 16 bytes past the 512-byte container.
    const std::string nv =
        "[GeneralSetting]\r\nfilecount=3\r\n"
        "[FileIndex0]\r\nfilename=cal.bin\r\npartition_name=nvrofs\r\noffset_addr=0x100\r\n"
        "length=20\r\ncheck=1\r\n"
        "[FileIndex1]\r\nfilename=../escape.bin\r\noffset_addr=0\r\nlength=4\r\ncheck=1\r\n"
        "[FileIndex2]\r\nfilename=tail.bin\r\noffset_addr=0x1F0\r\nlength=0x20\r\ncheck=1\r\n";
    Seed("nv_backup", "three-items", Joined(nv, vz::test::RandomBytes(512, 1)));
    // 64 bytes that kept the backup busy for minutes.
    Seed("nv_backup", "count-of-a-hundred-million",
         Joined("[GeneralSetting]\nfilecount=99999999\n[FileIndex99999998]\ncheck=1\n", {}));
}

void AccountSeeds() {
    // A real store writes the file, so the seed has the exact form the program saves, hashes
    // included; the folder is temporary and only the text is kept.
    vz::test::TempDir dir;
    fs::create_directories(dir.File("config"));
    vz::AccountStore store(dir.path());
    store.Add("Operator", 0, "secret");
    store.Add("管理员", 2, "secret");
    std::string text = vz::test::ReadText(store.Path());
    Seed("accounts", "two-accounts", text);
    // Appended after the valid accounts, so one read meets good and damaged entries together.
    text +=
        "[Account9]\r\nname=\"broken\"\r\nlevel=7\r\npassword_hash=$argon2id$v=19$m=999999999,"
        "t=99,p=1$x$y\r\n";
    Seed("accounts", "damaged-entry", text);
}

// Replies as the device gives them, each with its 16-bit length.
Bytes Session(std::uint8_t task, std::uint8_t flags, const std::vector<Bytes>& replies) {
    Bytes out{task, flags};
    for (const Bytes& r : replies) {
        out.push_back(static_cast<std::uint8_t>(r.size() & 0xFF));
        // Low byte first, as the harness reads it: 500 becomes F4 01. A reply must stay below
        // 65536 bytes or its length would be cut.
        out.push_back(static_cast<std::uint8_t>(r.size() >> 8));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

void DeviceSeeds() {
    using vz::test::Padded;
    // Replies to the writes that come before the task itself when TBoot is not yet running. One is
    // used up per host write, so their order matters.
    const std::vector<Bytes> opening = {{0xA7}, Padded("OKAY RECV_TABLES", 17), Padded("OKAY", 35)};
    auto with = [&](std::vector<Bytes> more) {
        std::vector<Bytes> all = opening;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    Seed("device_replies", "getinfo", Session(0, 0, with({Padded(" okay kt48 ", 500)})));
    Seed("device_replies", "getinfo-fail-not-okay",
         Session(0, 0, with({Padded("FAIL NOT OKAY", 500)})));
    Seed("device_replies", "erase-some",
         Session(1, 0, with({Padded("OKAY", 23), Padded("FAIL ERASE NOT OKAY", 23)})));
    // Flag 1 says TBoot already runs, so the opening replies are left out.
    Seed("device_replies", "erase-all", Session(2, 1, {Padded("OKAY", 23)}));
    const Bytes data = vz::test::RandomBytes(0x1000, 5);
    // The harness asks for 0x2000 bytes, which two blocks of 0x1000 fill.
    Seed("device_replies", "upload",
         Session(3, 0,
                 with({Padded("KERNEL,2000", 16), Padded("DATACRC1000", 23),
                       vz::test::WithCrc(data), vz::test::WithCrc(data)})));
    // Only 0x800 bytes are reported here, less than the 0x2000 the harness requests.
    Seed("device_replies", "upload-short-valid-space",
         Session(3, 0, with({Padded("KERNEL,800", 16), Padded("DATA800", 23), data})));
    // A packet announced far larger than the read: the host must not allocate it.
    Seed("device_replies", "upload-packet-of-4-gib",
         Session(3, 0, with({Padded("KERNEL,2000", 16), Padded("DATACRCFFFFFFF0", 23), data})));
    // The harness sends a 0x300-byte file, three times the 0x100 announced here.
    Seed("device_replies", "download",
         Session(4, 0,
                 with({Padded("DATA100", 500), Padded("OKAY", 23), Padded("OKAY", 23),
                       Padded("OKAY", 23)})));
    Seed("device_replies", "download-fail-not-okay",
         Session(4, 0, with({Padded("DATA100", 500), Padded("FAIL NOT OKAY", 23)})));
}

void FileSeeds() {
    vz::test::TempDir dir;
    const Bytes jffs2 =
        vz::test::MakeJffs2Image(dir.File("tree"),
                                 {{"nvroall.bin", vz::test::RandomBytes(3000, 2)},
                                  {"sub/ap_cpuap.bin.000", vz::test::RandomBytes(500, 3)}},
                                 dir.File("image.jffs2"), "-e 0x1000");
    Seed("jffs2", "two-files", jffs2);
    // 6000 bytes stored without compression do not fit in one 0x1000 erase block, so the file's
    // data has to be spread over several.
    const Bytes big = vz::test::MakeJffs2Image(dir.File("tree2"), {{"a", Bytes(6000, 'a')}},
                                               dir.File("image2.jffs2"), "-b -e 0x1000 -m none");
    Seed("jffs2", "big-endian-uncompressed", big);

    const std::string plain = dir.File("plain.bin");
    vz::test::WriteFile(plain, std::string(3000, 'x') + "some text to compress");
    // Starts as a failure. If lzma_alone is missing or fails, this seed is skipped and the rest
    // are still written.
    int status = -1;
    vz::test::RunCapture("lzma_alone e " + vz::test::ShellQuote(plain) + " " +
                             vz::test::ShellQuote(plain + ".lzma") + " -a0 > /dev/null 2>&1",
                         &status);
    if (status == 0) Seed("lzdec", "small", vz::test::ReadFile(plain + ".lzma"));
    // Exactly the 13 header bytes: the size field, from byte 5 on, promises 16 bytes of output,
    // but no compressed data follows.
    Bytes header{0x5D, 0, 0, 1, 0, 0x10, 0, 0, 0, 0, 0, 0, 0};
    Seed("lzdec", "header-only", header);

    const auto tboot = [] {
        Bytes b = vz::test::RandomBytes(64, 4);
        // Overwrites four of the random bytes with a fixed big-endian word.
        StoreBE32(b.data() + 20, 0x80000);
        return b;
    }();
    Seed("classify", "kernel", Joined("ap_kernel_0x1000.bin", Bytes(16, 1)));
    Seed("classify", "nvro-member", Joined("ap_nvro_0x100.bin", Bytes(4, 2)));
    Seed("classify", "tboot", Joined("tboot.bin", tboot));
    Seed("classify", "combined",
         Joined("release.bin", vz::test::CombinedFixture::Typical().Build()));
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before anything is written, so a wrong call leaves no files behind.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    CombinedSeeds();
    PartitionSeeds();
    ListSeeds();
    AccountSeeds();
    DeviceSeeds();
    FileSeeds();
    return 0;
}
