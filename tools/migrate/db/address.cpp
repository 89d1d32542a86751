#include "migrate/db/address.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/exit_status.h"
#include "common/messages.h"

namespace tarvola::tool {
namespace {

char Lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The tool's exit status for a run that `error` ended: a statement refused
// while working fails it (1); anything before (a name, an address, no
// connection) is the user's to fix, nothing having run (2).
int ExitStatusOf(const db::Error& error) noexcept {
    return error.kind() == db::Error::Kind::kQuery ? kExitFailed : kExitUsage;
}

// `text` with `prefix` before each of its lines: a client's message may run
// to several (libpq's, one for each host it tried).
std::string PrefixLines(std::string_view prefix, std::string_view text) {
    std::string lines;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines += std::string(prefix) + std::string(text.substr(at, end - at));
        at = end + 1;
        if (at <= text.size()) lines += '\n';
    }
    return lines;
}

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%40" as "@", the way a URI carries characters of its own syntax.
std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

using Span = std::pair<std::size_t, std::size_t>;

// Where the parts of a URI's "scheme://user:password@hosts/..." are, read
// as libpq reads it: the user information ends at the first '@' before the
// first '/' ('?' and '#' are part of it), and so does the password. A
// password holding an unencoded '@' runs on to the last '@' before the '/'
// as the user meant it.
struct UserInfo {
    std::size_t colon;     // before the password
    std::size_t first_at;  // where libpq ends it
    std::size_t last_at;   // where the user meant it to end
    std::size_t path;      // the first '/', or the end
};

std::optional<UserInfo> UriUserInfo(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    const std::size_t start = scheme + 3;
    const std::size_t path = std::min(address.find('/', start), address.size());
    const std::size_t first_at = address.find('@', start);
    if (first_at >= path) return std::nullopt;
    const std::size_t last_at = address.rfind('@', path - 1);
    const std::size_t colon = address.find(':', start);
    if (colon >= last_at) return std::nullopt;
    return UserInfo{colon, first_at, last_at, path};
}

// The password as meant and as libpq reads it, and the rest of it, which
// libpq takes for host names and ports and quotes in its messages.
void AddUriPasswordSpans(std::string_view address, std::vector<Span>& spans) {
    const std::optional<UserInfo> info = UriUserInfo(address);
    if (!info) return;
    spans.emplace_back(info->colon + 1, info->last_at - info->colon - 1);
    if (info->colon < info->first_at)
        spans.emplace_back(info->colon + 1, info->first_at - info->colon - 1);
    for (std::size_t piece = info->first_at + 1; piece < info->last_at;) {
        const std::size_t end = std::min(address.find_first_of(",:", piece), info->path);
        spans.emplace_back(piece, end - piece);
        piece = end + 1;
    }
}

// The value of a "password=" keyword (a URI's query) or ODBC's "PWD=" or
// "Password=" at `at`, blanks allowed around the '=': up to the next ';'
// or '&', or in ODBC's braces, which may hold ';' and write '}' as "}}".
void AddKeywordSpan(std::string_view address, std::size_t at, std::vector<Span>& spans) {
    constexpr std::string_view kBlanks = " \t";
    std::size_t begin = address.find_first_not_of(kBlanks, at);
    if (begin == std::string_view::npos || address[begin] != '=') return;
    begin = std::min(address.find_first_not_of(kBlanks, begin + 1), address.size());
    if (begin == address.size() || address[begin] != '{') {
        const std::string_view value = address.substr(
            begin, std::min(address.find_first_of(";&", begin), address.size()) - begin);
        spans.emplace_back(begin, value.substr(0, value.find_last_not_of(kBlanks) + 1).size());
        return;
    }
    std::size_t end = ++begin;
    for (; end < address.size(); ++end) {
        if (address[end] != '}') continue;
        if (address.substr(end, 2) != "}}") break;
        ++end;
    }
    spans.emplace_back(begin, std::min(end, address.size()) - begin);
}

// Where each password in `address` starts and how long it is.
std::vector<Span> PasswordSpans(std::string_view address) {
    std::vector<Span> spans;
    AddUriPasswordSpans(address, spans);
    std::string lower(address);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    for (const std::string_view keyword : {"password", "pwd"}) {
        for (std::size_t at = lower.find(keyword); at != std::string::npos;
             at = lower.find(keyword, at + 1)) {
            if (at == 0 ||
                std::string_view(";&? \t:").find(lower[at - 1]) != std::string_view::npos)
                AddKeywordSpan(address, at + keyword.size(), spans);
        }
    }
    return spans;
}

}  // namespace

bool AddressHoldsPassword(std::string_view address) {
    const auto spans = PasswordSpans(address);
    return std::any_of(spans.begin(), spans.end(),
                       [](const auto& span) { return span.second > 0; });
}

std::optional<std::string> AddressMisreading(std::string_view address) {
    const std::optional<UserInfo> info = UriUserInfo(address);
    if (!info || info->first_at == info->last_at) return std::nullopt;
    return "--db: libpq ends a password at its first '@' and takes the rest for a host name: "
           "write '@' in a password as %40";
}

int ReportDatabaseError(const db::Error& error, std::string_view address, std::ostream& err) {
    err << PrefixLines(kMessagePrefix, HidePasswords(error.what(), address)) << '\n';
    return ExitStatusOf(error);
}

std::string HidePasswords(std::string message, std::string_view address) {
    std::vector<std::string> passwords;
    for (const auto& [begin, length] : PasswordSpans(address)) {
        if (length == 0) continue;
        const std::string_view written = address.substr(begin, length);
        // A client quotes a URI's password decoded as often as written.
        passwords.emplace_back(written);
        passwords.push_back(PercentDecoded(written));
    }
    // The longest first, so that one holding another is hidden whole.
    std::sort(passwords.begin(), passwords.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& password : passwords) {
        for (std::size_t at = message.find(password); at != std::string::npos;
             at = message.find(password, at + 3)) {
            message.replace(at, password.size(), "***");
        }
    }
    return message;
}

}  // namespace tarvola::tool
