// Windows-1252 and UTF-8. The core keeps its texts as Windows-1252 bytes;
// they become UTF-8 where they leave the program for a terminal or a pipe,
// and, on POSIX systems, where a name meets the file system.
#pragma once

#include <string>

namespace platform {

std::string Cp1252ToUtf8(const char* text);
// False when `text` is not well-formed UTF-8 or holds a character that
// Windows-1252 has no byte for. Each such byte or character then becomes
// `unmappable` in `out` when that is not zero (the way Windows shows a name
// its code page cannot hold), and the rest is converted all the same.
bool Utf8ToCp1252(const char* text, std::string* out, char unmappable = 0);

}  // namespace platform
