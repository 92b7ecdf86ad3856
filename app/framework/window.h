// Windows of the shell's framework layer. Every system window has a C++
// object bound to its handle at creation; messages reach the object's
// HandleMessage, and commands (menu items, button clicks) go through command
// tables searched from the most derived class to its base. TDecoratedFrame is
// a top-level frame with a menu and one client window that fills it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "app/framework/win32.h"

// The instance handle the start-up received: windows, menus and dialogs are
// created from its resources.
HINSTANCE ModuleInstance();
void InitModuleInstance(HINSTANCE instance);

// One entry of a command table: a command id and the member that handles it.
template <class T>
struct TCommandEntry {
    unsigned id;
    void (T::*handler)();
};

// Runs the handler of `id` from `table`; false when the table has none.
template <class T, size_t N>
bool DispatchCommand(T* target, const TCommandEntry<T> (&table)[N], unsigned id)
{
    for (const auto& entry : table) {
        if (entry.id == id) {
            (target->*entry.handler)();
            return true;
        }
    }
    return false;
}

// The C++ object behind a window handle. Its address arrives with the first
// message that carries it (WM_NCCREATE for a window created from a class,
// WM_INITDIALOG for a dialog built from a resource), is stored in the
// window's user data and read back from there for every later message. Null
// for the few messages a window receives before that one.
template <class Object>
Object* BoundObject(HWND hwnd, UINT msg, LPARAM lParam)
{
    void* address = nullptr;
    if (msg == WM_NCCREATE)
        address = reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams;
    else if (msg == WM_INITDIALOG)
        address = reinterpret_cast<void*>(lParam);
    if (!address)
        return reinterpret_cast<Object*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    auto* object = static_cast<Object*>(address);
    object->AttachHandle(hwnd);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(address));
    return object;
}

class TWindow {
public:
    // A window without parent becomes a top-level window, one with a parent
    // a child filling whatever place the parent gives it.
    explicit TWindow(TWindow* parent = nullptr, const char* title = nullptr);
    virtual ~TWindow();
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;

    HWND GetHandle() const { return hwnd_; }
    void AttachHandle(HWND hwnd) { hwnd_ = hwnd; }
    TWindow* Parent() const { return parent_; }
    void SetParent(TWindow* parent) { parent_ = parent; }
    bool IsMainWindow() const { return mainWindow_; }
    void SetMainWindowFlag() { mainWindow_ = true; }

    // Creates the system window, which calls SetupWindow; false on failure.
    virtual bool Create();
    // Runs once the system window exists, before it is shown.
    virtual void SetupWindow() {}

    void SetCaption(const char* text);
    // A message box owned by this window (and so by its top-level frame).
    int MessageBox(const char* text, const char* title, unsigned flags);

    virtual bool CanClose() { return true; }
    // Destroys the window when CanClose agrees; dialogs end with `retVal`.
    virtual void CloseWindow(int retVal = 0);

    // Searches the command tables for `id`; true when a handler ran. A class
    // with a table of its own searches it first, then its base's.
    virtual bool EvCommand(unsigned id);

protected:
    // Window style used by Create; 0 picks the default for a top-level or a
    // child window.
    DWORD style_ = 0;
    HMENU menu_ = nullptr;

    virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;
    TWindow* parent_;
    std::string title_;
    bool mainWindow_ = false;
};

// The top-level frame: its caption, its menu and its client window, which it
// owns and keeps sized to its whole client area. Commands go to the client's
// tables first. When the client window goes, the frame closes too.
class TDecoratedFrame : public TWindow {
public:
    TDecoratedFrame(TWindow* parent, const char* title, std::unique_ptr<TWindow> client);

    // Loads the menu resource `name`; effective from Create on.
    void AssignMenu(const char* name);
    TWindow* GetClientWindow() const { return client_.get(); }

    bool EvCommand(unsigned id) override;
    // The frame closes when its client agrees.
    bool CanClose() override { return !client_ || client_->CanClose(); }

protected:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    std::unique_ptr<TWindow> client_;
};
