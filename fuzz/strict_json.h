// A strict JSON (RFC 8259) reader for the fuzz targets: it accepts exactly
// the grammar, rejects raw control characters and ill-formed UTF-8 inside
// strings, lone surrogate escapes and duplicate object keys, and decodes
// strings to UTF-8 so their content can be compared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference_utf8.h"

namespace strict_json {

// Value and Member contain each other, so one has to be named before it is defined. A std::vector
// may be declared over a type that is still incomplete, which lets Value come first.
struct Member;

// The kind says which other field carries the content; the rest keep their defaults. The members
// stay in a vector so that a caller can check their order by index.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    std::string text;  // String: the decoded content; Number: as written
    std::vector<Value> items;
    std::vector<Member> members;  // in document order
};

struct Member {
    std::string first;  // the key
    Value second;
};

// A recursive-descent parser over one cursor, i_, which only moves forward and never passes the
// end of s_. A method that returns false may leave the cursor advanced and its output half filled,
// so a failure has to end the whole parse, as document() does. The cursor is never reset, so a
// Reader serves for one document.
class Reader {
  public:
    // Only a view is kept, so the text must outlive the Reader.
    explicit Reader(std::string_view s) : s_(s) {}

    // The document's single value, or absent when it is not strict JSON.
    std::optional<Value> document() {
        Value v;
        skip_space();
        if (!value(v, 0)) return std::nullopt;
        skip_space();
        // Anything left after the value is an error: "1 2" stops at the 2 and is refused.
        if (i_ != s_.size()) return std::nullopt;
        return v;
    }

  private:
    std::string_view s_;
    std::size_t i_ = 0;

    bool more() const { return i_ < s_.size(); }
    char peek() const { return s_[i_]; }
    void skip_space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++i_;
    }
    // A mismatch leaves the cursor where it was, so callers can try one character and then
    // another.
    bool eat(char c) {
        if (!more() || peek() != c) return false;
        ++i_;
        return true;
    }
    bool word(std::string_view w) {
        // Near the end substr returns just what is left, which is shorter than w and so compares
        // unequal.
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    bool value(Value& v, int depth) {
        // Bounds the recursion, and with it the stack, on deeply nested input. The outermost value
        // has depth 0, so 65 nested arrays are read and a 66th is refused.
        if (depth > 64 || !more()) return false;
        switch (peek()) {
            case '{':
                return object(v, depth);
            case '[':
                return array(v, depth);
            case '"':
                v.kind = Value::String;
                return string(v.text);
            case 't':
                v.kind = Value::Bool, v.boolean = true;
                return word("true");
            case 'f':
                v.kind = Value::Bool;
                // The flag is not set here: it is still false because each caller passes a freshly
                // made Value.
                return word("false");
            case 'n':
                v.kind = Value::Null;
                return word("null");
            default:
                // Any other character lands here too; number() refuses it when it finds no digit.
                v.kind = Value::Number;
                return number(v.text);
        }
    }

    bool object(Value& v, int depth) {
        v.kind = Value::Object;
        ++i_;
        skip_space();
        // The empty object is accepted only here. After a comma the loop insists on another key,
        // so {"a":1,} fails.
        if (eat('}')) return true;
        while (true) {
            std::string key;
            skip_space();
            if (!more() || peek() != '"' || !string(key)) return false;
            for (const auto& m : v.members)
                if (m.first == key) return false;  // duplicate key
            skip_space();
            if (!eat(':')) return false;
            skip_space();
            Value member;
            if (!value(member, depth + 1)) return false;
            v.members.push_back({std::move(key), std::move(member)});
            skip_space();
            if (eat('}')) return true;
            if (!eat(',')) return false;
        }
    }

    bool array(Value& v, int depth) {
        v.kind = Value::Array;
        ++i_;
        skip_space();
        // As with objects, only an empty array may close here. In [1,] the value after the comma
        // starts at the bracket, which number() refuses.
        if (eat(']')) return true;
        while (true) {
            skip_space();
            Value item;
            if (!value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            skip_space();
            if (eat(']')) return true;
            if (!eat(',')) return false;
        }
    }

    bool digits() {
        const std::size_t start = i_;
        while (more() && peek() >= '0' && peek() <= '9') ++i_;
        return i_ > start;
    }

    bool number(std::string& out) {
        const std::size_t start = i_;
        eat('-');
        // A leading zero must stand alone. For "01" this takes the 0 and leaves the 1, which the
        // caller then rejects as an unexpected character.
        if (eat('0')) {
        } else if (!digits()) {
            return false;
        }
        if (eat('.') && !digits()) return false;
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++i_;
            if (!eat('+')) eat('-');
            if (!digits()) return false;
        }
        // The number is kept as spelled and never converted, so no range or rounding question
        // arises.
        out = std::string(s_.substr(start, i_ - start));
        return true;
    }

    // Takes exactly four digits in either case, shifting each into the low four bits: "20aC" gives
    // 0x20AC.
    bool hex4(unsigned& u) {
        if (i_ + 4 > s_.size()) return false;
        u = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            u <<= 4;
            if (c >= '0' && c <= '9')
                u |= c - '0';
            else if (c >= 'a' && c <= 'f')
                u |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                u |= c - 'A' + 10;
            else
                return false;
        }
        return true;
    }

    // Encodes one code point in its shortest form, for example 0xE9 as C3 A9. It does not check
    // for surrogates; string() has refused or combined them before calling.
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Appends the decoded content to out, so out should come in empty. Unescaped bytes gather in
    // raw and are checked as UTF-8 one run at a time, a run ending at an escape or at the closing
    // quote.
    bool string(std::string& out) {
        ++i_;             // the opening quote
        std::string raw;  // unescaped bytes as written, checked as UTF-8 below
        while (true) {
            if (!more()) return false;
            // Unsigned, because with a signed char the bytes from 0x80 up would be negative and
            // fail the control-character test below.
            const auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') break;
            if (c < 0x20) return false;  // must be escaped
            if (c != '\\') {
                raw += static_cast<char>(c);
                continue;
            }
            // The run is checked before the escape is decoded, so a multi-byte character cannot be
            // pieced together from bytes on both sides of an escape.
            if (!reference::valid(raw)) return false;
            out += raw;
            raw.clear();
            if (!more()) return false;
            const char e = s_[i_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned u = 0;
                    if (!hex4(u)) return false;
                    if (u >= 0xDC00 && u <= 0xDFFF) return false;  // lone low surrogate
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        unsigned low = 0;
                        // A high surrogate counts only with an escaped low one directly after it.
                        if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                        // Each half supplies ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
                        // = 0x1F600.
                        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    }
                    put_utf8(out, u);
                    break;
                }
                default:
                    return false;
            }
        }
        if (!reference::valid(raw)) return false;
        out += raw;
        return true;
    }
};

// The result owns its strings, so it may outlive the text.
inline std::optional<Value> parse(std::string_view text) { return Reader(text).document(); }

}  // namespace strict_json
