// The Application log's entry for the service's event source: it names the
// executable whose message table Event Viewer renders the entries with.
#pragma once

// Creates or updates the source's key with EventMessageFile = modulePath and
// TypesSupported; prints "RegCreateKeyEx failed - %s\n" or
// "RegSetValueEx failed - %s\n" and returns false on failure.
bool RegisterLogSource(const wchar_t* modulePath);

// Deletes the source's key; a key that is not there is no failure. Prints
// "RegDeleteKey failed - %s\n" otherwise.
void RemoveLogSource();
