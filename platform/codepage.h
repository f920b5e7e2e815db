// The system's 8-bit ("ANSI") code page and conversions at the edges of text.
//
// 8-bit text everywhere in Veltrin is Windows-1252. The five bytes that the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the code
// points of the same value, so every byte survives a round trip. A character
// that the code page lacks narrows to '?'. Nothing here depends on the locale.
//
// All functions are pure and thread-safe.
#ifndef VELTRIN_PLATFORM_CODEPAGE_H_
#define VELTRIN_PLATFORM_CODEPAGE_H_

#include <string>

namespace codepage {

// The replacement character for a character the code page cannot represent.
constexpr char kReplacementChar = '?';

// One byte of the code page as a UTF-16 code unit.
char16_t ByteToWide(unsigned char byte);

// One UTF-16 code unit as a byte of the code page; '?' when the code page
// lacks it (surrogate halves included).
char WideToByte(char16_t ch);

// 8-bit text to UTF-16, byte by byte.
std::u16string AnsiToWide(const std::string& text);

// UTF-16 text to 8-bit text. A surrogate pair (one character beyond U+FFFF)
// becomes a single '?'.
std::string WideToAnsi(const std::u16string& text);

// True when the system's code page is a multibyte (double-byte) code page.
// Windows-1252 is single-byte: false.
bool IsMultiByte();

// True when `byte` starts a two-byte character in the system's code page.
// Always false for Windows-1252.
bool IsLeadByte(unsigned char byte);

// UTF-16 <-> UTF-8, for the libraries that work in UTF-8. A lone surrogate
// half is written as U+FFFD; malformed UTF-8 input decodes to U+FFFD per bad
// byte.
std::string WideToUtf8(const std::u16string& text);
std::u16string Utf8ToWide(const std::string& text);

// 8-bit text <-> UTF-8 directly (through the code page).
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);

}  // namespace codepage

#endif  // VELTRIN_PLATFORM_CODEPAGE_H_
