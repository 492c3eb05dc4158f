/*
 * Tests a base64 codec, a decoder that splits a text crash log into files, and the packing of
 * those files into one zip archive. The fixture builds log text out of encoded sections and writes
 * it to a temporary directory; Decode turns it into files and lists them in m_outputFiles, and
 * that list is what KcCrashZip takes as input. KcCrashTidy is also called directly, with lists
 * made by hand. Finished archives are read back by the external programs unzip and python3, which
 * must be on the path for those tests to pass.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "obrin_log_serial/common/KcB64.h"
#include "obrin_log_serial/common/KcCrashDecode.h"
#include "obrin_log_serial/common/KcCrashZip.h"
#include "obrin_log_serial/common/KcFile.h"
#include "testsupport/TempDir.h"

namespace {

std::string Encode(const std::string& bytes) {
    KcAString text;
    // The length is passed explicitly, so data with embedded zero bytes, such as a whole zip file,
    // is encoded in full.
    KcB64::Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text);
    return text;
}

// Runs a command and gives its exit status and standard output.
int RunCommand(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // The same -1 stands for a pipe that could not be opened and for a command ended by a
        // signal, so a caller that expects 0 fails in both cases.
        return -1;
    }
    char buffer[4096];
    size_t n;
    // Reads until end of file before pclose, so the command is not cut off while still writing.
    // Only standard output arrives here; commands that want error text too add 2>&1 themselves.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, n);
    }
    // pclose gives a wait status, not an exit code, so it has to be unpacked with the two macros.
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Copies the list into a vector, which gtest can compare and print. Order is kept, so the tests
// using this also fix the order of the output files.
std::vector<std::string> Entries(const KcAStringList& list) {
    std::vector<std::string> entries;
    for (size_t i = 0; i < list.Count(); ++i) {
        entries.push_back(list[i]);
    }
    return entries;
}

KcAStringList List(const std::vector<std::string>& entries) {
    KcAStringList list;
    for (const std::string& entry : entries) {
        list.Add(entry);
    }
    return list;
}

TEST(KcB64, decodes_groups_padding_and_white_space) {
    // Missing padding is accepted: "TQ" carries 12 bits, of which the first 8 are 'M' and the
    // other 4 are dropped. A lone "T" has 6 bits, too few for a byte, and still succeeds with no
    // output. Padding ends the data, so the "TWFu" after "TQ==" is not decoded.
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TQ", "M"},
        {"TWE", "Ma"},
        {"T", ""},
        {"TW\r\n Fu\tTWFu", "ManMan"},
        {"TQ==TWFu", "M"},
        {"Zm9vYmFy", "foobar"},
        {"AP8A/w==", std::string("\0\xff\0\xff", 4)},
    };
    for (const auto& c : cases) {
        std::string output;
        // Starts at a wrong value so that the cases with empty output show that Decode sets the
        // count itself.
        size_t count = 99;
        EXPECT_TRUE(KcB64::Decode(c.text.data(), c.text.size(), output, count)) << c.text;
        EXPECT_EQ(output, c.bytes) << c.text;
        EXPECT_EQ(count, c.bytes.size()) << c.text;
    }
}

TEST(KcB64, character_outside_the_alphabet_fails_and_keeps_what_was_decoded) {
    // The first four characters form a complete group and give "Man"; the fifth is '*', 0x2A,
    // where decoding stops. The valid group after it adds nothing to the output.
    const std::string text = "TWFu*TWFu";
    std::string output;
    size_t count = 0;
    KcAString error;
    EXPECT_FALSE(KcB64::Decode(text.data(), text.size(), output, count, &error));
    EXPECT_EQ(output, "Man");
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(error, "Base 64 decode error. An input character is out of range 0x2A '*'.");
}

TEST(KcB64, encodes_the_published_vectors) {
    // The lengths 0 to 6 cover each remainder modulo 3. One byte left over gives two characters
    // and "==": 'f' is 01100110, split into 011001 ('Z') and 10 padded to 100000 ('g'). Two left
    // over give three characters and "=".
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.bytes), c.text);
    }
}

// Fixture giving each test its own directory and decoder, since gtest constructs a new object per
// test. Within a test the decoder is often reused for several calls, which relies on Decode
// starting m_outputFiles afresh each time.
class CrashArchive : public ::testing::Test {
protected:
    // Builds one section, from its boundary line to its last data line. It does not close the
    // section: the decoder writes the file only once another boundary line follows, so callers
    // append a further section or a bare "--Obrin debug info" line. The name is followed by a
    // space and a tab, which must not end up in the file name.
    std::string Section(const std::string& name, const std::string& bytes,
                        const std::string& extra_header = "") {
        std::string text = "--Obrin debug info boundary\r\n";
        text += "Content-Type: application/octet-stream\r\n";
        text += "Content-Description: " + name + " \t\r\n";
        text += "Content-Transfer-Encoding: x-base64\r\n" + extra_header;
        const std::string encoded = Encode(bytes);
        // Lines of 8 characters, with trailing spaces and an empty line.
        for (size_t i = 0; i < encoded.size(); i += 8) {
            text += encoded.substr(i, 8) + "  \r\n";
            // The empty line comes after the second data line, so it appears only when the encoded
            // text is longer than 8 characters, that is from 7 bytes up. Data goes on after it, so
            // an empty line must not end a section.
            if (i == 8) {
                text += "\r\n";
            }
        }
        return text;
    }
    // A fresh archive with one entry, as the modem packs it.
    std::string ModemArchive() {
        dir_.WriteFile("seed/info.txt", "modem build 42\n");
        const std::string path = dir_.Sub("seed/crash_dump7.zip");
        KcZip zip;
        // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(zip.Open(path.c_str(), false));
        EXPECT_TRUE(zip.Add(dir_.Sub("seed/info.txt").c_str(), "info.txt"));
        // Must come before the file is read back, because the central directory of a zip stands at
        // its end.
        EXPECT_TRUE(zip.Close());
        return dir_.ReadFile("seed/crash_dump7.zip");
    }

    testsupport::TempDir dir_;
    KcCrashDecode decode_;
};

TEST_F(CrashArchive, decode_writes_one_file_per_data_section_beside_the_input) {
    // Two of the five sections give files. The preamble lies before the first boundary, skip.txt
    // has data but a comment saying the log is not valid, empty.bin has headers without data, and
    // last.bin is not closed. None of these makes Decode fail.
    const std::string text =
        "preamble line\r\n" + Section("a.bin", std::string("\x01\x02\x03zz", 5)) +
        Section("skip.txt", "none", "Content-Comment: No valid log data available\r\n") +
        "--Obrin debug info\r\nContent-Description: empty.bin\r\n"
        "Content-Transfer-Encoding: x-base64\r\n\r\n" +
        Section("b.txt", std::string(100, 'b')) + Section("last.bin", "unterminated");
    dir_.WriteFile("crash.txt", text);
    ASSERT_TRUE(decode_.Decode(dir_.Sub("crash.txt").c_str(), nullptr)) << decode_.m_error;
    EXPECT_EQ(Entries(decode_.m_outputFiles),
              (std::vector<std::string>{dir_.Sub("a.bin"), dir_.Sub("b.txt")}));
    EXPECT_EQ(dir_.ReadFile("a.bin"), std::string("\x01\x02\x03zz", 5));
    EXPECT_EQ(dir_.ReadFile("b.txt"), std::string(100, 'b'));
    EXPECT_FALSE(dir_.Exists("skip.txt"));
    EXPECT_FALSE(dir_.Exists("empty.bin"));
    EXPECT_FALSE(dir_.Exists("last.bin")) << "no boundary line after it";
}

TEST_F(CrashArchive, decode_into_a_given_directory) {
    dir_.MakeDirs("out");
    // The closing boundary is needed here, as without it a.bin would not be written.
    dir_.WriteFile("crash.txt", Section("a.bin", "abc") + "--Obrin debug info\r\n");
    ASSERT_TRUE(decode_.Decode(dir_.Sub("crash.txt").c_str(), dir_.Sub("out").c_str()));
    EXPECT_EQ(dir_.ReadFile("out/a.bin"), "abc");
    // The output directory must already exist; a missing one is reported as an error.
    EXPECT_FALSE(decode_.Decode(dir_.Sub("crash.txt").c_str(), dir_.Sub("nowhere").c_str()));
    EXPECT_EQ(decode_.m_error, "Output directory '" + dir_.Sub("nowhere") + "' does not exist.");
    EXPECT_FALSE(decode_.Decode(dir_.Sub("none.txt").c_str(), nullptr));
    EXPECT_EQ(decode_.m_error, "Input crash file '" + dir_.Sub("none.txt") + "' does not exist.");
    EXPECT_FALSE(decode_.Decode(nullptr, nullptr));
    EXPECT_EQ(decode_.m_error, "Input crash file name pointer is NULL.");
}

TEST_F(CrashArchive, decode_failures_stop_at_the_failing_section) {
    // This section takes five lines: four headers and one data line, as "kept" encodes to 8
    // characters. The bad encoding header in the first case below is therefore the eighth line of
    // the file, which the message gives as 7, counting from 0.
    const std::string good = Section("good.bin", "kept");
    const struct {
        std::string section;
        std::string error;
    } cases[] = {
        {"--Obrin debug info\r\nContent-Description: x.bin\r\nContent-Transfer-Encoding: "
         "base64\r\nAAAA\r\n",
         "Crash data encoding 'base64' unrecognised on line 7 in '%s'."},
        {"--Obrin debug info\r\nContent-Description: x.bin\r\nAAAA\r\n",
         "Crash data encoding not specified."},
        {"--Obrin debug info\r\nContent-Description: x.bin\r\nContent-Transfer-Encoding: "
         "x-base64\r\n"
         "AA!A\r\n",
         "Base 64 decoding failed on 'x.bin' file data. Base 64 decode error. An input character "
         "is "
         "out of range 0x21 '!'."},
    };
    for (const auto& c : cases) {
        // A complete, valid section follows the bad one, so the missing after.bin shows that
        // decoding stopped and did not resume at the next boundary.
        dir_.WriteFile("crash.txt", good + c.section + "--Obrin debug info\r\n\r\n\r\n" +
                                        Section("after.bin", "never") + "--Obrin debug info\r\n");
        EXPECT_FALSE(decode_.Decode(dir_.Sub("crash.txt").c_str(), nullptr));
        std::string expected = c.error;
        // The temporary path is known only at run time, so it is put in place of the marker here.
        // Only the first case has one.
        if (size_t at = expected.find("%s"); at != std::string::npos) {
            expected.replace(at, 2, dir_.Sub("crash.txt"));
        }
        EXPECT_EQ(decode_.m_error, expected);
        EXPECT_EQ(Entries(decode_.m_outputFiles), (std::vector<std::string>{dir_.Sub("good.bin")}))
            << "files written before the failure stay listed";
        EXPECT_FALSE(dir_.Exists("after.bin"));
    }
}

TEST_F(CrashArchive, section_names_never_leave_the_output_directory) {
    // The input lies one level down, so "../escaped.bin" would land inside the test directory,
    // where it can be looked for. The sub directory is created so that "sub/inner.bin" cannot fail
    // merely because its directory is absent.
    dir_.MakeDirs("out/sub");
    const char* names[] = {"../escaped.bin", "sub/inner.bin", "/tmp/absolute.bin", "..", "."};
    for (const char* name : names) {
        dir_.WriteFile("out/crash.txt", Section(name, "evil") + "--Obrin debug info\r\n");
        EXPECT_FALSE(decode_.Decode(dir_.Sub("out/crash.txt").c_str(), nullptr)) << name;
        EXPECT_EQ(decode_.m_error,
                  std::string("Crash file name '") + name + "' is not a plain file name.");
        EXPECT_TRUE(decode_.m_outputFiles.IsEmpty());
    }
    EXPECT_FALSE(dir_.Exists("escaped.bin"));
    EXPECT_FALSE(dir_.Exists("out/sub/inner.bin"));
    // A section without a name cannot be written either.
    dir_.WriteFile("out/crash.txt",
                   "--Obrin debug info\r\nContent-Transfer-Encoding: x-base64\r\nAAAA\r\n"
                   "--Obrin debug info\r\n");
    // With no name the output path is the directory itself, ending in a slash, so the error comes
    // from opening the file and not from the name check.
    EXPECT_FALSE(decode_.Decode(dir_.Sub("out/crash.txt").c_str(), nullptr));
    EXPECT_EQ(decode_.m_error,
              "Failed to open output crash file '" + dir_.Sub("out/") + "' for writing.");
}

TEST_F(CrashArchive, tidy_joins_the_chunk_pair_of_processor_one_only) {
    // Both chunks exist for qrx1 but only the first for qrx0, so the lone chunk passes through
    // under its own name.
    dir_.WriteFile("d/logging_qrx1_chunk1.zol", "first-");
    dir_.WriteFile("d/logging_qrx1_chunk2.zol", "second");
    dir_.WriteFile("d/logging_qrx0_chunk1.zol", "lonely");
    // The run without move has to come first, since the run with move deletes the chunks. The
    // second run also finds the joined file already there and must replace it: appending would
    // give "first-secondfirst-second".
    for (bool move : {false, true}) {
        KcAStringList output;
        KcAString error;
        // Chunk 2 is listed before chunk 1, yet the content must come out in chunk order. The
        // joined file goes to the end of the list, after the entries that are passed through.
        ASSERT_TRUE(KcCrashTidy(
            List({dir_.Sub("d/logging_qrx1_chunk2.zol"), dir_.Sub("d/a.bin"),
                  dir_.Sub("d/logging_qrx0_chunk1.zol"), dir_.Sub("d/logging_qrx1_chunk1.zol")}),
            nullptr, output, move, &error))
            << error;
        EXPECT_EQ(Entries(output), (std::vector<std::string>{
                                       dir_.Sub("d/a.bin"), dir_.Sub("d/logging_qrx0_chunk1.zol"),
                                       dir_.Sub("d/logging_qrx_thread1.zol")}));
        EXPECT_EQ(dir_.ReadFile("d/logging_qrx_thread1.zol"), "first-second");
        EXPECT_EQ(dir_.Exists("d/logging_qrx1_chunk1.zol"), !move);
        EXPECT_EQ(dir_.Exists("d/logging_qrx1_chunk2.zol"), !move);
    }
}

TEST_F(CrashArchive, tidy_keeps_the_last_numbered_archive_and_drops_the_others) {
    // A name needs a number other than zero to be kept: "crash_dump", "crash_dumpx", "crash_dump0"
    // and "crash_dump00" are all dropped. In the second case 010 is kept as the later entry,
    // although 0x1f read as hexadecimal is 31 and so larger.
    const struct {
        std::vector<std::string> archives;
        const char* kept;
    } cases[] = {
        {{"crash_dump3.zip", "crash_dump.zip"}, "crash_dump3.zip"},
        {{"crash_dump0x1f.zip", "crash_dump010.zip"}, "crash_dump010.zip"},
        {{"crash_dump0.zip"}, nullptr},
        {{"crash_dumpx.zip", "crash_dump00.zip"}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<std::string> paths;
        for (const std::string& name : c.archives) {
            dir_.WriteFile(name, "zip");
            paths.push_back(dir_.Sub(name));
        }
        // Has the prefix but not the zip extension, so it passes through. It is not created on
        // disk, which shows that such entries are not checked for existence.
        paths.push_back(dir_.Sub("crash_dump3.txt"));
        KcAStringList output;
        // Succeeds even when no archive is kept; the lack of one becomes an error only in
        // KcCrashZip, tested below.
        EXPECT_TRUE(KcCrashTidy(List(paths), nullptr, output, true));
        std::vector<std::string> expected;
        if (c.kept != nullptr) {
            expected.push_back(dir_.Sub(c.kept));
        }
        expected.push_back(dir_.Sub("crash_dump3.txt"));
        EXPECT_EQ(Entries(output), expected);
        for (const std::string& name : c.archives) {
            EXPECT_EQ(dir_.Exists(name), c.kept != nullptr && name == c.kept) << name;
        }
    }
    // Written again because the third case above deleted it.
    dir_.WriteFile("crash_dump0.zip", "zip");
    KcAString archive;
    KcAString error;
    EXPECT_FALSE(KcCrashZip(List({dir_.Sub("crash_dump0.zip")}), nullptr, archive, true, &error));
    EXPECT_EQ(error, "Failed to find the crash dump zip file in the crash information.");
}

TEST_F(CrashArchive, decoded_files_are_added_to_the_modem_archive_under_their_names) {
    dir_.MakeDirs("out");
    const std::string modem_zip = ModemArchive();
    // The archive travels through the log as a section of its own, so it must survive encoding and
    // decoding byte for byte to be opened and extended afterwards.
    const std::string text =
        Section("crash_dump7.zip", modem_zip) + Section("regs.bin", std::string(3000, '\x5a')) +
        Section("logging_qrx0_chunk1.zol", "zol-one|") +
        Section("logging_qrx0_chunk2.zol", "zol-two") + "--Obrin debug info\r\n";
    dir_.WriteFile("out/run-crash.txt", text);
    dir_.WriteFile("out/run-crashlog.txt", "assert in l1\n");
    ASSERT_TRUE(decode_.Decode(dir_.Sub("out/run-crash.txt").c_str(), nullptr)) << decode_.m_error;

    KcAString archive;
    KcAString error;
    // The external RAM file was not retrieved: it is left out, not a failure.
    const KcAStringList extra =
        List({dir_.Sub("out/run-crashlog.txt"), dir_.Sub("out/run-extram.bin")});
    ASSERT_TRUE(KcCrashZip(decode_.m_outputFiles, &extra, archive, true, &error)) << error;
    // The result is the modem's own archive, extended in place, which is why info.txt stays its
    // first entry.
    EXPECT_EQ(archive, dir_.Sub("out/crash_dump7.zip"));
    // With move set, packed files are deleted, including the joined chunk file made on the way.
    // The log run-crash.txt is in neither list, so it stays.
    EXPECT_FALSE(dir_.Exists("out/regs.bin"));
    EXPECT_FALSE(dir_.Exists("out/logging_qrx_thread0.zol"));
    EXPECT_FALSE(dir_.Exists("out/logging_qrx0_chunk2.zol"));
    EXPECT_FALSE(dir_.Exists("out/run-crashlog.txt"));
    EXPECT_TRUE(dir_.Exists("out/run-crash.txt"));

    std::string output;
    // unzip tests the checksums; the Python script then reads the archive with a second
    // implementation and prints each entry in directory order.
    EXPECT_EQ(RunCommand("unzip -t '" + archive + "' 2>&1", output), 0) << output;
    const std::string python =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist():\n"
        "    print(i.filename, i.compress_type, i.file_size, z.read(i.filename)[:16])\n";
    dir_.WriteFile("check.py", python);
    ASSERT_EQ(RunCommand("python3 '" + dir_.Sub("check.py") + "' '" + archive + "' 2>&1", output),
              0)
        << output;
    // Compression type 8 is deflate. The joined file has 8 + 7 = 15 bytes and comes last, after
    // the extra files. Byte 0x5a is 'Z', so regs.bin prints as sixteen of them.
    EXPECT_EQ(output,
              "info.txt 8 15 b'modem build 42\\n'\n"
              "regs.bin 8 3000 b'ZZZZZZZZZZZZZZZZ'\n"
              "run-crashlog.txt 8 13 b'assert in l1\\n'\n"
              "logging_qrx_thread0.zol 8 15 b'zol-one|zol-two'\n");
}

TEST_F(CrashArchive, file_that_cannot_be_added_fails_the_packing_but_not_the_others) {
    // The returned bytes are not needed; the test uses the file that the call leaves in the seed
    // directory.
    ModemArchive();
    KcAString archive;
    KcAString error;
    dir_.WriteFile("x.bin", "x");
    // Unlike a missing extra file, a missing file in the main list makes the call return false.
    // The file listed after it is still added and the archive is closed properly, so it can be
    // read below.
    EXPECT_FALSE(KcCrashZip(
        List({dir_.Sub("seed/crash_dump7.zip"), dir_.Sub("gone.bin"), dir_.Sub("x.bin")}), nullptr,
        archive, true, &error));
    EXPECT_EQ(error,
              "Failed to add the '" + dir_.Sub("gone.bin") + "' file to the crash dump zip file.");
    std::string output;
    EXPECT_EQ(RunCommand("unzip -Z1 '" + archive + "'", output), 0);
    EXPECT_EQ(output, "info.txt\nx.bin\n");
}

TEST_F(CrashArchive, all_in_one_names_decodes_packs_and_renames_the_archive) {
    dir_.MakeDirs("out");
    const std::string text = Section("crash_dump7.zip", ModemArchive()) + Section("regs.bin", "R") +
                             "--Obrin debug info\r\n";
    dir_.WriteFile("crh1", text);
    dir_.WriteFile("clf1", "log");
    dir_.WriteFile("exr1", "RAM");
    KcAtCrash::Response response;
    // The three source files have short names without extensions, so the names expected in the
    // output directory and the archive have to come from KcCrashDecodeZip.
    response.m_crashAvailable = true;
    response.m_crashDumpFile = dir_.Sub("crh1");
    response.m_crashLogFile = dir_.Sub("clf1");
    response.m_extRamFile = dir_.Sub("exr1");
    response.m_extRamRaw = false;
    KcAStringList output;
    KcAString error;
    ASSERT_TRUE(KcCrashDecodeZip(response, dir_.Sub("out").c_str(), output, &error, true)) << error;
    // The log text comes first, then the archive, whose name changes from crash_dump7.zip to
    // core_dump7.zip.
    EXPECT_EQ(Entries(output), (std::vector<std::string>{dir_.Sub("out/crash.txt"),
                                                         dir_.Sub("out/core_dump7.zip")}));
    std::string listing;
    EXPECT_EQ(RunCommand("unzip -Z1 '" + dir_.Sub("out/core_dump7.zip") + "'", listing), 0);
    EXPECT_EQ(listing, "info.txt\nregs.bin\ncrashlog.txt\nextram.bin\n");
    std::string files;
    // The exit status is ignored because the listing is compared in full. It shows that regs.bin,
    // crashlog.txt and extram.bin remain only inside the archive.
    RunCommand("ls '" + dir_.Sub("out") + "'", files);
    EXPECT_EQ(files, "core_dump7.zip\ncrash.txt\n");
}

}  // namespace
