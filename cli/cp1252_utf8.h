// Windows-1252 to UTF-8, used only where texts leave the program for a
// terminal or a pipe; the core keeps its texts as Windows-1252 bytes.
#pragma once

#include <string>

std::string Cp1252ToUtf8(const char* text);
