/*
 * Holds the SUPL settings as one copyable Values record, filled from key and value texts.
 * SetCfgValue finds the field for a key, converts the text and stores it; for capabilities,
 * versions and the hash it then calls Reapply, which tells the installed hook what to take again.
 * SaveConfigState and RestoreConfigState put a whole copy of the record aside and bring it back.
 * The hook receives bits and no values, so a field has to be stored before Reapply is called.
 */
#include "gpsd/SuplConfig.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "gpsd/GpsHalLog.h"

namespace velmora {
namespace {

// The match is exact: "True", "1" and "yes" all count as false.
bool IsTrue(const char* value) {
    return strcmp(value, "true") == 0;
}

// The decimal prefix of the text; no number gives 0.
int32_t DecimalPrefix(const char* value) {
    return static_cast<int32_t>(strtol(value, nullptr, 10));
}

// 32 hexadecimal digits into four words; false for any other text.
bool ParseRtiKey(const char* value, uint32_t words[4]) {
    // The whole text is checked before a word is written, so a refused key leaves the words as
    // they were. The length test also rules out a valid prefix followed by more text.
    if (strlen(value) != 32 || strspn(value, "0123456789abcdefABCDEF") != 32) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        // Eight digits and a terminating zero, without which strtoul would read on past the group.
        char digits[9];
        memcpy(digits, value + 8 * i, 8);
        digits[8] = '\0';
        words[i] = static_cast<uint32_t>(strtoul(digits, nullptr, 16));
    }
    return true;
}

// The keys are in seconds and the fields in milliseconds: "10" gives 10000, the default of the
// three timers.
uint32_t SecondsToMs(const char* value) {
    return static_cast<uint32_t>(strtoul(value, nullptr, 10)) * 1000u;
}

}  // namespace

SuplConfig::SuplConfig() {
    Reset();
}

SuplConfig& SuplConfig::Instance() {
    // Built on the first call; the constructor runs Reset, so a caller finds the defaults in
    // place.
    static SuplConfig config;
    return config;
}

void SuplConfig::Reset() {
    values = Values{};
    // Must follow the assignment above, which empties rtiConfig. The hook is neither cleared nor
    // called by a reset.
    HalCopyText(values.rtiConfig, sizeof(values.rtiConfig), kDefaultRtiConfig);
    saved_.reset();
}

// The result has three states and must not be tested as a bool: "false" gives 2, which is
// non-zero.
int32_t SuplConfig::ParseCapValue(const char* text) {
    if (strcmp(text, "default") == 0) {
        return kCapDefault;
    }
    if (strcmp(text, "true") == 0) {
        return kCapForceOn;
    }
    if (strcmp(text, "false") == 0) {
        return kCapForceOff;
    }
    GpsHalPlatfLog(kGpsHalLogLevelError, "Unsupported supl cap value: '%s'\n", text);
    return kCapDefault;
}

void SuplConfig::Reapply(uint32_t what) const {
    // Until a hook is installed, a change just waits in values.
    if (reapply_ != nullptr) {
        reapply_(what);
    }
}

