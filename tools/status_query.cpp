#include "tools/status_query.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "tools/conversation.h"

namespace client {

using Clock = std::chrono::steady_clock;

StatusAnswer QueryStatus(UdpLink& link, uint8_t firstId, const std::vector<radius::Attribute>& attributes,
                         const std::string& secret, double timeoutSeconds, uint32_t retries, bool verbose,
                         bool secretEndsInBlank)
{
    StatusAnswer answer;
    const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    struct Sent {
        radius::Request request;
        Clock::time_point at;
    };
    std::vector<Sent> sent;
    std::string lastDrop;
    std::string error;
    radius::Bytes datagram;
    for (uint32_t attempt = 0; attempt <= retries; ++attempt) {
        radius::Authenticator authenticator{};
        if (!radius::RandomAuthenticator(&authenticator)) {
            answer.failure = "no random Request Authenticator";
            return answer;
        }
        std::optional<radius::Request> request =
            radius::BuildStatusServer(static_cast<uint8_t>(firstId + attempt), authenticator, attributes, secret, &error);
        if (!request.has_value()) {
            answer.failure = "cannot build the Status-Server: " + error;
            return answer;
        }
        if (verbose)
            std::fprintf(stderr, "-> Status-Server id %u, %zu bytes\n", request->id, request->packet.size());
        if (!link.Send(request->packet, &error)) {
            answer.failure = error;
            return answer;
        }
        ++answer.sent;
        sent.push_back({std::move(*request), Clock::now()});
        const Clock::time_point deadline = Clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            const UdpLink::Wait got =
                link.Receive(static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX)), &datagram, &error);
            if (got == UdpLink::Wait::Failed) {
                answer.failure = error;
                return answer;
            }
            if (got == UdpLink::Wait::Refused) {
                answer.failure = PortUnreachable(link.Name());
                return answer;
            }
            if (got == UdpLink::Wait::Timeout)
                continue;
            answer.heard = true;
            const Clock::time_point arrived = Clock::now();
            // The answer names the request it answers by its Identifier.
            const auto asked = std::find_if(sent.begin(), sent.end(), [&](const Sent& s) {
                return datagram.size() >= 2 && s.request.id == datagram[1];
            });
            std::string reason;
            std::optional<radius::Reply> reply =
                asked != sent.end() ? radius::CheckReply(datagram, asked->request, secret, &reason) : std::nullopt;
            if (asked == sent.end())
                reason = "a reply with Identifier " + std::to_string(datagram.size() >= 2 ? datagram[1] : 0) +
                         ", not that of a Status-Server sent";
            if (!reply.has_value()) {
                lastDrop = reason;
                std::fprintf(stderr, "dropped %s\n", reason.c_str());
                continue;
            }
            answer.answered = true;
            answer.code = reply->code;
            answer.roundTrip = std::chrono::duration<double>(arrived - asked->at).count();
            answer.replyMessages = reply->replyMessages;
            return answer;
        }
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeoutSeconds);
    answer.failure = "no valid answer from " + link.Name() + " to " + std::to_string(answer.sent) +
                     (answer.sent == 1 ? " Status-Server" : " Status-Servers") + " (" + seconds + " s each)";
    if (!lastDrop.empty())
        answer.failure += "; the last reply dropped was " + lastDrop;
    else if (!answer.heard)
        answer.failure += SilenceHint(secretEndsInBlank);
    return answer;
}

}  // namespace client
