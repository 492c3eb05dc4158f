/*
 * Takes the non-volatile store through whole engine lives, with one file in a temporary directory
 * as the only thing passed from one to the next. NvFixture owns the file and points g_store at its
 * FileStore, which the read and write callbacks use. An EngineRun wires the record owners to an
 * LxNvMem: Fill gives them content, Write sends it out through OnNvWrite, and StartRead in a later
 * run brings it back through OnNvRead. Several tests change the file between two runs, then look
 * at the owners, the log and the count of writes.
 */
#include "engine/assistance/LxNvMem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeGlnSvStatusMgr.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/assistance/tests/EphTestSupport.h"
#include "engine/frame/LxPeCallbacks.h"
#include "engine/frame/SysLogEntry.h"
#include "testsupport/TempDir.h"

namespace {

// The host's file adapter: the store is one file, written line by line and
// read back in pieces of 128 bytes.
struct FileStore {
    std::string path;
    // Both masks go to SetDataToIgnore before any byte is fed. For ephemerides the tests use 0x2
    // to skip them at reading but keep them stored, and 0x20000, the same bit 16 places higher, to
    // read them but drop them at the next write.
    uint32_t ignore = 0;
    uint32_t clear = 0;
    int writes = 0;
    std::string pending;
};
// The callbacks are plain functions and the engine pointer is null here, so they reach the store
// through this global. Only one NvFixture can therefore be in use at a time.
FileStore* g_store = nullptr;

void OnNvRead(LxEngine*, LxNvStorageReader* reader) {
    if (g_store->ignore != 0) {
        reader->SetDataToIgnore(g_store->ignore, false);
    }
    if (g_store->clear != 0) {
        reader->SetDataToIgnore(g_store->clear, false);
    }
    std::ifstream in(g_store->path, std::ios::binary);
    char piece[128];
    // The last read usually comes up short and fails, yet its bytes count: 300 bytes go out as
    // 128, 128 and 44. The pieces cut lines anywhere, so the reader has to join them. A missing
    // file feeds nothing.
    while (in.read(piece, sizeof(piece)) || in.gcount() > 0) {
        reader->FeedBytes(reinterpret_cast<const uint8_t*>(piece),
                          static_cast<int32_t>(in.gcount()));
    }
}

void OnNvWrite(LxEngine*, uint32_t phase, const uint8_t* bytes, uint32_t length) {
    if (phase == LX_NV_STG_FIRST) {
        g_store->pending.clear();
    } else if (phase == LX_NV_STG_IN_PROGRESS && bytes != nullptr) {
        g_store->pending.append(reinterpret_cast<const char*>(bytes), length);
    } else if (phase == LX_NV_STG_LAST) {
        // The file is replaced only in the last phase, so a write that stops halfway leaves the
        // old contents, and the next first phase drops what had been gathered.
        std::ofstream(g_store->path, std::ios::binary | std::ios::trunc) << g_store->pending;
        ++g_store->writes;
    }
}

// The measurement manager's records as the store sees them.
class FakeMsmtRecords : public LxNvMsmtRecords {
  public:
    // Only the type is noted, so a run that restores the store must end with 48 and 52 in read, in
    // the order they were written.
    void ReadNvRecord(SysLogEntry& entry) override { read.push_back(entry.GetType()); }
    void WriteNvRecords(LxSlogSink* destination) override {
        for (uint32_t type : {48u, 52u}) {
            SysLogEntry entry;
            entry.Open(type, 1);
            entry.PutF64(1.5);
            entry.Write(destination);
        }
    }
    std::vector<uint32_t> read;
};

// One engine run: the record owners and the store over the file.
struct EngineRun {
    // Links the parts by raw pointer and does not read the store, so a test can prepare the file
    // and masks before it calls StartRead. With timeKnown false the clock is left unset.
    explicit EngineRun(bool timeKnown = true) {
        if (timeKnown) {
            broadcast::SetTimeAtToe(time);
        }
        LxPeAsstMgrLinks hubLinks;
        hubLinks.kf = &kf;
        hubLinks.health = &health;
        hubLinks.xeo = &xeo;
        hubLinks.clkCal = &clk;
        hub = std::make_unique<LxPeAsstMgr>(&time, hubLinks);
        LxEngineCreateCallbacks host;
        host.onNvStgRead = OnNvRead;
        host.onNvStgWrite = OnNvWrite;
        callbacks = std::make_unique<LxPeCallbacks>(nullptr, host);
        LxNvMemLinks links;
        links.time = &time;
        links.hub = hub.get();
        links.xeo = &xeo;
        links.clkCal = &clk;
        links.icBias = &icBias;
        links.health = &health;
        links.integrity = &rti;
        links.msmt = &msmt;
        links.storage = callbacks.get();
        nv = std::make_unique<LxNvMem>(links);
    }
    // Gives every record owner something to keep.
    void Fill() {
        for (uint8_t prn : {3, 6}) {
            // The ephemerides enter as stored records, by way of the hub's dispatch; both carry
            // the data of kPrn3, each under its own PRN.
            hub->NvDispatch(*Record30Entry(0, PackedBroadcast(broadcast::kPrn3, prn)));
        }
        hub->GetPosMgr().SetPos({48.1, 11.6, 520.0, 30.0, 40.0}, LxPeAsstPosMgr::FROM_AGPS,
                                LxPeAsstPosMgr::STATIC, nullptr, nullptr, false);
        // An offset of 1.2e-7 is 120 parts per billion, the figure the restoring test expects from
        // GetOffsetPpb.
        hub->GetOscMgr().SetOscOff(1.2e-7, 5e-8, 0);
        LxGpsAlmRaw alm;
        alm.prn = 4;  // PRN index: PRN 5
        alm.e = 20000;
        alm.toa = 84;
        alm.sqrtA = 10554000;
        alm.week = broadcast::kWeek;
        EXPECT_EQ(hub->GetAlmMgr().SetAsstAlmGps(alm), 1);
        const int8_t iono[8] = {16, -1, -64, 2, 104, -2, 3, -5};
        hub->GetIonoMgr().SetFromHost(iono);
        LxUtcModelParams utc;
        utc.A0 = 99;
        utc.deltaTls = 18;
        utc.WNt = 142;
        hub->GetUtcMgr().SetAsstUtc(utc, nullptr);
        const uint8_t digest[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        xeo.SetFileDigest(digest);
        xeo.SetSvBad(0, 7, 0);
        LxPeClkCalibration cal;
        cal.constellation = 0;
        cal.number = 5;
        cal.tocS = broadcast::kToeS;
        cal.week = broadcast::kWeek;
        cal.af0 = 77;
        clk.SetCalibration(cal);
        icBias.Update(3, 1, 2.5, 0.25);
        const uint32_t rtiWords[8] = {0x10, 0, 0, 0, 0x10, 0, 0, 0};  // GPS 5 listed bad
        rti.SetRti(rtiWords);
    }
    // IsNotMember gives 0 for a member, hence the comparison with 0.
    bool HasEph(uint32_t prn) { return hub->GetGpsEphMgr().GetHaveSet().IsNotMember(prn) == 0; }

    // Members are destroyed from the last to the first, so nv, callbacks and hub go before the
    // owners they point to. health has to stand before rti, and time before clk, because each is
    // built with the other's address.
    LxPeTimeManager time;
    FakeKf kf;
    LxPeSvHealthMgr health{nullptr, 0};
    LxPeRtiRequestor rti{&health, nullptr};
    LxPeXeoMgr xeo;
    LxPeClkCalibrateMgr clk{&time, LxPeClkCalibrateMgr::kFeatureBit};
    GlnsIcBiasMgr icBias;
    FakeMsmtRecords msmt;
    std::unique_ptr<LxPeAsstMgr> hub;
    std::unique_ptr<LxPeCallbacks> callbacks;
    std::unique_ptr<LxNvMem> nv;
};

struct NvFixture {
    NvFixture() {
        store.path = dir.Sub("nvram.txt");
        g_store = &store;
    }
    ~NvFixture() { g_store = nullptr; }
    // Gives the lines without their ends, be they LF or CRLF, so that a test can join them again
    // with the ends it wants.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(dir.ReadFile("nvram.txt"));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
        }
        return lines;
    }
    // Returns the health state the filled run held for GPS 5.
    uint8_t WriteFilled() {
        // This run ends with the function, so the file alone carries its data to the next one.
        EngineRun first;
        first.Fill();
        first.nv->Write();
        return first.health.GetState(0, 5);
    }
    // One log serves all runs of a test, so a message that must not appear is ruled out for the
    // writing run as well.
    RecordingEngine engine;
    testsupport::TempDir dir;
    FileStore store;
};

