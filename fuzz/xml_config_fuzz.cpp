// The daemon's configuration file as it reads it at start (hal and lxl
// values, keys) and as the job runner loads a job from it.
#include <cstddef>
#include <cstdint>

#include "gpsd/tools/LxBrmJob.h"
#include "gpsd/tools/XmlParser.h"
#include "gpsd/tools/tests/ToolsTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    {
        lxtools::testing::FakeHal hal;
        lxtools::LxToolsConfig config;
        lxtools::testing::RecordingCallbacks callbacks;
        lxtools::LxXmlSetConsole(nullptr);
        lxtools::LxXmlParseConfig(
            "fuzz.xml", text, size, &hal.target, [](void*, const char*, const char*) { return 0; },
            nullptr, &config, callbacks);
    }
    {
        lxtools::LxBrmJobRecord record;
        lxtools::LxBrmJob job(record);
        lxtools::testing::RecordingCallbacks callbacks;
        lxtools::LxXmlLoadJob("fuzz.xml", text, size, "coldstart", &job, callbacks);
    }
    return 0;
}
