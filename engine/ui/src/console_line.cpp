/*
 * Turns one console line into a JSON command object. The line is trimmed first, and its first
 * character then picks the form: a brace means the whole line is parsed as JSON, anything else is
 * split into words that become a name and key=value pairs. Both forms build a local object and
 * move it to the output only on success, so a failed parse leaves the caller's object untouched
 * and sets the error text.
 */
#include "console_line.h"

#include <cctype>
#include <vector>

namespace engine::ui {

namespace {

// The cast matters because std::isspace is undefined for negative char values, which UTF-8 bytes
// can be.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Splits at spaces outside quotes and brackets, so `pos=[1, 2]` and `path="A B/C"` stay whole.
bool Tokens(std::string_view s, std::vector<std::string>* out, std::string* error) {
    std::string cur;
    int depth = 0;
    bool quoted = false, escaped = false;
    for (char c : s) {
        if (quoted) {
            // Quotes and backslashes stay in the token, because the value is later parsed as JSON
            // and needs them.
            cur += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (IsSpace(c) && depth == 0) {
            // Runs of spaces produce no empty tokens. The clear() gives the moved-from string a
            // known state.
            if (!cur.empty()) out->push_back(std::move(cur));
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (quoted) {
        *error = "unterminated quote";
        return false;
    }
    if (depth != 0) {
        *error = "unbalanced brackets";
        return false;
    }
    if (!cur.empty()) out->push_back(std::move(cur));
    return true;
}

}  // namespace

bool ParseConsoleLine(std::string_view line, nlohmann::json* out, std::string* error) {
    using nlohmann::json;
    // Trimming comes first so that leading spaces cannot hide an opening brace from the check
    // below.
    size_t b = 0, e = line.size();
    while (b < e && IsSpace(line[b])) ++b;
    while (e > b && IsSpace(line[e - 1])) --e;
    line = line.substr(b, e - b);
    if (line.empty()) {
        *error = "empty line";
        return false;
    }
    if (line.front() == '{') {
        // With exceptions off, bad input yields a discarded value, which the next line tests.
        json j = json::parse(line, nullptr, /*allow_exceptions*/ false);
        if (j.is_discarded() || !j.is_object()) {
            *error = "not a JSON object";
            return false;
        }
        if (!j.contains("cmd") || !j["cmd"].is_string()) {
            *error = "missing \"cmd\"";
            return false;
        }
        *out = std::move(j);
        return true;
    }
    std::vector<std::string> tokens;
    if (!Tokens(line, &tokens, error)) return false;
    json j = json::object();
    // The trimmed line starts with a non-space character, so a successful split gives at least one
    // token.
    j["cmd"] = tokens[0];
    for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        // Splits at the first '=' only, so `expr=a=b` gives the key expr and the text a=b.
        size_t eq = t.find('=');
        if (eq == std::string::npos || eq == 0) {
            *error = "expected key=value, got '" + t + "'";
            return false;
        }
        std::string value = t.substr(eq + 1);
        json v = json::parse(value, nullptr, false);
        // A value that is not valid JSON is kept as text, including the empty one in `key=`.
        j[t.substr(0, eq)] = v.is_discarded() ? json(value) : v;
    }
    *out = std::move(j);
    return true;
}

}  // namespace engine::ui
