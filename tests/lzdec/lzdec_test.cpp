// Runs the built lzdec on .lzma files made at run time by lzma_alone and xz.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "support/temp_dir.h"

namespace vz {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Run changes into the work folder before it starts the program, so a relative path would be
// looked up from there. It must stay above kUsage, which is built from it during static
// initialisation in order of definition.
const std::string kProgram = LZDEC_PATH;

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Makes text that compresses well but differs from line to line. Whole lines are added until the
// size is reached, then the last one is cut to give exactly that many bytes.
Bytes Text(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) {
        text += "partition " + std::to_string(i % 97) + " block " + std::to_string(i) + "\n";
    }
    text.resize(size);
    return {text.begin(), text.end()};
}

// Big enough to take several reads and writes; the random part keeps the stream large.
const Bytes& BigPlain() {
    // 300 KiB of random bytes plus 32 copies of a 40 KiB block make 1580 KiB. The copies force
    // matches that reach 40 KiB back. The static object is built once and outlives the test cases
    // that hold a reference to it.
    static const Bytes plain = [] {
        Bytes bytes = test::RandomBytes(300 * 1024, 7);
        const Bytes block = test::RandomBytes(40 * 1024, 8);
        for (int i = 0; i < 32; ++i) bytes = Concat(bytes, block);
        return bytes;
    }();
    return plain;
}
// lzma_alone is slow on repeated data in its default mode.
const std::string kFast = "-a0 -mfhc4";
const Bytes& SmallPlain() {
    // 12 KiB of text and 2 KiB of noise, 14336 bytes, so that the stream has both repeats and
    // plain literals.
    static const Bytes plain = Concat(Text(12 * 1024), test::RandomBytes(2048, 3));
    return plain;
}

// Encodings are made once per run and shared by the tests.
class Encoder {
  public:
    // The key holds the size of the plain data, not its content: two inputs of equal size with the
    // same arguments would share one encoding. The inputs used here differ in size. References
    // into a std::map survive later inserts, so callers may keep the result.
    static const Bytes& Get(const std::string& tool_args, const Bytes& plain) {
        static Encoder encoder;
        const std::string key = tool_args + "#" + std::to_string(plain.size());
        auto it = encoder.cache_.find(key);
        if (it == encoder.cache_.end()) {
            it = encoder.cache_.emplace(key, encoder.Encode(tool_args, plain)).first;
        }
        return it->second;
    }

  private:
    Bytes Encode(const std::string& tool_args, const Bytes& plain) {
        const std::string in = dir_.File("plain" + std::to_string(count_));
        // The counter moves on only here, so both files of a pair carry the same number and the
        // next pair gets a new one.
        const std::string out = dir_.File("packed" + std::to_string(count_++));
        WriteFile(in, plain);
        int status = -1;
        // Arguments starting with "xz" are a whole command that writes to standard output; others
        // are switches placed after the file names of lzma_alone. "xz --format=lzma" thus becomes
        // "xz --format=lzma -c plain0 > packed0", with full quoted paths.
        const std::string command =
            tool_args.rfind("xz", 0) == 0
                ? tool_args + " -c " + test::ShellQuote(in) + " > " + test::ShellQuote(out)
                : "lzma_alone e " + test::ShellQuote(in) + " " + test::ShellQuote(out) + " " +
                      tool_args + " > /dev/null 2>&1";
        test::RunCapture(command, &status);
        const Bytes packed = ReadFile(out);
        EXPECT_EQ(status, 0) << command;
        // 13 bytes is the .lzma header: one for the properties, four for the dictionary size,
        // eight for the plain size. ASSERT cannot be used in a function that returns a value, so a
        // failed encoding is still returned and cached.
        EXPECT_GE(packed.size(), 13u) << command;
        return packed;
    }

    TempDir dir_;
    int count_ = 0;
    std::map<std::string, Bytes> cache_;
};

// lzma_alone -eos leaves the size unknown; writers that know it store it with the marker.
Bytes WithSize(Bytes packed, std::uint32_t size) {
    // The size is a 64-bit little-endian number at offset 5. Both halves are written because an
    // unknown size is stored as all one bits. The input must hold the full 13-byte header.
    StoreLE32(packed.data() + 5, size);
    StoreLE32(packed.data() + 9, 0);
    return packed;
}

// The status starts at -1, which no exit code equals, so a run that sets nothing cannot pass for a
// success.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Files of one folder with their contents.
std::map<std::string, Bytes> Snapshot(const std::string& folder) {
    // A map sorts by name, so two snapshots compare equal whatever order the folder lists its
    // entries in.
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return files;
}

