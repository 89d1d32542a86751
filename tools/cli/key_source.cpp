#include "cli/key_source.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <system_error>

#include "cli/platform.h"

namespace tarvola::tool {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Far above any real key text, small enough that a file without line ends
// (a device such as /dev/zero, a binary picked by mistake) is refused at once
// instead of growing memory until allocation fails.
constexpr std::size_t kKeyLineLimit = 64 * 1024;

FetchedKey Failure(std::string error) {
    return FetchedKey{std::nullopt, std::move(error), {}};
}

FetchedKey Found(SecretText key) {
    return FetchedKey{std::move(key), {}, {}};
}

void DropCarriageReturn(SecretString& line) noexcept {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

enum class LineRead { kRead, kTooLong };

// Reads up to the first LF into `line`, stopping once it would pass `limit`.
LineRead ReadFirstLine(std::istream& in, SecretString& line, std::size_t limit) {
    char c = 0;
    while (in.get(c) && c != '\n') {
        if (line.size() == limit) return LineRead::kTooLong;
        line.push_back(c);
    }
    return LineRead::kRead;
}

// Both become part of the key, though an editor hides them.
std::vector<std::string> KeyFileWarnings(const std::string& path, std::string_view key) {
    std::vector<std::string> warnings;
    if (key.starts_with(kByteOrderMark)) {
        warnings.push_back(
            "key file '" + path +
            "' starts with a UTF-8 byte-order mark, which is used as part of the key");
    }
    if (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
        warnings.push_back("the key in '" + path +
                           "' ends in blanks, which are used as part of the key");
    }
    return warnings;
}

// Others who can read the file can read the secret in it; ssh warns alike.
void WarnIfReadableByOthers(std::string_view what, const std::string& path,
                            std::vector<std::string>& warnings) {
    if (!ReadableByOthers(path)) return;
    warnings.push_back(std::string(what) + " '" + path +
                       "' can be read by other users: chmod go-rwx it");
}

// The first line of the file at `path` without its line end; `what` names
// the file in errors ("key file").
FetchedKey ReadSecretFile(const std::string& path, std::string_view what) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        return Failure(std::string(what) + " '" + path + "' is a directory");
    }
    // The stream reads through this buffer, which is wiped afterwards; its
    // own buffer would keep the key after the file is closed.
    std::array<char, 512> buffer{};
    std::ifstream file;
    file.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    file.open(path, std::ios::binary);
    if (!file.is_open()) {
        const int error = errno;
        return Failure("cannot open " + std::string(what) + " '" + path +
                       "': " + std::strerror(error));
    }
    SecretText key;
    const LineRead read = ReadFirstLine(file, key.value(), kKeyLineLimit);
    const bool failed = file.bad();
    file.close();
    secure_wipe(buffer.data(), buffer.size());
    if (failed) return Failure("cannot read " + std::string(what) + " '" + path + "'");
    if (read == LineRead::kTooLong) {
        return Failure(std::string(what) + " '" + path + "': the first line is longer than " +
                       std::to_string(kKeyLineLimit) + " bytes, too long for " +
                       (what == "key file" ? "a key text" : "an address"));
    }
    DropCarriageReturn(key.value());
    FetchedKey fetched = Found(std::move(key));
    WarnIfReadableByOthers(what, path, fetched.warnings);
    return fetched;
}

FetchedKey ReadKeyFile(const std::string& path) {
    FetchedKey fetched = ReadSecretFile(path, "key file");
    if (fetched.key) {
        std::vector<std::string> more = KeyFileWarnings(path, fetched.key->view());
        fetched.warnings.insert(fetched.warnings.end(), more.begin(), more.end());
    }
    return fetched;
}

char Lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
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

FetchedKey ReadKeyEnvironment(const std::string& name) {
    std::optional<SecretText> value = EnvironmentVariable(name);
    if (!value) return Failure("environment variable '" + name + "' is not set");
    return Found(std::move(*value));
}

FetchedKey AskForKey(bool confirm) {
    HiddenLine key = ReadHiddenLine("Key: ");
    if (key.no_terminal) {
        return Failure(
            "no key given: use --key-file FILE or --key-env VAR (there is no terminal to ask on)");
    }
    if (!key.text) return Failure("no key entered");
    if (confirm) {
        const HiddenLine again = ReadHiddenLine("Repeat the key: ");
        if (!again.text) return Failure("no key entered at the second prompt");
        if (again.text->view() != key.text->view()) return Failure("the two keys differ");
    }
    return Found(std::move(*key.text));
}

}  // namespace

FetchedKey FetchKey(const KeySource& source, bool confirm) {
    const std::string detail(source.origin == KeyOrigin::kArgument ? std::string_view{}
                                                                   : source.detail.view());
    switch (source.origin) {
        case KeyOrigin::kFile:
            return ReadKeyFile(detail);
        case KeyOrigin::kEnvironment:
            return ReadKeyEnvironment(detail);
        case KeyOrigin::kArgument:
            return Found(SecretText(source.detail.view()));
        case KeyOrigin::kPrompt:
            return AskForKey(confirm);
        case KeyOrigin::kNone:
            break;
    }
    return Failure("no key source");
}

std::optional<std::string> KeyRefusal(std::string_view key, bool used_in_mode_1, bool allow_empty) {
    if (key.empty() && !allow_empty) {
        return "the key text is empty (--allow-empty-key accepts it, for values written with one)";
    }
    if (key.find('\0') != std::string_view::npos)
        return std::string(describe(Error::kZeroByteInKey));
    if (used_in_mode_1 && key.size() >= TARVOLA_MODE1_KEY_LIMIT) {
        return std::string(describe(Error::kKeyTooLongForEnvelope));
    }
    return std::nullopt;
}

FetchedKey FetchDatabaseAddress(KeyOrigin origin, const std::string& detail) {
    if (origin == KeyOrigin::kFile) return ReadSecretFile(detail, "database file");
    return ReadKeyEnvironment(detail);
}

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