std::string Hex(const uint8_t* bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        out += two;
    }
    return out;
}

TEST(LxNvMem, a_written_store_restores_every_record_owner) {
    for (const char* lineEnd : {"\n", "\r\n"}) {
        NvFixture f;
        const uint8_t firstHealthState = f.WriteFilled();
        // The state must differ from that of a fresh manager, or the comparison after reading
        // would pass with nothing restored.
        ASSERT_NE(firstHealthState, LxPeSvHealthMgr(nullptr, 0).GetState(0, 5));
        ASSERT_EQ(f.store.writes, 1);
        // The same records are put back with CRLF ends. The digest must still verify, so line ends
        // cannot be part of it.
        if (std::string(lineEnd) != "\n") {
            std::string text;
            for (const std::string& line : f.Lines()) {
                text += line + lineEnd;
            }
            f.dir.WriteFile("nvram.txt", text);
        }
        EngineRun second;
        EXPECT_GT(second.nv->StartRead(), 0u);
        EXPECT_TRUE(second.nv->DigestVerified()) << lineEnd;
        EXPECT_TRUE(second.HasEph(3));
        EXPECT_TRUE(second.HasEph(6));
        LxPeAsstPosLla pos;
        EXPECT_NE(second.hub->GetPosMgr().GetPos(&pos), LxPeAsstPosMgr::INVALID);
        EXPECT_NEAR(pos.latDeg, 48.1, 1e-6);
        EXPECT_EQ(second.hub->GetOscMgr().GetOffsetPpb(), 120);
        LxGpsAlmRaw alm;
        EXPECT_EQ(second.hub->GetAlmMgr().GetAlm(4, &alm), 1);
        EXPECT_TRUE(second.hub->GetIonoMgr().IsValid());
        EXPECT_TRUE(second.hub->GetUtcMgr().IsValid());
        uint8_t digest[16] = {};
        EXPECT_EQ(second.xeo.GetFileDigest(digest, sizeof(digest)), 16u);
        EXPECT_EQ(digest[15], 16);
        EXPECT_TRUE(second.xeo.IsSvBad(0, 7));
        ASSERT_NE(second.clk.GetCalibration(0, 5), nullptr);
        EXPECT_EQ(second.clk.GetCalibration(0, 5)->af0, 77);
        EXPECT_TRUE(second.icBias.IsSet(3));
        EXPECT_EQ(second.health.GetState(0, 5), firstHealthState) << lineEnd;
        EXPECT_LT(second.rti.GetAgeS(), LxPeRtiRequestor::kMaxAgeS) << lineEnd;
        EXPECT_EQ(second.msmt.read, (std::vector<uint32_t>{48, 52}));
        EXPECT_TRUE(f.engine.host.Logged("Read NVRAM Time("));
        EXPECT_FALSE(f.engine.host.Logged("NVRAM integrity error detected"));
        EXPECT_EQ(f.store.writes, 1) << "a sound store is not rewritten";
    }
}

