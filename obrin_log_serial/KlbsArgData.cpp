/*
 * Turns the command line into the settings held in KlbsArgData and ends the process at the first
 * unusable one. ParseArgs drives it: it resets the settings, lets getopt hand the options to small
 * helpers, refreshes the device list, reads the remaining operands, picks a serial port if none
 * was named, and last settles conflicts between modes. Fatal problems go through error, which
 * exits, so the helpers return no failure status and the code after an error call relies on not
 * being reached. Verbosity is the one setting kept outside the structure, in a global.
 */
#include "obrin_log_serial/KlbsArgData.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "obrin_log_serial/KluSendMessages.h"
#include "obrin_log_serial/common/KcDeviceDetect.h"
#include "obrin_log_serial/common/KcFileUtil.h"
#include "obrin_log_serial/common/KcLog.h"

// Set directly by -v and not part of KlbsArgData, so Clear leaves it alone and a level from an
// earlier parse stays in force.
int noisiness = 2;

namespace {

// The option parser looks at serial interfaces of any function.
constexpr uint32_t kSerialInterfaceMask = 0x2ffff;

// This is a printf format whose two %d are filled by UsageText, first the open channel id and then
// the TCP port. Keep that order when editing, and write a literal percent sign as %%.
constexpr const char* kUsageFormat =
    "obrin_log_serial 1.8.1\n"
    "This tool is used to receive a merged OS message stream from a serial port. The \n"
    "stream data can be saved to a file or sent to a socket (or both).\n"
    "\n"
    "obrin_log_serial [Options] [<filename_root>]\n"
    "\n"
    " Options:\n"
    "  -a<od>,<ts>,<fs> Daemon mode. This mode of operation is intended to run in the\n"
    "               background collecting logs. In this mode the file names are managed\n"
    "               by the tool with only the output directory being specified (the\n"
    "               <od> parameter). When a new log is started it will get a new name\n"
    "               based on the current date and time. If you want to specify the\n"
    "               total disk space that logs should be allowed to use specify the\n"
    "               number of MBytes in the <ts> parameter (or 0 for no limit). If you\n"
    "               want to limit the size of files produced you can use the <fs>\n"
    "               parameter (in MBytes, 0 for no split) to set when to start a new\n"
    "               file. If you specify the <ts> option but not the <fs> option the\n"
    "               file size split will automatically be set to 1/8 of the\n"
    "               total size. The filename parameter (see below) is ignored in this\n"
    "               mode.\n"
    "  -b           Disable flushing of target log buffers.\n"
    "  -c<id>       OS message id value for the OS_LOG_CHANNEL_OPEN message. If this \n"
    "               is not specified the default of %d is used.\n"
    "  -d<device>   Set the serial port (e.g. /dev/mux.ttyACM0/pavo) as the merged\n"
    "               stream.\n"
    "  -e<db_file>  Attempt to extract the embedded database from the target and save\n"
    "               to the given file name. Once complete the tool will exit. The '-a',\n"
    "               '-b', '-p' and '-s' options are ignored. The output file name must\n"
    "               have a '.ix' extension.\n"
    "  -f           When using daemon mode with file size splitting keep the first\n"
    "               segment in preference to other segments (except the last) for\n"
    "               the same log file.\n"
    "  -h           outputs this message.\n"
    "  -o           Open and close the configured serial port ignoring all other\n"
    "               options. This is useful if you need to make sure a ports\n"
    "               configuration is correct for AT or logging via another\n"
    "               application.\n"
    "  -p<n>        Runs as a TCP/IP server, listening on socket number n. Defaults\n"
    "               to %d.\n"
    "  -s<zos_file> Send the given ZOS script.\n"
    "  -t           Disable the target crash check when a part failure is detected.\n"
    "  -v<n>        Sets verbosity level n. Defaults to 2.\n"
    "  -x           When using daemon mode exit when a port failure is detected.\n"
    "\n"
    " <filename>    is the optional file to save the merged stream to. This should be a \n"
    "               file with a .zom extension so that other tools know it is a \n"
    "               merged OS message stream.\n"
    "\n";

// Exits with status 0 both for -h and for an empty command line, so neither counts as a failure to
// a calling script. Being noreturn, it lets the 'h' case in ParseArgs stand without a break.
[[noreturn]] void PrintUsageAndExit() {
    fputs(UsageText().c_str(), stderr);
    fflush(stderr);
    exit(0);
}

// Splits a comma list into trimmed, non-empty entries.
KcAStringList SplitList(const char* text) {
    KcAStringList pieces;
    pieces.SetDelimited(text);
    KcAStringList result;
    // Dropping empty entries closes up the positions: "logs,,50" yields "logs" and "50", so a
    // caller that reads by index sees 50 as the second entry. Text of nothing but commas and
    // blanks gives an empty list, which callers check before they read entry 0.
    for (size_t i = 0; i < pieces.Count(); ++i) {
        KcAString entry = pieces[i];
        entry.Trim();
        if (!entry.empty()) {
            result.Add(entry);
        }
    }
    return result;
}

// A whole unsigned number in base 0 (decimal, 0x hexadecimal or 0 octal).
bool ParseUnsigned(const char* text, unsigned long long& value) {
    // A leading minus is refused here because strtoull would accept it and wrap the result,
    // turning "-1" into the largest value.
    if (text == nullptr || *text == '\0' || *text == '-') {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so a stale value from an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    value = strtoull(text, &end, 0);
    // All three tests are needed: errno catches overflow, end == text means no digits were read,
    // and a character left at end refuses text such as "12k". Base 0 also means that "010" is read
    // as 8.
    return errno == 0 && end != text && *end == '\0';
}

void ParseDaemonOption(const char* argument, KlbsArgData& args) {
    KcAStringList entries = SplitList(argument);
    if (entries.Count() == 0) {
        error(LOCAL_ERROR_COMMAND_LINE, 0, "The -a (daemon mode) option requires an argument.");
    }
    args.m_daemonMode = true;
    args.m_daemonDirectory = entries[0];
    // The directory is created while options are still being parsed, so it exists afterwards even
    // if a later option is rejected or -e switches daemon mode off.
    if (!KcFileUtil::DirExists(args.m_daemonDirectory.c_str()) &&
        !KcFileUtil::MakeDir(args.m_daemonDirectory.c_str())) {
        error(LOCAL_ERROR_COMMAND_LINE, 0,
              "The output directory '%s' given in the -a (daemon mode) option could not be "
              "created.",
              args.m_daemonDirectory.c_str());
    }
    uint64_t* sizes[] = {&args.m_totalSize, &args.m_fileSize};
    // Entry 0 is the directory, so entry i fills sizes[i - 1]. The bound of 2 matches the length
    // of the array, and entries past the third are ignored.
    for (size_t i = 1; i < entries.Count() && i <= 2; ++i) {
        unsigned long long megabytes = 0;
        // Sizes past 2^43 MB would not fit in bytes.
        if (!ParseUnsigned(entries[i].c_str(), megabytes) || megabytes > (1ull << 43)) {
            error(LOCAL_ERROR_COMMAND_LINE, 0,
                  "The -a (daemon mode) size '%s' is not a number of MB.", entries[i].c_str());
        }
        *sizes[i - 1] = static_cast<uint64_t>(megabytes) << 20;
    }
}

// The argument is optional to getopt, so it must be attached: "-p5000" arrives here as "5000",
// while "-p 5000" arrives as null, selects the default port and leaves 5000 behind as an operand.
void ParsePortOption(const char* argument, KlbsArgData& args) {
    args.m_serverEnabled = true;
    args.m_tcpPort = kKlbsDefaultTcpPort;
    if (argument == nullptr) {
        return;
    }
    // "<n>" or "<IPv4 address>:<n>": the server listens on loopback unless an
    // address is named.
    KcAString text(argument);
    KcAString number = text;
    size_t colon = text.rfind(':');
    // Without a colon the address stays as it was, which is the loopback set by Clear unless an
    // earlier -p named another. An empty address, as in ":5000", fails inet_pton and is refused.
    if (colon != KcAString::npos) {
        KcAString address = text.substr(0, colon);
        number = text.substr(colon + 1);
        in_addr parsed{};
        if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
            error(LOCAL_ERROR_COMMAND_LINE, 0, "Illegal port argument '%s'", argument);
        }
        // inet_pton delivers the address in network byte order, the same order Clear uses for
        // loopback, so no conversion belongs here.
        args.m_tcpAddress = parsed.s_addr;
    }
    unsigned long long port = 0;
    if (!ParseUnsigned(number.c_str(), port) || port > 65535) {
        error(LOCAL_ERROR_COMMAND_LINE, 0, "Illegal port argument '%s'", argument);
    }
    args.m_tcpPort = static_cast<uint32_t>(port);
}

// Looks one of "VID", "PID" and "MI" up among the name=value fields.
bool FindField(const KcAStringList& fields, const char* wanted, KcAString& value) {
    for (size_t i = 0; i < fields.Count(); ++i) {
        KcAString name;
        KcAString field_value;
        if (!fields[i].GetNameAndValue(&name, &field_value, false)) {
            continue;
        }
        name.ToUpper();
        if (name == wanted) {
            value = field_value;
            return true;
        }
    }
    return false;
}

// Chooses the port from a file of lines such as "VID=x,PID=y,MI=z", in which the fields may come
// in any order. Bad lines are logged and skipped, but a file that yields no detected port ends the
// program. The result replaces a port given with -d, since operands are handled after the options.
void ReadInterfaceDefinitionFile(const char* path, KlbsArgData& args, KcDeviceDetect& detect,
                                 const KcInterfaceTree& serial) {
    KcAStringList lines;
    KcAString match;
    bool matched = false;
    // An unreadable file is not fatal at this point: the emptied list makes the loop do nothing,
    // and the missing match below then ends the program.
    if (!lines.LoadFromFile(path)) {
        KcLog::Error("Failed to read from file '%s'", path);
        lines.Clear();
    }
    for (size_t i = 0; i < lines.Count(); ++i) {
        KcAString line = lines[i];
        line.Trim();
        if (line.empty() || line.StartsWith("#")) {
            continue;
        }
        KcAStringList fields = SplitList(line.c_str());
        if (fields.Count() != 3) {
            KcLog::Error(
                "Incorrect interface definition '%s' in file '%s', incorrect number of "
                "parameters.",
                line.c_str(), path);
            continue;
        }
        KcAString vid;
        KcAString pid;
        KcAString mi;
        bool complete = true;
        for (auto [name, value] : {std::pair<const char*, KcAString*>{"VID", &vid},
                                   std::pair<const char*, KcAString*>{"PID", &pid},
                                   std::pair<const char*, KcAString*>{"MI", &mi}}) {
            // Once one field is missing the others are not looked up, so a line gets one message.
            // Three fields are not enough by themselves: a line with VID twice and PID once passes
            // the count and fails here on MI.
            if (complete && !FindField(fields, name, *value)) {
                KcLog::Error(
                    "Incorrect interface definition '%s' in file '%s', '%s' parameter not found.",
                    line.c_str(), path, name);
                complete = false;
            }
        }
        if (!complete) {
            continue;
        }
        KcInterfaceInfo* found = detect.GetAll().FindInterface(vid.c_str(), pid.c_str(), mi.c_str());
        if (found != nullptr) {
            // There is no break, so when several lines match a detected interface the last one
            // decides.
            match = found->m_portName;
            matched = true;
        }
    }
    if (!matched) {
        error(LOCAL_ERROR_COMMAND_LINE, 0, "No port detected matching spec" "ification (from file).");
    }
    args.m_portName = match;
    // The match came from the full interface list, while this tree is limited to serial
    // interfaces, so the lookup may find nothing and then just the port name is printed.
    KcInterfaceInfo* known = serial.m_all.FindSerialPortName(match.c_str());
    if (known != nullptr) {
        fprintf(stderr, "Using %s (%s).\n", known->m_portName.c_str(),
                known->m_friendlyName.c_str());
    } else {
        fprintf(stderr, "Using %s.\n", match.c_str());
    }
}

// Covers the letters that have a single colon in the getopt string. 'p' is absent because its
// argument is optional. Give a new option with a required argument its own case here, or it gets
// the general text.
const char* MissingArgumentText(int option) {
    switch (option) {
        case 'a':
            return "The -a (daemon mode) option requires an argument.";
        case 'c':
            return "The -c (open channel message id) requires an argument.";
        case 'd':
            return "The -d (serial port) option requires an argument.";
        case 'e':
            return "The -e (embedded database) requires an argument.";
        case 's':
            return "The -s (input script) option requires an argument.";
        case 'v':
            return "The -v (verbosity) option requires an argument.";
        default:
            return nullptr;
    }
}

}  // namespace

