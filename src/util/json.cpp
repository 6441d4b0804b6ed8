/*
 * Implements the writer and the reader declared in util/json.h. Writing runs write_value, which
 * walks containers with an explicit stack of open containers and hands each scalar or empty
 * container to write_leaf; strings go through append_quoted, which turns invalid UTF-8 into U+FFFD
 * with utf8_sequence, and floats go through format_double. Reading runs nlohmann's sax_parse with
 * a Builder that assembles the value itself. The Builder keeps pointers to the open containers,
 * one key set per open object for finding duplicates, a depth limit of kMaxDepth and, for a
 * lenient observer, the path to where it stands. Strict readers refuse a byte-order mark and any
 * NUL before parsing, while lenient readers parse at once.
 */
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
    // need is the number of continuation bytes; lo and hi bound only the first of them, and later
    // ones always lie in 0x80 to 0xBF. For example, E0 9F fails at 9F because 9F is below A0, so
    // only E0 is replaced and 9F is then read on its own.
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
        // Lone continuation bytes, C0, C1 and F5 and above begin no sequence, so exactly one byte
        // is replaced.
        return 0;
    }
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        const unsigned char min = k == 0 ? lo : 0x80;
        const unsigned char max = k == 0 ? hi : 0xBF;
        // skip counts the lead and the continuation bytes that did fit, so "E2 82 41" replaces E2
        // 82 with one U+FFFD and then reads 41 afresh as 'A'. Text that ends inside a sequence is
        // replaced the same way.
        if (j >= text.size() || byte(j) < min || byte(j) > max) {
            *skip = j - i;
            return 0;
        }
    }
    return need + 1;
}

void newline(std::string& out, int indent, std::size_t level) {
    out += '\n';
    // indent spaces per level, so level 2 with indent 2 gives four spaces.
    out.append(static_cast<std::size_t>(indent) * level, ' ');
}

// A scalar, or an empty array or object; false for a container with members.
template <typename J>
bool write_leaf(std::string& out, const J& value) {
    using nlohmann::detail::value_t;
    // Binary and discarded values, which JSON text cannot hold, come out as null, and so does any
    // type the switch does not list.
    switch (value.type()) {
    case value_t::null:
    case value_t::discarded:
    case value_t::binary:
        out += "null";
        return true;
    case value_t::boolean:
        out += value.template get<bool>() ? "true" : "false";
        return true;
    case value_t::number_integer:
        out += std::to_string(value.template get<std::int64_t>());
        return true;
    case value_t::number_unsigned:
        out += std::to_string(value.template get<std::uint64_t>());
        return true;
    case value_t::number_float:
        out += format_double(value.template get<double>());
        return true;
    case value_t::string:
        append_quoted(out, value.template get_ref<const std::string&>());
        return true;
    case value_t::array:
        if (!value.empty()) return false;
        out += "[]";
        return true;
    case value_t::object:
        if (!value.empty()) return false;
        out += "{}";
        return true;
    }
    out += "null";
    return true;
}

// Writes with a stack of its own instead of recursion, so that no value,
// however deep, can run the thread out of stack here.
template <typename J>
void write_value(std::string& out, const J& root, int indent) {
    struct Open {
        const J* container;
        typename J::const_iterator next;
    };
    // open holds each container being written, innermost last, with an iterator to its next
    // member. pending is the value to write next, or nullptr while members are being looked for.
    std::vector<Open> open;
    const J* pending = &root;
    while (pending != nullptr) {
        if (!write_leaf(out, *pending)) {
            out += pending->is_array() ? '[' : '{';
            open.push_back({pending, pending->cbegin()});
        }
        pending = nullptr;
        // Either finds the next member to write, or closes containers that have run out, several
        // in a row if needed. {"a":[1]} written pretty comes out as {, a new line with two spaces
        // and "a": [, a line with four spaces and 1, a line with two spaces and ], then a line
        // with }.
        while (pending == nullptr && !open.empty()) {
            Open& top = open.back();
            if (top.next == top.container->cend()) {
                // The closing bracket sits one level shallower than the members it closes.
                if (indent > 0) newline(out, indent, open.size() - 1);
                out += top.container->is_array() ? ']' : '}';
                open.pop_back();
                continue;
            }
            // Comma before each member except the first.
            if (top.next != top.container->cbegin()) out += ',';
            if (indent > 0) newline(out, indent, open.size());
            if (top.container->is_object()) {
                append_quoted(out, top.next.key());
                out += indent > 0 ? ": " : ":";
            }
            // Pointing into root is sound because the root is const and nothing changes it while
            // it is written.
            pending = &*top.next;
            ++top.next;
        }
    }
}

