// ASCII case folding for names the programs compare (switches, machine names,
// paths): no other letter folds, however much it looks like an ASCII one.
#pragma once

inline wchar_t FoldAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}
