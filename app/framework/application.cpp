// The application object: main window, show command and message loop.
#include "app/framework/application.h"

namespace {

int g_cmdShow = SW_SHOWDEFAULT;

}  // namespace

TApplication::TApplication(const char* name) : nCmdShow(g_cmdShow), name_(name ? name : "") {}

TApplication::~TApplication() = default;

void TApplication::InitCmdShow(int cmdShow) { g_cmdShow = cmdShow; }

int TApplication::Run()
{
    if (!mainWindow_)
        InitMainWindow();
    if (!mainWindow_ || !mainWindow_->Create())
        return -1;
    HWND hwnd = mainWindow_->GetHandle();
    ShowWindow(hwnd, nCmdShow);
    UpdateWindow(hwnd);
    return MessageLoop();
}

void TApplication::SetMainWindow(std::unique_ptr<TWindow> window)
{
    mainWindow_ = std::move(window);
    if (mainWindow_)
        mainWindow_->SetMainWindowFlag();
}

void TApplication::InitMainWindow()
{
    SetMainWindow(std::make_unique<TDecoratedFrame>(nullptr, name_.c_str(), std::make_unique<TWindow>()));
}

int TApplication::MessageLoop()
{
    MSG msg;
    BOOL got;
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) != 0) {
        if (got == -1)
            return -1;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}
