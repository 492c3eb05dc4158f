#pragma once

#include <cstddef>
#include <cstdint>

#include "gpsd/tools/XmlParser.h"

namespace lxtools {

// The `lxl` element's attribute table.
const LxXmlName* LxToolsLxlTable(size_t* count);

// Reads the `lxl` attributes into the block (none: the values are checked
// and dropped).
class LxToolsLxlHandler : public ILxXmlAttributes {
  public:
    explicit LxToolsLxlHandler(LxToolsConfig* config) : config_(config) {}
    int Attribute(TSynLevel& parser, int id, const char* name, const char* value) override;
    // Additional words: the ignore/delete and assistance-ignore flag names.
    int Additional(TSynLevel& parser, const char* name, const char* value) override;

  private:
    LxToolsConfig* config_;
};

// Name lookups of the `lxl` values; the unknown name gives the value said.
uint32_t LxToolsRfTypeOfName(const char* name);      // 0 unknown
uint32_t LxToolsFreqPlanOfName(const char* name);    // 0 unknown
uint32_t LxToolsLogPriMaskOfName(const char* name);  // unknown: priority 7
uint32_t LxToolsLogFacMaskOf(const char* list);      // empty: 5; no known name: 0
uint32_t LxToolsPsfOf(const char* list);             // empty: 0
uint32_t LxToolsRfAttOfName(const char* name);       // unknown: 0

}  // namespace lxtools
