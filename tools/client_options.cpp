#include "tools/client_options.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>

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

// The first line of a file, without its end.
bool ReadFirstLine(const std::string& path, std::string* line, std::string* error)
{
    std::ifstream in = client::OpenInputFile(path);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::getline(in, *line);
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return true;
}

// A decimal number more than 0 and at most highest.
bool ParsePositive(const std::string& text, double highest, double* out)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !(value > 0.0) || value > highest)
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

bool ParseOptions(int argc, char** argv, Options* options, std::string* error)
{
    std::optional<std::string> secretFile;
    std::optional<std::string> passwordFile;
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
            if (ok && !ParsePositive(v, 3600.0, &options->timeout)) {
                *error = "--timeout " + v + ": give seconds, more than 0 and at most 3600";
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
            if (ok && !ParsePositive(v, kMaxRate, &options->rate)) {
                *error = "--rate " + v + ": give authentications per second, more than 0 and at most " +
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
    if (secretFile.has_value()) {
        std::string line;
        if (!ReadFirstLine(*secretFile, &line, error))
            return false;
        options->secret = line;
        Wipe(line);
    }
    if (options->secret->empty()) {
        *error = "the shared secret is empty";
        return false;
    }
    if (passwordFile.has_value()) {
        std::string line;
        if (!ReadFirstLine(*passwordFile, &line, error))
            return false;
        options->password = line;
        Wipe(line);
    }
    if (options->identity.has_value() && options->identity->empty()) {
        *error = "--identity is empty";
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
    return true;
}

}  // namespace client
