// The -install and -remove console commands. Each reports every outcome on
// standard output in one line.
#pragma once

// Registers this executable as a demand-start LocalSystem service.
void InstallService();

// Stops the service if it runs, waits for it, and deletes its registration.
void RemoveService();
