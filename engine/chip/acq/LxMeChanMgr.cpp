/*
 * Hands out channels from three class sets and one shared free set: Reserve takes a channel out of
 * free_ and Release puts it back. PickChannel chooses among the candidates by satellite kind, and
 * NiceToMove and Confirm apply the same low/high split to a satellite that already holds a
 * channel. UpdateNumChannels replaces the sets with those of the chip configuration and forgets
 * every reservation, so it belongs before channels are handed out. Steering stays off until it has
 * seen one of two chip revisions.
 */
#include "engine/chip/acq/LxMeChanMgr.h"

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeChipDefs.h"

namespace {

constexpr uint8_t kZone = 127;
constexpr uint8_t kKeepAliveZone = 126;
constexpr uint8_t kUpdateZone = 159;
constexpr uint8_t kDefaultHighestChannel = 8;

// Low channels first, then the high channels of the paired bank.
constexpr int16_t kPreference[18] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 11, 13, 15, 17};

uint8_t g_highestChannel = kDefaultHighestChannel;

// Both forms mean no satellite: -1, and 255, which is -1 narrowed to uint8_t.
bool NoSatellite(int16_t svId) {
    return svId == 255 || svId == -1;
}

bool IsGpsLike(int16_t svId) {
    return (svId >= 1 && svId <= 32) || (svId >= 66 && svId <= 70);
}

// The guard keeps -1 from becoming 4294967295 in the cast.
bool IsMember(const LxSet& set, int16_t channel) {
    return channel >= 0 && set.IsNotMember(static_cast<uint32_t>(channel)) == 0;
}

}  // namespace

uint8_t lxme_GetHighestChannel() {
    return g_highestChannel;
}

void lxme_SetHighestChannel(uint8_t channel) {
    g_highestChannel = channel;
}

// Until UpdateNumChannels runs, class 2 is channels 0 to 7 (0xFF), class 1 is channel 8 (0x100)
// and class 4 is channels 9 to 11 (0xE00), all free.
LxMeChanMgr::LxMeChanMgr()
    : class1_(LxSet96::LxSet96Word0(0x100)),
      class4_(LxSet96::LxSet96Word0(0xE00)),
      class2_(LxSet96::LxSet96Word0(0xFF)) {
    free_ = LxSet96::Or(class1_, LxSet96::Or(class2_, class4_));
}

void LxMeChanMgr::Release(int16_t channel) {
    if (channel < 0 || channel >= 96) {
        lxme_Assert("lxme_chan_mgr", __LINE__);
        return;
    }
    free_.Add(static_cast<uint32_t>(channel));
    lxme_Log(kZone, "ChanMgr::Release(ch%hd) 0x%lX\n", channel,
             static_cast<unsigned long>(free_.GetWord(0)));
}

// Tries class 4, then class 2, then class 1, going on only while nothing was found. A class 2
// request skips channels that are also in class 1: with both masks 0x3FFFF, only a request that
// includes kClass1 gets a channel.
int16_t LxMeChanMgr::Reserve(uint32_t classFlags, int16_t svId) {
    LxSet96 candidates;
    if ((classFlags & kClass4) != 0) {
        candidates =
            LxSet96::And(LxSet96::And(class4_, LxSet96::Not(LxSet96::Or(class1_, class2_))), free_);
    }
    if (candidates.IsEmpty() && (classFlags & kClass2) != 0) {
        candidates = LxSet96::And(LxSet96::And(class2_, LxSet96::Not(class1_)), free_);
    }
    if (candidates.IsEmpty() && (classFlags & kClass1) != 0) {
        candidates = LxSet96::And(class1_, free_);
    }
    candidates.Intersect(free_);
    if (candidates.IsEmpty()) {
        return -1;
    }
    const int16_t channel = PickChannel(static_cast<int16_t>(candidates.First()), svId, candidates);
    lxme_Log(kZone, "ChanMgr::Reserve(sv%hd) ch%hd\n", svId, channel);
    free_.Remove(static_cast<uint32_t>(channel));
    // Confirm reads these flags back to ask for a replacement from the same classes, so it leaves
    // channels above 23 where they are.
    if (channel < static_cast<int16_t>(kFlagChannels)) {
        reservationFlags_[channel] = classFlags;
    }
    return channel;
}

