/*
 * Splits a text file into sections at boundary lines and writes the Base64 data of each section to
 * a file of its own. Decode settles the output directory, loads the lines and walks through them,
 * gathering header fields and data; WriteSection decodes and stores a section once the next
 * boundary line is reached. Data with no boundary after it is therefore not written. The first
 * error ends the walk, and files written before it remain, listed in m_outputFiles.
 */
#include "obrin_log_serial/common/KcCrashDecode.h"

#include <string>

#include "obrin_log_serial/common/KcB64.h"
#include "obrin_log_serial/common/KcFile.h"
#include "obrin_log_serial/common/KcFileUtil.h"

namespace {

constexpr const char* kBoundary = "--Obrin debug info";
constexpr const char* kHeaderPrefix = "Content-";
constexpr const char* kDescription = "Content-Description:";
constexpr const char* kEncoding = "Content-Transfer-Encoding:";
constexpr const char* kNoData = "Content-Comment: No valid log data available";
constexpr const char* kAcceptedEncoding = "x-base64";

KcAString TrimmedRest(const char* rest) {
    KcAString text(rest);
    text.Trim();
    return text;
}

}  // namespace

// A slash would lead into another directory, "." and ".." name directories, and a zero byte would
// cut the path short when it is passed on as a C string. "core.txt" passes, "a/b" does not.
bool KcCrashDecode::IsSafeSectionName(const KcAString& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == KcAString::npos &&
           name.find('\0') == KcAString::npos;
}

bool KcCrashDecode::WriteSection(const KcAString& directory, const KcAString& name,
                                 const KcAString& data) {
    std::string bytes;
    size_t count = 0;
    KcAString decode_error;
    // Decoding comes before the file is opened, so bad data leaves no file behind.
    if (!KcB64::Decode(data.data(), data.size(), bytes, count, &decode_error)) {
        m_error.Printf("Base 64 decoding failed on '%s' file data. %s", name.c_str(),
                       decode_error.c_str());
        return false;
    }
    const KcAString path = directory + name;
    // The name comes from the modem: it may only name a file in the output
    // directory, never a path that leads out of it.
    if (!name.empty() && !IsSafeSectionName(name)) {
        m_error.Printf("Crash file name '%s' is not a plain file name.", name.c_str());
        return false;
    }
    KcFile file;
    if (!file.Open(path.c_str(), "wb")) {
        m_error.Printf("Failed to open output crash file '%s' for writing.", path.c_str());
        return false;
    }
    // Listed before the write, so a file that was only partly written is in the list too.
    m_outputFiles.Add(path);
    // The flush brings out errors that buffering would otherwise hide until the file is closed.
    if (file.Write(bytes.data(), count) != count || !file.Flush()) {
        m_error.Printf("Failed to write to output crash file '%s'.", path.c_str());
        return false;
    }
    return true;
}

// A null output directory means the directory of the input file. A file without any boundary line
// succeeds and produces no output files.
bool KcCrashDecode::Decode(const char* input_path, const char* output_directory) {
    m_outputFiles.Clear();
    m_error.clear();
    if (input_path == nullptr) {
        m_error = "Input crash file name pointer is NULL.";
        return false;
    }
    if (!KcFile::Exists(input_path)) {
        m_error.Printf("Input crash file '%s' does not exist.", input_path);
        return false;
    }
    if (output_directory != nullptr && !KcFileUtil::DirExists(output_directory)) {
        m_error.Printf("Output directory '%s' does not exist.", output_directory);
        return false;
    }
    KcAString directory;
    if (output_directory != nullptr) {
        directory = output_directory;
        // Section names are appended directly, so the directory has to end in a slash.
        if (directory.empty() || directory.back() != '/') {
            directory.push_back('/');
        }
    } else {
        KcAString absolute;
        if (!KcFileUtil::RelativeToAbsolutePath(input_path, absolute, false)) {
            absolute = input_path;
        }
        // "/tmp/a/crash.txt" gives "/tmp/a/". Without a slash the directory stays empty and the
        // files go to the working directory.
        const size_t slash = absolute.rfind('/');
        directory =
            slash != KcAString::npos ? KcAString(absolute.substr(0, slash + 1)) : KcAString();
    }

    KcAStringList lines;
    if (!lines.LoadFromFile(input_path)) {
        m_error.Printf("Failed to read from the input crash file '%s'.", input_path);
        return false;
    }

    // `collecting` is set while lines belong to a section whose data is wanted, `collected_any`
    // once it has a data line. Text before the first boundary is skipped because both start out
    // false.
    bool collecting = false;
    bool collected_any = false;
    KcAString name;
    KcAString data;
    size_t i = 0;
    while (i < lines.Count()) {
        const KcAString& line = lines[i];
        if (!line.StartsWith(kBoundary)) {
            if (collecting && !line.empty()) {
                // Lines are joined without separators, so a Base64 group may run across a line
                // break.
                data += line;
                collected_any = true;
            }
            ++i;
            continue;
        }
        // A section without data lines is passed over and creates no file.
        if (collecting && collected_any && !WriteSection(directory, name, data)) {
            break;
        }
        collecting = false;
        collected_any = false;
        data.clear();
        name.clear();
        // A section needs at least two lines after its boundary. A boundary with fewer is taken as
        // the closing one: at index 9 of 11 lines only one follows, and the walk ends.
        if (lines.Count() - i - 1 < 2) {
            break;
        }
        collecting = true;
        ++i;
        KcAString encoding;
        size_t encoding_line = 0;
        bool have_encoding = false;
        // Stops at the first line that is not a header, which the outer loop then handles as data
        // or as a boundary. If a field is repeated, the last one counts.
        for (; i < lines.Count() && lines[i].StartsWith(kHeaderPrefix); ++i) {
            const char* rest = nullptr;
            if (lines[i].StartsWith(kDescription, &rest)) {
                name = TrimmedRest(rest);
            } else if (lines[i].StartsWith(kEncoding, &rest)) {
                encoding = TrimmedRest(rest);
                encoding_line = i;
                have_encoding = true;
            } else if (lines[i] == kNoData) {
                // Keeps the lines that follow from being gathered. The encoding header is still
                // required for such a section.
                collecting = false;
            }
        }
        if (!have_encoding) {
            m_error = "Crash data encoding not specified.";
            break;
        }
        if (encoding != kAcceptedEncoding) {
            m_error.Printf("Crash data encoding '%s' unrecognised on line %u in '%s'.",
                           encoding.c_str(), static_cast<unsigned>(encoding_line), input_path);
            break;
        }
    }
    // Every failure in the walk sets m_error, which was cleared at the start, so an empty text
    // means success.
    return m_error.empty();
}