class Lzdec : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directory(work_); }

    // Runs lzdec inside the work folder, so relative names resolve there.
    Result Run(const std::vector<std::string>& args) {
        // Standard output comes back through RunCapture, while standard error goes to a file in
        // tmp_, outside the work folder, where it would upset the checks of the folder's contents.
        // Quoting keeps the shell from changing an argument.
        std::string command = "cd " + test::ShellQuote(work_) + " && " + test::ShellQuote(kProgram);
        for (const auto& a : args) command += " " + test::ShellQuote(a);
        command += " 2> " + test::ShellQuote(tmp_.File("stderr"));
        Result r;
        r.out = test::RunCapture(command, &r.status);
        r.err = test::ReadText(tmp_.File("stderr"));
        return r;
    }
    std::string Path(const std::string& name) const { return work_ + "/" + name; }
    void Put(const std::string& name, const Bytes& bytes) { WriteFile(Path(name), bytes); }

    // Must be declared before work_, whose initialiser uses it.
    TempDir tmp_;
    const std::string work_ = tmp_.File("work");
};

const std::string kUsage = "Usage: \n\t " + kProgram +
                           " [-k] [-o out_file] input_file\n"
                           "\t -k keep :input file,DONT delete file\n"
                           "\t -o out_file:decompressed file name\n";

TEST_F(Lzdec, CommandLines) {
    // The cases fix these rules: fewer than two arguments give the usage text, and the last
    // argument is the input even if it looks like an option, as in "a.lzma -k". After "--" a "-k"
    // no longer counts, so the input is deleted. In "-k -o a.lzma" the name serves as both output
    // and input and is refused. "-t" takes a value that changes nothing visible here, and a
    // repeated "-o" lets the last one win.
    struct Case {
        std::vector<std::string> args;
        // 255 is what an exit code of -1 looks like in eight bits.
        int status;
        std::string out, err;
        bool input_kept;
        std::string output;  // the file that must hold the plain data, if any
    } cases[] = {
        {{}, 255, "", kUsage, true, ""},
        {{"a.lzma"}, 255, "", kUsage, true, ""},
        {{"-k", "a.lzma"}, 0, "", "", true, "a.lzma.orig"},
        {{"-k", "-o", "b.bin", "a.lzma"}, 0, "", "", true, "b.bin"},
        {{"-o", "b.bin", "a.lzma"}, 0, "", "", false, "b.bin"},
        {{"-ob.bin", "a.lzma"}, 0, "", "", false, "b.bin"},
        {{"-kob.bin", "a.lzma"}, 0, "", "", true, "b.bin"},
        {{"-t", "5", "a.lzma"}, 0, "", "", false, "a.lzma.orig"},
        {{"-o", "b.bin", "-o", "c.bin", "-k", "a.lzma"}, 0, "", "", true, "c.bin"},
        {{"x", "-k", "a.lzma"}, 0, "", "", true, "a.lzma.orig"},
        {{"--", "-k", "a.lzma"}, 0, "", "", false, "a.lzma.orig"},
        {{"-x", "a.lzma"}, 255, "", "error option ' x '!\n", true, ""},
        {{"-k", "-xk", "a.lzma"}, 255, "", "error option ' x '!\n", true, ""},
        {{"-k", "-o"}, 255, "", "error option ' o '!\n", true, ""},
        {{"a.lzma", "-k"}, 255, "stat file -k failed\n", "", true, ""},
        {{"-k", "missing.lzma"}, 255, "stat file missing.lzma failed\n", "", true, ""},
        {{"-k", "."}, 255, "stat file . failed\n", "", true, ""},
        {{"-k", "-o", "a.lzma"}, 255, "output file a.lzma is the input file\n", "", true, ""},
        {{"-o", "./a.lzma", "a.lzma"},
         255,
         "output file ./a.lzma is the input file\n",
         "",
         true,
         ""},
    };
    const Bytes& packed = Encoder::Get("", SmallPlain());
    for (const auto& c : cases) {
        std::string name;
        for (const auto& a : c.args) name += " " + a;
        SCOPED_TRACE("lzdec" + name);
        // A case may delete the input or leave an output, so the next one starts from a fresh
        // folder.
        fs::remove_all(work_);
        fs::create_directory(work_);
        Put("a.lzma", packed);

        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // Describes the whole folder, so a stray file, an input wrongly kept or deleted, and wrong
        // output all fail the one comparison below.
        std::map<std::string, Bytes> expected;
        if (c.input_kept) expected["a.lzma"] = packed;
        if (!c.output.empty()) expected[c.output] = SmallPlain();
        // Compared inside EXPECT_TRUE so that a failure does not print the binary contents.
        EXPECT_TRUE(Snapshot(work_) == expected);
    }
}

