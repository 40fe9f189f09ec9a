#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What the replay benchmark needs of the host: timing a child process and memory figures.
// Implemented for Linux, where its peer, tcpdump, runs.
namespace kavrelo::bench {

// Runs argv without a shell, standard output and error to /dev/null, with the environment
// less TZ, plus tz as TZ when given. Returns the wall-clock seconds, or a negative value
// when the program could not run or failed.
// max_rss, when given, receives the child's peak resident set size in bytes; cpu_seconds
// its processor time (user and system, all its threads).
double time_child(const std::vector<std::string>& argv, const char* tz,
                  std::size_t* max_rss = nullptr, double* cpu_seconds = nullptr);

// The path of the running program, to time it as a whole process.
std::string own_executable();

// The processors this process may run on (its affinity mask), at least 1.
unsigned usable_cores();

// Bytes currently allocated from the heap.
std::size_t heap_in_use();
// Resident set size in bytes.
std::size_t resident_bytes();

// Keeps freed heap memory in the process instead of returning it to the system.
void keep_freed_memory();

}  // namespace kavrelo::bench
