#pragma once

#include <cstdint>
#include <memory>

#include "gpsd/HalCfgValue.h"

namespace velmora {

// The key the maker's integrity-status server enciphers its file with.
inline constexpr uint32_t kRtiKey[4] = {0x5A3C96E1, 0x0F7B24D8, 0xC41E8B67, 0x92D5307A};

// The SUPL client's configuration inside the daemon: SLP address, protocol
// options, capability overrides, session timers, a fixed test cell, TLS and
// integrity-status download options. The daemon's configuration offers every
// key that it does not own itself to SetCfgValue.
class SuplConfig {
  public:
    static constexpr uint32_t kServerSize = 128;
    static constexpr uint32_t kInterfaceSize = 16;
    static constexpr uint32_t kPathSize = 256;
    static constexpr uint32_t kSetIdBytes = 1004;

    // Capability overrides.
    static constexpr int32_t kCapDefault = 0;
    static constexpr int32_t kCapForceOn = 1;
    static constexpr int32_t kCapForceOff = 2;

    enum HmacHash : int32_t { LXSUPL_HASH_AUTO = 0, LXSUPL_HASH_SHA1 = 1, LXSUPL_HASH_SHA256 = 2 };
    static constexpr int32_t kSslTlsV1 = 0;
    static constexpr int32_t kSslV3 = 3;
    static constexpr int32_t kSslV23 = 4;
    static constexpr int32_t kSslVerifyNone = 0;
    static constexpr int32_t kSslVerifyPeer = 1;

    // What a changed key asks the running engine to take again.
    static constexpr uint32_t kReapplyCapabilities = 1;
    static constexpr uint32_t kReapplyVersions = 2;
    static constexpr uint32_t kReapplyHash = 4;
    using ReapplyHook = void (*)(uint32_t what);

    // The record's values. Copied whole by the save and the restore.
    struct Values {
        char acSuplServer[kServerSize] = "";
        int32_t SuplPort = 7275;
        bool SuplForOperatorProfile = false;
        bool arpSuplEnable = false;
        char arpSuplInterfaceDevice[kInterfaceSize] = "";
        bool arpSuplDisableDevice = true;
        // The platform key table points at these three.
        HalCfgValue<int32_t> arpSuplCapMsb{kCapDefault};
        HalCfgValue<int32_t> arpSuplCapMsa{kCapDefault};
        HalCfgValue<int32_t> arpSuplCapEcid{kCapDefault};
        bool enhancedAssisted = false;
        bool preferCoarseTime = false;
        char rtiConfig[kPathSize] = "";
        bool RtiEnable = true;
        // The integrity-status key: the daemon's own (kRtiKey), unless the
        // configuration gives another as "rti-key" (32 hexadecimal digits,
        // four words, each written most significant digit first).
        bool rtiKeySet = true;
        uint32_t rtiKey[4] = {kRtiKey[0], kRtiKey[1], kRtiKey[2], kRtiKey[3]};
        uint32_t SuplUT1Ms = 10000;
        uint32_t SuplUT2Ms = 10000;
        uint32_t SuplUT3Ms = 10000;
        int32_t SuplFixedCellID = 0;
        int32_t SuplFixedMNC = 0;
        int32_t SuplFixedMCC = 0;
        int32_t SuplFixedLAC = 0;
        bool SuplLogEnable = false;
        int32_t SuplVersion = -1;
        int32_t SuplMinorVersion = 0;
        int32_t SuplHmacHash = LXSUPL_HASH_AUTO;
        bool tlsEnable = true;
        char tlsCertPath[kPathSize] = "";
        bool tlsStopForInvPath = false;
        int32_t sslMethod = kSslTlsV1;
        int32_t sslVerify = kSslVerifyPeer;
        // The SET identity as the framework last gave it: kind, then bytes.
        uint32_t setIdKind = 0;
        uint8_t setId[kSetIdBytes] = {};
    };

    // The maker's integrity-status server and file, unless the
    // configuration names another.
    static constexpr const char* kDefaultRtiConfig = "rti.velmora-gnss.example/rtistatus.dat";

    static SuplConfig& Instance();

    // 0 when the key is one of the SUPL keys (matched exactly), -1 otherwise.
    int SetCfgValue(const char* key, const char* value);
    // "default" 0, "true" 1, "false" 2; anything else is logged and gives 0.
    static int32_t ParseCapValue(const char* text);

    // At most one snapshot at a time; a second save keeps the first.
    void SaveConfigState();
    void RestoreConfigState();
    bool HasSavedState() const { return saved_ != nullptr; }

    // The SUPL adapter installs this once an engine exists.
    void SetReapplyHook(ReapplyHook hook) { reapply_ = hook; }
    // Start-up and tests: defaults again, no snapshot.
    void Reset();

    Values values;

  private:
    SuplConfig();
    void Reapply(uint32_t what) const;

    std::unique_ptr<Values> saved_;
    ReapplyHook reapply_ = nullptr;
};

}  // namespace velmora
