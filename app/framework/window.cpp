// Window objects over one registered window class, and the frame.
#include "app/framework/window.h"

namespace {

HINSTANCE g_instance = nullptr;

constexpr char kWindowClass[] = "TkxWindow";

bool RegisterWindowClass(WNDPROC proc)
{
    static bool registered = false;
    if (registered)
        return true;
    WNDCLASSA wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.hInstance = ModuleInstance();
    wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    registered = RegisterClassA(&wc) != 0;
    return registered;
}

}  // namespace

HINSTANCE ModuleInstance() { return g_instance ? g_instance : GetModuleHandleA(nullptr); }

void InitModuleInstance(HINSTANCE instance) { g_instance = instance; }

TWindow::TWindow(TWindow* parent, const char* title) : parent_(parent), title_(title ? title : "") {}

TWindow::~TWindow()
{
    // The object goes first: no later message may find it.
    if (hwnd_) {
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

bool TWindow::Create()
{
    if (!RegisterWindowClass(WindowProc))
        return false;
    DWORD style = style_;
    if (!style)
        style = parent_ ? WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS : WS_OVERLAPPEDWINDOW;
    HWND parent = parent_ ? parent_->GetHandle() : nullptr;
    HWND hwnd = CreateWindowExA(0, kWindowClass, title_.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, parent, menu_, ModuleInstance(), this);
    if (!hwnd)
        return false;
    SetupWindow();
    return true;
}

void TWindow::SetCaption(const char* text)
{
    title_ = text;
    if (hwnd_)
        SetWindowTextA(hwnd_, text);
}

int TWindow::MessageBox(const char* text, const char* title, unsigned flags)
{
    return MessageBoxA(hwnd_, text, title, flags);
}

void TWindow::CloseWindow(int)
{
    if (hwnd_ && CanClose())
        DestroyWindow(hwnd_);
}

bool TWindow::EvCommand(unsigned) { return false; }

LRESULT TWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COMMAND:
        // Menu items (0) and accelerators (1); control notifications such as
        // an edit's EN_CHANGE are not commands. A button's BN_CLICKED is 0.
        if (HIWORD(wParam) <= 1 && EvCommand(LOWORD(wParam)))
            return 0;
        break;
    case WM_CLOSE:
        CloseWindow(0);
        return 0;
    case WM_DESTROY:
        if (mainWindow_)
            PostQuitMessage(0);
        break;
    default:
        break;
    }
    return DefWindowProcA(hwnd_, msg, wParam, lParam);
}

LRESULT CALLBACK TWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    TWindow* window = BoundObject<TWindow>(hwnd, msg, lParam);
    if (!window)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        window->hwnd_ = nullptr;
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    return window->HandleMessage(msg, wParam, lParam);
}

TDecoratedFrame::TDecoratedFrame(TWindow* parent, const char* title, std::unique_ptr<TWindow> client)
    : TWindow(parent, title), client_(std::move(client))
{
    style_ = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (client_)
        client_->SetParent(this);
}

void TDecoratedFrame::AssignMenu(const char* name) { menu_ = LoadMenuA(ModuleInstance(), name); }

bool TDecoratedFrame::EvCommand(unsigned id)
{
    if (client_ && client_->EvCommand(id))
        return true;
    return TWindow::EvCommand(id);
}

LRESULT TDecoratedFrame::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CREATE:
        if (client_ && !client_->Create())
            return -1;  // refuses the frame
        return 0;
    case WM_SIZE:
        if (client_ && client_->GetHandle())
            MoveWindow(client_->GetHandle(), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    case WM_DPICHANGED: {
        // Moved to a screen of another scale: the frame takes the size the
        // system proposes for it there; the client follows through WM_SIZE.
        const RECT* proposed = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(GetHandle(), nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                     proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SETFOCUS:
        if (client_ && client_->GetHandle())
            SetFocus(client_->GetHandle());
        return 0;
    case WM_PARENTNOTIFY:
        // The client is being destroyed (its CloseWindow): the frame follows,
        // once the client's destruction is over.
        if (LOWORD(wParam) == WM_DESTROY && client_ &&
            reinterpret_cast<HWND>(lParam) == client_->GetHandle())
            PostMessageA(GetHandle(), WM_CLOSE, 0, 0);
        break;
    default:
        break;
    }
    return TWindow::HandleMessage(msg, wParam, lParam);
}
