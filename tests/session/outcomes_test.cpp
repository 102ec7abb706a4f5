// What RasEapMakeMessage tells the host for each kind of received packet in each session
// state: Action, dwAuthResultCode and the return value, and that nothing else of the output
// record is written. Where the state must stay, the conversation is then completed from it.
#include <gtest/gtest.h>

#include "tests/session/conversation.h"

namespace session {
namespace {

enum class Received {
    Nothing,
    GoodRequest,   // the request the state expects, as EAP Request
    GoodResponse,  // the same with code 2
    BadRequest,    // the request the state expects, refused by its exchange
    BadResponse,
    StaleRequest,  // in Done: the Confirm request again
    Success,
    Failure,
    OtherCodes,    // codes 0 and 5 to 255, one after another
};

constexpr int32_t kUnwritten = -1;

struct Outcome {
    const char* name;
    uint32_t state;
    Received received;
    int32_t action;      // kUnwritten: the field must keep the host's pattern
    int32_t authResult;  // kUnwritten likewise
    DWORD result;
    bool stateStays;     // the conversation can be completed from the same state afterwards
};

const Outcome kOutcomes[] = {
    {"NothingInId", kStateId, Received::Nothing, kUnwritten, kUnwritten, 0, true},
    {"NothingInCommit", kStateCommit, Received::Nothing, kUnwritten, kUnwritten, 0, true},
    {"NothingInConfirm", kStateConfirm, Received::Nothing, kUnwritten, kUnwritten, 0, true},
    {"NothingInDone", kStateDone, Received::Nothing, kUnwritten, kUnwritten, 0, true},

    {"RequestInId", kStateId, Received::GoodRequest, EAPACTION_Send, kUnwritten, 0, false},
    {"RequestInCommit", kStateCommit, Received::GoodRequest, EAPACTION_Send, kUnwritten, 0, false},
    {"RequestInConfirm", kStateConfirm, Received::GoodRequest, EAPACTION_Send, kUnwritten, 0,
     false},
    {"ResponseInId", kStateId, Received::GoodResponse, EAPACTION_Send, kUnwritten, 0, false},
    {"ResponseInCommit", kStateCommit, Received::GoodResponse, EAPACTION_Send, kUnwritten, 0,
     false},
    {"ResponseInConfirm", kStateConfirm, Received::GoodResponse, EAPACTION_Send, kUnwritten, 0,
     false},

    {"FailedRequestInId", kStateId, Received::BadRequest, EAPACTION_NoAction, kUnwritten, 722,
     true},
    {"FailedRequestInCommit", kStateCommit, Received::BadRequest, EAPACTION_NoAction, kUnwritten,
     722, true},
    {"FailedRequestInConfirm", kStateConfirm, Received::BadRequest, EAPACTION_NoAction,
     kUnwritten, 722, true},
    {"FailedResponseInId", kStateId, Received::BadResponse, EAPACTION_NoAction, kUnwritten, 722,
     true},
    {"FailedResponseInCommit", kStateCommit, Received::BadResponse, EAPACTION_NoAction,
     kUnwritten, 722, true},
    {"FailedResponseInConfirm", kStateConfirm, Received::BadResponse, EAPACTION_NoAction,
     kUnwritten, 722, true},

    {"RequestInDone", kStateDone, Received::StaleRequest, EAPACTION_NoAction, kUnwritten, 722,
     true},
    {"ResponseInDone", kStateDone, Received::GoodResponse, EAPACTION_NoAction, kUnwritten, 722,
     true},

    {"SuccessInDone", kStateDone, Received::Success, EAPACTION_Done, 0, 0, false},
    {"SuccessInId", kStateId, Received::Success, EAPACTION_NoAction, kUnwritten, 722, true},
    {"SuccessInCommit", kStateCommit, Received::Success, EAPACTION_NoAction, kUnwritten, 722,
     true},
    {"SuccessInConfirm", kStateConfirm, Received::Success, EAPACTION_NoAction, kUnwritten, 722,
     true},

    {"FailureInId", kStateId, Received::Failure, EAPACTION_Done, 691, 0, false},
    {"FailureInCommit", kStateCommit, Received::Failure, EAPACTION_Done, 691, 0, false},
    {"FailureInConfirm", kStateConfirm, Received::Failure, EAPACTION_Done, 691, 0, false},
    {"FailureInDone", kStateDone, Received::Failure, EAPACTION_Done, 691, 0, false},

    {"OtherCodesInId", kStateId, Received::OtherCodes, EAPACTION_NoAction, kUnwritten, 722, true},
    {"OtherCodesInCommit", kStateCommit, Received::OtherCodes, EAPACTION_NoAction, kUnwritten,
     722, true},
    {"OtherCodesInConfirm", kStateConfirm, Received::OtherCodes, EAPACTION_NoAction, kUnwritten,
     722, true},
    {"OtherCodesInDone", kStateDone, Received::OtherCodes, EAPACTION_NoAction, kUnwritten, 722,
     true},
};

// The request the state expects; `broken` makes its exchange refuse it.
Bytes RequestFor(Authenticator& auth, uint32_t state, bool broken)
{
    switch (state) {
    case kStateId: {
        IdRequestOptions options;
        options.prf = broken ? 2 : 1;
        return auth.IdRequestWith(options);
    }
    case kStateCommit:
        return broken ? auth.BadCommitRequest(BadCommit::ScalarZero) : auth.CommitRequest();
    case kStateConfirm:
        return broken ? auth.ConfirmRequestLastByteFlipped() : auth.ConfirmRequest();
    default:
        return auth.ConfirmRequest();
    }
}

::testing::AssertionResult Matches(const Step& step, const Outcome& o)
{
    const uint32_t allowed = (o.action != kUnwritten ? kFieldAction : 0u) |
                             (o.authResult != kUnwritten ? kFieldAuthResult : 0u) |
                             (o.received == Received::Success && o.action == EAPACTION_Done
                                  ? kFieldAttributes | kFieldUserData
                                  : 0u);
    if (step.result != o.result) {
        return ::testing::AssertionFailure()
               << "returned " << step.result << ", expected " << o.result;
    }
    if (o.action == kUnwritten && !step.outputUntouched) {
        return ::testing::AssertionFailure() << "the output record was written";
    }
    if (o.action != kUnwritten && step.output.Action != o.action) {
        return ::testing::AssertionFailure()
               << "Action " << static_cast<int32_t>(step.output.Action) << ", expected "
               << o.action;
    }
    if (o.authResult != kUnwritten &&
        step.output.dwAuthResultCode != static_cast<DWORD>(o.authResult)) {
        return ::testing::AssertionFailure()
               << "dwAuthResultCode " << step.output.dwAuthResultCode << ", expected "
               << o.authResult;
    }
    if (o.action != EAPACTION_Send && !step.sent.empty()) {
        return ::testing::AssertionFailure() << "a packet was sent";
    }
    return OnlyWritten(step, allowed);
}

using OutcomesTest = LibraryTest;

TEST_F(OutcomesTest, EveryReceivedCodeInEveryState)
{
    for (const Outcome& o : kOutcomes) {
        SCOPED_TRACE(o.name);
        AuthenticatorConfig config;
        config.group = 19;
        config.peerIdentity = "outcomes";
        config.password = "the outcome table";
        Conversation c(config, entry, SeedForThisTest());
        ASSERT_TRUE(c.Reach(o.state));

        std::vector<std::pair<uint32_t, Step>> steps;  // code sent, what came back
        switch (o.received) {
        case Received::Nothing:
            steps.emplace_back(0, c.host.DeliverNothing());
            break;
        case Received::GoodRequest:
        case Received::GoodResponse:
        case Received::BadRequest:
        case Received::BadResponse:
        case Received::StaleRequest: {
            const bool broken = o.received == Received::BadRequest ||
                                o.received == Received::BadResponse;
            Bytes request = RequestFor(c.auth, o.state, broken);
            if (o.received == Received::GoodResponse || o.received == Received::BadResponse) {
                request[0] = kCodeResponse;
            }
            steps.emplace_back(request[0], c.Deliver(request));
            if (o.action == EAPACTION_Send) {
                // The Response must also be the right one.
                const auto take = o.state == kStateId       ? &Authenticator::TakeIdResponse
                                  : o.state == kStateCommit ? &Authenticator::TakeCommitResponse
                                                            : &Authenticator::TakeConfirmResponse;
                EXPECT_TRUE((c.auth.*take)(steps.back().second.sent)) << c.auth.LastError();
            }
            break;
        }
        case Received::Success:
            steps.emplace_back(kCodeSuccess, c.Deliver(c.auth.Success()));
            break;
        case Received::Failure:
            steps.emplace_back(kCodeFailure, c.Deliver(c.auth.Failure()));
            break;
        case Received::OtherCodes:
            for (uint32_t code = 0; code <= 255; ++code) {
                if (code >= kCodeRequest && code <= kCodeFailure) {
                    continue;
                }
                // A body that would pass as the expected request if the code were 1.
                Bytes packet = RequestFor(c.auth, o.state, false);
                packet[0] = static_cast<uint8_t>(code);
                steps.emplace_back(code, c.Deliver(packet));
            }
            break;
        }
        for (const auto& [code, step] : steps) {
            EXPECT_TRUE(Matches(step, o)) << "code " << code;
        }
        if (o.received == Received::Success && o.action == EAPACTION_Done) {
            EXPECT_TRUE(MppeAttributesCarry(steps.back().second.attributes, c.auth.Keys().msk));
        }
        if (o.stateStays) {
            // Same state: the conversation goes on from where it was.
            EXPECT_TRUE(c.CompleteFrom(o.state));
        }
        EXPECT_EQ(c.host.End(), NO_ERROR);
    }
}

}  // namespace
}  // namespace session
