#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "location_service/library/databases/LbsXxtea.h"

// The library's own settings, filled from a text of name=value lines.
class LbsConfig {
  public:
    enum class ValueKind : uint8_t { kInteger, kKey };

    // One row of a parser table. Integer values are limited to
    // [minimum, maximum]; a key value is 32 hexadecimal digits.
    struct Entry {
        const char* name;
        ValueKind kind;
        int32_t minimum;
        int32_t maximum;
        int32_t LbsConfig::*field;
        LbsDbKey LbsConfig::*keyField = nullptr;
    };

    // The library's table, in the parser's order of matching.
    static const Entry kTable[];
    static const size_t kTableSize;

    // The database key used until the text names another (DbKey=<32 hex
    // digits>, the 16 key bytes in order). These words are the bytes
    // 4c 62 73 44 62 4b 65 79 7a 31 96 e4 05 c8 3b d2.
    static constexpr LbsDbKey kDefaultDbKey{{0x4473624cu, 0x79654b62u, 0xe496317au, 0xd23bc805u}};

    // The key of the location server's message bodies until the text names
    // another (MsgKey=<32 hex digits>). These words are the bytes
    // 4c 62 73 31 4d 73 67 4b 3e a1 07 5c 92 d4 68 f0.
    static constexpr LbsDbKey kDefaultMsgKey{{0x3173624cu, 0x4b67734du, 0x5c07a13eu, 0xf068d492u}};

    LbsConfig();
    virtual ~LbsConfig();

    virtual int32_t ConnectionTimeoutSeconds() const { return -1; }
    virtual int32_t ResponseTimeoutSeconds() const { return 60; }
    virtual int32_t ConnectionRetries() const { return 1; }
    virtual int32_t ConnectionDelaySeconds() const { return 10; }
    virtual int32_t PeriodicWlanWaitSeconds() const { return 5; }
    virtual int32_t UploadsAllowed() const { return m_DisableDbUpload == 0 ? 1 : 0; }
    virtual int32_t GetLbsMode() const { return m_LbsMode; }
    virtual int32_t MaxUploadedLearnedAps() const { return 0; }

    // Parses a text against a table; null text or table is only logged.
    void Parse(const char* text, const Entry* table, size_t tableSize);
    // The library's check after parsing.
    void Check();
    // Parse with the library's table, then Check.
    void Load(const char* text);

    const LbsDbKey& GetDbKey() const { return m_dbKey; }
    const LbsDbKey& GetMsgKey() const { return m_msgKey; }

    std::array<uint8_t, 16> m_setFlags;
    std::array<uint8_t, 3> m_clearFlags;
    int32_t m_MinCheckpointDistance = 200;
    int32_t m_MinDbSyncDelay = 120;
    int32_t m_MaxPositionTTL = 10000;
    int32_t m_DisableDbUpload = 0;
    int32_t m_LbsMode = 0;
    int32_t m_RilLearnedDbSizeKb = 32;
    int32_t m_RilDownloadedDbSizeKb = 32;
    int32_t m_WlanLearnedDbSizeKb = 64;
    int32_t m_WlanDownloadedDbSizeKb = 32;

  private:
    void ParseLine(const char* line, size_t length, const Entry* table, size_t tableSize);
    void CheckDownloadedSize(int32_t& value, const char* name);

    LbsDbKey m_dbKey = kDefaultDbKey;
    LbsDbKey m_msgKey = kDefaultMsgKey;
};
