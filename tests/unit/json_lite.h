// A small JSON reader for the test-vector files: objects, arrays, strings (with the simple
// escapes), numbers, booleans and null. Enough for data we trust to be well formed; a parse
// error throws std::runtime_error with the offset.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace jsonlite {

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> array;
    std::map<std::string, Value> object;

    const Value& operator[](const std::string& key) const
    {
        static const Value missing;
        auto it = object.find(key);
        return it == object.end() ? missing : it->second;
    }
    bool Has(const std::string& key) const { return object.count(key) != 0; }
};

class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    Value Parse()
    {
        Value v = ParseValue();
        SkipSpace();
        if (pos_ != text_.size())
            Fail("trailing data");
        return v;
    }

private:
    [[noreturn]] void Fail(const char* what) const
    {
        throw std::runtime_error(std::string("json: ") + what + " at offset " + std::to_string(pos_));
    }
    void SkipSpace()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    char Peek()
    {
        SkipSpace();
        if (pos_ >= text_.size())
            Fail("unexpected end");
        return text_[pos_];
    }
    void Expect(char c)
    {
        if (Peek() != c)
            Fail("unexpected character");
        ++pos_;
    }
    bool Literal(const char* word)
    {
        const std::string w(word);
        if (text_.compare(pos_, w.size(), w) != 0)
            return false;
        pos_ += w.size();
        return true;
    }
    std::string ParseString()
    {
        Expect('"');
        std::string out;
        while (true) {
            if (pos_ >= text_.size())
                Fail("unterminated string");
            char c = text_[pos_++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size())
                Fail("bad escape");
            c = text_[pos_++];
            switch (c) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'u': {
                if (pos_ + 4 > text_.size())
                    Fail("bad unicode escape");
                const uint32_t cp = static_cast<uint32_t>(std::stoul(text_.substr(pos_, 4), nullptr, 16));
                pos_ += 4;
                // Only the basic plane is needed here; encode as UTF-8.
                if (cp < 0x80) {
                    out.push_back(static_cast<char>(cp));
                } else if (cp < 0x800) {
                    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                } else {
                    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                }
                break;
            }
            default: out.push_back(c); break;
            }
        }
    }
    Value ParseValue()
    {
        Value v;
        const char c = Peek();
        if (c == '{') {
            v.kind = Value::Kind::Object;
            ++pos_;
            if (Peek() == '}') {
                ++pos_;
                return v;
            }
            while (true) {
                std::string key = ParseString();
                Expect(':');
                v.object.emplace(std::move(key), ParseValue());
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Value::Kind::Array;
            ++pos_;
            if (Peek() == ']') {
                ++pos_;
                return v;
            }
            while (true) {
                v.array.push_back(ParseValue());
                if (Peek() == ',') {
                    ++pos_;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Value::Kind::String;
            v.string = ParseString();
            return v;
        }
        if (Literal("true")) {
            v.kind = Value::Kind::Bool;
            v.boolean = true;
            return v;
        }
        if (Literal("false")) {
            v.kind = Value::Kind::Bool;
            return v;
        }
        if (Literal("null"))
            return v;
        size_t used = 0;
        v.kind = Value::Kind::Number;
        v.number = std::stod(text_.substr(pos_, 32), &used);
        if (used == 0)
            Fail("bad number");
        pos_ += used;
        return v;
    }

    const std::string& text_;
    size_t pos_ = 0;
};

// Reads and parses a file; returns false (value untouched) when the file cannot be opened.
inline bool ReadFile(const std::string& path, Value* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    *out = Parser(text).Parse();
    return true;
}

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        throw std::runtime_error("odd hex length");
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

}  // namespace jsonlite