int16_t LxMeChanMgr::PickChannel(int16_t first, int16_t svId, const LxSet& candidates) {
    if (enabled_ == 0 || NoSatellite(svId)) {
        return first;
    }
    if (IsGpsLike(svId)) {
        if (first <= kLastLowChannel) {
            return first;
        }
        // Reached when first is a high channel. The table prefers even high channels here: with
        // first 11 and candidates {11, 12} the result is 12.
        for (int16_t channel : kPreference) {
            if (channel < 32 && IsMember(candidates, channel)) {
                return channel;
            }
        }
        return first;
    }
    if (first > kLastLowChannel) {
        return first;
    }
    // Walks the table backwards, so odd high channels come first: candidates {3, 10, 13} give 13.
    for (int i = 17; i >= 0; --i) {
        if (kPreference[i] < 32 && IsMember(candidates, kPreference[i])) {
            return kPreference[i];
        }
    }
    return first;
}

int LxMeChanMgr::NiceToMove(int16_t svId, int16_t channel) {
    if (enabled_ == 0 || NoSatellite(svId) || moveInhibit_ != 0) {
        return 0;
    }
    const bool move = IsGpsLike(svId) ? channel > kLastLowChannel : channel <= kLastLowChannel;
    if (!move) {
        return 0;
    }
    lxme_Log(kZone, "ChanMgr::NiceToMove(sv%hd ch%u)\n", svId, static_cast<unsigned>(channel));
    return 1;
}

int16_t LxMeChanMgr::Confirm(int16_t svId, int16_t channel, bool queryOnly) {
    if (channel > 23 || channel < 0 || enabled_ == 0 || NoSatellite(svId)) {
        return channel;
    }
    if (NiceToMove(svId, channel) == 0) {
        return channel;
    }
    // The old channel is still reserved here, so it cannot be offered as its own replacement.
    const int16_t better = Reserve(reservationFlags_[channel], svId);
    if (better == -1) {
        return channel;
    }
    // A query gives the replacement straight back, so the channel it names is not reserved for the
    // caller.
    if (queryOnly) {
        Release(better);
        return NiceToMove(svId, better) == 1 ? channel : better;
    }
    if (NiceToMove(svId, better) == 0) {
        lxme_Log(kZone, "ChanMgr::Confirm(sv%hd) on ch%hd 0x%lX (was ch%hd)\n", svId, better,
                 static_cast<unsigned long>(free_.GetWord(0)), channel);
        Release(channel);
        return better;
    }
    Release(better);
    return channel;
}

int16_t LxMeChanMgr::ReserveSbasOnly() {
    lxme_Log(kZone, "LxMeChanMgr::SBAS only ch%u reserved! Not supporterd yet!\n",
             static_cast<unsigned>(sbasChannel_));
    return 0;
}

int LxMeChanMgr::KeepAlive(LxSet96& out) {
    if (enabled_ == 0) {
        return 0;
    }
    out.Clear();
    // Reserved means not in free_, so a channel outside both masks counts as reserved too.
    auto reserved = [this](int16_t channel) { return !IsMember(free_, channel); };
    if (reserved(12) || reserved(14) || reserved(16)) {
        out.Add(10);
    }
    if (reserved(13) || reserved(15) || reserved(17)) {
        out.Add(11);
    }
    lxme_Log(kKeepAliveZone, "ChanMgr::KeepAlive() 0x%lx (free 0x%lx)\n",
             static_cast<unsigned long>(out.GetWord(0)),
             static_cast<unsigned long>(free_.GetWord(0)));
    return 1;
}

void LxMeChanMgr::UpdateNumChannels(const LxMeAsicCfg& cfg) {
    lxme_Log(kUpdateZone, "ChanMgr::UpdateNumChannels() - Update to %d full channels\n",
             static_cast<int>(cfg.channelCount));
    class4_.Clear();
    class1_ = LxSet96::LxSet96Word0(cfg.GetSecondChannelMask());
    class2_ = LxSet96::LxSet96Word0(cfg.GetFirstChannelMask());
    free_ = LxSet96::Or(class1_, class2_);
    for (uint32_t& flags : reservationFlags_) {
        flags = 0;
    }
    // The configuration's channelCount must be evaluated by now: 18 channels make 17 the highest.
    lxme_SetHighestChannel(static_cast<uint8_t>(cfg.channelCount - 1));
    if (cfg.chipRevision == 0x2016F1F1u || cfg.chipRevision == 0x2017F1F1u) {
        enabled_ = 1;
    }
}

uint8_t LxMeChanMgr::GetNumFree() const {
    return free_.Count();
}
