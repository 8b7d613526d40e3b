#pragma once
// Text conversion between the interface's UTF-16 and the engine's host code page (UTF-8, the
// Linux file-name convention), and byte-limited cuts that never split a UTF-8 sequence.

#include <cstddef>
#include <string>
#include <string_view>

// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
// A file path through the interface's UTF-16 and back, byte for byte: a byte b outside a
// well-formed sequence travels as the lone surrogate U+DC00 + b (b >= 0x80), which Utf16ToPath
// turns back into b. For paths that name files on this system, never for text shown or stored.
std::u16string PathToUtf16(std::string_view path);
std::string Utf16ToPath(std::u16string_view s);
// An invalid or truncated sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
// The longest prefix of s of at most maxBytes bytes that ends on a character boundary.
std::string_view Utf8Prefix(std::string_view s, size_t maxBytes);
// Number of bytes of the UTF-8 sequence that starts with lead byte b (1 for invalid leads).
size_t Utf8SequenceLength(unsigned char b);
// Upper-cases every character that has a simple upper-case mapping (ASCII, Latin, Greek,
// Cyrillic ...); other bytes are copied unchanged.
std::string Utf8ToUpper(std::string_view s);
// Decodes UTF-8 to code points (invalid bytes give U+FFFD).
std::u32string Utf8ToUtf32(std::string_view s);
std::string Utf32ToUtf8(std::u32string_view s);
// ISO 8859-1 bytes (CD-TEXT, 8-bit cue sheets) to UTF-8.
std::string Latin1ToUtf8(std::string_view s);
// Whether s is well-formed UTF-8.
bool IsUtf8(std::string_view s);
// A name that is not UTF-8 (a Linux file name is bytes) made into one that is, visibly and
// reversibly: every byte outside a well-formed sequence becomes "%XX" (upper-case hex) and, in
// such a name only, every '%' becomes "%25". A well-formed name comes back unchanged.
std::string EscapeNonUtf8(std::string_view name);