// The end record's digest is the MD5 of the lines before it, each without its
// line feed, as the system's own md5sum computes it.
TEST(LxNvMem, the_end_record_carries_the_md5sum_of_the_lines_before_it) {
    NvFixture f;
    f.WriteFilled();
    const std::vector<std::string> lines = f.Lines();
    ASSERT_GT(lines.size(), 2u);
    std::string joined;
    // Stops before the last line, because the end record cannot be covered by the digest it
    // carries.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        joined += lines[i];
    }
    f.dir.WriteFile("joined", joined);
    FILE* pipe = popen(("md5sum " + f.dir.Sub("joined")).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char sum[33] = {};
    // md5sum prints the 32 hex digits first and the file name after them, which is left unread.
    // sum has one zeroed place more, so it stays terminated.
    ASSERT_EQ(std::fread(sum, 1, 32, pipe), 32u);
    pclose(pipe);
    LxSlogReader reader;
    SysLogEntry* end = reader.ParseLine(lines.back().c_str(), 1);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->GetType(), 45u);
    // One byte stands before the 16 bytes of the digest, which is why the comparison starts at
    // Payload() + 1.
    ASSERT_EQ(end->GetLength(), 17u);
    EXPECT_EQ(Hex(end->Payload() + 1, 16), std::string(sum));
}

