#include <gtest/gtest.h>

#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxPeSignal.h"
#include "engine/frame/LxRequest.h"
#include "engine/requests/LxReqSm.h"
#include "engine/requests/tests/AidingDoubles.h"

namespace {

void OnStart(LxRequest*, int32_t) {}

// Queries for the needed assistance whose host stops requests in its
// answer, as a SUPL session that ends on the answer stops every request it
// made, the answered query among them: whichever is answered first, no
// query is answered after its stop, and each ends once.
LxReqSm* g_sm = nullptr;
LxRequest* g_queries[2] = {nullptr, nullptr};
bool g_stopsItself = false;
int g_answers = 0;
int g_stops = 0;
void StopOnAnswer(LxRequest* request, const LxAsstStatus*) {
    ++g_answers;
    for (LxRequest*& query : g_queries) {
        if (query != nullptr && (query != request || g_stopsItself)) {
            LxRequest* stopped = query;
            query = nullptr;
            g_sm->StopRequest(stopped);
        }
    }
}
void OnQueryStop(LxRequest*, int32_t) {
    ++g_stops;
}

void AnswerTwoQueries() {
    ClockHost host;
    LxHsmEventPump pump;
    LxSettings settings;
    FakePosEng links;
    RecordingMeasEng me;
    FakeAidingLinks aidLinks;
    FakePpsLinks ppsLinks;
    LxPeReqSmAiding aiding(&settings, &aidLinks, &me);
    LxPePpsAid pps(&ppsLinks, &me);
    EnableConstellations(settings, true, false, false, false);
    aidLinks.almSvs = {4, 9};
    aidLinks.measured = SetOf({9});
    aidLinks.hostCallback = true;
    ppsLinks.pps = &pps;
    LxReqSm sm(127, &pump, &settings, &links, &me, nullptr, nullptr, LxReqSmConfig(), 0);
    sm.SetAiding(&aiding, &pps);
    g_sm = &sm;
    g_answers = 0;
    g_stops = 0;
    for (LxRequest*& query : g_queries) {
        query = LxRequest::MakeAsstStatReq(OnStart, StopOnAnswer, nullptr, 0);
        ASSERT_NE(query, nullptr);
        query->SetOnStop(&OnQueryStop);
        sm.StartRequest(query);
    }
    sm.Queue().PostFifo(ME2PE_ME_IS_ON, 0);
    pump.Run(nullptr, nullptr);
    ASSERT_STREQ(sm.StateName(), "processing");
    aidLinks.hubNeeds = 0xF;
    sm.NewMeasurement(0);
    EXPECT_EQ(g_answers, 1) << "a query was answered after its stop";
    EXPECT_EQ(g_stops, 2) << "each query ends once";
    g_sm = nullptr;
}

// The sanitizer build catches the answered query's handler written to after
// its own stop released it.
TEST(LxReqSm, queries_stopped_in_an_answer_are_not_answered_after_their_stop) {
    for (const bool stopsItself : {false, true}) {
        SCOPED_TRACE(stopsItself ? "the answer stops its own query too" : "the other query");
        g_stopsItself = stopsItself;
        AnswerTwoQueries();
    }
}

}  // namespace
