// What a machine's name is, for the command line and the lists alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The most machines one run asks: a hundred thousand results fit in memory
// and a list that long is a mistake more often than a fleet.
constexpr std::size_t MAX_MACHINES = 100000;

// True for a name that can stand between the two leading backslashes of a
// pipe path and nothing else: ASCII letters, digits, '-', '_' and '.', in
// labels of 1 to 63 characters, at most 253 in all, at least one letter or
// digit; "." is this machine.
bool IsServerName(const std::wstring& name);

// True for the names of this machine: empty, or ".".
inline bool IsThisMachine(const std::wstring& server)
{
    return server.empty() || server == L".";
}

// For a name IsServerName refuses, what the reader probably meant, as
// " (...)" to follow the refusal: "\\\\fs01" is "fs01", an IPv6 address is
// written as Windows names it (fe80--1.ipv6-literal.net); empty otherwise.
std::string ServerNameAdvice(const std::wstring& name);

// Keeps the first of each name, in linear time (names compare without regard
// to ASCII case, as machine names do).
void DropRepeatedServers(std::vector<std::wstring>& servers);