TEST_F(Lzdec, DecodesStreamsByteExact) {
    struct Case {
        const char* name;
        std::string tool_args;
        // A reference avoids copying the big input. The Bytes{} temporaries in the table live as
        // long as the array, because brace initialisation of an aggregate extends their lifetime.
        const Bytes& plain;
        std::function<Bytes(Bytes)> patch;
        // The byte is (pb * 5 + lp) * 9 + lc. For lc3 lp0 pb2 that is 10 * 9 + 3 = 93, or 0x5D;
        // for lc0 lp4 pb4 it is 24 * 9 = 216.
        int properties;  // expected header byte, -1 when not checked
    } cases[] = {
        {"lc3 lp0 pb2", kFast, BigPlain(), nullptr, 0x5D},
        {"end marker and known size", kFast + " -eos", BigPlain(),
         [](Bytes b) {
             return WithSize(std::move(b), static_cast<std::uint32_t>(BigPlain().size()));
         },
         0x5D},
        {"lc0 lp0 pb0", "-lc0 -lp0 -pb0", SmallPlain(), nullptr, 0},
        {"lc0 lp4 pb4", "-lc0 -lp4 -pb4", SmallPlain(), nullptr, 216},
        {"lc4 lp0 pb4", "-lc4 -lp0 -pb4", SmallPlain(), nullptr, 184},
        {"dictionary 128 MiB + 1 (bit 0 is ignored)", "-d16", SmallPlain(),
         [](Bytes b) {
             // One byte above 128 MiB is still accepted; RefusesBadStreams shows that two above is
             // not.
             StoreLE32(b.data() + 1, (128u << 20) + 1);
             return b;
         },
         -1},
        {"high half of the size ignored", "", SmallPlain(),
         [](Bytes b) {
             // Read as 64 bits, this header would claim 4 GiB more than the stream holds. The
             // decoder must go by the low half alone.
             StoreLE32(b.data() + 9, 1);
             return b;
         },
         -1},
        {"empty payload", "", Bytes{}, nullptr, -1},
        {"empty payload with end marker", "-eos", Bytes{},
         [](Bytes b) { return WithSize(std::move(b), 0); }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed = Encoder::Get(c.tool_args, c.plain);
        // Makes sure that the encoder followed its switches; otherwise a case could pass without
        // testing the properties it names.
        if (c.properties >= 0) {
            EXPECT_EQ(packed[0], c.properties);
        }
        if (c.patch) packed = c.patch(std::move(packed));
        Put("a.lzma", packed);

        // Runs without -k, so a successful decode must also delete the input, as checked at the
        // end of the loop.
        const Result r = Run({"-o", "out.bin", "a.lzma"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(ReadFile(Path("out.bin")) == c.plain);
        EXPECT_FALSE(fs::exists(Path("a.lzma")));
    }
}

TEST_F(Lzdec, RefusesBadStreams) {
    const auto plain_size = static_cast<std::uint32_t>(SmallPlain().size());
    const auto set_byte = [](std::size_t at, std::uint8_t v) {
        // Captures by value, since the returned function is called long after the parameters of
        // the outer one are gone.
        return [=](Bytes b) {
            b[at] = v;
            return b;
        };
    };
    const auto set_size = [](std::uint32_t size) {
        return [=](Bytes b) {
            StoreLE32(b.data() + 5, size);
            return b;
        };
    };
    const auto cut_to = [](std::size_t length) {
        return [=](Bytes b) {
            // The minimum keeps resize from lengthening a stream with zero bytes.
            b.resize(std::min(length, b.size()));
            return b;
        };
    };
    const std::string init = "lzma_init failed\n";
    const std::string decode = "lzma decompress fail\n";
    const std::string unknown = "unsupported: unknown decompressed size\n";
    const std::string too_short = "input file too short for the lzma header\n";
    // Property byte 225 is the first value past the format's range, as 9 * 5 * 5 = 225. 224 is in
    // range but means lc 8 and lp 4. It is refused like lc 4 with lp 1, while lc 4 with lp 0 and
    // lc 0 with lp 4 decode in the test above: the sum of lc and lp may not exceed 4.
    struct Case {
        const char* name;
        std::string tool_args;
        std::function<Bytes(Bytes)> patch;
        std::string out;
    } cases[] = {
        {"properties 225", "", set_byte(0, 225), init},
        {"properties 224 (lc 8 + lp 4)", "", set_byte(0, 224), init},
        {"lc 4 + lp 1", "-lc4 -lp1", nullptr, init},
        {"dictionary 128 MiB + 2", "",
         [](Bytes b) {
             StoreLE32(b.data() + 1, (128u << 20) + 2);
             return b;
         },
         init},
        {"size one larger", "", set_size(plain_size + 1), decode},
        {"size one smaller", "", set_size(plain_size - 1), decode},
        {"size one larger, end marker", "-eos",
         [=](Bytes b) { return WithSize(std::move(b), plain_size + 1); }, decode},
        {"size one smaller, end marker", "-eos",
         [=](Bytes b) { return WithSize(std::move(b), plain_size - 1); }, decode},
        {"truncated stream", "",
         [](Bytes b) {
             b.resize(b.size() - 8);
             return b;
         },
         decode},
        {"header without stream", "",
         [](Bytes b) {
             // Even an empty payload needs the first bytes of the range coder, so a bare header
             // with size 0 is an error and not an empty file.
             b.resize(13);
             return WithSize(std::move(b), 0);
         },
         decode},
        {"made by xz", "xz --format=lzma", nullptr, unknown},
        {"end marker, size unknown", "-eos", nullptr, unknown},
        {"12 bytes", "", cut_to(12), too_short},
        {"empty file", "", cut_to(0), too_short},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed = Encoder::Get(c.tool_args, SmallPlain());
        if (c.patch) packed = c.patch(std::move(packed));
        Put("a.lzma", packed);

        // A failed decode leaves an existing output as it was, and creates none.
        for (const bool existing : {false, true}) {
            // The input is put in place once for both rounds, which works only because a failed
            // run keeps it even without -k. The output is removed so that the first round can show
            // that none is created.
            fs::remove(Path("b.bin"));
            if (existing) Put("b.bin", Bytes{'o', 'l', 'd'});
            const Result r = Run({"-o", "b.bin", "a.lzma"});
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(ReadFile(Path("a.lzma")) == packed);
            EXPECT_EQ(fs::exists(Path("b.bin")), existing);
            if (existing) EXPECT_TRUE(ReadFile(Path("b.bin")) == (Bytes{'o', 'l', 'd'}));
            // Counts a.lzma, plus b.bin in the round where it existed before.
            EXPECT_EQ(std::distance(fs::directory_iterator(Path(".")), {}), existing ? 2 : 1)
                << "no temporary file may stay behind";
        }
    }
}

TEST_F(Lzdec, SystemErrorsKeepTheInput) {
    const Bytes& packed = Encoder::Get(kFast, BigPlain());
    Put("a.lzma", packed);

    Result r = Run({"-o", "no/such/folder/b.bin", "a.lzma"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // The line feed in front of the colon belongs to the program's own text; the system's reason
    // follows it.
    EXPECT_EQ(r.err, "open out file failed\n: No such file or directory\n");
    EXPECT_TRUE(ReadFile(Path("a.lzma")) == packed);

    // /dev/full can be opened but refuses writes for lack of space, which reaches the write error
    // without filling a disk. Not every system has it.
    if (fs::exists("/dev/full")) {
        r = Run({"-o", "/dev/full", "a.lzma"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "write failed:-1\n");
        EXPECT_EQ(r.err, "");
        // The input may be deleted only after the output has been written in full.
        EXPECT_TRUE(ReadFile(Path("a.lzma")) == packed);
    }
}

// A FIFO or a folder would block the read or read as nonsense: only regular files are read.
TEST_F(Lzdec, InputThatIsNoRegularFileIsRefusedWithoutWaiting) {
    // No process opens the FIFO for writing, so a plain open for reading would wait forever and
    // hang the test.
    ASSERT_EQ(std::system(("mkfifo " + test::ShellQuote(Path("fifo.lzma"))).c_str()), 0);
    fs::create_directory(Path("folder.lzma"));
    for (const char* name : {"fifo.lzma", "folder.lzma"}) {
        SCOPED_TRACE(name);
        const Result r = Run({"-k", name});
        EXPECT_EQ(r.status, 255);
        // The text is the same as for a missing file.
        EXPECT_EQ(r.out, std::string("stat file ") + name + " failed\n");
        EXPECT_FALSE(fs::exists(Path(std::string(name) + ".orig")));
    }
}

TEST_F(Lzdec, UnreadableInput) {
    Put("a.lzma", Encoder::Get("", SmallPlain()));
    fs::permissions(Path("a.lzma"), fs::perms::none);
    // A privileged user such as root can read the file in spite of its mode, and then there is no
    // error to test.
    if (std::ifstream(Path("a.lzma")).is_open()) GTEST_SKIP() << "permissions do not bind here";

    const Result r = Run({"-k", "a.lzma"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // stat needs no read permission on the file itself, so the failure comes from the open, with a
    // different text on standard error.
    EXPECT_EQ(r.err, "open file failed\n: Permission denied\n");
    EXPECT_FALSE(fs::exists(Path("a.lzma.orig")));
}

}  // namespace
}  // namespace vz
