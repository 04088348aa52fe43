#include "Client/MachineNames.h"

#include <unordered_set>

#include "Svc/AsciiText.h"

bool IsServerName(const std::wstring& name)
{
    if (name.empty() || name.size() > 255) {
        return false;
    }
    for (wchar_t c : name) {
        const bool allowed = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                             (c >= L'0' && c <= L'9') || c == L'-' || c == L'_' || c == L'.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

void DropRepeatedServers(std::vector<std::wstring>& servers)
{
    std::unordered_set<std::wstring> seen;
    seen.reserve(servers.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        std::wstring key = servers[i];
        for (wchar_t& c : key) {
            c = FoldAscii(c);
        }
        if (seen.insert(std::move(key)).second) {
            if (kept != i) {
                servers[kept] = std::move(servers[i]);
            }
            ++kept;
        }
    }
    servers.resize(kept);
}
