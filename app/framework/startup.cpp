// The Windows entry point of a program on this layer. It is compiled into the
// executable itself, since the runtime looks for WinMain only among the
// objects linked before its own library.
#include <cstdlib>
#include <exception>

#include "app/framework/application.h"

// The start-up of every program on this layer: the instance handle and the
// show command are kept, OwlMain runs with the parsed command line, and an
// exception escaping it (an allocation failure, say) is shown and ends the
// program with -1.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int cmdShow)
{
    InitModuleInstance(instance);
    TApplication::InitCmdShow(cmdShow);
    try {
        return OwlMain(__argc, __argv);
    } catch (const std::exception& e) {
        MessageBoxA(nullptr, e.what(), "Exception", MB_OK | MB_ICONSTOP);
        return -1;
    }
}
