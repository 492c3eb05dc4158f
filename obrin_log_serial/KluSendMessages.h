#pragma once

#include <cstdint>

// The OS log messages that open, close and flush the modem's log channel and
// tell it the host time, each one generation-1 record with time 0.
class KluSendMessages {
public:
    static constexpr uint32_t kHostTimeBodySize = 16;

    KluSendMessages() { SetOpenChannelId(0); }
    virtual ~KluSendMessages() = default;

    virtual bool SendMsg(uint32_t processor, const uint8_t* data, uint32_t length) = 0;

    // 0 becomes the default 53; returns the id in effect.
    uint32_t SetOpenChannelId(uint32_t id);
    static uint32_t EffectiveOpenChannelId(uint32_t id);

    void SendOpenChannel();
    void SendCloseChannel();
    void SendFlushBuffer();
    void SendHostTime();

    // The host time record's 16 body bytes for a given instant.
    static void EncodeHostTimeBody(uint8_t* body, uint64_t us_since_epoch,
                                   uint64_t us_since_midnight);

    uint32_t m_openChannelId = 0;
    uint32_t m_closeChannelId = 0;
    uint32_t m_flushId = 0;
    uint32_t m_hostTimeId = 0;

private:
    void SendEmptyToBoth(uint32_t id);
};
