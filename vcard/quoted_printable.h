// Quoted-printable decoding of vCard property values.
#ifndef VELTRIN_VCARD_QUOTED_PRINTABLE_H_
#define VELTRIN_VCARD_QUOTED_PRINTABLE_H_

#include <string>

namespace vcard2xml {

// Decodes one whole value:
//  - "=" and two hexadecimal digits (either letter case) become that byte;
//  - "=" CR LF (a soft line break) is removed;
//  - "=" and any other two bytes stay, all three, and decoding goes on after
//    them;
//  - at the end of the value a lone "=" is dropped and "=" followed by one
//    byte becomes that byte;
//  - every other byte, CR LF included, is copied.
// Pure; safe from any thread.
std::string DecodeQuotedPrintable(const std::string& value);

}  // namespace vcard2xml

#endif  // VELTRIN_VCARD_QUOTED_PRINTABLE_H_
