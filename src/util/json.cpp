#include "util/json.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace tolvan::util::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence that starts at text[i] (0 when the bytes
// there are not one). When invalid, *skip is the length of the maximal invalid
// subsequence, which is replaced by a single U+FFFD.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t* skip) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        need = 2;
    } else if (lead == 0xED) {
        need = 2;
        hi = 0x9F;  // no surrogates
    } else if (lead == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        need = 3;
    } else if (lead == 0xF4) {
        need = 3;
        hi = 0x8F;  // nothing above U+10FFFF
    } else {
        *skip = 1;
        return 0;
    }
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        const unsigned char min = k == 0 ? lo : 0x80;
        const unsigned char max = k == 0 ? hi : 0xBF;
        if (j >= text.size() || byte(j) < min || byte(j) > max) {
            *skip = j - i;
            return 0;
        }
    }
    return need + 1;
}

template <typename J>
void write_value(std::string& out, const J& value, int indent, int level);

void newline(std::string& out, int indent, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
}

template <typename J>
void write_value(std::string& out, const J& value, int indent, int level) {
    using nlohmann::detail::value_t;
    switch (value.type()) {
    case value_t::null:
    case value_t::discarded:
    case value_t::binary:
        out += "null";
        return;
    case value_t::boolean:
        out += value.template get<bool>() ? "true" : "false";
        return;
    case value_t::number_integer:
        out += std::to_string(value.template get<std::int64_t>());
        return;
    case value_t::number_unsigned:
        out += std::to_string(value.template get<std::uint64_t>());
        return;
    case value_t::number_float:
        out += format_double(value.template get<double>());
        return;
    case value_t::string:
        append_quoted(out, value.template get_ref<const std::string&>());
        return;
    case value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (indent > 0) {
                newline(out, indent, level + 1);
            }
            write_value(out, element, indent, level + 1);
        }
        if (indent > 0) {
            newline(out, indent, level);
        }
        out += ']';
        return;
    }
    case value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (indent > 0) {
                newline(out, indent, level + 1);
            }
            append_quoted(out, it.key());
            out += indent > 0 ? ": " : ":";
            write_value(out, it.value(), indent, level + 1);
        }
        if (indent > 0) {
            newline(out, indent, level);
        }
        out += '}';
        return;
    }
    }
    out += "null";
}

// Builds a value from nlohmann's SAX events and refuses a key given twice in
// one object. Iterative like nlohmann's own parser, so deep nesting cannot
// overflow the stack here.
template <typename J>
class StrictBuilder {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    bool null() { return put(J(nullptr)); }
    bool boolean(bool v) { return put(J(v)); }
    bool number_integer(number_integer_t v) { return put(J(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
    bool string(string_t& v) { return put(J(std::move(v))); }
    bool binary(binary_t&) {
        error_ = "binary values are not JSON";
        return false;
    }

    bool start_object(std::size_t) {
        J* made = open(J(nlohmann::detail::value_t::object));
        keys_.emplace_back();
        stack_.push_back(made);
        return true;
    }
    bool key(string_t& k) {
        if (!keys_.back().insert(k).second) {
            error_ = "duplicate key " + quote(k);
            return false;
        }
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        stack_.push_back(open(J(nlohmann::detail::value_t::array)));
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = ex.what();
        // nlohmann's texts start with "[json.exception.parse_error.101] ".
        if (const auto pos = error_.find("] "); error_.rfind("[json.exception.", 0) == 0 &&
                                                 pos != std::string::npos) {
            error_.erase(0, pos + 2);
        }
        return false;
    }

    J& root() { return root_; }
    const std::string& error() const { return error_; }

private:
    bool put(J&& v) {
        open(std::move(v));
        return true;
    }
    // Places a new value where the parser stands and returns it.
    J* open(J&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        J& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // Straight into the object's storage: the key is known to be new, and
        // ordered_json's own insert would search its members one by one.
        auto& members = parent.template get_ref<typename J::object_t&>();
        if constexpr (std::is_same_v<J, Record>) {
            members.Container::emplace_back(std::move(key_), std::move(v));
            return &members.back().second;
        } else {
            return &members.emplace_hint(members.end(), std::move(key_), std::move(v))->second;
        }
    }

    J root_;
    std::vector<J*> stack_;
    std::vector<std::unordered_set<std::string>> keys_;
    string_t key_;
    std::string error_;
};

template <typename J>
Result<J> parse_strict(std::string_view text) {
    // nlohmann skips a leading byte-order mark; JSON text has none.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        return Error("invalid JSON").caused_by("byte-order mark before the value");
    }
    // nlohmann also takes a NUL byte for the end of the input and would ignore
    // whatever follows it; in JSON text a raw NUL is never valid.
    if (text.find('\0') != std::string_view::npos) {
        return Error("invalid JSON").caused_by("NUL byte in the text");
    }
    StrictBuilder<J> builder;
    bool ok = false;
    try {
        ok = J::sax_parse(text.begin(), text.end(), &builder, J::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& ex) {
        return Error("invalid JSON").caused_by(ex.what());
    }
    if (!ok) {
        return Error("invalid JSON").caused_by(builder.error());
    }
    return std::move(builder.root());
}

template <typename J>
std::string describe(const J& value) {
    using nlohmann::detail::value_t;
    switch (value.type()) {
    case value_t::null: return "null";
    case value_t::boolean: return value.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case value_t::number_integer:
    case value_t::number_unsigned: return "integer `" + write_compact(value) + "`";
    case value_t::number_float: return "floating point `" + write_compact(value) + "`";
    case value_t::string: return "string " + quote(value.template get_ref<const std::string&>());
    case value_t::array: return "sequence";
    case value_t::object: return "map";
    default: return "value";
    }
}

}  // namespace

std::string unexpected_text(const Value& value) { return describe(value); }
std::string unexpected_text(const Record& value) { return describe(value); }

Error invalid_type(const Value& value, std::string_view expected) {
    return Error("invalid type: " + describe(value) + ", expected " + std::string(expected));
}
Error invalid_type(const Record& value, std::string_view expected) {
    return Error("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        std::size_t skip = 0;
        const std::size_t len = utf8_sequence(text, i, &skip);
        if (len > 0) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += kReplacement;
            i += skip;
        }
    }
    out += '"';
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t skip = 0;
        const std::size_t len = utf8_sequence(text, i, &skip);
        if (len > 0) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += kReplacement;
            i += skip;
        }
    }
    return out;
}

std::string format_double(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string write_compact(const Value& value) {
    std::string out;
    write_value(out, value, 0, 0);
    return out;
}

std::string write_compact(const Record& value) {
    std::string out;
    write_value(out, value, 0, 0);
    return out;
}

std::string write_pretty(const Value& value) {
    std::string out;
    write_value(out, value, 2, 0);
    return out;
}

std::string write_pretty(const Record& value) {
    std::string out;
    write_value(out, value, 2, 0);
    return out;
}

Result<Value> parse_value(std::string_view text) { return parse_strict<Value>(text); }

Result<Record> parse_record(std::string_view text) { return parse_strict<Record>(text); }

}  // namespace tolvan::util::json
