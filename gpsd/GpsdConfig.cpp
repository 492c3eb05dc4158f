/*
 * Loads the daemon's configuration file into two places: the platform record, through typed
 * pointers or by key name, and the engine block. GpsdReadConfig reads the file, hands the parser
 * the target built by HalPlatfXmlTarget together with CountingKey, and judges the result only
 * after the parse has ended. The platform record, the path record and the engine block are shared
 * singletons filled in place, so a failed read can leave them partly changed.
 */
#include "gpsd/GpsdConfig.h"

#include "gpsd/GpsHalLog.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/TextFileReader.h"
#include "platform/PlatformPath.h"

namespace velmora {
namespace {

// `context` is the caller's int counter, raised for a key that SetCfgValue rejects, so the total
// can be reported once the parse is over.
int CountingKey(void* context, const char* name, const char* value) {
    const int result = HalPlatf::SetCfgValue(name, value);
    if (result != 0) {
        ++*static_cast<int*>(context);
    }
    return result;
}

}  // namespace

// The fields point straight into the HalPlatf singleton, with the buffer size beside each text. A
// slot carries no attribute name, only its position, so reordering the slots would send values to
// another field.
lxtools::LxXmlHalTarget HalPlatfXmlTarget() {
    HalPlatf& p = HalPlatf::Instance();
    lxtools::LxXmlHalTarget target;
    auto text = [](char* field, uint32_t size) {
        lxtools::LxXmlHalField f;
        f.text = field;
        f.size = size;
        return f;
    };
    lxtools::LxXmlHalField baud;
    baud.number = &p.lBaudRate;
    baud.size = 4;
    lxtools::LxXmlHalField logEnabled;
    logEnabled.flag = &p.cLogEnabled;
    logEnabled.size = 1;
    lxtools::LxXmlHalField suppress;
    suppress.flag = &p.cSuppressNvmemWrite;
    suppress.size = 1;
    target.fields[0] = text(p.acPortName, sizeof(p.acPortName));
    target.fields[1] = baud;
    target.fields[2] = text(p.acNmeaOutName, sizeof(p.acNmeaOutName));
    target.fields[3] = logEnabled;
    target.fields[4] = text(p.acLogDirectory, sizeof(p.acLogDirectory));
    target.fields[5] = text(p.acLogFileName, sizeof(p.acLogFileName));
    target.fields[6] = text(p.acXeoDir, sizeof(p.acXeoDir));
    target.fields[7] = text(p.xeoFileName, sizeof(p.xeoFileName));
    target.fields[8] = text(p.acNvStoDir, sizeof(p.acNvStoDir));
    target.fields[9] = text(p.acNvStoName, sizeof(p.acNvStoName));
    target.fields[10] = text(p.acEEDir, sizeof(p.acEEDir));
    target.fields[11] = text(p.acEEFileName, sizeof(p.acEEFileName));
    target.fields[12] = text(p.acAlmFile, sizeof(p.acAlmFile));
    target.fields[13] = text(p.acSuplLogFullName, sizeof(p.acSuplLogFullName));
    target.fields[14] = suppress;
    return target;
}

int GpsdReadConfig(const char* path, lxtools::LxToolsCallbacks& callbacks, std::string* failure) {
    // Logs the line, copies it to `failure` if the caller passed one, and yields -1 so that an
    // error exit is a single return. On success `failure` is left untouched.
    auto fail = [failure](const std::string& line) {
        GpsHalLogError("%s", line.c_str());
        if (failure != nullptr) {
            *failure = line;
        }
        return -1;
    };
    HalPlatfConfig& config = HalPlatfConfig::Instance();
    HalCopyText(config.GpsConfigPath, sizeof(config.GpsConfigPath), path);
    TextFileReader reader;
    if (reader.ReadFile(platform::ResolvePath(path).c_str()) != 0) {
        return fail("Failed to read config file.\n");
    }
    lxtools::LxToolsConfig& engine = lxtools::LxToolsGetConfig();
    // Zero stands for "not named by the file" in the check after the parse. Without this reset,
    // values from an earlier read could hide a missing attribute.
    engine.rfType = 0;
    engine.freqPlan = 0;
    const lxtools::LxXmlHalTarget hal = HalPlatfXmlTarget();
    int unknown = 0;
    const int result = lxtools::LxXmlParseConfig(path, reader.Text(), reader.Length(), &hal,
                                                 &CountingKey, &unknown, &engine, callbacks);
    reader.Close();
    if (result != 0 || engine.rfType == 0 || engine.freqPlan == 0) {
        return fail("Failed to parse config file.\n");
    }
    // Reached only when the parse itself succeeded; two rejected keys, for example, give "There
    // are 2 unrecognized parameters".
    if (unknown != 0) {
        return fail("Failed to parse config file. There are " + std::to_string(unknown) +
                    " unrecognized parameters\n");
    }
    return 0;
}

}  // namespace velmora