TEST(LxNvMem, a_damaged_store_is_cleared_and_written_anew) {
    const struct {
        const char* what;
        bool dropEnd;
    } cases[] = {{"one changed character", false}, {"no end record", true}};
    for (const auto& c : cases) {
        NvFixture f;
        f.WriteFilled();
        std::vector<std::string> lines = f.Lines();
        if (c.dropEnd) {
            lines.pop_back();
        } else {
            // The middle line is an ordinary record, not the end record, and the swap gives a
            // different character whatever stood there before.
            std::string& line = lines[lines.size() / 2];
            line.back() = line.back() == 'A' ? 'B' : 'A';
        }
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        f.dir.WriteFile("nvram.txt", text);
        EngineRun second;
        second.nv->StartRead();
        EXPECT_TRUE(f.engine.host.Logged(" NVRAM integrity error detected")) << c.what;
        EXPECT_FALSE(second.HasEph(3)) << c.what;
        LxPeAsstPosLla pos;
        EXPECT_EQ(second.hub->GetPosMgr().GetPos(&pos), LxPeAsstPosMgr::INVALID) << c.what;
        EXPECT_FALSE(second.hub->GetIonoMgr().IsValid()) << c.what;
        // The filled run wrote once, and StartRead writes again when it finds the damage. The new
        // store has a matching end record, which the third run verifies.
        EXPECT_EQ(f.store.writes, 2) << c.what;
        EngineRun third;
        third.nv->StartRead();
        EXPECT_TRUE(third.nv->DigestVerified()) << c.what << ": the rewritten store is sound";
    }
}

// No run has written, so there is no file, nothing is fed and StartRead returns 0. Taking this for
// a damaged store would show as a log line and a write.
TEST(LxNvMem, an_empty_store_is_no_error) {
    NvFixture f;
    EngineRun run;
    EXPECT_EQ(run.nv->StartRead(), 0u);
    EXPECT_FALSE(f.engine.host.Logged("integrity error"));
    EXPECT_EQ(f.store.writes, 0);
}

TEST(LxNvMem, lines_after_the_end_record_are_only_logged) {
    NvFixture f;
    f.WriteFilled();
    const std::vector<std::string> lines = f.Lines();
    // The added line is a well-formed record, but it comes after the end record, so it does not
    // count towards the digest and causes no rewrite.
    f.dir.WriteFile("nvram.txt", f.dir.ReadFile("nvram.txt") + lines[1] + "\n");
    EngineRun second;
    second.nv->StartRead();
    EXPECT_TRUE(f.engine.host.Logged("NVRAM err " + lines[1]));
    EXPECT_TRUE(second.nv->DigestVerified());
    EXPECT_EQ(f.store.writes, 1);
}

