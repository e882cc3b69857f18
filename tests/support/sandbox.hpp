// Private namespaces that let integration tests use the service's fixed host paths safely.
//
// EnterSandbox (called first thing by the sandbox test main) moves the test binary into fresh
// mount, network, PID and UTS namespaces. Inside, every path in kSandboxTmpfs is an empty tmpfs,
// /etc/resolv.conf is an empty file of the sandbox's own, /dev/log leads nowhere, /proc shows
// only the sandbox's processes, and the only network is a loopback that may bind any address.
// Nothing done inside reaches the host, and every process left behind dies with the sandbox.
//
// Process layout: the original process waits outside; PID 1 of the new namespace is a small init
// that prepares the mounts, reaps orphans (a daemonising nginx master ends up there) and forwards
// SIGINT/SIGTERM/SIGHUP; the tests run in its child, PID 2.
//
// Needs root (we are root on our machines and in CI); without it the binary says so and fails.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ostrel::support {

// Directories that get an empty tmpfs inside the sandbox. /var/run is covered through /run when
// it links there, and gets a tmpfs of its own when it is a real directory.
inline constexpr std::array<std::string_view, 8> kSandboxTmpfs = {
    "/etc/nginx",
    "/etc/ostrel",
    "/etc/syncthing",
    "/run",
    "/var/log/ostrel",
    "/var/log/nginx",
    "/var/lib/nginx",
    "/tmp/ostrel-sandbox",
};

// Scratch space for tests (a tmpfs inside the sandbox; TempDir puts its directories here).
inline constexpr std::string_view kScratchDir = "/tmp/ostrel-sandbox";

// Set to "1" in the environment of the tests and of everything they start.
inline constexpr const char* kSandboxEnv = "OSTREL_SANDBOX";

// True inside a sandbox made by EnterSandbox.
bool InSandbox();

// Enters the sandbox. In the process that is to run the tests it returns nothing. Every other
// process (the waiting parent, the namespace's init) gets the exit status to end with, as does
// the caller when the sandbox cannot be made (after a message on standard error).
std::optional<int> EnterSandbox();

} // namespace ostrel::support
