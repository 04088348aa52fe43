/*
 * Loads a bounded start of the file and passes it to the decoder.
 */
#include "Client/ServerList.h"

#include "Client/ListDecoding.h"
#include "Client/TextCoding.h"

Failure ReadServerList(const std::wstring& path, std::vector<std::wstring>& servers)
{
    std::vector<unsigned char> bytes;
    // The extra byte tells an oversized file from one exactly at the limit.
    Failure read = ReadFileStart(path, "--servers-from", LIST_LIMIT + 1, bytes);
    if (Failed(read)) {
        return read;
    }
    return DecodeServerList(bytes, "\"" + Utf8FromWide(path) + "\"", servers);
}
