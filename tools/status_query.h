// Whether a RADIUS server is alive, asked with a Status-Server (RFC 5997).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/radius.h"
#include "tools/udp_link.h"

namespace client {

struct StatusAnswer {
    bool answered = false;
    uint8_t code = 0;            // of the answer: Access-Accept on an authentication port
    double roundTrip = 0;        // seconds from the sending of the request answered to its answer
    uint32_t sent = 0;           // Status-Servers sent
    std::vector<std::string> replyMessages;
    std::string failure;         // when not answered: why
    bool heard = false;          // a datagram came back, believed or not
};

// Sends a Status-Server with the attributes given and a Message-Authenticator, and waits
// timeoutSeconds for a reply that passes every check of an answer to it. A Status-Server is
// never sent again as it stands (the server may have dropped it as a duplicate): each of the
// `retries` further tries is a new request, with an Identifier and Authenticator of its own, and
// an answer to any of them counts.
StatusAnswer QueryStatus(UdpLink& link, uint8_t firstId, const std::vector<radius::Attribute>& attributes,
                         const std::string& secret, double timeoutSeconds, uint32_t retries, bool verbose,
                         bool secretEndsInBlank);

}  // namespace client