// Builds a value from nlohmann's SAX events. Iterative like nlohmann's own
// parser, and bounded in depth, so nothing that it lets through can overflow
// the stack later. Strict: a key given twice in one object is refused.
// Lenient: the last value of such a key wins, in the place of the first.
template <typename J>
class Builder {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    Builder(bool strict, const LenientObserver* observer) : strict_(strict), observer_(observer) {}

    // Every scalar event goes through put, which drops the value while a too-deep container is
    // being passed over.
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

    // While passing over a too-deep container, only the nesting count moves, so that the matching
    // end event can tell when the skipped container closes.
    bool start_object(std::size_t) {
        if (skipped_ > 0) {
            ++skipped_;
            return true;
        }
        // Depth equals the number of open containers. With kMaxDepth at 512, the 513th container
        // nested inside the others is handed to too_deep.
        if (stack_.size() >= kMaxDepth) return too_deep();
        J* made = open(J(nlohmann::detail::value_t::object));
        // Only objects push a key set, so keys_.back() is always the set of the innermost open
        // object, the one a key event belongs to.
        keys_.emplace_back();
        stack_.push_back(made);
        return true;
    }
    bool key(string_t& k) {
        if (skipped_ > 0) return true;
        // repeated_ carries the duplicate forward to open(), which runs on the value event that
        // follows this key.
        repeated_ = !keys_.back().insert(k).second;
        if (repeated_) {
            if (strict_) {
                error_ = "duplicate key " + quote(k);
                return false;
            }
            if (observer_ != nullptr && observer_->duplicate_key) observer_->duplicate_key(path_, k);
        }
        // key_ is moved into the member when a new key is placed, so it is good only until its
        // value arrives.
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        // A container that was passed over never reaches here: its own end event brings skipped_
        // from 1 back to 0.
        close();
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (skipped_ > 0) {
            ++skipped_;
            return true;
        }
        if (stack_.size() >= kMaxDepth) return too_deep();
        stack_.push_back(open(J(nlohmann::detail::value_t::array)));
        return true;
    }
    bool end_array() {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        close();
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
    // The path is built only when the observer has at least one callback to give it to.
    bool tracking() const { return observer_ != nullptr && (observer_->duplicate_key || observer_->too_deep); }

    // The container about to open lies past the limit: refused, or, when the
    // observer takes it, read as null with everything inside it passed over.
    bool too_deep() {
        if (strict_ || observer_ == nullptr || !observer_->too_deep) {
            error_ = too_deep_text();
            return false;
        }
        // The reported path is the parent's path plus the key or index the refused container would
        // have taken. Its index is parent.size(), because it would have been appended next.
        std::vector<std::string> where = path_;
        const J& parent = *stack_.back();
        where.push_back(parent.is_array() ? std::to_string(parent.size()) : key_);
        observer_->too_deep(where);
        // A null stands in its place, so the key or element is still present. Because a null is no
        // container, no path entry is pushed.
        open(J(nullptr));
        skipped_ = 1;
        return true;
    }
    bool put(J&& v) {
        if (skipped_ == 0) open(std::move(v));
        return true;
    }
    void close() {
        stack_.pop_back();
        // The root container pushed no path entry, which is why an empty path is left alone.
        if (tracking() && !path_.empty()) path_.pop_back();
    }
    // Places a new value where the parser stands and returns it.
    J* open(J&& v) {
        const bool container = v.is_structured();
        // The first value becomes the root, and every later value goes into the innermost open
        // container.
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        J& parent = *stack_.back();
        if (parent.is_array()) {
            // parent.size() before the push_back is the index the new element gets.
            if (container && tracking()) path_.push_back(std::to_string(parent.size()));
            parent.push_back(std::move(v));
            return &parent.back();
        }
        if (container && tracking()) path_.push_back(key_);
        auto& members = parent.template get_ref<typename J::object_t&>();
        // A repeated key overwrites the value of the member already there, so the member keeps its
        // first position. A Record's members are searched one by one, and a Value's map finds the
        // key by lookup.
        if (repeated_) {
            repeated_ = false;
            if constexpr (std::is_same_v<J, Record>) {
                for (auto& member : members) {
                    if (member.first == key_) {
                        member.second = std::move(v);
                        return &member.second;
                    }
                }
            } else {
                J& slot = members[key_];
                slot = std::move(v);
                return &slot;
            }
        }
        // Straight into the object's storage: the key is known to be new, and
        // ordered_json's own insert would search its members one by one.
        if constexpr (std::is_same_v<J, Record>) {
            members.Container::emplace_back(std::move(key_), std::move(v));
            return &members.back().second;
        } else {
            return &members.emplace_hint(members.end(), std::move(key_), std::move(v))->second;
        }
    }

    bool strict_;
    const LenientObserver* observer_;
    J root_;
    // Pointers into root_. They stay valid because values are only ever added to the innermost
    // open container, and no outer container's storage moves while a child of it is open.
    std::vector<J*> stack_;
    // One key set per open object, innermost last.
    std::vector<std::unordered_set<std::string>> keys_;
    std::vector<std::string> path_;  // kept only for the observer
    string_t key_;
    bool repeated_ = false;
    std::size_t skipped_ = 0;  // open containers inside one passed over as too deep
    std::string error_;
};

template <typename J>
Result<J> parse_with(std::string_view text, bool strict, const LenientObserver* observer) {
    Builder<J> builder(strict, observer);
    bool ok = false;
    try {
        // Passing true here makes nlohmann refuse anything after the value. The Builder's own
        // strict flag only decides what happens to duplicates and to depth.
        ok = J::sax_parse(text.begin(), text.end(), &builder, J::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& ex) {
        // Exceptions thrown during the parse are returned as errors rather than passed on, which
        // keeps the readers from throwing.
        return Error("invalid JSON").caused_by(ex.what());
    }
    if (!ok) {
        return Error("invalid JSON").caused_by(builder.error());
    }
    return std::move(builder.root());
}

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
    return parse_with<J>(text, true, nullptr);
}

template <typename J>
std::string describe(const J& value) {
    using nlohmann::detail::value_t;
    switch (value.type()) {
    // The cases give texts such as "integer `5`", "floating point `1.5`" and `string "x"`. Any
    // other type falls to "value".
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
        // Bytes from 0x80 up are copied only as whole valid sequences, and anything else becomes
        // U+FFFD.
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
    // The two extra bytes are for the quotation marks.
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // Same loop as append_quoted but with no escaping. utf8_sequence returns 1 for ASCII bytes.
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
    // Without a format argument, to_chars writes the shortest text that reads back exactly,
    // choosing fixed or scientific notation.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos) {
        // An integral double such as 1 gives "1", which gains ".0" here so it still reads as a
        // float. "1e-07" already has an exponent and is left as it is.
        text += ".0";
    }
    return text;
}

std::string write_compact(const Value& value) {
    std::string out;
    // Indent 0 turns off every newline and space in write_value.
    write_value(out, value, 0);
    return out;
}

std::string write_compact(const Record& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

std::string write_pretty(const Value& value) {
    std::string out;
    write_value(out, value, 2);
    return out;
}

std::string write_pretty(const Record& value) {
    std::string out;
    write_value(out, value, 2);
    return out;
}

std::string too_deep_text() { return "nested deeper than " + std::to_string(kMaxDepth) + " levels"; }

Result<Value> parse_value(std::string_view text) { return parse_strict<Value>(text); }

Result<Record> parse_record(std::string_view text) { return parse_strict<Record>(text); }

// A leading byte-order mark is not checked for here, so nlohmann skips it. Duplicates and depth
// follow the observer.
Result<Value> parse_value_lenient(std::string_view text, const LenientObserver& observer) {
    return parse_with<Value>(text, false, &observer);
}

// With no observer, a repeated key takes its last value, and nesting deeper than kMaxDepth is
// refused.
Result<Record> parse_record_lenient(std::string_view text) { return parse_with<Record>(text, false, nullptr); }

}  // namespace tolvan::util::json