// The loopback address has to be set after the assignment, which overwrites the whole structure
// with its defaults.
void KlbsArgData::Clear() {
    *this = KlbsArgData();
    m_tcpAddress = htonl(INADDR_LOOPBACK);
}

KcAString UsageText() {
    KcAString text;
    text.Printf(kUsageFormat, static_cast<int>(kKlbsDefaultOpenChannelId),
                static_cast<int>(kKlbsDefaultTcpPort));
    return text;
}

// Prints err first and then code in brackets, and does not return. The exit status is err when it
// is non-zero and otherwise the code, so calls that pass 0 for err exit with the Local_Errors
// value.
void error(Local_Errors code, int err, const char* format, ...) {
    fprintf(stderr, "Error %d(%d):", err, static_cast<int>(code));
    if (format == nullptr) {
        fputs("(no additional info)", stderr);
    } else {
        va_list args;
        va_start(args, format);
        vfprintf(stderr, format, args);
        va_end(args);
    }
    fputc('\n', stderr);
    fflush(stderr);
    exit(err != 0 ? err : static_cast<int>(code));
}

// Order matters here: options come first, then the device scan, then operands that may replace the
// port, then detection if there is still no port, and finally the rules that let one mode overrule
// another. On return m_portName has been chosen, or the process has already ended.
void ParseArgs(int argc, char** argv, KlbsArgData& args, KcDeviceDetect& detect) {
    args.Clear();
    if (argc <= 1) {
        PrintUsageAndExit();
    }
    // The leading ':' makes a missing argument come back as ':' so that it
    // gets this program's own text; getopt itself prints nothing.
    opterr = 0;
    optind = 1;
    int option;
    while ((option = getopt(argc, argv, ":a:be:fhov:c:p::d:s:tx")) != -1) {
        switch (option) {
            case 'a':
                ParseDaemonOption(optarg, args);
                break;
            case 'b':
                args.m_flushTargetBuffers = false;
                break;
            case 'c': {
                unsigned long long id = 0;
                if (!ParseUnsigned(optarg, id) || id > 0xffffffffull) {
                    error(LOCAL_ERROR_COMMAND_LINE, 0,
                          "The -c (open channel message id) argument '%s' is not a number.",
                          optarg);
                }
                args.m_openChannelId = static_cast<uint32_t>(id);
                break;
            }
            case 'd': {
                KcAStringList entries = SplitList(optarg);
                if (entries.Count() == 0) {
                    error(LOCAL_ERROR_COMMAND_LINE, 0,
                          "The -d (serial port) option requires an argument.");
                }
                args.m_portName = entries[0];
                break;
            }
            case 'e': {
                args.m_databaseFile = optarg;
                const char* extension = KcFileUtil::GetExt(optarg);
                KcAString upper(extension);
                // Upper-casing accepts the extension in any mix of case, and the text compared
                // includes the dot.
                upper.ToUpper();
                if (extension == nullptr || upper != ".IX") {
                    error(LOCAL_ERROR_COMMAND_LINE, 0,
                          "The -e (embedded database) argument has an incorrect extension (must "
                          "be '.ix').");
                }
                break;
            }
            case 'f':
                args.m_keepFirstSegment = true;
                break;
            case 'h':
                PrintUsageAndExit();
            case 'o':
                args.m_portCheckOnly = true;
                break;
            case 'p':
                ParsePortOption(optarg, args);
                break;
            case 's':
                args.m_scriptFile = optarg;
                break;
            case 't':
                args.m_noCrashCheck = true;
                break;
            case 'v': {
                errno = 0;
                char* end = nullptr;
                // Signed, unlike the other numbers, so negative levels are accepted. The limits of
                // one million either way keep the value well inside an int for the cast below.
                long level = strtol(optarg, &end, 0);
                if (errno != 0 || end == optarg || *end != '\0' || level < -1000000 ||
                    level > 1000000) {
                    error(LOCAL_ERROR_COMMAND_LINE, 0,
                          "The -v (verbosity) argument '%s' is not a number.", optarg);
                }
                noisiness = static_cast<int>(level);
                break;
            }
            case 'x':
                args.m_exitOnPortFailure = true;
                break;
            // optopt holds the letter whose argument is missing. There is no break because error
            // exits.
            case ':': {
                const char* text = MissingArgumentText(optopt);
                error(LOCAL_ERROR_COMMAND_LINE, 0, "%s",
                      text != nullptr ? text : "An option requires an argument.");
            }
            case '?':
                if (isprint(optopt)) {
                    error(LOCAL_ERROR_COMMAND_LINE, 0, "Unknown option `-%c'", optopt);
                }
                error(LOCAL_ERROR_COMMAND_LINE, 0, "Unknown option `\\x%x'",
                      static_cast<unsigned>(optopt));
            default:
                exit(1);
        }
    }

    const int arguments = argc - optind;
    // Two operands leave room for a log file name and an interface definition file.
    if (arguments > 2) {
        error(LOCAL_ERROR_COMMAND_LINE, 0, "Too many arguments (rather than options) present.");
    }
    args.m_openChannelId = KluSendMessages::EffectiveOpenChannelId(args.m_openChannelId);

    // The scan must come before the operands and the port detection below, since both look ports
    // up in its results.
    detect.Refresh();
    KcInterfaceTree serial;
    detect.GetTree().Get(serial, kSerialInterfaceMask);

    for (int i = optind; i < argc; ++i) {
        KcAString argument(argv[i]);
        // The ending decides the meaning of an operand, whatever its position: "ports.txt" is read
        // as an interface definition file, and "run1.zom" becomes the log name. The last operand
        // without that ending wins.
        if (!argument.EndsWith(".txt")) {
            args.m_fileNameRoot = argument;
            continue;
        }
        ReadInterfaceDefinitionFile(argv[i], args, detect, serial);
    }

    if (args.m_portName.empty()) {
        KcInterfaceInfo* diag =
            serial.m_all.FindFirst(KC_INTERFACE_TYPE_SERIAL, KC_INTERFACE_FUNCTION_DIAG);
        // Just the first diagnostic serial interface is considered, and it must have USB details.
        // Otherwise the user has to name a port.
        if (diag == nullptr || !diag->m_hasUsb) {
            error(LOCAL_ERROR_COMMAND_LINE, 0,
                  "No serial port has been specified or detected (-d option to specify a port, -h "
                  "for help).");
        }
        args.m_portName = diag->m_portName;
        fprintf(stderr, "Using %s (%s).\n", diag->m_portName.c_str(), diag->m_friendlyName.c_str());
    }

    // Extracting the database overrules the other modes. Doing this after parsing makes the
    // position of -e irrelevant, and doing it before the daemon block means the sizes given with
    // -a are not checked.
    if (!args.m_databaseFile.empty()) {
        args.m_daemonMode = false;
        args.m_serverEnabled = false;
        args.m_scriptFile.clear();
        args.m_fileNameRoot.clear();
        args.m_flushTargetBuffers = true;
        args.m_portCheckOnly = false;
        args.m_noCrashCheck = true;
    }

    if (args.m_daemonMode) {
        args.m_fileNameRoot.clear();
        // A total of 0 means no limit, so a file size has nothing to be compared with and is kept
        // as given.
        if (args.m_totalSize == 0) {
            return;
        }
        if (args.m_fileSize == 0) {
            // "-alogs,800" has a total of 800 MB and no file size, so files are split at 100 MB.
            args.m_fileSize = args.m_totalSize / 8;
            return;
        }
        // Equal sizes pass. Both values are in bytes and are shifted back to MB for the message.
        if (args.m_fileSize > args.m_totalSize) {
            error(LOCAL_ERROR_COMMAND_LINE, 0,
                  "Inconsistent daemon options, file size (%dMB) is greater than total size "
                  "(%dMB).",
                  static_cast<int>(args.m_fileSize >> 20), static_cast<int>(args.m_totalSize >> 20));
        }
        if (args.m_totalSize < kKlbsMinimumTotalSize) {
            error(LOCAL_ERROR_COMMAND_LINE, 0,
                  "Invalid daemon options, the total size (%dMB) is too small (minimum is %dMB).",
                  static_cast<int>(args.m_totalSize >> 20),
                  static_cast<int>(kKlbsMinimumTotalSize >> 20));
        }
    }
}
