#include "tools/client_options.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/method_host.h"
#include "tools/repeated_runs.h"
#include "tools/request_attributes.h"
#include "tools/system.h"

namespace client {

// Made at build time from tools/eap-pwd-client.help, as the manual page is.
const char* const kUsage =
#include "eap-pwd-client.help.inc"
    ;

void Wipe(std::string& text)
{
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

void Wipe(std::u16string& text)
{
    volatile char16_t* p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

namespace {

constexpr double kMaxRate = 100000;
constexpr double kMinRate = 0.001;
// A wait shorter than a millisecond would be none: the clock's waits count milliseconds.
constexpr double kMinTimeout = 0.001;


// A decimal number from lowest to highest: digits with at most one point among them, nothing
// else (no sign, exponent, hex, infinity or space on either side), so that what is accepted is
// what a person reads.
bool ParseDecimal(const std::string& text, double lowest, double highest, double* out)
{
    const size_t digits = static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
    const size_t points = static_cast<size_t>(std::count(text.begin(), text.end(), '.'));
    if (digits == 0 || points > 1 || digits + points != text.size())
        return false;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= lowest) || !(value <= highest))
        return false;
    *out = value;
    return true;
}

bool ParseCount(const std::string& text, uint32_t lowest, uint32_t highest, uint32_t* count)
{
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < lowest || value > highest)
        return false;
    *count = value;
    return true;
}

// The options that each set one request attribute, and the attribute.
struct AttributeOption {
    const char* option;
    const char* attribute;
};
constexpr AttributeOption kAttributeOptions[] = {
    {"--nas-ip-address", "NAS-IP-Address"},
    {"--nas-identifier", "NAS-Identifier"},
    {"--called-station-id", "Called-Station-Id"},
    {"--calling-station-id", "Calling-Station-Id"},
    {"--nas-port-type", "NAS-Port-Type"},
    {"--framed-mtu", "Framed-MTU"},
};

const AttributeOption* FindAttributeOption(const std::string& option)
{
    for (const AttributeOption& a : kAttributeOptions) {
        if (option == a.option)
            return &a;
    }
    return nullptr;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error)
{
    const std::filesystem::path name(std::u8string(path.begin(), path.end()));
    std::error_code why;
    if (std::filesystem::is_directory(name, why)) {
        *error = path + ": it is a folder, not a file";
        return false;
    }
    errno = 0;
    std::ifstream in = OpenInputFile(path);
    if (!in) {
        *error = path + ": " + (errno != 0 ? std::strerror(errno) : "cannot be opened");
        return false;
    }
    // A read error beneath the stream (an I/O error, a device that refuses) may surface as an
    // exception of the stream buffer whatever the stream's own mask says.
    try {
        bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception& e) {
        bytes->clear();
        *error = path + ": " + (errno != 0 ? std::strerror(errno) : e.what());
        return false;
    }
    if (in.bad()) {
        *error = path + ": " + (errno != 0 ? std::strerror(errno) : "read error");
        return false;
    }
    return true;
}

bool DecodeValueFile(std::span<const uint8_t> bytes, std::string* line, size_t* trailingBlanks, std::string* error)
{
    std::string text;
    const bool little = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    const bool big = bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
    if (little || big) {
        if (bytes.size() % 2 != 0) {
            *error = "UTF-16 (by its byte order mark) of an odd number of bytes";
            return false;
        }
        std::u16string wide;
        for (size_t i = 2; i < bytes.size(); i += 2)
            wide += static_cast<char16_t>(little ? bytes[i] | bytes[i + 1] << 8 : bytes[i] << 8 | bytes[i + 1]);
        text = Utf8(wide);
        Wipe(wide);
    } else {
        const size_t skip = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
        text.assign(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
    }
    const size_t end = text.find('\n');
    std::string first = text.substr(0, end);
    Wipe(text);
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    if (first.find('\0') != std::string::npos) {
        Wipe(first);
        *error = "it holds NUL bytes (UTF-16 without a byte order mark? save it as UTF-8)";
        return false;
    }
    if (first.empty()) {
        *error = end == std::string::npos ? "it is empty" : "its first line is empty";
        return false;
    }
    const size_t last = first.find_last_not_of(" \t");
    *trailingBlanks = last == std::string::npos ? first.size() : first.size() - 1 - last;
    *line = std::move(first);
    return true;
}

namespace {

// The value of a secret or password file, and a warning when it ends in blanks.
bool ReadValueFile(const std::string& path, const char* what, std::string* value, bool* endsInBlank,
                   std::vector<std::string>* warnings, std::string* error)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes, error)) {
        *error = "cannot read the " + std::string(what) + " file " + *error;
        return false;
    }
    size_t blanks = 0;
    std::string why;
    const bool ok = DecodeValueFile(bytes, value, &blanks, &why);
    WipeMemory(bytes.data(), bytes.size());
    if (!ok) {
        *error = "the " + std::string(what) + " file " + path + " gives no " + what + ": " + why;
        return false;
    }
    *endsInBlank = blanks > 0;
    if (blanks > 0)
        warnings->push_back("the " + std::string(what) + " in " + path + " ends in " + std::to_string(blanks) +
                            (blanks == 1 ? " space or tab" : " spaces or tabs") + ", kept as part of the " + what +
                            " (cmd's echo writes one before >)");
    return true;
}

}  // namespace

