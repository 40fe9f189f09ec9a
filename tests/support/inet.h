#pragma once

// The address conversions that tests use as an oracle: inet_pton, inet_ntop, htonl, ntohl.
// Windows has them in Winsock (ws2_32), POSIX systems in <arpa/inet.h>.
#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#endif
