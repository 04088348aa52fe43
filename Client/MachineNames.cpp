/*
 * Decides which texts may serve as machine names, explains some refusals and thins out a list of
 * names. The checks compare plain ASCII ranges, so no locale changes the outcome. ServerNameAdvice
 * is for names that IsServerName has refused, and calls it again on what is left after cutting a
 * prefix.
 */
#include "Client/MachineNames.h"

#include <unordered_set>

#include "Client/TextCoding.h"
#include "Shared/AsciiText.h"

namespace {

// DNS's limits, which NetBIOS names (15 characters) stay well within.
constexpr std::size_t MOST_NAME_CHARACTERS = 253;
constexpr std::size_t MOST_LABEL_CHARACTERS = 63;

}  // namespace

// An empty name is refused here although IsThisMachine accepts it.
bool IsServerName(const std::wstring& name)
{
    if (name == L".") {
        return true;  // this machine
    }
    // One closing dot is the root of an absolute DNS name.
    const std::size_t length = !name.empty() && name.back() == L'.' ? name.size() - 1 : name.size();
    if (length == 0 || length > MOST_NAME_CHARACTERS) {
        return false;
    }
    // Length of the label being read; a dot sets it back to 0, so a dot that finds 0 closes an
    // empty label.
    std::size_t label = 0;
    bool letterOrDigit = false;
    for (std::size_t i = 0; i < length; ++i) {
        const wchar_t c = name[i];
        const bool alphanumeric =
            (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
        if (c == L'.') {
            if (label == 0) {
                return false;  // a leading dot, or an empty label between two
            }
            label = 0;
            continue;
        }
        if (!alphanumeric && c != L'-' && c != L'_') {
            return false;
        }
        letterOrDigit = letterOrDigit || alphanumeric;
        if (++label > MOST_LABEL_CHARACTERS) {
            return false;
        }
    }
    // "-", "_" and names of dots name no host.
    return label != 0 && letterOrDigit;
}

std::string ServerNameAdvice(const std::wstring& name)
{
    // What follows the backslashes must itself be a name: \\fs01 gets advice, \\fs01\share does
    // not.
    if (name.size() > 2 && name.compare(0, 2, L"\\\\") == 0 && IsServerName(name.substr(2))) {
        return " (drop the \\\\: " + Utf8FromWide(name.substr(2)) + ")";
    }
    // An IPv6 address: hex digits and colons, perhaps a zone after '%'.
    bool hex = name.find(L':') != std::wstring::npos;
    // Built alongside the test and used only if hex holds to the end: fe80::1%4 gives fe80--1s4.
    // The mask can thus only alter characters of a text that is thrown away.
    std::string literal;
    for (wchar_t c : name) {
        const bool digit =
            (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
        hex = hex && (digit || c == L':' || c == L'.' || c == L'%');
        literal += c == L':' ? '-' : (c == L'%' ? 's' : static_cast<char>(c & 0x7F));
    }
    if (hex) {
        return " (Windows names an IPv6 address as " + literal + ".ipv6-literal.net)";
    }
    return std::string();
}

void DropRepeatedServers(std::vector<std::wstring>& servers)
{
    std::unordered_set<std::wstring> seen;
    seen.reserve(servers.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        // Only the key is folded; the spelling kept is that of the first: FS01, fs01, db leaves
        // FS01, db.
        std::wstring key = servers[i];
        for (wchar_t& c : key) {
            c = FoldAscii(c);
        }
        if (seen.insert(std::move(key)).second) {
            // Until the first repeat both indexes are equal, and moving a string onto itself could
            // lose its text.
            if (kept != i) {
                servers[kept] = std::move(servers[i]);
            }
            ++kept;
        }
    }
    servers.resize(kept);
}
