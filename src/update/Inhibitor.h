#pragma once

#include <memory>
#include <string>

// Keeps the machine from sleeping or shutting down while an update changes a
// controller's flash: logind's block inhibitor on Linux, the thread's execution
// state on Windows. Each update takes a hold of its own rather than sharing a
// count: logind lists each apart, and Windows keeps the state per thread, so a
// shared hold would be let go on a thread other than the one that set it.
class Inhibitor {
public:
    // Held until destroyed, which happens on the thread that took it.
    class Hold {
    public:
        virtual ~Hold() = default;
    };

    struct Taken {
        std::unique_ptr<Hold> hold; // null when none could be had
        std::string whyNot;         // then, why
    };

    virtual ~Inhibitor() = default;

    // Bounded in time; a machine that has no inhibitor to give leaves the caller
    // to go on without one. `who` names the program and `why` says what it does,
    // as the system shows them to the user.
    virtual Taken Take(const std::string& who, const std::string& why) = 0;
};

// The system's, chosen by the build; any thread may take from it.
Inhibitor& SystemInhibitor();

inline constexpr const char* kInhibitorWho = "Morvane Update";
inline constexpr const char* kInhibitorWhy = "Updating a game controller's firmware";