bool ReadOptionFiles(Options* options, std::vector<std::string>* warnings, std::string* error)
{
    bool blank = false;
    if (options->secretFile.has_value()) {
        std::string line;
        if (!ReadValueFile(*options->secretFile, "shared secret", &line, &blank, warnings, error))
            return false;
        options->secret = line;
        options->secretEndsInBlank = blank;
        Wipe(line);
    }
    if (options->passwordFile.has_value()) {
        std::string line;
        if (!ReadValueFile(*options->passwordFile, "password", &line, &blank, warnings, error))
            return false;
        options->password = line;
        Wipe(line);
    }
    return true;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error)
{
    std::optional<std::string>& secretFile = options->secretFile;
    std::optional<std::string>& passwordFile = options->passwordFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> inlineValue;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg.resize(eq);
        }
        std::string v;
        auto value = [&](std::string* out) {
            if (inlineValue.has_value()) {
                *out = *inlineValue;
                return true;
            }
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        // An option whose text is kept as given.
        auto text = [&](std::optional<std::string>* out) {
            if (!value(&v))
                return false;
            *out = v;
            return true;
        };
        auto flag = [&](bool* out) {
            if (inlineValue.has_value()) {
                *error = arg + " takes no value";
                return false;
            }
            *out = true;
            return true;
        };
        bool ok = true;
        if (arg == "--server") {
            ok = value(&options->server);
        } else if (arg == "--source-address") {
            ok = text(&options->source);
        } else if (arg == "-4" || arg == "-6") {
            const int family = arg == "-4" ? 4 : 6;
            if (options->family != 0 && options->family != family) {
                *error = "give -4 or -6, not both";
                ok = false;
            }
            options->family = family;
        } else if (arg == "--secret") {
            ok = text(&options->secret);
        } else if (arg == "--secret-file") {
            ok = text(&secretFile);
        } else if (arg == "--identity") {
            ok = text(&options->identity);
        } else if (arg == "--password") {
            ok = text(&options->password);
        } else if (arg == "--password-file") {
            ok = text(&passwordFile);
        } else if (arg == "--saved") {
            ok = text(&options->saved);
        } else if (arg == "--library") {
            ok = text(&options->library);
        } else if (arg == "--timeout") {
            ok = value(&v);
            if (ok && !ParseDecimal(v, kMinTimeout, 3600.0, &options->timeout)) {
                *error = "--timeout " + v + ": give seconds in decimal, from 0.001 to 3600";
                ok = false;
            }
        } else if (arg == "--retries") {
            ok = value(&v);
            if (ok && !ParseCount(v, 0, 100, &options->retries)) {
                *error = "--retries " + v + ": give a count from 0 to 100";
                ok = false;
            }
        } else if (const AttributeOption* dedicated = FindAttributeOption(arg); dedicated != nullptr || arg == "--attribute") {
            ok = value(&v);
            std::string why;
            std::optional<radius::Attribute> attribute;
            if (ok && dedicated == nullptr) {
                attribute = ParseAttribute(v, &why);
            } else if (ok) {
                if (const std::optional<AttributeInfo> info = FindAttribute(dedicated->attribute, &why))
                    attribute = EncodeAttribute(*info, v, &why);
            }
            if (ok && !attribute.has_value()) {
                *error = arg + " " + v + ": " + why;
                ok = false;
            }
            if (ok)
                options->attributes.push_back(std::move(*attribute));
        } else if (arg == "--expect") {
            ok = value(&v);
            std::string why;
            std::optional<Expectation> expectation;
            if (ok)
                expectation = ParseExpectation(v, &why);
            if (ok && !expectation.has_value()) {
                *error = "--expect " + v + ": " + why;
                ok = false;
            }
            if (ok)
                options->expectations.push_back(std::move(*expectation));
        } else if (arg == "--quiet" || arg == "-q") {
            ok = flag(&options->quiet);
        } else if (arg == "--count") {
            ok = value(&v);
            if (ok && !ParseCount(v, 1, kMaxCount, &options->count)) {
                *error = "--count " + v + ": give a count from 1 to " + std::to_string(kMaxCount);
                ok = false;
            }
        } else if (arg == "--parallel") {
            ok = value(&v);
            if (ok && !ParseCount(v, 1, kMaxParallel, &options->parallel)) {
                *error = "--parallel " + v + ": give a count from 1 to " + std::to_string(kMaxParallel);
                ok = false;
            }
        } else if (arg == "--rate") {
            ok = value(&v);
            if (ok && !ParseDecimal(v, kMinRate, kMaxRate, &options->rate)) {
                *error = "--rate " + v + ": give authentications per second in decimal, from 0.001 to " +
                         std::to_string(static_cast<int>(kMaxRate));
                ok = false;
            }
        } else if (arg == "--json") {
            ok = flag(&options->json);
        } else if (arg == "--status") {
            ok = flag(&options->status);
        } else if (arg == "--show-keys") {
            ok = flag(&options->showKeys);
        } else if (arg == "--trace") {
            ok = flag(&options->trace);
        } else if (arg == "--verbose" || arg == "-v") {
            ok = flag(&options->verbose);
        } else if (arg == "--help" || arg == "-h") {
            options->help = true;
            return true;
        } else if (arg == "--version") {
            options->version = true;
            return true;
        } else {
            *error = "unknown option " + arg;
            ok = false;
        }
        Wipe(v);
        if (!ok)
            return false;
    }
    if (options->server.empty()) {
        *error = "--server is required";
        return false;
    }
    if (options->secret.has_value() == secretFile.has_value()) {
        *error = "give either --secret or --secret-file";
        return false;
    }
    if (options->password.has_value() && passwordFile.has_value()) {
        *error = "give either --password or --password-file, not both";
        return false;
    }
    if (options->secret.has_value() && options->secret->empty()) {
        *error = "--secret is empty";
        return false;
    }
    if (options->identity.has_value() && options->identity->empty()) {
        *error = "--identity is empty";
        return false;
    }
    if (options->identity.has_value() && options->identity->size() > kMaxIdentity) {
        *error = "--identity of " + std::to_string(options->identity->size()) +
                 " bytes: a User-Name holds at most 253 (RFC 2865)";
        return false;
    }
    if (options->showKeys && Repeated(*options)) {
        *error = "--show-keys shows the keys of a single authentication: not with --count or --parallel";
        return false;
    }
    if (options->status && (Repeated(*options) || options->rate > 0)) {
        *error = "--status sends one Status-Server: not with --count, --parallel or --rate";
        return false;
    }
    if (options->status && (options->showKeys || !options->expectations.empty() || options->identity.has_value() ||
                            options->password.has_value() || passwordFile.has_value() || options->saved.has_value())) {
        *error = "--status authenticates no one: not with --show-keys, --expect, --identity, a password or --saved";
        return false;
    }
    return true;
}

}  // namespace client
