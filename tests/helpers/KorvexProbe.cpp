// The end-to-end tests' hands inside Wine: a report client, a pipe squatter,
// and a reader of the service manager's view of the service. Every command
// prints key=value lines on standard output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProbeSupport.h"

namespace {

int Usage()
{
    // Exit code 64 also comes from Version, Message and Manifest when their operands are missing,
    // but those print nothing, so the usage text marks a missing or unknown command.
    std::printf("usage: KorvexProbe "
                "read|open|exists|squat|fake|cycle|version|message|manifest|eventsource|config|"
                "status|start|stop|sleep [options]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    // Commands receive the whole argument vector, not a shifted one, so argv[2] is the first
    // operand in here and in the functions called.
    const std::string command = argv[1];
    int result = 64;
    if (command == "read") {
        result = ReadReport(argc, argv);
    } else if (command == "open") {
        result = OpenOnly(argc, argv);
    } else if (command == "cycle") {
        result = Cycle(argc, argv);
    } else if (command == "fake") {
        result = Fake(argc, argv);
    } else if (command == "exists") {
        result = Exists(argc, argv);
    } else if (command == "squat") {
        result = Squat(argc, argv);
    } else if (command == "version") {
        result = Version(argc, argv);
    } else if (command == "message") {
        result = Message(argc, argv);
    } else if (command == "manifest") {
        result = Manifest(argc, argv);
    } else if (command == "eventsource") {
        result = EventSource();
    } else if (command == "config") {
        result = Config();
    } else if (command == "status") {
        result = Status(argc, argv);
    } else if (command == "start") {
        result = Start(argc, argv);
    } else if (command == "stop") {
        result = Stop();
    } else if (command == "sleep") {
        std::printf("sleeping=1\n");
        // Redirected output is buffered, so without this flush a waiting test would see the line
        // only after the sleep. The duration is in milliseconds and parsed with base 0: "sleep
        // 0x10" pauses 16 ms, no operand pauses 60000.
        std::fflush(stdout);
        ::Sleep(argc > 2 ? static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0)) : 60000);
        result = 0;
    } else {
        return Usage();
    }
    std::fflush(stdout);
    return result;
}