// In the first row PRN 3 is not in the manager after StartRead, yet the records of both PRN 3 and
// PRN 6 are in the file after Write. In the second row PRN 3 is read as usual, but Write leaves no
// ephemeris behind. Write must also return the store to kIdle.
TEST(LxNvMem, ignored_ephemerides_survive_the_next_write_and_cleared_ones_do_not) {
    const struct {
        uint32_t ignore;
        uint32_t clear;
        bool readAtStart;
        bool stored;
    } cases[] = {{0x2, 0, false, true}, {0, 0x20000, true, false}};
    for (const auto& c : cases) {
        NvFixture f;
        f.WriteFilled();
        f.store.ignore = c.ignore;
        f.store.clear = c.clear;
        EngineRun second;
        second.nv->StartRead();
        EXPECT_EQ(second.HasEph(3), c.readAtStart) << c.ignore;
        second.nv->Write();
        EXPECT_EQ(Entries30(f.Lines()).size(), c.stored ? 2u : 0u) << c.ignore;
        EXPECT_EQ(second.nv->GetState(), LxNvMem::kIdle);
    }
}

TEST(LxNvMem, ephemerides_and_position_wait_for_a_known_time_at_start) {
    NvFixture f;
    f.WriteFilled();
    EngineRun second(false);
    second.nv->StartRead();
    // Without the chip's clock the stored time does not come back; the
    // almanac does not need it.
    ASSERT_FALSE(second.time.IsTimeKnown());
    EXPECT_FALSE(second.HasEph(3));
    EXPECT_TRUE(f.engine.host.Logged(" Skip reading eph (time not known)"));
    EXPECT_TRUE(f.engine.host.Logged(" Skip reading ref pos (time not known)"));
    LxPeAsstPosLla pos;
    EXPECT_EQ(second.hub->GetPosMgr().GetPos(&pos), LxPeAsstPosMgr::INVALID);
    LxGpsAlmRaw alm;
    EXPECT_EQ(second.hub->GetAlmMgr().GetAlm(4, &alm), 1);
}

TEST(LxNvMemHeaderRecord, every_version_reads_back_with_absent_fields_as_zero) {
    RecordingEngine engine;
    for (uint32_t version : {1u, 2u, 3u}) {
        LxNvMemHeaderRecord header;
        header.mask = 0x20002;
        header.state = 4;
        RecordingSink sink;
        ASSERT_GT(header.ToSlog(&sink, version), 0) << version;
        auto entry = ReadBack(sink.lines);
        ASSERT_NE(entry, nullptr);
        LxNvMemHeaderRecord read;
        EXPECT_EQ(read.FromSlog(*entry), 1) << version;
        EXPECT_EQ(read.mask, 0x20002u);
        // Version 3 alone carries the state, while the mask is in all three. An older record has
        // to leave the state at 0.
        EXPECT_EQ(read.state, version == 3 ? 4 : 0) << version;
    }
    LxNvMemHeaderRecord header;
    RecordingSink sink;
    EXPECT_EQ(header.ToSlog(&sink, 4), 0);
    // The engine collects panics for the whole test, so a count of one also shows that versions 1
    // to 3 raised none.
    EXPECT_EQ(engine.host.panics.size(), 1u) << "version 4 raises the assertion";
}

TEST(LxNvMem, a_long_line_keeps_only_its_tail_and_fails_to_decode) {
    NvFixture f;
    f.WriteFilled();
    const std::vector<std::string> lines = f.Lines();
    // 410 characters, which reach the reader in four pieces, stand in for the first record. The
    // other lines, the end record included, are unchanged, so the failure comes from this line
    // alone.
    std::string text = std::string(400, 'x') + lines[0].substr(0, 10) + "\n";
    for (size_t i = 1; i < lines.size(); ++i) {
        text += lines[i] + "\n";
    }
    f.dir.WriteFile("nvram.txt", text);
    EngineRun second;
    second.nv->StartRead();
    EXPECT_TRUE(f.engine.host.Logged(" NVRAM integrity error detected"));
}

}  // namespace
