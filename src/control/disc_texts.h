#pragma once
// The checks behind the disc-at-once entries of IOrvane2, for hosts that want to tell their user
// why a text, an ISRC or a catalogue number is refused before they hand it over.

#include <array>
#include <cstdint>
#include <string>

// A CD-TEXT item: ISO 8859-1 characters only (no control characters), at most 160 of them.
bool CheckCDTextItem(const std::string& utf8, std::string* why);
// "CCOOOYYNNNNN" (hyphens allowed between the parts): country (2 letters), owner (3 letters or
// digits), year (2 digits) and serial (5 digits); country and owner in upper case, year and
// serial as digit values 0-9.
bool ParseIsrc(const std::string& text, std::array<uint8_t, 12>* isrc, std::string* why);
// Thirteen digits of an EAN-13 whose check digit is right; digit values 0-9.
bool ParseCatalogNumber(const std::string& text, std::array<uint8_t, 13>* digits, std::string* why);