// The return tells whether the key is known, not whether its value was good: a refused rti-key or
// capability text still gives 0. With -1 nothing has been changed. Key and value must both be
// non-null, as they go straight to strcmp.
int SuplConfig::SetCfgValue(const char* key, const char* value) {
    Values& v = values;
    if (strcmp(key, "acSuplServer") == 0) {
        HalCopyText(v.acSuplServer, sizeof(v.acSuplServer), value);
    } else if (strcmp(key, "SuplPort") == 0) {
        v.SuplPort = DecimalPrefix(value);
    } else if (strcmp(key, "SuplForOperatorProfile") == 0) {
        v.SuplForOperatorProfile = IsTrue(value);
    } else if (strcmp(key, "arp-supl-enable") == 0) {
        v.arpSuplEnable = IsTrue(value);
    } else if (strcmp(key, "arp-supl-interface-device") == 0) {
        HalCopyText(v.arpSuplInterfaceDevice, sizeof(v.arpSuplInterfaceDevice), value);
    } else if (strcmp(key, "arp-supl-disable-device") == 0) {
        // This key takes "on" as well as "true"; the other switches take "true" alone.
        v.arpSuplDisableDevice = IsTrue(value) || strcmp(value, "on") == 0;
    } else if (strcmp(key, "arp-supl-cap-msb") == 0) {
        v.arpSuplCapMsb = ParseCapValue(value);
        // The three capability keys report the same bit, so the hook cannot tell from it which one
        // changed.
        Reapply(kReapplyCapabilities);
    } else if (strcmp(key, "arp-supl-cap-msa") == 0) {
        v.arpSuplCapMsa = ParseCapValue(value);
        Reapply(kReapplyCapabilities);
    } else if (strcmp(key, "arp-supl-cap-ecid") == 0) {
        v.arpSuplCapEcid = ParseCapValue(value);
        Reapply(kReapplyCapabilities);
    } else if (strcmp(key, "enhanced-assisted") == 0) {
        v.enhancedAssisted = IsTrue(value);
    } else if (strcmp(key, "prefer-coarse-time") == 0) {
        v.preferCoarseTime = IsTrue(value);
    } else if (strcmp(key, "rti-config") == 0) {
        // Stored as one text, in the "host[:port]/path" form that
        // LxRtiStatusDownloader::ParseRtiConfig splits; its form is not checked here.
        HalCopyText(v.rtiConfig, sizeof(v.rtiConfig), value);
    } else if (strcmp(key, "RtiEnable") == 0) {
        v.RtiEnable = IsTrue(value);
    } else if (strcmp(key, "rti-key") == 0) {
        // The key itself is never logged.
        v.rtiKeySet = ParseRtiKey(value, v.rtiKey);
        // After a refused text rtiKey still holds the earlier words, so rtiKeySet has to be
        // checked before they are used.
        if (!v.rtiKeySet) {
            GpsHalPlatfLog(kGpsHalLogLevelError, "rti-key must be 32 hexadecimal digits\n");
        }
    } else if (strcmp(key, "SuplUT1Seconds") == 0) {
        v.SuplUT1Ms = SecondsToMs(value);
    } else if (strcmp(key, "SuplUT2Seconds") == 0) {
        v.SuplUT2Ms = SecondsToMs(value);
    } else if (strcmp(key, "SuplUT3Seconds") == 0) {
        v.SuplUT3Ms = SecondsToMs(value);
    } else if (strcmp(key, "SuplFixedMNC") == 0) {
        v.SuplFixedMNC = DecimalPrefix(value);
    } else if (strcmp(key, "SuplFixedMCC") == 0) {
        v.SuplFixedMCC = DecimalPrefix(value);
    } else if (strcmp(key, "SuplFixedLAC") == 0) {
        v.SuplFixedLAC = DecimalPrefix(value);
    } else if (strcmp(key, "SuplFixedCellID") == 0) {
        v.SuplFixedCellID = DecimalPrefix(value);
    } else if (strcmp(key, "SuplLogEnable") == 0) {
        v.SuplLogEnable = IsTrue(value);
    } else if (strcmp(key, "SuplVersion") == 0) {
        v.SuplVersion = DecimalPrefix(value);
        Reapply(kReapplyVersions);
    } else if (strcmp(key, "SuplMinorVersion") == 0) {
        v.SuplMinorVersion = DecimalPrefix(value);
        Reapply(kReapplyVersions);
    } else if (strcmp(key, "SuplHmacHash") == 0) {
        if (strcmp(value, "auto") == 0) {
            v.SuplHmacHash = LXSUPL_HASH_AUTO;
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "SuplConfig.hmacHash = LXSUPL_HASH_AUTO\n");
        } else if (strcmp(value, "SHA1") == 0) {
            v.SuplHmacHash = LXSUPL_HASH_SHA1;
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "SuplConfig.hmacHash = LXSUPL_HASH_SHA1\n");
        } else if (strcmp(value, "SHA256") == 0) {
            v.SuplHmacHash = LXSUPL_HASH_SHA256;
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "SuplConfig.hmacHash = LXSUPL_HASH_SHA256\n");
        } else {
            // An unsupported text selects AUTO and returns before the Reapply below, so the hook
            // is not called for it.
            v.SuplHmacHash = LXSUPL_HASH_AUTO;
            GpsHalPlatfLog(kGpsHalLogLevelError, "SuplConfig.hmacHash unsupported value: %s\n",
                           value);
            return 0;
        }
        Reapply(kReapplyHash);
    } else if (strcmp(key, "tlsEnable") == 0) {
        v.tlsEnable = IsTrue(value);
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "SuplConfig.bTLS = %d\n", v.tlsEnable ? 1 : 0);
    } else if (strcmp(key, "tlsCertPath") == 0) {
        HalCopyText(v.tlsCertPath, sizeof(v.tlsCertPath), value);
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "SuplConfig.tlsCertPath = %s\n", v.tlsCertPath);
    } else if (strcmp(key, "tlsStopForInvPath") == 0) {
        v.tlsStopForInvPath = IsTrue(value);
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "SuplConfig.bTlsStopForInvPath = %d\n",
                       v.tlsStopForInvPath ? 1 : 0);
    } else if (strcmp(key, "arp-supl-ssl-method") == 0) {
        if (strcmp(value, "SSLv3") == 0) {
            v.sslMethod = kSslV3;
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "SuplConfig.m_eSSLMethod = SSLv3(%d)\n", kSslV3);
        } else if (strcmp(value, "SSLv23") == 0) {
            v.sslMethod = kSslV23;
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "SuplConfig.m_eSSLMethod = SSLv23(%d)\n", kSslV23);
        } else {
            // Any text other than the two above selects TLSv1, with no error logged.
            v.sslMethod = kSslTlsV1;
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "SuplConfig.m_eSSLMethod = TLSv1(%d)\n",
                           kSslTlsV1);
        }
    } else if (strcmp(key, "arp-supl-ssl-verify") == 0) {
        if (strcmp(value, "none") == 0) {
            v.sslVerify = kSslVerifyNone;
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "SuplConfig.m_nSSLVerifyMode = SSL_VERIFY_NONE\n");
        } else {
            // Verification is turned off by the exact text "none"; a misspelt value keeps the peer
            // check on.
            v.sslVerify = kSslVerifyPeer;
            GpsHalPlatfLog(kGpsHalLogLevelDebug, "SuplConfig.m_nSSLVerifyMode = SSL_VERIFY_PEER\n");
        }
    } else {
        return -1;
    }
    return 0;
}

void SuplConfig::SaveConfigState() {
    // Keeping the first snapshot lets saves nest around one original: save at port 7275, set 7276,
    // save again, and the restore brings back 7275.
    if (saved_ != nullptr) {
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "SuplConfig::SaveConfigState()\n");
    // With nothrow a failed allocation gives null instead of an exception. The daemon runs on
    // without a snapshot, and a later restore does nothing.
    saved_.reset(new (std::nothrow) Values(values));
    if (saved_ == nullptr) {
        GpsHalPlatfLog(kGpsHalLogLevelError,
                       "Couldn't allocate %u bytes to save the state of SuplConfig.\n",
                       static_cast<unsigned>(sizeof(Values)));
    }
}

void SuplConfig::RestoreConfigState() {
    if (saved_ == nullptr) {
        return;
    }
    // Assigning into the existing record keeps its fields at their addresses, so pointers held to
    // the capability fields stay valid.
    values = *saved_;
    saved_.reset();
    // Any field may differ from the snapshot, so all three bits are sent (1 | 2 | 4 = 7). The
    // snapshot is dropped first, so the hook already sees HasSavedState() as false.
    Reapply(kReapplyCapabilities | kReapplyVersions | kReapplyHash);
}

}  // namespace velmora
