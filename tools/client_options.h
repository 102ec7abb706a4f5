// The client's command line: what it asks for, parsed and checked before anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/radius.h"

namespace client {

struct Options {
    std::string server;
    std::optional<std::string> secret;
    std::optional<std::string> identity;
    std::optional<std::string> password;
    std::optional<std::string> saved;
    std::optional<std::string> library;
    double timeout = 3.0;
    uint32_t retries = 3;
    // The attributes the command line gives, in its order (the defaults not yet added).
    std::vector<radius::Attribute> attributes;
    uint32_t count = 1;      // authentications in all
    uint32_t parallel = 1;   // at the same time
    double rate = 0;         // begun per second at most; 0 for no limit
    bool json = false;       // JSON objects on standard output, the human text on standard error
    bool status = false;     // a Status-Server instead of an authentication
    bool showKeys = false;
    bool trace = false;
    bool verbose = false;
    bool help = false;
};

// Whether the options ask for more than one authentication (the summary, not one result).
inline bool Repeated(const Options& options)
{
    return options.count > 1 || options.parallel > 1;
}

// The --help text.
extern const char* const kUsage;

// Parses the command line (and reads the secret and password files it names); false with the
// reason, naming the offending argument, in *error.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

// A string that may be a secret, overwritten when it goes.
void Wipe(std::string& text);
void Wipe(std::u16string& text);

}  // namespace client
