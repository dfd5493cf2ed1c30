// Address texts of the configuration requests to the bytes the array takes.
// Each converter writes its own complaint and returns 0 or -1; the builders
// turn -1 into -3.
#pragma once
#include <cstdint>

// IPv4 dotted text to 4 bytes in network order; 255.255.255.255 is refused.
int addr_ipv4(uint8_t out[4], const char *text, const char *label, const char *cmd);
// "auto" gives flag 0 and leaves the 16 bytes as they are; an IPv6 text
// gives flag 1 and its 16 bytes. out[0] is the flag, out[1..16] the address.
int addr_ipv6_auto(uint8_t out[17], const char *text, const char *label, const char *cmd);
// IPv6 text to 16 bytes.
int addr_ipv6(uint8_t out[16], const char *text, const char *label, const char *cmd);
// IPv4 first (flag 0, 4 bytes, 12 zero bytes), else IPv6 (flag 1, 16
// bytes). out[0] is the flag, out[1..16] the address.
int addr_ipv4or6(uint8_t out[17], const char *text, const char *label, const char *cmd);
