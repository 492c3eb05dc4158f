#pragma once

#include "obrin_log_serial/common/KcAString.h"

// Splits the modem's crash dump information, a text of Base64 sections
// between boundary lines, into one file per section.
class KcCrashDecode {
public:
    // With a null output directory the files go beside the input file.
    bool Decode(const char* input_path, const char* output_directory);

    // A section name the modem gave is a usable file name: not empty, no
    // directory part, not "." or "..". Others are refused, so that no
    // section is written outside the output directory.
    static bool IsSafeSectionName(const KcAString& name);

    KcAStringList m_outputFiles;
    KcAString m_error;

private:
    bool WriteSection(const KcAString& directory, const KcAString& name, const KcAString& data);
};
