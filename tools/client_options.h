// The client's command line: what it asks for, parsed and checked before anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/radius.h"
#include "tools/reply_attributes.h"

namespace client {

struct Options {
    std::string server;
    std::optional<std::string> source;  // --source-address
    int family = 0;                     // 4 or 6 with -4 or -6, else 0
    std::optional<std::string> secret;
    std::optional<std::string> identity;
    std::optional<std::string> password;
    std::optional<std::string> secretFile;    // read by ReadOptionFiles into secret
    std::optional<std::string> passwordFile;  // read by ReadOptionFiles into password
    bool secretEndsInBlank = false;  // the secret file's line ends in a space or tab, kept
    std::optional<std::string> saved;
    std::optional<std::string> library;
    double timeout = 3.0;
    uint32_t retries = 3;
    // The attributes the command line gives, in its order (the defaults not yet added).
    std::vector<radius::Attribute> attributes;
    std::vector<Expectation> expectations;  // --expect, in their order
    uint32_t count = 1;      // authentications in all
    uint32_t parallel = 1;   // at the same time
    double rate = 0;         // begun per second at most; 0 for no limit
    bool json = false;       // JSON objects on standard output, the human text on standard error
    bool status = false;     // a Status-Server instead of an authentication
    bool showKeys = false;
    bool trace = false;
    bool verbose = false;
    bool quiet = false;      // no reply block: the result line alone
    bool help = false;
    bool version = false;
};

// RFC 2865 5.1: a User-Name of 1 to 253 bytes, as every attribute.
inline constexpr size_t kMaxIdentity = 253;

// Whether the options ask for more than one authentication (the summary, not one result).
inline bool Repeated(const Options& options)
{
    return options.count > 1 || options.parallel > 1;
}

// The --help text.
extern const char* const kUsage;

// Parses the command line; false with the reason, naming the offending argument, in *error.
// Reads no file.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

// Reads the secret and password files the options name into secret and password. False with
// the file, and why it gives no value, in *error; a line kept with a trailing space or tab
// (it may be meant) adds a line to *warnings.
bool ReadOptionFiles(Options* options, std::vector<std::string>* warnings, std::string* error);

// The bytes of the file named path (UTF-8). False with the path and the system's reason in
// *error ("PATH: it is a folder", "PATH: Permission denied").
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// The first line of a secret or password file as the editors of both systems write it: a UTF-8
// byte order mark dropped, UTF-16 with its byte order mark (Notepad's "Unicode", PowerShell's
// Out-File) decoded, the line's end (LF or CR LF) dropped. False with the reason in *error (no
// line, NUL bytes, odd UTF-16). *trailingBlanks counts the spaces and tabs that end the line.
bool DecodeValueFile(std::span<const uint8_t> bytes, std::string* line, size_t* trailingBlanks, std::string* error);

// A string that may be a secret, overwritten when it goes.
void Wipe(std::string& text);
void Wipe(std::u16string& text);

}  // namespace client
